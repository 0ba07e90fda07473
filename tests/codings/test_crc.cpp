#include "common/codings/generic_crc.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

using codings::crc::GenericCRC;

namespace
{
    struct CatalogueModel
    {
        const char *name;
        uint32_t width;
        uint64_t poly, init;
        bool refin, refout;
        uint64_t xorout, check;
    };

    // Check values (CRC of the ASCII digits "123456789") from the public CRC catalogue.
    const CatalogueModel CATALOGUE[] = {
        {"CRC-16/IBM-3740", 16, 0x1021, 0xFFFF, false, false, 0x0000, 0x29B1},
        {"CRC-16/IBM-SDLC", 16, 0x1021, 0xFFFF, true, true, 0xFFFF, 0x906E},
        {"CRC-32/ISO-HDLC", 32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0xFFFFFFFF, 0xCBF43926},
        {"CRC-8/SMBUS", 8, 0x07, 0x00, false, false, 0x00, 0xF4},
        {"CRC-8/MAXIM-DOW", 8, 0x31, 0x00, true, true, 0x00, 0xA1},
        {"CRC-16/ARC", 16, 0x8005, 0x0000, true, true, 0x0000, 0xBB3D},
        {"CRC-16/XMODEM", 16, 0x1021, 0x0000, false, false, 0x0000, 0x31C3},
        {"CRC-16/KERMIT", 16, 0x1021, 0x0000, true, true, 0x0000, 0x2189},
        {"CRC-24/OPENPGP", 24, 0x864CFB, 0xB704CE, false, false, 0x000000, 0x21CF02},
        {"CRC-32/MPEG-2", 32, 0x04C11DB7, 0xFFFFFFFF, false, false, 0x00000000, 0x0376E6E7},
        {"CRC-32/ISCSI", 32, 0x1EDC6F41, 0xFFFFFFFF, true, true, 0xFFFFFFFF, 0xE3069283},
        {"CRC-64/ECMA-182", 64, 0x42F0E1EBA9EA3693ULL, 0, false, false, 0, 0x6C40DF5F0B497347ULL},
        {"CRC-64/XZ", 64, 0x42F0E1EBA9EA3693ULL, ~0ULL, true, true, ~0ULL, 0x995DC9BBDF1939FAULL},
    };
} // namespace

TEST(GenericCrc, CatalogueCheckValues)
{
    const std::string digits = "123456789";
    for (const auto &m : CATALOGUE)
    {
        GenericCRC crc(m.width, m.poly, m.init, m.xorout, m.refin, m.refout);
        EXPECT_EQ(crc.compute((const uint8_t *)digits.data(), (uint32_t)digits.size()), m.check) << m.name;
        // The object keeps no state between calls.
        EXPECT_EQ(crc.compute((const uint8_t *)digits.data(), (uint32_t)digits.size()), m.check) << m.name;
    }
}

TEST(GenericCrc, EmptyInputGivesInitialValueAfterReflectionAndXor)
{
    GenericCRC ibm3740(16, 0x1021, 0xFFFF, 0, false, false);
    EXPECT_EQ(ibm3740.compute(nullptr, 0), 0xFFFFu);
    GenericCRC sdlc(16, 0x1021, 0xFFFF, 0xFFFF, true, true);
    EXPECT_EQ(sdlc.compute(nullptr, 0), 0u);
    // Input reflected but output not: the initial register comes out reflected.
    GenericCRC mixed(16, 0x1021, 0x0001, 0, true, false);
    EXPECT_EQ(mixed.compute(nullptr, 0), 0x8000u);
    GenericCRC wide(64, 0x42F0E1EBA9EA3693ULL, 0xFEDCBA9876543210ULL, 0x0123456789ABCDEFULL, false, false);
    EXPECT_EQ(wide.init, 0xFEDCBA9876543210ULL);
    EXPECT_EQ(wide.compute(nullptr, 0), 0xFEDCBA9876543210ULL ^ 0x0123456789ABCDEFULL);
}

TEST(GenericCrc, ParametersAreMaskedToTheWidth)
{
    GenericCRC crc(16, 0x1021, 0x12345678, 0xABCDEF01, false, false);
    EXPECT_EQ(crc.init, 0x5678u);
    EXPECT_EQ(crc.xorout, 0xEF01u);
    EXPECT_EQ(crc.reflect(0xF0001), 0x8000u); // only the low 16 bits, reversed
}

// Widths the byte-wise table cannot serve are refused instead of shifting by a negative
// or too large amount.
TEST(GenericCrc, WidthsOutsideEightToSixtyFourAreRefused)
{
    for (uint32_t width : {0u, 1u, 7u, 65u, 128u})
        EXPECT_THROW(GenericCRC(width, 0x07, 0, 0, false, false), std::invalid_argument) << width;
    for (uint32_t width : {8u, 12u, 64u})
        EXPECT_NO_THROW(GenericCRC(width, 0x07, 0, 0, false, true)) << width;
}

// Reflected catalogue entries whose initial value is not symmetric give the catalogue's
// check value over "123456789" when the initial value is passed reflected.
TEST(GenericCrc, ReflectedInputTakesTheReflectedInitialValue)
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

// A message in two pieces gives the CRC of the whole, at every split point, for every
// catalogue model (plain, reflected and 64-bit among them).
TEST(GenericCrc, ContinuingOverASecondPieceGivesTheWholeMessagesCrc)
{
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    for (const auto &m : CATALOGUE)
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
