// Running and stopping a flowgraph as a whole.

#include "flowgraph_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace flowgraph_test;
using nlohmann::json;

namespace
{
    // Cuts at the first " => ", not at a line break. When that marker is absent, find returns npos
    // and substr keeps the whole text, so an error without a trailing detail compares unchanged.
    std::string firstLine(std::string text) { return text.substr(0, text.find(" => ")); }

    // Runs the flowgraph on a thread of its own, as the editor does; false on a hang.
    bool runWithin(Flowgraph &fg, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000))
    {
        // The lambda holds fg by reference, so the flowgraph has to outlive the call; every caller
        // here keeps it as a local of the test.
        return finishesWithin([&]() { fg.run(); }, timeout);
    }

    // Adds a source that sends the given number of buffers of size samples each. The tests pass -1
    // when it has to keep running until something stops it, so such a run can return only if the
    // flowgraph stops the source.
    std::shared_ptr<Flowgraph::Node> source(Flowgraph &fg, int buffers, int size = 256)
    {
        auto n = add(fg, "counting_source_f");
        n->internal->setP(json{{"buffers", buffers}, {"size", size}});
        return n;
    }

    // Expects the ramp 0, 1, 2, ... with no gap, repeat or reordering across buffer borders, then
    // exactly one terminator. The ASSERTs return from this helper only, so the calling test
    // carries on after a failure. Floats hold these indices exactly, as the counts used stay far
    // below 2^24.
    void expectCount(RecordingSink &sink, size_t n)
    {
        auto got = sink.got();
        ASSERT_EQ(got.size(), n);
        for (size_t i = 0; i < got.size(); i++)
            ASSERT_EQ(got[i], (float)i);
        EXPECT_EQ(sink.terminators, 1);
    }
} // namespace

TEST(FlowgraphRun, NothingToRun)
{
    Flowgraph fg;
    registerTestNodes(fg);
    // An empty graph counts as a run that succeeds at once, not as an error.
    ASSERT_TRUE(runWithin(fg));
    EXPECT_FALSE(fg.is_running);
    EXPECT_FALSE(fg.hasError());
    auto n = add(fg, "copy_ff"); // unlinked, but disabled
    n->disabled = true;
    ASSERT_TRUE(runWithin(fg));
    EXPECT_FALSE(fg.hasError());
}

TEST(FlowgraphRun, ChainDrainsToTheEndByItself)
{
    Flowgraph fg;
    registerTestNodes(fg);
    // 50 buffers of 1000 samples give the 50000 expected at the sink.
    auto src = source(fg, 50, 1000);
    auto copy = add(fg, "copy_ff");
    auto sink = add(fg, "recording_sink_f");
    connect(fg, src, 0, copy, 0);
    connect(fg, copy, 0, sink, 0, true); // a link may name the input first
    // The node's gain names a flowgraph variable rather than a number. With g at 1 the samples
    // must arrive unscaled, which the ramp check relies on.
    fg.vars["g"] = 1;
    copy->vars["gain"] = "g";
    ASSERT_TRUE(runWithin(fg));
    EXPECT_EQ(fg.getLastError(), "");
    expectCount(blockOf<RecordingSink>(sink), 50000);
    // The blocks must be idle once run() returns, since the same objects are started again below.
    EXPECT_FALSE(blockOf<CopyBlock>(copy).running());

    // And again: every block can run a second time on fresh streams.
    ASSERT_TRUE(runWithin(fg));
    EXPECT_EQ(fg.getLastError(), "");
}

TEST(FlowgraphRun, FanOutGoesThroughASplitter)
{
    Flowgraph fg;
    registerTestNodes(fg);
    auto src = source(fg, 20, 333);
    std::vector<std::shared_ptr<Flowgraph::Node>> sinks;
    for (int i = 0; i < 3; i++)
    {
        sinks.push_back(add(fg, "recording_sink_f"));
        // The second link is made with its ends swapped, so the fan-out has to group links by
        // output whichever end is named first.
        connect(fg, src, 0, sinks.back(), 0, i == 1);
    }
    ASSERT_TRUE(runWithin(fg));
    EXPECT_EQ(fg.getLastError(), "");
    // Each sink must get the full 20 * 333 = 6660 samples in order, not a third of them.
    for (auto &s : sinks)
        expectCount(blockOf<RecordingSink>(s), 20 * 333);
}

TEST(FlowgraphRun, UnequalInputsStillEnd)
{
    // The adder ends with the shorter input; the longer one's source must not stall on it.
    Flowgraph fg;
    registerTestNodes(fg);
    // 3 buffers against 500, both of 256 samples: the sum can be 768 samples long, while the
    // longer source has 128000 to get rid of.
    auto shorter = source(fg, 3), longer = source(fg, 500);
    auto sum = add(fg, "add_ff");
    auto sink = add(fg, "recording_sink_f");
    connect(fg, shorter, 0, sum, 0);
    connect(fg, longer, 0, sum, 1);
    connect(fg, sum, 0, sink, 0);
    ASSERT_TRUE(runWithin(fg));
    EXPECT_EQ(fg.getLastError(), "");
    // Only the length is checked, because the sink receives sums here and not the plain ramp.
    EXPECT_EQ(blockOf<RecordingSink>(sink).got().size(), 3u * 256);
}

TEST(FlowgraphRun, SetUpErrors)
{
    // One faulty graph: build wires it into a fresh flowgraph, and error is the exact text
    // expected before any " => ".
    struct Case
    {
        const char *name;
        std::function<void(Flowgraph &)> build;
        std::string error;
    };
    std::vector<Case> cases = {
        {"errored node",
         [](Flowgraph &fg) {
             fg.setJSON(json::parse(R"({"links": [], "nodes": [{"id": 0, "int_id": "nowhere", "io": []}]})"));
         },
         "A node has an error. Abort."},
        {"output without consumer", [](Flowgraph &fg) { source(fg, 1); }, "Block (counting_source_f) has unconnected output \"out\"!"},
        {"output into a disabled node",
         [](Flowgraph &fg) {
             auto s = source(fg, 1), c = add(fg, "recording_sink_f");
             connect(fg, s, 0, c, 0);
             // The link stays in place; disabling its far end alone must make the output count as
             // unconnected.
             c->disabled = true;
         },
         "Block (counting_source_f) has unconnected output \"out\"!"},
        {"input from a disabled node",
         [](Flowgraph &fg) {
             auto s = source(fg, 1), c = add(fg, "recording_sink_f");
             connect(fg, s, 0, c, 0);
             // The mirror case: the disabled source is not reported for its own output, the sink
             // is for the input it lost.
             s->disabled = true;
         },
         "Block (recording_sink_f) has unconnected input \"in\"!"},
        {"second input left unconnected",
         [](Flowgraph &fg) {
             auto s = source(fg, 1), a = add(fg, "add_ff"), c = add(fg, "recording_sink_f");
             connect(fg, s, 0, a, 0);
             connect(fg, a, 0, c, 0);
         },
         "Block (add_ff) has unconnected input \"in_b\"!"},
        {"input fed twice",
         [](Flowgraph &fg) {
             auto a = source(fg, 1), b = source(fg, 1), c = add(fg, "recording_sink_f");
             connect(fg, a, 0, c, 0);
             connect(fg, b, 0, c, 0);
         },
         "Block (recording_sink_f) has an input fed by more than one output!"},
        {"block refuses to run",
         [](Flowgraph &fg) {
             // The source is endless in this and the next two cases, so a failure that left it
             // running would show up as a hang or in the running() check below.
             auto s = source(fg, -1), p = add(fg, "probe_ff"), c = add(fg, "recording_sink_f");
             connect(fg, s, 0, p, 0);
             connect(fg, p, 0, c, 0);
             blockOf<ProbeBlock>(p).init_error = "no such file";
         },
         "Block (probe_ff) : no such file"},
        {"init throws",
         [](Flowgraph &fg) {
             auto s = source(fg, -1), p = add(fg, "probe_ff"), c = add(fg, "recording_sink_f");
             connect(fg, s, 0, p, 0);
             connect(fg, p, 0, c, 0);
             blockOf<ProbeBlock>(p).init_throws = true;
         },
         "init failed"},
        {"settings editor refresh fails once running",
         [](Flowgraph &fg) {
             // Unlike the cases before it, this one fails after the blocks were started, so run()
             // has to stop an endless source by itself before returning.
             auto s = source(fg, -1), p = add(fg, "probe_ff"), c = add(fg, "recording_sink_f");
             connect(fg, s, 0, p, 0);
             connect(fg, p, 0, c, 0);
             blockOf<ProbeBlock>(p).bad_list_while_running = true;
         },
         "Option samplerate does not have type!"},
    };
    for (auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        // Declared before the flowgraph and so destroyed after it, which keeps the capture in
        // place while the flowgraph is torn down.
        test_support::LogCapture log;
        Flowgraph fg;
        registerTestNodes(fg);
        c.build(fg);
        // A failed ASSERT leaves the whole test, so the cases after a hang are not tried.
        ASSERT_TRUE(runWithin(fg));
        EXPECT_TRUE(fg.hasError());
        EXPECT_EQ(firstLine(fg.getLastError()), c.error);
        EXPECT_FALSE(fg.is_running);
        EXPECT_TRUE(log.contains("Error running flowgraph : " + c.error)) << log.all();
        // Nothing was left running: every block is idle and can start again.
        for (auto &n : fg.nodes)
            EXPECT_FALSE(n->internal->blk->running()) << n->title;
    }
}

TEST(FlowgraphRun, ErrorClearsOnTheNextGoodRun)
{
    Flowgraph fg;
    registerTestNodes(fg);
    auto s = source(fg, 5), p = add(fg, "probe_ff"), c = add(fg, "recording_sink_f");
    connect(fg, s, 0, p, 0);
    connect(fg, p, 0, c, 0);
    blockOf<ProbeBlock>(p).init_error = "busy";
    ASSERT_TRUE(runWithin(fg));
    EXPECT_TRUE(fg.hasError());
    blockOf<ProbeBlock>(p).init_error = "";
    ASSERT_TRUE(runWithin(fg));
    EXPECT_FALSE(fg.hasError());
    // 5 * 256 = 1280 samples is one run's worth: the refused run must have delivered nothing.
    EXPECT_EQ(blockOf<RecordingSink>(c).got().size(), 5u * 256);
}

TEST(FlowgraphRun, BlockFailingWhileRunningEndsTheRunWithItsError)
{
    Flowgraph fg;
    registerTestNodes(fg);
    auto s = source(fg, -1), c = add(fg, "copy_ff"), k = add(fg, "recording_sink_f");
    connect(fg, s, 0, c, 0);
    connect(fg, c, 0, k, 0);
    blockOf<RecordingSink>(k).throw_after = 5;
    // run() blocks until the graph ends, and with an endless source that takes a stop() from
    // another thread.
    std::thread runner([&]() { fg.run(); });
    // The sink fails; the source runs on until stopped, without stalling on it.
    ASSERT_TRUE(waitFor([&]() { return !blockOf<RecordingSink>(k).get_work_error().empty(); }));
    ASSERT_TRUE(finishesWithin([&]() { fg.stop(); }));
    ASSERT_TRUE(finishesWithin([&]() { runner.join(); }));
    // Read only after the join, when run() has returned. The stop must not have wiped the sink's
    // error.
    EXPECT_EQ(firstLine(fg.getLastError()), "Block (recording_sink_f) : sink broke");
}

TEST(FlowgraphRun, StopEndsTheSourcesAndTheChainFollows)
{
    struct Case
    {
        const char *name;
        int sink_delay_us;
        bool flowing; // stopped once samples reach both sinks, else as soon as the run begins
    };
    std::vector<Case> cases = {
        {"running freely", 0, true},
        {"producer waiting on a slow consumer", 3000, true},
        {"during set-up", 0, false},
    };
    for (auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        test_support::LogCapture log;
        Flowgraph fg;
        registerTestNodes(fg);
        // Both sources are endless, so stop() must reach each of them; the adder and sinks then
        // end through their inputs.
        auto s1 = source(fg, -1), s2 = source(fg, -1);
        auto sum = add(fg, "add_ff");
        auto k1 = add(fg, "recording_sink_f"), k2 = add(fg, "recording_sink_f");
        connect(fg, s1, 0, sum, 0);
        connect(fg, s2, 0, sum, 1);
        connect(fg, sum, 0, k1, 0);
        connect(fg, sum, 0, k2, 0);
        // Only the second sink is slowed, by 3000 us = 3 ms in the middle case, so one branch of
        // the fan-out holds up the other.
        blockOf<RecordingSink>(k2).delay = std::chrono::microseconds(c.sink_delay_us);
        std::thread runner([&]() { fg.run(); });
        if (c.flowing)
            EXPECT_TRUE(waitFor([&]() { return blockOf<RecordingSink>(k1).buffers() > 0 && blockOf<RecordingSink>(k2).buffers() > 0; }));
        else
            EXPECT_TRUE(waitFor([&]() { return fg.is_running.load(); }));
        ASSERT_TRUE(finishesWithin([&]() { fg.stop(); }));
        ASSERT_TRUE(finishesWithin([&]() { runner.join(); }));
        EXPECT_EQ(fg.getLastError(), "");
        // A sink the stop came before was never started: it takes nothing, not even the end.
        for (const auto &k : {k1, k2})
            if (!blockOf<RecordingSink>(k).started)
            {
                EXPECT_FALSE(c.flowing);
                EXPECT_TRUE(blockOf<RecordingSink>(k).got().empty());
            }
        // A started sink sees exactly one end marker, and one that never started sees none.
        EXPECT_EQ(blockOf<RecordingSink>(k1).terminators, blockOf<RecordingSink>(k1).started ? 1 : 0);
        // The sinks are compared with each other, as how much arrives before the stop varies from
        // run to run.
        EXPECT_EQ(blockOf<RecordingSink>(k2).got(), blockOf<RecordingSink>(k1).got());
        if (c.flowing)
        {
            // Checked only when samples flowed, since a stop during set-up may come before the
            // sources have started.
            EXPECT_TRUE(log.hasLine("Stopping source counting_source_f", slog::LOG_TRACE));
            EXPECT_TRUE(log.hasLine("Stopped source counting_source_f", slog::LOG_TRACE));
        }
    }

    // Stop with nothing running returns at once.
    Flowgraph idle;
    registerTestNodes(idle);
    source(idle, -1);
    EXPECT_TRUE(finishesWithin([&]() { idle.stop(); }));
}
