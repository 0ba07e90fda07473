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
                std::vector<float> window; // separable Hann window, width × height
                std::vector<float> magnitude;
                std::vector<complex_t> whitened;

                CorrelationWork(int w, int h) : width(w), height(h), first(h, w), second(h, w), window((size_t)w * h),
                                                magnitude(first.spectrum_size()),
                                                whitened(first.spectrum_size())
                {
                    std::vector<float> wx(w), wy(h);
                    for (int x = 0; x < w; x++)
                        wx[x] = (float)((1.0 - std::cos(2.0 * M_PI * x / (w - 1))) * 0.5);
                    for (int y = 0; y < h; y++)
                        wy[y] = (float)((1.0 - std::cos(2.0 * M_PI * y / (h - 1))) * 0.5);
                    for (int y = 0; y < h; y++)
                        for (int x = 0; x < w; x++)
                            window[(size_t)y * w + x] = wx[x] * wy[y];
                }
            };

            // Zero mean, unit variance, then windowed, so that the image borders (a hard edge
            // for the cyclic transform) do not dominate the correlation.
            template <typename T>
            void prepare_samples(const T *samples, size_t n, float scale, float *out, const float *window)
            {
                double sum = 0, sum_sq = 0;
                for (size_t i = 0; i < n; i++)
                {
                    const float v = (float)samples[i] * scale;
                    sum += v;
                    sum_sq += (double)v * v;
                }
                const double mean = sum / (double)n;
                const double var = std::max(0.0, sum_sq / (double)n - mean * mean);
                const float fmean = (float)mean;
                const float inv_sd = (float)(1.0 / std::sqrt(var + (double)1e-8f));
                for (size_t i = 0; i < n; i++)
                    out[i] = ((float)samples[i] * scale - fmean) * inv_sd * window[i];
            }

            void prepare(const Image &img, float *out, const std::vector<float> &window)
            {
                const size_t n = img.width() * img.height();
                const float scale = 1.0f / (float)img.maxval();
                if (img.typesize() == 1)
                    prepare_samples((const uint8_t *)img.sample_buffer(), n, scale, out, window.data());
                else
                    prepare_samples((const uint16_t *)img.sample_buffer(), n, scale, out, window.data());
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
            for (int ky = 0; ky < h; ky++)
            {
                const std::complex<double> twiddle_y = std::polar(1.0, 2 * M_PI * frequency(ky, h) * py);
                const complex_t *row = spectrum + (size_t)ky * half;
                std::complex<double> sum_y = 0;
                for (int kx = 0; kx < half; kx++)
                {
                    const std::complex<double> r(row[kx].real, row[kx].imag);
                    along_x[kx] += r * twiddle_y;
                    sum_y += r * twiddle_x[kx];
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

            prepare(first, work.first.real(), work.window);
            prepare(second, work.second.real(), work.window);
            work.first.forward();
            work.second.forward();

            // Cross-power spectrum, whitened to unit magnitude: only the phase carries the shift.
            const unsigned int bins = (unsigned int)work.first.spectrum_size();
            complex_t *cross = work.first.spectrum();
            volk_32fc_x2_multiply_conjugate_32fc((lv_32fc_t *)cross, (const lv_32fc_t *)cross,
                                                 (const lv_32fc_t *)work.second.spectrum(), bins);
            volk_32fc_magnitude_32f(work.magnitude.data(), (const lv_32fc_t *)cross, bins);
            for (unsigned int i = 0; i < bins; i++)
            {
                const float m = work.magnitude[i];
                const float inv = m > 0 ? 1.0f / m : 0.0f;
                cross[i] = complex_t(cross[i].real * inv, cross[i].imag * inv);
            }
            std::copy(cross, cross + bins, work.whitened.begin()); // the inverse transform overwrites it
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
