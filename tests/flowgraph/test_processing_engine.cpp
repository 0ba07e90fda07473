// The processing flowgraph engine: the order in which scans run nodes, what links deliver,
// failures, id allocation and reuse, node deletion and which links may be drawn.

#include "processing_fixture.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace processing_test;
using corvane::Flowgraph;

namespace
{
    // Probe nodes of the given types in list order, joined output 0 to an input (0 unless
    // `input` says otherwise).
    std::vector<std::shared_ptr<Flowgraph::Node>> build(Flowgraph &g, const std::vector<std::string> &types, const std::vector<std::pair<int, int>> &links,
                                                        const std::function<size_t(int, int)> &input = {})
    {
        registerProbes(g);
        std::vector<std::shared_ptr<Flowgraph::Node>> n;
        for (auto &t : types)
            n.push_back(add(g, t));
        // The pairs index `types`, so {2, 1} joins the third node to the second. A default-made
        // `input` is empty, and calling it would throw, hence the test before the call.
        for (auto [from, to] : links)
            link(g, n[from], 0, n[to], input ? input(from, to) : 0);
        // The order matches `types`, so callers can use the same indices for nodes and links.
        return n;
    }

    // "Step n Ran : title" lines of a run, as (n, title).
    std::vector<std::pair<int, std::string>> steps(test_support::LogCapture &log)
    {
        std::vector<std::pair<int, std::string>> out;
        for (auto &m : log.messages())
        {
            int n;
            char title[64];
            // sscanf returns 2 only when both the number and the title were read, so other log
            // lines drop out. The width 63 leaves room for the terminator in `title`, and %s stops
            // at the first blank, so only the first word of a title is compared.
            if (std::sscanf(m.text.c_str(), "Step %d Ran : %63s", &n, title) == 2)
                out.push_back({n, title});
        }
        return out;
    }
} // namespace

// Each case builds a graph, runs it once and compares the logged steps. A node waits until its
// inputs have been delivered, so list order decides how many scans a chain needs.
TEST(ProcessingEngine, ScansRunNodesInListOrder)
{
    struct Case
    {
        std::string name;
        std::vector<std::string> creation; // node types in list order
        std::vector<std::pair<int, int>> links;
        std::vector<std::pair<int, std::string>> steps;
        // The scans that ran something plus a last one that found nothing to run: the reversed
        // chain runs one node in each of scans 0, 1 and 2 and so takes 4, while the empty graph
        // takes 1.
        int scans;
    };
    const std::vector<Case> cases = {
        {"empty graph", {}, {}, {}, 1},
        {"chain in order", {"src", "pass", "sink"}, {{0, 1}, {1, 2}}, {{0, "src"}, {0, "pass"}, {0, "sink"}}, 2},
        {"chain reversed", {"sink", "pass", "src"}, {{2, 1}, {1, 0}}, {{0, "src"}, {1, "pass"}, {2, "sink"}}, 4},
        {"unconnected input never runs", {"src", "pass", "sink"}, {{0, 1}}, {{0, "src"}, {0, "pass"}}, 2},
        {"cycle never runs", {"src", "join", "pass"}, {{0, 1}, {1, 2}, {2, 1}}, {{0, "src"}}, 2},
    };
    for (auto &c : cases)
    {
        // A fresh graph for each case, so ids and links start over.
        Flowgraph g;
        // The join's second input takes the cycle's way back.
        auto n = build(g, c.creation, c.links, [&](int from, int to) { return c.creation[to] == "join" && from > to ? 1 : 0; });
        test_support::LogCapture log;
        g.run();
        EXPECT_EQ(steps(log), c.steps) << c.name;
        EXPECT_TRUE(log.hasLine("Flowgraph took " + std::to_string(c.scans) + " steps to run!", slog::LOG_INFO)) << c.name;
        // Holds for the graphs with nodes that never ran as well: waiting nodes do not keep the
        // run open.
        EXPECT_FALSE(g.is_running);
    }
}

TEST(ProcessingEngine, LinksDeliverSharedObjectsAndNothingOutlivesTheRun)
{
    Flowgraph g;
    registerProbes(g);
    // List order matters here: both sources come before the sinks, and a before b.
    auto a = add(g, "src"), b = add(g, "src"), fan1 = add(g, "sink"), fan2 = add(g, "sink"), twice = add(g, "sink");
    link(g, a, 0, fan1, 0);
    link(g, a, 0, fan2, 0);
    // Two links into one input: the one delivered last wins (b runs after a).
    link(g, a, 0, twice, 0);
    link(g, b, 0, twice, 0);
    g.run();

    auto p1 = payload<Probe>(fan1), p2 = payload<Probe>(fan2), pt = payload<Probe>(twice);
    ASSERT_EQ(p1->received.size(), 1u);
    // Compares the pointers, not the integers behind them, so two equal copies would fail.
    EXPECT_EQ(p1->received[0], p2->received[0]) << "one object for every consumer";
    EXPECT_TRUE(p1->received_shared[0]) << "a consumer learns that others hold the object too";
    EXPECT_EQ(*std::static_pointer_cast<int>(pt->received[0]), 1);
    EXPECT_NE(pt->received[0], p1->received[0]);
    // The object that arrived is b's, and b has just this one link, so no other consumer holds it.
    EXPECT_FALSE(pt->received_shared[0]);
    // Recorded by the probe while it ran, since the flag itself is clear again by the time run()
    // returns.
    EXPECT_TRUE(p1->saw_in_run);

    // Between runs every port is empty and every flag clear.
    for (auto &n : g.nodes)
    {
        EXPECT_FALSE(n->internal->has_run);
        EXPECT_FALSE(n->internal->in_run);
        for (auto &io : n->internal->inputs)
            EXPECT_EQ(io.ptr, nullptr);
        for (auto &io : n->internal->outputs)
            EXPECT_EQ(io.ptr, nullptr);
    }
    // One reference in p1's record and one in p2's. A port still holding the object, or a's
    // replaced delivery to `twice` being kept, would raise the count.
    EXPECT_EQ(p1->received[0].use_count(), 2) << "only the two probes' own records hold it";
}

TEST(ProcessingEngine, LinkStoredFromInputToOutputStillDeliversWithTypeCheck)
{
    Flowgraph g;
    registerProbes(g);
    auto a = add(g, "src"), s = add(g, "sink"), wrong = add(g, "img_sink");
    // Pushed straight into the list with the input port as start and the output port as end, so
    // the engine has to find out for itself which end delivers.
    g.links.push_back({0, s->portOf(false, 0), a->portOf(true, 0)});
    g.run();
    EXPECT_EQ(payload<Probe>(s)->runs, 1);

    g.links.push_back({1, wrong->portOf(false, 0), a->portOf(true, 0)});
    test_support::LogCapture log;
    g.run();
    EXPECT_TRUE(log.contains("Error running flowgraph : Incompatible types! img and x"));
    // The type check must come before the consumer is run, also for a link stored backwards.
    EXPECT_EQ(payload<Probe>(wrong)->runs, 0) << "never handed an object of another type";
}

TEST(ProcessingEngine, FailureEndsTheRunAndReleasesEverything)
{
    struct Case
    {
        std::string name;
        std::string middle; // node between source and sink
        bool wrong_type;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"node throws", "fail", false, "Error running flowgraph : probe failed"},
        {"incompatible types", "pass", true, "Error running flowgraph : Incompatible types! img and x"},
    };
    for (auto &c : cases)
    {
        Flowgraph g;
        registerProbes(g);
        // `later` has no inputs and could run at any time. It stands last in the list, so its run
        // count shows whether the scan stopped at the failure.
        auto a = add(g, "src"), m = add(g, c.middle), s = add(g, c.wrong_type ? "img_sink" : "sink"), later = add(g, "src");
        link(g, a, 0, m, 0);
        link(g, m, 0, s, 0);
        test_support::LogCapture log;
        g.run();
        EXPECT_TRUE(log.contains(c.error)) << c.name << "\n" << log.all();
        // The closing summary line belongs to completed runs only.
        EXPECT_FALSE(log.contains("steps to run!")) << c.name;
        EXPECT_EQ(payload<Probe>(s)->runs, 0) << c.name;
        EXPECT_EQ(payload<Probe>(later)->runs, 0) << c.name << ": the nodes after the failure do not run";
        EXPECT_FALSE(g.is_running);
        // The source had already run when the failure came, so its output is one that has to be
        // emptied on the error path.
        for (auto &n : g.nodes)
            for (auto &io : n->internal->outputs)
                EXPECT_EQ(io.ptr, nullptr) << c.name;
        // A failed run leaves the graph itself as it was built: four nodes, two links.
        EXPECT_EQ(g.nodes.size(), 4u);
        EXPECT_EQ(g.links.size(), 2u);
    }
}

TEST(ProcessingEngine, IdsAreTheSmallestFreeAndReused)
{
    Flowgraph g;
    registerProbes(g);
    EXPECT_EQ(g.getNewNodeIOID(nullptr), 0);
    std::vector<Flowgraph::Node::InOut> extra = {{0, "a", false}, {1, "b", true}};
    // Ids in the passed list count as taken although no node of the graph holds them: with 0 and 1
    // there, the next is 2.
    EXPECT_EQ(g.getNewNodeIOID(&extra), 2);

    auto n0 = add(g, "pass"), n1 = add(g, "join"), n2 = add(g, "pass");
    EXPECT_EQ(n0->id, 0);
    EXPECT_EQ(n1->id, 1);
    EXPECT_EQ(n2->id, 2);
    auto ports = [](const std::shared_ptr<Flowgraph::Node> &n)
    {
        std::vector<std::pair<int, bool>> v;
        for (auto &p : n->io)
            v.push_back({p.id, p.is_out});
        return v;
    };
    EXPECT_EQ(ports(n0), (std::vector<std::pair<int, bool>>{{0, false}, {1, true}})) << "inputs first, then outputs";
    // Ports are numbered across the whole graph, not per node: n0 holds 0 and 1, so the join's two
    // inputs and output get 2, 3 and 4.
    EXPECT_EQ(ports(n1), (std::vector<std::pair<int, bool>>{{2, false}, {3, false}, {4, true}}));

    ASSERT_TRUE(g.deleteNode(1));
    auto again = add(g, "pass");
    EXPECT_EQ(again->id, 1);
    // Deleting the join freed 2, 3 and 4. The new node needs two ports and takes the lowest,
    // although n2 holds higher ones.
    EXPECT_EQ(ports(again), (std::vector<std::pair<int, bool>>{{2, false}, {3, true}})) << "the deleted node's ports are free again";

    link(g, n0, 0, again, 0);
    link(g, again, 0, n2, 0);
    EXPECT_EQ(g.getNewLinkID(), 2);
    g.links.erase(g.links.begin());
    // Link 0 was erased and link 1 remains, so the gap is filled before 2 is used.
    EXPECT_EQ(g.getNewLinkID(), 0);
}

TEST(ProcessingEngine, PortsAddedByThePayloadGetFreshIds)
{
    Flowgraph g;
    registerProbes(g);
    auto a = add(g, "pass"), b = add(g, "pass");
    a->internal->inputs.push_back({"extra", "x"});
    // The input must be in the payload's list first, as the callback is handed that element; false
    // marks it as an input.
    a->internal->add_io_callback(a->internal->inputs.back(), false);
    ASSERT_EQ(a->io.size(), 3u);
    EXPECT_EQ(a->io.back().id, 4) << "the smallest id no port of any node holds";
    EXPECT_EQ(a->io.back().name, "extra");
    EXPECT_FALSE(a->io.back().is_out);
    // portOf counts ports of one direction only. The node's ports are now 0 (in), 1 (out) and 4
    // (in), so input 1 is the third entry.
    EXPECT_EQ(a->portOf(false, 1), 4) << "the payload's second input";
    (void)b;
}

TEST(ProcessingEngine, DeletingANodeRemovesEveryLinkOfItsPorts)
{
    // A table of graphs: links as (from node, to node), the node deleted, the links left.
    struct Case
    {
        std::string name;
        std::vector<std::string> types;
        std::vector<std::pair<int, int>> links;
        int deleted;
        std::vector<std::pair<int, int>> left;
    };
    const std::vector<Case> cases = {
        {"output feeding two inputs", {"src", "sink", "sink"}, {{0, 1}, {0, 2}}, 0, {}},
        {"middle of a chain", {"src", "pass", "sink", "src", "sink"}, {{0, 1}, {1, 2}, {3, 4}}, 1, {{3, 4}}},
        {"a sink with one input", {"src", "sink", "sink"}, {{0, 1}, {0, 2}}, 2, {{0, 1}}},
        {"a node without links", {"src", "sink", "pass"}, {{0, 1}}, 2, {{0, 1}}},
    };
    for (auto &c : cases)
    {
        Flowgraph g;
        auto n = build(g, c.types, c.links);
        // Deletion goes by node id, while the table gives an index into `n`.
        ASSERT_TRUE(g.deleteNode(n[c.deleted]->id)) << c.name;
        // Turns the remaining links back into node indices through their port ids. `n` still owns
        // the deleted node, so the indices do not shift; -1 would mean a port that none of these
        // nodes has.
        std::vector<std::pair<int, int>> left;
        for (auto &l : g.links)
        {
            int from = -1, to = -1;
            for (size_t k = 0; k < n.size(); k++)
                for (auto &p : n[k]->io)
                {
                    if (p.id == l.start)
                        from = (int)k;
                    if (p.id == l.end)
                        to = (int)k;
                }
            left.push_back({from, to});
        }
        EXPECT_EQ(left, c.left) << c.name;
        EXPECT_EQ(g.nodes.size(), c.types.size() - 1) << c.name;
        // A new node reusing the freed port ids is joined by nothing.
        auto fresh = add(g, c.types[c.deleted]);
        // A link left behind by the deletion would now silently attach to the new node, because
        // port ids are reused.
        for (auto &l : g.links)
            for (auto &p : fresh->io)
                EXPECT_TRUE(l.start != p.id && l.end != p.id) << c.name;
    }
    Flowgraph g;
    // An id that no node has is reported by the return value.
    EXPECT_FALSE(g.deleteNode(7));
}

TEST(ProcessingEngine, WhichLinksMayBeDrawn)
{
    Flowgraph g;
    registerProbes(g);
    auto a = add(g, "src"), p = add(g, "pass"), q = add(g, "pass"), s = add(g, "sink");
    link(g, a, 0, p, 0);
    link(g, p, 0, q, 0);
    struct Case
    {
        std::string name;
        int start, end;
        bool allowed;
    };
    // The graph is a to p to q, with s unconnected. The first two cases ask about the same pair,
    // so canLink must only answer and not add the link, or the second would be refused as a
    // repeat. The pairs of equal direction lie on different nodes, so the rule against links
    // within one node cannot be what refuses them. q to p is refused because p already feeds q.
    const std::vector<Case> cases = {
        {"output to input", q->portOf(true, 0), s->portOf(false, 0), true},
        {"input to output", s->portOf(false, 0), q->portOf(true, 0), true},
        {"two outputs", a->portOf(true, 0), q->portOf(true, 0), false},
        {"two inputs", p->portOf(false, 0), s->portOf(false, 0), false},
        {"within one node", p->portOf(true, 0), p->portOf(false, 0), false},
        {"the same link again", a->portOf(true, 0), p->portOf(false, 0), false},
        {"closing a cycle", q->portOf(true, 0), p->portOf(false, 0), false},
        {"a port that does not exist", 99, s->portOf(false, 0), false},
    };
    for (auto &c : cases)
        EXPECT_EQ(g.canLink(c.start, c.end), c.allowed) << c.name;
}
