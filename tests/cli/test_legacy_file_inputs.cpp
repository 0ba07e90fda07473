// What the tessary program reads its samples or frames from, when that is no ordinary
// recording: a named pipe nobody writes into yet, which a run waits on saying so while Ctrl-C
// and its time limit still end it, and whose late writer is played as any recording; and a
// recording that holds no sample, refused at the start rather than played round forever.

#include "cli/legacy_support.h"
#include "pipeline/test_modules.h"
#include "support/failing_reads.h"
#include "support/loopback_server.h"
#include "support/stalling_fuse.h"
#include "support/stalling_reads.h"
#include "support/timing.h"
#include "support/zstd_streams.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <thread>

#include <sys/stat.h>

namespace file_inputs_test
{
    using namespace test_legacy;

    constexpr int PIPE_RATE = 100000;
    // The time limit of a run whose read of its recording stalls part way: long enough that
    // even a loaded machine has started the run's chain and reached the stalled read by then.
    constexpr int STALLED_RUN_LIMIT_S = 6;
    constexpr int PIPE_SAMPLES = 20000;
    const std::string WAITS = "Waiting for a program to write into the named pipe ";

    // How a run that waits for a pipe's writer is brought to its end.
    enum class Ending
    {
        CTRL_C,      // SIGINT while it waits
        TIME_LIMIT,  // its --timeout, while it still waits
        LATE_WRITER, // a writer sends everything and leaves; the run goes on to its time limit
        SILENT_WRITER, // a writer sends the start of a header and holds the pipe, silent
    };

    struct PipeCase
    {
        std::string name;
        std::vector<std::string> args; // the command line, reading the pipe named by `pipe`
        std::string pipe;
        Ending ending;
        std::string input; // what the late writer sends
        std::string says;  // once it ended
        int status = 0;    // -1: ended by `signal`
        int signal = 0;
    };

    // A live or record run on a stream that ends without a sample.
    struct EmptyStream
    {
        std::string name;
        std::vector<std::string> args;
        std::string pipe, sent; // the pipe's writer sends `sent` (a file, or nothing)
        std::string reason;
        std::string made; // the live output folder, or the recording, that must hold no file
    };

    class FileInputs : public ::testing::Test
    {
    protected:
        Installation inst;
        std::vector<float> values = makeCf32(PIPE_SAMPLES, 17);
        std::string samples = inst.work.file("samples.cf32");

        void SetUp() override { writeCf32(samples, values); }

        std::string pipeAt(const std::string &name)
        {
            const std::string path = inst.work.file(name);
            EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
            return path;
        }

        std::vector<std::string> fileSource(const std::string &file, const std::string &format) const
        {
            return {"--source", "file", "--file_path", file, "--baseband_type", format, "--samplerate", std::to_string(PIPE_RATE), "--frequency", "100000000"};
        }

        std::vector<std::string> live(const std::string &out, const std::string &file, const std::string &format, std::vector<std::string> extra = {})
        {
            std::vector<std::string> args = {"legacy", "live", "test_link", inst.work.file(out), "--fft_enable", "false"};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<std::string> source = fileSource(file, format);
            args.insert(args.end(), source.begin(), source.end());
            return args;
        }

        std::vector<std::string> record(const std::string &name, const std::string &file, const std::string &format, std::vector<std::string> extra = {})
        {
            std::vector<std::string> args = {"legacy", "record", inst.work.file(name), "--baseband_format", "cf32", "--fft_enable", "false"};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<std::string> source = fileSource(file, format);
            args.insert(args.end(), source.begin(), source.end());
            return args;
        }

        // A stereo 16-bit WAV file of `frames` (hex), as Python's wave module writes it.
        ProgramResult writeWav(const std::string &path, const std::string &frames)
        {
            return python({"-c",
                           "import sys, wave\n"
                           "w = wave.open(sys.argv[1], 'wb'); w.setnchannels(2); w.setsampwidth(2); w.setframerate(100000)\n"
                           "w.writeframes(bytes.fromhex(sys.argv[2])); w.close()\n",
                           path, frames});
        }

        // Run `n` of several started at once, with a home folder of its own: their starts
        // would otherwise wait for each other's hold of the one user database, seconds each on
        // a loaded machine.
        std::unique_ptr<Background> startAlone(const std::vector<std::string> &args, const std::string &name)
        {
            const std::string home = inst.work.file("home_" + name);
            fs::create_directories(home);
            return std::make_unique<Background>(inst, args, inst.work.file("log_" + name), std::map<std::string, std::string>{{"HOME", home}});
        }

        // Writes `file` (nothing, when empty) into `pipe` as cat does, any program that
        // writes into a pipe: its open waits for the reader, its writes for the reader to take
        // them, and its exit ends the stream. The open is bounded too: a reader that went away
        // never opens it. True once all was taken.
        static bool feed(const std::string &pipe, const std::string &file)
        {
            int status = -1;
            test_support::runCommand("timeout 20 sh -c 'cat \"$0\" > \"$1\"' " + test_support::shellQuote(file.empty() ? "/dev/null" : file) + " " +
                                         test_support::shellQuote(pipe),
                                     &status);
            return status == 0;
        }

        // Feeds `pipe` once `run` says it waits for its writer.
        static void feedOnceWaiting(Background &run, const std::string &pipe, const std::string &file)
        {
            ASSERT_TRUE(run.waitForOutput(WAITS + pipe + "...", 20)) << run.output();
            EXPECT_TRUE(feed(pipe, file)) << "the writer was not read to its end\n" << run.output();
        }

        // Runs the cases at once, feeding each pipe once its run waits for it, and expects
        // each run to fail once its stream ended, saying why, and leave nothing in `made`.
        void expectFailuresCommittingNothing(const std::vector<EmptyStream> &cases)
        {
            std::vector<std::unique_ptr<Background>> runs;
            for (size_t i = 0; i < cases.size(); i++)
                runs.push_back(startAlone(cases[i].args, std::to_string(i)));
            for (size_t i = 0; i < cases.size(); i++)
            {
                const EmptyStream &c = cases[i];
                SCOPED_TRACE(c.name);
                if (!c.pipe.empty())
                    feedOnceWaiting(*runs[i], c.pipe, c.sent);
            }
            for (size_t i = 0; i < cases.size(); i++)
            {
                const EmptyStream &c = cases[i];
                SCOPED_TRACE(c.name);
                EXPECT_EQ(runs[i]->wait(20), 1) << runs[i]->output();
                const std::string log = runs[i]->output();
                EXPECT_NE(log.find("The source failed: " + c.reason + ". Stopping."), std::string::npos) << log;
                EXPECT_EQ(log.find("Timeout is over!"), std::string::npos) << log;
                EXPECT_EQ(filesIn(c.made), std::vector<std::string>{}) << log;
            }
        }

        // A compressed 16-bit ZIQ header at PIPE_RATE, without annotation.
        static std::string ziqHeader()
        {
            const uint64_t rate = PIPE_RATE, no_annotation = 0;
            return "ZIQ_" + std::string("\x01\x10", 2) + std::string((const char *)&rate, 8) + std::string((const char *)&no_annotation, 8);
        }

        // The files under `folder` (or `folder` itself, when it is one), by name; but the
        // parameters the test demodulator notes as it starts, which are no result.
        static std::vector<std::string> filesIn(const std::string &folder)
        {
            std::vector<std::string> found;
            std::error_code ec;
            if (fs::is_regular_file(folder, ec))
                return {folder};
            for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                if (!it->is_directory(ec) && it->path().filename() != "test_link.demod_params.json")
                    found.push_back(it->path().string());
            return found;
        }

        // The soft bytes the test demodulator makes of the samples, each once.
        std::string expectedSoft()
        {
            std::vector<int8_t> soft;
            test_pipeline::samplesToSoft((const complex_t *)values.data(), (int)values.size() / 2, 100, soft);
            return std::string(soft.begin(), soft.end());
        }

        static std::string withExtension(const std::string &dir, const std::string &extension)
        {
            std::error_code ec;
            for (auto &e : fs::directory_iterator(dir, ec))
                if (e.path().extension() == extension)
                    return e.path().string();
            return "";
        }

        // A run whose read of `recording` stalled said that the input stopped answering, and
        // ended without it: after its stop (Ctrl-C, or its 2 s time limit), or, `at_start`,
        // as it was starting, without a word of an end.
        // Waits for the run's read to stall, then ends it with Ctrl-C when `ctrl_c` (else its
        // time limit ends it).
        void stopAtItsStall(Background &run, const std::function<bool()> &stalled, bool ctrl_c)
        {
            ASSERT_TRUE(test_support::waitUntil(stalled)) << run.output();
            if (!ctrl_c)
                return;
            ASSERT_TRUE(run.waitUntilCatching(SIGINT, 20)) << run.output();
            run.signal(SIGINT);
        }

        void expectEndedWithoutTheRead(const std::string &log, const std::string &recording, bool at_start, bool ctrl_c)
        {
            const size_t said = log.find("The input stopped answering (a read of " + recording + " has not returned for ");
            EXPECT_NE(said, std::string::npos) << log;
            if (at_start)
            {
                EXPECT_NE(log.find(") as the run was starting: ending without waiting for it", said), std::string::npos) << log;
                EXPECT_EQ(log.find("Timeout is over!"), std::string::npos) << log;
                return;
            }
            const size_t stop = ctrl_c ? log.find("Signal Received. Stopping.") : timeLimitSaid(log, STALLED_RUN_LIMIT_S);
            EXPECT_NE(stop, std::string::npos) << log;
            EXPECT_LT(stop, said) << log;
            EXPECT_NE(log.find("): ending without waiting for it", said), std::string::npos) << log;
        }

        // What a run made of the samples before their read stalled at byte `stall_at` is there,
        // whole, under its own name: the recording `made` (its first block at least), or the
        // frames decoded into the folder `made`.
        void expectMadeBeforeTheStall(const std::string &made, long long stall_at, const std::string &log)
        {
            const std::string kept = fs::is_directory(made) ? withExtension(made, ".copy") : made;
            ASSERT_FALSE(kept.empty()) << log;
            const std::string bytes = test_support::readFile(kept);
            if (fs::is_directory(made))
            {
                EXPECT_GT(bytes.size(), 0u) << log;
                EXPECT_TRUE(bytes == expectedSoft().substr(0, bytes.size())) << log;
                return;
            }
            EXPECT_GE(bytes.size(), 8193u * 8) << log;
            EXPECT_LE(bytes.size(), (size_t)stall_at) << log;
            EXPECT_TRUE(bytes == test_support::readFile(samples).substr(0, bytes.size())) << log;
            EXPECT_FALSE(fs::exists(made + ".part")) << log;
        }

        // Runs the cases at once, each on its own pipe, brings each to its end and checks how
        // it ended; returns the ended runs for the caller's checks of what they made.
        std::vector<std::unique_ptr<Background>> runEach(const std::vector<PipeCase> &cases)
        {
            std::vector<std::unique_ptr<Background>> runs;
            std::vector<std::unique_ptr<test_support::ChildProcess>> silent; // ended with the test
            for (size_t i = 0; i < cases.size(); i++)
                runs.push_back(std::make_unique<Background>(inst, cases[i].args, inst.work.file("log_" + std::to_string(i))));
            for (size_t i = 0; i < cases.size(); i++)
            {
                const PipeCase &c = cases[i];
                Background &run = *runs[i];
                SCOPED_TRACE(c.name);
                EXPECT_TRUE(run.waitForOutput(WAITS + c.pipe + "...", 20)) << run.output();
                if (c.ending == Ending::CTRL_C)
                {
                    // A command that takes Ctrl-C itself takes it from its run's loop on; before
                    // that, as any command without a handler, it ends by the signal.
                    if (c.signal == 0)
                        EXPECT_TRUE(run.waitUntilCatching(SIGINT, 20)) << run.output();
                    run.signal(SIGINT);
                }
                else if (c.ending == Ending::SILENT_WRITER)
                    silent.push_back(std::make_unique<test_support::ChildProcess>(
                        std::vector<std::string>{"/bin/sh", "-c", "exec > \"$0\"; printf RIFF; exec sleep 60", c.pipe}, false));
                else if (c.ending == Ending::LATE_WRITER)
                    EXPECT_TRUE(feed(c.pipe, c.input)) << "the writer was not read to its end\n" << run.output();
            }
            for (size_t i = 0; i < cases.size(); i++)
            {
                const PipeCase &c = cases[i];
                Background &run = *runs[i];
                SCOPED_TRACE(c.name);
                EXPECT_EQ(run.wait(20), c.status) << run.output();
                EXPECT_EQ(run.end_signal, c.signal) << run.output();
                EXPECT_NE(run.output().find(c.says), std::string::npos) << run.output();
            }
            return runs;
        }
    };

    // With a pipe that is never written into, or written into only once the run waits: live,
    // as each ending ends it, also while a writer holds the pipe in silence. The written
    // samples are decoded each once, in order; and once they ended the run sleeps until its
    // time limit rather than read nothing at full speed.
    TEST_F(FileInputs, LiveOnANamedPipeStopsWhileItWaitsAndPlaysALateWriter)
    {
        const std::string late = pipeAt("late.cf32"), silent = pipeAt("silent.wav");
        const std::vector<PipeCase> cases = {
            {"Ctrl-C", live("ctrl_c", pipeAt("ctrl_c.cf32"), "cf32"), inst.work.file("ctrl_c.cf32"), Ending::CTRL_C, "", "Signal Received. Stopping."},
            {"time limit", live("limit", pipeAt("limit.cf32"), "cf32", {"--timeout", "2"}), inst.work.file("limit.cf32"), Ending::TIME_LIMIT, "",
             "s >= 2s) Stopping."},
            {"late writer", live("late", late, "cf32", {"--timeout", "4"}), late, Ending::LATE_WRITER, samples,
             late + " has ended: no more samples come through it"},
            {"silent writer", live("silent", silent, "wav", {"--timeout", "2"}), silent, Ending::SILENT_WRITER, "", "s >= 2s) Stopping."},
        };
        auto runs = runEach(cases);
        EXPECT_EQ(runs[3]->output().find("Unusable"), std::string::npos) << "a stop is no fault of the recording\n" << runs[3]->output();
        const std::string log = runs[2]->output();
        EXPECT_EQ(test_support::readFile(withExtension(inst.work.file("late"), ".copy")), expectedSoft()) << log;
        // Most of 4 s with nothing more to read: a loop that reads on without a pause takes a
        // core for it (2 to 3.5 s of processor time), a run that sleeps about 0.15 s.
        EXPECT_LT(runs[2]->cpu_seconds, 1.0) << log;
    }

    // The same for record: the late writer's samples are recorded each once, as they came.
    TEST_F(FileInputs, RecordOnANamedPipeStopsWhileItWaitsAndRecordsALateWriter)
    {
        const std::string late = pipeAt("late.cf32");
        const std::vector<PipeCase> cases = {
            {"Ctrl-C", record("ctrl_c", pipeAt("ctrl_c.cf32"), "cf32"), inst.work.file("ctrl_c.cf32"), Ending::CTRL_C, "", "Signal Received. Stopping."},
            {"time limit", record("limit", pipeAt("limit.cf32"), "cf32", {"--timeout", "2"}), inst.work.file("limit.cf32"), Ending::TIME_LIMIT, "",
             "s >= 2s) Stopping."},
            {"late writer", record("recorded", late, "cf32", {"--timeout", "4"}), late, Ending::LATE_WRITER, samples,
             late + " has ended: no more samples come through it"},
        };
        auto runs = runEach(cases);
        const std::string log = runs[2]->output();
        EXPECT_TRUE(test_support::readFile(inst.work.file("recorded.cf32")) == test_support::readFile(samples)) << log;
        EXPECT_LT(runs[2]->cpu_seconds, 1.0) << log;
    }

    // The pipeline command on a pipe of soft symbols (its first module reads a file), and the
    // PSK demodulator on a baseband pipe: each says that it waits, Ctrl-C ends it as it ends the
    // command anywhere, and a late writer's data is processed to the end, as from a file.
    TEST_F(FileInputs, PipelineAndDemodulatorOnANamedPipeSayTheyWaitAndProcessALateWriter)
    {
        const std::string soft = inst.work.file("samples.soft");
        test_support::writeFile(soft, expectedSoft());
        const std::string late_soft = pipeAt("late.soft"), late_baseband = pipeAt("late_baseband.cf32");
        for (const char *out : {"ctrl_c", "soft_out"})
            fs::create_directories(inst.work.file(out));
        auto pipeline = [&](const std::string &pipe, const std::string &out) {
            return std::vector<std::string>{"pipeline", "test_link", "soft", pipe, inst.work.file(out)};
        };
        auto demodulate = [&](const std::string &input, const std::string &out) {
            return std::vector<std::string>{"module", "psk_demod", input, inst.work.file(out), "--samplerate", std::to_string(PIPE_RATE), "--baseband_format", "cf32",
                                            "--constellation", "qpsk", "--symbolrate", "25000", "--rrc_alpha", "0.5", "--pll_bw", "0.004"};
        };
        const std::vector<PipeCase> cases = {
            {"soft, Ctrl-C", pipeline(pipeAt("ctrl_c.soft"), "ctrl_c"), inst.work.file("ctrl_c.soft"), Ending::CTRL_C, "", WAITS, -1, SIGINT},
            {"soft, late writer", pipeline(late_soft, "soft_out"), late_soft, Ending::LATE_WRITER, soft, "Using input file " + late_soft},
            {"baseband, late writer", demodulate(late_baseband, "from_pipe"), late_baseband, Ending::LATE_WRITER, samples, "Using input baseband " + late_baseband},
        };
        auto runs = runEach(cases);
        EXPECT_EQ(test_support::readFile(withExtension(inst.work.file("soft_out"), ".copy")), expectedSoft()) << runs[1]->output();
        ProgramResult from_file = inst.run(demodulate(samples, "from_file"));
        ASSERT_EQ(from_file.status, 0) << from_file.output;
        const std::string symbols = test_support::readFile(inst.work.file("from_file.soft"));
        EXPECT_GT(symbols.size(), 0u);
        EXPECT_TRUE(test_support::readFile(inst.work.file("from_pipe.soft")) == symbols) << runs[2]->output();
    }
} // namespace file_inputs_test

namespace file_inputs_test
{
    // A recording with not one whole sample: refused by live and by record when the run starts,
    // naming it and saying why, with a failure status; never played round forever (a core or
    // more, until the time limit, for nothing). The WAV files are made by Python's wave module.
    TEST_F(FileInputs, ARecordingWithoutASampleIsRefusedAtTheStart)
    {
        const std::string empty = inst.work.file("empty.cs16"), cut = inst.work.file("cut.cs16");
        const std::string header = inst.work.file("header.wav"), cut_wav = inst.work.file("cut.wav");
        test_support::writeFile(empty, "");
        test_support::writeFile(cut, std::string("\x01\x02\x03", 3));
        ProgramResult made = python({"-c",
                                     "import sys, wave\n"
                                     "for path, frames in ((sys.argv[1], b''), (sys.argv[2], b'\\x01\\x02\\x03\\x04')):\n"
                                     "    w = wave.open(path, 'wb'); w.setnchannels(2); w.setsampwidth(2); w.setframerate(100000)\n"
                                     "    w.writeframes(frames); w.close()\n",
                                     header, cut_wav});
        ASSERT_EQ(made.status, 0) << made.output;
        fs::resize_file(cut_wav, fs::file_size(cut_wav) - 2); // the one sample cut in two

        struct Case
        {
            std::string name, file, format, reason;
        };
        const std::string ziq_header = inst.work.file("header.ziq");
        test_support::writeFile(ziq_header, ziqHeader());
        const std::vector<Case> files = {
            {"a 0-byte file", empty, "cs16", "it is empty"},
            {"a WAV header alone", header, "wav", "its WAV header is followed by none"},
            {"a ZIQ header alone", ziq_header, "ziq", "its ZIQ header is followed by none"},
            {"a file cut inside its first sample", cut, "cs16", "it ends inside its first sample (3 of the 4 bytes a cs16 sample takes)"},
            {"a WAV file cut inside its first sample", cut_wav, "wav", "it ends inside its first sample (2 of the 4 bytes a wav sample takes)"},
        };
        struct Run
        {
            std::string name, says, made; // the live output folder, or the recording
            std::unique_ptr<Background> program;
        };
        std::vector<Run> runs;
        for (size_t i = 0; i < files.size(); i++)
        {
            const Case &c = files[i];
            const std::string refusal = c.file + " holds no samples: " + c.reason;
            const std::string n = std::to_string(i);
            runs.push_back({"live, " + c.name, "Fatal error running pipeline/device : " + refusal, inst.work.file("live_" + n),
                            startAlone(live("live_" + n, c.file, c.format, {"--timeout", "3"}), "live_" + n)});
            runs.push_back({"record, " + c.name, "Fatal error starting device : " + refusal, inst.work.file("rec_" + n + ".cf32"),
                            startAlone(record("rec_" + n, c.file, c.format, {"--timeout", "3"}), "rec_" + n)});
        }
        for (Run &r : runs)
        {
            SCOPED_TRACE(r.name);
            EXPECT_EQ(r.program->wait(20), 1) << r.program->output();
            const std::string log = r.program->output();
            EXPECT_NE(log.find(r.says), std::string::npos) << log;
            EXPECT_EQ(log.find("Timeout is over!"), std::string::npos) << log;
            EXPECT_LT(r.program->cpu_seconds, 1.0) << log;
            EXPECT_EQ(filesIn(r.made), std::vector<std::string>{}) << "nothing recorded, nothing made";
        }
    }

    // A stream that ends without a whole sample (a device that reads as empty, a named pipe
    // whose writer sends nothing) is an empty recording: live and record fail once it ended,
    // naming it and saying why, rather than decode nothing until their time limit and end as
    // if it had played; and they commit nothing, as for a file of the same bytes.
    TEST_F(FileInputs, AStreamThatEndsWithoutASampleFailsLiveAndRecord)
    {
        const std::string nothing = pipeAt("nothing.cf32");
        expectFailuresCommittingNothing({
            {"live, /dev/null", live("live_null", "/dev/null", "cf32", {"--timeout", "15"}), "", "", "/dev/null holds no samples: it is empty",
             inst.work.file("live_null")},
            {"record, /dev/null", record("rec_null", "/dev/null", "cf32", {"--timeout", "15"}), "", "", "/dev/null holds no samples: it is empty",
             inst.work.file("rec_null.cf32")},
            {"live, a pipe given nothing", live("live_pipe", nothing, "cf32", {"--timeout", "15"}), nothing, "", nothing + " holds no samples: it is empty",
             inst.work.file("live_pipe")},
        });
    }

    // A named pipe given a WAV or a ZIQ header alone, the same: no frames, no recording (not
    // even its header), as the file of the same bytes, refused at the start, leaves none. Before,
    // the decoder beside the live demodulator committed an empty result, and record a recording
    // of its header alone.
    TEST_F(FileInputs, ANamedPipeGivenAHeaderAloneFailsLiveAndRecordCommittingNothing)
    {
        const std::string header = inst.work.file("header.wav"), ziq_header = inst.work.file("header.ziq");
        ProgramResult made = writeWav(header, "");
        ASSERT_EQ(made.status, 0) << made.output;
        test_support::writeFile(ziq_header, ziqHeader());
        struct Header
        {
            std::string file, format, reason;
        };
        std::vector<EmptyStream> cases;
        for (const Header &h : {Header{header, "wav", "its WAV header is followed by none"}, Header{ziq_header, "ziq", "its ZIQ header is followed by none"}})
        {
            // One named pipe each, as the runs go at once. Each ends on its pipe's end; its time
            // limit only ends a run that would otherwise wait for ever, however late its pipe is fed.
            const std::string n = std::to_string(cases.size());
            const std::string to_live = pipeAt("header_to_live_" + n + "." + h.format), to_record = pipeAt("header_to_record_" + n + "." + h.format);
            cases.push_back({"live, a pipe given a " + h.format + " header alone", live("live_" + n, to_live, h.format, {"--timeout", "60"}), to_live,
                             h.file, to_live + " holds no samples: " + h.reason, inst.work.file("live_" + n)});
            cases.push_back({"record, a pipe given a " + h.format + " header alone", record("rec_" + n, to_record, h.format, {"--timeout", "60"}),
                             to_record, h.file, to_record + " holds no samples: " + h.reason, inst.work.file("rec_" + n + ".cf32")});
        }
        expectFailuresCommittingNothing(cases);
    }

    // The neighbour of a header alone keeps what it made: a header and one sample through a
    // named pipe is played (live commits the frames of it, record a recording of that sample),
    // as before. (Files of one sample play as ever: ARecordingOfOneSampleCostsWhatARealOneCosts.)
    TEST_F(FileInputs, ANamedPipeGivenAHeaderAndOneSampleKeepsWhatItMade)
    {
        const std::string wav = inst.work.file("one.wav"), ziq = inst.work.file("one.ziq");
        ProgramResult made = writeWav(wav, "01020304");
        ASSERT_EQ(made.status, 0) << made.output;
        test_support::writeFile(ziq, ziqHeader() + test_support::zstdFrame(std::string("\x01\x02\x03\x04", 4)));
        struct Case
        {
            std::string name;
            std::vector<std::string> args;
            std::string pipe, sent, made;
            size_t bytes; // what `made` holds
            int port = 0; // a recording's status server, which tells once the sample was written
        };
        std::vector<Case> cases;
        for (const std::string &file : {wav, ziq})
        {
            const std::string format = fs::path(file).extension().string().substr(1), n = std::to_string(cases.size());
            const std::string to_live = pipeAt("one_to_live_" + n + "." + format), to_record = pipeAt("one_to_record_" + n + "." + format);
            cases.push_back({"live, " + format, live("live_" + n, to_live, format), to_live, file, inst.work.file("live_" + n + "/test_link.copy"), 2});
            const int port = test_support::freeLoopbackPort();
            ASSERT_GT(port, 0);
            cases.push_back({"record, " + format, record("rec_" + n, to_record, format, {"--http_server", std::to_string(port)}), to_record, file,
                             inst.work.file("rec_" + n + ".cf32"), 8, port});
        }
        std::vector<std::unique_ptr<Background>> runs;
        for (size_t i = 0; i < cases.size(); i++)
            runs.push_back(startAlone(cases[i].args, std::to_string(i)));
        for (size_t i = 0; i < cases.size(); i++)
        {
            const Case &c = cases[i];
            SCOPED_TRACE(c.name);
            Background &run = *runs[i];
            feedOnceWaiting(run, c.pipe, c.sent);
            EXPECT_TRUE(run.waitForOutput(c.pipe + " has ended: no more samples come through it", 20)) << run.output();
            // Live hands on what its stream still holds as it stops; the recorder writes as it
            // takes, so its count is waited for.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (c.port != 0 && std::chrono::steady_clock::now() < deadline)
            {
                const HttpReply api = httpGet(c.port, "/api");
                if (api.status == 200 && nlohmann::json::parse(api.body, nullptr, false).value("written", 0) >= (int)c.bytes)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            EXPECT_TRUE(run.waitUntilCatching(SIGINT, 20)) << run.output();
            run.signal(SIGINT);
        }
        for (size_t i = 0; i < cases.size(); i++)
        {
            const Case &c = cases[i];
            SCOPED_TRACE(c.name);
            EXPECT_EQ(runs[i]->wait(20), 0) << runs[i]->output();
            const std::string log = runs[i]->output();
            EXPECT_EQ(log.find("holds no samples"), std::string::npos) << log;
            std::error_code ec;
            EXPECT_EQ(fs::file_size(c.made, ec), c.bytes) << log;
        }
    }

    // A recording of one sample (4 bytes of cs16, a 48-byte WAV) plays as cheaply as a real
    // one: live, each run's processor time against the real recording's, all run at once.
    TEST_F(FileInputs, ARecordingOfOneSampleCostsWhatARealOneCosts)
    {
        const std::string one = inst.work.file("one.cs16"), one_wav = inst.work.file("one.wav");
        test_support::writeFile(one, std::string("\x01\x02\x03\x04", 4));
        ProgramResult made = writeWav(one_wav, "01020304");
        ASSERT_EQ(made.status, 0) << made.output;
        ASSERT_EQ(fs::file_size(one_wav), 48u);
        struct Case
        {
            std::string name, file, format;
        };
        const std::vector<Case> cases = {{"a real recording", samples, "cf32"}, {"one cs16 sample", one, "cs16"}, {"a WAV of one sample", one_wav, "wav"}};
        std::vector<std::unique_ptr<Background>> runs;
        for (size_t i = 0; i < cases.size(); i++)
            runs.push_back(std::make_unique<Background>(inst, live("cost_" + std::to_string(i), cases[i].file, cases[i].format, {"--timeout", "4"}),
                                                        inst.work.file("cost_log_" + std::to_string(i))));
        for (size_t i = 0; i < cases.size(); i++)
        {
            SCOPED_TRACE(cases[i].name);
            EXPECT_EQ(runs[i]->wait(30), 0) << runs[i]->output();
            EXPECT_NE(timeLimitSaid(runs[i]->output(), 4), std::string::npos) << runs[i]->output();
        }
        // Sent a sample a block, each paced alone, a one-sample recording took a core for the
        // whole run (2 to 4 s); filled blocks cost what the real recording's do (0.4 s).
        for (size_t i = 1; i < cases.size(); i++)
            EXPECT_LT(runs[i]->cpu_seconds, 2 * runs[0]->cpu_seconds + 0.4) << cases[i].name << "; the real recording took " << runs[0]->cpu_seconds << " s";
    }

    // ZIQ recordings whose samples are followed by 20 GiB of zeros (sparse here): one
    // preallocated, zeros from its header on, and one whose recorder crashed where the file
    // system kept the file's length. live and record end at their time limit and on Ctrl-C,
    // and the one without a sample is refused at once; before, each read on to the end of its
    // zeros first, seconds to tens of seconds a gigabyte, whatever the limit or the signal.
    TEST_F(FileInputs, ZiqRecordingsEndingInZerosEndAtTheTimeLimitAndOnCtrlC)
    {
        auto le64 = [](uint64_t v) { return std::string((const char *)&v, 8); };
        const std::string header = std::string("ZIQ_\x01\x20", 6) + le64(PIPE_RATE) + le64(0);
        const std::string crashed_bytes = header + test_support::zstdFlushedNeverEnded(std::string((const char *)values.data(), values.size() * 4));
        const std::string preallocated = inst.work.file("preallocated.ziq"), crashed = inst.work.file("crashed.ziq");
        test_support::writeFile(preallocated, header);
        test_support::writeFile(crashed, crashed_bytes);
        for (const std::string &f : {preallocated, crashed})
            fs::resize_file(f, 20ull << 30);

        const std::string refused = preallocated + " holds no samples: it is damaged before its first sample";
        const std::string stops = "The recording " + crashed + " stops at byte " + std::to_string(crashed_bytes.size()) + " without the end of its compressed stream";
        struct Case
        {
            std::string name;
            std::vector<std::string> args;
            bool ctrl_c;
            int status;
            std::string says;
        };
        const std::vector<Case> cases = {
            {"live, preallocated, time limit", live("pre_live", preallocated, "ziq", {"--timeout", "3"}), false, 1, "Fatal error running pipeline/device : " + refused},
            {"record, preallocated, time limit", record("pre_rec", preallocated, "ziq", {"--timeout", "3"}), false, 1, "Fatal error starting device : " + refused},
            {"live, preallocated, Ctrl-C", live("pre_live_c", preallocated, "ziq"), true, 1, ""},
            {"live, crashed, time limit", live("crash_live", crashed, "ziq", {"--timeout", "3"}), false, 0, "s >= 3s) Stopping."},
            {"record, crashed, time limit", record("crash_rec", crashed, "ziq", {"--timeout", "3"}), false, 0, "s >= 3s) Stopping."},
            {"live, crashed, Ctrl-C", live("crash_live_c", crashed, "ziq"), true, 0, "Signal Received. Stopping."},
            {"record, crashed, Ctrl-C", record("crash_rec_c", crashed, "ziq"), true, 0, "Signal Received. Stopping."},
        };
        const auto started = std::chrono::steady_clock::now();
        std::vector<std::unique_ptr<Background>> runs;
        for (size_t i = 0; i < cases.size(); i++)
            runs.push_back(std::make_unique<Background>(inst, cases[i].args, inst.work.file("zeros_log_" + std::to_string(i))));
        for (size_t i = 0; i < cases.size(); i++)
            if (cases[i].ctrl_c)
            {
                SCOPED_TRACE(cases[i].name);
                if (cases[i].status == 0)
                {
                    // Taken by the run's loop, once the zeros were met: they are read again on
                    // every round of the file.
                    EXPECT_TRUE(runs[i]->waitUntilCatching(SIGINT, 20)) << runs[i]->output();
                    EXPECT_TRUE(runs[i]->waitForOutput(stops, 20)) << runs[i]->output();
                }
                runs[i]->signal(SIGINT);
            }
        // Each ends well within this, however loaded the machine (15 s at most with seven runs
        // on two cores beside four spinning processes); reading the zeros to their end took
        // 90 s (the preallocated one) and minutes (the crashed one).
        const double bound = 45;
        for (size_t i = 0; i < cases.size(); i++)
        {
            const Case &c = cases[i];
            SCOPED_TRACE(c.name);
            const double left = bound - std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const int status = runs[i]->wait(std::max(left, 0.1));
            const std::string log = runs[i]->output();
            if (c.says.empty())
            {
                // Refused at once, or ended by a Ctrl-C that came first, before the run took it.
                EXPECT_TRUE(status == 1 || runs[i]->end_signal == SIGINT) << log;
                continue;
            }
            EXPECT_EQ(status, c.status) << log;
            EXPECT_NE(log.find(c.says), std::string::npos) << log;
            if (c.status == 0)
                EXPECT_NE(log.find(stops), std::string::npos) << log;
        }
    }
} // namespace file_inputs_test

namespace file_inputs_test
{
    // A recording whose disk fails part-way (Input/output error from the kernel, as strace
    // makes it answer): live and record stop at once rather than play on or go round an end
    // that is none, keep what they decoded or recorded, and end with a failure naming the file
    // and the reason.
    TEST_F(FileInputs, AReadErrorPartWayEndsLiveAndRecordKeepingWhatTheyMade)
    {
        if (const std::string why = test_support::whyReadsCannotBeFailedByStrace(); !why.empty())
            GTEST_SKIP() << why;
        // The 20th read comes after about a second of playing: samples reached the recording
        // and the decoder before, whenever they started.
        struct Case
        {
            std::string name;
            std::vector<std::string> args;
            std::string kept; // a file, or the folder holding the frames
        };
        const std::vector<Case> cases = {
            {"live", live("live", samples, "cf32", {"--timeout", "15"}), inst.work.file("live")},
            {"record", record("rec", samples, "cf32", {"--timeout", "15"}), inst.work.file("rec.cf32")},
        };
        for (const Case &c : cases)
        {
            SCOPED_TRACE(c.name);
            const ProgramResult r = test_support::runProgram(test_support::withReadsFailing(samples, 20, inst.command(c.args)), {{"HOME", inst.home.path}}, {},
                                                             inst.work.path);
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_NE(r.output.find("The source failed: Could not read " + samples + ": Input/output error. Stopping."), std::string::npos) << r.output;
            EXPECT_EQ(r.output.find("Timeout is over!"), std::string::npos) << r.output;
            EXPECT_EQ(r.output.find("holds no samples"), std::string::npos) << r.output;
            const std::string kept = fs::is_directory(c.kept) ? withExtension(c.kept, ".copy") : c.kept;
            ASSERT_FALSE(kept.empty()) << r.output;
            const std::string bytes = test_support::readFile(kept);
            EXPECT_GT(bytes.size(), 0u) << r.output;
            if (c.name == "live")
            {
                // The soft symbols of the samples played, from the first on.
                const std::string soft = expectedSoft();
                EXPECT_TRUE(bytes.substr(0, std::min(bytes.size(), soft.size())) == soft.substr(0, std::min(bytes.size(), soft.size()))) << r.output;
            }
            else
                EXPECT_EQ(bytes.size() % 8, 0u);
        }
    }

    // A ZIQ of pzstd's frames (-3) with skippable frames (notes, holding no samples) of 50,
    // 39 and 1 MiB after the first, second and third: record plays every sample of it, round
    // after round, without a word. Before, the 50 MiB one ended each round, and the recording
    // went round the first frame alone.
    TEST_F(FileInputs, RecordPlaysAZiqWithSkippableFramesWhole)
    {
        const std::string raw((const char *)values.data(), values.size() * sizeof(float));
        const uint64_t rate = PIPE_RATE, no_annotation = 0;
        const std::string header = "ZIQ_" + std::string("\x01\x20", 2) + std::string((const char *)&rate, 8) + std::string((const char *)&no_annotation, 8);
        const size_t per = raw.size() / 8 / 3 * 8;
        constexpr uint32_t MIB = 1 << 20;
        const std::string ziq = inst.work.file("notes.ziq");
        test_support::pzstdFramesWithSkippableOnes(ziq, header, {raw.substr(0, per), raw.substr(per, per), raw.substr(2 * per)}, {0, 50 * MIB, 39 * MIB, MIB});
        const ProgramResult r = inst.run(record("notes", ziq, "ziq", {"--timeout", "1"}));
        ASSERT_EQ(r.status, 0) << r.output;
        const std::string recorded = test_support::readFile(inst.work.file("notes.cf32"));
        ASSERT_GE(recorded.size(), raw.size()) << "a second holds five rounds of the file\n" << r.output;
        EXPECT_TRUE(roundsOf(recorded, raw)) << r.output;
        EXPECT_EQ(r.output.find("The recording " + ziq), std::string::npos) << r.output;
    }

    // A ZIQ recording whose compressed stream never ended, through a named pipe: live plays
    // every sample and warns once of the end it lacks, as from its file; the end of the pipe
    // stays an end while the source waits on, never reported as damage.
    TEST_F(FileInputs, AnUnendedZiqThroughANamedPipeIsWarnedAboutAlone)
    {
        const std::string ziq = inst.work.file("unended.ziq");
        const uint64_t rate = PIPE_RATE, no_annotation = 0;
        const std::string raw((const char *)values.data(), values.size() * sizeof(float));
        test_support::writeFile(ziq, "ZIQ_" + std::string("\x01\x20", 2) + std::string((const char *)&rate, 8) + std::string((const char *)&no_annotation, 8) +
                                         test_support::zstdFlushedNeverEnded(raw));
        const std::string pipe = pipeAt("zf");
        const std::vector<PipeCase> cases = {
            {"unended ZIQ", live("zf_out", pipe, "ziq", {"--timeout", "3"}), pipe, Ending::LATE_WRITER, ziq,
             "The recording " + pipe + " stops at byte " + std::to_string(fs::file_size(ziq)) + " without the end of its compressed stream"},
        };
        auto runs = runEach(cases);
        const std::string log = runs[0]->output();
        EXPECT_EQ(log.find("is damaged"), std::string::npos) << log;
        EXPECT_EQ(log.find("stops at byte"), log.rfind("stops at byte")) << log;
        EXPECT_EQ(test_support::readFile(withExtension(inst.work.file("zf_out"), ".copy")), expectedSoft()) << log;
    }
} // namespace file_inputs_test

namespace file_inputs_test
{
    // A recording on a file system that stops answering: a read past a byte offset never
    // returns (as a network share that went away gives it). Live and record end at their time
    // limit or on Ctrl-C as ever, keep and commit what they decoded or recorded, and then end
    // the process a few seconds later, saying that the input stopped answering, rather than
    // wait for that read for as long as it takes. Before, they said they stopped and stayed,
    // one thread in the read and the others waiting to join it, deaf to another Ctrl-C. A read
    // that stalls from the first byte holds the source's start, before the run: its time limit
    // ends it the same way.
    TEST_F(FileInputs, ARecordingWhoseReadNeverReturnsEndsLiveAndRecordOnceTheirResultsAreKept)
    {
        // Past the first block of 8193 samples (65,544 bytes): the second one never comes.
        constexpr long long PART_WAY = 100000;
        const std::string recording = fs::canonical(samples).string();
        struct Case
        {
            std::string name;
            std::vector<std::string> args;
            std::string kept; // a file, or the folder holding the frames; empty: nothing is made
            bool ctrl_c;      // else the time limit ends the run
            long long stall_at = PART_WAY;
        };
        const std::vector<Case> cases = {
            {"live, time limit", live("live_limit", recording, "cf32", {"--timeout", std::to_string(STALLED_RUN_LIMIT_S)}), inst.work.file("live_limit"), false},
            {"live, Ctrl-C", live("live_ctrl_c", recording, "cf32"), inst.work.file("live_ctrl_c"), true},
            {"record, time limit", record("rec_limit", recording, "cf32", {"--timeout", std::to_string(STALLED_RUN_LIMIT_S)}), inst.work.file("rec_limit.cf32"), false},
            {"record, Ctrl-C", record("rec_ctrl_c", recording, "cf32"), inst.work.file("rec_ctrl_c.cf32"), true},
            {"live, its first read", live("live_start", recording, "cf32", {"--timeout", std::to_string(STALLED_RUN_LIMIT_S)}), "", false, 0},
        };
        std::vector<std::unique_ptr<Background>> runs;
        for (size_t i = 0; i < cases.size(); i++)
            runs.push_back(std::make_unique<Background>(inst, cases[i].args, inst.work.file("stall_log_" + std::to_string(i)),
                                                        test_support::stallingReadsOf(recording, cases[i].stall_at, inst.work.file("stalled_" + std::to_string(i)))));
        for (size_t i = 0; i < cases.size(); i++)
        {
            SCOPED_TRACE(cases[i].name);
            ASSERT_NO_FATAL_FAILURE(stopAtItsStall(*runs[i], [&] { return fs::exists(inst.work.file("stalled_" + std::to_string(i))); }, cases[i].ctrl_c));
        }
        for (size_t i = 0; i < cases.size(); i++)
        {
            const Case &c = cases[i];
            SCOPED_TRACE(c.name);
            EXPECT_EQ(runs[i]->wait(30), 1) << runs[i]->output();
            const std::string log = runs[i]->output();
            expectEndedWithoutTheRead(log, recording, c.kept.empty(), c.ctrl_c);
            if (!c.kept.empty())
                expectMadeBeforeTheStall(c.kept, PART_WAY, log);
        }
    }
    // The same on a FUSE file system whose server took the read and never answers it, where the
    // kernel keeps whatever thread made the read (not even SIGKILL frees it) until the server
    // answers. The program's reads of its recording are a helper process's, so that hold keeps
    // the helper alone: the run still stops at its time limit or on Ctrl-C, commits what it
    // made, and ends a few seconds later with status 1, saying that the input stopped
    // answering, while the server still holds the read; nothing of the run (its output) stays
    // open in the helper. A read held from the first byte holds the start: it ends the same way.
    TEST_F(FileInputs, ARecordingWhoseFileSystemHoldsItsReadEndsTheRunWhileTheReadIsHeld)
    {
        constexpr long long PART_WAY = 100000;
        struct Case
        {
            std::string name;
            std::string out;  // the recording made, or the folder of the frames; empty: nothing is made
            bool record;
            bool ctrl_c;      // else the time limit ends the run
            long long stall_at = PART_WAY;
        };
        const std::vector<Case> cases = {
            {"record, time limit", "rec_fuse", true, false},
            {"live, time limit", "live_fuse", false, false},
            {"live, Ctrl-C", "live_fuse_ctrl_c", false, true},
            {"live, its first read", "live_fuse_start", false, false, 0},
        };
        // Declared first, so ended last: a run still held (were the hold to keep it) is reaped
        // only once its server answered.
        std::vector<std::unique_ptr<Background>> runs;
        std::vector<std::unique_ptr<test_support::StallingFuse>> servers;
        for (const Case &c : cases)
        {
            servers.push_back(std::make_unique<test_support::StallingFuse>(samples, c.stall_at));
            if (!servers.back()->usable())
                GTEST_SKIP() << "No FUSE file system can be mounted here (it needs /dev/fuse and root)";
            const std::string path = servers.back()->path();
            const std::vector<std::string> limit = c.ctrl_c ? std::vector<std::string>{} : std::vector<std::string>{"--timeout", std::to_string(STALLED_RUN_LIMIT_S)};
            runs.push_back(std::make_unique<Background>(inst, c.record ? record(c.out, path, "cf32", limit) : live(c.out, path, "cf32", limit),
                                                        inst.work.file(c.out + ".log")));
        }
        for (size_t i = 0; i < cases.size(); i++)
        {
            SCOPED_TRACE(cases[i].name);
            ASSERT_NO_FATAL_FAILURE(stopAtItsStall(*runs[i], [&] { return servers[i]->stalled(); }, cases[i].ctrl_c));
        }
        for (size_t i = 0; i < cases.size(); i++)
        {
            const Case &c = cases[i];
            SCOPED_TRACE(c.name);
            const std::string log_path = inst.work.file(c.out + ".log");
            EXPECT_EQ(runs[i]->wait(20), 1) << runs[i]->output();
            EXPECT_TRUE(servers[i]->stalled()); // never answered: the server holds the read still
            EXPECT_TRUE(test_support::holdersOf(log_path).empty()) << "the run's output is held open after its end";
            const std::string log = runs[i]->output();
            EXPECT_EQ(log.find("The system keeps the thread"), std::string::npos) << log;
            expectEndedWithoutTheRead(log, servers[i]->path(), c.stall_at == 0, c.ctrl_c);
            if (c.stall_at != 0)
                expectMadeBeforeTheStall(inst.work.file(c.record ? c.out + ".cf32" : c.out), c.stall_at, log);
        }
    }
} // namespace file_inputs_test
