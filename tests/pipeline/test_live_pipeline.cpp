// The live pipeline: modules running at once on a pool, fed from a sample stream (or a
// network client), stopped module by module.

#include "buffer_sizes.h"
#include "pipeline/pipeline_fixture.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/timing.h"

#include "libs/ctpl/ctpl.h"
#include "pipeline/live_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace test_pipeline;
using test_support::TempDir;

namespace
{
    // Stand-ins for the network modules the server and client modes add: the server copies
    // its input like a decoder, the client emits "pkt_size" bytes at a time while its input
    // is open.
    struct FakeServer : ByteCopyModule
    {
        FakeServer(std::string in, std::string hint, nlohmann::json p) : ByteCopyModule(in, hint, p) { output_extension = ".server"; }
        std::string getIDM() override { return "network_server"; }
    };
    struct FakeClient : ProcessingModule
    {
        static inline std::atomic<int> packets_written{0};
        using ProcessingModule::ProcessingModule;
        std::vector<ModuleDataType> getInputTypes() override { return {MODULE_DATA_FILE, MODULE_DATA_BYTE_STREAM}; }
        std::vector<ModuleDataType> getOutputTypes() override { return {MODULE_DATA_FILE, MODULE_DATA_BYTE_STREAM}; }
        void process() override
        {
            int size = parameters["pkt_size"].get<int>();
            std::vector<uint8_t> packet(size > 0 ? size : 16, 0x5a);
            while (input_open && output_ring->write(packet.data(), (int)packet.size()) >= 0)
            {
                packets_written++;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        void drawUI(bool) override {}
        std::string getIDM() override { return "network_client"; }
    };

    class LiveRun : public ::testing::Test
    {
    protected:
        test_pipeline::ScopedBufferSizes sizes{16384};
        TempDir dir;
        ctpl::thread_pool pool{8};
        std::shared_ptr<dsp::stream<complex_t>> source = std::make_shared<dsp::stream<complex_t>>();

        void SetUp() override
        {
            ensureTestModulesRegistered();
            if (!moduleExists("network_server"))
            {
                modules_registry.push_back({"network_server", nullptr, [](std::string i, std::string h, nlohmann::json p) { return std::make_shared<FakeServer>(i, h, p); }});
                modules_registry.push_back({"network_client", nullptr, [](std::string i, std::string h, nlohmann::json p) { return std::make_shared<FakeClient>(i, h, p); }});
            }
        }

        // Commits `samples` in buffers of odd sizes; stops early once `stop` is set.
        static size_t feed(dsp::stream<complex_t> &s, const std::vector<complex_t> &samples, const std::atomic<bool> &stop)
        {
            size_t pos = 0;
            for (int step = 1000; pos < samples.size() && !stop; step = step % 9000 + 1777)
            {
                int n = (int)std::min<size_t>(step, samples.size() - pos);
                std::copy(samples.begin() + pos, samples.begin() + pos + n, s.writeBuffer);
                s.commit(n);
                pos += n;
            }
            return pos;
        }

        void stopWithin(corvane::pipeline::LivePipeline &live)
        {
            auto stopping = std::async(std::launch::async, [&] { live.stop(); });
            ASSERT_EQ(stopping.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "stop hangs";
        }
    };
} // namespace

// All samples committed, then the source ends and the pipeline stops: every byte reaches the
// file, the bytes queued in the link at the stop included.
TEST_F(LiveRun, EveryByteOfAnEndedSourceReachesTheFile)
{
    const auto samples = makeSamples(100003, 3);
    corvane::pipeline::LivePipeline live(makeTestPipeline(), nlohmann::json::object(), dir.path);
    live.start(source, pool, false);
    std::atomic<bool> never{false};
    feed(*source, samples, never);
    source->stopWriter();
    stopWithin(live);

    EXPECT_EQ(live.getOutputFile(), dir.path + "/test_link.copy");
    EXPECT_EQ(test_support::readFileBytes(live.getOutputFile()), expectedSoft(samples));
    auto stats = live.getModulesStats();
    EXPECT_EQ(stats["test_sample_demod"]["written"], samples.size() * 2);
    EXPECT_TRUE(stats["test_byte_copy"].is_null()); // a byte-stream input has no progress
}

// Stopped while samples still flow: stop returns, and the file holds a clean prefix of what
// the source sent, never a byte out of place.
TEST_F(LiveRun, StopsCleanlyWhileDataStillFlows)
{
    const auto samples = makeSamples(3000000, 4);
    const auto expected = expectedSoft(samples);
    struct Mode
    {
        std::string name;
        std::vector<int> steps;
        bool server;
        std::string output;
    };
    for (const Mode &mode : {Mode{"two modules", {1, 2}, false, "/two/test_link.copy"},
                             Mode{"one module", {1}, false, "/one/test_link.soft"},
                             Mode{"server", {1, 2}, true, "/server/test_link.server"}})
    {
        SCOPED_TRACE(mode.name);
        auto src = std::make_shared<dsp::stream<complex_t>>();
        Pipeline p = makeTestPipeline();
        p.live_steps = mode.steps;
        p.live_server_steps = mode.steps;
        std::string out = dir.path + "/" + mode.name.substr(0, mode.name.find(' ')); // two, one, server
        std::filesystem::create_directories(out);
        auto live = std::make_unique<corvane::pipeline::LivePipeline>(p, nlohmann::json::object(), out);
        live->start(src, pool, mode.server);
        std::atomic<bool> halt{false};
        auto feeder = std::async(std::launch::async, [&] { return feed(*src, samples, halt); });
        // Stopped once samples flow through the chain, however slowly they come.
        EXPECT_TRUE(test_support::waitUntil([&] { return live->getModulesStats()["test_sample_demod"]["written"].get<uint64_t>() > 0; }));
        stopWithin(*live);
        halt = true;
        ASSERT_EQ(feeder.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the source stays blocked";
        feeder.get();

        auto got = test_support::readFileBytes(live->getOutputFile());
        EXPECT_EQ(live->getOutputFile(), dir.path + mode.output);
        ASSERT_LE(got.size(), expected.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
    }
}

TEST_F(LiveRun, ServerAndClientModesAddTheNetworkModules)
{
    Pipeline p = makeTestPipeline();
    p.live_server_steps = {1, 2};
    p.live_client_steps = {2};
    p.live_pkt_size = 188;

    {
        corvane::pipeline::LivePipeline live(p, nlohmann::json::object(), dir.path);
        live.start(source, pool, true);
        std::atomic<bool> never{false};
        const auto samples = makeSamples(20000, 5);
        feed(*source, samples, never);
        source->stopWriter();
        stopWithin(live);
        EXPECT_EQ(live.getOutputFile(), dir.path + "/test_link.server");
        EXPECT_EQ(test_support::readFileBytes(live.getOutputFile()), expectedSoft(samples));
    }
    {
        corvane::pipeline::LivePipeline live(p, nlohmann::json::object(), dir.path);
        FakeClient::packets_written = 0;
        live.start_client(pool);
        EXPECT_TRUE(test_support::waitUntil([] { return FakeClient::packets_written > 0; })); // however late its thread starts
        stopWithin(live);
        auto got = test_support::readFileBytes(live.getOutputFile());
        EXPECT_EQ(live.getOutputFile(), dir.path + "/test_link.copy");
        EXPECT_GT(got.size(), 0u);
        EXPECT_EQ(got.size() % 188, 0u); // whole packets of the size the description gives
        EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](uint8_t b) { return b == 0x5a; }));
    }
}

TEST_F(LiveRun, RefusesChainsItCannotBuild)
{
    struct Case
    {
        std::string name;
        std::function<void(Pipeline &)> change;
        int mode; // 0 default, 1 server, 2 client
        std::string message;
    };
    const std::vector<Case> cases = {
        {"step beyond the pipeline", [](Pipeline &p) { p.live_steps = {1, 5}; }, 0, "Invalid live pipeline step!"},
        {"negative step", [](Pipeline &p) { p.live_steps = {-1}; }, 0, "Invalid live pipeline step!"},
        {"no live steps", [](Pipeline &p) { p.live_steps.clear(); }, 0, "has no live steps"},
        {"no server steps", [](Pipeline &) {}, 1, "Pipeline does not support server mode!"},
        {"no client steps", [](Pipeline &) {}, 2, "Pipeline does not support client mode!"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        Pipeline p = makeTestPipeline();
        c.change(p);
        corvane::pipeline::LivePipeline live(p, nlohmann::json::object(), dir.path);
        try
        {
            c.mode == 2 ? live.start_client(pool) : live.start(source, pool, c.mode == 1);
            ADD_FAILURE() << "started";
        }
        catch (std::exception &e)
        {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        stopWithin(live); // whatever was started before the error still stops
    }
}

// The first module fails at once: the second keeps running starved, and stop reports the
// failure under index 0 and still stops the rest.
TEST_F(LiveRun, AFailedModuleIsReportedByStop)
{
    Pipeline p = makeTestPipeline();
    p.steps[1].parameters["fail_after"] = 0;
    corvane::pipeline::LivePipeline live(p, nlohmann::json::object(), dir.path);
    live.start(source, pool, false);
    source->commit(100);
    // The module has failed once it lets go of its input.
    EXPECT_TRUE(test_support::waitUntil([&] {
        std::lock_guard<std::mutex> lock(source->mutex);
        return source->writerStopped;
    }));
    test_support::LogCapture log;
    stopWithin(live);
    EXPECT_TRUE(log.contains("Error stopping module 0 : demodulator gave up")) << log.all();
    EXPECT_EQ(log.count("Error stopping module"), 1);
}

// A stream whose source failed before its first sample held no input: the module after the
// demodulator commits nothing and fails saying so. A stream that simply ended without samples
// (a device stopped at once) keeps committing its empty result, as before.
TEST_F(LiveRun, AStopAfterAnInputThatHeldNothingCommitsNoResult)
{
    for (bool held_nothing : {true, false})
    {
        SCOPED_TRACE(held_nothing ? "its source failed before its first sample" : "its source ended");
        TempDir out;
        auto stream = std::make_shared<dsp::stream<complex_t>>();
        corvane::pipeline::LivePipeline live(makeTestPipeline(), nlohmann::json::object(), out.path);
        live.start(stream, pool, false);
        stream->stopWriter();
        test_support::LogCapture log;
        bool stopped_well = true;
        auto stopping = std::async(std::launch::async, [&] { stopped_well = live.stop(held_nothing); });
        ASSERT_EQ(stopping.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "stop hangs";
        EXPECT_EQ(stopped_well, !held_nothing) << log.all();
        EXPECT_EQ(std::filesystem::exists(out.path + "/test_link.copy"), !held_nothing);
        EXPECT_EQ(log.contains("Nothing was committed as " + out.path + "/test_link.copy: the step before it failed"), held_nothing) << log.all();
    }
}

// A first module that fails reads its samples no more, and its source must not wait for
// it: a device or a splitter output shared with a recording and other receivers would
// stall behind it until the run is stopped.
TEST_F(LiveRun, AFailedFirstModuleNoLongerHoldsItsSource)
{
    Pipeline p = makeTestPipeline();
    p.steps[1].parameters["fail_after"] = 0;
    corvane::pipeline::LivePipeline live(p, nlohmann::json::object(), dir.path);
    live.start(source, pool, false);
    std::atomic<bool> never{false};
    const auto samples = makeSamples(200000, 7); // dozens of buffers: far more than the stream holds
    auto feeder = std::async(std::launch::async, [&] { return feed(*source, samples, never); });
    const bool fed = feeder.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!fed)
        source->stopWriter(); // lets the feeder go, so the test fails instead of hanging
    EXPECT_TRUE(fed) << "the source waits for a module that failed";
    EXPECT_EQ(feeder.get(), samples.size());
    test_support::LogCapture log;
    stopWithin(live);
    EXPECT_TRUE(log.contains("Error stopping module 0 : demodulator gave up")) << log.all();
}

// A downstream module that already ended must not leave its upstream neighbour blocked on
// their full link for ever.
TEST_F(LiveRun, StopEndsWhenTheDownstreamModuleDiedFirst)
{
    Pipeline p = makeTestPipeline();
    p.steps[2].parameters["fail"] = true;
    corvane::pipeline::LivePipeline live(p, nlohmann::json::object(), dir.path);
    live.start(source, pool, false);
    std::atomic<bool> halt{false};
    const auto samples = makeSamples(400000, 6); // far more than their link holds
    auto feeder = std::async(std::launch::async, [&] { return feed(*source, samples, halt); });
    // Stopped once the first module waits on the full link nobody reads.
    auto link = live.getModules()[0]->output_ring;
    ASSERT_TRUE(link);
    const int full = std::min(link->getCapacity(), (int)dsp::RingBuffer<uint8_t>::DEFAULT_FILL_LIMIT);
    EXPECT_TRUE(test_support::waitUntil([&] { return link->readableCount() == full; })) << link->readableCount();
    test_support::LogCapture log;
    stopWithin(live);
    halt = true;
    feeder.wait();
    EXPECT_TRUE(log.contains("Error stopping module 1 : decoder gave up")) << log.all();
}

TEST(ThreadPool, TasksGetTheirWorkerIndexAndCarryExceptions)
{
    ctpl::thread_pool pool(3);
    EXPECT_EQ(pool.size(), 3);
    auto value = pool.push([](int id, int x) { return id >= 0 && id < 3 ? x * 2 : -1; }, 21);
    auto failing = pool.push([](int) { throw std::runtime_error("task failed"); });
    EXPECT_EQ(value.get(), 42);
    EXPECT_THROW(failing.get(), std::runtime_error);

    // Long tasks each hold a worker; growing the pool lets a waiting task start.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::vector<std::future<void>> held;
    for (int i = 0; i < 3; i++)
        held.push_back(pool.push([gate](int) { gate.wait(); }));
    auto queued = pool.push([](int) { return 7; });
    EXPECT_EQ(queued.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    pool.resize(4);
    EXPECT_EQ(queued.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    release.set_value();

    // stop(true) runs what is queued; stop(false) drops it.
    ctpl::thread_pool waiting(1), dropping(1);
    std::promise<void> hold;
    std::shared_future<void> held_gate = hold.get_future().share();
    dropping.push([held_gate](int) { held_gate.wait(); });
    auto dropped = dropping.push([](int) { return 1; });
    auto kept = waiting.push([](int) { return 2; });
    waiting.stop(true);
    EXPECT_EQ(kept.get(), 2);
    auto stopper = std::async(std::launch::async, [&] { dropping.stop(false); });
    // The held task is let go only once the stop has dropped the queue (the dropped task's
    // future then holds its broken promise): let go earlier, the worker would run the next.
    EXPECT_EQ(dropped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    hold.set_value();
    stopper.get();
    EXPECT_THROW(dropped.get(), std::future_error);
}
