#pragma once

#include "common/dsp/complex.h"

#include <atomic>

#include <volk/volk_alloc.hh>

namespace dsp
{
    // Delays the imaginary part by one sample, lining up the two halves of an offset-QPSK
    // signal. out may be in.
    class DelayOneImag
    {
    public:
        void process(const complex_t *in, complex_t *out, int n);

    private:
        float last_imag_ = 0;
    };

    // Turns a phase-modulated carrier with data on a subcarrier into BPSK baseband: keeps the
    // quadrature component and mixes the subcarrier down to zero frequency. out may be in.
    class PMToBPSKMixer
    {
    public:
        // Throws std::invalid_argument for a sample rate that is not positive.
        PMToBPSKMixer(float samplerate, float subcarrier);
        void process(const complex_t *in, complex_t *out, int n);

    private:
        complex_t phase_increment_;
        complex_t phase_{1, 0};
    };

    // Frequency discriminator: the phase step between consecutive samples, divided by gain.
    class QuadratureDemod
    {
    public:
        // Throws std::invalid_argument for a zero or non-finite gain.
        explicit QuadratureDemod(float gain);
        void set_gain(float gain);
        // Writes n outputs and returns n; n < 1 returns 0 and changes nothing.
        int process(const complex_t *in, int n, float *out);

    private:
        std::atomic<float> gain_; // set_gain may come from another thread; read once per call
        complex_t last_{1, 0};
        volk::vector<complex_t> history_;
        volk::vector<complex_t> products_;
    };

    // First-order de-emphasis (RC smoothing) with alpha = dt / (tau + dt), dt = 1 / samplerate:
    // y[i] = y[i − 1] + alpha · (x[i] − y[i − 1]), starting from 0. out may be in.
    template <typename T>
    class DeEmphasis
    {
    public:
        // Throws std::invalid_argument for a non-positive sample rate or a negative tau.
        DeEmphasis(double samplerate, double tau);
        void process(const T *in, T *out, int n);
        float alpha() const { return alpha_; }

    private:
        float alpha_;
        T state_{};
    };

    extern template class DeEmphasis<float>;
    extern template class DeEmphasis<complex_t>;
} // namespace dsp
