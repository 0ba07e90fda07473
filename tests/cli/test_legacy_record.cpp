// The legacy record command run by the tessary program on the built-in file source: every
// recorded format against numpy's scaling or sox's conversion of the source, the status
// server while it records, and a clean stop on SIGINT.

#include "cli/legacy_support.h"
#include "support/loopback_server.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace test_legacy;

namespace
{
    constexpr int RATE = 100000;
    constexpr int SOURCE_SAMPLES = 20000; // 0.2 s: every recording wraps around it

    class Record : public ::testing::Test
    {
    protected:
        Installation inst;
        std::string input = inst.work.file("input.cf32");

        void SetUp() override { writeCf32(input, makeCf32(SOURCE_SAMPLES, 5)); }

        std::vector<std::string> recordArgs(const std::string &name, const std::string &format, std::vector<std::string> extra = {})
        {
            std::vector<std::string> args = {"legacy", "record", inst.work.file(name), "--source", "file", "--file_path", input,
                                             "--baseband_type", "cf32", "--samplerate", std::to_string(RATE), "--frequency", "137.1e6",
                                             "--baseband_format", format, "--fft_size", "256"};
            args.insert(args.end(), extra.begin(), extra.end());
            return args;
        }

        std::string check(const std::string &format, const std::string &recording, int rate = RATE)
        {
            ProgramResult r = python({scriptPath("check_recording.py"), input, format, recording, std::to_string(rate)});
            return r.output;
        }
    };
} // namespace

TEST_F(Record, EveryFormatMatchesAnIndependentConversion)
{
    struct Case
    {
        std::string format;    // as given on the command line
        std::string extension; // of the file made
        std::string reference; // format name for the checking script
    };
    const std::vector<Case> cases = {
        {"cf32", "cf32", "cf32"}, {"cs32", "cs32", "cs32"}, {"cs16", "cs16", "cs16"},
        {"s8", "cs8", "cs8"},     {"wav", "wav", "wav"},    {"wav16", "wav", "wav"}, // the spelling the usage text shows
    };
    // All at once: each records for a second or two.
    std::vector<std::unique_ptr<Background>> runs;
    for (size_t i = 0; i < cases.size(); i++)
        runs.push_back(std::make_unique<Background>(inst, recordArgs("rec" + std::to_string(i), cases[i].format, {"--timeout", "2"}),
                                                    inst.work.file("log" + std::to_string(i))));
    for (size_t i = 0; i < cases.size(); i++)
    {
        SCOPED_TRACE(cases[i].format);
        ASSERT_EQ(runs[i]->wait(20), 0) << runs[i]->output();
        EXPECT_NE(runs[i]->output().find("Timeout is over!"), std::string::npos);
    }
    // The checks, all at once too.
    const std::vector<std::string> verdicts = test_support::runTogether(cases.size(), [&](size_t i) {
        return check(cases[i].reference, inst.work.file("rec" + std::to_string(i) + "." + cases[i].extension));
    });
    for (size_t i = 0; i < cases.size(); i++)
    {
        SCOPED_TRACE(cases[i].format);
        const std::string &verdict = verdicts[i];
        EXPECT_EQ(verdict.rfind("OK ", 0), 0u) << verdict;
        // Longer than the source, so the recording went round it at least once.
        EXPECT_GT(std::atoi(verdict.c_str() + 3), SOURCE_SAMPLES) << verdict;
    }
}

TEST_F(Record, StatusServerWhileRecordingThenSigintCompletesTheFile)
{
    int port = test_support::freeLoopbackPort();
    ASSERT_GT(port, 0);
    // A name with HTML in it ends up in the page title: it must come out escaped.
    const std::string name = "rec<b>&";
    Background run(inst, recordArgs(name, "wav", {"--http_server", std::to_string(port)}), inst.work.file("log"));
    ASSERT_TRUE(run.waitForOutput("Start webserver on 127.0.0.1:" + std::to_string(port), 15)) << run.output();

    HttpReply api;
    // However long the first samples take on a loaded machine; the deadline only ends a run
    // that would never record.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline)
    {
        api = httpGet(port, "/api");
        if (api.status == 200 && nlohmann::json::parse(api.body, nullptr, false).value("written", 0) > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(api.status, 200) << run.output();
    EXPECT_EQ(api.header("Content-Type"), "application/json; charset=utf-8");
    ASSERT_TRUE(validJson(api.body)) << api.body;
    nlohmann::json doc = nlohmann::json::parse(api.body);
    EXPECT_GT(doc["written"].get<uint64_t>(), 0u);
    EXPECT_EQ(doc["written_raw"], 0);
    EXPECT_EQ(doc["fft_values"].size(), 256u);

    HttpReply page = httpGet(port, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("rec&lt;b&gt;&amp;"), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("<b>&"), std::string::npos);

    HttpReply fft = httpGet(port, "/fft.jpeg");
    EXPECT_EQ(fft.status, 200);
    EXPECT_EQ(jpegInfo(fft.body), "JPEG 256 256");
    EXPECT_EQ(httpGet(port, "/schedule.jpeg").status, 404);
    if (test_support::runProgram({"curl", "--version"}).status == 0)
    {
        std::string base = "http://127.0.0.1:" + std::to_string(port);
        EXPECT_EQ(jpegInfo(test_support::runProgramWith({"curl", "-sf", base + "/fft.jpeg"}, {}).output), "JPEG 256 256");
        EXPECT_TRUE(validJson(test_support::runProgramWith({"curl", "-sf", base + "/api"}, {}).output));
        EXPECT_NE(test_support::runProgramWith({"curl", "-sf", base + "/"}, {}).output.find("rec&lt;b&gt;&amp;"), std::string::npos);
    }
    // A request the library cannot parse is refused or dropped, and the server goes on.
    int garbage = rawHttp(port, "garbage\r\n\r\n").status;
    EXPECT_TRUE(garbage == 0 || garbage / 100 == 4) << garbage;
    EXPECT_EQ(httpGet(port, "/api").status, 200);

    run.signal(SIGINT);
    ASSERT_EQ(run.wait(10), 0) << run.output();
    EXPECT_NE(run.output().find("Signal Received. Stopping."), std::string::npos);
    // The header was completed from the final count: sox's reading agrees sample by sample.
    std::string verdict = check("wav", inst.work.file(name + ".wav"));
    EXPECT_EQ(verdict.rfind("OK ", 0), 0u) << verdict;
    // Nothing answers any more.
    EXPECT_EQ(httpGet(port, "/api").status, 0);
}

// A recording made from a file begins with the file's first sample, every time: the sink
// never runs before its recording is open. Each run's name is held by 2,000 earlier
// recordings (a command line run nightly for years), so the recording takes long to find a
// free name, and all run on one core kept busy by a spinning process; before, every run lost
// its first block (8193 samples) to a sink that ran while its file was being opened.
TEST_F(Record, ARecordingFromAFileBeginsWithItsFirstSampleEveryTime)
{
    constexpr int RUNS = 4, EARLIER = 2000;
    for (int i = 0; i < RUNS; i++)
    {
        const std::string name = "first" + std::to_string(i);
        test_support::writeFile(inst.work.file(name + ".cf32"), "");
        for (int n = 2; n <= EARLIER; n++)
            test_support::writeFile(inst.work.file(name + "_" + std::to_string(n) + ".cf32"), "");
    }
    cpu_set_t allowed, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    int core = 0;
    while (!CPU_ISSET(core, &allowed))
        core++;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    // Children take the affinity of the thread that starts them.
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    auto spinner = std::make_unique<test_support::ChildProcess>(std::vector<std::string>{"/bin/sh", "-c", "while :; do :; done"}, false);
    std::vector<std::unique_ptr<Background>> runs;
    for (int i = 0; i < RUNS; i++)
        runs.push_back(std::make_unique<Background>(inst, recordArgs("first" + std::to_string(i), "cf32", {"--timeout", "1"}),
                                                    inst.work.file("first_log" + std::to_string(i))));
    ASSERT_EQ(sched_setaffinity(0, sizeof(allowed), &allowed), 0);

    const std::string source = test_support::readFile(input);
    for (int i = 0; i < RUNS; i++)
    {
        SCOPED_TRACE("run " + std::to_string(i));
        ASSERT_EQ(runs[i]->wait(60), 0) << runs[i]->output();
        const std::string recorded = test_support::readFile(inst.work.file("first" + std::to_string(i) + "_" + std::to_string(EARLIER + 1) + ".cf32"));
        ASSERT_GE(recorded.size(), source.size()) << "a second holds five rounds of the file";
        // The file round after round from its first sample, floats as they were.
        EXPECT_TRUE(roundsOf(recorded, source));
    }
}

// A limit of N seconds records for N seconds, not until the calendar clock's second has
// changed N times, which may come after N - 1 and a fraction.
TEST_F(Record, ATimeLimitLastsItsWholeSeconds)
{
    const auto started = std::chrono::steady_clock::now();
    ProgramResult r = inst.run(recordArgs("lasting", "cs16", {"--timeout", "2", "--fft_enable", "false"}));
    const auto lasted = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(timeLimitSaid(r.output, 2), std::string::npos) << r.output;
    EXPECT_GE(lasted, std::chrono::seconds(2)) << r.output;
}

TEST_F(Record, DecimationLabelsTheFileAtTheReducedRate)
{
    ProgramResult r = inst.run(recordArgs("dec", "wav", {"--decimation", "4", "--timeout", "1", "--fft_enable", "false"}));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Setting up resampler..."), std::string::npos);
    ProgramResult soxi = test_support::runProgram({"soxi", "-r", inst.work.file("dec.wav")});
    EXPECT_EQ(soxi.output, "25000\n");
    ProgramResult channels = test_support::runProgram({"soxi", "-c", inst.work.file("dec.wav")});
    EXPECT_EQ(channels.output, "2\n");
}

// Running a command line again (a second pass, a restart) records beside what an earlier run
// left, never over it, and says so.
TEST_F(Record, ARunAgainKeepsTheEarlierRecordings)
{
    struct Case
    {
        std::string format;
        std::string extension;
        std::vector<std::string> earlier; // names already there, beside the one asked for
        std::string made;                 // the name the new recording gets
    };
    const std::vector<Case> cases = {
        {"wav", "wav", {"again0.wav"}, "again0_2.wav"},
        {"cs8", "cs8", {"again1.cs8", "again1_2.cs8"}, "again1_3.cs8"},
        {"ziq", "ziq", {"again2.ziq"}, "again2_2.ziq"},
        {"cs16", "cs16", {}, "again3.cs16"},
    };
    std::vector<std::unique_ptr<Background>> runs;
    for (size_t i = 0; i < cases.size(); i++)
    {
        for (const std::string &name : cases[i].earlier)
            test_support::writeFile(inst.work.file(name), "an earlier pass " + name);
        runs.push_back(std::make_unique<Background>(inst, recordArgs("again" + std::to_string(i), cases[i].format, {"--timeout", "2", "--fft_enable", "false"}),
                                                    inst.work.file("again_log" + std::to_string(i))));
    }
    for (size_t i = 0; i < cases.size(); i++)
    {
        const Case &c = cases[i];
        SCOPED_TRACE(c.format);
        ASSERT_EQ(runs[i]->wait(20), 0) << runs[i]->output();
        const std::string asked = inst.work.file("again" + std::to_string(i) + "." + c.extension);
        EXPECT_NE(runs[i]->output().find("Recording to " + inst.work.file(c.made)), std::string::npos) << runs[i]->output();
        EXPECT_EQ(runs[i]->output().find("holds an earlier recording, which is kept") != std::string::npos, !c.earlier.empty()) << runs[i]->output();
        if (!c.earlier.empty())
            EXPECT_NE(runs[i]->output().find(asked + " holds an earlier recording, which is kept"), std::string::npos) << runs[i]->output();
        for (const std::string &name : c.earlier)
            EXPECT_EQ(test_support::readFile(inst.work.file(name)), "an earlier pass " + name);
        EXPECT_TRUE(std::filesystem::exists(inst.work.file(c.made)));
    }
    // The new WAV is a whole recording of its own.
    std::string verdict = check("wav", inst.work.file("again0_2.wav"));
    EXPECT_EQ(verdict.rfind("OK ", 0), 0u) << verdict;
}

// A folder that cannot take the recording ends the run at once, with the system's reason.
TEST_F(Record, AFolderThatCannotTakeTheRecordingGivesTheReason)
{
    test_support::writeFile(inst.work.file("a_file"), "");
    std::filesystem::create_directory(inst.work.file("closed"));
    std::filesystem::permissions(inst.work.file("closed"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    struct Case
    {
        std::string name, reason;
    };
    // (A folder that is not there is made.)
    std::vector<Case> cases = {{"a_file/rec", "Not a directory"}};
    // Root writes anywhere: the refusal of a folder's permission is checked as a user, in the
    // sink's own tests.
    if (geteuid() != 0)
        cases.push_back({"closed/rec", "Permission denied"});
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string asked = inst.work.file(c.name) + ".wav";
        ProgramResult r = inst.run(recordArgs(c.name, "wav", {"--timeout", "5", "--fft_enable", "false"}));
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("Could not create the baseband file " + asked + "! There may be a permission issue: " + c.reason), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Fatal error starting the recording : Could not create the baseband file " + asked + ": " + c.reason), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Recording to"), std::string::npos) << r.output;
    }
}

// A recording streamed into a named pipe whose reader goes away: the run ends saying the
// recording failed and why, rather than being ended by the signal without a word (status
// 141) as if it had recorded everything somewhere.
TEST_F(Record, ANamedPipeWhoseReaderLeavesEndsTheRecordingWithTheReason)
{
    for (const std::string format : {"cs16", "wav"})
    {
        SCOPED_TRACE(format);
        const std::string pipe = inst.work.file("stream_" + format + "." + format);
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        // Takes a little of the stream, then leaves.
        std::thread reader([&] {
            const int fd = ::open(pipe.c_str(), O_RDONLY | O_CLOEXEC);
            char some[1000];
            if (fd >= 0)
            {
                size_t got = 0;
                for (ssize_t n; got < sizeof(some) && (n = ::read(fd, some, sizeof(some) - got)) > 0;)
                    got += (size_t)n;
                ::close(fd);
            }
        });
        ProgramResult r = inst.run(recordArgs("stream_" + format, format, {"--timeout", "3", "--fft_enable", "false"}));
        reader.join();
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("Recording to " + pipe), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Recording failed: Could not write " + pipe + ": Broken pipe"), std::string::npos) << r.output;
    }
}
