#include "cc_codec.h"

#include "common/platform/cpu_features.h"
#include "core/logger.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <volk/volk.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

void signed_soft_to_unsigned(const int8_t *in, uint8_t *out, int count)
{
    for (int i = 0; i < count; i++)
    {
        int s = in[i];
        int u = s == 1 ? 127 : s + 127;
        out[i] = (uint8_t)(u < 0 ? 0 : u); // -128 is a sure 0 too, never a wrapped 255
    }
}

namespace volk_fixed
{
    void volk_8u_x4_conv_k7_r2_8u_generic(unsigned char *Y, unsigned char *X, unsigned char *syms, unsigned char *dec,
                                          unsigned int framebits, unsigned int excess, unsigned char *Branchtab)
    {
        const unsigned int steps = framebits + excess;
        for (unsigned int s = 0; s < steps; s++)
        {
            const unsigned int a = syms[2 * s], b = syms[2 * s + 1];
            uint64_t decisions = 0;
            uint8_t lowest = 255;
            for (int i = 0; i < 32; i++)
            {
                const unsigned int metric = ((Branchtab[i] ^ a) + (Branchtab[32 + i] ^ b) + 1) >> 3;
                const uint8_t m0 = (uint8_t)(X[i] + metric), m1 = (uint8_t)(X[i + 32] + (63 - metric));
                const uint8_t m2 = (uint8_t)(X[i] + (63 - metric)), m3 = (uint8_t)(X[i + 32] + metric);
                const uint64_t d0 = m0 >= m1, d1 = m2 >= m3; // ties go to the path from state i + 32
                const uint8_t y0 = d0 ? m1 : m0, y1 = d1 ? m3 : m2;
                Y[2 * i] = y0;
                Y[2 * i + 1] = y1;
                decisions |= (d0 | d1 << 1) << (2 * i); // bit s for state s
                lowest = y0 < lowest ? y0 : lowest;
                lowest = y1 < lowest ? y1 : lowest;
            }
            uint32_t *d = (uint32_t *)&dec[s * 8];
            d[0] |= (uint32_t)decisions;
            d[1] |= (uint32_t)(decisions >> 32);
            for (int i = 0; i < 64; i++)
                Y[i] -= lowest;
            unsigned char *t = X;
            X = Y;
            Y = t;
        }
    }

    bool avx2_available() { return cpu_features::host_features().avx2; }

#if defined(__x86_64__)
    __attribute__((target("avx2"))) void conv_k7_r2_avx2(unsigned char *Y, unsigned char *X, unsigned char *syms, unsigned char *dec,
                                                         unsigned int framebits, unsigned int excess, unsigned char *Branchtab)
    {
        // All 32 butterflies in one register: old metrics of states 0..31 and 32..63,
        // new metrics interleaved back into state order, decisions as one mask per half.
        const __m256i bt0 = _mm256_loadu_si256((const __m256i *)Branchtab);
        const __m256i bt1 = _mm256_loadu_si256((const __m256i *)(Branchtab + 32));
        const __m256i c63 = _mm256_set1_epi8(63), low6 = _mm256_set1_epi8(0x3F);
        __m256i xlo = _mm256_loadu_si256((const __m256i *)X), xhi = _mm256_loadu_si256((const __m256i *)(X + 32));
        const unsigned int steps = framebits + excess;
        uint32_t *d = (uint32_t *)dec;
        for (unsigned int s = 0; s < steps; s++)
        {
            const __m256i a = _mm256_set1_epi8((char)syms[2 * s]), b = _mm256_set1_epi8((char)syms[2 * s + 1]);
            // ((bt0 ^ a) + (bt1 ^ b) + 1) >> 3, as the rounded average shifted by two.
            __m256i m = _mm256_avg_epu8(_mm256_xor_si256(bt0, a), _mm256_xor_si256(bt1, b));
            m = _mm256_and_si256(_mm256_srli_epi16(m, 2), low6);
            const __m256i mi = _mm256_sub_epi8(c63, m);
            const __m256i m0 = _mm256_add_epi8(xlo, m), m1 = _mm256_add_epi8(xhi, mi);
            const __m256i m2 = _mm256_add_epi8(xlo, mi), m3 = _mm256_add_epi8(xhi, m);
            const __m256i s0 = _mm256_min_epu8(m0, m1), s1 = _mm256_min_epu8(m2, m3);
            const __m256i d0 = _mm256_cmpeq_epi8(s0, m1), d1 = _mm256_cmpeq_epi8(s1, m3); // ties to state i + 32

            // Smallest new metric, for the renormalisation.
            __m256i mn = _mm256_min_epu8(s0, s1);
            __m128i m128 = _mm_min_epu8(_mm256_castsi256_si128(mn), _mm256_extracti128_si256(mn, 1));
            m128 = _mm_min_epu8(m128, _mm_srli_si128(m128, 8));
            m128 = _mm_min_epu8(m128, _mm_srli_si128(m128, 4));
            m128 = _mm_min_epu8(m128, _mm_srli_si128(m128, 2));
            m128 = _mm_min_epu8(m128, _mm_srli_si128(m128, 1));
            const __m256i lowest = _mm256_broadcastb_epi8(m128);

            const __m256i lo = _mm256_unpacklo_epi8(s0, s1), hi = _mm256_unpackhi_epi8(s0, s1);
            xlo = _mm256_sub_epi8(_mm256_permute2x128_si256(lo, hi, 0x20), lowest);
            xhi = _mm256_sub_epi8(_mm256_permute2x128_si256(lo, hi, 0x31), lowest);

            const __m256i dl = _mm256_unpacklo_epi8(d0, d1), dh = _mm256_unpackhi_epi8(d0, d1);
            // Whole words stored: the same as OR-ing into cleared decisions.
            d[2 * s] = (uint32_t)_mm256_movemask_epi8(_mm256_permute2x128_si256(dl, dh, 0x20));
            d[2 * s + 1] = (uint32_t)_mm256_movemask_epi8(_mm256_permute2x128_si256(dl, dh, 0x31));
        }
        // The metrics end where the portable kernel's alternation leaves them.
        unsigned char *final_metrics = (steps % 2) ? Y : X;
        _mm256_storeu_si256((__m256i *)final_metrics, xlo);
        _mm256_storeu_si256((__m256i *)(final_metrics + 32), xhi);
    }
#else
    void conv_k7_r2_avx2(unsigned char *Y, unsigned char *X, unsigned char *syms, unsigned char *dec, unsigned int framebits,
                         unsigned int excess, unsigned char *Branchtab)
    {
        volk_8u_x4_conv_k7_r2_8u_generic(Y, X, syms, dec, framebits, excess, Branchtab);
    }
#endif

    void volk_8u_x4_conv_k7_r2_8u_spiral(unsigned char *Y, unsigned char *X, unsigned char *syms, unsigned char *dec,
                                         unsigned int framebits, unsigned int excess, unsigned char *Branchtab)
    {
        volk_8u_x4_conv_k7_r2_8u_manual(Y, X, syms, dec, framebits, excess, Branchtab, "spiral");
    }

    void volk_8u_x4_conv_k7_r2_8u_neonspiral(unsigned char *Y, unsigned char *X, unsigned char *syms, unsigned char *dec,
                                             unsigned int framebits, unsigned int excess, unsigned char *Branchtab)
    {
        volk_8u_x4_conv_k7_r2_8u_manual(Y, X, syms, dec, framebits, excess, Branchtab, "neonspiral");
    }
} // namespace volk_fixed

namespace viterbi
{
    ParityTable::ParityTable()
    {
        for (int i = 0; i < 256; i++)
        {
            int p = 0;
            for (int b = 0; b < 8; b++)
                p ^= (i >> b) & 1;
            table[i] = (uint8_t)p;
        }
    }

    CCEncoder::CCEncoder(int frame_size, int K, int R, std::vector<int> polynomials, int start_state)
        : R(R), K(K), polys(polynomials)
    {
        if (R != (int)polynomials.size())
            throw std::runtime_error("cc_encoder: Number of polynomials must be the same as the value of rate");
        if (R < 2)
            throw std::runtime_error("cc_encoder: rate must be at least 2");
        if (K < 2 || K > 31)
            throw std::runtime_error("cc_encoder: constraint length K must in be the range [2, 31]");
        if (((uint32_t)start_state >> (K - 1)) != 0)
            throw std::runtime_error("cc_encoder: start state is invalid; must be in range [0, 2^(K-1)-1] where K is the constraint length");
        if (frame_size < 1)
            throw std::runtime_error("cc_encoder: frame_size must be > 0");

        state = (uint32_t)start_state;
        state_mask = (uint32_t)((1ULL << K) - 1);
        table_usable = K <= 16;
        for (int p : polys)
            if ((uint32_t)std::abs(p) >= (1u << std::min(K, 31)))
                table_usable = false;
        out_table_stride = 1ULL << (K <= 16 ? K : 0);
        if (table_usable)
        {
            out_table.resize(R * out_table_stride);
            for (int j = 0; j < R; j++)
                for (uint64_t s = 0; s < out_table_stride; s++)
                    out_table[j * out_table_stride + s] = (uint8_t)((polys[j] < 0) ^ partab.parity((uint32_t)s & (uint32_t)std::abs(polys[j])));
        }
        max_frame_size = (unsigned int)frame_size;
        set_frame_size((unsigned int)frame_size);
    }

    bool CCEncoder::set_frame_size(unsigned int n)
    {
        bool ok = n <= max_frame_size;
        frame_size = ok ? n : max_frame_size;
        output_size = (int)frame_size * R;
        return ok;
    }

    void CCEncoder::work(const uint8_t *in, uint8_t *out, int count)
    {
        uint32_t st = state;
        if (table_usable)
        {
            for (int i = 0; i < count; i++)
            {
                st = (st << 1) | (in[i] & 1);
                const uint32_t idx = st & state_mask;
                for (int j = 0; j < R; j++)
                    out[i * R + j] = out_table[j * out_table_stride + idx];
            }
        }
        else
        {
            for (int i = 0; i < count; i++)
            {
                st = (st << 1) | (in[i] & 1);
                for (int j = 0; j < R; j++)
                    out[i * R + j] = (uint8_t)((polys[j] < 0) ^ partab.parity(st & (uint32_t)std::abs(polys[j])));
            }
        }
        state = st;
    }

    CCDecoder::CCDecoder(int frame_size, int K, int R, std::vector<int> polynomials, int start_state, int end_state)
        : max_frame_size((unsigned int)frame_size), frame_size((unsigned int)frame_size), K(K), R(R), polys(polynomials),
          start_state_chained(start_state), start_state_given(start_state), end_state_chained(0), end_state_given(end_state),
          lookahead_steps((unsigned int)K - 1)
    {
        if (K != 7 || R != 2 || (int)polys.size() != 2 || frame_size < 1)
            throw std::runtime_error("cc_decoder: parameters not supported");
        veclen = this->frame_size + lookahead_steps;
        numstates = 1 << (K - 1);
        decision_size = numstates / 8;
        if (K - 1 < 8)
            add_shift = 8 - (K - 1), sub_shift = 0;
        else if (K - 1 > 8)
            add_shift = 0, sub_shift = (K - 1) - 8;
        else
            add_shift = sub_shift = 0;

        branch_store.assign((size_t)R * numstates / 2, 0);
        branchtab = branch_store.data();
        metric_store.assign(2 * (size_t)numstates, 0);
        metrics.metrics = metric_store.data();
        metrics.metrics1 = metrics.metrics;
        metrics.metrics2 = metrics.metrics + numstates;
        size_decisions();
        create_viterbi();
        select_kernel();
        bmi2_ = cpu_features::host_features().fast_bmi2;
    }

    void CCDecoder::size_decisions()
    {
        decision_store.assign((size_t)(max_frame_size + lookahead_steps) * decision_size, 0);
        metrics.decisions = decision_store.data();
    }

    void CCDecoder::set_lookahead(unsigned int steps)
    {
        lookahead_steps = std::max(steps, (unsigned int)K - 1);
        size_decisions();
        veclen = frame_size + lookahead_steps;
    }

    void CCDecoder::select_kernel()
    {
        volk_func_desc_t desc = volk_8u_x4_conv_k7_r2_8u_get_func_desc();
        volk_fixed::conv_k7_r2_kernel chosen = nullptr;
        for (size_t i = 0; i < desc.n_impls && chosen == nullptr; i++)
        {
            if (std::strcmp(desc.impl_names[i], "spiral") == 0)
            {
                logger->trace("Volk has the spiral kernel, using it!");
                chosen = volk_fixed::volk_8u_x4_conv_k7_r2_8u_spiral;
                kernel_name_ = "spiral";
            }
            else if (std::strcmp(desc.impl_names[i], "neonspiral") == 0)
            {
                logger->trace("Volk has the neonspiral kernel, using it!");
                chosen = volk_fixed::volk_8u_x4_conv_k7_r2_8u_neonspiral;
                kernel_name_ = "neonspiral";
            }
        }
        if (chosen == nullptr && volk_fixed::avx2_available())
        {
            // Same arithmetic as the bundled generic kernel, 32 butterflies at a time.
            logger->trace("Volk does not have the spiral/neonspiral kernel, using the bundled AVX2 kernel.");
            chosen = volk_fixed::conv_k7_r2_avx2;
            kernel_name_ = "avx2";
        }
        if (chosen == nullptr)
        {
            logger->trace("Volk does not have the spiral/neonspiral kernel, will default to bundled generic.");
            chosen = volk_fixed::volk_8u_x4_conv_k7_r2_8u_generic;
            kernel_name_ = "generic";
        }
        kernel = chosen;
    }

    void CCDecoder::create_viterbi()
    {
        for (int s = 0; s < numstates / 2; s++)
            for (int j = 0; j < R; j++)
                branchtab[j * numstates / 2 + s] = ((polys[j] < 0) ^ partab.parity((uint32_t)(2 * s) & (uint32_t)std::abs(polys[j]))) ? 255 : 0;
        start_state_ptr = &start_state_chained;
        end_state_ptr = &end_state_chained;
        init_viterbi_unbiased(&metrics);
    }

    int CCDecoder::init_viterbi_unbiased(v *vp)
    {
        if (vp == nullptr)
            return -1;
        std::memset(vp->metrics1, 31, numstates);
        vp->old_metrics = vp->metrics1;
        vp->new_metrics = vp->metrics2;
        return 0;
    }

    int CCDecoder::init_viterbi(v *vp, int start_state)
    {
        if (vp == nullptr)
            return -1;
        std::memset(vp->metrics1, 63, numstates);
        vp->metrics1[start_state & (numstates - 1)] = 0;
        vp->old_metrics = vp->metrics1;
        vp->new_metrics = vp->metrics2;
        return 0;
    }

    void CCDecoder::update_viterbi_blk(const uint8_t *syms, int steps)
    {
        // The kernels OR their decision bits in, so the decisions start cleared; VOLK's
        // spiral kernel stores whole words for each pair of steps and ORs only an odd
        // last step, so only that one needs clearing; the AVX2 kernel stores them all.
        if (kernel == volk_fixed::volk_8u_x4_conv_k7_r2_8u_spiral)
            std::memset(metrics.decisions + (size_t)(steps - 1) * decision_size, 0, decision_size);
        else if (kernel != volk_fixed::conv_k7_r2_avx2) // which stores every word itself
            std::memset(metrics.decisions, 0, (size_t)steps * decision_size);
        kernel(metrics.new_metrics, metrics.old_metrics, (unsigned char *)syms, metrics.decisions, steps - (K - 1), K - 1, branchtab);
    }

    int CCDecoder::find_endstate()
    {
        // The kernel alternates between the halves: after an odd number of steps the
        // results are in the new half.
        const uint8_t *m = (veclen % 2) ? metrics.new_metrics : metrics.old_metrics;
        int best = 0;
        for (int s = 1; s < numstates; s++)
            if (m[s] < m[best])
                best = s;
        return best;
    }

#if defined(__x86_64__)
    namespace
    {
        // Every bit of the low 32 bits of x twice: bit s of the result is bit s / 2 of x.
        __attribute__((target("bmi2"))) inline uint64_t doubled_bits(uint64_t x)
        {
            return _pdep_u64(x, 0x5555555555555555ULL) | _pdep_u64(x, 0xAAAAAAAAAAAAAAAAULL);
        }
    } // namespace

    // Two steps per round with both bits read straight from the state: for the second
    // step a word indexed by the first step's state is made off the dependency chain
    // (bit s: the decision of state (s >> 1) | (b1(s) << 5) one step earlier).
    __attribute__((target("bmi2"))) int CCDecoder::chainback_pairs_bmi2(const uint64_t *d, uint8_t *out, int t, int tail, uint32_t &state)
    {
        uint32_t s = state;
        for (; t - 1 >= tail; t -= 2)
        {
            const uint64_t w1 = d[t], w0 = d[t - 1];
            const uint64_t second = (doubled_bits(w0) & ~w1) | (doubled_bits(w0 >> 32) & w1);
            const uint32_t b1 = (uint32_t)(w1 >> s) & 1;
            const uint32_t b2 = (uint32_t)(second >> s) & 1;
            out[t - tail] = (uint8_t)b1;
            out[t - 1 - tail] = (uint8_t)b2;
            s = (s >> 2) | (b1 << 4) | (b2 << 5);
        }
        state = s;
        return t;
    }
#else
    int CCDecoder::chainback_pairs_bmi2(const uint64_t *, uint8_t *, int t, int, uint32_t &) { return t; }
#endif

    namespace
    {
        // One trellis step of the walk back for K = 7: the decision of `state` at step t is
        // the bit that step decided, and it enters the state from the top.
        inline uint32_t walk_step(const uint64_t *d, int t, uint32_t state, uint8_t *bit_out)
        {
            const uint32_t bit = (uint32_t)(d[t] >> state) & 1;
            *bit_out = (uint8_t)bit;
            return (state >> 1) | (bit << 5);
        }

        inline uint32_t warm_step(const uint64_t *d, int t, uint32_t state)
        {
            return (state >> 1) | (((uint32_t)(d[t] >> state) & 1) << 5);
        }
    } // namespace

    // Steps hi down to lo (bit of step t into out[t - lag]), starting from `state`, as
    // CHAINS walks at once: one walk is a chain of dependent shifts, so a single one leaves
    // most of the processor idle. The block is cut into CHAINS segments; every segment but
    // the top one starts from a state found by walking WARM_UP steps down from an arbitrary
    // one above it (the survivors have merged by then as a rule). Once the segment above has
    // been walked, its end state is the true start of the one below: where the two differ,
    // that segment is walked again from the true state. The bits are therefore those of one
    // walk from the top. Returns the state after step lo.
    uint32_t CCDecoder::chainback_segments(const uint64_t *d, uint8_t *out, int hi, int lo, int lag, uint32_t state)
    {
        constexpr int CHAINS = 4, WARM_UP = 96;
        const int steps = hi - lo + 1;
        const int length = steps / CHAINS;
        // The top segment takes the steps that do not divide evenly, walked first and alone.
        for (int t = hi; t >= lo + CHAINS * length; t--)
            state = walk_step(d, t, state, &out[t - lag]);

        uint32_t s[CHAINS];
        s[CHAINS - 1] = state;
        // Warm-up of the lower chains over the bottom steps of the segment above each.
        {
            uint32_t s0 = 0, s1 = 0, s2 = 0;
            const uint64_t *d1 = d + lo + length, *d2 = d1 + length, *d3 = d2 + length;
            for (int i = WARM_UP - 1; i >= 0; i--)
            {
                s0 = warm_step(d1, i, s0);
                s1 = warm_step(d2, i, s1);
                s2 = warm_step(d3, i, s2);
            }
            s[0] = s0, s[1] = s1, s[2] = s2;
        }
        uint32_t guess[CHAINS];
        for (int j = 0; j < CHAINS; j++)
            guess[j] = s[j];

        {
            // Written out so that each walk's state stays in a register.
            static_assert(CHAINS == 4);
            uint32_t s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
            const uint64_t *d0 = d + lo, *d1 = d0 + length, *d2 = d1 + length, *d3 = d2 + length;
            uint8_t *o0 = out + (lo - lag), *o1 = o0 + length, *o2 = o1 + length, *o3 = o2 + length;
            for (int i = length - 1; i >= 0; i--)
            {
                s0 = walk_step(d0, i, s0, &o0[i]);
                s1 = walk_step(d1, i, s1, &o1[i]);
                s2 = walk_step(d2, i, s2, &o2[i]);
                s3 = walk_step(d3, i, s3, &o3[i]);
            }
            s[0] = s0, s[1] = s1, s[2] = s2, s[3] = s3;
        }

        // From the top down, each segment's true start is the end of the one above.
        for (int j = CHAINS - 2; j >= 0; j--)
        {
            if (guess[j] == s[j + 1])
                continue;
            uint32_t redo = s[j + 1];
            for (int t = lo + (j + 1) * length - 1; t >= lo + j * length; t--)
                redo = walk_step(d, t, redo, &out[t - lag]);
            s[j] = redo;
        }
        return s[0];
    }

    int CCDecoder::chainback_viterbi(uint8_t *out, unsigned int bits, unsigned int end_state, unsigned int tail)
    {
        // Decisions of one step are one 64-bit word, bit s for state s; the word's load
        // does not depend on the state, so the walk's dependency chain is only shifts.
        //
        // The decision of step t names the bit that entered K - 1 steps earlier, so the
        // block's bits come from steps K - 1 .. bits + K - 2; steps beyond those only
        // steer the walk towards the block end.
        const uint64_t *d = (const uint64_t *)metrics.decisions;
        const int top_bit = K - 2;
        const unsigned int lag = (unsigned int)K - 1;
        uint32_t state = end_state & (numstates - 1);
        uint32_t block_end_state = state;
        auto step = [&](int t)
        {
            const uint32_t bit = (uint32_t)(d[t] >> state) & 1;
            if (t >= (int)lag)
                out[t - lag] = (uint8_t)bit;
            state = (state >> 1) | (bit << top_bit);
            if (t == (int)bits)
                block_end_state = state;
        };

        int t = (int)(bits + tail) - 1;
        for (; t >= (int)(bits + lag); t--)
            state = (state >> 1) | (((uint32_t)(d[t] >> state) & 1) << top_bit);
        const int last = (int)std::min(lag, bits);
        // The look-ahead steps, down to the block end.
        for (; t >= (int)bits && t >= last; t--)
            step(t);
        // The block itself: long ones as several walks at once, shorter ones two steps per
        // round, where both candidates for the second step's bit are read from the state
        // before the first, so the chain is shorter.
        if (K == 7 && t - (int)lag + 1 >= SEGMENTED_CHAINBACK_FROM)
        {
            state = chainback_segments(d, out, t, (int)lag, (int)lag, state);
            t = (int)lag - 1;
        }
        else if (K == 7 && bmi2_)
        {
            t = chainback_pairs_bmi2(d, out, t, (int)lag, state);
        }
        else if (K == 7)
        {
            for (; t - 1 >= (int)lag; t -= 2)
            {
                const uint64_t w1 = d[t], w0 = d[t - 1];
                const uint32_t h = state >> 1;
                const uint32_t b1 = (uint32_t)(w1 >> state) & 1;
                const uint32_t c0 = (uint32_t)(w0 >> h) & 1, c1 = (uint32_t)(w0 >> (h + 32)) & 1;
                const uint32_t b2 = (c1 & b1) | (c0 & (b1 ^ 1));
                out[t - lag] = (uint8_t)b1;
                out[t - 1 - lag] = (uint8_t)b2;
                state = (state >> 2) | (b1 << 4) | (b2 << 5);
            }
        }
        for (; t >= last; t--)
            step(t);
        return (int)block_end_state;
    }

    void CCDecoder::work(const uint8_t *in, uint8_t *out)
    {
        update_viterbi_blk(in, (int)veclen);
        end_state_chained = find_endstate();
        start_state_chained = chainback_viterbi(out, frame_size, end_state_chained, veclen - frame_size);
        init_viterbi(&metrics, start_state_chained);
    }

    bool CCDecoder::set_frame_size(unsigned int n)
    {
        bool ok = n <= max_frame_size;
        frame_size = ok ? n : max_frame_size;
        veclen = frame_size + lookahead_steps;
        return ok;
    }
} // namespace viterbi
