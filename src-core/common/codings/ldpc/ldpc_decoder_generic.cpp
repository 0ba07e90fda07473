/*
 * Decodes one codeword by sweeping the rows of H in order and updating shared posteriors in place.
 * The constructor flattens H into a list of pointers into the posterior array, so a row reaches
 * its variables without index lookups. decode loads the soft input, clears the stored check
 * messages, then repeats a sweep for the chosen algorithm and a parity test until the word
 * converges or the limit is reached. A sweep subtracts a row's old messages, computes new ones and
 * adds them back, so the message store and the posteriors must stay in step. The scratch arrays
 * belong to the object, so one instance cannot serve two decode calls at once.
 */
#include "common/codings/ldpc/ldpc_decoder_generic.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace codings
{
    namespace ldpc
    {
        int16_t LDPCDecoderGeneric::d_phi_lut[2048];
        bool LDPCDecoderGeneric::d_phi_lut_ready = false;

        namespace
        {
            // The lookup table is static and shared by all instances; the flag has one thread fill
            // it while others constructing a decoder wait.
            std::once_flag phi_lut_once;

        } // namespace

        LDPCDecoderGeneric::LDPCDecoderGeneric(Sparse_matrix H) : LDPCDecoder(Sparse_matrix()) // the base keeps nothing of H
        {
            std::call_once(phi_lut_once, []
                           {
                               // The function is infinite at 0, so that entry is set by hand to
                               // the cap of 8192.
                               d_phi_lut[0] = 8192;
                               for (int i = 1; i < 2048; i++)
                               {
                                   // Tabulates phi(x) = -ln(tanh(x / 2)) for x = i / 16, scaled by
                                   // 1024: i = 16 stands for x = 1 and gives 790. phi is its own
                                   // inverse, so the sum-product sweep uses this one table in both
                                   // directions.
                                   double v = -1024.0 * std::log(std::tanh(i / 32.0));
                                   d_phi_lut[i] = (int16_t)std::lround(std::min(8192.0, v));
                               }
                               d_phi_lut_ready = true; });

            d_checks = (int32_t)H.get_n_rows();
            d_vars = (int32_t)H.get_n_cols();
            d_max_degree = (int32_t)H.get_rows_max_degree();
            d_edges = (int32_t)H.get_n_connections();

            // The edge list below points into this vector, so it must not be resized after
            // construction. The minimum size of 1 here and below keeps the data pointers usable
            // for an empty matrix.
            posterior_store.assign(std::max(d_vars, 1), 0);
            d_posterior = posterior_store.data();
            q_store.assign(std::max(d_max_degree, 1), 0);
            d_q = q_store.data();
            mag_store.assign(std::max(d_max_degree, 1), 0);
            d_mag = mag_store.data();
            // Messages are stored with a fixed stride of d_max_degree per row, unlike the edge
            // list, which is packed: with a maximum degree of 4, row 2 starts at message 8
            // whatever the lengths of rows 0 and 1.
            r_store.assign(std::max<size_t>((size_t)d_checks * d_max_degree, 1), 0);
            d_r = r_store.data();
            edge_vars_store.assign(std::max(d_edges, 1), nullptr);
            d_edge_vars = edge_vars_store.data();
            check_ranges_store.assign(std::max(d_checks, 1), {0, 0});
            d_check_ranges = check_ranges_store.data();

            int32_t edge = 0;
            std::vector<uint32_t> cols;
            for (int32_t c = 0; c < d_checks; c++)
            {
                cols = H.get_row_to_cols()[c];
                std::sort(cols.begin(), cols.end());
                // Records where the row starts in the packed list and how many edges it has. The
                // connection count of H must equal the sum of the row lengths, since it sized the
                // list that edge runs through.
                d_check_ranges[c] = {edge, (int32_t)cols.size()};
                for (uint32_t v : cols)
                    d_edge_vars[edge++] = d_posterior + v;
            }
        }

        // The extra arrays for self-correction are allocated on first use and kept from then on.
        // Their old contents do not matter, because decode clears the history at each start.
        void LDPCDecoderGeneric::set_algorithm(ldpc_algorithm_t algorithm)
        {
            d_algorithm = algorithm;
            if (algorithm == LDPC_SELF_CORRECTED_MIN_SUM && d_scms_prev == nullptr)
            {
                scms_prev_store.assign(std::max<size_t>((size_t)d_checks * d_max_degree, 1), 0);
                d_scms_prev = scms_prev_store.data();
                scms_q_store.assign(std::max(d_max_degree, 1), 0);
                d_scms_q = scms_q_store.data();
            }
        }

        // One pass over every row in order; each row reads the posteriors as the rows before
        // it left them and writes its own back at once.
        template <int ALGORITHM>
        void LDPCDecoderGeneric::sweep()
        {
            constexpr bool min_sum = ALGORITHM != LDPC_SUM_PRODUCT;
            // All variants sweep row by row; this flag decides just whether the offset step in
            // finish applies.
            constexpr bool layered = ALGORITHM == LDPC_LAYERED_MIN_SUM || ALGORITHM == LDPC_LAYERED_NORMALIZED_MIN_SUM;
            constexpr bool scaled = ALGORITHM == LDPC_NORMALIZED_MIN_SUM || ALGORITHM == LDPC_LAYERED_NORMALIZED_MIN_SUM;
            const int32_t alpha = (int32_t)d_alpha_q8;
            const int32_t beta = (int32_t)d_beta_q8;

            // Row scratch through restrict-qualified pointers: the posterior writes of a row
            // never touch them, which lets the compiler keep the row in registers.
            int16_t *__restrict q_row = d_q;
            uint16_t *__restrict mag_row = d_mag;
            int16_t *__restrict qp_row = ALGORITHM == LDPC_SELF_CORRECTED_MIN_SUM ? d_scms_q : d_q;
            const int16_t *__restrict phi = d_phi_lut;

            for (int32_t c = 0; c < d_checks; c++)
            {
                const int32_t first = d_check_ranges[c].first;
                const int32_t degree = d_check_ranges[c].second;
                if (degree == 0)
                    continue;
                int16_t *const *edges = d_edge_vars + first;
                int16_t *__restrict r = d_r + (size_t)c * d_max_degree;

                // Values are held sign-extended in 32 bits and wrapped to 16 bits where the
                // 16-bit arithmetic would wrap. The message signs: s holds the parity of the
                // inputs' sign bits, inverted for an odd weight, so that Q'_i ^ s has the
                // sign of the message to edge i.
                int32_t s = (degree & 1) ? -1 : 0;

                if constexpr (min_sum)
                {
                    // Smallest and second smallest magnitude (equal values counted twice) and
                    // the edge holding the smallest: when two edges tie, both minima are equal,
                    // so which of them is marked does not change any message.
                    int32_t min1 = 255, min2 = 255, at_min = -1;
                    for (int32_t i = 0; i < degree; i++)
                    {
                        // Takes out what this row added in the previous iteration, so the row does
                        // not hear its own opinion again. With a posterior of 7 and an old message
                        // of 3, q is 4; a new message of -2 then leaves the posterior at 2 and is
                        // stored for the next subtraction.
                        const int32_t q = (int16_t)(*edges[i] - r[i]);
                        q_row[i] = (int16_t)q;
                        int32_t qp = q;
                        if constexpr (ALGORITHM == LDPC_SELF_CORRECTED_MIN_SUM)
                        {
                            int16_t *prev = d_scms_prev + (size_t)c * d_max_degree;
                            const int32_t p = prev[i];
                            // A message whose sign flipped since the last iteration counts as
                            // unreliable and goes into the check as 0: p = 4 and q = -2 give 0.
                            // The stored history is then 0 too, so the next iteration accepts
                            // either sign. The posterior update still uses the unerased q.
                            if (p != 0 && ((p ^ q) < 0))
                                qp = 0;
                            prev[i] = (int16_t)qp;
                            qp_row[i] = (int16_t)qp;
                        }
                        s ^= qp;
                        const int32_t m = qp < 0 ? -qp : qp;
                        // The order matters: at_min and min2 both need min1 from before this edge.
                        // Magnitudes 5, 3, 9 leave min1 = 3, min2 = 5 and at_min = 1, so edge 1
                        // gets 5 and the others get 3. If no magnitude is below 255, at_min stays
                        // -1 and both minima are 255.
                        at_min = m < min1 ? i : at_min;
                        min2 = std::min(min2, std::max(m, min1));
                        min1 = std::min(min1, m);
                    }

                    auto finish = [&](int32_t mag)
                    {
                        // Min-sum overestimates magnitudes, and the factor alpha / 256 shrinks
                        // them. With the default of 205, a magnitude of 10 becomes 2050 >> 8 = 8.
                        if constexpr (scaled)
                            mag = (int32_t)(((uint32_t)mag * (uint32_t)(uint16_t)alpha) >> 8);
                        if constexpr (layered)
                        {
                            if (beta > 0)
                                mag = mag > beta ? mag - beta : 0;
                        }
                        return mag;
                    };
                    const int32_t mag_other = finish(min1), mag_at_min = finish(min2);

                    for (int32_t i = 0; i < degree; i++)
                    {
                        const int32_t mag = i == at_min ? mag_at_min : mag_other;
                        // Positive means bit 1, and each row needs an even number of ones. In a
                        // row of three edges where the other two are positive, s is inverted for
                        // the odd degree, so the message is negative and asks for bit 0. A
                        // single-edge row sends a negative message whatever its input, which
                        // forces its bit to 0.
                        const int32_t msg = ((qp_row[i] ^ s) < 0) ? -mag : mag;
                        *edges[i] = (int16_t)(q_row[i] + msg);
                        r[i] = (int16_t)msg;
                    }
                }
                else
                {
                    int64_t phi_sum = 0;
                    for (int32_t i = 0; i < degree; i++)
                    {
                        const int32_t q = (int16_t)(*edges[i] - r[i]);
                        q_row[i] = (int16_t)q;
                        s ^= q;
                        const int32_t m = q < 0 ? -q : q;
                        mag_row[i] = (uint16_t)m;
                        // One unit of magnitude is 16 table steps; magnitudes from 128 up share
                        // the last entry.
                        phi_sum += phi[std::min(16 * m, 2047)];
                    }
                    for (int32_t i = 0; i < degree; i++)
                    {
                        // Removing the edge's own term leaves the sum over the other edges, so one
                        // pass over the row serves all of them. The sum is 64-bit because the row
                        // length has no bound here.
                        const int64_t delta = phi_sum - phi[std::min(16 * (int32_t)mag_row[i], 2047)];
                        // The sum is in units of 1/1024 and the index in 1/16, hence the rounded
                        // division by 64. 131039 is the largest sum that still gives 2047; one
                        // more would index past the table. In a two-edge row whose other magnitude
                        // is 1, delta = 790 gives j = 12, phi[12] = 1051 and a message of 1.
                        const int j = delta > 131039 ? 2047 : (int)((delta + 32) / 64);
                        const int32_t mag = (phi[j] + 512) / 1024;
                        const int32_t msg = ((q_row[i] ^ s) < 0) ? -mag : mag;
                        *edges[i] = (int16_t)(q_row[i] + msg);
                        r[i] = (int16_t)msg;
                    }
                }
            }
        }

        // Tests the hard decisions in the posteriors as they stand, where 0 counts as bit 1. A row
        // without edges passes.
        bool LDPCDecoderGeneric::all_checks_satisfied() const
        {
            for (int32_t c = 0; c < d_checks; c++)
            {
                int16_t *const *edges = d_edge_vars + d_check_ranges[c].first;
                const int32_t degree = d_check_ranges[c].second;
                int parity = 0;
                for (int32_t i = 0; i < degree; i++)
                    parity ^= (*edges[i] >= 0);
                if (parity)
                    return false;
            }
            return true;
        }

        // Reads one signed soft value per variable and writes one byte, 0 or 1, per variable,
        // parity included. With max_iterations of 0 or less no sweep runs: the output is the hard
        // decision of the input, and the decoder reports 0 iterations and no convergence.
        int32_t LDPCDecoderGeneric::decode(uint8_t *bits_out, const int8_t *soft_in, int max_iterations)
        {
            for (int32_t v = 0; v < d_vars; v++)
                d_posterior[v] = soft_in[v];
            // The new posteriors contain no row messages yet, so the stored ones must be zero or
            // the first sweep would subtract values from the previous codeword.
            std::memset(d_r, 0, sizeof(int16_t) * (size_t)d_checks * d_max_degree);
            if (d_algorithm == LDPC_SELF_CORRECTED_MIN_SUM)
            {
                set_algorithm(d_algorithm); // the arrays exist even if the field was set directly
                std::memset(d_scms_prev, 0, sizeof(int16_t) * (size_t)d_checks * d_max_degree);
            }

            d_converged = false;
            int t = 0;
            for (t = 1; t <= max_iterations; t++)
            {
                // The algorithm is chosen once per iteration, outside the row loop, so each sweep
                // is compiled for a single variant.
                switch (d_algorithm)
                {
                case LDPC_NORMALIZED_MIN_SUM:
                    sweep<LDPC_NORMALIZED_MIN_SUM>();
                    break;
                case LDPC_SELF_CORRECTED_MIN_SUM:
                    sweep<LDPC_SELF_CORRECTED_MIN_SUM>();
                    break;
                case LDPC_SUM_PRODUCT:
                    sweep<LDPC_SUM_PRODUCT>();
                    break;
                case LDPC_LAYERED_MIN_SUM:
                    sweep<LDPC_LAYERED_MIN_SUM>();
                    break;
                case LDPC_LAYERED_NORMALIZED_MIN_SUM:
                    sweep<LDPC_LAYERED_NORMALIZED_MIN_SUM>();
                    break;
                default:
                    sweep<LDPC_MIN_SUM>();
                    break;
                }
                d_converged = all_checks_satisfied();
                // Convergence before d_min_iterations does not stop the loop, and a later sweep
                // sets d_converged anew, so the flag describes the last sweep.
                if (d_converged && d_early_termination && t >= d_min_iterations)
                    break;
                // Leaving here keeps t at the number of sweeps done; the loop's own exit would
                // make it one too high.
                if (t == max_iterations)
                    break;
            }
            d_last_iterations = max_iterations > 0 ? t : 0;

            int32_t corrections = 0;
            // Takes the first vars - checks positions as information, which fits a systematic code
            // whose H has no redundant rows. Changes in the parity positions are not counted.
            const int32_t info_bits = d_vars - d_checks;
            for (int32_t v = 0; v < d_vars; v++)
            {
                bits_out[v] = d_posterior[v] >= 0;
                if (v < info_bits)
                    corrections += (soft_in[v] > 0) != (bits_out[v] != 0);
            }
            return corrections;
        }
    } // namespace ldpc
} // namespace codings
