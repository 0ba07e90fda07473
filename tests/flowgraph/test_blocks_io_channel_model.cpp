// The simple channel model: shift, signal level, noise level and the SNR between them.

#include "dsp/channel_model/channel_model_simple.h"
#include "support/error_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <complex>

using namespace corvane::ndsp;

namespace
{
    std::vector<complex_t> run(ChannelModelSimpleBlock &model, const std::vector<complex_t> &in)
    {
        std::vector<complex_t> out(in.size());
        std::vector<complex_t> copy = in;
        model.process(copy.data(), (uint32_t)copy.size(), out.data());
        return out;
    }
} // namespace

// Unit-power tone in, measured signal and noise out: sigma per part and the SNR as set.
TEST(ChannelModelSimpleBlock, NoiseSigmaAndSnrAsSet)
{
    struct Case
    {
        double signal, noise;
    } cases[] = {{-120, -150}, {-100, -110}, {-90, -80}};
    for (const auto &c : cases)
    {
        ChannelModelSimpleBlock model;
        model.set_cfg("signal_level", c.signal);
        model.set_cfg("noise_level", c.noise);
        const size_t n = 1 << 16;
        std::vector<complex_t> zero(n, complex_t(0, 0)), one(n, complex_t(1, 0));

        // Noise alone: each part has sigma^2 = 10^((noise + 30) / 10) / 2.
        std::vector<complex_t> noise = run(model, zero);
        double sum_re = 0, sum_im = 0;
        for (auto &v : noise)
            sum_re += (double)v.real * v.real, sum_im += (double)v.imag * v.imag;
        double expected_sigma = std::sqrt(std::pow(10.0, (c.noise + 30) / 10) / 2);
        EXPECT_NEAR(std::sqrt(sum_re / n) / expected_sigma, 1.0, 0.02) << c.noise;
        EXPECT_NEAR(std::sqrt(sum_im / n) / expected_sigma, 1.0, 0.02) << c.noise;

        // Signal plus noise: the mean is the scaled signal, the spread the noise.
        std::vector<complex_t> out = run(model, one);
        std::complex<double> mean = 0;
        for (auto &v : out)
            mean += std::complex<double>(v.real, v.imag);
        mean /= (double)n;
        double noise_power = 0;
        for (auto &v : out)
            noise_power += std::norm(std::complex<double>(v.real, v.imag) - mean);
        noise_power /= (double)n;
        double snr = 10 * std::log10(std::norm(mean) / noise_power);
        // 65536 samples estimate it to about 0.1 dB at -10 dB SNR; the fault this guards
        // against was 3.5 dB.
        EXPECT_NEAR(snr, c.signal - c.noise, 0.5) << c.signal << " " << c.noise;
    }
}

TEST(ChannelModelSimpleBlock, ShiftGlidesToAQuarterTurnAndSettings)
{
    ChannelModelSimpleBlock model;
    model.set_cfg("noise_level", -400.0); // no noise to speak of
    model.set_cfg("signal_level", -30.0); // unit gain
    model.set_cfg("freq_shift", 250000.0);
    std::vector<complex_t> out = run(model, std::vector<complex_t>(400, complex_t(1, 0)));
    // After the glide every sample is the previous one turned by +90 degrees.
    for (size_t i = 300; i + 1 < out.size(); i++)
    {
        std::complex<double> a(out[i].real, out[i].imag), b(out[i + 1].real, out[i + 1].imag);
        ASSERT_NEAR(std::arg(b / a), M_PI / 2, 1e-3) << i;
        ASSERT_NEAR(std::abs(a), 1.0, 1e-4);
    }

    // A sample rate of zero or an absurd shift cannot hang the block nor poison it.
    model.set_cfg("samplerate", 0.0);
    out = run(model, std::vector<complex_t>(16, complex_t(1, 0)));
    model.set_cfg("samplerate", 1.0);
    model.set_cfg("freq_shift", 1e30);
    out = run(model, std::vector<complex_t>(16, complex_t(1, 0)));
    EXPECT_TRUE(std::isfinite(out.back().real));

    ChannelModelSimpleBlock fresh;
    EXPECT_EQ(fresh.block_id, "channel_model_simple_cc");
    EXPECT_EQ(fresh.get_cfg("alpha"), (double)0.1f);
    fresh.set_cfg("alpha", true);
    EXPECT_EQ(fresh.get_cfg("alpha"), 1.0);
    EXPECT_THROW(fresh.set_cfg("noise_level", "loud"), nlohmann::json::type_error);
    EXPECT_EQ(fresh.get_cfg("noise_level"), -150.0);
    EXPECT_EQ(fresh.get_cfg().size(), 5u);
    EXPECT_EQ(test_support::error_of([&] { fresh.set_cfg("gain", 1); }), "gain");
}
