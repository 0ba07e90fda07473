#pragma once

#include "common/dsp/complex.h"
#include "common/dsp/resamp/polyphase_bank.h"

#include <vector>
#include <volk/volk_alloc.hh>

namespace dsp
{
    // Loop settings shared by the Gardner and Mueller–Muller recoveries. omega is in samples
    // per symbol; omegaLimit is the allowed deviation of omega relative to its start value;
    // the interpolator is nfilt phases of ntaps taps.
    struct ClockRecoverySettings
    {
        float omega;
        float omegaGain;
        float mu = 0.5f;
        float muGain;
        float omegaLimit;
        int nfilt = 128;
        int ntaps = 8;
    };

    // Common state of the interpolating recoveries: the polyphase windowed-sinc
    // interpolator, the loop variables and the input history.
    template <typename T>
    class InterpolatingClockRecovery
    {
    public:
        float mu() const { return mu_; }
        float omega() const { return omega_; }
        float last_error() const { return last_error_; }
        int offset() const { return offset_; }

    protected:
        // Throws std::invalid_argument for a non-positive omega, nfilt or ntaps, an
        // omegaLimit outside [0, 1) (omega could reach zero and the loop stand still) or a
        // non-finite setting.
        InterpolatingClockRecovery(const ClockRecoverySettings &s, int history);

        // Dot product of ntaps samples from buffer_[start] with the phase nearest frac.
        T interpolate(int start, float frac) const;
        // Copies n input samples behind the history; grows the buffer when n is the largest yet.
        void append(const T *in, int n, int lookahead);
        void keep_history(int n);
        // One step of the loop filter; a non-finite error (NaN input) counts as 0 so that a
        // bad sample cannot poison mu and send the offset anywhere.
        float loop_error(float e) const;

        PolyphaseBank bank_;
        int nfilt_, ntaps_, history_;
        float mu_, omega_, omega_gain_, mu_gain_, omega_mid_, omega_limit_abs_;
        float last_error_ = 0;
        int offset_ = 0;
        volk::vector<T> buffer_;
        volk::vector<float> dup_taps_; // for complex samples: every phase with each tap twice
    };

    // Gardner timing-error detector on the interpolated symbol instant and the instant half a
    // symbol before it; one output per symbol.
    template <typename T>
    class GardnerClockRecovery : public InterpolatingClockRecovery<T>
    {
    public:
        explicit GardnerClockRecovery(const ClockRecoverySettings &settings);
        // Writes at most max_out symbols; returns their count.
        int process(const T *in, int n, T *out, int max_out);

    private:
        int margin_; // how far back the half-symbol window may start
        T current_{}, mid_{}, previous_{};
    };

    // Mueller–Muller decision-directed detector. The complex version decides per quadrant
    // (or on the real axis in BPSK mode) and places the symbols of a ring of MM_RING at
    // fixed steps from the ring's start, re-anchoring only at the next ring and at the start
    // of every process call.
    template <typename T>
    class MMClockRecovery : public InterpolatingClockRecovery<T>
    {
    public:
        static constexpr int MM_RING = 8;

        explicit MMClockRecovery(const ClockRecoverySettings &settings);
        int process(const T *in, int n, T *out, int max_out);

        bool bpsk_mode = false;

    private:
        int lookahead_;
        float sample_ = 0, last_sample_ = 0;
        complex_t p2_, p1_, p0_, c2_, c1_, c0_;
        int ring_index_ = MM_RING;
        float ring_mu_ = 0.5f, ring_omega_ = 1.0f;
        int ring_offset_ = 0;
    };

    // Free-running symbol counter for two-level FSK, pulled towards mid-symbol at every zero
    // crossing of the input; outputs the input interpolated at each symbol instant.
    class ZeroCrossingRecovery
    {
    public:
        ZeroCrossingRecovery(int sps, float alpha);
        // At most one output per input: out must hold n values.
        int process(const float *in, int n, float *out);
        float counter() const { return counter_; }

    private:
        float last_ = 0, counter_ = 0, sps_, alpha_;
    };

    extern template class GardnerClockRecovery<float>;
    extern template class GardnerClockRecovery<complex_t>;
    extern template class MMClockRecovery<float>;
    extern template class MMClockRecovery<complex_t>;
} // namespace dsp
