#include "common/codings/generic_crc.h"

#include <gtest/gtest.h>
#include <stdexcept>

using codings::crc::GenericCRC;

// Widths the byte-wise table cannot serve are refused instead of shifting by a negative
// or too large amount.
TEST(GenericCRCLimits, WidthsOutsideEightToSixtyFourAreRefused)
{
    for (uint32_t width : {0u, 1u, 7u, 65u, 128u})
        EXPECT_THROW(GenericCRC(width, 0x07, 0, 0, false, false), std::invalid_argument) << width;
    for (uint32_t width : {8u, 12u, 64u})
        EXPECT_NO_THROW(GenericCRC(width, 0x07, 0, 0, false, true)) << width;
}

// Reflected catalogue entries whose initial value is not symmetric give the catalogue's
// check value over "123456789" when the initial value is passed reflected.
TEST(GenericCRCLimits, ReflectedInputTakesTheReflectedInitialValue)
{
    struct Entry
    {
        const char *name;
        uint64_t catalogue_init, reflected_init, check;
    };
    const Entry entries[] = {
        {"CRC-16/RIELLO", 0xB2AA, 0x554D, 0x63D0},
        {"CRC-16/TMS37157", 0x89EC, 0x3791, 0x26B1},
        {"CRC-A", 0xC6C6, 0x6363, 0xBF05},
    };
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    for (const Entry &e : entries)
    {
        GenericCRC probe(16, 0x1021, 0, 0, true, true);
        EXPECT_EQ(probe.reflect(e.catalogue_init), e.reflected_init) << e.name;
        GenericCRC crc(16, 0x1021, e.reflected_init, 0, true, true);
        EXPECT_EQ(crc.compute(digits, sizeof(digits)), e.check) << e.name;
    }
}

// A message in two pieces gives the CRC of the whole, at every split point, for plain,
// reflected, mixed-reflection and 64-bit CRCs (catalogue check values over "123456789").
TEST(GenericCRCLimits, ContinuingOverASecondPieceGivesTheWholeMessagesCRC)
{
    struct Model
    {
        const char *name;
        uint32_t width;
        uint64_t poly, init;
        bool refin, refout;
        uint64_t xorout, check;
    };
    const Model models[] = {
        {"CRC-16/IBM-3740", 16, 0x1021, 0xFFFF, false, false, 0x0000, 0x29B1},
        {"CRC-32/ISO-HDLC", 32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0xFFFFFFFF, 0xCBF43926},
        {"CRC-24/OPENPGP", 24, 0x864CFB, 0xB704CE, false, false, 0x000000, 0x21CF02},
        {"CRC-64/XZ", 64, 0x42F0E1EBA9EA3693ULL, ~0ULL, true, true, ~0ULL, 0x995DC9BBDF1939FAULL},
    };
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    for (const Model &m : models)
    {
        GenericCRC crc(m.width, m.poly, m.init, m.xorout, m.refin, m.refout);
        for (uint32_t split = 0; split <= 9; split++)
            EXPECT_EQ(crc.compute_more(crc.compute(digits, split), digits + split, 9 - split), m.check) << m.name << " split " << split;
    }
    // Input and output reflection differing, with a final XOR: the undoing must be exact.
    GenericCRC mixed(16, 0x1021, 0x1D0F, 0x5A5A, true, false);
    const uint64_t whole = mixed.compute(digits, 9);
    for (uint32_t split = 0; split <= 9; split++)
        EXPECT_EQ(mixed.compute_more(mixed.compute(digits, split), digits + split, 9 - split), whole) << "split " << split;
}
