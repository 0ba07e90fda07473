#pragma once

#include <cstdint>
#include <vector>

namespace deframing
{
    // Frame synchroniser for hard bits (one per byte): finds the 32-bit attached sync
    // marker, follows it frame after frame (search, syncing, locked), corrects a polarity
    // inversion and writes whole frames that begin with the marker.
    class BPSK_CCSDS_Deframer
    {
    public:
        uint32_t asm_word;
        uint32_t asm_inverted;
        int asm_bits = 32;
        int frame_bits;
        // Kept for callers that set it; the output length no longer depends on it (see
        // frame_bytes()).
        int padding_bits = 0;

        // Numeric order matters: callers compare states to pick the better deframer.
        int STATE_NOSYNC = 2;
        int STATE_SYNCING = 6; // also the marker error limit while syncing
        int STATE_SYNCED = 12; // also the marker error limit while locked

        int acquire_errors = 0;
        int good_frames_to_lock = 11;
        bool confirm_frames = false;

        int state;
        bool writing_frame = false;
        uint32_t shifter = 0;
        bool bit_inversion = false;
        int bit_of_frame = 0;
        std::vector<uint8_t> frame_buffer;
        std::vector<uint8_t> pending_buffer;
        bool pending = false;
        int bad_count = 0;
        int good_count = 0;

        // Throws std::runtime_error when frame_bits does not exceed the marker length.
        BPSK_CCSDS_Deframer(int frame_bits, uint32_t asm_word = 0x1ACFFC1D);

        // Consumes count bits and writes each released frame to out, frame_bytes() bytes
        // each; returns the number of frames written. out must have room for
        // count / frame_bits + 2 frames.
        int work(uint8_t *bits, int count, uint8_t *out);
        int getState() { return state; }
        void reset();

        // Bytes per output frame: every frame bit, the last partial byte holding the
        // final bits in its low-order positions.
        int frame_bytes() const { return (frame_bits + 7) / 8; }

    private:
        void write_bit(uint8_t bit);
        void reset_frame();
        void flush_pending(uint8_t *out, int &written);
    };
} // namespace deframing
