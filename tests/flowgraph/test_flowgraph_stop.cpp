// Stopping a running flowgraph: a throttle slower than its buffers ends at once, and the
// editor's Stop leaves the window's thread free whatever the sources take to end.

#include "flowgraph_fixture.h"
#include "graph_memory_harness.h"
#include "handlers/dsp_flowgraph/dsp_flowgraph_handler.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <thread>

using corvane::handlers::DSPFlowGraphHandler;
using flowgraph_test::Document;
using flowgraph_test::WalkedCatalogue;
using nlohmann::json;

// A tone of 65,536-sample buffers held to 8,000 samples a second by a throttle: after Stop,
// the window waited in the stop of the tone until the throttle gave a buffer back (8 s a
// buffer, 82 s at 100 S/s), then the run drained up to sixteen buffers at that pace. A stopped
// flowgraph ends its throttles at once, in the middle of their wait.
TEST(FlowgraphStop, AStoppedFlowgraphEndsItsThrottlesAtOnce)
{
    WalkedCatalogue types;
    for (double rate : {8000.0, 100.0})
    {
        SCOPED_TRACE("throttled to " + std::to_string(rate) + " S/s");
        Document doc(types);
        const size_t tone = doc.add("waveform_c", {{"samprate", 8000}, {"freq", 1000}, {"bufs", 65536}});
        doc.then(doc.then(tone, "throttle_cc", {{"samplerate", rate}}), "const_disp_c");
        WalkedCatalogue fg;
        fg.setJSON(doc.doc());
        // The throttle lets its first buffer through and waits out the second one's slot:
        // seconds, at either rate.
        auto &throttle = *fg.nodes[1]->internal->blk;
        const auto child = flowgraph_test::stopOfARunInAChild(fg, [&] { return throttle.running(); }, std::chrono::milliseconds(500), std::chrono::seconds(20));
        ASSERT_GE(child.grew_kib, 0) << "the child did not end normally";
        EXPECT_TRUE(child.report.running);
        EXPECT_GE(child.report.stop_seconds, 0) << "the run did not end within 20 s of the stop";
        EXPECT_LT(child.report.stop_seconds, 5.0);
    }
}

namespace
{
    // A source that sends buffers until stopped, and whose stop takes `stopping` to return
    // (a device closing, a file on a slow disk).
    class SlowToStopSource : public flowgraph_test::TestBlock
    {
    public:
        static constexpr auto STOPPING = std::chrono::seconds(3);

        SlowToStopSource() : TestBlock("slow_to_stop_f", {}, {{"out", corvane::ndsp::FLOAT, nullptr, nullptr}}) {}
        bool work() override
        {
            if (stop_requested)
            {
                outputs[0].stream->send_terminator();
                return true;
            }
            corvane::ndsp::DSPBuffer b = outputs[0].stream->alloc(256 * sizeof(float));
            std::fill(b.samples<float>(), b.samples<float>() + 256, 0.5f);
            b.type = corvane::ndsp::SAMPLES;
            b.max_size = b.size = 256;
            outputs[0].stream->filled_queue.wait_enqueue(b);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return false;
        }
        void stop(bool stop_proper, bool force) override
        {
            if (stop_proper)
                std::this_thread::sleep_for(STOPPING);
            Block::stop(stop_proper, force);
        }
    };
} // namespace

// Stop in the editor called the flowgraph's stop on the window's thread, which waits until
// every source has ended: a source slow to end froze the window as long. The editor hands the
// stop to a thread of its own; the run ends as before.
TEST(FlowgraphStop, TheEditorsStopLeavesTheWindowsThreadFree)
{
    DSPFlowGraphHandler editor("");
    auto &fg = editor.flowgraph;
    fg.registerNodeType("slow_to_stop_f", "Test/Slow to stop", [](const corvane::ndsp::flowgraph::Flowgraph *f) {
        return std::make_shared<corvane::ndsp::flowgraph::NodeInternal>(f, std::make_shared<SlowToStopSource>());
    });
    {
        std::lock_guard<std::mutex> lock(fg.flow_mtx);
        auto source = fg.addNode("slow_to_stop_f", fg.node_internal_registry.at("slow_to_stop_f").factory(&fg));
        auto display = fg.addNode("time_disp_f", fg.node_internal_registry.at("time_disp_f").factory(&fg));
        fg.links.push_back({0, source->io[0].id, display->io[0].id});
    }
    editor.startFlowgraph();
    ASSERT_TRUE(test_support::waitUntil([&] { return fg.nodes[0]->internal->blk->running(); }, std::chrono::seconds(10)));

    const auto from = std::chrono::steady_clock::now();
    editor.stopFlowgraph();
    const double returned = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    EXPECT_LT(returned, 1.0) << "the window's thread waited " << returned << " s";
    // Asked again while the first is under way, the stop is not asked twice.
    editor.stopFlowgraph();
    EXPECT_TRUE(test_support::waitUntil([&] { return !fg.is_running; }, std::chrono::seconds(15)));
    EXPECT_EQ(fg.getLastError(), "");
}

namespace
{
    // A copy whose start (its init) holds until the test lets it go, or 10 s: a block that
    // builds for long at its start (a notch bank planning its transforms).
    class SlowToStartCopy : public flowgraph_test::CopyBlock
    {
    public:
        std::atomic<bool> starting{false};
        std::atomic<bool> released{false};
        void init() override
        {
            starting = true;
            test_support::waitUntil([this] { return (bool)released; }, std::chrono::seconds(10));
        }
    };
} // namespace

// A stop asked while the run started its blocks reached them only once every block had
// started: a chain of notch banks (each planning transforms of two million points at its
// start) ran on for seconds after the stop, building the banks still to start. The start pass
// ends at the stop, the blocks not started yet are never started, and the run ends.
TEST(FlowgraphStop, AStopDuringTheStartEndsTheRunWithoutStartingTheRest)
{
    using namespace flowgraph_test;
    Flowgraph fg;
    registerTestNodes(fg);
    fg.registerNodeType("slow_to_start_ff", "Test/Slow to start", makeBody<SlowToStartCopy>);
    auto first = add(fg, "counting_source_f");
    first->internal->setP(json{{"buffers", -1}, {"size", 64}});
    auto slow = add(fg, "slow_to_start_ff");
    auto first_sink = add(fg, "recording_sink_f");
    connect(fg, first, 0, slow, 0);
    connect(fg, slow, 0, first_sink, 0);
    auto later = add(fg, "counting_source_f");
    later->internal->setP(json{{"buffers", -1}, {"size", 64}});
    connect(fg, later, 0, add(fg, "recording_sink_f"), 0);
    auto &held = blockOf<SlowToStartCopy>(slow);

    std::atomic<bool> ended{false};
    std::thread runner([&] {
        fg.run();
        ended = true;
    });
    ASSERT_TRUE(test_support::waitUntil([&] { return (bool)held.starting; }, std::chrono::seconds(10)));
    fg.stop();
    held.released = true;
    EXPECT_TRUE(test_support::waitUntil([&] { return (bool)ended; }, std::chrono::seconds(5))) << "the run went on after its stop";
    held.released = true;
    runner.join();
    EXPECT_EQ(fg.getLastError(), "");
    EXPECT_EQ(blockOf<CountingSource>(later).work_calls.load(), 0) << "a block listed after the stop started";
    EXPECT_FALSE(fg.is_running);
}
