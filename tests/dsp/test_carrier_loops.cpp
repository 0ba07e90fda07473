// The carrier loops (Costas, carrier PLL) against GNU Radio's costas_loop_cc.

#include "common/dsp/math/fast_trig.h"
#include "common/dsp/pll/carrier_loops.h"
#include "common/dsp/utils/cpu_features.h"
#include "dsp/reference_files.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using namespace dsp;

TEST(CarrierLoops, GainsEqualGnuRadioControlLoop)
{
    // With damping √2/2 and bandwidth b, the denominator is 1 + √2·b + b², alpha is 2√2·b over it
    // and beta 4b² over it. For b = 0.01 that is 0.0282843 / 1.0142421 = 0.0278871 and 0.0004 /
    // 1.0142421 = 0.000394383.
    LoopGains g = loop_gains(0.01f);
    EXPECT_NEAR(g.alpha, 0.0278871, 1e-7);
    EXPECT_NEAR(g.beta, 0.000394383, 1e-9);
    g = loop_gains(0.1f);
    EXPECT_NEAR(g.alpha, 0.245647, 1e-6);
    EXPECT_NEAR(g.beta, 0.0347397, 1e-7);
}

TEST(CarrierLoops, PhaseWrapping)
{
    // One turn is taken off or added: 7 - 2π = 0.7168 and -3.2 + 2π = 3.0832. The float nearest to
    // π lies slightly above π, so 3.1415927f is already out of range and comes back at the
    // negative end.
    struct Case
    {
        float in, out;
    } cases[] = {{7.0f, 0.7168146f}, {-3.2f, 3.0831852f}, {3.1415927f, -3.1415925f}, {-3.1415927f, 3.1415925f}, {1.0f, 1.0f}};
    for (auto &c : cases)
        EXPECT_FLOAT_EQ(wrap_phase_pi(c.in), c.out) << c.in;
    // Values that stepping would never bring back end at 0 instead of hanging.
    EXPECT_EQ(wrap_phase_pi(std::numeric_limits<float>::infinity()), 0.0f);
    // Floats near 1e30 lie about 7.6e22 apart, so subtracting 2π once leaves the value as it was.
    EXPECT_LE(std::fabs(wrap_phase_pi(1e30f)), (float)M_PI + 1e-6f);
}

// The settled frequency of GNU Radio's Costas loop (bandwidth 0.02) on PSK turned by
// 0.01 rad/sample, for each order; ours must settle to the same and lock on the same points.
TEST(CostasLoop, SettlesWhereGnuRadioSettlesForEachOrder)
{
    for (int order : {2, 4, 8})
    {
        // The input also starts 0.3 rad off, so the loop has both a phase offset and a frequency
        // to remove. The frequency limit of 1.0 below is far above the 0.01 it needs and plays no
        // part.
        auto x = dsp_test::psk_input(order, 20000, 0.01);
        CostasLoopBlock loop(nullptr, 0.02f, order, 1.0f);
        std::vector<complex_t> y(x.size());
        // Odd pieces: the loop's state carries over from call to call.
        for (size_t pos = 0, k = 0; pos < x.size(); k++)
        {
            // Pieces of 97, 128, 159 and so on, the last one cut to what is left.
            int n = std::min<int>((int)(x.size() - pos), (int)(97 + 31 * k));
            loop.process(x.data() + pos, n, y.data() + pos);
            pos += n;
        }
        double gr = dsp_test::gnuradio_value("COSTAS", order);
        EXPECT_NEAR(loop.getFreq(), gr, 2e-5) << "order " << order;

        // Lock points: the real axis, the diagonals, 22.5° plus multiples of 45°.
        double worst = 0;
        // Only the last 500 samples count, long after the loop has pulled in.
        for (size_t i = x.size() - 500; i < x.size(); i++)
        {
            double a = std::atan2(y[i].imag, y[i].real);
            double grid = order == 2 ? M_PI : order == 4 ? M_PI / 2 : M_PI / 4;
            double offset = order == 4 ? M_PI / 4 : order == 8 ? M_PI / 8 : 0;
            // The loop may settle on any of the equivalent rotations, so the angle is folded to
            // the signed distance from the nearest lock point. For order 4 an angle of 2.36 gives
            // 2.36 - 0.7854 = 1.5746, which is 0.0038 from a multiple of π/2.
            double r = std::remainder(a - offset, grid);
            worst = std::max(worst, std::fabs(r));
        }
        EXPECT_LT(worst, 0.02) << "order " << order;
    }
}

TEST(CostasLoop, FrequencyStaysWithinItsLimit)
{
    // A carrier just beyond the limit drives freq to it.
    std::vector<complex_t> x(5000), y(5000);
    for (size_t i = 0; i < x.size(); i++)
        x[i] = complex_t(std::cos(0.06 * i), std::sin(0.06 * i));
    CostasLoopBlock loop(nullptr, 0.05f, 2, 0.05f);
    // One sample per call makes the frequency visible after every update, so even a brief
    // overshoot of the limit would fail.
    for (size_t i = 0; i < x.size(); i++)
    {
        loop.process(&x[i], 1, &y[i]);
        ASSERT_LE(std::fabs(loop.getFreq()), 0.05f);
    }
    // Without this a loop that stayed at 0 would pass the limit check as well.
    EXPECT_GT(loop.getFreq(), 0.04f); // pulled up against the limit
}

TEST(CostasLoop, OtherOrdersPassTheInputAndNonFiniteSamplesLeaveTheState)
{
    auto x = dsp_test::psk_input(4, 300, 0.02);
    std::vector<complex_t> y(x.size());
    // There is no phase detector for order 3, so the samples must come out bit for bit, carrier
    // offset included.
    CostasLoopBlock order3(nullptr, 0.05f, 3, 1.0f);
    order3.process(x.data(), (int)x.size(), y.data());
    for (size_t i = 0; i < x.size(); i++)
        ASSERT_EQ(y[i], x[i]);

    CostasLoopBlock loop(nullptr, 0.05f, 4, 1.0f);
    // Some tracking first, so that the frequency to be preserved is the result of real updates.
    loop.process(x.data(), 200, y.data());
    float before = loop.getFreq();
    complex_t bad[2] = {{std::numeric_limits<float>::quiet_NaN(), 0}, {std::numeric_limits<float>::infinity(), 1}};
    complex_t out[2];
    loop.process(bad, 2, out);
    // Only the loop's state is shielded: the NaN itself still leaves in the output.
    EXPECT_FALSE(std::isfinite(out[0].real));
    EXPECT_EQ(loop.getFreq(), before);
    // And it goes on tracking as before.
    loop.process(x.data() + 200, 100, y.data() + 200);
    // A NaN that had reached the phase would turn every later output into NaN, so the last sample
    // is enough to tell.
    EXPECT_TRUE(std::isfinite(y[299].real) && std::isfinite(loop.getFreq()));
}

TEST(CarrierPLL, TracksAToneAndKeepsItsLimits)
{
    std::vector<complex_t> x(20000), y(20000);
    for (size_t i = 0; i < x.size(); i++)
        x[i] = complex_t(2 * std::cos(0.01 * i), 2 * std::sin(0.01 * i));
    // The upper frequency limit comes before the lower one.
    PLLCarrierTrackingBlock pll(nullptr, 0.01f, 3.14f, -3.14f);
    pll.process(x.data(), (int)x.size(), y.data());
    EXPECT_NEAR(pll.getFreq(), 0.01, 1e-4);
    // Once locked, the tone is turned onto the real axis and keeps its magnitude of 2: the loop
    // corrects phase, not level.
    EXPECT_NEAR(y.back().real, 2.0, 0.01);
    EXPECT_NEAR(y.back().imag, 0.0, 0.01);

    // A constant (1, 0) keeps phase and frequency at 0 and passes unchanged.
    std::vector<complex_t> one(100, complex_t(1, 0)), out(100);
    PLLCarrierTrackingBlock still(nullptr, 0.01f, 3.14f, -3.14f);
    // The phase error of (1, 0) is exactly 0 from the start, so nothing accumulates and exact
    // comparison is possible.
    still.process(one.data(), 100, out.data());
    EXPECT_EQ(still.getFreq(), 0.0f);
    for (auto &o : out)
        ASSERT_EQ(o, complex_t(1, 0));

    // Narrow limits hold whatever the input.
    PLLCarrierTrackingBlock narrow(nullptr, 0.1f, 0.001f, -0.002f);
    narrow.process(x.data(), (int)x.size(), y.data());
    // The tone needs 0.01 rad per sample, ten times the upper limit, so the frequency ends resting
    // on 0.001. The unequal limits show that it is the upper one that holds.
    EXPECT_FLOAT_EQ(narrow.getFreq(), 0.001f);
}

TEST(CarrierPLL, NonFiniteInputDoesNotPoisonEitherLoop)
{
    std::vector<complex_t> x(3000), y(3000);
    std::vector<float> q(3000);
    for (size_t i = 0; i < x.size(); i++)
        x[i] = complex_t(std::cos(0.01 * i), std::sin(0.01 * i));
    // The tone goes on at its old phase after the two bad samples, which leaves the loop almost
    // 2000 samples to show that it still follows.
    x[1000] = complex_t(std::numeric_limits<float>::quiet_NaN(), 0);
    x[1001] = complex_t(std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity());
    PLLCarrierTrackingBlock pll(nullptr, 0.01f, 3.14f, -3.14f);
    pll.process(x.data(), (int)x.size(), y.data());
    EXPECT_TRUE(std::isfinite(pll.getFreq()) && std::isfinite(pll.getPhase()));
    EXPECT_NEAR(pll.getFreq(), 0.01, 1e-3);

    BPSKCarrierPLLBlock bpsk(nullptr, 0.05f, 0.001f, 0.1f);
    bpsk.process(x.data(), (int)x.size(), q.data());
    EXPECT_TRUE(std::isfinite(bpsk.getFreq()) && std::isfinite(bpsk.getPhase()));
    // In lock the tone lies along the loop's own phase, so its quadrature part is close to 0.
    EXPECT_NEAR(q.back(), 0.0, 0.05);
}

TEST(CarrierPLL, QuadratureOutput)
{
    std::vector<complex_t> one(50, complex_t(1, 0)), j(5000, complex_t(0, 1));
    std::vector<float> out(5000);
    BPSKCarrierPLLBlock a(nullptr, 0.05f, 0.001f, 0.1f);
    // The input agrees with the starting phase 0, so the quadrature output is exactly 0 from the
    // first sample.
    a.process(one.data(), 50, out.data());
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(out[i], 0.0f);
    BPSKCarrierPLLBlock b(nullptr, 0.05f, 0.001f, 0.1f);
    // This input is a quarter turn ahead of the starting phase. The loop has to swing to π/2, and
    // its quadrature output dies away as it gets there.
    b.process(j.data(), 5000, out.data());
    EXPECT_NEAR(b.getPhase(), M_PI / 2, 1e-3);
    EXPECT_NEAR(out.back(), 0.0, 1e-3);
    EXPECT_LE(std::fabs(b.getFreq()), 0.1f);
}

TEST(CarrierLoops, RunAsBlocksBufferForBuffer)
{
    auto input = std::make_shared<stream<complex_t>>();
    auto loop = std::make_shared<CostasLoopBlock>(input, 0.02f, 4, 1.0f);
    // The block's own thread has to be running before the reads below, since it is what fills the
    // output stream.
    loop->start();
    auto x = dsp_test::psk_input(4, 1000, 0.0);
    std::copy(x.begin(), x.end(), input->writeBuffer);
    input->commit(1000);
    input->commit(0); // an empty buffer gives no output buffer
    std::copy(x.begin(), x.begin() + 10, input->writeBuffer);
    input->commit(10);
    EXPECT_EQ(loop->output_stream->read(), 1000);
    loop->output_stream->flush();
    // Had the empty buffer been passed on, this read would return 0 instead of 10.
    EXPECT_EQ(loop->output_stream->read(), 10);
    loop->output_stream->flush();
    // Ending the input makes the block end its output too, which the reader sees as -1.
    input->stopWriter();
    EXPECT_EQ(loop->output_stream->read(), -1);
    loop->stop();
}

TEST(CarrierLoops, DegenerateBandwidths)
{
    // Both loops refuse a bandwidth that is negative or not a number when they are built.
    EXPECT_THROW(CostasLoopBlock(nullptr, -0.01f, 4, 1.0f), std::invalid_argument);
    EXPECT_THROW(PLLCarrierTrackingBlock(nullptr, std::nanf(""), 1.0f, -1.0f), std::invalid_argument);
    // Bandwidth 0: a loop that never moves, passing its input unchanged.
    auto x = dsp_test::psk_input(4, 100, 0.05);
    std::vector<complex_t> y(100);
    // Both gains are proportional to the bandwidth or its square, so they are 0 here. Phase and
    // frequency stay at 0 and the 0.05 rad per sample carrier remains in the output, bit for bit.
    CostasLoopBlock still(nullptr, 0.0f, 4, 1.0f);
    still.process(x.data(), 100, y.data());
    EXPECT_EQ(y, x);
    EXPECT_EQ(still.getFreq(), 0.0f);
}
