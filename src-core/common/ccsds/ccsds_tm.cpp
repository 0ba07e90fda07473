#include "ccsds_tm.h"

namespace ccsds
{
    namespace ccsds_tm
    {
        VCDU parseVCDU(uint8_t *frame)
        {
            VCDU v;
            v.version = frame[4] >> 6;
            v.spacecraft_id = (uint16_t)((frame[4] & 0x3F) << 4 | frame[5] >> 4);
            v.vcid = (frame[5] >> 1) & 0x7;
            v.master_counter = frame[6];
            v.vcdu_counter = frame[7];
            v.replay_flag = false;
            return v;
        }

        MPDU parseMPDU(uint8_t *frame, bool has_insert_zone, int insert_zone_size, int zone_offset)
        {
            int shift = has_insert_zone ? insert_zone_size : 0;
            MPDU m;
            m.first_header_pointer = (uint16_t)((frame[8 + shift] << 8 | frame[9 + shift]) & 2047);
            m.data = &frame[10 + zone_offset + shift];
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
            if (m.first_header_pointer == 2046)
            {
                // Idle data only: nothing to take, but the frame still counts.
                return skip_frame(counter, 256);
            }
            if (m.first_header_pointer != 2047 && m.first_header_pointer >= mpdu_data_size)
                return reject_frame(counter, 256);
            return process_zone(m.data, m.first_header_pointer, counter, 256);
        }
    } // namespace ccsds_tm
} // namespace ccsds
