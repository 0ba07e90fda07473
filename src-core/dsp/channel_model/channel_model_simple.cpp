#include "dsp/channel_model/channel_model_simple.h"

#include "dsp/block_settings.h"

#include <volk/volk.h>

#include <cmath>

namespace corvane::ndsp
{
    namespace
    {
        constexpr double TWO_PI = 6.283185307179586;
    }

    ChannelModelSimpleBlock::ChannelModelSimpleBlock()
        : BlockSimple("channel_model_simple_cc", {{"in", COMPLEX, nullptr, nullptr}}, {{"out", COMPLEX, nullptr, nullptr}})
    {
        setting_table = {
            boundSetting("samplerate", "float", samplerate).named("Samplerate"),
            boundSetting("noise_level", "float", noise_level).named("Noise Level (dBm)"),
            boundSetting("signal_level", "float", signal_level).named("Signal Level (dBm)"),
            boundSetting("freq_shift", "float", freq_shift).named("Frequency Shift"),
            boundSetting("alpha", "float", alpha).named("Alpha"),
        };
    }

    ChannelModelSimpleBlock::~ChannelModelSimpleBlock() = default;

    uint32_t ChannelModelSimpleBlock::process(complex_t *in, uint32_t count, complex_t *out)
    {
        for (uint32_t j = 0; j < count; j++)
        {
            float c = std::cos(phase), s = std::sin(-phase);
            out[j] = complex_t(in[j].real * c - in[j].imag * s, in[j].imag * c + in[j].real * s);
            phase += phase_delta;
            // A remainder instead of repeated steps of 2 pi: the same for sane increments,
            // and it cannot loop forever on a huge or non-finite one.
            if (std::fabs((double)phase) > TWO_PI)
                phase = std::isfinite(phase) ? (float)std::remainder((double)phase, TWO_PI) : 0.0f;
            double target = -freq_shift.load(std::memory_order_relaxed) / samplerate.load(std::memory_order_relaxed) * TWO_PI;
            double a = alpha.load(std::memory_order_relaxed);
            float next = (float)(a * target + (1.0 - a) * (double)phase_delta);
            phase_delta = std::isfinite(next) ? next : 0.0f;
        }

        // Both levels on the same scale: a unit-power input leaves at signal_level, the noise
        // power is noise_level, so the SNR is exactly their difference.
        float k = (float)std::pow(10.0, (signal_level.load() + 30.0) / 20.0);
        lv_32fc_t scale(k, 0);
        volk_32fc_s32fc_multiply_32fc(reinterpret_cast<lv_32fc_t *>(out), reinterpret_cast<const lv_32fc_t *>(out), scale, count);

        float sigma = (float)std::sqrt(std::pow(10.0, noise_level.load() / 10.0) * 1000.0 * 0.5);
        for (uint32_t j = 0; j < count; j++)
        {
            float a = noise_rng.gasdev();
            float b = noise_rng.gasdev();
            out[j].real += sigma * b;
            out[j].imag += sigma * a;
        }
        return count;
    }
} // namespace corvane::ndsp
