#pragma once

#include <cstdint>

namespace dvbs2
{
    // Turns DVB-S2 baseband frames (transport-stream input, normal-mode headers, 188-byte user
    // packets whose sync byte carries the CRC-8 of the previous packet) back into MPEG-TS
    // packets. Packets are only ever handed out whole and after their CRC-8 was checked;
    // a failed CRC sets the transport error indicator. State carries over between calls,
    // so packets spanning frames (or calls) come out whole.
    class BBFrameTSParser
    {
    public:
        static constexpr int PACKET_SIZE = 188;

        int bbframe_bits;
        int max_dfl_bits;
        int remaining = 0;
        int packet_pos = 0;
        int synced = 0;
        uint8_t packet_crc = 0;
        int bytes_before_sync = 0;
        int buffering = 0;
        int buffered = 0;
        uint8_t crc8_table[256];
        uint8_t packet_buffer[PACKET_SIZE];

        // bbframe_bits: length of one baseband frame (a multiple of 8, at least one header
        // and one byte of data); throws corvane::corvane_exception_t otherwise.
        explicit BBFrameTSParser(int bbframe_bits);

        // Processes frame_count consecutive frames of bbframe_bits / 8 bytes each and writes
        // whole packets to out (at most out_max bytes). Returns the number of packets written.
        // A packet that does not fit is never started: the parser then resynchronises on the
        // next frame, and a complete packet already held back is delivered by a later call.
        int work(uint8_t *frames, int frame_count, uint8_t *out, int out_max);

        // Bit-serial CRC-8 (generator 0xD5, register kept reflected) over the first bits of
        // data, MSB first. Over an 80-bit BBHEADER it is 0 exactly for a normal-mode header
        // with a correct CRC.
        static int check_crc8(const uint8_t *data, int bits);

        void build_crc8_table();
    };
} // namespace dvbs2
