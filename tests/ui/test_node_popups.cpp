// Windows opened from inside a flowgraph node (a choice's list) in the program's window: as
// opaque as the theme's, whatever colour set the node's contents take.

#include "flowgraph_editor_window.h"
#include "looks.h"
#include "ui_harness.h"

#include "handlers/dsp_flowgraph/dsp_flowgraph_handler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
    class NodePopups : public ::testing::TestWithParam<test_ui::Look>
    {
    };
} // namespace

// A Waveform C node's list of waveforms opened over the canvas: its background, beside the
// names it lists, is its own colour alone. In the Light theme it took the node's dark set's
// see-through background, and the canvas's grid showed through it.
TEST_P(NodePopups, AChoicesListOpenedInANodeHidesWhatIsBeneath)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    const test_ui::Look look = GetParam();
    test_ui::SeenIn seen(look);
    const std::string title = "Node popups " + look.tag();
    test_ui::Shown<test_ui::OpenEditor<corvane::handlers::DSPFlowGraphHandler>> shown(title.c_str());
    auto &fg = shown.editor.flowgraph;
    {
        std::lock_guard<std::mutex> lock(fg.flow_mtx);
        for (auto &[type, reg] : fg.node_internal_registry)
            if (reg.menu_name == "IO/Waveform C")
            {
                auto node = fg.addNode(type, reg.factory(&fg));
                node->pos_x = 40;
                node->pos_y = 20;
                break;
            }
    }
    ASSERT_EQ(fg.nodes.size(), 1u);
    ui.frames(3);
    auto choice = ui.findText("cosine");
    ASSERT_TRUE(choice) << ui.screenshot("node_popup_closed_" + look.tag()).path;
    ui.clickAt(choice->centre().x, choice->centre().y);
    ui.frames(2);
    // The list's entries: the one not chosen shows only in the list.
    auto entry = ui.findText("sine");
    ASSERT_TRUE(entry) << ui.screenshot("node_popup_not_open_" + look.tag()).path;
    ui.moveMouse(990, 590); // no entry hovered
    ui.frames(2);
    const test_ui::Screenshot shot = ui.screenshot("node_popup_open_" + look.tag());

    // Right of the entry's name, within the list (as wide as the field it opened from).
    const int x0 = (int)entry->max.x + 4, x1 = x0 + (int)(40 * look.scale), y0 = (int)entry->min.y, y1 = (int)entry->max.y;
    const test_ui::Rgba own = shot.pixel(x0, y0);
    const int other = shot.count(x0, y0, x1, y1, [&](test_ui::Rgba c) { return std::abs(c.r - own.r) > 2 || std::abs(c.g - own.g) > 2 || std::abs(c.b - own.b) > 2; });
    EXPECT_EQ(other, 0) << "of " << (x1 - x0) * (y1 - y0) << " pixels show something beneath the list, in " << shot.path;

    ui.clickAt(990, 590); // closes the list
    ui.frames(2);
}

INSTANTIATE_TEST_SUITE_P(Looks, NodePopups, ::testing::ValuesIn(test_ui::looks), test_ui::lookName);
