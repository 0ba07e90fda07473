#include "common/mpeg_ts/ts_header.h"

// The 4-byte header of a 188-byte transport stream packet:
//
//   offset  size  field
//   0       1     sync byte (0x47)
//   1       2     transport error indicator (1 bit), payload unit start indicator (1 bit),
//                 transport priority (1 bit), PID (13 bits)
//   3       1     scrambling control (2 bits), adaptation field control (2 bits),
//                 continuity counter (4 bits)
//   4       ...   adaptation field (its length byte first) and/or payload

namespace mpeg_ts
{
    namespace
    {
        constexpr int SYNC_BYTE = 0;
        constexpr int FLAGS_AND_PID = 1;
        constexpr int CONTROL = 3;
    } // namespace

    void TSHeader::parse(uint8_t *packet)
    {
        sync_byte = packet[SYNC_BYTE];
        transport_error_indicator = (packet[FLAGS_AND_PID] >> 7) & 1;
        payload_unit_start_indicator = (packet[FLAGS_AND_PID] >> 6) & 1;
        transport_priority = (packet[FLAGS_AND_PID] >> 5) & 1;
        pid = (uint16_t)(((packet[FLAGS_AND_PID] & 0x1F) << 8) | packet[FLAGS_AND_PID + 1]);
        transport_scrambling_control = (packet[CONTROL] >> 6) & 3;
        adaptation_field_control = (packet[CONTROL] >> 4) & 3;
        continuity_counter = packet[CONTROL] & 0x0F;
    }
} // namespace mpeg_ts
