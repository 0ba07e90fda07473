#pragma once

#include "common/codings/ldpc/ldpc_decoder.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace codings
{
    namespace ldpc
    {
        // Portable decoder: 16-bit integer messages on flat arrays, one codeword per call,
        // rows processed one after the other (a layered schedule) for every algorithm.
        class LDPCDecoderGeneric : public LDPCDecoder
        {
        public:
            int32_t d_checks = 0;
            int32_t d_vars = 0;
            int32_t d_max_degree = 0;
            int32_t d_edges = 0;

            int16_t *d_posterior = nullptr;
            int16_t *d_q = nullptr;
            uint16_t *d_mag = nullptr;
            int16_t *d_r = nullptr;
            int16_t *d_scms_prev = nullptr;
            int16_t *d_scms_q = nullptr;
            int16_t **d_edge_vars = nullptr;
            std::pair<int32_t, int32_t> *d_check_ranges = nullptr;

            // phi(x) = -ln(tanh(x / 2)) at x = i / 16, scaled by 1024 and capped at 8192.
            static int16_t d_phi_lut[2048];
            static bool d_phi_lut_ready;

        public:
            explicit LDPCDecoderGeneric(Sparse_matrix H);

            int32_t decode(uint8_t *bits_out, const int8_t *soft_in, int max_iterations) override;
            int32_t simd() override { return 1; }
            void set_algorithm(ldpc_algorithm_t algorithm) override;

        private:
            // Owners of the arrays the public pointers above point into.
            std::vector<int16_t> posterior_store, q_store, r_store, scms_prev_store, scms_q_store;
            std::vector<uint16_t> mag_store;
            std::vector<int16_t *> edge_vars_store;
            std::vector<std::pair<int32_t, int32_t>> check_ranges_store;

            template <int ALGORITHM>
            void sweep();
            bool all_checks_satisfied() const;
        };
    } // namespace ldpc
} // namespace codings
