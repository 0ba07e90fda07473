/*
 * Runs a PLL carrier tracking block and an FLL band-edge block on synthetic tones and on a stored
 * QPSK signal, and compares their loop state and output with worked numbers. Samples go in through
 * a Feeder by push, and the collected output comes back from all(). Settings go through set_cfg,
 * while phase, freq and the gains are read, and for the PLL sometimes written, directly on the
 * block's loop object. Loop state carries over from one push to the next, so within a test the
 * order of pushes, settings and direct writes decides the expected values.
 */
#include "blocks_sync_harness.h"
#include "dsp/pll/fll_band_edge.h"
#include "dsp/pll/pll_carrier_tracking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>

using namespace sync_test;

namespace
{
    // The angle is computed afresh from the index in double precision and narrowed to float only
    // at the end, so rounding does not build up over a long tone.
    std::vector<complex_t> tone(size_t n, double rad_per_sample, double amplitude = 1.0, double phase = 0.0)
    {
        std::vector<complex_t> x(n);
        for (size_t i = 0; i < n; i++)
            x[i] = complex_t((float)(amplitude * std::cos(rad_per_sample * i + phase)), (float)(amplitude * std::sin(rad_per_sample * i + phase)));
        return x;
    }

    // RRC QPSK made with numpy (tests/data/flowgraph/chains/make_chain_reference.py), turned
    // by a further `shift` radians per sample.
    std::vector<complex_t> qpsk_fixture(double shift)
    {
        std::ifstream f(std::string(TESSARY_TEST_DATA_DIR) + "/flowgraph/chains/psk_qpsk.ci16", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
        std::vector<int16_t> v(bytes.size() / 2);
        std::memcpy(v.data(), bytes.data(), v.size() * 2);
        std::vector<complex_t> x(v.size() / 2);
        for (size_t i = 0; i < x.size(); i++)
        {
            // Full scale is taken as 8192, so a stored 8192 becomes 1.0. The extra turn starts at
            // angle 0 on sample 0 and grows by shift per sample.
            std::complex<double> s(v[2 * i] / 8192.0, v[2 * i + 1] / 8192.0);
            s *= std::polar(1.0, shift * i);
            x[i] = complex_t((float)s.real(), (float)s.imag());
        }
        return x;
    }

    // Passes only if f throws something derived from std::exception whose text contains needle.
    // FAIL records the failure and returns without throwing, so the handler below does not see it;
    // it also needs the function to return void.
    template <typename F>
    void expectConfigError(F f, const std::string &needle)
    {
        try
        {
            f();
            FAIL() << "no error for " << needle;
        }
        catch (std::exception &e)
        {
            EXPECT_NE(std::string(e.what()).find(needle), std::string::npos) << e.what();
        }
    }

    TEST(PLLCarrierTracking, FirstSamplesStepTheLoopByHand)
    {
        PLLCarrierTrackingBlock b;
        Feeder<complex_t, complex_t> f(b);
        EXPECT_FLOAT_EQ(b.loop.alpha, 0.027887097f);
        EXPECT_FLOAT_EQ(b.loop.beta, 3.9438313e-4f);
        // The sample (0, 1) stands at angle pi/2 against phase 0. The output is the input
        // unturned, since the sample is turned by the phase from before its own update. Then freq
        // becomes beta * 1.5708 = 6.195e-4, and phase becomes alpha * 1.5708 + freq = 0.0438 +
        // 0.0006 = 0.0444.
        f.push({complex_t(0, 1)});
        EXPECT_EQ(f.all()[0], complex_t(0, 1));
        EXPECT_FLOAT_EQ(b.loop.freq, 6.1949558e-4f);
        EXPECT_FLOAT_EQ(b.loop.phase, 0.044424448f);

        // Raw error −6 wraps to 0.28318435.
        b.loop.phase = 3.0f;
        // Clearing freq leaves the step to the wrapped error alone: 3 + 0.027887 * 0.28318 +
        // 0.000394 * 0.28318 = 3.00801. Without the wrap the phase would move backwards by about
        // 0.17.
        b.loop.freq = 0;
        f.push({complex_t(std::cos(-3.0f), std::sin(-3.0f))});
        EXPECT_FLOAT_EQ(b.loop.phase, 3.0080087f);

        // A new bandwidth changes the gains and keeps the lock where it was.
        float phase = b.loop.phase, freq = b.loop.freq;
        EXPECT_EQ(b.set_cfg("loop_bw", 0.02), 0);
        EXPECT_FLOAT_EQ(b.loop.alpha, 0.054991160f);
        EXPECT_FLOAT_EQ(b.loop.beta, 1.5553850e-3f);
        EXPECT_EQ(b.loop.phase, phase);
        EXPECT_EQ(b.loop.freq, freq);
    }

    TEST(PLLCarrierTracking, LocksOnADriftingNoisyCarrier)
    {
        // A carrier starting at 0.03 rad/sample and drifting up by 1e-6 per sample.
        std::mt19937 rng(5);
        std::normal_distribution<float> noise(0, 0.1f);
        std::vector<complex_t> x(20000);
        double ph = 1.0;
        for (size_t i = 0; i < x.size(); i++)
        {
            ph += 0.03 + 1e-6 * i;
            x[i] = complex_t((float)std::cos(ph) + noise(rng), (float)std::sin(ph) + noise(rng));
        }
        PLLCarrierTrackingBlock b;
        Feeder<complex_t, complex_t> f(b);
        // The last buffer is shorter, 20000 - 4 * 4096 = 3616 samples, hence the min.
        for (size_t i = 0; i < x.size(); i += 4096)
            f.push(std::vector<complex_t>(x.begin() + i, x.begin() + std::min(x.size(), i + 4096)));
        auto y = f.all();
        ASSERT_EQ(y.size(), x.size());
        // The drift brings the carrier to 0.03 + 1e-6 * 20000 = 0.05 rad per sample, and the
        // frequency term has to follow it there.
        EXPECT_NEAR(b.loop.freq, 0.03 + 1e-6 * x.size(), 2e-3);
        double angle = 0;
        // Only the last 1000 outputs count, so the time the loop needs to pull in from a starting
        // phase of 1 rad does not enter the mean.
        for (size_t i = y.size() - 1000; i < y.size(); i++)
            angle += std::fabs(std::atan2(y[i].imag, y[i].real));
        EXPECT_LT(angle / 1000, 0.15); // the carrier sits on the positive real axis
    }

    TEST(PLLCarrierTracking, LimitsHoldAndCrossedLimitsTestTheUpperFirst)
    {
        PLLCarrierTrackingBlock b;
        b.set_cfg("freq_max", 0.001);
        b.set_cfg("freq_min", -0.002);
        Feeder<complex_t, complex_t> f(b);
        // The tone turns by 0.05 per sample, far outside the allowed -0.002 to 0.001, so the loop
        // cannot lock and its frequency is expected to rest on the limit nearer the tone.
        f.push(tone(3000, 0.05));
        EXPECT_FLOAT_EQ(b.loop.freq, 0.001f);
        f.push(tone(3000, -0.05));
        EXPECT_FLOAT_EQ(b.loop.freq, -0.002f);

        // Without gains only the clamps move the frequency.
        b.set_cfg("loop_bw", 0);
        // With freq_max still at 0.001 this already crosses the limits, and the block is expected
        // to take it without an error.
        b.set_cfg("freq_min", 0.5);
        b.set_cfg("freq_max", -0.5);
        b.loop.freq = 0;
        f.push({complex_t(1, 0)});
        EXPECT_FLOAT_EQ(b.loop.freq, -0.5f); // above −0.5: the upper limit applies
        f.push({complex_t(1, 0)});
        EXPECT_FLOAT_EQ(b.loop.freq, 0.5f); // at −0.5: not above it, so the lower one
    }

    TEST(PLLCarrierTracking, ConfigurationKeysAndRefusals)
    {
        PLLCarrierTrackingBlock b;
        EXPECT_EQ(b.block_id, "pll_carrier_tracking_cc");
        EXPECT_EQ(b.get_cfg_list().dump(), R"({"loop_bw":{"type":"float"},"freq_max":{"type":"float"},"freq_min":{"type":"float"}})");
        EXPECT_EQ(b.get_cfg("freq_min").get<double>(), -1.0);
        // A boolean counts as a number for this key, true being stored as 1.0.
        EXPECT_EQ(b.set_cfg("freq_max", true), 0);
        EXPECT_EQ(b.get_cfg("freq_max").get<double>(), 1.0);
        expectConfigError([&] { b.get_cfg("freq"); }, "freq => ");
        expectConfigError([&] { b.set_cfg("bogus", 1); }, "bogus => ");
        expectConfigError([&] { b.set_cfg("freq_min", "low"); }, "type must be number, but is string");
        expectConfigError([&] { b.set_cfg("loop_bw", -0.01); }, "PLL loop bandwidth must be 0 or more");
        // The refused -0.01 left the earlier value in place. It is held as a float, so it reads
        // back as the double nearest to 0.01f and not as 0.01.
        EXPECT_EQ(b.get_cfg("loop_bw").get<double>(), (double)0.01f);
    }

    TEST(PLLCarrierTracking, NotANumberAndHugeSamplesLeaveTheLoopFinite)
    {
        PLLCarrierTrackingBlock b;
        b.set_cfg("freq_max", 1e30);
        b.set_cfg("freq_min", -1e30);
        // Wide limits and a huge bandwidth take away the bounds that would otherwise hide a
        // runaway. The NaN and the 1e38 sample must still leave a finite phase within plus or
        // minus pi.
        b.set_cfg("loop_bw", 1e6);
        Feeder<complex_t, complex_t> f(b);
        auto x = tone(100, 0.02);
        x[10] = complex_t(NAN, 0);
        x[20] = complex_t(1e38f, -1e38f);
        f.push(x);
        EXPECT_TRUE(std::isfinite(b.loop.phase));
        EXPECT_LE(std::fabs(b.loop.phase), (float)M_PI);
    }

    TEST(FLLBandEdge, DesignOfTheDefaultsAndItsEdgeCases)
    {
        FLLBandEdgeBlock b;
        Feeder<complex_t, complex_t> f(b);
        // The limit follows the samples per symbol as 2 * pi * 2 / sps: 2 samples give 2 * pi, and
        // the 8 set at the end of this test give pi / 2.
        EXPECT_EQ(b.fll.max_freq, 2 * M_PI);
        EXPECT_FLOAT_EQ(b.fll.alpha, 0.014042489f);
        EXPECT_FLOAT_EQ(b.fll.beta, 9.9295394e-5f);
        ASSERT_EQ(b.fll.upper_taps().size(), 31u);

        // Tap sums give each filter's gain for a tone: its own edge, the other edge and 0.
        auto gain = [](const std::vector<complex_t> &taps, double cycles) {
            std::complex<double> s = 0;
            for (size_t m = 0; m < taps.size(); m++)
                s += std::complex<double>(taps[m].real, taps[m].imag) * std::polar(1.0, 2 * M_PI * cycles * m);
            return std::abs(s);
        };
        EXPECT_NEAR(gain(b.fll.upper_taps(), 0.375), 1.0002, 2e-4);
        EXPECT_NEAR(gain(b.fll.lower_taps(), -0.375), 1.0002, 2e-4);
        EXPECT_NEAR(gain(b.fll.upper_taps(), -0.375), 0.020, 2e-3);
        EXPECT_NEAR(gain(b.fll.upper_taps(), 0.0), 0.0003, 2e-4);

        // Filter size 0: no filters, no error, the input passes turned by phase 0.
        b.set_cfg("filter_size", 0);
        f.push({complex_t(0.25f, -0.5f)});
        EXPECT_EQ(f.all().back(), complex_t(0.25f, -0.5f));
        EXPECT_EQ(b.fll.freq, 0.0f);

        b.set_cfg("samps_per_sym", 8);
        // An empty push is enough for the new setting to show in max_freq, with no sample needed.
        f.push({});
        EXPECT_DOUBLE_EQ(b.fll.max_freq, M_PI / 2);
    }

    TEST(FLLBandEdge, ConfigurationKeysAndRefusals)
    {
        FLLBandEdgeBlock b;
        EXPECT_EQ(b.block_id, "fll_band_edge_cc");
        EXPECT_EQ(b.get_cfg_list().dump(),
                  R"({"samps_per_sym":{"type":"float"},"rolloff":{"type":"float"},"filter_size":{"type":"int"},"loop_bw":{"type":"float"},"freq":{"type":"stat"}})");
        EXPECT_TRUE(b.get_cfg("filter_size").is_number_integer());
        EXPECT_EQ(b.set_cfg("rolloff", true), 0);
        EXPECT_EQ(b.get_cfg("rolloff").get<double>(), 1.0);
        // A fractional size is cut down to the integer below, not rounded: 30.9 gives 30.
        EXPECT_EQ(b.set_cfg("filter_size", 30.9), 0);
        EXPECT_EQ(b.get_cfg("filter_size"), 30);
        // freq is a reading, so writing to it is accepted and even a string raises no type error.
        EXPECT_EQ(b.set_cfg("freq", "ignored"), 0);
        expectConfigError([&] { b.set_cfg("samps_per_sym", true); }, "type must be number, but is boolean");
        expectConfigError([&] { b.set_cfg("samps_per_sym", 0); }, "positive number of samples per symbol");
        expectConfigError([&] { b.set_cfg("filter_size", -1); }, "filter size must be within 0 and 1999999");
        expectConfigError([&] { b.set_cfg("filter_size", 2000000); }, "filter size must be within 0 and 1999999");
        expectConfigError([&] { b.set_cfg("loop_bw", -1); }, "loop bandwidth must be 0 or more");
        expectConfigError([&] { b.get_cfg("bogus"); }, "bogus => ");
        EXPECT_EQ(b.get_cfg("samps_per_sym").get<double>(), 2.0);
        EXPECT_EQ(b.get_cfg("filter_size"), 30);
    }

    // The loop pulls RRC QPSK back to the centre from either side: the correction settles on
    // minus the offset.
    TEST(FLLBandEdge, ConvergesOnRrcQpskFromEitherSide)
    {
        // The stored signal already sits 30 kHz off centre at 6 MS/s, which is 0.0314 rad per
        // sample.
        const double fixture_offset = 2 * M_PI * 30e3 / 6e6;
        for (double offset : {0.05, -0.05, fixture_offset})
        {
            SCOPED_TRACE(offset);
            FLLBandEdgeBlock b;
            b.set_cfg("samps_per_sym", 6e6 / 2.33e6);
            b.set_cfg("rolloff", 0.35);
            b.set_cfg("filter_size", 45);
            b.set_cfg("loop_bw", 0.01);
            Feeder<complex_t, complex_t> f(b);
            // Only the difference is added, so the total turn equals offset: for -0.05 the extra
            // shift is -0.0814, and for the last case it is 0.
            auto x = qpsk_fixture(offset - fixture_offset);
            double mean = 0;
            int count = 0;
            for (size_t i = 0; i < x.size(); i += 2000)
            {
                f.push(std::vector<complex_t>(x.begin() + i, x.begin() + std::min(x.size(), i + 2000)));
                // Averaging starts with the second half of the signal, once the loop has had time
                // to settle, and smooths the jitter of single readings.
                if (i >= x.size() / 2)
                    mean += b.get_cfg("freq").get<double>(), count++;
            }
            // The tolerance is a tenth of the offset, 0.005 for 0.05. With an empty signal the
            // mean is 0 / 0, a NaN, which fails this check.
            EXPECT_NEAR(mean / count, -offset, 0.1 * std::fabs(offset));
        }
    }
} // namespace
