// Window and tap designs against GNU Radio's fft.window and filter.firdes, tap for tap.

#include "common/dsp/filter/firdes.h"
#include "common/dsp/filter/window.h"
#include "dsp/reference.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numeric>

using namespace dsp;
namespace win = dsp::fft::window;
using dsp_test::reference;

namespace
{
    // Calls the window function that the entry's kind names. Beyond kind and ntaps, an entry needs
    // only the fields its own branch reads, such as beta for kaiser.
    std::vector<float> our_window(const nlohmann::json &c)
    {
        const std::string kind = c["kind"];
        const int n = c["ntaps"];
        if (kind == "hamming")
            return win::hamming(n);
        if (kind == "hann")
            return win::hann(n);
        if (kind == "blackman")
            return win::blackman(n);
        if (kind == "rectangular")
            return win::rectangular(n);
        if (kind == "bartlett")
            return win::bartlett(n);
        if (kind == "flattop")
            return win::flattop(n);
        if (kind == "blackman_harris")
            return win::blackman_harris(n, c["atten"]);
        if (kind == "kaiser")
            return win::kaiser(n, c["beta"]);
        // The type is stored as a plain integer and cast, so the numeric values of win_type are
        // part of the reference data: reordering the enum would compare against the wrong window.
        if (kind == "build")
            return win::build((win::win_type)c["type"].get<int>(), n, c["beta"], c["normalize"]);
        if (kind == "coswindow")
        {
            auto k = c["coefficients"].get<std::vector<float>>();
            if (k.size() == 3)
                return win::coswindow(n, k[0], k[1], k[2]);
            if (k.size() == 4)
                return win::coswindow(n, k[0], k[1], k[2], k[3]);
            return win::coswindow(n, k[0], k[1], k[2], k[3], k[4]);
        }
        throw std::runtime_error("unknown window " + kind);
    }
} // namespace

TEST(FilterDesign, EveryWindowMatchesGnuRadio)
{
    for (auto &c : reference()["windows"])
    {
        SCOPED_TRACE(c.dump().substr(0, 90));
        auto ref = dsp_test::floats(c["taps"]);
        auto ours = our_window(c);
        ASSERT_EQ(ours.size(), ref.size());
        EXPECT_LT(dsp_test::relative_error(ours, ref), 1e-6);
    }
    for (auto &c : reference()["max_attenuation"])
        EXPECT_NEAR(win::max_attenuation((win::win_type)c["type"].get<int>(), c["beta"]), c["value"].get<double>(), 1e-9);
}

TEST(FilterDesign, EveryTapDesignMatchesGnuRadio)
{
    using win::win_type;
    for (auto &c : reference()["designs"])
    {
        SCOPED_TRACE(c["kind"].get<std::string>() + " " + c["args"].dump());
        const std::string kind = c["kind"];
        // The arguments are positional and must follow the parameter order of the firdes function.
        // The window type is at index 4 for low and high pass, 5 for the two-edged band passes and
        // 1 for hilbert.
        const auto &a = c["args"];
        // Complex taps cannot go into the float vector used below, so this kind is compared here
        // and continue skips the rest of the loop body.
        if (kind == "complex_band_pass")
        {
            auto ref = dsp_test::complexes(c["taps"]);
            auto ours = firdes::complex_band_pass(a[0], a[1], a[2], a[3], a[4], (win_type)a[5].get<int>(), a[6]);
            ASSERT_EQ(ours.size(), ref.size());
            EXPECT_LT(dsp_test::relative_error(ours, ref), 1e-6);
            continue;
        }
        // Stays empty when no branch matches, so a kind this chain lacks fails the size check
        // against its reference taps.
        std::vector<float> ours;
        if (kind == "low_pass")
            ours = firdes::low_pass(a[0], a[1], a[2], a[3], (win_type)a[4].get<int>(), a[5]);
        else if (kind == "high_pass")
            ours = firdes::high_pass(a[0], a[1], a[2], a[3], (win_type)a[4].get<int>(), a[5]);
        else if (kind == "band_pass")
            ours = firdes::band_pass(a[0], a[1], a[2], a[3], a[4], (win_type)a[5].get<int>(), a[6]);
        else if (kind == "root_raised_cosine")
            ours = firdes::root_raised_cosine(a[0], a[1], a[2], a[3], a[4]);
        else if (kind == "gaussian")
            ours = firdes::gaussian(a[0], a[1], a[2], a[3]);
        else if (kind == "hilbert")
            ours = firdes::hilbert(a[0], (win_type)a[1].get<int>(), a[2]);
        else if (kind == "resampler")
            ours = firdes::design_resampler_filter_float(a[0], a[1], a[2]);
        auto ref = dsp_test::floats(c["taps"]);
        if (kind == "resampler")
        {
            // GNU Radio pads its prototype with zeros to a whole number of polyphase branches.
            ASSERT_LE(ours.size(), ref.size());
            // The padding must be shorter than one tap per branch. With a[0] = 4 and 10 taps of
            // our own, a reference of 12 passes (14 > 12), while one of 14 is a real difference in
            // length and fails.
            ASSERT_GT(ours.size() + a[0].get<size_t>(), ref.size());
            for (size_t i = ours.size(); i < ref.size(); i++)
                EXPECT_EQ(ref[i], 0.0f);
            ref.resize(ours.size());
        }
        ASSERT_EQ(ours.size(), ref.size());
        EXPECT_LT(dsp_test::relative_error(ours, ref), 1e-6);
    }
}

TEST(FilterDesign, TapCountRuleAndGain)
{
    struct Case
    {
        double transition;
        size_t taps;
    };
    // GNU Radio's rule takes 53 dB for Hamming: 53 · 48000 / (22 · 2000) = 57.8 truncates to 57. A
    // width of 1200 gives 96.4, and the even 96 is raised to 97. A width of 1e9 gives 0, raised to
    // 1.
    for (Case c : {Case{2000, 57}, Case{1200, 97}, Case{1e9, 1}})
    {
        auto taps = firdes::low_pass(1, 48000, 5000, c.transition, win::WIN_HAMMING, 0);
        EXPECT_EQ(taps.size(), c.taps) << c.transition;
        if (c.taps > 1)
        {
            EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0), 1.0, 1e-6);
        }
    }
    EXPECT_EQ(firdes::root_raised_cosine(1, 4, 1, 0.35, 32).size(), 33u);
    // The Kaiser estimate is beta / 0.1102 + 8.7, here 63.52 + 8.7 = 72.22.
    EXPECT_NEAR(win::max_attenuation(win::WIN_KAISER, 7), 72.22, 0.01);
    for (float v : win::kaiser(9, 0))
        EXPECT_EQ(v, 1.0f);
    EXPECT_TRUE(win::kaiser(0, 5).empty());
}

// Builds window types 0 to 7 with a single point. The result is 1 except for Kaiser, whose formula
// yields its edge value there: at beta 5, 1 / I0(5) = 1 / 27.24, about 0.037.
TEST(FilterDesign, OnePointWindowsAndOneTapDesignsAreFinite)
{
    // The window formulas divide by ntaps − 1; one point is the centre of the window.
    for (int t = 0; t < 8; t++)
        EXPECT_EQ(win::build((win::win_type)t, 1, 5.0)[0], t == win::WIN_KAISER ? (float)(1 / fft::Izero(5.0)) : 1.0f) << t;
    auto lp = firdes::low_pass(2.0, 1.0, 0.1, 5.0);
    ASSERT_EQ(lp.size(), 1u);
    EXPECT_FLOAT_EQ(lp[0], 2.0f);
    EXPECT_EQ(firdes::hilbert(1), std::vector<float>{0.0f});
    EXPECT_NEAR(fft::Izero(1.0), 1.2660658777520082, 1e-15); // scipy.special.i0(1)
}

TEST(FilterDesign, RootRaisedCosineSingularPointsAtFullRollOff)
{
    // alpha 1 at four samples per symbol: x = ±1 sit on the 0/0 of the closed form and are
    // −1 before normalisation, so after dividing by the (negative) sum they are 1/sum·gain.
    auto taps = firdes::root_raised_cosine(1, 4, 1, 1.0, 9);
    ASSERT_EQ(taps.size(), 9u);
    EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0), 1.0, 1e-6);
    // At four samples per symbol and alpha 1, tap i lies at x = i − 4, so taps 3 and 5 are the
    // singular points either side of the centre.
    EXPECT_FLOAT_EQ(taps[3], taps[5]);
    // Before normalisation the centre is −4/π, about −1.27, against −1 beside it; the division by
    // the negative sum turns both positive and keeps the centre larger.
    EXPECT_GT(taps[4], taps[3]);
}

TEST(FilterDesign, GaussianSampleTimesAndHilbertSymmetry)
{
    // Four taps sample the pulse at −1, 0, 1 and 2 samples: taps 0 and 2 are equal.
    auto g = firdes::gaussian(1, 2, 0.5, 4);
    EXPECT_FLOAT_EQ(g[0], g[2]);
    EXPECT_GT(g[1], g[0]);
    EXPECT_LT(g[3], g[0]);

    auto h = firdes::hilbert(31, win::WIN_HAMMING, 6.76);
    // Tap 15 is the centre of 31. Even distances from it, the centre included, are zero in a
    // Hilbert transformer, and odd distances are antisymmetric: h[16] = −h[14].
    for (int i = 0; i <= 15; i += 2)
    {
        EXPECT_EQ(h[15 + i], 0.0f);
        EXPECT_EQ(h[15 - i], 0.0f);
    }
    for (int i = 1; i <= 15; i += 2)
        EXPECT_FLOAT_EQ(h[15 + i], -h[15 - i]);
}

TEST(FilterDesign, ConvolveLengths)
{
    EXPECT_EQ(firdes::convolve({1, 2, 3}, {1, 1, 1, 1, 1}).size(), 7u);
    EXPECT_TRUE(firdes::convolve({}, {1}).empty());
    // The full length is a + b − 1. Two empty inputs would make that −1, a huge value as an
    // unsigned size, so the result must be empty. An empty input with two taps gives length 1 and
    // a sum of no products, 0.
    EXPECT_TRUE(firdes::convolve({}, {}).empty());
    EXPECT_EQ(firdes::convolve({1, 2}, {1, 1}), (std::vector<float>{1, 3, 2}));
    EXPECT_EQ(firdes::convolve({}, {1, 2}), (std::vector<float>{0}));
}

TEST(FilterDesign, BadArgumentsThrowWithTheirMessages)
{
    // Returns the text of a std::out_of_range, or a marker that matches no case if nothing is
    // thrown. Another exception type escapes the lambda and fails the test.
    auto message = [](auto fn) -> std::string {
        try
        {
            fn();
        }
        catch (const std::out_of_range &e)
        {
            return e.what();
        }
        return "no std::out_of_range";
    };
    using W = win::win_type;
    struct Case
    {
        std::function<void()> call;
        std::string text;
    };
    // The whole message is compared, so its wording is part of the contract. 1e300 / 1e-300
    // overflows to infinity, which cannot become a tap count, so that pair is refused although
    // both values are positive.
    const Case cases[] = {
        {[] { win::blackman_harris(10, 70); }, "window::blackman_harris: unknown attenuation value (must be 61, 67, 74, or 92)"},
        {[] { win::build((W)9, 10); }, "window::build: type out of range"},
        {[] { win::max_attenuation((W)8); }, "window::max_attenuation: unknown window type provided."},
        {[] { win::kaiser(10, -1); }, "window::kaiser: beta must be >= 0"},
        {[] { firdes::hilbert(30); }, "Hilbert:  Must have odd number of taps"},
        {[] { firdes::complex_band_pass(1, 48000, 2000, 1000, 100); }, "firdes check failed: fa <= fb"},
        {[] { firdes::complex_band_pass(1, 0, 0, 1000, 100); }, "firdes check failed: sampling_freq > 0"},
        {[] { firdes::complex_band_pass(1, 48000, -25000, 0, 100); }, "firdes check failed: 0 < fa <= sampling_freq / 2"},
        {[] { firdes::complex_band_pass(1, 48000, 0, 25000, 100); }, "firdes check failed: 0 < fb <= sampling_freq / 2"},
        {[] { firdes::complex_band_pass(1, 48000, 0, 1000, 0); }, "firdes check failed: transition_width > 0"},
        // Undefined before: a zero or negative rate or width divided by zero or sized a
        // vector from a negative count.
        {[] { firdes::low_pass(1, 48000, 5000, 0); }, "firdes check failed: transition_width > 0"},
        {[] { firdes::high_pass(1, -48000, 5000, 100); }, "firdes check failed: sampling_freq > 0"},
        {[] { firdes::band_pass(1, 48000, 1000, 5000, -100); }, "firdes check failed: transition_width > 0"},
        {[] { firdes::low_pass(1, 1e300, 5000, 1e-300); }, "firdes check failed: transition_width too small for sampling_freq"},
        {[] { firdes::root_raised_cosine(1, 0, 1, 0.35, 31); }, "firdes check failed: sampling_freq > 0 and symbol_rate > 0"},
        {[] { firdes::root_raised_cosine(1, 4, 1, 0, 31); }, "firdes check failed: alpha > 0"},
        {[] { firdes::gaussian(1, 0, 0.35, 8); }, "firdes check failed: spb > 0"},
        {[] { firdes::design_resampler_filter_float(0, 1, 0.4); }, "firdes check failed: interpolation > 0 and decimation > 0"},
    };
    for (auto &c : cases)
        EXPECT_EQ(message(c.call), c.text);
    // The lower edge sits exactly on −48000 / 2 and the upper on 0; both limits are allowed.
    EXPECT_NO_THROW(firdes::complex_band_pass(1, 48000, -24000, 0, 1000));
    EXPECT_THROW(win::hamming(-1), std::length_error);
}
