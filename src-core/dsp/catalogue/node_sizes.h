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

#include "dsp/fft/fft_pan.h"
#include "dsp/filter/decimating_fir.h"
#include "dsp/filter/designs.h"
#include "dsp/filter/fft.h"
#include "dsp/filter/fir.h"
#include "dsp/filter/notch_bank.h"
#include "dsp/flowgraph/node_int.h"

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
} // namespace corvane::ndsp::flowgraph
