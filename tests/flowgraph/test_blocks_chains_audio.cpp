// The audio chain routes through the switch and selector blocks; it is built with them.
#ifdef TESSARY_HAVE_AUDIO_CHAIN

#include "dsp/hier/audio_demod.h"
#include "stream_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <complex>

using namespace corvane::ndsp;
using namespace flowgraph_test;

namespace
{
    // Amplitude of the component at `hz` in x (sampled at fs), over whole periods of the tail.
    double toneLevel(const std::vector<float> &x, double hz, double fs, size_t skip)
    {
        std::complex<double> acc = 0;
        size_t n = x.size() - skip;
        for (size_t i = 0; i < n; i++)
            acc += (double)x[skip + i] * std::polar(1.0, -2 * M_PI * hz / fs * i);
        return 2 * std::abs(acc) / n;
    }

    std::vector<float> runAudio(AudioDemodHierBlock &chain, const std::vector<complex_t> &x)
    {
        auto got = runThrough<complex_t, float>(chain, split(x, {8192}));
        EXPECT_EQ(got.terminators, 1);
        return got.all();
    }

    TEST(AudioDemodChain, ConfigurationAndModes)
    {
        AudioDemodHierBlock chain;
        EXPECT_EQ(chain.block_id, "audio_demod_cc");
        EXPECT_TRUE(chain.is_async());
        EXPECT_EQ(chain.get_cfg_list().dump(),
                  R"({"samplerate":{"type":"float"},"audio_samplerate":{"type":"float"},"mode":{"type":"string","list":["nfm","am","usb","lsb"]}})");
        EXPECT_EQ(chain.get_cfg("samplerate").get<double>(), 6e6);
        EXPECT_EQ(chain.get_cfg("audio_samplerate").get<double>(), 48e3);
        EXPECT_EQ(chain.get_cfg("mode"), "nfm");
        ASSERT_EQ(chain.get_inputs().size(), 1u);
        EXPECT_EQ(chain.get_inputs()[0].type, COMPLEX);

        chain.init();
        ASSERT_EQ(chain.get_outputs().size(), 1u);
        EXPECT_EQ(chain.get_outputs()[0].type, FLOAT);
        EXPECT_EQ(chain.set_cfg("mode", "usb"), 0);
        EXPECT_EQ(chain.input_switch.get_cfg("active_id"), 2);
        EXPECT_EQ(chain.output_selector.get_cfg("active_id"), 2);
        for (nlohmann::json bad : {nlohmann::json("fm"), nlohmann::json(2), nlohmann::json(nullptr)})
            EXPECT_EQ(chain.set_cfg("mode", bad), 3);
        EXPECT_EQ(chain.get_cfg("mode"), "usb");
        EXPECT_EQ(chain.set_cfg("volume", 1), 3);
        EXPECT_THROW(chain.get_cfg("volume"), corvane::corvane_exception_t);

        EXPECT_EQ(chain.set_cfg("samplerate", 240000), 0);
        EXPECT_EQ(chain.nfm_resamp.get_cfg("decimation"), 240000.0);
        EXPECT_EQ(chain.lsb_resamp.get_cfg("interpolation"), 48000.0);
        for (nlohmann::json bad : {nlohmann::json(0), nlohmann::json(-48000), nlohmann::json(0.5), nlohmann::json("fast")})
            EXPECT_THROW(chain.set_cfg("samplerate", bad), std::exception) << bad;
        EXPECT_EQ(chain.get_cfg("samplerate").get<double>(), 240000.0);
    }

    // Two tones of equal level, +1 kHz and −1.5 kHz from the centre: each sideband mode keeps
    // its own and suppresses the other by 40 dB or more (the Hamming window gives about 53).
    TEST(AudioDemodChain, SidebandsSuppressTheOtherSide)
    {
        const double fs = 48000;
        std::vector<complex_t> x(96000);
        for (size_t i = 0; i < x.size(); i++)
        {
            auto s = 0.3 * std::polar(1.0, 2 * M_PI * 1000 / fs * i) + 0.3 * std::polar(1.0, -2 * M_PI * 1500 / fs * i + 0.4);
            x[i] = complex_t((float)s.real(), (float)s.imag());
        }
        for (auto [mode, wanted, unwanted] : {std::tuple{"usb", 1000.0, 1500.0}, std::tuple{"lsb", 1500.0, 1000.0}})
        {
            SCOPED_TRACE(mode);
            AudioDemodHierBlock chain;
            chain.set_cfg("samplerate", fs);
            chain.set_cfg("mode", mode);
            auto y = runAudio(chain, x);
            ASSERT_GT(y.size(), 40000u);
            double keep = toneLevel(y, wanted, fs, 20000), drop = toneLevel(y, unwanted, fs, 20000);
            EXPECT_GT(keep, 0.05);
            EXPECT_GT(20 * std::log10(keep / drop), 40.0) << keep << " " << drop;
        }
    }

    // NFM: the phase step between samples over 20 (numpy: np.angle(x[1:] * conj(x[:-1])) / 20)
    // of a 1 kHz tone at 3 kHz deviation; AM: a plain carrier settles on the gain control's
    // reference level.
    TEST(AudioDemodChain, FmAndAmPaths)
    {
        const double fs = 48000, dev = 3000, fm = 1000;
        std::vector<complex_t> x(48000), carrier(48000, complex_t(0.05f, 0.02f));
        for (size_t i = 0; i < x.size(); i++)
        {
            double ph = dev / fm * std::sin(2 * M_PI * fm / fs * i);
            x[i] = complex_t((float)std::cos(ph), (float)std::sin(ph));
        }
        AudioDemodHierBlock nfm;
        nfm.set_cfg("samplerate", fs);
        auto y = runAudio(nfm, x);
        ASSERT_GT(y.size(), 40000u);
        double expected = 2 * M_PI * dev / fs / 20;
        EXPECT_NEAR(toneLevel(y, fm, fs, 10000), expected, 0.02 * expected);

        AudioDemodHierBlock am;
        am.set_cfg("samplerate", fs);
        am.set_cfg("mode", "am");
        auto a = runAudio(am, carrier);
        ASSERT_GT(a.size(), 40000u);
        for (size_t i = 20000; i < a.size(); i += 997)
            ASSERT_NEAR(a[i], 0.1f, 1e-3) << i;
    }

    // One second of 1 MS/s baseband through the upper-sideband path (the longest filter)
    // comes out as audio. How fast is measured by BM_AudioChainUsb_Ours in bench/flowgraph.
    TEST(AudioDemodChain, UpperSidebandOfOneMegasampleGivesAudio)
    {
        const double fs = 1e6;
        std::vector<complex_t> x((size_t)fs);
        for (size_t i = 0; i < x.size(); i++)
            x[i] = complex_t(0.2f * std::cos(2 * M_PI * 1000 / fs * i), 0.2f * std::sin(2 * M_PI * 1000 / fs * i));
        AudioDemodHierBlock chain;
        chain.set_cfg("samplerate", fs);
        chain.set_cfg("mode", "usb");
        auto y = runAudio(chain, x);
        EXPECT_GT(y.size(), 40000u);
    }
} // namespace

#endif
