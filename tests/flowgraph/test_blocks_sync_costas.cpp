/*
 * Tests the Costas carrier loops at two levels: the kernels CostasLoop and CostasLoopPhasor,
 * called directly on samples, and the blocks CostasBlock and CostasFastBlock, used through their
 * settings and a Feeder. Single steps worked out by hand pin the gains, the phase error, the phase
 * wrap and the frequency clamp, and GNU Radio streams then check whole runs. A kernel keeps its
 * phase and frequency between process calls, so input may be cut anywhere. The kernel tests call
 * reset first and assign the order after it.
 */
#include "blocks_sync_harness.h"
#include "dsp/pll/costas.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace sync_test;

namespace
{
    TEST(CostasLoop, GainsOfTheDefaultBandwidth)
    {
        // The values fit a damping of √2/2: for a bandwidth of 0.004 the divisor 1 + √2·0.004 +
        // 0.004² is 1.0056729, alpha is 2√2·0.004 over it, and beta is 4·0.004² over it.
        dsp::SecondOrderLoopGains g = dsp::second_order_loop_gains(0.004f);
        EXPECT_FLOAT_EQ(g.alpha, 0.011249890f);
        EXPECT_FLOAT_EQ(g.beta, 6.3638996e-5f);
    }

    TEST(CostasLoop, FirstSampleStepsTheLoopByHand)
    {
        CostasBlock b;
        Feeder<complex_t, complex_t> f(b);
        f.push({complex_t(0.6f, 0.8f)});
        ASSERT_EQ(f.all().size(), 1u);
        // The loop starts at phase 0, so the first sample passes through unrotated and can be
        // compared exactly. What it teaches the loop affects only the samples after it.
        EXPECT_EQ(f.all()[0].real, 0.6f);
        EXPECT_EQ(f.all()[0].imag, 0.8f);
        // The order 2 error is 0.6 * 0.8 = 0.48. The frequency becomes beta * 0.48 = 3.0547e-5,
        // and the phase moves by that plus alpha * 0.48 = 0.0054, giving 0.00543.
        EXPECT_FLOAT_EQ(b.loop.error, 0.48f);
        EXPECT_FLOAT_EQ(b.loop.freq, 3.0546718e-5f);
        EXPECT_FLOAT_EQ(b.loop.phase, 0.0054304940f);
        EXPECT_FLOAT_EQ(b.get_cfg("freq").get<float>(), 3.0546718e-5f);
    }

    TEST(CostasLoop, PhaseDetectorTable)
    {
        struct Case
        {
            complex_t y;
            int order;
            float trig, phasor; // raw errors of the two loops (their √2 − 1 differ in the last bit)
        };
        // Order 4 takes sign(re)·im - sign(im)·re, so 0.6 + 0.8i gives 0.8 - 0.6 = 0.2. Order 8
        // also scales the larger part by √2 - 1: here 0.4142 * 0.8 - 0.6 = -0.2686, while in the
        // last row the real part is the larger one and is scaled instead.
        const Case cases[] = {
            {{0.6f, 0.8f}, 2, 0.48f, 0.48f},
            {{0.6f, 0.8f}, 4, 0.2f, 0.2f},
            {{0.6f, 0.8f}, 8, -0.26862919f, -0.26862916f},
            {{2, 3}, 2, 6, 6},          // clipped to 1 afterwards
            {{0, 0.5f}, 4, -0.5f, -0.5f}, // an exact zero counts as negative
            {{-0.9f, 0.1f}, 8, -0.1f + 0.41421354f * 0.9f, -0.1f + 0.41421357f * 0.9f},
        };
        for (const Case &c : cases)
        {
            EXPECT_FLOAT_EQ(dsp::costas_phase_error(c.y, c.order, dsp::CostasLoop::K8, 0), c.trig) << c.order;
            EXPECT_FLOAT_EQ(dsp::costas_phase_error(c.y, c.order, dsp::CostasLoopPhasor::K8, 0), c.phasor) << c.order;
        }
        // The table cannot tell the two constants apart, since EXPECT_FLOAT_EQ accepts a
        // difference of up to four units in the last place. This line fails if they are ever
        // merged.
        EXPECT_NE(dsp::CostasLoop::K8, dsp::CostasLoopPhasor::K8);
    }

    TEST(CostasLoop, PhaseWrapsAtTwoPiAndFrequencyClampsUpperThenLower)
    {
        dsp::CostasLoop l;
        l.reset(0.004f, 1.0f);
        l.phase = 6.3f - l.alpha * 0; // order 3: error stays 0, nothing moves the phase but the wrap
        l.order = 3;
        complex_t y;
        complex_t x(1, 0);
        l.process(&x, 1, &y);
        EXPECT_NEAR(l.phase, 6.3 - 2 * M_PI, 1e-6);
        // 3.5 is above π but below 2π and must stay, which shows that the wrap begins only past a
        // full turn.
        l.phase = 3.5f;
        l.process(&x, 1, &y);
        EXPECT_FLOAT_EQ(l.phase, 3.5f);

        // The upper clamp first pulls the frequency down to -0.5, then the lower bound, the
        // negated limit, lifts it to 0.5. Clamping in the opposite order would end at -0.5.
        l.reset(0.004f, -0.5f); // min above max: the lower clamp wins
        l.order = 2;
        l.process(&x, 1, &y);
        EXPECT_FLOAT_EQ(l.freq, 0.5f);
    }

    TEST(CostasLoop, ConfigurationKeysAndConversions)
    {
        for (Block *b : std::initializer_list<Block *>{new CostasBlock, new CostasFastBlock})
        {
            // The list holds raw pointers from new, so each block gets an owner at the start of
            // its round and is freed even if a check throws.
            std::unique_ptr<Block> owner(b);
            nlohmann::ordered_json list = b->get_cfg_list();
            std::vector<std::string> keys;
            for (auto &[k, v] : list.items())
            {
                keys.push_back(k);
                EXPECT_FALSE(v.contains("name"));
            }
            EXPECT_EQ(keys, (std::vector<std::string>{"loop_bw", "order", "freq_limit", "freq"}));
            b->init();
            // This is 0.004 stored as a float and widened to double, which is why the literal is
            // long and equality holds.
            EXPECT_EQ(b->get_cfg("loop_bw").get<double>(), 0.004000000189989805);
            EXPECT_TRUE(b->get_cfg("order").is_number_integer());
            EXPECT_EQ(b->get_cfg("order"), 2);
            EXPECT_EQ(b->get_cfg("freq").get<double>(), 0.0);

            EXPECT_EQ(b->set_cfg("order", 4.9), 0);
            EXPECT_EQ(b->get_cfg("order"), 4);
            // A write to freq is accepted whatever its type, whereas a string for loop_bw throws
            // and leaves the old bandwidth in place.
            EXPECT_EQ(b->set_cfg("freq", "anything"), 0);
            try
            {
                b->set_cfg("loop_bw", "wide");
                FAIL();
            }
            catch (nlohmann::json::type_error &e)
            {
                EXPECT_EQ(e.id, 302);
                EXPECT_NE(std::string(e.what()).find("type must be number, but is string"), std::string::npos);
            }
            EXPECT_EQ(b->get_cfg("loop_bw").get<double>(), 0.004000000189989805);
            for (const char *key : {"", "bogus"})
            {
                try
                {
                    b->get_cfg(key);
                    FAIL();
                }
                catch (corvane::corvane_exception_t &e)
                {
                    // The length covers the key plus the four characters of the arrow and its
                    // spaces, so the empty key must give a message that starts with the arrow
                    // part.
                    EXPECT_EQ(std::string(e.what()).substr(0, std::strlen(key) + 4), std::string(key) + " => ");
                }
                EXPECT_THROW(b->set_cfg(key, 1), corvane::corvane_exception_t);
            }
        }
    }

    // An order without a phase detector would make the fast loop drop every buffer and the
    // plain one run off to its frequency limit: it is refused and the order kept.
    TEST(CostasLoop, AnOrderWithoutDetectorIsRefusedAndBuffersKeepFlowing)
    {
        for (Block *b : std::initializer_list<Block *>{new CostasBlock, new CostasFastBlock})
        {
            std::unique_ptr<Block> owner(b);
            Feeder<complex_t, complex_t> f(*b);
            std::vector<complex_t> x(100, complex_t(0.6f, 0.8f));
            f.push(x);
            EXPECT_EQ(b->set_cfg("order", 8), 0);
            // 16.5 would be cut to 16, which is a power of two but has no detector either, so a
            // check for powers of two alone would not be enough.
            for (nlohmann::json bad : {nlohmann::json(3), nlohmann::json(0), nlohmann::json(-4), nlohmann::json(16.5)})
            {
                try
                {
                    b->set_cfg("order", bad);
                    ADD_FAILURE() << bad;
                }
                catch (corvane::corvane_exception_t &e)
                {
                    EXPECT_NE(std::string(e.what()).find("Costas loop order must be 2, 4 or 8"), std::string::npos);
                }
            }
            // Given a whole object of settings, set_cfg reports the refusal through its return
            // value instead of an exception. The order stays at the 8 set earlier.
            EXPECT_EQ(b->set_cfg(nlohmann::json{{"order", 3}}), 3);
            EXPECT_EQ(b->get_cfg("order"), 8);
            f.push(x);
            EXPECT_EQ(f.buffers.size(), 2u);
        }

        // The kernel itself still passes nothing through for such an order.
        dsp::CostasLoopPhasor l;
        l.reset(0.004f, 1.0f);
        // Assigning the field directly goes round the check in set_cfg, which is how the kernel
        // can be given an order without a detector.
        l.order = 3;
        complex_t in(1, 0), out;
        EXPECT_EQ(l.process(&in, 1, &out), 0u);
    }

    // A frequency limit far beyond any real carrier lets the phase run to values where a
    // step of 2π no longer changes a float: the wrap must still end, and keep the phase near.
    TEST(CostasLoop, HugeFrequencyLimitCannotHangTheWrap)
    {
        CostasBlock b;
        b.set_cfg("freq_limit", 1e30);
        b.set_cfg("loop_bw", 1e3);
        Feeder<complex_t, complex_t> f(b);
        // Neighbouring floats near 1e20 are about 8.8e12 apart, so subtracting 2π changes nothing
        // and a wrap by repeated subtraction would never finish. The value must be written after
        // any init, since that sets the frequency back to 0.
        b.loop.freq = 1e20f;
        std::vector<complex_t> x(1000);
        for (int i = 0; i < 1000; i++)
            x[i] = complex_t(std::cos(2.0f * i), std::sin(2.0f * i));
        f.push(x);
        EXPECT_EQ(f.all().size(), 1000u);
        EXPECT_TRUE(std::isfinite(b.loop.phase));
        EXPECT_LE(std::fabs(b.loop.phase), 2 * M_PI);
    }

    TEST(CostasLoop, FastLoopClampsItsFrequencyEverySixtyFifthSample)
    {
        dsp::CostasLoopPhasor l;
        l.reset(0.05f, 0.001f);
        l.order = 2;
        // A carrier far beyond the limit keeps pushing the frequency up between clamps.
        std::vector<complex_t> x(130), y(130);
        for (int i = 0; i < 130; i++)
            x[i] = complex_t(std::cos(0.05f * i), std::sin(0.05f * i));
        // After 64 samples no clamp has run yet, so the frequency is not at the limit of 0.001.
        // The next call continues with the 65th sample, which must bring it down to the limit or
        // below.
        l.process(x.data(), 64, y.data());
        EXPECT_NE(l.freq, 0.001f);
        l.process(x.data() + 64, 1, y.data());
        EXPECT_LE(l.freq, 0.001f);
        if (l.freq == 0.001f)
        {
            // When the clamp has set the frequency, the stored rotation must match it: a turn by
            // -0.001 per sample, hence the negated sine. A stale phasor would keep turning at the
            // old rate.
            EXPECT_FLOAT_EQ(l.freq_phasor.real, std::cos(0.001f));
            EXPECT_FLOAT_EQ(l.freq_phasor.imag, -std::sin(0.001f));
        }
    }

    // GNU Radio's costas_loop_cc on the same input (tests/data/flowgraph/sync/make_sync_reference.py):
    // the derotated samples and the frequency trace, sample by sample.
    TEST(CostasLoop, MatchesGnuRadioOnBpskQpskAnd8psk)
    {
        for (int order : {2, 4, 8})
        {
            SCOPED_TRACE(order);
            auto in = read_file<complex_t>("costas" + std::to_string(order) + "_in.cf32");
            auto ref = read_file<complex_t>("costas" + std::to_string(order) + "_gr_out.cf32");
            auto ref_freq = read_file<float>("costas" + std::to_string(order) + "_gr_freq.f32");
            ASSERT_EQ(in.size(), ref.size());

            dsp::CostasLoop trig;
            trig.reset(0.02f, 1.0f);
            trig.order = order;
            dsp::CostasLoopPhasor fast;
            fast.reset(0.02f, 1.0f);
            fast.order = order;
            // fast_tail is the angle of the fast output times the conjugate of the reference.
            // Magnitude drops out of it, and two phases on either side of ±π do not look a full
            // turn apart.
            double worst_trig = 0, worst_trig_freq = 0, worst_fast_freq = 0, fast_tail = 0;
            for (size_t i = 0; i < in.size(); i++)
            {
                complex_t a, b;
                // One sample per call lets the frequency be read after each step and set against
                // the reference trace.
                trig.process(&in[i], 1, &a);
                fast.process(&in[i], 1, &b);
                worst_trig = std::max<double>(worst_trig, std::abs(std::complex<float>(a.real - ref[i].real, a.imag - ref[i].imag)));
                worst_trig_freq = std::max<double>(worst_trig_freq, std::fabs(trig.freq - ref_freq[i]));
                worst_fast_freq = std::max<double>(worst_fast_freq, std::fabs(fast.freq - ref_freq[i]));
                // Its magnitude drifts between renormalisations by design; the angle must agree.
                if (i >= in.size() / 2)
                    fast_tail = std::max<double>(fast_tail, std::fabs(std::arg(std::complex<float>(b.real, b.imag) * std::conj(std::complex<float>(ref[i].real, ref[i].imag)))));
            }
            EXPECT_LT(worst_trig, 1e-4);
            EXPECT_LT(worst_trig_freq, 1e-5);
            // The phasor loop's small-angle steps differ slightly; it must follow the same lock.
            EXPECT_LT(worst_fast_freq, 2e-3);
            EXPECT_LT(fast_tail, 0.02);
        }
    }

    TEST(CostasLoop, BlockMatchesTheKernelAcrossBuffersAndRestarts)
    {
        auto in = read_file<complex_t>("costas4_in.cf32");
        auto ref = read_file<complex_t>("costas4_gr_out.cf32");
        CostasBlock b;
        // Bandwidth and order are those of the kernel test above, so the same GNU Radio output
        // serves as reference for the block.
        b.set_cfg("loop_bw", 0.02);
        b.set_cfg("order", 4);
        Feeder<complex_t, complex_t> f(b);
        for (size_t at = 0; at < in.size(); at += 700)
            f.push(std::vector<complex_t>(in.begin() + at, in.begin() + std::min(in.size(), at + 700)), 700);
        auto out = f.all();
        ASSERT_EQ(out.size(), in.size());
        // 97 shares no factor with the buffer length of 700, so the compared samples fall at
        // changing places within the buffers.
        for (size_t i = 0; i < out.size(); i += 97)
            EXPECT_NEAR(out[i].real, ref[i].real, 1e-4) << i;
        EXPECT_NEAR(b.get_cfg("freq").get<double>(), -0.02, 2e-3);
        EXPECT_TRUE(f.end());
        EXPECT_EQ(f.received.back().type, TERMINATOR_PROPAGATE);
        b.init(); // a new start begins from phase and frequency 0
        EXPECT_EQ(b.get_cfg("freq").get<double>(), 0.0);
    }
} // namespace
