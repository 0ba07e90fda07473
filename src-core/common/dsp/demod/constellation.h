#pragma once

#include "common/dsp/complex.h"
#include "common/dsp/constellation_type.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace dsp
{
    // The point set of one modulation kind, with hard decisions and clamped 8-bit soft bits
    // (log-likelihood ratios), computed directly or looked up in a table built for the
    // current noise power.
    class constellation_t
    {
    public:
        struct SoftLUT
        {
            int resolution; // cells per axis; rows follow the real part, columns the imaginary
            int bits;
            std::vector<float> phase;  // resolution² phase errors
            std::vector<int8_t> soft;  // resolution² × bits soft values
        };

        // ring_ratio1 and ring_ratio2 are the APSK ring radius ratios (0 selects the usual
        // 2.57 for 16APSK, 2.53 and 4.3 for 32APSK); other kinds ignore them. Throws
        // corvane_exception_t for an undefined kind.
        explicit constellation_t(constellation_type_t type, float ring_ratio1 = 0, float ring_ratio2 = 0);

        // The point of a symbol index, undone from the receive scaling. Indices wrap at count.
        complex_t mod(uint8_t index) const;
        // Hard decision: BPSK and (O)QPSK only, 0 for the other kinds.
        uint8_t demod(complex_t sample) const;
        uint8_t soft_demod(const int8_t *soft) const;
        // Two soft values per symbol whatever the kind: writes n / 2 symbols.
        void soft_demod(const int8_t *soft, int n, uint8_t *out) const;

        // Rounds half away from zero into [−127, 127]; NaN and infinities give 0.
        static int8_t clamp(float value);
        // radius · (cos θ, sin θ) with θ = 2kπ / n.
        static complex_t polar(float radius, int n, float k);

        // Soft bits, most significant first (positive: the bit is more likely 1), and the
        // phase error against the nearest point; either output may be null. noise_power > 0,
        // else std::invalid_argument.
        void demod_soft_calc(complex_t sample, int8_t *soft, float *phase, float noise_power) const;
        // Builds the lookup table over [−0.75, 0.75)² at R × R cells and makes it current.
        void make_lut(int resolution, float noise_power);
        // Table lookup (direct computation with noise power 1 while no table exists; always
        // direct for 32APSK).
        void demod_soft_lut(complex_t sample, int8_t *soft, float *phase) const;
        // Rebuilds the table when the noise power moved by more than 1 %.
        void set_noise_power(float noise_power);

        const constellation_type_t type;
        int bits = 0;
        int count = 0;
        std::vector<complex_t> points;
        float scale = 1.0f;
        float soft_scale = 50.0f;
        float gain = 1.0f;
        float noise_power = 1.0f;

        std::shared_ptr<const SoftLUT> lut() const { return soft_lut_.load(); }

    private:
        std::atomic<std::shared_ptr<const SoftLUT>> soft_lut_;
    };
} // namespace dsp
