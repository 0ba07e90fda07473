// The pipeline command in the graphical program: the run is handed to the explorer, which
// shows it selected and goes on drawing while the pipeline works in the background, and the
// frames are the ones the command-line program decodes from the shipped recording. When the
// display goes away under the run, or the window is closed, the program stops in order and
// keeps the run's frames, even from a pipe that is still fed.

#include "ui_program.h"

#include "cli/command_handler.h"
#include "explorer/explorer.h"
#include "main_ui.h"
#include "core/process_end.h"
#include "support/busy_core.h"
#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    const std::string recordings = std::string(TESSARY_SOURCE_DIR) + "/resources/recordings";

    // The samples of a WAV file: its "data" chunk.
    std::string wavSamples(const std::string &wav)
    {
        for (size_t at = 12; at + 8 <= wav.size();)
        {
            uint32_t size = 0;
            std::memcpy(&size, wav.data() + at + 4, 4);
            if (wav.compare(at, 4, "data") == 0)
                return wav.substr(at + 8, size);
            at += 8 + size + (size & 1);
        }
        return "";
    }

    // Streams `bytes` into the named pipe `path` once a reader opened it, and keeps the stream
    // open, its reader waiting for more, until finish() (which the destructor calls, whatever
    // the test did); a live source goes on with silence (zero samples, in which nothing
    // decodes) until then. No clock ends the stream: on a loaded machine an end of its own
    // would come while the test still looks at a run waiting for more.
    class HeldStream
    {
    public:
        enum Then
        {
            HOLD,           // the stream stays open, nothing more comes
            FEED_SILENCE,   // the stream goes on, as a live source's does
        };

        HeldStream(const std::string &path, std::string bytes, Then then = HOLD)
            : writer([this, path, bytes = std::move(bytes), then]() mutable {
                  // A reader that goes away gives the writes an error, not the test an end.
                  sigset_t pipe_signal;
                  sigemptyset(&pipe_signal);
                  sigaddset(&pipe_signal, SIGPIPE);
                  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
                  int fd = -1;
                  // Opening to write without waiting fails (ENXIO) until the pipe has a reader.
                  while ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO && !finishing)
                      std::this_thread::sleep_for(std::chrono::milliseconds(5));
                  opened = fd >= 0;
                  size_t at = 0;
                  while (fd >= 0 && at < bytes.size() && !finishing)
                  {
                      pollfd p{fd, POLLOUT, 0};
                      if (poll(&p, 1, 100) <= 0)
                          continue;
                      const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
                      if (n < 0 && errno != EAGAIN)
                          break;
                      at += n > 0 ? (size_t)n : 0;
                  }
                  written = at == bytes.size();
                  const std::string silence(65536, '\0');
                  while (!finishing)
                  {
                      if (then == HOLD || fd < 0)
                      {
                          std::this_thread::sleep_for(std::chrono::milliseconds(5));
                          continue;
                      }
                      pollfd p{fd, POLLOUT, 0};
                      if (poll(&p, 1, 100) > 0 && ::write(fd, silence.data(), silence.size()) < 0 && errno != EAGAIN)
                          then = HOLD; // the reader went away
                  }
                  if (fd >= 0)
                      ::close(fd);
                  const timespec none{0, 0};
                  sigtimedwait(&pipe_signal, nullptr, &none);
              })
        {
        }
        ~HeldStream() { finish(); }

        // Waits (at most 25 s) until the reader has opened the pipe.
        bool waitOpened()
        {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(25);
            while (!opened && std::chrono::steady_clock::now() < give_up && writer.joinable())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return opened;
        }
        // Ends the stream once all of it was written; whether all of it was.
        bool finish()
        {
            finishing = true;
            if (writer.joinable())
                writer.join();
            return written;
        }

    private:
        std::atomic<bool> opened{false}, written{false}, finishing{false};
        std::thread writer;
    };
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

namespace
{
    // A pipeline run on a named pipe the test feeds, for the ways the window goes under it.
    struct FedRun
    {
        test_support::TempDir dir;
        const std::string recording = dir.path + "/recording.cs16", out = dir.path + "/out";
        const std::string cadu = out + "/ccsds_qpsk_generic.cadu";
        std::vector<std::string> args() const
        {
            return {"-v", "pipeline", "ccsds_qpsk_generic", "baseband", recording, out, "--samplerate", "1e6", "--baseband_format", "cs16"};
        }

        // Waits, reading the log meanwhile so that it never holds the program, until some frames
        // are in the partial result: when the window goes there are results to keep.
        bool framesDecoded(test_ui::Program &ui) const
        {
            auto partial = [&]() {
                std::error_code ec;
                const uintmax_t size = std::filesystem::file_size(cadu + ".part", ec);
                return ec ? 0 : size;
            };
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (partial() < 1024 && std::chrono::steady_clock::now() < give_up)
                ui.waitForOutput("\x01 never said", 0.02);
            return partial() >= 1024;
        }

        // A run whose window went ends in order with what it has: its demodulator is asked to
        // end where it got to ("Ending Generic CCSDS QPSK in order"), whatever of the recording
        // is still to come; the pipeline ends ("Done! Goodbye") before the core does, after
        // the loss of the display (`lost`, when it was lost) was said, never by the watchdog;
        // and the frames decoded are committed, whole, under the final name: the first ones
        // of the recording, some or all of them.
        void expectEndedInOrderWithWhatItHad(const test_ui::Program &ui, const std::string &lost) const
        {
            const std::string expected = test_support::readFile(recordings + "/ccsds_qpsk_demo.cadu");
            ASSERT_EQ(expected.size(), 24u * 1024);
            EXPECT_EQ(ui.output.find("hanging on exit"), std::string::npos) << ui.output;
            const size_t ending = ui.output.find("Ending Generic CCSDS QPSK"), done = ui.output.find("Done! Goodbye"),
                         bye = ui.output.find("Exiting Tessary! Bye!");
            EXPECT_NE(ending, std::string::npos) << ui.output;
            EXPECT_NE(done, std::string::npos) << ui.output;
            EXPECT_NE(bye, std::string::npos) << ui.output;
            EXPECT_LT(ending, done);
            EXPECT_LT(done, bye);
            if (!lost.empty())
                EXPECT_LT(ui.output.find(lost), done);

            EXPECT_FALSE(std::filesystem::exists(cadu + ".part"));
            const std::string got = test_support::readFile(cadu);
            EXPECT_GE(got.size(), 1024u) << ui.output;
            EXPECT_LE(got.size(), expected.size());
            EXPECT_EQ(got.size() % 1024, 0u);
            EXPECT_TRUE(got == expected.substr(0, got.size())) << got.size() << " bytes";
        }
    };
} // namespace

// The X server ends while a pipeline runs, as a remote session that drops takes its display:
// the loss is a stop. The whole recording was written into the pipe, which stays open: the
// run ends in order with what it has when the display goes, not with what might still come;
// the log names the display; the process goes through its ordered shutdown and ends with
// status 1, not by Xlib's exit() racing the run's threads (an abort) nor by the watchdog. The
// server ends as asked (SIGTERM) and all at once (SIGKILL).
TEST(ProgramPipeline, LosingTheDisplayStopsInOrderAndKeepsTheFrames)
{
    const std::string samples = wavSamples(test_support::readFile(recordings + "/ccsds_qpsk_demo.wav"));
    ASSERT_EQ(samples.size(), 563250u * 4);
    for (int server_end : {SIGTERM, SIGKILL})
    {
        SCOPED_TRACE(server_end == SIGTERM ? "SIGTERM" : "SIGKILL");
        test_ui::XServer server;
        ASSERT_FALSE(server.name().empty());
        FedRun run;
        ASSERT_EQ(mkfifo(run.recording.c_str(), 0600), 0);
        test_ui::Program ui(run.args(), {{"DISPLAY", server.name()}});
        HeldStream stream(run.recording, samples);
        ASSERT_TRUE(ui.waitForOutput("User interface running")) << ui.output;
        ASSERT_TRUE(stream.waitOpened()) << ui.output;
        ASSERT_TRUE(run.framesDecoded(ui)) << ui.output;

        server.end(server_end);
        const std::string lost = "The display " + server.name() + " was lost";
        EXPECT_TRUE(ui.waitForOutput(lost)) << ui.output;
        EXPECT_EQ(ui.waitForExit(), 1) << ui.output;
        stream.finish();
        run.expectEndedInOrderWithWhatItHad(ui, lost);
    }
}

// A pipe a live source still feeds has no end to wait for: losing the display, or closing the
// window, ends the run in order all the same, before the exit watchdog would end the process.
TEST(ProgramPipeline, AFedPipeEndsInOrderWhenTheWindowGoes)
{
    const std::string samples = wavSamples(test_support::readFile(recordings + "/ccsds_qpsk_demo.wav"));
    for (bool display_lost : {true, false})
    {
        SCOPED_TRACE(display_lost ? "display lost" : "window closed");
        std::unique_ptr<test_ui::XServer> server;
        std::map<std::string, std::string> env;
        if (display_lost)
        {
            server = std::make_unique<test_ui::XServer>();
            ASSERT_FALSE(server->name().empty());
            env["DISPLAY"] = server->name();
        }
        FedRun run;
        ASSERT_EQ(mkfifo(run.recording.c_str(), 0600), 0);
        test_ui::Program ui(run.args(), env);
        HeldStream stream(run.recording, samples, HeldStream::FEED_SILENCE);
        ASSERT_TRUE(ui.waitForOutput("User interface running")) << ui.output;
        ASSERT_TRUE(stream.waitOpened()) << ui.output;
        ASSERT_TRUE(run.framesDecoded(ui)) << ui.output;

        const std::string lost = display_lost ? "The display " + server->name() + " was lost" : "";
        if (display_lost)
        {
            server->end(SIGKILL);
            EXPECT_TRUE(ui.waitForOutput(lost)) << ui.output;
        }
        else
            ASSERT_TRUE(test_ui::closeWindowOf(ui.pid())) << ui.output;
        EXPECT_EQ(ui.waitForExit(), display_lost ? 1 : 0) << ui.output;
        stream.finish();
        run.expectEndedInOrderWithWhatItHad(ui, lost);
    }
}

// A shut-down that hangs, here a run that waits inside its start for the writer of its named
// pipe, where no stop reaches it: the exit watchdog ends the process 5 s into the shut-down,
// on the clock, with every thread of the program moved onto one core beside two spinning
// processes as the shut-down begins (counted sleeps of a millisecond took up to 12 s there),
// and names the pipe it waits on. With the program's output held from then on (a full pipe
// that nobody reads), the watchdog's own line cannot get out: it ends the process all the
// same, its bound for saying so later. Before, that line waited for the output for good, and
// so did the process.
TEST(ProgramPipeline, TheExitWatchdogEndsAHangingShutDownOnTimeBesideALoad)
{
    for (bool output_held : {false, true})
    {
        SCOPED_TRACE(output_held ? "its output held" : "its output read");
        FedRun run;
        ASSERT_EQ(mkfifo(run.recording.c_str(), 0600), 0);
        test_ui::Program ui(run.args());
        ASSERT_TRUE(ui.waitForOutput("User interface running")) << ui.output;
        ASSERT_TRUE(ui.waitForOutput("Waiting for a program to write into the named pipe " + run.recording)) << ui.output;
        auto core = std::make_unique<test_support::BusyCore>();
        kill(ui.pid(), SIGTERM);
        // Said once the watchdog runs: the time is counted from a moment later than its start.
        ASSERT_TRUE(ui.waitForOutput("Shutting down; whatever still holds the process 5 s from now is ended")) << ui.output;
        const auto begun = std::chrono::steady_clock::now();
        ASSERT_TRUE(core->take(ui.pid()));
        if (output_held)
            ASSERT_TRUE(ui.holdOutput());

        // Until the end has begun: the system takes seconds more, on the busy core, to release
        // what the program held.
        ASSERT_TRUE(ui.waitUntilEnding(25, output_held)) << ui.output;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        core.reset();
        EXPECT_EQ(output_held ? ui.waitForExitLeavingOutput() : ui.waitForExit(), 1) << ui.output;
        const double bound = 5 + (output_held ? std::chrono::duration<double>(corvane::END_SAYING_BOUND).count() : 0);
        // The test sees the line that starts the count, and the end, each as late as a loaded
        // machine lets it look (up to 3.6 s was seen for an end at a load of 35 on 8 cores);
        // counted sleeps took 5.3 to 12.3 s, and for good with the output held.
        EXPECT_GE(seconds, bound - 1.5) << ui.output;
        EXPECT_LT(seconds, bound + 3) << ui.output;
        RecordProperty(output_held ? "exit_seconds_output_held" : "exit_seconds", std::to_string(seconds));
        if (!output_held)
            EXPECT_NE(ui.output.find("Something seems to be hanging on exit. Terminating! Please report. It waits on an input that does not answer: "
                                     "no program has written into the named pipe " +
                                     run.recording + " for "),
                      std::string::npos)
                << ui.output;
    }
}

// dsp_bench runs on the window's thread, which draws nothing and asks nothing of the display
// until it returns: the loss of the display is noticed all the same, within a moment, and
// ends the program (status 1), rather than 26 to 30 s later when the benchmark ends.
TEST(ProgramPipeline, ABenchmarkNoticesTheLossOfTheDisplayAtOnce)
{
    test_ui::XServer server;
    ASSERT_FALSE(server.name().empty());
    test_support::TempDir work;
    // Three cases of 10 s each.
    test_ui::Program ui({"-v", "dsp_bench", "--agc"}, {{"DISPLAY", server.name()}}, true, work.path);
    ASSERT_TRUE(ui.waitForOutput("Benchmarking AGC...")) << ui.output;
    const auto lost_at = std::chrono::steady_clock::now();
    server.end(SIGKILL);
    EXPECT_TRUE(ui.waitForOutput("The display " + server.name() + " was lost", 10)) << ui.output;
    // Until the end has begun: on a loaded machine the system takes seconds more to release
    // what the program held.
    EXPECT_TRUE(ui.waitUntilEnding(10)) << ui.output;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - lost_at).count();
    EXPECT_LT(seconds, 10.0) << ui.output;
    EXPECT_EQ(ui.waitForExit(), 1) << ui.output;
    EXPECT_EQ(ui.output.find("hanging on exit"), std::string::npos) << ui.output;
    EXPECT_FALSE(std::filesystem::exists(work.path + "/dsp_benchmark.png"));
}
