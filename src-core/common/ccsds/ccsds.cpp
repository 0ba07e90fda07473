/*
 * Unpacks and rebuilds Space Packet headers, verifies packet check values and turns time codes
 * into seconds. A parsed header keeps both raw bytes and decoded fields, and neither follows a
 * change in the other: the checks read the raw bytes, so changed fields count only after
 * encodeHDR(). The checks treat header and payload as one message ending in a big-endian check
 * value. The time functions add a day offset chosen by the caller.
 */
#include "ccsds.h"

#include "common/codings/generic_crc.h"

#include <cmath>
#include <limits>

// The primary header of a Space Packet (6 bytes, big-endian):
//
//   offset  size  field
//   0       2     version (3 bits), type (1 bit), secondary header flag (1 bit), APID (11 bits)
//   2       2     sequence flags (2 bits), packet sequence count (14 bits)
//   4       2     packet data length: bytes in the data field minus one
//   6       ...   data field (secondary header first when flagged)

namespace ccsds
{
    CCSDSHeader::CCSDSHeader(const uint8_t *data)
    {
        for (int i = 0; i < 6; i++)
            raw[i] = data[i];
        version = raw[0] >> 5;
        type = (raw[0] >> 4) & 1;
        secondary_header_flag = (raw[0] >> 3) & 1;
        // The top three APID bits share the first byte with the flags: bytes 0x0B 0x21 give a set
        // secondary header flag and APID 0x321.
        apid = (uint16_t)((raw[0] & 0b111) << 8 | raw[1]);
        sequence_flag = raw[2] >> 6;
        packet_sequence_count = (uint16_t)((raw[2] & 0b111111) << 8 | raw[3]);
        packet_length = (uint16_t)(raw[4] << 8 | raw[5]);
    }

    CCSDSHeader parseCCSDSHeader(const uint8_t *data) { return CCSDSHeader(data); }

    void CCSDSHeader::encodeHDR()
    {
        raw[0] = (uint8_t)(version << 5 | type << 4 | secondary_header_flag << 3 | ((apid >> 8) & 0b111));
        raw[1] = apid & 0xFF;
        raw[2] = (uint8_t)(sequence_flag << 6 | ((packet_sequence_count >> 8) & 0b111111));
        raw[3] = packet_sequence_count & 0xFF;
        raw[4] = packet_length >> 8;
        raw[5] = packet_length & 0xFF;
    }

    void CCSDSPacket::encodeHDR()
    {
        // The field holds the size minus one, so payloads of 1 to 65536 bytes fit: 65536 is stored
        // as 65535.
        header.packet_length = (uint16_t)(payload.size() - 1);
        header.encodeHDR();
    }

    namespace
    {
        // Header and payload are checked as one message without copying either.
        uint64_t crc_over_packet(const codings::crc::GenericCRC &crc, const CCSDSPacket &pkt, size_t payload_bytes)
        {
            // The header's CRC is the starting point for the payload's; payload_bytes leaves out
            // the check value itself.
            return crc.compute_more(crc.compute(pkt.header.raw, 6), pkt.payload.data(), (uint32_t)payload_bytes);
        }

        uint32_t trailing_be(const std::vector<uint8_t> &p, int bytes)
        {
            uint32_t v = 0;
            // The caller must have checked that p holds at least that many bytes, as the unsigned
            // subtraction would wrap. Bytes 0x12 0x34 read as 0x1234.
            for (size_t i = p.size() - bytes; i < p.size(); i++)
                v = v << 8 | p[i];
            return v;
        }
    } // namespace

    bool crcCheckCCITT(CCSDSPacket &pkt)
    {
        if (pkt.payload.size() < 2)
            return false;
        static const codings::crc::GenericCRC crc16_ibm3740(16, 0x1021, 0xFFFF, 0, false, false);
        return crc_over_packet(crc16_ibm3740, pkt, pkt.payload.size() - 2) == trailing_be(pkt.payload, 2);
    }

    bool crcCheckVerticalParity(CCSDSPacket &pkt)
    {
        if (pkt.payload.size() < 2)
            return false;
        // Six header bytes less two check bytes make the 4: a 10-byte payload gives 14 covered
        // bytes, or 7 words, the first three from the header.
        size_t covered = pkt.payload.size() + 4; // header + payload without the check word
        uint16_t x = 0;
        for (size_t w = 0; w < covered / 2; w++)
        {
            size_t i = w * 2;
            uint8_t hi = i < 6 ? pkt.header.raw[i] : pkt.payload[i - 6];
            uint8_t lo = i + 1 < 6 ? pkt.header.raw[i + 1] : pkt.payload[i + 1 - 6];
            x ^= (uint16_t)(hi << 8 | lo);
        }
        return x == trailing_be(pkt.payload, 2);
    }

    bool crcCheckHLDC32(CCSDSPacket &pkt)
    {
        if (pkt.payload.size() < 4)
            return false;
        static const codings::crc::GenericCRC crc32_iso_hdlc(32, 0x04C11DB7, 0xFFFFFFFF, 0xFFFFFFFF, true, true);
        return crc_over_packet(crc32_iso_hdlc, pkt, pkt.payload.size() - 4) == trailing_be(pkt.payload, 4);
    }

    int64_t parseCCSDSTime(CCSDSPacket &pkt, int day_offset, int ms_divisor)
    {
        if (pkt.payload.size() < 6)
            return -1;
        const uint8_t *d = pkt.payload.data();
        uint32_t days = (uint32_t)(d[0] << 8 | d[1]);
        uint32_t ms = (uint32_t)d[2] << 24 | (uint32_t)d[3] << 16 | (uint32_t)d[4] << 8 | d[5];
        // Whole seconds only, as the division drops the rest: day 1 with 5999 ms, offset 0 and
        // divisor 1000 gives 5 + 86400 = 86405. Unsigned wraparound lets a negative day_offset
        // subtract correctly as long as the total is not negative.
        uint32_t seconds = ms / (uint32_t)ms_divisor + (days + (uint32_t)day_offset) * 86400u;
        return (int64_t)seconds;
    }

    double parseCCSDSTimeFull(CCSDSPacket &pkt, int day_offset, int ms_divisor, int us_divisor)
    {
        if (pkt.payload.size() < 8)
            return std::numeric_limits<double>::quiet_NaN();
        return parseCCSDSTimeFullRaw(pkt.payload.data(), day_offset, ms_divisor, us_divisor);
    }

    double parseCCSDSTimeFullRaw(const uint8_t *d, int day_offset, int ms_divisor, int us_divisor)
    {
        int days = d[0] << 8 | d[1];
        uint32_t ms = (uint32_t)d[2] << 24 | (uint32_t)d[3] << 16 | (uint32_t)d[4] << 8 | d[5];
        uint16_t sub = (uint16_t)(d[6] << 8 | d[7]);
        // Computed in double so that fractions survive: day 1, 5500 ms and sub 250, with offset 0
        // and divisors 1000 and 1000000, give 86405.50025.
        return double(days + day_offset) * 86400.0 + double(ms) / double(ms_divisor) + double(sub) / double(us_divisor);
    }

    double parseCCSDSTimeFullRawUnsegmented(const uint8_t *d, int day_offset, double subsecond_scale)
    {
        // The low 7 bits of byte 1 are taken off the 32-bit count, and byte 0 is not used: a count
        // of 100 with byte 1 at 0x83 gives 97.
        uint32_t coarse = ((uint32_t)d[2] << 24 | (uint32_t)d[3] << 16 | (uint32_t)d[4] << 8 | d[5]) - (uint32_t)(d[1] & 0x7F);
        uint16_t fine = (uint16_t)(d[6] << 8 | d[7]);
        return double(coarse) + day_offset * 86400.0 + fine * subsecond_scale;
    }
} // namespace ccsds
