// FFT power spectra against numpy (alternating-sign Nuttall window, zero padding, dB of
// |X / N|²), the exponential average and the rate arithmetic.

#include "common/dsp/fft/fft_plan.h"
#include "common/dsp/fft/power_spectrum.h"
#include "dsp/reference.h"

#include <cmath>
#include <gtest/gtest.h>
#include <thread>

using namespace dsp;

TEST(PowerSpectrum, MatchesNumpyAndAveragesAsConfigured)
{
    dsp_test::with_each_kernel([&] {
        const auto &ref = dsp_test::reference()["spectrum"];
        const auto input = dsp_test::complexes(ref["input"]);
        std::vector<std::vector<float>> expected;
        for (auto &s : ref["spectra"])
            expected.push_back(dsp_test::floats(s));
        const int size = ref["size"];

        for (float avg : {1.0f, 0.5f, 3.0f})
        {
            SCOPED_TRACE(avg);
            FFTPowerSpectrum fft;
            fft.set_fft_settings(size, ref["samplerate"].get<uint64_t>(), ref["rate"].get<int>());
            ASSERT_EQ(fft.used_size(), 200);
            fft.avg_num = avg;
            std::vector<std::vector<float>> got;
            fft.on_fft = [&](float *bins) { got.emplace_back(bins, bins + size); };
            // Odd pieces; a spectrum is due once more than one step of samples is waiting.
            for (size_t pos = 0; pos < input.size(); pos += 333)
                fft.feed(input.data() + pos, (int)std::min<size_t>(333, input.size() - pos));
            ASSERT_EQ(got.size(), 4u);

            const float a = 1.0f / std::max(avg, 1.0f);
            std::vector<double> average(size, 0.0);
            for (size_t s = 0; s < got.size(); s++)
            {
                for (int i = 0; i < size; i++)
                {
                    average[i] = a * expected[s][i] + (1 - a) * average[i];
                    // Below -100 dB the bins are rounding noise of the window's sidelobes.
                    if (average[i] > -100)
                    {
                        EXPECT_NEAR(got[s][i], average[i], 0.02) << s << " " << i;
                    }
                }
            }
            // Zero frequency sits on the middle bin: the tone at 0.1 of the rate lands at bin N/2 + 0.1 N.
            if (avg == 1.0f)
            {
                int peak = (int)(std::max_element(got[0].begin(), got[0].end()) - got[0].begin());
                EXPECT_NEAR(peak, size / 2 + size / 10, 1);
            }
        }
    });
}

TEST(PowerSpectrum, RateArithmeticAndDegenerateSettings)
{
    FFTPowerSpectrum fft;
    struct Case
    {
        int size;
        uint64_t samplerate;
        int rate;
        int step, used;
    };
    for (Case c : {Case{8192, 2400000, 30, 80000, 8192}, Case{8192, 48000, 60, 800, 800}, Case{1024, 48000, 0, 48000, 1024},
                   Case{1024, 10, 60, 1, 1}})
    {
        fft.set_fft_settings(c.size, c.samplerate, c.rate);
        EXPECT_EQ(fft.rate_step(), c.step);
        EXPECT_EQ(fft.used_size(), c.used);
        EXPECT_EQ(fft.skip(), c.step - c.used);
    }
    // A sample rate below the display rate used to give a step of 0 and a loop that never
    // ended; now every sample past the first yields a spectrum, and they are finite.
    int spectra = 0;
    bool finite = true;
    fft.on_fft = [&](float *bins) {
        spectra++;
        finite = finite && std::isfinite(bins[0]);
    };
    std::vector<complex_t> x(10, complex_t(1, 1));
    fft.feed(x.data(), 10);
    EXPECT_EQ(spectra, 9);
    EXPECT_TRUE(finite);

    fft.destroy_fft(); // unconfigured again: input is dropped
    fft.feed(x.data(), 10);
    EXPECT_EQ(spectra, 9);

    EXPECT_THROW(fft.set_fft_settings(0, 48000, 10), std::invalid_argument);
    EXPECT_THROW(fft.set_fft_settings(1024, 0, 10), std::invalid_argument);

    FFTPowerSpectrum unset; // no settings yet: samples are dropped, nothing is called
    unset.on_fft = [&](float *) { FAIL(); };
    unset.feed(x.data(), 10);
}

TEST(PowerSpectrum, ReconfiguringWhileFeedingAndPlanningFromManyThreads)
{
    FFTPowerSpectrum fft;
    fft.set_fft_settings(512, 48000, 100);
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        std::vector<complex_t> x(1000, complex_t(0.5f, -0.5f));
        while (!stop)
            fft.feed(x.data(), 1000);
    });
    for (int i = 0; i < 20; i++)
        fft.set_fft_settings(256 << (i % 4), 48000, 50 + i);
    stop = true;
    feeder.join();

    // FFTW's planner is shared process state: plans made and destroyed on many threads at
    // once must all come out right (they go through one lock).
    std::vector<std::thread> planners;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 6; t++)
        planners.emplace_back([&, t] {
            for (int i = 0; i < 30; i++)
            {
                FFTPlan plan(64 + 8 * ((t + i) % 5), FFTPlan::Direction::Forward);
                for (int k = 0; k < plan.size(); k++)
                    plan.in()[k] = complex_t(1, 0);
                plan.execute();
                if (std::fabs(plan.out()[0].real - plan.size()) > 1e-3 || std::fabs(plan.out()[1].real) > 1e-3)
                    wrong++;
            }
        });
    for (auto &t : planners)
        t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_THROW(FFTPlan(0, FFTPlan::Direction::Forward), std::invalid_argument);
}
