#include "ccsds_aos.h"

// An AOS transfer frame as the demultiplexer receives it: a whole CADU, sync marker kept.
//
//   offset  size  field
//   0       4     attached sync marker
//   4       2     version (2 bits), spacecraft id (8 bits), virtual channel id (6 bits)
//   6       3     virtual channel frame count (24 bits)
//   9       1     signalling: replay flag (1 bit), usage flag, spare, count cycle
//   10      n     insert zone, when the link has one (n = insert_zone_size)
//   10+n    2     M_PDU header: spare (5 bits), first header pointer (11 bits)
//   12+n    ...   M_PDU packet zone (mpdu_data_size bytes)
//
// The first header pointer is the offset of the first packet header in the packet zone;
// 2047 says that no header starts in this frame.

namespace ccsds
{
    namespace ccsds_aos
    {
        namespace
        {
            constexpr int PRIMARY_HEADER = 4;
            constexpr int FRAME_COUNT = 6;
            constexpr int SIGNALLING = 9;
            constexpr int MPDU_HEADER = 10; // after the insert zone
            constexpr int PACKET_ZONE = 12; // after the insert zone
            constexpr uint16_t FIRST_HEADER_POINTER_MASK = 0x7FF;
            constexpr uint16_t NO_PACKET_START = 2047;
            constexpr uint16_t IDLE_DATA_ONLY = 2046;
            constexpr uint32_t FRAME_COUNT_MODULUS = 1u << 24;
        } // namespace

        VCDU parseVCDU(uint8_t *frame)
        {
            const uint8_t *h = frame + PRIMARY_HEADER;
            VCDU v;
            v.version = h[0] >> 6;
            v.spacecraft_id = (uint16_t)((h[0] & 0x3F) << 2 | h[1] >> 6);
            v.vcid = h[1] & 0x3F;
            v.vcdu_counter = (uint32_t)frame[FRAME_COUNT] << 16 | (uint32_t)frame[FRAME_COUNT + 1] << 8 | frame[FRAME_COUNT + 2];
            v.replay_flag = frame[SIGNALLING] >> 7;
            return v;
        }

        MPDU parseMPDU(uint8_t *frame, bool has_insert_zone, int insert_zone_size)
        {
            int shift = has_insert_zone ? insert_zone_size : 0;
            MPDU m;
            m.first_header_pointer = (uint16_t)((frame[MPDU_HEADER + shift] << 8 | frame[MPDU_HEADER + shift + 1]) & FIRST_HEADER_POINTER_MASK);
            m.data = &frame[PACKET_ZONE + shift];
            return m;
        }

        Demuxer::Demuxer(int mpdu_data_size, bool has_insert_zone, int insert_zone_size, bool uncounted_secondary_header)
            : PacketAssembler(mpdu_data_size, has_insert_zone, insert_zone_size, uncounted_secondary_header)
        {
        }

        std::vector<CCSDSPacket> Demuxer::work(uint8_t *frame)
        {
            MPDU m = parseMPDU(frame, has_insert_zone, insert_zone_size);
            uint32_t counter = parseVCDU(frame).vcdu_counter;
            if (m.first_header_pointer == IDLE_DATA_ONLY)
                return skip_frame(counter, FRAME_COUNT_MODULUS); // idle data only, still in the count
            if (m.first_header_pointer != NO_PACKET_START && m.first_header_pointer >= mpdu_data_size)
                return reject_frame(counter, FRAME_COUNT_MODULUS);
            return process_zone(m.data, m.first_header_pointer, counter, FRAME_COUNT_MODULUS);
        }
    } // namespace ccsds_aos
} // namespace ccsds
