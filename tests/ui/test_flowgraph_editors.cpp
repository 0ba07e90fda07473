// Both flowgraph editors in a bare context: what the DSP editor's keys do and refuse during a
// run, its type colours, the processing editor's list of node types, separators within their
// nodes, and the panels' names, saves (dialog, Ctrl+S) and loads.

#include "bare_input.h"
#include "ui_harness.h"

#include "dsp/catalogue/node_catalogue.h"
#include "dsp/flowgraph/flowgraph_colors.h"
#include "explorer/explorer.h"
#include "handlers/dataset/flowgraph/processing_flowgraph_handler.h"
#include "handlers/dsp_flowgraph/dsp_flowgraph_handler.h"
#include "libs/imnodes/imnodes.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/timing.h"
#include "widgets/backend_hooks.h"
#include "widgets/graph_editor.h"
#include "widgets/style.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

using corvane::ndsp::flowgraph::Flowgraph;

namespace
{
    // A node editor of its own in a bare context, drawing `draw` every frame.
    struct BareEditor
    {
        test_ui::BareContext bare;
        ImNodesContext *nodes = ImNodes::CreateContext();
        std::function<void()> draw = []() {};
        test_ui::BareInput input{bare, [this]() {
                                     ImNodes::SetCurrentContext(nodes);
                                     draw();
                                 }};
        ~BareEditor() { ImNodes::DestroyContext(nodes); }

        // A letter key (its platform code is its ASCII code) pressed for one frame.
        void letter(char c, bool ctrl = false)
        {
            ImGuiIO &io = ImGui::GetIO();
            io.KeyCtrl = ctrl;
            io.KeysDown[(int)c] = true;
            input.frame();
            io.KeysDown[(int)c] = false;
            io.KeyCtrl = false;
            input.frame();
        }
    };

    std::shared_ptr<Flowgraph::Node> addByMenu(Flowgraph &fg, const std::string &menu_name)
    {
        std::lock_guard<std::mutex> lock(fg.flow_mtx);
        for (auto &[id, reg] : fg.node_internal_registry)
            if (reg.menu_name == menu_name)
                return fg.addNode(id, reg.factory(&fg));
        ADD_FAILURE() << "no node type " << menu_name;
        return nullptr;
    }

    int port(const std::shared_ptr<Flowgraph::Node> &n, bool out)
    {
        for (auto &p : n->io)
            if (p.is_out == out)
                return p.id;
        return -1;
    }

    int verticesIn(ImU32 colour)
    {
        int n = 0;
        ImDrawData *data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; l++)
            for (const ImDrawVert &v : data->CmdLists[l]->VtxBuffer)
                n += v.col == colour;
        return n;
    }

    // The text a frame's contents wrote, as Dear ImGui's log records it.
    std::string textOf(test_ui::BareContext &bare, const std::function<void()> &contents)
    {
        std::string text;
        bare.frame([&]() {
            ImGui::SetNextWindowSize(ImVec2(400, 600));
            ImGui::Begin("log");
            ImGui::LogToBuffer();
            contents();
            text = GImGui->LogBuffer.c_str();
            ImGui::LogFinish();
            ImGui::End();
        });
        return text;
    }

    template <typename P>
    bool eventually(P done)
    {
        return test_support::waitUntil(done);
    }
} // namespace

TEST(DspFlowgraphView, TypeColours)
{
    struct Case
    {
        int type;
        ImU32 rgb;
    };
    for (Case c : {Case{0, IM_COL32(5, 150, 255, 255)}, Case{1, IM_COL32(252, 116, 0, 255)}, Case{2, IM_COL32(244, 240, 5, 255)},
                   Case{3, IM_COL32(200, 5, 252, 255)}, Case{4, IM_COL32(5, 252, 87, 255)}, Case{5, IM_COL32(255, 0, 0, 255)},
                   Case{-1, IM_COL32(255, 0, 0, 255)}})
        EXPECT_EQ((ImU32)corvane::ndsp::getColorFromDSPType((corvane::ndsp::BlockIOType)c.type), c.rgb) << c.type;
}

TEST(DspFlowgraphView, KeysDeleteAndDisableSelectedNodesButNotDuringARun)
{
    BareEditor ed;
    Flowgraph fg;
    corvane::ndsp::flowgraph::registerNodesInFlowgraph(fg);
    auto source = addByMenu(fg, "Conv/Complex To Float");
    std::vector<std::shared_ptr<Flowgraph::Node>> sinks;
    for (int i = 0; i < 3; i++)
    {
        sinks.push_back(addByMenu(fg, "Conv/Float To Char"));
        fg.links.push_back({i, port(source, true), port(sinks.back(), false)});
        sinks.back()->pos_x = 400;
        sinks.back()->pos_y = 150.0f * i;
    }
    ed.draw = [&]() { fg.render(); };
    ed.input.frames(2);
    ImNodes::SelectNode(source->id);
    ed.input.frames(1);
    ASSERT_EQ(ImNodes::NumSelectedNodes(), 1);

    // During a run: Delete, D and the right button change nothing.
    fg.is_running = true;
    ed.input.key(ImGuiKey_Delete);
    ed.letter('D');
    ed.input.click(ImVec2(900, 550), ImGuiMouseButton_Right);
    EXPECT_EQ(fg.nodes.size(), 4u);
    EXPECT_EQ(fg.links.size(), 3u);
    EXPECT_FALSE(source->disabled);
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
    fg.is_running = false;

    // D disables the selection; the links touching it take the disabled-text colour.
    ed.input.frame();
    const ImU32 disabled = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    const int disabled_before = verticesIn(disabled);
    ed.letter('D');
    EXPECT_TRUE(source->disabled);
    EXPECT_GT(verticesIn(disabled), disabled_before + 3 * 10);
    ed.letter('D');
    EXPECT_FALSE(source->disabled);

    // Delete removes the node and every one of its three links.
    ed.input.key(ImGuiKey_Delete);
    EXPECT_EQ(fg.nodes.size(), 3u);
    EXPECT_TRUE(fg.links.empty());

    // The right button opens the add menu.
    ed.input.click(ImVec2(900, 550), ImGuiMouseButton_Right);
    EXPECT_EQ(GImGui->OpenPopupStack.Size, 1);
}

TEST(DspFlowgraphView, LinkColoursAndErroredNodes)
{
    BareEditor ed;
    Flowgraph fg;
    corvane::ndsp::flowgraph::registerNodesInFlowgraph(fg);
    auto to_char = addByMenu(fg, "Conv/Float To Char"); // an INT8 output
    auto from_char = addByMenu(fg, "Conv/Char To Float");
    from_char->pos_x = 400;
    ed.draw = [&]() { fg.render(); };
    const ImU32 purple = IM_COL32(200, 5, 252, 255);
    ed.input.frames(2);
    const int pins_only = verticesIn(purple);
    fg.links.push_back({0, port(to_char, true), port(from_char, false)});
    ed.input.frames(1);
    EXPECT_GT(verticesIn(purple), pins_only + 10); // the link is drawn in its start's colour

    // A node of a type this build lacks keeps its place in red.
    const ImU32 red = IM_COL32(255, 0, 0, 255);
    EXPECT_EQ(verticesIn(red), 0);
    nlohmann::json doc = fg.getJSON();
    doc["nodes"][0]["int_id"] = "no_such_block";
    fg.setJSON(doc);
    ed.input.frames(2);
    EXPECT_GT(verticesIn(red), 0);
}

TEST(ProcessingFlowgraphView, ListOfNodeTypesAndSearch)
{
    test_ui::BareContext bare;
    corvane::handlers::ProcessingFlowGraphHandler panel("");
    auto count = [](const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    };
    const char *titles[] = {"Dataset Product Source", "Equalize Image", "Image Equation", "Image Get Projection", "Image Handler Sink", "Overlay Image",
                            "Image Product Expression", "Image Product Source", "Reproject Image", "Image Set Alpha", "Image Sink", "Image Source"};
    const std::string all = textOf(bare, [&]() { panel.flowgraph.renderAddMenuList(""); });
    for (const char *t : titles)
        EXPECT_NE(all.find(t), std::string::npos) << t;
    // "image" in any case: eleven of the twelve.
    const std::string image = textOf(bare, [&]() { panel.flowgraph.renderAddMenuList("iMaGe"); });
    for (const char *t : titles)
        EXPECT_EQ(image.find(t) != std::string::npos, std::string(t) != "Dataset Product Source") << t;
    EXPECT_EQ(count(image, "Image"), 11u);
    const std::string equal = textOf(bare, [&]() { panel.flowgraph.renderAddMenuList("EQUAL"); });
    EXPECT_NE(equal.find("Equalize Image"), std::string::npos);
    EXPECT_EQ(equal.find("Image Source"), std::string::npos);
}

TEST(ProcessingFlowgraphView, DeleteRemovesEveryLinkOfTheNode)
{
    BareEditor ed;
    corvane::handlers::ProcessingFlowGraphHandler panel("");
    auto &fg = panel.flowgraph;
    auto add = [&](const std::string &type, float x) {
        auto n = std::make_shared<corvane::Flowgraph::Node>(&fg, type, fg.node_internal_registry.at(type).make());
        n->pos[0] = x;
        fg.nodes.push_back(n);
        return n;
    };
    auto source = add("image_source", 0);
    auto a = add("image_equalize", 400);
    auto b = add("image_set_alpha", 400);
    fg.links.push_back({0, source->portOf(true, 0), a->portOf(false, 0)});
    fg.links.push_back({1, source->portOf(true, 0), b->portOf(false, 0)});
    ed.draw = [&]() { fg.render(); };
    ed.input.frames(2);
    ImNodes::SelectNode(source->id);
    fg.is_running = true;
    ed.input.key(ImGuiKey_Delete);
    EXPECT_EQ(fg.nodes.size(), 3u);
    fg.is_running = false;
    ed.input.key(ImGuiKey_Delete);
    EXPECT_EQ(fg.nodes.size(), 2u);
    // Both links go, so no port that later reuses the freed ids inherits one.
    EXPECT_TRUE(fg.links.empty());
}

// A separator drawn in a node body runs across the node only, never across the canvas and the
// nodes beside it: for every node type of both editors, each drawn alone in a wide editor.
// In the Light theme a node's contents take Dear ImGui's dark colours, to read on the node's
// dark body. The windows they open (a choice's list, a tooltip) took that set's see-through
// backgrounds, letting the canvas and the nodes beneath show through; they keep the theme's.
TEST(FlowgraphNodeBodies, WindowsOpenedFromANodeAreAsOpaqueAsTheTheme)
{
    BareEditor ed;
    ImGuiStyle &style = ImGui::GetStyle();
    ImGui::StyleColorsLight(&style);
    style.Colors[ImGuiCol_WindowBg].w = style.Colors[ImGuiCol_PopupBg].w = 1; // as the Light theme
    corvane::widgets::GraphEditor editor;
    std::string title = "agc_fast_cc";
    bool placed = false;
    float x = 10, y = 10;
    const corvane::widgets::GraphNode node{1, &title, &placed, &x, &y};
    ImVec4 text, popup, window;
    ed.draw = [&]() {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("editor", nullptr, ImGuiWindowFlags_NoDecoration);
        editor.begin({node});
        editor.beginNode(node, {});
        text = style.Colors[ImGuiCol_Text], popup = style.Colors[ImGuiCol_PopupBg], window = style.Colors[ImGuiCol_WindowBg];
        ImGui::TextUnformatted("Gain");
        editor.endNode(node);
        editor.end();
        ImGui::End();
    };
    ed.input.frames(2);
    ImGuiStyle dark;
    ImGui::StyleColorsDark(&dark);
    ASSERT_EQ(ImGui::ColorConvertFloat4ToU32(text), ImGui::ColorConvertFloat4ToU32(dark.Colors[ImGuiCol_Text])) << "the node's contents in the dark set";
    EXPECT_EQ(popup.w, 1.0f);
    EXPECT_EQ(window.w, 1.0f);
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImVec4(popup.x, popup.y, popup.z, 1)), ImGui::ColorConvertFloat4ToU32(ImVec4(dark.Colors[ImGuiCol_PopupBg].x, dark.Colors[ImGuiCol_PopupBg].y, dark.Colors[ImGuiCol_PopupBg].z, 1)))
        << "the dark set's colour";
}

// Node fields keep the width their node gives them: a DSP block's settings, the FFT's scale
// sliders and the alpha slider 200 pixels at every scale; the processing nodes' other fields
// 200 at scale 1, 400 at scale 2. Every node type of both editors, at scales 1 and 2; the
// one-line fields are the rectangles of the field colour (no rounding, no edge) one frame
// high and wider than a box.
TEST(FlowgraphNodeBodies, FieldsKeepTheWidthTheirNodeGivesThemAtEveryScale)
{
    struct Restored
    {
        float scale = ui_scale;
        ~Restored() { ui_scale = scale; }
    } restored;
    const ImU32 field = IM_COL32(3, 200, 70, 255); // no other thing is drawn in it
    BareEditor ed;
    ImGuiStyle &style = ImGui::GetStyle();
    style.FrameRounding = 0;
    style.FrameBorderSize = 0;
    for (int col : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive})
        style.Colors[col] = ImGui::ColorConvertU32ToFloat4(field);
    // The widest one-line field of the node `render` draws alone; 0 when it has none.
    auto widestField = [&](const std::function<void()> &render) {
        float high = 0;
        ed.draw = [&]() {
            high = ImGui::GetFrameHeight();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1000, 600));
            ImGui::Begin("wide editor", nullptr, ImGuiWindowFlags_NoDecoration);
            render();
            ImGui::End();
        };
        ed.input.frames(3);
        float widest = 0;
        ImDrawData *data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; l++)
        {
            const ImVector<ImDrawVert> &v = data->CmdLists[l]->VtxBuffer;
            for (int i = 0; i + 3 < v.Size; i++)
                if (v[i].col == field && v[i + 1].col == field && v[i + 2].col == field && v[i + 3].col == field)
                {
                    const ImRect r(v[i].pos, v[i + 2].pos);
                    if (std::fabs(r.GetHeight() - high) < 0.5f && r.GetWidth() > high + 0.5f)
                        widest = std::max(widest, r.GetWidth());
                    i += 3;
                }
        }
        return widest;
    };

    for (const float scale : {1.0f, 2.0f})
    {
        SCOPED_TRACE(scale);
        ui_scale = scale;
        // Editors first drawn at this scale: one that saw another would move its view.
        corvane::handlers::ProcessingFlowGraphHandler panel("");
        auto &proc = panel.flowgraph;
        Flowgraph dsp;
        corvane::ndsp::flowgraph::registerNodesInFlowgraph(dsp);
        std::map<std::string, float> widest; // by node type
        for (auto &[type, reg] : proc.node_internal_registry)
        {
            proc.nodes = {std::make_shared<corvane::Flowgraph::Node>(&proc, type, reg.make())};
            widest["processing " + type] = widestField([&]() { proc.render(); });
            const float expected = type == "image_set_alpha" ? 200 : 200 * scale;
            EXPECT_LE(widest["processing " + type], expected) << type;
        }
        std::vector<std::string> types;
        for (auto &[type, reg] : dsp.node_internal_registry)
            types.push_back(type);
        for (const std::string &type : types)
        {
            {
                std::lock_guard<std::mutex> lock(dsp.flow_mtx);
                dsp.nodes.clear();
            }
            const std::string menu_name = dsp.node_internal_registry.at(type).menu_name;
            ASSERT_NE(addByMenu(dsp, menu_name), nullptr);
            widest["DSP " + menu_name] = widestField([&]() { dsp.render(); });
            EXPECT_LE(widest["DSP " + menu_name], 200) << menu_name;
        }
        {
            std::lock_guard<std::mutex> lock(dsp.flow_mtx);
            dsp.nodes.clear();
        }
        proc.nodes.clear();
        // Each kind of field at its full width: a block's text setting, the FFT's sliders
        // below its settings of steppable numbers, the alpha slider, a path, an ID.
        for (const auto &[node, width] : std::vector<std::pair<std::string, float>>{{"DSP IO/IQ Sink", 200},
                                                                                     {"DSP FFT/FFT Pan", 200},
                                                                                     {"processing image_set_alpha", 200},
                                                                                     {"processing image_source", 200 * scale},
                                                                                     {"processing dataset_product_source", 200 * scale}})
        {
            ASSERT_TRUE(widest.count(node)) << node;
            EXPECT_FLOAT_EQ(widest[node], width) << node;
        }
    }
}

TEST(FlowgraphNodeBodies, SeparatorsStayWithinTheirNode)
{
    BareEditor ed;
    const ImU32 separator = IM_COL32(1, 2, 3, 255); // no other thing is drawn in it
    // The lines drawn in the separator's colour (anti-aliased edges included), and the node.
    struct Drawn
    {
        int lines = 0;
        ImRect outside_node; // the first line point beyond the node, if any
        ImRect node;
    };
    auto drawAlone = [&](const std::function<void()> &render, const std::function<int()> &node_id) {
        Drawn d;
        ed.draw = [&]() {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1000, 600));
            ImGui::Begin("wide editor", nullptr, ImGuiWindowFlags_NoDecoration);
            ImGui::PushStyleColor(ImGuiCol_Separator, separator);
            render();
            ImGui::PopStyleColor();
            const ImVec2 at = ImNodes::GetNodeScreenSpacePos(node_id()), size = ImNodes::GetNodeDimensions(node_id());
            d.node = ImRect(at, ImVec2(at.x + size.x, at.y + size.y));
            ImGui::End();
        };
        ed.input.frames(3);
        ImRect within = d.node;
        within.Expand(2); // the line's anti-aliased fringe
        ImDrawData *data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; l++)
            for (const ImDrawVert &v : data->CmdLists[l]->VtxBuffer)
                if ((v.col & 0x00FFFFFF) == (separator & 0x00FFFFFF))
                {
                    d.lines++;
                    if (!within.Contains(v.pos) && d.outside_node.GetWidth() == 0)
                        d.outside_node = ImRect(v.pos, ImVec2(v.pos.x + 1, v.pos.y + 1));
                }
        return d;
    };

    corvane::handlers::ProcessingFlowGraphHandler panel("");
    auto &proc = panel.flowgraph;
    int with_lines = 0;
    for (auto &[type, reg] : proc.node_internal_registry)
    {
        SCOPED_TRACE(type);
        proc.nodes = {std::make_shared<corvane::Flowgraph::Node>(&proc, type, reg.make())};
        const Drawn d = drawAlone([&]() { proc.render(); }, [&]() { return proc.nodes[0]->id; });
        EXPECT_EQ(d.outside_node.GetWidth(), 0) << "a line reaches " << d.outside_node.Min.x << ", " << d.outside_node.Min.y << " beyond the node from "
                                                << d.node.Min.x << ", " << d.node.Min.y << " to " << d.node.Max.x << ", " << d.node.Max.y;
        with_lines += d.lines > 0;
        if (type == "image_equation")
            EXPECT_GT(d.lines, 0) << "the separator above Add is drawn";
    }
    EXPECT_GT(with_lines, 0);

    // The equation with a channel (a separator more, below a multi-line field), whole in
    // the editor and cut by its bottom edge.
    for (const float y : {0.0f, 450.0f})
    {
        SCOPED_TRACE(y);
        auto payload = proc.node_internal_registry.at("image_equation").make();
        payload->from_json({{"expression", ""}, {"channels", {{{"input_name", "Img1"}, {"tokens", "chimg1"}}}}});
        proc.nodes = {std::make_shared<corvane::Flowgraph::Node>(&proc, std::string("image_equation"), payload)};
        proc.nodes[0]->pos[1] = y;
        const Drawn d = drawAlone([&]() { proc.render(); }, [&]() { return proc.nodes[0]->id; });
        EXPECT_EQ(d.outside_node.GetWidth(), 0) << "a line reaches " << d.outside_node.Min.x << ", " << d.outside_node.Min.y << " beyond the node from "
                                                << d.node.Min.x << ", " << d.node.Min.y << " to " << d.node.Max.x << ", " << d.node.Max.y;
        EXPECT_GE(d.lines, 2 * 4) << "both separators are drawn";
    }

    Flowgraph dsp;
    corvane::ndsp::flowgraph::registerNodesInFlowgraph(dsp);
    std::vector<std::string> types;
    for (auto &[type, reg] : dsp.node_internal_registry)
        types.push_back(type);
    for (const std::string &type : types)
    {
        SCOPED_TRACE(type);
        {
            std::lock_guard<std::mutex> lock(dsp.flow_mtx);
            dsp.nodes.clear();
        }
        auto node = addByMenu(dsp, dsp.node_internal_registry.at(type).menu_name);
        ASSERT_NE(node, nullptr);
        const Drawn d = drawAlone([&]() { dsp.render(); }, [&]() { return node->id; });
        EXPECT_EQ(d.outside_node.GetWidth(), 0) << "a line reaches " << d.outside_node.Min.x << ", " << d.outside_node.Min.y << " beyond the node from "
                                                << d.node.Min.x << ", " << d.node.Min.y << " to " << d.node.Max.x << ", " << d.node.Max.y;
    }
}

// The panel as the explorer draws it: menu bar, side menu and contents.
template <typename Panel>
void drawPanel(Panel &panel)
{
    ImGui::BeginChild("panel", ImVec2(0, 0), false, ImGuiWindowFlags_MenuBar);
    if (ImGui::BeginMenuBar())
    {
        panel.drawMenuBar();
        ImGui::EndMenuBar();
    }
    panel.drawMenu();
    panel.drawContents(ImVec2(600, 400));
    ImGui::EndChild();
}

template <typename Panel>
void checkSavesAndLoads(const std::string &extension, const std::string &untitled)
{
    test_support::TempDir dir;
    test_support::LogCapture log;
    const std::string first = dir.path + "/pass.final." + extension;
    std::atomic<int> save_dialogs{0}, open_dialogs{0}; // the open dialog runs on the loading thread
    std::string open_answer;
    auto saved_save = backend::saveFileDialog;
    auto saved_open = backend::selectFileDialog;
    backend::saveFileDialog = [&](backend::DialogFilters filters, std::string, std::string name) {
        save_dialogs++;
        EXPECT_EQ(filters.size(), 1u);
        EXPECT_EQ(filters[0].second, extension);
        EXPECT_EQ(name, "flowgraph." + extension);
        return first;
    };
    backend::selectFileDialog = [&](backend::DialogFilters, std::string) {
        std::string answer = open_answer; // read before the count the test waits on
        open_dialogs++;
        return answer;
    };
    {
        BareEditor ed;
        Panel panel("");
        EXPECT_EQ(panel.getName(), untitled);
        ed.draw = [&]() { drawPanel(panel); };
        ed.input.frames(2);

        // Without a file Ctrl+S asks where to save; held down, it asks once.
        ImGuiIO &io = ImGui::GetIO();
        io.KeyCtrl = true;
        io.KeysDown['S'] = true;
        ed.input.frames(40);
        io.KeysDown['S'] = false;
        io.KeyCtrl = false;
        ed.input.frame();
        ASSERT_TRUE(eventually([&]() { return panel.currentFile() == first; }));
        EXPECT_EQ(save_dialogs, 1);
        EXPECT_EQ(panel.getName(), "pass.final");
        EXPECT_TRUE(std::filesystem::exists(first));

        // With one, Ctrl+S saves there without a dialog.
        std::filesystem::remove(first);
        ed.letter('S', true);
        ASSERT_TRUE(eventually([&]() { return std::filesystem::exists(first); }));
        EXPECT_EQ(save_dialogs, 1);
        EXPECT_TRUE(eventually([&]() { return log.all().find("Saving flowgraph : " + first) != std::string::npos; }));

        // A cancelled load logs the empty path; a broken file is refused and keeps the graph.
        open_answer = "";
        panel.queueLoad();
        EXPECT_TRUE(eventually([&]() { return open_dialogs == 1; }));
        const std::string broken = dir.path + "/broken." + extension;
        std::ofstream(broken) << "not cbor at all";
        open_answer = broken;
        panel.queueLoad();
        EXPECT_TRUE(eventually([&]() { return log.all().find("Could not load flowgraph " + broken) != std::string::npos; }));
        EXPECT_EQ(panel.currentFile(), first); // a load leaves the panel's file as it was
    }
    // The saved file opens a panel of its own, named after it; a broken one throws.
    {
        Panel reopened(first);
        EXPECT_EQ(reopened.getName(), "pass.final");
        EXPECT_THROW(Panel(dir.path + "/broken." + extension), std::exception);
        EXPECT_THROW(Panel(dir.path + "/missing." + extension), std::exception);
    }
    backend::saveFileDialog = saved_save;
    backend::selectFileDialog = saved_open;
}

TEST(FlowgraphEditorPanels, SaveWithCtrlSAndDialogsThenLoad)
{
    checkSavesAndLoads<corvane::handlers::DSPFlowGraphHandler>("corvane_dsp_flowgraph", "DSP Flowgraph");
    checkSavesAndLoads<corvane::handlers::ProcessingFlowGraphHandler>("corvane_processing_flowgraph", "Processing Flowgraph");
    EXPECT_EQ(corvane::handlers::DSPFlowGraphHandler("").getID(), "dsp_flowgraph_handler");
    EXPECT_EQ(corvane::handlers::ProcessingFlowGraphHandler("").getID(), "processing_flowgraph_handler");
}

TEST(FlowgraphEditorPanels, ProcessingPanelKeepsItsNodesThroughAFile)
{
    test_support::TempDir dir;
    const std::string file = dir.path + "/graph.corvane_processing_flowgraph";
    {
        corvane::handlers::ProcessingFlowGraphHandler panel("");
        auto &fg = panel.flowgraph;
        for (std::string type : {"image_source", "image_equalize"})
            fg.nodes.push_back(std::make_shared<corvane::Flowgraph::Node>(&fg, type, fg.node_internal_registry.at(type).make()));
        fg.links.push_back({0, fg.nodes[0]->portOf(true, 0), fg.nodes[1]->portOf(false, 0)});
        corvane::saveProcessingFlowgraphFile(fg, file);
    }
    corvane::handlers::ProcessingFlowGraphHandler reopened(file);
    EXPECT_EQ(reopened.flowgraph.nodes.size(), 2u);
    EXPECT_EQ(reopened.flowgraph.links.size(), 1u);
    EXPECT_EQ(reopened.getName(), "graph");
}

TEST(FlowgraphEditorPanels, ClosingARunningDspPanelStopsItsRun)
{
    // A running DSP graph never ends by itself: the panel's end stops it rather than wait.
    auto panel = std::make_unique<corvane::handlers::DSPFlowGraphHandler>("");
    auto source = addByMenu(panel->flowgraph, "IO/Waveform C");
    auto spectrum = addByMenu(panel->flowgraph, "FFT/FFT Pan");
    panel->flowgraph.links.push_back({0, port(source, true), port(spectrum, false)});
    panel->startFlowgraph();
    ASSERT_TRUE(eventually([&]() { return panel->flowgraph.is_running.load(); }));
    panel.reset();
}

TEST(DspFlowgraphView, DebugModeShowsHowFullEachInputStreamIs)
{
    BareEditor ed;
    Flowgraph fg;
    corvane::ndsp::flowgraph::registerNodesInFlowgraph(fg);
    auto node = addByMenu(fg, "Conv/Complex To Float");
    auto stream = std::make_shared<corvane::ndsp::DSPStream>(16);
    corvane::ndsp::BlockIO in = node->internal->blk->get_inputs()[0];
    in.stream = stream;
    node->internal->blk->set_input(in, 0);
    const style::Theme saved = style::theme;
    style::theme.green = ImColor(10, 240, 20);
    const ImU32 green = IM_COL32(10, 240, 20, 255);
    ed.draw = [&]() { fg.render(); };

    // The ring fills clockwise from the top: with 8 of 16 buffers waiting it covers the right
    // half of its circle, with all 16 the whole width.
    auto ringWith = [&](int waiting, bool debug) {
        corvane::ndsp::DSPBuffer b;
        while (stream->filled_queue.try_dequeue(b))
            ;
        for (int i = 0; i < waiting; i++)
            stream->filled_queue.try_enqueue(corvane::ndsp::DSPBuffer());
        fg.debug_mode = debug;
        fg.is_running = true;
        ed.input.frames(2);
        fg.is_running = false;
        float min_x = FLT_MAX, max_x = -FLT_MAX;
        ImDrawData *data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; l++)
            for (const ImDrawVert &v : data->CmdLists[l]->VtxBuffer)
                if (v.col == green)
                {
                    min_x = std::min(min_x, v.pos.x);
                    max_x = std::max(max_x, v.pos.x);
                }
        return max_x >= min_x ? max_x - min_x : 0.0f;
    };
    const float half = ringWith(8, true), full = ringWith(16, true);
    ASSERT_GT(full, 10);
    EXPECT_GT(half / full, 0.45);
    EXPECT_LT(half / full, 0.7);
    EXPECT_EQ(ringWith(16, false), 0); // only in debug mode
    style::theme = saved;
}

TEST(FlowgraphEditorPanels, DspPanelShowsTheErrorOfItsLastRun)
{
    test_ui::BareContext bare;
    corvane::handlers::DSPFlowGraphHandler panel("");
    addByMenu(panel.flowgraph, "IO/Waveform C"); // an output linked nowhere: the run refuses to start
    auto menuBarText = [&]() {
        std::string text;
        bare.frame([&]() {
            ImGui::SetNextWindowSize(ImVec2(900, 300));
            ImGui::Begin("panel", nullptr, ImGuiWindowFlags_MenuBar);
            ImGui::LogToBuffer();
            if (ImGui::BeginMenuBar())
            {
                panel.drawMenuBar();
                ImGui::EndMenuBar();
            }
            text = GImGui->LogBuffer.c_str();
            ImGui::LogFinish();
            ImGui::End();
        });
        return text;
    };
    EXPECT_EQ(menuBarText().find("Flowgraph error"), std::string::npos);
    panel.startFlowgraph();
    ASSERT_TRUE(eventually([&]() { return panel.flowgraph.hasError() && !panel.flowgraph.is_running; }));
    // The block and its output named; where in the source it was raised is the log's.
    const std::string text = menuBarText();
    const auto &node = panel.flowgraph.nodes.at(0);
    EXPECT_NE(text.find("Flowgraph error : "), std::string::npos) << text;
    EXPECT_NE(text.find("Block (" + node->title + ") has unconnected output \"" + node->io.at(0).name + "\"!"), std::string::npos) << text;
    EXPECT_EQ(text.find(" => "), std::string::npos) << text;
    EXPECT_NE(panel.flowgraph.getLastError().find(" => "), std::string::npos);
}

TEST(FlowgraphEditorPanels, TheExplorersAddMenuMakesEmptyEditors)
{
    test_ui::BareContext bare;
    corvane::explorer::ExplorerApplication explorer; // wires the menu on first use
    std::map<std::string, std::string> made;
    for (auto &item : corvane::explorer::addMenuItems())
        if (item.submenu == "Tools" && item.make)
        {
            explorer.runAddMenuItem(item);
            auto h = item.make();
            made[item.label] = h->getID() + " " + h->getName();
        }
    EXPECT_EQ(made["DSP Flowgraph"], "dsp_flowgraph_handler DSP Flowgraph");
    EXPECT_EQ(made["Processing Flowgraph"], "processing_flowgraph_handler Processing Flowgraph");
    EXPECT_EQ(explorer.countHandlers(), 2u);
}

TEST(FlowgraphEditorPanels, NodesFromTheListGoToTheNearestFreeSpotAtTheirRealSize)
{
    using Placer = corvane::widgets::NewNodePlacer;
    using Box = Placer::Box;
    auto apart = [](const Box &a, const Box &b) { return a.max.x <= b.min.x || b.max.x <= a.min.x || a.max.y <= b.min.y || b.max.y <= a.min.y; };
    auto inside = [](const Box &b, const Box &v) { return b.min.x >= v.min.x && b.min.y >= v.min.y && b.max.x <= v.max.x && b.max.y <= v.max.y; };
    auto box = [](Placer::Point at, Placer::Point size) { return Box{at, {at.x + size.x, at.y + size.y}}; };
    const Box view{{200, 0}, {1200, 700}};
    Placer p;
    p.viewIs(view);

    // Nodes as the editors report them: drawn at the spot given, at their own size, which
    // only the frame that draws them tells. Each frame ends with the view and the settling.
    std::map<int, Box> drawn;
    auto frame = [&]() {
        for (auto &[id, b] : drawn)
            p.nodeDrawn(id, b.min, {b.max.x - b.min.x, b.max.y - b.min.y});
        p.viewIs(view);
        for (auto &[id, at] : p.settle())
        {
            Box &b = drawn.at(id);
            b = box(at, {b.max.x - b.min.x, b.max.y - b.min.y});
        }
    };
    struct Added
    {
        int id;
        Placer::Point size; // as first drawn
        bool room_in_view;  // beside the nodes before it
    };
    // Small, then larger than any before (an AGC at scale 1, then at scale 2), then small.
    const Added added[] = {{1, {180, 90}, true}, {2, {280, 185}, true}, {3, {560, 370}, false}, {4, {200, 100}, true}, {5, {560, 370}, false}};
    for (const Added &a : added)
    {
        SCOPED_TRACE(a.id);
        const Placer::Point at = p.next(a.id, {});
        if (drawn.empty())
        {
            // An empty view: the room's middle at the view's middle.
            EXPECT_NEAR(at.x + 110, 700, 1);
            EXPECT_NEAR(at.y + 55, 350, 1);
        }
        drawn[a.id] = box(at, a.size);
        frame();
        for (auto &[i, bi] : drawn)
            for (auto &[j, bj] : drawn)
                EXPECT_TRUE(i >= j || apart(bi, bj)) << "node " << i << " on node " << j;
        EXPECT_EQ(inside(drawn.at(a.id), view), a.room_in_view);
    }

    // Two added in one frame, before either is drawn, take rooms apart.
    const Box view_empty{{0, 0}, {2000, 2000}};
    Placer q;
    q.viewIs(view_empty);
    const Placer::Point one = q.next(1, {}), two = q.next(2, {});
    EXPECT_TRUE(apart(box(one, {220, 110}), box(two, {220, 110})));

    // A view full of nodes: beside them, outside the view, never on one.
    Placer full;
    full.nodeDrawn(1, {0, 0}, {2000, 2000});
    full.viewIs({{200, 0}, {1000, 600}});
    const Placer::Point out = full.next(2, {});
    EXPECT_TRUE(apart(box(out, {2000, 2000}), box({0, 0}, {2000, 2000})));

    // A node placed but never drawn (removed at once) stops holding its room.
    Placer gone;
    gone.viewIs(view);
    const Placer::Point first = gone.next(7, {});
    for (int k = 0; k < 3; k++)
    {
        gone.viewIs(view);
        EXPECT_TRUE(gone.settle().empty());
    }
    EXPECT_NEAR(gone.next(8, {}).x, first.x, 1);
}

TEST(FlowgraphEditorPanels, NodesFromTheCanvasMenuGoWhereItWasOpenedOrTheNearestFreeSpot)
{
    using Placer = corvane::widgets::NewNodePlacer;
    using Box = Placer::Box;
    auto apart = [](const Box &a, const Box &b) { return a.max.x <= b.min.x || b.max.x <= a.min.x || a.max.y <= b.min.y || b.max.y <= a.min.y; };
    auto inside = [](const Box &b, const Box &v) { return b.min.x >= v.min.x && b.min.y >= v.min.y && b.max.x <= v.max.x && b.max.y <= v.max.y; };
    const Box view{{200, 0}, {1200, 700}};
    const Box taken{{600, 300}, {880, 485}};

    struct Case
    {
        const char *name;
        Placer::Point opened;     // where the menu was opened
        Placer::Point size;       // the new node's, as first drawn
        bool there;               // lands exactly where the menu was opened
    };
    const Case cases[] = {
        {"free canvas", {300, 50}, {180, 90}, true},
        {"free, larger than any node drawn", {250, 510}, {400, 190}, true},
        {"over the node", {620, 320}, {180, 90}, false},
        {"just above and left of it", {560, 270}, {280, 185}, false},
        // Where the user asked, though it reaches beyond the view.
        {"at the view's edge", {1150, 650}, {180, 90}, true},
        {"at the view's edge, over the node", {850, 470}, {180, 90}, false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        Placer p;
        p.nodeDrawn(1, taken.min, {taken.max.x - taken.min.x, taken.max.y - taken.min.y});
        p.viewIs(view);
        p.menuOpenedAt(c.opened);
        Placer::Point at = p.nextFromMenu(2, {});
        // Its first frame: drawn where it was given, at its real size; settled at once.
        p.nodeDrawn(1, taken.min, {taken.max.x - taken.min.x, taken.max.y - taken.min.y});
        p.nodeDrawn(2, at, c.size);
        p.viewIs(view);
        for (auto &[id, spot] : p.settle())
            if (id == 2)
                at = spot;
        const Box box{at, {at.x + c.size.x, at.y + c.size.y}};
        EXPECT_TRUE(apart(box, taken));
        if (c.there)
        {
            EXPECT_FLOAT_EQ(at.x, c.opened.x);
            EXPECT_FLOAT_EQ(at.y, c.opened.y);
        }
        else
        {
            // The nearest free spot: never further than the node's own extent plus the gap.
            EXPECT_TRUE(inside(box, view));
            const float moved = std::hypot(at.x - c.opened.x, at.y - c.opened.y);
            EXPECT_GT(moved, 0);
            EXPECT_LT(moved, std::hypot(c.size.x, c.size.y) + 40) << at.x << ", " << at.y;
        }
    }
}

// The spreads after a scale change or an opened file, on a graph of twenty thousand nodes in
// rows, each overlapping the next in its row: an opened file is spread just enough to part
// every pair; after a scale change the nodes the user left on one another stay so, and a pair
// apart before that a new scale brought together is parted. Among so many nodes the placer
// looks only at the pairs near one another: keeping every pair of them once cost gigabytes and
// minutes.
TEST(FlowgraphEditorPanels, SpreadsOfAGraphOfThousandsOfNodesPartOnlyThePairsToBeApart)
{
    using Placer = corvane::widgets::NewNodePlacer;
    const int columns = 100, rows = 200;
    const float width = 200, height = 100, step_x = 150, step_y = 200;
    auto draw = [&](Placer &p, float wider) {
        for (int i = 0; i < columns * rows; i++)
            p.nodeDrawn(i, {(i % columns) * step_x, (i / columns) * step_y}, {width + wider, height});
        p.viewIs({{0, 0}, {1000, 600}});
    };
    const float gap = Placer::gap();
    Placer::Point origin;
    {
        Placer opened;
        opened.layoutOpened();
        draw(opened, 0);
        EXPECT_NEAR(opened.spreadNeeded(origin), (width + gap + 1) / step_x, 1e-4);
        EXPECT_FLOAT_EQ(origin.x, 0);
        EXPECT_FLOAT_EQ(origin.y, 0);
    }
    {
        Placer rescaled;
        draw(rescaled, 0);
        rescaled.scaleChanged(); // each row's neighbours on one another: left so
        draw(rescaled, 0);
        EXPECT_FLOAT_EQ(rescaled.spreadNeeded(origin), 1);
    }
    {
        // Rows of nodes apart (a gap wide), brought onto one another by a new scale at which
        // they are drawn wider.
        Placer rescaled;
        const float apart_width = step_x - gap - 1;
        for (int i = 0; i < columns * rows; i++)
            rescaled.nodeDrawn(i, {(i % columns) * step_x, (i / columns) * step_y}, {apart_width, height});
        rescaled.viewIs({{0, 0}, {1000, 600}});
        rescaled.scaleChanged();
        for (int i = 0; i < columns * rows; i++)
            rescaled.nodeDrawn(i, {(i % columns) * step_x, (i / columns) * step_y}, {width, height});
        rescaled.viewIs({{0, 0}, {1000, 600}});
        EXPECT_NEAR(rescaled.spreadNeeded(origin), (width + gap + 1) / step_x, 1e-4);
    }
}

// The editors' grid grows with the interface scale; the positions the graphs keep, and save,
// stay those of scale 1, and the view follows the layout when the scale changes.
TEST(FlowgraphEditorPanels, PositionsAreKeptAtScale1AndTheGridFollowsTheScale)
{
    const float saved_scale = ui_scale;
    BareEditor ed;
    Flowgraph dsp;
    corvane::ndsp::flowgraph::registerNodesInFlowgraph(dsp);
    auto a = addByMenu(dsp, "Conv/Complex To Float");
    auto b = addByMenu(dsp, "Conv/Float To Char");
    a->pos_x = 40, a->pos_y = 30;
    b->pos_x = 300, b->pos_y = 120;
    corvane::handlers::ProcessingFlowGraphHandler panel("");
    auto &proc = panel.flowgraph;
    nlohmann::json doc = {{"nodes", {{{"id", 0}, {"int_id", "image_equalize"}, {"int_cfg", {{"per_channel", false}}}, {"io", {{{"id", 0}, {"name", "Image"}, {"is_out", false}}, {{"id", 1}, {"name", "Image"}, {"is_out", true}}}}, {"pos_x", 300}, {"pos_y", 120}}}},
                          {"links", nlohmann::json::array()}};
    proc.setJSON(doc);
    ImNodesContext *proc_nodes = ImNodes::CreateContext();

    struct Drawn
    {
        ImVec2 a, b, proc, centre; // centre: the middle of the DSP editor's view, in its grid
    };
    auto frameAt = [&](float scale) {
        ui_scale = scale;
        Drawn d;
        ed.draw = [&]() {
            dsp.render();
            d.a = ImNodes::GetNodeGridSpacePos(a->id);
            d.b = ImNodes::GetNodeGridSpacePos(b->id);
            ImVec2 min, max;
            ImNodes::EditorContextGetView(&min, &max);
            d.centre = ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2);
            ImNodes::SetCurrentContext(proc_nodes);
            proc.render();
            d.proc = ImNodes::GetNodeGridSpacePos(0);
        };
        ed.input.frames(2);
        return d;
    };

    frameAt(1.0f);
    ImNodes::SetCurrentContext(ed.nodes);
    ImNodes::EditorContextResetPanning(ImVec2(-100, 50));
    Drawn one = frameAt(1.0f);
    EXPECT_FLOAT_EQ(one.b.x, 300);
    EXPECT_FLOAT_EQ(one.proc.y, 120);

    Drawn two = frameAt(2.0f);
    EXPECT_FLOAT_EQ(two.a.x, 80);
    EXPECT_FLOAT_EQ(two.b.x, 600);
    EXPECT_FLOAT_EQ(two.b.y, 240);
    EXPECT_FLOAT_EQ(two.proc.x, 600);
    EXPECT_FLOAT_EQ(two.proc.y, 240);
    // The view moves with the layout: what was in its middle stays there.
    EXPECT_NEAR(two.centre.x, 2 * one.centre.x, 0.01);
    EXPECT_NEAR(two.centre.y, 2 * one.centre.y, 0.01);
    // What the graphs keep and save is unchanged.
    EXPECT_FLOAT_EQ(b->pos_x, 300);
    EXPECT_FLOAT_EQ(dsp.getJSON()["nodes"][b->id]["pos_y"].get<float>(), 120);
    EXPECT_FLOAT_EQ(proc.getJSON()["nodes"][0]["pos_x"].get<float>(), 300);

    // A node dragged at scale 2 keeps the scale-1 position of where it was dropped.
    ImNodes::SetCurrentContext(ed.nodes);
    ImNodes::SetNodeGridSpacePos(a->id, ImVec2(500, 300));
    frameAt(2.0f);
    EXPECT_FLOAT_EQ(a->pos_x, 250);
    EXPECT_FLOAT_EQ(a->pos_y, 150);

    Drawn back = frameAt(1.25f);
    EXPECT_FLOAT_EQ(back.a.x, 312.5f);
    EXPECT_FLOAT_EQ(back.b.x, 375);
    EXPECT_FLOAT_EQ(back.proc.y, 150);
    EXPECT_NEAR(back.centre.x, 1.25f * one.centre.x, 0.01);
    EXPECT_NEAR(back.centre.y, 1.25f * one.centre.y, 0.01);

    ImNodes::DestroyContext(proc_nodes);
    ui_scale = saved_scale;
}
