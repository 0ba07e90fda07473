/*
 * Keeps nodes and links consistent while a graph is edited, and runs the graph. Links name ports
 * only by id, so findPort turns an id back into a node and a port wherever a link is followed.
 * run() copies both lists under flow_mtx and works on the copy, whose shared pointers keep a node
 * alive even if it is deleted meanwhile. It scans that copy repeatedly: a node whose inputs are
 * all set is processed and its outputs are handed along the links, which may make further nodes
 * ready.
 */
#include "handlers/dataset/flowgraph/flowgraph.h"

#include "core/exception.h"
#include "core/logger.h"

#include <climits>
#include <set>

namespace corvane
{
    namespace
    {
        // The smallest of 0, 1, ... INT_MAX - 1 not in `used`.
        int smallestUnused(const std::set<int> &used, const char *exhausted)
        {
            // The set is walked in ascending order, so the first id above `candidate` proves it
            // free: {0, 1, 3} gives 2, {4} gives 0. Negative ids are passed over.
            int candidate = 0;
            for (int id : used)
            {
                if (id < candidate)
                    continue;
                if (id > candidate)
                    break;
                candidate++;
                // Stops before a further increment could overflow int.
                if (candidate == INT_MAX)
                    break;
            }
            if (candidate == INT_MAX)
                throw TESSARY_ERROR(exhausted);
            return candidate;
        }
    } // namespace

    int Flowgraph::getNewNodeID()
    {
        std::set<int> used;
        for (auto &n : nodes)
            used.insert(n->id);
        return smallestUnused(used, "No valid ID found for new node ID!");
    }

    int Flowgraph::getNewNodeIOID(const std::vector<Node::InOut> *extra)
    {
        std::set<int> used;
        for (auto &n : nodes)
            for (auto &p : n->io)
                used.insert(p.id);
        // Ports of a node under construction are not in `nodes` yet; without `extra`, two of them
        // would get the same id.
        if (extra != nullptr)
            for (auto &p : *extra)
                used.insert(p.id);
        return smallestUnused(used, "No valid ID found for new node IO ID!");
    }

    int Flowgraph::getNewLinkID()
    {
        std::set<int> used;
        for (auto &l : links)
            used.insert(l.id);
        return smallestUnused(used, "No valid ID found for new link ID!");
    }

    Flowgraph::Node::Node(Flowgraph *graph, std::string int_id, std::shared_ptr<NodeInternal> internal)
        : id(graph->getNewNodeID()), title(internal->title), int_id(std::move(int_id)), internal(internal)
    {
        // Each port is stored before the next id is asked for: with ports 0 to 4 taken, two inputs
        // and one output get 5, 6 and 7.
        for (auto &in : internal->inputs)
            io.push_back({graph->getNewNodeIOID(&io), in.name, false});
        for (auto &out : internal->outputs)
            io.push_back({graph->getNewNodeIOID(&io), out.name, true});
        connectPayload(graph);
    }

    // The callback captures `this`, so a node must stay at its address: a copied or moved one
    // would leave the payload adding ports to the old object.
    void Flowgraph::Node::connectPayload(Flowgraph *graph)
    {
        // The payload may outlive neither: the graph owns the node, the node its payload.
        internal->add_io_callback = [this, graph](NodeInternal::InOutConfig declaration, bool is_out)
        { io.push_back({graph->getNewNodeIOID(&io), declaration.name, is_out}); };
    }

    int Flowgraph::Node::portOf(bool is_out, size_t k) const
    {
        // `seen` advances only on ports of the wanted direction: for ports in, out, in, the input
        // with k = 1 is the third port.
        size_t seen = 0;
        for (auto &p : io)
            if (p.is_out == is_out && seen++ == k)
                return p.id;
        return -1;
    }

    // On false the two indices are left unset, so a caller must test the result before using them.
    bool Flowgraph::findPort(const std::vector<std::shared_ptr<Node>> &list, int port_id, size_t &node_index, size_t &port_index)
    {
        for (size_t n = 0; n < list.size(); n++)
            for (size_t p = 0; p < list[n]->io.size(); p++)
                if (list[n]->io[p].id == port_id)
                {
                    node_index = n;
                    port_index = p;
                    return true;
                }
        return false;
    }

    bool Flowgraph::wouldCloseCycle(const std::vector<std::shared_ptr<Node>> &list, const std::vector<Link> &links, size_t from_node, size_t to_node)
    {
        // A new edge from -> to closes a cycle when `from` can already be reached from `to`.
        std::vector<std::vector<size_t>> next(list.size());
        // Edges are directed by is_out, not by which end a link names first. Links with a missing
        // port or with two ports of one direction add no edge.
        for (auto &l : links)
        {
            size_t a, pa, b, pb;
            if (!findPort(list, l.start, a, pa) || !findPort(list, l.end, b, pb))
                continue;
            if (list[a]->io[pa].is_out && !list[b]->io[pb].is_out)
                next[a].push_back(b);
            else if (!list[a]->io[pa].is_out && list[b]->io[pb].is_out)
                next[b].push_back(a);
        }
        std::vector<bool> seen(list.size(), false);
        // Depth-first walk from `to_node`. With 0 -> 1 and 1 -> 2 present, a new 2 -> 0 starts at
        // 0 and reaches 2, so it closes a cycle. When both ends are the same node, the first step
        // already reports it.
        std::vector<size_t> todo = {to_node};
        while (!todo.empty())
        {
            size_t n = todo.back();
            todo.pop_back();
            if (n == from_node)
                return true;
            // Keeps the walk finite and expands a node reached by several paths only once.
            if (seen[n])
                continue;
            seen[n] = true;
            for (size_t m : next[n])
                todo.push_back(m);
        }
        return false;
    }

    bool Flowgraph::deleteNode(int node_id)
    {
        for (auto it = nodes.begin(); it != nodes.end(); ++it)
        {
            if ((*it)->id != node_id)
                continue;
            // Every link of every port goes: a link left behind would join whatever port
            // later reuses the freed id.
            std::set<int> ports;
            for (auto &p : (*it)->io)
                ports.insert(p.id);
            std::erase_if(links, [&](const Link &l) { return ports.count(l.start) || ports.count(l.end); });
            // Erasing invalidates `it`, hence the immediate return.
            nodes.erase(it);
            return true;
        }
        return false;
    }

    bool Flowgraph::canLink(int start, int end) const
    {
        size_t a, pa, b, pb;
        if (!findPort(nodes, start, a, pa) || !findPort(nodes, end, b, pb))
            return false;
        const bool start_out = nodes[a]->io[pa].is_out;
        if (a == b || start_out == nodes[b]->io[pb].is_out)
            return false;
        // The same pair of ports counts as a duplicate whichever end is named first.
        for (auto &l : links)
            if ((l.start == start && l.end == end) || (l.start == end && l.end == start))
                return false;
        // wouldCloseCycle expects the output's node first, so a link drawn from an input to an
        // output is passed turned round.
        return start_out ? !wouldCloseCycle(nodes, links, a, b) : !wouldCloseCycle(nodes, links, b, a);
    }

    namespace
    {
        // Resets has_run, without which a second run would skip the nodes that ran in the first,
        // and drops the objects the ports hold so that they are not kept alive between runs.
        void releasePorts(const std::vector<std::shared_ptr<Flowgraph::Node>> &list)
        {
            for (auto &n : list)
            {
                n->internal->has_run = false;
                for (auto &in : n->internal->inputs)
                {
                    in.ptr.reset();
                    in.shared = false;
                }
                for (auto &out : n->internal->outputs)
                    out.ptr.reset();
            }
        }

        // Which input a port is: its position among the node's input ports.
        size_t inputIndexOf(const Flowgraph::Node &node, size_t port_index)
        {
            // For ports in, out, in, port_index 2 gives 1, the index into the payload's own input
            // list.
            size_t k = 0;
            for (size_t p = 0; p < port_index; p++)
                if (!node.io[p].is_out)
                    k++;
            return k;
        }
    } // namespace

    void Flowgraph::run()
    {
        is_running = true;
        std::vector<std::shared_ptr<Node>> run_nodes;
        std::vector<Link> run_links;
        {
            std::lock_guard<std::mutex> lock(flow_mtx);
            run_nodes = nodes;
            run_links = links;
            // Under the lock the editor draws with: from its next frame on it sees the
            // payloads in use and leaves their ports alone.
            for (auto &n : run_nodes)
                n->internal->in_run = true;
        }

        try
        {
            releasePorts(run_nodes);

            // Where each output goes: (node, input) pairs in link order, whichever way
            // round the link names its ports.
            struct Target
            {
                size_t node;
                size_t input;
            };
            // Keyed by output port id and built once from the copied links, so edits made during
            // the run do not reroute it.
            std::map<int, std::vector<Target>> targets;
            for (auto &l : run_links)
            {
                size_t a, pa, b, pb;
                if (!findPort(run_nodes, l.start, a, pa) || !findPort(run_nodes, l.end, b, pb))
                    continue;
                const bool a_out = run_nodes[a]->io[pa].is_out, b_out = run_nodes[b]->io[pb].is_out;
                if (a_out && !b_out)
                    targets[l.start].push_back({b, inputIndexOf(*run_nodes[b], pb)});
                else if (!a_out && b_out)
                    targets[l.end].push_back({a, inputIndexOf(*run_nodes[a], pa)});
            }

            int scan = 0;
            bool ran_something = true;
            while (ran_something)
            {
                ran_something = false;
                for (auto &node : run_nodes)
                {
                    NodeInternal &payload = *node->internal;
                    // A node without inputs is ready at once. One with an input that stays null,
                    // because it is unlinked or fed by a null output, is not processed, and the
                    // run ends without an error.
                    bool ready = !payload.has_run;
                    for (auto &in : payload.inputs)
                        ready = ready && in.ptr != nullptr;
                    if (!ready)
                        continue;

                    // process() must set has_run: the inputs stay in place, so otherwise the node
                    // would be ready again in the next scan and the loop would not end.
                    payload.process();
                    logger->debug("Step %d Ran : %s", scan, payload.title.c_str());

                    for (size_t i = 0; i < payload.outputs.size(); i++)
                    {
                        const int port = node->portOf(true, i);
                        logger->trace("Output ID for %d is %d", (int)i, port);
                        auto found = targets.find(port);
                        if (port < 0 || found == targets.end())
                            continue;
                        const auto &output = payload.outputs[i];
                        for (auto &t : found->second)
                        {
                            NodeInternal &consumer = *run_nodes[t.node]->internal;
                            if (t.input >= consumer.inputs.size())
                                throw TESSARY_ERROR("Node " + run_nodes[t.node]->title + " has a port for an input it does not have!");
                            auto &input = consumer.inputs[t.input];
                            // The pointers are shared_ptr<void>, so the tag is all that tells a
                            // consumer what it may cast to; a mismatch ends the run.
                            if (input.type != output.type)
                                throw TESSARY_ERROR("Incompatible types! " + input.type + " and " + output.type);
                            input.ptr = output.ptr;
                            // With two targets both inputs are marked, not just the second,
                            // because whichever consumer runs first could change the object under
                            // the other.
                            input.shared = found->second.size() > 1;
                            logger->trace("Assigned to : %s", consumer.title.c_str());
                        }
                    }
                    ran_something = true;
                }
                scan++;
            }
            // The final scan, which runs nothing, is counted too: A -> B takes 2 steps when A
            // stands first in the list and 3 when B does.
            logger->info("Flowgraph took %d steps to run!", scan);
        }
        catch (std::exception &e)
        {
            logger->error("Error running flowgraph : %s", e.what());
        }

        // Nothing that travelled along the links outlives the run.
        releasePorts(run_nodes);
        // Comes after the release above: once in_run is false the editor may change the port lists
        // that releasePorts walks.
        for (auto &n : run_nodes)
            n->internal->in_run = false;
        is_running = false;
    }
} // namespace corvane
