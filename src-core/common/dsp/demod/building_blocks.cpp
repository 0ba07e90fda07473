/*
 * Small demodulator stages that work on sample arrays of any length. Each one carries state from
 * call to call (the last imaginary part, the mixer phase, the last sample or the filter output),
 * so consecutive calls continue one signal and an object must not be shared between signals.
 */
#include "common/dsp/demod/building_blocks.h"

#include "common/dsp/math/fast_trig.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <volk/volk.h>

namespace dsp
{
    void DelayOneImag::process(const complex_t *in, complex_t *out, int n)
    {
        float previous = last_imag_;
        for (int j = 0; j < n; j++)
        {
            // Read before out[j] is stored, because both may be the same array. Imaginary parts 1,
            // 2, 3 leave a first call as 0, 1, 2, and the 3 waits for the next call.
            const float current = in[j].imag;
            out[j] = complex_t(in[j].real, previous);
            previous = current;
        }
        last_imag_ = previous;
    }

    PMToBPSKMixer::PMToBPSKMixer(float samplerate, float subcarrier)
    {
        // Written as a negation so that NaN is refused too.
        if (!(samplerate > 0))
            throw std::invalid_argument("PM to BPSK needs a positive sample rate");
        // The minus sign turns the subcarrier down: one at a quarter of the sample rate gives w =
        // −π/2 per sample.
        const double w = -2.0 * M_PI * (double)subcarrier / (double)samplerate;
        phase_increment_ = complex_t((float)std::cos(w), (float)std::sin(w));
    }

    void PMToBPSKMixer::process(const complex_t *in, complex_t *out, int n)
    {
        if (n < 1)
            return;
        // The quadrature part stays in the imaginary place and the real part is cleared, so the
        // rotator can then work in place on out.
        for (int k = 0; k < n; k++)
            out[k] = complex_t(0.0f, in[k].imag);
        lv_32fc_t phase = lv_cmake(phase_.real, phase_.imag);
        volk_32fc_s32fc_x2_rotator_32fc((lv_32fc_t *)out, (const lv_32fc_t *)out, lv_cmake(phase_increment_.real, phase_increment_.imag), &phase, n);
        // The rotator has advanced phase by n steps; keeping it avoids a phase jump at the next
        // block.
        phase_ = complex_t(lv_creal(phase), lv_cimag(phase));
    }

    QuadratureDemod::QuadratureDemod(float gain) : gain_(1.0f) { set_gain(gain); }

    void QuadratureDemod::set_gain(float gain)
    {
        if (gain == 0 || !std::isfinite(gain))
            throw std::invalid_argument("Quadrature demodulator gain must be finite and non-zero");
        gain_ = gain;
    }

    int QuadratureDemod::process(const complex_t *in, int n, float *out)
    {
        if (n < 1)
            return 0;
        // The scratch buffers only grow, so blocks no longer than the largest so far allocate
        // nothing.
        if ((int)history_.size() < n + 1)
            history_.resize(n + 1);
        if ((int)products_.size() < n)
            products_.resize(n);
        // The last sample of the preceding call comes first, so n inputs yield n phase steps,
        // including the one across the block border. On the first call that sample is 1 + 0i.
        history_[0] = last_;
        std::memcpy(history_.data() + 1, in, sizeof(complex_t) * n);
        last_ = in[n - 1];
        // history[k + 1] · conj(history[k]): the phase step into sample k.
        volk_32fc_x2_multiply_conjugate_32fc((lv_32fc_t *)products_.data(), (const lv_32fc_t *)history_.data() + 1,
                                             (const lv_32fc_t *)history_.data(), n);
        phase_of(products_.data(), out, 1.0f / gain_.load(), n);
        return n;
    }

    template <typename T>
    DeEmphasis<T>::DeEmphasis(double samplerate, double tau)
    {
        if (!(samplerate > 0))
            throw std::invalid_argument("De-emphasis needs a positive sample rate");
        if (!(tau >= 0))
            throw std::invalid_argument("De-emphasis time constant must not be negative");
        const float dt = 1.0 / samplerate;
        // At 48000 Hz with tau = 50 µs, dt is about 20.8 µs and alpha about 0.29. A tau of 0 gives
        // alpha = 1, which passes the input through.
        alpha_ = dt / (tau + dt);
    }

    template <typename T>
    void DeEmphasis<T>::process(const T *in, T *out, int n)
    {
        T y = state_;
        for (int i = 0; i < n; i++)
        {
            y = y + alpha_ * (in[i] - y);
            out[i] = y;
        }
        state_ = y;
    }

    template class DeEmphasis<float>;
    template class DeEmphasis<complex_t>;
} // namespace dsp
