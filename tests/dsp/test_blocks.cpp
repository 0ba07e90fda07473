// The legacy blocks around the kernels: samples go in through a stream in odd buffers, come
// out of the block's own thread, and equal what the kernel gives on the whole signal.

#include "common/dsp/buffer_size.h"
#include "common/dsp/demod/demod_blocks.h"
#include "common/dsp/fft/fft_pan_block.h"
#include "common/dsp/filter/filter_blocks.h"
#include "common/dsp/filter/firdes.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <thread>

using namespace dsp;

namespace
{
    // Small stream buffers keep the test light; set before any stream exists.
    const bool small_buffers = [] {
        setDefaultBufferSize(16384);
        return true;
    }();

    template <typename T>
    std::vector<T> random_samples(size_t n, unsigned seed)
    {
        std::mt19937 rng(seed);
        std::normal_distribution<float> g;
        std::vector<T> v(n);
        for (auto &s : v)
        {
            if constexpr (std::is_same_v<T, complex_t>)
                s = complex_t(g(rng), g(rng));
            else
                s = g(rng);
        }
        return v;
    }

    // Writes `input` into `in` in odd buffer sizes from a thread of its own, ends the stream,
    // and collects everything the block emits until its output ends too.
    template <typename IN, typename OUT, typename BlockT>
    std::vector<OUT> run_block(BlockT &block, std::shared_ptr<stream<IN>> in, const std::vector<IN> &input)
    {
        block.start();
        std::thread writer([&] {
            const int sizes[] = {1, 977, 16384, 13, 4099};
            size_t pos = 0;
            for (int k = 0; pos < input.size(); k++)
            {
                int n = (int)std::min<size_t>(sizes[k % 5], input.size() - pos);
                std::memcpy(in->writeBuffer, input.data() + pos, sizeof(IN) * n);
                in->commit(n);
                pos += n;
            }
            in->stopWriter();
        });
        std::vector<OUT> out;
        int n;
        while ((n = block.output_stream->read()) >= 0)
        {
            out.insert(out.end(), block.output_stream->readBuffer, block.output_stream->readBuffer + n);
            block.output_stream->flush();
        }
        writer.join();
        block.stop();
        return out;
    }
} // namespace

TEST(LegacyBlocks, FilterBlocksEqualTheirKernels)
{
    ASSERT_TRUE(small_buffers);
    auto x = random_samples<complex_t>(60000, 1);
    auto taps = firdes::low_pass(1, 1, 0.1, 0.05);

    std::vector<complex_t> expected(x.size());
    FIRFilter<complex_t>(taps).filter(x.data(), expected.data(), (int)x.size());

    auto in = std::make_shared<stream<complex_t>>();
    auto fir = std::make_shared<FIRBlock<complex_t>>(in, taps);
    // Within rounding: where the stream's buffers end depends on thread timing, and the
    // kernel sums the outputs that straddle an edge in another order.
    auto filtered = run_block<complex_t, complex_t>(*fir, in, x);
    ASSERT_EQ(filtered.size(), expected.size());
    for (size_t i = 0; i < filtered.size(); i++)
        ASSERT_NEAR((filtered[i] - expected[i]).abs(), 0, 1e-5) << i;

    auto in2 = std::make_shared<stream<complex_t>>();
    auto dec = std::make_shared<DecimatingFIRBlock<complex_t>>(in2, taps, 3);
    auto decimated = run_block<complex_t, complex_t>(*dec, in2, x);
    ASSERT_EQ(decimated.size(), 20000u);
    for (size_t i = 0; i < decimated.size(); i++)
        ASSERT_NEAR((decimated[i] - expected[3 * i]).abs(), 0, 1e-5) << i;

    // The FFT filter's output is as long as its input, the tail included.
    auto in3 = std::make_shared<stream<complex_t>>();
    auto fft = std::make_shared<FFTFilterBlock<complex_t>>(in3, std::vector<float>(taps.begin(), taps.begin() + 31));
    auto fast = run_block<complex_t, complex_t>(*fft, in3, x);
    std::vector<complex_t> direct(x.size());
    FIRFilter<complex_t>(std::vector<float>(taps.begin(), taps.begin() + 31)).filter(x.data(), direct.data(), (int)x.size());
    ASSERT_EQ(fast.size(), x.size());
    for (size_t i = 0; i < fast.size(); i += 97)
        ASSERT_NEAR((fast[i] - direct[i]).abs(), 0, 1e-4) << i;
    EXPECT_THROW(FFTFilterBlock<complex_t>(in3, std::vector<float>(20000, 1.0f)), std::invalid_argument);

    auto xf = random_samples<float>(30000, 2);
    std::vector<float> expected_f(xf.size());
    DeEmphasis<float>(48000, 75e-6).process(xf.data(), expected_f.data(), (int)xf.size());
    auto inf = std::make_shared<stream<float>>();
    auto de = std::make_shared<DeEmphasisBlock<float>>(inf, 48000, 75e-6);
    EXPECT_EQ((run_block<float, float>(*de, inf, xf)), expected_f);
}

TEST(LegacyBlocks, DemodBlocksEqualTheirKernels)
{
    auto x = random_samples<complex_t>(40000, 3);

    // The recovery re-anchors its rings at every buffer, so its output depends on how the
    // stream was cut: only the symbol count and the mode are compared here.
    auto in = std::make_shared<stream<complex_t>>();
    auto block = std::make_shared<MMClockRecoveryBlock<complex_t>>(in, 2.5f, 0.001f, 0.5f, 0.05f, 0.005f);
    block->bpsk_mode = true;
    auto symbols = run_block<complex_t, complex_t>(*block, in, x);
    EXPECT_NEAR((double)symbols.size(), 16000, 200);
    EXPECT_TRUE(block->recovery.bpsk_mode);

    std::vector<float> demod_expected(x.size());
    QuadratureDemod(0.5f).process(x.data(), (int)x.size(), demod_expected.data());
    auto in2 = std::make_shared<stream<complex_t>>();
    auto quad = std::make_shared<QuadratureDemodBlock>(in2, 0.5f);
    auto demod = run_block<complex_t, float>(*quad, in2, x);
    ASSERT_EQ(demod.size(), x.size());
    for (size_t i = 0; i < demod.size(); i++)
        ASSERT_NEAR(demod[i], demod_expected[i], 1e-5) << i;

    auto in3 = std::make_shared<stream<complex_t>>();
    auto delay = std::make_shared<DelayOneImagBlock>(in3);
    auto delayed = run_block<complex_t, complex_t>(*delay, in3, x);
    ASSERT_EQ(delayed.size(), x.size());
    for (size_t j = 1; j < x.size(); j++)
        ASSERT_EQ(delayed[j], complex_t(x[j].real, x[j - 1].imag));

    auto in4 = std::make_shared<stream<complex_t>>();
    auto pm = std::make_shared<PMToBPSK>(in4, 48000, 0);
    auto mixed = run_block<complex_t, complex_t>(*pm, in4, x);
    ASSERT_EQ(mixed.size(), x.size());
    EXPECT_EQ(mixed[123], complex_t(0, x[123].imag));
}

TEST(LegacyBlocks, GfskModulatorAndSpectrumBlock)
{
    auto symbols = random_samples<float>(20000, 4);
    auto in = std::make_shared<stream<float>>();
    GFSKMod mod(in, 0.5f, 0.35f, 8);
    auto out = run_block<float, complex_t>(mod, in, symbols);
    ASSERT_EQ(out.size(), 40000u);
    for (auto s : out)
        ASSERT_NEAR(s.abs(), 1.0f, 1e-5);

    auto in2 = std::make_shared<stream<complex_t>>();
    auto pan = std::make_shared<FFTPanBlock>(in2);
    pan->set_fft_settings(1024, 48000, 10); // one spectrum per 4800 samples
    int spectra = 0;
    pan->on_fft = [&](float *) { spectra++; };
    auto x = random_samples<complex_t>(48001, 5);
    run_block<complex_t, float>(*pan, in2, x);
    EXPECT_EQ(spectra, 10);
}
