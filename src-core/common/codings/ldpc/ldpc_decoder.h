#pragma once

#include "common/codings/ldpc/sparse_matrix.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace cpu_features
{
    struct cpu_features_t;
}

namespace codings
{
    namespace ldpc
    {
        enum ldpc_algorithm_t : int
        {
            LDPC_MIN_SUM = 0,
            LDPC_NORMALIZED_MIN_SUM = 1,
            LDPC_SELF_CORRECTED_MIN_SUM = 2,
            LDPC_SUM_PRODUCT = 3,
            LDPC_LAYERED_MIN_SUM = 4,
            LDPC_LAYERED_NORMALIZED_MIN_SUM = 5,
        };

        ldpc_algorithm_t ldpc_algorithm_from_string(std::string name);
        std::string ldpc_algorithm_to_string(ldpc_algorithm_t algorithm);

        // A soft-decision LDPC decoder. Soft values are log-likelihood ratios with positive
        // meaning bit 1, negative bit 0 and 0 an erasure; hard decisions map >= 0 to 1.
        class LDPCDecoder
        {
        public:
            int16_t d_alpha_q8 = 205; // normalisation factor in units of 1/256
            int16_t d_beta_q8 = 0;    // offset in units of 1/256
            ldpc_algorithm_t d_algorithm = LDPC_MIN_SUM;
            int32_t d_last_iterations = 0;
            bool d_converged = false;
            int32_t d_min_iterations = 1;
            bool d_early_termination = true;

        public:
            explicit LDPCDecoder(Sparse_matrix) {}
            virtual ~LDPCDecoder() = default;
            LDPCDecoder(const LDPCDecoder &) = delete;
            LDPCDecoder &operator=(const LDPCDecoder &) = delete;

            // Decodes simd() codewords laid out one after the other; returns the number of
            // corrected information bits.
            virtual int32_t decode(uint8_t *bits_out, const int8_t *soft_in, int max_iterations) = 0;
            // Codewords handled by one decode call (1 to 32).
            virtual int32_t simd() = 0;
            virtual void set_algorithm(ldpc_algorithm_t algorithm) { d_algorithm = algorithm; }
            virtual int32_t last_iterations() const { return d_last_iterations; }
            virtual bool converged() const { return d_converged; }
        };

        using LDPCDecoderFactory = std::function<LDPCDecoder *(Sparse_matrix)>;

        // Fired on the global event bus by get_best_ldpc_decoder: plugins insert factories
        // under "avx2", "sse41" or "neon" (or replace "generic").
        struct GetLDPCDecodersEvent
        {
            std::map<std::string, LDPCDecoderFactory> &decoders;
        };

        // The fastest decoder offered for H that the CPU can run; the caller owns it.
        LDPCDecoder *get_best_ldpc_decoder(Sparse_matrix H);

        // The name get_best_ldpc_decoder picks among the offered decoders, given the CPU
        // features and the value of TESSARY_LDPC_GENERIC (null when unset).
        std::string choose_ldpc_decoder_name(const std::map<std::string, LDPCDecoderFactory> &decoders,
                                             const cpu_features::cpu_features_t &features, const char *force_generic);
    } // namespace ldpc
} // namespace codings
