// The generic decoder's integer arithmetic, step by step, against a plain transcription of
// the row update (one row at a time, every value 16-bit with wrap-around), so that faster
// formulations of the kernel cannot drift from it.
#include "common/codings/ldpc/ccsds_ar4ja.h"
#include "common/codings/ldpc/ldpc_decoder_generic.h"
#include "ldpc_fixtures/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace codings::ldpc;

namespace
{
    // Reference model that shares no code with the decoder under test. run() starts afresh on each
    // call and leaves its results in post, one value per column, and r, one message per edge. Rows
    // are handled in sequence and write to post at once, so a later row already sees the changes
    // of an earlier one, whichever algorithm is set.
    struct PlainDecoder
    {
        int algorithm;
        int alpha, beta;
        std::vector<std::vector<uint32_t>> rows;
        std::vector<int16_t> post;
        std::vector<std::vector<int16_t>> r, prev;
        std::vector<int16_t> phi;

        PlainDecoder(const Sparse_matrix &H, int algorithm, int alpha, int beta) : algorithm(algorithm), alpha(alpha), beta(beta)
        {
            rows = H.get_row_to_cols();
            // Edge i of a row must mean the same column here as in the decoder's d_r, or the
            // messages could not be compared one by one.
            for (auto &row : rows)
                std::sort(row.begin(), row.end());
            phi.resize(2048);
            phi[0] = 8192;
            for (int i = 1; i < 2048; i++)
                phi[i] = (int16_t)std::lround(std::min(8192.0, -1024.0 * std::log(std::tanh(i / 32.0))));
        }

        void run(const std::vector<int8_t> &soft, int iterations)
        {
            post.assign(soft.begin(), soft.end());
            r.assign(rows.size(), {});
            prev.assign(rows.size(), {});
            for (size_t c = 0; c < rows.size(); c++)
                r[c].assign(rows[c].size(), 0), prev[c].assign(rows[c].size(), 0);

            for (int t = 0; t < iterations; t++)
                for (size_t c = 0; c < rows.size(); c++)
                {
                    const size_t D = rows[c].size();
                    std::vector<int16_t> Q(D), Qp(D);
                    for (size_t i = 0; i < D; i++)
                    {
                        // Takes out what this row added in the previous pass, so that it does not
                        // count its own opinion twice. In the first pass r is 0 and Q equals the
                        // posterior.
                        Q[i] = (int16_t)(post[rows[c][i]] - r[c][i]);
                        Qp[i] = Q[i];
                        // Self-correction: a value whose sign flipped since the last pass is
                        // erased. With P = 12 and Q = -5, Qp becomes 0 and is stored, so the next
                        // pass sees P = 0 and accepts either sign.
                        if (algorithm == 2)
                        {
                            int16_t P = prev[c][i];
                            if (P != 0 && ((P < 0) != (Q[i] < 0)))
                                Qp[i] = 0;
                            prev[c][i] = Qp[i];
                        }
                    }
                    // Only the sign bit of s matters. Starting from -1 supplies the extra flip for
                    // rows of odd weight.
                    int16_t s = (D % 2) ? -1 : 0;
                    for (size_t i = 0; i < D; i++)
                        s ^= Qp[i];
                    // Starting at 255 also caps the message magnitude, since larger inputs never
                    // replace these values.
                    uint16_t min1 = 255, min2 = 255;
                    for (size_t i = 0; i < D; i++)
                    {
                        uint16_t m = (uint16_t)std::abs((int)Qp[i]);
                        if (m < min2)
                        {
                            min2 = m >= min1 ? m : min1;
                            if (m <= min1)
                                min1 = m;
                        }
                        else if (m <= min1)
                            min1 = m;
                    }
                    int64_t S = 0;
                    for (size_t i = 0; i < D; i++)
                        S += phi[std::min(16 * std::abs((int)Q[i]), 2047)];
                    for (size_t i = 0; i < D; i++)
                    {
                        int m;
                        if (algorithm == 3)
                        {
                            // Leaves out the edge's own term, then rescales from 1024 to 16 steps
                            // per unit to index the table again. 131039 is the last value that
                            // fits: (131039 + 32) / 64 = 2047, while 131040 would give 2048, one
                            // past the end.
                            int64_t delta = S - phi[std::min(16 * std::abs((int)Q[i]), 2047)];
                            int j = delta > 131039 ? 2047 : (int)((delta + 32) / 64);
                            m = (phi[j] + 512) / 1024;
                        }
                        else
                        {
                            m = (uint16_t)std::abs((int)Qp[i]) == min1 ? min2 : min1;
                            if (algorithm == 1 || algorithm == 5)
                                m = (int)(((uint32_t)m * (uint32_t)alpha) >> 8);
                            // The offset comes after the scaling and stops at zero: with alpha 205
                            // and beta 2, m = 10 becomes 8, then 6.
                            if ((algorithm == 4 || algorithm == 5) && beta > 0)
                                m = m > beta ? m - beta : 0;
                        }
                        int16_t R = ((int16_t)(Qp[i] ^ s) < 0) ? (int16_t)-m : (int16_t)m;
                        // The message is added to Q, not to Qp, so a value erased by
                        // self-correction still keeps its weight in the posterior.
                        post[rows[c][i]] = (int16_t)(Q[i] + R);
                        r[c][i] = R;
                    }
                }
        }
    };
} // namespace

TEST(LdpcKernel, MatchesTheRowUpdateStepByStep)
{
    Sparse_matrix H = ccsds_ar4ja::make_ar4ja_code(ccsds_ar4ja::AR4JA_RATE_2_3, ccsds_ar4ja::AR4JA_BLOCK_1024);
    std::mt19937 rng(31);
    ldpc_fixtures::AwgnChannel channel(1.0, 2.0 / 3.0, 3.0); // noisy: many iterations of real work
    std::vector<int8_t> soft(H.get_n_cols(), 0);
    // Random bits need not form a codeword; only equal arithmetic matters here. Columns from 1536
    // on stay 0.
    for (size_t i = 0; i < 1536; i++)
        soft[i] = channel.transmit(rng() & 1, rng);

    struct Setting
    {
        int algorithm, alpha, beta;
    };
    const Setting settings[] = {{0, 205, 0}, {1, 205, 0}, {1, 180, 0}, {2, 205, 0}, {3, 205, 0}, {4, 205, 0}, {4, 205, 3}, {5, 205, 2}, {5, 230, 0}};
    // One iteration starts from zero messages; three also exercise the subtraction of old messages
    // and the sign history.
    for (const auto &st : settings)
        for (int iterations : {1, 3})
        {
            SCOPED_TRACE("algorithm " + std::to_string(st.algorithm) + " alpha " + std::to_string(st.alpha) + " beta " +
                         std::to_string(st.beta) + " iterations " + std::to_string(iterations));
            LDPCDecoderGeneric dec(H);
            dec.set_algorithm((ldpc_algorithm_t)st.algorithm);
            dec.d_alpha_q8 = (int16_t)st.alpha;
            dec.d_beta_q8 = (int16_t)st.beta;
            dec.d_early_termination = false;
            std::vector<uint8_t> bits(H.get_n_cols());
            dec.decode(bits.data(), soft.data(), iterations);

            PlainDecoder plain(H, st.algorithm, st.alpha, st.beta);
            plain.run(soft, iterations);
            for (int v = 0; v < dec.d_vars; v++)
                ASSERT_EQ(dec.d_posterior[v], plain.post[v]) << "bit " << v;
            // d_r is flat with d_max_degree slots per row, so shorter rows have slots that are not
            // compared.
            for (size_t c = 0; c < plain.r.size(); c++)
                for (size_t i = 0; i < plain.r[c].size(); i++)
                    ASSERT_EQ(dec.d_r[c * dec.d_max_degree + i], plain.r[c][i]) << "row " << c;
        }
}
