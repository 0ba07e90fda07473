/*
 * Runs one soft-in soft-out pass over the trellis of a convolutional code, in the log domain with
 * an approximated max* operation. The constructor flattens the code's tables into successor and
 * predecessor arrays and picks a kernel; pass() then hands each call to that kernel or to the
 * portable template for the state count. Every kernel combines backward and forward state metrics,
 * kept in the caller's work buffer or in locals, into one output per information step. The object
 * itself is only read during a pass, so the buffers carry all changing state.
 */
#include "common/codings/turbo/siso_decoder.h"

#include "common/platform/cpu_features.h"
#include "core/exception.h"

#include <cmath>

namespace codings::turbo
{
    namespace
    {
        // Far below any reachable metric, yet far from the float range so sums stay finite.
        constexpr float UNREACHABLE = -1.0e9f;

        // The Jacobian logarithm's correction ln(1 + e^-d) as the line
        // max(0, MAX_STAR_OFFSET - MAX_STAR_SLOPE d), within 0.07 of exact; every kernel
        // uses these two, so they agree bit for bit.
        constexpr float MAX_STAR_OFFSET = 0.6243f;
        // With this slope and offset the correction reaches zero at a difference of about 2.51;
        // beyond that max* is a plain maximum.
        constexpr float MAX_STAR_SLOPE = 0.24904f;

        // Example: a = 3 and b = 2 give 3 + 0.6243 - 0.24904 = 3.37526, where the exact value is
        // about 3.3133.
        inline float max_star(float a, float b)
        {
            const float m = a > b ? a : b;
            const float c = MAX_STAR_OFFSET - MAX_STAR_SLOPE * std::fabs(a - b);
            return m + (c > 0.0f ? c : 0.0f);
        }

        // Per-step metric of every output pattern: sum over outputs of +r (bit 1) or -r (bit 0).
        inline void pattern_metrics(const float *r, int n, float *g)
        {
            // Starts from the all-zeros pattern and doubles the table once per output, since
            // setting bit j changes -r[j] to +r[j], a step of 2 r[j]. For r = {1, 3}, g grows from
            // {-4} to {-4, -2} and then to {-4, -2, 2, 4}. g must hold 2^n entries.
            float base = 0.0f;
            for (int j = 0; j < n; j++)
                base -= r[j];
            g[0] = base;
            for (int j = 0; j < n; j++)
            {
                const int half = 1 << j;
                for (int p = 0; p < half; p++)
                    g[p + half] = g[p] + 2.0f * r[j];
            }
        }
    } // namespace

    SisoDecoder::SisoDecoder(const t_convcode &code, int max_vector_lanes) : n_states(1 << code.memory), n_outputs(code.N), code_memory(code.memory)
    {
        // These limits carry the fixed sizes used later: eight outputs fill the sign tables and
        // the 256 pattern metrics of pass_fixed(), and a memory of 1 to 8 gives the 2 to 256
        // states that pass() can dispatch.
        if (code.N < 1 || code.N > 8 || code.memory < 1 || code.memory > 8)
            throw TESSARY_ERROR("Unsupported convolutional code for turbo decoding!");
        next.resize(n_states * 2);
        pattern.resize(n_states * 2);
        pred_state.resize(n_states * 2);
        pred_in.resize(n_states * 2);
        pred_pattern.resize(n_states * 2);
        for (int s = 0; s < n_states; s++)
            for (int u = 0; u < 2; u++)
            {
                next[s * 2 + u] = code.next_state[s][u];
                // Output j becomes bit j of the pattern, the same numbering that pattern_metrics()
                // uses for its index.
                int p = 0;
                for (int j = 0; j < code.N; j++)
                    p |= (code.output[s][u][j] & 1) << j;
                pattern[s * 2 + u] = p;
            }
        for (int s = 0; s < n_states; s++)
            for (int e = 0; e < 2; e++)
            {
                // A neighbor entry holds the predecessor state plus one, with the input bit in its
                // sign, so that state 0 can carry a sign too: -1 means state 0 with input 0, and 3
                // means state 2 with input 1.
                int entry = code.neighbors[s][e];
                int p = entry < 0 ? -entry - 1 : entry - 1;
                int u = entry < 0 ? 0 : 1;
                pred_state[s * 2 + e] = p;
                pred_in[s * 2 + e] = u;
                pred_pattern[s * 2 + e] = pattern[p * 2 + u];
            }

        // Every code of this core moves its register as next = (s >> 1) | (w << (memory - 1));
        // with 16 states the vector kernel uses that shape, after checking it.
        bool shift_register_16 = n_states == 16;
        // The shuffles of the vector kernels are constants, so both directions must match them:
        // successors of s are s >> 1 with or without 8 added, and the predecessors of ns are
        // listed even state first. State 9, for example, must have predecessors 2 and 3, in that
        // order.
        for (int s = 0; s < n_states && shift_register_16; s++)
            for (int u = 0; u < 2; u++)
            {
                const int ns = next[s * 2 + u];
                if ((ns & 7) != (s >> 1) || pred_state[ns * 2] != ((2 * ns) & 15) || pred_state[ns * 2 + 1] != (((2 * ns) & 15) | 1))
                    shift_register_16 = false;
            }
#if defined(__x86_64__)
        // The wider kernel wins when both fit. max_vector_lanes lets the caller cap the choice: a
        // value below 8 rules out both vector kernels.
        if (shift_register_16 && max_vector_lanes >= 16 && cpu_features::host_features().avx512f)
            kernel = AVX512_16_LANES;
        else if (shift_register_16 && max_vector_lanes >= 8 && cpu_features::host_features().avx2 && cpu_features::host_features().fma)
            kernel = AVX2_8_LANES;
#endif
        if (kernel != PORTABLE)
        {
            // Branches are filed by w, the bit that enters the top of the register, and not by the
            // input bit u. For a fixed w every state finds its successor through one fixed
            // shuffle, whereas the successor under a fixed u depends on the feedback. branch_input
            // remembers which u belongs to each lane.
            for (int s = 0; s < 16; s++)
                for (int u = 0; u < 2; u++)
                {
                    const int w = next[s * 2 + u] >> 3;
                    branch_input[w][s] = (float)u;
                    for (int j = 0; j < 8; j++)
                        branch_sign[w][j][s] = j < n_outputs ? (((pattern[s * 2 + u] >> j) & 1) ? 1.0f : -1.0f) : 0.0f;
                }
            // Here lane s is the state a branch arrives in, and e selects its even (0) or odd (1)
            // predecessor. Outputs beyond n_outputs get sign 0.
            for (int s = 0; s < 16; s++)
                for (int e = 0; e < 2; e++)
                {
                    pred_input[e][s] = (float)pred_in[s * 2 + e];
                    for (int j = 0; j < 8; j++)
                        pred_sign[e][j][s] = j < n_outputs ? (((pred_pattern[s * 2 + e] >> j) & 1) ? 1.0f : -1.0f) : 0.0f;
                }
        }
    }

#if defined(__x86_64__)
// Constant lane shuffles in the spelling of each compiler.
#if defined(__clang__)
#define SHUFFLE(a, ...) __builtin_shufflevector(a, a, __VA_ARGS__)
// In the two-vector forms, indices continue from a into b: with 16 lanes, 0 to 15 pick from a and
// 16 to 31 from b.
#define SHUFFLE2(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#define SHUFFLE_8(a, ...) __builtin_shufflevector(a, a, __VA_ARGS__)
#define SHUFFLE2_8(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define SHUFFLE(a, ...) __builtin_shuffle(a, v16i{__VA_ARGS__})
#define SHUFFLE2(a, b, ...) __builtin_shuffle(a, b, v16i{__VA_ARGS__})
#define SHUFFLE_8(a, ...) __builtin_shuffle(a, v8i{__VA_ARGS__})
#define SHUFFLE2_8(a, b, ...) __builtin_shuffle(a, b, v8i{__VA_ARGS__})
#endif
// Lane s takes the metric of its successor, s >> 1 for w = 0 and 8 + (s >> 1) for w = 1. States 6
// and 7 both read lane 3 of the low list and lane 11 of the high one.
#define SUCCESSOR_LOW_16 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7
#define SUCCESSOR_HIGH_16 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15
// Lane s takes predecessor (2 s) & 15, or that plus one in the odd list. The lists repeat after
// eight lanes because states s and s + 8 have the same two predecessors.
#define EVEN_16 0, 2, 4, 6, 8, 10, 12, 14, 0, 2, 4, 6, 8, 10, 12, 14
#define ODD_16 1, 3, 5, 7, 9, 11, 13, 15, 1, 3, 5, 7, 9, 11, 13, 15
// The 8-lane form of the successor lists: the first serves states 0 to 7 and the second states 8
// to 15. Whether the low or the high half of the metrics is shuffled decides w.
#define DUP_LOW_8 0, 0, 1, 1, 2, 2, 3, 3
#define DUP_HIGH_8 4, 4, 5, 5, 6, 6, 7, 7
// Applied to the low and high halves together, these gather the eight even or the eight odd states
// into one register.
#define EVENS_8 0, 2, 4, 6, 8, 10, 12, 14
#define ODDS_8 1, 3, 5, 7, 9, 11, 13, 15
    namespace
    {
        typedef float v16 __attribute__((vector_size(64)));
        typedef float v16u __attribute__((vector_size(64), aligned(4))); // unaligned access
        typedef int v16i __attribute__((vector_size(64)));

// Helpers of the AVX-512 kernel, built for it too (16-lane values pass in registers).
#define TESSARY_AVX512 __attribute__((target("avx512f")))
        TESSARY_AVX512 inline v16 load(const float *p) { return *(const v16u *)p; }
        TESSARY_AVX512 inline void store(float *p, v16 v) { *(v16u *)p = v; }

        // Lane-wise max_star(); the difference is taken in the direction that makes it
        // non-negative, which replaces the absolute value.
        TESSARY_AVX512 inline v16 vmax_star(v16 a, v16 b)
        {
            const v16 m = a > b ? a : b;
            const v16 d = a > b ? a - b : b - a;
            const v16 c = MAX_STAR_OFFSET - MAX_STAR_SLOPE * d;
            const v16 zero = {};
            return m + (c > zero ? c : zero);
        }

        // max* over the 16 lanes of x and of y at once: x - y of the two results.
        TESSARY_AVX512 inline float reduce_difference(v16 x, v16 y)
        {
            // Lanes 0..7 carry x, lanes 8..15 carry y from the first step on.
            v16 z = vmax_star(SHUFFLE2(x, y, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23),
                              SHUFFLE2(x, y, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31));
            // The remaining steps join lanes 4, 2 and 1 apart inside each half, so lanes 0 and 8
            // end up covering all of x and all of y. The pairing distances 8, 4, 2, 1 are those of
            // pass_fixed(); the order matters because the approximated max* is not associative.
            z = vmax_star(z, SHUFFLE(z, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11));
            z = vmax_star(z, SHUFFLE(z, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
            z = vmax_star(z, SHUFFLE(z, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
            return z[0] - z[8];
        }
    } // namespace

    // One 16-lane register holds all states: built for AVX-512 only, and used only where the
    // processor has it (elsewhere the 16-lane vectors would be split into slow pieces).
    TESSARY_AVX512 void SisoDecoder::pass_16(const float *channel, int steps, const float *prior, float *extrinsic,
                                                                               float *work) const
    {
        const int n = n_outputs;
        // The last code_memory steps are the tail: they have channel values but neither a prior
        // nor an output.
        const int info = steps - code_memory;

        // First index of the b tables is w, of the p tables the even or odd predecessor; the
        // second is the output number.
        v16 bsign[2][8], bin[2], psign[2][8], pin[2];
        for (int w = 0; w < 2; w++)
        {
            bin[w] = load(branch_input[w]);
            pin[w] = load(pred_input[w]);
            for (int j = 0; j < n; j++)
            {
                bsign[w][j] = load(branch_sign[w][j]);
                psign[w][j] = load(pred_sign[w][j]);
            }
        }
        // Branches whose input is 0 under w, for turning (w) metrics into (u) metrics.
        const v16 input_zero_under_w0 = 1.0f - bin[0];

        // The forward and backward recursions are two independent chains: run them in the
        // same loop so the processor overlaps them, keep both, then take the outputs.
        float *beta = work;
        // work holds two tables of (steps + 1) x 16 floats, backward metrics first, so 32 x (steps
        // + 1) floats in all. Entry t of either table belongs to the boundary before step t, which
        // is why there is one more entry than steps.
        float *alphas = work + (size_t)(steps + 1) * 16;
        // The path is taken to start and end in state 0: only lane 0 keeps metric 0 at both ends.
        v16 b = {}, alpha = {};
        for (int s = 1; s < 16; s++)
            b[s] = alpha[s] = UNREACHABLE;
        store(beta + (size_t)steps * 16, b);
        store(alphas, alpha);
        for (int i = 0; i < steps; i++)
        {
            // The backward chain handles step steps - 1 - i while the forward chain handles step
            // i; neither reads what the other writes.
            const int tb = steps - 1 - i;
            const float *rb = channel + (size_t)tb * n;
            const float lb = tb < info ? prior[tb] : 0.0f;
            // The prior counts only on branches with input 1, where bin holds 1. It is thus the
            // advantage of bit 1 over bit 0.
            v16 g0 = lb * bin[0], g1 = lb * bin[1];
            for (int j = 0; j < n; j++)
            {
                g0 += rb[j] * bsign[0][j];
                g1 += rb[j] * bsign[1][j];
            }
            // Adds each branch metric to the metric of the state it leads to, then merges the w =
            // 0 and w = 1 branches leaving each state.
            b = vmax_star(SHUFFLE(b, SUCCESSOR_LOW_16) + g0, SHUFFLE(b, SUCCESSOR_HIGH_16) + g1);
            // Metrics only matter relative to each other: pull them back to 0 now and then,
            // which keeps them small while the step-to-step chain stays short.
            if ((i & 7) == 7)
                b -= b[0];
            store(beta + (size_t)tb * 16, b);

            const int tf = i;
            const float *rf = channel + (size_t)tf * n;
            const float lf = tf < info ? prior[tf] : 0.0f;
            v16 h0 = lf * pin[0], h1 = lf * pin[1];
            for (int j = 0; j < n; j++)
            {
                h0 += rf[j] * psign[0][j];
                h1 += rf[j] * psign[1][j];
            }
            // The forward counterpart: merges the two branches arriving in each state, from its
            // even and its odd predecessor.
            alpha = vmax_star(SHUFFLE(alpha, EVEN_16) + h0, SHUFFLE(alpha, ODD_16) + h1);
            // The first shift comes after eight steps. Four already connect state 0 with every
            // state of this register, so the reference is a reachable metric and not one near
            // UNREACHABLE.
            if ((i & 7) == 7)
                alpha -= alpha[0];
            store(alphas + (size_t)(tf + 1) * 16, alpha);
        }

        for (int t = 0; t < info; t++)
        {
            const float *r = channel + (size_t)t * n;
            const v16 a = load(alphas + (size_t)t * 16);
            const v16 bn = load(beta + (size_t)(t + 1) * 16);
            // Joins the path into a state, the branch and the path onward. The prior of step t is
            // left out, so the result holds only what this pass adds to it; the channel values of
            // the step are included.
            v16 e_w0 = a + SHUFFLE(bn, SUCCESSOR_LOW_16), e_w1 = a + SHUFFLE(bn, SUCCESSOR_HIGH_16);
            for (int j = 0; j < n; j++)
            {
                e_w0 += r[j] * bsign[0][j];
                e_w1 += r[j] * bsign[1][j];
            }
            // Sort the two branches of each state by their input bit.
            const v16 u0 = input_zero_under_w0 > 0.5f ? e_w0 : e_w1;
            // The test is lane by lane: where w = 0 carries input 1, the two candidates change
            // places. u0 and u1 then hold all branches for input 0 and input 1.
            const v16 u1 = input_zero_under_w0 > 0.5f ? e_w1 : e_w0;
            // Positive means bit 1 is the more likely. Constants subtracted from the alpha or beta
            // tables cancel in this difference.
            extrinsic[t] = reduce_difference(u1, u0);
        }
    }

    namespace
    {
        typedef float v8 __attribute__((vector_size(32)));
        // Aligned to 4 bytes only, so that load8() and store8() accept any float address.
        typedef float v8u __attribute__((vector_size(32), aligned(4)));
        typedef int v8i __attribute__((vector_size(32)));

// Lets these functions use AVX2 and FMA even when the rest of the build does not, so they may be
// called only after the processor check in the constructor.
#define TESSARY_AVX2 __attribute__((target("avx2,fma")))
        TESSARY_AVX2 inline v8 load8(const float *p) { return *(const v8u *)p; }
        TESSARY_AVX2 inline void store8(float *p, v8 v) { *(v8u *)p = v; }

        TESSARY_AVX2 inline v8 vmax_star8(v8 a, v8 b)
        {
            const v8 m = a > b ? a : b;
            const v8 d = a > b ? a - b : b - a;
            const v8 c = MAX_STAR_OFFSET - MAX_STAR_SLOPE * d;
            const v8 zero = {};
            return m + (c > zero ? c : zero);
        }
    } // namespace

    // The same kernel with each state vector in two 8-lane halves (states 0..7 and 8..15).
    TESSARY_AVX2 void SisoDecoder::pass_16_avx2(const float *channel, int steps, const float *prior, float *extrinsic, float *work) const
    {
        const int n = n_outputs;
        const int info = steps - code_memory;

        // The last index selects the half: 0 for states 0 to 7 and 1 for states 8 to 15.
        v8 bsign[2][8][2], bin[2][2], psign[2][8][2], pin[2][2];
        for (int w = 0; w < 2; w++)
            for (int h = 0; h < 2; h++)
            {
                bin[w][h] = load8(branch_input[w] + 8 * h);
                pin[w][h] = load8(pred_input[w] + 8 * h);
                for (int j = 0; j < n; j++)
                {
                    bsign[w][j][h] = load8(branch_sign[w][j] + 8 * h);
                    psign[w][j][h] = load8(pred_sign[w][j] + 8 * h);
                }
            }
        const v8 zero_under_w0[2] = {1.0f - bin[0][0], 1.0f - bin[0][1]};

        // Same layout as in pass_16(), so the work buffer has the same size for both kernels.
        float *beta = work;
        float *alphas = work + (size_t)(steps + 1) * 16;
        v8 b_lo = {}, b_hi = {}, a_lo = {}, a_hi = {};
        for (int s = 0; s < 8; s++)
        {
            // The whole high half is unreachable at the ends, and in the low half only lane 0
            // stays at 0.
            b_hi[s] = a_hi[s] = UNREACHABLE;
            if (s > 0)
                b_lo[s] = a_lo[s] = UNREACHABLE;
        }
        store8(beta + (size_t)steps * 16, b_lo);
        store8(beta + (size_t)steps * 16 + 8, b_hi);
        store8(alphas, a_lo);
        store8(alphas + 8, a_hi);
        for (int i = 0; i < steps; i++)
        {
            const int tb = steps - 1 - i;
            const float *rb = channel + (size_t)tb * n;
            const float lb = tb < info ? prior[tb] : 0.0f;
            v8 g0_lo = lb * bin[0][0], g0_hi = lb * bin[0][1], g1_lo = lb * bin[1][0], g1_hi = lb * bin[1][1];
            for (int j = 0; j < n; j++)
            {
                g0_lo += rb[j] * bsign[0][j][0];
                g0_hi += rb[j] * bsign[0][j][1];
                g1_lo += rb[j] * bsign[1][j][0];
                g1_hi += rb[j] * bsign[1][j][1];
            }
            // Both new halves read both old ones, so they are built in temporaries before b_lo and
            // b_hi are replaced.
            const v8 nb_lo = vmax_star8(SHUFFLE_8(b_lo, DUP_LOW_8) + g0_lo, SHUFFLE_8(b_hi, DUP_LOW_8) + g1_lo);
            const v8 nb_hi = vmax_star8(SHUFFLE_8(b_lo, DUP_HIGH_8) + g0_hi, SHUFFLE_8(b_hi, DUP_HIGH_8) + g1_hi);
            b_lo = nb_lo;
            b_hi = nb_hi;
            if ((i & 7) == 7)
            {
                // One reference serves both halves, or their states would no longer be comparable.
                // It is copied out first because the next line changes lane 0.
                const float ref = b_lo[0];
                b_lo -= ref;
                b_hi -= ref;
            }
            store8(beta + (size_t)tb * 16, b_lo);
            store8(beta + (size_t)tb * 16 + 8, b_hi);

            const int tf = i;
            const float *rf = channel + (size_t)tf * n;
            const float lf = tf < info ? prior[tf] : 0.0f;
            v8 h0_lo = lf * pin[0][0], h0_hi = lf * pin[0][1], h1_lo = lf * pin[1][0], h1_hi = lf * pin[1][1];
            for (int j = 0; j < n; j++)
            {
                h0_lo += rf[j] * psign[0][j][0];
                h0_hi += rf[j] * psign[0][j][1];
                h1_lo += rf[j] * psign[1][j][0];
                h1_hi += rf[j] * psign[1][j][1];
            }
            // Gathered before a_lo is overwritten; the same two vectors then feed both halves, as
            // states s and s + 8 share their predecessors.
            const v8 ev = SHUFFLE2_8(a_lo, a_hi, EVENS_8), od = SHUFFLE2_8(a_lo, a_hi, ODDS_8);
            a_lo = vmax_star8(ev + h0_lo, od + h1_lo);
            a_hi = vmax_star8(ev + h0_hi, od + h1_hi);
            if ((i & 7) == 7)
            {
                const float ref = a_lo[0];
                a_lo -= ref;
                a_hi -= ref;
            }
            store8(alphas + (size_t)(tf + 1) * 16, a_lo);
            store8(alphas + (size_t)(tf + 1) * 16 + 8, a_hi);
        }

        for (int t = 0; t < info; t++)
        {
            const float *r = channel + (size_t)t * n;
            const v8 al = load8(alphas + (size_t)t * 16), ah = load8(alphas + (size_t)t * 16 + 8);
            const v8 bl = load8(beta + (size_t)(t + 1) * 16), bh = load8(beta + (size_t)(t + 1) * 16 + 8);
            // The low half of beta supplies the successors for w = 0 and the high half those for w
            // = 1, for all 16 starting states.
            v8 w0_lo = al + SHUFFLE_8(bl, DUP_LOW_8), w0_hi = ah + SHUFFLE_8(bl, DUP_HIGH_8);
            v8 w1_lo = al + SHUFFLE_8(bh, DUP_LOW_8), w1_hi = ah + SHUFFLE_8(bh, DUP_HIGH_8);
            for (int j = 0; j < n; j++)
            {
                w0_lo += r[j] * bsign[0][j][0];
                w0_hi += r[j] * bsign[0][j][1];
                w1_lo += r[j] * bsign[1][j][0];
                w1_hi += r[j] * bsign[1][j][1];
            }
            const v8 u0_lo = zero_under_w0[0] > 0.5f ? w0_lo : w1_lo, u1_lo = zero_under_w0[0] > 0.5f ? w1_lo : w0_lo;
            const v8 u0_hi = zero_under_w0[1] > 0.5f ? w0_hi : w1_hi, u1_hi = zero_under_w0[1] > 0.5f ? w1_hi : w0_hi;
            // Joining the two halves is the distance-8 step of the reduction; the lines below do
            // distances 4, 2 and 1, with x and y side by side in one register.
            const v8 x = vmax_star8(u1_lo, u1_hi), y = vmax_star8(u0_lo, u0_hi);
            // Lanes 0..3 carry x, lanes 4..7 carry y.
            v8 z = vmax_star8(SHUFFLE2_8(x, y, 0, 1, 2, 3, 8, 9, 10, 11), SHUFFLE2_8(x, y, 4, 5, 6, 7, 12, 13, 14, 15));
            z = vmax_star8(z, SHUFFLE_8(z, 2, 3, 0, 1, 6, 7, 4, 5));
            z = vmax_star8(z, SHUFFLE_8(z, 1, 0, 3, 2, 5, 4, 7, 6));
            extrinsic[t] = z[0] - z[4];
        }
    }
#else
    // Other processors get the same two members, served by the portable template, so the calls in
    // pass() build everywhere.
    void SisoDecoder::pass_16(const float *channel, int steps, const float *prior, float *extrinsic, float *work) const
    {
        pass_fixed<16>(channel, steps, prior, extrinsic, work);
    }
    void SisoDecoder::pass_16_avx2(const float *channel, int steps, const float *prior, float *extrinsic, float *work) const
    {
        pass_fixed<16>(channel, steps, prior, extrinsic, work);
    }
#endif

    // S must equal n_states. As a compile-time constant it fixes the array sizes and loop counts.
    // Unlike the vector kernels this one stores only the backward metrics, so work needs (steps +
    // 1) x S floats; the forward metrics live in a local array that is renewed at each step.
    template <int S>
    void SisoDecoder::pass_fixed(const float *channel, int steps, const float *prior, float *extrinsic, float *work) const
    {
        const int n = n_outputs;
        const int info = steps - code_memory;
        float g[256];

        // Splits the interleaved tables by input bit (nx, pt) or by predecessor number (ps, pu,
        // pp), so each loop below reads plain arrays indexed by state.
        int nx0[S], nx1[S], pt0[S], pt1[S], ps0[S], ps1[S], pu0[S], pu1[S], pp0[S], pp1[S];
        for (int s = 0; s < S; s++)
        {
            nx0[s] = next[s * 2];
            nx1[s] = next[s * 2 + 1];
            pt0[s] = pattern[s * 2];
            pt1[s] = pattern[s * 2 + 1];
            ps0[s] = pred_state[s * 2];
            ps1[s] = pred_state[s * 2 + 1];
            pu0[s] = pred_in[s * 2];
            pu1[s] = pred_in[s * 2 + 1];
            pp0[s] = pred_pattern[s * 2];
            pp1[s] = pred_pattern[s * 2 + 1];
        }

        // Backward metrics: beta[t] is the state at the boundary before step t.
        float *beta = work;
        float *last = beta + (size_t)steps * S;
        for (int s = 0; s < S; s++)
            last[s] = s == 0 ? 0.0f : UNREACHABLE;
        // Must finish before the forward loop starts, since the output of step t needs beta at
        // boundary t + 1.
        for (int t = steps - 1; t >= 0; t--)
        {
            pattern_metrics(channel + (size_t)t * n, n, g);
            const float la = t < info ? prior[t] : 0.0f;
            const float *bn = beta + (size_t)(t + 1) * S;
            float *bt = beta + (size_t)t * S;
            for (int s = 0; s < S; s++)
                bt[s] = max_star(bn[nx0[s]] + g[pt0[s]], bn[nx1[s]] + g[pt1[s]] + la);
            // Copied because the loop overwrites bt[0] in its first round. Here the metrics are
            // pulled back at every step, not every eighth.
            const float ref = bt[0];
            for (int s = 0; s < S; s++)
                bt[s] -= ref;
        }

        // Forward metrics with the outputs of each step on the way.
        float alpha[S], alpha_next[S], e0[S], e1[S];
        for (int s = 0; s < S; s++)
            alpha[s] = s == 0 ? 0.0f : UNREACHABLE;
        // Also runs through the tail steps, where only alpha is updated and nothing is written to
        // extrinsic.
        for (int t = 0; t < steps; t++)
        {
            pattern_metrics(channel + (size_t)t * n, n, g);
            const float *bn = beta + (size_t)(t + 1) * S;
            if (t < info)
            {
                for (int s = 0; s < S; s++)
                {
                    e0[s] = alpha[s] + g[pt0[s]] + bn[nx0[s]];
                    e1[s] = alpha[s] + g[pt1[s]] + bn[nx1[s]];
                }
                // Folds the upper half onto the lower until one value is left: for 16 states w is
                // 8, 4, 2 and 1, and entry 0 ends with the max* over all states.
                for (int w = S / 2; w >= 1; w /= 2)
                    for (int s = 0; s < w; s++)
                    {
                        e0[s] = max_star(e0[s], e0[s + w]);
                        e1[s] = max_star(e1[s], e1[s + w]);
                    }
                extrinsic[t] = e1[0] - e0[0];
            }
            const float la = t < info ? prior[t] : 0.0f;
            // Needs a second array, because alpha entries are still read as predecessors of later
            // states.
            for (int s = 0; s < S; s++)
                alpha_next[s] = max_star(alpha[ps0[s]] + g[pp0[s]] + (pu0[s] ? la : 0.0f), alpha[ps1[s]] + g[pp1[s]] + (pu1[s] ? la : 0.0f));
            const float ref = alpha_next[0];
            for (int s = 0; s < S; s++)
                alpha[s] = alpha_next[s] - ref;
        }
    }

    // channel holds n_outputs values for each step, while prior and extrinsic hold steps -
    // code_memory values. prior and extrinsic must not overlap: the portable kernel writes
    // extrinsic[t] before it reads prior[t] for the forward update.
    void SisoDecoder::pass(const float *channel, int steps, const float *prior, float *extrinsic, float *work) const
    {
        if (kernel == AVX512_16_LANES)
            return pass_16(channel, steps, prior, extrinsic, work);
        if (kernel == AVX2_8_LANES)
            return pass_16_avx2(channel, steps, prior, extrinsic, work);
        switch (n_states)
        {
        case 2: return pass_fixed<2>(channel, steps, prior, extrinsic, work);
        case 4: return pass_fixed<4>(channel, steps, prior, extrinsic, work);
        case 8: return pass_fixed<8>(channel, steps, prior, extrinsic, work);
        case 16: return pass_fixed<16>(channel, steps, prior, extrinsic, work);
        case 32: return pass_fixed<32>(channel, steps, prior, extrinsic, work);
        case 64: return pass_fixed<64>(channel, steps, prior, extrinsic, work);
        case 128: return pass_fixed<128>(channel, steps, prior, extrinsic, work);
        // The constructor admits 2 to 256 states in powers of two, so only 256 is left for this
        // case.
        default: return pass_fixed<256>(channel, steps, prior, extrinsic, work);
        }
    }
} // namespace codings::turbo
