// Clock recovery has no bit-exact reference: RRC-shaped BPSK and QPSK with a clock error go
// through the matched filter and each loop, which must lock onto the symbol rate and deliver
// clean symbols.

#include "common/dsp/demod/clock_recovery.h"
#include "common/dsp/filter/fir.h"
#include "common/dsp/filter/firdes.h"
#include "dsp/reference.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>

using namespace dsp;

namespace
{
    // Continuous-time root-raised-cosine pulse, t in symbols.
    double rrc(double t, double alpha)
    {
        if (std::fabs(t) < 1e-9)
            return 1 - alpha + 4 * alpha / M_PI;
        if (std::fabs(std::fabs(t) - 1 / (4 * alpha)) < 1e-9)
            return alpha / std::sqrt(2.0) * ((1 + 2 / M_PI) * std::sin(M_PI / (4 * alpha)) + (1 - 2 / M_PI) * std::cos(M_PI / (4 * alpha)));
        return (std::sin(M_PI * t * (1 - alpha)) + 4 * alpha * t * std::cos(M_PI * t * (1 + alpha))) /
               (M_PI * t * (1 - 16 * alpha * alpha * t * t));
    }

    struct Shaped
    {
        std::vector<complex_t> samples;
        std::vector<complex_t> symbols;
    };

    // Symbols sent at sps · (1 + ppm·1e-6) samples each, RRC-shaped (alpha 0.35), then
    // matched-filtered with our own RRC taps.
    Shaped make_signal(bool qpsk, double sps, double ppm, int nsym, unsigned seed)
    {
        const double alpha = 0.35;
        std::mt19937 rng(seed);
        Shaped s;
        for (int i = 0; i < nsym; i++)
        {
            float re = (rng() & 1) ? 1.0f : -1.0f;
            float im = qpsk ? ((rng() & 1) ? 1.0f : -1.0f) : 0.0f;
            s.symbols.emplace_back(qpsk ? re / std::sqrt(2.0f) : re, qpsk ? im / std::sqrt(2.0f) : 0.0f);
        }
        const double period = sps * (1 + ppm * 1e-6);
        const int nsamples = (int)(nsym * period);
        std::vector<complex_t> tx(nsamples);
        for (int k = 0; k < nsamples; k++)
        {
            const double t = k / period; // in symbols
            double re = 0, im = 0;
            for (int n = std::max(0, (int)t - 8); n <= std::min(nsym - 1, (int)t + 8); n++)
            {
                double g = rrc(t - n, alpha);
                re += g * s.symbols[n].real;
                im += g * s.symbols[n].imag;
            }
            tx[k] = complex_t(re, im);
        }
        auto taps = firdes::root_raised_cosine(1.0 / sps, sps, 1.0, alpha, (int)(16 * sps) | 1);
        FIRFilter<complex_t> matched(taps);
        s.samples.resize(nsamples);
        matched.filter(tx.data(), s.samples.data(), nsamples);
        return s;
    }

    // Error vector magnitude of the last symbols against the nearest ideal point, after
    // scaling by the mean magnitude.
    double evm(const std::vector<complex_t> &y, size_t skip, bool qpsk)
    {
        double mag = 0;
        for (size_t i = skip; i < y.size(); i++)
            mag += y[i].abs();
        mag /= (y.size() - skip);
        double err = 0;
        for (size_t i = skip; i < y.size(); i++)
        {
            complex_t v = y[i] / mag;
            complex_t ideal = qpsk ? complex_t(v.real > 0 ? 1 : -1, v.imag > 0 ? 1 : -1) / std::sqrt(2.0f) : complex_t(v.real > 0 ? 1 : -1, 0);
            err += (v - ideal).norm();
        }
        return std::sqrt(err / (y.size() - skip));
    }

    template <typename Recovery, typename T>
    std::vector<T> run_in_buffers(Recovery &r, const std::vector<T> &in, std::vector<float> *omegas = nullptr)
    {
        std::vector<T> out;
        std::vector<T> piece(4096);
        for (size_t pos = 0; pos < in.size(); pos += 1000)
        {
            int n = (int)std::min<size_t>(1000, in.size() - pos);
            int produced = r.process(in.data() + pos, n, piece.data(), (int)piece.size());
            out.insert(out.end(), piece.begin(), piece.begin() + produced);
            if (omegas)
                omegas->push_back(r.omega());
        }
        return out;
    }
} // namespace

TEST(ClockRecovery, LoopsLockOntoRrcSignalsWithClockError)
{
    dsp_test::with_each_kernel([&] {
        struct Case
        {
            const char *loop;
            bool qpsk;
            double sps;
        };
        const Case cases[] = {
            {"mm", false, 2.0}, {"mm", false, 2.5751}, {"mm", false, 4.0}, {"mm", true, 2.0}, {"mm", true, 2.5751}, {"mm", true, 4.0},
            {"gardner", false, 2.0}, {"gardner", false, 2.5751}, {"gardner", false, 4.0}, {"gardner", true, 2.0}, {"gardner", true, 2.5751},
            {"gardner", true, 4.0}, {"mm_float", false, 2.5751}, {"gardner_float", false, 4.0}, {"mm_bpsk", false, 2.5751},
        };
        const int nsym = 12000;
        for (const Case &c : cases)
        {
            SCOPED_TRACE(std::string(c.loop) + (c.qpsk ? " qpsk " : " bpsk ") + std::to_string(c.sps));
            // Start a little off the true rate and phase, as a receiver would.
            const double true_omega = c.sps * (1 + 100e-6);
            auto signal = make_signal(c.qpsk, c.sps, 100, nsym, 7);
            // The Gardner detector's slope per sample of timing error falls with the samples per
            // symbol: its gain grows with them to keep the loop bandwidth per symbol.
            const bool gardner = std::string(c.loop).find("gardner") == 0;
            const float mu_gain = gardner ? 0.025f * (float)c.sps : 0.05f;
            ClockRecoverySettings settings{(float)(c.sps * 1.003), 0.25f * mu_gain * mu_gain, 0.3f, mu_gain, 0.005f, 128, 8};

            std::vector<complex_t> out;
            std::vector<float> omegas;
            const std::string loop = c.loop;
            if (loop == "mm" || loop == "mm_bpsk")
            {
                MMClockRecovery<complex_t> mm(settings);
                mm.bpsk_mode = loop == "mm_bpsk";
                out = run_in_buffers(mm, signal.samples, &omegas);
            }
            else if (loop == "gardner")
            {
                GardnerClockRecovery<complex_t> g(settings);
                out = run_in_buffers(g, signal.samples, &omegas);
            }
            else
            {
                std::vector<float> real(signal.samples.size());
                for (size_t i = 0; i < real.size(); i++)
                    real[i] = signal.samples[i].real;
                std::vector<float> y;
                if (loop == "mm_float")
                {
                    MMClockRecovery<float> mm(settings);
                    y = run_in_buffers(mm, real, &omegas);
                }
                else
                {
                    GardnerClockRecovery<float> g(settings);
                    y = run_in_buffers(g, real, &omegas);
                }
                for (float v : y)
                    out.emplace_back(v, 0.0f);
            }

            ASSERT_NEAR((double)out.size(), nsym, nsym * 0.01);
            double mean_omega = 0;
            const size_t tail = omegas.size() / 2;
            for (size_t i = tail; i < omegas.size(); i++)
                mean_omega += omegas[i];
            mean_omega /= (omegas.size() - tail);
            EXPECT_NEAR(mean_omega, true_omega, true_omega * 0.001);
            EXPECT_LT(evm(out, out.size() / 2, c.qpsk), 0.05); // locked runs measure 0.004 to 0.02
        }
    });
}

TEST(ClockRecovery, LoopStateStaysBounded)
{
    std::mt19937 rng(5);
    std::normal_distribution<float> g(0, 30); // wild input: errors far beyond ±1 before clipping
    std::vector<complex_t> noise(20000);
    for (auto &s : noise)
        s = complex_t(g(rng), g(rng));
    noise[500] = complex_t(NAN, NAN);
    noise[501] = complex_t(INFINITY, -INFINITY);

    for (float limit : {0.0f, 0.01f, 0.2f})
    {
        ClockRecoverySettings s{3.3f, 0.05f, 0.5f, 0.3f, limit};
        MMClockRecovery<complex_t> mm(s);
        GardnerClockRecovery<complex_t> gardner(s);
        std::vector<complex_t> out(20000);
        for (int pos = 0; pos < 20000; pos += 777)
        {
            int n = std::min(777, 20000 - pos);
            mm.process(noise.data() + pos, n, out.data(), (int)out.size());
            gardner.process(noise.data() + pos, n, out.data(), (int)out.size());
            for (float e : {mm.last_error(), gardner.last_error()})
                EXPECT_TRUE(e >= -1 && e <= 1) << e;
            for (float w : {mm.omega(), gardner.omega()})
                EXPECT_TRUE(w >= 3.3f * (1 - limit) - 1e-5f && w <= 3.3f * (1 + limit) + 1e-5f) << w;
            EXPECT_TRUE(mm.mu() >= 0 && mm.mu() < 1);
            EXPECT_TRUE(gardner.mu() >= 0 && gardner.mu() < 1);
        }
        if (limit == 0)
        {
            EXPECT_EQ(mm.omega(), 3.3f);
        }
    }
}

TEST(ClockRecovery, BufferEdges)
{
    ClockRecoverySettings s{10.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    MMClockRecovery<float> mm(s);
    std::vector<float> in(25, 1.0f), out(100);
    // Nothing read: no output, state untouched.
    EXPECT_EQ(mm.process(in.data(), 0, out.data(), 100), 0);
    EXPECT_EQ(mm.process(in.data(), -1, out.data(), 100), 0);
    EXPECT_EQ(mm.offset(), 0);
    // 25 samples at 10 per symbol: symbols at 0, 10, 20; the next is due at 30, 5 into the next buffer.
    EXPECT_EQ(mm.process(in.data(), 25, out.data(), 100), 3);
    EXPECT_EQ(mm.offset(), 5);
    // A buffer shorter than the distance to the next symbol yields nothing and carries on.
    EXPECT_EQ(mm.process(in.data(), 3, out.data(), 100), 0);
    EXPECT_EQ(mm.offset(), 2);
    // The output cap ends the call; the next buffer starts afresh at its first sample.
    EXPECT_EQ(mm.process(in.data(), 25, out.data(), 1), 1);
    EXPECT_EQ(mm.offset(), 0);

    EXPECT_THROW(MMClockRecovery<float>({0.0f, 0, 0, 0, 0}), std::invalid_argument);
    EXPECT_THROW(MMClockRecovery<float>({-2.0f, 0, 0, 0, 0}), std::invalid_argument);
    EXPECT_THROW(GardnerClockRecovery<float>({2.0f, 0, 0, 0, 1.0f}), std::invalid_argument);
    EXPECT_THROW(GardnerClockRecovery<float>({NAN, 0, 0, 0, 0}), std::invalid_argument);
    EXPECT_THROW(MMClockRecovery<complex_t>({2.0f, 0, 0, 0, 0, 0, 8}), std::invalid_argument);
    EXPECT_THROW(MMClockRecovery<complex_t>({2.0f, 0, 0, 0, 0, 32, 0}), std::invalid_argument);
}

TEST(ClockRecovery, GardnerHandlesLargeOmegaWithoutLeavingItsHistory)
{
    // 60 samples per symbol: the half-symbol window reaches 30 samples back, beyond the
    // customary 20 of history.
    ClockRecoverySettings s{60.0f, 0.001f, 0.5f, 0.01f, 0.1f};
    GardnerClockRecovery<float> g(s);
    std::vector<float> in(6000), out(200);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = ((i / 60) % 2) ? 1.0f : -1.0f;
    int produced = 0;
    for (int pos = 0; pos < 6000; pos += 1500)
        produced += g.process(in.data() + pos, 1500, out.data(), 200);
    EXPECT_NEAR(produced, 100, 2);
}

TEST(ClockRecovery, MuellerMullerRingKeepsItsOwnSteps)
{
    // A ramp makes each interpolated value a measure of its sampling position. Within a ring
    // the steps stay at the ring's omega even though the loop moves omega every symbol.
    ClockRecoverySettings s{4.0f, 0.2f, 0.0f, 0.0f, 0.5f};
    MMClockRecovery<complex_t> mm(s);
    std::vector<complex_t> ramp(200), out(100);
    for (size_t i = 0; i < ramp.size(); i++)
        ramp[i] = complex_t((float)i, (float)i);
    int n = mm.process(ramp.data(), 200, out.data(), 100);
    ASSERT_GT(n, 12);
    const float step = out[2].real - out[1].real;
    for (int j = 2; j < 8; j++)
        EXPECT_NEAR(out[j].real - out[j - 1].real, step, 1e-2) << j;
    EXPECT_GT(std::fabs((out[9].real - out[8].real) - step), 0.05);
}

TEST(ClockRecovery, ZeroCrossingLocksToMidSymbol)
{
    std::mt19937 rng(2);
    std::vector<float> in;
    std::vector<float> symbols;
    for (int i = 0; i < 400; i++)
    {
        float v = (rng() & 1) ? 1.0f : -1.0f;
        symbols.push_back(v);
        for (int k = 0; k < 10; k++)
            in.push_back(v);
    }
    in.insert(in.begin(), 3, symbols[0]); // start three samples into a symbol
    ZeroCrossingRecovery zc(10, 0.2f);
    std::vector<float> out(in.size());
    int n = zc.process(in.data(), (int)in.size(), out.data());
    EXPECT_NEAR(n, 400, 2);
    for (int i = 100; i < n; i++)
        EXPECT_EQ(std::fabs(out[i]), 1.0f) << i; // never on a transition once locked

    // Zeros never cross; the first input is compared with 0 (non-negative).
    ZeroCrossingRecovery quiet(4, 0.5f);
    std::vector<float> zeros(8, 0.0f), o(8);
    EXPECT_EQ(quiet.process(zeros.data(), 8, o.data()), 2);
    EXPECT_FLOAT_EQ(quiet.counter(), 0.0f);
    // One sample per symbol: every input is an output.
    ZeroCrossingRecovery every(1, 0.1f);
    std::vector<float> alt = {1, -1, 1, -1, 1};
    EXPECT_EQ(every.process(alt.data(), 5, o.data()), 5);
    EXPECT_THROW(ZeroCrossingRecovery(0, 0.1f), std::invalid_argument);
}
