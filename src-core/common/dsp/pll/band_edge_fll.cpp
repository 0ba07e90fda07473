/*
 * Steers an oscillator towards the centre of a signal by comparing the energy at its two band
 * edges. design() has to come first: it checks its arguments, builds the pair of edge filters,
 * clears the sample history and sets the loop gains. process() then turns each input sample by the
 * current phase, feeds the turned sample to both filters and uses the difference of their
 * magnitudes to correct the frequency and phase for the next sample. Phase, frequency and history
 * carry over between calls, so a signal may be split into blocks anywhere.
 */
#include "common/dsp/pll/band_edge_fll.h"

#include "common/dsp/math/phase_accumulator.h"
#include "common/dsp/pll/costas_loop.h"
#include "core/exception.h"

#include <cmath>
#include <string>
#include <volk/volk.h>

namespace dsp
{
    namespace
    {
        constexpr double TWO_PI = 6.283185307179586;

        float sinc_pi(float x)
        {
            if (x == 0)
                return 1.0f;
            float px = 3.1415927f * x;
            return sinf(px) / px;
        }
    } // namespace

    void BandEdgeFLL::check(double sps, float rolloff, int size, float loop_bw)
    {
        // Written as a negated comparison so that NaN, which fails every comparison, is refused
        // too.
        if (!(sps > 0) || !std::isfinite(sps))
            throw TESSARY_ERROR("Band-edge FLL needs a positive number of samples per symbol, got " + std::to_string(sps));
        if (!std::isfinite(rolloff))
            throw TESSARY_ERROR("Band-edge FLL rolloff must be a finite number");
        if (size < 0 || size > MAX_FILTER_SIZE)
            throw TESSARY_ERROR("Band-edge FLL filter size must be within 0 and " + std::to_string(MAX_FILTER_SIZE) +
                                        ", got " + std::to_string(size));
        if (!(loop_bw >= 0) || !std::isfinite(loop_bw))
            throw TESSARY_ERROR("Band-edge FLL loop bandwidth must be 0 or more, got " + std::to_string(loop_bw));
    }

    void BandEdgeFLL::design(double sps, float rolloff, int size, float loop_bw)
    {
        check(sps, rolloff, size, loop_bw);

        max_freq = (2.0 / sps) * TWO_PI;
        min_freq = -max_freq;

        // The baseband prototype: the sum of two sincs half a symbol apart.
        const int M = (int)std::nearbyint((float)((double)(float)size / sps));
        const float two = (float)(2.0 / sps);
        std::vector<float> proto(size);
        float power = 0;
        for (int i = 0; i < size; i++)
        {
            // u runs through zero at the middle of the filter. With 2 samples per symbol and size
            // 5, M is 2 (2.5 rounds to even) and two is 1, so u is 0 at tap 2.
            float u = ((float)i * two + (float)(-M)) * rolloff;
            proto[i] = sinc_pi(u - 0.5f) + sinc_pi(u + 0.5f);
            power += proto[i] * proto[i];
        }

        // Shifted up and down to the two band edges.
        const int N = (size - 1) / 2;
        const float half = (float)(0.5 / sps);
        upper_.assign(size, complex_t(0, 0));
        lower_.assign(size, complex_t(0, 0));
        for (int i = 0; i < size; i++)
        {
            float k = (float)(i - N) * half;
            // Each tap turns by a fixed angle from the centre tap: at 2 samples per symbol and
            // rolloff 0.5 that is 1.5 · 2π · 0.25, or 0.75π radians.
            float theta = (float)((double)(1.0f + rolloff) * (-TWO_PI) * (double)k);
            float c = cosf(theta), s = sinf(theta);
            float t = (1.0f / power) * proto[i];
            // The dot product does not conjugate, so taps turning backwards respond to the
            // positive edge. The lower taps are their conjugates.
            upper_[i] = complex_t(t * c, t * s);
            lower_[i] = complex_t(t * c, -(t * s));
        }
        upper_aligned_.assign(upper_.begin(), upper_.end());
        lower_aligned_.assign(lower_.begin(), lower_.end());
        ring_.assign(2 * (size_t)size, complex_t(0, 0));
        pos_ = 0;

        phase = 0;
        freq = 0;
        SecondOrderLoopGains g = second_order_loop_gains(loop_bw);
        alpha = g.alpha;
        beta = g.beta;
    }

    void BandEdgeFLL::process(const complex_t *in, int n, complex_t *out)
    {
        const int size = (int)upper_.size();
        float ph = phase;
        float f = freq;
        for (int i = 0; i < n; i++)
        {
            float s, c;
            sincosf(ph, &s, &c);
            const complex_t x = in[i];
            const complex_t y(x.real * c - x.imag * s, x.real * s + x.imag * c);
            out[i] = y;

            float e = 0;
            if (size > 0)
            {
                // With size 4 and pos_ 1 the sample goes to slots 1 and 5, and the window is slots
                // 2 to 5, newest last.
                ring_[pos_] = y;
                ring_[pos_ + size] = y;
                const lv_32fc_t *window = (const lv_32fc_t *)&ring_[pos_ + 1];
                lv_32fc_t a, b;
                volk_32fc_x2_dot_prod_32fc(&a, window, (const lv_32fc_t *)upper_aligned_.data(), size);
                volk_32fc_x2_dot_prod_32fc(&b, window, (const lv_32fc_t *)lower_aligned_.data(), size);
                pos_ = (pos_ + 1 == size) ? 0 : pos_ + 1;
                // Lower minus upper: a signal sitting too high gives a negative error, which pulls
                // the frequency down.
                e = sqrtf(lv_creal(b) * lv_creal(b) + lv_cimag(b) * lv_cimag(b)) - sqrtf(lv_creal(a) * lv_creal(a) + lv_cimag(a) * lv_cimag(a));
            }

            // A sample too large or not a number would leave the loop nowhere to come back from.
            if (!std::isfinite(e))
                continue;
            f = beta * e + f;
            // The phase steps with the frequency before clamping; the limit takes effect from the
            // next sample.
            ph = wrap_phase_2pi((ph + f) + alpha * e);
            if ((double)f > max_freq)
                f = (float)max_freq;
            else if ((double)f < min_freq)
                f = (float)min_freq;
        }
        phase = ph;
        freq = f;
    }
} // namespace dsp
