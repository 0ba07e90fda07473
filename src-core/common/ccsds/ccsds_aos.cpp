#include "ccsds_aos.h"

namespace ccsds
{
    namespace ccsds_aos
    {
        VCDU parseVCDU(uint8_t *frame)
        {
            VCDU v;
            v.version = frame[4] >> 6;
            v.spacecraft_id = (uint16_t)((frame[4] & 0x3F) << 2 | frame[5] >> 6);
            v.vcid = frame[5] & 0x3F;
            v.vcdu_counter = (uint32_t)frame[6] << 16 | (uint32_t)frame[7] << 8 | frame[8];
            v.replay_flag = frame[9] >> 7;
            return v;
        }

        MPDU parseMPDU(uint8_t *frame, bool has_insert_zone, int insert_zone_size)
        {
            int shift = has_insert_zone ? insert_zone_size : 0;
            MPDU m;
            m.first_header_pointer = (uint16_t)((frame[10 + shift] << 8 | frame[11 + shift]) & 2047);
            m.data = &frame[12 + shift];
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
            if (m.first_header_pointer == 2046)
                return skip_frame(counter, 1u << 24); // idle data only, still in the count
            if (m.first_header_pointer != 2047 && m.first_header_pointer >= mpdu_data_size)
                return reject_frame(counter, 1u << 24);
            return process_zone(m.data, m.first_header_pointer, counter, 1u << 24);
        }
    } // namespace ccsds_aos
} // namespace ccsds
