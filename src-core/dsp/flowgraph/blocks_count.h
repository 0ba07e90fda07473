#pragma once

// What the blocks of a flowgraph take together when they run: each node's block as its node
// counts it (NodeInternal::ownMemory), fed the buffers its producers make, and the streams a
// run makes between them, each link's buffers at the size their producer gives them and, for
// an output feeding several inputs, the run's splitter with a stream per consumer.

#include "dsp/flowgraph/flowgraph.h"
#include "dsp/flowgraph/node_int.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace corvane::ndsp::flowgraph
{
    // "768 MB".
    std::string megabytes(size_t bytes);
    // "the 768 MB a flowgraph's blocks may take".
    const std::string &blocksBound();

    // "Error setting KEY of TITLE (node N) : WHY", as a refused setting of a node is said.
    std::string settingRefused(const Flowgraph::Node &node, const std::string &key, const std::string &why);

    class BlocksCount
    {
    public:
        static constexpr size_t NONE = SIZE_MAX;

        struct Total
        {
            size_t held = 0;    // every block and stream
            size_t passing = 0; // the most any one node takes for a moment
            // The node that takes most, its streams included, and that share.
            size_t largest = NONE;
            BlockMemory largest_share;

            size_t bytes() const;
            bool fits() const { return bytes() <= Flowgraph::MAX_BLOCKS_BYTES; }
        };

        // `nodes` joined by `links` as a run joins them: a link joins an output of one of
        // them to an input of one of them, whichever end it names first; other links join
        // nothing. `types` names the settings that ask for most.
        BlocksCount(const Flowgraph &types, std::vector<std::shared_ptr<Flowgraph::Node>> nodes, const std::vector<Flowgraph::Link> &links);

        // Counts every node as it is set now, node `asked` (an index) with `settings` asked of
        // it over its own (see NodeInternal::ownMemory). A node fed as in the last kept count
        // is taken from that count.
        Total count(size_t asked, const nlohmann::json &settings);
        // The same with nothing asked.
        Total count(size_t asked = NONE);
        // The last count stands for the nodes as they are from now on.
        void keep();
        // A run made its streams after the last kept count: later counts take their depth as
        // it was then, however large their buffers grow.
        void fixDepths();
        // Buffers the stream of output `output` of node `node` circulates.
        int depth(size_t node, size_t output) const;

        // "node 3 (repeat_cc) alone takes 640 MB for its "interpolation"": the largest share of
        // `total` (one of this count's), with the setting that asks for most of it, or the one
        // of the node whose buffers it passes on.
        std::string largestShare(const Total &total) const;
        // Why `total`, counted with `settings` asked of node `asked`, refuses them: "VALUE would
        // make the flowgraph's blocks take X MB, more than the ... (the node alone Y MB)",
        // `key` set to the setting that asks for most.
        std::string refusal(size_t asked, const nlohmann::json &settings, const Total &total, std::string &key) const;

    private:
        struct Feed
        {
            size_t node = NONE;
            size_t output = 0;
        };
        struct Counted
        {
            bool done = false;
            std::vector<double> in;
            BlockMemory own;
            std::vector<double> out;
            std::vector<size_t> origin; // per output, the node whose settings sized its buffers
            BlockMemory share;          // `own` with the streams of its outputs
        };

        const Flowgraph &types;
        std::vector<std::shared_ptr<Flowgraph::Node>> nodes;
        std::vector<std::vector<Feed>> feeds;                 // per node, per input
        std::vector<std::vector<size_t>> consumers;           // per node, per output: inputs it feeds
        std::vector<size_t> order;                            // producers before their consumers
        std::vector<Counted> kept, last;
        std::vector<std::vector<int>> fixed_depths;           // empty until fixDepths()

        int streamDepth(size_t node, size_t output, double bytes) const;
        // What node `k` takes as `c` counts it, its output streams (and splitters) included.
        BlockMemory shareOf(size_t k, const Counted &c) const;
        // The setting of node `index`'s settings as they are now that asks for most, counted
        // with the inputs it was last fed.
        std::string askingSetting(size_t index) const;
    };
} // namespace corvane::ndsp::flowgraph
