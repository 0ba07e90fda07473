/*
 * Decodes a punctured K=7 stream whose phase, I/Q order and place in the puncturing period are
 * unknown. While unlocked, work() depunctures, decodes and re-encodes the first 2048 symbols for
 * each candidate and keeps the one with the best accepted BER. Once locked, in that same call or a
 * later one, it rotates and depunctures the input into a queue and decodes fixed-size blocks from
 * its front. The BER measured there feeds the lock tracking, which can send the next call back to
 * searching.
 */
#include "viterbi_depunc.h"

#include "viterbi_trial.h"
#include <algorithm>
#include <cstring>

namespace viterbi
{
    namespace
    {
        // Mother symbols one test decode reads: 2048 bits plus the look-ahead.
        constexpr int TEST_MOTHER_READ = 2 * Viterbi_Depunc::TEST_SYMBOLS + 12;
        constexpr int TEST_MOTHER_BUFFER = 8192;
        constexpr int SLACK = 128;
        // Queued symbols a block's look-ahead reads past the block.
        constexpr int LOOKAHEAD_SYMBOLS = 2 * STREAM_LOOKAHEAD;
    } // namespace

    Viterbi_Depunc::Viterbi_Depunc(std::shared_ptr<puncturing::GenericDepunc> depunc, float ber_threshold, int outsync_after,
                                   int buffer_size, std::vector<phase_t> phases, bool check_iq_swap)
        : SearchingDecoder(ber_threshold, outsync_after, buffer_size, phases, check_iq_swap), depunc(depunc),
          test_decoder(TEST_SYMBOLS, 7, 2, CCSDS_R2_K7_POLYS),
          encoder(TEST_SYMBOLS, 7, 2, CCSDS_R2_K7_POLYS), main_decoder(std::max(buffer_size / 2, 1), 7, 2, CCSDS_R2_K7_POLYS),
          test_soft(TEST_SYMBOLS), test_unsigned(TEST_SYMBOLS), test_depunctured(TEST_MOTHER_BUFFER, ERASURE), test_decoded(TEST_MOTHER_BUFFER),
          reencoded(TEST_MOTHER_BUFFER)
    {
        d_bers.assign(2 * 4 * 2 * depunc->get_numstates(), NO_BER);
        main_decoder.set_lookahead(STREAM_LOOKAHEAD);
        // At least 2, so that each pass of the decode loop in work() takes symbols off the queue;
        // with a chunk of 0 it would never end.
        const int bs = std::max(buffer_size, 2);
        buffer_unsigned.assign(8 * bs + SLACK, 0);
        buffer_depunctured.assign(8 * bs + SLACK, 0);
        chunk_size = bs;
        // Up to a block and its look-ahead stay queued between calls, and a call adds at
        // most 7/4 x 1.5 x buffer size + 1 symbols (rate 7/8).
        queue.assign(4 * bs + LOOKAHEAD_SYMBOLS + SLACK, ERASURE);
    }

    float &Viterbi_Depunc::candidate(int swap, int phase, int shift)
    {
        const int shifts = 2 * depunc->get_numstates();
        // Flattened with the shift running fastest: with 6 shifts, swap 1, phase 2, shift 5 is
        // entry (4 + 2) x 6 + 5 = 41 of 48.
        return d_bers[(swap * 4 + (phase & 3)) * shifts + shift];
    }

    float Viterbi_Depunc::get_ber(const uint8_t *soft, const uint8_t *reenc, int count, float scale)
    {
        return measure_ber(soft, reenc, count, scale);
    }

    int Viterbi_Depunc::work(int8_t *in, int size, uint8_t *out)
    {
        // The upper bound is what the buffers and the queue are sized for. A buffer_size below
        // 1366 accepts no size at all, as 1365 * 3 / 2 is 2047.
        if (size < TEST_SYMBOLS || size > buffer_size * 3 / 2)
            return 0;

        if (d_state == 0)
        {
            d_ber = NO_BER;
            trial::for_each_candidate(in, TEST_SYMBOLS, test_soft.data(), test_unsigned.data(), check_iq_swap ? 2 : 1, phases_to_check,
                                      2 * depunc->get_numstates(),
                                      [&](int swap, phase_t p, int shift)
                                      {
                                          // The mask drops an odd last symbol, because re-encoding
                                          // yields whole pairs: 3585 becomes 3584.
                                          const int n = depunc->depunc_static(test_unsigned.data(), test_depunctured.data(), TEST_SYMBOLS, shift) & ~1;
                                          // What the test decode reads past the real symbols carries no information.
                                          std::fill(test_depunctured.begin() + n, test_depunctured.begin() + TEST_MOTHER_READ + 2, ERASURE);
                                          ber_length = n;
                                          const float b = trial::scaled(trial::decode_and_compare(test_decoder, encoder, test_depunctured.data(),
                                                                                                  test_decoded.data(), reencoded.data(), n),
                                                                        depunc->get_berscale());
                                          candidate(swap, p, shift) = b;
                                          // d_ber is the best BER so far: each accepted candidate
                                          // replaces it together with the swap, shift and phase.
                                          if (!trial::beats(b, d_ber, ber_threshold))
                                              return;
                                          d_iq_swap = swap;
                                          d_shift = shift;
                                          d_ber = b;
                                          d_phase = p;
                                          d_state = 1;
                                          d_invalid = 0;
                                          // depunc_static() was handed the shift, but
                                          // depunc_cont() below runs from the depuncturer's own
                                          // setting.
                                          depunc->set_shift(shift);
                                      });
        }

        if (d_state != 1)
            return 0;

        rotate_soft(in, size, d_phase, d_iq_swap);
        signed_soft_to_unsigned(in, buffer_unsigned.data(), size);
        const int m = depunc->depunc_cont(buffer_unsigned.data(), buffer_depunctured.data(), size);
        // Less than a block and its look-ahead is left from the last call, so this fits: for a
        // buffer size of 8192, under 8192 + LOOKAHEAD_SYMBOLS old symbols plus at most 21505 new
        // ones.
        std::memcpy(&queue[queue_length], buffer_depunctured.data(), m);
        queue_length += m;

        int produced = 0;
        const int block_bits = chunk_size / 2;
        // A block waits until the symbols of its look-ahead are queued behind it.
        while (queue_length >= chunk_size + LOOKAHEAD_SYMBOLS)
        {
            // Measured on this block's symbols only, however small the block.
            const int count = std::min(ber_length, 2 * block_bits) & ~1;
            d_ber = trial::scaled(trial::decode_and_compare(main_decoder, encoder, queue.data(), &out[produced], reencoded.data(), count), 5.0f);
            // Only the block itself leaves the queue; the look-ahead just read becomes the start
            // of the next block.
            std::memmove(queue.data(), &queue[chunk_size], queue_length - chunk_size);
            produced += block_bits;
            queue_length -= chunk_size;
        }

        // Runs once a call, on the BER of the last block decoded, or on the earlier value if no
        // block was complete. Bits already produced are returned even when the lock is dropped
        // here.
        viterbi::track_lock(d_ber, ber_threshold, outsync_limit, d_invalid, d_state);
        return produced;
    }

    float Viterbi_Depunc::ber()
    {
        if (d_state == 1)
            return d_ber;
        // While unlocked, the table holds the results of the latest search, or NO_BER before the
        // first one.
        return trial::lowest(NO_BER, check_iq_swap ? 2 : 1, phases_to_check, 2 * depunc->get_numstates(),
                             [&](int swap, phase_t p, int shift) { return candidate(swap, p, shift); });
    }
} // namespace viterbi
