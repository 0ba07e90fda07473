/*
 * Levels streams in two ways. AGCBlock walks its input in chunks of at most 16 samples: it
 * averages the magnitudes, scales the chunk with the gain left by the previous one, then moves the
 * gain for the next. AGC2Block hands real samples to a BiasLevelLoop and copies complex ones
 * unchanged. Both keep their state between calls, so a signal must be fed in order, whether
 * through work() or directly through process().
 */
#include "common/dsp/agc/agc.h"

#include "common/dsp/sample_for_sample.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include <volk/volk.h>

namespace dsp
{
    template <typename T>
    AGCBlock<T>::AGCBlock(std::shared_ptr<stream<T>> input, float rate, float reference, float gain, float max_gain)
        : Block<T, T>(std::move(input)), rate(rate), reference(reference), gain(gain), max_gain(max_gain)
    {
    }

    template <typename T>
    void AGCBlock<T>::process(const T *in, int n, T *out)
    {
        float mags[CHUNK];
        for (int start = 0; start < n; start += CHUNK)
        {
            int h = n - start < CHUNK ? n - start : CHUNK;
            const T *x = in + start;
            T *y = out + start;

            // Magnitudes are summed before y is written, because out may be in. One NaN or
            // infinite sample also makes the sum non-finite, so ordinary chunks skip the
            // per-sample check below.
            float sum = 0;
            if constexpr (std::is_same_v<T, complex_t>)
            {
                volk_32fc_magnitude_32f(mags, (const lv_32fc_t *)x, h);
                for (int i = 0; i < h; i++)
                    sum += mags[i];
            }
            else
            {
                for (int i = 0; i < h; i++)
                    sum += std::fabs(x[i]);
            }
            float m = sum / (float)h;

            const float g = gain;
            for (int i = 0; i < h; i++)
                y[i] = x[i] * g;
            // A sample that is not a number would poison every loop after this one for good
            // (carrier, clock and level loops keep their state): it leaves as zero.
            if (!std::isfinite(sum))
                for (int i = 0; i < h; i++)
                {
                    if constexpr (std::is_same_v<T, complex_t>)
                    {
                        if (!std::isfinite(y[i].real) || !std::isfinite(y[i].imag))
                            y[i] = T{0, 0};
                    }
                    else if (!std::isfinite(y[i]))
                        y[i] = 0;
                }

            // h steps of gain ← a · gain + rate · reference with every |x| replaced by the
            // chunk mean.
            float a = 1.0f - rate * m;
            // In silence a is 1 and the quotient below would be 0 / 0; its limit is h, so the gain
            // climbs linearly.
            if (m < 1e-9f)
                gain = gain + rate * reference * (float)h;
            else
            {
                float ah = 1.0f;
                for (int i = 0; i < h; i++)
                    ah *= a;
                // Two samples with rate 0.1, reference 1, mean 1 and gain 2: a is 0.9 and ah 0.81,
                // so the gain becomes 1.62 + 0.19 = 1.81, the same as stepping 2, 1.9, 1.81.
                gain = gain * ah + (1.0f - ah) / (1.0f - a) * (rate * reference);
            }
            if (max_gain > 0 && gain > max_gain)
                gain = max_gain;
            if (!std::isfinite(gain))
                gain = 1.0f;
        }
    }

    template <typename T>
    void AGCBlock<T>::work()
    {
        work_sample_for_sample(*this, [this](const T *in, int n, T *out) { process(in, n, out); });
    }

    template <typename T>
    AGC2Block<T>::AGC2Block(std::shared_ptr<stream<T>> input, float target, float bias_rate, float gain_rate)
        : Block<T, T>(std::move(input))
    {
        loop.target = target;
        loop.bias_rate = bias_rate;
        loop.level_rate = gain_rate;
        loop.zeros_pass = true;
        // Must follow the target assignment: reset() copies target into level, so the first scale
        // is target / level = 1.
        loop.reset();
    }

    template <typename T>
    void AGC2Block<T>::process(const T *in, int n, T *out)
    {
        if constexpr (std::is_same_v<T, float>)
        {
            // A negative n would turn into a huge size_t.
            if (n > 0)
                loop.process(in, out, (size_t)n);
        }
        else if (in != out && n > 0)
            std::memcpy((void *)out, (const void *)in, sizeof(T) * (size_t)n);
    }

    template <typename T>
    void AGC2Block<T>::work()
    {
        work_sample_for_sample(*this, [this](const T *in, int n, T *out) { process(in, n, out); });
    }

    template class AGCBlock<complex_t>;
    template class AGCBlock<float>;
    template class AGC2Block<complex_t>;
    template class AGC2Block<float>;
} // namespace dsp
