// Texts a flowgraph file puts on screen. Dear ImGui writes four vertices for every glyph of a
// wrapped text into its window's 65,536 (16-bit indices), seen or not: a notification quoting
// a type id of 20,000 characters ended the program. Both editors refuse names longer than a
// real one and setting texts longer than a real one as the document loads, and what the
// window draws of a file's text is cut (shownText) with an ellipsis.

#include "dsp/catalogue/node_catalogue.h"
#include "flowgraph_fixture.h"
#include "imgui_harness.h"
#include "handlers/dataset/flowgraph/flowgraph.h"
#include "handlers/dataset/flowgraph/processing_nodes.h"
#include "support/child_peak.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "utils/json.h"
#include "utils/strings.h"
#include "widgets/graph_editor.h"
#include "widgets/logger_sink_widget.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <string>

using corvane::shownText;
using corvane::widgets::MAX_NAME_BYTES;
using corvane::widgets::MAX_SETTING_TEXT_BYTES;
using nlohmann::json;

namespace
{
    const std::string ELLIPSIS = "\xe2\x80\xa6";

    // The glyphs a wrapped text writes into a window as wide as a notification's wrap (a third
    // of the display): Dear ImGui's own count of the window's vertices, read before the frame
    // is rendered (rendering one of more than 65,535 ends the program).
    int wrappedVertices(const std::string &text)
    {
        flowgraph_test::ImGuiHarness harness;
        ImGuiContext *previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(harness.ctx);
        // The window takes its size from its first frame's contents: the second draws them
        // all in view across.
        int vertices = 0;
        for (int frame = 0; frame < 2; frame++)
        {
            ImGui::NewFrame();
            ImGui::Begin("##TOAST0", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize);
            ImGui::PushTextWrapPos(ImGui::GetIO().DisplaySize.x / 3);
            ImGui::TextUnformatted(text.c_str());
            ImGui::PopTextWrapPos();
            vertices = (int)ImGui::GetWindowDrawList()->_VtxCurrentIdx;
            ImGui::End();
            ImGui::EndFrame();
        }
        ImGui::SetCurrentContext(previous);
        return vertices;
    }

    // The error the DSP flowgraph logged as it loaded the document; every line it logged is
    // checked to be short (a message quoting a file whole is what ended the window).
    std::string loadDsp(corvane::ndsp::flowgraph::Flowgraph &fg, const json &doc)
    {
        test_support::LogCapture log;
        fg.setJSON(doc);
        for (auto &m : log.messages())
            EXPECT_LT(m.text.size(), 1024u) << m.text.substr(0, 300);
        return log.all();
    }
} // namespace

TEST(ShownText, CutsToItsBoundsAtACharacterAndSaysSo)
{
    struct Case
    {
        const char *name;
        std::string text;
        size_t bytes, lines;
        std::string shown;
    };
    const std::string e_acute = "\xc3\xa9"; // two bytes
    const Case cases[] = {
        {"empty", "", 8, 1, ""},
        {"within", "abc", 8, 1, "abc"},
        {"at the byte bound", "abcdefgh", 8, 1, "abcdefgh"},
        {"one byte over", "abcdefghi", 8, 1, "abcdefgh" + ELLIPSIS},
        {"a character across the bound", "abcdefg" + e_acute + "z", 8, 1, "abcdefg" + ELLIPSIS},
        {"a character ending at the bound", "abcdef" + e_acute + "z", 8, 1, "abcdef" + e_acute + ELLIPSIS},
        {"at the line bound", "a\nb\nc", 64, 3, "a\nb\nc"},
        {"a line over", "a\nb\nc\nd", 64, 3, "a\nb\nc" + ELLIPSIS},
        {"a name's one line", "type\nid", 64, 1, "type" + ELLIPSIS},
        {"a final newline over", "a\n", 64, 1, "a" + ELLIPSIS},
    };
    for (const Case &c : cases)
        EXPECT_EQ(shownText(c.text, c.bytes, c.lines), c.shown) << c.name;
    // The message bounds by default.
    EXPECT_EQ(shownText(std::string(corvane::SHOWN_TEXT_BYTES, 'x')), std::string(corvane::SHOWN_TEXT_BYTES, 'x'));
    EXPECT_EQ(shownText(std::string(corvane::SHOWN_TEXT_BYTES + 1, 'x')), std::string(corvane::SHOWN_TEXT_BYTES, 'x') + ELLIPSIS);
}

// The message of the 20 KB file takes more vertices wrapped than a window holds; the longest
// message shown, of glyphs only, takes a quarter of them, so a notification's title and a few
// more lines beside it fit too.
TEST(ShownText, AWrappedMessageShownFitsTheWindowThatTheWholeOneOverflows)
{
    const std::string message = "Could not find node with ID : " + std::string(20000, 'x');
    EXPECT_GT(wrappedVertices(message), 65535);
    EXPECT_LE(wrappedVertices(shownText(message)), 65536 / 4 + 4);
    std::string lines;
    for (size_t k = 0; k < corvane::SHOWN_TEXT_LINES + 10; k++)
        lines += std::string(200, 'x') + "\n";
    EXPECT_LE(wrappedVertices(shownText(lines)), 65536 / 4 + 4);
}

// A name a file gives a node type, a port or a variable is at most MAX_NAME_BYTES long, and a
// text of a node's settings or an expression at most MAX_SETTING_TEXT_BYTES: at its bound it
// loads, one byte more costs that node (or variable), said in a short message.
TEST(FlowgraphTexts, TheDspEditorRefusesNamesAndTextsLongerThanARealOne)
{
    struct Case
    {
        const char *what;
        size_t bound;
        std::function<json(const std::string &)> doc;
        std::function<bool(corvane::ndsp::flowgraph::Flowgraph &)> kept;
        const char *said;
    };
    auto node = [](json element) { return json{{"links", json::array()}, {"nodes", {element}}}; };
    auto one_node = [](corvane::ndsp::flowgraph::Flowgraph &fg) { return fg.nodes.size() == 1; };
    const json in = {{"id", 0}, {"name", "in"}, {"is_out", false}};
    const Case cases[] = {
        {"type id", MAX_NAME_BYTES, [&](const std::string &t) { return node({{"id", 0}, {"int_id", t}, {"io", {in}}}); }, one_node, "its type id"},
        {"port name", MAX_NAME_BYTES,
         [&](const std::string &t) { return node({{"id", 0}, {"int_id", "copy_ff"}, {"io", {{{"id", 0}, {"name", t}, {"is_out", false}}}}}); }, one_node,
         "port name"},
        {"port name of a missing node", MAX_NAME_BYTES,
         [&](const std::string &t) { return node({{"id", 0}, {"int_id", "elsewhere"}, {"io", {{{"id", 0}, {"name", t}, {"is_out", true}}}}}); }, one_node,
         "port name"},
        {"node variable's key", MAX_NAME_BYTES,
         [&](const std::string &t) { return node({{"id", 0}, {"int_id", "probe_ff"}, {"io", {in}}, {"vars", {{t, "1"}}}}); }, one_node, "variable name"},
        {"node variable's expression", MAX_SETTING_TEXT_BYTES,
         [&](const std::string &t) { return node({{"id", 0}, {"int_id", "probe_ff"}, {"io", {in}}, {"vars", {{"gain", t}}}}); }, one_node,
         "expression of gain"},
        {"text of a setting", MAX_SETTING_TEXT_BYTES,
         [&](const std::string &t) { return node({{"id", 0}, {"int_id", "probe_ff"}, {"io", {in}}, {"int_cfg", {{"a", {{"deep", {t}}}}}}}); }, one_node,
         "a text of its settings"},
        {"flowgraph variable's name", MAX_NAME_BYTES,
         [&](const std::string &t) {
             return json{{"links", json::array()}, {"vars", {{t, 1.0}, {"rate", 2.0}}}};
         },
         [](corvane::ndsp::flowgraph::Flowgraph &fg) { return fg.vars.size() == 2; }, "variable name"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        {
            flowgraph_test::Flowgraph fg;
            flowgraph_test::registerTestNodes(fg);
            loadDsp(fg, c.doc(std::string(c.bound, 'x')));
            EXPECT_TRUE(c.kept(fg));
        }
        for (size_t length : {c.bound + 1, (size_t)20000, (size_t)70000})
        {
            if (length <= c.bound)
                continue;
            flowgraph_test::Flowgraph fg;
            flowgraph_test::registerTestNodes(fg);
            const std::string said = loadDsp(fg, c.doc(std::string(length, 'x')));
            EXPECT_FALSE(c.kept(fg)) << length;
            EXPECT_NE(said.find(std::string(c.said) + " \"xxxxxxxx"), std::string::npos) << said.substr(0, 500);
            EXPECT_NE(said.find(std::to_string(length) + " bytes long, more than the " + std::to_string(c.bound)), std::string::npos)
                << said.substr(0, 500);
        }
    }
}

// A document of thousands of variables whose names are too long drops them all, said in one
// line: each said alone was a notification each.
TEST(FlowgraphTexts, TheDspEditorSaysTheVariablesItDropsOnce)
{
    json vars = {{"rate", 2.0}};
    for (int k = 0; k < 1000; k++)
        vars[std::to_string(k) + std::string(MAX_NAME_BYTES, 'v')] = (double)k;
    flowgraph_test::Flowgraph fg;
    test_support::LogCapture log;
    fg.setJSON(json{{"links", json::array()}, {"vars", vars}});
    EXPECT_EQ(fg.vars.size(), 1u);
    std::vector<std::string> errors;
    for (auto &m : log.messages())
        if (m.level == slog::LOG_ERROR)
            errors.push_back(m.text);
    ASSERT_EQ(errors.size(), 1u) << log.all().substr(0, 500);
    const std::string &said = errors[0];
    EXPECT_NE(said.find("Dropped 1000 variables of "), std::string::npos) << said;
    EXPECT_NE(said.find("variable name \"0vvvvvvv"), std::string::npos) << said;
    EXPECT_LT(said.size(), 1024u);
}

// The processing editor refuses a document it cannot use whole: a name or a setting text
// longer than a real one is such, said in a short message, as is a type id it does not know.
TEST(FlowgraphTexts, TheProcessingEditorRefusesNamesAndTextsLongerThanARealOne)
{
    auto source = [](const std::string &type, const std::string &port, const std::string &path) {
        return json{{"links", json::array()},
                    {"nodes", {{{"id", 0}, {"int_id", type}, {"int_cfg", {{"path", path}}}, {"io", {{{"id", 0}, {"name", port}, {"is_out", true}}}}}}}};
    };
    struct Case
    {
        const char *what;
        std::function<json(size_t)> doc;
        size_t bound;
        const char *said; // empty: only the message's length is checked
        // Longer, a name in the settings is refused as a text of them.
        size_t longest = 70000;
    };
    // An image equation of one channel: its name is its input port's.
    auto equation = [](const std::string &channel) {
        return json{{"links", json::array()},
                    {"nodes",
                     {{{"id", 0},
                       {"int_id", "image_equation"},
                       {"int_cfg", {{"expression", "chimg1"}, {"channels", {{{"input_name", channel}, {"tokens", "chimg1"}}}}}},
                       {"io", {{{"id", 0}, {"name", "Img1"}, {"is_out", false}}, {{"id", 1}, {"name", "Image"}, {"is_out", true}}}}}}}};
    };
    const Case cases[] = {
        {"port name", [&](size_t n) { return source("image_source", std::string(n, 'p'), "a.png"); }, MAX_NAME_BYTES, "port name \"ppp"},
        {"channel name", [&](size_t n) { return equation(std::string(n, 'c')); }, MAX_NAME_BYTES, "channel name \"ccc", 20000},
        {"path", [&](size_t n) { return source("image_source", "Image", std::string(n, '/')); }, MAX_SETTING_TEXT_BYTES, "a text of its settings \"///"},
        {"type id", [&](size_t n) { return source(std::string(n, 't'), "Image", "a.png"); }, MAX_NAME_BYTES, "int_id \"ttt"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        {
            corvane::Flowgraph g;
            corvane::registerProcessingNodeTypes(g, nullptr);
            if (std::string(c.what) != "type id")
            {
                EXPECT_NO_THROW(g.setJSON(c.doc(c.bound)));
                EXPECT_EQ(g.nodes.size(), 1u);
            }
        }
        for (size_t length : {c.bound + 1, (size_t)20000, c.longest})
        {
            if (length <= c.bound)
                continue;
            corvane::Flowgraph g;
            corvane::registerProcessingNodeTypes(g, nullptr);
            std::string error;
            try
            {
                g.setJSON(c.doc(length));
            }
            catch (std::exception &e)
            {
                error = e.what();
            }
            EXPECT_TRUE(g.nodes.empty());
            EXPECT_LT(error.size(), 1024u) << error.substr(0, 300);
            EXPECT_NE(error.find(c.said), std::string::npos) << error.substr(0, 500);
            EXPECT_NE(error.find(std::to_string(length) + " bytes long"), std::string::npos) << error.substr(0, 500);
        }
    }
}

// The log the window shows keeps a message as shown: a file's text of megabytes quoted by one
// is kept and drawn cut.
TEST(FlowgraphTexts, TheLogViewKeepsAndDrawsAMessageAsShown)
{
    auto sink = std::make_shared<corvane::widgets::LoggerSinkWidget>();
    logger->add_sink(sink);
    logger->error("Quoting %s", std::string(20000, 'x').c_str());
    logger->del_sink(sink);
    auto lines = sink->get_lines();
    ASSERT_FALSE(lines.empty());
    const std::string &line = lines.back().text;
    EXPECT_LT(line.size(), corvane::SHOWN_TEXT_BYTES + 64);
    EXPECT_NE(line.find(std::string(1000, 'x') + ELLIPSIS), std::string::npos);
}

// The 60 MB file: its one node's type id of 60,000,000 characters is refused, and loading it,
// logging it and drawing that log take what reading a file of 60 MB takes (its bytes and its
// document), not the gigabytes that drawing it whole took.
TEST(FlowgraphTexts, A60MBTypeIdIsRefusedWithinWhatReadingTheFileTakes)
{
    test_support::TempDir dir;
    const std::string file = dir.path + "/long_type.corvane_dsp_flowgraph";
    const size_t length = 60000000;
    {
        const json doc = {{"links", json::array()},
                          {"nodes", {{{"id", 0}, {"int_id", std::string(length, 'x')}, {"io", {{{"id", 0}, {"name", "in"}, {"is_out", false}}}}}}}};
        const std::vector<uint8_t> cbor = json::to_cbor(doc);
        std::ofstream(file, std::ios::binary).write((const char *)cbor.data(), (std::streamsize)cbor.size());
    }
    struct Report
    {
        bool refused = false;
        bool drawn = false;
    };
    auto peak = test_support::peakOfChild<Report>([&](Report &report) {
        auto sink = std::make_shared<corvane::widgets::LoggerSinkWidget>();
        logger->add_sink(sink);
        corvane::ndsp::flowgraph::Flowgraph fg;
        corvane::ndsp::flowgraph::registerNodesInFlowgraph(fg);
        corvane::ndsp::flowgraph::loadFlowgraphFile(fg, file);
        report.refused = fg.nodes.empty();
        logger->del_sink(sink);
        // The log view drawn, as the window draws it.
        flowgraph_test::ImGuiHarness harness;
        ImGui::SetCurrentContext(harness.ctx);
        for (int frame = 0; frame < 2; frame++)
            harness.frame([&] {
                sink->draw();
                return 0;
            });
        report.drawn = true;
    });
    ASSERT_GE(peak.grew_kib, 0);
    EXPECT_TRUE(peak.report.refused);
    EXPECT_TRUE(peak.report.drawn);
    // The file's bytes and its document (134 MB in all on an idle machine), with 64 MB to
    // spare; drawing it whole took 541 MB here, and gigabytes wrapped in a notification.
    EXPECT_LT(peak.grew_kib, (long)((2 * length + (64 << 20)) >> 10)) << "grew by " << peak.grew_kib << " KiB";
    RecordProperty("grew_kib", std::to_string(peak.grew_kib));
}
