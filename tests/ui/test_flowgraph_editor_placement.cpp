// Both flowgraph editors in the real window as a new user meets them: nodes added one after
// another from the side panel's list land in view, apart, and clear of the minimap; two of
// them are linked by dragging; and after the view is panned far away, Home brings every node
// back.

#include "flowgraph_editor_window.h"
#include "ui_harness.h"

#include "core/event_bus.h"
#include "core/ui_events.h"
#include "handlers/dataset/flowgraph/processing_flowgraph_handler.h"
#include "handlers/dsp_flowgraph/dsp_flowgraph_handler.h"
#include "libs/imnodes/imnodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
    template <typename Handler>
    class OpenEditor : public Handler
    {
    public:
        OpenEditor() : Handler("") {}
        corvane::ContainedContext &view() { return this->contained_ctx; }
        ImNodesContext *nodeEditor() { return this->imnodes_ctx; }
    };

    // The editor drawn in every frame of the program while the test runs.
    template <typename Editor>
    struct Shown
    {
        Editor editor;
        test_ui::EditorProbe probe;
        uint64_t handler;
        explicit Shown(const char *title)
        {
            test_ui::UiHost::get();
            handler = corvane::eventBus->register_handler<corvane::UIRenderFrameEvent>(
                [this, title](const corvane::UIRenderFrameEvent &) { test_ui::drawEditorWindow(title, editor, editor.view(), editor.flowgraph.nodes, probe); });
        }
        ~Shown() { corvane::eventBus->unregister_handler(handler); }
    };

    // Clicks the label as drawn last: the test's window is in front of the explorer, whose
    // panels (editors earlier tests opened among them) may show the same words behind it.
    bool clickFront(const std::string &label)
    {
        test_ui::UiHost &ui = test_ui::UiHost::get();
        auto hits = ui.findAllText(label);
        if (hits.empty())
            return false;
        ui.clickAt(hits.back().centre().x, hits.back().centre().y);
        return true;
    }

    bool overlaps(const ImRect &a, const ImRect &b) { return a.Min.x < b.Max.x && a.Max.x > b.Min.x && a.Min.y < b.Max.y && a.Max.y > b.Min.y; }

    // Every node's title bar in view, beside the minimap, and on no other node.
    void expectAllSeen(const test_ui::EditorProbe &probe, const std::string &when)
    {
        ASSERT_GT(probe.minimap.GetWidth(), 0) << when;
        std::vector<ImRect> seen;
        for (auto &[id, r] : probe.nodes)
        {
            const ImRect title(r.Min, ImVec2(r.Max.x, r.Min.y + 30));
            EXPECT_TRUE(probe.view.Contains(title)) << when << ": node " << id << " at " << r.Min.x << ", " << r.Min.y;
            EXPECT_FALSE(overlaps(r, probe.minimap)) << when << ": node " << id << " under the minimap";
            for (const ImRect &other : seen)
                EXPECT_FALSE(overlaps(title, other)) << when << ": node " << id << " on another";
            seen.push_back(r);
        }
    }

    // Adds the three types from the list, links the first's output to the second's input,
    // then pans the view away and brings the nodes back with Home.
    template <typename Editor>
    void addLinkAndFindAgain(Shown<Editor> &shown, const std::string &name, const std::vector<std::function<void()>> &add)
    {
        test_ui::UiHost &ui = test_ui::UiHost::get();
        auto &fg = shown.editor.flowgraph;
        auto &probe = shown.probe;
        ui.frames(2);
        ASSERT_TRUE(clickFront("Blocks"));
        ui.frames(1);
        for (size_t k = 0; k < add.size(); k++)
        {
            add[k]();
            ui.frames(2);
            ASSERT_EQ(fg.nodes.size(), k + 1);
            expectAllSeen(probe, "after adding " + std::to_string(k + 1));
        }
        ui.screenshot(name + "_added_from_list");

        auto out = test_ui::pinsAlong(ui, probe, fg.nodes[0]->id, true);
        auto in = test_ui::pinsAlong(ui, probe, fg.nodes[1]->id, false);
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(in.size(), 1u);
        test_ui::drag(ui, out.begin()->second, in.begin()->second);
        ASSERT_EQ(fg.links.size(), 1u);
        EXPECT_EQ(fg.links[0].start, out.begin()->first);
        EXPECT_EQ(fg.links[0].end, in.begin()->first);

        // Far away: nothing in view. Home, with the mouse over the editor, finds them.
        ImNodes::SetCurrentContext(shown.editor.nodeEditor());
        ImNodes::EditorContextResetPanning(ImVec2(-40000, 25000));
        ui.frames(2);
        for (auto &[id, r] : probe.nodes)
            EXPECT_FALSE(overlaps(r, probe.view)) << id;
        ui.moveMouse(probe.view.Max.x - 40, probe.view.Max.y - 40);
        ui.key(ImGuiKey_Home);
        ui.frames(2);
        expectAllSeen(probe, "after Home");
        EXPECT_EQ(fg.links.size(), 1u);
        ui.screenshot(name + "_after_home");
    }
} // namespace

TEST(FlowgraphEditorPlacement, DspNodesFromTheListLandInViewAndLink)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    Shown<OpenEditor<corvane::handlers::DSPFlowGraphHandler>> shown("DSP editor placement");
    auto pick = [&](const std::string &item) {
        return [&ui, item]() {
            // The category opens at the first item; the others are in it then.
            if (item == "Complex Conjugate")
            {
                ASSERT_TRUE(clickFront("Conv"));
                ui.frames(1);
            }
            ASSERT_TRUE(clickFront(item)) << item;
        };
    };
    addLinkAndFindAgain(shown, "dsp_flowgraph", {pick("Complex Conjugate"), pick("Complex To Float"), pick("Float To Char")});
}

TEST(FlowgraphEditorPlacement, ProcessingNodesFromTheListLandInViewAndLink)
{
    Shown<OpenEditor<corvane::handlers::ProcessingFlowGraphHandler>> shown("Processing editor placement");
    auto pick = [](const std::string &item) { return [item]() { ASSERT_TRUE(clickFront(item)) << item; }; };
    addLinkAndFindAgain(shown, "processing_flowgraph", {pick("Image Source"), pick("Equalize Image"), pick("Image Sink")});
}
