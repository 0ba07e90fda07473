#include "common/mpeg_ts/ts_demux.h"

// Where a packet's payload begins (the header itself: see ts_header.cpp):
//
//   offset  size  field
//   0       4     packet header
//   4       1     adaptation field length L (when adaptation field control is 2 or 3)
//   5       L     adaptation field
//   4 or 5+L  ... payload. In the first packet of a unit (payload unit start set), a section
//                 payload opens with a pointer field P, the number of bytes that still
//                 finish the previous unit before the new one begins; a PES payload opens
//                 with its start code 00 00 01 instead.

namespace mpeg_ts
{
    namespace
    {
        constexpr int HEADER_BYTES = 4;
        constexpr int ADAPTATION_LENGTH = 4;
        constexpr int MAX_OFFSET = 183; // last offset after the header that still leaves a byte
    } // namespace

    void TSDemux::append(const uint8_t *begin, const uint8_t *end)
    {
        if (unit.size() + (size_t)(end - begin) > max_unit_bytes)
        {
            in_progress = false;
            unit.clear();
            unit.shrink_to_fit();
            return;
        }
        unit.insert(unit.end(), begin, end);
    }

    std::vector<std::vector<uint8_t>> TSDemux::demux(uint8_t *packet, int pid)
    {
        std::vector<std::vector<uint8_t>> done;
        header.parse(packet);
        if ((pid != -1 && pid != header.pid) || header.adaptation_field_control == 2)
            return done;

        const bool has_adaptation = header.adaptation_field_control == 3;
        const int adaptation_length = has_adaptation ? packet[ADAPTATION_LENGTH] : 0;
        const int payload_start = has_adaptation ? HEADER_BYTES + 1 + adaptation_length : HEADER_BYTES;
        const uint8_t *packet_end = packet + PACKET_SIZE;

        if (!header.payload_unit_start_indicator)
        {
            if (in_progress && adaptation_length <= MAX_OFFSET)
                append(packet + payload_start, packet_end);
            return done;
        }

        if (has_adaptation && adaptation_length > MAX_OFFSET)
            return done;
        if (payload_start > MAX_OFFSET + HEADER_BYTES)
            return done;
        // A PES packet starts right at the payload with its start code prefix 00 00 01 and
        // has no pointer field; reading one would cut its first byte. (No section can start
        // that way: table id 0 is the PAT, whose syntax indicator is always set.)
        const uint8_t *payload = packet + payload_start;
        const bool pes_start = payload_start + 3 <= PACKET_SIZE && payload[0] == 0 && payload[1] == 0 && payload[2] == 1;
        const int pointer = pes_start ? 0 : packet[payload_start];
        const int gap = pointer + (has_adaptation ? adaptation_length + 1 : 0);
        if (gap > MAX_OFFSET)
            return done;

        if (in_progress)
        {
            if (!pes_start)
                append(payload + 1, payload + 1 + pointer);
            if (in_progress)
                done.push_back(unit);
        }
        unit.clear();
        in_progress = true;
        append(pes_start ? payload : packet + gap + HEADER_BYTES + 1, packet_end);
        return done;
    }
} // namespace mpeg_ts
