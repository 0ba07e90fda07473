// Sample conversion, DC removal and the SNR estimators (against GNU Radio's mpsk_snr_est_cc).

#include "common/dsp/convert/conversion.h"
#include "common/dsp/snr/snr_estimator.h"
#include "dsp/reference_files.h"

#include <cmath>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using namespace dsp;

// The blocks get a null first argument and are driven through process() directly, so the test
// alone decides the buffers and counts.
TEST(Conversion, MagnitudeRealToComplexAndDcRemoval)
{
    std::vector<complex_t> c = {{3, 4}, {0, 0}, {-1, 0}};
    std::vector<float> mag(3);
    ComplexToMagBlock(nullptr).process(c.data(), 3, mag.data());
    EXPECT_EQ(mag, (std::vector<float>{5, 0, 1}));

    std::vector<float> r = {-1.5f, 2};
    std::vector<complex_t> rc(2);
    RealToComplexBlock(nullptr).process(r.data(), 2, rc.data());
    EXPECT_EQ(rc[0], complex_t(-1.5f, 0));

    // A constant: the output starts at c · (1 − rate) and decays by (1 − rate) per sample.
    std::vector<float> dc(1000, 2.0f), out(1000);
    CorrectIQBlock<float> f(nullptr, 0.01f);
    f.process(dc.data(), 1000, out.data());
    // The estimate is updated before it is subtracted: after one sample it is 2 · 0.01 = 0.02,
    // leaving 1.98.
    EXPECT_FLOAT_EQ(out[0], 2.0f * 0.99f);
    EXPECT_NEAR(out[999], 2.0 * std::pow(0.99, 1000), 1e-5);

    std::vector<complex_t> cdc(3000, complex_t(1, -2)), cout(3000);
    CorrectIQBlock<complex_t> ciq(nullptr, 0.01f);
    ciq.process(cdc.data(), 3000, cout.data());
    EXPECT_NEAR(ciq.getEstimate().real, 1.0, 1e-4);
    EXPECT_NEAR(ciq.getEstimate().imag, -2.0, 1e-4);

    // At rate 1 the estimate equals the current sample, so each output cancels to exactly 0.
    CorrectIQBlock<float> all(nullptr, 1.0f);
    all.process(r.data(), 2, out.data());
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
}

namespace
{
    // Finds the reference value by its tag and throws if it is absent, so a missing entry cannot
    // turn into a comparison with some default.
    double gnuradio_snr()
    {
        for (auto &l : dsp_test::read_lines("gnuradio_reference.txt"))
            if (l[0] == "SNR_M2M4")
                return std::stod(l[1]);
        throw std::runtime_error("no SNR_M2M4 in gnuradio_reference.txt");
    }
} // namespace

TEST(SNREstimators, M2M4AgreesWithGnuRadio)
{
    auto x = dsp_test::read_cf32("snr_input.cf32");
    // The loop below takes fixed steps of 1000 and would read past the end if the sample count
    // were not a multiple of that.
    ASSERT_EQ(x.size(), 8000u);
    M2M4SNREstimator est(0.001f);
    // Feeding eight blocks requires the running averages to carry over from one update to the
    // next.
    for (size_t pos = 0; pos < x.size(); pos += 1000)
        est.update(x.data() + pos, 1000);
    EXPECT_NEAR(est.snr(), gnuradio_snr(), 0.1);
}

TEST(SNREstimators, DegenerateAndNoiselessInputs)
{
    M2M4SNREstimator fresh(0.001f);
    EXPECT_EQ(fresh.snr(), 0.0f);

    std::vector<complex_t> unit(20000);
    // Samples on the unit circle have second and fourth moments of 1, so the moment method finds
    // signal 1 and noise 0. With the floor of 1e-12 that is about 120 dB, hence the bound of 119.
    for (size_t i = 0; i < unit.size(); i++)
        unit[i] = complex_t((float)std::cos(i * 0.7), (float)std::sin(i * 0.7));
    M2M4SNREstimator clean(0.01f);
    clean.update(unit.data(), (int)unit.size());
    // Noise power at or near 0 (floored at 1e-12): far above any real SNR.
    EXPECT_GE(clean.snr(), 119.0f);

    // NaN averages fall back to 0; a count of 0 changes nothing.
    complex_t nan_sample(std::nanf(""), 0);
    clean.update(&nan_sample, 1);
    // A null pointer is acceptable here because the count of 0 means it must not be read.
    clean.update(nullptr, 0);
    EXPECT_EQ(clean.snr(), 0.0f);

    // EVM: QPSK on the axes' signs and 8-PSK in both placements, noiseless.
    for (int order : {4, 8})
        for (double offset : {0.0, M_PI / 8, M_PI / 4})
        {
            // QPSK is tested at the diagonal placement alone. The 8-PSK points are 45° apart, so
            // offsets 0 and π/4 describe the same placement and π/8 the other one.
            if (order == 4 && offset != M_PI / 4)
                continue;
            std::vector<complex_t> sym(5000);
            for (size_t i = 0; i < sym.size(); i++)
            {
                double a = offset + (double)((i * 5 + i / 3) % order) * 2 * M_PI / order;
                // The radius is 0.5 rather than 1, so a high result also needs the estimator to
                // cope with an amplitude other than one.
                sym[i] = complex_t(0.5f * (float)std::cos(a), 0.5f * (float)std::sin(a));
            }
            EVMSNREstimator evm(order, 0.01f);
            evm.update(sym.data(), (int)sym.size());
            EXPECT_GT(evm.snr(), 40.0f) << order << " " << offset;
            // After a reset the estimator reports 0 again, even though it has just seen 5000
            // symbols.
            evm.reset();
            EXPECT_EQ(evm.snr(), 0.0f);
        }
}
