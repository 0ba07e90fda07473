#pragma once

#include "packet_assembler.h"

namespace ccsds
{
    namespace ccsds_tm
    {
        // TM transfer frame primary header. Frames are whole CADUs: the 4-byte sync
        // marker first, the header from byte 4. TM frames carry no replay flag (always
        // false here); vcdu_counter is the 8-bit virtual channel frame count (byte 7) and
        // master_counter the master channel frame count (byte 6).
        struct VCDU
        {
            uint8_t version;
            uint16_t spacecraft_id;
            uint8_t vcid;
            uint32_t vcdu_counter;
            bool replay_flag;
            uint8_t master_counter;
        };

        struct MPDU
        {
            uint16_t first_header_pointer; // 2047: no header starts here, 2046: idle
            uint8_t *data;                 // first byte of the packet zone
        };

        VCDU parseVCDU(uint8_t *frame);
        MPDU parseMPDU(uint8_t *frame, bool has_insert_zone, int insert_zone_size, int zone_offset);

        // Space packets out of the data fields of one virtual channel's TM frames.
        class Demuxer : public PacketAssembler
        {
        public:
            int zone_offset;

            Demuxer(int mpdu_data_size, bool has_insert_zone, int insert_zone_size, int zone_offset, bool uncounted_secondary_header);
            // One CADU of 4 + 6 + zone_offset (+ insert zone) + mpdu_data_size bytes (at
            // least); returns the packets it completed.
            std::vector<CCSDSPacket> work(uint8_t *frame);
        };
    } // namespace ccsds_tm
} // namespace ccsds
