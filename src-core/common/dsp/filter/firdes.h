#pragma once

#include "common/dsp/complex.h"
#include "common/dsp/filter/window.h"

#include <vector>

// Tap design for finite-impulse-response filters. Frequencies share the unit of the sample
// rate; beta is read by the Kaiser window only. Pure functions, safe from any thread.
// Argument errors throw std::out_of_range with a "firdes check failed: ..." message.
namespace dsp::firdes
{
    using fft::window::win_type;

    // Odd tap count (an even ntaps gains one), taps summing to gain.
    std::vector<float> root_raised_cosine(double gain, double samplerate, double symbolrate, double alpha, int ntaps);
    // Gaussian pulse sampled at 1 - ntaps/2 ... ntaps/2 samples, taps summing to gain.
    std::vector<float> gaussian(double gain, double samples_per_symbol, double bt, int ntaps);

    // Windowed-sinc designs; the tap count follows from the window's attenuation and the
    // transition width and is always odd.
    //
    // That count, known before anything is designed (callers bound a design with it); throws
    // as the designs do for a sample rate or transition width that is not above 0, or a count
    // beyond an int.
    int windowed_tap_count(double samplerate, double transition_width, win_type window = win_type::WIN_HAMMING, double beta = 6.76);
    std::vector<float> low_pass(double gain, double samplerate, double cutoff, double transition_width,
                                win_type window = win_type::WIN_HAMMING, double beta = 6.76);
    std::vector<float> high_pass(double gain, double samplerate, double cutoff, double transition_width,
                                 win_type window = win_type::WIN_HAMMING, double beta = 6.76);
    std::vector<float> band_pass(double gain, double samplerate, double low_cutoff, double high_cutoff, double transition_width,
                                 win_type window = win_type::WIN_HAMMING, double beta = 6.76);
    // The low-pass of half the band's width shifted to its centre; cutoffs may be negative
    // down to -samplerate/2.
    std::vector<complex_t> complex_band_pass(double gain, double samplerate, double low_cutoff, double high_cutoff, double transition_width,
                                             win_type window = win_type::WIN_HAMMING, double beta = 6.76);

    // ntaps must be odd.
    std::vector<float> hilbert(unsigned int ntaps = 19, win_type window = win_type::WIN_RECTANGULAR, double beta = 6.76);

    // Anti-aliasing filter of a rational resampler: taps summing to `interpolation`,
    // frequencies as fractions of the input rate.
    std::vector<float> design_resampler_filter_float(unsigned int interpolation, unsigned int decimation, float fractional_bw);

    // Full linear convolution: |a| + |b| - 1 values, empty when that is below 1.
    std::vector<float> convolve(std::vector<float> a, std::vector<float> b);
} // namespace dsp::firdes
