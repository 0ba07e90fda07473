#include "common/dsp/math/fast_trig.h"

#include <array>
#include <cmath>

namespace dsp
{
    namespace
    {
        // atan(i / 255) for i = 0 … 255, and entry 255 once more so that interpolating at a
        // ratio of exactly 1 reads a valid neighbour.
        const std::array<float, 257> fast_atan_table = []
        {
            std::array<float, 257> table{};
            for (int i = 0; i < 256; i++)
                table[i] = (float)std::atan((double)i / 255.0);
            table[256] = table[255];
            return table;
        }();

        constexpr float PI_F = 3.1415927f;
        constexpr float HALF_PI_F = 1.5707964f;
    } // namespace

    float fast_atan2f(float y, float x)
    {
        float ay = std::fabs(y);
        float ax = std::fabs(x);
        if (!(ax > 0) && !(ay > 0))
            return 0;

        bool x_major = ax > ay;
        float r = x_major ? ay / ax : ax / ay;
        // A NaN (or ∞/∞) ratio would turn into an undefined integer index below.
        if (!(r >= 0.0f && r <= 1.0f))
            return 0;

        float h;
        if ((double)r < 0.003921569)
            h = r; // atan r = r to within the table's own error
        else
        {
            float t = r * 255.0f;
            int i = (int)t & 0xff;
            h = fast_atan_table[i] + (t - (float)i) * (fast_atan_table[i + 1] - fast_atan_table[i]);
        }

        bool y_neg = y < 0;
        bool x_neg = x < 0;
        if (x_major)
        {
            if (!y_neg)
                return x_neg ? PI_F - h : h;
            return x_neg ? h - PI_F : -h;
        }
        if (!y_neg)
            return x_neg ? HALF_PI_F + h : HALF_PI_F - h;
        return x_neg ? -HALF_PI_F - h : h - HALF_PI_F;
    }

    float fast_cos(float x)
    {
        constexpr double c1 = -0.49999999999963024;
        constexpr double c2 = 0.04166666663694368;
        constexpr double c3 = -0.0013888885054799695;
        constexpr double c4 = 2.4799852696610628e-05;
        constexpr double c5 = -2.723637043978771e-07;
        float s = x * x;
        float s2 = s * s;
        float s4 = s2 * s2;
        double ds = s;
        return (float)((1.0 + c1 * ds) + ((c2 + c3 * ds) * (double)s2 + (c4 + c5 * ds) * (double)s4));
    }

    float fast_sin(float x)
    {
        constexpr double d1 = -0.16666666640797048;
        constexpr double d2 = 0.008333329304842563;
        constexpr double d3 = -0.00019839312269456257;
        constexpr double d4 = 2.718121627547973e-06;
        float s = x * x;
        float s2 = s * s;
        double ds = s;
        double p = ((d4 * ds + d3) * (double)s2 + (d2 * ds + d1)) * ds;
        return (float)(p * (double)x + (double)x);
    }
} // namespace dsp
