#pragma once

#include "dsp/resampling/rational_resampler.h"
#include "dsp/utils/vco.h"

#include <mutex>

namespace corvane::ndsp
{
    // GFSK modulator as one block: symbol values (one float per symbol, typically ±1) are
    // upsampled by "interpolation" through the Gaussian frequency pulse (bandwidth-time
    // product "alpha", "ntaps" Gaussian taps) and drive a unit-amplitude oscillator turning
    // "sensitivity" radians per sample for a shaped value of 1. A symbol of value x turns the
    // phase by 2 · sensitivity · x in all (π/2 with the defaults: modulation index 0.5), at
    // any interpolation.
    //
    // Its ports are the resampler's input and the oscillator's output; it runs no thread of
    // its own. A new "sensitivity" reaches the running oscillator at once; the pulse and the
    // interpolation take effect at the next start.
    class GFSKModHierBlock : public Block
    {
    public:
        RationalResamplerBlock<float> resampler;
        VCOBlock vco;

        // Longest Gaussian and largest interpolation accepted: beyond them the filter or the
        // output buffers (interpolation times the input) grow out of proportion.
        static constexpr int MAX_NTAPS = 1 << 16;
        static constexpr int MAX_INTERPOLATION = 1024;

        GFSKModHierBlock();
        ~GFSKModHierBlock() override;

        std::vector<BlockIO> get_inputs() override;
        std::vector<BlockIO> get_outputs() override;
        void set_input(BlockIO io, int index) override;
        BlockIO get_output(int index, int depth) override;
        bool work() override;

        // Values the modulator cannot run with ("ntaps" outside [1, MAX_NTAPS],
        // "interpolation" outside [1, MAX_INTERPOLATION], a sensitivity or alpha that is not
        // finite) are refused with corvane_exception_t and the old value kept. Unknown keys
        // read as null and are refused with 3.
        nlohmann::json get_other_cfg(const std::string &key) override;
        int set_other_cfg(const std::string &key, const nlohmann::json &value) override;

        // Hands the settings to the resampler and the oscillator.
        void init() override;
        // Links resampler to oscillator through a new stream and starts both (resampler
        // first); throws, starting nothing, while either still runs.
        void start() override;
        void stop(bool stop_proper = false, bool force = false) override;

    private:
        std::mutex settings_mtx;
        float sensitivity = 0.78539819f; // π/4
        float alpha = 0.35f;
        int ntaps = 31;
        int interpolation = 2;
    };
} // namespace corvane::ndsp
