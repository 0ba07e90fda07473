#pragma once

#include "common/dsp/complex.h"

#include <type_traits>
#include <vector>
#include <volk/volk_alloc.hh>

namespace dsp
{
    // Causal FIR filter over a float or complex sample stream:
    // y[i] = Σ_k taps[k] · x[i − k], one output per input, continuous across calls
    // (x is zero before the first sample). Real taps on a complex stream filter its real and
    // imaginary parts alike; complex taps (complex streams only) multiply as complex numbers.
    // The kernel both DSP engines' FIR blocks wrap.
    template <typename T, typename TAPS = float>
    class FIRFilter
    {
        static_assert(std::is_same_v<TAPS, float> || std::is_same_v<T, complex_t>, "complex taps need complex samples");

    public:
        // Throws std::invalid_argument for an empty tap vector.
        explicit FIRFilter(std::vector<TAPS> taps);

        // Filters n samples; `out` may be `in`. n ≤ 0 does nothing.
        void filter(const T *in, T *out, int n);
        // Forgets the history, as if newly built.
        void reset();

        int ntaps() const { return (int)taps_.size(); }
        const std::vector<TAPS> &taps() const { return taps_; }

    private:
        // Input is filtered in slices of this many samples, so the working set stays in cache
        // whatever the caller's buffer size.
        static constexpr int CHUNK = 4096;

        std::vector<TAPS> taps_;
        volk::vector<float> reversed_taps_;      // real taps, or the real parts of complex ones
        volk::vector<float> reversed_taps_imag_; // imaginary parts of complex taps
        volk::vector<T> history_; // ntaps − 1 samples of history, then the current slice
    };

    // The same filter keeping only outputs 0, D, 2D, … of the whole stream, continuously
    // across calls; only the kept outputs are computed.
    template <typename T, typename TAPS = float>
    class DecimatingFIRFilter
    {
        static_assert(std::is_same_v<TAPS, float> || std::is_same_v<T, complex_t>, "complex taps need complex samples");

    public:
        // Throws std::invalid_argument for an empty tap vector or a decimation below 1.
        DecimatingFIRFilter(std::vector<TAPS> taps, int decimation);

        // Filters and decimates n samples into `out`, which must hold ⌈n / D⌉ + 1 samples
        // and may be `in` itself. Returns the number of outputs written (0 for n ≤ 0).
        int process(const T *in, int n, T *out);
        void reset();

        int ntaps() const { return (int)taps_.size(); }
        int decimation() const { return decimation_; }

    private:
        static constexpr int CHUNK = 4096;

        std::vector<TAPS> taps_;
        // Reversed taps; for complex samples each tap appears twice, once per component.
        // Complex taps: their real parts so, and their imaginary parts as (−ti, ti).
        volk::vector<float> kernel_taps_;
        volk::vector<float> kernel_taps_imag_;
        volk::vector<T> history_;
        int decimation_;
        int phase_ = 0; // index, within the next input, of the next sample that is due an output
    };

    extern template class FIRFilter<float>;
    extern template class FIRFilter<complex_t>;
    extern template class FIRFilter<complex_t, complex_t>;
    extern template class DecimatingFIRFilter<float>;
    extern template class DecimatingFIRFilter<complex_t>;
    extern template class DecimatingFIRFilter<complex_t, complex_t>;
} // namespace dsp
