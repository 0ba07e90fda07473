/*
 * Checks packet header parsing and encoding, the CRC and parity checks, and time decoding against
 * fixed byte patterns. A small builder splits a byte string into header and payload, so a check
 * can be shown to cover both as one run of bytes. The tests share no state, since each builds its
 * own packets. Short payloads are tried too: the checks must return false, and the time decoders
 * must return a marker value instead of a time.
 */
#include "common/ccsds/ccsds.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

using namespace ccsds;

namespace
{
    // A packet whose header and payload bytes are exactly `covered` followed by `check`.
    CCSDSPacket packet_over(const std::string &covered, std::vector<uint8_t> check)
    {
        CCSDSPacket p;
        // The first six bytes become the header, so covered must hold at least six; "123456789"
        // leaves "789" as payload, with the check bytes after it.
        p.header = CCSDSHeader((const uint8_t *)covered.data());
        p.payload.assign(covered.begin() + 6, covered.end());
        p.payload.insert(p.payload.end(), check.begin(), check.end());
        return p;
    }
} // namespace

TEST(CcsdsPacket, HeaderFieldsAndEncodingRoundTrip)
{
    const uint8_t raw[6] = {0x08, 0x64, 0xC0, 0x01, 0x00, 0x09};
    CCSDSHeader h = parseCCSDSHeader(raw);
    EXPECT_EQ(h.version, 0);
    EXPECT_EQ(h.type, 0);
    EXPECT_EQ(h.secondary_header_flag, 1);
    EXPECT_EQ(h.apid, 100);
    EXPECT_EQ(h.sequence_flag, 3);
    EXPECT_EQ(h.packet_sequence_count, 1);
    EXPECT_EQ(h.packet_length, 9);
    // Wiping raw makes encodeHDR rebuild all six bytes from the parsed fields; otherwise the
    // comparison would pass on the bytes already there.
    std::memset(h.raw, 0, 6);
    h.encodeHDR();
    EXPECT_EQ(0, std::memcmp(h.raw, raw, 6));

    // Every field at its widest.
    const uint8_t full[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    CCSDSHeader f(full);
    EXPECT_EQ(f.version, 7);
    EXPECT_EQ(f.apid, 2047);
    EXPECT_EQ(f.packet_sequence_count, 16383);
    EXPECT_EQ(f.packet_length, 65535);
    f.encodeHDR();
    EXPECT_EQ(0, std::memcmp(f.raw, full, 6));
}

TEST(CcsdsPacket, EncodeSetsLengthFromPayload)
{
    CCSDSPacket p;
    p.header = CCSDSHeader((const uint8_t *)"\x00\x01\x02\x03\x04\x05");
    p.payload.assign(10, 0xAA);
    // The header arrives with length bytes 04 05; encoding replaces them with the payload size
    // minus one, so 10 bytes give 9.
    p.encodeHDR();
    EXPECT_EQ(p.header.raw[4], 0);
    EXPECT_EQ(p.header.raw[5], 9);
}

TEST(CcsdsPacket, ChecksAgainstCatalogueCheckValues)
{
    // Header + payload cover the ASCII digits: the check words are the catalogue's
    // check values of CRC-16/IBM-3740 and CRC-32/ISO-HDLC.
    CCSDSPacket ccitt = packet_over("123456789", {0x29, 0xB1});
    EXPECT_TRUE(crcCheckCCITT(ccitt));
    CCSDSPacket hdlc = packet_over("123456789", {0xCB, 0xF4, 0x39, 0x26});
    EXPECT_TRUE(crcCheckHLDC32(hdlc));

    // Any flipped covered bit fails.
    for (int byte = 0; byte < 9; byte++)
        for (int bit = 0; bit < 8; bit++)
        {
            // Fresh copies on each pass keep exactly one bit flipped, in the header for bytes 0 to
            // 5 and in the payload for 6 to 8.
            CCSDSPacket a = ccitt, b = hdlc;
            if (byte < 6)
                a.header.raw[byte] ^= 1 << bit, b.header.raw[byte] ^= 1 << bit;
            else
                a.payload[byte - 6] ^= 1 << bit, b.payload[byte - 6] ^= 1 << bit;
            EXPECT_FALSE(crcCheckCCITT(a)) << byte << ":" << bit;
            EXPECT_FALSE(crcCheckHLDC32(b)) << byte << ":" << bit;
        }
}

TEST(CcsdsPacket, VerticalParityIgnoresOddTrailingByte)
{
    // Even payload: words 0102 0304 0506 | 0708 -> XOR of all words.
    CCSDSPacket even = packet_over(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), {});
    // The running XOR goes 0x0206, 0x0700, 0x0008, so the check word is 00 08, stored high byte
    // first.
    uint16_t x = 0x0102 ^ 0x0304 ^ 0x0506 ^ 0x0708;
    even.payload.push_back(x >> 8), even.payload.push_back(x & 0xFF);
    EXPECT_TRUE(crcCheckVerticalParity(even));

    // Odd payload: the byte before the check word is left out of the XOR.
    CCSDSPacket odd = packet_over(std::string("\x01\x02\x03\x04\x05\x06\x07", 7), {});
    uint16_t y = 0x0102 ^ 0x0304 ^ 0x0506;
    odd.payload.push_back(y >> 8), odd.payload.push_back(y & 0xFF);
    EXPECT_TRUE(crcCheckVerticalParity(odd));
    odd.payload[0] ^= 0xFF; // the ignored byte
    EXPECT_TRUE(crcCheckVerticalParity(odd));
}

TEST(CcsdsPacket, ChecksRejectPayloadsTooShortForTheCheckValue)
{
    // Three bytes can hold a 16-bit check word but not a 32-bit one, so that size is asserted only
    // for the CRC-32.
    for (size_t n : {0, 1, 3})
    {
        CCSDSPacket p;
        p.header = CCSDSHeader((const uint8_t *)"\0\0\0\0\0\0");
        p.payload.assign(n, 0);
        if (n < 2)
        {
            EXPECT_FALSE(crcCheckCCITT(p));
            EXPECT_FALSE(crcCheckVerticalParity(p));
        }
        EXPECT_FALSE(crcCheckHLDC32(p));
    }
}

TEST(CcsdsTime, DaySegmentedAndUnsegmentedCodes)
{
    CCSDSPacket p;
    p.payload = {0x00, 0x01, 0x00, 0x00, 0x05, 0xDC, 0x00, 0x00}; // day 1, 1500 ms
    // The milliseconds are cut to whole seconds: 1500 / 1000 gives 1, added to 86400 for day 1.
    // The second argument shifts the day count.
    EXPECT_EQ(parseCCSDSTime(p, 0, 1000), 86401);
    EXPECT_EQ(parseCCSDSTime(p, 2, 1000), 3 * 86400 + 1);

    p.payload = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xF4}; // sub-ms 500
    EXPECT_DOUBLE_EQ(parseCCSDSTimeFull(p, 0, 1000, 1000), 0.5);
    EXPECT_DOUBLE_EQ(parseCCSDSTimeFullRaw(p.payload.data(), 0, 1000, 1000), 0.5);

    p.payload = {0x00, 0x01, 0x00, 0x00, 0x05, 0xDC, 0x80, 0x00};
    EXPECT_DOUBLE_EQ(parseCCSDSTimeFull(p, 1, 1000, 65536), 2 * 86400.0 + 1.5 + 0.5);

    // Unsegmented: coarse = bytes 2..5 minus the low 7 bits of byte 1; fine scaled.
    const uint8_t cuc[8] = {0xAA, 0x85, 0x00, 0x00, 0x01, 0x00, 0x80, 0x00};
    // Byte 1 is 0x85, whose low 7 bits are 5, and 0x8000 / 65536 is the 0.5; the day offset of 1
    // adds 86400.
    EXPECT_DOUBLE_EQ(parseCCSDSTimeFullRawUnsegmented(cuc, 1, 1.0 / 65536), 256 - 5 + 86400.0 + 0.5);

    // The day sum wraps in 32 bits.
    p.payload = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Unsigned operands make the wrap well defined: 65535 * 86400 reduces to 1367256704, and
    // adding 0xFFFFFFFF takes one off.
    uint32_t expect = 0xFFFFFFFFu / 1u + (0xFFFFu * 86400u);
    EXPECT_EQ(parseCCSDSTime(p, 0, 1), (int64_t)expect);
}

TEST(CcsdsTime, ShortPacketsAreNotReadPastTheirEnd)
{
    CCSDSPacket p;
    for (size_t n = 0; n < 8; n++)
    {
        p.payload.assign(n, 0x11);
        if (n < 6)
        {
            EXPECT_EQ(parseCCSDSTime(p, 0, 1000), -1) << n;
        }
        // The full form also reads the two sub-millisecond bytes, so 6 and 7 bytes satisfy only
        // the whole-second decoder. NaN compares unequal even to itself, hence isnan.
        EXPECT_TRUE(std::isnan(parseCCSDSTimeFull(p, 0, 1000, 1000))) << n;
    }
}
