#pragma once

#include <cstdint>

namespace mpeg_ts
{
    // The 12-byte header of a DVB multiprotocol-encapsulation datagram section
    // (ETSI EN 301 192).
    struct MPEHeader
    {
        uint8_t table_id = 0;
        uint8_t section_syntax_indicator = 0;
        uint8_t private_indicator = 0;
        uint16_t section_length = 0;
        uint8_t mac_address_6 = 0;
        uint8_t mac_address_5 = 0;
        uint8_t payload_scrambling_control = 0;
        uint8_t address_scrambling_control = 0;
        uint8_t llc_snap_flag = 0;
        uint8_t current_next_indicator = 0;
        uint8_t section_number = 0;
        uint8_t last_section_number = 0;
        uint8_t mac_address_4 = 0;
        uint8_t mac_address_3 = 0;
        uint8_t mac_address_2 = 0;
        uint8_t mac_address_1 = 0;

        // Reads 12 bytes.
        void parse(uint8_t *data);
    };

    // The fixed 20-byte IPv4 header (RFC 791); options are not read and the checksum is
    // not verified.
    struct IPv4Header
    {
        uint8_t version = 0;
        uint8_t ihl = 0;
        uint8_t dscp = 0;
        uint8_t ecn = 0;
        uint16_t total_length = 0;
        uint16_t identification = 0;
        uint8_t flags = 0;
        uint16_t fragment_offset = 0;
        uint8_t ttl = 0;
        uint8_t protocol = 0;
        uint16_t header_checksum = 0;
        uint8_t source_address[4] = {};
        uint8_t destination_address[4] = {};

        // Reads 20 bytes.
        void parse(uint8_t *data);
    };
} // namespace mpeg_ts
