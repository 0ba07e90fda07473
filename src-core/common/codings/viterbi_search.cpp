/*
 * Searches for the alignment of soft-symbol streams and decodes them in blocks of fixed size. The
 * trial helpers decode symbols, encode the resulting bits again and count the hard decisions that
 * differ; that share both picks a candidate and judges a lock. Viterbi1_2 and Viterbi3_4 search
 * while d_state is 0 and, on success, go on to decode in the same call, whereas Viterbi27 decodes
 * without a search. All three keep the last HISTORY symbols of a call at the front of a buffer for
 * the next one, so calls have to follow the order of the stream.
 */
#include "viterbi_search.h"

#include "viterbi_trial.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace viterbi
{
    namespace trial
    {
        // Soft values above ERASURE are read as 1, those below as 0. Soft symbols 1, erased, 0, 1
        // against re-encoded 1, 1, 1, 1 give used = 3 and errors = 1.
        Disagreement compare(const uint8_t *soft, const uint8_t *reencoded, int count)
        {
            Disagreement d;
            for (int j = 0; j < count; j++)
            {
                if (soft[j] == ERASURE)
                    continue;
                d.used++;
                d.errors += (soft[j] > ERASURE) != (reencoded[j] != 0);
            }
            return d;
        }

        float scaled(Disagreement d, float scale)
        {
            // Avoids 0 / 0 in the division below. A NaN is not greater than any threshold, so
            // track_lock() does not count such a block against the lock.
            if (d.used == 0)
                return std::numeric_limits<float>::quiet_NaN();
            // The result lies between 0 and scale, so with the 2.5 and 5.0 used in this code a
            // measured BER stays below NO_BER.
            return (float)d.errors / (float)d.used * scale;
        }

        Disagreement decode_and_compare(CCDecoder &decoder, CCEncoder &encoder, const uint8_t *symbols, uint8_t *bits, uint8_t *reencoded,
                                        int compared)
        {
            // Has to come before decoder.work(), which moves the chained state on to where the
            // next block starts. From any other state the first re-encoded symbols could differ
            // even for a block without errors.
            encoder.state = (uint32_t)decoder.start_state_chained;
            decoder.work(symbols, bits);
            // Each bit gives two symbols, so compared must be even and at most twice the number of
            // bits decoded.
            encoder.work(bits, reencoded, compared / 2);
            return compare(symbols, reencoded, compared);
        }
    } // namespace trial

    namespace
    {
        // Symbols held from one call to the next so that a block's look-ahead is real.
        constexpr int HISTORY = 2 * STREAM_LOOKAHEAD;
        // Bytes readable past a test block: the decoder's 12 look-ahead symbols plus the
        // symbol-alignment shift, with room to spare.
        constexpr int LOOKAHEAD_SLACK = 64;

        // Decodes one block of a held-back stream: the buffer holds HISTORY symbols of the
        // previous call, then this call's. The block starts at `offset` and its look-ahead
        // reaches the end of this call's symbols; afterwards the symbols after the block move
        // to the front, where the next block starts.
        trial::Disagreement decode_stream_block(CCDecoder &decoder, CCEncoder &encoder, uint8_t *buffer, int offset, uint8_t *bits,
                                                uint8_t *reencoded, int compared)
        {
            trial::Disagreement d = trial::decode_and_compare(decoder, encoder, buffer + offset, bits, reencoded, compared);
            // The offset is left out on purpose: the next call applies it again to the moved
            // symbols, so its block starts exactly where this one ended. memmove is needed because
            // the two ranges overlap when a block is shorter than HISTORY.
            std::memmove(buffer, buffer + 2 * decoder.frame_size, HISTORY);
            return d;
        }

        // The same, measuring the block's last `compared` symbols: what a lock carried into the
        // next call must be judged on, since a carrier slip anywhere in the block shows there
        // (a measure of its first symbols sees a slip in its later part only one call late).
        // reencoded holds the whole block's symbols.
        trial::Disagreement decode_stream_block_tail(CCDecoder &decoder, CCEncoder &encoder, uint8_t *buffer, int offset, uint8_t *bits,
                                                     uint8_t *reencoded, int compared)
        {
            const int symbols = 2 * (int)decoder.frame_size;
            encoder.state = (uint32_t)decoder.start_state_chained;
            decoder.work(buffer + offset, bits);
            // The whole block is encoded although only its tail is compared, since the encoder
            // must pass through all earlier bits to reach the right state there.
            encoder.work(bits, reencoded, symbols / 2);
            // For a block of 8192 symbols and compared = 2048, the comparison covers symbols 6144
            // to 8191. compared must not exceed the block, or this goes negative.
            const int from = symbols - compared;
            trial::Disagreement d = trial::compare(buffer + offset + from, reencoded + from, compared);
            std::memmove(buffer, buffer + symbols, HISTORY);
            return d;
        }
    } // namespace

    float measure_ber(const uint8_t *soft, const uint8_t *reencoded, int count, float scale)
    {
        return trial::scaled(trial::compare(soft, reencoded, count), scale);
    }

    // The main decoder's frame is buffer_size / 2 bits, one call's worth of symbols. reencoded
    // must take a whole block and not just the test length, because decode_stream_block_tail()
    // fills it to the end.
    Viterbi1_2::Viterbi1_2(float ber_threshold, int outsync_after, int buffer_size, std::vector<phase_t> phases, bool check_iq_swap)
        : SearchingDecoder(ber_threshold, outsync_after, buffer_size, phases, check_iq_swap),
          test_decoder(TEST_SYMBOLS / 2, 7, 2, CCSDS_R2_K7_POLYS), encoder(TEST_SYMBOLS / 2, 7, 2, CCSDS_R2_K7_POLYS),
          main_decoder(std::max(buffer_size / 2, 1), 7, 2, CCSDS_R2_K7_POLYS),
          test_soft(TEST_SYMBOLS), test_unsigned(TEST_SYMBOLS + LOOKAHEAD_SLACK, ERASURE), test_decoded(TEST_SYMBOLS),
          reencoded(std::max(buffer_size, TEST_SYMBOLS))
    {
        for (auto &a : d_bers)
            for (auto &b : a)
                for (float &c : b)
                    c = NO_BER;
        main_decoder.set_lookahead(STREAM_LOOKAHEAD);
        // Laid out as history, one call's symbols, then slack. With d_shift = 1 the block and its
        // look-ahead end one symbol into the slack, which stays ERASURE.
        main_unsigned.assign(HISTORY + std::max(buffer_size, TEST_SYMBOLS) + LOOKAHEAD_SLACK, ERASURE);
    }

    int Viterbi1_2::work(int8_t *in, int size, uint8_t *out)
    {
        // Each call is exactly one decoder frame, so no other size can be taken. The minimum
        // covers both the test block and the 2048 symbols compared after decoding.
        if (size != buffer_size || size < TEST_SYMBOLS)
            return 0;

        if (d_state == 0)
        {
            d_ber = NO_BER;
            trial::for_each_candidate(in, TEST_SYMBOLS, test_soft.data(), test_unsigned.data(), check_iq_swap ? 2 : 1, phases_to_check, 2,
                                      [&](int swap, phase_t p, int shift)
                                      {
                                          // The shift chooses which symbols form a pair: 0 pairs
                                          // (0,1), (2,3), while 1 pairs (1,2), (3,4). With shift 1
                                          // the last compared symbol is the ERASURE at index 2048,
                                          // which compare() skips, leaving at most 2047 in use.
                                          const float b = trial::scaled(trial::decode_and_compare(test_decoder, encoder, &test_unsigned[shift],
                                                                                                  test_decoded.data(), reencoded.data(), TEST_SYMBOLS),
                                                                        2.5f);
                                          d_bers[swap][p & 3][shift] = b;
                                          if (!trial::beats(b, d_ber, ber_threshold))
                                              return;
                                          d_state = 1;
                                          d_invalid = 0;
                                          d_iq_swap = swap;
                                          d_ber = b;
                                          d_phase = p;
                                          d_shift = (uint8_t)shift;
                                          // Symbols kept from an earlier lock may have had another
                                          // phase or swap, so the new stream starts behind
                                          // erasures instead.
                                          std::fill(main_unsigned.begin(), main_unsigned.end(), ERASURE);
                                      });
        }

        if (d_state != 1)
            return 0;

        rotate_soft(in, size, d_phase, d_iq_swap);
        // Written behind the history, which the previous call's decode moved to the front of the
        // buffer.
        signed_soft_to_unsigned(in, &main_unsigned[HISTORY], size);
        const float b = trial::scaled(
            decode_stream_block_tail(main_decoder, encoder, main_unsigned.data(), d_shift, out, reencoded.data(), TEST_SYMBOLS), 2.5f);
        d_ber = b;
        viterbi::track_lock(b, ber_threshold, outsync_limit, d_invalid, d_state);
        // The block is handed out even if track_lock() has just dropped the lock; the search
        // starts with the next call.
        return size / 2;
    }

    float Viterbi1_2::ber()
    {
        if (d_state == 1)
            return d_ber;
        return trial::lowest(NO_BER, check_iq_swap ? 2 : 1, phases_to_check, 2,
                             [&](int swap, phase_t p, int shift) { return d_bers[swap][p & 3][shift]; });
    }

    // ------------------------------------------------------------------------------------

    namespace
    {
        constexpr int TEST_34_SYMBOLS = 2048;
        // Depuncturing turns every 4 received symbols into 6, so the 2048 test symbols become
        // 3072.
        constexpr int TEST_34_MOTHER = TEST_34_SYMBOLS * 3 / 2;

        // The phases returned index the two rows of d_bers directly, so a further phase here would
        // need a larger table.
        std::vector<phase_t> phases_34(bool pair_order)
        {
            if (pair_order)
                return {PHASE_0};
            return {PHASE_0, PHASE_90};
        }
    } // namespace

    // The main decoder's frame is 0.75 bits per received symbol: a buffer_size of 2048 gives 1536
    // bits, or 3072 mother symbols.
    Viterbi3_4::Viterbi3_4(float ber_threshold, int outsync_after, int buffer_size, bool pair_order)
        : ber_threshold(ber_threshold), outsync_limit((float)outsync_after), buffer_size(buffer_size), pair_order(pair_order),
          test_decoder(TEST_34_MOTHER / 2, 7, 2, CCSDS_R2_K7_POLYS), encoder(TEST_34_MOTHER / 2, 7, 2, CCSDS_R2_K7_POLYS),
          main_decoder(std::max((int)(buffer_size * 1.5 * 0.5), 1), 7, 2, CCSDS_R2_K7_POLYS),
          test_soft(TEST_34_SYMBOLS), test_unsigned(TEST_34_SYMBOLS), test_depunctured(TEST_34_MOTHER + LOOKAHEAD_SLACK, ERASURE),
          test_decoded(TEST_34_MOTHER), reencoded(TEST_34_MOTHER)
    {
        for (auto &a : d_bers)
            for (float &b : a)
                b = NO_BER;
        main_decoder.set_lookahead(STREAM_LOOKAHEAD);
        const int n = 2 * std::max(buffer_size, TEST_34_SYMBOLS) + LOOKAHEAD_SLACK;
        buffer_unsigned.assign(n, ERASURE);
        buffer_depunctured.assign(HISTORY + n, ERASURE);
    }

    // Every second pair is widened to four symbols with erasures at both ends; shift tells whether
    // that is the even or the odd pairs. Without shift and pair_order, a b c d becomes a b E d c
    // E, where E is ERASURE; with pair_order it is a b E c d E. The pattern restarts at pair 0 on
    // each call, so it runs on evenly across calls, at exactly 1.5 times the size, only when size
    // is a multiple of 4. The output outgrows the input, so the two must not overlap.
    int Viterbi3_4::depuncture(const uint8_t *in, uint8_t *out, int size, bool shift)
    {
        int o = 0;
        for (int k = 0; k < size / 2; k++)
        {
            const uint8_t x = in[2 * k], y = in[2 * k + 1];
            const bool expand = shift ? (k % 2 == 0) : (k % 2 == 1);
            if (expand)
            {
                out[o++] = ERASURE;
                out[o++] = pair_order ? x : y;
                out[o++] = pair_order ? y : x;
                out[o++] = ERASURE;
            }
            else
            {
                out[o++] = x;
                out[o++] = y;
            }
        }
        return o;
    }

    int Viterbi3_4::work(int8_t *in, int size, uint8_t *out)
    {
        if (size != buffer_size || size < TEST_34_SYMBOLS)
            return 0;

        if (d_state == 0)
        {
            d_ber = NO_BER;
            trial::for_each_candidate(in, TEST_34_SYMBOLS, test_soft.data(), test_unsigned.data(), 1, phases_34(pair_order), 2,
                                      [&](int, phase_t p, int shift)
                                      {
                                          depuncture(test_unsigned.data(), test_depunctured.data(), TEST_34_SYMBOLS, shift);
                                          const float b = trial::scaled(trial::decode_and_compare(test_decoder, encoder, test_depunctured.data(),
                                                                                                  test_decoded.data(), reencoded.data(), TEST_34_MOTHER),
                                                                        5.0f);
                                          d_bers[p][shift] = b;
                                          if (!trial::beats(b, d_ber, ber_threshold))
                                              return;
                                          d_state = 1;
                                          d_invalid = 0;
                                          d_ber = b;
                                          d_phase = p;
                                          d_shift = shift;
                                          std::fill(buffer_unsigned.begin(), buffer_unsigned.end(), ERASURE);
                                          // Drops the held-back history too, which was depunctured
                                          // under the previous phase and shift.
                                          std::fill(buffer_depunctured.begin(), buffer_depunctured.end(), ERASURE);
                                      });
        }

        if (d_state != 1)
            return 0;

        rotate_soft(in, size, d_phase, false);
        signed_soft_to_unsigned(in, buffer_unsigned.data(), size);
        depuncture(buffer_unsigned.data(), &buffer_depunctured[HISTORY], size, d_shift);
        // The offset is 0 because depuncture() has already applied the shift. The first 3072
        // mother symbols are compared, which even the smallest block contains; a third of them are
        // erasures, so 2048 at most count.
        const float b =
            trial::scaled(decode_stream_block(main_decoder, encoder, buffer_depunctured.data(), 0, out, reencoded.data(), TEST_34_MOTHER), 5.0f);
        d_ber = b;
        viterbi::track_lock(b, ber_threshold, outsync_limit, d_invalid, d_state);
        return (int)(size * 1.5 * 0.5);
    }

    float Viterbi3_4::ber()
    {
        if (d_state == 1)
            return d_ber;
        // Must go through the same phases and shifts as the search in work(), the only ones whose
        // entries it fills.
        return trial::lowest(NO_BER, 1, phases_34(pair_order), 2, [&](int, phase_t p, int shift) { return d_bers[p][shift]; });
    }

    // ------------------------------------------------------------------------------------

    Viterbi27::Viterbi27(int frame_size, std::vector<int> polys, int ber_test_size)
        : frame_size(frame_size), ber_test_size(std::clamp(ber_test_size, 2, 2 * frame_size)), decoder(frame_size, 7, 2, polys),
          encoder(std::max(this->ber_test_size / 2, 1), 7, 2, polys), soft_buffer(HISTORY + 3 * frame_size + LOOKAHEAD_SLACK, ERASURE),
          decoded(2 * frame_size), reencoded(2 * this->ber_test_size)
    {
        // Makes the decoder read real symbols beyond the block, which is why soft_buffer holds
        // HISTORY symbols more than a frame.
        decoder.set_lookahead(STREAM_LOOKAHEAD);
    }

    void Viterbi27::work(const uint8_t *in, uint8_t *out, bool already_unsigned)
    {
        uint8_t *fresh = &soft_buffer[HISTORY];
        if (already_unsigned)
            std::memcpy(fresh, in, 2 * frame_size);
        else
            signed_soft_to_unsigned((const int8_t *)in, fresh, 2 * frame_size);
        // Decoding begins at the front of the buffer, with the symbols held back from the previous
        // call, and the fresh ones at the end serve as look-ahead.
        const trial::Disagreement d =
            decode_stream_block(decoder, encoder, soft_buffer.data(), 0, decoded.data(), reencoded.data(), ber_test_size);

        // The first decoded bit becomes the top bit: 1 0 1 0 0 0 0 1 packs to 0xA1. If frame_size
        // is not a multiple of 8, the bits left over are not output.
        for (int i = 0; i < frame_size / 8; i++)
        {
            uint8_t byte = 0;
            for (int b = 0; b < 8; b++)
                byte = (uint8_t)(byte << 1 | decoded[i * 8 + b]);
            out[i] = byte;
        }
        // Over every compared position, erasures included.
        d_ber = 4.0f * d.errors / ber_test_size;
    }
} // namespace viterbi
