#pragma once

#include "dsp/flowgraph/flowgraph.h"
#include "dsp/flowgraph/node_int.h"

#include <cmath>
#include <iterator>
#include <memory>
#include <string>

namespace corvane::ndsp::flowgraph
{
    // Fired once per flowgraph after the built-in node types are registered, on the thread
    // that sets the flowgraph up: plugins add their own types to `flowgraph` here. A type whose
    // id is already registered is dropped, so a plugin cannot replace a built-in one.
    struct RegisterNodesEvent
    {
        Flowgraph &flowgraph;
    };

    // Registers a node body class N (derived from NodeInternal, constructed from the flowgraph)
    // under the id of the block a new N makes.
    template <typename N>
    void registerNode(Flowgraph &fg, std::string menu_name)
    {
        std::string id = std::make_shared<N>(&fg)->blk->block_id;
        fg.registerNodeType(id, menu_name, [](const Flowgraph *f) -> std::shared_ptr<NodeInternal> { return std::make_shared<N>(f); });
    }

    // The generic body of a plain block T, with an editor of the block's settings: the block
    // holds some kilobytes and sends each input buffer on at its size, times its output ratio
    // where it has one (see BlockSimple::output_ratio).
    template <typename T>
    class PassingNode : public NodeInternal
    {
    public:
        PassingNode(const Flowgraph *f, std::shared_ptr<T> block) : NodeInternal(f, block), typed_block(std::move(block)) {}

        BlockMemory ownMemory(const nlohmann::json &settings, StreamBuffers &buffers) const override
        {
            const BlockMemory m = NodeInternal::ownMemory(settings, buffers);
            for (size_t o = 0; o < buffers.out.size(); o++)
                buffers.out[o] = std::ceil(buffers.out[o] * ratio(o));
            return m;
        }

    private:
        double ratio(size_t output) const
        {
            if constexpr (requires(T &b) { b.output_ratio; })
                return typed_block->output_ratio;
            else if constexpr (requires(T &b) { b.output_ratios[0]; })
                return output < std::size(typed_block->output_ratios) ? typed_block->output_ratios[output] : 1;
            else
                return 1;
        }

        std::shared_ptr<T> typed_block;
    };

    // Registers a plain block class T (default-constructible) whose nodes are the generic body
    // with an editor of the block's settings.
    template <typename T>
    void registerNodeSimple(Flowgraph &fg, std::string menu_name)
    {
        std::string id = T().block_id;
        fg.registerNodeType(id, menu_name, [](const Flowgraph *f) { return std::make_shared<PassingNode<T>>(f, std::make_shared<T>()); });
    }

    // Fills the type registry of fg with every built-in node type, then fires
    // RegisterNodesEvent. Call once, before fg loads a document. Nothing is caught: a block
    // that fails to construct stops the registration there.
    void registerNodesInFlowgraph(Flowgraph &fg);
} // namespace corvane::ndsp::flowgraph
