#pragma once

// What the blocks of the catalogue that grow with their settings hold, counted from the
// settings before they are applied (see NodeInternal::heldBytes). Each figure is an upper
// bound on the most the block holds at any moment of applying the settings, one key after
// another in the document's order, and after: a setting only moves from its current value
// to the new one, so the larger of the two (the smaller, for a transition width) bounds
// every state in between. Values a block refuses count as their current ones.
//
// The figures come from measuring each block's heap as it is configured, single-threaded,
// with margins over what was measured.

#include "dsp/ddc/ddc.h"
#include "dsp/ddc/fft_ddc.h"
#include "dsp/fft/fft_pan.h"
#include "dsp/filter/decimating_fir.h"
#include "dsp/filter/designs.h"
#include "dsp/filter/fft.h"
#include "dsp/filter/fir.h"
#include "dsp/filter/notch_bank.h"
#include "dsp/flowgraph/flowgraph.h"
#include "dsp/flowgraph/node_int.h"
#include "dsp/hier/gfsk_mod.h"
#include "dsp/hier/psk_demod.h"
#include "dsp/path/splitter.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <memory>

namespace corvane::ndsp::flowgraph
{
    // The FFT display: its output at the largest size, and the transform once made. `plot`:
    // the bytes per bin of the copies a node keeps of each spectrum.
    size_t fftPanBytes(FFTPanBlock &block, const nlohmann::json &settings, size_t plot_bytes_per_bin);

    // The notch bank, whose design runs on every setting written.
    size_t notchBankBytes(NotchBankBlock &block, const nlohmann::json &settings);

    // A filter whose taps come from the "taps" setting.
    template <typename Filter>
    size_t filterTapsBytes(Filter &block, const nlohmann::json &settings);

    // A designed filter (root-raised-cosine, Gaussian, low- or high-pass).
    template <typename Design>
    size_t designedFilterBytes(Design &block, const nlohmann::json &settings);

    // A block with a stream and state of its own per output: `PER_OUTPUT` bytes each, for
    // the larger of its current and its asked "noutputs".
    // Per output of a down-converter (its filter, decimator and stream: 4.8 KiB measured at
    // 4,096 outputs) and of a splitter (its stream: 1 KiB measured).
    constexpr size_t DDC_OUTPUT_BYTES = 8 << 10;
    constexpr size_t SPLITTER_OUTPUT_BYTES = 2 << 10;
    // Above every block's own bound on its outputs.
    constexpr double MAX_COUNTED_OUTPUTS = 1 << 16;
    template <size_t PER_OUTPUT, typename Block>
    size_t outputsBytes(Block &block, const nlohmann::json &settings);

    // A PSK demodulator chain, whose root-raised-cosine filter is designed from its "rrc_"
    // settings.
    template <typename Chain>
    size_t pskChainBytes(Chain &block, const nlohmann::json &settings);

    // A display keeping a window of its last "size" values (a time display, a level helper):
    // the window, and its old one while it is resized, for the larger of its current and its
    // asked size.
    size_t ringDisplayBytes(Block &block, const nlohmann::json &settings);

    // The GFSK modulator, whose pulse (its "ntaps" and "interpolation" together) goes to its
    // resampler as JSON on every setting written.
    size_t gfskModBytes(GFSKModHierBlock &block, const nlohmann::json &settings);

    // A generic node whose block's size is counted by `count` (one of the above).
    template <typename T>
    class NodeSizedBySettings : public NodeInternal
    {
    public:
        using Count = size_t (*)(T &block, const nlohmann::json &settings);

        NodeSizedBySettings(const Flowgraph *f, std::shared_ptr<T> block, Count count)
            : NodeInternal(f, block), typed_block(std::move(block)), count(count)
        {
        }
        size_t heldBytes(const nlohmann::json &settings) const override { return count(*typed_block, settings); }

    private:
        std::shared_ptr<T> typed_block;
        Count count;
    };

    // Registers T, a block made from `args`, as a node sized by `count`.
    template <typename T, typename... Args>
    void registerNodeSized(Flowgraph &fg, std::string menu_name, typename NodeSizedBySettings<T>::Count count, Args... args)
    {
        std::string id = T(args...).block_id;
        fg.registerNodeType(id, menu_name, [count, args...](const Flowgraph *f) {
            return std::make_shared<NodeSizedBySettings<T>>(f, std::make_shared<T>(args...), count);
        });
    }
} // namespace corvane::ndsp::flowgraph
