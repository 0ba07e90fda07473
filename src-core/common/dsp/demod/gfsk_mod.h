#pragma once

#include "common/dsp/complex.h"
#include "common/dsp/filter/fir.h"
#include "common/dsp/math/phase_accumulator.h"

#include <vector>

namespace dsp
{
    // Gaussian-filtered FSK at two samples per symbol: the symbols (one float each) are
    // interpolated by 2 through Gaussian taps convolved with {1, 1} (which holds each symbol
    // for both of its samples), then drive a unit-amplitude oscillator whose phase advances
    // by sensitivity × value per sample. Each output is taken before its own phase step.
    class GFSKModulator
    {
    public:
        // sensitivity in radians per sample for a shaped value of 1; bt the Gaussian
        // bandwidth-time product; ntaps the Gaussian length (fraction dropped, at least 1,
        // else std::invalid_argument).
        GFSKModulator(float sensitivity, float bt, float ntaps);

        // Writes 2 n samples to out.
        void process(const float *symbols, int n, complex_t *out);

        const std::vector<float> &taps() const { return taps_; }

    private:
        std::vector<float> taps_;
        FIRFilter<float> even_, odd_; // the two polyphase branches of the interpolator
        std::vector<float> shaped_even_, shaped_odd_, shaped_;
        float sensitivity_;
        PhaseAccumulator oscillator_;
    };
} // namespace dsp
