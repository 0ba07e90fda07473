/*
 * Checks the helpers for text, bits, colours, files, time and units, mostly through tables of
 * inputs and expected results. Colour conversion and calendar formatting are instead compared with
 * the output of Python and the date command, so those tests need /usr/bin/python3 and
 * /usr/bin/date. The tests share no variables, but the time test changes the TZ setting of the
 * whole process and has to remove it before it ends.
 */
#include "utils/bits.h"
#include "utils/color.h"
#include "utils/files.h"
#include "utils/strings.h"
#include "utils/time.h"
#include "utils/units.h"

#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

using namespace corvane;

TEST(Strings, TextHelpers)
{
    EXPECT_EQ(get_median({3, 1, 2}), 2);
    // With an even count the upper of the two middle values is taken, not their mean: sorted, 1 2
    // 3 4 gives 3, not 2.5.
    EXPECT_EQ(get_median({4, 1, 3, 2}), 3);
    EXPECT_EQ(get_median({}), 0);

    // Replacement goes on behind the inserted text and never rescans it. Removing "ab" from
    // "aabbab" leaves "ab", although those letters only met through the removal, and "a" to "aa"
    // comes to an end. An empty search string changes nothing.
    struct Replace
    {
        std::string text, search, replacement, expected;
    } replaces[] = {
        {"aabbab", "ab", "", "ab"},
        {"banana", "a", "aa", "baanaanaa"},
        {"abc", "", "x", "abc"},
        {"rrc_alpha rrc_taps", "rrc_", "", "alpha taps"},
    };
    for (auto &r : replaces)
    {
        std::string t = r.text;
        replaceAllStr(t, r.search, r.replacement);
        EXPECT_EQ(t, r.expected) << r.text;
    }

    // The comparison ignores case, so the last line is false only because the word is absent.
    EXPECT_TRUE(isStringPresent("Hello World", "WORLD"));
    EXPECT_TRUE(isStringPresent("anything", ""));
    EXPECT_FALSE(isStringPresent("Hello", "world"));

    // The separator ends a field rather than standing between two: "a;b;" has two fields, ";" has
    // one empty field and the empty text has none.
    struct Split
    {
        std::string text;
        std::vector<std::string> fields;
    } splits[] = {
        {"a;b;c", {"a", "b", "c"}}, {"", {}}, {";", {""}}, {"a;;", {"a", ""}}, {";a;;b", {"", "a", "", "b"}}, {"a;b;", {"a", "b"}},
    };
    for (auto &s : splits)
        EXPECT_EQ(splitString(s.text, ';'), s.fields) << s.text;
}

TEST(Strings, WideTextRoundTripsAndRejectsInvalidInput)
{
    std::string utf8 = "A\xc3\xa9\xe6\xb0\xb4\xf0\x9f\x9b\xb0"; // A, e-acute, water, satellite
    std::wstring wide = s2ws(utf8);
    // One wchar_t holds one whole code point, which needs a 32-bit wchar_t: 0x1F6F0 does not fit
    // in 16 bits.
    EXPECT_EQ(wide, (std::wstring{L'A', (wchar_t)0xE9, (wchar_t)0x6C34, (wchar_t)0x1F6F0}));
    EXPECT_EQ(ws2s(wide), utf8);
    EXPECT_EQ(ws2s(L""), "");
    // In order: a byte UTF-8 never uses, a sequence cut short, an overlong form of "/", an encoded
    // surrogate, and a code point just above the limit 0x10FFFF.
    for (std::string bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"})
        EXPECT_THROW(s2ws(bad), std::range_error);
    EXPECT_THROW(ws2s(std::wstring(1, (wchar_t)0x110000)), std::range_error);
}

TEST(Bits, ReversalAndMajorityVote)
{
    EXPECT_EQ(reverseBits(0x01), 0x80);
    // 10110001 read backwards is 10001101, which is 0x8D.
    EXPECT_EQ(reverseBits(0xB1), 0x8D);
    // A mere swap of the two bytes would give 0x0100 here, while it would pass the next check.
    EXPECT_EQ(reverse16Bits(0x0001), 0x8000);
    EXPECT_EQ(reverse16Bits(0x00FF), 0xFF00);
    for (int b = 0; b < 256; b++)
        EXPECT_EQ(reverseBits(reverseBits((uint8_t)b)), b);

    EXPECT_EQ(majority_law_vec({{0xF0}, {0x0F}, {0xFF}}), std::vector<uint8_t>({0xFF}));
    // A tie sets the bit: one vote out of two is enough.
    EXPECT_EQ(majority_law_vec({{0x01}, {0x00}}), std::vector<uint8_t>({0x01}));
    EXPECT_EQ(majority_law_vec({{0xAA, 0x55}, {0xAA, 0x55}, {0x00, 0x00}}), std::vector<uint8_t>({0xAA, 0x55}));
    // The result is as long as the first copy. Here that is empty although the second has a byte,
    // and in the last case below a shorter second copy does not cut the result.
    EXPECT_TRUE(majority_law_vec({{}, {0x01}}).empty());
    EXPECT_TRUE(majority_law_vec({}).empty());
    // A short copy does not vote for bytes it lacks.
    EXPECT_EQ(majority_law_vec({{0x00, 0x0F}, {0x00}, {0x00, 0x0F}}), std::vector<uint8_t>({0x00, 0x0F}));
}

// Python's colorsys is the reference for the conversion (bytes truncated, as ours are).
TEST(Color, HsvMatchesPythonColorsys)
{
    std::vector<std::array<float, 3>> inputs = {
        {0, 1, 1}, {1.0f, 1, 1}, {0, 0, 0.5f}, {0.1f, 0.5f, 0.9f}, {0.33f, 0.8f, 0.4f}, {0.5f, 1, 1}, {0.66f, 0.25f, 0.75f}, {0.9f, 0.6f, 0.3f},
    };
    std::ostringstream script;
    script << "import colorsys\n";
    // The script takes the hue modulo 1, so hue 1.0 is expected to give the same red as hue 0.
    for (auto &in : inputs)
        script << "r,g,b=colorsys.hsv_to_rgb(" << in[0] << "%1.0," << in[1] << "," << in[2] << ");print(int(r*255),int(g*255),int(b*255))\n";
    test_support::TempDir dir;
    // The temporary stream is closed at the end of this statement, so the script is fully written
    // before Python starts.
    std::ofstream(dir.path + "/hsv.py") << script.str();
    auto r = test_support::runProgram({"/usr/bin/python3", dir.path + "/hsv.py"}, {});
    ASSERT_EQ(r.status, 0) << r.output;
    std::istringstream lines(r.output);
    for (auto &in : inputs)
    {
        int er, eg, eb;
        lines >> er >> eg >> eb;
        uint8_t rgb[3];
        hsv_to_rgb(in[0], in[1], in[2], rgb);
        // The reference works in double precision: allow one step of truncation.
        EXPECT_NEAR(rgb[0], er, 1) << in[0] << "," << in[1] << "," << in[2];
        EXPECT_NEAR(rgb[1], eg, 1) << in[0] << "," << in[1] << "," << in[2];
        EXPECT_NEAR(rgb[2], eb, 1) << in[0] << "," << in[1] << "," << in[2];
    }
    uint8_t rgb[3];
    hsv_to_rgb(0, 1, 1, rgb);
    EXPECT_EQ(std::vector<int>({rgb[0], rgb[1], rgb[2]}), std::vector<int>({255, 0, 0}));
    // These two are exact: 0.5 * 255 is 127.5, which is truncated to 127.
    hsv_to_rgb(0, 0, 0.5f, rgb);
    EXPECT_EQ(std::vector<int>({rgb[0], rgb[1], rgb[2]}), std::vector<int>({127, 127, 127}));
}

TEST(Files, SizeAndContents)
{
    test_support::TempDir dir;
    std::string path = dir.path + "/f.bin";
    EXPECT_EQ(getFilesize(path), -1);
    EXPECT_EQ(loadFileToString(path), "");
    // The length is given because the text contains a zero byte; without it the string would end
    // after "a".
    std::ofstream(path, std::ios::binary) << std::string("a\0b\xff", 4);
    EXPECT_EQ(getFilesize(path), 4);
    EXPECT_EQ(loadFileToString(path), std::string("a\0b\xff", 4));
}

// The system's date command is the reference for the calendar.
TEST(Time, TimestampsMatchTheDateCommand)
{
    // The last value is above 2147483647, so it fails if the time passes through a signed 32-bit
    // number.
    for (long t : {0L, 59L, 951782400L, 1700000000L, 4102444799L})
    {
        auto r = test_support::runProgram({"/usr/bin/date", "-u", "-d", "@" + std::to_string(t), "+%Y/%m/%d %H:%M:%S"}, {});
        ASSERT_EQ(r.status, 0);
        // The added 0.999 must be cut off, not rounded up to the next second. The newline matches
        // the one date prints.
        EXPECT_EQ(timestamp_to_string((double)t + 0.999, false) + "\n", r.output) << t;
    }
    EXPECT_EQ(timestamp_to_string(1700000000, false), "2023/11/14 22:13:20");
    // Times before 1970 are shown as the epoch itself.
    EXPECT_EQ(timestamp_to_string(-5, false), "1970/01/01 00:00:00");
    EXPECT_EQ(timestamp_to_string(59.999, false), "1970/01/01 00:00:59");
    // Local time ends with the zone abbreviation.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(timestamp_to_string(1700000000, true), "2023/11/14 22:13:20 UTC");
    unsetenv("TZ");
    // The C library has to read TZ again, or later local times in this process would still use the
    // value set above.
    tzset();

    double a = getTime();
    // The time is in seconds, rounded to whole milliseconds.
    EXPECT_EQ(std::round(a * 1000), a * 1000);
    EXPECT_NEAR(a, (double)std::time(nullptr), 2.0);
}

TEST(Units, ParsesPrefixedUnits)
{
    // Case decides the prefix (MHz is 1e6, mHz is 1e-3), and "da" must not be read as "d". The
    // digits are gathered from the whole text, wherever the unit stands, so "1Hz2Hz" gives 12.
    // Without a unit the value keeps the -1 it started with.
    struct Case
    {
        const char *text;
        const std::vector<UnitInfo> *units;
        bool found;
        double value;
    } cases[] = {
        {"1.5 MHz", &UNIT_HERTZ, true, 1.5e6},
        {"1.5 mHz", &UNIT_HERTZ, true, 0.0015},
        {"20 daHz", &UNIT_HERTZ, true, 200},
        {"10.8um", &UNIT_METER, true, 1.08e-5},
        {"5 km", &UNIT_METER, true, 5000},
        {"3 dam", &UNIT_METER, true, 30},
        {"1Hz2Hz", &UNIT_HERTZ, true, 12},
        {"Hz 5", &UNIT_HERTZ, true, 5},
        {"137.1 MHz", &UNIT_HERTZ, true, 137.1e6},
        {"12", &UNIT_HERTZ, false, -1},
    };
    for (auto &c : cases)
    {
        double value = -1;
        EXPECT_EQ(parseUnitFromString(c.text, value, *c.units), c.found) << c.text;
        EXPECT_NEAR(value, c.value, std::fabs(c.value) * 1e-12) << c.text;
    }
    double untouched = 7;
    EXPECT_FALSE(parseUnitFromString("5 MHz", untouched, {}));
    EXPECT_EQ(untouched, 7);
    // A unit without a number, or a number too large for a double, throws instead of returning
    // false.
    EXPECT_THROW(parseUnitFromString("MHz", untouched, UNIT_HERTZ), std::invalid_argument);
    EXPECT_THROW(parseUnitFromString("1e999 Hz", untouched, UNIT_HERTZ), std::out_of_range);
}
