#pragma once

#include <vector>

// Window functions for filter design and spectral analysis. Every function is pure: it
// builds and returns a new vector and may be called from any thread.
namespace dsp::fft::window
{
    // The values are stored in settings and passed around as numbers: never renumber.
    enum win_type
    {
        WIN_HAMMING = 0,
        WIN_HANN = 1,
        WIN_BLACKMAN = 2,
        WIN_RECTANGULAR = 3,
        WIN_KAISER = 4,          // beta selects the main-lobe / side-lobe trade
        WIN_BLACKMAN_HARRIS = 5, // the 92 dB variant
        WIN_BARTLETT = 6,
        WIN_FLATTOP = 7,
    };

    // Generalised cosine windows c0 - c1 cos(2πn/M) + c2 cos(4πn/M) - ..., M = ntaps - 1.
    std::vector<float> coswindow(int ntaps, float c0, float c1, float c2);
    std::vector<float> coswindow(int ntaps, float c0, float c1, float c2, float c3);
    std::vector<float> coswindow(int ntaps, float c0, float c1, float c2, float c3, float c4);

    std::vector<float> rectangular(int ntaps);
    std::vector<float> hamming(int ntaps);
    std::vector<float> hann(int ntaps);
    std::vector<float> blackman(int ntaps);
    // atten is one of 61, 67, 74, 92 (dB); anything else throws std::out_of_range.
    std::vector<float> blackman_harris(int ntaps, int atten = 92);
    std::vector<float> bartlett(int ntaps);
    // Peak about 0.9994, not 1: the coefficients are the usual published ones.
    std::vector<float> flattop(int ntaps);
    // beta < 0 throws std::out_of_range.
    std::vector<float> kaiser(int ntaps, double beta);

    // Stop-band attenuation (dB) the tap-count rule of the windowed designs assumes.
    double max_attenuation(win_type type, double beta = 6.76);

    // The window of the given kind; with `normalize` scaled so that its mean power is 1.
    std::vector<float> build(win_type type, int ntaps, double beta = 6.76, bool normalize = false);
} // namespace dsp::fft::window

namespace dsp::fft
{
    // Modified Bessel function of the first kind, order zero, by its power series.
    double Izero(double x);
} // namespace dsp::fft
