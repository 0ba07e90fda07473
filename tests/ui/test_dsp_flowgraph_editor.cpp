// The DSP flowgraph editor in the real window: a flowgraph made by hand (nodes added from the
// right-click menu and from the side panel's list, linked by dragging, a value typed in)
// saves to the file the engine loads, and runs a tone through a filter to a spectrum whose
// pixels show the tone.

#include "flowgraph_editor_window.h"
#include "ui_harness.h"

#include "core/event_bus.h"
#include "explorer/explorer.h"
#include "main_ui.h"
#include "core/ui_events.h"
#include "dsp/catalogue/display_nodes.h"
#include "dsp/catalogue/node_catalogue.h"
#include "handlers/dsp_flowgraph/dsp_flowgraph_handler.h"
#include "libs/imnodes/imnodes.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/timing.h"
#include "widgets/backend_hooks.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

using corvane::handlers::DSPFlowGraphHandler;

namespace
{
    // The editor with the parts a test looks into.
    class OpenEditor : public DSPFlowGraphHandler
    {
    public:
        OpenEditor() : DSPFlowGraphHandler("") {}
        corvane::ContainedContext &view() { return contained_ctx; }
        ImNodesContext *nodeEditor() { return imnodes_ctx; }
    };
} // namespace

TEST(DspFlowgraphEditor, MadeByHandSavedAndRun)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    test_support::TempDir dir;
    const std::string file = dir.path + "/tone.corvane_dsp_flowgraph";
    auto editor = std::make_unique<OpenEditor>();
    test_ui::EditorProbe probe;
    // Drawn in every frame of the program while the test runs; everything put back on the way out.
    struct Shown
    {
        uint64_t handler;
        std::function<std::string(backend::DialogFilters, std::string, std::string)> dialog = backend::saveFileDialog;
        ~Shown()
        {
            corvane::eventBus->unregister_handler(handler);
            backend::saveFileDialog = dialog;
        }
    } shown{corvane::eventBus->register_handler<corvane::UIRenderFrameEvent>([&](const corvane::UIRenderFrameEvent &) {
        if (editor)
            test_ui::drawEditorWindow("DSP flowgraph editor", *editor, editor->view(), editor->flowgraph.nodes, probe);
    })};
    backend::saveFileDialog = [&](backend::DialogFilters, std::string, std::string) { return file; };
    ui.frames(2);
    const ImVec2 origin = editor->view().origin;

    // The spectrum display and the filter from the right-click menu, at zoom 1, where the
    // menu items were chosen.
    // Sub-menus open as the mouse rests on them.
    auto hover = [&](const std::string &label) {
        auto hit = ui.findText(label);
        if (!hit)
            return false;
        ui.moveMouse(hit->centre().x, hit->centre().y);
        ui.frames(2);
        return true;
    };
    auto addFromPopup = [&](ImVec2 at, const std::string &category, const std::string &item) {
        ui.rightClickAt(at.x, at.y);
        ASSERT_TRUE(hover("Add Node"));
        ASSERT_TRUE(hover(category));
        ASSERT_TRUE(ui.click(item));
        ui.frames(2);
    };
    addFromPopup(ImVec2(origin.x + 30, origin.y + 330), "FFT", "FFT Pan");
    addFromPopup(ImVec2(origin.x + 380, origin.y + 30), "Filter", "LPF FIR CC");
    ASSERT_EQ(editor->flowgraph.nodes.size(), 2u);

    // The tone source from the side panel's list, found by searching: placed in view.
    ASSERT_TRUE(ui.click("Blocks"));
    ASSERT_TRUE(ui.click("Search Blocks"));
    ui.type("WAVEFORM");
    ui.frames(1);
    ASSERT_TRUE(ui.click("Waveform C")) << ui.screenshot("dsp_flowgraph_editor_search").path;
    ui.frames(2);
    ASSERT_EQ(editor->flowgraph.nodes.size(), 3u);

    auto fft = editor->flowgraph.nodes[0];
    auto lpf = editor->flowgraph.nodes[1];
    auto wave = editor->flowgraph.nodes[2];
    EXPECT_EQ(fft->int_id, "fft_pan_cc");

    // Nodes placed as a loaded file would place them, the view at the grid's origin (the list
    // moved it to show the tone source where the menu's nodes left no room).
    auto place = [&](std::vector<std::pair<std::shared_ptr<corvane::ndsp::flowgraph::Flowgraph::Node>, ImVec2>> where) {
        ImNodes::SetCurrentContext(editor->nodeEditor());
        ImNodes::EditorContextResetPanning(ImVec2(0, 0));
        {
            std::lock_guard<std::mutex> lock(editor->flowgraph.flow_mtx);
            for (auto &[n, p] : where)
            {
                n->pos_x = p.x;
                n->pos_y = p.y;
                n->pos_applied = false;
            }
        }
        ui.frames(2);
    };

    // At zoom 1, the fields of the source and the display in view: the tone's frequency,
    // and the display told the tone's sample rate (it cuts one spectrum per 1/20 s of it).
    editor->view().zoom = editor->view().target_zoom = 1.0f;
    place({{wave, ImVec2(200, 30)}, {fft, ImVec2(40, 260)}, {lpf, ImVec2(900, 900)}});
    auto enter = [&](const std::string &label, const std::string &value) {
        auto hit = ui.findText(label);
        ASSERT_TRUE(hit) << label;
        ui.clickAt(hit->min.x - 40, hit->centre().y);
        ui.key(ImGuiKey_A, true);
        ui.type(value);
        ui.key(ImGuiKey_Enter);
        ui.clickAt(origin.x + 700, origin.y + 500); // empty canvas: the field lets go
        ui.frames(2);
    };
    enter("Frequency", "6000");
    EXPECT_DOUBLE_EQ(wave->internal->blk->get_cfg("freq").get<double>(), 6000.0);
    enter("samplerate", "48000");
    EXPECT_EQ(fft->internal->blk->get_cfg("samplerate").get<double>(), 48000.0);
    // The filter's cut-off, at a quarter of its sample rate: the tone, at an eighth, passes.
    place({{lpf, ImVec2(200, 30)}, {wave, ImVec2(900, 900)}});
    enter("Cutoff", "1500000");
    EXPECT_EQ(lpf->internal->blk->get_cfg("cutoff").get<double>(), 1500000.0);

    // Zoomed out, in a row below the minimap.
    editor->view().zoom = editor->view().target_zoom = 0.5f;
    place({{wave, ImVec2(80, 300)}, {lpf, ImVec2(440, 300)}, {fft, ImVec2(860, 300)}});

    // Links dragged from each output pin to the next input pin.
    auto wave_out = test_ui::pinsAlong(ui, probe, wave->id, true);
    auto lpf_in = test_ui::pinsAlong(ui, probe, lpf->id, false);
    auto lpf_out = test_ui::pinsAlong(ui, probe, lpf->id, true);
    auto fft_in = test_ui::pinsAlong(ui, probe, fft->id, false);
    ASSERT_EQ(wave_out.size(), 1u);
    ASSERT_EQ(lpf_in.size(), 1u);
    ASSERT_EQ(lpf_out.size(), 1u);
    ASSERT_EQ(fft_in.size(), 1u);
    test_ui::drag(ui, wave_out.begin()->second, lpf_in.begin()->second);
    test_ui::drag(ui, lpf_out.begin()->second, fft_in.begin()->second);
    ASSERT_EQ(editor->flowgraph.links.size(), 2u);
    // An input takes one stream: a second link into the display's input is refused.
    test_ui::drag(ui, wave_out.begin()->second, fft_in.begin()->second);
    EXPECT_EQ(editor->flowgraph.links.size(), 2u);

    // A variable added from the side panel: a name added again keeps its value, an empty
    // name adds nothing, and the name box is cleared every time.
    auto sideButton = [&](const std::string &label) {
        for (auto &hit : ui.findAllText(label))
            if (hit.max.x < 250 && hit.min.y > 40)
                return std::optional<test_ui::TextHit>(hit);
        return std::optional<test_ui::TextHit>();
    };
    auto addVariable = [&](const std::string &name) {
        auto add = sideButton("Add");
        ASSERT_TRUE(add);
        if (!name.empty())
        {
            ui.clickAt(add->min.x - 60, add->centre().y);
            ui.type(name);
        }
        ui.clickAt(add->centre().x, add->centre().y);
        ui.frames(1);
    };
    addVariable("gain");
    ASSERT_EQ(editor->flowgraph.vars.size(), 1u);
    EXPECT_EQ(editor->flowgraph.vars.at("gain"), 0.0);
    EXPECT_TRUE(editor->new_var_name.empty());
    editor->flowgraph.vars["gain"] = 3;
    addVariable("gain");
    addVariable("");
    ASSERT_EQ(editor->flowgraph.vars.size(), 1u);
    EXPECT_EQ(editor->flowgraph.vars.at("gain"), 3.0);
    EXPECT_TRUE(editor->new_var_name.empty());
    auto del = sideButton("Delete");
    ASSERT_TRUE(del);
    ui.clickAt(del->centre().x, del->centre().y);
    EXPECT_TRUE(editor->flowgraph.vars.empty());

    // Saved through the dialog, and read back by the engine.
    editor->queueSave(true);
    ASSERT_TRUE(ui.waitFor([&]() { return editor->currentFile() == file; }, 600));
    EXPECT_EQ(editor->getName(), "tone");
    {
        corvane::ndsp::flowgraph::Flowgraph loaded;
        corvane::ndsp::flowgraph::registerNodesInFlowgraph(loaded);
        corvane::ndsp::flowgraph::loadFlowgraphFile(loaded, file);
        ASSERT_EQ(loaded.nodes.size(), 3u);
        EXPECT_EQ(loaded.links.size(), 2u);
        std::map<int, std::shared_ptr<corvane::ndsp::flowgraph::Flowgraph::Node>> by_id;
        for (auto &n : loaded.nodes)
            by_id[n->id] = n;
        ASSERT_TRUE(by_id.count(wave->id) && by_id.count(lpf->id));
        EXPECT_EQ(by_id[wave->id]->int_id, wave->int_id);
        EXPECT_DOUBLE_EQ(by_id[wave->id]->internal->blk->get_cfg("freq").get<double>(), 6000.0);
        EXPECT_FLOAT_EQ(by_id[lpf->id]->pos_x, lpf->pos_x);
    }

    // The saved file opens in the explorer as an editor of its own, selected, named after it.
    ASSERT_TRUE(ui.open(file));
    auto opened = corvane::explorer_app->getSelectedHandler();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->getID(), "dsp_flowgraph_handler");
    EXPECT_EQ(opened->getName(), "tone");
    EXPECT_EQ(std::static_pointer_cast<DSPFlowGraphHandler>(opened)->flowgraph.nodes.size(), 3u);

    // Run: the tone reaches the spectrum through the filter.
    editor->startFlowgraph();
    auto fft_node = std::static_pointer_cast<corvane::ndsp::flowgraph::NodeTestFFT>(fft->internal);
    auto range = [](std::vector<float> s) {
        return s.empty() ? std::string() : std::to_string(*std::min_element(s.begin(), s.end())) + " " + std::to_string(*std::max_element(s.begin(), s.end()));
    };
    // The display starts with a flat line of its own, shorter than the transform.
    ASSERT_TRUE(ui.waitFor([&]() {
        std::vector<float> s = fft_node->shown_spectrum();
        return s.size() == 65536 && *std::max_element(s.begin(), s.end()) - *std::min_element(s.begin(), s.end()) > 40;
    }, 400)) << "spectrum of " << fft_node->shown_spectrum().size() << " points, running " << editor->flowgraph.is_running
                << ", error: " << editor->flowgraph.getLastError() << ", range " << range(fft_node->shown_spectrum());
    ui.frames(10);
    std::vector<float> spectrum = fft_node->shown_spectrum();
    const size_t peak = std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin();
    EXPECT_NEAR((double)peak / spectrum.size(), 0.5 + 6000.0 / 48000.0, 0.01);

    test_ui::Screenshot shot = ui.screenshot("dsp_flowgraph_editor");
    // The plotted line's highest point sits over the tone's frequency.
    const ImRect node = probe.nodes.at(fft->id);
    const ImVec4 line_colour = ImGui::GetStyle().Colors[ImGuiCol_PlotLines];
    auto isLine = [&](test_ui::Rgba p) {
        return std::abs(p.r - line_colour.x * 255) < 25 && std::abs(p.g - line_colour.y * 255) < 25 && std::abs(p.b - line_colour.z * 255) < 25;
    };
    const float zoom = editor->view().zoom;
    const float plot_x0 = node.Min.x + 8 * zoom, plot_w = 500 * zoom;
    // Inside the plot's frame (below the title bar, 100 units tall), away from its border.
    const int y0 = (int)(node.Min.y + 40 * zoom), y1 = (int)(node.Min.y + (40 + 100) * zoom);
    int top_x = -1;
    for (int y = y0; y < y1 && top_x < 0; y++)
        for (int x = (int)plot_x0 + 4; x < (int)(plot_x0 + plot_w) - 4 && top_x < 0; x++)
            if (isLine(shot.pixel(x, y)))
                top_x = x;
    ASSERT_GE(top_x, 0) << "no spectrum line on screen";
    EXPECT_NEAR((top_x - plot_x0) / plot_w, 0.625, 0.03);

    editor->flowgraph.stop();
    ASSERT_TRUE(ui.waitFor([&]() { return !editor->flowgraph.is_running; }, 600));
    ui.frames(2);

    // Without the test's window, the explorer shows the opened file's editor.
    editor.reset();
    ui.frames(3);
    EXPECT_TRUE(ui.findText("tone")); // its row in the tree
    EXPECT_TRUE(ui.findText("waveform_c"));
    EXPECT_TRUE(ui.findText("lpffir_cc"));
    ui.screenshot("dsp_flowgraph_in_explorer");
}

namespace
{
    long statusKib(const char *field)
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        long kib = -1;
        while (std::getline(status, line))
            if (line.rfind(field, 0) == 0)
                kib = std::atol(line.c_str() + std::strlen(field));
        return kib;
    }

    // The most this process held at once while `work` ran, beyond what it held before it
    // began; -1 where the kernel's peak cannot be reset (so an earlier peak would hide it).
    long peakGrowthKib(const std::function<void()> &work)
    {
        if (!(std::ofstream("/proc/self/clear_refs") << "5").good())
            return -1;
        const long before = statusKib("VmRSS:");
        work();
        return statusKib("VmHWM:") - before;
    }

    // `file` opened in a new editor, and loaded into an open one holding a node: each refuses it
    // with an error beginning `refused` (the open one keeping its graph), growing by less than
    // `most_kib` where the kernel's peak can be reset.
    void expectRefusedByTheEditor(const std::string &file, const std::string &refused, long most_kib)
    {
        std::string error;
        const long grew = peakGrowthKib([&] {
            try
            {
                DSPFlowGraphHandler opened(file);
            }
            catch (std::exception &e)
            {
                error = e.what();
            }
        });
        EXPECT_EQ(error.substr(0, refused.size()), refused) << error;
        if (grew >= 0)
            EXPECT_LT(grew, most_kib) << "grew by " << grew << " KiB";

        auto chosen = backend::selectFileDialog;
        backend::selectFileDialog = [&](backend::DialogFilters, std::string) { return file; };
        {
            test_support::LogCapture log;
            DSPFlowGraphHandler editor("");
            {
                std::lock_guard<std::mutex> placing(editor.flowgraph.flow_mtx);
                editor.flowgraph.addNode("waveform_c", editor.flowgraph.node_internal_registry.at("waveform_c").factory(&editor.flowgraph));
            }
            const long load_grew = peakGrowthKib([&] {
                editor.queueLoad();
                EXPECT_TRUE(test_support::waitUntil([&] { return log.contains("Could not load flowgraph " + file + " : " + refused); }, std::chrono::seconds(60)))
                    << log.all();
            });
            EXPECT_EQ(editor.flowgraph.nodes.size(), 1u);
            if (load_grew >= 0)
                EXPECT_LT(load_grew, most_kib) << "grew by " << load_grew << " KiB";
        }
        backend::selectFileDialog = chosen;
    }
} // namespace

// A flowgraph file of kilobytes listing a few hundred FFT displays took gigabytes as the
// editor or the explorer opened it. The editor refuses it as it refuses any file it cannot
// use, naming the file, at a cost of what a flowgraph's blocks may take.
TEST(DspFlowgraphEditor, AFileOfMoreThanAFlowgraphMayTakeIsRefusedNamingIt)
{
    test_support::TempDir dir;
    const std::string file = dir.path + "/displays.corvane_dsp_flowgraph";
    nlohmann::json doc = {{"nodes", nlohmann::json::array()}, {"links", nlohmann::json::array()}};
    for (int i = 0; i < 300; i++)
        doc["nodes"].push_back({{"id", i}, {"int_id", "fft_pan_cc"}, {"io", {{{"id", i}, {"name", "in"}, {"is_out", false}}}}});
    const std::vector<uint8_t> cbor = nlohmann::json::to_cbor(doc);
    std::ofstream(file, std::ios::binary).write((const char *)cbor.data(), (std::streamsize)cbor.size());
    const std::string refused = file + " lists nodes whose blocks take more than the " + std::to_string(corvane::ndsp::flowgraph::Flowgraph::MAX_BLOCKS_BYTES >> 20) +
                                " MB a flowgraph's blocks may take: its first ";
    // The displays before the one refused are built: less than the bound, since what they
    // count includes what they would build running.
    expectRefusedByTheEditor(file, refused, (long)(corvane::ndsp::flowgraph::Flowgraph::MAX_BLOCKS_BYTES >> 10));

    // The explorer says why the file did not open.
    test_ui::UiHost &ui = test_ui::UiHost::get();
    const size_t panels = corvane::explorer_app->countHandlers();
    const long explorer_grew = peakGrowthKib([&] {
        corvane::explorer_app->tryOpenFileInExplorer(file);
        EXPECT_TRUE(ui.waitFor([&] { return corvane::status_logger_sink->get_last_message().rfind("Error opening file! => " + refused, 0) == 0; }))
            << corvane::status_logger_sink->get_last_message();
    });
    EXPECT_EQ(corvane::explorer_app->countHandlers(), panels);
    if (explorer_grew >= 0)
        EXPECT_LT(explorer_grew, 400 << 10) << "grew by " << explorer_grew << " KiB";
}

// One node whose settings held 9.5 million empty maps (9.5 MB) took 3.5 GB as the editor opened
// its file (the explorer opens it so too), and as much loaded into an open editor. Both read
// flowgraph files through the one reader of them, which refuses a document as it passes what a
// flowgraph's may take, naming the file; here one of 20 million empty maps, from the length
// its list announces, before any of them is built.
TEST(DspFlowgraphEditor, AFileWhoseDocumentTakesMoreThanAFlowgraphsMayIsRefusedAsItIsRead)
{
    test_support::TempDir dir;
    const std::string file = dir.path + "/padded.corvane_dsp_flowgraph";
    nlohmann::json doc = {{"links", nlohmann::json::array()},
                          {"nodes", {{{"id", 0}, {"int_id", "waveform_c"}, {"int_cfg", {{"pad", nlohmann::json::array()}}}, {"io", nlohmann::json::array()}}}}};
    // The empty list after "pad" becomes one of 20 million empty maps.
    const uint32_t maps = 20000000;
    std::vector<uint8_t> cbor = nlohmann::json::to_cbor(doc);
    const std::vector<uint8_t> pad = {0x63, 'p', 'a', 'd', 0x80};
    const size_t at = std::search(cbor.begin(), cbor.end(), pad.begin(), pad.end()) - cbor.begin() + 4;
    ASSERT_LT(at, cbor.size());
    cbor[at] = 0x9a;
    cbor.insert(cbor.begin() + at + 1, maps, 0xa0);
    cbor.insert(cbor.begin() + at + 1, {(uint8_t)(maps >> 24), (uint8_t)(maps >> 16), (uint8_t)(maps >> 8), (uint8_t)maps});
    std::ofstream(file, std::ios::binary).write((const char *)cbor.data(), (std::streamsize)cbor.size());
    const std::string refused = file + " needs more than 268435456 bytes of memory";
    expectRefusedByTheEditor(file, refused, 400 << 10);
}
