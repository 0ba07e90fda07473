#include "common/mpeg_ts/mpe_ipv4.h"

// A multiprotocol-encapsulation datagram section header (12 bytes):
//
//   offset  size  field
//   0       1     table id (0x3E)
//   1       2     section syntax indicator (1 bit), private indicator (1 bit), reserved
//                 (2 bits), section length (12 bits)
//   3       2     MAC address bytes 6 and 5
//   5       1     reserved (2 bits), payload scrambling (2 bits), address scrambling
//                 (2 bits), LLC/SNAP flag (1 bit), current/next indicator (1 bit)
//   6       1     section number
//   7       1     last section number
//   8       4     MAC address bytes 4 to 1
//   12      ...   the datagram (here an IPv4 packet), then a CRC-32 or checksum
//
// The fixed IPv4 header (20 bytes) that follows it:
//
//   offset  size  field
//   0       1     version (4 bits), header length in 32-bit words (4 bits)
//   1       1     DSCP (6 bits), ECN (2 bits)
//   2       2     total length
//   4       2     identification
//   6       2     flags (3 bits), fragment offset (13 bits)
//   8       1     time to live
//   9       1     protocol
//   10      2     header checksum
//   12      4     source address
//   16      4     destination address

namespace mpeg_ts
{
    namespace
    {
        namespace mpe
        {
            constexpr int TABLE_ID = 0;
            constexpr int FLAGS_AND_LENGTH = 1;
            constexpr int MAC_6_5 = 3;
            constexpr int CONTROL = 5;
            constexpr int SECTION_NUMBER = 6;
            constexpr int LAST_SECTION_NUMBER = 7;
            constexpr int MAC_4_TO_1 = 8;
        } // namespace mpe

        namespace ipv4
        {
            constexpr int VERSION_AND_LENGTH = 0;
            constexpr int SERVICE = 1;
            constexpr int TOTAL_LENGTH = 2;
            constexpr int IDENTIFICATION = 4;
            constexpr int FLAGS_AND_FRAGMENT = 6;
            constexpr int TTL = 8;
            constexpr int PROTOCOL = 9;
            constexpr int CHECKSUM = 10;
            constexpr int SOURCE = 12;
            constexpr int DESTINATION = 16;
        } // namespace ipv4

        uint16_t be16(const uint8_t *p) { return (uint16_t)((p[0] << 8) | p[1]); }
    } // namespace

    void MPEHeader::parse(uint8_t *data)
    {
        table_id = data[mpe::TABLE_ID];
        section_syntax_indicator = (data[mpe::FLAGS_AND_LENGTH] >> 7) & 1;
        private_indicator = (data[mpe::FLAGS_AND_LENGTH] >> 6) & 1;
        section_length = be16(data + mpe::FLAGS_AND_LENGTH) & 0x0FFF;
        mac_address_6 = data[mpe::MAC_6_5];
        mac_address_5 = data[mpe::MAC_6_5 + 1];
        payload_scrambling_control = (data[mpe::CONTROL] >> 4) & 3;
        address_scrambling_control = (data[mpe::CONTROL] >> 2) & 3;
        llc_snap_flag = (data[mpe::CONTROL] >> 1) & 1;
        current_next_indicator = data[mpe::CONTROL] & 1;
        section_number = data[mpe::SECTION_NUMBER];
        last_section_number = data[mpe::LAST_SECTION_NUMBER];
        mac_address_4 = data[mpe::MAC_4_TO_1];
        mac_address_3 = data[mpe::MAC_4_TO_1 + 1];
        mac_address_2 = data[mpe::MAC_4_TO_1 + 2];
        mac_address_1 = data[mpe::MAC_4_TO_1 + 3];
    }

    void IPv4Header::parse(uint8_t *data)
    {
        version = data[ipv4::VERSION_AND_LENGTH] >> 4;
        ihl = data[ipv4::VERSION_AND_LENGTH] & 0x0F;
        dscp = data[ipv4::SERVICE] >> 2;
        ecn = data[ipv4::SERVICE] & 3;
        total_length = be16(data + ipv4::TOTAL_LENGTH);
        identification = be16(data + ipv4::IDENTIFICATION);
        flags = data[ipv4::FLAGS_AND_FRAGMENT] >> 5;
        fragment_offset = be16(data + ipv4::FLAGS_AND_FRAGMENT) & 0x1FFF;
        ttl = data[ipv4::TTL];
        protocol = data[ipv4::PROTOCOL];
        header_checksum = be16(data + ipv4::CHECKSUM);
        for (int i = 0; i < 4; i++)
        {
            source_address[i] = data[ipv4::SOURCE + i];
            destination_address[i] = data[ipv4::DESTINATION + i];
        }
    }
} // namespace mpeg_ts
