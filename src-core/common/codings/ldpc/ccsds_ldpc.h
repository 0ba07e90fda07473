#pragma once

#include "common/codings/ldpc/ldpc_decoder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <volk/volk_alloc.hh>

namespace codings
{
    namespace ldpc
    {
        enum ldpc_rate_t : int
        {
            RATE_1_2 = 0,
            RATE_2_3 = 1,
            RATE_4_5 = 2,
            RATE_7_8 = 3,
        };

        ldpc_rate_t ldpc_rate_from_string(std::string rate);

        // Decodes channel frames of one CCSDS LDPC code: an AR4JA code (punctured columns
        // inserted as erasures) or the (8160, 7136) code (the 18 shortened bits inserted as
        // known zeros). One codec per stream; d_simd frames per decode call.
        class CCSDSLDPC
        {
        public:
            ldpc_rate_t d_rate;
            int32_t d_block_size;
            int8_t *d_soft_buffer = nullptr;
            uint8_t *d_bits_buffer = nullptr;
            int32_t d_codeword_size = 0;
            int32_t d_frame_size = 0;
            int32_t d_data_size = 0;
            bool d_per_codeword = true;
            int32_t d_simd = 1;
            int32_t d_punctured = 0;
            int32_t d_corrections = 0;
            int32_t d_last_iterations = 0;
            LDPCDecoder *d_decoder = nullptr;

        public:
            CCSDSLDPC(ldpc_rate_t rate, int block_size);
            ~CCSDSLDPC();
            CCSDSLDPC(const CCSDSLDPC &) = delete;
            CCSDSLDPC &operator=(const CCSDSLDPC &) = delete;

            // soft_in: d_simd frames of d_frame_size symbols (positive = 1, 0 = erasure);
            // bits_out: d_simd frames of d_frame_size bytes of 0 or 1. Returns the average
            // number of corrected information bits per codeword.
            int32_t decode(int8_t *soft_in, uint8_t *bits_out, int max_iterations);

        private:
            // Owners of what the public pointers above point at.
            std::unique_ptr<LDPCDecoder> decoder_owner;
            volk::vector<int8_t> soft_store;
            volk::vector<uint8_t> bits_store;
            void init_dec(Sparse_matrix H);
        };
    } // namespace ldpc
} // namespace codings
