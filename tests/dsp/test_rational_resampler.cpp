// Rational resampler against scipy.signal.upfirdn, and its exact cases.

#include "common/dsp/resamp/rational_resampler.h"
#include "core/exception.h"
#include "dsp/reference_files.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace dsp;

namespace
{
    std::vector<float> run_in_pieces(RationalResamplerBlock<float> &r, const std::vector<float> &x, std::vector<int> pieces)
    {
        std::vector<float> out;
        size_t pos = 0;
        for (size_t k = 0; pos < x.size(); k++)
        {
            int n = std::min<int>(pieces[k % pieces.size()], (int)(x.size() - pos));
            std::vector<float> piece(r.max_outputs(n));
            int m = r.process(x.data() + pos, n, piece.data());
            out.insert(out.end(), piece.begin(), piece.begin() + m);
            pos += n;
        }
        return out;
    }
} // namespace

// upfirdn(h, x, L, M) with non-symmetric taps: our resampler applies its taps last to
// first, so it is given h reversed; the output then equals scipy's up to a whole delay.
TEST(RationalResampler, EqualsUpfirdnUpToTheDelay)
{
    std::vector<float> x(64), h(11);
    for (int k = 0; k < 64; k++)
        x[k] = (float)(std::sin(0.37 * k) + 0.25 * std::cos(1.3 * k) + 0.001 * k);
    for (int j = 0; j < 11; j++)
        h[j] = (float)(1.0 / (j + 1) - 0.05 * j);
    std::vector<float> reversed(h.rbegin(), h.rend());

    auto lines = dsp_test::read_lines("resampler_reference.txt");
    int cases = 0;
    for (size_t i = 0; i + 1 < lines.size(); i += 2)
    {
        int L = std::stoi(lines[i][1]), M = std::stoi(lines[i][2]);
        std::vector<double> ref;
        for (size_t w = 1; w < lines[i + 1].size(); w++)
            ref.push_back(std::stod(lines[i + 1][w]));

        // Zeros after the reversed taps delay the output by as many input-rate-times-L steps;
        // pad to whole branches and a whole number of output steps, so the delay is whole
        // samples at the output rate.
        std::vector<float> taps = reversed;
        while (taps.size() % L != 0 || (taps.size() - reversed.size()) % M != 0)
            taps.push_back(0.0f);
        RationalResamplerBlock<float> r(nullptr, L, M, taps);
        std::vector<float> padded = x;
        padded.resize(x.size() + 40, 0.0f); // flush the filter
        auto ours = run_in_pieces(r, padded, {5, 1, 13, 7});

        int found = -1;
        for (int d = 0; d < 30 && found < 0; d++)
        {
            bool match = true;
            for (size_t k = 0; k < ref.size() && match; k++)
                match = k + d < ours.size() && std::fabs(ours[k + d] - ref[k]) < 1e-5;
            if (match)
                found = d;
        }
        EXPECT_GE(found, 0) << "L " << L << " M " << M;
        cases++;
    }
    EXPECT_EQ(cases, 7);
}

TEST(RationalResampler, ReducesAndRefusesRatios)
{
    RationalResamplerBlock<complex_t> a(nullptr, 6, 4);
    EXPECT_EQ(a.getInterpolation(), 3);
    EXPECT_EQ(a.getDecimation(), 2);
    RationalResamplerBlock<float> b(nullptr, 48000, 60000);
    EXPECT_EQ(b.getInterpolation(), 4);
    EXPECT_EQ(b.getDecimation(), 5);
    for (auto [L, M] : {std::pair{0u, 3u}, {3u, 0u}, {0u, 0u}})
    {
        try
        {
            RationalResamplerBlock<float> r(nullptr, L, M);
            ADD_FAILURE() << "accepted " << L << "/" << M;
        }
        catch (const corvane::corvane_exception_t &e)
        {
            EXPECT_STREQ(e.std::runtime_error::what(), "Rational resampler ratio must be non-zero!");
        }
    }
}

TEST(RationalResampler, ExactCases)
{
    // L = 2, M = 1, taps {a, b, c, d}: an impulse gives d, c, b, a, then 0.
    RationalResamplerBlock<float> imp(nullptr, 2, 1, {1, 2, 3, 4});
    std::vector<float> x = {1, 0, 0, 0}, y(16);
    int n = imp.process(x.data(), 4, y.data());
    ASSERT_EQ(n, 8);
    EXPECT_EQ(std::vector<float>(y.begin(), y.begin() + 5), (std::vector<float>{4, 3, 2, 1, 0}));

    // L = 3, M = 2, 4 samples: 6 outputs, then phase 0 and offset 0.
    RationalResamplerBlock<float> r32(nullptr, 3, 2, std::vector<float>(9, 1.0f));
    EXPECT_EQ(r32.process(x.data(), 4, y.data()), 6);
    EXPECT_EQ(r32.getPhase(), 0);
    EXPECT_EQ(r32.getOffset(), 0);

    // L = 1, M = 3, 10 samples: 4 outputs, the next call starts at offset 2.
    RationalResamplerBlock<float> r13(nullptr, 1, 3, {1.0f});
    std::vector<float> ramp(10);
    for (int i = 0; i < 10; i++)
        ramp[i] = (float)i;
    EXPECT_EQ(r13.process(ramp.data(), 10, y.data()), 4);
    EXPECT_EQ(std::vector<float>(y.begin(), y.begin() + 4), (std::vector<float>{0, 3, 6, 9}));
    EXPECT_EQ(r13.getOffset(), 2);

    // L = M = 1 with taps {1}: a copy, in place too.
    RationalResamplerBlock<float> id(nullptr, 1, 1, {1.0f});
    std::vector<float> same = ramp;
    EXPECT_EQ(id.process(same.data(), 10, same.data()), 10);
    EXPECT_EQ(same, ramp);

    // Without taps even 1:1 designs a low-pass rather than passing through.
    RationalResamplerBlock<float> designed(nullptr, 1, 1);
    EXPECT_GT(designed.getBank().ntaps, 1);
}

TEST(RationalResampler, LongStreamsKeepTheExactRatioWhateverTheBuffers)
{
    std::vector<float> x(30000);
    for (size_t i = 0; i < x.size(); i++)
        x[i] = (float)std::sin(0.001 * i * i);
    RationalResamplerBlock<float> whole(nullptr, 4, 5), pieces(nullptr, 4, 5);
    auto a = run_in_pieces(whole, x, {30000});
    auto b = run_in_pieces(pieces, x, {1, 999, 17, 4096, 3});
    EXPECT_EQ(a.size(), 24000u);
    EXPECT_EQ(a, b);
}

TEST(RationalResampler, InterpolatingBlockSplitsWhatDoesNotFitOneBuffer)
{
    auto input = std::make_shared<stream<complex_t>>();
    auto r = std::make_shared<RationalResamplerBlock<complex_t>>(input, 3, 1);
    r->start();
    const int n = input->bufferSize / 2;
    for (int i = 0; i < n; i++)
        input->writeBuffer[i] = complex_t(1, 0);
    std::thread writer([&] {
        input->commit(n);
        input->stopWriter();
    });
    long long total = 0;
    for (int got; (got = r->output_stream->read()) >= 0;)
    {
        EXPECT_LE(got, r->output_stream->bufferSize);
        total += got;
        r->output_stream->flush();
    }
    writer.join();
    r->stop();
    EXPECT_EQ(total, 3LL * n);
}
