#include "baseband_helpers.h"
#include "common/dsp/block.h"
#include "common/dsp/io/ziq.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/zstd_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fnmatch.h>
#include <random>
#include <sys/stat.h>
#include <thread>

using namespace baseband_test;
using test_support::TempDir;

namespace
{
    struct Written
    {
        std::string path;
        std::vector<complex_t> samples;
    };

    // Writes `samples` in pieces of uneven size, as a recorder's buffers arrive.
    uint64_t writeZiq(const std::string &path, const std::vector<complex_t> &samples, int depth, bool compressed, const std::string &annotation = "")
    {
        std::ofstream out(path, std::ios::binary);
        ziq::ziq_cfg cfg;
        cfg.is_compressed = compressed;
        cfg.bits_per_sample = (uint8_t)depth;
        cfg.samplerate = 2400000;
        cfg.annotation = annotation;
        uint64_t written = 0;
        {
            ziq::ziq_writer writer(cfg, out);
            std::vector<complex_t> copy = samples;
            const int pieces[] = {1, 999, 4096, 17, 30000};
            size_t done = 0;
            for (int i = 0; done < copy.size(); i++)
            {
                int n = (int)std::min<size_t>(pieces[i % 5], copy.size() - done);
                written += writer.write(copy.data() + done, n);
                done += n;
            }
            written += writer.close();
        }
        return written;
    }

    std::vector<complex_t> readAll(const std::string &path, int chunk, bool *ended = nullptr, std::string *failure = nullptr)
    {
        std::ifstream in(path, std::ios::binary);
        ziq::ziq_reader reader(in);
        std::vector<complex_t> all;
        std::vector<complex_t> buf(chunk);
        while (true)
        {
            int n = reader.read(buf.data(), chunk);
            if (n <= 0)
                break;
            all.insert(all.end(), buf.begin(), buf.begin() + n);
            if (n < chunk)
                break;
        }
        if (ended)
            *ended = reader.ended();
        if (failure)
            *failure = reader.read_failure();
        return all;
    }

    float tolerance(int depth) { return depth == 8 ? 0.5f / 127 + 1e-6f : depth == 16 ? 0.5f / 32767 + 1e-7f : 0.0f; }
} // namespace

TEST(Ziq, RoundTripsEveryDepthRawAndCompressed)
{
    TempDir dir;
    const auto samples = ramp(60000);
    for (int depth : {8, 16, 32})
        for (bool compressed : {false, true})
        {
            SCOPED_TRACE("depth " + std::to_string(depth) + (compressed ? " compressed" : " raw"));
            std::string path = dir.file("rt.ziq");
            uint64_t written = writeZiq(path, samples, depth, compressed, "pass 42");
            EXPECT_EQ(fileSize(path), 22 + 7 + written);

            EXPECT_TRUE(ziq::isValidZIQ(path));
            ziq::ziq_cfg cfg = ziq::getCfgFromFile(path);
            EXPECT_EQ(cfg.is_compressed, compressed);
            EXPECT_EQ(cfg.bits_per_sample, depth);
            EXPECT_EQ(cfg.samplerate, 2400000u);
            EXPECT_EQ(cfg.annotation, "pass 42");

            bool ended = false;
            auto back = readAll(path, 7001, &ended);
            ASSERT_EQ(back.size(), samples.size());
            EXPECT_TRUE(ended);
            for (size_t i = 0; i < samples.size(); i++)
            {
                ASSERT_NEAR(back[i].real, samples[i].real, tolerance(depth)) << i;
                ASSERT_NEAR(back[i].imag, samples[i].imag, tolerance(depth)) << i;
            }
        }
}

TEST(Ziq, CompressedPayloadIsACompleteZstdStream)
{
    TempDir dir;
    const auto samples = ramp(50000);
    writeZiq(dir.file("raw.ziq"), samples, 16, false);
    writeZiq(dir.file("zst.ziq"), samples, 16, true);
    // The stored bytes of the raw file are what the zstd stream must decompress to.
    std::string raw = test_support::readFile(dir.file("raw.ziq")).substr(22);
    std::string zst = test_support::readFile(dir.file("zst.ziq")).substr(22);
    writeText(dir.file("payload.zst"), zst);

    int status = -1;
    std::string out = test_support::runCommand("zstd -q -d -c " + test_support::shellQuote(dir.file("payload.zst")), &status);
    ASSERT_EQ(status, 0) << "zstd refused the payload (truncated frame?)";
    EXPECT_TRUE(out == raw) << "decompressed " << out.size() << " bytes, expected " << raw.size();
    // The content checksum is there and right.
    EXPECT_EQ(test_support::runProgram({"zstd", "-q", "-t", dir.file("payload.zst")}).status, 0);
}

TEST(Ziq, ReadsWhatTheZstdToolCompressed)
{
    TempDir dir;
    // Stored bytes of a 32-bit file: the samples exactly, so every value can be found.
    const auto samples = ramp(40000);
    writeText(dir.file("payload"), std::string((const char *)samples.data(), samples.size() * 8));
    ASSERT_EQ(test_support::runProgram({"zstd", "-q", "-3", "-f", dir.file("payload"), "-o", dir.file("payload.zst")}).status, 0);
    std::string header = "ZIQ_" + le<uint8_t>(1) + le<uint8_t>(32) + le<uint64_t>(48000) + le<uint64_t>(0);
    std::string zst = test_support::readFile(dir.file("payload.zst"));
    writeText(dir.file("whole.ziq"), header + zst);
    auto back = readAll(dir.file("whole.ziq"), 4096);
    ASSERT_EQ(back.size(), samples.size());
    EXPECT_EQ(std::memcmp(back.data(), samples.data(), samples.size() * 8), 0);
}

// A stream that stops inside its frame (a recorder that never ends it, or one killed) gives
// every sample it holds and a warning naming the byte where it stops. A frame failing its
// checksum or holding data zstd cannot decode is damage: the reader says which frame, in file
// bytes, and goes on with the frames after it.
TEST(Ziq, DamagedStreamsSayWhereAndWhichSamplesTheyTouch)
{
    TempDir dir;
    const auto samples = ramp(40000);
    const std::vector<complex_t> front(samples.begin(), samples.begin() + 25000), back(samples.begin() + 25000, samples.end());
    auto bytesOf = [](const std::vector<complex_t> &v, size_t from = 0, size_t to = SIZE_MAX) {
        to = std::min(to, v.size());
        return std::string((const char *)(v.data() + from), (to - from) * 8);
    };
    writeZiq(dir.file("one.ziq"), samples, 32, true);
    writeZiq(dir.file("front.ziq"), front, 32, true);
    writeZiq(dir.file("back.ziq"), back, 32, true);
    const std::string one = test_support::readFile(dir.file("one.ziq"));
    const std::string header = one.substr(0, 22);
    const std::string frame1 = test_support::readFile(dir.file("front.ziq")).substr(22);
    const std::string frame2 = test_support::readFile(dir.file("back.ziq")).substr(22);
    // Two frames one after the other (the zstd tool reads them as one stream).
    const std::string two = header + frame1 + frame2;
    const std::string second_frame = std::to_string(22 + frame1.size());
    auto flipLast = [](std::string bytes) {
        bytes.back() = (char)(bytes.back() ^ 0x01);
        return bytes;
    };
    // As a recorder that leaves its frame open writes it: continued, flushed, never ended.
    const std::string flushed = header + test_support::zstdFlushedNeverEnded(bytesOf(samples), 4096 * 8 + 136);
    // A frame of another tool holding the first 10000 samples of `front` in stored blocks, a
    // block zstd cannot decode, then the rest of `front`, which that block takes down with it.
    std::vector<std::string> stored;
    for (size_t i = 0; i < front.size(); i += 1000)
        stored.push_back(bytesOf(front, i, i + 1000));
    const std::string broken_frame = test_support::zstdFrameOfStoredBlocks(stored, 9);
    const std::string broken_then_whole = header + broken_frame + frame2;
    std::vector<complex_t> broken_then_whole_samples(front.begin(), front.begin() + 10000);
    broken_then_whole_samples.insert(broken_then_whole_samples.end(), back.begin(), back.end());
    // Five frames of 8000 samples, each failing its checksum.
    std::string five_failing = header;
    std::vector<size_t> five_ends;
    for (size_t i = 0; i < samples.size(); i += 8000)
    {
        writeZiq(dir.file("part.ziq"), std::vector<complex_t>(samples.begin() + i, samples.begin() + i + 8000), 32, true);
        five_failing += flipLast(test_support::readFile(dir.file("part.ziq")).substr(22));
        five_ends.push_back(five_failing.size());
    }
    // `frame`: where the unended frame began, when it gave samples (none of which a checksum checked).
    auto stops = [](size_t at, size_t frame = 0) {
        return "stops at byte " + std::to_string(at) + " without the end of its compressed stream: its last samples may be missing" +
               (frame ? ", and the samples of its unended frame (from byte " + std::to_string(frame) + ") were never checked by a checksum" : "");
    };
    // Three frames, each giving its decompressed size, as other tools write them; the second
    // damaged in its magic number, its descriptor or its first block header.
    const size_t third[4] = {0, 13000, 26000, samples.size()};
    std::string f[3];
    for (int i = 0; i < 3; i++)
        f[i] = test_support::zstdFrame(bytesOf(samples, third[i], third[i + 1]));
    const size_t at2 = 22 + f[0].size(), at3 = at2 + f[1].size(), first_block = at2 + test_support::zstdFrameHeaderLength(f[1]);
    auto three = [&](const std::string &second) { return header + f[0] + second + f[2]; };
    auto xorAt = [](std::string bytes, size_t i, uint8_t x) {
        bytes[i] = (char)(bytes[i] ^ x);
        return bytes;
    };
    // zstd takes a header whose size is damaged and finds out at the frame's last block.
    ASSERT_EQ((uint8_t)f[1][4] >> 6, 2) << "a 4-byte content size ends the second frame's header";
    const size_t size_lowest_byte = test_support::zstdFrameHeaderLength(f[1]) - 4;
    std::vector<complex_t> first_and_last(samples.begin(), samples.begin() + third[1]);
    first_and_last.insert(first_and_last.end(), samples.begin() + third[2], samples.end());
    auto resumed = [](const std::string &where, size_t frame, size_t at) {
        return "ZIQ decompression failed (*) " + where + " the compressed frame from byte " + std::to_string(frame) +
               ", whose end could not be found: reading resumed at byte " + std::to_string(at) + "; the samples after it may be out of step";
    };
    // A frame whose blocks cannot be followed (its first block header is of the reserved
    // type), holding bytes that look like frames: a zstd frame whose second block cannot be
    // decoded, and a skippable frame that ends where no frame starts. A real skippable frame
    // and the third frame follow it.
    const std::string chance_frame = test_support::zstdFrameOfStoredBlocks({""}, 0);
    const std::string chance_skippable = "\x50\x2A\x4D\x18" + std::string(1, '\x64') + std::string(3, '\0') + std::string(200, 'x');
    const std::string unfollowable =
        xorAt(test_support::zstdFrameOfStoredBlocks({bytesOf(samples, third[1], third[1] + 1000), std::string(100, 'y') + chance_frame + chance_skippable + std::string(100, 'z')}), 6, 0x06);
    const std::string real_skippable = test_support::zstdSkippableFrame("notes");

    auto checksumOf = [](size_t from, size_t to) {
        return "the checksum of the compressed frame from byte " + std::to_string(from) + " to byte " + std::to_string(to) +
               " failed: any of the samples it holds may be wrong";
    };

    struct Case
    {
        const char *name;
        std::string bytes;
        std::string failure; // a pattern: '*' stands for any text (zstd's own words, where it gave up)
        std::string warning;
        size_t at_least;                 // samples that must come out whole, from the first
        std::vector<complex_t> exactly; // when given: all that must come out
    };
    const Case cases[] = {
        {"whole", one, "", "", samples.size(), {}},
        {"two whole frames", two, "", "", samples.size(), {}},
        {"flushed, never ended", flushed, "", stops(flushed.size(), 22), samples.size(), samples},
        {"flushed, never ended, cut inside a block", flushed.substr(0, flushed.size() - 100), "", stops(flushed.size() - 100, 22), 20000, {}},
        {"cut at two thirds", one.substr(0, one.size() * 2 / 3), "", stops(one.size() * 2 / 3, 22), 1, {}},
        {"cut before its checksum", one.substr(0, one.size() - 4), "", stops(one.size() - 4, 22), samples.size(), samples},
        {"nothing after the header", header, "", stops(22), 0, {}},
        // Its one block is cut: the second frame gave nothing unchecked.
        {"cut inside the second frame", two.substr(0, two.size() - 100), "", stops(two.size() - 100), front.size(), {}},
        {"checksum of the only frame", flipLast(one), checksumOf(22, one.size()), "", samples.size(), samples},
        {"checksum of the second frame", flipLast(two), checksumOf(22 + frame1.size(), two.size()), "", samples.size(), samples},
        {"checksum of the first of two frames", header + flipLast(frame1) + frame2, checksumOf(22, 22 + frame1.size()), "", samples.size(), samples},
        // Its blocks lead to the second frame, but a compressed block's size is not told by its header.
        {"a block zstd cannot decode in the first of two frames", broken_then_whole,
         "ZIQ decompression failed (*) in the block from byte " + std::to_string(22 + 6 + 10 * (3 + 8000)) + " of the compressed frame from byte 22 to byte " +
             std::to_string(22 + broken_frame.size()) + ": the rest of that frame is lost; the samples after it may be out of step",
         "", 10000, broken_then_whole_samples},
        {"both frames failing their checksum", header + flipLast(frame1) + flipLast(frame2),
         checksumOf(22, 22 + frame1.size()) + "; " + checksumOf(22 + frame1.size(), two.size()), "", samples.size(), samples},
        {"five frames failing their checksums", five_failing,
         checksumOf(22, five_ends[0]) + "; " + checksumOf(five_ends[0], five_ends[1]) + "; " + checksumOf(five_ends[1], five_ends[2]) +
             "; and 2 more damaged frames after them",
         "", samples.size(), samples},
        {"a second frame cut before its damaged checksum", header + frame1 + flipLast(frame2).substr(0, frame2.size() - 40), "",
         stops(two.size() - 40), front.size(), {}},
        {"three whole frames", three(f[1]), "", "", samples.size(), samples},
        // The damaged frame's end cannot be found: the next frame is looked for after its start.
        {"the magic number of the second of three frames", three(xorAt(f[1], 1, 0x01)), resumed("in the header of", at2, at3), "", third[1],
         first_and_last},
        {"the content-size bits of the second frame's descriptor", three(xorAt(f[1], 4, 0xC0)), resumed("in the * of", at2, at3), "", third[1],
         first_and_last},
        {"a bit of the size in the second frame's first block header", three(xorAt(f[1], first_block - at2 + 1, 0x40)),
         resumed("in the block from byte " + std::to_string(first_block) + " of", at2, at3), "", third[1], first_and_last},
        {"the second frame's first block of the reserved type", three(xorAt(f[1], first_block - at2, 0x06)),
         resumed("in the block from byte " + std::to_string(first_block) + " of", at2, at3), "", third[1], first_and_last},
        {"chance magic numbers in a frame whose end cannot be found", header + f[0] + unfollowable + real_skippable + f[2],
         resumed("in the block from byte " + std::to_string(at2 + 6) + " of", at2, at2 + unfollowable.size()), "", third[1], first_and_last},
        {"the magic number of the last frame", header + f[0] + f[1] + xorAt(f[2], 0, 0x01),
         "ZIQ decompression failed (*) in the header of the compressed frame from byte " + std::to_string(at3) + ", whose end could not be found: the samples end there",
         "", third[2], std::vector<complex_t>(samples.begin(), samples.begin() + third[2])},
        // Its end is found, but the size its header gives is what is damaged.
        {"the content size in the second frame's header", three(xorAt(f[1], size_lowest_byte, 0x01)),
         "ZIQ decompression failed (*) in the block from byte " + std::to_string(first_block) + " of the compressed frame from byte " + std::to_string(at2) +
             " to byte " + std::to_string(at3) + ": the rest of that frame is lost; the samples after it may be out of step",
         "", third[1], first_and_last},
        // A damaged reserved bit leaves the frame's layout as it was: its end and size are known.
        {"a reserved bit of the second frame's descriptor", three(xorAt(f[1], 4, 0x08)),
         "ZIQ decompression failed (*) in the header of the compressed frame from byte " + std::to_string(at2) + " to byte " + std::to_string(at3) +
             ": that frame is lost (13000 samples)",
         "", third[1], first_and_last},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        writeText(dir.file("d.ziq"), c.bytes);
        std::ifstream in(dir.file("d.ziq"), std::ios::binary);
        ziq::ziq_reader reader(in);
        std::vector<complex_t> got, buf(4096);
        for (int n; (n = reader.read(buf.data(), (int)buf.size())) > 0;)
            got.insert(got.end(), buf.begin(), buf.begin() + n);
        EXPECT_TRUE(reader.ended());
        EXPECT_EQ(fnmatch(c.failure.c_str(), reader.read_failure().c_str(), 0), 0) << reader.read_failure();
        EXPECT_EQ(reader.read_warning(), c.warning);
        ASSERT_GE(got.size(), c.at_least);
        const std::vector<complex_t> &sent = c.exactly.empty() ? samples : c.exactly;
        if (!c.exactly.empty())
        {
            ASSERT_EQ(got.size(), c.exactly.size());
        }
        ASSERT_LE(got.size(), sent.size());
        EXPECT_EQ(std::memcmp(got.data(), sent.data(), got.size() * 8), 0) << "what comes out is what went in";

        // Read again from the start: the same samples, the same words, each said once.
        ASSERT_TRUE(reader.seekg(0));
        size_t again = 0;
        for (int n; (n = reader.read(buf.data(), (int)buf.size())) > 0;)
            again += (size_t)n;
        EXPECT_EQ(again, got.size());
        EXPECT_EQ(fnmatch(c.failure.c_str(), reader.read_failure().c_str(), 0), 0) << reader.read_failure();
        EXPECT_EQ(reader.read_warning(), c.warning);
    }
}

// A lost frame whose data is not a whole number of samples: the samples after it start where
// they should when its size is known (from its header, or its blocks when none is
// compressed), and the message says when it cannot be.
TEST(Ziq, SamplesAfterALostFrameStayWhole)
{
    TempDir dir;
    // 16-bit samples (4 bytes each) in frames of 1001 bytes: frame ends fall inside samples.
    // A pattern of 50 samples, so each frame compresses; a shift by a byte or a sample shows.
    const size_t count = 6000, frame = 1001;
    std::string raw;
    std::vector<complex_t> samples;
    for (size_t i = 0; i < count; i++)
    {
        const int16_t v[2] = {(int16_t)((i % 50) * 600 - 15000), (int16_t)((i % 50) * -577 + 9000)};
        raw.append((const char *)v, 4);
        samples.push_back(complex_t(v[0] / 32767.0f, v[1] / 32767.0f));
    }
    const std::string header = "ZIQ_" + le<uint8_t>(1) + le<uint8_t>(16) + le<uint64_t>(1000000) + le<uint64_t>(0);
    // The frames of `make`, those in `lost` with a reserved bit of their descriptor set,
    // which zstd refuses and which changes none of their layout. Returns the file and where
    // each frame begins.
    auto framesOf = [&](std::string (*make)(const std::string &), std::vector<int> lost) {
        std::string bytes = header;
        std::vector<size_t> starts;
        for (size_t at = 0, i = 0; at < raw.size(); at += frame, i++)
        {
            starts.push_back(bytes.size());
            std::string f = make(raw.substr(at, frame));
            if (std::find(lost.begin(), lost.end(), (int)i) != lost.end())
                f[4] = (char)(f[4] | 0x08);
            bytes += f;
        }
        starts.push_back(bytes.size());
        return std::make_pair(bytes, starts);
    };
    auto withSize = [](const std::string &b) { return test_support::zstdFrame(b, true); };
    auto withoutSize = [](const std::string &b) { return test_support::zstdFrame(b, false); };
    auto stored = [](const std::string &b) { return test_support::zstdFrameOfStoredBlocks({b}); };
    auto without = [&](size_t from, size_t to) {
        std::vector<complex_t> v(samples.begin(), samples.begin() + from);
        v.insert(v.end(), samples.begin() + to, samples.end());
        return v;
    };
    auto lostFrame = [](const std::vector<size_t> &starts, int i, const std::string &what) {
        return "ZIQ decompression failed (*) in the header of the compressed frame from byte " + std::to_string(starts[i]) + " to byte " +
               std::to_string(starts[i + 1]) + ": that frame is lost" + what;
    };

    const auto with_size = framesOf(withSize, {10});
    const auto two_lost = framesOf(withSize, {10, 11});
    const auto by_blocks = framesOf(stored, {10});
    const auto unknown = framesOf(withoutSize, {10});
    struct Case
    {
        const char *name;
        std::string bytes;
        std::string failure;             // a pattern: '*' for zstd's own words
        std::vector<complex_t> exactly; // empty: only how many
        size_t how_many;
    };
    // Frame 10 holds bytes 10010 to 11011: samples 2502 (half in frame 9) to 2752 (three
    // quarters in it) are lost, sample 2753 is the first whole one after it.
    const Case cases[] = {
        {"its header gives its size", with_size.first, lostFrame(with_size.second, 10, " (251 samples)"), without(2502, 2753), 0},
        {"its blocks give its size", by_blocks.first, lostFrame(by_blocks.second, 10, " (251 samples)"), without(2502, 2753), 0},
        {"two lost one after the other", two_lost.first,
         lostFrame(two_lost.second, 10, " (251 samples)") + "; " + lostFrame(two_lost.second, 11, " (250 samples)"), without(2502, 3003), 0},
        // Taken to have held whole samples, as recorders write them, and said to be a guess.
        {"its size cannot be known", unknown.first, lostFrame(unknown.second, 10, "; the samples after it may be out of step"), {},
         2502 + (raw.size() - 11011) / 4},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        writeText(dir.file("s.ziq"), c.bytes);
        std::ifstream in(dir.file("s.ziq"), std::ios::binary);
        ziq::ziq_reader reader(in);
        for (int round = 0; round < 2; round++)
        {
            std::vector<complex_t> got, buf(1000);
            for (int n; (n = reader.read(buf.data(), (int)buf.size())) > 0;)
                got.insert(got.end(), buf.begin(), buf.begin() + n);
            EXPECT_EQ(fnmatch(c.failure.c_str(), reader.read_failure().c_str(), 0), 0) << reader.read_failure();
            if (c.exactly.empty())
            {
                EXPECT_EQ(got.size(), c.how_many);
            }
            else
            {
                ASSERT_EQ(got.size(), c.exactly.size());
                for (size_t i = 0; i < got.size(); i++)
                {
                    ASSERT_NEAR(got[i].real, c.exactly[i].real, 1e-6f) << i;
                    ASSERT_NEAR(got[i].imag, c.exactly[i].imag, 1e-6f) << i;
                }
            }
            ASSERT_TRUE(reader.seekg(0)); // the same again
        }
    }
}

// The zstd tool, which we did not write, sees these streams as this reader does: a stream
// flushed but never ended holds every sample, only its end is missing; a frame of stored
// blocks with one that cannot be decoded is damage.
TEST(Ziq, TheZstdToolReadsTheFixturesAsTheReaderDoes)
{
    TempDir dir;
    const auto samples = ramp(30000);
    const std::string raw((const char *)samples.data(), samples.size() * 8);
    writeText(dir.file("flushed.zst"), test_support::zstdFlushedNeverEnded(raw));
    auto decompress = [&](const std::string &name, int &status) {
        return test_support::runCommand("zstd -q -d -c " + test_support::shellQuote(dir.file(name)) + " 2>/dev/null", &status);
    };
    int status = -1;
    std::string out = decompress("flushed.zst", status);
    EXPECT_NE(status, 0) << "the zstd tool wants a frame's end";
    EXPECT_TRUE(out == raw) << "it decodes every sample before it misses the end: " << out.size() << " of " << raw.size() << " bytes";

    writeText(dir.file("stored.zst"), test_support::zstdFrameOfStoredBlocks({raw.substr(0, 8000), raw.substr(8000, 8000)}));
    out = decompress("stored.zst", status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(out == raw.substr(0, 16000));
    writeText(dir.file("broken.zst"), test_support::zstdFrameOfStoredBlocks({raw.substr(0, 8000), raw.substr(8000, 8000)}, 0));
    EXPECT_NE(test_support::runProgram({"zstd", "-q", "-t", dir.file("broken.zst")}).status, 0);
}

// A block header of the reserved type: every block before it is kept, and the message names
// the damaged block, not the one before it. What the blocks before it hold is told by the zstd
// tool from the frame cut at the damaged header. Read from a file and through a pipe (which
// cannot go back to look for the next frame).
TEST(Ziq, ADamagedBlockHeaderKeepsEveryBlockBeforeIt)
{
    TempDir dir;
    const auto samples = ramp(80000);
    const std::string raw((const char *)samples.data(), samples.size() * 8);
    const std::string header = "ZIQ_" + le<uint8_t>(1) + le<uint8_t>(32) + le<uint64_t>(1000000) + le<uint64_t>(0);
    // Two frames of 40000 samples, each of three blocks (two of 128 KiB and the rest).
    const std::string frames[2] = {test_support::zstdFrame(raw.substr(0, raw.size() / 2)), test_support::zstdFrame(raw.substr(raw.size() / 2))};
    const size_t frame_at[2] = {22, 22 + frames[0].size()};
    const size_t samples_per_frame = samples.size() / 2;
    // The bytes the frame's blocks before `block` decode to, as the zstd tool finds them.
    auto decodedBefore = [&](int frame, size_t block) {
        writeText(dir.file("cut.zst"), frames[frame].substr(0, block));
        return test_support::runCommand("zstd -q -d -c " + test_support::shellQuote(dir.file("cut.zst")) + " 2>/dev/null");
    };

    for (int frame = 0; frame < 2; frame++)
    {
        const std::vector<size_t> blocks = test_support::zstdBlockStarts(frames[frame]);
        ASSERT_EQ(blocks.size(), 3u) << "frame " << frame + 1;
        const struct
        {
            const char *name;
            size_t block;
        } positions[] = {{"first block", blocks[0]}, {"middle block", blocks[1]}, {"last block", blocks[2]}};
        for (const auto &position : positions)
        {
            SCOPED_TRACE(std::string(position.name) + " of frame " + std::to_string(frame + 1));
            std::string damaged[2] = {frames[0], frames[1]};
            damaged[frame][position.block] = (char)(damaged[frame][position.block] | 0x06);
            const std::string bytes = header + damaged[0] + damaged[1];

            const std::string before = decodedBefore(frame, position.block);
            ASSERT_EQ(before.size() % 8, 0u);
            ASSERT_TRUE(before == raw.substr(frame * samples_per_frame * 8, before.size())) << "the zstd tool decodes the blocks before it";
            // Frame 1's blocks before the damage and all of frame 2; or frame 1 and frame 2's blocks before it.
            std::vector<complex_t> expected(samples.begin(), samples.begin() + frame * samples_per_frame + before.size() / 8);
            if (frame == 0)
                expected.insert(expected.end(), samples.begin() + samples_per_frame, samples.end());
            const std::string damage = "ZIQ decompression failed (*) in the block from byte " + std::to_string(frame_at[frame] + position.block) +
                                       " of the compressed frame from byte " + std::to_string(frame_at[frame]) + ", whose end could not be found: " +
                                       (frame == 0 ? "reading resumed at byte " + std::to_string(frame_at[1]) + "; the samples after it may be out of step"
                                                   : std::string("the samples end there"));

            const std::string path = dir.file("damaged.ziq"), fifo = dir.file("pipe");
            writeText(path, bytes);
            ::unlink(fifo.c_str());
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            for (bool through_pipe : {false, true})
            {
                SCOPED_TRACE(through_pipe ? "through a pipe" : "from a file");
                std::thread writer;
                if (through_pipe)
                    writer = std::thread([&] { std::ofstream(fifo, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size()); });
                std::vector<complex_t> got, buf(4096);
                std::string failure;
                {
                    std::ifstream in(through_pipe ? fifo : path, std::ios::binary);
                    ziq::ziq_reader reader(in);
                    for (int n; (n = reader.read(buf.data(), (int)buf.size())) > 0;)
                        got.insert(got.end(), buf.begin(), buf.begin() + n);
                    EXPECT_TRUE(reader.ended());
                    failure = reader.read_failure();
                    in.ignore(std::numeric_limits<std::streamsize>::max()); // lets the writer end, whatever was left
                }
                if (writer.joinable())
                    writer.join();
                EXPECT_EQ(fnmatch(damage.c_str(), failure.c_str(), 0), 0) << failure;
                ASSERT_EQ(got.size(), expected.size());
                EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * 8), 0) << "what comes out is what went in";
            }
        }
    }
}

TEST(Ziq, SeeksLandOnWholeSamples)
{
    TempDir dir;
    const auto samples = ramp(80000);
    for (bool compressed : {false, true})
    {
        SCOPED_TRACE(compressed ? "compressed" : "raw");
        std::string path = dir.file("seek.ziq");
        writeZiq(path, samples, 32, compressed, "x");
        const uint64_t stored = fileSize(path) - 23;
        std::ifstream in(path, std::ios::binary);
        ziq::ziq_reader reader(in);
        std::vector<complex_t> buf(100);
        // Odd positions, forwards and backwards, and back to the start.
        for (uint64_t pos : {stored / 2 + 3, stored / 5 + 1, (uint64_t)0, stored / 3 + 7})
        {
            ASSERT_TRUE(reader.seekg(pos)) << pos;
            ASSERT_EQ(reader.read(buf.data(), 100), 100) << pos;
            // The first sample must be one of ours, whole, with its successors after it.
            size_t k = 0;
            while (k < samples.size() && std::memcmp(&samples[k], &buf[0], 8) != 0)
                k++;
            ASSERT_LT(k, samples.size()) << "seek to " << pos << " landed between samples";
            EXPECT_EQ(std::memcmp(&samples[k], buf.data(), 800), 0);
            if (!compressed)
            {
                EXPECT_EQ(k, pos / 8);
            }
            if (pos == 0)
            {
                EXPECT_EQ(k, 0u);
            }
        }
    }
}

TEST(Ziq, WriterEdgeCases)
{
    TempDir dir;
    auto samples = ramp(1000);
    struct Case
    {
        int depth;
        int expected_bytes;
    };
    for (Case c : {Case{8, 2000}, Case{16, 4000}, Case{32, 8000}, Case{12, 0}})
    {
        std::ofstream out(dir.file("w.ziq"), std::ios::binary);
        ziq::ziq_writer writer({false, (uint8_t)c.depth, 1000, ""}, out);
        EXPECT_EQ(writer.write(samples.data(), 1000), c.expected_bytes) << c.depth;
        out.flush();
        EXPECT_EQ(fileSize(dir.file("w.ziq")), 22u + c.expected_bytes) << "an empty annotation leaves a 22-byte header";
    }
    {
        std::ofstream out(dir.file("z.ziq"), std::ios::binary);
        ziq::ziq_writer writer({true, 16, 1000, ""}, out);
        EXPECT_EQ(writer.write(samples.data(), 0), 0);
    }
    // Saturation at 8 bits: 1.5 is stored as 127 and -2.0 as -128.
    std::vector<complex_t> extremes = {{1.5f, -2.0f}};
    {
        std::ofstream out(dir.file("s.ziq"), std::ios::binary);
        ziq::ziq_writer writer({false, 8, 1000, ""}, out);
        writer.write(extremes.data(), 1);
    }
    std::string bytes = test_support::readFile(dir.file("s.ziq"));
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ((int8_t)bytes[22], 127);
    EXPECT_EQ((int8_t)bytes[23], -128);
}

// The writer holds the compressor to taking or giving bytes at every call, and to giving no
// more than the worst a compression of its input can take. Samples that do not compress at
// all (full-scale float noise) come closest to that most; neither they, nor a recording
// without samples, nor one written a sample at a time, may trip it: each is written whole,
// as the zstd tool reads it back.
TEST(Ziq, RecordingsThatDoNotCompressAreWrittenWhole)
{
    TempDir dir;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> full_scale(-1.0f, 1.0f);
    std::vector<complex_t> noise(1500000); // 12 MB stored: several of the compressor's jobs
    for (complex_t &s : noise)
        s = complex_t(full_scale(rng), full_scale(rng));
    struct Case
    {
        const char *name;
        size_t samples;
        int piece;
    };
    for (Case c : {Case{"no samples", 0, 1}, Case{"one sample at a time", 20000, 1}, Case{"a recorder's buffers", noise.size(), 8192}})
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("noise.ziq");
        bool failed = true;
        {
            std::ofstream out(path, std::ios::binary);
            ziq::ziq_writer writer({true, 32, 1000000, ""}, out);
            for (size_t done = 0; done < c.samples; done += (size_t)c.piece)
                writer.write(noise.data() + done, (int)std::min<size_t>((size_t)c.piece, c.samples - done));
            writer.close();
            failed = writer.failed();
        }
        EXPECT_FALSE(failed);
        writeText(dir.file("payload.zst"), test_support::readFile(path).substr(22));
        int status = -1;
        const std::string back = test_support::runCommand("zstd -q -d -c " + test_support::shellQuote(dir.file("payload.zst")), &status);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(back.size(), 8 * c.samples);
        EXPECT_EQ(std::memcmp(back.data(), noise.data(), back.size()), 0);
    }
}

TEST(Ziq, BadFilesGiveAnInvalidReaderAndAClearError)
{
    TempDir dir;
    const std::string good = "ZIQ_" + le<uint8_t>(0) + le<uint8_t>(16) + le<uint64_t>(1000);
    struct Case
    {
        const char *name;
        std::string bytes;
        const char *error;
    };
    const Case cases[] = {
        {"empty", "", "not a valid ZIQ file"},
        {"three bytes", "ZIQ", "not a valid ZIQ file"},
        {"other signature", "RIFF" + std::string(40, '\0'), "not a valid ZIQ file"},
        {"header cut short", good + "\x05", "not a valid ZIQ file"},
        {"annotation past the end", good + le<uint64_t>(0x7FFFFFFFFFFFFFFFull) + "abc", "runs past the end"},
        {"depth 12", "ZIQ_" + le<uint8_t>(0) + le<uint8_t>(12) + le<uint64_t>(1000) + le<uint64_t>(0) + "abcd", "unsupported sample depth"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        writeText(dir.file("bad.ziq"), c.bytes);
        test_support::LogCapture log;
        std::ifstream in(dir.file("bad.ziq"), std::ios::binary);
        ziq::ziq_reader reader(in);
        EXPECT_FALSE(reader.is_valid());
        EXPECT_TRUE(reader.ended());
        EXPECT_NE(reader.error().find(c.error), std::string::npos) << reader.error();
        EXPECT_EQ(log.count(c.error, slog::LOG_CRIT), 1);
        complex_t out[4];
        EXPECT_EQ(reader.read(out, 4), -1);
        EXPECT_FALSE(reader.seekg(0));
    }
    EXPECT_FALSE(ziq::isValidZIQ(dir.file("does-not-exist.ziq")));
    writeText(dir.file("short.ziq"), "ZIQ");
    EXPECT_FALSE(ziq::isValidZIQ(dir.file("short.ziq")));

    // The probe still reports the fields of a foreign signature, without trusting a length.
    writeText(dir.file("foreign"), "ABCD" + le<uint8_t>(1) + le<uint8_t>(8) + le<uint64_t>(96000) + le<uint64_t>(1ull << 62));
    ziq::ziq_cfg cfg = ziq::getCfgFromFile(dir.file("foreign"));
    EXPECT_TRUE(cfg.is_compressed);
    EXPECT_EQ(cfg.bits_per_sample, 8);
    EXPECT_EQ(cfg.samplerate, 96000u);
    EXPECT_TRUE(cfg.annotation.empty());
}

// Through a pipe the file's size is unknown: an annotation is read as it comes, up to a
// bound that keeps a damaged length from taking an endless stream; each refusal says why.
TEST(Ziq, AnnotationsThroughAPipe)
{
    TempDir dir;
    const std::string head = "ZIQ_" + le<uint8_t>(0) + le<uint8_t>(16) + le<uint64_t>(1000);
    const std::string samples(400, '\x11');
    struct Case
    {
        const char *name;
        std::string bytes;
        size_t annotation; // its length, for a valid reader
        const char *error; // else what the refusal says
    };
    const std::string two_mib(2 << 20, 'a');
    const Case cases[] = {
        {"a few bytes", head + le<uint64_t>(5) + "hello" + samples, 5, nullptr},
        {"two MiB", head + le<uint64_t>(two_mib.size()) + two_mib + samples, two_mib.size(), nullptr},
        {"ends inside it", head + le<uint64_t>(1000) + "short", 0, "ZIQ annotation length 1000 runs past the end of the file!"}, // as from its file
        {"longer than a pipe's bound", head + le<uint64_t>(1ull << 62) + samples, 0, "ZIQ annotation length 4611686018427387904 is more than the 67108864 bytes read from a pipe for one!"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string fifo = dir.file(std::string("pipe-") + std::to_string(&c - cases));
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // What a reader that refuses early leaves unread fits in the pipe: the writer ends.
        std::thread writer([&] { std::ofstream(fifo, std::ios::binary).write(c.bytes.data(), (std::streamsize)c.bytes.size()); });
        {
            std::ifstream in(fifo, std::ios::binary);
            test_support::LogCapture log;
            ziq::ziq_reader reader(in);
            if (c.error == nullptr)
            {
                ASSERT_TRUE(reader.is_valid()) << reader.error();
                EXPECT_EQ(reader.config().annotation.size(), c.annotation);
                std::vector<complex_t> got(200);
                EXPECT_EQ(reader.read(got.data(), 200), 100);
            }
            else
            {
                EXPECT_FALSE(reader.is_valid());
                EXPECT_EQ(reader.error(), c.error);
            }
        }
        writer.join();
    }
}

TEST(Ziq, CorruptedCompressedDataEndsPlayback)
{
    TempDir dir;
    const auto samples = ramp(30000);
    writeZiq(dir.file("c.ziq"), samples, 32, true);
    std::string bytes = test_support::readFile(dir.file("c.ziq"));
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; i++)
        bytes[i] = (char)(bytes[i] ^ 0x5A);
    writeText(dir.file("c.ziq"), bytes);
    bool ended = false;
    std::string failure;
    auto back = readAll(dir.file("c.ziq"), 1000, &ended, &failure);
    EXPECT_TRUE(ended);
    // Damage inside a stored block only shows at the frame's checksum, after everything was
    // decoded: what comes before the damaged part is intact, nothing after it is known good.
    ASSERT_EQ(back.size(), samples.size());
    // Less the room of the headers of the file, the frame and its blocks.
    EXPECT_EQ(std::memcmp(back.data(), samples.data(), bytes.size() / 2 - 1024), 0);
    EXPECT_NE(std::memcmp(back.data(), samples.data(), samples.size() * 8), 0) << "the damaged samples were delivered";
    EXPECT_EQ(failure, "the checksum of the compressed frame from byte 22 to byte " + std::to_string(bytes.size()) +
                           " failed: any of the samples it holds may be wrong");
}

TEST(Ziq, HighlyCompressibleRecordingsAreNotCutShort)
{
    // A few compressed bytes expand to more than the reader's buffer holds: zstd keeps the
    // rest inside and must be asked for it after the file's last byte was read.
    TempDir dir;
    std::vector<complex_t> silence(4000000);
    for (bool compressed : {true, false})
    {
        writeZiq(dir.file("quiet.ziq"), silence, 8, compressed);
        std::ifstream in(dir.file("quiet.ziq"), std::ios::binary);
        ziq::ziq_reader reader(in);
        std::vector<complex_t> buf(1000000);
        size_t total = 0;
        for (int n; (n = reader.read(buf.data(), (int)buf.size())) > 0;)
            total += (size_t)n;
        EXPECT_EQ(total, silence.size()) << (compressed ? "compressed" : "raw");
        EXPECT_TRUE(reader.ended());
    }
}

// zstd decodes a whole block into its own buffer and hands out what fits the reader's; when a
// read asks for a full buffer, the block that fills it waits there in part. The piece after
// it failing (its next block header, or the frame's checksum) must not take that part down:
// every sample the zstd tool decodes before the damage is delivered, whatever the read size.
TEST(Ziq, ABlockPartlyHandedOutIsKeptWhenThePieceAfterItFails)
{
    TempDir dir;
    const std::string header = "ZIQ_" + le<uint8_t>(1) + le<uint8_t>(32) + le<uint64_t>(1000000) + le<uint64_t>(0);
    // A full read is STREAM_BUFFER_SIZE samples of 8 bytes; 128 KiB blocks of 16384 samples.
    const size_t full_read = (size_t)dsp::STREAM_BUFFER_SIZE, per_block = 16384;
    const size_t straddling = full_read / per_block; // the block a full read ends inside
    ASSERT_NE(full_read % per_block, 0u);
    // The frame ends with that block (its checksum follows it), or goes on for more blocks.
    const auto ending = ramp((straddling + 1) * per_block - 1000), going_on = ramp(full_read + 20 * per_block);
    auto bytesOf = [](const std::vector<complex_t> &s) { return std::string((const char *)s.data(), s.size() * 8); };
    const std::string ending_frame = test_support::zstdFrame(bytesOf(ending)), going_on_frame = test_support::zstdFrame(bytesOf(going_on));
    const std::vector<size_t> blocks = test_support::zstdBlockStarts(going_on_frame);
    ASSERT_EQ(test_support::zstdBlockStarts(ending_frame).size(), straddling + 1);
    ASSERT_GT(blocks.size(), straddling + 1);

    struct Case
    {
        const char *name;
        std::string frame;
        size_t damaged_at;  // in the frame
        std::string damage; // the bytes put there
        std::string failure;
    };
    const size_t next = blocks[straddling + 1];
    const Case cases[] = {
        {"the next block header of the reserved type", going_on_frame, next, std::string(1, (char)(going_on_frame[next] | 0x06)),
         "ZIQ decompression failed (*) in the block from byte " + std::to_string(22 + next) + " of the compressed frame from byte 22*"},
        {"the next block header stating more than 128 KiB", going_on_frame, next, "\xfc\xff\xff",
         "ZIQ decompression failed (*) in the block from byte " + std::to_string(22 + next) + " of the compressed frame from byte 22*"},
        {"the checksum after it", ending_frame, ending_frame.size() - 4, "\x01\x02\x03\x04",
         "the checksum of the compressed frame from byte 22 to byte " + std::to_string(22 + ending_frame.size()) + " failed*"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string frame = c.frame;
        frame.replace(c.damaged_at, c.damage.size(), c.damage);
        writeText(dir.file("damaged.ziq"), header + frame);
        // What the zstd tool decodes of the frame cut where the damage begins.
        writeText(dir.file("damaged.zst"), frame.substr(0, c.damaged_at));
        const std::string decoded = test_support::runCommand("zstd -q -d -c " + test_support::shellQuote(dir.file("damaged.zst")) + " 2>/dev/null");
        ASSERT_GT(decoded.size(), full_read * 8);
        ASSERT_TRUE(decoded == bytesOf(c.frame == ending_frame ? ending : going_on).substr(0, decoded.size())) << "the zstd tool decodes what went in";
        for (size_t count : {(size_t)4096, full_read})
        {
            SCOPED_TRACE("reads of " + std::to_string(count) + " samples");
            std::ifstream in(dir.file("damaged.ziq"), std::ios::binary);
            ziq::ziq_reader reader(in);
            std::vector<complex_t> buf(count);
            std::string got;
            for (int n; (n = reader.read(buf.data(), (int)count)) > 0;)
                got.append((const char *)buf.data(), (size_t)n * 8);
            EXPECT_TRUE(reader.ended());
            EXPECT_EQ(fnmatch(c.failure.c_str(), reader.read_failure().c_str(), 0), 0) << reader.read_failure();
            EXPECT_EQ(got.size() / 8, decoded.size() / 8);
            EXPECT_TRUE(got == decoded) << "what comes out is what went in";
        }
    }
}

// Zeros where samples should be (a preallocated recording, or one whose recorder crashed and
// whose file system kept its length): zstd takes zeros as empty blocks, three bytes each, and
// a search for the next frame finds none in them. Reading stops once more bytes than a real
// recording holds without a sample have gone by, not at the end of gigabytes of zeros; what
// came before is delivered, and a frame within that reach is still found. The files are
// sparse: their zeros take no room.
TEST(Ziq, ZerosAfterTheSamplesAreReadNoFurtherThanARealRecordingGoesWithoutOne)
{
    TempDir dir;
    const auto samples = ramp(20000);
    const std::string raw((const char *)samples.data(), samples.size() * 8);
    const std::string header = "ZIQ_" + le<uint8_t>(1) + le<uint8_t>(32) + le<uint64_t>(1000000) + le<uint64_t>(0);
    const std::string unended = header + test_support::zstdFlushedNeverEnded(raw, 4096 * 8 + 136);
    writeZiq(dir.file("whole.ziq"), samples, 32, true);
    const std::string whole = test_support::readFile(dir.file("whole.ziq"));
    const std::string frame = whole.substr(22);
    constexpr uint64_t REACH = 40 << 20, GIB = 1ull << 30;
    const std::string nothing = "nothing in the " + std::to_string(REACH) + " bytes after byte ";

    struct Case
    {
        const char *name;
        std::string bytes;   // then zeros up to `size`, and `after` after them
        uint64_t size;
        std::string after;
        std::vector<complex_t> delivered;
        std::string failure, warning; // patterns
    };
    std::vector<complex_t> twice = samples;
    twice.insert(twice.end(), samples.begin(), samples.end());
    const Case cases[] = {
        {"zeros after the header", header, GIB, "", {},
         "ZIQ decompression failed (*) in the header of the compressed frame from byte 22, whose end could not be found: " + nothing + "22 gives a sample, the samples end there", ""},
        {"zeros after an unended frame", unended, GIB / 4, "", samples, "",
         "stops at byte " + std::to_string(unended.size()) + " without the end of its compressed stream: its last samples may be missing, and the samples of its unended frame (from byte 22) were never checked by a checksum; " +
             nothing + std::to_string(unended.size()) + " gives a sample"},
        {"zeros after an ended frame", whole, GIB, "", samples,
         "ZIQ decompression failed (*) in the header of the compressed frame from byte " + std::to_string(whole.size()) + ", whose end could not be found: " + nothing + "*", ""},
        {"a frame after a megabyte of zeros", whole, whole.size() + (1 << 20), frame, twice,
         "* from byte " + std::to_string(whole.size()) + ", whose end could not be found: reading resumed at byte " + std::to_string(whole.size() + (1 << 20)) + "; *", ""},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("zeros.ziq");
        writeText(path, c.bytes);
        std::filesystem::resize_file(path, c.size);
        if (!c.after.empty())
            std::ofstream(path, std::ios::binary | std::ios::app) << c.after;
        std::ifstream in(path, std::ios::binary);
        ziq::ziq_reader reader(in);
        std::vector<complex_t> got, buf(4096);
        for (int n; (n = reader.read(buf.data(), (int)buf.size())) > 0;)
            got.insert(got.end(), buf.begin(), buf.begin() + n);
        EXPECT_TRUE(reader.ended());
        ASSERT_EQ(got.size(), c.delivered.size());
        EXPECT_EQ(std::memcmp(got.data(), c.delivered.data(), got.size() * 8), 0);
        EXPECT_EQ(fnmatch(c.failure.c_str(), reader.read_failure().c_str(), 0), 0) << reader.read_failure();
        EXPECT_EQ(fnmatch(c.warning.c_str(), reader.read_warning().c_str(), 0), 0) << reader.read_warning();
        // How far it read: within the reach past its samples, a chunk or two over.
        in.clear();
        const std::streamoff read_to = in.tellg();
        EXPECT_LT((uint64_t)read_to, c.bytes.size() + REACH + (1 << 20)) << "of " << c.size;
    }
}

// Skippable frames (notes that other tools put into a zstd stream, which zstd passes over) of
// any length the format allows hold no samples: the reader passes each by the length it
// states, before the first frame, between two and after the last, from a file and through a
// pipe, and delivers every sample of pzstd's frames around them, without a word. The
// bound on bytes read without a sample counts from a skippable frame's end, so damage after
// one still ends the search there. Before, a skippable frame over 40 MiB ended the reading as
// if the samples had stopped before it, with a warning and nothing after it.
TEST(Ziq, SkippableFramesArePassedByTheLengthTheyState)
{
    TempDir dir;
    // A gradient with noise at depth 16, as a recording's samples, in three pieces.
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<int16_t> stored(2 * 90000);
    for (size_t i = 0; i < stored.size(); i++)
        stored[i] = (int16_t)std::lround(32767.0f * std::clamp(0.8f * std::sin(0.0003f * (float)i) + noise(rng), -1.0f, 1.0f));
    const std::string bytes((const char *)stored.data(), stored.size() * 2);
    const size_t third = bytes.size() / 3;
    const std::vector<std::string> pieces = {bytes.substr(0, third), bytes.substr(third, third), bytes.substr(2 * third)};
    const std::string header = "ZIQ_" + le<uint8_t>(1) + le<uint8_t>(16) + le<uint64_t>(1000000) + le<uint64_t>(0);
    constexpr uint32_t MIB = 1 << 20;

    auto readThrough = [&](const std::string &path, bool pipe, std::string &failure, std::string &warning, uint64_t *read_to = nullptr) {
        std::string from = path;
        std::thread writer;
        if (pipe)
        {
            from = path + ".fifo";
            EXPECT_EQ(mkfifo(from.c_str(), 0600), 0);
            writer = std::thread([&] { test_support::runCommand("cat " + test_support::shellQuote(path) + " > " + test_support::shellQuote(from) + " 2>/dev/null"); });
        }
        std::vector<complex_t> got, buf(4096);
        {
            std::ifstream in(from, std::ios::binary);
            ziq::ziq_reader reader(in);
            for (int n; (n = reader.read(buf.data(), (int)buf.size())) > 0;)
                got.insert(got.end(), buf.begin(), buf.begin() + n);
            EXPECT_TRUE(reader.ended());
            failure = reader.read_failure();
            warning = reader.read_warning();
            in.clear();
            if (read_to)
                *read_to = (uint64_t)in.tellg();
        }
        if (pipe)
        {
            writer.join(); // the reader read the pipe to its end
            std::filesystem::remove(from);
        }
        return got;
    };
    auto expectSamples = [&](const std::vector<complex_t> &got, size_t values) {
        ASSERT_EQ(got.size() * 2, values);
        const float *v = (const float *)got.data();
        for (size_t i = 0; i < values; i++)
            ASSERT_NEAR(v[i], stored[i] / 32767.0f, 1e-6f) << i;
    };

    struct Case
    {
        const char *name;
        std::vector<uint32_t> skippable; // before each frame, and after the last
        bool everywhere = false;         // also through a pipe, and by the zstd tool
    };
    // A file's skippable frames are sought past; a pipe's are read, at a cost of their size.
    // pzstd puts one of 4 bytes before each of its frames besides.
    const Case cases[] = {
        {"1 MiB between two frames", {0, MIB, 0, 0}},
        {"39 MiB between two frames", {0, 39 * MIB, 0, 0}},
        {"50 MiB between two frames", {0, 50 * MIB, 0, 0}},
        {"50 MiB before the first, 39 and 1 MiB between, 1 MiB after the last", {50 * MIB, 39 * MIB, MIB, MIB}, true},
    };
    for (const Case &c : cases)
    {
        const std::string path = dir.file("notes.ziq");
        test_support::pzstdFramesWithSkippableOnes(path, header, pieces, c.skippable);
        if (c.everywhere)
        {
            // The zstd tool takes the stream as it is, and its samples are the ones written.
            int status = -1;
            const std::string payload = test_support::runCommand("tail -c +" + std::to_string(header.size() + 1) + " " + test_support::shellQuote(path) + " | zstd -q -d -c", &status);
            EXPECT_TRUE(payload == bytes) << c.name;
            EXPECT_EQ(status, 0) << c.name;
        }
        for (bool pipe : {false, true})
        {
            if (pipe && !c.everywhere)
                continue;
            SCOPED_TRACE(std::string(c.name) + (pipe ? ", through a pipe" : ", from its file"));
            std::string failure, warning;
            expectSamples(readThrough(path, pipe, failure, warning), stored.size());
            EXPECT_EQ(failure, "");
            EXPECT_EQ(warning, "");
        }
    }

    // Skippable frames whose length lies. One that states more than the file holds is cut
    // short: a stream without its end, warned about as zstd finds it, the samples before it
    // kept, whether it is the last frame or the rest of the file was taken for its notes. One
    // that states less than it holds ends in bytes that are no frame: damage, whose search
    // for the next frame stops at the bound.
    struct Lie
    {
        const char *name;
        std::vector<uint32_t> skippable; // as written
        size_t lying;                    // the one whose length is changed
        uint32_t stated;
        size_t pieces_kept;
        bool damaged; // else the stream is warned about as one without its end
    };
    const Lie lies[] = {
        {"the last, 4 GiB stated, 100 bytes held", {0, 0, 0, 100}, 3, 0xFFFFFFFF, 3, false},
        {"between two frames, 50 MiB stated, 1 MiB held", {0, MIB, 0, 0}, 1, 50 * MIB, 1, false},
        {"between two frames, 1 MiB stated, 50 MiB held", {0, 50 * MIB, 0, 0}, 1, MIB, 1, true},
    };
    for (const Lie &l : lies)
    {
        const std::string path = dir.file("lying.ziq");
        const auto at = test_support::pzstdFramesWithSkippableOnes(path, header, pieces, l.skippable);
        const uint64_t length_at = at.skippable_end[l.lying] - l.skippable[l.lying] - 4;
        {
            std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
            f.seekp((std::streamoff)length_at);
            f << le<uint32_t>(l.stated);
        }
        const uint64_t stops = l.damaged ? length_at + 4 + l.stated : fileSize(path);
        for (bool pipe : {false, true})
        {
            SCOPED_TRACE(std::string(l.name) + (pipe ? ", through a pipe" : ", from its file"));
            std::string failure, warning;
            const auto got = readThrough(path, pipe, failure, warning);
            size_t values = 0;
            for (size_t i = 0; i < l.pieces_kept; i++)
                values += pieces[i].size() / 2;
            expectSamples(got, values);
            if (l.damaged)
            {
                EXPECT_EQ(warning, "");
                EXPECT_EQ(fnmatch(("ZIQ decompression failed (*) in the header of the compressed frame from byte " + std::to_string(stops) +
                                   ", whose end could not be found: nothing in the 41943040 bytes after byte " + std::to_string(stops) + " gives a sample, the samples end there")
                                      .c_str(),
                                  failure.c_str(), 0),
                          0)
                    << failure;
            }
            else
            {
                EXPECT_EQ(failure, "");
                EXPECT_EQ(warning, "stops at byte " + std::to_string(stops) + " without the end of its compressed stream: its last samples may be missing");
            }
        }
    }

    // Damage after a 50 MiB skippable frame, with the next frame 41 MiB of zeros past it: the
    // search ends at the bound from the skippable frame's end, and reads no further; 1 MiB
    // past it, the next frame is found and read.
    constexpr uint64_t REACH = 40 << 20;
    test_support::pzstdFramesWithSkippableOnes(dir.file("second.zst"), "", {pieces[1]}, {0, 0});
    const std::string second_frame = test_support::readFile(dir.file("second.zst"));
    for (uint64_t zeros : {41ull << 20, 1ull << 20})
    {
        SCOPED_TRACE(std::to_string(zeros >> 20) + " MiB of zeros after the damage");
        const std::string path = dir.file("damaged.ziq");
        const auto at = test_support::pzstdFramesWithSkippableOnes(path, header, {pieces[0]}, {0, 50 * MIB});
        const uint64_t damage = at.skippable_end[1];
        std::ofstream(path, std::ios::binary | std::ios::app) << std::string(64, '\x33');
        std::filesystem::resize_file(path, damage + 64 + zeros);
        std::ofstream(path, std::ios::binary | std::ios::app) << second_frame;
        std::string failure, warning;
        uint64_t read_to = 0;
        const auto got = readThrough(path, false, failure, warning, &read_to);
        EXPECT_EQ(warning, "");
        const std::string damaged = "ZIQ decompression failed (*) in the header of the compressed frame from byte " + std::to_string(damage) + ", whose end could not be found: ";
        if (zeros > REACH)
        {
            expectSamples(got, pieces[0].size() / 2);
            EXPECT_EQ(fnmatch((damaged + "nothing in the " + std::to_string(REACH) + " bytes after byte " + std::to_string(damage) + " gives a sample, the samples end there").c_str(),
                              failure.c_str(), 0),
                      0)
                << failure;
            EXPECT_LT(read_to, damage + REACH + MIB);
        }
        else
        {
            expectSamples(got, (pieces[0].size() + pieces[1].size()) / 2);
            EXPECT_EQ(fnmatch((damaged + "reading resumed at byte " + std::to_string(damage + 64 + zeros) + "*").c_str(), failure.c_str(), 0), 0) << failure;
        }
    }
}
