// Image processing on a 2048 x 2048 16-bit image: the five-sample median and the box mean
// (whose cost must not grow with the radius), and phase correlation of 1024 x 1024 beside
// the bare FFTW transforms it is built on (two real forward transforms and one inverse).

#include "common/dsp/fft/fft_plan.h"
#include "image/image.h"
#include "image/processing/align.h"
#include "image/processing/denoise.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <mutex>
#include <random>

using corvane::image::Image;

namespace
{
    // The generator is created with the same seed on each call, so two images of equal size hold
    // identical pixels. The values cover the full 16-bit range.
    Image randomImage(int size)
    {
        std::mt19937 rng(11);
        Image img(16, size, size, 1);
        for (size_t i = 0; i < img.size(); i++)
            img.set(i, (int)(rng() & 0xFFFF));
        return img;
    }

    void BM_Median5_Ours(benchmark::State &state)
    {
        const Image source = randomImage(2048);
        // The working copy is made once, outside the loop, so no image copy is timed along with
        // the filter.
        Image img = source;
        for (auto _ : state)
        {
            corvane::image::median_blur(img);
            benchmark::DoNotOptimize(img.sample_buffer());
        }
        state.SetItemsProcessed(state.iterations() * img.size());
    }
    BENCHMARK(BM_Median5_Ours)->Unit(benchmark::kMillisecond);

    void BM_BoxMean_Ours(benchmark::State &state)
    {
        const Image source = randomImage(2048);
        Image img = source;
        for (auto _ : state)
        {
            // The argument is 1, 8 or 64 from the registration below. Comparing the items per
            // second of the three runs shows whether the cost depends on the radius.
            corvane::image::simple_mean_filter(img, (int)state.range(0), corvane::image::MEAN_FILTER_SMOOTH);
            benchmark::DoNotOptimize(img.sample_buffer());
        }
        state.SetItemsProcessed(state.iterations() * img.size());
    }
    // Rows run on OpenMP threads: wall-clock time is the honest figure.
    BENCHMARK(BM_BoxMean_Ours)->Arg(1)->Arg(8)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

    constexpr int CORR = 1024;

    void BM_PhaseCorrelation_Ours(benchmark::State &state)
    {
        // Both calls seed alike, so a and b are equal images in separate buffers. Creating them
        // here keeps the random generator out of the timing.
        const Image a = randomImage(CORR), b = randomImage(CORR);
        double sx, sy;
        for (auto _ : state)
            benchmark::DoNotOptimize(corvane::image::correlate_fft2d(a, b, sx, sy));
        state.SetItemsProcessed(state.iterations() * CORR * CORR);
    }
    BENCHMARK(BM_PhaseCorrelation_Ours)->Unit(benchmark::kMillisecond);

    void BM_PhaseCorrelation_Fftw(benchmark::State &state)
    {
        // The spectrum of real input is symmetric, so FFTW stores only CORR / 2 + 1 = 513 of the
        // 1024 columns: 1024 * 513 = 525,312 complex values per transform.
        const size_t n = (size_t)CORR * CORR, half = (size_t)CORR * (CORR / 2 + 1);
        // The FFTW allocators return memory aligned for its vector code, which plain malloc does
        // not promise.
        float *real = fftwf_alloc_real(n);
        fftwf_complex *spec1 = fftwf_alloc_complex(half), *spec2 = fftwf_alloc_complex(half);
        fftwf_plan f1, f2, inv;
        {
            // FFTW allows concurrent execution of plans but not concurrent planning, so planning
            // goes through the shared mutex. The inner scope releases it before the timed loop.
            std::lock_guard<std::mutex> lock(dsp::fftw_planner_mutex());
            // FFTW_ESTIMATE picks a plan without running trial transforms, which keeps the set-up
            // short. The input is filled after planning, the order that would also be needed with
            // a measuring flag, since that overwrites the arrays.
            f1 = fftwf_plan_dft_r2c_2d(CORR, CORR, real, spec1, FFTW_ESTIMATE);
            f2 = fftwf_plan_dft_r2c_2d(CORR, CORR, real, spec2, FFTW_ESTIMATE);
            inv = fftwf_plan_dft_c2r_2d(CORR, CORR, spec1, real, FFTW_ESTIMATE);
        }
        std::mt19937 rng(3);
        for (size_t i = 0; i < n; i++)
            real[i] = (float)(rng() & 0xFFFF);
        for (auto _ : state)
        {
            fftwf_execute(f1);
            fftwf_execute(f2);
            fftwf_execute(inv);
            benchmark::DoNotOptimize(real);
        }
        {
            // Destroying plans touches the same planner state as creating them and needs the same
            // lock.
            std::lock_guard<std::mutex> lock(dsp::fftw_planner_mutex());
            fftwf_destroy_plan(f1);
            fftwf_destroy_plan(f2);
            fftwf_destroy_plan(inv);
        }
        // Memory from the fftwf_alloc functions has to go back through fftwf_free, not std::free.
        fftwf_free(real);
        fftwf_free(spec1);
        fftwf_free(spec2);
        state.SetItemsProcessed(state.iterations() * CORR * CORR);
    }
    BENCHMARK(BM_PhaseCorrelation_Fftw)->Unit(benchmark::kMillisecond);
} // namespace
