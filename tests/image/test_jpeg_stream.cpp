// 8-bit JPEG streams through the system libjpeg: streams that cjpeg makes (baseline,
// progressive, restart markers, arithmetic coding, subsampled chroma) decode to exactly what
// djpeg makes of them, and damaged streams take the normal and the ignore path.

#include "image/io/image_io.h"
#include "image_io_pattern.h"

#include "support/files.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using namespace corvane::image;
using namespace image_io_test;
using test_support::shellQuote;

namespace
{
    // Odd sizes: the last MCU row and column are cut by the picture's edges.
    constexpr int W = 67, H = 45;

    bool haveJpegTools()
    {
        int status = 1;
        test_support::runCommand("command -v cjpeg && command -v djpeg", &status);
        return status == 0;
    }

    // Gradients, a sharp edge and fine texture, so every coefficient band carries data.
    std::string pictureAsPnm(int components)
    {
        std::string bytes = std::string(components == 1 ? "P5" : "P6") + "\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                for (int c = 0; c < components; c++)
                {
                    int v = (x * 3 + y * 2 + c * 60) % 200 + (x > 40 ? 50 : 0) + ((x * y + c) % 7) * 3;
                    bytes += (char)(uint8_t)std::min(v, 255);
                }
        return bytes;
    }

    struct Pnm
    {
        int width = 0, height = 0, components = 0;
        std::vector<uint8_t> samples; // interleaved
    };

    Pnm parsePnm(const std::string &bytes)
    {
        Pnm out;
        std::istringstream in(bytes);
        std::string magic;
        int maxval = 0;
        in >> magic >> out.width >> out.height >> maxval;
        in.get(); // the one whitespace byte before the samples
        out.components = magic == "P6" ? 3 : 1;
        const size_t n = (size_t)out.width * out.height * out.components;
        size_t at = (size_t)in.tellg();
        if (maxval == 255 && at + n == bytes.size())
            out.samples.assign(bytes.begin() + (long)at, bytes.end());
        return out;
    }

    struct Stream
    {
        std::vector<uint8_t> jpeg;
        Pnm reference; // djpeg's decode
    };

    // cjpeg with `options` over the picture, and djpeg's decode of the result.
    Stream encodeWithCjpeg(const test_support::TempDir &dir, const std::string &options, int components)
    {
        const std::string in = dir.file("in.pnm"), jpg = dir.file("out.jpg"), ref = dir.file("ref.pnm");
        test_support::writeFile(in, pictureAsPnm(components));
        int status = 1;
        std::string log = test_support::runCommand("cjpeg " + options + " -outfile " + shellQuote(jpg) + " " + shellQuote(in) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << options << ": " << log;
        log = test_support::runCommand("djpeg -pnm -outfile " + shellQuote(ref) + " " + shellQuote(jpg) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << options << ": " << log;
        return {test_support::readFileBytes(jpg), parsePnm(test_support::readFile(ref))};
    }

    Image decode(std::vector<uint8_t> &bytes, bool ignore) { return decompress_jpeg(bytes.data(), (int)bytes.size(), ignore); }

    // The first row at which two grey images differ, or their height.
    size_t firstDifferentRow(const Image &a, const Image &b)
    {
        for (size_t y = 0; y < a.height(); y++)
            for (size_t x = 0; x < a.width(); x++)
                if (a.get(0, x, y) != b.get(0, x, y))
                    return y;
        return a.height();
    }

    double meanDifference(const Image &a, const Image &b)
    {
        double sum = 0;
        for (size_t i = 0; i < a.size(); i++)
            sum += std::abs(a.get(i) - b.get(i));
        return sum / (double)a.size();
    }

    // Offsets of every marker FF xx in the stream (stuffed FF 00 excluded).
    std::vector<size_t> markers(const std::vector<uint8_t> &s, uint8_t lo, uint8_t hi)
    {
        std::vector<size_t> at;
        for (size_t i = 0; i + 1 < s.size(); i++)
            if (s[i] == 0xFF && s[i + 1] >= lo && s[i + 1] <= hi)
                at.push_back(i);
        return at;
    }
} // namespace

TEST(JpegStream8, CjpegStreamsDecodeExactlyAsDjpegDoes)
{
    if (!haveJpegTools())
        GTEST_SKIP() << "cjpeg/djpeg (libjpeg-turbo-progs) not installed";
    struct Case
    {
        const char *options;
        int components;
    } cases[] = {
        {"-baseline -quality 90", 1},
        {"-baseline -quality 85", 3},
        {"-progressive", 1},
        {"-progressive -quality 75", 3},
        {"-restart 1", 1},
        {"-restart 3B -sample 2x2 -optimize", 3},
        {"-progressive -restart 1 -sample 2x1", 3},
        {"-arithmetic", 1},
        {"-grayscale -progressive", 3},
    };
    test_support::TempDir dir;
    for (const Case &c : cases)
    {
        Stream s = encodeWithCjpeg(dir, c.options, c.components);
        const Pnm &ref = s.reference;
        ASSERT_EQ(ref.width, W) << c.options;
        ASSERT_EQ(ref.samples.size(), (size_t)W * H * ref.components) << c.options;
        for (bool ignore : {false, true})
        {
            // The stream decoder: one plane of the first width x height interleaved samples.
            Image img = decode(s.jpeg, ignore);
            ASSERT_EQ(img.channels(), 1) << c.options;
            ASSERT_EQ(img.depth(), 8) << c.options;
            ASSERT_EQ(img.width(), (size_t)W) << c.options;
            ASSERT_EQ(img.height(), (size_t)H) << c.options;
            for (size_t i = 0; i < (size_t)W * H; i++)
                ASSERT_EQ(img.get(i), ref.samples[i]) << c.options << " sample " << i << " ignore " << ignore;
        }

        // The in-memory decoder gives the same samples, as planes.
        Image planes;
        load_jpeg(planes, s.jpeg.data(), (int)s.jpeg.size());
        ASSERT_EQ(planes.channels(), ref.components) << c.options;
        for (int ch = 0; ch < ref.components; ch++)
            for (size_t p = 0; p < (size_t)W * H; p++)
                ASSERT_EQ(planes.get(ch, p), ref.samples[p * ref.components + ch]) << c.options << " channel " << ch;
    }
}

// The fixtures of make_fixtures.sh, decoded by djpeg when they were made.
TEST(JpegStream8, CommittedFixturesMatchTheirDjpegDecode)
{
    for (const char *name : {"grey8.jpg", "grey8_restart.jpg"})
    {
        std::vector<uint8_t> stream = test_support::readFileBytes(fixture(name));
        Pnm ref = parsePnm(test_support::readFile(fixture(std::string(name) + ".pgm")));
        Image img = decode(stream, false);
        ASSERT_EQ(img.width(), (size_t)fixture_width) << name;
        ASSERT_EQ(ref.samples.size(), img.size()) << name;
        for (size_t i = 0; i < img.size(); i++)
            ASSERT_EQ(img.get(i), ref.samples[i]) << name << " sample " << i;
    }
    std::vector<uint8_t> colour = test_support::readFileBytes(fixture("rgb8.jpg"));
    Pnm ref = parsePnm(test_support::readFile(fixture("rgb8.jpg.ppm")));
    Image img = decode(colour, false);
    ASSERT_EQ(img.size(), (size_t)fixture_width * fixture_height);
    for (size_t i = 0; i < img.size(); i++)
        ASSERT_EQ(img.get(i), ref.samples[i]) << "interleaved sample " << i;
}

// A single component sampled 2 x 2 (legal, if odd) covers the same blocks as one sampled
// 1 x 1, so both decode to the same picture.
TEST(JpegStream8, GreyStreamsOfAnySamplingDecodeAlike)
{
    Image source = patterned(8, 1);
    std::vector<uint8_t> plain = save_jpeg_mem(source);
    ASSERT_FALSE(plain.empty());
    std::vector<uint8_t> sampled = plain;
    std::vector<size_t> sof = markers(sampled, 0xC0, 0xC0);
    ASSERT_EQ(sof.size(), 1u);
    ASSERT_EQ(sampled[sof[0] + 11], 0x11); // the one component's sampling factors
    sampled[sof[0] + 11] = 0x22;

    Image reference = decode(plain, false);
    ASSERT_EQ(reference.width(), (size_t)fixture_width);
    for (bool ignore : {false, true})
        EXPECT_EQ(firstDifference(decode(sampled, ignore), reference), "") << "ignore " << ignore;
}

TEST(JpegStream8, DamagedStreamsFailInNormalModeAndKeepWhatSurvivesInIgnoreMode)
{
    if (!haveJpegTools())
        GTEST_SKIP() << "cjpeg/djpeg (libjpeg-turbo-progs) not installed";
    test_support::TempDir dir;

    // Restart marker every MCU row (8 rows): garble the third interval, rows 16 to 23. The
    // decoder resynchronises at the next marker, and DC prediction restarts there.
    {
        Stream s = encodeWithCjpeg(dir, "-restart 1", 1);
        Image clean = decode(s.jpeg, false);
        std::vector<size_t> rst = markers(s.jpeg, 0xD0, 0xD7);
        ASSERT_GE(rst.size(), 3u);
        std::vector<uint8_t> damaged = s.jpeg;
        for (size_t i = rst[1] + 2; i < rst[2]; i++)
            damaged[i] = (uint8_t)(i * 37 + 0x5A) == 0xFF ? 0x12 : (uint8_t)(i * 37 + 0x5A);
        EXPECT_TRUE(isEmpty(decode(damaged, false)));
        Image lenient = decode(damaged, true);
        ASSERT_EQ(lenient.height(), (size_t)H);
        EXPECT_EQ(firstDifferentRow(lenient, clean), 16u);
        for (size_t y = 0; y < (size_t)H; y++)
            if (y < 16 || y >= 24)
                for (size_t x = 0; x < (size_t)W; x++)
                    ASSERT_EQ(lenient.get(0, x, y), clean.get(0, x, y)) << "row " << y;
    }

    // Cut inside the scan of a baseline stream: the rows before the cut are kept whole.
    {
        Stream s = encodeWithCjpeg(dir, "-baseline", 1);
        Image clean = decode(s.jpeg, false);
        std::vector<size_t> sos = markers(s.jpeg, 0xDA, 0xDA);
        ASSERT_EQ(sos.size(), 1u);
        const size_t scan = sos[0], length = s.jpeg.size() - scan;
        std::vector<uint8_t> cut(s.jpeg.begin(), s.jpeg.begin() + (long)(scan + length * 3 / 4));
        EXPECT_TRUE(isEmpty(decode(cut, false)));
        Image lenient = decode(cut, true);
        ASSERT_EQ(lenient.height(), (size_t)H);
        EXPECT_GE(firstDifferentRow(lenient, clean), (size_t)H / 2);
    }

    // Cut after the first scans of a progressive stream: the coarse picture survives.
    {
        Stream s = encodeWithCjpeg(dir, "-progressive", 1);
        Image clean = decode(s.jpeg, false);
        std::vector<size_t> sos = markers(s.jpeg, 0xDA, 0xDA);
        ASSERT_GE(sos.size(), 4u);
        std::vector<uint8_t> cut(s.jpeg.begin(), s.jpeg.begin() + (long)sos[3] + 40);
        EXPECT_TRUE(isEmpty(decode(cut, false)));
        Image lenient = decode(cut, true);
        ASSERT_EQ(lenient.height(), (size_t)H);
        EXPECT_LT(meanDifference(lenient, clean), 12.0);
        // Nothing but a black picture would be far off.
        Image black(8, W, H, 1);
        EXPECT_GT(meanDifference(black, clean), 60.0);
    }
}

TEST(JpegStream8, StreamsWithoutAPictureGiveNoImageInEitherMode)
{
    std::vector<uint8_t> twelve = test_support::readFileBytes(fixture("grey12.jpg"));
    std::vector<uint8_t> grey = test_support::readFileBytes(fixture("grey8.jpg"));
    std::vector<size_t> sos = markers(grey, 0xDA, 0xDA);
    ASSERT_EQ(sos.size(), 1u);
    std::vector<uint8_t> tables_only(grey.begin(), grey.begin() + (long)markers(grey, 0xC0, 0xC0)[0]);
    tables_only.push_back(0xFF);
    tables_only.push_back(0xD9);
    std::vector<uint8_t> headers_only(grey.begin(), grey.begin() + (long)sos[0]);
    std::vector<uint8_t> huge_frame = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 8, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 0x11, 0, 0xFF, 0xD9};
    struct Case
    {
        const char *why;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"not JPEG", {'q', 'o', 'i', 'f', 0, 0}},
        {"only SOI", {0xFF, 0xD8}},
        {"12-bit samples", twelve},
        {"tables only", tables_only},
        {"headers without a scan", headers_only},
        {"frame larger than the decode limit", huge_frame},
        {"segment past the end", {0xFF, 0xD8, 0xFF, 0xDB, 0x40, 0x00, 0x00}},
    };
    for (Case &c : cases)
    {
        for (bool ignore : {false, true})
        {
            EXPECT_TRUE(isEmpty(decode(c.bytes, ignore))) << c.why << " ignore " << ignore;
        }
    }
    EXPECT_TRUE(isEmpty(decompress_jpeg(nullptr, 0, true)));
}
