#include "common/mpeg_ts/ts_header.h"

namespace mpeg_ts
{
    void TSHeader::parse(uint8_t *packet)
    {
        sync_byte = packet[0];
        transport_error_indicator = (packet[1] >> 7) & 1;
        payload_unit_start_indicator = (packet[1] >> 6) & 1;
        transport_priority = (packet[1] >> 5) & 1;
        pid = (uint16_t)(((packet[1] & 0x1F) << 8) | packet[2]);
        transport_scrambling_control = (packet[3] >> 6) & 3;
        adaptation_field_control = (packet[3] >> 4) & 3;
        continuity_counter = packet[3] & 0x0F;
    }
} // namespace mpeg_ts
