// Signal utility blocks: quadrature demodulator, frequency shift, multiply by constant, the
// two-input arithmetic blocks and the PSK SNR estimator. Outputs are checked against GNU
// Radio where it has the same block (fixtures from tests/data/flowgraph/make_utils_refs.py)
// and against closed forms elsewhere.

#include "utils_fixture.h"

#include "dsp/utils/add.h"
#include "dsp/utils/freq_shift.h"
#include "dsp/utils/multiply.h"
#include "dsp/utils/multiply_const.h"
#include "dsp/utils/psk_snr_estimator.h"
#include "dsp/utils/quadrature_demod.h"
#include "dsp/utils/subtract.h"
#include "dsp/utils/throttle.h"
#include "dsp/utils/vco.h"
#include "support/thread_state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <complex>
#include <fstream>
#include <random>

using namespace corvane::ndsp;
using namespace flowgraph_test;

// ---------------------------------------------------------------- quadrature demodulator

TEST(QuadratureDemod, MatchesGnuRadioWithReciprocalGain)
{
    auto in = readFixture<complex_t>("utils_input.cf32");
    auto ref = readFixture<float>("utils_quad_demod.f32");
    // Both lengths are asserted first because the loop below indexes ref by positions in out.
    ASSERT_EQ(in.size(), 512u);
    ASSERT_EQ(ref.size(), 512u);

    // GNU Radio multiplies by its gain; ours divides. GNU Radio's first output pairs the
    // first sample with a zero history, ours with (1, 0): compare from the second on.
    for (std::vector<uint32_t> sizes : {std::vector<uint32_t>{512}, {1, 7, 100}, {255}})
    {
        // A fresh block for each way of cutting the stream starts again from the same phase
        // reference. Equal results for the different cuts show that the last sample of one buffer
        // is carried into the next.
        QuadratureDemodBlock demod;
        demod.set_cfg("gain", 2);
        auto out = runChain<complex_t, float>(demod, in, sizes);
        ASSERT_EQ(out.size(), 512u);
        // Against the reference (1, 0), whose angle is 0, the first output is simply the angle of
        // the first sample, divided by the gain of 2.
        EXPECT_NEAR(out[0], std::arg(std::complex<float>(in[0])) / 2, 1e-5);
        for (size_t i = 1; i < out.size(); i++)
            ASSERT_NEAR(out[i], ref[i], 2e-5) << "sample " << i << ", buffers of " << sizes[0];
    }
}

// Feeds a steady rotation, so the phase step between neighbouring samples is omega and the output
// should be omega / gain throughout: 0.3 with gain 5 gives 0.06, and with gain -2 it gives -0.15.
// The steps stay below pi in size, beyond which the angle would wrap and come out with the other
// sign.
TEST(QuadratureDemod, ConstantFrequencyGivesStepOverGain)
{
    struct Case
    {
        double omega, gain;
    } cases[] = {{M_PI / 2, 1}, {-0.3, 1}, {0.3, 5}, {0.3, -2}, {3.0, 20}};
    for (auto c : cases)
    {
        QuadratureDemodBlock demod;
        demod.set_cfg("gain", c.gain);
        std::vector<complex_t> in(64);
        // Starting at n + 1 puts the first sample one step away from the (1, 0) reference, so even
        // the first output equals omega / gain and needs no special case.
        for (size_t n = 0; n < in.size(); n++)
            in[n] = std::polar(1.0f, (float)(c.omega * (n + 1)));
        std::vector<float> out(in.size());
        ASSERT_EQ(demod.process(in.data(), in.size(), out.data()), in.size());
        for (float v : out)
            ASSERT_NEAR(v, c.omega / c.gain, 1e-5) << c.omega << " / " << c.gain;
    }
}

TEST(QuadratureDemod, Settings)
{
    QuadratureDemodBlock demod;
    EXPECT_EQ(demod.get_cfg_list().dump(), R"({"gain":{"type":"float"}})");
    EXPECT_EQ(demod.get_cfg("gain").get<double>(), 1.0);
    EXPECT_EQ(demod.set_cfg("gain", 20), 0);
    // The block keeps the reciprocal as a float, and reading the gain inverts it again. That is
    // why 20 does not come back exactly.
    EXPECT_EQ(demod.get_cfg("gain").get<double>(), 1.0 / (double)0.05f); // 19.99999970197678
    expectTypeError([&]() { demod.set_cfg("gain", true); }, "type must be number, but is boolean");
    expectTypeError([&]() { demod.set_cfg("gain", "3"); }, "type must be number, but is string");
    // The two refused values must leave the earlier gain untouched.
    EXPECT_EQ(demod.get_cfg("gain").get<double>(), 1.0 / (double)0.05f);
    // An unknown key is refused on reading and on writing, with an error whose text is just the
    // key.
    EXPECT_EQ(what([&]() { demod.get_cfg("k"); }), "k");
    EXPECT_EQ(what([&]() { demod.set_cfg("k", 1); }), "k");

    // An empty buffer writes nothing and keeps the phase reference.
    std::vector<float> out(2, -7);
    complex_t j(0, 1);
    EXPECT_EQ(demod.process(&j, 0, out.data()), 0u);
    EXPECT_EQ(out[0], -7);
    demod.set_cfg("gain", 1);
    // Had the empty call taken j as its reference, this output would be 0. Measured from (1, 0), j
    // gives pi/2, and the gain of 1 leaves it so.
    demod.process(&j, 1, out.data());
    EXPECT_NEAR(out[0], M_PI / 2, 1e-6);
}

// ---------------------------------------------------------------- frequency shift

TEST(FreqShift, MatchesGnuRadioRotator)
{
    auto in = readFixture<complex_t>("utils_input.cf32");
    auto ref = readFixture<complex_t>("utils_rotator.cf32");
    FreqShiftBlock shift;
    shift.set_cfg("samplerate", 1e6);
    // The shift is 0.1234 of the sample rate, so the rotation is 2 * pi * 0.1234 = 0.775 rad per
    // sample. The uneven buffer sizes also make the phase run across buffer edges.
    shift.set_cfg("freq_shift", 0.1234e6);
    auto out = runChain<complex_t, complex_t>(shift, in, {100, 3, 77});
    ASSERT_EQ(out.size(), ref.size());
    for (size_t i = 0; i < out.size(); i++)
    {
        ASSERT_NEAR(out[i].real, ref[i].real, 1e-4) << i;
        ASSERT_NEAR(out[i].imag, ref[i].imag, 1e-4) << i;
    }
}

// Checks the three ways to reach the same quarter turn. In hertz it is 2 * pi * 250000 / 1000000 =
// pi/2, with the sign giving the direction. In raw mode freq_shift is already in radians per
// sample, and the odd samplerate of 3 must have no effect.
TEST(FreqShift, QuarterTurnPerSampleAcrossBuffers)
{
    struct Case
    {
        const char *name;
        nlohmann::json cfg;
        int direction;
    } cases[] = {
        {"hertz", {{"samplerate", 1000000}, {"freq_shift", 250000}}, 1},
        {"negative", {{"samplerate", 1000000}, {"freq_shift", -250000}}, -1},
        {"raw", {{"samplerate", 3}, {"raw_shift", true}, {"freq_shift", M_PI / 2}}, 1},
    };
    for (auto &c : cases)
    {
        FreqShiftBlock shift;
        // The object form applies several keys in one call and returns 0 when it knows them all.
        EXPECT_EQ(shift.set_cfg(c.cfg), 0);
        // A constant input of (1, 0) makes the output the rotation itself. Buffers of 1 and 2
        // samples do not fill a whole turn of four, so a phase that restarted at a buffer edge
        // would show at once.
        auto out = runChain<complex_t, complex_t>(shift, std::vector<complex_t>(1000, complex_t(1, 0)), {1, 2, 333, 5});
        ASSERT_EQ(out.size(), 1000u);
        for (size_t n = 0; n < out.size(); n++)
        {
            // Four quarter turns make a full one, so n % 4 keeps the reference angle small and its
            // rounding from growing with n.
            std::complex<float> expect = std::polar(1.0f, (float)(c.direction * M_PI / 2 * (n % 4)));
            ASSERT_NEAR(out[n].real, expect.real(), 1e-3) << c.name << " " << n;
            ASSERT_NEAR(out[n].imag, expect.imag(), 1e-3) << c.name << " " << n;
        }
    }
}

TEST(FreqShift, ZeroShiftIsExactAndChangesRestartThePhase)
{
    FreqShiftBlock shift;
    // The block is not started here, so init() is called by hand before process().
    shift.init();
    // The second sample pairs 1e-30 with 7e20, so the slightest rotation would swamp its real
    // part. Exact equality holds only if the multiplier is exactly (1, 0).
    std::vector<complex_t> in = {{0.25f, -3.5f}, {1e-30f, 7e20f}, {-1, 0}};
    std::vector<complex_t> out(3);
    shift.process(in.data(), 3, out.data());
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(out[i].real, in[i].real);
        EXPECT_EQ(out[i].imag, in[i].imag);
    }

    shift.set_cfg("raw_shift", true);
    shift.set_cfg("freq_shift", M_PI / 2);
    std::vector<complex_t> ones(3, complex_t(1, 0));
    shift.process(ones.data(), 3, out.data()); // 1, j, -1
    shift.set_cfg("freq_shift", M_PI / 2);     // same value: still a restart
    // Three quarter-turn steps were taken before the setting was repeated, so a phase that ran on
    // would give -j here. The restart gives 1.
    shift.process(ones.data(), 1, out.data());
    EXPECT_NEAR(out[0].real, 1, 1e-6);
    EXPECT_NEAR(out[0].imag, 0, 1e-6);
}

TEST(FreqShift, Settings)
{
    FreqShiftBlock shift;
    EXPECT_EQ(shift.get_cfg_list().dump(),
              R"({"freq_shift":{"type":"float","name":"Frequency Shift"},"samplerate":{"type":"float","name":"Samplerate"},"raw_shift":{"type":"bool","name":"Raw Shift"}})");
    EXPECT_TRUE(shift.get_cfg("samplerate").is_number_float());
    EXPECT_EQ(shift.get_cfg("samplerate").get<double>(), 6e6);
    // These two keys are strict in opposite ways: freq_shift refuses a boolean and raw_shift
    // refuses a number, so neither is converted to the other type.
    expectTypeError([&]() { shift.set_cfg("freq_shift", true); }, "type must be number, but is boolean");
    expectTypeError([&]() { shift.set_cfg("raw_shift", 1); }, "type must be boolean, but is number");
    EXPECT_EQ(shift.get_cfg("freq_shift").get<double>(), 0.0);
    EXPECT_EQ(shift.get_cfg("raw_shift").get<bool>(), false);
    EXPECT_EQ(what([&]() { shift.set_cfg("shift", 1); }), "shift");
    // Unlike the single-key call, which throws on an unknown key, the object form reports it by
    // returning 3, and the known key is applied all the same.
    EXPECT_EQ(shift.set_cfg(nlohmann::json{{"shift", 1}, {"freq_shift", 5}}), 3);
    EXPECT_EQ(shift.get_cfg("freq_shift").get<double>(), 5.0);
}

// ---------------------------------------------------------------- multiply by constant

TEST(MultiplyConst, ScalesBothInstances)
{
    MultiplyConstBlock<float> mf;
    MultiplyConstBlock<complex_t> mc;
    EXPECT_EQ(mf.block_id, "multiply_constf");
    EXPECT_EQ(mc.block_id, "multiply_constc");

    // Pairs a JSON value given to the setting with the float expected to be held. Signed,
    // unsigned, fractional and boolean values are accepted, true counting as 1.
    struct Case
    {
        nlohmann::json value;
        float stored;
    } cases[] = {{1, 1}, {2, 2}, {-1, -1}, {true, 1}, {0.1, 0.1f}, {3u, 3}};
    for (auto &c : cases)
    {
        ASSERT_EQ(mf.set_cfg("const", c.value), 0);
        ASSERT_EQ(mc.set_cfg("const", c.value), 0);
        EXPECT_TRUE(mf.get_cfg("const").is_number_float());
        // The value is read back as a double made from the stored float, so 0.1 returns as
        // (double)0.1f and not as 0.1.
        EXPECT_EQ(mf.get_cfg("const").get<double>(), (double)c.stored);
        float fin[3] = {1.5f, -2, 0}, fout[3];
        complex_t cin[2] = {{1, -2}, {0.5f, 3}}, cout[2];
        EXPECT_EQ(mf.process(fin, 3, fout), 3u);
        EXPECT_EQ(mc.process(cin, 2, cout), 2u);
        for (int i = 0; i < 3; i++)
            EXPECT_FLOAT_EQ(fout[i], fin[i] * c.stored);
        // The constant is real, so it scales both parts alike and does not turn the sample.
        for (int i = 0; i < 2; i++)
        {
            EXPECT_FLOAT_EQ(cout[i].real, cin[i].real * c.stored);
            EXPECT_FLOAT_EQ(cout[i].imag, cin[i].imag * c.stored);
        }
    }
}

TEST(MultiplyConst, SettingsAndStream)
{
    MultiplyConstBlock<float> m;
    EXPECT_EQ(m.get_cfg_list().dump(), R"({"const":{"type":"float","name":"Constant"}})");
    m.set_cfg("const", 2);
    expectTypeError([&]() { m.set_cfg("const", "3"); }, "type must be number, but is string");
    EXPECT_EQ(m.get_cfg("const").get<double>(), 2.0);
    // "Constant" is only the display name in the settings list. The key is "const", and the
    // display name is refused like any other unknown key.
    EXPECT_EQ(what([&]() { m.get_cfg("Constant"); }), "Constant");
    EXPECT_EQ(what([&]() { m.set_cfg("Constant", 1); }), "Constant");

    std::vector<float> in(1000);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = (float)i;
    auto out = runChain<float, float>(m, in, {100, 0, 900}); // the empty buffer sends nothing
    ASSERT_EQ(out.size(), in.size());
    // Whole numbers up to 1998 are exact in a float, so the comparison can be exact, and a lost or
    // repeated sample would shift the ramp.
    for (size_t i = 0; i < in.size(); i++)
        ASSERT_EQ(out[i], 2 * in[i]);
}

// ---------------------------------------------------------------- two-input arithmetic

TEST(TwoInputBlocks, IdsPortsAndNoSettings)
{
    std::vector<std::unique_ptr<Block>> blocks;
    blocks.push_back(std::make_unique<AddBlock<complex_t>>());
    blocks.push_back(std::make_unique<AddBlock<float>>());
    blocks.push_back(std::make_unique<MultiplyBlock<complex_t>>());
    blocks.push_back(std::make_unique<MultiplyBlock<float>>());
    blocks.push_back(std::make_unique<SubtractBlock<complex_t>>());
    blocks.push_back(std::make_unique<SubtractBlock<float>>());
    // The ids follow the order of the pushes above. Complex and float instances alternate there,
    // and the output type check below relies on even indices being complex, so a new block pair
    // must keep that order.
    std::vector<std::string> ids = {"add_c", "add_f", "multiply_c", "multiply_f", "subtract_c", "subtract_f"};
    for (size_t i = 0; i < blocks.size(); i++)
    {
        Block &b = *blocks[i];
        EXPECT_EQ(b.block_id, ids[i]);
        ASSERT_EQ(b.get_inputs().size(), 2u);
        EXPECT_EQ(b.get_inputs()[0].name, "in 1");
        EXPECT_EQ(b.get_inputs()[1].name, "in 2");
        EXPECT_EQ(b.get_outputs()[0].name, "out");
        EXPECT_EQ(b.get_outputs()[0].type, i % 2 == 0 ? COMPLEX : FLOAT);
        // With no settings, both the list and the values come back as JSON null rather than as an
        // empty object.
        EXPECT_TRUE(b.get_cfg_list().is_null());
        EXPECT_TRUE(b.get_cfg().is_null());
        EXPECT_EQ(what([&]() { b.get_cfg(""); }), "");
        EXPECT_EQ(what([&]() { b.set_cfg("gain", 1); }), "gain");
        // The object form signals the unknown key by its return value of 3, where the single-key
        // call above throws.
        EXPECT_EQ(b.set_cfg(nlohmann::json{{"x", 1}}), 3);
    }
}

// Buffers that do not line up (a filter's fixed blocks against a source's), empty buffers
// and an early end on either input: every output sample pairs the samples of the same index,
// none is lost while both inputs flow and none is invented after one ends.
TEST(TwoInputBlocks, UnalignedBuffersKeepEveryPairedSample)
{
    // One pair of streams: their lengths, the buffer sizes they are cut into, with 0 standing for
    // an empty buffer, and the kind of end mark that follows the last sample of each.
    struct Case
    {
        const char *name;
        size_t len_a, len_b;
        std::vector<uint32_t> sizes_a, sizes_b;
        DSPBufferType end_a, end_b;
    } cases[] = {
        {"equal", 4000, 4000, {1000}, {1000}, TERMINATOR_PROPAGATE, TERMINATOR_PROPAGATE},
        {"1000 vs 999", 5000, 5000, {1000}, {999}, TERMINATOR_PROPAGATE, TERMINATOR_PROPAGATE},
        {"odd sizes with empties", 3000, 3000, {7, 0, 1500, 13}, {4096, 0, 1}, TERMINATOR_PROPAGATE, TERMINATOR_PROPAGATE},
        {"first ends early", 1234, 5000, {100}, {333}, TERMINATOR_PROPAGATE, TERMINATOR_PROPAGATE},
        {"second ends early", 5000, 777, {512}, {50}, TERMINATOR_PROPAGATE, TERMINATOR_PROPAGATE},
        {"first ends after a silent end of the second", 600, 3000, {50}, {512}, TERMINATOR_PROPAGATE, TERMINATOR_NO_PROPAGATE},
    };
    for (auto &c : cases)
    {
        std::vector<float> a(c.len_a), b(c.len_b);
        for (size_t i = 0; i < a.size(); i++)
            a[i] = (float)i;
        // The second ramp has half the slope of the first. Moving one input against the other, or
        // dropping the same number of samples from both, changes the difference, so either mistake
        // shows. The values are multiples of 0.5 small enough to be exact in a float.
        for (size_t i = 0; i < b.size(); i++)
            b[i] = 0.5f * (float)i + 3;
        // Output can exist only where both inputs have a sample, so the shorter stream sets the
        // length: 1234 against 5000 gives 1234.
        size_t n = std::min(a.size(), b.size());
        // The shorter input decides which end mark the sink should see, and on equal lengths the
        // first input's is taken.
        DSPBufferType first_end = c.len_a <= c.len_b ? c.end_a : c.end_b;

        SubtractBlock<float> sub;
        VectorSource<float> sa(a, c.sizes_a), sb(b, c.sizes_b);
        sa.end_kind = c.end_a;
        sb.end_kind = c.end_b;
        auto sink = runTwoInputs(sub, sa, sb);
        ASSERT_EQ(sink->got.size(), n) << c.name;
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(sink->got[i], a[i] - b[i]) << c.name << " sample " << i;
        // Some cases feed empty buffers in, but none may come out.
        for (uint32_t s : sink->sizes)
            EXPECT_GT(s, 0u) << c.name;
        if (first_end == TERMINATOR_PROPAGATE)
        {
            // Two inputs end, yet exactly one end mark may reach the sink. A second would make
            // this vector longer and fail the comparison.
            EXPECT_EQ(sink->ends, std::vector<DSPBufferType>{TERMINATOR_PROPAGATE}) << c.name;
        }
    }
}

TEST(TwoInputBlocks, ComplexOperations)
{
    std::vector<complex_t> a = {{1, 2}, {3, -4}, {0.5f, 0}}, b = {{0.5f, -1}, {2, 1}, {0, 0}};
    // Runs a block on a and b and compares it with the same operation on std::complex. It works
    // for any of the operations because op is passed in.
    auto check = [&](Block &blk, auto op) {
        // The inputs are cut as 2 + 1 and 1 + 2, so their buffers do not line up and the block has
        // to pair samples from parts of buffers.
        VectorSource<complex_t> sa(a, {2, 1}), sb(b, {1, 2});
        auto sink = runTwoInputs(blk, sa, sb);
        ASSERT_EQ(sink->got.size(), a.size()) << blk.block_id;
        for (size_t i = 0; i < a.size(); i++)
        {
            std::complex<float> e = op(std::complex<float>(a[i]), std::complex<float>(b[i]));
            EXPECT_FLOAT_EQ(sink->got[i].real, e.real()) << blk.block_id << " " << i;
            EXPECT_FLOAT_EQ(sink->got[i].imag, e.imag()) << blk.block_id << " " << i;
        }
    };
    AddBlock<complex_t> add;
    MultiplyBlock<complex_t> mul;
    SubtractBlock<complex_t> sub;
    check(add, std::plus<std::complex<float>>());
    // This must be the complex product: (1, 2) * (0.5, -1) = (2.5, 0), whereas multiplying part by
    // part would give (0.5, -2).
    check(mul, std::multiplies<std::complex<float>>());
    check(sub, std::minus<std::complex<float>>()); // (1,2) - (0.5,-1) = (0.5,3)

    AddBlock<float> addf;
    MultiplyBlock<float> mulf;
    for (auto *blk : std::vector<Block *>{&addf, &mulf})
    {
        VectorSource<float> sa({5, 7, 9}, {3}), sb({1, 2, 3}, {3});
        auto sink = runTwoInputs(*blk, sa, sb);
        // The inputs tell the two operations apart in the first element already: 5 + 1 = 6 against
        // 5 * 1 = 5.
        EXPECT_EQ(sink->got, blk == &addf ? std::vector<float>({6, 9, 12}) : std::vector<float>({5, 14, 27}));
    }
}

// ---------------------------------------------------------------- PSK SNR estimator

TEST(PskSnrEstimator, QpskAtTenDecibels)
{
    // Es/N0 = 10 dB: unit-power QPSK symbols, complex noise of total power 0.1.
    std::mt19937 rng(7);
    // The noise power of 0.1 is split evenly between the real and imaginary parts, hence a
    // variance of 0.05 in each.
    std::normal_distribution<float> gauss(0, std::sqrt(0.05f));
    std::uniform_int_distribution<int> bit(0, 1);
    std::vector<complex_t> symbols(20000);
    // Parts of plus or minus 1/sqrt(2) give each symbol a power of 1/2 + 1/2 = 1 before noise.
    for (auto &s : symbols)
        s = complex_t((bit(rng) ? 1 : -1) / std::sqrt(2.0f) + gauss(rng), (bit(rng) ? 1 : -1) / std::sqrt(2.0f) + gauss(rng));

    PSKSnrEstimatorBlock est;
    VectorSource<complex_t> src(symbols, {1024});
    est.link(&src, 0, 0, 4);
    // The estimator starts before the source, so its reader is in place when the first buffer
    // arrives.
    est.start();
    src.start();
    EXPECT_TRUE(finishesWithin([&]() { est.stop(); }));
    src.stop();

    // Read after both blocks have stopped, so the values no longer move and the single reading
    // below can be compared for equality.
    auto cfg = est.get_cfg();
    EXPECT_NEAR(cfg["snr"].get<double>(), 10.0, 0.5);
    // In decibels the unit signal power is 0 and the noise power of 0.1 is -10, which makes the
    // ratio 10.
    EXPECT_NEAR(cfg["signal"].get<double>(), 0.0, 0.5);
    EXPECT_NEAR(cfg["noise"].get<double>(), -10.0, 0.5);
    EXPECT_EQ(est.get_cfg("snr"), cfg["snr"]);
}

TEST(PskSnrEstimator, DegenerateInputAndSettings)
{
    PSKSnrEstimatorBlock est;
    EXPECT_EQ(est.get_cfg_list().dump(), R"({"snr":{"type":"stat"},"noise":{"type":"stat"},"signal":{"type":"stat"}})");
    // Before any sample the signal power has no finite value in decibels, while the ratio is
    // defined to read 0.
    EXPECT_TRUE(std::isinf(est.get_cfg("signal").get<double>()));
    EXPECT_EQ(est.get_cfg("snr").get<double>(), 0.0);

    // All zeros: no signal, the noise floor of 1e-12.
    std::vector<complex_t> zeros(2000);
    // The samples go straight to the estimator object, without a stream or a thread. 1e-12 in
    // decibels is 10 * log10(1e-12) = -120.
    est.estimator.update(zeros.data(), zeros.size());
    EXPECT_EQ(est.get_cfg("snr").get<double>(), 0.0);
    EXPECT_NEAR(est.get_cfg("noise").get<double>(), -120.0, 1e-3);

    // A noiseless unit-modulus signal settles to a very high SNR; a NaN restarts averaging.
    std::vector<complex_t> ring(20000);
    // The angle moves by one radian per sample but the modulus stays 1.
    for (size_t i = 0; i < ring.size(); i++)
        ring[i] = std::polar(1.0f, (float)i);
    // The averages still hold the zeros from above, so the long run also shows them moving on to
    // the new level.
    est.estimator.update(ring.data(), ring.size());
    EXPECT_GT(est.snr(), 60.0f);
    complex_t nan(std::nanf(""), 0);
    est.estimator.update(&nan, 1);
    // If the NaN had entered the averages, it would stay there and spoil later readings. A ratio
    // of 0 is what a fresh estimator reports.
    EXPECT_EQ(est.snr(), 0.0f);

    // A reading accepts a write and returns success, while a key the block does not know throws.
    EXPECT_EQ(est.set_cfg("snr", "anything"), 0);
    EXPECT_EQ(what([&]() { est.set_cfg("gain", 1); }), "gain");
    EXPECT_EQ(what([&]() { est.get_cfg("gain"); }), "gain");
}

// ---------------------------------------------------------------- oscillator

TEST(Vco, PhaseRunsOnAndWrapsTurnByTurn)
{
    VCOBlock vco("vco_fc");
    EXPECT_EQ(vco.block_id, "vco_fc");
    float ctl[3] = {0.25f, 0.25f, 0.25f};
    complex_t out[6];
    EXPECT_EQ(vco.process(ctl, 3, out), 3u);
    // A sample is made from the phase before its own control value is added. Three steps of 0.25
    // therefore give outputs at 0, 0.25 and 0.5, and leave 0.75 for the next call.
    float expect_phase[3] = {0, 0.25f, 0.5f};
    for (int i = 0; i < 3; i++)
    {
        EXPECT_FLOAT_EQ(out[i].real, cosf(expect_phase[i]));
        EXPECT_FLOAT_EQ(out[i].imag, sinf(expect_phase[i]));
    }
    EXPECT_FLOAT_EQ(vco.phase, 0.75f);

    // One control value and the phase left after it. Whole turns are taken off and the sign is
    // kept: 20 - 3 * 2 * pi = 1.15044, and -7 + 2 * pi = -0.71681. The value 6.283185 is just
    // short of a turn and stays as it is.
    struct Case
    {
        std::vector<float> control;
        float end_phase;
    } cases[] = {{{20}, 1.1504441f}, {{-7}, -0.7168147f}, {{6.283185f}, 6.283185f}, {{1e12f}, 0}, {{INFINITY}, NAN}};
    for (auto &c : cases)
    {
        VCOBlock v("vco_fc");
        complex_t o[4];
        v.process(c.control.data(), c.control.size(), o); // must end, even for a huge step
        // The check depends on the control. Infinity must leave a NaN, and ordinary values have a
        // known remainder. At 1e12 neighbouring floats lie 65536 apart, many turns, so only the
        // bound of one turn is checked there.
        if (std::isnan(c.end_phase))
            EXPECT_TRUE(std::isnan(v.phase));
        else if (c.control[0] < 1e6f)
            EXPECT_FLOAT_EQ(v.phase, c.end_phase) << c.control[0];
        else
            EXPECT_LE(std::fabs(v.phase), 2 * M_PI);
    }
}

TEST(Vco, FrequencyByFftPeakAndSettings)
{
    // A constant control of f/fs * 2pi/k gives a carrier at f: find it as the DFT peak of a
    // stream run in buffers, which also shows the phase running on across them.
    VCOBlock vco("vco_fc");
    EXPECT_EQ(vco.set_cfg("k", 0.5), 0);
    // Here a boolean is taken as a number, true giving an amplitude of 1, while a string is
    // refused.
    EXPECT_EQ(vco.set_cfg("amp", true), 0);
    EXPECT_EQ(vco.get_cfg("k").get<double>(), 0.5);
    EXPECT_EQ(vco.get_cfg("amp").get<double>(), 1.0);
    expectTypeError([&]() { vco.set_cfg("amp", "2"); }, "type must be number, but is string");
    // phase is a member that can be read directly on the block, but it is not a setting, so both
    // calls refuse it.
    EXPECT_EQ(what([&]() { vco.set_cfg("phase", 0); }), "phase");
    EXPECT_EQ(what([&]() { vco.get_cfg("phase"); }), "phase");
    EXPECT_EQ(vco.get_cfg_list().dump(), R"({"k":{"type":"float"},"amp":{"type":"float"}})");

    const int n = 256, bin = 37;
    // With k = 0.5 the phase step is 0.5 * 1.8162 = 0.9081 rad, which is 37 full turns in 256
    // samples. A whole number of turns keeps the power from leaking into neighbouring bins.
    std::vector<float> control(n, (float)(2 * M_PI * bin / n / 0.5));
    auto out = runChain<float, complex_t>(vco, control, {100, 56, 3});
    ASSERT_EQ(out.size(), (size_t)n);
    int best = -1;
    // Starting below zero lets the first bin replace it even if its power is 0.
    double best_power = -1;
    for (int f = 0; f < n; f++)
    {
        std::complex<double> acc = 0;
        // A plain DFT sum. At the carrier's bin the terms line up and add to n times the
        // amplitude; at the other bins they cancel.
        for (int t = 0; t < n; t++)
            acc += std::complex<double>(out[t].real, out[t].imag) * std::polar(1.0, -2 * M_PI * f * t / n);
        if (std::norm(acc) > best_power)
            best_power = std::norm(acc), best = f;
    }
    EXPECT_EQ(best, bin);
    // The sum at the peak is n for an amplitude of 1, so its power is n squared, and dividing by
    // that should give 1. A phase jump between buffers would lower it.
    EXPECT_NEAR(best_power / ((double)n * n), 1.0, 1e-3); // all the power in that one bin
}

// ---------------------------------------------------------------- throttle

TEST(Throttle, HoldsTheAskedRate)
{
    // 20 buffers of 10000 samples at 200 kS/s: one second, whatever the source's pace.
    ThrottleBlock<float> thr;
    EXPECT_EQ(thr.block_id, "throttle_ff");
    EXPECT_EQ(ThrottleBlock<complex_t>().block_id, "throttle_cc");
    thr.set_cfg("samplerate", 200000);
    std::vector<float> in(200000);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = (float)i;
    // The clock covers the whole run of the chain, including starting and stopping it, which can
    // only add to the time.
    auto t0 = std::chrono::steady_clock::now();
    auto out = runChain<float, float>(thr, in, {10000});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The throttle may delay the samples but not alter, drop or reorder them. The ramp stays below
    // 2^24, so its values are distinct and exact in a float.
    EXPECT_EQ(out, in);
    // Never early, however the chain's threads are scheduled. How late depends on the load
    // (a buffer that leaves late re-anchors the schedule and loses that time): not bounded here.
    EXPECT_GE(seconds, 0.95);
}

TEST(Throttle, EachBufferWaitsForItsOwnSamplesOnly)
{
    // Two buffers of 2 samples at 4 samples per second, handed over back to back on this
    // thread: the second leaves one second after the schedule began. A throttle that counted
    // each buffer twice would hold it until two seconds; only a stall of most of a second in
    // a single sleep could blur the two, which no load of this machine comes near.
    struct Running : ThrottleBlock<float>
    {
        // Gives the test access to the block's running flag, so that process() can be called on
        // this thread without start() and its worker thread.
        void setRunning(bool running) { is_running = running; }
    } thr;
    thr.set_cfg("samplerate", 4.0);
    thr.setRunning(true);
    std::vector<float> in = {1, 2}, out(2);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(thr.process(in.data(), 2, out.data()), 2u);
    const double first = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(thr.process(in.data(), 2, out.data()), 2u);
    // Both times are measured from the same t0, so this one includes the first wait: 2 / 4 = 0.5 s
    // for the first buffer, then 1.0 s in all. The 0.01 taken off below allows for small timing
    // differences.
    const double second = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    thr.setRunning(false);
    EXPECT_GE(first, 0.5 - 0.01);
    EXPECT_GE(second, 1.0 - 0.01);
    EXPECT_LT(second, 1.9) << "the second buffer waited for more than its own samples";
}

TEST(Throttle, SettingsAndLateOrBadRates)
{
    ThrottleBlock<float> thr;
    EXPECT_EQ(thr.get_cfg_list().dump(), R"({"samplerate":{"type":"float","name":"Samplerate"}})");
    EXPECT_EQ(thr.get_cfg("samplerate").get<double>(), 1e6);
    thr.set_cfg("samplerate", 48000);
    EXPECT_TRUE(thr.get_cfg("samplerate").is_number_float());
    expectTypeError([&]() { thr.set_cfg("samplerate", "48000"); }, "type must be number, but is string");
    // The refused string leaves the earlier rate in force.
    EXPECT_EQ(thr.get_cfg("samplerate").get<double>(), 48000.0);
    EXPECT_EQ(what([&]() { thr.set_cfg("rate", 1); }), "rate");

    // A rate with no finite schedule passes buffers at once.
    for (double rate : {0.0, -5.0})
    {
        // Zero would make the time per sample infinite and -5 would make it negative, so neither
        // gives a time to wait for.
        thr.set_cfg("samplerate", rate);
        std::vector<float> in(100000, 1), out(100000);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(thr.process(in.data(), in.size(), out.data()), in.size());
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20)); // a schedule would take 1e5 s
        EXPECT_EQ(out, in);
    }

    // A slot of hours does not keep a forced stop waiting.
    thr.set_cfg("samplerate", 1);
    auto out = std::make_shared<RecordingSink>();
    VectorSource<float> src(std::vector<float>(20000, 1), {10000});
    thr.link(&src, 0, 0, 4);
    out->link(&thr, 0, 0, 4);
    // The chain is started from its end back to the source, so each reader is running before data
    // can reach it.
    out->start();
    thr.start();
    src.start();
    // Stopped once everything has come to rest: the throttle in its wait for the slot.
    EXPECT_TRUE(test_support::waitUntil(test_support::otherThreadsAsleep));
    // Nothing has reached the sink, which shows that the throttle is holding the first buffer
    // rather than having passed it on.
    EXPECT_EQ(out->buffers(), 0u);
    EXPECT_TRUE(src.running());
    // The forced stop has to break into the wait for the slot. The source is stopped only
    // afterwards, so it is still running while the throttle goes down.
    EXPECT_TRUE(finishesWithin([&]() { thr.stop(false, true); }));
    src.stop();
    // The throttle was cut off before the end of its stream, so the end mark is put on its output
    // by hand. The sink's stop below needs it to finish.
    thr.get_outputs()[0].stream->send_terminator();
    EXPECT_TRUE(finishesWithin([&]() { out->stop(); }));
}
