#include "common/mpeg_ts/mpe_ipv4.h"

namespace mpeg_ts
{
    void MPEHeader::parse(uint8_t *data)
    {
        table_id = data[0];
        section_syntax_indicator = (data[1] >> 7) & 1;
        private_indicator = (data[1] >> 6) & 1;
        section_length = (uint16_t)(((data[1] & 0x0F) << 8) | data[2]);
        mac_address_6 = data[3];
        mac_address_5 = data[4];
        payload_scrambling_control = (data[5] >> 4) & 3;
        address_scrambling_control = (data[5] >> 2) & 3;
        llc_snap_flag = (data[5] >> 1) & 1;
        current_next_indicator = data[5] & 1;
        section_number = data[6];
        last_section_number = data[7];
        mac_address_4 = data[8];
        mac_address_3 = data[9];
        mac_address_2 = data[10];
        mac_address_1 = data[11];
    }

    void IPv4Header::parse(uint8_t *data)
    {
        version = data[0] >> 4;
        ihl = data[0] & 0x0F;
        dscp = data[1] >> 2;
        ecn = data[1] & 3;
        total_length = (uint16_t)((data[2] << 8) | data[3]);
        identification = (uint16_t)((data[4] << 8) | data[5]);
        flags = data[6] >> 5;
        fragment_offset = (uint16_t)(((data[6] & 0x1F) << 8) | data[7]);
        ttl = data[8];
        protocol = data[9];
        header_checksum = (uint16_t)((data[10] << 8) | data[11]);
        for (int i = 0; i < 4; i++)
        {
            source_address[i] = data[12 + i];
            destination_address[i] = data[16 + i];
        }
    }
} // namespace mpeg_ts
