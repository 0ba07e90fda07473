#pragma once

#include "common/codings/generic_crc.h"

#include <cstdint>
#include <vector>

namespace ax25
{
    // Recovers HDLC frames (AX.25 packet radio) from NRZI-decoded hard bits (one per byte,
    // 0 or 1): finds flags, removes stuffed zeros, assembles bytes least significant bit
    // first and returns every frame whose CRC-16/IBM-SDLC frame check sequence is right,
    // without the FCS. State carries over between calls.
    class HDLCDeframer
    {
    public:
        int min_frame_bytes; // shortest frame checked, FCS included
        int max_frame_bytes; // assembly buffer size
        int bit_count = 0;
        int byte_index = 0;
        std::vector<uint8_t> buffer;
        int ones = 0;
        codings::crc::GenericCRC crc;

        // min_frame_bytes must be at least 2 (room for the FCS) and max_frame_bytes at least
        // min_frame_bytes; throws corvane::corvane_exception_t otherwise.
        HDLCDeframer(int min_frame_bytes, int max_frame_bytes);

        std::vector<std::vector<uint8_t>> work(uint8_t *bits, int count);
    };
} // namespace ax25
