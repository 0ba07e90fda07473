/*
 * Filters a complex stream block by block in the frequency domain. The constructors settle the
 * sizes and store the spectrum of the taps. process then builds each block from the samples
 * waiting in buffer_ followed by new input, and filter_block transforms it, applies the taps and
 * adds tail_. The samples past the block become the tail for the next one, so blocks must go
 * through in stream order.
 */
#include "common/dsp/filter/fft_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <volk/volk.h>

namespace dsp
{
    namespace
    {
        // Runs inside the constructors' initialiser lists, so bad arguments throw before a buffer
        // or plan is sized from them. A size of at least the tap count keeps block_length_ at 1 or
        // more.
        template <typename TAPS>
        int checked_fft_size(const std::vector<TAPS> &taps, int requested)
        {
            if (taps.empty())
                throw std::invalid_argument("FFT filter needs at least one tap");
            int size = requested > 0 ? requested : FFTFilter::default_fft_size((int)taps.size());
            if (size < (int)taps.size())
                throw std::invalid_argument("FFT size " + std::to_string(size) + " cannot hold " + std::to_string(taps.size()) + " taps");
            return size;
        }
    } // namespace

    void overlap_add_tap_spectrum(const complex_t *taps, int ntaps, FFTPlan &forward, complex_t *spectrum)
    {
        const int size = forward.size();
        const float scale = 1.0 / size;
        complex_t *in = forward.in();
        for (int i = 0; i < size; i++)
            in[i] = i < ntaps ? complex_t(taps[i].real * scale, taps[i].imag * scale) : complex_t(0.0f, 0.0f);
        forward.execute();
        // Copied out because filter_block later runs the same plan, which overwrites this output.
        std::memcpy((void *)spectrum, forward.out(), sizeof(complex_t) * size);
    }

    void overlap_add_block(const complex_t *input_spectrum, const complex_t *tap_spectrum, FFTPlan &inverse, const complex_t *tail, int ntaps)
    {
        volk_32fc_x2_multiply_32fc((lv_32fc_t *)inverse.in(), (const lv_32fc_t *)input_spectrum, (const lv_32fc_t *)tap_spectrum,
                                   inverse.size());
        inverse.execute();
        complex_t *result = inverse.out();
        // The tail may be longer than the block. With 8 points and 6 taps the block is 3 samples
        // and the tail 5, so tail[3] and tail[4] land past the block and carry over into the next
        // tail.
        for (int i = 0; i < ntaps - 1; i++)
            result[i] += tail[i];
    }

    int FFTFilter::default_fft_size(int ntaps)
    {
        // The upper bound keeps 4 * ntaps and the doubled size within int: 2^26 taps give 2^28
        // points.
        if (ntaps < 1 || ntaps > (1 << 26))
            throw std::invalid_argument("FFT filter tap count out of range: " + std::to_string(ntaps));
        int size = 1024;
        // 300 taps need 1200 points and get 2048.
        while (size < 4 * ntaps)
            size *= 2;
        return size;
    }

    int FFTFilter::legacy_block_fft_size(int ntaps)
    {
        if (ntaps < 1 || ntaps > (1 << 20))
            throw std::invalid_argument("FFT filter tap count out of range: " + std::to_string(ntaps));
        // The rounded-up base-2 logarithm: 100 taps give 7, hence 2 · 128 · 100 = 25600 points.
        int c = (int)std::ceil(std::log((double)ntaps) / 0.6931471805599453);
        return (int)(2 * std::pow(2.0, c)) * 100;
    }

    // A block of L samples convolved with the taps spans L + ntaps − 1 samples, which must equal
    // fft_size_ to fit without wrapping: 1024 points and 31 taps leave blocks of 994 and a tail of
    // 30. tail_ keeps one element even for a single tap, when there is no overlap.
    FFTFilter::FFTFilter(std::vector<float> taps, int fft_size)
        : ntaps_((int)taps.size()),
          fft_size_(checked_fft_size(taps, fft_size)),
          block_length_(fft_size_ - ntaps_ + 1),
          buffer_((size_t)block_length_),
          tail_(std::max(1, ntaps_ - 1)),
          tap_spectrum_(fft_size_),
          forward_(fft_size_, FFTPlan::Direction::Forward),
          inverse_(fft_size_, FFTPlan::Direction::Backward)
    {
        set_taps(std::vector<complex_t>(taps.begin(), taps.end()));
    }

    FFTFilter::FFTFilter(const std::vector<complex_t> &taps, int fft_size)
        : ntaps_((int)taps.size()),
          fft_size_(checked_fft_size(taps, fft_size)),
          block_length_(fft_size_ - ntaps_ + 1),
          buffer_((size_t)block_length_),
          tail_(std::max(1, ntaps_ - 1)),
          tap_spectrum_(fft_size_),
          forward_(fft_size_, FFTPlan::Direction::Forward),
          inverse_(fft_size_, FFTPlan::Direction::Backward)
    {
        set_taps(taps);
    }

    // Reads ntaps_ values whatever the vector's length, so it must hold as many taps as the filter
    // was sized for.
    void FFTFilter::set_taps(const std::vector<complex_t> &taps)
    {
        overlap_add_tap_spectrum(taps.data(), ntaps_, forward_, tap_spectrum_.data());
    }

    void FFTFilter::filter_block(const complex_t *in, int count, const complex_t *more, int more_count)
    {
        complex_t *fin = forward_.in();
        if (count > 0)
            std::memcpy(fin, in, sizeof(complex_t) * count);
        if (more_count > 0)
            std::memcpy(fin + count, more, sizeof(complex_t) * more_count);
        // These zeros leave room for the ntaps − 1 samples by which the result outruns the input.
        // Stale samples here would enter the convolution, so count + more_count must not exceed
        // block_length_.
        std::memset((void *)(fin + count + more_count), 0, sizeof(complex_t) * (fft_size_ - count - more_count));
        forward_.execute();
        overlap_add_block(forward_.out(), tap_spectrum_.data(), inverse_, tail_.data(), ntaps_);
    }

    int FFTFilter::flush(complex_t *out)
    {
        // This can be a whole block, since process filters only when strictly more than that is
        // waiting.
        const int count = pending_;
        if (count > 0)
        {
            filter_block(buffer_.data(), count);
            std::memcpy(out, inverse_.out(), sizeof(complex_t) * count);
        }
        // Otherwise the overlap of the finished stream would be added to the head of the next one.
        std::fill(tail_.begin(), tail_.end(), complex_t());
        pending_ = 0;
        return count;
    }

    int FFTFilter::process(const complex_t *in, int n, complex_t *out)
    {
        int written = 0;
        return process(in, n, [&](const complex_t *block) {
            std::memcpy(out + written, block, sizeof(complex_t) * block_length_);
            written += block_length_;
        });
    }

    int FFTFilter::process(const complex_t *in, int n, const std::function<void(const complex_t *block)> &emit)
    {
        const int overlap = ntaps_ - 1;
        int emitted = 0;
        // Strictly more than a block must wait: a block is filtered only once the next one
        // has begun to arrive, matching the legacy block's framing. Each block is taken from
        // the samples waiting and then straight from the input, so a sample is copied once.
        while (n > 0 && pending_ + n > block_length_)
        {
            // With block_length_ 994, 500 samples waiting and 2000 new ones, the passes take 494
            // and 994, and 512 are left to wait. A full buffer gives 0 here, yet the loop still
            // advances because pending_ is cleared.
            const int fresh = block_length_ - pending_;
            filter_block(buffer_.data(), pending_, in, fresh);
            pending_ = 0;
            in += fresh;
            n -= fresh;
            const complex_t *result = inverse_.out();
            // filter_block has already added the old tail, so it can be replaced now, before the
            // next inverse transform overwrites result.
            std::memcpy(tail_.data(), result + block_length_, sizeof(complex_t) * overlap);
            emit(result);
            emitted += block_length_;
        }
        if (n > 0)
        {
            // The loop ended with pending_ + n at most block_length_, so this fits buffer_.
            std::memcpy(buffer_.data() + pending_, in, sizeof(complex_t) * n);
            pending_ += n;
        }
        return emitted;
    }
} // namespace dsp
