// Gain-control blocks: sample by sample against GNU Radio's agc_cc/agc_ff
// (tests/data/flowgraph/make_agc_reference.py), the fast variant beside them, the bias
// leveller's settling, and the settings.

#include "stream_harness.h"

#include "dsp/agc/agc.h"
#include "dsp/agc/agc_bias.h"
#include "dsp/agc/agc_fast.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>

using namespace corvane::ndsp;
using namespace flowgraph_test;

namespace
{
    const nlohmann::json &reference()
    {
        // Parsed on first use and shared by later callers. If the file is not there, parse()
        // throws on the empty stream, so the test fails instead of running on no cases.
        static nlohmann::json ref =
            nlohmann::json::parse(std::ifstream(std::string(TESSARY_TEST_DATA_DIR) + "/flowgraph/agc_reference.json"));
        return ref;
    }

    std::vector<complex_t> complexes(const nlohmann::json &v)
    {
        std::vector<complex_t> out;
        for (auto &p : v)
            out.push_back(complex_t(p[0].get<float>(), p[1].get<float>()));
        return out;
    }

    template <typename B>
    void configure(B &b, const nlohmann::json &c)
    {
        for (auto key : {"rate", "reference", "gain", "max_gain"})
            EXPECT_EQ(b.set_cfg(key, c[key]), 0);
    }

    std::string what(std::function<void()> f)
    {
        try
        {
            f();
        }
        catch (std::exception &e)
        {
            std::string w = e.what();
            // The project's exceptions append more text behind " => ", which is cut off here so
            // the bare message can be compared. Without that mark find() gives npos and substr()
            // keeps the whole text. An empty result means that nothing was thrown.
            return w.substr(0, w.find(" => "));
        }
        return "";
    }
} // namespace

TEST(AgcBlocks, FollowGnuRadioSampleBySample)
{
    auto &ref = reference();
    auto xc = complexes(ref["input_c"]);
    auto xf = ref["input_f"].get<std::vector<float>>();
    for (auto &c : ref["cases"])
    {
        auto want_c = complexes(c["output_c"]);
        auto want_f = c["output_f"].get<std::vector<float>>();
        // An absolute part for samples near zero and a relative one for large ones: 0 may be off
        // by 1e-4, 10 by 1.1e-3.
        auto tol = [](float w) { return 1e-4f + 1e-4f * std::fabs(w); };

        // Through a running block, in uneven buffers, for the plain and the fast loop.
        AGCBlock<complex_t> plain;
        AGCFastBlock<complex_t> fast;
        for (AGCBlockBase<complex_t> *b : {(AGCBlockBase<complex_t> *)&plain, (AGCBlockBase<complex_t> *)&fast})
        {
            configure(*b, c);
            // Pieces of 1, 100 and 333 samples make the gain carry over from one buffer to the
            // next. A loop that restarted with each buffer would drift off the reference from the
            // second piece on.
            auto got = runThrough<complex_t, complex_t>(*b, split(xc, {1, 100, 333})).all();
            ASSERT_EQ(got.size(), want_c.size());
            for (size_t i = 0; i < got.size(); i++)
            {
                ASSERT_NEAR(got[i].real, want_c[i].real, tol(want_c[i].real)) << b->block_id << " " << c["rate"] << " at " << i;
                ASSERT_NEAR(got[i].imag, want_c[i].imag, tol(want_c[i].imag)) << b->block_id << " at " << i;
            }
        }

        AGCBlock<float> fplain;
        AGCFastBlock<float> ffast;
        for (AGCBlockBase<float> *b : {(AGCBlockBase<float> *)&fplain, (AGCBlockBase<float> *)&ffast})
        {
            configure(*b, c);
            std::vector<float> got(xf.size());
            b->process(xf.data(), (uint32_t)xf.size(), got.data());
            for (size_t i = 0; i < got.size(); i++)
                ASSERT_NEAR(got[i], want_f[i], tol(want_f[i])) << b->block_id << " at " << i;
        }
    }
}

TEST(AgcBlocks, GainGrowthCapAndConvergence)
{
    // Zeros: the gain grows by rate · reference per sample, up to max_gain when positive.
    struct Case
    {
        float max_gain;
        float start;
        uint32_t samples;
        float expect;
    };
    // With the default rate of 1e-4 and a reference of 1, 1000 zeros add 0.1: 1 becomes 1.1 and
    // 100 becomes 100.1. A cap of 1.05 stops that early, 0 and -1 switch the cap off, and a gain
    // of 5 under a cap of 2 falls to 2 after one sample.
    for (auto cs : std::vector<Case>{{65536, 1, 1000, 1.1f}, {1.05f, 1, 1000, 1.05f}, {0, 1, 1000, 1.1f}, {-1, 100, 1000, 100.1f}, {2, 5, 1, 2}})
    {
        AGCBlock<float> b;
        b.set_cfg("max_gain", cs.max_gain);
        b.set_cfg("gain", cs.start);
        std::vector<float> zeros(cs.samples), out(cs.samples, 1.0f);
        EXPECT_EQ(b.process(zeros.data(), cs.samples, out.data()), cs.samples);
        EXPECT_NEAR(b.current_gain(), cs.expect, 1e-3) << cs.max_gain << " " << cs.start;
        EXPECT_EQ(out[0], 0.0f);
    }

    // A starting gain above the cap scales the first sample unclamped.
    AGCBlock<float> over;
    over.set_cfg("max_gain", 2);
    over.set_cfg("gain", 5);
    float one = 1, y;
    over.process(&one, 1, &y);
    EXPECT_EQ(y, 5.0f);
    EXPECT_EQ(over.current_gain(), 2.0f);

    // Constant magnitude 0.5: gain towards 2, output magnitude towards 1; a count of 0
    // changes nothing.
    AGCFastBlock<complex_t> fast;
    // The gain closes in on 1 / 0.5 = 2 by about rate · 0.5 = 0.005 of the remaining distance per
    // sample, so 5000 samples are some 25 time constants.
    fast.set_cfg("rate", 0.01);
    std::vector<complex_t> x(5000, complex_t(0.3f, 0.4f)), out(5000);
    EXPECT_EQ(fast.process(x.data(), 0, out.data()), 0u);
    EXPECT_EQ(fast.current_gain(), 1.0f);
    fast.process(x.data(), 5000, out.data());
    EXPECT_NEAR(fast.current_gain(), 2.0f, 1e-3);
    EXPECT_NEAR(std::hypot(out[4999].real, out[4999].imag), 1.0f, 1e-3);

    // A NaN poisons the gain until the next change of setting restarts the loop.
    AGCBlock<float> poisoned;
    float nan = NAN, z;
    poisoned.process(&nan, 1, &z);
    EXPECT_TRUE(std::isnan(poisoned.current_gain()));
    // NaN is carried along by each update, so the loop can't recover by itself. Setting rate
    // again, even to its default, puts the gain back to its configured value of 1.
    poisoned.set_cfg("rate", 1e-4);
    EXPECT_EQ(poisoned.current_gain(), 1.0f);
}

TEST(AgcBlocks, SettingsAndIds)
{
    EXPECT_EQ(AGCBlock<complex_t>().block_id, "agc_cc");
    EXPECT_EQ(AGCBlock<float>().block_id, "agc_ff");
    EXPECT_EQ(AGCFastBlock<complex_t>().block_id, "agc_fast_cc");
    EXPECT_EQ(AGCFastBlock<float>().get_inputs()[0].type, FLOAT);
    EXPECT_EQ(AGCBiasBlock().block_id, "agc_bias");

    AGCBlock<complex_t> b;
    // Settings are stored as floats and reported as doubles, so 1e-4 and 0.1 come back as the
    // nearest float written out in full. A comparison with the double 0.1 would fail.
    EXPECT_EQ(b.get_cfg("rate").get<double>(), 9.999999747378752e-05);
    b.set_cfg("rate", 0.1);
    EXPECT_EQ(b.get_cfg("rate").get<double>(), 0.10000000149011612);
    EXPECT_EQ(b.set_cfg("gain", true), 0);
    EXPECT_EQ(b.get_cfg("gain").get<double>(), 1.0);
    EXPECT_NE(what([&]() { b.set_cfg("gain", "2"); }).find("type must be number, but is string"), std::string::npos);
    EXPECT_EQ(what([&]() { b.get_cfg("level"); }), "level");
    EXPECT_EQ(what([&]() { b.set_cfg("level", 1); }), "level");
    EXPECT_EQ(b.get_cfg_list().dump(), R"({"rate":{"type":"float","name":"Rate"},"reference":{"type":"float","name":"Reference"},)"
                                       R"("gain":{"type":"float","name":"Gain"},"max_gain":{"type":"float","name":"Max Gain"}})");
    EXPECT_EQ(AGCBiasBlock().get_cfg_list().dump(), R"({"target":{"type":"float"},"bias":{"type":"float"},"gain":{"type":"float"}})");
}

TEST(AgcBiasBlock, SettlesOnTargetAndStartsTransparent)
{
    AGCBiasBlock b;
    EXPECT_EQ(b.get_cfg("bias").get<double>(), (double)0.01f);
    EXPECT_EQ(b.get_cfg("gain").get<double>(), (double)0.001f);

    // The first output after a reset equals the input; a constant settles at target · sign.
    std::vector<float> c(20000, -3.0f), out(20000);
    b.process(c.data(), 20000, out.data());
    EXPECT_EQ(out[0], -3.0f);
    // The default target is 5 and the input is negative, hence -5. The bias estimate settles at
    // half the constant, -1.5 for -3, not at the constant itself.
    EXPECT_NEAR(out.back(), -5.0f, 1e-2);
    EXPECT_NEAR(b.bias_estimate(), -1.5f, 1e-3);

    // Zero-mean input: the mean absolute output approaches the target.
    b.set_cfg("target", 2);
    std::vector<float> sq(40000), y(40000);
    for (size_t i = 0; i < sq.size(); i++)
        sq[i] = (i % 2 ? 0.25f : -0.25f);
    b.process(sq.data(), 40000, y.data());
    EXPECT_NEAR(std::fabs(y.back()), 2.0f, 2e-2);

    // Zeros shrink the level estimate and keep the output 0.
    b.set_cfg("target", 5);
    std::vector<float> zeros(100), zout(100, 1);
    b.process(zeros.data(), 100, zout.data());
    EXPECT_EQ(zout[99], 0.0f);
    // Setting target restarted the level estimate at 5, and each zero keeps 1 - 0.001 = 0.999 of
    // it: after 100 zeros 5 · 0.905, about 4.52, is left.
    EXPECT_NEAR(b.level_estimate(), 5.0f * std::pow(0.999f, 100), 1e-3);
}
