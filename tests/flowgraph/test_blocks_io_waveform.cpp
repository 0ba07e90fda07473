// The test tone: frequency by spectral peak, phase running on across buffer edges.

#include "dsp/io/waveform.h"
#include "support/error_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <complex>

using namespace corvane::ndsp;

namespace
{
    // Runs a generator for `total` samples and stops it properly.
    template <typename T>
    std::vector<T> generate(WaveformBlock<T> &gen, size_t total, std::vector<uint32_t> *sizes = nullptr)
    {
        // The calling thread is the stream's consumer: it copies the samples out before returning
        // a buffer, because the generator may refill it from then on.
        BlockIO out = gen.get_output(0, 4);
        gen.start();
        std::vector<T> got;
        // Whole buffers are appended, so the result can overshoot and is cut at the end: 200
        // samples from buffers of 64 take four buffers, 256 samples.
        while (got.size() < total)
        {
            DSPBuffer b;
            out.stream->filled_queue.wait_dequeue(b);
            got.insert(got.end(), b.samples<T>(), b.samples<T>() + b.size);
            if (sizes)
                sizes->push_back(b.size);
            out.stream->free_queue.wait_enqueue(b);
        }
        // Stopping runs on its own thread while this one keeps draining, so a generator waiting
        // for a free buffer can still get one and reach its terminator.
        std::thread stopper([&] { gen.stop(true); });
        while (true)
        {
            DSPBuffer b;
            out.stream->filled_queue.wait_dequeue(b);
            // Read before the buffer goes back, after which it no longer belongs to this thread.
            bool end = b.is_terminator();
            out.stream->free_queue.wait_enqueue(b);
            if (end)
                break;
        }
        stopper.join();
        got.resize(total);
        return got;
    }

    // Index of the strongest bin of a plain DFT.
    int peakBin(const std::vector<complex_t> &x)
    {
        const size_t n = x.size();
        int best = 0;
        double best_power = -1;
        for (size_t k = 0; k < n; k++)
        {
            std::complex<double> acc = 0;
            // The phase repeats every n steps of k * i, so the remainder keeps the angle within
            // one turn and its rounding error small.
            for (size_t i = 0; i < n; i++)
                acc += std::complex<double>(x[i].real, x[i].imag) * std::polar(1.0, -2 * M_PI * (double)((k * i) % n) / n);
            // Starting from -1 lets bin 0 win even with no power, and on a tie the lower bin
            // stays.
            if (std::norm(acc) > best_power)
                best_power = std::norm(acc), best = (int)k;
        }
        return best;
    }
} // namespace

TEST(WaveformBlock, ToneAtTheSetFrequencyAndContinuousAcrossBuffers)
{
    struct Case
    {
        float freq;
        // Bins are 48000 / 512 = 93.75 Hz wide: 3000 Hz falls on 32, -6000 Hz on -64, which wraps
        // to 448, and 23906.25 Hz on 255, the last below half the sample rate.
        int bin; // of a 512-point DFT at 48 kHz
    } cases[] = {{3000, 32}, {-6000, 512 - 64}, {0, 0}, {23906.25f, 255}};
    for (const auto &c : cases)
    {
        WaveformBlock<complex_t> gen;
        gen.set_cfg("samprate", 48000);
        gen.set_cfg("freq", c.freq);
        gen.set_cfg("amp", 0.5);
        gen.set_cfg("bufs", 100); // 3000 Hz x 100 / 48000 is not whole: a restart would jump
        std::vector<uint32_t> sizes;
        // 512 samples take six buffers of 100, so the continuity check below crosses five buffer
        // edges.
        std::vector<complex_t> x = generate(gen, 512, &sizes);
        EXPECT_EQ(sizes[0], 100u);
        EXPECT_EQ(peakBin(x), c.bin) << c.freq;

        // Rotation from one sample to the next, for example pi / 8 at 3000 Hz; a negative
        // frequency turns the other way.
        std::complex<double> step = std::polar(1.0, 2 * M_PI * c.freq / 48000.0);
        for (size_t i = 0; i + 1 < x.size(); i++)
        {
            std::complex<double> predicted = std::complex<double>(x[i].real, x[i].imag) * step;
            ASSERT_NEAR(std::abs(predicted - std::complex<double>(x[i + 1].real, x[i + 1].imag)), 0.0, 1e-5) << "jump before sample " << i + 1;
            ASSERT_NEAR(std::abs(std::complex<double>(x[i].real, x[i].imag)), 0.5, 1e-5);
        }
    }
}

TEST(WaveformBlock, RealKindsPhaseAndSettings)
{
    struct Case
    {
        const char *kind;
        float phase;
        // Amplitude 2 times the function at the starting phase: the sine at pi / 2 gives 2, the
        // cosine at -pi gives -2.
        float first;
    } cases[] = {{"cosine", 0, 2.0f}, {"sine", 0, 0.0f}, {"sine", (float)M_PI / 2, 2.0f}, {"cosine", (float)(-M_PI), -2.0f}};
    for (const auto &c : cases)
    {
        // Neither frequency nor sample rate is set, so the period checked below rests on the
        // defaults.
        WaveformBlock<float> gen;
        gen.set_cfg("waveform", c.kind);
        gen.set_cfg("phase", c.phase);
        gen.set_cfg("amp", 2.0);
        gen.set_cfg("bufs", 64);
        std::vector<float> x = generate(gen, 200);
        EXPECT_NEAR(x[0], c.first, 1e-5) << c.kind << " " << c.phase;
        // 10 kHz at 48 kHz: the sample 24 later is the same (5 whole periods).
        for (size_t i = 0; i + 24 < x.size(); i++)
            ASSERT_NEAR(x[i + 24], x[i], 1e-4) << i;
    }

    WaveformBlock<float> gen;
    EXPECT_EQ(gen.block_id, "waveform_f");
    EXPECT_EQ(WaveformBlock<complex_t>().block_id, "waveform_c");
    auto list = gen.get_cfg_list();
    EXPECT_EQ(list["waveform"]["type"], "string");
    EXPECT_EQ(list["waveform"]["list"], nlohmann::json({"cosine", "sine"}));
    EXPECT_EQ(list.begin().key(), "waveform");
    EXPECT_THROW(gen.set_cfg("waveform", "square"), corvane::corvane_exception_t);
    EXPECT_THROW(gen.set_cfg("bufs", 0), corvane::corvane_exception_t);
    EXPECT_THROW(gen.set_cfg("samprate", 0), corvane::corvane_exception_t);
    // The refused settings above left the defaults untouched.
    EXPECT_EQ(gen.get_cfg("waveform"), "cosine");
    EXPECT_EQ(gen.get_cfg("bufs"), 8192);
    EXPECT_EQ(test_support::error_of([&] { gen.get_cfg("volume"); }), "volume");
}

// The noise floor alone (amplitude 0): white, sigma 1e-6 / sqrt(2), the same on both parts.
TEST(WaveformBlock, NoiseFloorSigma)
{
    WaveformBlock<complex_t> gen;
    gen.set_cfg("amp", 0.0);
    std::vector<complex_t> x = generate(gen, 1 << 16);
    double power = 0, lag1 = 0;
    for (size_t i = 0; i < x.size(); i++)
    {
        // Both parts carry the same value, so the sums below need the real part alone.
        ASSERT_EQ(x[i].real, x[i].imag);
        power += (double)x[i].real * x[i].real;
        if (i > 0)
            lag1 += (double)x[i].real * x[i - 1].real;
    }
    // Root mean square relative to 1e-6 / sqrt(2), within 3 %.
    EXPECT_NEAR(std::sqrt(power / x.size()) / 7.0710678e-7, 1.0, 0.03);
    // Correlation of neighbouring samples relative to the power. For 65536 independent samples it
    // scatters by about 1 / 256 = 0.004, so 0.03 leaves ample room.
    EXPECT_LT(std::fabs(lag1 / power), 0.03) << "not white";
}
