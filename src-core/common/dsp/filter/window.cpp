/*
 * Generates symmetric window functions as float vectors, and the attenuation figure that filter
 * design uses to choose a length. build maps a window type to its generator and can scale the
 * result to unit RMS. Most shapes are sums of cosines; the Kaiser window instead relies on the
 * Bessel series in Izero. Positions are divided by ntaps − 1, so very short windows need care. A
 * count of zero gives an empty vector and a negative one throws.
 */
#include "common/dsp/filter/window.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace dsp::fft
{
    // Modified Bessel function of the first kind, order zero, summed from its power series Σ
    // ((x/2)^k / k!)². For x = 2 the terms are 1, 1, 1/4, 1/36, …, approaching 2.2796.
    double Izero(double x)
    {
        const double half_x = x / 2.0;
        double sum = 1.0, term = 1.0;
        int k = 1;
        // Runs until a term no longer matters next to the sum. For x = 0 the first term is already
        // 0 and the result is 1.
        do
        {
            double t = half_x / (double)k++;
            // Each term follows from the one before by a factor (x / 2k)², so no factorial is ever
            // formed and overflows.
            term *= t * t;
            sum += term;
        } while (term >= 1e-21 * sum);
        return sum;
    }
} // namespace dsp::fft

namespace dsp::fft::window
{
    namespace
    {
        std::vector<float> make(int ntaps)
        {
            // Checked before the conversion to an unsigned size, which would turn −1 into an
            // enormous count.
            if (ntaps < 0)
                throw std::length_error("window: negative tap count " + std::to_string(ntaps));
            return std::vector<float>(ntaps);
        }

        // The formulas divide by M = ntaps − 1. A single point is the window's centre,
        // whose value is 1 for every symmetric window; without this it would be 0/0.
        bool single_point(std::vector<float> &taps)
        {
            // True means the window is complete and the caller should return it. An empty vector
            // gives false, but the callers' loops then have nothing to do.
            if (taps.size() != 1)
                return false;
            taps[0] = 1.0f;
            return true;
        }

        // Up to five cosine terms with alternating signs. The argument of each cosine is
        // formed in double, rounded to float and evaluated in float, as the reference
        // designs do, so taps agree with them to the last bit or two.
        std::vector<float> cosine_sum(int ntaps, const float *c, int terms)
        {
            // `terms` must equal the number of coefficients in c.
            std::vector<float> taps = make(ntaps);
            if (single_point(taps))
                return taps;
            const float M = (float)(ntaps - 1);
            for (int n = 0; n < ntaps; n++)
            {
                float v = c[0];
                for (int k = 1; k < terms; k++)
                {
                    float arg = (float)((2.0f * (float)k * M_PI * n) / M);
                    float term = c[k] * cosf(arg);
                    // Odd terms are subtracted. For the Blackman coefficients the ends are 0.42 −
                    // 0.5 + 0.08 = 0, and the centre, where the first cosine is −1, is 0.42 + 0.5
                    // + 0.08 = 1.
                    v = (k & 1) ? v - term : v + term;
                }
                taps[n] = v;
            }
            return taps;
        }
    } // namespace

    std::vector<float> coswindow(int ntaps, float c0, float c1, float c2)
    {
        const float c[] = {c0, c1, c2};
        return cosine_sum(ntaps, c, 3);
    }

    std::vector<float> coswindow(int ntaps, float c0, float c1, float c2, float c3)
    {
        const float c[] = {c0, c1, c2, c3};
        return cosine_sum(ntaps, c, 4);
    }

    std::vector<float> coswindow(int ntaps, float c0, float c1, float c2, float c3, float c4)
    {
        const float c[] = {c0, c1, c2, c3, c4};
        return cosine_sum(ntaps, c, 5);
    }

    // Needs no single-point case, as nothing is divided by ntaps − 1.
    std::vector<float> rectangular(int ntaps)
    {
        std::vector<float> taps = make(ntaps);
        for (auto &t : taps)
            t = 1.0f;
        return taps;
    }

    std::vector<float> hamming(int ntaps)
    {
        std::vector<float> taps = make(ntaps);
        if (single_point(taps))
            return taps;
        const float M = (float)(ntaps - 1);
        // Evaluated in double and rounded once on storing, unlike cosine_sum. Five points give
        // 0.08, 0.54, 1, 0.54, 0.08.
        for (int n = 0; n < ntaps; n++)
            taps[n] = 0.54 - 0.46 * cos((2 * M_PI * n) / M);
        return taps;
    }

    std::vector<float> hann(int ntaps)
    {
        std::vector<float> taps = make(ntaps);
        if (single_point(taps))
            return taps;
        const float M = (float)(ntaps - 1);
        // The end points are 0, so the outermost taps of a filter using this window vanish.
        for (int n = 0; n < ntaps; n++)
            taps[n] = 0.5 - 0.5 * cos((2 * M_PI * n) / M);
        return taps;
    }

    std::vector<float> blackman(int ntaps) { return coswindow(ntaps, 0.42, 0.5, 0.08); }

    // atten selects a fixed coefficient set rather than a continuous setting: three terms for 61
    // and 67, four for 74 and 92.
    std::vector<float> blackman_harris(int ntaps, int atten)
    {
        switch (atten)
        {
        case 61:
            return coswindow(ntaps, 0.42323, 0.49755, 0.07922);
        case 67:
            return coswindow(ntaps, 0.44959, 0.49364, 0.05677);
        case 74:
            return coswindow(ntaps, 0.40271, 0.49703, 0.09392, 0.00183);
        case 92:
            return coswindow(ntaps, 0.35875, 0.48829, 0.14128, 0.01168);
        default:
            throw std::out_of_range("window::blackman_harris: unknown attenuation value (must be 61, 67, 74, or 92)");
        }
    }

    std::vector<float> bartlett(int ntaps)
    {
        std::vector<float> taps = make(ntaps);
        if (single_point(taps))
            return taps;
        const float M = (float)(ntaps - 1);
        // M is a float, so 2 * n / M is not an integer division. Five points rise 0, 0.5 here,
        // then give 1, 0.5, 0 in the second loop.
        for (int n = 0; n < ntaps / 2; n++)
            taps[n] = 2 * n / M;
        for (int n = ntaps / 2; n < ntaps; n++)
            taps[n] = 2 - 2 * n / M;
        return taps;
    }

    std::vector<float> flattop(int ntaps)
    {
        return coswindow(ntaps, 0.21557903, 0.41606754, 0.27809694, 0.083644666, 0.006036213);
    }

    std::vector<float> kaiser(int ntaps, double beta)
    {
        if (beta < 0)
            throw std::out_of_range("window::kaiser: beta must be >= 0");
        std::vector<float> taps = make(ntaps);
        // Returning early protects the writes to taps[0] and taps[ntaps − 1] below.
        if (ntaps == 0)
            return taps;
        const double inv_i0_beta = 1.0 / Izero(beta);
        const double inv_m = 1.0 / (double)(ntaps - 1);
        // At both ends the square root is 0 and Izero(0) is 1, leaving 1 / Izero(beta). Setting
        // them directly also avoids rounding that could push 1 − t² below zero and produce NaN.
        taps[0] = inv_i0_beta;
        for (int n = 1; n < ntaps - 1; n++)
        {
            // Maps n onto −1 … 1, with t = 0 and a value of 1 at the centre of an odd-length
            // window.
            double t = 2 * n * inv_m - 1;
            taps[n] = Izero(beta * std::sqrt(1.0 - t * t)) * inv_i0_beta;
        }
        taps[ntaps - 1] = inv_i0_beta;
        return taps;
    }

    // Attenuation in dB, from which firdes derives its tap count: a larger figure means a longer
    // filter.
    double max_attenuation(win_type type, double beta)
    {
        switch (type)
        {
        case WIN_HAMMING:
            return 53;
        case WIN_HANN:
            return 44;
        case WIN_BLACKMAN:
            return 74;
        case WIN_RECTANGULAR:
            return 21;
        case WIN_KAISER:
            // Only this case reads beta; 7.0 gives about 72.2.
            return beta / 0.1102 + 8.7;
        case WIN_BLACKMAN_HARRIS:
            return 92;
        case WIN_BARTLETT:
            return 27;
        case WIN_FLATTOP:
            return 93;
        default:
            throw std::out_of_range("window::max_attenuation: unknown window type provided.");
        }
    }

    std::vector<float> build(win_type type, int ntaps, double beta, bool normalize)
    {
        std::vector<float> w;
        switch (type)
        {
        case WIN_HAMMING:
            w = hamming(ntaps);
            break;
        case WIN_HANN:
            w = hann(ntaps);
            break;
        case WIN_BLACKMAN:
            w = blackman(ntaps);
            break;
        case WIN_RECTANGULAR:
            w = rectangular(ntaps);
            break;
        case WIN_KAISER:
            w = kaiser(ntaps, beta);
            break;
        case WIN_BLACKMAN_HARRIS:
            // The 92 variant matches the figure max_attenuation reports for this type, so the two
            // must change together.
            w = blackman_harris(ntaps, 92);
            break;
        case WIN_BARTLETT:
            w = bartlett(ntaps);
            break;
        case WIN_FLATTOP:
            w = flattop(ntaps);
            break;
        default:
            throw std::out_of_range("window::build: type out of range");
        }

        // Divides by the root mean square so that the mean squared value becomes 1. For 0, 0.5, 1,
        // 0.5, 0 the mean power is 0.3 and the peak becomes about 1.83. An empty window is
        // skipped, as its mean would be 0/0.
        if (normalize && !w.empty())
        {
            double power = 0;
            for (float v : w)
                power += (double)v * v;
            power /= (double)w.size();
            const float rms = std::sqrt(power);
            for (auto &v : w)
                v /= rms;
        }
        return w;
    }
} // namespace dsp::fft::window
