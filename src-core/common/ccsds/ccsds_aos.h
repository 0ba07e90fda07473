#pragma once

#include "packet_assembler.h"

namespace ccsds
{
    namespace ccsds_aos
    {
        // AOS transfer frame primary header. Frames are whole CADUs: the 4-byte sync
        // marker first, the header from byte 4.
        struct VCDU
        {
            uint8_t version;
            uint16_t spacecraft_id;
            uint8_t vcid;
            uint32_t vcdu_counter;
            bool replay_flag;
        };

        struct MPDU
        {
            uint16_t first_header_pointer; // 2047: no header starts here, 2046: idle
            uint8_t *data;                 // first byte of the packet zone
        };

        VCDU parseVCDU(uint8_t *frame);
        MPDU parseMPDU(uint8_t *frame, bool has_insert_zone, int insert_zone_size);

        // Space packets out of the M_PDU packet zones of one virtual channel's frames.
        class Demuxer : public PacketAssembler
        {
        public:
            Demuxer(int mpdu_data_size, bool has_insert_zone, int insert_zone_size, bool uncounted_secondary_header);
            // One CADU of 4 + 6 + insert zone + 2 + mpdu_data_size bytes (at least);
            // returns the packets it completed.
            std::vector<CCSDSPacket> work(uint8_t *frame);
        };
    } // namespace ccsds_aos
} // namespace ccsds
