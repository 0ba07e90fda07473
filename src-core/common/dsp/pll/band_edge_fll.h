#pragma once

#include "common/dsp/complex.h"

#include <vector>
#include <volk/volk_alloc.hh>

namespace dsp
{
    // Frequency-locked loop for coarse acquisition of a root-raised-cosine signal: two complex
    // filters sit on the band edges, ±(1 + rolloff) / (2 · samples per symbol) cycles per
    // sample, and the difference of their output magnitudes steers an oscillator until both
    // edges carry the same energy. The oscillator multiplies the input by e^(+j·phase), so
    // `freq` is the shift applied: a signal δ radians per sample above centre drives it to −δ.
    class BandEdgeFLL
    {
    public:
        // Longest band-edge filter accepted; the filters cost two dot products of this many
        // taps per sample.
        static constexpr int MAX_FILTER_SIZE = 1999999;

        // Throws corvane_exception_t for samples per symbol that are not a positive finite
        // number, a rolloff that is not finite, a filter size outside [0, MAX_FILTER_SIZE] or
        // a bandwidth below 0 or not a number.
        static void check(double samps_per_sym, float rolloff, int filter_size, float loop_bw);

        // Designs both filters (windows of zeros) and resets phase and frequency; the checks
        // of check() come first and a refused value changes nothing.
        void design(double samps_per_sym, float rolloff, int filter_size, float loop_bw);

        // One output per input (out may not be in). A sample that makes the error non-finite
        // leaves phase and frequency as they were.
        void process(const complex_t *in, int n, complex_t *out);

        const std::vector<complex_t> &upper_taps() const { return upper_; }
        const std::vector<complex_t> &lower_taps() const { return lower_; }

        float phase = 0; // radians, within [−2π, 2π]
        float freq = 0;  // radians per sample
        float alpha = 0, beta = 0;
        double max_freq = 0, min_freq = 0;

    private:
        std::vector<complex_t> upper_, lower_; // taps, tap 0 multiplying the oldest sample
        // The last taps-count samples, written twice (at pos and pos + count) so the window
        // oldest-first is always one contiguous run.
        volk::vector<complex_t> ring_;
        volk::vector<complex_t> upper_aligned_, lower_aligned_;
        int pos_ = 0;
    };
} // namespace dsp
