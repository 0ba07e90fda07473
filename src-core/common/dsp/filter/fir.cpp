/*
 * Runs FIR filters in the time domain, giving one output per input or one per decimation_ inputs.
 * Both classes store their taps reversed and keep the last ntaps − 1 input samples at the front of
 * history_. Input is taken in slices of at most CHUNK samples, copied in behind those, so each
 * output reads one contiguous run and the filter continues seamlessly from call to call.
 */
#include "common/dsp/filter/fir.h"

#include "common/dsp/filter/fir_kernels.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace dsp
{
    namespace
    {
        // Sample arrays go to the kernels as plain floats, a complex sample being a real and
        // imaginary pair.
        template <typename T>
        constexpr int floats_per_sample = std::is_same_v<T, complex_t> ? 2 : 1;

        // With no taps the history length ntaps − 1 would be negative, and the copies into
        // history_ would start before its first element.
        template <typename TAPS>
        void check_taps(const std::vector<TAPS> &taps)
        {
            if (taps.empty())
                throw std::invalid_argument("FIR filter needs at least one tap");
        }
    } // namespace

    // Taps h0, h1, h2 are stored as h2, h1, h0, so the newest sample meets h0. Complex taps are
    // split into separate real and imaginary arrays for their kernel.
    template <typename T, typename TAPS>
    FIRFilter<T, TAPS>::FIRFilter(std::vector<TAPS> taps) : taps_(std::move(taps))
    {
        check_taps(taps_);
        for (auto it = taps_.rbegin(); it != taps_.rend(); ++it)
        {
            if constexpr (std::is_same_v<TAPS, complex_t>)
            {
                reversed_taps_.push_back(it->real);
                reversed_taps_imag_.push_back(it->imag);
            }
            else
                reversed_taps_.push_back(*it);
        }
        history_.assign(taps_.size() - 1 + CHUNK, T{});
    }

    template <typename T, typename TAPS>
    void FIRFilter<T, TAPS>::reset()
    {
        std::fill(history_.begin(), history_.end(), T{});
    }

    // out may be the same array as in: each slice is copied into history_ before its outputs
    // overwrite it.
    template <typename T, typename TAPS>
    void FIRFilter<T, TAPS>::filter(const T *in, T *out, int n)
    {
        const int keep = ntaps() - 1;
        for (int done = 0; done < n;)
        {
            const int count = std::min(CHUNK, n - done);
            std::memcpy(history_.data() + keep, in + done, sizeof(T) * count);
            // Output i is the dot product of the reversed taps with samples i … i + ntaps − 1
            // of the history, so the whole slice is one strided FIR over the floats.
            if constexpr (std::is_same_v<TAPS, complex_t>)
                fir_kernels::complex_fir((const float *)history_.data(), reversed_taps_.data(), reversed_taps_imag_.data(), ntaps(),
                                         (float *)(out + done), count);
            else
                fir_kernels::strided_fir((const float *)history_.data(), floats_per_sample<T>, reversed_taps_.data(), ntaps(),
                                         (float *)(out + done), count * floats_per_sample<T>);
            // The ranges overlap when the slice is shorter than keep: with 31 taps and 10 new
            // samples, samples 10 to 39 move to 0 to 29. That rules out memcpy.
            std::memmove(history_.data(), history_.data() + count, sizeof(T) * keep);
            done += count;
        }
    }

    template <typename T, typename TAPS>
    DecimatingFIRFilter<T, TAPS>::DecimatingFIRFilter(std::vector<TAPS> taps, int decimation)
        : taps_(std::move(taps)), decimation_(decimation)
    {
        check_taps(taps_);
        // A step of 0 would keep the output loop in process from ever advancing.
        if (decimation < 1)
            throw std::invalid_argument("Decimation must be at least 1, got " + std::to_string(decimation));
        for (auto it = taps_.rbegin(); it != taps_.rend(); ++it)
        {
            if constexpr (std::is_same_v<TAPS, complex_t>)
            {
                // For tap (a, b) and sample (r, i) the product is (r·a − i·b, i·a + r·b). The pair
                // {a, a} weights r and i directly, while {−b, b} holds the signed factors of the
                // cross terms.
                kernel_taps_.insert(kernel_taps_.end(), {it->real, it->real});
                kernel_taps_imag_.insert(kernel_taps_imag_.end(), {-it->imag, it->imag});
            }
            else
                for (int c = 0; c < floats_per_sample<T>; c++)
                    kernel_taps_.push_back(*it);
        }
        // Room for the ntaps − 1 samples carried over plus one full slice.
        history_.assign(taps_.size() - 1 + CHUNK, T{});
    }

    template <typename T, typename TAPS>
    void DecimatingFIRFilter<T, TAPS>::reset()
    {
        std::fill(history_.begin(), history_.end(), T{});
        // The first sample after a reset yields an output again.
        phase_ = 0;
    }

    template <typename T, typename TAPS>
    int DecimatingFIRFilter<T, TAPS>::process(const T *in, int n, T *out)
    {
        const int keep = ntaps() - 1;
        // Counted in floats, not taps: complex samples have two entries per tap.
        const int kernel_len = (int)kernel_taps_.size();
        int produced = 0;
        for (int done = 0; done < n;)
        {
            const int count = std::min(CHUNK, n - done);
            std::memcpy(history_.data() + keep, in + done, sizeof(T) * count);
            // phase_ is the offset within the slice of the next sample that yields an output. From
            // phase 0 with a decimation of 3, a slice of 4 gives outputs at 0 and 3 and leaves
            // phase_ at 6.
            for (; phase_ < count; phase_ += decimation_)
            {
                // Points at the oldest sample of the window; the newest, ntaps − 1 further on, is
                // the input sample at offset phase_ of this slice.
                const float *x = (const float *)(history_.data() + phase_);
                if constexpr (std::is_same_v<TAPS, complex_t>)
                {
                    complex_t y;
                    fir_kernels::dot2_complex(x, kernel_taps_.data(), kernel_taps_imag_.data(), kernel_len, &y.real, &y.imag);
                    out[produced++] = y;
                }
                else if constexpr (std::is_same_v<T, complex_t>)
                {
                    complex_t y;
                    fir_kernels::dot2(x, kernel_taps_.data(), kernel_len, &y.real, &y.imag);
                    out[produced++] = y;
                }
                else
                    out[produced++] = fir_kernels::dot(x, kernel_taps_.data(), kernel_len);
            }
            // Makes the offset relative to the next slice: 6 − 4 = 2, which is stream sample 6. If
            // phase_ was already beyond the slice, it yields no output and just shortens the wait.
            phase_ -= count;
            std::memmove(history_.data(), history_.data() + count, sizeof(T) * keep);
            done += count;
        }
        return produced;
    }

    // The template members are defined in this source file, so other sources can link only to the
    // combinations listed here. Complex taps are paired with complex samples only, as their
    // kernels read the history as pairs of floats.
    template class FIRFilter<float>;
    template class FIRFilter<complex_t>;
    template class FIRFilter<complex_t, complex_t>;
    template class DecimatingFIRFilter<float>;
    template class DecimatingFIRFilter<complex_t>;
    template class DecimatingFIRFilter<complex_t, complex_t>;
} // namespace dsp
