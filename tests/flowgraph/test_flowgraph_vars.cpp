// Flowgraph variables: node settings computed by expressions over named numbers.

#include "flowgraph_fixture.h"
#include "support/log_capture.h"
#include "support/error_text.h"
#include "support/processes.h"
#include "support/timing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace flowgraph_test;
using nlohmann::json;

namespace
{
    // What Python's own math makes of an expression.
    double python(const std::string &expr)
    {
        int status = -1;
        std::string out = test_support::runCommand("/usr/bin/python3 -c " + test_support::shellQuote("import math; print(repr(" + expr + "))"), &status);
        EXPECT_EQ(status, 0) << out;
        return std::stod(out);
    }
} // namespace

TEST(FlowgraphVars, ExpressionsMatchPython)
{
    struct Case
    {
        const char *expression;
        const char *python;
    };
    std::vector<Case> cases = {
        {"2*_pi", "2*math.pi"},
        {"samplerate/4", "2000000/4"},
        {"sin(_pi/7)*_e", "math.sin(math.pi/7)*math.e"},
        {"sqrt(2)+2^10", "math.sqrt(2)+2**10"},
        {"samplerate > 1e6 ? 3 : 4", "3"},
    };
    for (auto &c : cases)
    {
        SCOPED_TRACE(c.expression);
        Flowgraph fg;
        registerTestNodes(fg);
        fg.vars["samplerate"] = 2000000;
        auto node = add(fg, "probe_ff");
        node->vars["samplerate"] = c.expression;
        fg.updateVars();
        auto &probe = blockOf<ProbeBlock>(node);
        ASSERT_TRUE(probe.values["samplerate"].is_number_float()); // always sent as a float
        EXPECT_EQ(probe.values["samplerate"].get<double>(), python(c.python));
        EXPECT_EQ(node->internal->optdisp->opts.back().float_val, probe.values["samplerate"].get<double>());
    }
}

TEST(FlowgraphVars, BadExpressionsAreReportedPerKey)
{
    struct Case
    {
        const char *key;
        const char *expression;
        std::string logged;
    };
    std::vector<Case> cases = {
        {"a", "b + 1", "Error parsing expression for a (Unexpected token \"b\" found at position 0.)!"},
        // Node variables do not see each other, so two naming each other cannot loop.
        {"b", "a * 2", "Error parsing expression for b (Unexpected token \"a\" found at position 0.)!"},
        {"gain", "1, 2", "Error parsing expression for gain!"},
        {"samplerate", "", "Error parsing expression for samplerate ("},
        {"B", "1/0", "Error parsing expression for B (the result is not a finite number)!"},
        {"gain", "2*(", "Error parsing expression for gain ("},
    };
    for (auto &c : cases)
    {
        SCOPED_TRACE(c.expression);
        test_support::LogCapture log;
        Flowgraph fg;
        registerTestNodes(fg);
        auto node = add(fg, "probe_ff");
        node->vars[c.key] = c.expression;
        if (std::string(c.key) != "gain")
            node->vars["gain"] = "3"; // a good one beside
        fg.updateVars();
        EXPECT_TRUE(log.contains(c.logged)) << log.all();
        auto &probe = blockOf<ProbeBlock>(node);
        EXPECT_EQ(probe.values.count(c.key), 0u);
        if (std::string(c.key) != "gain")
        {
            EXPECT_EQ(probe.values["gain"], 3.0); // the others still apply
        }
    }

    // A variable name the parser refuses fails every expression, with the parser's reason.
    test_support::LogCapture log;
    Flowgraph fg;
    registerTestNodes(fg);
    fg.vars["bad name"] = 1;
    auto node = add(fg, "probe_ff");
    node->vars["gain"] = "2";
    fg.updateVars();
    EXPECT_TRUE(log.contains("Error parsing expression for gain (")) << log.all();
}

TEST(FlowgraphVars, AppliedInByteOrderOnEveryNode)
{
    Flowgraph fg;
    registerTestNodes(fg);
    auto a = add(fg, "probe_ff");
    auto b = add(fg, "probe_ff");
    b->disabled = true; // evaluated all the same
    for (auto &n : {a, b})
    {
        n->vars["b"] = "1";
        n->vars["a"] = "2";
        n->vars["B"] = "3";
    }
    fg.updateVars();
    for (auto &n : {a, b})
        EXPECT_EQ(blockOf<ProbeBlock>(n).order, (std::vector<std::string>{"B", "a", "b"}));

    Flowgraph nothing;
    nothing.updateVars();
    EXPECT_TRUE(nothing.flow_mtx.try_lock());
    nothing.flow_mtx.unlock();
}

TEST(FlowgraphVars, SettingsLockedWhileRunningAreLeftAlone)
{
    test_support::LogCapture log;
    Flowgraph fg;
    registerTestNodes(fg);
    auto node = add(fg, "probe_ff");
    auto &probe = blockOf<ProbeBlock>(node);
    probe.lock_while_running = true;
    node->vars["samplerate"] = "48000";
    node->vars["gain"] = "2";
    fg.updateVars();
    EXPECT_EQ(probe.values.count("samplerate"), 0u);
    EXPECT_EQ(probe.values["gain"], 2.0);
    EXPECT_TRUE(log.contains("Error setting samplerate of probe_ff : it cannot change while the block runs!"));
}

// A 10 MB file of 550,000 flowgraph variables and 1,024 node variables spent 309 s evaluating
// them before its run started, each expression defining every variable anew, holding the lock
// the window draws under. A flowgraph holds as many variables as a real one could use, and a
// file listing more is refused as it is read; at their bounds they are evaluated in a moment.
TEST(FlowgraphVars, VariablesAreBoundedAndEvaluatedInTimeThatGrowsWithTheirCount)
{
    auto document = [](size_t variables, size_t nodes, size_t vars_per_node) {
        json doc = {{"nodes", json::array()}, {"links", json::array()}, {"vars", json::object()}};
        for (size_t v = 0; v < variables; v++)
            doc["vars"]["v" + std::to_string(v)] = 1e6 + (double)v;
        for (size_t n = 0; n < nodes; n++)
        {
            json node = {{"id", n}, {"int_id", "probe_ff"}, {"io", {{{"id", 2 * n}, {"name", "in"}, {"is_out", false}}, {{"id", 2 * n + 1}, {"name", "out"}, {"is_out", true}}}}};
            for (size_t k = 0; k < vars_per_node; k++)
            {
                const std::string v = "v" + std::to_string((n * vars_per_node + k) % std::max<size_t>(variables, 1));
                node["vars"][k == 0 ? std::string("gain") : "key" + std::to_string(k)] = variables > 0 ? v + " / 1e6 + " + v + " * 0" : "1";
            }
            doc["nodes"].push_back(node);
        }
        return doc;
    };
    struct Case
    {
        const char *what;
        size_t variables, nodes, vars_per_node;
        std::string refused; // empty: loads
    };
    const Case cases[] = {
        {"550,000 flowgraph variables and 1,024 node variables", 550000, 1024, 1, "graph lists 550000 flowgraph variables, more than the 1024 a flowgraph may hold"},
        {"one flowgraph variable past the bound", Flowgraph::MAX_VARIABLES + 1, 1, 1, "graph lists 1025 flowgraph variables, more than the 1024 a flowgraph may hold"},
        {"node variables past the bound", 1, 1024, 17, "graph lists 17408 node variables, more than the 16384 a flowgraph may hold"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        Flowgraph fg;
        registerTestNodes(fg);
        const json doc = document(c.variables, c.nodes, c.vars_per_node);
        test_support::ThreadCpuTimer reading;
        const std::string error = test_support::error_of([&] { fg.setJSON(doc, "graph"); });
        EXPECT_EQ(test_support::without_position(error), c.refused);
        EXPECT_LT(reading.seconds(), 5.0);
        EXPECT_TRUE(fg.nodes.empty());
    }

    // At the bounds: every flowgraph variable, and 16 node variables on each of 1,023 nodes.
    // Evaluated anew for each expression, they took 40 s and more.
    Flowgraph fg;
    registerTestNodes(fg);
    fg.setJSON(document(Flowgraph::MAX_VARIABLES, 1023, 16), "graph");
    ASSERT_EQ(fg.nodes.size(), 1023u);
    test_support::ThreadCpuTimer evaluating;
    fg.updateVars();
    const double seconds = evaluating.seconds();
    EXPECT_LT(seconds, 5.0) << "took " << seconds << " s of processor time";
    for (size_t n = 0; n < fg.nodes.size(); n++)
        ASSERT_NEAR(blockOf<ProbeBlock>(fg.nodes[n]).values["gain"].get<double>(), 1.0 + (double)((n * 16) % Flowgraph::MAX_VARIABLES) / 1e6, 1e-12) << n;
}

namespace
{
    // A probe whose "gain" is taken only once the test lets it go (or after 10 s).
    class HeldProbe : public ProbeBlock
    {
    public:
        std::atomic<bool> entered{false};
        std::atomic<bool> released{false};

        HeldProbe() { block_id = "held_probe_ff"; }
        int set_cfg(std::string key, json v) override
        {
            if (key == "gain")
            {
                entered = true;
                test_support::waitUntil([this] { return (bool)released; }, std::chrono::seconds(10));
            }
            return ProbeBlock::set_cfg(key, v);
        }
        using Block::set_cfg;
    };
} // namespace

// A stop during the variables' pass waited until the pass had ended (309 s for the issue's
// file), the lock held all the while. The stop returns at once, and the run ends without
// applying the rest or starting a block.
TEST(FlowgraphVars, AStopDuringTheVariablesPassEndsTheRunBeforeAnyBlockStarts)
{
    Flowgraph fg;
    registerTestNodes(fg);
    fg.registerNodeType("held_probe_ff", "Test/Held probe", makeBody<HeldProbe>);
    auto held = add(fg, "held_probe_ff");
    held->vars["gain"] = "2";
    std::vector<std::shared_ptr<Flowgraph::Node>> probes;
    for (int i = 0; i < 100; i++)
    {
        probes.push_back(add(fg, "probe_ff"));
        probes.back()->vars["gain"] = "3";
        probes.back()->disabled = true;
    }
    held->disabled = true;
    auto src = add(fg, "counting_source_f");
    src->internal->setP(json{{"buffers", -1}, {"size", 64}});
    auto sink = add(fg, "recording_sink_f");
    connect(fg, src, 0, sink, 0);
    auto &probe = blockOf<HeldProbe>(held);

    std::atomic<bool> ended{false};
    std::thread runner([&] {
        fg.run();
        ended = true;
    });
    ASSERT_TRUE(test_support::waitUntil([&] { return (bool)probe.entered; }, std::chrono::seconds(10)));
    const auto from = std::chrono::steady_clock::now();
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        fg.stop();
        stopped = true;
    });
    const bool returned = test_support::waitUntil([&] { return (bool)stopped; }, std::chrono::seconds(3));
    const double stop_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    probe.released = true;
    stopper.join();
    EXPECT_TRUE(returned) << "the stop waited for the variables' pass";
    EXPECT_LT(stop_seconds, 3.0);
    EXPECT_TRUE(test_support::waitUntil([&] { return (bool)ended; }, std::chrono::seconds(5)));
    runner.join();
    EXPECT_EQ(fg.getLastError(), "");
    EXPECT_EQ(blockOf<CountingSource>(src).work_calls.load(), 0) << "a block started after the stop";
    size_t applied = 0;
    for (auto &p : probes)
        applied += blockOf<ProbeBlock>(p).values.count("gain");
    EXPECT_EQ(applied, 0u);
    EXPECT_FALSE(fg.is_running);
}
