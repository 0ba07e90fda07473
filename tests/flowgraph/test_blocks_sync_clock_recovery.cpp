/*
 * Tests symbol timing recovery: the Mueller and Müller loops, the Gardner loop, and two simpler
 * loops. A Feeder pushes sample buffers into a block and collects the symbols, after which the
 * tests look at the symbol count and at loop fields such as cur_omega. Synthetic waves check
 * counts, limits and odd input, while raised-cosine BPSK read from files is measured against GNU
 * Radio figures. Loop state carries over from push to push, so many tests cut their input into
 * pieces on purpose.
 */
#include "blocks_sync_harness.h"
#include "dsp/clock_recovery/clock_recovery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace sync_test;

namespace
{
    TEST(MMClockRecovery, ConfigurationDefaultsAndConversions)
    {
        MMClockRecoveryBlock<complex_t> b;
        std::vector<std::string> keys;
        // ordered_json keeps insertion order, so the comparison below pins the order of the keys
        // as well as their names.
        nlohmann::ordered_json list = b.get_cfg_list();
        for (auto &[k, v] : list.items())
            keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"omega", "omegaGain", "mu", "muGain", "omegaLimit", "nfilt", "ntaps"}));
        EXPECT_EQ(b.get_cfg("omegaGain").get<double>(), 1.8922499293694273e-05);
        EXPECT_EQ(b.get_cfg("nfilt"), 128);
        // Integer settings drop the fraction (8.9 reads back as 8) and a bool counts as a number
        // (true becomes 1.0). A string throws, and the earlier value must survive that.
        EXPECT_EQ(b.set_cfg("ntaps", 8.9), 0);
        EXPECT_EQ(b.get_cfg("ntaps"), 8);
        EXPECT_EQ(b.set_cfg("omega", true), 0);
        EXPECT_EQ(b.get_cfg("omega").get<double>(), 1.0);
        EXPECT_THROW(b.set_cfg("omega", "two"), nlohmann::json::type_error);
        EXPECT_EQ(b.get_cfg("omega").get<double>(), 1.0);
        try
        {
            b.set_cfg("gain", 1);
            FAIL();
        }
        catch (corvane::corvane_exception_t &e)
        {
            // rfind with position 0 can match only at the start, so the message has to begin with
            // the offending key.
            EXPECT_EQ(std::string(e.what()).rfind("gain => ", 0), 0u);
        }
        EXPECT_THROW(b.get_cfg("gain"), corvane::corvane_exception_t);
        EXPECT_EQ(MMClockRecoveryBlock<float>().block_id, "clock_recovery_mm_ff");
        EXPECT_EQ(b.block_id, "clock_recovery_mm_cc");
    }

    // Real-valued alternating symbols at exactly two samples per symbol: about one symbol per
    // two samples, the count varying by one from buffer to buffer, the period inside its band.
    TEST(MMClockRecovery, TwoSamplesPerSymbolAcrossBuffers)
    {
        MMClockRecoveryBlock<float> b;
        b.set_cfg("omega", 2);
        Feeder<float, float> f(b);
        std::vector<float> x(1000);
        // One cosine cycle takes four samples, so symbols of two samples alternate in sign. 1000
        // samples are 250 whole cycles, which lets the same vector be pushed again without a phase
        // jump.
        for (int i = 0; i < 1000; i++)
            x[i] = std::cos(M_PI / 2 * i + 0.3);
        size_t total = 0;
        for (int n = 0; n < 6; n++)
        {
            f.push(x);
            size_t got = f.buffers.back().size();
            EXPECT_GE(got, 499u);
            EXPECT_LE(got, 501u);
            total += got;
            EXPECT_GE(b.cur_omega, 1.99f);
            EXPECT_LE(b.cur_omega, 2.01f);
        }
        // A buffer may be one symbol off when a symbol falls near its edge, but these differences
        // must cancel out: six errors of one in the same direction would exceed the tolerance of
        // 2.
        EXPECT_NEAR((double)total, 3000.0, 2.0);
    }

    TEST(MMClockRecovery, ShortBufferStillSendsAnEmptyOutputAndDefaultOmegaFillsTheOutput)
    {
        MMClockRecoveryBlock<complex_t> b;
        // With a period of 50 the symbols fall near samples 0, 50 and 100. The two pushes end at
        // sample 70, so the second holds no symbol, yet a SAMPLES buffer of size 0 must still go
        // out.
        b.set_cfg("omega", 50);
        Feeder<complex_t, complex_t> f(b);
        f.push(std::vector<complex_t>(60, complex_t(1, 0)));
        f.push(std::vector<complex_t>(10, complex_t(1, 0)));
        ASSERT_EQ(f.received.size(), 2u);
        EXPECT_EQ(f.received[1].size, 0u);
        EXPECT_EQ(f.received[1].type, SAMPLES);

        // omega 0: the position only moves through the phase correction; the buffer ends when
        // the output holds max_size samples.
        MMClockRecoveryBlock<complex_t> z;
        Feeder<complex_t, complex_t> g(z);
        g.push(std::vector<complex_t>(100, complex_t(0.5f, -0.5f)));
        ASSERT_EQ(g.buffers.size(), 1u);
        EXPECT_EQ(g.buffers[0].size(), 100u);
        EXPECT_EQ(g.received[0].max_size, 100u);
    }

    TEST(MMClockRecovery, TerminatorsOfBothKinds)
    {
        MMClockRecoveryBlock<complex_t> b;
        Feeder<complex_t, complex_t> f(b);
        // Both kinds end the block, so end returns true each time, but only the propagating
        // terminator shows up downstream.
        EXPECT_TRUE(f.end(TERMINATOR_NO_PROPAGATE));
        EXPECT_TRUE(f.received.empty());
        EXPECT_TRUE(f.end(TERMINATOR_PROPAGATE));
        ASSERT_EQ(f.received.size(), 1u);
        EXPECT_EQ(f.received[0].type, TERMINATOR_PROPAGATE);
    }

    TEST(MMClockRecovery, NotANumberInputDoesNotDerailTheLoop)
    {
        MMClockRecoveryBlock<complex_t> b;
        b.set_cfg("omega", 4);
        Feeder<complex_t, complex_t> f(b);
        std::vector<complex_t> x(400, complex_t(1, 0));
        // A sum with NaN is NaN, so one bad sample could stay in the period and the phase for
        // good. Finite values and about 400 / 4 = 100 symbols show that the loop went on working.
        x[100] = complex_t(NAN, NAN);
        f.push(x);
        EXPECT_TRUE(std::isfinite(b.cur_omega));
        EXPECT_TRUE(std::isfinite(b.cur_mu));
        EXPECT_NEAR((double)f.all().size(), 100.0, 3.0);
    }

    // Raised-cosine BPSK with the transmitter clock 100 ppm fast, against GNU Radio's
    // clock_recovery_mm_cc with the same gains (make_sync_reference.py): symbol count,
    // settled period and EVM of the second half.
    TEST(MMClockRecovery, MatchesGnuRadioOnRaisedCosineBpsk)
    {
        // The lambda turns the bytes of the file into a string, so that the reference can be read
        // line by line.
        std::istringstream ref(
            [] {
                auto bytes = read_file<char>("mm_reference.txt");
                return std::string(bytes.begin(), bytes.end());
            }());
        std::string line;
        int cases = 0;
        while (std::getline(ref, line))
        {
            if (line.empty() || line[0] == '#')
                continue;
            double sps, omega_gr, evm_gr;
            size_t count_gr;
            std::istringstream(line) >> sps >> count_gr >> omega_gr >> evm_gr;
            SCOPED_TRACE(sps);
            // The file name is built from the text of the number, not from sps, to keep its digits
            // as written: 2.5751 becomes 2_5751, and a bare 2 becomes 2.0 and then 2_0.
            std::string name = line.substr(0, line.find(' '));
            if (name.find('.') == std::string::npos)
                name += ".0";
            std::replace(name.begin(), name.end(), '.', '_');
            auto in = read_file<complex_t>("mm_sps" + name + "_in.cf32");

            MMClockRecoveryBlock<complex_t> b;
            b.set_cfg("omega", sps);
            Feeder<complex_t, complex_t> f(b);
            for (size_t at = 0; at < in.size(); at += 1024)
                f.push(std::vector<complex_t>(in.begin() + at, in.begin() + std::min(in.size(), at + 1024)), 1024);
            auto out = f.all();
            // GNU Radio leaves the last few symbols of a finite stream unread (it waits for a
            // window beyond the end); otherwise one symbol per period.
            EXPECT_GE(out.size(), count_gr);
            EXPECT_LE((double)out.size(), in.size() / omega_gr + 2);
            EXPECT_NEAR(b.cur_omega, omega_gr, 2e-4);
            double sum = 0;
            size_t n = 0;
            // The first half is left out because the loop is still settling there. Each symbol is
            // compared with the nearer of +1 and -1, and the imaginary part counts fully as error:
            // 0.9 + 0.1i adds 0.01 + 0.01 = 0.02.
            for (size_t i = out.size() / 2; i < out.size(); i++, n++)
            {
                float d = out[i].real > 0 ? 1.0f : -1.0f;
                sum += (out[i].real - d) * (out[i].real - d) + out[i].imag * out[i].imag;
            }
            // The ideal symbols have magnitude 1, so the root of the mean squared error is the EVM
            // without further scaling.
            double evm = std::sqrt(sum / n);
            EXPECT_LT(evm, evm_gr * 1.25 + 0.01) << "GNU Radio " << evm_gr;
            cases++;
        }
        // Without this count, a reference file holding nothing but comments would let the test
        // pass with no comparison made.
        EXPECT_EQ(cases, 3);
    }
} // namespace

namespace
{
    // The Gardner detector on the same raised-cosine BPSK: the clock error is followed to the
    // period GNU Radio's MM settles on, with a constellation as clean.
    TEST(GardnerClockRecovery, FollowsTheClockOfRaisedCosineBpsk)
    {
        // The settled periods lie just below the nominal ones because the transmitter clock is 100
        // ppm fast: 2 * (1 - 0.0001) = 1.9998, close to the 1.999784 in the first row.
        const struct
        {
            const char *file;
            double sps, omega_gr, evm_gr;
        } cases[] = {{"mm_sps2_0_in.cf32", 2.0, 1.999784, 0.03432}, {"mm_sps2_5751_in.cf32", 2.5751, 2.574755, 0.06661}, {"mm_sps4_0_in.cf32", 4.0, 3.999748, 0.09249}};
        for (auto &c : cases)
        {
            SCOPED_TRACE(c.sps);
            auto in = read_file<complex_t>(c.file);
            GardnerClockRecoveryBlock<complex_t> b;
            EXPECT_EQ(b.block_id, "clock_recovery_gardner_cc");
            b.set_cfg("omega", c.sps);
            Feeder<complex_t, complex_t> f(b);
            // Pieces of 1000 samples are no whole number of symbols at a period of 2.5751 (about
            // 388.3), so the position inside a symbol has to survive the buffer change.
            for (size_t at = 0; at < in.size(); at += 1000)
                f.push(std::vector<complex_t>(in.begin() + at, in.begin() + std::min(in.size(), at + 1000)), 1000);
            auto out = f.all();
            EXPECT_NEAR((double)out.size(), in.size() / c.omega_gr, 3.0);
            EXPECT_NEAR(b.cur_omega, c.omega_gr, 3e-4);
            double sum = 0;
            size_t n = 0;
            for (size_t i = out.size() / 2; i < out.size(); i++, n++)
            {
                float d = out[i].real > 0 ? 1.0f : -1.0f;
                sum += (out[i].real - d) * (out[i].real - d) + out[i].imag * out[i].imag;
            }
            // The bound allows some extra noise over the reference: for the first row it is
            // 0.03432 * 1.5 + 0.02, about 0.071.
            EXPECT_LT(std::sqrt(sum / n), c.evm_gr * 1.5 + 0.02);
        }
    }

    // Half of a long period reaches further back than the usual 20 kept samples: the kept
    // history grows with it, so the look-back stays inside it.
    TEST(GardnerClockRecovery, LongPeriodsStayInsideTheKeptHistory)
    {
        GardnerClockRecoveryBlock<float> b;
        EXPECT_EQ(b.block_id, "clock_recovery_gardner_ff");
        // Half of this period is 50 samples of look-back, well beyond 20.
        b.set_cfg("omega", 100);
        Feeder<float, float> f(b);
        // The sine changes sign every 100 samples, once per symbol, and 1000 samples are five
        // whole cycles. The five pushes therefore join without a jump and hold 5000 / 100 = 50
        // symbols.
        std::vector<float> x(1000);
        for (int i = 0; i < 1000; i++)
            x[i] = std::sin(M_PI * i / 100.0);
        for (int n = 0; n < 5; n++)
            f.push(x);
        EXPECT_NEAR((double)f.all().size(), 50.0, 2.0);
        EXPECT_GE(b.cur_omega, 99.5f);
        EXPECT_LE(b.cur_omega, 100.5f);
    }
} // namespace

#include "dsp/clock_recovery/simple_recovery.h"

namespace
{
    TEST(SimpleClockRecovery, GardnerStrobesOnConstantInput)
    {
        // Constant input keeps the error at 0: on-time strobes fall exactly on the 2nd, 6th,
        // 10th sample (t = 1), each giving that sample.
        SimpleGardnerRecoveryBlock b;
        Feeder<complex_t, complex_t> f(b);
        std::vector<int> strobes;
        // Samples go in one at a time, so a growing buffer count tells exactly which input caused
        // a strobe.
        for (int i = 1; i <= 12; i++)
        {
            size_t before = f.buffers.size();
            f.push({complex_t(1, 0.5f)});
            if (f.buffers.size() > before)
            {
                strobes.push_back(i);
                EXPECT_EQ(f.buffers.back()[0].real, 1.0f);
                EXPECT_EQ(f.buffers.back()[0].imag, 0.5f);
            }
        }
        EXPECT_EQ(strobes, (std::vector<int>{2, 6, 10}));
    }

    TEST(SimpleClockRecovery, GardnerRecoversFromANotANumberSample)
    {
        SimpleGardnerRecoveryBlock b;
        b.set_cfg("sps", 2);
        Feeder<complex_t, complex_t> f(b);
        // The sign flips every two samples (-1, -1, 1, 1), which matches the sps of 2, so about
        // 400 / 2 = 200 symbols are due.
        std::vector<complex_t> x(400);
        for (int i = 0; i < 400; i++)
            x[i] = complex_t((i / 2) % 2 ? 1.0f : -1.0f, 0);
        x[50] = complex_t(NAN, 0);
        f.push(x);
        EXPECT_NEAR((double)f.all().size(), 200.0, 3.0);
        // Comparisons with NaN are false, so a countdown that became NaN could never be seen to
        // run out again.
        EXPECT_TRUE(std::isfinite(b.countdown));
    }

    TEST(SimpleClockRecovery, ZeroCrossingTable)
    {
        // Never crossing zero: every 5th sample strobes with the clock at exactly 0, so the
        // output is the sample before it.
        SimpleZeroCrossingRecoveryBlock z;
        Feeder<float, float> f(z);
        // The samples count from 1 to 15, so every output value names its own position: strobes on
        // samples 5, 10 and 15 give 4, 9 and 14.
        std::vector<float> x(15);
        for (int i = 0; i < 15; i++)
            x[i] = 1.0f + i;
        f.push(x);
        EXPECT_EQ(f.all(), (std::vector<float>{4, 9, 14}));

        struct Case
        {
            float last, x, clock_before, sps, clock_after;
        };
        const Case cases[] = {
            {-1, 0, 0, 5, 0.1f * 1.5f + 1}, // a crossing at c = 1: clock −= 0.1·(1 − 2.5)
            {0, 0.5f, 0, 5, 1},             // zero counts as non-negative: no crossing
            {1, -1, 2, 5, 3},               // crossing at mid-symbol leaves the clock
        };
        for (const Case &c : cases)
        {
            // A new block per row and a direct call for one sample isolate a single clock update.
            // In the first row the clock advances from 0 to 1, and the crossing then adds 0.1 *
            // 1.5, giving 1.15.
            SimpleZeroCrossingRecoveryBlock b;
            b.last_sample = c.last;
            b.symbol_clock = c.clock_before;
            float out;
            b.clock_recovery(c.x, out, c.sps, 0.1f);
            EXPECT_FLOAT_EQ(b.symbol_clock, c.clock_after) << c.last << " " << c.x;
        }
    }

    TEST(SimpleClockRecovery, SettingsApplyAtOnceWithoutReset)
    {
        SimpleGardnerRecoveryBlock g;
        SimpleZeroCrossingRecoveryBlock z;
        // Working through the base pointer runs the same checks on both blocks. Neither is started
        // here, so a written value has to be readable at once; 40 is exact as a float, which
        // allows a comparison for equality.
        for (Block *b : std::initializer_list<Block *>{&g, &z})
        {
            nlohmann::ordered_json list = b->get_cfg_list();
            EXPECT_EQ(list.dump(), R"({"sps":{"type":"float"},"alpha":{"type":"float"}})");
            EXPECT_EQ(b->set_cfg("sps", 40.0), 0);
            EXPECT_EQ(b->get_cfg("sps").get<double>(), 40.0);
            EXPECT_THROW(b->set_cfg("alpha", "x"), nlohmann::json::type_error);
            EXPECT_THROW(b->set_cfg("omega", 1), corvane::corvane_exception_t);
            EXPECT_THROW(b->get_cfg("omega"), corvane::corvane_exception_t);
        }
        EXPECT_EQ(g.block_id, "simple_gardner_recovery_c");
        EXPECT_EQ(z.block_id, "simple_zc_recovery_f");
    }
} // namespace

namespace
{
    TEST(FastMMClockRecovery, LinearInterpolationAndAPeriodStepEveryFifthSymbol)
    {
        MMClockRecoveryFastBlock<complex_t> b;
        EXPECT_EQ(b.block_id, "fast_clock_recovery_mm_cc");
        nlohmann::ordered_json list = b.get_cfg_list();
        // The two filter settings are absent here, which leaves five of the seven keys of
        // MMClockRecoveryBlock. They must be refused for reading and for writing, not merely left
        // out of the list.
        EXPECT_EQ(list.size(), 5u);
        EXPECT_FALSE(list.contains("nfilt"));
        for (const char *key : {"nfilt", "ntaps"})
        {
            EXPECT_THROW(b.get_cfg(key), corvane::corvane_exception_t);
            EXPECT_THROW(b.set_cfg(key, 8), corvane::corvane_exception_t);
        }

        b.set_cfg("omega", 4);
        b.set_cfg("mu", 0.25);
        Feeder<complex_t, complex_t> f(b);
        // The first symbol interpolates between the two oldest kept samples (zeros); the
        // window of new samples starts 7 behind, so sample 7 is the first one read.
        std::vector<complex_t> x(64, complex_t(0, 0));
        for (int i = 0; i < 64; i++)
            x[i] = complex_t((i / 4) % 2 ? 1.0f : -1.0f, 0);
        std::vector<float> omegas;
        // Four samples per push at a period of 4 give one symbol each time, so omegas[i] is the
        // period after symbol i + 1. Indices 4, 9 and 14 belong to symbols 5, 10 and 15 and are
        // exempt from the comparison below.
        for (int i = 0; i < 16; i++)
        {
            f.push({x[4 * i], x[4 * i + 1], x[4 * i + 2], x[4 * i + 3]});
            omegas.push_back(b.cur_omega);
        }
        EXPECT_EQ(f.all()[0].real, 0.0f);
        // The period moves only on symbols 5, 10, 15.
        for (int i = 0; i < 16; i++)
            if ((i + 1) % 5 != 0 && i > 0)
                EXPECT_EQ(omegas[i], omegas[i - 1]) << i;

        MMClockRecoveryFastBlock<float> r;
        EXPECT_EQ(r.block_id, "fast_clock_recovery_mm_ff");
        r.set_cfg("omega", 2);
        Feeder<float, float> g(r);
        std::vector<float> y(1000);
        for (int i = 0; i < 1000; i++)
            y[i] = std::cos(M_PI / 2 * i + 0.3);
        g.push(y);
        EXPECT_NEAR((double)g.all().size(), 500.0, 4.0);
        EXPECT_GE(r.cur_omega, 1.99f);
        EXPECT_LE(r.cur_omega, 2.01f);
    }

    TEST(FastMMClockRecovery, InterpolatesAQuarterOfTheWay)
    {
        MMClockRecoveryFastBlock<complex_t> b;
        // A period of 100 puts the second symbol far beyond the 8 samples supplied, so
        // process_symbols must return exactly 1.
        b.set_cfg("omega", 100);
        b.set_cfg("mu", 0.25);
        // There is no Feeder in this test, so it calls init itself before it touches the history.
        b.init();
        // The kept samples lie directly before the place for new ones, and the first symbol is
        // read 7 behind. With mu at 0.25 it lies a quarter of the way from h[0] to h[1]: 1 + 0.25
        // * (2 - 1) = 1.25 and 0 + 0.25 * 4 = 1.
        complex_t *h = b.history_input(8) - 7;
        h[0] = complex_t(1, 0);
        h[1] = complex_t(2, 4);
        std::vector<complex_t> out(8);
        ASSERT_EQ(b.process_symbols(8, out.data(), 8), 1);
        EXPECT_FLOAT_EQ(out[0].real, 1.25f);
        EXPECT_FLOAT_EQ(out[0].imag, 1.0f);
    }

    TEST(FastMMClockRecovery, FollowsTheClockOfRaisedCosineBpsk)
    {
        auto in = read_file<complex_t>("mm_sps4_0_in.cf32");
        MMClockRecoveryFastBlock<complex_t> b;
        b.set_cfg("omega", 4.0);
        Feeder<complex_t, complex_t> f(b);
        // At this period 1024 samples hold slightly more than 256 symbols, so the fraction left at
        // each buffer end must be carried on rather than restarted.
        for (size_t at = 0; at < in.size(); at += 1024)
            f.push(std::vector<complex_t>(in.begin() + at, in.begin() + std::min(in.size(), at + 1024)), 1024);
        EXPECT_NEAR((double)f.all().size(), in.size() / 3.999748, 3.0);
        EXPECT_NEAR(b.cur_omega, 3.999748, 5e-4);
    }
} // namespace
