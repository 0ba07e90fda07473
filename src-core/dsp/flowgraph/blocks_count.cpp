/*
 * Estimates the memory a flowgraph's blocks and the streams between them take in a run, and words
 * the refusal when it is too much. The constructor turns ports and links into feeds and an order
 * of nodes; count() walks that order, handing each node the buffer sizes its producers came out
 * with. Results go to `last`, and keep() copies them to `kept` for later counts to reuse.
 * largestShare() and refusal() read `last`, so they must follow the count whose total they are
 * given, before another one runs.
 */
#include "dsp/flowgraph/blocks_count.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>

namespace corvane::ndsp::flowgraph
{
    namespace
    {
        // A run's splitter: its block, and per output its record beside the stream.
        constexpr size_t SPLITTER_BYTES = NodeInternal::ORDINARY_BLOCK_BYTES;
        constexpr size_t SPLITTER_OUTPUT_BYTES = 2 << 10;
    } // namespace

    // Rounds down: 1,572,864 bytes give "1 MB", and fewer than 1,048,576 give "0 MB".
    std::string megabytes(size_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

    const std::string &blocksBound()
    {
        static const std::string text = "the " + megabytes(Flowgraph::MAX_BLOCKS_BYTES) + " a flowgraph's blocks may take";
        return text;
    }

    size_t BlocksCount::Total::bytes() const { return addBytes(held, passing); }

    // Ports and links are read here once, so a change to them needs a new BlocksCount. The nodes
    // are kept alive by shared pointers, but `types` is a reference and must outlive this object.
    BlocksCount::BlocksCount(const Flowgraph &types, std::vector<std::shared_ptr<Flowgraph::Node>> nodes_, const std::vector<Flowgraph::Link> &links)
        : types(types), nodes(std::move(nodes_))
    {
        const size_t n = nodes.size();
        feeds.resize(n);
        consumers.resize(n);
        // Every port of these nodes: its node, its direction and its place among them.
        struct Port
        {
            size_t node;
            bool is_out;
            size_t place;
        };
        std::map<int, Port> ports;
        for (size_t k = 0; k < n; k++)
        {
            size_t ins = 0, outs = 0;
            // Inputs and outputs are numbered apart: ports listed in, out, in get places 0, 0 and
            // 1.
            for (auto &io : nodes[k]->io)
                ports.emplace(io.id, Port{k, io.is_out, io.is_out ? outs++ : ins++});
            // A block may have more inputs than the node lists ports; the extra ones stay unfed
            // and count at the reference size.
            feeds[k].resize(std::max(ins, nodes[k]->internal->blk->get_inputs().size()));
            consumers[k].resize(outs);
        }
        for (auto &link : links)
        {
            auto a = ports.find(link.start), b = ports.find(link.end);
            if (a == ports.end() || b == ports.end() || a->second.is_out == b->second.is_out)
                continue;
            const Port &out = a->second.is_out ? a->second : b->second;
            const Port &in = a->second.is_out ? b->second : a->second;
            consumers[out.node][out.place]++;
            // An input fed twice does not run; the first feed stands for it.
            if (feeds[in.node][in.place].node == NONE)
                feeds[in.node][in.place] = {out.node, out.place};
        }

        // Producers before their consumers; nodes in a loop (which never runs) after the
        // rest, in list order, their inputs from the loop taken as unknown.
        std::vector<size_t> waiting(n, 0);
        std::vector<std::vector<size_t>> fed(n);
        for (size_t k = 0; k < n; k++)
            for (auto &f : feeds[k])
                if (f.node != NONE)
                {
                    // Counted per fed input, not per producer: a node with two inputs from one
                    // producer waits for 2 and stands twice in that producer's list, so both come
                    // off together.
                    waiting[k]++;
                    fed[f.node].push_back(k);
                }
        std::deque<size_t> ready;
        for (size_t k = 0; k < n; k++)
            if (waiting[k] == 0)
                ready.push_back(k);
        std::vector<bool> placed(n, false);
        while (order.size() < n)
        {
            // With nothing ready, the nodes left wait on a loop, and the first of them in the list
            // is forced. If nodes 0 and 1 feed each other, 0 goes first and 1 follows as its wait
            // drops to 0.
            if (ready.empty())
                for (size_t k = 0; k < n; k++)
                    if (!placed[k])
                    {
                        ready.push_back(k);
                        waiting[k] = 0;
                        break;
                    }
            const size_t k = ready.front();
            ready.pop_front();
            if (placed[k])
                continue;
            placed[k] = true;
            order.push_back(k);
            for (size_t c : fed[k])
                if (!placed[c] && waiting[c] > 0 && --waiting[c] == 0)
                    ready.push_back(c);
        }
        // Nothing in `kept` is done yet, so the first count asks every node.
        kept.resize(n);
        last.resize(n);
    }

    int BlocksCount::streamDepth(size_t node, size_t output, double bytes) const
    {
        if (node < fixed_depths.size() && output < fixed_depths[node].size())
            return fixed_depths[node][output];
        return Flowgraph::runStreamDepth(bytes);
    }

    int BlocksCount::depth(size_t node, size_t output) const
    {
        if (node < kept.size() && output < kept[node].out.size())
            return streamDepth(node, output, kept[node].out[output] * (double)nodes[node]->internal->outputSampleBytes(output));
        return Flowgraph::RUN_STREAM_DEPTH;
    }

    BlocksCount::Total BlocksCount::count(size_t asked)
    {
        static const nlohmann::json nothing_asked;
        return count(asked, nothing_asked);
    }

    BlocksCount::Total BlocksCount::count(size_t asked, const nlohmann::json &settings)
    {
        static const nlohmann::json nothing_asked;
        // Cleared so that `done` means counted in this pass. In a loop, an input whose producer
        // comes later in the order keeps the reference size set below.
        last.assign(nodes.size(), Counted());
        for (size_t k : order)
        {
            Counted &c = last[k];
            c.in.assign(feeds[k].size(), StreamBuffers::REFERENCE_BUFFER);
            size_t widest = NONE; // the input whose buffers are the largest
            for (size_t i = 0; i < feeds[k].size(); i++)
            {
                const Feed &f = feeds[k][i];
                if (f.node != NONE && last[f.node].done && f.output < last[f.node].out.size())
                    c.in[i] = last[f.node].out[f.output];
                if (f.node != NONE && (widest == NONE || c.in[i] > c.in[widest]))
                    widest = i;
            }
            // Equal inputs are taken to mean an equal result, so a node whose settings changed
            // must be passed as `asked`. Its consumer, kept with an input of 8192, is asked again
            // at 16384 but copied if the input is still 8192.
            if (k != asked && kept[k].done && kept[k].in == c.in)
            {
                c = kept[k];
                continue;
            }
            StreamBuffers buffers;
            buffers.in = c.in;
            c.own = nodes[k]->internal->ownMemory(k == asked ? settings : nothing_asked, buffers);
            c.out = std::move(buffers.out);
            // Outputs whose buffers are the widest input's pass on that input's: the node that
            // sized them is the one that sized the input's.
            c.origin.assign(c.out.size(), k);
            if (widest != NONE)
            {
                const Feed &f = feeds[k][widest];
                // If node 0 makes buffers of 65536 and node 1 passes on 65536, node 1's output has
                // origin 0; were it 131072, the origin would be 1. Origins are copied along, so a
                // chain of such nodes points to its first.
                for (size_t o = 0; o < c.out.size(); o++)
                    if (c.out[o] == c.in[widest] && f.output < last[f.node].origin.size())
                        c.origin[o] = last[f.node].origin[f.output];
            }
            c.share = shareOf(k, c);
            c.done = true;
        }

        Total total;
        for (size_t k = 0; k < nodes.size(); k++)
        {
            const BlockMemory &share = last[k].share;
            // Held memory adds up, but only the largest passing amount counts: shares holding 100
            // and 50 and passing 30 and 20 make 150 + 30 = 180.
            total.held = addBytes(total.held, share.held);
            total.passing = std::max(total.passing, share.passing);
            if (total.largest == NONE || share.peak() > total.largest_share.peak())
            {
                total.largest = k;
                total.largest_share = share;
            }
        }
        return total;
    }

    BlockMemory BlocksCount::shareOf(size_t k, const Counted &c) const
    {
        BlockMemory share = c.own;
        for (size_t o = 0; o < c.out.size(); o++)
        {
            const double bytes = c.out[o] * (double)nodes[k]->internal->outputSampleBytes(o);
            const size_t stream = wholeBytes(bytes * streamDepth(k, o, bytes));
            // An output that feeds nothing still costs this one stream.
            size_t streams = stream;
            // Behind an output feeding several inputs, the run's splitter copies every buffer
            // into a stream of the same depth per consumer.
            const size_t fan = o < consumers[k].size() ? consumers[k][o] : 0;
            // With three consumers and a stream of 1 MB, that is 1 MB up to the splitter, the
            // splitter's block, and 3 times 1 MB plus 2 KB.
            if (fan > 1)
                streams = addBytes(streams, addBytes(SPLITTER_BYTES, fan > SIZE_MAX / 2 ? SIZE_MAX : fan * addBytes(stream, SPLITTER_OUTPUT_BYTES)));
            share.held = addBytes(share.held, streams);
        }
        return share;
    }

    // Call it after a count of the nodes as they are set. After a count with settings merely
    // asked, their sizes would be kept as if applied.
    void BlocksCount::keep() { kept = last; }

    void BlocksCount::fixDepths()
    {
        // Emptied first, so depth() works from the kept sizes and not from depths fixed earlier.
        fixed_depths.assign(nodes.size(), {});
        for (size_t k = 0; k < nodes.size(); k++)
            for (size_t o = 0; o < kept[k].out.size(); o++)
                fixed_depths[k].push_back(depth(k, o));
    }

    std::string BlocksCount::askingSetting(size_t index) const
    {
        // The node's settings asked of a fresh node of its type show which one asks for most.
        const auto &node = nodes[index];
        auto type = types.node_internal_registry.find(node->int_id);
        if (type == types.node_internal_registry.end())
            return "";
        // The name only adds to a message, so a type that cannot be made or counted leaves it out
        // instead of failing the caller.
        try
        {
            auto fresh = type->second.factory(&types);
            StreamBuffers buffers;
            buffers.in = last[index].in;
            return fresh->ownMemory(node->internal->getP(), buffers).setting;
        }
        catch (std::exception &)
        {
            return "";
        }
    }

    std::string BlocksCount::largestShare(const Total &total) const
    {
        if (total.largest == NONE)
            return "";
        const auto &node = nodes[total.largest];
        std::string text = "node " + std::to_string(node->id) + " (" + node->int_id + ") alone takes " + megabytes(total.largest_share.peak());
        std::string setting = total.largest_share.setting;
        if (setting.empty())
            setting = askingSetting(total.largest);
        if (!setting.empty())
            return text + " for its \"" + setting + "\"";
        // A node passing on buffers as large as it is fed: the node that sized them.
        const Counted &c = last[total.largest];
        size_t widest = NONE;
        for (size_t o = 0; o < c.out.size(); o++)
            if (widest == NONE || c.out[o] > c.out[widest])
                widest = o;
        if (widest != NONE && c.origin[widest] != total.largest)
        {
            const size_t origin = c.origin[widest];
            const std::string origin_setting = askingSetting(origin);
            text += " for the buffers of node " + std::to_string(nodes[origin]->id) + " (" + nodes[origin]->int_id + ")";
            if (!origin_setting.empty())
                text += " and its \"" + origin_setting + "\"";
        }
        return text;
    }

    std::string settingRefused(const Flowgraph::Node &node, const std::string &key, const std::string &why)
    {
        return "Error setting " + key + " of " + node.title + " (node " + std::to_string(node.id) + ") : " + why;
    }

    std::string BlocksCount::refusal(size_t asked, const nlohmann::json &settings, const Total &total, std::string &key) const
    {
        // `asked` must be a node's index, not NONE. If the node names no setting, or one that was
        // not asked, the first key of `settings` is blamed; without keys it is empty.
        key = last[asked].own.setting;
        if (key.empty() || !settings.contains(key))
            key = settings.is_object() && !settings.empty() ? settings.begin().key() : "";
        std::string value = "its value";
        if (settings.contains(key) && settings[key].is_number())
        {
            char text[32];
            // 17 digits tell doubles apart, so 0.1 shows as 0.10000000000000001; the longest such
            // text, 24 characters, fits.
            std::snprintf(text, sizeof(text), "%.17g", settings[key].get<double>());
            value = text;
        }
        return value + " would make the flowgraph's blocks take " + megabytes(total.bytes()) + ", more than " + blocksBound() + " (the node alone " +
               megabytes(last[asked].share.peak()) + ")";
    }
} // namespace corvane::ndsp::flowgraph
