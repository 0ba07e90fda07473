/*
 * Computes the weighted sums at the heart of an FIR filter, each in an AVX2/FMA form and a plain
 * scalar form. The public functions at the end ask have_avx2_fma on every call and pass their
 * arguments on unchanged to one form or the other. Taps arrive already reversed, so samples and
 * taps are both walked forwards and output i starts at sample i. The block filters (strided_fir,
 * complex_fir) work on many outputs at once, while the dot functions produce a single output.
 * Vector loops take whole blocks and leave the remainder to scalar code. The two forms can differ
 * in the last bits, because FMA rounds once per step and the lanes are added in another order.
 */
#include "common/dsp/filter/fir_kernels.h"

#include "common/dsp/utils/cpu_features.h"

#include <immintrin.h>

namespace dsp::fir_kernels
{
    namespace
    {
        // Must be true before a function marked target("avx2,fma") is called: on a processor
        // without those instructions they fault as illegal.
        bool have_avx2_fma() { return use_avx2_fma(); }

        // The highest index read is (nout − 1) + stride · (ntaps − 1), so with stride 2, 3 taps
        // and 4 outputs x must hold 8 floats.
        void strided_fir_generic(const float *x, int stride, const float *rtaps, int ntaps, float *y, int nout)
        {
            for (int f = 0; f < nout; f++)
            {
                float acc = 0;
                // With stride 2 the start decides the component: f = 1 sums x[1], x[3], x[5], …,
                // which are imaginary parts only.
                const float *p = x + f;
                for (int m = 0; m < ntaps; m++)
                    acc += rtaps[m] * p[stride * m];
                y[f] = acc;
            }
        }

        // 64 outputs per pass keep eight independent FMA chains in flight, which hides the
        // FMA latency; each tap is broadcast once for all of them.
        __attribute__((target("avx2,fma"))) void strided_fir_avx2(const float *x, int stride, const float *rtaps, int ntaps, float *y, int nout)
        {
            int f = 0;
            // Each pass finishes 64 outputs over all taps before storing them, and reads no sample
            // the scalar form would not read.
            for (; f + 64 <= nout; f += 64)
            {
                __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
                __m256 a4 = _mm256_setzero_ps(), a5 = _mm256_setzero_ps(), a6 = _mm256_setzero_ps(), a7 = _mm256_setzero_ps();
                const float *p = x + f;
                // Moving on by stride floats per tap leaves p at arbitrary alignment, hence the
                // unaligned loads.
                for (int m = 0; m < ntaps; m++, p += stride)
                {
                    const __m256 t = _mm256_broadcast_ss(rtaps + m);
                    a0 = _mm256_fmadd_ps(t, _mm256_loadu_ps(p + 0), a0);
                    a1 = _mm256_fmadd_ps(t, _mm256_loadu_ps(p + 8), a1);
                    a2 = _mm256_fmadd_ps(t, _mm256_loadu_ps(p + 16), a2);
                    a3 = _mm256_fmadd_ps(t, _mm256_loadu_ps(p + 24), a3);
                    a4 = _mm256_fmadd_ps(t, _mm256_loadu_ps(p + 32), a4);
                    a5 = _mm256_fmadd_ps(t, _mm256_loadu_ps(p + 40), a5);
                    a6 = _mm256_fmadd_ps(t, _mm256_loadu_ps(p + 48), a6);
                    a7 = _mm256_fmadd_ps(t, _mm256_loadu_ps(p + 56), a7);
                }
                _mm256_storeu_ps(y + f + 0, a0);
                _mm256_storeu_ps(y + f + 8, a1);
                _mm256_storeu_ps(y + f + 16, a2);
                _mm256_storeu_ps(y + f + 24, a3);
                _mm256_storeu_ps(y + f + 32, a4);
                _mm256_storeu_ps(y + f + 40, a5);
                _mm256_storeu_ps(y + f + 48, a6);
                _mm256_storeu_ps(y + f + 56, a7);
            }
            // Outputs left over from the blocks of 64 go eight at a time, then singly. For nout =
            // 77 the first loop does 64, this one 8, and the scalar form the last 5.
            for (; f + 8 <= nout; f += 8)
            {
                __m256 a0 = _mm256_setzero_ps();
                const float *p = x + f;
                for (int m = 0; m < ntaps; m++, p += stride)
                    a0 = _mm256_fmadd_ps(_mm256_broadcast_ss(rtaps + m), _mm256_loadu_ps(p), a0);
                _mm256_storeu_ps(y + f, a0);
            }
            if (f < nout)
                strided_fir_generic(x + f, stride, rtaps, ntaps, y + f, nout - f);
        }

        // Complex product written out: (tr + j·ti)(a + j·b) = (tr·a − ti·b) + j(tr·b + ti·a). Tap
        // 2 + 3j on sample 4 + 5j gives re = 8 − 15 = −7 and im = 10 + 12 = 22.
        void complex_fir_generic(const float *x, const float *tr, const float *ti, int ntaps, float *y, int nout)
        {
            for (int i = 0; i < nout; i++)
            {
                float re = 0, im = 0;
                // i counts complex outputs while x and y are indexed in floats, so each offset is
                // doubled.
                const float *p = x + 2 * i;
                for (int m = 0; m < ntaps; m++)
                {
                    re += tr[m] * p[2 * m] - ti[m] * p[2 * m + 1];
                    im += tr[m] * p[2 * m + 1] + ti[m] * p[2 * m];
                }
                y[2 * i] = re;
                y[2 * i + 1] = im;
            }
        }

        // Four complex outputs per vector: the real part of each tap multiplies the samples as
        // they are, the imaginary part multiplies them with real and imaginary swapped and
        // the real lanes negated. Sixteen outputs per pass keep four FMA chains busy.
        __attribute__((target("avx2,fma"))) void complex_fir_avx2(const float *x, const float *tr, const float *ti, int ntaps, float *y, int nout)
        {
            // setr lists the lanes from the lowest, so the −1 values fall on the even lanes, which
            // hold real parts.
            const __m256 sign = _mm256_setr_ps(-1, 1, -1, 1, -1, 1, -1, 1);
            int i = 0;
            for (; i + 16 <= nout; i += 16)
            {
                __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
                const float *p = x + 2 * i;
                for (int m = 0; m < ntaps; m++, p += 2)
                {
                    const __m256 r = _mm256_broadcast_ss(tr + m);
                    // q holds (−ti, ti) pairs, so the minus sign of the real part is already in
                    // the multiplier and both products can simply be added.
                    const __m256 q = _mm256_mul_ps(_mm256_broadcast_ss(ti + m), sign);
                    __m256 v0 = _mm256_loadu_ps(p), v1 = _mm256_loadu_ps(p + 8), v2 = _mm256_loadu_ps(p + 16), v3 = _mm256_loadu_ps(p + 24);
                    // 0xB1 swaps the neighbours in each pair, turning (re, im) into (im, re). The
                    // inner step adds −ti·im to the real lane and ti·re to the imaginary lane; the
                    // outer one adds tr·re and tr·im.
                    a0 = _mm256_fmadd_ps(r, v0, _mm256_fmadd_ps(q, _mm256_permute_ps(v0, 0xB1), a0));
                    a1 = _mm256_fmadd_ps(r, v1, _mm256_fmadd_ps(q, _mm256_permute_ps(v1, 0xB1), a1));
                    a2 = _mm256_fmadd_ps(r, v2, _mm256_fmadd_ps(q, _mm256_permute_ps(v2, 0xB1), a2));
                    a3 = _mm256_fmadd_ps(r, v3, _mm256_fmadd_ps(q, _mm256_permute_ps(v3, 0xB1), a3));
                }
                _mm256_storeu_ps(y + 2 * i, a0);
                _mm256_storeu_ps(y + 2 * i + 8, a1);
                _mm256_storeu_ps(y + 2 * i + 16, a2);
                _mm256_storeu_ps(y + 2 * i + 24, a3);
            }
            // Up to 15 complex outputs remain here.
            if (i < nout)
                complex_fir_generic(x + 2 * i, tr, ti, ntaps, y + 2 * i, nout - i);
        }

        // Returns the eight lane sums without adding them together, so that dot_avx2 can total all
        // of them and dot2_avx2 can keep even and odd lanes apart. Lane l holds the products whose
        // index is l modulo 8. `done` receives the number of elements consumed, a multiple of 8;
        // the caller must add the remaining 0 to 7 itself.
        __attribute__((target("avx2,fma"))) __m256 dot_avx2_vec(const float *x, const float *t, int n, int &done)
        {
            __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
            int j = 0;
            for (; j + 32 <= n; j += 32)
            {
                a0 = _mm256_fmadd_ps(_mm256_loadu_ps(x + j), _mm256_loadu_ps(t + j), a0);
                a1 = _mm256_fmadd_ps(_mm256_loadu_ps(x + j + 8), _mm256_loadu_ps(t + j + 8), a1);
                a2 = _mm256_fmadd_ps(_mm256_loadu_ps(x + j + 16), _mm256_loadu_ps(t + j + 16), a2);
                a3 = _mm256_fmadd_ps(_mm256_loadu_ps(x + j + 24), _mm256_loadu_ps(t + j + 24), a3);
            }
            // Steps of 8 keep each index in its own lane, so these blocks can share a0. For n = 45
            // the loops stop at 32 and then 40, leaving 5.
            for (; j + 8 <= n; j += 8)
                a0 = _mm256_fmadd_ps(_mm256_loadu_ps(x + j), _mm256_loadu_ps(t + j), a0);
            done = j;
            return _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
        }

        __attribute__((target("avx2,fma"))) float dot_avx2(const float *x, const float *t, int n)
        {
            int j;
            __m256 acc = dot_avx2_vec(x, t, n, j);
            // _mm256_store_ps requires a 32-byte aligned address.
            alignas(32) float lanes[8];
            _mm256_store_ps(lanes, acc);
            float sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
            // Continues from the index dot_avx2_vec stopped at.
            for (; j < n; j++)
                sum += x[j] * t[j];
            return sum;
        }

        __attribute__((target("avx2,fma"))) void dot2_avx2(const float *x, const float *t, int n, float *even, float *odd)
        {
            int j;
            __m256 acc = dot_avx2_vec(x, t, n, j); // j stays even: n is even and steps are 8
            alignas(32) float lanes[8];
            _mm256_store_ps(lanes, acc);
            // Samples start at an even index, so even lanes carry real parts and odd lanes
            // imaginary parts.
            float e = (lanes[0] + lanes[2]) + (lanes[4] + lanes[6]);
            float o = (lanes[1] + lanes[3]) + (lanes[5] + lanes[7]);
            for (; j + 1 < n; j += 2)
            {
                e += x[j] * t[j];
                o += x[j + 1] * t[j + 1];
            }
            *even = e;
            *odd = o;
        }
        // The sign of the −ti·im term is already in b, so both lines only add. For tap 2 + 3j, a =
        // (2, 2) and b = (−3, 3).
        void dot2_complex_generic(const float *x, const float *a, const float *b, int n, float *re, float *im)
        {
            float r = 0, i = 0;
            for (int j = 0; j + 1 < n; j += 2)
            {
                r += a[j] * x[j] + b[j] * x[j + 1];
                i += a[j + 1] * x[j + 1] + b[j + 1] * x[j];
            }
            *re = r;
            *im = i;
        }

        __attribute__((target("avx2,fma"))) void dot2_complex_avx2(const float *x, const float *a, const float *b, int n, float *re, float *im)
        {
            __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
            int j = 0;
            // 16 floats are eight complex samples; a0 and a1 each take four of them.
            for (; j + 16 <= n; j += 16)
            {
                __m256 v0 = _mm256_loadu_ps(x + j), v1 = _mm256_loadu_ps(x + j + 8);
                a0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + j), v0, _mm256_fmadd_ps(_mm256_loadu_ps(b + j), _mm256_permute_ps(v0, 0xB1), a0));
                a1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + j + 8), v1, _mm256_fmadd_ps(_mm256_loadu_ps(b + j + 8), _mm256_permute_ps(v1, 0xB1), a1));
            }
            alignas(32) float lanes[8];
            _mm256_store_ps(lanes, _mm256_add_ps(a0, a1));
            float r, i;
            // Handles the last 0 to 14 floats. With nothing left it still writes zeros, so r and i
            // are set before they are used below.
            dot2_complex_generic(x + j, a + j, b + j, n - j, &r, &i);
            *re = r + ((lanes[0] + lanes[2]) + (lanes[4] + lanes[6]));
            *im = i + ((lanes[1] + lanes[3]) + (lanes[5] + lanes[7]));
        }
    } // namespace

    // n counts floats, two per tap, whereas complex_fir takes the number of taps itself.
    void dot2_complex(const float *x, const float *a, const float *b, int n, float *re, float *im)
    {
        if (have_avx2_fma())
            dot2_complex_avx2(x, a, b, n, re, im);
        else
            dot2_complex_generic(x, a, b, n, re, im);
    }

    // nout counts floats: for interleaved complex data at stride 2, pass twice the number of
    // complex outputs.
    void strided_fir(const float *x, int stride, const float *rtaps, int ntaps, float *y, int nout)
    {
        if (have_avx2_fma())
            strided_fir_avx2(x, stride, rtaps, ntaps, y, nout);
        else
            strided_fir_generic(x, stride, rtaps, ntaps, y, nout);
    }

    // x must hold ntaps + nout − 1 complex samples, that is twice as many floats.
    void complex_fir(const float *x, const float *tr, const float *ti, int ntaps, float *y, int nout)
    {
        if (have_avx2_fma())
            complex_fir_avx2(x, tr, ti, ntaps, y, nout);
        else
            complex_fir_generic(x, tr, ti, ntaps, y, nout);
    }

    // The sum over zero elements is 0 on either path.
    float dot(const float *x, const float *t, int n)
    {
        if (have_avx2_fma())
            return dot_avx2(x, t, n);
        float sum = 0;
        for (int j = 0; j < n; j++)
            sum += x[j] * t[j];
        return sum;
    }

    // n is expected to be even; on both paths an unpaired last element is left out of the sums.
    void dot2(const float *x, const float *t, int n, float *even, float *odd)
    {
        if (have_avx2_fma())
            return dot2_avx2(x, t, n, even, odd);
        float e = 0, o = 0;
        for (int j = 0; j + 1 < n; j += 2)
        {
            e += x[j] * t[j];
            o += x[j + 1] * t[j + 1];
        }
        *even = e;
        *odd = o;
    }
} // namespace dsp::fir_kernels
