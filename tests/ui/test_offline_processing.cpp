// Offline runs: the processing node runs its pipeline off the calling thread, reports failures
// without ending the process, opens the run's dataset (before its last output) when asked, and
// always ends renamed for the explorer to remove it.

#include "handlers/offline/offline_processing_handler.h"
#include "core/config.h"
#include "core/event_bus.h"
#include "core/ui_events.h"
#include "explorer/explorer.h"
#include "main_ui.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/timing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

using corvane::handlers::OffProcessingHandler;

namespace
{
    // Opening after the run as asked; products of a run's dataset not processed.
    struct ScopedOpenSetting
    {
        nlohmann::ordered_json saved;
        explicit ScopedOpenSetting(bool open)
        {
            auto lock = corvane::corvane_cfg.lockForEdit();
            saved = corvane::corvane_cfg.main_cfg;
            corvane::corvane_cfg.main_cfg["user_interface"]["open_explorer_post_processing"]["value"] = open;
            corvane::corvane_cfg.main_cfg["corvane_general"]["auto_process_products"]["value"] = false;
        }
        ~ScopedOpenSetting()
        {
            auto lock = corvane::corvane_cfg.lockForEdit();
            corvane::corvane_cfg.main_cfg = saved;
        }
    };

    // The thread of the explorer's queue once what was queued on it before has run, when the
    // test program hosts an explorer: it opens what an earlier run asked it to between
    // processing events of its own, however late a loaded machine lets it.
    std::thread::id explorerQueueThread()
    {
        if (!corvane::explorer_app)
            return {};
        auto ran = std::make_shared<std::promise<std::thread::id>>();
        std::future<std::thread::id> thread = ran->get_future();
        corvane::explorer_app->tryOpenSomethingInExplorer([ran](corvane::explorer::ExplorerApplication *) { ran->set_value(std::this_thread::get_id()); });
        EXPECT_EQ(thread.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the explorer's queue does not run";
        return thread.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? thread.get() : std::thread::id();
    }

    // Events of one run.
    struct RunEvents
    {
        std::mutex mtx;
        std::vector<std::string> seen;
        std::thread::id thread;
        const std::thread::id explorer = explorerQueueThread();
        uint64_t ids[3];
        RunEvents()
        {
            ids[0] = corvane::eventBus->register_handler<corvane::SetIsProcessingEvent>([this](const corvane::SetIsProcessingEvent &) { add("start"); });
            ids[1] = corvane::eventBus->register_handler<corvane::SetIsDoneProcessingEvent>([this](const corvane::SetIsDoneProcessingEvent &) { add("done"); });
            ids[2] = corvane::eventBus->register_handler<corvane::TryOpenFileInMainExplorerEvent>(
                [this](const corvane::TryOpenFileInMainExplorerEvent &e) { add("open " + e.path); });
        }
        ~RunEvents()
        {
            for (uint64_t id : ids)
                corvane::eventBus->unregister_handler(id);
        }
        // Only the run's own thread counts: an explorer hosted by the test program opens what
        // it is asked to on its own queue, between processing events of its own.
        void add(const std::string &what)
        {
            std::lock_guard<std::mutex> lock(mtx);
            if (std::this_thread::get_id() == explorer)
                return;
            if (seen.empty())
                thread = std::this_thread::get_id();
            else if (thread != std::this_thread::get_id())
                return;
            seen.push_back(what);
        }
    };

    bool waitDone(OffProcessingHandler &handler)
    {
        return test_support::waitUntil([&] { return handler.getName() == "PROCESSING_DONE"; });
    }

    corvane::pipeline::Pipeline pipelineOf(std::vector<std::string> modules)
    {
        corvane::pipeline::Pipeline p;
        p.id = "test_run";
        p.name = "Test Run";
        p.steps.push_back({"input", "", nlohmann::json::object(), ""});
        for (size_t i = 0; i < modules.size(); i++)
            p.steps.push_back({"level" + std::to_string(i), modules[i], nlohmann::json::object(), ""});
        return p;
    }
} // namespace

TEST(OfflineProcessing, AFailingRunIsReportedAndStillEndsForTheExplorerToRemoveIt)
{
    test_support::TempDir dir;
    std::ofstream(dir.file("input.bin")) << "data";
    test_support::LogCapture log;
    RunEvents events;
    ScopedOpenSetting open(true);
    OffProcessingHandler handler(pipelineOf({"no_such_module"}), "input", dir.file("input.bin"), dir.file("out/nested"), nlohmann::json::object());
    ASSERT_TRUE(waitDone(handler));
    EXPECT_EQ(log.count("Fatal error running pipeline : Module no_such_module is not registered", slog::LOG_ERROR), 1) << log.all();
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("out/nested"))) << "made with its parents";
    std::lock_guard<std::mutex> lock(events.mtx);
    EXPECT_EQ(events.seen, (std::vector<std::string>{"start", "done"}));
    EXPECT_NE(events.thread, std::this_thread::get_id()) << "off the calling thread";
}

TEST(OfflineProcessing, AnOutputFolderThatCannotBeMadeEndsTheRunWithItsReason)
{
    test_support::TempDir dir;
    std::ofstream(dir.file("input.bin")) << "data";
    std::ofstream(dir.file("a_file")) << "x";
    test_support::LogCapture log;
    RunEvents events;
    OffProcessingHandler handler(pipelineOf({}), "input", dir.file("input.bin"), dir.file("a_file/out"), nlohmann::json::object());
    ASSERT_TRUE(waitDone(handler));
    EXPECT_EQ(log.count("Fatal error running pipeline : Output folder " + dir.file("a_file/out") + " is not a writable directory! (Not a directory)", slog::LOG_ERROR), 1)
        << log.all();
    std::lock_guard<std::mutex> lock(events.mtx);
    EXPECT_EQ(events.seen, (std::vector<std::string>{"start", "done"}));
}

TEST(OfflineProcessing, TheDatasetOpensBeforeTheLastOutputAndOnlyWhenAsked)
{
    for (bool open_after : {true, false})
    {
        SCOPED_TRACE(open_after);
        test_support::TempDir dir;
        std::ofstream(dir.file("input.bin")) << "data";
        std::filesystem::create_directories(dir.file("out"));
        std::ofstream(dir.file("out/dataset.json")) << R"({"products": [], "satellite": "X", "timestamp": 0})";
        test_support::LogCapture log;
        RunEvents events;
        ScopedOpenSetting open(open_after);
        // An unknown pipeline ID is reported and runs nothing.
        OffProcessingHandler unknown("no_such_pipeline", "input", dir.file("input.bin"), dir.file("out"), nlohmann::json::object());
        EXPECT_EQ(log.count("Error processing! Pipeline no_such_pipeline not found!", slog::LOG_ERROR), 1);
        EXPECT_EQ(unknown.getName(), "Pipeline");

        OffProcessingHandler handler(pipelineOf({}), "input", dir.file("input.bin"), dir.file("out") + "/", nlohmann::json::object());
        ASSERT_TRUE(waitDone(handler));
        EXPECT_TRUE(log.hasLine("Done! Goodbye", slog::LOG_INFO)) << log.all();
        std::lock_guard<std::mutex> lock(events.mtx);
        if (open_after)
            EXPECT_EQ(events.seen, (std::vector<std::string>{"start", "open " + dir.file("out") + "//dataset.json", "done"}));
        else
            EXPECT_EQ(events.seen, (std::vector<std::string>{"start", "done"}));
        EXPECT_EQ(log.count("Opening explorer!"), open_after ? 1 : 0);
    }
}
