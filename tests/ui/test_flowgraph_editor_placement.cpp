// Both flowgraph editors in the real window as a new user meets them: nodes added one after
// another from the side panel's list land in view, apart, and clear of the minimap; two of
// them are linked by dragging; and after the view is panned far away, Home brings every node
// back. Large nodes, at scales 1 and 2, never land on one another, nor come so near that their
// pins touch; and a graph saved at one scale opens apart and in view at another.

#include "flowgraph_editor_window.h"
#include "scoped_setting.h"
#include "ui_harness.h"
#include "window_text.h"

#include "support/temp_dir.h"

#include "core/event_bus.h"
#include "core/ui_events.h"
#include "handlers/dataset/flowgraph/processing_flowgraph_handler.h"
#include "handlers/dsp_flowgraph/dsp_flowgraph_handler.h"
#include "dsp/flowgraph/flowgraph.h"
#include "libs/imnodes/imnodes.h"
#include "widgets/graph_editor.h"
#include "widgets/style.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

using test_ui::OpenEditor;
using test_ui::Shown;

namespace
{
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

    // Opens the side panel's "Blocks" section of a new editor's window.
    bool openBlockList()
    {
        test_ui::UiHost &ui = test_ui::UiHost::get();
        ui.frames(2);
        // Open already when a window of the same name showed it before (a repeated run).
        if (test_ui::WindowText(ui, ImVec2(0, 24), ImVec2(250, 540)).find("Search Blocks"))
            return true;
        const bool found = clickFront("Blocks");
        ui.frames(1);
        return found;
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
        ASSERT_TRUE(openBlockList());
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

namespace
{
    // No two of the nodes drawn in the last frame overlap, nor come closer than 20 units of
    // the interface scale: the pins standing out of two nodes side by side stay clear of
    // one another.
    void expectApart(const test_ui::EditorProbe &probe, const std::string &when)
    {
        const float margin = 20 * ui_scale - 2; // nodes may settle a pixel wider after being placed
        for (auto &[a, ra] : probe.nodes)
            for (auto &[b, rb] : probe.nodes)
            {
                if (a >= b)
                    continue;
                EXPECT_FALSE(overlaps(ra, rb)) << when << ": node " << a << " on node " << b;
                const ImRect around(ra.Min.x - margin, ra.Min.y - margin, ra.Max.x + margin, ra.Max.y + margin);
                const float apart_by = std::max({rb.Min.x - ra.Max.x, ra.Min.x - rb.Max.x, rb.Min.y - ra.Max.y, ra.Min.y - rb.Max.y});
                EXPECT_FALSE(overlaps(around, rb)) << when << ": node " << a << " " << apart_by << " from node " << b << ", within " << margin;
            }
    }

    // Adds each type through the list, searched for by its title as a user would, and checks
    // after each that the new node is in view beside the minimap and no two nodes touch.
    template <typename Editor>
    void addFromList(Shown<Editor> &shown, const std::string &name, const std::vector<std::string> &titles)
    {
        test_ui::UiHost &ui = test_ui::UiHost::get();
        auto &fg = shown.editor.flowgraph;
        auto &probe = shown.probe;
        ASSERT_TRUE(openBlockList());
        test_ui::WindowText list(ui, ImVec2(0, 24), ImVec2(250, 540)); // the side panel
        for (size_t k = 0; k < titles.size(); k++)
        {
            // The search leaves its one row last in the panel; at scale 2 the row is wider
            // than the panel, whose edge cuts the title: its first word is clicked.
            shown.editor.search(titles[k]);
            ui.frames(1);
            ASSERT_TRUE(list.click(titles[k].substr(0, titles[k].find(' ')))) << titles[k];
            ui.frames(3);
            ASSERT_EQ(fg.nodes.size(), k + 1) << titles[k];
            const int added = fg.nodes.back()->id;
            const ImRect r = probe.nodes.at(added);
            EXPECT_GT(r.GetWidth(), 0);
            // In view beside the minimap; at scale 2 some nodes are larger than that part of
            // this small window, and show from their top-left corner.
            const ImRect beside(ImVec2(probe.minimap.Max.x, probe.view.Min.y), probe.view.Max);
            const bool fits = r.GetWidth() <= beside.GetWidth() && r.GetHeight() <= beside.GetHeight();
            const ImRect corner(r.Min, ImVec2(r.Min.x + 20, r.Min.y + 20));
            EXPECT_TRUE(fits ? probe.view.Contains(r) : beside.Contains(corner)) << name << ": " << titles[k] << " out of view at " << r.Min.x << ", " << r.Min.y << " to " << r.Max.x << ", " << r.Max.y << " view " << probe.view.Min.x << "," << probe.view.Min.y << " " << probe.view.Max.x << "," << probe.view.Max.y << " beside from " << beside.Min.x;
            EXPECT_FALSE(overlaps(fits ? r : corner, probe.minimap)) << name << ": " << titles[k] << " under the minimap";
            expectApart(probe, name + ": after " + titles[k]);
        }
        shown.editor.search("");
        ui.frames(1);
    }

    template <typename Editor>
    void addApart(Shown<Editor> &shown, const std::string &name, const std::vector<std::string> &titles)
    {
        test_ui::UiHost &ui = test_ui::UiHost::get();
        auto &probe = shown.probe;
        addFromList(shown, name, titles);
        if (::testing::Test::HasFatalFailure())
            return;
        ui.screenshot(name);

        // The canvas's menu tells of the Home key, and does what it does.
        ImVec2 free_spot(-1, -1);
        for (float y = probe.view.Max.y - 20; y > probe.view.Min.y && free_spot.x < 0; y -= 20)
            for (float x = probe.view.Max.x - 20; x > probe.view.Min.x && free_spot.x < 0; x -= 20)
            {
                bool on_node = overlaps(ImRect(x - 1, y - 1, x + 1, y + 1), probe.minimap);
                for (auto &[id, r] : probe.nodes)
                    on_node |= r.Contains(ImVec2(x, y));
                if (!on_node)
                    free_spot = ImVec2(x, y);
            }
        ASSERT_GE(free_spot.x, 0);
        ui.rightClickAt(free_spot.x, free_spot.y);
        ui.frames(2);
        auto show_all = ui.findText("Show All Nodes");
        auto key = ui.findText("Home");
        ASSERT_TRUE(show_all);
        ASSERT_TRUE(key);
        EXPECT_NEAR(key->centre().y, show_all->centre().y, 2) << "the key beside its item";
        ui.screenshot(name + "_menu");
        ImNodes::SetCurrentContext(shown.editor.nodeEditor());
        ImNodes::EditorContextResetPanning(ImVec2(-40000, 25000));
        ui.clickAt(show_all->centre().x, show_all->centre().y);
        ui.frames(2);
        int seen = 0;
        for (auto &[id, r] : probe.nodes)
            seen += overlaps(r, probe.view);
        EXPECT_GT(seen, 0) << "the nodes are back";
    }
} // namespace

class FlowgraphEditorScales : public ::testing::TestWithParam<float>
{
};

TEST_P(FlowgraphEditorScales, LargeNodesFromTheListNeverLandOnOneAnother)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    const float scale = GetParam();
    test_ui::ScopedSetting scaled("user_interface", "manual_dpi_scaling", scale, true);
    ui.frames(2);
    const std::string tag = "_scale_" + std::to_string((int)std::lround(scale * 100));
    {
        // A window of each scale's own: Dear ImGui keeps which sections were open by its name.
        const std::string title = "DSP editor large nodes" + tag;
        Shown<OpenEditor<corvane::handlers::DSPFlowGraphHandler>> shown(title.c_str());
        addApart(shown, "dsp_flowgraph_five" + tag, {"Agc CC", "RRC FIR CC", "PLL Carrier Tracking", "Clock Recovery Gardner CC", "Notch Bank"});
    }
    {
        const std::string title = "Processing editor large nodes" + tag;
        Shown<OpenEditor<corvane::handlers::ProcessingFlowGraphHandler>> shown(title.c_str());
        addApart(shown, "processing_flowgraph_five" + tag,
                 {"Image Product Expression", "Reproject Image", "Overlay Image", "Image Equation", "Dataset Product Source"});
    }
}

namespace
{
    // Where each node's top-left corner lies from the first node's, in window units.
    std::map<int, ImVec2> layoutOf(const test_ui::EditorProbe &probe)
    {
        std::map<int, ImVec2> layout;
        if (probe.nodes.empty())
            return layout;
        const ImVec2 first = probe.nodes.begin()->second.Min;
        for (auto &[id, r] : probe.nodes)
            layout[id] = ImVec2(r.Min.x - first.x, r.Min.y - first.y);
        return layout;
    }

    void expectLayout(const std::map<int, ImVec2> &seen, const std::map<int, ImVec2> &expected, float times, const std::string &when)
    {
        ASSERT_EQ(seen.size(), expected.size()) << when;
        for (auto &[id, at] : expected)
        {
            EXPECT_NEAR(seen.at(id).x, at.x * times, 1) << when << ": node " << id;
            EXPECT_NEAR(seen.at(id).y, at.y * times, 1) << when << ": node " << id;
        }
    }

    // The factor by which `seen` is `expected` spread, measured on the node farthest from the
    // first.
    float spreadOf(const std::map<int, ImVec2> &seen, const std::map<int, ImVec2> &expected)
    {
        float far = 0, times = 1;
        for (auto &[id, at] : expected)
            if (const float d = std::hypot(at.x, at.y); d > far && seen.count(id))
                far = d, times = std::hypot(seen.at(id).x, seen.at(id).y) / d;
        return times;
    }

    // Five nodes placed apart at scale `from` keep their layout, scaled with them, at scale
    // `to`, and stay apart: where `to` is the smaller scale, the layout may have to be spread
    // (node contents do not all shrink with the scale), keeping its shape. The file holds the
    // same layout at both scales, and a graph saved at `to` opens at `from` as it was laid
    // out there (spread as it was at `to`).
    template <typename Editor>
    void keepsItsLayoutAcrossScales(const std::string &name, const std::vector<std::string> &titles, float from = 1.0f, float to = 2.0f)
    {
        const std::string at_from = "_scale_" + std::to_string((int)std::lround(from * 100)), at_to = "_scale_" + std::to_string((int)std::lround(to * 100));
        test_ui::UiHost &ui = test_ui::UiHost::get();
        nlohmann::json saved_at_1, saved_at_2;
        std::map<int, ImVec2> layout_at_1;
        float spread = 1;
        {
            test_ui::ScopedScale one(from);
            const std::string title = name + " across scales" + at_from;
            Shown<Editor> shown(title.c_str());
            addFromList(shown, name, titles);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            layout_at_1 = layoutOf(shown.probe);
            ui.screenshot(name + "_layout" + at_from);
            saved_at_1 = shown.editor.flowgraph.getJSON();
            {
                test_ui::ScopedScale two(to);
                ui.frames(2);
                ui.screenshot(name + "_layout" + at_from + "_at" + at_to);
                expectApart(shown.probe, name + " at" + at_to);
                const std::map<int, ImVec2> seen = layoutOf(shown.probe);
                spread = spreadOf(seen, layout_at_1) / (to / from);
                if (to > from)
                    EXPECT_NEAR(spread, 1, 0.01) << name << ": a larger scale needs no spreading";
                else
                    EXPECT_GE(spread, 0.99) << name;
                expectLayout(seen, layout_at_1, to / from * spread, name + " at" + at_to);
                saved_at_2 = shown.editor.flowgraph.getJSON();
            }
            ui.frames(2);
            expectApart(shown.probe, name + " back at" + at_from);
            expectLayout(layoutOf(shown.probe), layout_at_1, spread, name + " back at" + at_from);
        }
        ASSERT_EQ(saved_at_2["nodes"].size(), saved_at_1["nodes"].size());
        for (size_t k = 0; k < saved_at_1["nodes"].size(); k++)
            for (const char *key : {"pos_x", "pos_y"})
            {
                const double first_1 = saved_at_1["nodes"][0][key].get<double>(), first_2 = saved_at_2["nodes"][0][key].get<double>();
                EXPECT_NEAR(saved_at_2["nodes"][k][key].get<double>() - first_2, (saved_at_1["nodes"][k][key].get<double>() - first_1) * spread, 0.5)
                    << name << " node " << k << " " << key;
            }

        test_ui::ScopedScale one(from);
        const std::string title = name + " opened at" + at_from + " saved at" + at_to;
        Shown<Editor> opened(title.c_str());
        opened.editor.flowgraph.setJSON(saved_at_2);
        ui.frames(2);
        ui.screenshot(name + "_layout_saved_at" + at_to + "_opened_at" + at_from);
        expectApart(opened.probe, name + " opened at" + at_from);
        expectLayout(layoutOf(opened.probe), layout_at_1, spread, name + " opened at" + at_from);
    }
} // namespace

TEST(FlowgraphEditorPlacement, NodesPlacedAtScale1StayApartAtScale2)
{
    keepsItsLayoutAcrossScales<OpenEditor<corvane::handlers::DSPFlowGraphHandler>>(
        "dsp_flowgraph", {"Agc CC", "RRC FIR CC", "PLL Carrier Tracking", "Clock Recovery Gardner CC", "Notch Bank"});
    keepsItsLayoutAcrossScales<OpenEditor<corvane::handlers::ProcessingFlowGraphHandler>>(
        "processing_flowgraph", {"Image Product Expression", "Reproject Image", "Overlay Image", "Image Equation", "Dataset Product Source"});
}

// The same between scales 1.5 and 1, the other way round: the layout is kept at scales that
// are not whole multiples of one another, and a graph saved at the smaller opens at the larger.
TEST(FlowgraphEditorPlacement, NodesPlacedAtScale15KeepTheirLayoutAtScale1)
{
    keepsItsLayoutAcrossScales<OpenEditor<corvane::handlers::DSPFlowGraphHandler>>(
        "dsp_flowgraph", {"Agc CC", "RRC FIR CC", "PLL Carrier Tracking", "Clock Recovery Gardner CC", "Notch Bank"}, 1.5f, 1.0f);
    keepsItsLayoutAcrossScales<OpenEditor<corvane::handlers::ProcessingFlowGraphHandler>>(
        "processing_flowgraph", {"Image Product Expression", "Reproject Image", "Overlay Image", "Image Equation", "Dataset Product Source"}, 1.5f, 1.0f);
}

namespace
{
    // Right-clicks the canvas at `at` and chooses `path` (sub-menus, then the item) under
    // "Add Node". Sub-menus open as the mouse rests on them (a click there could land on the
    // sub-menu opening under it); each label is found where it was drawn last: the menu is in
    // front.
    void addFromCanvasMenu(ImVec2 at, const std::vector<std::string> &path)
    {
        test_ui::UiHost &ui = test_ui::UiHost::get();
        ui.rightClickAt(at.x, at.y);
        ui.frames(1);
        std::vector<std::string> labels = {"Add Node"};
        labels.insert(labels.end(), path.begin(), path.end());
        for (size_t k = 0; k < labels.size(); k++)
        {
            auto hits = ui.findAllText(labels[k]);
            ASSERT_FALSE(hits.empty()) << labels[k] << " " << ui.screenshot("canvas_menu_missing").path;
            const ImVec2 c = hits.back().centre();
            if (k + 1 < labels.size())
            {
                ui.moveMouse(c.x, c.y);
                ui.frames(2);
            }
            else
                ui.clickAt(c.x, c.y);
        }
        ui.frames(3);
    }

    // The canvas menu's node (`near_path`): beside a node when the menu was opened where the
    // new node would cover it; then another (`free_path`) exactly where the menu was opened
    // on free canvas.
    template <typename Editor>
    void addFromTheMenuApart(Shown<Editor> &shown, const std::string &name, const std::string &first, const std::vector<std::string> &near_path,
                             const std::vector<std::string> &free_path)
    {
        test_ui::UiHost &ui = test_ui::UiHost::get();
        auto &fg = shown.editor.flowgraph;
        auto &probe = shown.probe;
        addFromList(shown, name, {first});
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const ImRect taken = probe.nodes.at(fg.nodes[0]->id);

        // Just above and left of it: the new node would lie over it there.
        const ImVec2 near_it(taken.Min.x - 40, taken.Min.y - 30);
        addFromCanvasMenu(near_it, near_path);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_EQ(fg.nodes.size(), 2u) << name;
        ui.screenshot(name + "_menu_beside_taken");
        expectApart(probe, name + ": the menu's node beside a taken spot");
        const ImRect added = probe.nodes.at(fg.nodes[1]->id);
        // In view from its title bar on (at scale 2 an AGC is taller than this small window).
        const ImRect title(added.Min, ImVec2(added.Max.x, added.Min.y + 30 * ui_scale));
        EXPECT_TRUE(probe.view.Contains(title)) << name << ": in view";
        EXPECT_FALSE(overlaps(added, probe.minimap)) << name << ": beside the minimap";
        const float moved = std::hypot(added.Min.x - near_it.x, added.Min.y - near_it.y);
        EXPECT_LT(moved, std::max(added.GetWidth(), added.GetHeight()) + 60) << name << ": as near to the click as it fits";

        // Free canvas, clear of the minimap, with room for the node (measured on one added
        // far away and removed again, with the others: at scale 2 this small window has no
        // room left beside them).
        ImVec2 room_for(0, 0);
        {
            addFromCanvasMenu(ImVec2(probe.view.Max.x - 40, probe.view.Max.y - 40), free_path);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            ASSERT_EQ(fg.nodes.size(), 3u) << name;
            room_for = probe.nodes.at(fg.nodes[2]->id).GetSize();
            std::lock_guard<std::mutex> lock(fg.flow_mtx);
            fg.nodes.clear();
        }
        ui.frames(2);
        // Free: farther from the minimap than the margin kept between nodes.
        const float margin = 20 * ui_scale + 5;
        ImVec2 free_at(-1, -1);
        for (float y = probe.view.Min.y + margin; y + room_for.y + margin < probe.view.Max.y && free_at.x < 0; y += 10)
            for (float x = probe.view.Min.x + margin; x + room_for.x + margin < probe.view.Max.x && free_at.x < 0; x += 10)
            {
                const ImRect room(x - margin, y - margin, x + room_for.x + margin, y + room_for.y + margin);
                bool clear = !overlaps(room, probe.minimap);
                for (auto &[id, r] : probe.nodes)
                    clear &= !overlaps(room, r);
                if (clear)
                    free_at = ImVec2(x, y);
            }
        ASSERT_GE(free_at.x, 0) << name << ": no free room in view for " << room_for.x << " x " << room_for.y;
        addFromCanvasMenu(free_at, free_path);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_EQ(fg.nodes.size(), 1u) << name;
        ui.screenshot(name + "_menu_on_free_canvas");
        const ImRect there = probe.nodes.at(fg.nodes[0]->id);
        EXPECT_NEAR(there.Min.x, free_at.x, 1) << name << ": where the menu was opened";
        EXPECT_NEAR(there.Min.y, free_at.y, 1) << name << ": where the menu was opened";
        expectApart(probe, name + ": the menu's node on free canvas");
    }
} // namespace

TEST_P(FlowgraphEditorScales, TheCanvasMenuPutsItsNodeWhereItWasOpenedOrBeside)
{
    const float scale = GetParam();
    test_ui::ScopedScale scaled(scale);
    const std::string tag = "_scale_" + std::to_string((int)std::lround(scale * 100));
    {
        const std::string title = "DSP editor canvas menu" + tag;
        Shown<OpenEditor<corvane::handlers::DSPFlowGraphHandler>> shown(title.c_str());
        addFromTheMenuApart(shown, "dsp_flowgraph_canvas_menu" + tag, "Complex To Float", {"AGC", "Agc CC"}, {"Digital", "Binary Slicer"});
    }
    {
        const std::string title = "Processing editor canvas menu" + tag;
        Shown<OpenEditor<corvane::handlers::ProcessingFlowGraphHandler>> shown(title.c_str());
        addFromTheMenuApart(shown, "processing_flowgraph_canvas_menu" + tag, "Image Source", {"Equalize Image"}, {"Image Sink"});
    }
}

// The canvas's "Add Node" menu lists its categories in the side list's order: by name.
TEST(FlowgraphEditorPlacement, TheCanvasMenuSortsItsCategoriesAsTheListDoes)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    Shown<OpenEditor<corvane::handlers::DSPFlowGraphHandler>> shown("DSP editor menu order");
    ui.frames(2);
    std::set<std::string> categories;
    for (auto &[type, reg] : shown.editor.flowgraph.node_internal_registry)
        if (reg.menu_name.find('/') != std::string::npos)
            categories.insert(reg.menu_name.substr(0, reg.menu_name.find('/')));
    ASSERT_GT(categories.size(), 3u);

    const ImRect &view = shown.probe.view;
    ui.rightClickAt(view.Max.x - 300, view.Min.y + 20);
    ui.frames(1);
    ASSERT_TRUE(clickFront("Add Node"));
    ui.frames(2);
    ui.screenshot("dsp_flowgraph_canvas_menu_order");
    float last_y = -1;
    std::string last;
    for (const std::string &category : categories)
    {
        auto hits = ui.findAllText(category);
        ASSERT_FALSE(hits.empty()) << category;
        const float y = hits.back().centre().y;
        EXPECT_GT(y, last_y) << category << " after " << last;
        last_y = y;
        last = category;
    }
    ui.key(ImGuiKey_Escape);
    ui.frames(2);
}

namespace
{
    void saveGraph(corvane::ndsp::flowgraph::Flowgraph &fg, const std::string &path) { corvane::ndsp::flowgraph::saveFlowgraphFile(fg, path); }
    void saveGraph(corvane::Flowgraph &fg, const std::string &path) { corvane::saveProcessingFlowgraphFile(fg, path); }

    // The nodes in view beside the minimap: all of them when the layout fits there, else the
    // title bar of its top-left node at least.
    void expectInSight(const test_ui::EditorProbe &probe, const std::string &when)
    {
        ASSERT_FALSE(probe.nodes.empty()) << when;
        const ImRect beside(ImVec2(probe.minimap.Max.x, probe.view.Min.y), probe.view.Max);
        ImRect layout = probe.nodes.begin()->second;
        for (auto &[id, r] : probe.nodes)
            layout.Add(r);
        if (layout.GetWidth() <= beside.GetWidth() && layout.GetHeight() <= beside.GetHeight())
        {
            EXPECT_TRUE(beside.Contains(layout)) << when << ": the layout from " << layout.Min.x << ", " << layout.Min.y << " to " << layout.Max.x << ", "
                                                 << layout.Max.y << " in view";
            return;
        }
        bool corner_seen = false;
        for (auto &[id, r] : probe.nodes)
            corner_seen |= beside.Contains(ImRect(r.Min, ImVec2(r.Min.x + 40, r.Min.y + 20 * ui_scale))) && r.Min.x - layout.Min.x < 1 + r.GetWidth();
        EXPECT_TRUE(corner_seen) << when << ": the layout's top-left node in view";
    }

    // Five nodes placed from the list at `scale` (apart, with a margin), saved; the file opened
    // at scale 1, where the nodes' fixed-width contents take more of the layout: apart and in
    // view. Saved again there, and opened at `scale`, where the positions grow with the grid:
    // in view again.
    template <typename Editor>
    void opensApartAndInSight(const std::string &name, const std::vector<std::string> &titles, float scale)
    {
        test_ui::UiHost &ui = test_ui::UiHost::get();
        test_support::TempDir dir;
        const std::string at_scale = "_scale_" + std::to_string((int)std::lround(scale * 100));
        const std::string larger = dir.path + "/saved" + at_scale, smaller = dir.path + "/saved_scale_100";
        {
            test_ui::ScopedScale scaled(scale);
            const std::string title = name + " saved" + at_scale;
            Shown<Editor> shown(title.c_str());
            addFromList(shown, name + at_scale, titles);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            ui.screenshot(name + "_placed_from_list" + at_scale);
            saveGraph(shown.editor.flowgraph, larger);
        }
        {
            test_ui::ScopedScale one(1.0f);
            const std::string title = name + " opened at scale 1, saved" + at_scale;
            Shown<Editor> opened(title.c_str(), larger);
            ui.frames(3);
            ui.screenshot(name + "_saved" + at_scale + "_opened_scale_100");
            ASSERT_EQ(opened.probe.nodes.size(), titles.size()) << name;
            expectApart(opened.probe, name + " saved" + at_scale + " opened at scale 1");
            expectInSight(opened.probe, name + " saved" + at_scale + " opened at scale 1");
            saveGraph(opened.editor.flowgraph, smaller);
        }
        test_ui::ScopedScale scaled(scale);
        const std::string title = name + " opened" + at_scale + ", saved at scale 1";
        Shown<Editor> opened(title.c_str(), smaller);
        ui.frames(3);
        ui.screenshot(name + "_saved_scale_100_opened" + at_scale);
        ASSERT_EQ(opened.probe.nodes.size(), titles.size()) << name;
        expectApart(opened.probe, name + " saved at scale 1 opened" + at_scale);
        expectInSight(opened.probe, name + " saved at scale 1 opened" + at_scale);
    }
} // namespace

// A graph is clean whatever scale saved it: opened at another scale, its nodes do not lie on
// one another, and they are in view (not off beyond the canvas's edge until Home). The
// parameter is the larger scale.
class FlowgraphEditorSavedScales : public ::testing::TestWithParam<float>
{
};

TEST_P(FlowgraphEditorSavedScales, DspGraphOpensApartAndInSightAtAnotherScale)
{
    opensApartAndInSight<OpenEditor<corvane::handlers::DSPFlowGraphHandler>>(
        "dsp_flowgraph", {"Agc CC", "Agc Bias", "Agc Fast CC", "RRC FIR CC", "Clock Recovery Gardner CC"}, GetParam());
}

TEST_P(FlowgraphEditorSavedScales, ProcessingGraphOpensApartAndInSightAtAnotherScale)
{
    opensApartAndInSight<OpenEditor<corvane::handlers::ProcessingFlowGraphHandler>>(
        "processing_flowgraph", {"Image Product Expression", "Reproject Image", "Overlay Image", "Image Equation", "Dataset Product Source"}, GetParam());
}

namespace
{
    float keptX(const corvane::ndsp::flowgraph::Flowgraph::Node &n) { return n.pos_x; }
    float keptX(const corvane::Flowgraph::Node &n) { return n.pos[0]; }

    std::shared_ptr<corvane::ndsp::flowgraph::Flowgraph::Node> addAt(corvane::ndsp::flowgraph::Flowgraph &fg, float x)
    {
        std::lock_guard<std::mutex> lock(fg.flow_mtx);
        for (auto &[type, reg] : fg.node_internal_registry)
            if (reg.menu_name == "AGC/Agc CC")
            {
                auto node = fg.addNode(type, reg.factory(&fg));
                node->pos_x = x;
                return node;
            }
        return nullptr;
    }

    std::shared_ptr<corvane::Flowgraph::Node> addAt(corvane::Flowgraph &fg, float x)
    {
        std::lock_guard<std::mutex> lock(fg.flow_mtx);
        auto node = std::make_shared<corvane::Flowgraph::Node>(&fg, std::string("image_equalize"), fg.node_internal_registry.at("image_equalize").make());
        node->pos[0] = x;
        fg.nodes.push_back(node);
        return node;
    }

    // A file's nodes at the origin and out near the billion units a file holds, the two out
    // there on one another (as a spread of the whole layout could part them only by taking
    // them beyond). Opened, they stay where the file has them; one dragged beyond the edge
    // stops at it; saved, the graph opens again.
    template <typename Editor>
    void farOutOpensAgain(const std::string &name, float scale)
    {
        test_ui::UiHost &ui = test_ui::UiHost::get();
        test_ui::ScopedScale scaled(scale);
        test_support::TempDir dir;
        const std::string file = dir.path + "/far", again = dir.path + "/far_saved";
        const float xs[] = {0, 9e8f, 9e8f + 64};
        {
            Editor made("");
            for (float x : xs)
                ASSERT_TRUE(addAt(made.flowgraph, x));
            saveGraph(made.flowgraph, file);
        }
        const std::string tag = "_scale_" + std::to_string((int)std::lround(scale * 100));
        {
            const std::string title = name + " far out" + tag;
            Shown<Editor> shown(title.c_str(), file);
            ui.frames(3);
            ui.screenshot(name + "_far_out_opened" + tag);
            auto &nodes = shown.editor.flowgraph.nodes;
            ASSERT_EQ(nodes.size(), 3u);
            for (size_t k = 0; k < nodes.size(); k++)
                EXPECT_EQ(keptX(*nodes[k]), xs[k]) << name << ": node " << k << " where the file has it";
            // Dragged beyond the edge, as the node editor moves a dragged node.
            ImNodes::SetCurrentContext(shown.editor.nodeEditor());
            ImNodes::SetNodeGridSpacePos(nodes[1]->id, ImVec2(1.5e9f * scale, 0));
            ui.frames(2);
            EXPECT_EQ(keptX(*nodes[1]), corvane::widgets::MAX_NODE_POSITION) << name;
            saveGraph(shown.editor.flowgraph, again);
        }
        Editor reopened(again);
        ASSERT_EQ(reopened.flowgraph.nodes.size(), 3u) << name << ": the saved graph opens again";
        EXPECT_EQ(keptX(*reopened.flowgraph.nodes[1]), corvane::widgets::MAX_NODE_POSITION) << name;
    }
} // namespace

TEST_P(FlowgraphEditorScales, AGraphFarOutKeepsItsNodesWithinWhatAFileHoldsAndOpensAgain)
{
    farOutOpensAgain<OpenEditor<corvane::handlers::DSPFlowGraphHandler>>("dsp_flowgraph", GetParam());
    farOutOpensAgain<OpenEditor<corvane::handlers::ProcessingFlowGraphHandler>>("processing_flowgraph", GetParam());
}

INSTANTIATE_TEST_SUITE_P(LargerScales, FlowgraphEditorSavedScales, ::testing::Values(2.0f, 1.5f));

INSTANTIATE_TEST_SUITE_P(Scales, FlowgraphEditorScales, ::testing::Values(1.0f, 2.0f));
