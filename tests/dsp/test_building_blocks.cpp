// Demodulator building blocks, de-emphasis and the GFSK modulator: numpy formulas and the
// same GFSK chain built in GNU Radio.

#include "common/dsp/demod/building_blocks.h"
#include "common/dsp/demod/gfsk_mod.h"
#include "dsp/reference.h"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <random>

using namespace dsp;

namespace
{
    // Unit-variance Gaussian samples, the same on each run for a given seed. Which of the two
    // draws becomes the real part is up to the compiler, as argument order is unspecified in C++;
    // the tests stay valid because they compute their expected values from these same samples.
    std::vector<complex_t> random_complex(size_t n, unsigned seed)
    {
        std::mt19937 rng(seed);
        std::normal_distribution<float> g;
        std::vector<complex_t> v(n);
        for (auto &s : v)
            s = complex_t(g(rng), g(rng));
        return v;
    }
} // namespace

TEST(BuildingBlocks, DelayOneImagIsSeamlessAcrossBuffers)
{
    auto x = random_complex(50, 1);
    DelayOneImag d;
    std::vector<complex_t> y = x;
    // x keeps the untouched input for the comparison, since the call overwrites y as it reads it.
    d.process(y.data(), y.data(), 17); // in place
    // y[16] already holds x[15].imag by now, so the right value for y[17], x[16].imag, can only
    // come from what d kept from the first call.
    d.process(y.data() + 17, y.data() + 17, 33);
    EXPECT_EQ(y[0], complex_t(x[0].real, 0.0f));
    for (int j = 1; j < 50; j++)
        EXPECT_EQ(y[j], complex_t(x[j].real, x[j - 1].imag)) << j;
}

TEST(BuildingBlocks, PmToBpskKeepsQuadratureAndMixesTheSubcarrierDown)
{
    auto x = random_complex(400, 2);
    struct Case
    {
        float samplerate, subcarrier;
    };
    // Subcarrier 0 means no rotation, and 12000 at 48000 turns a quarter circle per sample. Only
    // the third case shows a phase that restarts at a buffer edge: 100 samples are 25 whole turns
    // at 12000 / 48000 but about 3.28 turns at 65536 / 2e6.
    for (Case c : {Case{48000, 0}, Case{48000, 12000}, Case{2e6f, 65536}})
    {
        PMToBPSKMixer pm(c.samplerate, c.subcarrier);
        std::vector<complex_t> y(400);
        for (int pos = 0; pos < 400; pos += 100)
            pm.process(x.data() + pos, y.data() + pos, 100);
        // k runs over the whole signal, so the expected mixer phase is continuous over the four
        // calls.
        for (int k = 0; k < 400; k++)
        {
            // numpy: 1j * x.imag * exp(-2j·π·f/fs·k)
            std::complex<double> expected = std::complex<double>(0, x[k].imag) * std::polar(1.0, -2 * M_PI * c.subcarrier / c.samplerate * k);
            EXPECT_NEAR(y[k].real, expected.real(), 1e-4) << k;
            EXPECT_NEAR(y[k].imag, expected.imag(), 1e-4) << k;
        }
    }
    EXPECT_THROW(PMToBPSKMixer(0, 1000), std::invalid_argument);
}

TEST(BuildingBlocks, QuadratureDemodIsThePhaseStepOverTheGain)
{
    auto x = random_complex(1000, 3);
    QuadratureDemod q(2.0f);
    std::vector<float> y(1000);
    // An empty call must leave the stored previous sample alone: the loop below still expects the
    // first output to be measured against (1, 0).
    EXPECT_EQ(q.process(x.data(), 0, y.data()), 0);
    int pos = 0;
    // The sizes add up to 1000. The buffer of one sample has no neighbour inside it, so its phase
    // step needs the sample saved from the call before.
    for (int n : {1, 7, 500, 492})
    {
        EXPECT_EQ(q.process(x.data() + pos, n, y.data() + pos), n);
        pos += n;
    }
    for (int k = 0; k < 1000; k++)
    {
        // numpy: angle(x[1:] * conj(x[:-1])) / gain, the first against (1, 0)
        std::complex<double> prev = k ? std::complex<double>(x[k - 1]) : std::complex<double>(1, 0);
        double expected = std::arg(std::complex<double>(x[k]) * std::conj(prev)) / 2.0;
        // Dividing by the gain of 2 moves a step of ±π to ±π/2, which is why the comparison is
        // with π/2. There a tiny rounding difference flips the sign and the result jumps from one
        // end to the other.
        if (std::fabs(std::fabs(expected) - M_PI / 2) < 1e-3)
            continue; // ±π steps: the sign is rounding's choice
        EXPECT_NEAR(y[k], expected, 1e-4) << k;
    }

    // A tone at f gives 2πf / fs / gain on every sample, the first one included.
    QuadratureDemod tone(0.5f);
    // The tone starts one step in, at k + 1, so that its first sample is already one step away
    // from the initial (1, 0). Each output is then 0.1309 / 0.5 = 0.2618.
    std::vector<complex_t> t(64);
    for (int k = 0; k < 64; k++)
        t[k] = std::polar(1.0f, (float)(2 * M_PI * 1000.0 / 48000 * (k + 1)));
    tone.process(t.data(), 64, y.data());
    for (int k = 0; k < 64; k++)
        EXPECT_NEAR(y[k], 2 * M_PI * 1000.0 / 48000 / 0.5, 1e-4);

    // The demodulator divides by the gain, so 0 and NaN are refused both at construction and when
    // the gain is changed later.
    EXPECT_THROW(QuadratureDemod(0.0f), std::invalid_argument);
    EXPECT_THROW(q.set_gain(NAN), std::invalid_argument);
}

TEST(BuildingBlocks, DeEmphasisIsAFirstOrderSmoother)
{
    DeEmphasis<float> d(48000, 75e-6);
    // The value follows from dt / (tau + dt): dt is 1 / 48000 = 20.83 µs, and 20.83 / (75 + 20.83)
    // = 0.2174.
    EXPECT_NEAR(d.alpha(), 0.2174, 1e-4);
    std::mt19937 rng(4);
    std::normal_distribution<float> g;
    std::vector<float> x(300), y(300);
    for (auto &v : x)
        v = g(rng);
    // Two calls against one unbroken recurrence below: the smoother's last output has to carry
    // over at sample 100.
    d.process(x.data(), y.data(), 100);
    d.process(x.data() + 100, y.data() + 100, 200);
    // scipy: lfilter([alpha], [1, alpha − 1], x)
    double state = 0;
    for (int i = 0; i < 300; i++)
    {
        state = d.alpha() * x[i] + (1 - d.alpha()) * state;
        EXPECT_NEAR(y[i], state, 1e-5);
    }
    // With tau 0 the formula gives alpha = dt / dt = 1, so no part of the old state remains and
    // the output can be compared exactly.
    DeEmphasis<complex_t> dc(48000, 0); // tau 0 passes everything through
    complex_t c(1, -2), out;
    dc.process(&c, &out, 1);
    EXPECT_EQ(out, c);
    EXPECT_THROW(DeEmphasis<float>(0, 75e-6), std::invalid_argument);
    EXPECT_THROW(DeEmphasis<float>(48000, -1), std::invalid_argument);
}

TEST(Gfsk, MatchesTheGnuRadioChain)
{
    const auto &ref = dsp_test::reference()["gfsk"];
    GFSKModulator mod(ref["sensitivity"].get<float>(), ref["bt"].get<float>(), ref["ntaps"].get<float>());
    EXPECT_LT(dsp_test::relative_error(mod.taps(), dsp_test::floats(ref["taps"])), 1e-6);

    const auto symbols = ref["symbols"].get<std::vector<float>>();
    const auto expected = dsp_test::complexes(ref["output"]);
    ASSERT_EQ(expected.size(), 2 * symbols.size());
    std::vector<complex_t> out(2 * symbols.size());
    // Each symbol gives two samples, so 37 symbols fill out[0] to out[73] and the second call
    // writes from 74. Filter history and phase both have to survive the cut.
    mod.process(symbols.data(), 37, out.data());
    mod.process(symbols.data() + 37, (int)symbols.size() - 37, out.data() + 74);
    // GNU Radio's modulator steps the phase before it outputs, ours after: ours lags by one.
    for (size_t i = 0; i + 1 < out.size(); i++)
    {
        EXPECT_NEAR(out[i + 1].real, expected[i].real, 2e-4) << i;
        EXPECT_NEAR(out[i + 1].imag, expected[i].imag, 2e-4) << i;
    }
    // Frequency modulation changes only the phase, so the magnitude stays 1. This is also the only
    // check on out[0], which the shifted comparison above leaves out.
    for (auto s : out)
        EXPECT_NEAR(s.abs(), 1.0f, 1e-5);
}

TEST(Gfsk, ConstantInputIsASingleTone)
{
    for (float level : {1.0f, -1.0f})
    {
        GFSKModulator mod(0.4f, 0.5f, 4.9f); // 4 Gaussian taps
        std::vector<float> symbols(40, level);
        std::vector<complex_t> out(80);
        mod.process(symbols.data(), 40, out.data());
        // The first samples are skipped because the filter still holds its initial history there.
        // Once it is full of one level, each output sample turns by sensitivity times level, +0.4
        // or -0.4 rad, which holds only if the taps pass a constant unchanged.
        for (int i = 20; i < 79; i++)
            EXPECT_NEAR(std::arg(std::complex<float>(out[i + 1]) * std::conj(std::complex<float>(out[i]))), 0.4f * level, 1e-5);
    }
    // Half a tap leaves no whole tap to filter with, as 4.9 above leaves 4.
    EXPECT_THROW(GFSKModulator(0.4f, 0.5f, 0.5f), std::invalid_argument);
    GFSKModulator mod(0.4f, 0.5f, 4);
    // The NaN is the second of ten symbols and the check reads the very last sample. The filter
    // has moved past it by then, but a NaN added to the running phase would stay there for good.
    std::vector<float> bad = {1, NAN, 1, 1, 1, 1, 1, 1, 1, 1};
    std::vector<complex_t> out(20);
    mod.process(bad.data(), 10, out.data());
    EXPECT_TRUE(std::isfinite(out[19].real)) << "a NaN symbol must not silence the rest of the stream";
}
