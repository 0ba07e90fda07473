#pragma once

#include "common/dsp/complex.h"
#include "common/dsp/filter/fir.h"
#include "common/dsp/math/phase_accumulator.h"

#include <vector>

namespace dsp
{
    // GFSK frequency pulse for an interpolating filter at sps samples per symbol: the Gaussian
    // (bandwidth-time product bt, ntaps taps, summing to 1) convolved with the symbol's own
    // rectangle, sps taps of 2 / sps. Each of the sps filter phases then sums to about 2 / sps,
    // so a symbol of value x turns an oscillator of sensitivity k by 2 · k · x in all, whatever
    // sps: the modulation index is 2k / π. At 2 samples per symbol the rectangle is {1, 1}.
    // Throws std::invalid_argument for ntaps or sps below 1.
    std::vector<float> gfsk_pulse_taps(float bt, int ntaps, int sps);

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
