/*
 * Cuts a stream of hard bits into frames by following the sync marker. work() pushes each bit
 * through a 32-bit shifter and is either storing a frame, checking the marker expected after it,
 * or searching for a marker of either polarity. State, shifter and partial frame persist between
 * calls, so a frame may span several of them. With confirm_frames set, a finished frame is held
 * back until the next marker is accepted, and is dropped if that check fails.
 */
#include "deframing.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace deframing
{
    BPSK_CCSDS_Deframer::BPSK_CCSDS_Deframer(int frame_bits, uint32_t asm_word)
        : asm_word(asm_word), asm_inverted(~asm_word), frame_bits(frame_bits)
    {
        if (frame_bits <= asm_bits)
            throw std::runtime_error("Deframer: frame must be longer than its sync marker");
        // Takes the current value of the member, which callers can change because the state
        // numbers are ordinary fields.
        state = STATE_NOSYNC;
        // Room for the frame plus the marker-length of bits stored after its end.
        frame_buffer.assign((size_t)(frame_bits + asm_bits) / 8 + 8, 0);
        pending_buffer.assign((size_t)frame_bytes(), 0);
    }

    void BPSK_CCSDS_Deframer::reset()
    {
        state = STATE_NOSYNC;
        writing_frame = false;
        bit_inversion = false;
        pending = false;
        shifter = 0;
        bit_of_frame = 0;
        bad_count = 0;
        good_count = 0;
    }

    // Shifts bits in from the low end, so a last partial byte holds its bits in the low positions.
    inline void BPSK_CCSDS_Deframer::write_bit(uint8_t bit)
    {
        uint8_t &byte = frame_buffer[bit_of_frame >> 3];
        byte = (uint8_t)(byte << 1 | bit);
        bit_of_frame++;
    }

    // Writes the ideal marker, not the received one, so output frames start with an error-free,
    // upright marker. Counting resumes at bit 32.
    void BPSK_CCSDS_Deframer::reset_frame()
    {
        std::memset(frame_buffer.data(), 0, frame_bytes());
        frame_buffer[0] = asm_word >> 24;
        frame_buffer[1] = (asm_word >> 16) & 0xFF;
        frame_buffer[2] = (asm_word >> 8) & 0xFF;
        frame_buffer[3] = asm_word & 0xFF;
        bit_of_frame = asm_bits;
    }

    void BPSK_CCSDS_Deframer::flush_pending(uint8_t *out, int &written)
    {
        if (!pending)
            return;
        std::memcpy(&out[(size_t)written * frame_bytes()], pending_buffer.data(), frame_bytes());
        written++;
        pending = false;
    }

    int BPSK_CCSDS_Deframer::work(uint8_t *bits, int count, uint8_t *out)
    {
        const int length = frame_bytes();
        int written = 0;
        for (int i = 0; i < count; i++)
        {
            const uint8_t b = bits[i] & 1;
            shifter = shifter << 1 | b;

            if (writing_frame)
            {
                write_bit(b ^ (uint8_t)bit_inversion);
                // Frames are copied out at exactly this bit, because the marker bits that follow
                // would be shifted into a partial last byte.
                if (bit_of_frame == frame_bits)
                {
                    if (confirm_frames)
                    {
                        std::memcpy(pending_buffer.data(), frame_buffer.data(), length);
                        pending = true;
                    }
                    else
                    {
                        std::memcpy(&out[(size_t)written * length], frame_buffer.data(), length);
                        written++;
                    }
                }
                else if (bit_of_frame == frame_bits + asm_bits - 1)
                    writing_frame = false;
                continue;
            }

            if (state != STATE_NOSYNC)
            {
                const int errors = std::popcount(shifter ^ (bit_inversion ? asm_inverted : asm_word));
                if (state == STATE_SYNCING)
                {
                    // The state value is the limit: up to 5 wrong bits pass while syncing, up to
                    // 11 once locked.
                    if (errors < STATE_SYNCING)
                    {
                        flush_pending(out, written);
                        reset_frame();
                        writing_frame = true;
                        bad_count = 0;
                        // The marker that started the search is not counted, so the default lock
                        // needs 11 more good ones in a row.
                        good_count++;
                        if (good_count >= good_frames_to_lock)
                            state = STATE_SYNCED;
                    }
                    else
                    {
                        pending = false;
                        good_count = 0;
                        bad_count++;
                        // After a miss the test is repeated on the next bit, so a marker arriving
                        // one or two bits late is still caught; the third miss gives up.
                        if (bad_count > 2)
                            state = STATE_NOSYNC;
                    }
                }
                else // STATE_SYNCED
                {
                    if (errors < STATE_SYNCED)
                    {
                        flush_pending(out, written);
                        reset_frame();
                        writing_frame = true;
                    }
                    else
                    {
                        // Once locked, a single failed marker ends the lock, with no retry on
                        // later bits.
                        pending = false;
                        bad_count = good_count = 0;
                        state = STATE_NOSYNC;
                    }
                }
                if (state != STATE_NOSYNC)
                    continue;
                // Lock was just lost on this marker position: it is searched like any other, so a
                // marker that comes back inverted (the carrier settled on the opposite phase)
                // starts its own frame instead of being skipped.
            }

            bool found = false;
            // Acquisition is stricter than tracking: with the default of 0 errors the marker or
            // its complement must match exactly. The polarity found here holds until the next
            // search succeeds.
            if (std::popcount(shifter ^ asm_word) <= acquire_errors)
                found = true, bit_inversion = false;
            else if (std::popcount(shifter ^ asm_inverted) <= acquire_errors)
                found = true, bit_inversion = true;
            if (found)
            {
                reset_frame();
                state = STATE_SYNCING;
                writing_frame = true;
                bad_count = good_count = 0;
            }
        }
        return written;
    }
} // namespace deframing
