// Flowgraph files whose texts are longer than real ones, in the window. One unknown node whose
// type id was 20,000 characters (a file of 20 KB) ended `tessary-ui open FILE` with Dear
// ImGui's "Too many vertices in ImDrawList using 16-bit indices": the notification quoting it
// drew every glyph of it, wrapped. The editors refuse such names as the file loads, and what
// the window shows of a file's text is cut with an ellipsis.

#include "flowgraph_editor_window.h"
#include "scoped_setting.h"
#include "ui_harness.h"
#include "ui_program.h"

#include "explorer/explorer.h"
#include "handlers/dataset/flowgraph/processing_flowgraph_handler.h"
#include "handlers/dsp_flowgraph/dsp_flowgraph_handler.h"
#include "main_ui.h"
#include "support/temp_dir.h"
#include "utils/strings.h"
#include "widgets/graph_editor.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>
#include <sstream>
#include <string>

using nlohmann::json;

namespace
{
    const std::string ELLIPSIS = "\xe2\x80\xa6";

    void writeCbor(const std::string &path, const json &doc)
    {
        const std::vector<uint8_t> cbor = json::to_cbor(doc);
        std::ofstream(path, std::ios::binary).write((const char *)cbor.data(), (std::streamsize)cbor.size());
    }

    // A DSP flowgraph of one node of an unknown type whose id is `length` characters.
    std::string dspFileOfTypeId(const test_support::TempDir &dir, size_t length)
    {
        const std::string path = dir.file("type_id_" + std::to_string(length) + ".corvane_dsp_flowgraph");
        writeCbor(path, {{"links", json::array()},
                         {"nodes", {{{"id", 0}, {"int_id", std::string(length, 'x')}, {"io", {{{"id", 0}, {"name", "in"}, {"is_out", false}}}}}}}});
        return path;
    }

    // The same as a processing flowgraph, which refuses a file of a type it does not know.
    std::string processingFileOfTypeId(const test_support::TempDir &dir, size_t length)
    {
        const std::string path = dir.file("type_id_" + std::to_string(length) + ".corvane_processing_flowgraph");
        writeCbor(path, {{"links", json::array()},
                         {"nodes", {{{"id", 0}, {"int_id", std::string(length, 'x')}, {"io", {{{"id", 0}, {"name", "Image"}, {"is_out", true}}}}}}}});
        return path;
    }

    long statusKib(pid_t pid, const char *field)
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(field, 0) == 0)
                return std::atol(line.c_str() + std::strlen(field));
        return -1;
    }

    // `tessary-ui open <file>`: it says why the node (or the file) was refused, and draws on
    // afterwards until its window is closed, ending as ever. How much more than it holds
    // afterwards it held at its peak, KiB.
    long openedByTheProgram(const std::string &file, const std::string &refusal)
    {
        test_ui::Program ui({"-v", "open", file});
        EXPECT_TRUE(ui.waitForOutput("User interface running", 60)) << ui.output.substr(0, 2000);
        EXPECT_TRUE(ui.waitForOutput(refusal, 60)) << ui.output.substr(0, 2000);
        // The notification of the refusal is drawn in the frames that follow: the window of 20 KB
        // ended in the first of them.
        EXPECT_EQ(ui.waitForExit(3), -1);
        if (ui.pid() <= 0)
        {
            ADD_FAILURE() << "the program ended:\n" << ui.output.substr(ui.output.size() > 3000 ? ui.output.size() - 3000 : 0);
            return -1;
        }
        const long grew = statusKib(ui.pid(), "VmHWM:") - statusKib(ui.pid(), "VmRSS:");
        EXPECT_TRUE(test_ui::closeWindowOf(ui.pid()));
        // It ends by itself, through its ordered shutdown: a second or less beside a spinning
        // load on two cores, well within its exit watchdog's 5 s, whose end of it is a failure.
        EXPECT_EQ(ui.waitForExit(60), 0) << ui.output.substr(ui.output.size() > 3000 ? ui.output.size() - 3000 : 0);
        EXPECT_EQ(ui.output.find("Something seems to be hanging on exit"), std::string::npos);
        // Every line it wrote says at most what the window would show.
        std::istringstream lines(ui.output);
        std::string line;
        while (std::getline(lines, line))
            EXPECT_LT(line.size(), 2 * corvane::SHOWN_TEXT_BYTES) << line.substr(0, 300);
        return grew;
    }

    struct ProgramCase
    {
        size_t length;
        bool processing;
    };

    class TessaryUiOpen : public ::testing::TestWithParam<ProgramCase>
    {
    };
} // namespace

TEST_P(TessaryUiOpen, AFlowgraphOfALongTypeIdIsRefusedAndTheWindowGoesOn)
{
    test_support::TempDir dir;
    const ProgramCase c = GetParam();
    const long grew = c.processing ? openedByTheProgram(processingFileOfTypeId(dir, c.length), "int_id \"xxxxxxxx")
                                   : openedByTheProgram(dspFileOfTypeId(dir, c.length), "Error adding node with ID : xxxxxxxx");
    if (c.length < 60000000)
        return;
    // The file of 60 MB takes what reading it takes, its bytes and its document, for a moment
    // (it grew to 3.8 GB drawing the notification, and ended).
    ASSERT_GT(grew, 0);
    EXPECT_LT(grew, (long)((2 * c.length + (64 << 20)) >> 10)) << "grew by " << grew << " KiB";
    RecordProperty("grew_kib", std::to_string(grew));
}

INSTANTIATE_TEST_SUITE_P(Files, TessaryUiOpen,
                         ::testing::Values(ProgramCase{20000, false}, ProgramCase{70000, false}, ProgramCase{6000000, false}, ProgramCase{60000000, false},
                                           ProgramCase{20000, true}, ProgramCase{70000, true}, ProgramCase{6000000, true}, ProgramCase{60000000, true}),
                         [](const ::testing::TestParamInfo<ProgramCase> &info) {
                             return std::string(info.param.processing ? "Processing" : "Dsp") + std::to_string(info.param.length);
                         });

namespace
{
    class FlowgraphFileTexts : public ::testing::TestWithParam<float>
    {
    protected:
        // The panels the test opened close again, so that later tests find the tree as it was.
        void TearDown() override
        {
            corvane::explorer_app->selectHandler(nullptr);
            std::vector<std::pair<std::shared_ptr<corvane::handlers::Handler>, std::shared_ptr<corvane::handlers::Handler>>> opened;
            corvane::explorer_app->forEachInTree([&](const auto &parent, const auto &child) {
                if (child->getName().rfind("type_id_", 0) == 0 || child->getName().rfind("long_names", 0) == 0)
                    opened.push_back({parent, child});
            });
            for (auto &[parent, child] : opened)
                parent->delSubHandler(child, true);
            test_ui::UiHost::get().frames(1);
        }

        static std::string tag() { return "_" + std::to_string((int)std::lround(GetParam() * 100)); }

        static void clearNotifications()
        {
            std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
            ImGui::notifications.clear();
        }

        // Opens `path` in the explorer as `tessary-ui open` does, for a file refused whole: true
        // once the explorer's queue has ended the open.
        static bool openedRefused(test_ui::UiHost &ui, const std::string &path)
        {
            corvane::explorer_app->tryOpenFileInExplorer(path);
            auto ended = std::make_shared<std::atomic<bool>>(false);
            corvane::explorer_app->task_queue.push([ended]() { *ended = true; });
            return ui.waitFor([&]() { return ended->load(); });
        }

        static std::string notified()
        {
            std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
            return ImGui::notifications.empty() ? "" : ImGui::notifications.back().content;
        }
    };
} // namespace

// Opened in the window as `tessary-ui open` opens them: the editor opens without the node, and
// the notification, the status bar and the log say why, cut with an ellipsis, in a
// notification that stays within the display.
TEST_P(FlowgraphFileTexts, TheRefusalOfALongTypeIdIsShownCut)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    test_ui::ScopedScale scale(GetParam());
    test_support::TempDir dir;
    for (size_t length : {(size_t)20000, (size_t)70000, (size_t)6000000})
    {
        SCOPED_TRACE(length);
        clearNotifications();
        ASSERT_TRUE(ui.open(dspFileOfTypeId(dir, length)));
        ui.frames(3);
        const std::string prefix = "Error adding node with ID : " + std::string(corvane::widgets::QUOTED_TEXT_BYTES, 'x') + ELLIPSIS + ", Error : its type id \"";
        const std::string status = corvane::status_logger_sink->get_last_message();
        EXPECT_EQ(status.substr(0, prefix.size()), prefix) << status.substr(0, 300);
        EXPECT_NE(status.find(std::to_string(length) + " bytes long"), std::string::npos) << status.substr(0, 300);
        EXPECT_EQ(notified(), status);
        EXPECT_TRUE(ui.findText("Error adding node with ID"));

        ImGuiWindow *toast = ImGui::FindWindowByName("##TOAST0");
        ASSERT_NE(toast, nullptr);
        const ImVec2 display = ui.windowSize();
        EXPECT_LE(toast->Size.x, display.x / 2);
        EXPECT_LE(toast->Size.y, display.y);
        ui.screenshot("flowgraph_long_type_id_" + std::to_string(length) + tag());

        // The processing editor refuses the whole file, saying so alike.
        clearNotifications();
        ASSERT_TRUE(openedRefused(ui, processingFileOfTypeId(dir, length)));
        ui.frames(3);
        const std::string refusal = "int_id \"" + std::string(corvane::widgets::QUOTED_TEXT_BYTES, 'x') + ELLIPSIS + "\" is " + std::to_string(length) + " bytes long";
        const std::string processing = corvane::status_logger_sink->get_last_message();
        EXPECT_NE(processing.find(refusal), std::string::npos) << processing.substr(0, 600);
        EXPECT_LT(processing.size(), (size_t)1024) << processing.substr(0, 600);
        EXPECT_EQ(notified(), processing);
        toast = ImGui::FindWindowByName("##TOAST0");
        ASSERT_NE(toast, nullptr);
        EXPECT_LE(toast->Size.x, display.x / 2);
        EXPECT_LE(toast->Size.y, display.y);
        ui.screenshot("flowgraph_processing_long_type_id_" + std::to_string(length) + tag());
    }

    // The log window, opened from the status bar, keeps the lines as shown.
    auto message = ui.findText("Error opening file!");
    ASSERT_TRUE(message);
    clearNotifications();
    ui.frames(2);
    ASSERT_TRUE(ui.click("Error opening file!"));
    // Away from the status bar, whose tooltip would cover the log.
    ui.moveMouse(ui.windowSize().x / 2, ui.windowSize().y * 0.4f);
    ui.frames(2);
    EXPECT_TRUE(corvane::status_logger_sink->is_log_shown());
    for (auto &line : corvane::status_logger_sink->get_lines())
        EXPECT_LE(line.text.size(), corvane::SHOWN_TEXT_BYTES + 64);
    ui.screenshot("flowgraph_long_type_id_log" + tag());
    auto title = ui.findText("Tessary Log");
    ASSERT_TRUE(title);
    ui.clickAt(ui.windowSize().x - 12 * GetParam(), title->centre().y);
    ui.frames(2);
    EXPECT_FALSE(corvane::status_logger_sink->is_log_shown());
}

// A file may give names as long as MAX_NAME_BYTES: the editor draws a node of such ports, the
// side panel such a variable, and the node's variables window such a key beside an
// expression of thousands of characters, each cut by the view only.
TEST_P(FlowgraphFileTexts, NamesAsLongAsAFileMayGiveThemAreDrawn)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    test_ui::ScopedScale scale(GetParam());
    test_support::TempDir dir;
    const size_t most = corvane::widgets::MAX_NAME_BYTES;
    // Words, so that the harness finds them on screen where they are in view.
    auto words = [most](const std::string &word) {
        std::string text;
        while (text.size() + word.size() + 1 <= most)
            text += word + " ";
        return text + std::string(most - text.size(), 'z');
    };
    const std::string type = words("missing"), in = words("input"), out = words("output"), var = std::string(most, 'v'), key = words("key");
    const std::string file = dir.file("long_names.corvane_dsp_flowgraph");
    writeCbor(file, {{"links", json::array()},
                     {"vars", {{var, 1.5}}},
                     {"nodes",
                      {{{"id", 0},
                        {"int_id", type},
                        {"io", {{{"id", 0}, {"name", in}, {"is_out", false}}, {{"id", 1}, {"name", out}, {"is_out", true}}}},
                        {"vars", {{key, std::string(3000, '1')}}}}}}});
    // Opened in the explorer, as `tessary-ui open` opens it.
    ASSERT_TRUE(ui.open(file));
    std::shared_ptr<corvane::handlers::DSPFlowGraphHandler> editor;
    corvane::explorer_app->forEachInTree([&](const auto &, const std::shared_ptr<corvane::handlers::Handler> &child) {
        if (auto dsp = std::dynamic_pointer_cast<corvane::handlers::DSPFlowGraphHandler>(child); dsp && dsp->getName() == "long_names")
            editor = dsp;
    });
    ASSERT_TRUE(editor);
    auto &fg = editor->flowgraph;
    ASSERT_EQ(fg.nodes.size(), 1u);
    ASSERT_EQ(fg.vars.size(), 1u);
    EXPECT_EQ(fg.nodes[0]->io[0].name, in);
    ui.frames(3);
    EXPECT_TRUE(ui.findText("dummy")); // the title of a node of a missing type
    EXPECT_TRUE(ui.findText("input"));
    // Its variables window, opened as the user opens it.
    auto title = ui.findText("dummy");
    ASSERT_TRUE(title);
    ui.clickAt(title->centre().x, title->centre().y);
    ui.clickAt(title->centre().x, title->centre().y);
    ui.frames(3);
    ASSERT_TRUE(fg.nodes[0]->show_vars_window);
    ImGuiWindow *vars = ImGui::FindWindowByName("dummy##nodevarspopup0");
    ASSERT_NE(vars, nullptr);
    EXPECT_LE(vars->Size.x, ui.windowSize().x);
    RecordProperty("vars_window", std::to_string(vars->Pos.x) + "," + std::to_string(vars->Pos.y) + " " + std::to_string(vars->Size.x) + "x" +
                                      std::to_string(vars->Size.y));
    EXPECT_TRUE(ui.findText("key"));
    EXPECT_TRUE(ui.findText("Add others"));
    ui.screenshot("flowgraph_long_names" + tag());
    {
        std::lock_guard<std::mutex> lock(fg.flow_mtx);
        fg.nodes[0]->show_vars_window = false;
    }
    ui.frames(1);
}

// The processing editor draws what its file may give as long as it may give it: a port's name
// and an image equation's channel name of MAX_NAME_BYTES, a path and an expression of
// MAX_SETTING_TEXT_BYTES, each cut by the view or its field only.
TEST_P(FlowgraphFileTexts, TheProcessingEditorDrawsNamesAndTextsAsLongAsAFileMayGiveThem)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    test_ui::ScopedScale scale(GetParam());
    test_support::TempDir dir;
    const size_t most = corvane::widgets::MAX_NAME_BYTES, text = corvane::widgets::MAX_SETTING_TEXT_BYTES;
    auto words = [](const std::string &word, size_t length) {
        std::string out;
        while (out.size() + word.size() + 1 <= length)
            out += word + " ";
        return out + std::string(length - out.size(), 'z');
    };
    const std::string image = words("image", most), channel = words("channel", most), input = words("input", most);
    const std::string path = words("/data/pass", text), expression = words("chimg1", text);
    // One node a file: a node of such names is wider and taller than the editor's view.
    struct Case
    {
        const char *name;
        json node;
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {"long_names_source",
         {{"id", 0}, {"int_id", "image_source"}, {"int_cfg", {{"path", path}}}, {"io", {{{"id", 0}, {"name", image}, {"is_out", true}}}}},
         {"Image Source", "image image"}},
        {"long_names_equation",
         {{"id", 0},
          {"int_id", "image_equation"},
          {"int_cfg", {{"expression", expression}, {"channels", {{{"input_name", channel}, {"tokens", expression}}}}}},
          {"io", {{{"id", 0}, {"name", input}, {"is_out", false}}, {{"id", 1}, {"name", "Image"}, {"is_out", true}}}}},
         {"Image Expression", "chimg1 chimg1", "channel channel"}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file(std::string(c.name) + ".corvane_processing_flowgraph");
        writeCbor(file, {{"links", json::array()}, {"nodes", {c.node}}});
        ASSERT_TRUE(ui.open(file));
        std::shared_ptr<corvane::handlers::ProcessingFlowGraphHandler> editor;
        corvane::explorer_app->forEachInTree([&](const auto &, const std::shared_ptr<corvane::handlers::Handler> &child) {
            if (auto processing = std::dynamic_pointer_cast<corvane::handlers::ProcessingFlowGraphHandler>(child); processing && processing->getName() == c.name)
                editor = processing;
        });
        ASSERT_TRUE(editor);
        ASSERT_EQ(editor->flowgraph.nodes.size(), 1u);
        ui.frames(3);
        for (const std::string &text : c.seen)
            EXPECT_TRUE(ui.findText(text)) << text;
        ui.screenshot("flowgraph_processing_" + std::string(c.name) + tag());
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, FlowgraphFileTexts, ::testing::Values(1.0f, 1.5f, 2.0f));
