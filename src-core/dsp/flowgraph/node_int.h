#pragma once

#include "dsp/block.h"
#include "dsp/device/options_displayer.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvane::ndsp::flowgraph
{
    class Flowgraph;

    // What one node's block takes on the heap (see NodeInternal::ownMemory).
    struct BlockMemory
    {
        // Held from the moment the settings are applied until the block is gone, its runs
        // included.
        size_t held = 0;
        // Taken on top of that for a moment only, while the settings are applied or the block
        // starts (a design's scratch, FFTW's planning). Nodes are configured and started one
        // at a time, and FFTW plans one transform at a time, so a flowgraph needs only the
        // largest of these at once.
        size_t passing = 0;
        // The setting that asks for most of it; empty when it is the type's own.
        std::string setting;

        size_t peak() const { return held > SIZE_MAX - passing ? SIZE_MAX : held + passing; }
    };

    // Byte counts that saturate rather than wrap: a setting may ask for any amount.
    inline size_t addBytes(size_t a, size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }
    // A count of bytes computed in floating point, as a whole number (NaN and negative as none).
    inline size_t wholeBytes(double bytes)
    {
        if (!(bytes >= 0))
            return 0;
        return bytes < (double)(SIZE_MAX / 4) ? (size_t)bytes : SIZE_MAX / 4;
    }

    // Samples in each buffer of a block's streams, the max_size their producer gives them: `in`
    // per input port, as the block is fed; `out` per output port, as the block makes them.
    struct StreamBuffers
    {
        std::vector<double> in;
        std::vector<double> out;

        // The largest input's buffers; REFERENCE_BUFFER for a block without inputs.
        double largest_input() const;

        // Samples in a buffer of a stream whose producer is not known (a block fed from
        // outside a flowgraph, or counted alone): those of the catalogue's sources unless
        // told otherwise.
        static constexpr double REFERENCE_BUFFER = 8192;
    };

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
        // Applies settings to the block (a value it refuses is kept as it was). An allocation
        // that fails leaves it (std::bad_alloc): the caller refuses the node.
        virtual void setP(nlohmann::json cfg);
        virtual bool is_errored();

        // What the node's block takes on the heap once `settings` (a node's "int_cfg", or
        // null for none) are applied over its current ones, fed buffers of `buffers.in`
        // samples, counted from the settings alone: nothing is applied. It covers the block as
        // configured, what its start and its run build from those settings and from the
        // buffers it is fed (a designed filter, a transform, a table, a history as long as an
        // input buffer), and what it takes only for a moment on the way; not the streams of
        // its outputs, whose buffers it says in `buffers.out` (one entry per output it will
        // have) and the flowgraph counts where it makes them. The flowgraph adds these up and
        // refuses a document, a variable, a run or an edit that would take its blocks past
        // their bound before anything is built, so this must not fall short of the truth.
        // Ordinary blocks hold some kilobytes and send each input buffer on at its size; node
        // types whose blocks grow with their settings or their input override it.
        virtual BlockMemory ownMemory(const nlohmann::json &settings, StreamBuffers &buffers) const;

        // The same for the node alone, every input fed buffers of `input` samples, with the
        // streams a run makes for its outputs.
        BlockMemory memory(const nlohmann::json &settings, double input = StreamBuffers::REFERENCE_BUFFER) const;
        // Bytes per sample on output `index` of the block (an output it has yet to make is
        // counted at the largest sample).
        size_t outputSampleBytes(size_t index) const;

        // Every ordinary block of the catalogue holds less than 25 KiB once made, configured
        // and started (a display's buffers, a demodulator's chain of blocks).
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
        // It never runs: its ports make no streams.
        BlockMemory ownMemory(const nlohmann::json &settings, StreamBuffers &buffers) const override;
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
