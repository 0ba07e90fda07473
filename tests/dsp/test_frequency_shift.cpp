// Frequency shift, VCO and Doppler correction; the Doppler removed follows skyfield's range rate.

#include "common/dsp/shift/doppler_correct.h"
#include "common/dsp/shift/freq_shift.h"
#include "db/elements/kepler_utils.h"
#include "db/elements/tle.h"
#include "db/kepler/kepler_db.h"
#include "dsp/reference_files.h"
#include "support/kepler_database.h"
#include "support/temp_dir.h"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

using namespace dsp;

namespace
{
    std::vector<complex_t> noise_like(int n)
    {
        std::vector<complex_t> x(n);
        for (int i = 0; i < n; i++)
            x[i] = complex_t((float)std::sin(0.3 * i + 0.01 * i * i), (float)std::cos(1.7 * i));
        return x;
    }
} // namespace

// x · exp(j 2π f n / fs) in double precision, across buffer joins of odd sizes.
TEST(FreqShift, FollowsTheExactRotationAcrossBufferJoins)
{
    const double fs = 48000, f = -1234.5;
    auto x = noise_like(50000);
    std::vector<complex_t> y(x.size());
    FreqShiftBlock shift(nullptr, fs, f);
    for (size_t pos = 0, k = 0; pos < x.size(); k++)
    {
        int n = std::min<int>((int)(x.size() - pos), 1 + 977 * (k % 5));
        shift.process(x.data() + pos, n, y.data() + pos);
        pos += n;
    }
    double worst = 0;
    for (size_t i = 0; i < x.size(); i++)
    {
        // The reference angle is computed afresh from the sample index, so drift in the block's
        // running phase shows up in the comparison instead of cancelling. The 50000 samples span
        // about 1286 turns.
        std::complex<double> ref = std::complex<double>(x[i].real, x[i].imag) * std::polar(1.0, 2 * M_PI * f * (double)i / fs);
        worst = std::max(worst, std::abs(ref - std::complex<double>(y[i].real, y[i].imag)));
    }
    EXPECT_LT(worst, 1e-3);
}

TEST(FreqShift, QuarterRateZeroAndRetuning)
{
    std::vector<complex_t> x = noise_like(64), y(64);
    FreqShiftBlock zero(nullptr, 1000, 0);
    zero.process(x.data(), 64, y.data());
    EXPECT_EQ(y, x);

    FreqShiftBlock quarter(nullptr, 1000, 250);
    quarter.process(x.data(), 64, y.data());
    // 250 Hz at 1000 samples per second is a quarter turn per sample, so each fourth output equals
    // its input again.
    for (int i = 0; i < 64; i += 4)
    {
        EXPECT_NEAR(y[i].real, x[i].real, 1e-5);
        EXPECT_NEAR(y[i].imag, x[i].imag, 1e-5);
    }

    // set_freq_raw keeps the running phase, set_freq restarts it at (1, 0).
    std::vector<complex_t> ones(8, complex_t(1, 0)), o(8);
    FreqShiftBlock s(nullptr, 1000, 250);
    s.process(ones.data(), 3, o.data()); // phase now at 3 quarter turns
    s.set_freq_raw(0.0);
    s.process(ones.data(), 2, o.data());
    // With ones as input the output is the rotation itself. Three quarter turns point at −j, and
    // at 0 Hz it stays there, so both samples read −1.
    EXPECT_NEAR(o[0].imag, -1.0, 1e-5);
    EXPECT_NEAR(o[1].imag, -1.0, 1e-5);
    s.set_freq(1000, 0);
    s.process(ones.data(), 1, o.data());
    EXPECT_EQ(o[0], complex_t(1, 0));
}

TEST(VCO, QuarterTurnsZeroGainAndWrap)
{
    std::vector<float> ones(8, 1.0f);
    std::vector<complex_t> y(8);
    // Each input of 1 advances the phase by π/2 at amplitude 2. The first output is expected at
    // phase 0, so the advance comes after the output.
    VCOBlock vco(nullptr, (float)M_PI / 2, 2.0f);
    vco.process(ones.data(), 8, y.data());
    const complex_t expected[4] = {{2, 0}, {0, 2}, {-2, 0}, {0, -2}};
    for (int i = 0; i < 8; i++)
    {
        EXPECT_NEAR(y[i].real, expected[i % 4].real, 1e-5);
        EXPECT_NEAR(y[i].imag, expected[i % 4].imag, 1e-5);
    }
    VCOBlock still(nullptr, 0, 1.5f);
    still.process(ones.data(), 8, y.data());
    EXPECT_EQ(y[7], complex_t(1.5f, 0));

    std::vector<float> many(100000, 1.0f);
    std::vector<complex_t> out(many.size());
    VCOBlock fast(nullptr, 3.0f, 1.0f);
    // Unwrapped, the phase would run to about 300000 rad, where a float has steps of 0.03125. It
    // must be wrapped and stay within one turn of zero.
    fast.process(many.data(), (int)many.size(), out.data());
    EXPECT_LE(fast.getPhase(), 2 * M_PI);
    EXPECT_GT(fast.getPhase(), -2 * M_PI);
}

namespace
{
    // Station, elements and range rates of one pass. The three station values have no default, so
    // the data file must contain a QTH line.
    struct DopplerReference
    {
        corvane::TLE tle;
        double lat, lon, alt;
        std::vector<std::pair<double, double>> range_rates; // unix seconds, km/s
    };

    DopplerReference doppler_reference()
    {
        DopplerReference r;
        auto lines = dsp_test::read_lines("doppler_reference.txt");
        for (auto &l : lines)
        {
            if (l[0] == "QTH")
                r.lat = std::stod(l[1]), r.lon = std::stod(l[2]), r.alt = std::stod(l[3]);
            else if (l[0] == "R")
                r.range_rates.emplace_back(std::stod(l[1]), std::stod(l[2]));
        }
        // The element lines keep their fixed columns: read them whole.
        std::ifstream file(dsp_test::data_path("doppler_reference.txt"));
        std::string line;
        std::vector<std::string> raw;
        // Only a line that starts with the tag is taken, and the tag is cut off so the element
        // line begins at column 0 again.
        while (std::getline(file, line))
            if (line.rfind("TLE ", 0) == 0)
                raw.push_back(line.substr(4));
        r.tle.norad = 25544;
        r.tle.name = "ISS";
        r.tle.line1 = raw.at(0);
        r.tle.line2 = raw.at(1);
        return r;
    }
} // namespace

// Over a real pass, the shift the block removes follows skyfield's range rate within 1 m/s,
// on the recording's own time line (replay), whatever the wall clock says.
TEST(DopplerCorrect, RemovedShiftFollowsSkyfieldOverAPass)
{
    DopplerReference ref = doppler_reference();
    const double fs = 1e6, f = 1.7e9;
    const int n = 100000; // 0.1 s per buffer
    // The constructor takes longitude before latitude, the reverse of the order in the data file.
    DopplerCorrectBlock block(nullptr, fs, 1.0f, f, ref.tle, ref.lon, ref.lat, ref.alt);
    // update_prediction advances the time by n / fs before predicting, so starting 0.1 s early
    // lands on the first reference point. Each round then adds 9.9 s, which with the next 0.1 s
    // makes the 10 s step.
    block.current_time = ref.range_rates.front().first - (double)n / fs;

    std::vector<complex_t> x(n, complex_t(1, 0)), y(n);
    double worst = 0;
    size_t checked = 0;
    for (size_t i = 0; i < ref.range_rates.size(); i++)
    {
        // One buffer's prediction, for the time just after it, lands on the reference time.
        block.update_prediction(n);
        ASSERT_NEAR(block.current_time, ref.range_rates[i].first, 1e-6);
        worst = std::max(worst, std::fabs(block.getRangeRate() - ref.range_rates[i].second) * 1000.0);
        // The 5.7 Hz limit below is what 1 m/s amounts to at 1.7 GHz: 1.7e9 / 299792458 = 5.67. A
        // range rate of −5 km/s gives a shift of about +28353 Hz.
        double removed_hz = rad_to_hz(block.getTargetPhaseStep(), fs);
        // An approaching satellite (negative range rate) is received high: a positive step.
        EXPECT_NEAR(removed_hz, -ref.range_rates[i].second * 1000.0 / 299792458.0 * f, 5.7);
        checked++;
        block.current_time += 10.0 - (double)n / fs; // the reference steps by 10 s
    }
    EXPECT_LT(worst, 1.0) << "m/s";
    EXPECT_GT(checked, 30u);
}

TEST(DopplerCorrect, SmoothingSignAndFirstBuffer)
{
    DopplerReference ref = doppler_reference();
    // The turn is read with atan2 below, so the step must stay under π: a shift under 50 kHz, or a
    // range rate under 8.8 km/s at 1.7 GHz.
    const double fs = 1e5;
    DopplerCorrectBlock block(nullptr, fs, 1.0f, 1.7e9, ref.tle, ref.lon, ref.lat, ref.alt);
    block.current_time = ref.range_rates.front().first; // approaching: a positive shift
    std::vector<complex_t> x(1000, complex_t(1, 0)), y(1000);
    block.process(x.data(), 1000, y.data());
    EXPECT_EQ(y, x); // nothing predicted yet
    block.update_prediction(1000);
    float target = block.getTargetPhaseStep();
    EXPECT_GT(target, 0);
    block.process(x.data(), 1000, y.data());
    // With alpha 1 the step equals the target after the first sample.
    EXPECT_FLOAT_EQ(block.getPhaseStep(), target);
    // The rotation is e^(−j·phase): the second sample turned by minus one step.
    EXPECT_NEAR(std::atan2(y[2].imag, y[2].real), -target, 1e-5);
}

TEST(DopplerCorrect, ElementsComeFromTheDatabase)
{
    DopplerReference ref = doppler_reference();
    test_support::TempDir dir;
    // Declared after dir, so it is destroyed first, while its directory still exists.
    test_support::KeplerDatabase db;
    db.openDatabase(dir.file("db.sqlite"), false);
    corvane::KeplerData kd;
    ASSERT_TRUE(corvane::tleToKepler(ref.tle, kd));
    ASSERT_TRUE(db.keplers->putKepler(kd));
    auto saved = corvane::db_keplers;
    // The block looks NORAD numbers up through this global, so it points at the test's database
    // until the end. The checks up to the restore are EXPECTs, which carry on after a failure; an
    // ASSERT would return with the global still set.
    corvane::db_keplers = db.keplers;

    DopplerCorrectBlock block(nullptr, 1e6, 0.1f, 1.7e9, 25544, ref.lon, ref.lat, ref.alt);
    block.current_time = ref.range_rates[5].first;
    // Zero samples leave the time where it was set, so the prediction is for reference point 5
    // itself.
    block.update_prediction(0);
    EXPECT_NEAR(block.getRangeRate(), ref.range_rates[5].second, 1e-3);

    // No element set is stored under 99999, so the lookup yields an empty optional.
    EXPECT_THROW(DopplerCorrectBlock(nullptr, 1e6, 0.1f, 1.7e9, 99999, 0, 0, 0), std::bad_optional_access);
    corvane::db_keplers = saved;
}

TEST(DopplerCorrect, RefusesBadElementsAndRates)
{
    corvane::TLE bad;
    bad.line1 = "garbage";
    bad.line2 = "more garbage";
    EXPECT_THROW(DopplerCorrectBlock(nullptr, 1e6, 0.1f, 1e9, bad, 0, 0, 0), std::runtime_error);
    DopplerReference ref = doppler_reference();
    EXPECT_THROW(DopplerCorrectBlock(nullptr, 0, 0.1f, 1e9, ref.tle, 0, 0, 0), std::invalid_argument);
}

TEST(FreqShift, ZeroRatesAreRefused)
{
    EXPECT_THROW(FreqShiftBlock(nullptr, 0, 100), std::invalid_argument);
    FreqShiftBlock shift(nullptr, 1000, 10);
    // The phase carries over from sample to sample, so one NaN step would spoil the outputs that
    // follow.
    EXPECT_THROW(shift.set_freq_raw(std::nan("")), std::invalid_argument);
    EXPECT_THROW(shift.set_freq(0, 5), std::invalid_argument);
}

TEST(DopplerCorrect, RunsAsABlockOnTheRecordingsTimeLine)
{
    DopplerReference ref = doppler_reference();
    auto input = std::make_shared<stream<complex_t>>();
    auto block = std::make_shared<DopplerCorrectBlock>(input, 1e5, 0.01f, 1.7e9, ref.tle, ref.lon, ref.lat, ref.alt);
    const double start = ref.range_rates.front().first;
    // Set before start(), because from then on the block runs on its own and moves this time
    // forward.
    block->current_time = start;
    block->start();
    for (int b = 0; b < 3; b++)
    {
        std::fill(input->writeBuffer, input->writeBuffer + 5000, complex_t(1, 0));
        input->commit(5000);
        ASSERT_EQ(block->output_stream->read(), 5000);
        block->output_stream->flush();
    }
    // Ending the input makes the block end its output too, which the reader sees as −1.
    input->stopWriter();
    EXPECT_EQ(block->output_stream->read(), -1);
    block->stop();
    // Time moves with the samples, 3 · 5000 / 1e5 = 0.15 s, not with the wall clock. It is read
    // after stop(), when the block no longer changes it.
    EXPECT_NEAR(block->current_time, start + 3 * 5000 / 1e5, 1e-6);
    EXPECT_GT(block->getTargetPhaseStep(), 0); // still approaching
}
