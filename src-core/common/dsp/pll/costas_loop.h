#pragma once

#include "common/dsp/complex.h"

#include <cmath>
#include <cstdint>

namespace dsp
{
    // Gains of the second-order loop every carrier loop uses, damping √2/2, for a normalised
    // loop bandwidth in radians per sample. The rounding steps are fixed (the product √2·bw and
    // the sums in double, bw² in float) so that loops built on it agree to the last bit.
    struct SecondOrderLoopGains
    {
        float alpha; // phase correction per unit error
        float beta;  // frequency correction per unit error
    };
    SecondOrderLoopGains second_order_loop_gains(float loop_bw);

    // Decision-directed phase error of a derotated PSK sample, before clipping, for order 2, 4
    // or 8; sgn(0) counts as −1. k8 is √2 − 1 as the caller rounds it. Other orders return
    // `otherwise`. Inline, and with the order fixed at compile time, because the loops call it
    // for every sample and wait for its result.
    template <int ORDER>
    inline float costas_phase_error_of(complex_t y, float k8, float otherwise)
    {
        // Without a branch: the signs of random symbols cannot be predicted.
        auto sgn = [](float x) { return (float)(2 * (int)(x > 0) - 1); };
        if constexpr (ORDER == 2)
            return y.real * y.imag;
        else if constexpr (ORDER == 4)
            return sgn(y.real) * y.imag - sgn(y.imag) * y.real;
        else if constexpr (ORDER == 8)
        {
            if (std::fabs(y.real) >= std::fabs(y.imag))
                return sgn(y.real) * y.imag - k8 * (sgn(y.imag) * y.real);
            return k8 * (sgn(y.real) * y.imag) - sgn(y.imag) * y.real;
        }
        else
            return otherwise;
    }

    inline float costas_phase_error(complex_t y, int order, float k8, float otherwise)
    {
        switch (order)
        {
        case 2:
            return costas_phase_error_of<2>(y, k8, otherwise);
        case 4:
            return costas_phase_error_of<4>(y, k8, otherwise);
        case 8:
            return costas_phase_error_of<8>(y, k8, otherwise);
        default:
            return otherwise;
        }
    }

    // Costas loop with a sine/cosine oscillator: the phase is kept within [−2π, 2π] and the
    // frequency clamped after each sample. The state is public so that owners can show it.
    class CostasLoop
    {
    public:
        static constexpr float K8 = 0.41421354f; // single-precision √2, minus 1

        int order = 2;
        float error = 0;
        float phase = 0;
        float freq = 0;
        float alpha = 0, beta = 0;
        float min_freq = 0, max_freq = 0;
        complex_t last_sample{0, 0};

        // Fresh gains and limits; phase, frequency and error back to 0.
        void reset(float loop_bw, float freq_limit);
        // One output per input; out may be in.
        void process(const complex_t *in, uint32_t count, complex_t *out);
    };

    // The same loop without trigonometry per sample: the oscillator and its per-sample
    // rotation are unit phasors moved by first-order small-angle rotations, renormalised and
    // clamped every 65 samples.
    class CostasLoopPhasor
    {
    public:
        static constexpr float K8 = 0.41421357f; // √2 − 1 rounded to single precision

        int order = 2;
        float freq = 0;
        float alpha = 0, beta = 0;
        float min_freq = 0, max_freq = 0;
        complex_t max_freq_phasor{0, 0};
        complex_t min_freq_phasor{0, 0};
        complex_t nco_phasor{1, 0};
        complex_t freq_phasor{1, 0};
        uint32_t renorm_counter = 0;

        void reset(float loop_bw, float freq_limit);
        // Returns count; 0 without touching anything for an order other than 2, 4 or 8.
        uint32_t process(const complex_t *in, uint32_t count, complex_t *out);
    };

    // 1/√m by the bit-level estimate and one Newton step (relative error below 0.2%).
    float fast_inverse_sqrt(float m);
} // namespace dsp
