// The pipeline command in the graphical program: the run is handed to the explorer, which
// shows it selected and goes on drawing while the pipeline works in the background, and the
// frames are the ones the command-line program decodes from the shipped recording.

#include "ui_program.h"

#include "cli/command_handler.h"
#include "explorer/explorer.h"
#include "main_ui.h"
#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
    const std::string recordings = std::string(TESSARY_SOURCE_DIR) + "/resources/recordings";
} // namespace

TEST(ProgramPipeline, RunsInTheBackgroundAndWritesTheFrames)
{
    test_support::TempDir dir;
    // Several levels that do not exist yet: the command makes them before the run starts.
    const std::string out = dir.path + "/passes/today";
    test_ui::Program ui({"-v", "pipeline", "ccsds_qpsk_generic", "baseband", recordings + "/ccsds_qpsk_demo.wav", out});
    ASSERT_TRUE(ui.waitForOutput("User interface running")) << ui.output;
    ASSERT_TRUE(ui.waitForOutput("Done! Goodbye")) << ui.output;
    EXPECT_EQ(ui.output.find("Error running command"), std::string::npos) << ui.output;
    EXPECT_EQ(ui.output.find("Fatal error running pipeline"), std::string::npos) << ui.output;
    EXPECT_NE(ui.output.find("Starting processing pipeline ccsds_qpsk_generic..."), std::string::npos) << ui.output;

    const std::string cadu = out + "/ccsds_qpsk_generic.cadu";
    ASSERT_TRUE(std::filesystem::exists(cadu)) << ui.output;
    const std::string expected = test_support::readFile(recordings + "/ccsds_qpsk_demo.cadu");
    const std::string got = test_support::readFile(cadu);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t frame = 0; frame < expected.size() / 1024; frame++)
        EXPECT_EQ(got.compare(frame * 1024, 1024, expected, frame * 1024, 1024), 0) << "frame " << frame;

    // The program is still there, and ends as usual.
    kill(ui.pid(), SIGTERM);
    EXPECT_EQ(ui.waitForExit(), 0) << ui.output;
}

// The same command inside the hosted program: it returns at once, and the explorer shows the
// run under its processing branch, selected, until the run is done and leaves the tree.
TEST(ProgramPipeline, TheExplorerShowsTheRunSelected)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    test_support::TempDir dir;
    const std::string out = dir.path + "/out";
    std::vector<std::string> args = {"tessary-ui", "pipeline", "ccsds_qpsk_generic", "baseband", recordings + "/ccsds_qpsk_demo.wav", out};
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    corvane::cli::CommandHandler commands(true);
    ASSERT_EQ(commands.parse((int)argv.size(), argv.data()), 0);
    ASSERT_EQ(commands.run(), 0);

    auto selected = corvane::explorer_app->getSelectedHandler();
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->getID(), "processing_handler");
    bool under_processing = false;
    for (auto &child : corvane::explorer_app->processing_handler->getAllSubHandlers())
        under_processing = under_processing || child == selected;
    EXPECT_TRUE(under_processing);

    // Drawn while it runs: the pipeline's name in the tree.
    const std::string name = "Generic CCSDS QPSK";
    bool shown = ui.waitFor([&]() { return ui.findText(name).has_value() || selected->getName() == "PROCESSING_DONE"; }, 600);
    EXPECT_TRUE(shown);
    if (selected->getName() != "PROCESSING_DONE")
        ui.screenshot("pipeline_command_running");

    ASSERT_TRUE(ui.waitFor([&]() { return selected->getName() == "PROCESSING_DONE"; }, 20000)) << "the run did not end";
    ui.frames(3);
    for (auto &child : corvane::explorer_app->processing_handler->getAllSubHandlers())
        EXPECT_NE(child, selected) << "a finished run stays in the tree";
    EXPECT_TRUE(test_support::readFile(out + "/ccsds_qpsk_generic.cadu") == test_support::readFile(recordings + "/ccsds_qpsk_demo.cadu"));
}
