#include "common/codings/turbo/siso_decoder.h"

#include "core/exception.h"

#include <cmath>

namespace codings::turbo
{
    namespace
    {
        // Far below any reachable metric, yet far from the float range so sums stay finite.
        constexpr float UNREACHABLE = -1.0e9f;

        inline float max_star(float a, float b)
        {
            const float m = a > b ? a : b;
            const float c = 0.6243f - 0.24904f * std::fabs(a - b);
            return m + (c > 0.0f ? c : 0.0f);
        }

        // Per-step metric of every output pattern: sum over outputs of +r (bit 1) or -r (bit 0).
        inline void pattern_metrics(const float *r, int n, float *g)
        {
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

    SisoDecoder::SisoDecoder(const t_convcode &code) : n_states(1 << code.memory), n_outputs(code.N), code_memory(code.memory)
    {
        if (code.N < 1 || code.N > 8 || code.memory < 1 || code.memory > 8)
            throw corvane::corvane_exception_t("Unsupported convolutional code for turbo decoding!", __FILE__, __LINE__);
        next.resize(n_states * 2);
        pattern.resize(n_states * 2);
        pred_state.resize(n_states * 2);
        pred_input.resize(n_states * 2);
        pred_pattern.resize(n_states * 2);
        for (int s = 0; s < n_states; s++)
            for (int u = 0; u < 2; u++)
            {
                next[s * 2 + u] = code.next_state[s][u];
                int p = 0;
                for (int j = 0; j < code.N; j++)
                    p |= (code.output[s][u][j] & 1) << j;
                pattern[s * 2 + u] = p;
            }
        for (int s = 0; s < n_states; s++)
            for (int e = 0; e < 2; e++)
            {
                int entry = code.neighbors[s][e];
                int p = entry < 0 ? -entry - 1 : entry - 1;
                int u = entry < 0 ? 0 : 1;
                pred_state[s * 2 + e] = p;
                pred_input[s * 2 + e] = u;
                pred_pattern[s * 2 + e] = pattern[p * 2 + u];
            }
    }

    template <int S>
    void SisoDecoder::pass_fixed(const float *channel, int steps, const float *prior, float *extrinsic, float *work) const
    {
        const int n = n_outputs;
        const int info = steps - code_memory;
        float g[256];

        int nx0[S], nx1[S], pt0[S], pt1[S], ps0[S], ps1[S], pu0[S], pu1[S], pp0[S], pp1[S];
        for (int s = 0; s < S; s++)
        {
            nx0[s] = next[s * 2];
            nx1[s] = next[s * 2 + 1];
            pt0[s] = pattern[s * 2];
            pt1[s] = pattern[s * 2 + 1];
            ps0[s] = pred_state[s * 2];
            ps1[s] = pred_state[s * 2 + 1];
            pu0[s] = pred_input[s * 2];
            pu1[s] = pred_input[s * 2 + 1];
            pp0[s] = pred_pattern[s * 2];
            pp1[s] = pred_pattern[s * 2 + 1];
        }

        // Backward metrics: beta[t] is the state at the boundary before step t.
        float *beta = work;
        float *last = beta + (size_t)steps * S;
        for (int s = 0; s < S; s++)
            last[s] = s == 0 ? 0.0f : UNREACHABLE;
        for (int t = steps - 1; t >= 0; t--)
        {
            pattern_metrics(channel + (size_t)t * n, n, g);
            const float la = t < info ? prior[t] : 0.0f;
            const float *bn = beta + (size_t)(t + 1) * S;
            float *bt = beta + (size_t)t * S;
            for (int s = 0; s < S; s++)
                bt[s] = max_star(bn[nx0[s]] + g[pt0[s]], bn[nx1[s]] + g[pt1[s]] + la);
            const float ref = bt[0];
            for (int s = 0; s < S; s++)
                bt[s] -= ref;
        }

        // Forward metrics with the outputs of each step on the way.
        float alpha[S], alpha_next[S], e0[S], e1[S];
        for (int s = 0; s < S; s++)
            alpha[s] = s == 0 ? 0.0f : UNREACHABLE;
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
                for (int w = S / 2; w >= 1; w /= 2)
                    for (int s = 0; s < w; s++)
                    {
                        e0[s] = max_star(e0[s], e0[s + w]);
                        e1[s] = max_star(e1[s], e1[s + w]);
                    }
                extrinsic[t] = e1[0] - e0[0];
            }
            const float la = t < info ? prior[t] : 0.0f;
            for (int s = 0; s < S; s++)
                alpha_next[s] = max_star(alpha[ps0[s]] + g[pp0[s]] + (pu0[s] ? la : 0.0f), alpha[ps1[s]] + g[pp1[s]] + (pu1[s] ? la : 0.0f));
            const float ref = alpha_next[0];
            for (int s = 0; s < S; s++)
                alpha[s] = alpha_next[s] - ref;
        }
    }

    void SisoDecoder::pass(const float *channel, int steps, const float *prior, float *extrinsic, float *work) const
    {
        switch (n_states)
        {
        case 2: return pass_fixed<2>(channel, steps, prior, extrinsic, work);
        case 4: return pass_fixed<4>(channel, steps, prior, extrinsic, work);
        case 8: return pass_fixed<8>(channel, steps, prior, extrinsic, work);
        case 16: return pass_fixed<16>(channel, steps, prior, extrinsic, work);
        case 32: return pass_fixed<32>(channel, steps, prior, extrinsic, work);
        case 64: return pass_fixed<64>(channel, steps, prior, extrinsic, work);
        case 128: return pass_fixed<128>(channel, steps, prior, extrinsic, work);
        default: return pass_fixed<256>(channel, steps, prior, extrinsic, work);
        }
    }
} // namespace codings::turbo
