#pragma once

#include <cstdint>

namespace mpeg_ts
{
    // The 4-byte transport-stream packet header (ISO/IEC 13818-1).
    struct TSHeader
    {
        uint8_t sync_byte = 0;
        uint8_t transport_error_indicator = 0;
        uint8_t payload_unit_start_indicator = 0;
        uint8_t transport_priority = 0;
        uint16_t pid = 0;
        uint8_t transport_scrambling_control = 0;
        uint8_t adaptation_field_control = 0;
        uint8_t continuity_counter = 0;

        // Reads the first 4 bytes of packet.
        void parse(uint8_t *packet);
    };
} // namespace mpeg_ts
