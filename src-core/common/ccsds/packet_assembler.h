#pragma once

#include "ccsds.h"
#include <cstdint>
#include <vector>

namespace ccsds
{
    // Joins Space Packets that span transfer frames of one virtual channel, following the
    // first header pointer. Shared by the AOS and TM demultiplexers, which only differ in
    // where they find the pointer, the packet zone and the frame counter.
    //
    // Radio links lose and corrupt frames, so a packet is only ever delivered whole: one
    // cut short by the next header pointer, interrupted by a frame-counter gap or by a
    // frame with an impossible pointer is dropped (and counted in dropped_packets). A
    // packet is handed on by the call that brings its last byte, so nothing that comes
    // after it (idle data, a lost frame) can cost it.
    class PacketAssembler
    {
    public:
        int mpdu_data_size;
        bool has_insert_zone;
        int insert_zone_size;
        bool uncounted_secondary_header;

        CCSDSPacket current;
        std::vector<CCSDSPacket> completed;
        int current_data_length = 0;
        int current_total_length = 0;
        int remaining = 0;
        bool in_progress = false;
        bool header_split = false;
        uint8_t header_buffer[6] = {0, 0, 0, 0, 0, 0};
        int header_buffer_fill = 0;

        // Drop the packet in progress when the frame counter skips. Off for links whose
        // counters are known to be unusable.
        bool check_frame_counter = true;
        // Packets dropped as incomplete since construction.
        int dropped_packets = 0;

        // Throws std::runtime_error for a packet zone shorter than a packet header.
        PacketAssembler(int mpdu_data_size, bool has_insert_zone, int insert_zone_size, bool uncounted_secondary_header);

        void abortPacket();
        void readPacket(uint8_t *header);
        void pushPayload(uint8_t *bytes, int count);
        void pushPacket();

    protected:
        // One frame's packet zone: pointer, zone start, frame counter and its modulus.
        std::vector<CCSDSPacket> process_zone(uint8_t *zone, int pointer, uint32_t counter, uint32_t counter_modulus);
        // A frame that cannot be used: whatever was being assembled is lost with it.
        std::vector<CCSDSPacket> reject_frame(uint32_t counter, uint32_t counter_modulus);
        // A frame without packet data (idle) that still belongs to the counted sequence.
        std::vector<CCSDSPacket> skip_frame(uint32_t counter, uint32_t counter_modulus);

    private:
        bool have_counter = false;
        uint32_t last_counter = 0;
        void follow_counter(uint32_t counter, uint32_t counter_modulus);
        void drop_all();
    };
} // namespace ccsds
