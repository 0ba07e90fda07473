// Both flowgraph editors' nodes as a user reads them in the real window: every text drawn in a
// node (its title, its fields' labels and values, its ports' names) stands out from what it is
// drawn on by a contrast of at least 4.5 to 1, measured on the screenshot's pixels, in the Dark
// and the Light theme at scales 1 and 2, for a node as it is, one selected, one under the mouse
// and (DSP) one whose block is missing, drawn red; a disabled node's text, dimmed on purpose,
// by at least 3 to 1, selected or under the mouse too.

#include "flowgraph_editor_window.h"
#include "notify_logger_sink.h"
#include "scoped_setting.h"
#include "ui_harness.h"

#include "dsp/flowgraph/flowgraph.h"
#include "dsp/flowgraph/node_int.h"
#include "handlers/dataset/flowgraph/processing_flowgraph_handler.h"
#include "handlers/dsp_flowgraph/dsp_flowgraph_handler.h"
#include "libs/imnodes/imnodes.h"
#include "widgets/style.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using test_ui::OpenEditor;
using test_ui::Shown;

namespace
{
    constexpr float READABLE = 4.5f;
    // A disabled node's text is dimmed on purpose, and still read (the level for large text).
    constexpr float READABLE_DIMMED = 3.0f;

    float luminance(test_ui::Rgba c)
    {
        auto linear = [](uint8_t v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return (float)(0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b));
    }

    float contrast(test_ui::Rgba a, test_ui::Rgba b)
    {
        const float la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
    }

    // The contrast of a word as drawn: between the colour most of its box shows (what it is
    // drawn on) and the pixel of the box that stands out most from it (a stroke's core).
    float contrastOf(const test_ui::Screenshot &shot, const test_ui::TextHit &hit, test_ui::Rgba &text, test_ui::Rgba &ground)
    {
        const int x0 = std::max(0, (int)std::floor(hit.min.x)), y0 = std::max(0, (int)std::floor(hit.min.y));
        const int x1 = std::min(shot.width, (int)std::ceil(hit.max.x)), y1 = std::min(shot.height, (int)std::ceil(hit.max.y));
        std::map<uint32_t, int> seen;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
            {
                const test_ui::Rgba p = shot.pixel(x, y);
                seen[(uint32_t)p.r << 16 | (uint32_t)p.g << 8 | p.b]++;
            }
        if (seen.empty())
            return 0;
        uint32_t most = 0;
        int most_count = 0;
        for (auto &[colour, count] : seen)
            if (count > most_count)
                most = colour, most_count = count;
        ground = {(uint8_t)(most >> 16), (uint8_t)(most >> 8), (uint8_t)most, 255};
        float best = 1;
        text = ground;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                if (const float c = contrast(shot.pixel(x, y), ground); c > best)
                    best = c, text = shot.pixel(x, y);
        return best;
    }

    // Every word drawn in the last frame, where it was drawn.
    std::vector<std::pair<std::string, test_ui::TextHit>> wordsOnScreen()
    {
        test_ui::UiHost &ui = test_ui::UiHost::get();
        std::set<std::string> words;
        for (const std::string &line : ui.textLines())
        {
            std::istringstream in(line);
            std::string word;
            while (in >> word)
                words.insert(word);
        }
        std::vector<std::pair<std::string, test_ui::TextHit>> found;
        for (const std::string &word : words)
            for (const test_ui::TextHit &hit : ui.findAllText(word))
                found.push_back({word, hit});
        return found;
    }

    using Place = std::tuple<std::string, int, int>;
    Place placeOf(const std::string &word, const test_ui::TextHit &hit) { return {word, (int)std::lround(hit.min.x), (int)std::lround(hit.min.y)}; }

    // What the program draws under the editor's window: the same words where they were before
    // the editor was shown are no text of a node, though they lie within one.
    std::set<Place> textBehind()
    {
        test_ui::UiHost::get().frames(2);
        std::set<Place> behind;
        for (auto &[word, hit] : wordsOnScreen())
            behind.insert(placeOf(word, hit));
        return behind;
    }

    // Pans the editor so that the node's top-left corner (or its bottom-left one) is just
    // inside the view, beside the minimap.
    template <typename Editor>
    void frameNode(Shown<Editor> &shown, int id, bool bottom = false)
    {
        ImNodes::SetCurrentContext(shown.editor.nodeEditor());
        ImVec2 view_min, view_max;
        ImNodes::EditorContextGetView(&view_min, &view_max);
        ImVec2 at = ImNodes::GetNodeGridSpacePos(id);
        const ImVec2 panning = ImNodes::EditorContextGetPanning();
        const float y = bottom ? view_max.y - 20 - ImNodes::GetNodeDimensions(id).y : view_min.y + 20;
        ImNodes::EditorContextResetPanning(ImVec2(panning.x + view_min.x + 20 - at.x, panning.y + y - at.y));
    }

    // A toast the test brought about on purpose is no part of what it looks at.
    void clearToasts()
    {
        std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
        ImGui::notifications.clear();
    }

    // Measures every word of the nodes whose title bar shows whole on the screenshot; returns
    // the ids of the nodes measured.
    std::set<int> expectReadable(const test_ui::Screenshot &shot, const test_ui::EditorProbe &probe, const std::set<Place> &behind, const std::string &when,
                                 const std::set<int> &only = {}, const std::set<int> &disabled = {})
    {
        const ImRect beside(ImVec2(probe.minimap.Max.x, probe.view.Min.y), probe.view.Max);
        const auto words = wordsOnScreen();
        std::set<int> measured;
        for (auto &[id, rect] : probe.nodes)
        {
            if (!only.empty() && !only.count(id))
                continue;
            const ImRect title_bar(rect.Min, ImVec2(rect.Min.x + std::min(rect.GetWidth(), 60 * ui_scale), rect.Min.y + 20 * ui_scale));
            if (!beside.Contains(title_bar))
                continue;
            int count = 0, in_title = 0;
            for (auto &[word, hit] : words)
            {
                const ImRect box(hit.min, hit.max);
                if (!rect.Contains(box) || !beside.Contains(box) || behind.count(placeOf(word, hit)))
                    continue;
                test_ui::Rgba text, ground;
                const float c = contrastOf(shot, hit, text, ground);
                EXPECT_GE(c, disabled.count(id) ? READABLE_DIMMED : READABLE) << when << ": \"" << word << "\" of node " << id << " at " << hit.min.x << ", " << hit.min.y << ": text " << (int)text.r << ","
                                       << (int)text.g << "," << (int)text.b << " on " << (int)ground.r << "," << (int)ground.g << "," << (int)ground.b << " in "
                                       << shot.path;
                count++;
                in_title += box.Max.y <= title_bar.Max.y + 4 * ui_scale;
            }
            EXPECT_GT(in_title, 0) << when << ": no title read on node " << id << " in " << shot.path;
            EXPECT_GT(count, in_title) << when << ": nothing read below the title of node " << id << " in " << shot.path;
            measured.insert(id);
        }
        return measured;
    }

    // Shows every node of the editor framed in turn, the mouse away from the canvas, then the
    // `hovered` node with the mouse on its title bar, and measures what each shows.
    template <typename Editor>
    void expectNodesReadable(Shown<Editor> &shown, const std::string &name, int selected, int hovered, const std::set<Place> &behind,
                             const std::set<int> &disabled = {})
    {
        test_ui::UiHost &ui = test_ui::UiHost::get();
        auto &probe = shown.probe;
        ImNodes::SetCurrentContext(shown.editor.nodeEditor());
        ImNodes::ClearNodeSelection();
        ImNodes::SelectNode(selected);
        std::set<int> measured;
        int shot_number = 0;
        for (auto &[id, rect] : std::map<int, ImRect>(probe.nodes))
        {
            if (id == hovered || measured.count(id))
                continue;
            frameNode(shown, id);
            ui.moveMouse(100, 400); // on the side panel
            ui.frames(2);
            const test_ui::Screenshot shot = ui.screenshot(name + "_" + std::to_string(++shot_number));
            for (int seen : expectReadable(shot, probe, behind, name, {}, disabled))
                if (seen != hovered)
                    measured.insert(seen);
        }
        frameNode(shown, hovered);
        ui.frames(2);
        const ImRect r = probe.nodes.at(hovered);
        ui.moveMouse(r.Max.x - 6 * ui_scale, r.Min.y + 6 * ui_scale);
        ui.frames(2);
        ImNodes::SetCurrentContext(shown.editor.nodeEditor());
        int under_mouse = -1;
        EXPECT_TRUE(ImNodes::IsNodeHovered(&under_mouse) && under_mouse == hovered) << name << ": the mouse is on node " << hovered;
        EXPECT_TRUE(ImNodes::IsNodeSelected(selected)) << name;
        const test_ui::Screenshot shot = ui.screenshot(name + "_hovered");
        for (int seen : expectReadable(shot, probe, behind, name + " (hovered)", {hovered}, disabled))
            measured.insert(seen);
        EXPECT_EQ(measured.size(), probe.nodes.size()) << name << ": every node measured";
        ui.moveMouse(100, 400);
    }

    struct Look
    {
        const char *theme;
        float scale;
    };

    std::string tagOf(const Look &look) { return std::string("_") + look.theme + "_scale_" + std::to_string((int)std::lround(look.scale * 100)); }

    // Each editor's look is seen in the theme and at the scale of the parameter, with no toast
    // of an earlier test over a node, and with what the program draws behind the editor noted
    // before the editor is shown.
    class FlowgraphNodeLook : public ::testing::TestWithParam<Look>
    {
    protected:
        FlowgraphNodeLook() : look(GetParam()), theme("user_interface", "theme", look.theme, true), scale(look.scale)
        {
            clearToasts();
            behind = textBehind();
        }

        test_ui::UiHost &ui = test_ui::UiHost::get();
        const Look look;
        test_ui::ScopedSetting theme;
        test_ui::ScopedScale scale;
        std::set<Place> behind;
    };
} // namespace

TEST_P(FlowgraphNodeLook, DspNodeTextReadsOnItsNode)
{
    const std::string title = "DSP node look" + tagOf(look);
    Shown<OpenEditor<corvane::handlers::DSPFlowGraphHandler>> shown(title.c_str());
    auto &fg = shown.editor.flowgraph;
    {
        // Nodes apart, two in a row; the fourth of a type no build knows: drawn red; the
        // fifth disabled (the D key).
        std::lock_guard<std::mutex> lock(fg.flow_mtx);
        const char *types[] = {"AGC/Agc CC", "Conv/Complex To Float", "Conv/Float To Char", "Conv/Complex To Float", "Conv/Float To Char"};
        for (int k = 0; k < 5; k++)
            for (auto &[type, reg] : fg.node_internal_registry)
                if (reg.menu_name == types[k])
                {
                    auto node = fg.addNode(type, reg.factory(&fg));
                    node->pos_x = 400.0f * (k % 2);
                    node->pos_y = 300.0f * (k / 2);
                    break;
                }
    }
    ASSERT_EQ(fg.nodes.size(), 5u);
    nlohmann::json doc = fg.getJSON();
    doc["nodes"][fg.nodes[3]->id]["int_id"] = "no_such_block";
    doc["nodes"][fg.nodes[4]->id]["disabled"] = true;
    fg.setJSON(doc); // says it found no such block
    clearToasts();
    ui.frames(3);
    ASSERT_EQ(shown.probe.nodes.size(), 5u);
    ASSERT_TRUE(fg.nodes[3]->internal->is_errored());
    ASSERT_TRUE(fg.nodes[4]->disabled);
    // Each state of the node editor's on the red and the disabled node too: a selected or
    // hovered body is lighter, and a disabled node's dimmed text is to stay read there.
    const struct
    {
        const char *name;
        int selected, hovered;
    } states[] = {
        {"flowgraph_node_look_dsp", 1, 2},
        {"flowgraph_node_look_dsp_red_selected_disabled_hovered", 3, 4},
        {"flowgraph_node_look_dsp_disabled_selected_red_hovered", 4, 3},
    };
    for (const auto &s : states)
    {
        SCOPED_TRACE(s.name);
        expectNodesReadable(shown, s.name + tagOf(look), fg.nodes[s.selected]->id, fg.nodes[s.hovered]->id, behind, {fg.nodes[4]->id});
    }
}

TEST_P(FlowgraphNodeLook, ProcessingNodeTextReadsOnItsNode)
{
    const std::string title = "Processing node look" + tagOf(look);
    Shown<OpenEditor<corvane::handlers::ProcessingFlowGraphHandler>> shown(title.c_str());
    auto &fg = shown.editor.flowgraph;
    {
        std::lock_guard<std::mutex> lock(fg.flow_mtx);
        const char *types[] = {"image_source", "image_equalize", "image_equation"};
        for (int k = 0; k < 3; k++)
        {
            auto node = std::make_shared<corvane::Flowgraph::Node>(&fg, std::string(types[k]), fg.node_internal_registry.at(types[k]).make());
            node->pos[0] = 400.0f * (k % 2);
            node->pos[1] = 300.0f * (k / 2);
            fg.nodes.push_back(node);
        }
    }
    ui.frames(2);
    ASSERT_EQ(shown.probe.nodes.size(), 3u);
    // The equation gets a channel as the user gives it one: a separator and a field more.
    const int equation = fg.nodes[2]->id;
    frameNode(shown, equation, true);
    ui.frames(2);
    std::optional<test_ui::TextHit> add;
    for (const test_ui::TextHit &hit : ui.findAllText("Add"))
        if (shown.probe.nodes.at(equation).Contains(ImRect(hit.min, hit.max)))
            add = hit;
    ASSERT_TRUE(add) << ui.screenshot("flowgraph_node_look_no_add").path;
    ui.moveMouse(add->centre().x, add->centre().y);
    ui.frames(1);
    ui.clickAt(add->centre().x, add->centre().y);
    ui.frames(2);
    ASSERT_EQ(fg.nodes[2]->io.size(), 2u) << "an input for the channel";
    expectNodesReadable(shown, "flowgraph_node_look_processing" + tagOf(look), fg.nodes[1]->id, fg.nodes[0]->id, behind);
}

INSTANTIATE_TEST_SUITE_P(ThemesAndScales, FlowgraphNodeLook,
                         ::testing::Values(Look{"Dark", 1.0f}, Look{"Light", 1.0f}, Look{"Dark", 2.0f}, Look{"Light", 2.0f}),
                         [](const ::testing::TestParamInfo<Look> &info) { return tagOf(info.param).substr(1); });
