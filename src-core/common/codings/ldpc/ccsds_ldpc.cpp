/*
 * Wraps an LDPC decoder so that callers deal in channel frames while the decoder sees full
 * codewords. The constructor builds the matrix for the chosen code, creates the decoder and
 * derives the sizes and buffers from them. Each decode() call then expands d_simd frames into
 * codewords in the soft buffer, runs the decoder into the bit buffer and cuts the result back to
 * frame layout. The buffers belong to the object and are overwritten by each call, so one object
 * must not decode from two threads at once.
 */
#include "common/codings/ldpc/ccsds_ldpc.h"

#include "common/codings/ldpc/ccsds_ar4ja.h"
#include "common/dsp/volk_buffer.h"

#include <cstring>
#include <stdexcept>

namespace codings
{
    namespace ldpc
    {
        namespace
        {
            // Shortened (8160, 7136) code: 18 leading information bits are known zeros and
            // two fill bits follow each frame on the channel.
            constexpr int R78_SHORTENED = 18;
            // The matrix has 8176 columns, of which 8158 are sent; the two fill bits bring the
            // frame to 8160.
            constexpr int R78_CODEWORD = 8176;
            constexpr int R78_FRAME = 8160;
            constexpr int R78_CARRIED = R78_CODEWORD - R78_SHORTENED; // 8158
        } // namespace

        // Only these exact spellings are accepted; anything else, an empty string included,
        // throws.
        ldpc_rate_t ldpc_rate_from_string(std::string rate)
        {
            if (rate == "1/2")
                return RATE_1_2;
            if (rate == "2/3")
                return RATE_2_3;
            if (rate == "4/5")
                return RATE_4_5;
            if (rate == "7/8")
                return RATE_7_8;
            throw std::runtime_error("Invalid LDPC code rate " + rate);
        }

        // For rate 7/8 the block size is stored but selects nothing, and d_punctured stays 0. The
        // other rates take only 1024, 4096 or 16384 and throw otherwise. Rate 1/2 with 1024 gives
        // 2560 columns, 512 of them punctured, so a frame has 2048 symbols.
        CCSDSLDPC::CCSDSLDPC(ldpc_rate_t rate, int block_size) : d_rate(rate), d_block_size(block_size)
        {
            if (rate == RATE_7_8)
            {
                init_dec(ccsds_78::make_r78_code());
                d_codeword_size = R78_CODEWORD;
                d_frame_size = R78_FRAME;
                d_data_size = 7136;
            }
            else
            {
                ccsds_ar4ja::ar4ja_rate_t ar4ja_rate = ccsds_ar4ja::AR4JA_RATE_1_2;
                if (rate == RATE_2_3)
                    ar4ja_rate = ccsds_ar4ja::AR4JA_RATE_2_3;
                else if (rate == RATE_4_5)
                    ar4ja_rate = ccsds_ar4ja::AR4JA_RATE_4_5;

                ccsds_ar4ja::ar4ja_blocksize_t size_code;
                if (block_size == 1024)
                    size_code = ccsds_ar4ja::AR4JA_BLOCK_1024;
                else if (block_size == 4096)
                    size_code = ccsds_ar4ja::AR4JA_BLOCK_4096;
                else if (block_size == 16384)
                    size_code = ccsds_ar4ja::AR4JA_BLOCK_16384;
                else
                    throw std::runtime_error("This blocksize is not supported!");

                Sparse_matrix H = ccsds_ar4ja::make_ar4ja_code(ar4ja_rate, size_code, &d_punctured);
                // The column count must be read before H is moved into init_dec().
                const int32_t columns = (int32_t)H.get_n_cols();
                init_dec(std::move(H));
                d_codeword_size = columns;
                d_frame_size = columns - d_punctured;
                d_data_size = block_size;
            }
            // Room for 32 codewords, the widest a vector decoder may take per call.
            soft_store = dsp::make_volk_vector<int8_t>(32 * d_codeword_size);
            // The raw pointers are taken once the vectors have their final size; resizing a store
            // later would leave them dangling.
            d_soft_buffer = soft_store.data();
            bits_store = dsp::make_volk_vector<uint8_t>(32 * d_codeword_size);
            d_bits_buffer = bits_store.data();
        }

        CCSDSLDPC::~CCSDSLDPC() = default;

        // Takes over the matrix and the decoder made from it; d_decoder is only a borrowed view of
        // decoder_owner. The width the decoder reports decides how many frames each decode() call
        // consumes and produces.
        void CCSDSLDPC::init_dec(Sparse_matrix H)
        {
            decoder_owner.reset(get_best_ldpc_decoder(std::move(H)));
            d_decoder = decoder_owner.get();
            d_simd = d_decoder->simd();
            d_per_codeword = d_simd == 1;
        }

        int32_t CCSDSLDPC::decode(int8_t *soft_in, uint8_t *bits_out, int max_iterations)
        {
            for (int j = 0; j < d_simd; j++)
            {
                int8_t *codeword = d_soft_buffer + (size_t)j * d_codeword_size;
                const int8_t *frame = soft_in + (size_t)j * d_frame_size;
                if (d_rate == RATE_7_8)
                {
                    // Positive means 1, so -127 marks these bits as zeros with near-maximal
                    // confidence. memset works here because each symbol is one byte.
                    std::memset(codeword, -127, R78_SHORTENED);
                    // Copies 8158 of the 8160 symbols, leaving out the two fill symbols at the end
                    // of the frame.
                    std::memcpy(codeword + R78_SHORTENED, frame, R78_CARRIED);
                }
                else
                {
                    std::memcpy(codeword, frame, d_frame_size);
                    // The punctured columns are the last ones of the matrix, so their erasures go
                    // after the received symbols.
                    std::memset(codeword + d_frame_size, 0, d_punctured);
                }
            }

            int64_t sum = 0;
            // A decoder of width 1 is called codeword by codeword; a wider one takes all d_simd
            // codewords, stored back to back, in a single call.
            if (d_per_codeword)
            {
                for (int j = 0; j < d_simd; j++)
                    sum += d_decoder->decode(d_bits_buffer + (size_t)j * d_codeword_size, d_soft_buffer + (size_t)j * d_codeword_size, max_iterations);
            }
            else
                sum = d_decoder->decode(d_bits_buffer, d_soft_buffer, max_iterations);

            d_last_iterations = d_decoder->last_iterations();
            // Integer division rounds the average down: 40 corrections over 16 codewords are
            // reported as 2.
            d_corrections = (int32_t)(sum / d_simd);

            for (int j = 0; j < d_simd; j++)
            {
                const uint8_t *codeword = d_bits_buffer + (size_t)j * d_codeword_size;
                uint8_t *frame = bits_out + (size_t)j * d_frame_size;
                if (d_rate == RATE_7_8)
                {
                    // Skipping the 18 shortened bits puts each decoded bit at the same index as
                    // its soft symbol in the input frame.
                    std::memcpy(frame, codeword + R78_SHORTENED, R78_CARRIED);
                    // The two fill bits carry no information; write them as zeros rather
                    // than leave whatever the caller's buffer held.
                    frame[R78_CARRIED] = 0;
                    frame[R78_CARRIED + 1] = 0;
                }
                else
                    std::memcpy(frame, codeword, d_frame_size);
            }
            return d_corrections;
        }
    } // namespace ldpc
} // namespace codings
