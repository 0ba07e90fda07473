// Notch bank: the designed bank's frequency response (evaluated like SciPy's freqz) removes
// each notch band and passes the rest; growth of the bank through its keys.

#include "stream_harness.h"

#include "dsp/filter/notch_bank.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <complex>

using namespace corvane::ndsp;
using namespace flowgraph_test;

namespace
{
    // |H(f)| of complex taps at an offset f (Hz) from the centre: Σ h[k] e^{-j2πfk/fs}.
    double response(const std::vector<complex_t> &h, double f, double fs)
    {
        std::complex<double> acc = 0;
        for (size_t k = 0; k < h.size(); k++)
            acc += std::complex<double>(h[k].real, h[k].imag) * std::polar(1.0, -2 * M_PI * f * k / fs);
        return std::abs(acc);
    }

    std::vector<complex_t> tapsOf(NotchBankBlock &b)
    {
        std::vector<complex_t> out;
        for (auto &t : b.get_cfg("taps"))
            out.push_back(complex_t(t["real"].get<float>(), t["imag"].get<float>()));
        return out;
    }
} // namespace

TEST(NotchBank, ResponseRemovesEachBandAndPassesTheRest)
{
    NotchBankBlock b;
    EXPECT_EQ(b.block_id, "notch_bankfft_filter_c_cc");
    b.set_cfg(nlohmann::json{{"frequency", 100e6},
                             {"notch_1_freq", 100.01e6},
                             {"notch_1_bw", 1000},
                             {"notch_1_tr", 500},
                             {"notch_2_freq", 99.985e6},
                             {"notch_2_bw", 1500},
                             {"notch_2_tr", 1000},
                             {"samplerate", 48000}});
    auto h = tapsOf(b);
    // The narrower transition sets the length: 53 · 48000 / (22 · 500) = 231.3 → 231 taps.
    EXPECT_EQ(h.size(), 231u);
    struct Probe
    {
        double offset, lo, hi;
    };
    for (auto p : std::vector<Probe>{{10000, 0, 0.01}, {-15000, 0, 0.01}, {0, 0.98, 1.02}, {-10000, 0.98, 1.02}, {15000, 0.98, 1.02}, {4000, 0.98, 1.02}})
    {
        double g = response(h, p.offset, 48000);
        EXPECT_GE(g, p.lo) << p.offset;
        EXPECT_LE(g, p.hi) << p.offset;
    }

    // Filtering a tone in the notch and one outside: only the second survives.
    std::vector<complex_t> x(52000); // blocks of 50970 samples
    for (size_t i = 0; i < x.size(); i++)
    {
        auto v = std::polar(1.0, 2 * M_PI * 10000 * i / 48000.0) + std::polar(1.0, 2 * M_PI * 4000 * i / 48000.0);
        x[i] = complex_t((float)v.real(), (float)v.imag());
    }
    auto got = runThrough<complex_t, complex_t>(b, {x}).all();
    ASSERT_GT(got.size(), 1000u);
    for (size_t i = 300; i < got.size(); i++)
        ASSERT_NEAR(std::hypot(got[i].real, got[i].imag), 1.0, 0.03) << i;

    // A notch at the centre gives the plain (real) high-pass.
    NotchBankBlock centre;
    centre.set_cfg(nlohmann::json{{"notch_1_freq", 100e6}, {"samplerate", 48000}});
    for (auto &t : tapsOf(centre))
        EXPECT_EQ(t.imag, 0.0f);
}

TEST(NotchBank, KeysGrowAndShrinkTheBank)
{
    NotchBankBlock b;
    EXPECT_EQ(b.get_cfg_list().size(), 6u);
    EXPECT_EQ(b.set_cfg("notch_3_freq", 1.0e8), 1);
    EXPECT_EQ(b.get_cfg("notch_cnt"), 3);
    EXPECT_EQ(b.get_cfg("notch_2_freq"), 101e6);
    EXPECT_EQ(b.get_cfg_list().size(), 12u);
    EXPECT_EQ(b.get_cfg_list()["notch_3_tr"]["name"], "Notch 3 Tra");
    EXPECT_EQ(b.set_cfg("notch_cnt", 2), 1);
    EXPECT_THROW(b.get_cfg("notch_3_freq"), corvane::corvane_exception_t);
    for (nlohmann::json v : {nlohmann::json(0), nlohmann::json(-4), nlohmann::json(true)})
    {
        EXPECT_EQ(b.set_cfg("notch_cnt", v), 1);
        EXPECT_EQ(b.get_cfg("notch_cnt"), 1);
    }
    // Counts and notch numbers beyond 500 do not grow the bank.
    EXPECT_EQ(b.set_cfg("notch_501_freq", 5), 0);
    EXPECT_EQ(b.set_cfg("notch_cnt", 1e9), 1);
    EXPECT_EQ(b.get_cfg("notch_cnt"), 500);
    b.set_cfg("notch_cnt", 1);
    for (std::string key : {"notch_01_freq", "notch_1_freqx", "notch_+1_bw"})
        EXPECT_EQ(b.set_cfg(key, 5), 0) << key;
    EXPECT_EQ(b.get_cfg("notch_1_freq"), 101e6);

    EXPECT_THROW(b.set_cfg("notch_1_bw", true), nlohmann::json::type_error);
    EXPECT_THROW(b.set_cfg("frequency", "1"), nlohmann::json::type_error);
    size_t before = b.get_cfg("taps").size();
    EXPECT_ANY_THROW(b.set_cfg("notch_1_tr", 0));
    EXPECT_EQ(b.get_cfg("taps").size(), before);
    b.set_cfg("notch_1_tr", 2000);
    EXPECT_EQ(b.set_cfg("foo", 1), 0);
    EXPECT_EQ(b.get_cfg("taps").size(), 7227u);
    try
    {
        b.set_cfg("buffer_size", 1);
        ADD_FAILURE();
    }
    catch (corvane::corvane_exception_t &e)
    {
        EXPECT_EQ(std::string(e.what()).substr(0, 15), "buffer_size => ");
    }
}
