#pragma once

#include "common/mpeg_ts/ts_header.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mpeg_ts
{
    // Reassembles the payload units (sections or PES packets) of one PID from 188-byte
    // packets, using the payload unit start indicator and the pointer field (sections; PES
    // packets, recognised by their start code, have none). A unit is complete when the next
    // unit starts on the same PID. Section lengths, CRCs and
    // continuity counters are left to the consumer.
    class TSDemux
    {
    public:
        static constexpr int PACKET_SIZE = 188;
        // Large enough for any section and for the PES packets of broadcast video.
        static constexpr size_t DEFAULT_MAX_UNIT_BYTES = 4 << 20;

        bool in_progress = false;
        std::vector<uint8_t> unit;
        TSHeader header;

        // A unit that grows beyond max_unit_bytes (a lost unit start, or hostile input) is
        // dropped, and assembly waits for the next unit start.
        explicit TSDemux(size_t max_unit_bytes = DEFAULT_MAX_UNIT_BYTES) : max_unit_bytes(max_unit_bytes) {}

        // One 188-byte packet; pid -1 accepts every PID. Returns the units it completed
        // (at most one).
        std::vector<std::vector<uint8_t>> demux(uint8_t *packet, int pid);

    private:
        size_t max_unit_bytes;
        void append(const uint8_t *begin, const uint8_t *end);
    };
} // namespace mpeg_ts
