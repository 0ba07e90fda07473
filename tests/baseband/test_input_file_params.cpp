/*
 * Checks which playback parameters can be learned from an input file before it is played.
 * try_parse_header looks at the header, while try_get_params_from_input_file merges what it finds
 * into the caller's JSON. Keys already present win, then the header, then the file name. Most
 * cases write a tiny file into a temporary folder and compare the whole object, so an unexpected
 * extra key fails as well.
 */
#include "baseband_helpers.h"
#include "common/dsp/io/input_file_params.h"
#include "common/dsp/io/ziq.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

using namespace baseband_test;
using test_support::TempDir;

namespace
{
    // Builds a 44-byte header and four data bytes. The RIFF size leaves out its own 8-byte prefix:
    // 4 for "WAVE", 24 for the fmt chunk and 12 for the data chunk make 40. At 48000 Hz with two
    // 16-bit channels the byte rate comes to 192000 and the frame size to 4.
    std::string wavWith(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits)
    {
        return "RIFF" + le<uint32_t>(40) + "WAVE" + "fmt " + le<uint32_t>(16) + le<uint16_t>(format) + le<uint16_t>(channels) +
               le<uint32_t>(rate) + le<uint32_t>(rate * channels * bits / 8) + le<uint16_t>(channels * bits / 8) + le<uint16_t>(bits) +
               "data" + le<uint32_t>(4) + "abcd";
    }
} // namespace

TEST(InputFileParams, HeadersOfOtherProgramsFiles)
{
    struct Case
    {
        const char *file;
        const char *format;
        uint64_t rate;
    };
    const Case cases[] = {
        {"sox_u8.wav", "cu8", 48000},           {"sox_s16.wav", "cs16", 250000},
        {"sox_f32.wav", "cf32", 96000},         {"ffmpeg_chunks_s16.wav", "cs16", 192000},
        {"ffmpeg_rf64_s16.wav", "cs16", 1000000}, {"ffmpeg_rf64_f32.wav", "cf32", 2400000},
    };
    for (const auto &c : cases)
    {
        HeaderInfo h = try_parse_header(fixture(c.file));
        EXPECT_TRUE(h.valid) << c.file;
        EXPECT_EQ(h.type, c.format) << c.file;
        EXPECT_EQ(h.samplerate, c.rate) << c.file;
        // Starts as null and must end as an object with exactly these two keys, so the fixture's
        // name may add nothing.
        nlohmann::json params;
        try_get_params_from_input_file(params, fixture(c.file));
        EXPECT_EQ(params, nlohmann::json({{"samplerate", c.rate}, {"baseband_format", c.format}})) << c.file;
    }
}

TEST(InputFileParams, UnsupportedAndBrokenHeadersGiveNothing)
{
    TempDir dir;
    struct Case
    {
        const char *name;
        std::string bytes;
        const char *warning;
        int warned = 1; // times; a header that cannot be used is refused by the reader, naming the file
    };
    // The RF64 case keeps bytes 4 to 39 of a plain header, up to and including the "data" tag,
    // then gives the size as 0xFFFFFFFF. In RF64 that value refers to a ds64 chunk for the real
    // size, and there is none here.
    const Case cases[] = {
        {"24-bit PCM", wavWith(1, 2, 48000, 24), "Unsupported WAV format! Bits per sample: 24, Format: 1"},
        {"mono", wavWith(1, 1, 48000, 16), "Channels: 1"},
        {"16-bit float", wavWith(3, 2, 48000, 16), "Unsupported WAV format"},
        {"zero channels", wavWith(1, 0, 48000, 16), "zero channels", 0},
        {"truncated", "RIFF\x10\0\0\0WAVEfmt ", "Unusable", 0},
        {"RF64 without ds64", "RF64" + wavWith(1, 2, 1, 16).substr(4, 36) + le<uint32_t>(~0u) + "abcd", "Unusable", 0},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        writeText(dir.file("in.wav"), c.bytes);
        test_support::LogCapture log;
        HeaderInfo h = try_parse_header(dir.file("in.wav"));
        EXPECT_FALSE(h.valid);
        // Counted before the calls below read the same file again, so only this one parse is
        // measured.
        EXPECT_EQ(log.count(c.warning, slog::LOG_WARN), c.warned) << log.all();
        if (c.warned == 0)
        {
            // Still told to whoever asks why the file gave nothing.
            EXPECT_NE(why_input_tells_nothing(dir.file("in.wav")).find(" header: "), std::string::npos) << why_input_tells_nothing(dir.file("in.wav"));
        }
        // Has to begin as an empty object: a null value left untouched would not compare equal to
        // one.
        nlohmann::json params = nlohmann::json::object();
        try_get_params_from_input_file(params, dir.file("in.wav"));
        EXPECT_EQ(params, nlohmann::json::object());
    }
    writeText(dir.file("empty.cs16"), "");
    EXPECT_FALSE(try_parse_header(dir.file("empty.cs16")).valid);
}

TEST(InputFileParams, ZiqHeader)
{
    TempDir dir;
    {
        // The inner scope destroys the writer first and then closes the stream, so the header is
        // on disk before it is read back.
        std::ofstream out(dir.file("rec.ziq"), std::ios::binary);
        ziq::ziq_writer w({true, 16, 3000000, "note"}, out);
    }
    nlohmann::json params;
    try_get_params_from_input_file(params, dir.file("rec.ziq"));
    EXPECT_EQ(params, nlohmann::json({{"samplerate", 3000000}, {"baseband_format", "ziq"}}));
}

TEST(InputFileParams, SourcesInOrderAndNothingReplaced)
{
    TempDir dir;
    // Our recording name: time, rate, frequency and format.
    std::string own = dir.file("2024-05-01_10-20-30_2400000SPS_137100000Hz.cs16");
    writeText(own, std::string(16, '\0'));
    nlohmann::json params;
    try_get_params_from_input_file(params, own);
    // The time in the name is taken as UTC: 1714521600 is midnight of that day, and 10:20:30 adds
    // 37230 seconds. The format comes from the extension, as the zero bytes hold no header.
    EXPECT_EQ(params, nlohmann::json({{"start_timestamp", 1714558830}, {"samplerate", 2400000}, {"frequency", 137100000}, {"baseband_format", "cs16"}}));

    // What the caller gave stays, whatever the file says.
    nlohmann::json given = {{"samplerate", 6000000}, {"baseband_format", "cf32"}};
    try_get_params_from_input_file(given, own);
    EXPECT_EQ(given["samplerate"], 6000000);
    EXPECT_EQ(given["baseband_format"], "cf32");
    EXPECT_EQ(given["frequency"], 137100000);

    // A header wins over the name.
    std::string wav = dir.file("2024-05-01_10-20-30_2400000SPS_137100000Hz_3M.wav");
    writeText(wav, wavWith(1, 2, 48000, 16));
    nlohmann::json from_wav;
    try_get_params_from_input_file(from_wav, wav);
    // The name offers 2400000 and 3M, yet the header's 48000 is used. The frequency still comes
    // from the name, because a WAV header has no such field.
    EXPECT_EQ(from_wav["samplerate"], 48000);
    EXPECT_EQ(from_wav["baseband_format"], "cs16");
    EXPECT_EQ(from_wav["frequency"], 137100000);

    // A directory or a missing file adds nothing.
    nlohmann::json none = nlohmann::json::object();
    // Both names contain a rate that would be accepted on a regular file, so the empty result
    // shows that the name alone is not enough.
    std::filesystem::create_directory(dir.file("folder_2.4M"));
    try_get_params_from_input_file(none, dir.file("folder_2.4M"));
    try_get_params_from_input_file(none, dir.file("missing_2.4M.cs16"));
    EXPECT_EQ(none, nlohmann::json::object());
}

TEST(InputFileParams, RateWrittenIntoTheName)
{
    TempDir dir;
    struct Case
    {
        const char *name;
        long long rate; // -1: none
    };
    // The number and its k, M or G must fill a whole part of the name: "2.4MSPS" and "10Mbit" run
    // on into letters, and a lower-case g is not a unit. 0.5k is refused while 1.5k passes, so
    // very low rates do not count. With two candidates the first wins, 48k before 2M, and a number
    // too large to hold gives no rate.
    const Case cases[] = {
        {"meteor_2.4M.raw", 2400000}, {"pass_500k.cu8", 500000},     {"pass_0.5k.cu8", -1},
        {"pass_2.4MSPS.raw", -1},     {"pass_10Mbit.raw", -1},       {"a.2M.raw", -1},
        {"6M_noaa.cs8", 6000000},     {"x-1.536M-y.cs16", 1536000},  {"rate_3g.raw", -1},
        {"rate_2G.raw", 2000000000},  {"capture_1.5k.raw", 1500},    {"capture_48k_2M.raw", 48000},
        {"x_99999999999999999999999999999999999999999999G.raw", -1},
    };
    for (const auto &c : cases)
    {
        // The file must exist for its name to be used, and being empty it has no header to supply
        // a rate instead.
        writeText(dir.file(c.name), "");
        nlohmann::json params;
        try_get_params_from_input_file(params, dir.file(c.name));
        if (c.rate < 0)
            EXPECT_FALSE(params.contains("samplerate")) << c.name << ": " << params.dump();
        else
            EXPECT_EQ(params.value("samplerate", 0ll), c.rate) << c.name;
    }
}
