// The processing flowgraph editor in the real window: nodes added from the right-click menu
// (placed where the menu was opened) and from the side panel's list (in view, clear of the
// minimap), paths typed in, links dragged, and a run that equalises an image into a file.

#include "flowgraph_editor_window.h"
#include "ui_harness.h"
#include "window_text.h"

#include "core/event_bus.h"
#include "core/ui_events.h"
#include "handlers/dataset/flowgraph/processing_flowgraph_handler.h"
#include "image/image.h"
#include "image/io/image_io.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using corvane::handlers::ProcessingFlowGraphHandler;

namespace
{
    class OpenProcessingEditor : public ProcessingFlowGraphHandler
    {
    public:
        OpenProcessingEditor() : ProcessingFlowGraphHandler("") {}
        corvane::ContainedContext &view() { return contained_ctx; }
    };
} // namespace

TEST(ProcessingFlowgraphEditor, MadeByHandAndRun)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    test_support::TempDir dir;
    const std::string input = std::string(TESSARY_TEST_DATA_DIR) + "/flowgraph/processing/rgb8.png";
    const std::string output = dir.path + "/equalized.png";

    auto editor = std::make_unique<OpenProcessingEditor>();
    test_ui::EditorProbe probe;
    struct Shown
    {
        uint64_t handler;
        ~Shown() { corvane::eventBus->unregister_handler(handler); }
    } shown{corvane::eventBus->register_handler<corvane::UIRenderFrameEvent>(
        [&](const corvane::UIRenderFrameEvent &) { test_ui::drawEditorWindow("Processing flowgraph editor", *editor, editor->view(), editor->flowgraph.nodes, probe); })};
    ui.frames(2);
    const ImVec2 origin = editor->view().origin;

    // From the right-click menu: top-level items, each placed where the menu was opened.
    auto addFromPopup = [&](ImVec2 at, const std::string &item) {
        ui.rightClickAt(at.x, at.y);
        auto menu = ui.findText("Add Node");
        ASSERT_TRUE(menu);
        ui.moveMouse(menu->centre().x, menu->centre().y);
        ui.frames(2);
        auto hit = ui.findText(item);
        ASSERT_TRUE(hit) << item;
        const ImVec2 at_item = hit->centre();
        ui.clickAt(at_item.x, at_item.y);
        ui.frames(2);
        auto node = editor->flowgraph.nodes.back();
        EXPECT_NEAR(probe.nodes.at(node->id).Min.x, at.x, 2) << item;
        EXPECT_NEAR(probe.nodes.at(node->id).Min.y, at.y, 2) << item;
    };
    addFromPopup(ImVec2(origin.x + 40, origin.y + 200), "Image Source");
    addFromPopup(ImVec2(origin.x + 40, origin.y + 340), "Image Sink");
    ASSERT_EQ(editor->flowgraph.nodes.size(), 2u);

    // From the list: in the middle of the view, where the minimap covers nothing of it.
    // In the test's side panel: the explorer behind the window may show another editor's
    // panel (one an earlier test opened), with the same labels.
    test_ui::WindowText side_panel(ui, ImVec2(0, 24), ImVec2(250, 540));
    ASSERT_TRUE(side_panel.click("Blocks"));
    ui.frames(1);
    ASSERT_TRUE(side_panel.click("Equalize Image"));
    ui.frames(2);
    ASSERT_EQ(editor->flowgraph.nodes.size(), 3u);
    auto source = editor->flowgraph.nodes[0], sink = editor->flowgraph.nodes[1], equalize = editor->flowgraph.nodes[2];
    EXPECT_EQ(equalize->int_id, "image_equalize");
    const ImRect added = probe.nodes.at(equalize->id);
    EXPECT_TRUE(probe.view.Contains(added.Min)) << added.Min.x << ", " << added.Min.y;
    EXPECT_GT(added.Min.x, probe.minimap.Max.x);

    // Laid out as a loaded file would place them, then the sink dragged by its title bar.
    {
        std::lock_guard<std::mutex> lock(editor->flowgraph.flow_mtx);
        const float at[3][2] = {{170, 160}, {170, 300}, {470, 160}};
        for (int i = 0; i < 3; i++)
        {
            editor->flowgraph.nodes[i]->pos[0] = at[i][0];
            editor->flowgraph.nodes[i]->pos[1] = at[i][1];
            editor->flowgraph.nodes[i]->pos_set = false;
        }
    }
    ui.frames(2);
    const ImRect k = probe.nodes.at(sink->id);
    test_ui::drag(ui, ImVec2(k.Min.x + 20, k.Min.y + 8), ImVec2(k.Min.x + 20, k.Min.y + 38));
    EXPECT_NEAR(sink->pos[0], 170, 1);
    EXPECT_NEAR(sink->pos[1], 330, 1);

    // The two paths typed in, the image source's first.
    auto paths = ui.findAllText("Path");
    ASSERT_EQ(paths.size(), 2u);
    auto type_into = [&](const test_ui::TextHit &label, const std::string &text) {
        ui.clickAt(label.min.x - 40, label.centre().y);
        ui.type(text);
        ui.key(ImGuiKey_Enter);
        ui.clickAt(origin.x + 700, origin.y + 500); // empty canvas: the field lets go
    };
    type_into(paths[0], input);
    type_into(paths[1], output);

    // Linked source -> equalize -> sink by dragging between pins.
    auto out_of = [&](const std::shared_ptr<corvane::Flowgraph::Node> &n) { return test_ui::pinsAlong(ui, probe, n->id, true); };
    auto in_of = [&](const std::shared_ptr<corvane::Flowgraph::Node> &n) { return test_ui::pinsAlong(ui, probe, n->id, false); };
    auto s_out = out_of(source), e_in = in_of(equalize), e_out = out_of(equalize), k_in = in_of(sink);
    ASSERT_EQ(s_out.size(), 1u);
    ASSERT_EQ(e_in.size(), 1u);
    ASSERT_EQ(e_out.size(), 1u);
    ASSERT_EQ(k_in.size(), 1u);
    test_ui::drag(ui, s_out.begin()->second, e_in.begin()->second);
    test_ui::drag(ui, e_out.begin()->second, k_in.begin()->second);
    ASSERT_EQ(editor->flowgraph.links.size(), 2u);

    editor->startFlowgraph();
    ASSERT_TRUE(ui.waitFor([&]() { return std::filesystem::exists(output) && !editor->flowgraph.is_running; }, 300));
    corvane::image::Image in, out;
    corvane::image::load_img(in, input);
    corvane::image::load_img(out, output);
    EXPECT_EQ(out.width(), in.width());
    EXPECT_EQ(out.height(), in.height());
    ui.screenshot("processing_flowgraph_editor");
}
