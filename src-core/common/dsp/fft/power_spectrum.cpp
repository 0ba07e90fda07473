#include "common/dsp/fft/power_spectrum.h"

#include "common/dsp/utils/cpu_features.h"
#include "common/dsp/filter/window_sinc.h"
#include "core/logger.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <stdexcept>
#include <string>
#include <volk/volk.h>

namespace dsp
{
    namespace
    {
        // Bins are floored at -200 dB: an empty bin would be -inf, and -inf in the running
        // average turns into NaN (0 · -inf) and stays there.
        constexpr float POWER_FLOOR = 1e-20f;

        void power_db_average_generic(const complex_t *X, int n, float inv_n2, float a, float *avg)
        {
            for (int i = 0; i < n; i++)
            {
                float p = std::max((X[i].real * X[i].real + X[i].imag * X[i].imag) * inv_n2, POWER_FLOOR);
                avg[i] = a * (10.0f * std::log10(p)) + (1 - a) * avg[i];
            }
        }

        // 10·log10 of the bin power from its exponent and a degree-4 fit of log2 over the
        // mantissa in [1, 2) (least squares at Chebyshev nodes; within 3e-4 dB of the exact
        // value, far below what a display shows). libm's log per bin would cost more than the
        // FFT itself.
        __attribute__((target("avx2,fma"))) void power_db_average_avx2(const complex_t *X, int n, float inv_n2, float a, float *avg)
        {
            const __m256 scale = _mm256_set1_ps(inv_n2), floor_v = _mm256_set1_ps(POWER_FLOOR), one = _mm256_set1_ps(1.0f);
            const __m256 k0 = _mm256_set1_ps(0.00010018903f), k1 = _mm256_set1_ps(1.4373021f), k2 = _mm256_set1_ps(-0.67293417f),
                         k3 = _mm256_set1_ps(0.3154676f), k4 = _mm256_set1_ps(-0.080010876f);
            const __m256 db_per_octave = _mm256_set1_ps(3.0102999566f); // 10 · log10 2
            const __m256 va = _mm256_set1_ps(a), vb = _mm256_set1_ps(1 - a);
            const __m256i mant_mask = _mm256_set1_epi32(0x007fffff), one_bits = _mm256_set1_epi32(0x3f800000), bias = _mm256_set1_epi32(127);
            int i = 0;
            for (; i + 8 <= n; i += 8)
            {
                const float *f = (const float *)(X + i);
                _mm_prefetch((const char *)(f + 256), _MM_HINT_T0);
                _mm_prefetch((const char *)(avg + i + 128), _MM_HINT_T0);
                __m256 lo = _mm256_loadu_ps(f), hi = _mm256_loadu_ps(f + 8); // r0 i0 … r3 i3 | r4 i4 … r7 i7
                __m256 sq_lo = _mm256_mul_ps(lo, lo), sq_hi = _mm256_mul_ps(hi, hi);
                // Real squares plus imaginary squares, per 128-bit lane: p0 p1 p4 p5 | p2 p3 p6 p7.
                __m256 sums = _mm256_add_ps(_mm256_shuffle_ps(sq_lo, sq_hi, 0x88), _mm256_shuffle_ps(sq_lo, sq_hi, 0xDD));
                sums = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(sums), 0xD8));
                __m256 p = _mm256_max_ps(_mm256_mul_ps(sums, scale), floor_v);

                __m256i bits = _mm256_castps_si256(p);
                __m256 e = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_srli_epi32(bits, 23), bias));
                __m256 x = _mm256_sub_ps(_mm256_castsi256_ps(_mm256_or_si256(_mm256_and_si256(bits, mant_mask), one_bits)), one);
                __m256 poly = _mm256_fmadd_ps(x, k4, k3);
                poly = _mm256_fmadd_ps(x, poly, k2);
                poly = _mm256_fmadd_ps(x, poly, k1);
                poly = _mm256_fmadd_ps(x, poly, k0);
                __m256 db = _mm256_mul_ps(_mm256_add_ps(e, poly), db_per_octave);

                __m256 old = _mm256_loadu_ps(avg + i);
                _mm256_storeu_ps(avg + i, _mm256_fmadd_ps(va, db, _mm256_mul_ps(vb, old)));
            }
            power_db_average_generic(X + i, n - i, inv_n2, a, avg + i);
        }

        __attribute__((target("avx2,fma"))) void apply_window_avx2(complex_t *dst, const complex_t *src, const float *w, int n)
        {
            int i = 0;
            for (; i + 8 <= n; i += 8)
            {
                __m256 wv = _mm256_loadu_ps(w + i);
                __m256 lo = _mm256_unpacklo_ps(wv, wv), hi = _mm256_unpackhi_ps(wv, wv); // w0 w0 w1 w1 | w4 w4 w5 w5 and w2 w2 w3 w3 | w6 …
                __m256 w03 = _mm256_permute2f128_ps(lo, hi, 0x20), w47 = _mm256_permute2f128_ps(lo, hi, 0x31);
                const float *s = (const float *)(src + i);
                float *d = (float *)(dst + i);
                _mm256_storeu_ps(d, _mm256_mul_ps(_mm256_loadu_ps(s), w03));
                _mm256_storeu_ps(d + 8, _mm256_mul_ps(_mm256_loadu_ps(s + 8), w47));
            }
            for (; i < n; i++)
                dst[i] = src[i] * w[i];
        }

        void apply_window(complex_t *dst, const complex_t *src, const float *w, int n)
        {
            if (use_avx2_fma())
                apply_window_avx2(dst, src, w, n);
            else
                volk_32fc_32f_multiply_32fc((lv_32fc_t *)dst, (const lv_32fc_t *)src, w, n);
        }

        void power_db_average(const complex_t *X, int n, float inv_n2, float a, float *avg)
        {
            if (use_avx2_fma())
                power_db_average_avx2(X, n, inv_n2, a, avg);
            else
                power_db_average_generic(X, n, inv_n2, a, avg);
        }
    } // namespace

    void FFTPowerSpectrum::set_fft_settings(int size, uint64_t samplerate, int rate)
    {
        if (size < 1)
            throw std::invalid_argument("FFT size must be at least 1, got " + std::to_string(size));
        if (samplerate == 0)
            throw std::invalid_argument("FFT sample rate must be positive");

        std::lock_guard<std::mutex> lock(mutex_);
        fft_size_ = size;
        // A sample rate below the display rate would give a step of 0 and a loop that never
        // advances: one spectrum per sample is the most there can be.
        rate_step_ = (int)std::clamp<uint64_t>(samplerate / (uint64_t)std::max(rate, 1), 1, (uint64_t)INT32_MAX / 2);
        used_size_ = std::min(rate_step_, size);
        if (logger) // absent in programs that never started the core (benchmarks, tools)
            logger->trace("FFT Rate %d, Samplerate %d, Final Size %d, Skip %d", rate_step_, (int)samplerate, used_size_, rate_step_ - used_size_);

        window_.resize(used_size_);
        for (int i = 0; i < used_size_; i++)
        {
            // A one-point window would divide by zero: leave it flat.
            float w = used_size_ > 1 ? (float)window::nuttall(i, used_size_ - 1) : 1.0f;
            window_[i] = (i % 2 == 0) ? -w : w;
        }

        // In place: the spectrum touches one transform array instead of two, which matters
        // once a large transform no longer fits the cache.
        plan_ = std::make_unique<FFTPlan>(size, FFTPlan::Direction::Forward, false, false);
        // The average carries over a change of settings (bins a new size adds start at 0):
        // the display converges from what it showed instead of dropping to silence.
        average_.resize(size, 0.0f);
        input_.assign(used_size_, complex_t());
        in_buffer_count_ = 0;
    }

    void FFTPowerSpectrum::destroy_fft()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        plan_.reset();
        input_ = {};
        in_buffer_count_ = 0;
    }

    void FFTPowerSpectrum::feed(const complex_t *in, int n)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!plan_ || n < 1)
            return;
        // The stream is the buffered samples followed by the new ones. Spectra are windowed
        // straight from wherever their samples lie, and only what the next spectrum still
        // needs is kept, so no sample is dropped and none is copied twice. Every spectrum
        // after the first of a call starts at or beyond the new samples (p ≥ step ≥ buffered).
        const int buffered = in_buffer_count_;
        const int64_t total = (int64_t)buffered + n;
        auto window_part = [&](int64_t from, int count, int window_offset) {
            complex_t *dst = plan_->in() + window_offset;
            const float *w = window_.data() + window_offset;
            if (from < buffered)
            {
                int a = (int)std::min<int64_t>(count, buffered - from);
                apply_window(dst, input_.data() + from, w, a);
                dst += a;
                w += a;
                count -= a;
                from += a;
            }
            if (count > 0)
                apply_window(dst, in + (from - buffered), w, count);
        };

        int64_t p = 0;
        for (; rate_step_ < total - p; p += rate_step_)
        {
            // The transform is zero-padded beyond used_size; in place, the last transform's
            // output sits there and must be cleared again.
            window_part(p, used_size_, 0);
            if (used_size_ < fft_size_)
                std::memset((void *)(plan_->in() + used_size_), 0, sizeof(complex_t) * (fft_size_ - used_size_));
            plan_->execute();
            float length = avg_num.load();
            if (!(length >= 1)) // NaN too
                avg_num = length = 1;
            // Power of X / N in dB, folded straight into the running average.
            const float inv_n2 = 1.0f / ((float)fft_size_ * (float)fft_size_);
            power_db_average(plan_->out(), fft_size_, inv_n2, 1.0f / length, average_.data());
            on_fft(average_.data());
        }

        // Samples after the window of the next spectrum are skipped anyway: only its first
        // used_size samples are stored, however long the step.
        const int keep = (int)(total - p); // at most one step
        if (p == 0)
        {
            const int stored = std::min(buffered, used_size_);
            const int add = std::min(n, used_size_ - stored);
            std::memcpy(input_.data() + stored, in, sizeof(complex_t) * std::max(add, 0));
        }
        else
            std::memcpy(input_.data(), in + (p - buffered), sizeof(complex_t) * std::min(keep, used_size_));
        in_buffer_count_ = keep;
    }
} // namespace dsp
