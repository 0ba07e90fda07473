#pragma once

#include <functional>
#include <vector>

namespace dsp
{
    namespace window
    {
        // Σ_k (−1)^k a[k] cos(2kπn / N), k = 0 … count − 1; 0 for count ≤ 0.
        double cosine(double n, double N, const double *a, int count);
        // Four-term Nuttall window: 0 at n = 0 and n = N, 1 at n = N/2.
        double nuttall(double n, double N);
    } // namespace window

    // sin(x)/x, and 1 at x = 0.
    double sinc(double x);

    // ntaps low-pass taps with cut-off `omega` rad/sample: tap j is
    // window(t − ntaps/2, ntaps) · sinc(omega t) · gain · omega / π with t = j − ntaps/2 + 0.5.
    std::vector<float> windowed_sinc(int ntaps, double omega, std::function<double(double, double)> window, double gain);
} // namespace dsp
