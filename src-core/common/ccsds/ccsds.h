#pragma once

#include <cstdint>
#include <vector>

namespace ccsds
{
    // Primary header of a CCSDS Space Packet: the six bytes as received and their fields.
    struct CCSDSHeader
    {
        uint8_t raw[6];
        uint8_t version;
        uint8_t type;
        uint8_t secondary_header_flag;
        uint16_t apid;
        uint8_t sequence_flag;
        uint16_t packet_sequence_count;
        uint16_t packet_length; // data bytes minus 1

        CCSDSHeader() {} // fields left unset on purpose: users set what they need
        CCSDSHeader(const uint8_t *data);
        // Rebuilds raw from the fields (single-bit fields are not masked).
        void encodeHDR();
    };

    CCSDSHeader parseCCSDSHeader(const uint8_t *data);

    struct CCSDSPacket
    {
        CCSDSHeader header;
        std::vector<uint8_t> payload; // packet data field, secondary header included

        // Sets packet_length from the payload size, then encodes the header.
        void encodeHDR();
    };

    // Packet checks over header and payload, the check value in the last payload bytes.
    // A payload too short to hold the check value fails.
    bool crcCheckCCITT(CCSDSPacket &pkt);
    bool crcCheckVerticalParity(CCSDSPacket &pkt);
    bool crcCheckHLDC32(CCSDSPacket &pkt);

    // Day-segmented time code at the start of the data field: days, milliseconds
    // (and sub-milliseconds). A packet too short to hold the code gives -1 (integer form)
    // or NaN (floating forms) instead of reading past it.
    int64_t parseCCSDSTime(CCSDSPacket &pkt, int day_offset, int ms_divisor);
    double parseCCSDSTimeFull(CCSDSPacket &pkt, int day_offset, int ms_divisor, int us_divisor);
    // The raw forms read 8 bytes from data; the caller guarantees they exist.
    double parseCCSDSTimeFullRaw(const uint8_t *data, int day_offset, int ms_divisor, int us_divisor);
    double parseCCSDSTimeFullRawUnsegmented(const uint8_t *data, int day_offset, double subsecond_scale);
} // namespace ccsds
