// The legacy live command run by the tessary program on the built-in file source with the
// test pipeline (samples -> soft bytes -> a frames file): a SIGINT stop that keeps every
// byte decoded so far, the status server, a timeout, several VFOs at once, and a pipeline
// that refuses to start.

#include "cli/legacy_support.h"
#include "pipeline/test_modules.h"
#include "support/full_disk.h"
#include "support/loopback_server.h"
#include "support/timing.h"

#include "common/dsp/stream.h"
#include "legacy/legacy.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <future>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace test_legacy;

namespace
{
    constexpr int RATE = 100000;

    class Live : public ::testing::Test
    {
    protected:
        Installation inst;
        std::string input = inst.work.file("input.cf32");
        std::vector<float> values = makeCf32(20000, 11);

        void SetUp() override { writeCf32(input, values); }

        std::vector<std::string> liveArgs(const std::string &out, std::vector<std::string> extra)
        {
            std::vector<std::string> args = {"legacy", "live", "test_link", inst.work.file(out), "--source", "file", "--file_path", input,
                                             "--baseband_type", "cf32", "--samplerate", std::to_string(RATE), "--frequency", "100000000",
                                             "--fft_size", "256"};
            args.insert(args.end(), extra.begin(), extra.end());
            return args;
        }

        // The soft bytes the test demodulator makes of the source, once round.
        std::vector<uint8_t> expectedSoft(double gain = 100)
        {
            std::vector<int8_t> soft;
            test_pipeline::samplesToSoft((const complex_t *)values.data(), (int)values.size() / 2, gain, soft);
            return std::vector<uint8_t>(soft.begin(), soft.end());
        }

        static std::string framesFile(const std::string &dir)
        {
            for (auto &e : fs::directory_iterator(dir))
                if (e.path().extension() == ".copy")
                    return e.path().string();
            return "";
        }
    };

    // Whether `got` is the source's soft bytes from some sample onwards, wrapping round.
    ::testing::AssertionResult isLoopedSoft(const std::vector<uint8_t> &got, const std::vector<uint8_t> &soft)
    {
        if (got.size() % 2)
            return ::testing::AssertionFailure() << "odd length " << got.size();
        const size_t n = soft.size(), probe = std::min<size_t>(64, got.size());
        for (size_t start = 0; start < n; start += 2)
        {
            bool match = true;
            for (size_t i = 0; i < probe && match; i++)
                match = got[i] == soft[(start + i) % n];
            if (!match)
                continue;
            for (size_t i = 0; i < got.size(); i++)
                if (got[i] != soft[(start + i) % n])
                    return ::testing::AssertionFailure() << "byte " << i << " differs";
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the first bytes match no place of the source";
    }
} // namespace

TEST_F(Live, SigintStopsCleanlyAndKeepsEveryDecodedByte)
{
    int port = test_support::freeLoopbackPort();
    ASSERT_GT(port, 0);
    Background run(inst, liveArgs("out", {"--http_server", "127.0.0.1:" + std::to_string(port)}), inst.work.file("log"));
    ASSERT_TRUE(run.waitForOutput("Start webserver on", 15)) << run.output();

    // Decoded so far, as the status document reports it.
    uint64_t decoded = 0;
    nlohmann::json doc;
    bool checked = false;
    // However long decoding takes on a loaded machine; the deadline only ends a run that would
    // never get there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (; decoded < 50000 && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
    {
        HttpReply api = httpGet(port, "/api");
        if (api.status == 0)
            continue; // the log line comes just before the server listens
        ASSERT_EQ(api.status, 200);
        ASSERT_TRUE(checked || validJson(api.body)) << api.body;
        checked = true;
        doc = nlohmann::json::parse(api.body);
        decoded = doc["test_sample_demod"]["written"].get<uint64_t>();
    }
    ASSERT_GE(decoded, 50000u) << doc.dump();
    EXPECT_EQ(doc["fft_values"].size(), 256u);
    EXPECT_TRUE(doc.contains("test_byte_copy"));
    EXPECT_EQ(jpegInfo(httpGet(port, "/fft.jpeg").body), "JPEG 256 256");
    EXPECT_EQ(httpGet(port, "/").status, 200);
    EXPECT_EQ(httpGet(port, "/missing").status, 404);

    run.signal(SIGINT);
    ASSERT_EQ(run.wait(15), 0) << run.output();
    std::string log = run.output();
    EXPECT_NE(log.find("Signal Received. Stopping."), std::string::npos) << log;
    EXPECT_NE(log.find("Done! Goodbye"), std::string::npos) << log;

    std::string frames = framesFile(inst.work.file("out"));
    ASSERT_FALSE(frames.empty());
    std::vector<uint8_t> got = test_support::readFileBytes(frames);
    EXPECT_GE(got.size(), decoded);
    EXPECT_TRUE(isLoopedSoft(got, expectedSoft()));
}

TEST_F(Live, TimeoutEndsTheRunByItself)
{
    const auto started = std::chrono::steady_clock::now();
    ProgramResult r = inst.run(liveArgs("out", {"--timeout", "1", "--fft_enable", "false"}));
    const auto lasted = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Timeout is over! ("), std::string::npos) << r.output;
    // A whole second, not what was left of the calendar clock's current one.
    EXPECT_GE(lasted, std::chrono::seconds(1)) << r.output;
    std::string frames = framesFile(inst.work.file("out"));
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(isLoopedSoft(test_support::readFileBytes(frames), expectedSoft()));
}

TEST_F(Live, EachVfoRunsItsPipelineInItsOwnFolder)
{
    // Listed b before a: they are set up in name order. VFO a sits on the centre, so its
    // bytes are the source's own; b is moved by 10 kHz.
    test_support::writeFile(inst.work.file("vfos.json"), R"({
        "b": {"frequency": 100010000, "pipeline": "test_link"},
        "a": {"frequency": 100000000, "pipeline": "test_link", "parameters": {"gain": 50}}
    })");
    ProgramResult r = inst.run(liveArgs("vfo_out", {"--multi_vfo", inst.work.file("vfos.json"), "--timeout", "1"}));
    ASSERT_EQ(r.status, 0) << r.output;
    size_t a = r.output.find("Added VFO for a"), b = r.output.find("Added VFO for b");
    ASSERT_NE(a, std::string::npos) << r.output;
    ASSERT_NE(b, std::string::npos) << r.output;
    EXPECT_LT(a, b);
    EXPECT_NE(r.output.find("Stopped VFO b"), std::string::npos);

    std::string frames_a = framesFile(inst.work.file("vfo_out/a"));
    std::string frames_b = framesFile(inst.work.file("vfo_out/b"));
    ASSERT_FALSE(frames_a.empty());
    ASSERT_FALSE(frames_b.empty());
    std::vector<uint8_t> got_a = test_support::readFileBytes(frames_a);
    EXPECT_GT(got_a.size(), 0u);
    EXPECT_GT(test_support::readFileBytes(frames_b).size(), 0u);
}

// Client mode, whose samples come from a server, ends at its time limit as every live run
// does, whoever is there to send.
TEST_F(Live, ClientModeEndsAtItsTimeLimit)
{
    fs::create_directories(inst.home.path + "/.config/tessary");
    std::ofstream(inst.home.path + "/.config/tessary/pipelines.json") << R"({"test_client": {"name": "Test client", "parameters": {},
        "live": {"default": [1, 2], "client": [2], "pkt_size": 1000},
        "work": {"baseband": {}, "soft": {"module": "test_sample_demod"}, "frames": {"module": "test_byte_copy"}}}})";
    const auto started = std::chrono::steady_clock::now();
    Background run(inst, {"legacy", "live", "test_client", inst.work.file("client_out"), "--client", "--server_address", "127.0.0.1", "--server_port",
                          std::to_string(test_support::freeLoopbackPort()), "--timeout", "1"},
                   inst.work.file("client_log"));
    ASSERT_EQ(run.wait(20), 0) << run.output();
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_NE(run.output().find("Starting in client mode!"), std::string::npos) << run.output();
    EXPECT_NE(timeLimitSaid(run.output(), 1), std::string::npos) << run.output();
}

// Server mode, whose network module the live run adds beside the pipeline's steps: its
// address keeps the kind that module declares, so "127.1" reaches the socket as loopback
// rather than as the number 127.1 the module would refuse.
TEST_F(Live, ServerModeTakesTheAddressAsTheNetworkModuleDeclaresIt)
{
    fs::create_directories(inst.home.path + "/.config/tessary");
    std::ofstream(inst.home.path + "/.config/tessary/pipelines.json") << R"({"test_server": {"name": "Test server", "parameters": {},
        "live": {"default": [1], "server": [1], "pkt_size": 1000},
        "work": {"baseband": {}, "soft": {"module": "test_sample_demod"}}}})";
    int peer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(at);
    ASSERT_EQ(bind(peer, (sockaddr *)&at, sizeof(at)), 0);
    ASSERT_EQ(getsockname(peer, (sockaddr *)&at, &size), 0);

    std::vector<std::string> args = liveArgs("server_out", {"--timeout", "1", "--fft_enable", "false", "--server_mode", "udp_send", "--server_address",
                                                            "127.1", "--server_port", std::to_string(ntohs(at.sin_port))});
    args[2] = "test_server";
    ProgramResult r = inst.run(args);
    EXPECT_EQ(r.status, 0) << r.output;
    char datagram[2048];
    ssize_t got = recv(peer, datagram, sizeof(datagram), MSG_DONTWAIT); // sent before the run ended
    close(peer);
    EXPECT_EQ(got, 1000) << r.output;
}

// A run whose frames cannot be written is no success, whichever mode ran it: the module's
// error is logged and the run ends with status 1 once stopped.
TEST_F(Live, AResultThatCannotBeWrittenEndsTheRunWithAnError)
{
    test_support::writeFile(inst.work.file("vfos.json"), R"({"a": {"frequency": 100000000, "pipeline": "test_link"}})");
    struct Case
    {
        std::string name;
        std::vector<std::string> extra;
    };
    const std::vector<Case> cases = {
        {"with the spectrum", {"--timeout", "1"}},
        {"without the spectrum", {"--timeout", "1", "--fft_enable", "false"}},
        {"several VFOs", {"--timeout", "1", "--multi_vfo", inst.work.file("vfos.json")}},
    };
    // The user's files are made first, below the limit that fails the frames' writes.
    ASSERT_EQ(inst.run(liveArgs("first", {"--timeout", "1", "--fft_enable", "false"})).status, 0);
    // All at once, each into a folder of its own.
    const std::vector<ProgramResult> results = test_support::runTogether(cases.size(), [&](size_t i) {
        std::string line;
        for (const std::string &word : inst.command(liveArgs("limited_" + std::to_string(i), cases[i].extra)))
            line += test_support::shellQuote(word) + " ";
        // A file size limit fails the writes as a full disk does (see support/full_disk.h).
        return test_support::runProgram({"/bin/sh", "-c", test_support::underFileSizeLimit(16, line)}, {{"HOME", inst.home.path}}, {}, inst.work.path);
    });
    for (size_t i = 0; i < cases.size(); i++)
    {
        SCOPED_TRACE(cases[i].name);
        const ProgramResult &r = results[i];
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("File too large"), std::string::npos) << r.output;
    }
}

// A write that failed at a file size limit (its SIGXFSZ ignored, as the shell was told) leaves
// the run's stop on SIGTERM in place: told to stop, the run stops as ever, says so and ends with
// status 1 for the write, instead of dying by the signal with its results uncommitted.
TEST_F(Live, AFailedWriteLeavesTheStopOnSignalsInPlace)
{
    ASSERT_EQ(inst.run(liveArgs("first", {"--timeout", "1", "--fft_enable", "false"})).status, 0);
    std::string line;
    for (const std::string &word : inst.command(liveArgs("limited", {"--timeout", "60", "--fft_enable", "false"})))
        line += test_support::shellQuote(word) + " ";
    const std::string part = test_support::shellQuote(inst.work.file("limited/test_link.copy.part"));
    // The signal is sent a second after the frames' partial file has taken what the limit lets
    // it (its first 8 KiB: the writes after them fail), waited for at most 20 s. A stop before
    // the failing write would pass as well; the run keeps writing, so it fails well within the
    // second. What the run says goes to the pipe the test reads, which no size limits.
    const std::string script = "(" + test_support::underFileSizeLimit(16, "exec " + line) + ") & run=$!; " +
                               "for i in $(seq 400); do s=$(stat -c %s " + part + " 2>/dev/null); [ -n \"$s\" ] && [ \"$s\" -ge 8192 ] && break; sleep 0.05; done; " +
                               "sleep 1; kill -TERM $run; wait $run; echo \"status $?\"";
    ProgramResult r = test_support::runProgram({"/bin/sh", "-c", script}, {{"HOME", inst.home.path}}, {}, inst.work.path);
    EXPECT_NE(r.output.find("status 1"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Signal Received. Stopping."), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("File too large"), std::string::npos) << r.output;
}

// A command keeps the signals it was handed ignored, but for those it stops on (SIGINT and
// SIGTERM): here SIGQUIT, SIGHUP and SIGUSR1. It catches no signal from outside but those two:
// the handlers the OpenCL driver puts over the rest as the command starts do not stay, so a
// SIGQUIT meant to be ignored does not end it, and the stop on SIGTERM is still its own.
TEST_F(Live, KeepsTheSignalsItWasHandedButThoseItStopsOn)
{
    auto signalsIn = [](pid_t pid, const std::string &field) -> uint64_t {
        const std::string status = test_support::readFile("/proc/" + std::to_string(pid) + "/status");
        const size_t at = status.find("\n" + field + ":");
        return at == std::string::npos ? ~0ull : std::stoull(status.substr(at + field.size() + 2), nullptr, 16) & 0x7fffffffull;
    };
    auto bit = [](int sig) { return 1ull << (sig - 1); };
    const uint64_t handed = bit(SIGQUIT) | bit(SIGHUP) | bit(SIGUSR1), own = bit(SIGINT) | bit(SIGTERM);
    const uint64_t from_outside = handed | own | bit(SIGUSR2) | bit(SIGPIPE) | bit(SIGALRM) | bit(SIGXCPU) | bit(SIGXFSZ);
    std::string line;
    for (const std::string &word : inst.command(liveArgs("handed", {"--timeout", "60", "--fft_enable", "false"})))
        line += test_support::shellQuote(word) + " ";
    test_support::SpawnOptions options;
    options.capture_stderr = true;
    options.end_with_parent = true;
    options.set_env = {{"HOME", inst.home.path}};
    options.cwd = inst.work.path;
    test_support::Spawned run = test_support::spawn({"/bin/sh", "-c", "trap '' QUIT HUP USR1; exec " + line}, options);
    ASSERT_GT(run.pid, 0);
    // Once it writes frames, its start-up, the driver's with it, is behind it; its stop comes
    // in place as it starts waiting for the end.
    const std::string part = inst.work.file("handed/test_link.copy.part");
    uint64_t ignores = 0, catches = 0;
    const bool started = test_support::waitUntil([&] {
        ignores = signalsIn(run.pid, "SigIgn");
        catches = signalsIn(run.pid, "SigCgt");
        return fs::exists(part) && catches != ~0ull && (catches & own) == own;
    });
    if (!started)
        kill(run.pid, SIGKILL);
    ASSERT_TRUE(started) << "no frames were written, or no stop on signals set: " << std::hex << catches;
    kill(run.pid, SIGQUIT);
    kill(run.pid, SIGTERM);
    // Until its output closes, at most 20 s: a run that does not stop is killed.
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{run.out_fd, POLLIN, 0};
        char buffer[4096];
        ssize_t n = left > 0 && poll(&p, 1, (int)left) > 0 ? read(run.out_fd, buffer, sizeof(buffer)) : -1;
        if (n <= 0)
            break;
        output.append(buffer, (size_t)n);
    }
    close(run.out_fd);
    if (std::chrono::steady_clock::now() >= deadline)
        kill(run.pid, SIGKILL);
    int status = 0;
    waitpid(run.pid, &status, 0);
    EXPECT_EQ(ignores & from_outside, handed) << std::hex << ignores;
    EXPECT_EQ(catches & from_outside, own) << std::hex << catches;
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n" << output;
    EXPECT_NE(output.find("Signal Received. Stopping."), std::string::npos) << output;
}

// A pipeline that refuses to start ends the run at once with status 1 and its reason,
// however far the web spectrum's splitter got feeding a main path nobody will ever read
// (how far it gets before the refusal is up to the machine: the test below shows that
// splitter waiting on the main path in every run).
TEST_F(Live, APipelineThatRefusesToStartEndsTheRunAtOnce)
{
    fs::copy_file(std::string(TESSARY_SOURCE_DIR) + "/resources/pipelines/ccsds_generic.json", inst.bin + "/resources/pipelines/ccsds_generic.json");
    const std::string demo = std::string(TESSARY_SOURCE_DIR) + "/resources/recordings/ccsds_qpsk_demo.wav";
    struct Case
    {
        std::string name;
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"a module parameter it refuses",
         {"legacy", "live", "ccsds_qpsk_generic", inst.work.file("refused"), "--source", "file", "--file_path", demo, "--baseband_type", "wav",
          "--samplerate", "1e6", "--frequency", "1701300000", "--symbolrate", "abc", "--timeout", "2"},
         "Parameter symbolrate must be a whole number"},
        {"a server mode it lacks", liveArgs("server", {"--server_address", "127.0.0.1", "--timeout", "2"}),
         "Pipeline does not support server mode!"},
    };
    for (const auto &c : cases)
        for (int round = 0; round < 3; round++)
        {
            SCOPED_TRACE(c.name + ", round " + std::to_string(round));
            Background run(inst, c.args, inst.work.file("refusal.log"));
            // Far beyond any start-up on a busy machine; a run that hangs is killed.
            const int status = run.wait(20);
            ASSERT_NE(status, -1) << "the run did not end\n" << run.output();
            EXPECT_EQ(status, 1) << run.output();
            EXPECT_NE(run.output().find("Fatal error running pipeline/device : "), std::string::npos) << run.output();
            EXPECT_NE(run.output().find(c.says), std::string::npos) << run.output();
        }
}

// The same in the process: the spectrum's stop returns while the splitter's worker waits to
// hand the main path a buffer its reader, which never started, will never take.
TEST(SpectrumChain, StopsWhileItsMainPathIsNeverRead)
{
    legacy::SpectrumChain spectrum(nlohmann::json{{"fft_enable", true}, {"fft_size", 256}});
    auto input = std::make_shared<dsp::stream<complex_t>>();
    std::shared_ptr<dsp::stream<complex_t>> main_path = spectrum.start(input, 100000);
    std::thread source([&] {
        for (int b = 0; b < 12; b++)
            input->commit(1000);
    });
    // Every buffer of the main path committed and none read: the worker's next commit waits.
    ASSERT_TRUE(test_support::waitUntil([&] {
        std::lock_guard<std::mutex> lock(main_path->mutex);
        return main_path->readyQueue.size() == dsp::stream<complex_t>::BUFFER_COUNT;
    }));

    auto stopping = std::async(std::launch::async, [&] { spectrum.stop(); });
    const bool stopped = stopping.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!stopped)
    {
        main_path->stopWriter(); // frees the worker, so the test fails instead of hanging
        stopping.wait();
    }
    EXPECT_TRUE(stopped) << "the stop waits for a reader that never comes";
    input->stopWriter();
    source.join();
}

// Every VFO starts a live pipeline of its own, and each of its modules holds one of the
// run's 128 threads for the whole run: hundreds of VFOs took gigabytes, and those past the
// threads decoded nothing while the run said it went well. A list of more VFOs than a run
// may start, or whose modules need more threads than the run has, is refused before any
// VFO starts; a list at the bound runs every VFO. The list's file is held as a received
// document: one of 10 MB took 566 MB before its VFOs were counted, and is now refused unread.
TEST_F(Live, AVfoListPastTheBoundIsRefusedBeforeAnyVfoStarts)
{
    fs::create_directories(inst.home.path + "/.config/tessary");
    std::ofstream(inst.home.path + "/.config/tessary/pipelines.json") << R"({"test_long": {"name": "Test long", "parameters": {}, "live": [1, 2, 3, 4, 5],
        "work": {"baseband": {}, "soft": {"module": "test_sample_demod"}, "a": {"module": "test_byte_copy"}, "b": {"module": "test_byte_copy"},
                 "c": {"module": "test_byte_copy"}, "d": {"module": "test_byte_copy"}}}})";
    auto vfoList = [&](const std::string &name, size_t count, const std::string &pipeline) {
        nlohmann::json list = nlohmann::json::object();
        for (size_t i = 0; i < count; i++)
            list["v" + std::to_string(1000 + i)] = {{"frequency", 100000000 + (double)i * 100}, {"pipeline", pipeline}};
        test_support::writeFile(inst.work.file(name), list.dump());
        return inst.work.file(name);
    };
    struct Case
    {
        std::string what, list, error;
    };
    const std::vector<Case> cases = {
        {"33 VFOs", vfoList("v33.json", 33, "test_link"), "The VFO list " + inst.work.file("v33.json") + " holds 33 VFOs, more than the 32 a run may start"},
        {"500 VFOs", vfoList("v500.json", 500, "test_link"), "The VFO list " + inst.work.file("v500.json") + " holds 500 VFOs, more than the 32 a run may start"},
        {"26 VFOs of five modules each", vfoList("long.json", 26, "test_long"),
         "The VFOs of " + inst.work.file("long.json") + " run 130 modules at once, more than the 128 threads a run has for them"},
        {"a list of 10 MB", vfoList("v10mb.json", 200000, "test_link"),
         "Could not read " + inst.work.file("v10mb.json") + ": it holds " + std::to_string(fs::file_size(inst.work.file("v10mb.json"))) +
             " bytes, more than the 1048576 bytes a document of its kind may hold"},
        {"a list of a megabyte of empty lists", [&] {
             std::string text = "{\"v\": [[]";
             while (text.size() < 1000000)
                 text += ",[]";
             test_support::writeFile(inst.work.file("empty.json"), text + "]}");
             return inst.work.file("empty.json");
         }(),
         inst.work.file("empty.json") + " needs more than 4194304 bytes of memory"},
    };
    // All at once, each refused on its own.
    std::vector<std::unique_ptr<Background>> runs;
    for (size_t i = 0; i < cases.size(); i++)
        runs.push_back(std::make_unique<Background>(inst, liveArgs("refused" + std::to_string(i), {"--multi_vfo", cases[i].list, "--timeout", "1"}),
                                                    inst.work.file("refused" + std::to_string(i) + ".log")));
    for (size_t i = 0; i < cases.size(); i++)
    {
        const Case &c = cases[i];
        Background &run = *runs[i];
        SCOPED_TRACE(c.what);
        ASSERT_EQ(run.wait(20), 1) << run.output();
        EXPECT_NE(run.output().find("Error reading the VFO list! " + c.error), std::string::npos) << run.output();
        EXPECT_EQ(run.output().find("Added VFO"), std::string::npos);
        EXPECT_LT(run.peak_kib, 150 << 10);
    }

    // At the bound every VFO runs and decodes, as the status document shows while it runs.
    const int port = test_support::freeLoopbackPort();
    ASSERT_GT(port, 0);
    Background run(inst, liveArgs("at_bound", {"--multi_vfo", vfoList("v32.json", 32, "test_link"), "--http_server", "127.0.0.1:" + std::to_string(port)}),
                   inst.work.file("at_bound.log"));
    nlohmann::json doc;
    auto decoding = [&]() {
        HttpReply api = httpGet(port, "/api");
        if (api.status != 200 || !validJson(api.body))
            return 0;
        doc = nlohmann::json::parse(api.body);
        int vfos = 0;
        for (auto &[name, stats] : doc.items())
            vfos += stats.contains("test_sample_demod") && stats["test_sample_demod"].value("written", (uint64_t)0) > 0;
        return vfos;
    };
    EXPECT_TRUE(test_support::waitUntil([&] { return decoding() == 32; }, std::chrono::seconds(25))) << doc.dump() << "\n" << run.output();
    run.signal(SIGINT);
    ASSERT_EQ(run.wait(20), 0) << run.output();
    for (size_t i = 0; i < 32; i++)
    {
        const std::string frames = framesFile(inst.work.file("at_bound/v" + std::to_string(1000 + i)));
        EXPECT_TRUE(!frames.empty() && fs::file_size(frames) > 0) << i;
    }
}

// A VFO list read from a named pipe is waited for as every named pipe a run reads: the wait
// says that it waits for the list's writer, and the run's time limit and Ctrl-C end it as they
// end the run, with no VFO started; so does a writer that holds the pipe without finishing the
// list. A list that comes starts its VFOs. Before, the run waited for a writer for ever with
// only "Starting in multi VFO mode!", past its limit.
TEST_F(Live, AVfoListOnANamedPipeIsWaitedForWithinTheRunsLimitAndCtrlC)
{
    enum class Ending
    {
        TIME_LIMIT,
        CTRL_C,
        SILENT_WRITER, // opens the pipe, writes the start of a list and holds it
        LATE_WRITER,   // writes the whole list, and leaves
    };
    struct Case
    {
        std::string name;
        Ending ending;
        std::vector<std::string> extra;
        std::string says; // empty: the time limit of 2 s
    };
    const std::string list = inst.work.file("vfos.json");
    test_support::writeFile(list, R"({"a": {"frequency": 100000000, "pipeline": "test_link"}})");
    const std::vector<Case> cases = {
        {"time limit", Ending::TIME_LIMIT, {"--timeout", "2"}, ""},
        {"Ctrl-C", Ending::CTRL_C, {}, "Signal Received. Stopping."},
        {"a writer that holds the pipe", Ending::SILENT_WRITER, {"--timeout", "2"}, ""},
        {"a writer that comes late", Ending::LATE_WRITER, {}, "Added VFO for a"},
    };
    std::vector<std::string> pipes;
    std::vector<std::unique_ptr<Background>> runs;
    std::vector<std::unique_ptr<test_support::ChildProcess>> silent;
    for (size_t i = 0; i < cases.size(); i++)
    {
        pipes.push_back(inst.work.file("vfos_" + std::to_string(i) + ".fifo"));
        ASSERT_EQ(mkfifo(pipes[i].c_str(), 0600), 0);
        std::vector<std::string> extra = {"--multi_vfo", pipes[i]};
        extra.insert(extra.end(), cases[i].extra.begin(), cases[i].extra.end());
        runs.push_back(std::make_unique<Background>(inst, liveArgs("vfo_pipe_" + std::to_string(i), extra), inst.work.file("vfo_pipe_" + std::to_string(i) + ".log")));
    }
    for (size_t i = 0; i < cases.size(); i++)
    {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(runs[i]->waitForOutput("Waiting for a program to write the VFO list into the named pipe " + pipes[i] + "...", 20)) << runs[i]->output();
        if (cases[i].ending == Ending::CTRL_C)
        {
            ASSERT_TRUE(runs[i]->waitUntilCatching(SIGINT, 20)) << runs[i]->output();
            runs[i]->signal(SIGINT);
        }
        else if (cases[i].ending == Ending::SILENT_WRITER)
            silent.push_back(std::make_unique<test_support::ChildProcess>(
                std::vector<std::string>{"/bin/sh", "-c", "exec > \"$0\"; printf '{\"a\": '; exec sleep 60", pipes[i]}, false));
        else if (cases[i].ending == Ending::LATE_WRITER)
        {
            // The open of the pipe waits for its reader too: it is bounded with the writing.
            int status = -1;
            test_support::runCommand("timeout 20 sh -c 'cat \"$0\" > \"$1\"' " + test_support::shellQuote(list) + " " + test_support::shellQuote(pipes[i]),
                                     &status);
            EXPECT_EQ(status, 0) << runs[i]->output();
            // Without a limit: it runs its VFO until Ctrl-C.
            EXPECT_TRUE(runs[i]->waitForOutput("Added VFO for a", 20)) << runs[i]->output();
            ASSERT_TRUE(runs[i]->waitUntilCatching(SIGINT, 20)) << runs[i]->output();
            runs[i]->signal(SIGINT);
        }
    }
    for (size_t i = 0; i < cases.size(); i++)
    {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runs[i]->wait(20), 0) << runs[i]->output();
        const std::string log = runs[i]->output();
        EXPECT_NE(c.says.empty() ? timeLimitSaid(log, 2) : log.find(c.says), std::string::npos) << log;
        if (c.ending == Ending::LATE_WRITER)
        {
            EXPECT_NE(log.find("Stopped VFO a"), std::string::npos) << log;
            continue;
        }
        EXPECT_NE(log.find("No VFO was started: the VFO list " + pipes[i] + " did not come"), std::string::npos) << log;
        EXPECT_EQ(log.find("Added VFO"), std::string::npos) << log;
        EXPECT_EQ(log.find("Error reading the VFO list"), std::string::npos) << log;
    }
}
