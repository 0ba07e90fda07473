/*
 * Turns a stream of complex samples back by an estimated carrier phase, with a second-order
 * feedback loop. Each sample is rotated by the current estimate, and the clipped phase error left
 * in it then corrects frequency and phase for the next one. CostasLoop keeps the estimate as an
 * angle; CostasLoopPhasor keeps it as a rotating complex number, which spares a sine and cosine
 * per sample. State carries over between process calls, so a stream may be cut into blocks
 * anywhere.
 */
#include "common/dsp/sync/costas_loop.h"

#include "common/dsp/block.h"
#include "common/dsp/math/phase_accumulator.h"

#include <cmath>
#include <cstring>

namespace dsp
{
    // Alpha corrects the phase and beta the frequency. For bw = 0.1, d is about 1.151, giving
    // alpha near 0.246 and beta near 0.035.
    SecondOrderLoopGains second_order_loop_gains(float bw)
    {
        float d = (float)((double)1.41421354f * (double)bw + 1.0 + (double)(bw * bw));
        return {(2.828427f * bw) / d, ((4.0f * bw) * bw) / d};
    }

    // Zero when y sits on a decision point, otherwise signed by the way it is off: for order 4, y
    // = (1, 0.8) gives 0.8 - 1 = -0.2. Any other order returns `otherwise`; CostasLoop passes its
    // last error there.
    float costas_phase_error(complex_t y, int order, float k8, float otherwise)
    {
        auto sgn = [](float x) { return x > 0 ? 1.0f : -1.0f; };
        switch (order)
        {
        case 2:
            return y.real * y.imag;
        case 4:
            return sgn(y.real) * y.imag - sgn(y.imag) * y.real;
        case 8:
            // The error vanishes where the smaller component is k8 times the larger one, so the
            // larger axis decides which side is weighted.
            if (std::fabs(y.real) >= std::fabs(y.imag))
                return sgn(y.real) * y.imag - k8 * (sgn(y.imag) * y.real);
            return k8 * (sgn(y.real) * y.imag) - sgn(y.imag) * y.real;
        default:
            return otherwise;
        }
    }

    void CostasLoop::reset(float loop_bw, float freq_limit)
    {
        error = phase = freq = 0;
        SecondOrderLoopGains g = second_order_loop_gains(loop_bw);
        alpha = g.alpha;
        beta = g.beta;
        min_freq = -freq_limit;
        max_freq = freq_limit;
    }

    void CostasLoop::process(const complex_t *in, uint32_t count, complex_t *out)
    {
        for (uint32_t i = 0; i < count; i++)
        {
            float c = cosf(phase), s = sinf(-phase);
            complex_t x = in[i];
            complex_t y{x.real * c - x.imag * s, x.real * s + x.imag * c};
            last_sample = y;
            out[i] = y;

            error = branched_clip(costas_phase_error(y, order, K8, error), 1.0f);
            freq = freq + beta * error;
            // Turn by turn as before, but bounded: a huge frequency limit would otherwise leave a
            // phase that stepping by 2π no longer changes, and the loop would never end.
            phase = wrap_phase_2pi((alpha * error + freq) + phase);
            // Clamped after the phase step, so this sample's step may still exceed the limit by a
            // little.
            if (freq > max_freq)
                freq = max_freq;
            if (freq < min_freq)
                freq = min_freq;
        }
    }

    // Bit-level first guess plus one Newton step, for positive m: an input of 1 gives about
    // 0.9983.
    float fast_inverse_sqrt(float m)
    {
        uint32_t i;
        std::memcpy(&i, &m, 4);
        i = 0x5F3759DF - (i >> 1);
        float y;
        std::memcpy(&y, &i, 4);
        return y * (1.5f - ((0.5f * m) * y) * y);
    }

    void CostasLoopPhasor::reset(float loop_bw, float freq_limit)
    {
        float c = cosf(freq_limit), s = sinf(freq_limit);
        max_freq = freq_limit;
        min_freq = -freq_limit;
        // Conjugate rotations, since the phasor multiplies the input directly: a positive
        // frequency turns it backwards.
        max_freq_phasor = {c, -s};
        min_freq_phasor = {c, s};
        freq = 0;
        nco_phasor = {1, 0};
        freq_phasor = {1, 0};
        renorm_counter = 0;
        SecondOrderLoopGains g = second_order_loop_gains(loop_bw);
        alpha = g.alpha;
        beta = g.beta;
    }

    static inline void renormalise(complex_t &p)
    {
        float r = fast_inverse_sqrt(p.real * p.real + p.imag * p.imag);
        p.real *= r;
        p.imag *= r;
    }

    uint32_t CostasLoopPhasor::process(const complex_t *in, uint32_t count, complex_t *out)
    {
        if ((order != 2 && order != 4 && order != 8) || count == 0)
            return 0;
        // Locals let the compiler keep the loop in registers; written back at the end.
        complex_t P = nco_phasor, F = freq_phasor;
        float f = freq;
        uint32_t counter = renorm_counter;
        const int ord = order;
        for (uint32_t i = 0; i < count; i++)
        {
            complex_t x = in[i];
            complex_t y{x.real * P.real - x.imag * P.imag, x.real * P.imag + x.imag * P.real};
            out[i] = y;
            float e = branched_clip(costas_phase_error(y, ord, K8, 0.0f), 1.0f);
            float d = beta * e, a = alpha * e;
            f = f + d;
            F = complex_t{F.real + d * F.imag, F.imag - d * F.real};
            complex_t Pp{P.real + a * P.imag, P.imag - a * P.real};
            P = complex_t{Pp.real * F.real - Pp.imag * F.imag, Pp.real * F.imag + Pp.imag * F.real};
            // Runs on every 65th sample. Between runs f may pass its limits; when clamped, F is
            // replaced too so that both describe the same frequency.
            if (counter > 63)
            {
                counter = 0;
                renormalise(P);
                renormalise(F);
                if (f > max_freq)
                {
                    f = max_freq;
                    F = max_freq_phasor;
                }
                if (f < min_freq)
                {
                    f = min_freq;
                    F = min_freq_phasor;
                }
            }
            else
                counter++;
        }
        nco_phasor = P;
        freq_phasor = F;
        freq = f;
        renorm_counter = counter;
        return count;
    }
} // namespace dsp
