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
        int checked_fft_size(const std::vector<float> &taps, int requested)
        {
            if (taps.empty())
                throw std::invalid_argument("FFT filter needs at least one tap");
            int size = requested > 0 ? requested : FFTFilter::default_fft_size((int)taps.size());
            if (size < (int)taps.size())
                throw std::invalid_argument("FFT size " + std::to_string(size) + " cannot hold " + std::to_string(taps.size()) + " taps");
            return size;
        }
    } // namespace

    int FFTFilter::default_fft_size(int ntaps)
    {
        if (ntaps < 1)
            throw std::invalid_argument("FFT filter needs at least one tap");
        int c = (int)std::ceil(std::log((double)ntaps) / 0.6931471805599453);
        return (int)(2 * std::pow(2.0, c)) * 100;
    }

    FFTFilter::FFTFilter(std::vector<float> taps, int fft_size)
        : ntaps_((int)taps.size()),
          fft_size_(checked_fft_size(taps, fft_size)),
          block_length_(fft_size_ - ntaps_ + 1),
          buffer_(2 * (size_t)block_length_),
          tail_(std::max(1, ntaps_ - 1)),
          tap_spectrum_(fft_size_),
          forward_(fft_size_, FFTPlan::Direction::Forward),
          inverse_(fft_size_, FFTPlan::Direction::Backward)
    {
        // The 1/N factor makes up for FFTW's unnormalised inverse, so the overall gain is the taps'.
        const float scale = 1.0 / fft_size_;
        complex_t *in = forward_.in();
        for (int i = 0; i < fft_size_; i++)
            in[i] = complex_t(i < ntaps_ ? taps[i] * scale : 0.0f, 0.0f);
        forward_.execute();
        std::memcpy(tap_spectrum_.data(), forward_.out(), sizeof(complex_t) * fft_size_);
    }

    int FFTFilter::process(const complex_t *in, int n, complex_t *out)
    {
        const int overlap = ntaps_ - 1;
        int written = 0;
        while (n > 0)
        {
            const int take = std::min(n, 2 * block_length_ - pending_);
            std::memcpy(buffer_.data() + pending_, in, sizeof(complex_t) * take);
            pending_ += take;
            in += take;
            n -= take;

            int d = 0;
            // Strictly more than a block must wait: a block is filtered only once the next
            // one has begun to arrive, matching the legacy block's framing.
            while (d + block_length_ < pending_)
            {
                complex_t *fin = forward_.in();
                std::memcpy(fin, buffer_.data() + d, sizeof(complex_t) * block_length_);
                std::memset((void *)(fin + block_length_), 0, sizeof(complex_t) * overlap);
                forward_.execute();
                volk_32fc_x2_multiply_32fc((lv_32fc_t *)inverse_.in(), (const lv_32fc_t *)forward_.out(),
                                           (const lv_32fc_t *)tap_spectrum_.data(), fft_size_);
                inverse_.execute();
                complex_t *result = inverse_.out();
                for (int i = 0; i < overlap; i++)
                    result[i] += tail_[i];
                std::memcpy(out + written, result, sizeof(complex_t) * block_length_);
                std::memcpy(tail_.data(), result + block_length_, sizeof(complex_t) * overlap);
                written += block_length_;
                d += block_length_;
            }
            std::memmove(buffer_.data(), buffer_.data() + d, sizeof(complex_t) * (pending_ - d));
            pending_ -= d;
        }
        return written;
    }
} // namespace dsp
