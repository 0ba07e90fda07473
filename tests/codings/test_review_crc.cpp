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
