#pragma once

#include "common/dsp/pll/carrier_loops.h"
#include "dsp/block.h"

#include <atomic>

namespace corvane::ndsp
{
    // Phase-locked loop on a residual carrier ("loop_bw" in radians per sample, the frequency
    // held within ["freq_min", "freq_max"]). The output is the input turned back by the tracked
    // phase. Phase and frequency survive every change of setting and every restart: a new
    // setting reaches a running loop at its next buffer, a stopped one at once.
    class PLLCarrierTrackingBlock : public BlockSimple<complex_t, complex_t>
    {
    public:
        PLLCarrierTrackingBlock();
        ~PLLCarrierTrackingBlock() override;

        // A bandwidth below 0 or not a number is refused (corvane_exception_t) and the old one
        // kept: such gains push the loop away from lock.
        void init() override;
        uint32_t process(complex_t *input, uint32_t count, complex_t *output) override;

        // The loop itself; touched only by the block's thread while it runs.
        dsp::PLLCarrierLoop loop;

    private:
        std::atomic<float> loop_bw{0.01f};
        std::atomic<float> freq_max{1.0f};
        std::atomic<float> freq_min{-1.0f};
        std::atomic<bool> needs_reinit{false};

        void apply_settings();
    };
} // namespace corvane::ndsp
