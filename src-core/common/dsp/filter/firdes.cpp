/*
 * Computes tap vectors for FIR filters from rates, cutoffs and gains. The windowed designs share
 * one path: windowed_tap_count fixes an odd length, the window module supplies the weights, an
 * ideal sinc response is multiplied by them, and the result is scaled so that its response at one
 * chosen frequency equals the requested gain. complex_band_pass and design_resampler_filter_float
 * are built on low_pass. The root-raised-cosine, Gaussian and Hilbert designs evaluate their own
 * formulas and normalise afterwards. Nothing is kept between calls.
 */
#include "common/dsp/filter/firdes.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace dsp::firdes
{
    // Enough taps for the window's attenuation over the transition band, rounded up to an
    // odd count so the filter has a centre.
    int windowed_tap_count(double samplerate, double transition_width, win_type window, double beta)
    {
        // Written as !(x > 0) rather than x <= 0 so that NaN is rejected too.
        if (!(samplerate > 0))
            throw std::out_of_range("firdes check failed: sampling_freq > 0");
        if (!(transition_width > 0))
            throw std::out_of_range("firdes check failed: transition_width > 0");
        // A window with stronger attenuation needs more taps for the same transition width.
        double a = fft::window::max_attenuation(window, beta);
        // Hamming (53) at 48000 with a transition of 1000 gives 115.6, truncated to 115. Hann (44)
        // gives exactly 96, which is raised to 97 below.
        double n = a * samplerate / (22.0 * transition_width);
        // A vanishing transition width would ask for more taps than a vector can hold.
        if (!(n < (double)std::numeric_limits<int>::max() - 1))
            throw std::out_of_range("firdes check failed: transition_width too small for sampling_freq");
        // The limit above leaves room for the increment, so ntaps cannot overflow.
        int ntaps = (int)n;
        if ((ntaps & 1) == 0)
            ntaps++;
        return ntaps;
    }

    // Evaluates the closed-form pulse at whole-sample offsets from the middle tap, adding up the
    // raw taps on the way so they can be scaled to the gain at the end. alpha must be above 0
    // because the formula divides by it.
    std::vector<float> root_raised_cosine(double gain, double samplerate, double symbolrate, double alpha, int ntaps)
    {
        if (ntaps < 0)
            throw std::out_of_range("firdes check failed: ntaps >= 0");
        if (!(samplerate > 0) || !(symbolrate > 0))
            throw std::out_of_range("firdes check failed: sampling_freq > 0 and symbol_rate > 0");
        if (!(alpha > 0))
            throw std::out_of_range("firdes check failed: alpha > 0");

        // Sets the lowest bit: 64 becomes 65, 0 becomes 1, and an odd count stays as it is.
        ntaps |= 1;
        const double spb = samplerate / symbolrate;
        std::vector<float> taps(ntaps);
        double scale = 0;
        for (int i = 0; i < ntaps; i++)
        {
            // The integer division puts x = 0 on the middle tap; 65 taps run from −32 to 32.
            const double x = i - ntaps / 2;
            const double x1 = M_PI * x / spb;
            double x2 = 4 * alpha * x / spb;
            // Becomes zero where |x| = spb / (4·alpha), and den would then vanish. With spb = 4
            // and alpha = 0.25 that happens four taps either side of the centre.
            double x3 = x2 * x2 - 1;
            double num, den;
            if (std::fabs(x3) >= 0.000001)
            {
                // At the centre x1 and x2 are both 0, so sin((1 − alpha)·x1) / x2 is replaced by
                // its limit, (1 − alpha)·π / (4·alpha).
                if (i != ntaps / 2)
                    num = cos((1 + alpha) * x1) + sin((1 - alpha) * x1) / x2;
                else
                    num = cos((1 + alpha) * x1) + (1 - alpha) * M_PI / (4 * alpha);
                den = x3 * M_PI;
            }
            else
            {
                // The two points where the closed form is 0/0: use its limit.
                if (alpha == 1)
                {
                    // For alpha = 1 the limit is exactly −1. The continue skips the common
                    // assignment below, so the running sum has to be updated here as well.
                    taps[i] = -1;
                    scale += taps[i];
                    continue;
                }
                // x2 and x3 are reused for the two angles. num and den are the derivatives of the
                // regular numerator and denominator, both multiplied by −spb, which cancels in the
                // quotient.
                x3 = (1 - alpha) * x1;
                x2 = (1 + alpha) * x1;
                num = sin(x2) * (1 + alpha) * M_PI - cos(x3) * ((1 - alpha) * M_PI * spb) / (4 * alpha * x) +
                      sin(x3) * spb * spb / (4 * alpha * x * x);
                den = -32 * M_PI * alpha * alpha * x / spb;
            }
            taps[i] = 4 * alpha * num / den;
            scale += taps[i];
        }
        // Dividing by the raw sum makes the taps add up to gain, which is the response at zero
        // frequency.
        for (auto &t : taps)
            t = t * gain / scale;
        return taps;
    }

    std::vector<float> gaussian(double gain, double samples_per_symbol, double bt, int ntaps)
    {
        if (ntaps < 0)
            throw std::out_of_range("firdes check failed: ntaps >= 0");
        if (!(samples_per_symbol > 0))
            throw std::out_of_range("firdes check failed: spb > 0");
        std::vector<float> taps(ntaps);
        double scale = 0;
        const double dt = 1.0 / samples_per_symbol;
        // Works out to 2π·bt / sqrt(ln 2); a larger bt makes the pulse narrower in time.
        const double s = 1.0 / (0.8325546111576977 / (2 * M_PI * bt)); // 0.83... = sqrt(ln 2)
        double t = -0.5 * ntaps;
        for (int i = 0; i < ntaps; i++)
        {
            // Incremented before use, so the first tap is at 1 − ntaps/2. Four taps are sampled at
            // −1, 0, 1 and 2.
            t++;
            double ts = s * dt * t;
            taps[i] = exp(-0.5 * ts * ts);
            scale += taps[i];
        }
        // For ntaps = 0 the loop has no elements, so the zero sum is never divided by.
        for (auto &tap : taps)
            tap = tap / scale * gain;
        return taps;
    }

    namespace
    {
        // The windowed ideal low-pass around the middle tap M (or, taken from a unit impulse,
        // the high-pass) before its gain is set; M is (size - 1) / 2.
        std::vector<float> windowed_ideal(bool high, double samplerate, double cutoff, double transition_width, win_type window, double beta)
        {
            const int ntaps = windowed_tap_count(samplerate, transition_width, window, beta);
            std::vector<float> taps(ntaps);
            // The window is left unnormalised, since the callers set the overall gain from the
            // finished taps.
            const std::vector<float> w = fft::window::build(window, ntaps, beta, false);
            // ntaps is odd, so k + M runs over exactly 0 … ntaps − 1 and the taps are symmetric
            // about M.
            const int M = (ntaps - 1) / 2;
            // Cutoff in radians per sample: 6000 at 48000 gives π/4, and a middle low-pass tap of
            // 0.25 before the window.
            const double omega = 2 * M_PI * cutoff / samplerate;
            const double sign = high ? -1.0 : 1.0;
            for (int k = -M; k <= M; k++)
            {
                // sin(k·omega) / (k·π) tends to omega / π at k = 0. The high-pass is a unit
                // impulse minus the low-pass, so its middle tap is one minus that value and the
                // others change sign.
                if (k == 0)
                    taps[M] = (high ? 1 - omega / M_PI : omega / M_PI) * w[M];
                else
                    taps[k + M] = sign * sin(k * omega) / (k * M_PI) * w[k + M];
            }
            return taps;
        }
    } // namespace

    std::vector<float> low_pass(double gain, double samplerate, double cutoff, double transition_width, win_type window, double beta)
    {
        std::vector<float> taps = windowed_ideal(false, samplerate, cutoff, transition_width, window, beta);
        const int M = ((int)taps.size() - 1) / 2;
        // The response at zero frequency is the sum of all taps; symmetry lets the upper half be
        // counted twice.
        double dc = taps[M];
        for (int k = 1; k <= M; k++)
            dc += 2 * taps[k + M];
        // From here on gain is the correction factor, not the caller's value.
        gain /= dc;
        for (auto &t : taps)
            t *= gain;
        return taps;
    }

    std::vector<float> high_pass(double gain, double samplerate, double cutoff, double transition_width, win_type window, double beta)
    {
        std::vector<float> taps = windowed_ideal(true, samplerate, cutoff, transition_width, window, beta);
        const int M = ((int)taps.size() - 1) / 2;
        // Normalise at half the sample rate, the middle of the pass band's far edge.
        double nyquist = taps[M];
        // cos(k·π) alternates between −1 and 1, which gives the response at half the sample rate.
        for (int k = 1; k <= M; k++)
            nyquist += 2 * taps[k + M] * cos(k * M_PI);
        gain /= nyquist;
        for (auto &t : taps)
            t *= gain;
        return taps;
    }

    std::vector<float> band_pass(double gain, double samplerate, double low_cutoff, double high_cutoff, double transition_width,
                                 win_type window, double beta)
    {
        const int ntaps = windowed_tap_count(samplerate, transition_width, window, beta);
        std::vector<float> taps(ntaps);
        const std::vector<float> w = fft::window::build(window, ntaps, beta, false);
        const int M = (ntaps - 1) / 2;
        const double omega0 = 2 * M_PI * low_cutoff / samplerate;
        const double omega1 = 2 * M_PI * high_cutoff / samplerate;
        // The ideal band-pass is the low-pass at omega1 minus the low-pass at omega0.
        for (int k = -M; k <= M; k++)
        {
            if (k == 0)
                taps[M] = (omega1 - omega0) / M_PI * w[M];
            else
                taps[k + M] = (sin(k * omega1) - sin(k * omega0)) / (k * M_PI) * w[k + M];
        }
        // Measures the response at the midpoint of the two cutoffs, so that is where the gain
        // holds exactly, up to rounding.
        double centre = taps[M];
        for (int k = 1; k <= M; k++)
            centre += 2 * taps[k + M] * cos(k * (omega0 + omega1) * 0.5);
        gain /= centre;
        for (auto &t : taps)
            t *= gain;
        return taps;
    }

    std::vector<complex_t> complex_band_pass(double gain, double samplerate, double low_cutoff, double high_cutoff, double transition_width,
                                             win_type window, double beta)
    {
        if (samplerate <= 0)
            throw std::out_of_range("firdes check failed: sampling_freq > 0");
        if (low_cutoff < -samplerate / 2 || low_cutoff > samplerate / 2)
            throw std::out_of_range("firdes check failed: 0 < fa <= sampling_freq / 2");
        if (high_cutoff < -samplerate / 2 || high_cutoff > samplerate / 2)
            throw std::out_of_range("firdes check failed: 0 < fb <= sampling_freq / 2");
        if (low_cutoff > high_cutoff)
            throw std::out_of_range("firdes check failed: fa <= fb");
        if (transition_width <= 0)
            throw std::out_of_range("firdes check failed: transition_width > 0");

        // For a band from −1000 to 3000 this designs a low-pass with cutoff 2000, which the
        // rotation below moves to a centre of 1000.
        const std::vector<float> lp = low_pass(gain, samplerate, (high_cutoff - low_cutoff) / 2, transition_width, window, beta);
        std::vector<complex_t> taps(lp.size());
        // The phase advance per tap is 2π times the band centre over the sample rate; the factor 2
        // cancels against the halving in the centre.
        const float step = M_PI * (low_cutoff + high_cutoff) / samplerate;
        // Starting half a filter length back brings the phase to zero at the middle tap, up to
        // rounding, so the shift adds no constant phase there.
        float phase = -step * (float)(lp.size() / 2);
        for (size_t k = 0; k < lp.size(); k++)
        {
            taps[k] = complex_t(lp[k] * cos((double)phase), lp[k] * sin((double)phase));
            phase += step;
        }
        return taps;
    }

    // Builds an antisymmetric filter: offset i from the centre gets 1/i on one side and −1/i on
    // the other for odd i, while even offsets and the centre keep the zeros the vector starts
    // with.
    std::vector<float> hilbert(unsigned int ntaps, win_type window, double beta)
    {
        // Zero is rejected here too, which keeps ntaps − 1 from wrapping around.
        if (!(ntaps & 1))
            throw std::out_of_range("Hilbert:  Must have odd number of taps");
        std::vector<float> taps(ntaps);
        const std::vector<float> w = fft::window::build(window, (int)ntaps, beta, false);
        const unsigned int h = (ntaps - 1) / 2;
        float gain = 0;
        for (unsigned int i = 1; i <= h; i++)
        {
            if (i & 1)
            {
                float x = 1 / (float)i;
                taps[h + i] = x * w[h + i];
                taps[h - i] = -x * w[h - i];
                // Subtracting the previous value builds an alternating sum, up to overall sign: t1
                // − t3 + t5 …, half the magnitude of the response at a quarter of the sample rate.
                gain = taps[h + i] - gain;
            }
        }
        // With 7 rectangular taps the loop ends at 1/3 − 1 = −2/3, so gain is 4/3 and the upper
        // taps become 0.75 and 0.25. The magnitude is needed because the sign depends on how many
        // odd offsets there are.
        gain = 2 * std::fabs(gain);
        if (gain == 0) // a single tap: nothing to normalise, and 0/0 otherwise
            return taps;
        for (auto &t : taps)
            t /= gain;
        return taps;
    }

    // fractional_bw must be below 0.5; otherwise the transition is not positive and low_pass
    // throws.
    std::vector<float> design_resampler_filter_float(unsigned int interpolation, unsigned int decimation, float fractional_bw)
    {
        if (interpolation == 0 || decimation == 0)
            throw std::out_of_range("firdes check failed: interpolation > 0 and decimation > 0");
        const float halfband = 0.5f;
        const float rate = (float)interpolation / (float)decimation;
        float transition, centre;
        if (rate >= 1.0f)
        {
            // When the rate is not reduced, the stop edge is half the input rate. A fractional_bw
            // of 0.4 gives a transition of 0.1 centred on 0.45.
            transition = halfband - fractional_bw;
            centre = halfband - transition / 2.0f;
        }
        else
        {
            // When the rate drops, the edges shrink with it so that the stop edge is half the
            // output rate. For 2/5 and 0.4 the transition is 0.04 centred on 0.18.
            transition = rate * (halfband - fractional_bw);
            centre = rate * halfband - transition / 2.0f;
        }
        // The sample rate passed is `interpolation` because the filter runs at that multiple of
        // the input rate, which counts as 1 here.
        return low_pass(interpolation, interpolation, centre, transition, win_type::WIN_KAISER, 7.0);
    }

    std::vector<float> convolve(std::vector<float> a, std::vector<float> b)
    {
        const size_t length = a.size() + b.size();
        if (length < 2)
            return {};
        // If one input is empty and the other has at least two values, the result is that many
        // minus one zeros.
        std::vector<float> y(length - 1);
        for (size_t j = 0; j < y.size(); j++)
        {
            double sum = 0;
            // n over max(0, j - |b| + 1) ... min(j, |a| - 1)
            size_t n_start = j + 1 > b.size() ? j + 1 - b.size() : 0;
            // Both bounds avoid unsigned wrap-around by comparing before subtracting. With |a| = 3
            // and |b| = 2, j = 3 gives n from 2 to 2, so y[3] = a[2]·b[1].
            size_t n_end = std::min(j, a.size() == 0 ? 0 : a.size() - 1);
            if (a.empty())
                continue;
            for (size_t n = n_start; n <= n_end; n++)
                sum += a[n] * b[j - n];
            y[j] = sum;
        }
        return y;
    }
} // namespace dsp::firdes
