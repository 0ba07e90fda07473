/*
 * Changes the sample rate of complex or real streams through a shared polyphase kernel. The
 * settings only fill the members; init() hands them to the kernel and sets the output size to
 * expect, so it has to run before process() and again for a change to count. process() passes each
 * buffer to the kernel, which holds samples between calls.
 */
#include "dsp/resampling/rational_resampler.h"

#include "core/logger.h"
#include "dsp/block_settings.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace corvane::ndsp
{
    namespace
    {
        template <typename T>
        std::vector<BlockIO> port(const char *name)
        {
            return {{name, std::is_same_v<T, complex_t> ? COMPLEX : FLOAT, nullptr, nullptr}};
        }

        // Truncated toward zero, saturating instead of overflowing (1e20 is a number too).
        int truncated(float v)
        {
            // NaN becomes 0, a factor that init() refuses, since converting NaN to int is
            // undefined.
            if (std::isnan(v))
                return 0;
            // The clamp works in double because float cannot hold 2147483647 exactly.
            return (int)std::clamp<double>(std::trunc((double)v), -2147483648.0, 2147483647.0);
        }
    } // namespace

    template <typename T>
    RationalResamplerBlock<T>::RationalResamplerBlock()
        : BlockSimple<T, T>(std::is_same_v<T, complex_t> ? "rational_resampler_cc" : "rational_resampler_ff", port<T>("in"), port<T>("out"))
    {
        this->setting_table = {
            boundSetting("interpolation", "float", interpolation),
            boundSetting("decimation", "float", decimation),
            customSetting(
                "taps", "taps",
                [this]
                {
                    nlohmann::json out = nlohmann::json::array();
                    for (float t : taps)
                        out.push_back((double)t);
                    return out;
                },
                [this](const nlohmann::json &value) { taps = value.get<std::vector<float>>(); })
                .unlisted(),
        };
    }

    template <typename T>
    void RationalResamplerBlock<T>::init()
    {
        kernel.init(taps, truncated(interpolation), truncated(decimation));
        // Room for every output one buffer can give, whatever its framing; a resampler that
        // interpolated before and now decimates no longer sizes its buffers for that.
        double ratio = (double)kernel.interpolation() / kernel.decimation();
        // A ratio of 3/2 gives 3.0 and 1/2 gives 1.0.
        this->output_ratio = ratio > 0.75 ? (float)(2 * ratio) : 1.0f;
    }

    template <typename T>
    uint32_t RationalResamplerBlock<T>::process(T *input, uint32_t n, T *output)
    {
        // Checked before the kernel sees the input, so a dropped buffer leaves its history as it
        // was. A total of exactly the ceiling still passes.
        if (kernel.held() + n > HISTORY_CEILING)
        {
            logger->error("RationalResampler: internal buffer growth would exceed ceiling (in_buffer=%u, nsamples=%u, needed=%zu); "
                          "dropping block, samples lost!",
                          (unsigned)kernel.held(), n, (size_t)(kernel.held() + n));
            return 0;
        }
        return kernel.process(input, (int)n, output);
    }

    template class RationalResamplerBlock<complex_t>;
    template class RationalResamplerBlock<float>;
} // namespace corvane::ndsp
