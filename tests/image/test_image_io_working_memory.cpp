// What decoding an image takes beside its samples: each decoder counts what it holds itself
// (a library's copy of the picture, a tile) within the decode limit and refuses past it,
// naming the file, or decodes straight into the image. Files of a few bytes stand for
// pictures of gigabytes; each decode runs in a child process whose peak memory is measured
// and whose address space is limited, so that a decoder that would take gigabytes fails
// there instead of taking the machine's memory.

#include "image/io/image_io.h"
#include "image_io_pattern.h"
#include "projection/tile_map.h"

#include "support/address_limit.h"
#include "support/child_peak.h"
#include "support/files.h"
#include "support/large_image_files.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

// The format's reference decoder, under names of its own beside the library's.
#define qoi_encode reference_qoi_encode
#define qoi_decode reference_qoi_decode
#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

using namespace corvane::image;
using namespace image_io_test;

namespace
{
    constexpr size_t MiB = size_t(1) << 20;
    constexpr size_t GiB = size_t(1) << 30;

    // What a decode in the child gave.
    struct Report
    {
        bool decoded = false;
        bool every_sample_as_made = false;
        char reason[600] = {0};
    };

    template <size_t N>
    void keep(char (&into)[N], const std::string &text) { std::snprintf(into, sizeof(into), "%s", text.c_str()); }

    template <typename T>
    bool everyOneIs(const Image &img, int value)
    {
        const T *samples = (const T *)img.sample_buffer();
        for (size_t i = 0; i < img.size(); i++)
            if (samples[i] != value)
                return false;
        return img.size() > 0;
    }

    // Read straight from the buffer: pictures here have up to a billion samples.
    bool everySampleIs(const Image &img, int value) { return img.depth() > 8 ? everyOneIs<uint16_t>(img, value) : everyOneIs<uint8_t>(img, value); }

    // QOI's runs: 0 in the colour planes, 255 in alpha.
    bool isOpaqueBlack(const Image &img)
    {
        const size_t plane = img.width() * img.height();
        if (img.channels() != 4)
            return false;
        for (size_t i = 0; i < img.size(); i++)
            if (img.get(i) != (i >= 3 * plane ? 255 : 0))
                return false;
        return true;
    }

    std::string tiffBytes(const test_support::TempDir &dir, uint32_t width, uint32_t height, uint16_t spp, uint32_t tile_w, uint32_t tile_h, uint32_t rows = 0)
    {
        const std::string path = dir.file("made.tif");
        EXPECT_TRUE(test_support::writeTiledTiffOfZeros(path, width, height, spp, tile_w, tile_h, rows));
        return test_support::readFile(path);
    }

    std::string strippedTiffBytes(const test_support::TempDir &dir, uint32_t width, uint32_t height, uint16_t spp, uint32_t rows_per_strip = 1)
    {
        const std::string path = dir.file("made.tif");
        EXPECT_TRUE(test_support::writeStrippedTiffOfZeros(path, width, height, spp, rows_per_strip));
        return test_support::readFile(path);
    }

    std::string jpegTiffBytes(const test_support::TempDir &dir, uint32_t width, uint32_t height, bool progressive, bool tiled)
    {
        const std::string path = dir.file("made.tif");
        EXPECT_TRUE(test_support::writeJpegTiffOfGrey(path, width, height, progressive, tiled));
        return test_support::readFile(path);
    }
} // namespace

namespace
{
    // One picture of the working-memory table: what it decodes to, or why it is refused.
    struct WorkingMemoryCase
    {
        const char *what;
        std::function<std::string(const test_support::TempDir &)> bytes; // the file, made in the folder given
        size_t limit;        // the decode limit
        const char *refused; // a part of the reason, "" when the image decodes
        int sample;          // what every sample decodes to; -1: opaque black
        size_t most;         // the most the decode may add to the process
    };

    class EachDecoderWithinTheLimit : public ::testing::TestWithParam<WorkingMemoryCase>
    {
    };

    void PrintTo(const WorkingMemoryCase &c, std::ostream *os) { *os << c.what; }

    // The case's words as a test name: "TIFF of 16 x 16" -> "TIFFOf16X16".
    std::string caseName(const char *what)
    {
        std::string name;
        bool word = true;
        for (const char *p = what; *p != 0; p++)
        {
            if (!std::isalnum((unsigned char)*p))
            {
                word = true;
                continue;
            }
            name += word ? (char)std::toupper((unsigned char)*p) : *p;
            word = false;
        }
        return name;
    }
} // namespace

TEST_P(EachDecoderWithinTheLimit, HoldsWhatItTakesBesideTheSamples)
{
    const WorkingMemoryCase &c = GetParam();
    test_support::TempDir dir;
    const std::string bytes = c.bytes(dir), path = dir.file("image");
    test_support::writeFile(path, bytes);
    for (bool from_file : {true, false})
    {
        SCOPED_TRACE(from_file ? "from its file" : "from memory");
        const auto peak = test_support::peakOfChild<Report>([&](Report &report) {
            // Far more than any of these takes once mended, far less than a copy of the
            // picture beside it takes for the largest.
            test_support::limitAddressSpace(size_t(3) << 29);
            set_max_decoded_bytes(c.limit);
            Image img;
            try
            {
                if (from_file)
                {
                    test_support::LogCapture log;
                    load_img(img, path);
                    keep(report.reason, log.all());
                }
                else
                    keep(report.reason, decode_img(img, (const uint8_t *)bytes.data(), bytes.size()).error);
            }
            catch (const std::exception &e)
            {
                keep(report.reason, e.what());
                return;
            }
            report.decoded = !isEmpty(img);
            report.every_sample_as_made = c.sample >= 0 ? everySampleIs(img, c.sample) : isOpaqueBlack(img);
        });
        ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
        const std::string reason = peak.report.reason;
        if (*c.refused == '\0')
        {
            EXPECT_TRUE(peak.report.decoded) << reason;
            EXPECT_TRUE(peak.report.every_sample_as_made);
        }
        else
        {
            EXPECT_FALSE(peak.report.decoded);
            EXPECT_NE(reason.find("too large: "), std::string::npos) << reason;
            EXPECT_NE(reason.find(c.refused), std::string::npos) << reason;
            if (from_file)
                EXPECT_NE(reason.find("(" + path + ")"), std::string::npos) << reason;
        }
        EXPECT_LT((size_t)peak.grew_kib << 10, c.most) << peak.grew_kib << " KiB";
    }
}

INSTANTIATE_TEST_SUITE_P(ImageIoWorkingMemory, EachDecoderWithinTheLimit, ::testing::ValuesIn(std::vector<WorkingMemoryCase>{
        // A progressive stream keeps every coefficient (2 bytes a sample) until its last scan;
        // once every scan came, they are coded again as a single scan and let go of before
        // the samples are made. What they take beyond the samples, with that stream, is held
        // within what a decoder may hold beside them (as many bytes as the limit): 1 GiB and
        // 2 MB for this one of 2 MB, refused before any is held; one of a quarter the samples
        // holds its coefficients, then its samples, not both (48 MiB). Of one whose AC scans
        // never came libjpeg makes the samples itself, smoothing over what is missing,
        // holding both.
        {"progressive JPEG of 32768 x 32768", [](const test_support::TempDir &) { return test_support::jpegOfGrey(32768, 32768, true); }, GiB,
         "1073741824 bytes, and decoding them 1075839116 bytes more, past the 1073741824 bytes a decoder may hold beside the samples", 0, 64 * MiB},
        {"progressive JPEG of 8192 x 4096", [](const test_support::TempDir &) { return test_support::jpegOf(8192, 4096, true, false, true, true); }, 32 * MiB,
         "past the 33554432 bytes a decoder may hold beside the samples", 0, 32 * MiB},
        {"progressive JPEG of 8192 x 2048", [](const test_support::TempDir &) { return test_support::jpegOf(8192, 2048, true, false, true, true); }, 32 * MiB, "", 128, 40 * MiB},
        {"progressive JPEG of 4096 x 2048 of its DC scan alone", [](const test_support::TempDir &) { return test_support::jpegOfGrey(4096, 2048, true); }, 32 * MiB, "", 128, 48 * MiB},
        // A single-scan stream is decoded a few rows at a time: an image at the limit decodes.
        {"baseline JPEG of 8192 x 4096", [](const test_support::TempDir &) { return test_support::jpegOfGrey(8192, 4096, false); }, 32 * MiB, "", 128, 52 * MiB},
        // OpenJPEG holds 4 bytes a sample when it decodes a picture whole: one whose planes
        // would take more than half of what a decoder may hold beside the samples is decoded
        // a window at a time, so a picture whose samples fit the limit loads, holding far
        // less than 4 bytes a sample (32 MiB of planes here), in tiles as in one.
        {"JPEG 2000 of 2048 x 4096", [](const test_support::TempDir &) { return test_support::j2kOfZeros(1, 2048, 4096, 0, 0, 8, 4); }, 8 * MiB, "", 128, 24 * MiB},
        {"JPEG 2000 of 2048 x 4096 in tiles of 700 x 1000", [](const test_support::TempDir &) { return test_support::j2kOfZeros(1, 2048, 4096, 700, 1000, 8, 4, -1, true); }, 8 * MiB, "", 128, 24 * MiB},
        {"JPEG 2000 of 2048 x 4097", [](const test_support::TempDir &) { return test_support::j2kOfZeros(1, 2048, 4097, 0, 0, 8, 4); }, 8 * MiB, "past the decode limit of 8388608", 0, 16 * MiB},
        // OpenJPEG sets up every tile's coding parameters, for each component, as it reads the
        // header: 1.7 GB for these 150 bytes stating 65280 tiles of 16 components, 7 GB with 64.
        {"JPEG 2000 of 255 x 256 in 65280 tiles of 16 components", [](const test_support::TempDir &) { return test_support::j2kOfZeros(16, 255, 256, 1, 1); }, GiB,
         "past the 1073741824 bytes a decoder may hold beside the samples", 0, 64 * MiB},
        // And a record of some 400 bytes for each code-block and precinct of a tile before it
        // decodes a sample: precincts of 1 x 1 make each sample a code-block of its own, 1 MB
        // of codestream standing for 500 MB here.
        {"JPEG 2000 of 1024 x 1024 in precincts of one sample", [](const test_support::TempDir &) { return test_support::j2kOfZeros(1, 1024, 1024, 0, 0, 8, 0, 0); }, 32 * MiB,
         "past the 33554432 bytes a decoder may hold beside the samples", 0, 16 * MiB},
        {"JPEG 2000 of 1024 x 1024 in precincts of 64 x 64", [](const test_support::TempDir &) { return test_support::j2kOfZeros(1, 1024, 1024, 0, 0, 8, 0, 6); }, 32 * MiB, "", 128, 32 * MiB},
        {"JPEG 2000 of 2048 x 2048", [](const test_support::TempDir &) { return test_support::j2kOfZeros(1, 2048, 2048); }, 16 * MiB, "", 128, 32 * MiB},
        {"JPEG 2000 of 1024 x 1024", [](const test_support::TempDir &) { return test_support::j2kOfZeros(1, 1024, 1024); }, 16 * MiB, "", 128, 32 * MiB},
        // Each plane is let go of as it is copied: decoding takes what OpenJPEG holds, not that
        // and the image beside it (a channel of 8192 x 24000 16-bit samples, 1.18 GB so, was
        // refused). 29 MB held here, 44 MB with the image beside them.
        {"JPEG 2000 of 2048 x 3584", [](const test_support::TempDir &) { return test_support::j2kOfZeros(1, 2048, 3584); }, 32 * MiB, "", 128, 40 * MiB},
        {"16-bit JPEG 2000 of 2048 x 3584", [](const test_support::TempDir &) { return test_support::j2kOfZeros(1, 2048, 3584, 0, 0, 16); }, 32 * MiB, "", 32768, 40 * MiB},
        {"16-bit JPEG 2000 of 2048 x 4096", [](const test_support::TempDir &) { return test_support::j2kOfZeros(1, 2048, 4096, 0, 0, 16); }, 32 * MiB, "", 32768, 56 * MiB},
        // PNG and QOI are decoded straight into the planes: an image at the limit decodes
        // holding little more than its samples, not twice them.
        {"PNG of 8192 x 4096", [](const test_support::TempDir &) { return test_support::pngOfZeros(8192, 4096); }, 32 * MiB, "", 0, 52 * MiB},
        {"interlaced PNG of 8192 x 4096", [](const test_support::TempDir &) { return test_support::pngOfZeros(8192, 4096, 0, true); }, 32 * MiB, "", 0, 52 * MiB},
        {"PNG of 32768 x 32768", [](const test_support::TempDir &) { return test_support::pngOfZeros(32768, 32768); }, 32 * MiB, "past the decode limit of 33554432", 0, 16 * MiB},
        {"QOI of 4096 x 2048 RGBA", [](const test_support::TempDir &) { return test_support::qoiOfRuns(4096, 2048); }, 32 * MiB, "", -1, 52 * MiB},
        // A tile is decoded no further than its image's last row: one 32768 x 32768 tile of a
        // 16 x 16 image takes no gigabyte.
        {"TIFF of 16 x 16 in a 32768 x 32768 tile", [](const test_support::TempDir &dir) { return tiffBytes(dir, 16, 16, 1, 32768, 32768, 16); }, GiB, "", 0, 16 * MiB},
        // Nor can its columns be cut: a tile wider than its image is refused once it takes more
        // than the image and than any tile of a usual size. 1 GiB for this 16 x 16 image.
        {"TIFF of 16 x 16 in a 67108848 x 16 tile", [](const test_support::TempDir &dir) { return tiffBytes(dir, 16, 16, 1, 0x3FFFFF0, 16, 1); }, GiB,
         "tile too large: a tile of 67108848 x 16 pixels takes 1073741568 bytes to decode, more than its image of 16 x 16 (256 bytes)", 0, 16 * MiB},
        {"TIFF of 16 x 16 in a 4096 x 4096 tile", [](const test_support::TempDir &dir) { return tiffBytes(dir, 16, 16, 1, 4096, 4096, 16); }, GiB, "", 0, 16 * MiB},
        // One tile of one sample a pixel, as wide as the image, is decoded straight into it.
        {"TIFF of 8192 x 4096 in one tile", [](const test_support::TempDir &dir) { return tiffBytes(dir, 8192, 4096, 1, 8192, 4096); }, 32 * MiB, "", 0, 52 * MiB},
        // Other tiles pass through a buffer, which counts.
        {"RGB TIFF of 4096 x 2048 in one tile", [](const test_support::TempDir &dir) { return tiffBytes(dir, 4096, 2048, 3, 4096, 2048); }, 32 * MiB, "and decoding them 25165824 bytes more", 0, 16 * MiB},
        {"RGB TIFF of 2048 x 2048 in one tile", [](const test_support::TempDir &dir) { return tiffBytes(dir, 2048, 2048, 3, 2048, 2048); }, 32 * MiB, "", 0, 48 * MiB},
        // libjpeg decodes the JPEG streams of a TIFF too: a progressive one keeps its
        // coefficients, counted as in a JPEG file (2 GiB for 2 MB at 32768 x 32768).
        {"TIFF tile of a progressive JPEG of 8192 x 4096", [](const test_support::TempDir &dir) { return jpegTiffBytes(dir, 8192, 4096, true, true); }, 32 * MiB,
         "and decoding them 67108864 bytes more, past the 33554432 bytes a decoder may hold beside the samples", 0, 32 * MiB},
        {"TIFF strip of a progressive JPEG of 8192 x 4096", [](const test_support::TempDir &dir) { return jpegTiffBytes(dir, 8192, 4096, true, false); }, 32 * MiB,
         "and decoding them 67108864 bytes more, past the 33554432 bytes a decoder may hold beside the samples", 0, 32 * MiB},
        {"TIFF tile of a progressive JPEG of 8192 x 2048", [](const test_support::TempDir &dir) { return jpegTiffBytes(dir, 8192, 2048, true, true); }, 32 * MiB, "", 128, 64 * MiB},
        {"TIFF strip of a progressive JPEG of 4096 x 2048", [](const test_support::TempDir &dir) { return jpegTiffBytes(dir, 4096, 2048, true, false); }, 32 * MiB, "", 128, 48 * MiB},
        {"TIFF tile of a baseline JPEG of 8192 x 4096", [](const test_support::TempDir &dir) { return jpegTiffBytes(dir, 8192, 4096, false, true); }, 32 * MiB, "", 128, 52 * MiB},
        // A row can be the whole picture: one of one sample a pixel is decoded straight into
        // the image, and one that passes through a buffer counts once it is more than a row's
        // few megabytes.
        {"TIFF of 33554432 x 1 in strips", [](const test_support::TempDir &dir) { return strippedTiffBytes(dir, 33554432, 1, 1); }, 32 * MiB, "", 0, 48 * MiB},
        {"TIFF of 8192 x 4096 in strips of 16 rows", [](const test_support::TempDir &dir) { return strippedTiffBytes(dir, 8192, 4096, 1, 16); }, 32 * MiB, "", 0, 48 * MiB},
        {"RGB TIFF of 268435456 x 1 in strips", [](const test_support::TempDir &dir) { return strippedTiffBytes(dir, 268435456, 1, 3); }, GiB, "and decoding them 805306368 bytes more", 0, 16 * MiB},
        {"QOI of 8388608 x 1 RGBA", [](const test_support::TempDir &) { return test_support::qoiOfRuns(8388608, 1); }, 32 * MiB, "", -1, 48 * MiB},
        // The file is read a part at a time, not whole beside the samples.
        {"PGM of 8192 x 4096", [](const test_support::TempDir &) { return "P5 8192 4096 255\n" + std::string(32 * MiB, '\0'); }, 32 * MiB, "", 0, 52 * MiB},
}),
                         [](const ::testing::TestParamInfo<WorkingMemoryCase> &info) { return caseName(info.param.what); });

// A downloaded map tile is decoded within what a tile may take (64 MiB, where a real tile of
// 512 x 512 RGBA takes 1 MiB): a tile of a few megabytes standing for a picture of
// gigabytes is refused before it is decoded, named by its URL, and left black; a real tile
// comes through. Served by a web server on loopback.
TEST(ImageIoWorkingMemory, AMapTileIsDecodedWithinWhatATileMayTake)
{
    test_support::TempDir dir;
    test_support::LoopbackServer server(test_support::fileServerArgs(dir.path));
    ASSERT_GT(server.port, 0);
    struct Case
    {
        const char *what;
        std::string bytes;
        const char *refused; // a part of the reason, "" when the tile is drawn
        size_t most;         // the most the map may add to the process
    } cases[] = {
        {"PNG of 32768 x 32768", test_support::pngOfZeros(32768, 32768), "1073741824 bytes, past the 67108864 bytes left of the 67108864 that a map tile may take",
         64 * MiB},
        {"progressive JPEG of 32768 x 32768", test_support::jpegOfGrey(32768, 32768, true),
         "past the 1073741824 bytes a decoder may hold beside the samples", 64 * MiB},
        {"baseline JPEG of 256 x 256", test_support::jpegOfGrey(256, 256, false), "", 64 * MiB},
    };
    int n = 0;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string folder = "tiles" + std::to_string(n++);
        std::filesystem::create_directories(dir.file(folder + "/0/0"));
        test_support::writeFile(dir.file(folder + "/0/0/0.img"), c.bytes);
        const std::string url_template = server.url("/" + folder + "/{z}/{x}/{y}.img"), tile_url = server.url("/" + folder + "/0/0/0.img");
        struct TileReport
        {
            bool named_refusal = false;
            int centre = -1; // the map's centre, grey
            char log[600] = {0};
        };
        const auto peak = test_support::peakOfChild<TileReport>([&](TileReport &report) {
            test_support::limitAddressSpace(size_t(3) << 29);
            test_support::LogCapture log;
            tile_map::TileMapOptions options;
            options.attempts = 1;
            Image map;
            try
            {
                map = tile_map::downloadTileMap(url_template, 60, -60, -60, 60, 0, options);
            }
            catch (const std::exception &e)
            {
                keep(report.log, e.what());
                return;
            }
            report.named_refusal = log.count("Tile from " + tile_url + " cannot be decoded: " + (c.bytes[0] == '\x89' ? "PNG" : "JPEG") +
                                                 ": image too large: ",
                                             slog::LOG_ERROR) == 1;
            report.centre = map.get(0, map.width() / 2, map.height() / 2);
            keep(report.log, log.all());
        });
        ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
        const std::string log = peak.report.log;
        if (*c.refused == '\0')
            EXPECT_EQ(peak.report.centre, 128) << log;
        else
        {
            EXPECT_TRUE(peak.report.named_refusal) << log;
            EXPECT_NE(log.find(c.refused), std::string::npos) << log;
            EXPECT_EQ(peak.report.centre, 0) << "a tile that cannot be used stays black";
        }
        EXPECT_LT((size_t)peak.grew_kib << 10, c.most) << peak.grew_kib << " KiB";
    }
}

// QOI is decoded straight into the planes by a decoder of ours: pixel for pixel what the
// format's reference decoder makes, over streams of every kind of chunk in random order.
TEST(ImageIoWorkingMemory, QoiDecodesAsTheReferenceDecoderDoes)
{
    std::mt19937 random(20261217);
    for (int round = 0; round < 200; round++)
    {
        SCOPED_TRACE(round);
        std::string chunks;
        uint64_t pixels = 0;
        const int ops = 1 + (int)(random() % 400);
        for (int k = 0; k < ops; k++)
        {
            const uint8_t b = (uint8_t)random();
            switch (random() % 6)
            {
            case 0: // index
                chunks.push_back((char)(b & 0x3F)), pixels++;
                break;
            case 1: // difference
                chunks.push_back((char)(0x40 | (b & 0x3F))), pixels++;
                break;
            case 2: // luma, and its second byte
                chunks.push_back((char)(0x80 | (b & 0x3F))), chunks.push_back((char)random()), pixels++;
                break;
            case 3: // run of 1 to 62
                chunks.push_back((char)(0xC0 | (b % 62))), pixels += b % 62 + 1;
                break;
            case 4: // RGB
                chunks += '\xFE' + std::string{(char)random(), (char)random(), (char)random()}, pixels++;
                break;
            default: // RGBA
                chunks += '\xFF' + std::string{(char)random(), (char)random(), (char)random(), (char)random()}, pixels++;
            }
        }
        const int channels = round % 2 == 0 ? 4 : 3;
        std::string file = "qoif";
        test_support::appendBigEndian(file, pixels, 4);
        test_support::appendBigEndian(file, 1, 4);
        file += std::string{(char)channels, 0} + chunks + std::string(7, '\0') + "\x01";

        Image ours;
        DecodeResult decoded = decode_img(ours, (const uint8_t *)file.data(), file.size());
        ASSERT_TRUE(decoded) << decoded.error;
        qoi_desc desc{};
        std::unique_ptr<uint8_t, decltype(&std::free)> reference((uint8_t *)reference_qoi_decode(file.data(), (int)file.size(), &desc, 4), &std::free);
        ASSERT_NE(reference, nullptr);
        ASSERT_EQ(ours.channels(), channels);
        ASSERT_EQ(ours.width(), desc.width);
        for (size_t i = 0; i < pixels; i++)
            for (int c = 0; c < channels; c++)
                ASSERT_EQ(ours.get(c, i), reference.get()[i * 4 + c]) << "pixel " << i << ", channel " << c;
    }
}

// A PGM or PPM file is decoded a part (1 MiB) at a time: samples of two bytes that straddle
// two parts, a header whose comment runs past the first part and a file that ends within a
// sample all read as the same bytes decode from memory, where they are whole.
TEST(ImageIoWorkingMemory, APgmFileReadAPartAtATimeDecodesAsItsBytesInMemory)
{
    test_support::TempDir dir;
    std::mt19937 random(7);
    auto noise = [&](size_t n) {
        std::string bytes(n, '\0');
        for (char &b : bytes)
            b = (char)random();
        return bytes;
    };
    const std::string wide_ppm = "P6 1024 1024 65535\n" + noise(1024 * 1024 * 6); // odd header: samples straddle parts
    struct Case
    {
        const char *what;
        std::string bytes;
        bool decodes;
    } cases[] = {
        {"16-bit PPM of 6 MiB", wide_ppm, true},
        {"PGM whose comment runs past the first MiB", "P5\n#" + std::string(2 << 20, 'c') + "\n#\n64 32 255\n" + noise(64 * 32), true},
        {"16-bit PPM ending within a sample", wide_ppm.substr(0, wide_ppm.size() - 1), false},
        {"PGM with bytes after its samples", "P5 16 16 255\n" + noise(256 + 100), true},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        test_support::writeFile(dir.file("f.pnm"), c.bytes);
        test_support::LogCapture log;
        Image from_file, from_memory;
        load_img(from_file, dir.file("f.pnm"));
        const DecodeResult decoded = decode_img(from_memory, (const uint8_t *)c.bytes.data(), c.bytes.size());
        EXPECT_EQ((bool)decoded, c.decodes) << decoded.error;
        EXPECT_EQ(isEmpty(from_file), !c.decodes);
        EXPECT_EQ(firstDifference(from_file, from_memory), "");
    }
}

// A budget holds the decodes of its own thread: what is left of it, and of every budget it is
// held within, bounds each image there, the refusal naming the budget that had too little;
// another thread decodes as if there were none.
TEST(ImageIoWorkingMemory, ABudgetHoldsTheDecodesOfItsOwnThreadOnly)
{
    const std::vector<uint8_t> png = test_support::readFileBytes(fixture("rgb8.png")); // 37 x 21 x 3: 2331 bytes
    auto decode = [&](std::string &why) {
        Image img;
        why = decode_img(img, png.data(), png.size()).error;
        return !isEmpty(img);
    };
    std::string why;
    {
        DecodeBudget outer(5000, "the outer budget may hold");
        EXPECT_TRUE(decode(why)) << why;
        outer.charge(2331);
        EXPECT_EQ(outer.left(), 5000u - 2331u);
        EXPECT_TRUE(decode(why)) << why;
        outer.charge(2331);
        EXPECT_FALSE(decode(why));
        EXPECT_EQ(why, "image too large: 37 x 21 x 3 samples of 8 bits take 2331 bytes, past the 338 bytes left of the 5000 that the outer budget may hold");
        EXPECT_EQ(outer.refused(), 2331u);
        {
            DecodeBudget inner(1 << 20, "the inner budget may hold");
            EXPECT_FALSE(decode(why));
            EXPECT_NE(why.find("past the 338 bytes left of the 5000 that the outer budget may hold"), std::string::npos) << why;
        }
        std::string other_thread_why;
        bool other_thread_decoded = false;
        std::thread([&] { other_thread_decoded = decode(other_thread_why); }).join();
        EXPECT_TRUE(other_thread_decoded) << other_thread_why;
    }
    EXPECT_TRUE(decode(why)) << "no budget once it is gone: " << why;
}

// A file the reader reads whole to decode it (QOI) counts, as its size, against what the
// thread's budgets have left, beside the samples; its bytes in the caller's memory do not.
TEST(ImageIoWorkingMemory, AFileReadWholeToBeDecodedCountsAsItsSizeAgainstABudget)
{
    test_support::TempDir dir;
    Image picture(8, 64, 64, 3);
    for (size_t i = 0; i < picture.size(); i++)
        picture.set(i, (int)((i * 2654435761u) >> 24)); // noise, which QOI codes in 4 bytes a pixel
    const std::string path = dir.file("picture.qoi");
    ASSERT_TRUE(save_qoi(picture, path));
    const std::string bytes = test_support::readFile(path);
    const size_t samples = 64 * 64 * 3;
    ASSERT_GT(bytes.size(), samples);
    DecodeBudget budget(samples + bytes.size() / 2, "the test may hold");
    test_support::LogCapture log;
    Image from_file, from_memory;
    load_img(from_file, path);
    EXPECT_TRUE(isEmpty(from_file));
    EXPECT_NE(log.all().find("take 12288 bytes, beside the " + std::to_string(bytes.size()) + " bytes they are decoded from, past the"), std::string::npos)
        << log.all();
    const DecodeResult decoded = decode_img(from_memory, (const uint8_t *)bytes.data(), bytes.size());
    EXPECT_TRUE(decoded) << decoded.error;
    EXPECT_EQ(firstDifference(from_memory, picture), "");
}

namespace
{
    // What a decode of a full-size picture in the child gave, and the processor time it took.
    struct FullSizeReport
    {
        bool decoded = false;
        bool every_sample_as_made = false;
        double cpu_seconds = 0;
        char reason[600] = {0};
    };

    double processCpuSeconds()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return (double)usage.ru_utime.tv_sec + (double)usage.ru_stime.tv_sec + 1e-6 * (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    }

    // Loads the file in a child held to `headroom` bytes of address space, under a decode limit
    // of `limit` bytes (the usual one when 0): whether `as_made` finds the image as it was
    // made, the processor time and the peak.
    test_support::ChildPeak<FullSizeReport> loadInAChild(const std::string &path, const std::function<bool(const Image &)> &as_made, size_t headroom,
                                                         size_t limit = 0)
    {
        return test_support::peakOfChild<FullSizeReport>([&](FullSizeReport &report) {
            test_support::limitAddressSpace(headroom);
            if (limit != 0)
                set_max_decoded_bytes(limit);
            test_support::LogCapture log;
            Image img;
            const double start = processCpuSeconds();
            try
            {
                load_img(img, path);
            }
            catch (const std::exception &e)
            {
                keep(report.reason, e.what());
                return;
            }
            report.cpu_seconds = processCpuSeconds() - start;
            keep(report.reason, log.all());
            report.decoded = !isEmpty(img);
            report.every_sample_as_made = report.decoded && as_made(img);
        });
    }

    // Loads the file in a child, as above: whether every sample came out as `sample`.
    test_support::ChildPeak<FullSizeReport> loadInAChild(const std::string &path, int sample, size_t headroom)
    {
        return loadInAChild(path, [sample](const Image &img) { return everySampleIs(img, sample); }, headroom);
    }

    // What a full-size load in the child had done when it was stopped.
    struct AdmissionReport
    {
        bool begun = false; // it had mapped the bytes that show its decode begun, then was stopped
        bool ended = false; // it ended first (refused, failed or decoded)
        bool decoded = false;
        char reason[600] = {0};
    };

    size_t mappedBytes()
    {
        std::ifstream statm("/proc/self/statm");
        size_t pages = 0;
        statm >> pages;
        return pages * (size_t)sysconf(_SC_PAGESIZE);
    }

    // Loads the file at its full size in a child held to `headroom` bytes of address space,
    // under the usual decode limit, and stops the load once it has mapped `begun` bytes more
    // than before: what its decoder allocates only once the picture was admitted and its
    // header read (the image's samples, libjpeg's coefficients), so the decode has begun past
    // every check made before it. A picture that is refused ends the load first, with why.
    // The peak is what the child held until then. Whole decodes of such pictures take
    // minutes on a loaded machine; what a whole decode holds and makes is checked on the
    // same shape at a smaller size.
    test_support::ChildPeak<AdmissionReport> admittedInAChild(const std::string &path, size_t begun, size_t headroom)
    {
        return test_support::peakOfChild<AdmissionReport>([&](AdmissionReport &report) {
            test_support::limitAddressSpace(headroom);
            struct Load
            {
                std::atomic<bool> ended{false};
                bool decoded = false;
                std::string reason;
            };
            // Left to the child's end, which comes at once once the load is stopped.
            Load *load = new Load;
            const size_t before = mappedBytes();
            std::thread loader([load, path] {
                test_support::LogCapture log;
                Image img;
                try
                {
                    load_img(img, path);
                    load->reason = log.all();
                }
                catch (const std::exception &e)
                {
                    load->reason = e.what();
                }
                load->decoded = !isEmpty(img);
                load->ended = true;
            });
            // Far longer than the step takes (a second or two), far shorter than the decode.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!load->ended && !report.begun && std::chrono::steady_clock::now() < deadline)
            {
                report.begun = mappedBytes() >= before + begun;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (report.begun && !load->ended)
            {
                loader.detach();
                return;
            }
            if (!load->ended)
            {
                keep(report.reason, "the load neither began its decode nor ended within 20 s");
                loader.detach();
                return;
            }
            loader.join();
            report.begun = false;
            report.ended = true;
            report.decoded = load->decoded;
            keep(report.reason, load->reason);
        });
    }

    constexpr size_t FULL_DISK = 21696; // a geostationary full disk at 0.5 km

    // What a decode of a picture made smaller holds that does not shrink with it (a library's
    // tables and records of a fixed size, the rows of a window): a few megabytes, allowed
    // beside what a full-size decode holds scaled down.
    constexpr size_t UNSCALED_BESIDE = 16 * MiB;
} // namespace

// A channel of a geostationary full disk, 21696 x 21696 samples of 16 bits, as our writer codes
// it (one tile, 5 resolutions, the reversible wavelet), its codestream as long as a real one's
// (635 MB for noise of a 64th of the range; here its packets are empty and the rest of its
// tile, a hole in the file, stands for their data, read and held as theirs would be): OpenJPEG
// would hold 1.9 GB of 32-bit planes to decode it whole, so it is decoded a window of rows at a
// time, holding the codestream, counted as its size on disk, and some 300 MB beside the
// image's 941 MB. (Counted among what the decoder builds beside the samples, the codestream
// had it refused; decoded whole, two rounds before, it took 2.8 GB.) At its full size it is
// admitted and its decode begins (its image allocated and room taken for its tile's bytes)
// within that; the whole decode, minutes on a loaded machine, is made of the same channel an
// eighth of its size each way under a sixty-fourth of the usual limit, which cuts it into as
// many windows of as large a share of its rows: it holds little more than its image and
// codestream (and the few megabytes that do not shrink with the picture), and the processor
// time a sample takes stays near that of a sixteenth of the picture, which is
// decoded whole.
TEST(ImageIoWorkingMemory, AFullDiskJpeg2000ChannelLoadsAWindowOfRowsAtATime)
{
    test_support::TempDir dir;
    constexpr size_t scale = 8;
    const std::string full = dir.file("full.j2k"), scaled = dir.file("scaled.j2k"), sixteenth = dir.file("sixteenth.j2k");
    test_support::ZeroCodestream disk;
    disk.width = disk.height = FULL_DISK;
    disk.precision = 16;
    disk.levels = 4;
    disk.padding = 635000000;
    ASSERT_TRUE(test_support::writeCodestreamOfZeros(full, disk));
    const size_t samples = FULL_DISK * FULL_DISK * 2, codestream = test_support::fileSize(full);
    const auto admitted = admittedInAChild(full, samples + codestream, size_t(5) << 29);
    ASSERT_GE(admitted.grew_kib, 0) << "the child did not end normally";
    EXPECT_TRUE(admitted.report.begun || admitted.report.decoded) << admitted.report.reason;
    EXPECT_LT((size_t)admitted.grew_kib << 10, samples + codestream + 400 * MiB) << admitted.grew_kib << " KiB";

    test_support::ZeroCodestream small = disk;
    small.width = small.height = FULL_DISK / scale;
    small.padding = disk.padding / scale / scale;
    ASSERT_TRUE(test_support::writeCodestreamOfZeros(scaled, small));
    test_support::writeFile(sixteenth, test_support::j2kOfZeros(1, FULL_DISK / scale, FULL_DISK / scale / 16, 0, 0, 16, 4));
    const size_t small_samples = samples / scale / scale, small_codestream = test_support::fileSize(scaled), limit = GiB / scale / scale;
    auto allHalf = [](const Image &img) { return everySampleIs(img, 32768); };
    const auto whole = loadInAChild(scaled, allHalf, size_t(5) << 29, limit);
    ASSERT_GE(whole.grew_kib, 0) << "the child did not end normally";
    EXPECT_TRUE(whole.report.decoded) << whole.report.reason;
    EXPECT_TRUE(whole.report.every_sample_as_made);
    EXPECT_LT((size_t)whole.grew_kib << 10, small_samples + small_codestream + 400 * MiB / scale / scale + UNSCALED_BESIDE) << whole.grew_kib << " KiB";

    const auto part = loadInAChild(sixteenth, allHalf, size_t(5) << 29, limit);
    ASSERT_GE(part.grew_kib, 0) << "the child did not end normally";
    EXPECT_TRUE(part.report.decoded) << part.report.reason;
    EXPECT_LT(whole.report.cpu_seconds, 16 * 2.5 * part.report.cpu_seconds + 2)
        << whole.report.cpu_seconds << " s for the whole picture, " << part.report.cpu_seconds << " s for a sixteenth";
}

namespace
{
    // A full-size progressive JPEG, every sample 128 (see jpegOf()).
    struct ProgressivePicture
    {
        const char *name;
        uint32_t width, height;
        bool colour, chroma_halved;
        int coefficient_bytes; // for each pixel: 2 for each component of every sample
    };

    class FullSizeProgressiveJpeg : public ::testing::TestWithParam<ProgressivePicture>
    {
    };
} // namespace

// A progressive JPEG keeps every coefficient until its last scan; they are let go of, coded
// again as a single scan, before the samples are made: a full-size one loads holding no more
// than its coefficients or its samples, whichever take more, not both.
// - A grey full disk of 21696 x 21696: 941 MB of coefficients, 471 MB of samples (refused two
//   rounds ago, then holding both).
// - A colour world picture of 21600 x 10800 with its chroma halved each way: 700 MB of each
//   (as that).
// - The world picture as ImageMagick writes progressive JPEGs, its chroma whole (convert
//   src.png -interlace Plane out.jpg, also at -quality 90): 700 MB of samples and 1.4 GB of
//   coefficients, and a 15000 x 15000 one (675 MB and 1.35 GB). Held together (2.1 GB) they
//   passed both bounds and were refused.
// - 2.1 MB standing for a colour picture of 26752 x 13376 with its chroma halved: 1.07 GB of
//   samples, just within the limit, and as many coefficients, which took 2.19 GB held
//   together; it stays well under 2 GB.
//
// At its full size each is admitted and begins its decode (libjpeg's coefficients allocated)
// within the usual limit; the whole decode, a minute and more on a loaded machine, is made of
// the same picture a quarter of its size each way under a sixteenth of the limit, where its
// samples and coefficients take the share of the limit the full-size ones take (with the few
// megabytes that do not shrink with the picture).
TEST_P(FullSizeProgressiveJpeg, LoadsHoldingItsCoefficientsOrItsSamples)
{
    const ProgressivePicture &p = GetParam();
    constexpr size_t scale = 4;
    test_support::TempDir dir;
    {
        const size_t pixels = (size_t)p.width * p.height, samples = pixels * (p.colour ? 3 : 1), coefficients = pixels * p.coefficient_bytes;
        const std::string path = dir.file("picture.jpg");
        test_support::writeFile(path, test_support::jpegOf(p.width, p.height, true, p.colour, p.chroma_halved, true));
        const auto admitted = admittedInAChild(path, coefficients / 2, size_t(5) << 29);
        ASSERT_GE(admitted.grew_kib, 0) << "the child did not end normally";
        EXPECT_TRUE(admitted.report.begun || admitted.report.decoded) << admitted.report.reason;
        EXPECT_LT((size_t)admitted.grew_kib << 10, std::max(samples, coefficients) + 96 * MiB) << admitted.grew_kib << " KiB";
    }
    const size_t width = p.width / scale, height = p.height / scale;
    const size_t pixels = width * height, samples = pixels * (p.colour ? 3 : 1), coefficients = pixels * p.coefficient_bytes;
    const std::string path = dir.file("scaled.jpg");
    test_support::writeFile(path, test_support::jpegOf((uint32_t)width, (uint32_t)height, true, p.colour, p.chroma_halved, true));
    const auto peak = loadInAChild(path, [](const Image &img) { return everySampleIs(img, 128); }, size_t(5) << 29, GiB / scale / scale);
    ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
    EXPECT_TRUE(peak.report.decoded) << peak.report.reason;
    EXPECT_TRUE(peak.report.every_sample_as_made);
    EXPECT_LT((size_t)peak.grew_kib << 10, std::max(samples, coefficients) + 96 * MiB / scale / scale + UNSCALED_BESIDE) << peak.grew_kib << " KiB";
    // libjpeg decodes a sample in far less than a microsecond: minutes would be a runaway.
    EXPECT_LT(peak.report.cpu_seconds, 2e-6 * (double)samples + 2) << peak.report.cpu_seconds << " s";
}

INSTANTIATE_TEST_SUITE_P(ImageIoWorkingMemory, FullSizeProgressiveJpeg,
                         ::testing::Values(ProgressivePicture{"GreyFullDisk", FULL_DISK, FULL_DISK, false, true, 2},
                                           ProgressivePicture{"WorldPictureChromaHalved", 21600, 10800, true, true, 3},
                                           ProgressivePicture{"WorldPictureChromaWhole", 21600, 10800, true, false, 6},
                                           ProgressivePicture{"SquarePictureChromaWhole", 15000, 15000, true, false, 6},
                                           ProgressivePicture{"TwoMegabytesStandingForTwoGigabytes", 26752, 13376, true, true, 3}),
                         [](const ::testing::TestParamInfo<ProgressivePicture> &info) { return std::string(info.param.name); });

// Pictures of a few bytes standing for gigabytes stay well below 2 GB: a progressive grey JPEG
// of 32768 x 32768 (2 GiB of coefficients, 3.2 GB once) is refused before any is held; a
// codestream of 1,888 bytes standing for 23000 x 23000 grey samples (529 MB, 2.7 GB once) is
// decoded a window at a time; a progressive colour JPEG of 26752 x 13376 of its DC scan alone
// (1.07 GB of samples and as many coefficients), which libjpeg would decode holding both, is
// refused once its coefficients are read (one whose every scan came: see
// FullSizeProgressiveJpeg).
//
// Each is loaded at its full size. The codestream, which loads, is stopped once its decode has
// begun (see admittedInAChild()), and decoded whole a quarter of its size each way under a
// sixteenth of the limit, holding as large a share of it.
namespace
{
    struct FewBytesBomb
    {
        const char *name;
        std::function<std::string(uint32_t scale)> bytes; // the picture, `scale` times smaller each way
        const char *refused;                               // a part of the reason, "" when it loads
        size_t samples;                                    // its samples' bytes at its full size
        size_t beside;                                     // what it may hold beyond them at its full size
    };

    class PicturesOfAFewBytes : public ::testing::TestWithParam<FewBytesBomb>
    {
    };

    void PrintTo(const FewBytesBomb &c, std::ostream *os) { *os << c.name; }
} // namespace

TEST_P(PicturesOfAFewBytes, StayBelowTwoGigabytes)
{
    const FewBytesBomb &c = GetParam();
    test_support::TempDir dir;
    const std::string path = dir.file("picture");
    test_support::writeFile(path, c.bytes(1));
    if (*c.refused != '\0')
    {
        const auto peak = loadInAChild(path, 128, size_t(5) << 29);
        ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
        EXPECT_FALSE(peak.report.decoded) << peak.report.reason;
        EXPECT_NE(std::string(peak.report.reason).find(c.refused), std::string::npos) << peak.report.reason;
        EXPECT_LT((size_t)peak.grew_kib << 10, c.samples + c.beside) << peak.grew_kib << " KiB";
        return;
    }
    const auto admitted = admittedInAChild(path, c.samples, size_t(5) << 29);
    ASSERT_GE(admitted.grew_kib, 0) << "the child did not end normally";
    EXPECT_TRUE(admitted.report.begun || admitted.report.decoded) << admitted.report.reason;
    EXPECT_LT((size_t)admitted.grew_kib << 10, c.samples + c.beside) << admitted.grew_kib << " KiB";

    constexpr uint32_t scale = 4;
    test_support::writeFile(path, c.bytes(scale));
    const auto peak = loadInAChild(path, [](const Image &img) { return everySampleIs(img, 128); }, size_t(5) << 29, GiB / scale / scale);
    ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
    EXPECT_TRUE(peak.report.decoded) << peak.report.reason;
    EXPECT_TRUE(peak.report.every_sample_as_made);
    EXPECT_LT((size_t)peak.grew_kib << 10, (c.samples + c.beside) / scale / scale + UNSCALED_BESIDE) << peak.grew_kib << " KiB";
}

INSTANTIATE_TEST_SUITE_P(
    ImageIoWorkingMemory, PicturesOfAFewBytes,
    ::testing::Values(FewBytesBomb{"ProgressiveGreyJpegOf32768x32768", [](uint32_t) { return test_support::jpegOfGrey(32768, 32768, true); },
                                   "past the 1073741824 bytes a decoder may hold beside the samples", 0, 64 * MiB},
                      FewBytesBomb{"Jpeg2000Of23000x23000", [](uint32_t scale) { return test_support::j2kOfZeros(1, 23000 / scale, 23000 / scale, 0, 0, 8, 5); }, "",
                                   23000ull * 23000, 400 * MiB},
                      FewBytesBomb{"ProgressiveColourJpegOf26752x13376OfItsDcScanAlone", [](uint32_t) { return test_support::jpegOf(26752, 13376, true, true); },
                                   "past the 1879048192 bytes a decode may hold in all", 26752ull * 13376 * 3, 96 * MiB}),
    [](const ::testing::TestParamInfo<FewBytesBomb> &info) { return std::string(info.param.name); });

namespace
{
    // Samples no wavelet codes in a few bytes: a ramp, a checker and a hash.
    Image textured(int depth, int channels, size_t width, size_t height)
    {
        Image img(depth, width, height, channels);
        const int mask = depth > 8 ? 65535 : 255;
        for (int c = 0; c < channels; c++)
            for (size_t y = 0; y < height; y++)
                for (size_t x = 0; x < width; x++)
                {
                    const uint32_t hash = (uint32_t)(x * 2654435761u ^ y * 40503u ^ (uint32_t)c * 97u);
                    img.set(c, x, y, (int)((x * 37 + y * 11 + ((x / 8 + y / 8) % 2) * 600 + (hash >> 27) + (uint32_t)c * 1000) & (uint32_t)mask));
                }
        return img;
    }

    // The samples another decoder makes of the file, in our layout; empty when it has none.
    Image decodedByPil(const std::string &path, const test_support::TempDir &dir)
    {
        const std::string raw = dir.file("pil.raw");
        const std::string script = "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nim.load()\n"
                                   "print(im.mode, im.size[0], im.size[1])\nopen(sys.argv[2], 'wb').write(im.tobytes())\n";
        const auto run = test_support::runProgram({"/usr/bin/python3", "-c", script, path, raw});
        int width = 0, height = 0;
        char mode[16] = {0};
        if (run.status != 0 || std::sscanf(run.output.c_str(), "%15s %d %d", mode, &width, &height) != 3)
            return Image();
        const std::string bytes = test_support::readFile(raw);
        const bool wide = std::string(mode) == "I;16";
        const int channels = std::string(mode) == "RGB" ? 3 : std::string(mode) == "RGBA" ? 4 : 1;
        Image img(wide ? 16 : 8, width, height, channels);
        const size_t pixels = (size_t)width * height;
        if (bytes.size() != pixels * channels * (wide ? 2 : 1))
            return Image();
        for (size_t p = 0; p < pixels; p++)
            for (int c = 0; c < channels; c++)
                img.set(c, p, wide ? (uint8_t)bytes[2 * p] | (uint8_t)bytes[2 * p + 1] << 8 : (uint8_t)bytes[p * channels + c]);
        return img;
    }
} // namespace

namespace
{
    // A picture as instruments make them: a gradient across it and down it, and on every
    // sample noise of a 64th of the range, which no coder makes small (a smooth ramp or zeros
    // compress to nothing and hide what a real file holds). `bits`: the range, 8 to 16 (held
    // in 8 or 16 bits). The rows from `first` on, `rows` of them (all when 0), of a picture
    // of width x height.
    Image noisyGradient(int bits, int channels, size_t width, size_t height, size_t first = 0, size_t rows = 0)
    {
        rows = rows != 0 ? rows : height - first;
        Image img(bits > 8 ? 16 : 8, width, rows, channels);
        const uint64_t range = uint64_t(1) << bits, noise = range / 64;
        for (int c = 0; c < channels; c++)
            for (size_t y = 0; y < rows; y++)
                for (size_t x = 0; x < width; x++)
                {
                    uint64_t h = ((uint64_t)c << 58 ^ (uint64_t)(first + y) << 29 ^ x) * 0x9E3779B97F4A7C15ull;
                    h ^= h >> 31, h *= 0xBF58476D1CE4E5B9ull, h ^= h >> 29;
                    const double ramp = ((double)x / (double)width * 0.5 + (double)(first + y) / (double)height * 0.45) * (1.0 - 0.1 * c);
                    img.set(c, y * width + x, (int)((uint64_t)(ramp * (double)(range - noise)) + h % noise));
                }
        return img;
    }

    // The picture as a PGM or PPM other programs read (the magic, the size and the largest
    // value each on a line of its own), samples of `bits` bits.
    void writePnm(const std::string &path, const Image &img, int bits)
    {
        const size_t pixels = img.width() * img.height();
        const int channels = img.channels();
        std::string out = std::string(channels == 1 ? "P5" : "P6") + "\n" + std::to_string(img.width()) + " " + std::to_string(img.height()) + "\n" +
                          std::to_string((1 << bits) - 1) + "\n";
        const size_t header = out.size(), bytes = bits > 8 ? 2 : 1;
        out.resize(header + pixels * channels * bytes);
        char *p = out.data() + header;
        for (size_t i = 0; i < pixels; i++)
            for (int c = 0; c < channels; c++)
            {
                const int v = img.get(c, i);
                if (bytes == 2)
                    *p++ = (char)(v >> 8);
                *p++ = (char)v;
            }
        test_support::writeFile(path, out);
    }

    // Loads the file in a child (see loadInAChild()), comparing it with `made` shifted left by
    // `shift` (a 12-bit picture loads as 16 bits).
    test_support::ChildPeak<FullSizeReport> loadAndCompareInAChild(const std::string &path, const Image &made, int shift, size_t limit, size_t headroom)
    {
        auto as_made = [&](const Image &img) {
            if (img.width() != made.width() || img.height() != made.height() || img.channels() != made.channels() || img.depth() != made.depth())
                return false;
            for (size_t i = 0; i < made.size(); i++)
                if (img.get(i) != made.get(i) << shift)
                    return false;
            return true;
        };
        return loadInAChild(path, as_made, headroom, limit);
    }

    int runTool(const std::vector<std::string> &argv, std::string *output = nullptr)
    {
        const auto run = test_support::runProgram(argv);
        if (output != nullptr)
            *output = run.output;
        return run.status;
    }
} // namespace

namespace
{
    // The file, and its bytes in memory, decode to the reference's samples.
    void expectFileAndBytesDecodeAs(const std::string &path, const Image &reference)
    {
        Image from_file, from_memory;
        load_img(from_file, path);
        EXPECT_EQ(firstDifference(from_file, reference), "");
        const std::string bytes = test_support::readFile(path);
        EXPECT_TRUE(decode_img(from_memory, (const uint8_t *)bytes.data(), bytes.size()));
        EXPECT_EQ(firstDifference(from_memory, reference), "");
    }
} // namespace

// A codestream decoded a window at a time gives the samples another decoder (PIL on OpenJPEG,
// decoding it whole) gives: our writer's grey 16-bit and colour codestreams and PIL's own in
// tiles, from a file and from memory, under a limit that makes windows of a few rows, cut
// across the width, and the picture whole under the usual limit.
TEST(ImageIoWorkingMemory, AWindowedCodestreamDecodesAsAnotherDecoderDoes)
{
    if (std::system("/usr/bin/python3 -c 'import PIL' > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "PIL is not installed";
    test_support::TempDir dir;
    const std::string grey = dir.file("grey.j2k"), colour = dir.file("colour.j2k"), tiled = dir.file("tiled.j2k");
    Image g = textured(16, 1, 900, 600), rgb = textured(8, 3, 900, 600);
    ASSERT_TRUE(save_j2k(g, grey));
    ASSERT_TRUE(save_j2k(rgb, colour));
    ASSERT_TRUE(save_png(rgb, dir.file("colour.png")));
    const auto made = test_support::runProgram({"/usr/bin/python3", "-c",
                                                "import sys\nfrom PIL import Image\nImage.open(sys.argv[1]).save(sys.argv[2], tile_size=(256, 128), "
                                                "num_resolutions=5, irreversible=False)\n",
                                                dir.file("colour.png"), tiled});
    ASSERT_EQ(made.status, 0) << made.output;
    for (const std::string &path : {grey, colour, tiled})
    {
        SCOPED_TRACE(path);
        const Image reference = decodedByPil(path, dir);
        ASSERT_FALSE(isEmpty(reference));
        Image whole;
        load_img(whole, path);
        EXPECT_EQ(firstDifference(whole, reference), "");
        // 4 MiB: windows of 512 x 64 and 388 x 64 for the grey picture, of 170 x 64 for the
        // colour ones, their 32-bit planes (2.2 and 6.5 MB) past half of it.
        ScopedDecodeLimit limit(4 * MiB);
        expectFileAndBytesDecodeAs(path, reference);
    }
    EXPECT_EQ(firstDifference(rgb, decodedByPil(colour, dir)), "") << "lossless";
}

// Progressive JPEGs as cjpeg and ImageMagick make them decode as djpeg decodes them: their
// coefficients are coded again as a single scan and decoded from that, which gives the samples
// of the progressive decode. Grey, colour with the chroma halved and not (ImageMagick's way),
// stored as RGB, and arithmetic-coded; also under a limit their samples fit but their
// samples and coefficients together do not (it refused them), from a file, from memory and,
// grey, as a stream.
TEST(ImageIoWorkingMemory, AProgressiveJpegDecodesAsDjpegDoesWhenItsSamplesFitTheLimit)
{
    if (std::system("command -v cjpeg > /dev/null 2>&1 && command -v djpeg > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "cjpeg and djpeg are not installed";
    const bool imagemagick = std::system("command -v convert > /dev/null 2>&1 && convert -version 2>/dev/null | grep -q ImageMagick") == 0;
    test_support::TempDir dir;
    const std::string scans = dir.file("scans.txt");
    test_support::writeFile(scans, "0,1,2: 0-0, 0, 1;\n0: 1-5, 0, 2;\n1: 1-63, 0, 1;\n2: 1-63, 0, 1;\n0: 6-63, 0, 2;\n0: 1-63, 2, 1;\n");
    struct Case
    {
        const char *what;
        int channels;
        std::string command; // makes JPEG of the picture in SOURCE
        bool under_a_limit;  // whether the noisy gradient is decoded under a limit (see below)
    } cases[] = {
        {"grey", 1, "cjpeg -progressive -quality 90 SOURCE > JPEG", true},
        {"colour, chroma halved", 3, "cjpeg -progressive -quality 90 -sample 2x2,1x1,1x1 SOURCE > JPEG", true},
        {"colour, chroma whole", 3, "cjpeg -progressive -quality 90 -sample 1x1 SOURCE > JPEG", true},
        {"RGB", 3, "cjpeg -progressive -rgb SOURCE > JPEG", true},
        {"arithmetic-coded", 3, "cjpeg -progressive -arithmetic -sample 1x1 SOURCE > JPEG", true},
        // Scans that leave the last bit of every coefficient out: libjpeg smooths over it as
        // it makes the samples, holding the coefficients beside them.
        {"last bits never sent", 3, "cjpeg -sample 1x1 -scans SCANS SOURCE > JPEG", false},
        {"ImageMagick's", 3, imagemagick ? "convert SOURCE -interlace Plane JPEG" : "", true},
        {"ImageMagick's at quality 90", 3, imagemagick ? "convert SOURCE -quality 90 -interlace Plane JPEG" : "", true},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.command.empty())
        {
            std::printf("ImageMagick is not installed: %s not made\n", c.what);
            continue;
        }
        // Samples no coder makes small, decoded under the usual limit; and a picture as
        // instruments make them under a limit its samples fit and its samples and
        // coefficients together do not: grey, 540 KB of samples and 1.1 MB of coefficients
        // under 1.25 MiB; colour, 1.6 MB of samples and 1.6 MB (chroma halved) or 3.2 MB
        // (whole) of coefficients under 2.25 MiB.
        for (bool under_a_limit : {false, true})
        {
            SCOPED_TRACE(under_a_limit ? "a noisy gradient under a limit" : "a textured picture");
            const Image picture = under_a_limit ? noisyGradient(8, c.channels, 900, 600) : textured(8, c.channels, 900, 600);
            const std::string source = dir.file(c.channels == 1 ? "picture.pgm" : "picture.ppm"), jpeg = dir.file("picture.jpg"), decoded = dir.file("decoded.pnm");
            writePnm(source, picture, 8);
            std::string command = c.command;
            command.replace(command.find("SOURCE"), 6, source);
            command.replace(command.find("JPEG"), 4, jpeg);
            if (command.find("SCANS") != std::string::npos)
                command.replace(command.find("SCANS"), 5, scans);
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
            ASSERT_EQ(std::system(("djpeg -pnm " + jpeg + " > " + decoded).c_str()), 0);
            Image reference;
            load_img(reference, decoded);
            ASSERT_FALSE(isEmpty(reference));
            ASSERT_EQ(reference.channels(), c.channels);
            ScopedDecodeLimit limit(!under_a_limit || !c.under_a_limit ? GiB : c.channels == 1 ? MiB + MiB / 4 : 2 * MiB + MiB / 4);
            expectFileAndBytesDecodeAs(jpeg, reference);
            const std::string bytes = test_support::readFile(jpeg);
            if (c.channels == 1)
                EXPECT_EQ(firstDifference(decompress_jpeg((uint8_t *)bytes.data(), (int)bytes.size()), reference), "");
        }
    }
}


namespace
{
    // The largest real picture of each kind takes this much of the usual decode limit: a
    // limit of `samples` / `share` gives a smaller picture of the same kind the same room.
    size_t limitGiving(size_t samples, double share) { return (size_t)((double)samples / share); }

    constexpr size_t FULL_DISK_SAMPLES = FULL_DISK * FULL_DISK * 2;
} // namespace

// OpenJPEG reads a tile's bytes before it decodes any of them and keeps them while it decodes
// one window after another: a codestream counts as its size on disk, once, beside the samples,
// and not within what the decoder builds beside them. A channel of noise codes losslessly to
// two thirds of its samples, as a 21696 x 21696 16-bit full disk (941 MB of samples, 88% of
// the decode limit) codes to 635 MB: counted as working state beside the window, such a
// codestream was refused. A noisy channel whose samples take the full disk's share of the
// limit loads, written by our writer (one tile, 5 resolutions) and by opj_compress in tiles of
// 1024 x 1024, as it was made, in little more than its image and its codestream, and in about
// the processor time of the picture decoded whole.
//
// One case for each writer, each of which takes some seconds on a loaded machine.
namespace
{
    class ALosslessCodestream : public ::testing::TestWithParam<const char *>
    {
    };
} // namespace

TEST_P(ALosslessCodestream, CountsAsItsSizeOnDiskBesideWhatTheDecoderBuilds)
{
    const std::string writer = GetParam();
    if (writer == "OpjCompressInTiles" && std::system("command -v opj_compress > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "opj_compress is not installed";
    test_support::TempDir dir;
    constexpr size_t side = 1536;
    const Image made = noisyGradient(16, 1, side, side);
    const size_t samples = side * side * 2, limit = limitGiving(samples, (double)FULL_DISK_SAMPLES / (double)GiB);
    const std::string path = dir.file("made.j2k");
    // Made for both writers: the child's decode begins in the heap this leaves (glibc keeps
    // freed megabytes for the next), as it did when both were made in one test.
    writePnm(dir.file("made.pgm"), made, 16);
    if (writer == "Ours")
    {
        Image copy = made;
        ASSERT_TRUE(save_j2k(copy, path));
    }
    else
    {
        ASSERT_EQ(runTool({"opj_compress", "-i", dir.file("made.pgm"), "-o", path, "-n", "5", "-t", "1024,1024"}), 0);
    }
    const size_t codestream = test_support::fileSize(path);
    EXPECT_GT(codestream, samples / 2) << "noise the coder cannot make small";
    const auto windowed = loadAndCompareInAChild(path, made, 0, limit, size_t(3) << 30);
    ASSERT_GE(windowed.grew_kib, 0) << "the child did not end normally";
    EXPECT_TRUE(windowed.report.decoded) << windowed.report.reason;
    EXPECT_TRUE(windowed.report.every_sample_as_made);
    EXPECT_LT((size_t)windowed.grew_kib << 10, samples + codestream + samples / 2) << windowed.grew_kib << " KiB";
    if (writer != "Ours")
        return;
    // Windows of 64 rows here, of 386 at the full disk's size, where they take about the
    // time of the whole.
    const auto whole = loadAndCompareInAChild(path, made, 0, GiB, size_t(3) << 30);
    ASSERT_TRUE(whole.report.every_sample_as_made) << whole.report.reason;
    EXPECT_LT(windowed.report.cpu_seconds, 4 * whole.report.cpu_seconds + 2) << windowed.report.cpu_seconds << " s in windows, " << whole.report.cpu_seconds << " s whole";
}

INSTANTIATE_TEST_SUITE_P(ImageIoWorkingMemory, ALosslessCodestream, ::testing::Values("Ours", "OpjCompressInTiles"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

// Precincts as encoders are asked for them (opj_compress -c: the size given at the full
// resolution and at those named after it, halved at each resolution below) cost OpenJPEG a
// record for each code-block and precinct of each resolution: a few megabytes for a full
// disk. Counting the smallest precinct of any resolution (a few samples, at the lowest) on
// every sample refused real channels that loaded before: a 10848 x 10848 16-bit channel from
// opj_compress -n 6 -c [256,256], a 12100 x 11900 one with code-blocks of 16 x 16 as well, and
// an 11600 x 12000 12-bit one from -n 7 -c [128,128],[64,64],[32,32]. Each, an eighth of its
// size each way under a limit an eighth squared of the usual one (so that its samples and
// its records take the share of the limit the real channel's take), loads as it was made,
// holding little more than its image and codestream. (Precincts of one sample, a record for
// each sample, stay refused: see the working-memory table.)
TEST(ImageIoWorkingMemory, PrecinctsAreCountedResolutionByResolutionFromWhatEachCovers)
{
    if (std::system("command -v opj_compress > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "opj_compress is not installed";
    test_support::TempDir dir;
    struct Case
    {
        const char *what;
        size_t width, height;
        int bits;
        std::vector<std::string> options;
    } cases[] = {
        {"10848 x 10848, -n 6 -c [256,256]", 10848, 10848, 16, {"-n", "6", "-c", "[256,256]"}},
        {"12100 x 11900, -n 6 -b 16,16 -c [256,256]", 12100, 11900, 16, {"-n", "6", "-b", "16,16", "-c", "[256,256]"}},
        {"11600 x 12000, 12 bits, -n 7 -c [128,128],[64,64],[32,32]", 11600, 12000, 12, {"-n", "7", "-c", "[128,128],[64,64],[32,32]"}},
    };
    constexpr size_t scale = 8;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const size_t width = c.width / scale, height = c.height / scale;
        const Image made = noisyGradient(c.bits, 1, width, height);
        const size_t samples = width * height * 2, limit = GiB / scale / scale;
        writePnm(dir.file("made.pgm"), made, c.bits);
        std::vector<std::string> argv = {"opj_compress", "-i", dir.file("made.pgm"), "-o", dir.file("made.j2k")};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        std::string said;
        ASSERT_EQ(runTool(argv, &said), 0) << said;
        const size_t codestream = test_support::fileSize(dir.file("made.j2k"));
        const auto peak = loadAndCompareInAChild(dir.file("made.j2k"), made, 16 - c.bits, limit, size_t(3) << 30);
        ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
        EXPECT_TRUE(peak.report.decoded) << peak.report.reason;
        EXPECT_TRUE(peak.report.every_sample_as_made);
        EXPECT_LT((size_t)peak.grew_kib << 10, samples + codestream + samples / 2 + 16 * MiB) << peak.grew_kib << " KiB";
    }
}


namespace
{
    // A real channel's shape and how opj_compress was asked to code it.
    struct CodedChannel
    {
        const char *name;
        uint32_t width, height;
        unsigned precision, levels;
        int code_block;
        std::vector<int> precincts; // as opj_compress -c is given them
    };

    class ChannelWithTheUsualPrecincts : public ::testing::TestWithParam<CodedChannel>
    {
    };
} // namespace

// The three real channels of the precinct test at their full size and the usual limit, their
// packets empty (what OpenJPEG sets up for code-blocks and precincts does not depend on what
// they hold): each is admitted and begins its decode (its image allocated once OpenJPEG read
// its header, see admittedInAChild()), holding little more than its image and OpenJPEG's
// planes or window; and, a quarter of its size each way under a sixteenth of the limit,
// decodes whole as it was made within as large a share (with the few megabytes that do not
// shrink with the picture).
TEST_P(ChannelWithTheUsualPrecincts, LoadsAtItsFullSize)
{
    const CodedChannel &c = GetParam();
    test_support::TempDir dir;
    test_support::ZeroCodestream z;
    z.width = c.width, z.height = c.height, z.precision = c.precision, z.levels = c.levels, z.code_block = c.code_block, z.precincts = c.precincts;
    const std::string path = dir.file("channel.j2k");
    test_support::writeFile(path, test_support::codestreamOfZeros(z));
    const size_t samples = (size_t)c.width * c.height * 2;
    const auto admitted = admittedInAChild(path, samples, size_t(3) << 30);
    ASSERT_GE(admitted.grew_kib, 0) << "the child did not end normally";
    EXPECT_TRUE(admitted.report.begun || admitted.report.decoded) << admitted.report.reason;
    EXPECT_LT((size_t)admitted.grew_kib << 10, 3 * samples + 64 * MiB) << admitted.grew_kib << " KiB";

    constexpr uint32_t scale = 4;
    z.width = c.width / scale, z.height = c.height / scale;
    test_support::writeFile(path, test_support::codestreamOfZeros(z));
    const auto peak = loadInAChild(path, [](const Image &img) { return everySampleIs(img, 1 << 15); }, size_t(3) << 30, GiB / scale / scale);
    ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
    EXPECT_TRUE(peak.report.decoded) << peak.report.reason;
    EXPECT_TRUE(peak.report.every_sample_as_made);
    EXPECT_LT((size_t)peak.grew_kib << 10, (3 * samples + 64 * MiB) / scale / scale + UNSCALED_BESIDE) << peak.grew_kib << " KiB";
}

INSTANTIATE_TEST_SUITE_P(ImageIoWorkingMemory, ChannelWithTheUsualPrecincts,
                         ::testing::Values(CodedChannel{"Square16BitPrecincts256", 10848, 10848, 16, 5, 6, {8}},
                                           CodedChannel{"Wide16BitBlocks16Precincts256", 12100, 11900, 16, 5, 4, {8}},
                                           CodedChannel{"Tall12BitPrecincts128To32", 11600, 12000, 12, 6, 6, {7, 6, 5}}),
                         [](const ::testing::TestParamInfo<CodedChannel> &info) { return std::string(info.param.name); });

namespace
{
    // Whether a JPEG's frame is progressive with every component at full resolution (4:4:4),
    // as ImageMagick writes progressive pictures: read from its start-of-frame marker.
    bool progressiveWithChromaWhole(const std::string &jpeg)
    {
        for (size_t at = 2; at + 4 <= jpeg.size();)
        {
            if ((uint8_t)jpeg[at] != 0xFF)
                return false;
            const uint8_t marker = (uint8_t)jpeg[at + 1];
            const size_t length = (uint8_t)jpeg[at + 2] << 8 | (uint8_t)jpeg[at + 3];
            if (marker == 0xC2)
            {
                const size_t components = at + 9 < jpeg.size() ? (uint8_t)jpeg[at + 9] : 0;
                for (size_t c = 0; c < components && at + 11 + 3 * c < jpeg.size(); c++)
                    if ((uint8_t)jpeg[at + 11 + 3 * c] != 0x11)
                        return false;
                return components == 3;
            }
            if (marker == 0xDA)
                return false;
            at += 2 + length;
        }
        return false;
    }
} // namespace

// The world picture and the square one as ImageMagick writes them (convert src -interlace
// Plane out.jpg: progressive, chroma whole; its default quality, 92, and 90), of a noisy
// gradient as a real scene is, an eighth of their size each way under a limit an eighth
// squared of the usual one, so that their samples and coefficients take the share of the limit
// the real pictures' take (the world picture's 10.9 MB and 21.9 MB): they were refused, and
// load as djpeg decodes them, holding their coefficients and the stream they are coded again
// in, then their samples. (ImageMagick's own limits keep it from writing them at full size
// here; see FullSizeProgressiveJpeg for that.) Without ImageMagick, cjpeg makes the same
// shape.
TEST(ImageIoWorkingMemory, AProgressiveWorldPictureAsImageMagickWritesItLoadsAsDjpegDecodesIt)
{
    if (std::system("command -v cjpeg > /dev/null 2>&1 && command -v djpeg > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "cjpeg and djpeg are not installed";
    const bool imagemagick = std::system("command -v convert > /dev/null 2>&1 && convert -version 2>/dev/null | grep -q ImageMagick") == 0;
    if (!imagemagick)
        std::printf("ImageMagick is not installed: cjpeg -progressive -sample 1x1 makes its shape\n");
    test_support::TempDir dir;
    constexpr size_t scale = 8;
    struct Shape
    {
        size_t width, height;
    } shapes[] = {{21600 / scale, 10800 / scale}, {15000 / scale, 15000 / scale}};
    for (const Shape &shape : shapes)
    {
        SCOPED_TRACE(std::to_string(shape.width) + " x " + std::to_string(shape.height));
        const size_t samples = shape.width * shape.height * 3, coefficients = 2 * samples;
        const Image picture = noisyGradient(8, 3, shape.width, shape.height);
        writePnm(dir.file("picture.ppm"), picture, 8);
        for (const char *quality : {"92", "90"})
        {
            SCOPED_TRACE(quality);
            const std::string jpeg = dir.file("picture.jpg");
            if (imagemagick)
                ASSERT_EQ(runTool({"convert", dir.file("picture.ppm"), "-quality", quality, "-interlace", "Plane", jpeg}), 0);
            else
                ASSERT_EQ(runTool({"cjpeg", "-progressive", "-sample", "1x1", "-quality", quality, "-outfile", jpeg, dir.file("picture.ppm")}), 0);
            ASSERT_TRUE(progressiveWithChromaWhole(test_support::readFile(jpeg)));
            ASSERT_EQ(runTool({"djpeg", "-pnm", "-outfile", dir.file("decoded.ppm"), jpeg}), 0);
            Image reference;
            load_img(reference, dir.file("decoded.ppm"));
            ASSERT_EQ(reference.width(), shape.width);
            const auto peak = loadAndCompareInAChild(jpeg, reference, 0, GiB / scale / scale, size_t(3) << 30);
            ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
            EXPECT_TRUE(peak.report.decoded) << peak.report.reason;
            EXPECT_TRUE(peak.report.every_sample_as_made);
            EXPECT_LT((size_t)peak.grew_kib << 10, coefficients + 2 * test_support::fileSize(jpeg) + 8 * MiB) << peak.grew_kib << " KiB";
        }
    }
}
