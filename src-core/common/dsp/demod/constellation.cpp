/*
 * Maps symbol indices to constellation points and received samples back to bits, by sign tests for
 * hard decisions and by log-likelihood ratios for soft ones. The constructor builds the points in
 * scaled units; mod() divides scale and gain out, and the soft calculation multiplies them in.
 * make_lut() runs that calculation over a grid and stores the table that demod_soft_lut() reads.
 * Without a table, or with five bits per symbol, the lookup calculates directly.
 */
#include "common/dsp/demod/constellation.h"

#include "core/exception.h"

#include <cfloat>
#include <cmath>
#include <stdexcept>
#include <string>

namespace dsp
{
    namespace
    {
        // Places one index on a ring, k steps of 2π / n from the positive real axis, with n the
        // number of points on that ring.
        struct RingPoint
        {
            int ring; // 0 inner, 1 middle, 2 outer
            float k;
        };

        // Index → ring and angular step of 16APSK (4 + 12 points: its outer ring is the
        // 12-point one).
        const RingPoint apsk16_layout[16] = {
            {0, 2.5}, {0, 1.5}, {0, 3.5}, {0, 0.5}, {1, 8.5}, {1, 3.5}, {1, 9.5}, {1, 2.5},
            {1, 6.5}, {1, 5.5}, {1, 11.5}, {1, 0.5}, {1, 7.5}, {1, 4.5}, {1, 10.5}, {1, 1.5},
        };
        // Index → ring and angular step of 32APSK (4 + 12 + 16 points).
        const RingPoint apsk32_layout[32] = {
            {2, 10}, {2, 8}, {2, 5}, {2, 7}, {2, 13}, {2, 15}, {2, 2}, {2, 0},
            {0, 2.5}, {1, 6.5}, {0, 1.5}, {1, 5.5}, {0, 3.5}, {1, 11.5}, {0, 0.5}, {1, 0.5},
            {2, 11}, {2, 9}, {2, 4}, {2, 6}, {2, 12}, {2, 14}, {2, 3}, {2, 1},
            {1, 8.5}, {1, 7.5}, {1, 3.5}, {1, 4.5}, {1, 9.5}, {1, 10.5}, {1, 2.5}, {1, 1.5},
        };
        // Indexed by ring number. Both layouts share it, as 16APSK uses only the first two
        // entries.
        const int ring_points[3] = {4, 12, 16};
    } // namespace

    complex_t constellation_t::polar(float radius, int n, float k)
    {
        // With n = 4 and k = 0.5 the angle is π/4; with n = 12 and k = 2.5 it is 75 degrees.
        const float theta = (float)((double)(2 * k) * M_PI / n);
        return complex_t(radius * cos((double)theta), radius * sin((double)theta));
    }

    // A ratio of 0 selects the default. g1 and g2 are the radii of the second and third ring
    // relative to the inner one, and only the APSK types use them.
    constellation_t::constellation_t(constellation_type_t t, float g1, float g2) : type(t)
    {
        const float r2 = 1.4142135f;
        const float h = 0.70710677f;
        switch (type)
        {
        case BPSK:
            bits = 1;
            points = {{-1, 0}, {1, 0}};
            break;
        case QPSK:
        case OQPSK:
            bits = 2;
            scale = 3.0f;
            // Bit 0 of the index is the sign of the real part and bit 1 that of the imaginary
            // part, the same order demod() returns.
            points = {{-r2, -r2}, {r2, -r2}, {-r2, r2}, {r2, r2}};
            break;
        case PSK8:
            bits = 3;
            points = {{0, -1}, {-h, h}, {h, -h}, {0, 1}, {-h, -h}, {-1, 0}, {1, 0}, {h, h}};
            break;
        case APSK16:
        {
            bits = 4;
            scale = 100.0f;
            soft_scale = 1.0f;
            gain = 0.53f;
            const float gamma = g1 == 0 ? 2.57f : g1;
            // Mean energy over the two rings fixes c; the default's value is kept as stored.
            const float c2 = g1 == 0 ? 0.19217189f : 4.0f / (3.0f * gamma * gamma + 1.0f);
            const float c = std::sqrt(c2);
            // These radii give a mean squared radius of 0.25 before scaling. For g1 = 3, c2 is 4 /
            // 28 and (4 · 1 + 12 · 9) · c2 / 4 / 16 = 0.25.
            const float radius[2] = {c / 2, gamma * c / 2};
            points.resize(16);
            for (int i = 0; i < 16; i++)
                points[i] = scale * polar(radius[apsk16_layout[i].ring], ring_points[apsk16_layout[i].ring], apsk16_layout[i].k);
            break;
        }
        case APSK32:
        {
            bits = 5;
            scale = 100.0f;
            soft_scale = 1.0f;
            gain = 0.54f;
            const float gamma1 = g1 == 0 ? 2.53f : g1;
            const float gamma2 = g2 == 0 ? 4.3f : g2;
            float c2;
            if (g1 == 0 && g2 == 0)
                c2 = 0.08495933f;
            else
            {
                // Aims at the same mean of 0.25 over 4 + 12 + 16 points. A ratio left at 0
                // contributes its default term as a constant: 3 · 2.53² + 1 = 20.2027 and 4 · 4.3²
                // = 73.96.
                const float inner_middle = g1 == 0 ? 20.2027f : 3.0f * gamma1 * gamma1 + 1.0f;
                const float outer = g2 == 0 ? 73.96001f : 4.0f * gamma2 * gamma2;
                c2 = 8.0f / (inner_middle + outer);
            }
            const float c = std::sqrt(c2);
            const float radius[3] = {c / 2, gamma1 * c / 2, gamma2 * c / 2};
            points.resize(32);
            for (int i = 0; i < 32; i++)
                points[i] = scale * polar(radius[apsk32_layout[i].ring], ring_points[apsk32_layout[i].ring], apsk32_layout[i].k);
            break;
        }
        default:
            throw TESSARY_ERROR("Undefined constellation type!");
        }
        count = (int)points.size();
    }

    complex_t constellation_t::mod(uint8_t index) const
    {
        // The modulo folds large indices back into the table: 5 in QPSK gives point 1.
        complex_t p = points[index % count];
        return complex_t(p.real / scale / gain, p.imag / scale / gain);
    }

    // Hard decision by sign alone, so the sample needs no scaling. A component of exactly 0 counts
    // as negative, and types other than BPSK, QPSK and OQPSK return 0.
    uint8_t constellation_t::demod(complex_t s) const
    {
        switch (type)
        {
        case BPSK:
            return s.real > 0;
        case QPSK:
        case OQPSK:
            return (s.real > 0) + 2 * (s.imag > 0);
        default:
            return 0;
        }
    }

    uint8_t constellation_t::soft_demod(const int8_t *s) const
    {
        switch (type)
        {
        case BPSK:
            return s[0] > 0;
        case QPSK:
        case OQPSK:
            return (s[0] > 0) + 2 * (s[1] > 0);
        default:
            return 0;
        }
    }

    void constellation_t::soft_demod(const int8_t *soft, int n, uint8_t *out) const
    {
        // n counts soft values, two for each output: n = 7 gives 3 outputs and leaves the last
        // value unread.
        for (int j = 0; j < n / 2; j++)
            out[j] = soft_demod(soft + 2 * j);
    }

    int8_t constellation_t::clamp(float v)
    {
        // A non-finite value becomes 0, which favours neither bit. The rest is limited to ±127, so
        // negating a soft value cannot overflow, and rounds half away from zero: 2.5 gives 3 and
        // −2.5 gives −3.
        if (!std::isfinite(v))
            return 0;
        if (v >= 127)
            return 127;
        if (v <= -127)
            return -127;
        return v < 0 ? (int8_t)(int)(v - 0.5f) : (int8_t)(int)(v + 0.5f);
    }

    void constellation_t::demod_soft_calc(complex_t s, int8_t *soft, float *phase, float N) const
    {
        if (!(N > 0))
            throw std::invalid_argument("Soft demodulation needs a positive noise power");
        float P[2 * 5] = {};
        // Brings the sample into the units of the stored points; for 16APSK the total factor is
        // 100 · 0.53 = 53.
        if (scale != 1.0f)
            s = complex_t(s.real * scale, s.imag * scale);
        if (gain != 1.0f)
            s = complex_t(s.real * gain, s.imag * gain);

        complex_t nearest(0, 0);
        float best = FLT_MAX;
        for (int i = 0; i < count; i++)
        {
            const complex_t p = points[i];
            const float d = (s.real - p.real) * (s.real - p.real) + (s.imag - p.imag) * (s.imag - p.imag);
            if (d < best)
            {
                best = d;
                nearest = p;
            }
            float e = -d / (2 * N);
            // The floor keeps every weight above zero, so neither sum below can be 0 and both
            // logarithms stay finite even for far-off samples.
            if (!(e > -50)) // also catches NaN distances
                e = -50;
            const float w = std::exp(e);
            // P[2b] sums the weights of points whose index has bit b clear, P[2b + 1] those with
            // it set. QPSK index 2 adds to P[0] and P[3].
            for (int b = 0; b < bits; b++)
                P[2 * b + ((i >> b) & 1)] += w;
        }

        // Positive means a 1 is more likely. The highest index bit goes to soft[0].
        if (soft)
            for (int b = 0; b < bits; b++)
                soft[bits - 1 - b] = clamp(soft_scale * (std::log(P[2 * b + 1]) - std::log(P[2 * b])));
        // Signed angle from the nearest point to the sample, positive when the sample lies
        // counter-clockwise of it.
        if (phase)
            *phase = std::atan2(nearest.real * s.imag - nearest.imag * s.real, s.real * nearest.real + s.imag * nearest.imag);
    }

    void constellation_t::make_lut(int R, float N)
    {
        if (R < 1)
            throw std::invalid_argument("Soft lookup table needs at least one cell per axis");
        if (!(N > 0))
            throw std::invalid_argument("Soft demodulation needs a positive noise power");
        noise_power = N;
        auto table = std::make_shared<SoftLUT>();
        table->resolution = R;
        table->bits = bits;
        table->phase.assign((size_t)R * R, 0.0f);
        table->soft.assign((size_t)R * R * bits, 0);
        int8_t cell[8];
        for (int row = 0; row < R; row++)
        {
            for (int col = 0; col < R; col++)
            {
                // Rows run along the real axis and columns along the imaginary one. With R = 256
                // the grid goes from −0.75 at 0 to about 0.744 at 255.
                const complex_t s((float)(row - R / 2) / R * 1.5f, (float)(col - R / 2) / R * 1.5f);
                std::fill(cell, cell + 8, 0);
                const size_t c = (size_t)row * R + col;
                demod_soft_calc(s, cell, &table->phase[c], N);
                std::copy(cell, cell + bits, table->soft.begin() + c * bits);
            }
        }
        // Stored only once every cell is filled, so a lookup does not meet a partly built table.
        soft_lut_.store(std::move(table));
    }

    void constellation_t::demod_soft_lut(complex_t s, int8_t *soft, float *phase) const
    {
        if (bits == 5)
            return demod_soft_calc(s, soft, phase, 1.0f);
        // The local pointer keeps this table alive for the whole call, even if make_lut() replaces
        // it meanwhile.
        const std::shared_ptr<const SoftLUT> table = soft_lut_.load();
        if (!table)
            return demod_soft_calc(s, soft, phase, 1.0f);

        const int R = table->resolution;
        // NaN compares false both ways and lands in cell 0, never outside the table.
        auto cell = [R](float v) {
            // Inverse of the grid in make_lut(): with R = 256, v = 0.3 gives 179.2 and cell 179.
            // Values outside the grid use the edge cells.
            double x = R / 2 + R * (double)v / 1.5;
            if (!(x >= 0))
                return 0;
            if (x > R - 1)
                return R - 1;
            return (int)x;
        };
        const size_t c = (size_t)cell(s.real) * R + cell(s.imag);
        if (soft)
            std::copy(table->soft.begin() + c * bits, table->soft.begin() + (c + 1) * bits, soft);
        if (phase)
            *phase = table->phase[c];
    }

    void constellation_t::set_noise_power(float N)
    {
        // Rebuilding costs R² soft calculations, 65536 at R = 256, so changes within 1 % are
        // ignored: from 1.0, a step to 1.005 keeps the table and 1.02 rebuilds it. The comparison
        // is false for NaN, which changes nothing.
        if (std::fabs(N - noise_power) > 0.01f * noise_power)
        {
            auto table = soft_lut_.load();
            make_lut(table ? table->resolution : 256, N);
        }
    }
} // namespace dsp
