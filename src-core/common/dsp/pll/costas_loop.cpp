/*
 * Provides the loop gains and two forms of Costas loop that correct an oscillator from the phase
 * error of each derotated sample. CostasLoop keeps an angle and computes its sine and cosine per
 * sample; CostasLoopPhasor keeps unit phasors and only multiplies, at the price of periodic
 * renormalisation. Both need order set and reset() called before process(), after which their
 * state carries on from one call to the next. The gains are not range-checked here, so callers
 * must pass a sensible bandwidth.
 */
#include "common/dsp/pll/costas_loop.h"

#include "common/dsp/block.h"
#include "common/dsp/math/phase_accumulator.h"

#include <cmath>
#include <cstring>

namespace dsp
{
    SecondOrderLoopGains second_order_loop_gains(float bw)
    {
        // For a bandwidth of 0.01, d is about 1.01424, alpha about 0.02789 and beta about
        // 0.000394. A bandwidth of 0 gives zero gains.
        float d = (float)((double)1.41421354f * (double)bw + 1.0 + (double)(bw * bw));
        return {(2.828427f * bw) / d, ((4.0f * bw) * bw) / d};
    }

    namespace
    {
        // Within two turns by single turns, stepping in double precision; a phase further
        // off (a huge frequency limit) or not finite goes through the bounded wrap, where
        // stepping by 2π would no longer change the float and never end.
        inline float wrap_two_turns(float phase)
        {
            constexpr double two_pi = 6.283185307179586;
            // Negated so that NaN also takes the bounded path.
            if (!(std::fabs(phase) <= 4 * two_pi))
                return wrap_phase_2pi(phase);
            // The kept range is two turns wide: 6.0 stays as it is, while 7.0 becomes about 0.717.
            while ((double)phase > two_pi)
                phase = (float)((double)phase - two_pi);
            while ((double)phase < -two_pi)
                phase = (float)((double)phase + two_pi);
            return phase;
        }

        // sin and cos of a phase within a few turns, to about 1e−7: quarter turns out (π/2 in
        // two parts, so q·π/2 loses nothing), then Taylor series on |r| ≤ π/4. Twice as quick
        // as the library's pair, in a loop whose every sample waits for them.
        inline void sincos_two_turns(float x, float &s, float &c)
        {
            // Large arguments and NaN go to the library, which also keeps the conversion of q to
            // int in range.
            if (!(std::fabs(x) <= 64.0f))
            {
                s = sinf(x);
                c = cosf(x);
                return;
            }
            // For x = 2, q is 1 and r about 0.4292. One quarter turn swaps the series and negates
            // the cosine: sine 0.9093, cosine −0.4161.
            float q = std::nearbyint(x * 0.63661977f);
            float r = (x - q * 1.5703125f) - q * 4.8382679e-4f;
            float r2 = r * r;
            float sr = r + r * r2 * (-1.6666667e-1f + r2 * (8.3333333e-3f + r2 * (-1.9841270e-4f + r2 * 2.7557319e-6f)));
            float cr = 1.0f + r2 * (-0.5f + r2 * (4.1666667e-2f + r2 * (-1.3888889e-3f + r2 * 2.4801587e-5f)));
            // The mask also works for negative q: −1 gives 3, a quarter turn backwards.
            int k = (int)q & 3;
            float ss = (k & 1) ? cr : sr, cc = (k & 1) ? sr : cr;
            s = (k & 2) ? -ss : ss;
            c = ((k + 1) & 2) ? -cc : cc;
        }

        template <int ORDER>
        void run_costas(CostasLoop &l, const complex_t *in, uint32_t count, complex_t *out)
        {
            float phase = l.phase, freq = l.freq, error = l.error;
            complex_t last = l.last_sample;
            for (uint32_t i = 0; i < count; i++)
            {
                float s, c;
                // The oscillator runs at minus the tracked phase, so a positive error, which
                // raises the phase, turns the following samples back.
                sincos_two_turns(-phase, s, c);
                complex_t x = in[i];
                complex_t y{x.real * c - x.imag * s, x.real * s + x.imag * c};
                last = y;
                out[i] = y;

                // For an order without a detector the previous error is returned, which is 0 after
                // reset().
                error = branched_clip(costas_phase_error_of<ORDER>(y, CostasLoop::K8, error), 1.0f);
                freq = freq + l.beta * error;
                // The frequency enters the phase before it is clamped, and both limits act from
                // the next sample on. Moving the clamp up would change the output whenever the
                // loop is at a limit.
                phase = wrap_two_turns((l.alpha * error + freq) + phase);
                if (freq > l.max_freq)
                    freq = l.max_freq;
                if (freq < l.min_freq)
                    freq = l.min_freq;
            }
            l.phase = phase;
            l.freq = freq;
            l.error = error;
            l.last_sample = last;
        }
    } // namespace

    void CostasLoop::reset(float loop_bw, float freq_limit)
    {
        // order and last_sample are left alone.
        error = phase = freq = 0;
        SecondOrderLoopGains g = second_order_loop_gains(loop_bw);
        alpha = g.alpha;
        beta = g.beta;
        min_freq = -freq_limit;
        max_freq = freq_limit;
    }

    void CostasLoop::process(const complex_t *in, uint32_t count, complex_t *out)
    {
        switch (order)
        {
        case 2:
            return run_costas<2>(*this, in, count, out);
        case 4:
            return run_costas<4>(*this, in, count, out);
        case 8:
            return run_costas<8>(*this, in, count, out);
        default:
            return run_costas<0>(*this, in, count, out);
        }
    }

    float fast_inverse_sqrt(float m)
    {
        // memcpy reads the float's bits without breaking the aliasing rules. Shifting right halves
        // the exponent and the subtraction negates it, giving a first estimate; for m = 1 that is
        // about 0.9662, and the Newton step brings it to 0.9983. m must be positive: 0 yields a
        // large finite number, not infinity.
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
        // The oscillator turns against the carrier, so the highest frequency has the negative
        // sine.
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

    // The factor is an estimate, so a phasor ends close to unit length rather than exactly on it.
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
            // F is corrected first, so the step of P below already uses the new frequency. Both
            // corrections are multiplications by 1 − j·angle, close to a pure turn only while the
            // gains are small.
            F = complex_t{F.real + d * F.imag, F.imag - d * F.real};
            complex_t Pp{P.real + a * P.imag, P.imag - a * P.real};
            P = complex_t{Pp.real * F.real - Pp.imag * F.imag, Pp.real * F.imag + Pp.imag * F.real};
            if (counter > 63)
            {
                counter = 0;
                renormalise(P);
                renormalise(F);
                // The limits are tested only on these samples. In between, f may pass a limit by
                // up to beta per sample, as the error is clipped to ±1; f and F are then set back
                // together so they keep describing the same rotation.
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
