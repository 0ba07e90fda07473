/*
 * Runs per-sample feedback loops over whole buffers. Each GainLoop variant scales a sample with
 * the current gain, then corrects the gain by that output's error; BiasLevelLoop does likewise
 * with a bias and a level. State sits in locals during a call and is stored back at its end, so
 * consecutive calls continue one signal.
 */
#include "common/dsp/agc/gain_loop.h"

#include <algorithm>
#include <cmath>

namespace dsp
{
    namespace
    {
        inline float capped(float g, float max_gain)
        {
            return (max_gain > 0 && g > max_gain) ? max_gain : g;
        }
    } // namespace

    void GainLoop::process(const complex_t *in, complex_t *out, size_t n)
    {
        float g = gain;
        for (size_t i = 0; i < n; i++)
        {
            complex_t y(in[i].real * g, in[i].imag * g);
            float m = std::sqrt(y.real * y.real + y.imag * y.imag);
            out[i] = y;
            // With rate 0.1, reference 1 and gain 2, an input of magnitude 1 leaves at 2 and the
            // gain becomes (1 - 2) * 0.1 + 2 = 1.9.
            g = capped((reference - m) * rate + g, max_gain);
        }
        gain = g;
    }

    void GainLoop::process(const float *in, float *out, size_t n)
    {
        float g = gain;
        for (size_t i = 0; i < n; i++)
        {
            float y = in[i] * g;
            out[i] = y;
            g = capped((reference - std::fabs(y)) * rate + g, max_gain);
        }
        gain = g;
    }

    void GainLoop::process_with_magnitudes(const complex_t *in, const float *magnitudes, complex_t *out, size_t n)
    {
        float g = gain;
        for (size_t i = 0; i < n; i++)
        {
            out[i] = complex_t(in[i].real * g, in[i].imag * g);
            g = capped((reference - magnitudes[i] * g) * rate + g, max_gain);
        }
        gain = g;
    }

    void GainLoop::process_with_magnitudes(const float *in, const float *magnitudes, float *out, size_t n)
    {
        float g = gain;
        for (size_t i = 0; i < n; i++)
        {
            out[i] = in[i] * g;
            // magnitudes must not share out's buffer: out[i] is already overwritten when
            // magnitudes[i] is read.
            g = capped((reference - magnitudes[i] * g) * rate + g, max_gain);
        }
        gain = g;
    }

    void BiasLevelLoop::process(const float *in, float *out, size_t n)
    {
        float b = bias, l = level;
        for (size_t i = 0; i < n; i++)
        {
            if (zeros_pass && in[i] == 0)
            {
                out[i] = 0;
                continue;
            }
            float v = in[i] - b;
            // The floor keeps a level of zero from being divided by; with target 5 and level 10
            // the scale is 0.5.
            float k = target / std::max(l, 1e-10f);
            b = (1 - bias_rate) * b + bias_rate * v;
            l = (1 - level_rate) * l + level_rate * std::fabs(v);
            out[i] = v * k;
        }
        bias = b;
        level = l;
    }
} // namespace dsp
