// Rational resampler block: the polyphase output against zero-stuffing, filtering and
// keeping every D-th sample done the long way; framing of the designed filter; factors.

#include "stream_harness.h"

#include "common/dsp/filter/firdes.h"
#include "dsp/resampling/rational_resampler.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

using namespace corvane::ndsp;
using namespace flowgraph_test;

namespace
{
    // Runs f and returns the exception text up to " => ", or all of it where that mark is absent.
    // An empty result stands for no throw, which is why the refusal checks compare against "".
    std::string what(std::function<void()> f)
    {
        try
        {
            f();
        }
        catch (std::exception &e)
        {
            std::string w = e.what();
            return w.substr(0, w.find(" => "));
        }
        return "";
    }

    // Output k of an I/D resampler whose prototype h (zero-padded to L·I taps) is applied
    // oldest sample first: the zero-stuffed input convolved with the reversed prototype,
    // read at up-rate index k·D + (L − 1)·I.
    std::vector<double> longWay(const std::vector<float> &x, std::vector<float> h, int I, int D, size_t outputs)
    {
        // Rounds up: nine taps at I = 2 give L = 5 and one padding zero, while at I = 3 they fill
        // three taps per branch exactly.
        size_t L = (h.size() + I - 1) / I;
        h.resize(L * I, 0.0f);
        std::vector<double> up(x.size() * I, 0.0);
        for (size_t i = 0; i < x.size(); i++)
            up[i * I] = x[i];
        std::vector<double> y;
        for (size_t k = 0; k < outputs; k++)
        {
            // Output 0 is read where the newest of its L input samples enters. With L = 5 and I =
            // 2 that is n = 8, so x[4] down to x[0] contribute.
            size_t n = k * D + (L - 1) * I;
            double acc = 0;
            for (size_t j = 0; j < h.size() && j <= n; j++)
                if (n - j < up.size())
                    acc += (double)h[h.size() - 1 - j] * up[n - j];
            y.push_back(acc);
        }
        return y;
    }
} // namespace

TEST(RationalResampler, MatchesZeroStuffFilterDecimate)
{
    std::vector<float> x(3000);
    // The i % 3 factor makes neighbouring samples jump, so a swapped branch or a slip of one
    // sample shifts the result well past the tolerance.
    for (size_t i = 0; i < x.size(); i++)
        x[i] = std::sin(0.05f * i) + 0.3f * std::cos(0.31f * i * (i % 3));
    struct Case
    {
        float interp, decim;
        std::vector<float> taps; // empty: designed
    };
    // Asymmetric on purpose of the check: a prototype applied in the wrong direction gives
    // different sums.
    std::vector<float> user = {0.1f, -0.2f, 0.3f, 0.5f, 1.0f, 0.5f, 0.25f, -0.125f, 0.0625f};
    for (auto cs : std::vector<Case>{{2, 3, user}, {3, 2, user}, {1, 4, user}, {6, 125, {}}, {5, 3, {}}, {48000, 44100, {}}})
    {
        RationalResamplerBlock<float> r;
        r.set_cfg(nlohmann::json{{"interpolation", cs.interp}, {"decimation", cs.decim}, {"taps", cs.taps}});
        auto got = runThrough<float, float>(r, split(x, {1, 700, 33})).all();
        // The factors are read back from the block because it reduces them: 48000/44100 becomes
        // 160/147, and the reference needs the reduced pair.
        int I = r.resampler().interpolation(), D = r.resampler().decimation();
        // With no taps given, the reference calls the design function itself, so its 0.4f has to
        // stay equal to what the block passes.
        std::vector<float> proto = cs.taps.empty() ? dsp::firdes::design_resampler_filter_float(I, D, 0.4f) : cs.taps;
        auto want = longWay(x, proto, I, D, got.size());
        // Every output whose window lies in the input came out.
        size_t L = r.resampler().branch_length();
        // Counts the k with k·D < (3000 − L)·I. For 2/3 with nine taps, L = 5 and (2995·2 − 1)/3 +
        // 1 = 1997. The reference is only as long as the output, so this check alone catches
        // missing samples.
        EXPECT_EQ(got.size(), (size_t)(((long long)(x.size() - L) * I - 1) / D + 1)) << cs.interp << "/" << cs.decim;
        for (size_t k = 0; k < got.size(); k++)
            ASSERT_NEAR(got[k], want[k], 1e-4 * (1 + std::fabs(want[k]))) << cs.interp << "/" << cs.decim << " output " << k;
    }

    // Complex samples: real and imaginary parts resampled alike.
    std::vector<complex_t> xc(x.size());
    // The imaginary part is −2 times the real one, so a single real reference serves both, with
    // the tolerance doubled for the imaginary side.
    for (size_t i = 0; i < x.size(); i++)
        xc[i] = complex_t(x[i], -2 * x[i]);
    RationalResamplerBlock<complex_t> rc;
    rc.set_cfg(nlohmann::json{{"interpolation", 6}, {"decimation", 125}});
    auto gotc = runThrough<complex_t, complex_t>(rc, split(xc, {4096})).all();
    auto want = longWay(x, dsp::firdes::design_resampler_filter_float(6, 125, 0.4f), 6, 125, gotc.size());
    ASSERT_FALSE(gotc.empty());
    for (size_t k = 0; k < gotc.size(); k++)
    {
        ASSERT_NEAR(gotc[k].real, want[k], 1e-4 * (1 + std::fabs(want[k])));
        ASSERT_NEAR(gotc[k].imag, -2 * want[k], 2e-4 * (1 + std::fabs(want[k])));
    }
}

TEST(RationalResampler, DesignedFramingAndFactors)
{
    RationalResamplerBlock<float> r; // 1/2 by default: 65 designed taps, one branch
    r.init();
    EXPECT_EQ(r.resampler().branch_length(), 65);
    std::vector<float> x(200, 1.0f), y(400);
    // The first output needs 66 samples, one more than the branch length: (100 − 65 − 1)/2 + 1 =
    // 18. After 200 samples the total is 68, so the second call yields 50, which holds only if
    // history and phase carry over.
    EXPECT_EQ(r.process(x.data(), 100, y.data()), 18u);
    EXPECT_EQ(r.process(x.data(), 100, y.data()), 50u);
    EXPECT_EQ(r.process(x.data(), 0, y.data()), 0u);
    // A new init drops the sample history, so the count begins again: 65 samples give nothing and
    // the 66th gives the first output.
    r.init();
    EXPECT_EQ(r.process(x.data(), 65, y.data()), 0u);
    EXPECT_EQ(r.process(x.data(), 1, y.data()), 1u);
    // The 65 designed taps are not written back to the setting, which still reads as empty.
    EXPECT_EQ(r.get_cfg("taps"), nlohmann::json::array());

    struct Case
    {
        nlohmann::json interp, decim;
        int I, D;
        // In these rows output_ratio is 1 for I/D up to 0.75 and 2·I/D from 0.8 up: 4/5 gives 1.6,
        // 2/1 gives 4.
        float ratio;
    };
    // Covers reduction by the common divisor (48000/1000000 to 6/125), truncation rather than
    // rounding (2.9 to 2), and a JSON true taken as 1.
    for (auto cs : std::vector<Case>{{48000, 1000000, 6, 125, 1.0f}, {1000000, 48000, 125, 6, 125.0f / 3}, {2.9, 1, 2, 1, 4.0f}, {3, 4, 3, 4, 1.0f}, {4, 5, 4, 5, 1.6f}, {true, 3, 1, 3, 1.0f}})
    {
        RationalResamplerBlock<complex_t> b;
        b.set_cfg("interpolation", cs.interp);
        b.set_cfg("decimation", cs.decim);
        b.init();
        EXPECT_EQ(b.resampler().interpolation(), cs.I) << cs.interp;
        EXPECT_EQ(b.resampler().decimation(), cs.D) << cs.decim;
        EXPECT_FLOAT_EQ(b.output_ratio, cs.ratio) << cs.interp;
        // The setting keeps the value as given, neither reduced nor truncated. It is held as a
        // float, hence the cast through float before comparing 2.9.
        EXPECT_EQ(b.get_cfg("interpolation"), (double)cs.interp.get<float>());
    }

    // Factors that cannot work are refused when the block starts, with a reason.
    for (auto [i, d] : std::vector<std::pair<double, double>>{{0, 1}, {1, 0.5}, {-3, 2}, {1e20, 3}})
    {
        RationalResamplerBlock<float> b;
        b.set_cfg("interpolation", i);
        b.set_cfg("decimation", d);
        // Here 0.5 truncates to 0 and 1e20 is beyond the range of int. The setters accept all four
        // pairs; the throw comes from start, which leaves the block not running.
        EXPECT_NE(what([&]() { b.start(); }), "") << i << "/" << d;
        EXPECT_FALSE(b.running());
    }
    RationalResamplerBlock<float> shortTaps;
    // Two taps in one branch against a step of five input samples: set_cfg takes them and init
    // refuses.
    shortTaps.set_cfg(nlohmann::json{{"interpolation", 1}, {"decimation", 5}, {"taps", {1.0, 1.0}}});
    EXPECT_NE(what([&]() { shortTaps.init(); }).find("taps too short"), std::string::npos);

    EXPECT_EQ(what([&]() { r.set_cfg("ratio", 1); }), "ratio");
    // A numeric string is not converted; the JSON library's own type error comes through.
    EXPECT_NE(what([&]() { r.set_cfg("decimation", "2"); }).find("type must be number, but is string"), std::string::npos);
    // The list leaves out "taps", although set_cfg and get_cfg both accept that key.
    EXPECT_EQ(r.get_cfg_list().dump(), R"({"interpolation":{"type":"float"},"decimation":{"type":"float"}})");
    EXPECT_EQ((RationalResamplerBlock<complex_t>().block_id), "rational_resampler_cc");
    EXPECT_EQ((RationalResamplerBlock<float>().get_inputs()[0].type), FLOAT);
}
