/*
 * Checks how a sample format travels between its name, its numeric code and its place in the
 * playback and record tables. A name goes in through from_string and comes back through the string
 * conversion, and both throw on what they do not know. Equality covers the type and the ziq depth,
 * which the table lookups depend on to tell entries apart.
 */
#include "common/dsp/baseband_type.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

using dsp::BasebandType;

TEST(BasebandType, NamesAndAliasesRoundTrip)
{
    struct Case
    {
        const char *name;
        int code;
        const char *canonical;
        int bytes;
    };
    // Aliases collapse on the way back: "w16" parses to 5 and prints as "wav". Sizes count an I/Q
    // pair, so cs16 is 2 * 2 = 4 bytes; ziq gives 0, so no sample count can be had by dividing by
    // it.
    const Case cases[] = {
        {"cf32", 0, "cf32", 8}, {"f32", 0, "cf32", 8}, {"cs32", 1, "cs32", 8}, {"s32", 1, "cs32", 8},
        {"cs16", 2, "cs16", 4}, {"s16", 2, "cs16", 4}, {"cs8", 3, "cs8", 2},   {"s8", 3, "cs8", 2},
        {"cu8", 4, "cu8", 2},   {"u8", 4, "cu8", 2},   {"wav", 5, "wav", 4},   {"w16", 5, "wav", 4},
        {"ziq", 6, "ziq", 0},
    };
    for (const auto &c : cases)
    {
        BasebandType t;
        t.from_string(c.name);
        EXPECT_EQ(t.type, c.code) << c.name;
        EXPECT_EQ(std::string(t), c.canonical) << c.name;
        EXPECT_EQ(t.bytes_per_sample(), c.bytes) << c.name;
    }
}

TEST(BasebandType, RejectsUnknownNamesAndCodes)
{
    // Matching is exact: case and a trailing space both matter, and "wav16" is a table label
    // rather than a name.
    for (const char *bad : {"wav16", "CF32", "", "cs16 ", "zIQ"})
    {
        BasebandType t(BasebandType::CS_8);
        try
        {
            t.from_string(bad);
            ADD_FAILURE() << "accepted " << bad;
        }
        catch (std::runtime_error &e)
        {
            // rfind from position 0 can match only at the start, so the text after the arrow stays
            // free.
            EXPECT_EQ(std::string(e.what()).rfind(std::string("Unknown baseband type ") + bad + " => ", 0), 0u) << e.what();
        }
        EXPECT_EQ(t.type, BasebandType::CS_8) << "a refused name leaves the value alone";
    }
    for (int code : {7, -1})
        EXPECT_THROW((void)std::string(BasebandType(code)), std::runtime_error);
    try
    {
        (void)std::string(BasebandType(7));
    }
    catch (std::runtime_error &e)
    {
        EXPECT_EQ(std::string(e.what()).rfind("Invalid baseband type! => ", 0), 0u);
    }
}

TEST(BasebandType, ZiqDepthSurvivesOnlyForZiq)
{
    // The name "ziq" carries no depth, so the 16 set here has to outlive the parse.
    BasebandType t(BasebandType::ZIQ, 16);
    t.from_string("ziq");
    EXPECT_EQ(t.ziq_depth, 16);
    // A depth left over from a ZIQ choice would make a value no table holds.
    t.from_string("cs16");
    EXPECT_EQ(t, BasebandType(BasebandType::CS_16, 8));
    EXPECT_EQ(BasebandType(), BasebandType(BasebandType::CF_32, 8));
}

TEST(BasebandType, TablesAndTheirReverseIndexes)
{
    // Labels and types pair up by position, so unequal lengths stop the test before anything is
    // indexed.
    ASSERT_EQ(dsp::BASEBAND_TYPES_PLAYBACK.size(), dsp::BASEBAND_LABELS_PLAYBACK.size());
    ASSERT_EQ(dsp::BASEBAND_TYPES_RECORD.size(), dsp::BASEBAND_LABELS_RECORD.size());
    for (size_t i = 0; i < dsp::BASEBAND_TYPES_PLAYBACK.size(); i++)
        EXPECT_EQ(dsp::playback_index(dsp::BASEBAND_TYPES_PLAYBACK[i]), i);
    for (size_t i = 0; i < dsp::BASEBAND_TYPES_RECORD.size(); i++)
        EXPECT_EQ(dsp::record_index(dsp::BASEBAND_TYPES_RECORD[i]), i);

    EXPECT_EQ(dsp::BASEBAND_LABELS_RECORD[6], "ziq cs16");
    EXPECT_EQ(dsp::BASEBAND_TYPES_RECORD[6], BasebandType(BasebandType::ZIQ, 16));
    EXPECT_EQ(dsp::BASEBAND_LABELS_RECORD[4], "wav16");
    EXPECT_EQ(std::string(dsp::BASEBAND_TYPES_RECORD[4]), "wav");

    // Values outside a table fall back to its first entry instead of failing mid-frame.
    EXPECT_EQ(dsp::record_index(BasebandType(BasebandType::CU_8)), 0u);
    EXPECT_EQ(dsp::playback_index(BasebandType(BasebandType::WAV_16)), 0u);
    EXPECT_EQ(dsp::playback_index(BasebandType(BasebandType::ZIQ, 16)), 0u);

    // Ordering by (type, depth) keeps values apart that a sum of the two would merge:
    // cf32 with depth 14 and ziq with depth 8 both sum to 14.
    auto lut = dsp::reverse_lut({BasebandType(BasebandType::CF_32, 14), BasebandType(BasebandType::ZIQ, 8)});
    EXPECT_EQ(lut.size(), 2u);
    // A key given twice keeps its last position.
    auto twice = dsp::reverse_lut({BasebandType(), BasebandType(BasebandType::CS_8), BasebandType()});
    EXPECT_EQ(twice.at(BasebandType()), 2u);
}
