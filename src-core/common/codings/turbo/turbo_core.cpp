/*
 * Builds the trellis of recursive convolutional codes and runs them alone or as a pair joined by
 * an interleaver, for encoding and decoding. convcode_initialize turns tap strings into state
 * tables that the encoders and decoders read, so it has to come first. turbo_encode multiplexes
 * the two coded streams step by step, and both turbo decoders split their input in that same order
 * before passing soft values between the codes. turbo_decode works on single-precision
 * log-likelihood ratios through SisoDecoder, while turbo_decode_exact keeps two log values per bit
 * and uses convcode_extrinsic. Arrays returned to the caller come from calloc and are the caller's
 * to free.
 */
#include "common/codings/turbo/turbo_core.h"

#include "common/codings/turbo/siso_decoder.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
    constexpr double LOG_HALF = -0.69314718055994530942;
    // Stands in for ln(0). It is finite because subtracting one infinity from another, in exp_sum
    // or when a row is normalised, would give NaN.
    constexpr double LOG_ZERO = -1e10;

    // Zero-filled storage for plain types, released with free. Callers rely on the zeros, for
    // example for taps that a short string leaves out.
    template <typename T>
    T *alloc_array(size_t count)
    {
        // A count of 0 still asks for one element, since calloc(0) may return null and would then
        // be taken for exhausted memory.
        T *p = (T *)calloc(count ? count : 1, sizeof(T));
        if (p == nullptr)
            abort(); // out of memory in a C-style core: nothing sensible to return
        return p;
    }

    // Feedback value of a state: the XOR of the feedback taps applied to the register.
    int feedback_value(int state, const t_convcode &code)
    {
        // The newest register bit is the top bit of state, so feedback[0] taps bit memory - 1 and
        // the last tap reads bit 0, the oldest.
        int f = 0;
        for (int i = 0; i < code.memory; i++)
            f ^= code.feedback[i] & get_bit(state, code.memory - 1 - i);
        return f;
    }

    // The extra memory steps carry the termination: 10 information bits with memory 4 take 14
    // steps.
    int steps_of(const t_convcode &code, int k) { return k + code.memory; }
} // namespace

extern "C"
{
    int get_bit(int value, int index) { return (value >> index) & 1; }

    char *state2str(int state, int length)
    {
        char *s = alloc_array<char>(length + 1);
        for (int i = 0; i < length; i++)
            s[i] = get_bit(state, length - 1 - i) ? '1' : '0';
        s[length] = 0;
        return s;
    }

    // Shifts the register down by one and puts input XOR feedback in at the top. With memory 4,
    // feedback 0011 and state 1010 the feedback value is 1, so input 0 shifts in a 1 and gives
    // 1101, that is 13.
    int convcode_stateupdate(int state, int input, t_convcode code)
    {
        int w = input ^ feedback_value(state, code);
        return (state >> 1) | (w << (code.memory - 1));
    }

    int *convcode_output(int state, int input, t_convcode code)
    {
        int *out = alloc_array<int>(code.N);
        // The bit entering the register is the input after feedback, read back here from the top
        // of the next state. forward[j][0] taps this bit, and the later taps read the old state
        // from newest to oldest.
        int w = get_bit(convcode_stateupdate(state, input, code), code.memory - 1);
        for (int j = 0; j < code.N; j++)
        {
            int o = code.forward[j][0] & w;
            for (int i = 1; i <= code.memory; i++)
                o ^= code.forward[j][i] & get_bit(state, code.memory - i);
            out[j] = o;
        }
        return out;
    }

    // Taps are strings of '0' and '1'. The length of feedback sets the memory, and each forward
    // string holds memory + 1 taps. Every table made here is released by convcode_clear.
    t_convcode convcode_initialize(char **forward, char *feedback, int N)
    {
        t_convcode code;
        code.N = N;
        code.memory = (int)strlen(feedback);
        const int states = 1 << code.memory;
        code.forward = alloc_array<int *>(N);
        for (int j = 0; j < N; j++)
        {
            code.forward[j] = alloc_array<int>(code.memory + 1);
            // Stops at the end of a short string, which leaves its remaining taps at 0.
            for (int i = 0; i <= code.memory && forward[j][i]; i++)
                code.forward[j][i] = forward[j][i] - '0';
        }
        code.feedback = alloc_array<int>(code.memory);
        for (int i = 0; i < code.memory; i++)
            code.feedback[i] = feedback[i] - '0';

        code.next_state = alloc_array<int *>(states);
        code.neighbors = alloc_array<int *>(states);
        code.output = alloc_array<int **>(states);
        std::vector<int> filled(states, 0);
        for (int s = 0; s < states; s++)
        {
            code.next_state[s] = alloc_array<int>(2);
            code.neighbors[s] = alloc_array<int>(2);
            code.output[s] = alloc_array<int *>(2);
        }
        for (int s = 0; s < states; s++)
            for (int u = 0; u < 2; u++)
            {
                int ns = convcode_stateupdate(s, u, code);
                code.next_state[s][u] = ns;
                code.output[s][u] = convcode_output(s, u, code);
                // An entry stores the predecessor plus one, so that state 0 can carry a sign too,
                // and the sign is the input: negative for 0, positive for 1. With feedback 0011,
                // state 13 is reached from 10 on input 0 and from 11 on input 1, giving -11 and
                // 12. Two slots suffice because predecessors differ only in the bit shifted out.
                if (filled[ns] < 2)
                    code.neighbors[ns][filled[ns]++] = u == 0 ? -(s + 1) : s + 1;
            }
        return code;
    }

    // The struct is passed by value, so the caller's copy, and any copy held in a t_turbocode,
    // keeps dangling pointers afterwards. Call it once per initialised code.
    void convcode_clear(t_convcode code)
    {
        const int states = 1 << code.memory;
        for (int j = 0; j < code.N; j++)
            free(code.forward[j]);
        free(code.forward);
        free(code.feedback);
        for (int s = 0; s < states; s++)
        {
            free(code.next_state[s]);
            free(code.neighbors[s]);
            free(code.output[s][0]);
            free(code.output[s][1]);
            free(code.output[s]);
        }
        free(code.next_state);
        free(code.neighbors);
        free(code.output);
    }

    // Starts in state 0 and returns (packet_length + memory) * N bits, the N outputs of a step
    // side by side. The tail inputs depend on the final state, so they are computed rather than
    // taken from the packet.
    int *convcode_encode(int *packet, int packet_length, t_convcode code)
    {
        int *out = alloc_array<int>((size_t)(packet_length + code.memory) * code.N);
        int state = 0, pos = 0;
        for (int t = 0; t < packet_length + code.memory; t++)
        {
            // Termination: the input equal to the feedback value empties the register.
            int u = t < packet_length ? (packet[t] & 1) : feedback_value(state, code);
            for (int j = 0; j < code.N; j++)
                out[pos++] = code.output[state][u][j];
            state = code.next_state[state][u];
        }
        return out;
    }

    // Viterbi search for the terminated path with the least squared distance to received, where
    // bit 1 is sent as +1 and bit 0 as -1. length counts received values, tail included. The
    // result holds length / N - memory bits, or a single 0 if no information bits remain.
    int *convcode_decode(double *received, int length, t_convcode code)
    {
        const int states = 1 << code.memory;
        const int steps = length / code.N;
        const int k = steps - code.memory;
        int *decoded = alloc_array<int>(k > 0 ? k : 1);
        if (k <= 0)
            return decoded;
        // The encoder starts in state 0, so every other start carries a large but finite handicap.
        std::vector<double> metric(states, 1e6), next_metric(states);
        std::vector<int> chosen((size_t)steps * states);
        metric[0] = 0;
        for (int t = 0; t < steps; t++)
        {
            const double *r = received + (size_t)t * code.N;
            double lowest = INFINITY;
            for (int s = 0; s < states; s++)
            {
                double best = INFINITY;
                int best_entry = 0;
                for (int e = 0; e < 2; e++)
                {
                    int entry = code.neighbors[s][e];
                    int p = entry < 0 ? -entry - 1 : entry - 1;
                    int u = entry < 0 ? 0 : 1;
                    double m = metric[p];
                    for (int j = 0; j < code.N; j++)
                    {
                        // A received 0.8 costs 0.04 against bit 1 and 3.24 against bit 0.
                        double d = r[j] - (2.0 * code.output[p][u][j] - 1.0);
                        m += d * d;
                    }
                    if (m <= best) // ties go to the second entry
                    {
                        best = m;
                        best_entry = entry;
                    }
                }
                next_metric[s] = best;
                chosen[(size_t)t * states + s] = best_entry;
                if (best < lowest)
                    lowest = best;
            }
            // Only differences between metrics matter, so taking off the lowest keeps them from
            // growing with the packet length.
            for (int s = 0; s < states; s++)
                metric[s] = next_metric[s] - lowest;
        }
        // Termination forces the path to end in state 0, so traceback begins there rather than at
        // the best metric. The tail steps are walked through but not stored.
        int state = 0;
        for (int t = steps - 1; t >= 0; t--)
        {
            int entry = chosen[(size_t)t * states + state];
            if (t < k)
                decoded[t] = entry > 0 ? 1 : 0;
            state = entry < 0 ? -entry - 1 : entry - 1;
        }
        return decoded;
    }

    void print_neighbors(t_convcode code)
    {
        const char *line = "+----------+----------+----------+\n";
        printf("%s", line);
        printf("|%-10s|%-10s|%-10s|\n", "STATE", "NEIGHBOR", "INPUT");
        printf("%s", line);
        for (int s = 0; s < (1 << code.memory); s++)
            for (int e = 0; e < 2; e++)
            {
                int entry = code.neighbors[s][e];
                char *state = state2str(s, code.memory);
                char *pred = state2str(entry < 0 ? -entry - 1 : entry - 1, code.memory);
                printf("|%-10s|%-10s|%-10d|\n", state, pred, entry < 0 ? 0 : 1);
                free(state);
                free(pred);
            }
        printf("%s", line);
    }

    // Computes ln(e^a + e^b) with the larger term factored out, so exp gets an argument of at most
    // 0 and cannot overflow. Two equal values rise by ln 2, about 0.693; for a very distant pair
    // the result is simply the larger one.
    double exp_sum(double a, double b)
    {
        if (a <= b)
            return b + log1p(exp(a - b));
        return a + log1p(exp(b - a));
    }

    // Exact BCJR pass in the log domain. messages holds ln P(bit = 0) and ln P(bit = 1) on entry
    // and is overwritten with the extrinsic values. Decisions are returned only if decide is set,
    // otherwise null. Too short an input leaves messages untouched.
    int *convcode_extrinsic(double *received, double length, double **messages, double noise_variance, t_convcode code, int decide)
    {
        const int states = 1 << code.memory;
        const int steps = (int)(length / code.N);
        const int k = steps - code.memory;
        if (steps <= 0 || k < 0)
            return decide ? alloc_array<int>(1) : nullptr;

        // The priors are copied because messages is overwritten below while the decisions still
        // need them. Tail steps keep ln 1/2 for both inputs; the known end state settles those
        // bits.
        std::vector<double> p0(steps, LOG_HALF), p1(steps, LOG_HALF);
        for (int t = 0; t < k; t++)
        {
            p0[t] = messages[0][t];
            p1[t] = messages[1][t];
        }
        // Log-likelihood of the branch leaving s with input u, without the Gaussian constant,
        // which is the same for every branch and cancels out.
        auto gamma = [&](int t, int s, int u) {
            double sum = 0;
            for (int j = 0; j < code.N; j++)
            {
                double d = received[(size_t)t * code.N + j] - (2.0 * code.output[s][u][j] - 1.0);
                sum += d * d;
            }
            return -sum / (2.0 * noise_variance);
        };
        auto prior = [&](int u, int t) { return u ? p1[t] : p0[t]; };

        // beta[t][s]: the state after step t.
        std::vector<double> beta((size_t)steps * states, LOG_ZERO), alpha((size_t)steps * states, LOG_ZERO);
        // Only state 0 is possible after the last step, as the code is terminated.
        beta[(size_t)(steps - 1) * states + 0] = 0;
        for (int t = steps - 2; t >= 0; t--)
        {
            double *bt = &beta[(size_t)t * states];
            const double *bn = &beta[(size_t)(t + 1) * states];
            double top = LOG_ZERO;
            for (int s = 0; s < states; s++)
            {
                double acc = LOG_ZERO;
                for (int u = 0; u < 2; u++)
                    acc = exp_sum(acc, gamma(t + 1, s, u) + bn[code.next_state[s][u]] + prior(u, t + 1));
                bt[s] = acc;
                if (s == 0 || acc > top)
                    top = acc;
            }
            // Shifts the row so that its largest value is 0. This also removes any constant common
            // to both messages of a bit, which is why the extrinsic values need no normalising of
            // their own.
            for (int s = 0; s < states; s++)
                bt[s] -= top;
        }
        // alpha[t][s] belongs to the state before step t, one step earlier than beta, so the same
        // t in both rows encloses the branch of step t.
        alpha[0] = 0;
        for (int t = 1; t < steps; t++)
        {
            double *at = &alpha[(size_t)t * states];
            const double *ap = &alpha[(size_t)(t - 1) * states];
            double top = LOG_ZERO;
            for (int s = 0; s < states; s++)
            {
                double acc = LOG_ZERO;
                for (int e = 0; e < 2; e++)
                {
                    int entry = code.neighbors[s][e];
                    int p = entry < 0 ? -entry - 1 : entry - 1;
                    int u = entry < 0 ? 0 : 1;
                    acc = exp_sum(acc, gamma(t - 1, p, u) + ap[p] + prior(u, t - 1));
                }
                at[s] = acc;
                if (s == 0 || acc > top)
                    top = acc;
            }
            for (int s = 0; s < states; s++)
                at[s] -= top;
        }

        int *decisions = decide ? alloc_array<int>(k > 0 ? k : 1) : nullptr;
        for (int t = 0; t < k; t++)
        {
            double e[2];
            for (int u = 0; u < 2; u++)
            {
                double acc = LOG_ZERO;
                // The prior of step t is left out of this sum. Including it would hand the other
                // code its own information back as if it were new.
                for (int s = 0; s < states; s++)
                    acc = exp_sum(acc, gamma(t, s, u) + beta[(size_t)t * states + code.next_state[s][u]] + alpha[(size_t)t * states + s]);
                e[u] = acc;
            }
            messages[0][t] = e[0];
            messages[1][t] = e[1];
            if (decide)
                decisions[t] = e[1] + p1[t] > e[0] + p0[t] ? 1 : 0;
        }
        return decisions;
    }

    // Position s of the output takes packet[interleaver[s]]. With interleaver {2, 0, 1}, {a, b, c}
    // becomes {c, a, b}, and turbo_deinterleave restores the order. The interleaver must be a
    // permutation of 0 to packet_length - 1.
    int *turbo_interleave(int *packet, t_turbocode code)
    {
        int *out = alloc_array<int>(code.packet_length);
        for (int s = 0; s < code.packet_length; s++)
            out[s] = packet[code.interleaver[s]];
        return out;
    }

    int *turbo_deinterleave(int *packet, t_turbocode code)
    {
        int *out = alloc_array<int>(code.packet_length);
        for (int s = 0; s < code.packet_length; s++)
            out[code.interleaver[s]] = packet[s];
        return out;
    }

    void message_interleave(double **messages, t_turbocode code)
    {
        // Permuting in place would overwrite values still to be read, so each of the two rows goes
        // through tmp.
        std::vector<double> tmp(code.packet_length);
        for (int m = 0; m < 2; m++)
        {
            for (int s = 0; s < code.packet_length; s++)
                tmp[s] = messages[m][code.interleaver[s]];
            std::copy(tmp.begin(), tmp.end(), messages[m]);
        }
    }

    void message_deinterleave(double **messages, t_turbocode code)
    {
        std::vector<double> tmp(code.packet_length);
        for (int m = 0; m < 2; m++)
        {
            for (int s = 0; s < code.packet_length; s++)
                tmp[code.interleaver[s]] = messages[m][s];
            std::copy(tmp.begin(), tmp.end(), messages[m]);
        }
    }

    // Stores the interleaver pointer and shares the tables of both codes, so all of them must
    // outlive the result. With 10 bits, memory 4 in both codes and N of 2 and 1, encoded_length is
    // 2 * 14 + 1 * 14 = 42.
    t_turbocode turbo_initialize(t_convcode upper, t_convcode lower, int *interleaver, int packet_length)
    {
        t_turbocode code;
        code.upper_code = upper;
        code.lower_code = lower;
        code.interleaver = interleaver;
        code.packet_length = packet_length;
        code.encoded_length = upper.N * steps_of(upper, packet_length) + lower.N * steps_of(lower, packet_length);
        return code;
    }

    int *turbo_encode(int *packet, t_turbocode code)
    {
        const int k = code.packet_length;
        int *upper = convcode_encode(packet, k, code.upper_code);
        int *permuted = turbo_interleave(packet, code);
        int *lower = convcode_encode(permuted, k, code.lower_code);
        int *out = alloc_array<int>(code.encoded_length);
        const int tu = steps_of(code.upper_code, k), tl = steps_of(code.lower_code, k);
        int pos = 0;
        // Each step emits the upper code's outputs, then the lower code's. If the memories differ,
        // the longer code fills the last steps alone.
        for (int t = 0; t < tu || t < tl; t++)
        {
            if (t < tu)
                for (int j = 0; j < code.upper_code.N; j++)
                    out[pos++] = upper[t * code.upper_code.N + j];
            if (t < tl)
                for (int j = 0; j < code.lower_code.N; j++)
                    out[pos++] = lower[t * code.lower_code.N + j];
        }
        free(upper);
        free(permuted);
        free(lower);
        return out;
    }

    // Iterative decoding on ratios that are positive for bit 1. received holds encoded_length soft
    // values in the order turbo_encode writes, and noise_variance must not be zero. Fewer than one
    // iteration counts as one.
    int *turbo_decode(double *received, int iterations, double noise_variance, t_turbocode code)
    {
        if (iterations < 1)
            iterations = 1;
        const int k = code.packet_length;
        const codings::turbo::SisoDecoder upper(code.upper_code), lower(code.lower_code);
        const int tu = steps_of(code.upper_code, k), tl = steps_of(code.lower_code, k);
        const int nu = code.upper_code.N, nl = code.lower_code.N;

        // One allocation for every array of the call.
        const size_t work = std::max(upper.work_size(tu), lower.work_size(tl));
        // The vector starts at zero, and the first upper pass depends on that: a prior of 0 means
        // both bit values are equally likely. The passes run one after the other, so they share a
        // scratch area sized for the larger.
        std::vector<float> buffer((size_t)tu * nu + (size_t)tl * nl + 4 * (size_t)k + work);
        float *ch_upper = buffer.data();
        float *ch_lower = ch_upper + (size_t)tu * nu;
        float *prior_upper = ch_lower + (size_t)tl * nl;
        float *prior_lower = prior_upper + k;
        float *ext_upper = prior_lower + k;
        float *ext_lower = ext_upper + k;
        float *scratch = ext_lower + k;

        // For x = +1 or -1, -(r - x)^2 / (2v) equals r * x / v plus a term that does not depend on
        // x, so r / v is all a pass needs. With r = 0.8 and v = 0.5 that is 1.6.
        const float scale = (float)(1.0 / noise_variance);
        int pos = 0;
        for (int t = 0; t < tu || t < tl; t++)
        {
            if (t < tu)
                for (int j = 0; j < nu; j++)
                    ch_upper[t * nu + j] = (float)received[pos++] * scale;
            if (t < tl)
                for (int j = 0; j < nl; j++)
                    ch_lower[t * nl + j] = (float)received[pos++] * scale;
        }

        const int *perm = code.interleaver;
        for (int it = 0; it < iterations; it++)
        {
            upper.pass(ch_upper, tu, prior_upper, ext_upper, scratch);
            // The lower code saw the permuted packet, so the upper code's output is reordered to
            // match. The lower output is written back through the same table on the left-hand
            // side, which undoes the permutation.
            for (int s = 0; s < k; s++)
                prior_lower[s] = ext_upper[perm[s]];
            lower.pass(ch_lower, tl, prior_lower, ext_lower, scratch);
            if (it + 1 < iterations)
                for (int s = 0; s < k; s++)
                    prior_upper[perm[s]] = ext_lower[s];
        }

        int *decoded = alloc_array<int>(k);
        // Adding the prior back to the last lower output gives the full ratio of each bit, still
        // in permuted order until it is stored at perm[s]. A sum of exactly 0 decodes as 0.
        for (int s = 0; s < k; s++)
            decoded[perm[s]] = ext_lower[s] + prior_lower[s] > 0.0f ? 1 : 0;
        return decoded;
    }

    // Same schedule and input order as turbo_decode, but in double precision with a pair of log
    // messages per bit.
    int *turbo_decode_exact(double *received, int iterations, double noise_variance, t_turbocode code)
    {
        if (iterations < 1)
            iterations = 1;
        const int k = code.packet_length;
        const int tu = steps_of(code.upper_code, k), tl = steps_of(code.lower_code, k);
        const int nu = code.upper_code.N, nl = code.lower_code.N;
        double *r_upper = alloc_array<double>((size_t)tu * nu);
        double *r_lower = alloc_array<double>((size_t)tl * nl);
        int pos = 0;
        for (int t = 0; t < tu || t < tl; t++)
        {
            if (t < tu)
                for (int j = 0; j < nu; j++)
                    r_upper[t * nu + j] = received[pos++];
            if (t < tl)
                for (int j = 0; j < nl; j++)
                    r_lower[t * nl + j] = received[pos++];
        }
        double *m[2] = {alloc_array<double>(k), alloc_array<double>(k)};
        for (int s = 0; s < k; s++)
            m[0][s] = m[1][s] = LOG_HALF;
        int *decisions = nullptr;
        for (int it = 0; it < iterations; it++)
        {
            // With decide at 0 the call returns null, so ignoring its result leaks nothing.
            convcode_extrinsic(r_upper, (double)tu * nu, m, noise_variance, code.upper_code, 0);
            message_interleave(m, code);
            free(decisions);
            // Decisions are made only in the last round; before that the pointer stays null, which
            // free accepts. They come out in the lower code's permuted order and are put back
            // after the loop.
            decisions = convcode_extrinsic(r_lower, (double)tl * nl, m, noise_variance, code.lower_code, it + 1 == iterations);
            message_deinterleave(m, code);
        }
        int *decoded = turbo_deinterleave(decisions, code);
        free(decisions);
        free(m[0]);
        free(m[1]);
        free(r_upper);
        free(r_lower);
        return decoded;
    }
}
