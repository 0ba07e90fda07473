/*
 * Builds low-pass filter taps in double precision, each the product of a centred sinc and a
 * caller-supplied window, such as the cosine sum here.
 */
#include "common/dsp/filter/window_sinc.h"

#include <cmath>

namespace dsp
{
    namespace window
    {
        double cosine(double n, double N, const double *a, int count)
        {
            double w = 0;
            for (int k = 0; k < count; k++)
            {
                double term = a[k] * cos(((2.0 * k) * M_PI * n) / N);
                w += (k & 1) ? -term : term;
            }
            return w;
        }

        double nuttall(double n, double N)
        {
            static const double coefficients[] = {0.355768, 0.487396, 0.144232, 0.012604};
            return cosine(n, N, coefficients, 4);
        }
    } // namespace window

    double sinc(double x) { return x == 0.0 ? 1.0 : sin(x) / x; }

    std::vector<float> windowed_sinc(int ntaps, double omega, std::function<double(double, double)> window, double gain)
    {
        std::vector<float> taps(ntaps);
        const double half = ntaps * 0.5;
        const double scale = gain * omega / M_PI;
        for (int j = 0; j < ntaps; j++)
        {
            // Symmetric about zero: ntaps = 4 gives -1.5, -0.5, 0.5, 1.5; an odd ntaps reaches t =
            // 0.
            double t = j - half + 0.5;
            // The window receives n from 0.5 - ntaps to -0.5, so it must accept negatives; cosine
            // sums do, having period N.
            taps[j] = window(t - half, ntaps) * sinc(omega * t) * scale;
        }
        return taps;
    }
} // namespace dsp
