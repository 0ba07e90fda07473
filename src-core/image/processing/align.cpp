#include "image/processing/align.h"

#include "common/dsp/fft/fft_plan_2d.h"
#include "core/exception.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>
#include <volk/volk.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane
{
    namespace image
    {
        void rotate(Image &img, int angle)
        {
            if (angle == 0)
                return;
            if (angle == 180)
            {
                img.mirror(true, true);
                return;
            }
            if (angle != 90 && angle != 270)
                throw TESSARY_ERROR("Invalid image rotation angle " + std::to_string(angle));

            const size_t w = img.width(), h = img.height();
            Image turned(img.depth(), h, w, img.channels());
            for (int c = 0; c < img.channels(); c++)
                for (size_t ny = 0; ny < w; ny++)
                    for (size_t nx = 0; nx < h; nx++)
                    {
                        // Clockwise: a new row is an old column read from the bottom up.
                        const size_t ox = angle == 90 ? ny : w - 1 - ny;
                        const size_t oy = angle == 90 ? h - 1 - nx : nx;
                        turned.set(c, nx, ny, img.get(c, ox, oy));
                    }
            turned.copy_meta(img);
            img = std::move(turned);
        }

        namespace
        {
            // Everything one size of correlation needs, built once and reused while the size
            // stays the same on this thread.
            struct CorrelationWork
            {
                int width, height;
                dsp::RealFFTPlan2D first, second;
                // Separable Hann window: sample (x, y) is weighted by wx[x] × wy[y], formed as
                // it is used rather than read from a table the size of the image.
                std::vector<float> wx, wy;
                std::vector<float> magnitude;
                std::vector<complex_t> whitened;

                CorrelationWork(int w, int h) : width(w), height(h), first(h, w), second(h, w), wx(w), wy(h),
                                                magnitude(first.spectrum_size()),
                                                whitened(first.spectrum_size())
                {
                    for (int x = 0; x < w; x++)
                        wx[x] = (float)((1.0 - std::cos(2.0 * M_PI * x / (w - 1))) * 0.5);
                    for (int y = 0; y < h; y++)
                        wy[y] = (float)((1.0 - std::cos(2.0 * M_PI * y / (h - 1))) * 0.5);
                }
            };

            // Zero mean, unit variance, then windowed, so that the image borders (a hard edge
            // for the cyclic transform) do not dominate the correlation. The sums run in
            // sample order, each a chain of dependent additions: both images' sums are taken
            // in one loop, so their four chains overlap instead of following each other.
            template <typename T>
            void prepare_pair(const T *a, const T *b, int w, int h, float scale, float *out_a, float *out_b, const float *wx, const float *wy)
            {
                const size_t n = (size_t)w * h;
                double sum_a = 0, sum_sq_a = 0, sum_b = 0, sum_sq_b = 0;
                // The terms of a stretch are made first (independent, so they vectorise),
                // then added in order.
                constexpr size_t STRETCH = 256;
                double terms[4][STRETCH];
                for (size_t start = 0; start < n; start += STRETCH)
                {
                    const size_t count = std::min(STRETCH, n - start);
                    for (size_t k = 0; k < count; k++)
                    {
                        const float va = (float)a[start + k] * scale, vb = (float)b[start + k] * scale;
                        terms[0][k] = va;
                        terms[1][k] = (double)va * va;
                        terms[2][k] = vb;
                        terms[3][k] = (double)vb * vb;
                    }
                    for (size_t k = 0; k < count; k++)
                    {
                        sum_a += terms[0][k];
                        sum_sq_a += terms[1][k];
                        sum_b += terms[2][k];
                        sum_sq_b += terms[3][k];
                    }
                }
                auto normalise = [&](const T *samples, double sum, double sum_sq, float *out) {
                    const double mean = sum / (double)n;
                    const double var = std::max(0.0, sum_sq / (double)n - mean * mean);
                    const float fmean = (float)mean;
                    const float inv_sd = (float)(1.0 / std::sqrt(var + (double)1e-8f));
                    for (int y = 0; y < h; y++)
                    {
                        const size_t row = (size_t)y * w;
                        const float wyy = wy[y];
                        for (int x = 0; x < w; x++)
                            out[row + x] = ((float)samples[row + x] * scale - fmean) * inv_sd * (wx[x] * wyy);
                    }
                };
                normalise(a, sum_a, sum_sq_a, out_a);
                normalise(b, sum_b, sum_sq_b, out_b);
            }

            void prepare(const Image &first, const Image &second, float *out_first, float *out_second, const CorrelationWork &work)
            {
                const int w = (int)first.width(), h = (int)first.height();
                const float scale = 1.0f / (float)first.maxval();
                if (first.typesize() == 1)
                    prepare_pair((const uint8_t *)first.sample_buffer(), (const uint8_t *)second.sample_buffer(), w, h, scale, out_first,
                                 out_second, work.wx.data(), work.wy.data());
                else
                    prepare_pair((const uint16_t *)first.sample_buffer(), (const uint16_t *)second.sample_buffer(), w, h, scale, out_first,
                                 out_second, work.wx.data(), work.wy.data());
            }

            // cross[i] / |cross[i]| (0 where the magnitude is 0), into cross and a copy.
            void whiten(complex_t *cross, const float *magnitude, complex_t *copy, size_t bins)
            {
                size_t i = 0;
#if defined(__SSE2__)
                // Four bins at a time: the same division and products per bin.
                const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
                for (; i + 4 <= bins; i += 4)
                {
                    const __m128 m = _mm_loadu_ps(magnitude + i);
                    const __m128 inv = _mm_and_ps(_mm_cmpgt_ps(m, zero), _mm_div_ps(one, m));
                    float *c = (float *)(cross + i);
                    const __m128 lo = _mm_mul_ps(_mm_loadu_ps(c), _mm_unpacklo_ps(inv, inv));
                    const __m128 hi = _mm_mul_ps(_mm_loadu_ps(c + 4), _mm_unpackhi_ps(inv, inv));
                    _mm_storeu_ps(c, lo);
                    _mm_storeu_ps(c + 4, hi);
                    _mm_storeu_ps((float *)(copy + i), lo);
                    _mm_storeu_ps((float *)(copy + i) + 4, hi);
                }
#endif
                for (; i < bins; i++)
                {
                    const float m = magnitude[i];
                    const float inv = m > 0 ? 1.0f / m : 0.0f;
                    cross[i] = complex_t(cross[i].real * inv, cross[i].imag * inv);
                    copy[i] = cross[i];
                }
            }

            // The largest value of a smooth one-peaked function on [lo, hi], by golden sections.
            template <typename F>
            double golden_maximum(F f, double lo, double hi)
            {
                const double ratio = 0.6180339887498949;
                double a = lo, b = hi;
                double c = b - ratio * (b - a), d = a + ratio * (b - a);
                double fc = f(c), fd = f(d);
                while (b - a > 1e-4)
                {
                    if (fc > fd)
                        b = d, d = c, fd = fc, c = b - ratio * (b - a), fc = f(c);
                    else
                        a = c, c = d, fc = fd, d = a + ratio * (b - a), fd = f(d);
                }
                return (a + b) / 2;
            }

            // Signed frequency of FFT bin k of n, in cycles per sample.
            double frequency(int k, int n) { return (double)(k < (n + 1) / 2 ? k : k - n) / n; }
        } // namespace

        // Sub-pixel position of the correlation peak. A parabola through three samples is biased
        // towards whole pixels by up to a seventh of a pixel, because a phase-correlation peak
        // is sinc-shaped: instead the surface is evaluated between the samples from the whitened
        // spectrum itself (band-limited interpolation) along the peak's row and column, and its
        // maximum found within a pixel of the peak. Only the row and column sums are formed, so
        // this costs about two passes over the spectrum.
        static void refine_peak(const complex_t *spectrum, int w, int h, int px, int py, double &sx, double &sy)
        {
            const int half = w / 2 + 1;
            // The half spectrum stands for both halves: interior columns count twice.
            auto weight = [&](int kx) { return (kx == 0 || (w % 2 == 0 && kx == w / 2)) ? 1.0 : 2.0; };
            std::vector<std::complex<double>> along_x(half, 0.0), along_y(h, 0.0);
            std::vector<std::complex<double>> twiddle_x(half);
            for (int kx = 0; kx < half; kx++)
                twiddle_x[kx] = std::polar(weight(kx), 2 * M_PI * kx * px / (double)w);
            // Two rows at a time: each row's sum is a chain of dependent additions in column
            // order, and two chains overlap. The products are those of std::complex.
            auto product = [](std::complex<double> a, std::complex<double> b) {
                return std::complex<double>(a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real());
            };
            int ky = 0;
#if defined(__SSE2__)
            {
                // The same products and sums two lanes at a time (real, imaginary): the real
                // part of a product as ac + (-bd), exactly ac - bd; the imaginary one as
                // bc + ad, exactly ad + bc.
                const __m128d negate_real = _mm_set_pd(0.0, -0.0);
                auto multiply = [&](__m128d z, __m128d re, __m128d im) {
                    const __m128d swapped = _mm_shuffle_pd(z, z, 1);
                    return _mm_add_pd(_mm_mul_pd(z, re), _mm_xor_pd(_mm_mul_pd(swapped, im), negate_real));
                };
                const double *tx = (const double *)twiddle_x.data(); // real, imaginary, ...
                double *ax = (double *)along_x.data();
                for (; ky + 1 < h; ky += 2)
                {
                    const std::complex<double> t0 = std::polar(1.0, 2 * M_PI * frequency(ky, h) * py);
                    const std::complex<double> t1 = std::polar(1.0, 2 * M_PI * frequency(ky + 1, h) * py);
                    const __m128d t0re = _mm_set1_pd(t0.real()), t0im = _mm_set1_pd(t0.imag());
                    const __m128d t1re = _mm_set1_pd(t1.real()), t1im = _mm_set1_pd(t1.imag());
                    const complex_t *row0 = spectrum + (size_t)ky * half, *row1 = row0 + half;
                    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
                    for (int kx = 0; kx < half; kx++)
                    {
                        const __m128d r0 = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)(row0 + kx))));
                        const __m128d r1 = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)(row1 + kx))));
                        __m128d a = _mm_loadu_pd(ax + 2 * kx);
                        a = _mm_add_pd(a, multiply(r0, t0re, t0im));
                        a = _mm_add_pd(a, multiply(r1, t1re, t1im));
                        _mm_storeu_pd(ax + 2 * kx, a);
                        const __m128d txre = _mm_load1_pd(tx + 2 * kx), txim = _mm_load1_pd(tx + 2 * kx + 1);
                        s0 = _mm_add_pd(s0, multiply(r0, txre, txim));
                        s1 = _mm_add_pd(s1, multiply(r1, txre, txim));
                    }
                    double s[2];
                    _mm_storeu_pd(s, s0);
                    along_y[ky] = std::complex<double>(s[0], s[1]);
                    _mm_storeu_pd(s, s1);
                    along_y[ky + 1] = std::complex<double>(s[0], s[1]);
                }
            }
#endif
            for (; ky + 1 < h; ky += 2)
            {
                const std::complex<double> t0 = std::polar(1.0, 2 * M_PI * frequency(ky, h) * py);
                const std::complex<double> t1 = std::polar(1.0, 2 * M_PI * frequency(ky + 1, h) * py);
                const complex_t *row0 = spectrum + (size_t)ky * half, *row1 = row0 + half;
                double s0r = 0, s0i = 0, s1r = 0, s1i = 0;
                for (int kx = 0; kx < half; kx++)
                {
                    const std::complex<double> r0(row0[kx].real, row0[kx].imag), r1(row1[kx].real, row1[kx].imag);
                    along_x[kx] += product(r0, t0);
                    along_x[kx] += product(r1, t1);
                    const std::complex<double> p0 = product(r0, twiddle_x[kx]), p1 = product(r1, twiddle_x[kx]);
                    s0r += p0.real(), s0i += p0.imag();
                    s1r += p1.real(), s1i += p1.imag();
                }
                along_y[ky] = std::complex<double>(s0r, s0i);
                along_y[ky + 1] = std::complex<double>(s1r, s1i);
            }
            for (; ky < h; ky++)
            {
                const std::complex<double> twiddle_y = std::polar(1.0, 2 * M_PI * frequency(ky, h) * py);
                const complex_t *row = spectrum + (size_t)ky * half;
                std::complex<double> sum_y = 0;
                for (int kx = 0; kx < half; kx++)
                {
                    const std::complex<double> r(row[kx].real, row[kx].imag);
                    along_x[kx] += product(r, twiddle_y);
                    sum_y += product(r, twiddle_x[kx]);
                }
                along_y[ky] = sum_y;
            }
            auto surface_x = [&](double x) {
                double v = 0;
                for (int kx = 0; kx < half; kx++)
                    v += weight(kx) * std::real(along_x[kx] * std::polar(1.0, 2 * M_PI * kx * x / (double)w));
                return v;
            };
            auto surface_y = [&](double y) {
                double v = 0;
                for (int ky = 0; ky < h; ky++)
                    v += std::real(along_y[ky] * std::polar(1.0, 2 * M_PI * frequency(ky, h) * y));
                return v;
            };
            sx = golden_maximum(surface_x, px - 1.0, px + 1.0);
            sy = golden_maximum(surface_y, py - 1.0, py + 1.0);
            // A flat surface (nothing to correlate) has no better place than the sample.
            if (!(surface_x(sx) > surface_x(px)))
                sx = px;
            if (!(surface_y(sy) > surface_y(py)))
                sy = py;
        }

        int correlate_fft2d(const Image &first, const Image &second, double &shift_x, double &shift_y)
        {
            if (first.depth() != second.depth() || first.width() != second.width() || first.height() != second.height() ||
                first.channels() != 1 || second.channels() != 1)
                return 1;
            // The window needs two samples per axis; a line or a point has no translation to find.
            if (first.width() < 2 || first.height() < 2 || first.width() > (1u << 30) / first.height())
                return 1;
            const int w = (int)first.width(), h = (int)first.height();

            thread_local std::unique_ptr<CorrelationWork> cached;
            if (!cached || cached->width != w || cached->height != h)
            {
                cached.reset();
                cached = std::make_unique<CorrelationWork>(w, h);
            }
            CorrelationWork &work = *cached;

            prepare(first, second, work.first.real(), work.second.real(), work);
            work.first.forward();
            work.second.forward();

            // Cross-power spectrum, whitened to unit magnitude: only the phase carries the shift.
            const unsigned int bins = (unsigned int)work.first.spectrum_size();
            complex_t *cross = work.first.spectrum();
            volk_32fc_x2_multiply_conjugate_32fc((lv_32fc_t *)cross, (const lv_32fc_t *)cross,
                                                 (const lv_32fc_t *)work.second.spectrum(), bins);
            volk_32fc_magnitude_32f(work.magnitude.data(), (const lv_32fc_t *)cross, bins);
            whiten(cross, work.magnitude.data(), work.whitened.data(), bins); // the inverse transform overwrites cross
            work.first.backward();

            float *surface = work.first.real();
            const unsigned int n = (unsigned int)w * (unsigned int)h;
            volk_32f_s32f_multiply_32f(surface, surface, 1.0f / (float)n, n);
            uint32_t peak = 0;
            volk_32f_index_max_32u(&peak, surface, n);
            const int px = (int)(peak % (unsigned int)w), py = (int)(peak / (unsigned int)w);

            double sx, sy;
            refine_peak(work.whitened.data(), w, h, px, py, sx, sy);
            if (sx > w * 0.5)
                sx -= w;
            if (sy > h * 0.5)
                sy -= h;
            shift_x = sx;
            shift_y = sy;
            return 0;
        }
    } // namespace image
} // namespace corvane
