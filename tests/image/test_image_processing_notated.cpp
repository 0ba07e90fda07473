// Notated numbers: the digits against Python's printf formatting ("%g" and "%.Nf") over
// prefixes, signs, precisions and the unit-less ranges (references in
// tests/data/image/make_processing_references.py), and the members' own limits.

#include "processing_fixture.h"
#include "utils/units.h"

#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

TEST(NotatedNumbers, AgainstPythonFormatting)
{
    for (auto &c : processing_test::references()["notated"])
    {
        const double v = c[0];
        EXPECT_EQ(format_notated<double>(v, c[1], c[2], c[3]), c[4].get<std::string>())
            << v << " '" << c[1].get<std::string>() << "' " << c[2] << " " << c[3];
    }
}

TEST(NotatedNumbers, WorkedExamplesAndMembers)
{
    struct Case
    {
        double value;
        const char *units;
        int precision;
        const char *expected;
    };
    const Case cases[] = {
        {1.371e8, "Hz", -1, "137.1 MHz"}, {2.4e6, "sps", -1, "2.4 Msps"}, {6e6, "Hz", -1, "6 MHz"},
        {6e6, "", -1, "6000k"},           {1.25e7, "", -1, "12.5M"},      {0.25, "", -1, "250m"},
        {5e-4, "Hz", 2, "500.00 \xC2\xB5Hz"}, {1e-7, "Hz", -1, "100 nHz"}, {-1.5e3, "Hz", -1, "-1.5 kHz"},
        {1.7e9, "Hz", 3, "1.700 GHz"},    {999, "", -1, "999 "},          {0, "Hz", -1, "0 nHz"},
        {1000, "", -1, "1k"},             {1e6, "Hz", -1, "1 MHz"},       {1e-6, "Hz", -1, "1 \xC2\xB5Hz"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(format_notated<double>(c.value, c.units, c.precision, true), c.expected) << c.value;

    EXPECT_EQ(format_notated<double>(INFINITY, "Hz", -1, true), "inf PHz");
    EXPECT_EQ(format_notated<double>(0, "Hz", -1, false), "0 Hz");
    EXPECT_EQ(format_notated<float>(0.25f, "V", -1, true), "250 mV");
    EXPECT_EQ(format_notated<float>(1.5e3f, "Hz", -1, true), "1.5 kHz");

    // The integer members never use sub-units; int stops at G (M without a unit).
    EXPECT_EQ(format_notated<int>(1500, "Hz", -1, true), "1.5 kHz");
    EXPECT_EQ(format_notated<int>(0, "Hz", -1, true), "0 Hz");
    EXPECT_EQ(format_notated<int>(INT_MIN, "Hz"), "-2.14748 GHz");
    EXPECT_EQ(format_notated<int>(INT_MAX, ""), "2147.48M");
    EXPECT_EQ(format_notated<long>(LONG_MIN, "B"), "-9223.37 PB");
    EXPECT_EQ(format_notated<long>(-5000000, ""), "-5000k");
    EXPECT_EQ(format_notated<unsigned long>(ULONG_MAX, "B"), "18446.7 PB");
    EXPECT_EQ(format_notated<unsigned long>(5, "", 1), "5.0 ");

    // Fixed notation of a huge value keeps every digit.
    const std::string huge = format_notated<double>(1e300, "Hz", 2, false);
    EXPECT_EQ(huge.size(), 286u + 3 + 4);
    EXPECT_EQ(huge.substr(huge.size() - 7), ".00 PHz");
}
