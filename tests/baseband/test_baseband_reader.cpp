#include "baseband_helpers.h"
#include "common/dsp/io/baseband_reader.h"
#include "common/dsp/io/wav.h"
#include "common/dsp/io/ziq.h"
#include "common/dsp/utils/cpu_features.h"
#include "support/failing_reads.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/zstd_streams.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <csignal>
#include <cstring>
#include <random>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace baseband_test;
using dsp::BasebandType;
using test_support::TempDir;

namespace
{
    // numpy writes each raw format (with the extreme values first) and the float samples
    // it expects us to read from it: value / scale, or (value - 127) / 127 for cu8.
    const char *NUMPY_WRITER = R"(
import sys, numpy as np
out, n = sys.argv[1], int(sys.argv[2])
rng = np.random.default_rng(15)
formats = {
    "cs8": ("<i1", 127.0, [-128, 127, 0, -1]),
    "cu8": ("<u1", None, [0, 255, 127, 128]),
    "cs16": ("<i2", 32767.0, [-32768, 32767, 0, -1]),
    "cs32": ("<i4", 2147483648.0, [-2147483648, 2147483647, 0, -1]),
    "cf32": ("<f4", 1.0, [-1.5, 1.0, 0.0, 1e-30]),
}
for name, (dtype, scale, extremes) in formats.items():
    if dtype == "<f4":
        v = rng.standard_normal(2 * n).astype(dtype)
    else:
        info = np.iinfo(dtype)
        v = rng.integers(info.min, info.max, size=2 * n, endpoint=True).astype(dtype)
    v[:4] = extremes
    v.tofile(out + "/in." + name)
    if scale is None:
        expected = ((v.astype(np.float64) - 127.0) / 127.0).astype("<f4")
    else:
        expected = (v.astype(np.float64) / scale).astype("<f4")
    expected.tofile(out + "/expected." + name)
)";

    std::vector<complex_t> readAll(dsp::BasebandReader &reader, int chunk, std::vector<int> *sizes = nullptr)
    {
        std::vector<complex_t> all, buf(chunk);
        for (int guard = 0; guard < 100000 && !reader.is_eof(); guard++)
        {
            int n = reader.read_samples(buf.data(), chunk);
            if (sizes)
                sizes->push_back(n);
            all.insert(all.end(), buf.begin(), buf.begin() + n);
        }
        return all;
    }

    // Within one unit in the last place: VOLK multiplies by the reciprocal of the scale.
    void expectClose(const std::vector<complex_t> &got, const float *expected, size_t samples, const std::string &what)
    {
        ASSERT_EQ(got.size(), samples) << what;
        const float *g = (const float *)got.data();
        for (size_t i = 0; i < 2 * samples; i++)
            ASSERT_NEAR(g[i], expected[i], std::fabs(expected[i]) * FLT_EPSILON + FLT_MIN) << what << " value " << i;
    }
} // namespace

TEST(BasebandReader, RawFormatsMatchNumpy)
{
    TempDir dir;
    const int N = 3001;
    ASSERT_EQ(test_support::runProgram({"/usr/bin/python3", "-c", NUMPY_WRITER, dir.path, std::to_string(N)}).status, 0);
    for (const char *name : {"cf32", "cs32", "cs16", "cs8", "cu8"})
    {
        SCOPED_TRACE(name);
        BasebandType type;
        type.from_string(name);
        // A trailing partial sample is dropped.
        std::ofstream(dir.file(std::string("in.") + name), std::ios::binary | std::ios::app).write("\x01", 1);

        dsp::BasebandReader reader;
        reader.set_file(dir.file(std::string("in.") + name), type);
        EXPECT_EQ(reader.filesize, (uint64_t)N * type.bytes_per_sample() + 1);
        std::vector<int> sizes;
        auto got = readAll(reader, 1000, &sizes);
        EXPECT_EQ(sizes, (std::vector<int>{1000, 1000, 1000, 1}));
        EXPECT_EQ(reader.position, reader.filesize);
        std::string expected = test_support::readFile(dir.file(std::string("expected.") + name));
        expectClose(got, (const float *)expected.data(), N, name);
    }
    // The extreme values named by the format table.
    dsp::BasebandReader reader;
    complex_t s[2];
    reader.set_file(dir.file("in.cs8"), BasebandType(BasebandType::CS_8));
    reader.read_samples(s, 1);
    EXPECT_FLOAT_EQ(s[0].real, -1.007874f);
    reader.set_file(dir.file("in.cu8"), BasebandType(BasebandType::CU_8));
    reader.read_samples(s, 1);
    EXPECT_FLOAT_EQ(s[0].real, -1.0f);
    EXPECT_FLOAT_EQ(s[0].imag, 1.007874f);
    reader.set_file(dir.file("in.cs16"), BasebandType(BasebandType::CS_16));
    reader.read_samples(s, 1);
    EXPECT_FLOAT_EQ(s[0].real, -1.0000305f);
}

// Every byte value of cu8 reads as (value - 127) / 127 rounded once, on the vector path and
// on the portable one, and in a length that leaves a tail after the vector steps.
TEST(BasebandReader, Cu8EveryByteValueOnBothPaths)
{
    TempDir dir;
    std::string bytes;
    for (int round = 0; round < 2; round++)
        for (int v = 0; v < 256; v++)
            bytes.push_back((char)v);
    bytes += "\x05\xfa"; // 257 samples
    test_support::writeFile(dir.file("all.cu8"), bytes);
    for (bool simd : {true, false})
    {
        SCOPED_TRACE(simd ? "vector path" : "portable path");
        dsp::set_simd_kernels_enabled(simd);
        dsp::BasebandReader reader;
        reader.set_file(dir.file("all.cu8"), BasebandType(BasebandType::CU_8));
        auto got = readAll(reader, 1000);
        ASSERT_EQ(got.size(), bytes.size() / 2);
        const float *g = (const float *)got.data();
        for (size_t i = 0; i < bytes.size(); i++)
            ASSERT_EQ(g[i], (float)(((double)(uint8_t)bytes[i] - 127.0) / 127.0)) << i;
    }
    dsp::set_simd_kernels_enabled(true);
}

TEST(BasebandReader, PlaysOnlyTheDataChunkOfWavFiles)
{
    struct Case
    {
        const char *file;
        int type;
    };
    for (Case c : {Case{"sox_s16.wav", BasebandType::WAV_16}, Case{"ffmpeg_chunks_s16.wav", BasebandType::CS_16},
                   Case{"ffmpeg_rf64_s16.wav", BasebandType::WAV_16}, Case{"sox_f32.wav", BasebandType::CF_32},
                   Case{"sox_u8.wav", BasebandType::CU_8}})
    {
        SCOPED_TRACE(c.file);
        dsp::BasebandReader reader;
        reader.set_file(fixture(c.file), BasebandType(c.type));
        auto got = readAll(reader, 256);
        ASSERT_EQ(got.size(), (size_t)FIXTURE_FRAMES) << "header or trailing chunks played as samples";
        const float *g = (const float *)got.data();
        for (int n = 0; n < 2 * FIXTURE_FRAMES; n++)
        {
            float expected = c.type == BasebandType::CF_32 ? patternF32(n)
                             : c.type == BasebandType::CU_8 ? (float)(((double)patternU8(n) - 127.0) / 127.0)
                                                             : patternS16(n) / 32767.0f;
            ASSERT_NEAR(g[n], expected, 2e-7) << n;
        }
        // A seek to the start or a rewind comes back to the first sample, not the header.
        reader.seek_percent(0);
        complex_t first;
        ASSERT_EQ(reader.read_samples(&first, 1), 1);
        EXPECT_EQ(std::memcmp(&first, &got[0], 8), 0);
        reader.should_repeat = true;
        readAll(reader, 1000);
        ASSERT_EQ(reader.read_samples(&first, 1), 1);
        EXPECT_EQ(std::memcmp(&first, &got[0], 8), 0);
    }
}

TEST(BasebandReader, SeeksInWholePercentsOnSampleBoundaries)
{
    TempDir dir;
    std::vector<int16_t> values(2000);
    for (int i = 0; i < 2000; i++)
        values[i] = (int16_t)i;
    writeBytes(dir.file("ramp.cs16"), values.data(), values.size() * 2);
    dsp::BasebandReader reader;
    reader.set_file(dir.file("ramp.cs16"), BasebandType(BasebandType::CS_16));
    complex_t s;
    struct Case
    {
        float percent;
        int sample;
    };
    for (Case c : {Case{49.9f, 489}, Case{0, 0}, Case{100, 999}, Case{37.8f, 369}, Case{250, 999}, Case{-5, 0}})
    {
        reader.seek_percent(c.percent);
        ASSERT_EQ(reader.read_samples(&s, 1), 1) << c.percent;
        EXPECT_FLOAT_EQ(s.real * 32767.0f, 2.0f * c.sample) << c.percent;
    }
}

TEST(BasebandReader, FilesThatCannotBePlayedEndAtOnce)
{
    TempDir dir;
    writeText(dir.file("broken.wav"), "RIFF" + le<uint32_t>(30) + "WAVEdata" + le<uint32_t>(4) + "abcd");
    writeText(dir.file("bad.ziq"), "ZIQ_" + std::string(2, '\x01'));
    struct Case
    {
        std::string path;
        int type;
        const char *error;
    };
    for (const Case &c : {Case{dir.file("missing.cs16"), BasebandType::CS_16, "Could not open baseband file"},
                          Case{dir.file("broken.wav"), BasebandType::WAV_16, "no format chunk"},
                          Case{dir.file("bad.ziq"), BasebandType::ZIQ, "not a valid ZIQ file"}})
    {
        test_support::LogCapture log;
        dsp::BasebandReader reader;
        reader.set_file(c.path, BasebandType(c.type));
        EXPECT_TRUE(reader.is_eof()) << c.path;
        EXPECT_NE(reader.get_error().find(c.error), std::string::npos) << reader.get_error();
        complex_t s[4];
        EXPECT_EQ(reader.read_samples(s, 4), 0);
        reader.seek_percent(50);
        EXPECT_TRUE(reader.is_eof());
    }
    // An empty file ends after its first read.
    writeText(dir.file("empty.cf32"), "");
    dsp::BasebandReader reader;
    reader.set_file(dir.file("empty.cf32"), BasebandType());
    EXPECT_TRUE(readAll(reader, 16).empty());
}

TEST(BasebandReader, ZiqFilesDeliverExactlyWhatTheyHold)
{
    TempDir dir;
    const auto samples = ramp(5000);
    {
        std::ofstream out(dir.file("r.ziq"), std::ios::binary);
        ziq::ziq_writer w({true, 32, 1000000, "abc"}, out);
        std::vector<complex_t> copy = samples;
        w.write(copy.data(), (int)copy.size());
    }
    dsp::BasebandReader reader;
    reader.set_file(dir.file("r.ziq"), BasebandType(BasebandType::ZIQ, 32));
    std::vector<int> sizes;
    auto got = readAll(reader, 2048, &sizes);
    EXPECT_EQ(sizes, (std::vector<int>{2048, 2048, 904})) << "the last read is short, not padded with stale samples";
    ASSERT_EQ(got.size(), samples.size());
    EXPECT_EQ(std::memcmp(got.data(), samples.data(), samples.size() * 8), 0);
    reader.seek_percent(0);
    EXPECT_FALSE(reader.is_eof());
    EXPECT_EQ(readAll(reader, 4096).size(), samples.size());
}

// A recording damaged all through: a few lines say what it is, one how much more there is,
// and the reader keeps a count, not a list that grows with the file.
TEST(BasebandReader, DamageAllThroughIsLoggedInAFewLines)
{
    TempDir dir;
    const auto samples = ramp(1600);
    // 200 frames of 8 samples, every other one failing its checksum.
    std::string bytes = "ZIQ_" + le<uint8_t>(1) + le<uint8_t>(32) + le<uint64_t>(1000000) + le<uint64_t>(0);
    for (size_t i = 0; i < 200; i++)
    {
        std::string frame = test_support::zstdFrame(std::string((const char *)(samples.data() + 8 * i), 64));
        if (i % 2 == 1)
            frame.back() = (char)(frame.back() ^ 0x01);
        bytes += frame;
    }
    const std::string path = dir.file("worn.ziq");
    writeText(path, bytes);

    test_support::LogCapture log;
    dsp::BasebandReader reader;
    reader.set_file(path, BasebandType(BasebandType::ZIQ, 32));
    EXPECT_EQ(readAll(reader, 100).size(), samples.size());
    reader.seek_percent(0); // read again: nothing new to say
    EXPECT_EQ(readAll(reader, 100).size(), samples.size());
    EXPECT_NE(reader.get_read_failure().find("; and 97 more damaged frames after them"), std::string::npos);
    reader.close_file();
    EXPECT_EQ(log.count("The recording " + path + " is damaged: the checksum of the compressed frame", slog::LOG_ERROR), 3) << log.all();
    EXPECT_EQ(log.count("The recording " + path + " is damaged in 97 more frames after those above", slog::LOG_ERROR), 1) << log.all();
    EXPECT_EQ(log.count("is damaged"), 4) << log.all();

    std::ifstream in(path, std::ios::binary);
    ziq::ziq_reader direct(in);
    std::vector<complex_t> buf(4096);
    EXPECT_EQ(direct.read(buf.data(), (int)buf.size()), (int)samples.size());
    EXPECT_EQ(direct.read_failure_count(), 100u);
    EXPECT_EQ(direct.read_failures().size(), ziq::ziq_reader::SPELLED_OUT);
}

TEST(BasebandReader, NamedPipeIsReadWithoutLookingForAHeader)
{
    TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    dsp::BasebandReader reader;
    reader.set_file(fixture("sox_s16.wav"), BasebandType(BasebandType::CS_16)); // had a header

    // Bytes of no header are samples in a pipe.
    std::string payload = "RIFX" + std::string(996, '\x11');
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary).write(payload.data(), (std::streamsize)payload.size()); });
    reader.set_file(fifo, BasebandType(BasebandType::CS_8));
    EXPECT_EQ(reader.filesize, 1u);
    auto got = readAll(reader, 128);
    writer.join();
    ASSERT_EQ(got.size(), 500u);
    EXPECT_FLOAT_EQ(got[0].real, 'R' / 127.0f);
    EXPECT_FLOAT_EQ(got[0].imag, 'I' / 127.0f);
    EXPECT_FLOAT_EQ(got[1].imag, 'X' / 127.0f);
}

namespace
{
    // A WAV header with the given RIFF and data sizes: 16-bit stereo at 1 MS/s, data from byte 44.
    std::string wavHeader(uint32_t riff_size, uint32_t data_size)
    {
        return "RIFF" + le<uint32_t>(riff_size) + "WAVEfmt " + le<uint32_t>(16) + le<uint16_t>(1) + le<uint16_t>(2) + le<uint32_t>(1000000) +
               le<uint32_t>(4000000) + le<uint16_t>(4) + le<uint16_t>(16) + "data" + le<uint32_t>(data_size);
    }

    std::string demoRecording() { return std::string(TESSARY_SOURCE_DIR) + "/resources/recordings/ccsds_qpsk_demo.wav"; }

    // The sample bytes of the shipped demonstration recording.
    std::string demoSampleBytes()
    {
        const std::string path = demoRecording();
        const wav::Layout layout = wav::readLayout(path);
        if (!layout.valid)
            return "";
        return test_support::readFile(path).substr(layout.data_offset, layout.data_size);
    }
} // namespace

// A recording streamed into a pipe and kept in a file states 0xFFFFFFFF for its sizes; one
// whose writer was killed may state 0. Either runs to the end of the file, past 4 GiB too:
// a sparse file of a header, a hole of 4 GiB of silence and the demonstration recording.
TEST(BasebandReader, AWavWithoutItsSizesIsReadToItsEndPast4GiB)
{
    TempDir dir;
    const std::string tail = demoSampleBytes();
    ASSERT_GT(tail.size(), 1000000u);
    ASSERT_EQ(tail.size() % 4, 0u);
    const uint64_t hole = 1ull << 32;
    std::vector<complex_t> alone;
    {
        dsp::BasebandReader reader;
        reader.set_file(demoRecording(), BasebandType(BasebandType::WAV_16));
        alone = readAll(reader, 1 << 16);
    }
    ASSERT_EQ(alone.size(), tail.size() / 4);
    const std::string path = dir.file("long.wav");

    struct Case
    {
        const char *name;
        uint32_t riff_size, data_size;
    };
    for (const Case &c : {Case{"streamed", 0xFFFFFFFF, 0xFFFFFFFF}, Case{"never completed", 0, 0}, Case{"a streamed data size", 36, 0xFFFFFFFF}})
    {
        SCOPED_TRACE(c.name);
        {
            const std::string header = wavHeader(c.riff_size, c.data_size);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            const bool written = ::pwrite(fd, header.data(), header.size(), 0) == (ssize_t)header.size() &&
                                 ::pwrite(fd, tail.data(), tail.size(), (off_t)(44 + hole)) == (ssize_t)tail.size();
            struct stat st;
            const bool sparse = ::fstat(fd, &st) == 0 && (uint64_t)st.st_blocks * 512 < 64u << 20;
            ::close(fd);
            if (!written || !sparse)
            {
                std::filesystem::remove(path);
                GTEST_SKIP() << "the temporary folder's file system takes no sparse file beyond 4 GiB";
            }
        }
        const wav::Layout layout = wav::readLayout(path);
        ASSERT_TRUE(layout.valid) << layout.error;
        EXPECT_EQ(layout.data_offset, 44u);
        EXPECT_EQ(layout.data_size, hole + tail.size());

        dsp::BasebandReader reader;
        reader.set_file(path, BasebandType(BasebandType::WAV_16));
        ASSERT_EQ(reader.get_error(), "");
        // 99 % of the samples lies in the hole, 1 % (about 43 MB of silence) before the recording.
        reader.seek_percent(99);
        EXPECT_GT(reader.position, 44 + hole * 98 / 100);
        EXPECT_LT(reader.position, 44 + hole);
        // The silence is counted, not kept; the last of it is kept with what follows.
        const uint64_t silence = (44 + hole - reader.position) / 4;
        std::vector<complex_t> buf(1 << 16);
        for (uint64_t passed = 0; passed + 1 < silence;)
        {
            const int n = reader.read_samples(buf.data(), (int)std::min<uint64_t>(buf.size(), silence - 1 - passed));
            ASSERT_GT(n, 0) << "the reader stopped in the silence, " << passed << " samples on";
            passed += (uint64_t)n;
        }
        const std::vector<complex_t> got = readAll(reader, 1 << 16);
        ASSERT_EQ(got.size(), 1 + tail.size() / 4) << "the samples past 4 GiB are delivered";
        EXPECT_EQ(reader.position, 44 + hole + tail.size());
        EXPECT_EQ(got[0].real, 0.0f);
        // As the recording plays alone (within the unit in the last place a conversion's tail may differ by).
        expectClose(std::vector<complex_t>(got.begin() + 1, got.end()), (const float *)alone.data(), alone.size(), "the recording past 4 GiB");
        std::filesystem::remove(path);
    }
}

// Through a pipe the header's sizes are never a length: a stream's writer cannot come back to
// them. 0, 0xFFFFFFFF and sox's placeholder all run to the end of the stream.
TEST(BasebandReader, AWavThroughAPipeIsReadToTheEndOfTheStream)
{
    TempDir dir;
    std::string samples;
    for (int i = 0; i < 3000; i++)
        samples += le<int16_t>((int16_t)(i * 7 - 9000)) + le<int16_t>((int16_t)(12000 - i * 5));
    struct Case
    {
        const char *name;
        std::string header;
    };
    const Case cases[] = {
        {"0xFFFFFFFF", wavHeader(0xFFFFFFFF, 0xFFFFFFFF)},
        {"0", wavHeader(0, 0)},
        {"sox's placeholder", wavHeader(0x7FFFF024, 0x7FFFF000)},
        {"the RF64 form", "RF64" + le<uint32_t>(0xFFFFFFFF) + "WAVEds64" + le<uint32_t>(28) + le<uint64_t>(0) + le<uint64_t>(0) + le<uint64_t>(0) +
                              le<uint32_t>(0) + wavHeader(0, 0xFFFFFFFF).substr(12)},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string fifo = dir.file(std::string("pipe-") + std::to_string(&c - cases));
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const std::string bytes = c.header + samples;
        std::thread writer([&] { std::ofstream(fifo, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size()); });
        dsp::BasebandReader reader;
        reader.set_file(fifo, BasebandType(BasebandType::CS_16));
        const std::vector<complex_t> got = readAll(reader, 1000);
        writer.join();
        EXPECT_EQ(reader.get_error(), "");
        ASSERT_EQ(got.size(), samples.size() / 4);
        EXPECT_EQ(got.front().real, -9000 / 32767.0f);
        EXPECT_EQ(got.back().imag, (12000 - 2999 * 5) / 32767.0f);
    }
}

// sox streams a WAV stating 0x7FFFF000 bytes of data, and a RIFF size that ends with them: a
// recording streamed for longer holds more, which is played to the end. Where a true RIFF size
// holds a chunk after that much data, the size is a length, and the chunk is no sample. Sparse
// files of either, read from 99 % on.
TEST(BasebandReader, SoxsStreamedSizeRunsToTheEndUnlessAChunkFollowsIt)
{
    TempDir dir;
    const uint64_t stated_end = 44 + (uint64_t)wav::STREAMED_SIZE;
    const std::string last = le<int16_t>(1000) + le<int16_t>(-1000), list = "LIST" + le<uint32_t>(4) + "INFO";
    std::string more;
    for (int i = 1; i <= 8; i++)
        more += le<int16_t>((int16_t)(2000 + i)) + le<int16_t>((int16_t)-i);
    struct Case
    {
        const char *name;
        uint32_t riff_size;
        std::string after; // what follows the stated data
        uint64_t end;      // where the samples end
        int16_t last_i;    // the last sample's I
    };
    const Case cases[] = {
        {"streamed longer than it states", 36 + wav::STREAMED_SIZE, more, stated_end + more.size(), 2008},
        {"a LIST chunk after exactly that much data", 36 + wav::STREAMED_SIZE + (uint32_t)list.size(), list, stated_end, 1000},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("long.wav"), header = wavHeader(c.riff_size, wav::STREAMED_SIZE), tail = last + c.after;
        {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ASSERT_GE(fd, 0);
            const bool written = ::pwrite(fd, header.data(), header.size(), 0) == (ssize_t)header.size() &&
                                 ::pwrite(fd, tail.data(), tail.size(), (off_t)(stated_end - last.size())) == (ssize_t)tail.size();
            struct stat st;
            const bool sparse = ::fstat(fd, &st) == 0 && (uint64_t)st.st_blocks * 512 < 64u << 20;
            ::close(fd);
            if (!written || !sparse)
                GTEST_SKIP() << "the temporary folder's file system takes no sparse file of 2 GiB";
        }
        const wav::Layout layout = wav::readLayout(path);
        ASSERT_TRUE(layout.valid) << layout.error;
        EXPECT_EQ(layout.data_offset + layout.data_size, c.end);

        dsp::BasebandReader reader;
        reader.set_file(path, BasebandType(BasebandType::WAV_16));
        reader.seek_percent(99);
        const uint64_t from = reader.position;
        const std::vector<complex_t> got = readAll(reader, 1 << 16);
        ASSERT_EQ(got.size(), (c.end - from) / 4);
        EXPECT_EQ(got.back().real, c.last_i / 32767.0f);
        EXPECT_EQ(reader.position, c.end);
    }
}

// A WAV's stated sizes mean the same through a pipe as in a file: a length ends the samples
// there, whatever follows (a LIST chunk, more samples); a placeholder runs to the end. The same
// bytes give the same samples both ways.
TEST(BasebandReader, AWavGivesTheSameSamplesThroughAPipeAsFromItsFile)
{
    TempDir dir;
    std::string samples;
    for (int i = 0; i < 3000; i++)
        samples += le<int16_t>((int16_t)(i * 7 - 9000)) + le<int16_t>((int16_t)(12000 - i * 5));
    const uint32_t all = (uint32_t)samples.size(), half = all / 2;
    const std::string list = "LIST" + le<uint32_t>(4) + "INFO", more = std::string(800, '\x55');
    auto rf64 = [&](uint64_t data_size) {
        return "RF64" + le<uint32_t>(0xFFFFFFFF) + "WAVEds64" + le<uint32_t>(28) + le<uint64_t>(data_size + 72) + le<uint64_t>(data_size) +
               le<uint64_t>(data_size / 4) + le<uint32_t>(0) + wavHeader(0, 0xFFFFFFFF).substr(12);
    };
    struct Case
    {
        const char *name;
        std::string bytes;
        size_t samples; // expected both ways
    };
    const Case cases[] = {
        {"half its samples stated", wavHeader(36 + half, half) + samples, half / 4},
        {"a LIST chunk after the data", wavHeader(36 + all + (uint32_t)list.size(), all) + samples + list, all / 4},
        {"other samples after the data", wavHeader(36 + all, all) + samples + more, all / 4},
        {"RF64, its size in ds64, a LIST chunk after", rf64(half) + samples.substr(0, half) + list, half / 4},
        {"0: to the end", wavHeader(0, 0) + samples + more, (all + more.size()) / 4},
        {"0xFFFFFFFF: to the end", wavHeader(0xFFFFFFFF, 0xFFFFFFFF) + samples + more, (all + more.size()) / 4},
        {"sox's streamed size: to the end", wavHeader(36 + wav::STREAMED_SIZE, wav::STREAMED_SIZE) + samples + more, (all + more.size()) / 4},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("rec.wav");
        writeText(path, c.bytes);
        dsp::BasebandReader from_file;
        from_file.set_file(path, BasebandType(BasebandType::WAV_16));
        const std::vector<complex_t> filed = readAll(from_file, 1000);

        // The whole input in the pipe before it is read, as `cat rec.wav |` leaves it.
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ASSERT_GE(::fcntl(ends[1], F_GETPIPE_SZ), (int)c.bytes.size());
        ASSERT_EQ(::write(ends[1], c.bytes.data(), c.bytes.size()), (ssize_t)c.bytes.size());
        ::close(ends[1]);
        dsp::BasebandReader through_pipe;
        through_pipe.set_file("/proc/self/fd/" + std::to_string(ends[0]), BasebandType(BasebandType::WAV_16));
        const std::vector<complex_t> piped = readAll(through_pipe, 1000);
        ::close(ends[0]);

        EXPECT_EQ(from_file.get_error(), "");
        EXPECT_EQ(through_pipe.get_error(), "");
        EXPECT_EQ(filed.size(), c.samples);
        EXPECT_EQ(piped.size(), filed.size());
        if (piped.size() == filed.size())
            EXPECT_EQ(std::memcmp(piped.data(), filed.data(), filed.size() * sizeof(complex_t)), 0);
        if (!filed.empty())
            EXPECT_EQ(filed.front().real, -9000 / 32767.0f);
    }
}

namespace
{
    // What a reader made of a recording: its error (the recording's path written as "<in>")
    // and its samples.
    struct Outcome
    {
        std::string error;
        std::vector<complex_t> samples;
        std::string unplayable; // why_unplayable() once read to the end (not compared by ==)
        bool operator==(const Outcome &o) const
        {
            return error == o.error && samples.size() == o.samples.size() &&
                   std::memcmp(samples.data(), o.samples.data(), samples.size() * sizeof(complex_t)) == 0;
        }
    };

    Outcome playAt(const std::string &path, BasebandType type)
    {
        dsp::BasebandReader reader;
        reader.set_file(path, type);
        Outcome o;
        o.samples = readAll(reader, 64);
        o.error = reader.get_error();
        o.unplayable = reader.why_unplayable();
        for (std::string *text : {&o.error, &o.unplayable})
            for (size_t at = text->find(path); at != std::string::npos; at = text->find(path))
                text->replace(at, path.size(), "<in>");
        return o;
    }

    std::ostream &operator<<(std::ostream &out, const Outcome &o) { return out << "\"" << o.error << "\", " << o.samples.size() << " samples"; }

    // The same bytes from a file, through a pipe (the whole input waiting in it, as `head -c N
    // rec.wav |` leaves it) and through a named pipe written by another thread.
    struct ThreeWays
    {
        Outcome file, pipe, named_pipe;
    };

    ThreeWays playThreeWays(const TempDir &dir, const std::string &bytes, BasebandType type)
    {
        ThreeWays r;
        const std::string file = dir.file("rec");
        writeText(file, bytes);
        r.file = playAt(file, type);

        int ends[2];
        if (::pipe(ends) != 0 || ::fcntl(ends[1], F_GETPIPE_SZ) < (int)bytes.size() ||
            ::write(ends[1], bytes.data(), bytes.size()) != (ssize_t)bytes.size())
            throw std::runtime_error("the bytes do not fit a pipe");
        ::close(ends[1]);
        r.pipe = playAt("/proc/self/fd/" + std::to_string(ends[0]), type);
        ::close(ends[0]);

        const std::string fifo = dir.file("fifo");
        std::filesystem::remove(fifo);
        if (mkfifo(fifo.c_str(), 0600) != 0)
            throw std::runtime_error("no named pipe");
        // One write of fewer than PIPE_BUF bytes: all in the pipe before the reader sees any.
        std::thread writer([&] {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0 && !bytes.empty() && ::write(fd, bytes.data(), bytes.size()) < 0)
                std::perror("write");
            if (fd >= 0)
                ::close(fd);
        });
        r.named_pipe = playAt(fifo, type);
        writer.join();
        return r;
    }
} // namespace

// A header cut anywhere before its samples is refused, from a file, through a pipe and through
// a named pipe alike and in the same words; from the first sample on, the three give the same
// samples. Cut within its first 12 bytes, it is "too short for a WAV header", an empty input
// declared WAV too; one declared as bare samples holds them. ZIQ headers are cut the same way.
TEST(BasebandReader, AHeaderCutShortIsRefusedAlikeFromAFileAndThroughPipes)
{
    TempDir dir;
    std::string samples;
    for (int i = 0; i < 4; i++)
        samples += le<int16_t>((int16_t)(1000 * i - 1500)) + le<int16_t>((int16_t)(700 - 300 * i));
    const std::string fmt16 = "fmt " + le<uint32_t>(16) + wavHeader(0, 0).substr(20, 16);
    // WAVE_FORMAT_EXTENSIBLE: 40 bytes, PCM named by its sub-format GUID.
    const std::string extensible = "fmt " + le<uint32_t>(40) + le<uint16_t>(0xFFFE) + le<uint16_t>(2) + le<uint32_t>(1000000) +
                                   le<uint32_t>(4000000) + le<uint16_t>(4) + le<uint16_t>(16) + le<uint16_t>(22) + le<uint16_t>(16) +
                                   le<uint32_t>(3) + le<uint16_t>(1) + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    const std::string data = "data" + le<uint32_t>((uint32_t)samples.size());
    struct Header
    {
        const char *name;
        std::string bytes; // up to the first sample
        BasebandType type;
        const char *kind;  // "WAV", "RF64"; nullptr for ZIQ
    };
    const Header headers[] = {
        {"canonical WAV", wavHeader(36 + (uint32_t)samples.size(), (uint32_t)samples.size()), BasebandType(BasebandType::WAV_16), "WAV"},
        {"canonical WAV declared cs16", wavHeader(36 + (uint32_t)samples.size(), (uint32_t)samples.size()), BasebandType(BasebandType::CS_16), "WAV"},
        {"RF64", "RF64" + le<uint32_t>(0xFFFFFFFF) + "WAVEds64" + le<uint32_t>(28) + le<uint64_t>(72 + samples.size()) + le<uint64_t>(samples.size()) +
                     le<uint64_t>(samples.size() / 4) + le<uint32_t>(0) + fmt16 + "data" + le<uint32_t>(0xFFFFFFFF),
         BasebandType(BasebandType::WAV_16), "RF64"},
        {"extensible, a JUNK and an odd LIST chunk first",
         "RIFF" + le<uint32_t>(0) + "WAVEJUNK" + le<uint32_t>(6) + "junk!!" + extensible + "LIST" + le<uint32_t>(5) + "INFOx" + std::string(1, '\0') + data,
         BasebandType(BasebandType::CS_16), "WAV"},
        {"ZIQ", "ZIQ_" + le<uint8_t>(0) + le<uint8_t>(16) + le<uint64_t>(1000000) + le<uint64_t>(5) + "hello", BasebandType(BasebandType::ZIQ, 16), nullptr},
    };
    for (const Header &h : headers)
    {
        const std::string whole = h.bytes + samples;
        for (size_t cut = 0; cut <= whole.size(); cut++)
        {
            SCOPED_TRACE(std::string(h.name) + " cut to " + std::to_string(cut) + " bytes");
            test_support::LogCapture quiet;
            const ThreeWays got = playThreeWays(dir, whole.substr(0, cut), h.type);
            EXPECT_EQ(got.pipe, got.file);
            EXPECT_EQ(got.named_pipe, got.file);
            if (cut >= h.bytes.size())
            {
                EXPECT_EQ(got.file.error, "");
                EXPECT_EQ(got.file.samples.size(), (cut - h.bytes.size()) / 4);
            }
            else if (h.kind == nullptr)
                EXPECT_NE(got.file.error, "");
            else if (cut < 4 && h.type.type != BasebandType::WAV_16)
                EXPECT_EQ(got.file, Outcome()) << "bare samples, none whole";
            else if (cut < 12)
                EXPECT_EQ(got.file.error, std::string("Unusable ") + (cut < 4 ? "WAV" : h.kind) + " header in <in>: File is too short for a WAV header");
            else
                EXPECT_EQ(got.file.error.rfind(std::string("Unusable ") + h.kind + " header in <in>: ", 0), 0u) << got.file.error;
        }
    }

    // The tag marks a header: a RIFF file of another form is refused by it, naming the file,
    // never played as samples with its header among them; the same every way, whatever the
    // format declared.
    for (const std::string &tag : {std::string("RIFF"), std::string("RF64")})
        for (const BasebandType &type : {BasebandType(BasebandType::WAV_16), BasebandType(BasebandType::CS_16), BasebandType(BasebandType::CS_8)})
        {
            SCOPED_TRACE(tag + " AVI declared " + std::string(type));
            const ThreeWays got = playThreeWays(dir, tag + le<uint32_t>(4) + "AVI " + samples, type);
            EXPECT_EQ(got.file.error, "Unusable " + std::string(tag == "RIFF" ? "WAV" : "RF64") + " header in <in>: RIFF file is not a WAVE file");
            EXPECT_TRUE(got.file.samples.empty());
            EXPECT_EQ(got.pipe, got.file);
            EXPECT_EQ(got.named_pipe, got.file);
        }

    // Bytes of no header hold bare samples, alike every way.
    for (const std::string &bytes : {std::string("RIFX") + samples, std::string("WAVE") + samples, std::string("\x10\x00\x20\x00", 4)})
    {
        const ThreeWays got = playThreeWays(dir, bytes, BasebandType(BasebandType::WAV_16));
        EXPECT_EQ(got.file.error, "");
        EXPECT_EQ(got.file.samples.size(), bytes.size() / 4);
        EXPECT_EQ(got.pipe, got.file);
        EXPECT_EQ(got.named_pipe, got.file);
    }
}

// A file, a pipe or a named pipe without one whole sample is refused in the same words once
// read, each naming what was read; a stream says nothing before it ended, when it may still
// bring samples.
TEST(BasebandReader, AnInputWithoutASampleIsRefusedInTheSameWordsEveryWay)
{
    TempDir dir;
    struct Case
    {
        const char *name;
        std::string bytes;
        BasebandType type;
        std::string words; // after "<in> holds no samples: "; empty: it plays
    };
    const Case cases[] = {
        {"nothing", "", BasebandType(BasebandType::CS_16), "it is empty"},
        {"three bytes of cs16", "\x01\x02\x03", BasebandType(BasebandType::CS_16), "it ends inside its first sample (3 of the 4 bytes a cs16 sample takes)"},
        {"a WAV header alone", wavHeader(36, 0), BasebandType(BasebandType::WAV_16), "its WAV header is followed by none"},
        {"a ZIQ header alone", "ZIQ_" + le<uint8_t>(1) + le<uint8_t>(16) + le<uint64_t>(1000000) + le<uint64_t>(0), BasebandType(BasebandType::ZIQ, 16),
         "its ZIQ header is followed by none"},
        {"one whole sample", "\x01\x02\x03\x04", BasebandType(BasebandType::CS_16), ""},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        test_support::LogCapture quiet;
        const ThreeWays got = playThreeWays(dir, c.bytes, c.type);
        const std::string words = c.words.empty() ? "" : "<in> holds no samples: " + c.words;
        EXPECT_EQ(got.file.unplayable, words);
        EXPECT_EQ(got.pipe.unplayable, words);
        EXPECT_EQ(got.named_pipe.unplayable, words);
        EXPECT_EQ(got.file.error, "");
        EXPECT_EQ(got.pipe, got.file);

        // A header that came whole through a stream its writer still holds open may be
        // followed by samples yet: nothing to say before the stream ends.
        if (c.bytes.size() < 12)
            continue; // its first bytes are read as it is opened: only its end lets that return
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ASSERT_EQ(::write(ends[1], c.bytes.data(), c.bytes.size()), (ssize_t)c.bytes.size());
        const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
        dsp::BasebandReader reader;
        reader.set_file(path, c.type);
        EXPECT_EQ(reader.why_unplayable(), "");
        ::close(ends[1]);
        readAll(reader, 64);
        EXPECT_EQ(reader.why_unplayable(), c.words.empty() ? "" : path + " holds no samples: " + c.words);
        ::close(ends[0]);
    }
}

namespace
{
    // Samples no compressor shrinks much, so a reader must go back to the disk for them.
    std::vector<complex_t> noise(size_t n)
    {
        std::mt19937 rng(31);
        std::uniform_real_distribution<float> u(-0.9f, 0.9f);
        std::vector<complex_t> v(n);
        for (auto &x : v)
            x = complex_t(u(rng), u(rng));
        return v;
    }

    std::string cs16Bytes(const std::vector<complex_t> &v)
    {
        std::string bytes;
        for (const complex_t &x : v)
            bytes += le<int16_t>((int16_t)std::lround(x.real * 32767)) + le<int16_t>((int16_t)std::lround(x.imag * 32767));
        return bytes;
    }

    std::string ziqOf(const std::vector<complex_t> &v, bool compressed, int depth, bool ended)
    {
        ziq::ziq_cfg cfg;
        cfg.is_compressed = compressed;
        cfg.bits_per_sample = (uint8_t)depth;
        cfg.samplerate = 1000000;
        if (!ended)
        {
            std::string raw;
            for (const complex_t &x : v)
                raw += le<int16_t>((int16_t)std::lround(x.real * 32767)) + le<int16_t>((int16_t)std::lround(x.imag * 32767));
            return "ZIQ_" + le<uint8_t>(1) + le<uint8_t>(16) + le<uint64_t>(1000000) + le<uint64_t>(0) + test_support::zstdFlushedNeverEnded(raw);
        }
        std::ostringstream out;
        ziq::ziq_writer writer(cfg, out);
        std::vector<complex_t> copy = v;
        for (size_t i = 0; i < copy.size(); i += 8192)
            writer.write(copy.data() + i, (int)std::min<size_t>(8192, copy.size() - i));
        writer.close();
        return out.str();
    }
} // namespace

// A disk that fails part-way (Input/output error, from the kernel) is not the end of the
// recording: every format says so, naming the file, after the samples read before it, with
// no word of an end, a cut or damage it did not see; through a named pipe as well.
TEST(BasebandReader, AReadThatFailsIsToldFromTheEndOfTheFile)
{
    if (!test_support::readsCanBeFailed())
        GTEST_SKIP() << "this kernel does not let a process filter its own reads (seccomp), which the failing disk is made of";
    TempDir dir;
    const std::vector<complex_t> samples = noise(300000); // 1.2 MB of cs16: many reads
    const std::string cs16 = cs16Bytes(samples);
    struct Case
    {
        const char *name;
        std::string bytes;
        BasebandType type;
        bool named_pipe = false;
    };
    const Case cases[] = {
        {"cs16", cs16, BasebandType(BasebandType::CS_16)},
        {"cf32", std::string((const char *)samples.data(), samples.size() * sizeof(complex_t)), BasebandType(BasebandType::CF_32)},
        {"WAV", wavHeader(36 + (uint32_t)cs16.size(), (uint32_t)cs16.size()) + cs16, BasebandType(BasebandType::WAV_16)},
        {"ZIQ, compressed", ziqOf(samples, true, 16, true), BasebandType(BasebandType::ZIQ, 16)},
        {"ZIQ, compressed, never ended", ziqOf(samples, true, 16, false), BasebandType(BasebandType::ZIQ, 16)},
        {"ZIQ, raw", ziqOf(samples, false, 8, true), BasebandType(BasebandType::ZIQ, 8)},
        {"cs16 through a named pipe", cs16, BasebandType(BasebandType::CS_16), true},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        // What the whole recording gives, read from its file as it should be.
        const std::string file = dir.file("rec");
        writeText(file, c.bytes);
        std::vector<complex_t> whole;
        {
            dsp::BasebandReader clean;
            clean.set_file(file, c.type);
            whole = readAll(clean, 4096);
            ASSERT_EQ(clean.get_error(), "");
        }
        ASSERT_EQ(whole.size(), samples.size());
        const std::string path = c.named_pipe ? dir.file("rec.fifo") : file;
        if (c.named_pipe)
        {
            std::filesystem::remove(path);
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        }

        const test_support::ChildReport report = test_support::reportOfChild([&]() -> std::string {
            std::signal(SIGPIPE, SIG_IGN); // the writer below outlives the reader
            if (c.named_pipe)
                std::thread([path, bytes = c.bytes] {
                    std::ofstream(path, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
                }).detach();
            test_support::LogCapture log;
            dsp::BasebandReader reader;
            reader.set_file(path, c.type);
            std::vector<complex_t> got(4096);
            if (reader.read_samples(got.data(), 4096) != 4096)
                return "the first samples did not come: " + reader.get_error();
            if (!test_support::failReadsOf(test_support::descriptorOf(path)))
                return "no filter";
            std::vector<complex_t> rest = readAll(reader, 4096);
            got.insert(got.end(), rest.begin(), rest.end());
            std::string found;
            if (reader.get_error() != "Could not read " + path + ": Input/output error")
                found += "error \"" + reader.get_error() + "\"; ";
            if (!reader.is_eof())
                found += "not at its end; ";
            if (got.size() >= whole.size())
                found += "every sample came; ";
            else
                // Within a unit in the last place: VOLK converts the tail of a read apart.
                for (size_t i = 0; i < got.size(); i++)
                    if (std::fabs(got[i].real - whole[i].real) > FLT_EPSILON || std::fabs(got[i].imag - whole[i].imag) > FLT_EPSILON)
                    {
                        found += "other samples than the recording's from sample " + std::to_string(i) + "; ";
                        break;
                    }
            complex_t more;
            if (reader.read_samples(&more, 1) != 0)
                found += "read on after the failure; ";
            const std::string said = log.all();
            for (const char *wrong : {"stops at byte", "is damaged", "header states", "holds no samples"})
                if (said.find(wrong) != std::string::npos)
                    found += std::string("said \"") + wrong + "\"; ";
            if (log.count(reader.get_error(), slog::LOG_ERROR) != 1)
                found += "the failure was not said once: " + said;
            return found;
        });
        ASSERT_TRUE(report.ended) << report.said;
        EXPECT_EQ(report.said, "");
    }
}

// A ZIQ stream that stops without its end, read through a named pipe by a player that asks on
// at the end (as a looping source does, which cannot rewind a pipe): its end is warned about
// once and stays an end, never turned into damage by the asking.
TEST(BasebandReader, AnUnendedZiqThroughANamedPipeStaysEndedWhenAskedOn)
{
    TempDir dir;
    const std::vector<complex_t> samples = noise(20000);
    const std::string bytes = ziqOf(samples, true, 16, false);
    const std::string fifo = dir.file("zf");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size()); });
    test_support::LogCapture log;
    dsp::BasebandReader reader;
    reader.set_file(fifo, BasebandType(BasebandType::ZIQ, 16));
    EXPECT_EQ(readAll(reader, 4096).size(), samples.size());
    writer.join();
    complex_t more[16];
    for (int ask = 0; ask < 40; ask++)
        EXPECT_EQ(reader.read_samples(more, 16), 0);
    reader.close_file();
    EXPECT_EQ(reader.get_read_failure(), "");
    EXPECT_EQ(log.count("is damaged"), 0) << log.all();
    EXPECT_EQ(log.count("stops at byte " + std::to_string(bytes.size()) + " without the end of its compressed stream"), 1) << log.all();
}

// A file cut by someone while it is read (smaller than when it was opened) ends early, and the
// reader says once that it shrank, naming both sizes, in every format: for a WAV this is the
// reason (not that its header states more), for a ZIQ that the samples stop (not that its
// stream lacks its end). The same bytes that were there all along give no word.
TEST(BasebandReader, AFileThatShrinksWhileItIsReadIsSaidToHaveShrunk)
{
    TempDir dir;
    const auto samples = ramp(40000);
    std::vector<int16_t> values(2 * samples.size());
    for (size_t i = 0; i < samples.size(); i++)
        values[2 * i] = (int16_t)(samples[i].real * 30000), values[2 * i + 1] = (int16_t)(samples[i].imag * 30000);
    const std::string cs16((const char *)values.data(), values.size() * 2);
    auto wavHeader = [](uint32_t bytes) {
        return "RIFF" + le<uint32_t>(36 + bytes) + "WAVE" + "fmt " + le<uint32_t>(16) + le<uint16_t>(1) + le<uint16_t>(2) + le<uint32_t>(1000000) +
               le<uint32_t>(4000000) + le<uint16_t>(4) + le<uint16_t>(16) + "data" + le<uint32_t>(bytes);
    };
    auto writeZiqOf = [&](const std::string &path, bool compressed) {
        std::ofstream out(path, std::ios::binary);
        ziq::ziq_writer w({compressed, 16, 1000000, ""}, out);
        std::vector<complex_t> copy = samples;
        w.write(copy.data(), (int)copy.size());
    };
    struct Case
    {
        const char *name;
        std::string file;
        BasebandType type;
    };
    writeText(dir.file("r.cs16"), cs16);
    writeText(dir.file("r.wav"), wavHeader((uint32_t)cs16.size()) + cs16);
    writeZiqOf(dir.file("raw.ziq"), false);
    writeZiqOf(dir.file("zstd.ziq"), true);
    const Case cases[] = {
        {"raw cs16", dir.file("r.cs16"), BasebandType(BasebandType::CS_16)},
        {"a WAV", dir.file("r.wav"), BasebandType(BasebandType::WAV_16)},
        {"a raw ZIQ", dir.file("raw.ziq"), BasebandType(BasebandType::ZIQ, 16)},
        {"a compressed ZIQ", dir.file("zstd.ziq"), BasebandType(BasebandType::ZIQ, 16)},
    };
    for (const Case &c : cases)
    {
        for (bool cut : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (cut ? ", cut while it is read" : ", as it was"));
            const std::string path = dir.file("shrinking");
            std::filesystem::copy_file(c.file, path, std::filesystem::copy_options::overwrite_existing);
            const uint64_t opened = fileSize(path), kept = opened / 2;
            test_support::LogCapture log;
            dsp::BasebandReader reader;
            reader.set_file(path, c.type);
            std::vector<complex_t> buf(4096);
            ASSERT_EQ(reader.read_samples(buf.data(), 4096), 4096);
            if (cut)
                std::filesystem::resize_file(path, kept);
            const size_t got = 4096 + readAll(reader, 4096).size();
            reader.close_file();
            const std::string said = path + " shrank to " + std::to_string(kept) + " bytes while it was read, below the " + std::to_string(opened) +
                                     " bytes it held when it was opened: its last samples are missing";
            EXPECT_EQ(log.count("The recording " + said, slog::LOG_WARN), cut ? 1 : 0) << log.all();
            EXPECT_EQ(log.count("The recording "), cut ? 1 : 0) << "one word, the one that explains: " << log.all();
            if (!cut)
                EXPECT_EQ(got, samples.size());
            else
                EXPECT_LT(got, samples.size());
        }
    }
}

namespace
{
    // What a reader of `path` as `type`, its file's reads made as `reads` says, delivers
    // through a playback's moves: reads of every size a caller asks (one sample to more than a
    // helper's answer holds), going round the file twice, with seeks between; and its error.
    std::string playedBy(dsp::FileReads reads, const std::string &path, BasebandType type, size_t samples)
    {
        dsp::BasebandReader reader;
        reader.set_file(path, type, nullptr, reads);
        reader.should_repeat = true;
        std::string played;
        std::vector<complex_t> buf(200000);
        const int sizes[] = {1, 7, 8193, 50000, 200000};
        for (size_t delivered = 0, turn = 0; delivered < 2 * samples + 12345 && turn < 10000; turn++)
        {
            if (turn == 5)
                reader.seek_percent(37.8f);
            if (turn == 9)
                reader.seek_percent(0);
            const int got = reader.read_samples(buf.data(), sizes[turn % 5]);
            played.append((const char *)buf.data(), (size_t)got * sizeof(complex_t));
            played += "|" + std::to_string(got) + "|";
            delivered += (size_t)got;
        }
        return played + reader.get_error();
    }
} // namespace

// A recording read by a helper process (as the file source reads one, so that a file system
// holding a read holds the helper, not the program) gives every sample its own reads give, in
// every format, through reads of every size, seeks and rounds of the file.
TEST(BasebandReader, AFileReadByAHelperGivesWhatItsOwnReadsGive)
{
    TempDir dir;
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    constexpr size_t SAMPLES = 300000; // 2.4 MB of cf32: more than one answer of the helper
    std::vector<complex_t> signal(SAMPLES);
    for (complex_t &s : signal)
        s = complex_t(noise(rng), noise(rng));
    std::vector<uint8_t> bytes(SAMPLES * 8);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (uint8_t)(rng() >> 7);
    writeBytes(dir.file("noise.cf32"), signal.data(), SAMPLES * 8);
    for (const char *name : {"noise.cs32", "noise.cs16", "noise.cs8", "noise.cu8"})
        writeBytes(dir.file(name), bytes.data(), bytes.size());
    writeText(dir.file("noise.wav"), std::string("RIFF") + le<uint32_t>(36 + 400000) + "WAVEfmt " + le<uint32_t>(16) + le<uint16_t>(1) + le<uint16_t>(2) +
                                         le<uint32_t>(1000000) + le<uint32_t>(4000000) + le<uint16_t>(4) + le<uint16_t>(16) + "data" + le<uint32_t>(400000) +
                                         std::string((const char *)bytes.data(), 400000));
    {
        std::ofstream out(dir.file("noise.ziq"), std::ios::binary);
        ziq::ziq_writer w({true, 16, 1000000, "abc"}, out);
        std::vector<complex_t> copy = signal;
        w.write(copy.data(), (int)copy.size());
    }
    struct Case
    {
        std::string file;
        BasebandType type;
        size_t samples;
    };
    const std::vector<Case> cases = {
        {"noise.cf32", BasebandType(BasebandType::CF_32), SAMPLES},  {"noise.cs32", BasebandType(BasebandType::CS_32), SAMPLES},
        {"noise.cs16", BasebandType(BasebandType::CS_16), 2 * SAMPLES}, {"noise.cs8", BasebandType(BasebandType::CS_8), 4 * SAMPLES},
        {"noise.cu8", BasebandType(BasebandType::CU_8), 4 * SAMPLES},   {"noise.wav", BasebandType(BasebandType::WAV_16), 100000},
        {"noise.ziq", BasebandType(BasebandType::ZIQ, 16), SAMPLES},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string here = playedBy(dsp::FileReads::HERE, dir.file(c.file), c.type, c.samples);
        const std::string helped = playedBy(dsp::FileReads::BY_A_HELPER, dir.file(c.file), c.type, c.samples);
        EXPECT_GT(here.size(), c.samples * 2 * sizeof(complex_t));
        EXPECT_TRUE(here == helped) << "the helper's reads gave other samples";
    }
}

// The helper ends with the thread that opened the file (it never outlives what made it), which
// need not be the one reading: the reading thread then forks another and reads on.
TEST(BasebandReader, AFileOpenedByAThreadThatEndedIsReadOn)
{
    TempDir dir;
    std::vector<uint8_t> bytes(1 << 20);
    std::mt19937 rng(5);
    for (uint8_t &b : bytes)
        b = (uint8_t)(rng() >> 11);
    writeBytes(dir.file("noise.cs16"), bytes.data(), bytes.size());
    const BasebandType type(BasebandType::CS_16);
    dsp::BasebandReader here, helped;
    here.set_file(dir.file("noise.cs16"), type);
    std::thread([&] { helped.set_file(dir.file("noise.cs16"), type, nullptr, dsp::FileReads::BY_A_HELPER); }).join();
    const std::vector<complex_t> expected = readAll(here, 10000), got = readAll(helped, 10000);
    EXPECT_EQ(helped.get_error(), "");
    ASSERT_EQ(got.size(), bytes.size() / 4);
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(complex_t)), 0);
}

// A read the helper makes that fails is said as the reader's own would be: with its reason.
TEST(BasebandReader, AHelpersFailedReadIsSaidWithItsReason)
{
    if (!test_support::readsCanBeFailed())
        GTEST_SKIP() << "this kernel does not let a process filter its own reads";
    TempDir dir;
    const std::string path = dir.file("noise.cs16");
    std::vector<uint8_t> bytes(100000);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (uint8_t)(i * 37 + 11);
    writeBytes(path, bytes.data(), bytes.size());
    for (int error : {EIO, EAGAIN})
    {
        SCOPED_TRACE(std::strerror(error));
        const test_support::ChildReport report = test_support::reportOfChild([&]() -> std::string {
            // The reader opens the file under the lowest number free, the one the filter watches;
            // the helper, forked after, is filtered as its process is.
            const int fd = ::open(path.c_str(), O_RDONLY);
            ::close(fd);
            if (!test_support::failReadsOf(fd, error))
                return "no filter";
            std::string found;
            for (dsp::FileReads reads : {dsp::FileReads::HERE, dsp::FileReads::BY_A_HELPER})
            {
                dsp::BasebandReader reader;
                reader.set_file(path, BasebandType(BasebandType::CS_16), nullptr, reads);
                complex_t s;
                const std::string said = reader.get_error();
                if (said != "Could not read " + path + ": " + std::strerror(error))
                    found += "said \"" + said + "\"; ";
                if (reader.read_samples(&s, 1) != 0 || !reader.is_eof())
                    found += "read on; ";
            }
            return found;
        });
        EXPECT_TRUE(report.ended);
        EXPECT_EQ(report.said, "");
    }
}
