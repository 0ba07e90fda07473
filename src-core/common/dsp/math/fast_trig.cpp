/*
 * Computes angles, sines and cosines in single precision by two separate routes. Whole buffers go
 * through phase_of, which picks an AVX2 or a scalar kernel on each call; both evaluate the same
 * arctangent polynomial, and the scalar one also finishes the vector kernel's tail. Single angles
 * go through fast_atan2f, which interpolates in a table filled during static initialisation.
 * Nothing is written after that, so calls share no changing state.
 */
#include "common/dsp/math/fast_trig.h"

#include "common/dsp/utils/cpu_features.h"

#include <array>
#include <cmath>
#include <cstring>
#include <immintrin.h>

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

        // atan z = z (1 + a2 z² + … + a16 z¹⁶) on [0, 1], error below 2e−8 (Abramowitz and
        // Stegun 4.4.49).
        constexpr float ATAN_A[8] = {-0.3333314528f, 0.1999355085f, -0.1420889944f, 0.1065626393f,
                                     -0.0752896400f, 0.0429096138f, -0.0161657367f, 0.0028662257f};

        // Divides the smaller magnitude by the larger so the polynomial only sees ratios in [0,
        // 1], then undoes the folding: first the swap of axes, then the negative real half, then
        // the sign of im. The order matters, since each step expects the angle the previous one
        // leaves. For re = -1, im = 2: z = 0.5, a = 0.4636, then 1.1071, then 2.0344.
        float phase_one(float re, float im)
        {
            float ax = std::fabs(re), ay = std::fabs(im);
            float mx = ax > ay ? ax : ay, mn = ax > ay ? ay : ax;
            float z = mx > 0 ? mn / mx : 0.0f;
            float t = z * z;
            float p = ATAN_A[7];
            for (int k = 6; k >= 0; k--)
                p = p * t + ATAN_A[k];
            float a = z + z * t * p;
            if (ay > ax)
                a = HALF_PI_F - a;
            // Tests the sign bit rather than re < 0, so a negative zero counts as negative here.
            if (std::signbit(re))
                a = PI_F - a;
            return std::copysign(a, im);
        }

        void phase_of_generic(const complex_t *in, float *out, float scale, int n)
        {
            for (int i = 0; i < n; i++)
                out[i] = phase_one(in[i].real, in[i].imag) * scale;
        }

        // Same steps as phase_one, with masks in place of branches; a change to one must be made
        // in the other. Fused multiply-adds round once, so the last bits may differ from the
        // scalar result.
        __attribute__((target("avx2,fma"))) void phase_of_avx2(const complex_t *in, float *out, float scale, int n)
        {
            const __m256 sign = _mm256_set1_ps(-0.0f);
            const __m256 half_pi = _mm256_set1_ps(HALF_PI_F), pi = _mm256_set1_ps(PI_F);
            const __m256 vscale = _mm256_set1_ps(scale), zero = _mm256_setzero_ps();
            int i = 0;
            for (; i + 8 <= n; i += 8)
            {
                const float *p = (const float *)(in + i);
                __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
                // Per 128-bit lane the shuffles give samples 0 1 4 5 | 2 3 6 7: put them in order.
                __m256 re = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0x88)), 0xD8));
                __m256 im = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0xDD)), 0xD8));
                __m256 ax = _mm256_andnot_ps(sign, re), ay = _mm256_andnot_ps(sign, im);
                __m256 y_major = _mm256_cmp_ps(ay, ax, _CMP_GT_OQ);
                __m256 mx = _mm256_blendv_ps(ax, ay, y_major), mn = _mm256_blendv_ps(ay, ax, y_major);
                // At the origin 0/0 gives NaN; the mask clears it to 0.
                __m256 z = _mm256_and_ps(_mm256_div_ps(mn, mx), _mm256_cmp_ps(mx, zero, _CMP_GT_OQ));
                __m256 t = _mm256_mul_ps(z, z);
                __m256 q = _mm256_set1_ps(ATAN_A[7]);
                for (int k = 6; k >= 0; k--)
                    q = _mm256_fmadd_ps(q, t, _mm256_set1_ps(ATAN_A[k]));
                __m256 r = _mm256_fmadd_ps(_mm256_mul_ps(z, t), q, z);
                r = _mm256_blendv_ps(r, _mm256_sub_ps(half_pi, r), y_major);
                r = _mm256_blendv_ps(r, _mm256_sub_ps(pi, r), re); // where the sign bit of re is set
                // r is not negative at this point, so OR-ing in the sign bit of im does the work
                // of copysign.
                r = _mm256_or_ps(r, _mm256_and_ps(sign, im));
                _mm256_storeu_ps(out + i, _mm256_mul_ps(r, vscale));
            }
            // The last n - i samples, at most seven, are too few for a full vector.
            phase_of_generic(in + i, out + i, scale, n - i);
        }
    } // namespace

    void phase_of(const complex_t *in, float *out, float scale, int n)
    {
        if (n <= 0)
            return;
        if (use_avx2_fma())
            phase_of_avx2(in, out, scale, n);
        else
            phase_of_generic(in, out, scale, n);
    }

    float fast_atan2f(float y, float x)
    {
        float ay = std::fabs(y);
        float ax = std::fabs(x);
        if (!(ax > 0) && !(ay > 0))
            return 0;

        // Equal magnitudes fall to the y-major side with r = 1, which still gives a quarter of π.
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
            // A ratio of 0.5 gives t = 127.5, so i = 127 and h lies halfway between entries 127
            // and 128.
            float t = r * 255.0f;
            int i = (int)t & 0xff;
            h = fast_atan_table[i] + (t - (float)i) * (fast_atan_table[i + 1] - fast_atan_table[i]);
        }

        // Unlike the sign bit test in phase_one, these comparisons treat negative zero as
        // positive.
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

    // Evaluates a polynomial in x², so the sign of x drops out. Powers are formed in float, but
    // the terms are summed in double and rounded once at the end.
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
        // Holds sin(x)/x - 1; adding x last keeps small arguments accurate and the result odd in
        // x.
        double p = ((d4 * ds + d3) * (double)s2 + (d2 * ds + d1)) * ds;
        return (float)(p * (double)x + (double)x);
    }
} // namespace dsp
