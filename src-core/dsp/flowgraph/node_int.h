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
