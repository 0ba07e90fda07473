#pragma once

#include "common/dsp/pll/band_edge_fll.h"
#include "dsp/block.h"

#include <atomic>
#include <mutex>

namespace corvane::ndsp
{
    // Band-edge frequency-locked loop for a root-raised-cosine signal ("samps_per_sym",
    // "rolloff", "filter_size" taps per edge filter, "loop_bw"). "freq" is the correction it
    // applies, radians per sample. A change of setting rebuilds the filters and restarts the
    // loop from 0 at the next buffer. Values the loop cannot be designed from (samples per
    // symbol not above 0, a filter size outside [0, 1999999], a bandwidth below 0, anything
    // not finite) are refused (corvane_exception_t) and the old value is kept.
    class FLLBandEdgeBlock : public BlockSimple<complex_t, complex_t>
    {
    public:
        FLLBandEdgeBlock();
        ~FLLBandEdgeBlock() override;

        void init() override;
        uint32_t process(complex_t *input, uint32_t count, complex_t *output) override;

        // The loop itself; touched only by the block's thread while it runs.
        dsp::BandEdgeFLL fll;

    private:
        struct Settings
        {
            double samps_per_sym = 2.0;
            float rolloff = 0.5f;
            int filter_size = 31;
            float loop_bw = 0.005f;
        };
        std::mutex settings_mtx;
        Settings settings;
        std::atomic<bool> needs_reinit{false};
        std::atomic<float> published_freq{0};
    };
} // namespace corvane::ndsp
