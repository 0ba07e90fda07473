// FIR, decimating FIR and FFT filter against scipy.signal.lfilter, fed in odd pieces.

#include "common/dsp/filter/fft_filter.h"
#include "common/dsp/filter/fir.h"
#include "common/dsp/filter/firdes.h"
#include "dsp/reference.h"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <random>

using namespace dsp;

namespace
{
    // Buffer sizes that are neither multiples of 8 nor of the filters' internal slices.
    const std::vector<int> odd_pieces = {1, 7, 13, 250, 3, 1029, 9, 4097, 61};

    // Feeds the input to step in consecutive pieces, cycling through odd_pieces, and joins what
    // comes out. step takes input, count and output and returns how many samples it wrote, at most
    // n + out_extra + 1. For 1500 samples the pieces are 1, 7, 13, 250, 3, 1029, 9 and the last
    // 188. The joined output matches a single run only if the filter carries its history from
    // piece to piece.
    template <typename T, typename Fn>
    std::vector<T> in_pieces(const std::vector<T> &input, Fn &&step, size_t out_extra = 0)
    {
        std::vector<T> out;
        size_t pos = 0;
        for (size_t k = 0; pos < input.size(); k++)
        {
            size_t n = std::min<size_t>(odd_pieces[k % odd_pieces.size()], input.size() - pos);
            // A block filter can release samples held from earlier pieces, so its callers pass a
            // block length as out_extra.
            std::vector<T> piece(n + out_extra + 1);
            int produced = step(input.data() + pos, (int)n, piece.data());
            piece.resize(produced);
            out.insert(out.end(), piece.begin(), piece.end());
            pos += n;
        }
        return out;
    }

    // The seed makes the signal repeatable. Its exact values may differ between standard
    // libraries, which does no harm because the expected output is computed from the same signal.
    std::vector<complex_t> random_complex(size_t n, unsigned seed)
    {
        std::mt19937 rng(seed);
        std::normal_distribution<float> g;
        std::vector<complex_t> v(n);
        for (auto &s : v)
            s = complex_t(g(rng), g(rng));
        return v;
    }

    // Computes y[i] = Σ taps[k] · x[i − k] in double precision. The bound k <= i treats samples
    // before the start as zero, like a filter with empty history: taps {1, 2} on real parts 3, 4
    // give 3 and 4 + 2 · 3 = 10.
    std::vector<complex_t> direct_convolution(const std::vector<complex_t> &x, const std::vector<float> &taps)
    {
        std::vector<complex_t> y(x.size());
        for (size_t i = 0; i < x.size(); i++)
        {
            double re = 0, im = 0;
            for (size_t k = 0; k < taps.size() && k <= i; k++)
            {
                re += (double)taps[k] * x[i - k].real;
                im += (double)taps[k] * x[i - k].imag;
            }
            y[i] = complex_t(re, im);
        }
        return y;
    }
} // namespace

TEST(Fir, ComplexAndRealMatchScipyAcrossOddBuffers)
{
    dsp_test::with_each_kernel([&] {
        const auto &ref = dsp_test::reference()["fir"];
        const auto taps = dsp_test::floats(ref["taps"]);
        const auto x = dsp_test::complexes(ref["input"]);
        const auto expected = dsp_test::complexes(ref["output"]);

        FIRFilter<complex_t> fir(taps);
        auto y = in_pieces(x, [&](const complex_t *in, int n, complex_t *out) { fir.filter(in, out, n); return n; });
        ASSERT_EQ(y.size(), expected.size());
        EXPECT_LT(dsp_test::relative_error(y, expected), 1e-6);

        // In place, in one call.
        std::vector<complex_t> inplace = x;
        // A new filter is needed: the first one still holds the end of x as history, which would
        // leak into the first outputs here.
        FIRFilter<complex_t> fir2(taps);
        fir2.filter(inplace.data(), inplace.data(), (int)inplace.size());
        EXPECT_LT(dsp_test::relative_error(inplace, expected), 1e-6);

        const auto xr = dsp_test::floats(ref["input_real"]);
        const auto expected_r = dsp_test::floats(ref["output_real"]);
        FIRFilter<float> firr(taps);
        auto yr = in_pieces(xr, [&](const float *in, int n, float *out) { firr.filter(in, out, n); return n; });
        EXPECT_LT(dsp_test::relative_error(yr, expected_r), 1e-6);
    });
}

TEST(Fir, ComplexTapsMultiplyAsComplexNumbers)
{
    // Complex band-pass taps on a complex stream, against the direct sum in double precision
    // (what numpy.convolve gives).
    auto taps = firdes::complex_band_pass(1, 48000, 2000, 9000, 1500);
    auto x = random_complex(5000, 11);
    std::vector<complex_t> expected(x.size());
    for (size_t i = 0; i < x.size(); i++)
    {
        // Both cross terms of the complex product count here, so a filter that conjugated the taps
        // or dropped their imaginary parts would miss the limit.
        std::complex<double> acc = 0;
        for (size_t k = 0; k < taps.size() && k <= i; k++)
            acc += std::complex<double>(taps[k].real, taps[k].imag) * std::complex<double>(x[i - k].real, x[i - k].imag);
        expected[i] = complex_t(acc.real(), acc.imag());
    }
    dsp_test::with_each_kernel([&] {
        FIRFilter<complex_t, complex_t> fir(taps);
        auto y = in_pieces(x, [&](const complex_t *in, int n, complex_t *out) { fir.filter(in, out, n); return n; });
        EXPECT_LT(dsp_test::relative_error(y, expected), 1e-5);
    });
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_THROW((FIRFilter<complex_t, complex_t>({})), std::invalid_argument);

    FFTFilter fast(taps, 512);
    auto z = in_pieces(x, [&](const complex_t *in, int n, complex_t *out) { return fast.process(in, n, out); }, fast.block_length());
    std::vector<complex_t> rest(fast.block_length());
    // flush hands out what process still held, at most one block; without it z would be shorter
    // than expected.
    rest.resize(fast.flush(rest.data()));
    z.insert(z.end(), rest.begin(), rest.end());
    ASSERT_EQ(z.size(), expected.size());
    EXPECT_LT(dsp_test::relative_error(z, expected), 1e-5);

    dsp_test::with_each_kernel([&] {
        for (int d : {1, 3, 8})
        {
            DecimatingFIRFilter<complex_t, complex_t> dec(taps, d);
            auto y = in_pieces(x, [&](const complex_t *in, int n, complex_t *out) { return dec.process(in, n, out); });
            std::vector<complex_t> every_dth;
            // The first output belongs to sample 0, so the count is the length divided by d,
            // rounded up: 5000 samples at d = 3 give 1667.
            for (size_t i = 0; i < expected.size(); i += d)
                every_dth.push_back(expected[i]);
            ASSERT_EQ(y.size(), every_dth.size());
            EXPECT_LT(dsp_test::relative_error(y, every_dth), 1e-5) << d;
        }
    });
}

TEST(Fir, DecimatingKeepsEveryDthOutputFromTheFirst)
{
    dsp_test::with_each_kernel([&] {
        const auto &ref = dsp_test::reference()["fir"];
        const auto taps = dsp_test::floats(ref["taps"]);
        const auto x = dsp_test::complexes(ref["input"]);
        const auto full = dsp_test::complexes(ref["output"]);
        const auto xr = dsp_test::floats(ref["input_real"]);
        const auto full_r = dsp_test::floats(ref["output_real"]);

        // 4500 is longer than the 1500-sample reference, so only sample 0 comes out and the
        // remaining pieces must return zero samples.
        for (int d : {1, 2, 5, 7, 4500})
        {
            SCOPED_TRACE(d);
            std::vector<complex_t> expected;
            std::vector<float> expected_r;
            for (size_t i = 0; i < full.size(); i += d)
            {
                expected.push_back(full[i]);
                // full_r is read with the bounds of full, so the two reference outputs must have
                // equal length.
                expected_r.push_back(full_r[i]);
            }
            DecimatingFIRFilter<complex_t> dec(taps, d);
            auto y = in_pieces(x, [&](const complex_t *in, int n, complex_t *out) { return dec.process(in, n, out); });
            ASSERT_EQ(y.size(), expected.size());
            EXPECT_LT(dsp_test::relative_error(y, expected), 1e-6);

            DecimatingFIRFilter<float> decr(taps, d);
            auto yr = in_pieces(xr, [&](const float *in, int n, float *out) { return decr.process(in, n, out); });
            ASSERT_EQ(yr.size(), expected_r.size());
            EXPECT_LT(dsp_test::relative_error(yr, expected_r), 1e-6);
        }
    });
}

TEST(Fir, DecimatingPhaseCarriesAcrossShortBuffers)
{
    // D = 3 on buffers of 10: outputs at indices 0, 3, 6, 9, then 2, 5, 8 of the second.
    DecimatingFIRFilter<float> dec({1.0f}, 3);
    std::vector<float> a(10), b(10), out(11);
    for (int i = 0; i < 10; i++)
    {
        a[i] = (float)i;
        b[i] = (float)(10 + i);
    }
    // The single tap of 1 copies its input, so the values show which indices were kept. After 9
    // the next is 12, which is index 2 of the second buffer.
    ASSERT_EQ(dec.process(a.data(), 10, out.data()), 4);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), (std::vector<float>{0, 3, 6, 9}));
    ASSERT_EQ(dec.process(b.data(), 10, out.data()), 3);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 3), (std::vector<float>{12, 15, 18}));
    // A decimation longer than the buffer: nothing now, the phase keeps advancing.
    DecimatingFIRFilter<float> sparse({1.0f}, 25);
    // The six calls yield 1, 0, 1, 0, 0 and 1 samples.
    int total = 0;
    for (int k = 0; k < 6; k++)
        total += sparse.process(a.data(), 10, out.data());
    EXPECT_EQ(total, 3); // samples 0, 25 and 50 of 60
    EXPECT_EQ(dec.process(a.data(), 0, out.data()), 0);

    // In place, as the power-of-two decimator runs its stages: the input is read before
    // any output lands on it.
    const auto &ref = dsp_test::reference()["fir"];
    auto x = dsp_test::complexes(ref["input"]);
    auto expected = dsp_test::complexes(ref["output"]);
    DecimatingFIRFilter<complex_t> half(dsp_test::floats(ref["taps"]), 2);
    int n = half.process(x.data(), (int)x.size(), x.data());
    ASSERT_EQ(n, 750);
    for (int i = 0; i < n; i++)
        ASSERT_LT((x[i] - expected[2 * i]).abs(), 1e-4) << i;
}

TEST(Fir, ImpulseYieldsTapsAndShortFiltersAgree)
{
    const std::vector<float> taps = {0.5f, -1.25f, 2.0f};
    std::vector<complex_t> x(20);
    // An impulse of 1 − j makes output k equal taps[k] · (1 − j), which tests both components and
    // their signs. The taps 0.5, −1.25 and 2 are exact in binary, so exact equality can be asked
    // for.
    x[0] = complex_t(1, -1);
    FIRFilter<complex_t> three(taps);
    std::vector<float> taps4 = taps;
    // A trailing zero tap changes the length but not the response, so both filters must agree
    // exactly.
    taps4.push_back(0.0f);
    FIRFilter<complex_t> four(taps4);
    std::vector<complex_t> y3(20), y4(20);
    for (int i = 0; i < 20; i++) // one sample at a time
    {
        // In calls this short, outputs 1 and 2 come only from history kept by the filter.
        three.filter(&x[i], &y3[i], 1);
        four.filter(&x[i], &y4[i], 1);
    }
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(y3[k], complex_t(taps[k], -taps[k]));
    for (int k = 3; k < 20; k++)
        EXPECT_EQ(y3[k], complex_t(0, 0));
    EXPECT_EQ(y3, y4);

    // Empty buffers change nothing.
    three.filter(x.data(), y3.data(), 0);
    EXPECT_EQ(y3[0], complex_t(taps[0], -taps[0]));

    EXPECT_THROW(FIRFilter<float>({}), std::invalid_argument);
    EXPECT_THROW(DecimatingFIRFilter<float>({1}, 0), std::invalid_argument);
    EXPECT_THROW(DecimatingFIRFilter<float>({1}, -3), std::invalid_argument);
}

TEST(Fir, NaNInputStaysWithinTheFilterLength)
{
    FIRFilter<float> fir({1, 1, 1});
    std::vector<float> x(10, 1.0f), y(10);
    // Three taps carry x[2] into outputs 2, 3 and 4; output 5 uses samples 3 to 5 only. A running
    // sum that adds the newest sample and subtracts the oldest would stay NaN to the end.
    x[2] = NAN;
    fir.filter(x.data(), y.data(), 10);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(std::isnan(y[i]), i >= 2 && i <= 4) << i;
}

TEST(FftFilter, SizeRuleAndFraming)
{
    struct Case
    {
        int ntaps, fft;
    };
    // The cases fit 200 times the tap count rounded up to a power of two: 17 goes to 32 and 6400,
    // 33 to 64 and 12800.
    for (Case c : {Case{1, 200}, Case{2, 400}, Case{3, 800}, Case{4, 800}, Case{17, 6400}, Case{31, 6400}, Case{33, 12800}, Case{64, 12800}})
        EXPECT_EQ(FFTFilter::legacy_block_fft_size(c.ntaps), c.fft) << c.ntaps;
    EXPECT_EQ(FFTFilter::default_fft_size(1), 1024);
    EXPECT_EQ(FFTFilter::default_fft_size(1000), 4096);
    EXPECT_THROW(FFTFilter::default_fft_size(0), std::invalid_argument);

    // A block holds fft − ntaps + 1 samples, so that circular convolution does not wrap: 6400 − 31
    // + 1 = 6370.
    FFTFilter f(std::vector<float>(31, 1.0f / 31), FFTFilter::legacy_block_fft_size(31));
    EXPECT_EQ(f.block_length(), 6370);
    std::vector<complex_t> in(6370, complex_t(1, 0)), out(6370 * 2);
    // A buffer of exactly one block is not more than a block: nothing comes out yet.
    EXPECT_EQ(f.process(in.data(), 6370, out.data()), 0);
    // One block is waiting; each further one makes 12740, more than a block, so one is released
    // and 6370 remain waiting.
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(f.process(in.data(), 6370, out.data()), 6370);

    FFTFilter two(std::vector<float>{1.0f, 1.0f}, FFTFilter::legacy_block_fft_size(2));
    EXPECT_EQ(two.fft_size(), 400);
    EXPECT_EQ(two.block_length(), 399);
    EXPECT_THROW(FFTFilter(std::vector<float>{}), std::invalid_argument);
    EXPECT_THROW(FFTFilter(std::vector<complex_t>{}), std::invalid_argument);
    // Ten taps leave no room in 8 points: 8 − 10 + 1 is negative.
    EXPECT_THROW(FFTFilter(std::vector<float>(10, 1.0f), 8), std::invalid_argument);
}

TEST(FftFilter, MatchesScipyAndTheDirectFir)
{
    const auto &ref = dsp_test::reference()["fir"];
    const auto taps = dsp_test::floats(ref["taps"]);
    const auto x = dsp_test::complexes(ref["input"]);
    const auto expected = dsp_test::complexes(ref["output"]);

    // A small transform so the 1500 samples span many blocks.
    FFTFilter small(taps, 64);
    auto y = in_pieces(x, [&](const complex_t *in, int n, complex_t *out) { return small.process(in, n, out); }, small.block_length());
    ASSERT_GE(y.size(), x.size() - 2 * small.block_length());
    // The samples still waiting at the end come out with flush: as many outputs as inputs.
    std::vector<complex_t> rest(small.block_length());
    rest.resize(small.flush(rest.data()));
    y.insert(y.end(), rest.begin(), rest.end());
    ASSERT_EQ(y.size(), expected.size());
    EXPECT_LT(dsp_test::relative_error(y, expected), 1e-5);
    EXPECT_EQ(small.flush(rest.data()), 0);

    // The legacy block's size with 200 taps (51200 points), against a direct convolution in
    // double precision.
    std::mt19937 rng(3);
    // Random taps have no symmetry, so a filter that applied them in reverse would be caught.
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> long_taps(200);
    for (auto &t : long_taps)
        t = u(rng);
    auto signal = random_complex(3 * 51200, 9);
    FFTFilter big(long_taps, FFTFilter::legacy_block_fft_size(200));
    auto z = in_pieces(signal, [&](const complex_t *in, int n, complex_t *out) { return big.process(in, n, out); }, big.block_length());
    // A block is 51200 − 200 + 1 = 51001 samples. Three make 153003; the remaining 597 are fewer
    // than a block and stay inside.
    ASSERT_EQ(z.size(), 3u * big.block_length()); // 153600 samples hold more than three blocks of 51001
    auto direct = direct_convolution(signal, long_taps);
    // There is no flush here, so the direct result is cut to the released samples.
    direct.resize(z.size());
    EXPECT_LT(dsp_test::relative_error(z, direct), 1e-5);
}
