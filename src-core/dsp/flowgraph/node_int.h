#pragma once

#include "dsp/block.h"
#include "dsp/device/options_displayer.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>

namespace corvane::ndsp::flowgraph
{
    class Flowgraph;

    // A node's body: its block and the editor of the block's settings.
    class NodeInternal
    {
    public:
        const Flowgraph *flowgraph;
        std::shared_ptr<OptDisplayerWarper> optdisp;
        bool errored = false;
        std::shared_ptr<Block> blk;

        NodeInternal(const Flowgraph *f, std::shared_ptr<Block> blk);
        virtual ~NodeInternal() = default;

        // Draws the settings and applies edits; true when the block's ports changed.
        virtual bool render();
        // Rebuilds the editor from the block's current list and values.
        virtual void upd_state();
        virtual nlohmann::json getP();
        virtual void setP(nlohmann::json cfg);
        virtual bool is_errored();

        // The most the node's block holds on the heap while `settings` (a node's "int_cfg",
        // or null) are applied over its current ones, and after: counted from the settings
        // alone, nothing is applied. The loader adds these up over a document's nodes and
        // refuses the document before configuring a node that would take its blocks past
        // their bound, so this must not fall short of the truth. Ordinary blocks hold some
        // kilobytes; node types whose blocks grow with their settings override it.
        virtual size_t heldBytes(const nlohmann::json &settings) const;

        // Every ordinary block of the catalogue holds less than 25 KiB once made and
        // configured (a display's buffers, a demodulator's chain of blocks).
        static constexpr size_t ORDINARY_BLOCK_BYTES = (size_t)64 << 10;
    };

    // Stands in for a node whose type is not registered here: keeps what the document said
    // so saving writes it back unchanged, and stays errored so it never runs.
    class NodeMissing : public NodeInternal
    {
    public:
        std::shared_ptr<nlohmann::json> saved_cfg;

        NodeMissing(const Flowgraph *f, std::shared_ptr<Block> blk);
        bool render() override;
        nlohmann::json getP() override;
        void setP(nlohmann::json cfg) override;
    };

    // The placeholder block of a missing node: ports only.
    class DummyBlock : public Block
    {
    public:
        DummyBlock(int nins, int nouts);
        bool work() override;
        nlohmann::ordered_json get_cfg_list() override;
        nlohmann::json get_cfg(std::string key) override;
        int set_cfg(std::string key, nlohmann::json value) override;
        using Block::get_cfg;
        using Block::set_cfg;
    };
} // namespace corvane::ndsp::flowgraph
