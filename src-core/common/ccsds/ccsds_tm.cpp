#include "ccsds_tm.h"

// A TM transfer frame as the demultiplexer receives it: a whole CADU, sync marker kept.
//
//   offset  size  field
//   0       4     attached sync marker
//   4       2     version (2 bits), spacecraft id (10 bits), virtual channel id (3 bits),
//                 operational control field flag (1 bit)
//   6       1     master channel frame count
//   7       1     virtual channel frame count
//   8       2     data field status: secondary header flag, sync flag, packet order,
//                 segment length id (5 bits together), first header pointer (11 bits)
//   10      k     bytes the link puts before the data field (k = zone_offset)
//   10+k    ...   data field: the packet zone (mpdu_data_size bytes)
//
// A link with an insert zone shifts the data field status and everything after it by the
// zone's size. The first header pointer is the offset of the first packet header in the
// data field; 2047 says that no header starts in this frame, 2046 that it holds idle data.

namespace ccsds
{
    namespace ccsds_tm
    {
        namespace
        {
            constexpr int PRIMARY_HEADER = 4;
            constexpr int MASTER_FRAME_COUNT = 6;
            constexpr int VIRTUAL_FRAME_COUNT = 7;
            constexpr int DATA_FIELD_STATUS = 8; // after the insert zone
            constexpr int DATA_FIELD = 10;       // after the insert zone and zone_offset
            constexpr uint16_t FIRST_HEADER_POINTER_MASK = 0x7FF;
            constexpr uint16_t NO_PACKET_START = 2047;
            constexpr uint16_t IDLE_DATA_ONLY = 2046;
            constexpr uint32_t FRAME_COUNT_MODULUS = 256;
        } // namespace

        VCDU parseVCDU(uint8_t *frame)
        {
            const uint8_t *h = frame + PRIMARY_HEADER;
            VCDU v;
            v.version = h[0] >> 6;
            v.spacecraft_id = (uint16_t)((h[0] & 0x3F) << 4 | h[1] >> 4);
            v.vcid = (h[1] >> 1) & 0x7;
            v.master_counter = frame[MASTER_FRAME_COUNT];
            v.vcdu_counter = frame[VIRTUAL_FRAME_COUNT];
            v.replay_flag = false;
            return v;
        }

        MPDU parseMPDU(uint8_t *frame, bool has_insert_zone, int insert_zone_size, int zone_offset)
        {
            int shift = has_insert_zone ? insert_zone_size : 0;
            MPDU m;
            m.first_header_pointer =
                (uint16_t)((frame[DATA_FIELD_STATUS + shift] << 8 | frame[DATA_FIELD_STATUS + shift + 1]) & FIRST_HEADER_POINTER_MASK);
            m.data = &frame[DATA_FIELD + zone_offset + shift];
            return m;
        }

        Demuxer::Demuxer(int mpdu_data_size, bool has_insert_zone, int insert_zone_size, int zone_offset, bool uncounted_secondary_header)
            : PacketAssembler(mpdu_data_size, has_insert_zone, insert_zone_size, uncounted_secondary_header), zone_offset(zone_offset)
        {
        }

        std::vector<CCSDSPacket> Demuxer::work(uint8_t *frame)
        {
            MPDU m = parseMPDU(frame, has_insert_zone, insert_zone_size, zone_offset);
            uint32_t counter = parseVCDU(frame).vcdu_counter;
            if (m.first_header_pointer == IDLE_DATA_ONLY)
            {
                // Idle data only: nothing to take, but the frame still counts.
                return skip_frame(counter, FRAME_COUNT_MODULUS);
            }
            if (m.first_header_pointer != NO_PACKET_START && m.first_header_pointer >= mpdu_data_size)
                return reject_frame(counter, FRAME_COUNT_MODULUS);
            return process_zone(m.data, m.first_header_pointer, counter, FRAME_COUNT_MODULUS);
        }
    } // namespace ccsds_tm
} // namespace ccsds
