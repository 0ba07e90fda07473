#include "baseband_helpers.h"
#include "common/dsp/io/wav.h"
#include "support/files.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <unistd.h>

using namespace baseband_test;
using test_support::TempDir;

namespace
{
    // Records `data_size` bytes of 16-bit stereo the way the file sink does. Past a few MB
    // the file is left sparse: only the header is ever read.
    void record(const std::string &path, int64_t rate, uint64_t data_size)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        dsp::WavWriter writer(out);
        writer.write_header(rate, 2, false, 0);
        if (data_size <= (4u << 20))
        {
            std::vector<char> samples(data_size);
            for (size_t i = 0; i < data_size; i++)
                samples[i] = (char)(i * 13);
            out.write(samples.data(), (std::streamsize)data_size);
        }
        else
        {
            out.flush();
            std::filesystem::resize_file(path, dsp::WavWriter::HEADER_SIZE + data_size);
            out.seekp(0, std::ios::end);
        }
        writer.finish_header(data_size);
    }
} // namespace

TEST(WavLayout, ReadsFilesOtherProgramsWrote)
{
    struct Case
    {
        const char *file;
        bool rf64;
        uint16_t format, bits;
        uint32_t rate;
    };
    const Case cases[] = {
        {"sox_u8.wav", false, 1, 8, 48000},
        {"sox_s16.wav", false, 1, 16, 250000},
        {"sox_f32.wav", false, 3, 32, 96000},             // 18-byte fmt and a fact chunk
        {"ffmpeg_chunks_s16.wav", false, 1, 16, 192000}, // extensible fmt, bext and LIST
        {"ffmpeg_rf64_s16.wav", true, 1, 16, 1000000},
        {"ffmpeg_rf64_f32.wav", true, 3, 32, 2400000},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.file);
        wav::Layout layout = wav::readLayout(fixture(c.file));
        ASSERT_TRUE(layout.valid) << layout.error;
        EXPECT_EQ(layout.rf64, c.rf64);
        EXPECT_EQ(layout.audio_format, c.format);
        EXPECT_EQ(layout.bits_per_sample, c.bits);
        EXPECT_EQ(layout.channels, 2);
        EXPECT_EQ(layout.samplerate, c.rate);
        EXPECT_EQ(layout.data_size, (uint64_t)FIXTURE_FRAMES * 2 * c.bits / 8);

        // The first sample bytes are the pattern the fixture was made from.
        std::string bytes = test_support::readFile(fixture(c.file));
        ASSERT_LE(layout.data_offset + layout.data_size, bytes.size());
        const char *data = bytes.data() + layout.data_offset;
        for (int n = 0; n < 8; n++)
        {
            // The data chunk need not start on an aligned offset.
            int16_t s16;
            float f32;
            std::memcpy(&s16, data + 2 * n, 2);
            std::memcpy(&f32, data + 4 * n, 4);
            if (c.bits == 8)
                EXPECT_EQ((uint8_t)data[n], patternU8(n));
            else if (c.bits == 16)
                EXPECT_EQ(s16, patternS16(n));
            else // sox passes floats through its 32-bit integer samples
                EXPECT_NEAR(f32, patternF32(n), 1e-7);
        }
        // The tag tests agree with the walk.
        wav::WavHeader h = wav::parseHeaderFromFileWav(fixture(c.file));
        EXPECT_EQ(wav::isValidWav(h), !c.rf64);
        EXPECT_EQ(wav::isValidRF64(h), c.rf64);
    }
}

TEST(WavLayout, BadHeadersGiveAClearReason)
{
    TempDir dir;
    auto fmt = [](uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits) {
        return "fmt " + le<uint32_t>(16) + le<uint16_t>(format) + le<uint16_t>(channels) + le<uint32_t>(rate) +
               le<uint32_t>(rate * channels * bits / 8) + le<uint16_t>(channels * bits / 8) + le<uint16_t>(bits);
    };
    const std::string riff = "RIFF" + le<uint32_t>(100) + "WAVE";
    const std::string good_fmt = fmt(1, 2, 48000, 16);
    struct Case
    {
        const char *name;
        std::string bytes;
        const char *error; // nullptr: valid
    };
    const Case cases[] = {
        {"empty", "", "too short"},
        {"ten bytes", "RIFF\x10\0\0\0WA", "too short"},
        {"not WAVE", "RIFF" + le<uint32_t>(4) + "AVI ", "not a WAVE"},
        {"other tag", "FORM" + le<uint32_t>(4) + "WAVE", "RIFF or RF64"},
        {"nothing after WAVE", riff, "ends before its data"},
        {"data before fmt", riff + "data" + le<uint32_t>(4) + "abcd", "no format chunk"},
        {"zero channels", riff + fmt(1, 0, 48000, 16) + "data" + le<uint32_t>(0), "zero channels"},
        {"zero rate", riff + fmt(1, 2, 0, 16) + "data" + le<uint32_t>(0), "sample rate of 0"},
        {"zero bits", riff + fmt(1, 2, 48000, 0) + "data" + le<uint32_t>(0), "0 bits"},
        {"short fmt", riff + "fmt " + le<uint32_t>(8) + std::string(8, '\0') + "data" + le<uint32_t>(0), "too short"},
        {"chunk past the end", riff + "LIST" + le<uint32_t>(0xFFFFFF00) + "abc", "past the end"},
        {"RF64 without ds64", "RF64" + le<uint32_t>(~0u) + "WAVE" + good_fmt + "data" + le<uint32_t>(~0u), "no ds64"},
        {"data size past the end", riff + good_fmt + "data" + le<uint32_t>(0x7FFFFFFF) + "abcdefgh", nullptr},
        {"odd chunk padded", riff + "JUNK" + le<uint32_t>(3) + "xyz" + std::string(1, '\0') + good_fmt + "data" + le<uint32_t>(4) + "abcd", nullptr},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        writeText(dir.file("bad.wav"), c.bytes);
        wav::Layout layout = wav::readLayout(dir.file("bad.wav"));
        if (c.error == nullptr)
        {
            ASSERT_TRUE(layout.valid) << layout.error;
            EXPECT_EQ(layout.data_offset + layout.data_size, c.bytes.size()) << "data never reaches past the end of the file";
        }
        else
        {
            EXPECT_FALSE(layout.valid);
            EXPECT_NE(layout.error.find(c.error), std::string::npos) << layout.error;
        }
    }
    EXPECT_FALSE(wav::readLayout(dir.file("missing.wav")).valid);
}

// What the data size says: a length, or, where its writer could not come back to it, "to the
// end of the file". The RIFF size is never a length: streams state 0xFFFFFFFF there too. In
// RF64, 0xFFFFFFFF sends the reader to the ds64 chunk.
TEST(WavLayout, PlaceholderSizesRunToTheEnd)
{
    auto fmt = "fmt " + le<uint32_t>(16) + le<uint16_t>(1) + le<uint16_t>(2) + le<uint32_t>(48000) + le<uint32_t>(192000) + le<uint16_t>(4) + le<uint16_t>(16);
    auto wav = [&](uint32_t riff_size, uint32_t data_size) { return "RIFF" + le<uint32_t>(riff_size) + "WAVE" + fmt + "data" + le<uint32_t>(data_size); };
    auto rf64 = [&](uint32_t data_size, uint64_t ds64_data_size) {
        return "RF64" + le<uint32_t>(~0u) + "WAVEds64" + le<uint32_t>(28) + le<uint64_t>(ds64_data_size + 72) + le<uint64_t>(ds64_data_size) +
               le<uint64_t>(ds64_data_size / 4) + le<uint32_t>(0) + fmt + "data" + le<uint32_t>(data_size);
    };
    const std::string samples(4000, '\x21'), list = "LIST" + le<uint32_t>(4) + "INFO";
    struct Case
    {
        const char *name;
        std::string header;
        bool to_the_end;
        uint64_t length; // else the length it states
    };
    const Case cases[] = {
        {"both sizes true", wav(36 + 4000 + 12, 4000), false, 4000},
        {"a true data size, the RIFF size 0xFFFFFFFF", wav(~0u, 4000), false, 4000},
        {"a true data size, the RIFF size 0", wav(0, 4000), false, 4000},
        {"both 0xFFFFFFFF (streamed)", wav(~0u, ~0u), true, 0},
        {"the data size 0xFFFFFFFF", wav(36 + 4000, ~0u), true, 0},
        {"both 0 (never completed)", wav(0, 0), true, 0},
        {"one less than 0xFFFFFFFF, a length past the end", wav(~0u, ~0u - 1), false, ~0u - 1},
        // sox's streamed size: more may follow it, unless a true RIFF size holds a chunk after it.
        {"sox's streamed size, its RIFF size ending with it", wav(36 + wav::STREAMED_SIZE, wav::STREAMED_SIZE), true, 0},
        {"sox's streamed size, the RIFF size 0xFFFFFFFF", wav(~0u, wav::STREAMED_SIZE), true, 0},
        {"sox's streamed size, the RIFF size 0", wav(0, wav::STREAMED_SIZE), true, 0},
        {"sox's streamed size, a RIFF size holding a chunk after it", wav(36 + wav::STREAMED_SIZE + 12, wav::STREAMED_SIZE), false, wav::STREAMED_SIZE},
        {"RF64, its size in ds64", rf64(~0u, 4000), false, 4000},
        {"RF64, ds64 never completed", rf64(~0u, 0), true, 0},
        {"RF64, its data size 0", rf64(0, 4000), true, 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.header + samples + list;
        const uint64_t held = samples.size() + list.size();
        std::istringstream file(bytes);
        wav::Layout layout = wav::readLayout(file, (int64_t)bytes.size());
        ASSERT_TRUE(layout.valid) << layout.error;
        EXPECT_EQ(layout.data_offset, c.header.size());
        // To the end, the chunk after the data too: nothing tells where the samples stop.
        EXPECT_EQ(layout.data_size, c.to_the_end ? held : std::min(c.length, held));

        // A stream whose size is not known: a placeholder is no length either.
        std::istringstream stream(bytes);
        layout = wav::readLayout(stream, -1);
        ASSERT_TRUE(layout.valid) << layout.error;
        EXPECT_EQ(layout.data_size, c.to_the_end ? UINT64_MAX : c.length);
    }
}

TEST(WavHeader, RawHeaderTagTests)
{
    TempDir dir;
    writeText(dir.file("ten"), "RIFFabcdef");
    wav::WavHeader h = wav::parseHeaderFromFileWav(dir.file("ten"));
    EXPECT_TRUE(wav::isValidWav(h));
    EXPECT_EQ(h.chunk_size, 0x64636261u);
    EXPECT_EQ(h.samplerate, 0u) << "bytes the file lacks stay zero";

    writeText(dir.file("rf64"), "RF64");
    h = wav::parseHeaderFromFileWav(dir.file("rf64"));
    EXPECT_FALSE(wav::isValidWav(h));
    EXPECT_TRUE(wav::isValidRF64(h));

    h = wav::parseHeaderFromFileWav(dir.file("missing"));
    EXPECT_FALSE(wav::isValidWav(h) || wav::isValidRF64(h));
    wav::RF64Header r = wav::parseHeaderFromFileRF64(fixture("ffmpeg_rf64_s16.wav"));
    EXPECT_EQ(std::string(r.RF64, 4), "RF64");
    const uint64_t data_size = r.data_size_64; // a packed field: copied, not bound
    EXPECT_EQ(data_size, (uint64_t)FIXTURE_FRAMES * 4);
}

TEST(WavWriter, RecordingsReadBackByOtherPrograms)
{
    TempDir dir;
    std::vector<std::string> tools = {"python-wave"};
    for (const char *t : {"soxi", "ffprobe", "sndfile-info"})
        if (have(t))
            tools.push_back(t);
    if (tools.size() == 1)
        std::cout << "soxi, ffprobe and sndfile-info are missing: only Python's wave module checks the headers\n";

    struct Case
    {
        const char *name;
        int64_t rate;
        uint64_t data_size;
        bool rf64;
    };
    const Case cases[] = {
        {"empty", 48000, 0, false},
        {"small", 2400000, 4000, false},
        {"largest WAV", 6000000, dsp::WavWriter::MAX_WAV_DATA_SIZE - 3, false}, // a whole number of frames
        {"just past WAV", 10000000, dsp::WavWriter::MAX_WAV_DATA_SIZE + 1, true},
        {"past 4 GiB", 20000000, (5ull << 30) + 400, true},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".wav");
        record(path, c.rate, c.data_size);
        std::string head(80, '\0');
        std::ifstream(path, std::ios::binary).read(head.data(), 80);
        EXPECT_EQ(head.substr(0, 4), c.rf64 ? "RF64" : "RIFF");
        if (c.rf64)
        {
            EXPECT_EQ(head.substr(4, 4), le<uint32_t>(~0u));
            EXPECT_EQ(head.substr(76, 4), le<uint32_t>(~0u));
            EXPECT_EQ(head.substr(20, 24), le<uint64_t>(c.data_size + 72) + le<uint64_t>(c.data_size) + le<uint64_t>(c.data_size / 4));
        }
        else
        {
            EXPECT_EQ(head.substr(4, 4), le<uint32_t>((uint32_t)(c.data_size + 72)));
            EXPECT_EQ(head.substr(76, 4), le<uint32_t>((uint32_t)c.data_size));
        }
        // Byte rate four times the sample rate, block align 4, wherever the header says it.
        EXPECT_EQ(head.substr(60, 12), le<uint32_t>((uint32_t)c.rate) + le<uint32_t>((uint32_t)c.rate * 4) + le<uint16_t>(4) + le<uint16_t>(16));

        wav::Layout layout = wav::readLayout(path);
        ASSERT_TRUE(layout.valid) << layout.error;
        EXPECT_EQ(layout.data_offset, 80u);
        EXPECT_EQ(layout.data_size, c.data_size);

        for (const auto &tool : tools)
        {
            // Python's wave module and older sox know no RF64.
            if (c.rf64 && (tool == "python-wave" || tool == "soxi"))
                continue;
            Seen s = readBy(tool, path);
            EXPECT_EQ(s.rate, c.rate) << tool;
            EXPECT_EQ(s.channels, 2) << tool;
            // ffprobe derives the count from the size through its time base: a few frames off
            // in a billion.
            EXPECT_NEAR((double)s.frames, (double)(c.data_size / 4), tool == "ffprobe" ? 8 : 0) << tool;
        }
    }
}

namespace
{
    // An output that takes no position, as a pipe: every seek is refused and counted.
    class UnseekableBuffer : public std::stringbuf
    {
    public:
        int seeks = 0;

    protected:
        pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override
        {
            seeks++;
            return pos_type(off_type(-1));
        }
        pos_type seekpos(pos_type, std::ios_base::openmode) override
        {
            seeks++;
            return pos_type(off_type(-1));
        }
    };
} // namespace

// A recording streamed to a pipe: the header's updates would need a seek, which the pipe
// refuses and which would fail the write after it. None is made past the first look, every
// write goes through, and the header lets a reader of the stream take every sample.
TEST(WavWriter, AnOutputThatCannotSeekKeepsEverySample)
{
    UnseekableBuffer buffer;
    std::ostream out(&buffer);
    dsp::WavWriter writer(out);
    EXPECT_FALSE(writer.seekable());
    const int looks = buffer.seeks; // learning that it cannot seek
    writer.write_header(48000, 2, false, 0);
    std::string samples;
    for (int i = 0; i < 50; i++)
    {
        const std::string piece(400, (char)i);
        out.write(piece.data(), (std::streamsize)piece.size());
        samples += piece;
        writer.keep_up(samples.size());
        ASSERT_TRUE(out.good()) << "after piece " << i;
    }
    writer.finish_header(samples.size());
    EXPECT_TRUE(out.good());
    EXPECT_EQ(buffer.seeks, looks);
    const std::string stream = buffer.str();
    ASSERT_EQ(stream.size(), 80 + samples.size());
    EXPECT_EQ(stream.substr(80), samples);
    EXPECT_EQ(stream.substr(4, 4), le<uint32_t>(~0u));
    EXPECT_EQ(stream.substr(76, 4), le<uint32_t>(~0u));

    // Read from a pipe as a player would take it.
    TempDir dir;
    writeText(dir.file("streamed.wav"), stream);
    EXPECT_EQ(test_support::runCommand("/usr/bin/python3 -c 'import sys, wave; w = wave.open(sys.stdin.buffer); print(len(w.readframes(1 << 20)) // 4)' < " +
                                       test_support::shellQuote(dir.file("streamed.wav"))),
              std::to_string(samples.size() / 4) + "\n");
    if (have("sox"))
    {
        EXPECT_EQ(test_support::runCommand("cat " + test_support::shellQuote(dir.file("streamed.wav")) + " | sox -q -t wav - -t raw - 2>/dev/null | wc -c"),
                  std::to_string(samples.size()) + "\n");
    }

    // A file keeps its sizes true as it grows.
    std::ostringstream file;
    dsp::WavWriter kept(file);
    EXPECT_TRUE(kept.seekable());
    kept.write_header(48000, 2, false, 0);
    file.write(samples.data(), 4000);
    kept.keep_up(4000);
    EXPECT_EQ(file.str().substr(76, 4), le<uint32_t>(4000));
    EXPECT_EQ(file.str().substr(4, 4), le<uint32_t>(4000 + 72));
    file.write(samples.data(), 400);
    kept.finish_header(4400);
    EXPECT_EQ(file.str().size(), 80u + 4400);
    EXPECT_EQ(file.str().substr(76, 4), le<uint32_t>(4400));
}
