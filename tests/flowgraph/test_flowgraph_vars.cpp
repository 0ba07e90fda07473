// Flowgraph variables: node settings computed by expressions over named numbers.

#include "flowgraph_fixture.h"
#include "support/log_capture.h"
#include "support/processes.h"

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
