#pragma once

#include "common/dsp/complex.h"
#include "common/dsp/fft/fft_plan.h"

#include <functional>
#include <vector>
#include <volk/volk_alloc.hh>

namespace dsp
{
    // The two steps of an overlap-add fast convolution, apart so that several tap sets can
    // share one forward transform of the same input (a channeliser filters every channel
    // from one input spectrum).
    //
    // The forward transform of taps[0, ntaps) zero-padded to forward.size(), scaled by
    // 1/size to make up for FFTW's unnormalised inverse, into spectrum (forward.size()
    // values). Uses forward's arrays as scratch.
    void overlap_add_tap_spectrum(const complex_t *taps, int ntaps, FFTPlan &forward, complex_t *spectrum);
    // One block: input_spectrum × tap_spectrum transformed back through `inverse`, with the
    // previous block's overflow `tail` (ntaps − 1 samples) added to the head. The block's
    // output is then inverse.out()[0, block_length) and the next tail follows it.
    void overlap_add_block(const complex_t *input_spectrum, const complex_t *tap_spectrum, FFTPlan &inverse, const complex_t *tail, int ntaps);

    // Fast convolution of a complex stream with real or complex taps by overlap-add: the same
    // output as FIRFilter with the same taps, y[i] = Σ taps[k] · x[i − k], emitted one
    // block of block_length() samples at a time once more than a block is waiting.
    class FFTFilter
    {
    public:
        // fft_size 0 picks default_fft_size; any other must be at least ntaps. Throws
        // std::invalid_argument for an empty tap vector or a size that cannot hold the taps.
        explicit FFTFilter(std::vector<float> taps, int fft_size = 0);
        // Complex taps (a band-pass shifted off zero frequency), same framing.
        explicit FFTFilter(const std::vector<complex_t> &taps, int fft_size = 0);

        // The fastest size measured: the power of two at or above 4 × ntaps (at least 1024),
        // whose transforms stay in cache while a block still carries 3/4 new samples.
        static int default_fft_size(int ntaps);
        // The legacy block's framing: 200 · 2^⌈log2 ntaps⌉, between 200 and 400 times the
        // tap count (6400 points and blocks of 6370 samples for 31 taps).
        static int legacy_block_fft_size(int ntaps);

        // Takes n input samples and writes every whole block now due to `out`, which must
        // hold n + block_length() samples. Returns the count written. Samples still waiting
        // when the stream ends are never emitted (the overlap-add needs a whole block).
        int process(const complex_t *in, int n, complex_t *out);
        // The same, handing each block as it is done to `emit` (block_length() samples, valid
        // during the call) instead of gathering them. Returns the samples emitted.
        int process(const complex_t *in, int n, const std::function<void(const complex_t *block)> &emit);
        // At the end of the stream: filters the samples still waiting (fewer than a block)
        // into `out` (block_length() samples at most) and returns their count, so the output
        // is as long as the input. The filter then starts afresh.
        int flush(complex_t *out);

        int ntaps() const { return ntaps_; }
        int fft_size() const { return fft_size_; }
        int block_length() const { return block_length_; }
        int pending() const { return pending_; }

    private:
        // Transforms `count` samples (zero-padded), applies the taps, transforms back and adds
        // the previous block's overlap: the result is in inverse_.out(). The block may come
        // in two pieces (the samples waiting, then new ones), copied straight into the
        // transform.
        void filter_block(const complex_t *in, int count, const complex_t *more = nullptr, int more_count = 0);
        void set_taps(const std::vector<complex_t> &taps);

        int ntaps_;
        int fft_size_;
        int block_length_;
        int pending_ = 0;
        volk::vector<complex_t> buffer_;        // input not yet filtered, at most a block
        volk::vector<complex_t> tail_;          // overlap of the last block into the next, ntaps − 1 samples
        volk::vector<complex_t> tap_spectrum_;  // FFT of the zero-padded taps, scaled by 1/fft_size
        FFTPlan forward_;
        FFTPlan inverse_;
    };
} // namespace dsp
