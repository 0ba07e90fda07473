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
#include "support/temp_dir.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <thread>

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

    bool everySampleIs(const Image &img, int value)
    {
        for (size_t i = 0; i < img.size(); i++)
            if (img.get(i) != value)
                return false;
        return img.size() > 0;
    }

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

TEST(ImageIoWorkingMemory, EachDecoderHoldsWhatItTakesBesideTheSamplesWithinTheLimit)
{
    test_support::TempDir dir;
    struct Case
    {
        const char *what;
        std::string bytes;
        size_t limit;        // the decode limit
        const char *refused; // a part of the reason, "" when the image decodes
        int sample;          // what every sample decodes to; -1: opaque black
        size_t most;         // the most the decode may add to the process
    } cases[] = {
        // A progressive stream keeps every coefficient (2 bytes a sample) until its last scan,
        // counted apart from the samples, within what a decoder may hold beside them (as many
        // bytes as the limit): 2 GiB for this one of 2 MB, refused before any is held.
        {"progressive JPEG of 32768 x 32768", test_support::jpegOfGrey(32768, 32768, true), GiB,
         "and decoding them 2147483648 bytes more, past the 1073741824 bytes a decoder may hold beside the samples", 0, 64 * MiB},
        {"progressive JPEG of 8192 x 4096", test_support::jpegOfGrey(8192, 4096, true), 32 * MiB,
         "and decoding them 67108864 bytes more, past the 33554432 bytes a decoder may hold beside the samples", 0, 32 * MiB},
        {"progressive JPEG of 8192 x 2048", test_support::jpegOfGrey(8192, 2048, true), 32 * MiB, "", 128, 64 * MiB},
        {"progressive JPEG of 4096 x 2048", test_support::jpegOfGrey(4096, 2048, true), 32 * MiB, "", 128, 48 * MiB},
        // A colour picture's chroma halved each way keeps 1 byte of coefficients a sample.
        {"progressive 4:2:0 JPEG of 4096 x 2048", test_support::jpegOf(4096, 2048, true, true), 32 * MiB, "", 128, 64 * MiB},
        // A single-scan stream is decoded a few rows at a time: an image at the limit decodes.
        {"baseline JPEG of 8192 x 4096", test_support::jpegOfGrey(8192, 4096, false), 32 * MiB, "", 128, 52 * MiB},
        // OpenJPEG holds 4 bytes a sample when it decodes a picture whole: one whose planes
        // would take more than half of what a decoder may hold beside the samples is decoded
        // a window at a time, so a picture whose samples fit the limit loads, holding far
        // less than 4 bytes a sample (128 MiB of planes here), in tiles as in one.
        {"JPEG 2000 of 8192 x 4096", test_support::j2kOfZeros(1, 8192, 4096, 0, 0, 8, 4), 32 * MiB, "", 128, 56 * MiB},
        {"JPEG 2000 of 8192 x 4096 in tiles of 3000 x 1000", test_support::j2kOfZeros(1, 8192, 4096, 3000, 1000, 8, 4, -1, true), 32 * MiB, "", 128, 56 * MiB},
        {"JPEG 2000 of 8192 x 4097", test_support::j2kOfZeros(1, 8192, 4097, 0, 0, 8, 4), 32 * MiB, "past the decode limit of 33554432", 0, 16 * MiB},
        // OpenJPEG sets up every tile's coding parameters, for each component, as it reads the
        // header: 1.7 GB for these 150 bytes stating 65280 tiles of 16 components, 7 GB with 64.
        {"JPEG 2000 of 255 x 256 in 65280 tiles of 16 components", test_support::j2kOfZeros(16, 255, 256, 1, 1), GiB,
         "past the 1073741824 bytes a decoder may hold beside the samples", 0, 64 * MiB},
        // And a record of some 400 bytes for each code-block and precinct of a tile before it
        // decodes a sample: precincts of 1 x 1 make each sample a code-block of its own, 1 MB
        // of codestream standing for 500 MB here.
        {"JPEG 2000 of 1024 x 1024 in precincts of one sample", test_support::j2kOfZeros(1, 1024, 1024, 0, 0, 8, 0, 0), 32 * MiB,
         "past the 33554432 bytes a decoder may hold beside the samples", 0, 16 * MiB},
        {"JPEG 2000 of 1024 x 1024 in precincts of 64 x 64", test_support::j2kOfZeros(1, 1024, 1024, 0, 0, 8, 0, 6), 32 * MiB, "", 128, 32 * MiB},
        {"JPEG 2000 of 2048 x 2048", test_support::j2kOfZeros(1, 2048, 2048), 16 * MiB, "", 128, 32 * MiB},
        {"JPEG 2000 of 1024 x 1024", test_support::j2kOfZeros(1, 1024, 1024), 16 * MiB, "", 128, 32 * MiB},
        // Each plane is let go of as it is copied: decoding takes what OpenJPEG holds, not that
        // and the image beside it (a channel of 8192 x 24000 16-bit samples, 1.18 GB so, was
        // refused). 29 MB held here, 44 MB with the image beside them.
        {"JPEG 2000 of 2048 x 3584", test_support::j2kOfZeros(1, 2048, 3584), 32 * MiB, "", 128, 40 * MiB},
        {"16-bit JPEG 2000 of 2048 x 3584", test_support::j2kOfZeros(1, 2048, 3584, 0, 0, 16), 32 * MiB, "", 32768, 40 * MiB},
        {"16-bit JPEG 2000 of 2048 x 4096", test_support::j2kOfZeros(1, 2048, 4096, 0, 0, 16), 32 * MiB, "", 32768, 56 * MiB},
        {"16-bit JPEG 2000 of 4096 x 4096", test_support::j2kOfZeros(1, 4096, 4096, 0, 0, 16, 4), 32 * MiB, "", 32768, 56 * MiB},
        // PNG and QOI are decoded straight into the planes: an image at the limit decodes
        // holding little more than its samples, not twice them.
        {"PNG of 8192 x 4096", test_support::pngOfZeros(8192, 4096), 32 * MiB, "", 0, 52 * MiB},
        {"interlaced PNG of 8192 x 4096", test_support::pngOfZeros(8192, 4096, 0, true), 32 * MiB, "", 0, 52 * MiB},
        {"PNG of 32768 x 32768", test_support::pngOfZeros(32768, 32768), 32 * MiB, "past the decode limit of 33554432", 0, 16 * MiB},
        {"QOI of 4096 x 2048 RGBA", test_support::qoiOfRuns(4096, 2048), 32 * MiB, "", -1, 52 * MiB},
        // A tile is decoded no further than its image's last row: one 32768 x 32768 tile of a
        // 16 x 16 image takes no gigabyte.
        {"TIFF of 16 x 16 in a 32768 x 32768 tile", tiffBytes(dir, 16, 16, 1, 32768, 32768, 16), GiB, "", 0, 16 * MiB},
        // Nor can its columns be cut: a tile wider than its image is refused once it takes more
        // than the image and than any tile of a usual size. 1 GiB for this 16 x 16 image.
        {"TIFF of 16 x 16 in a 67108848 x 16 tile", tiffBytes(dir, 16, 16, 1, 0x3FFFFF0, 16, 1), GiB,
         "tile too large: a tile of 67108848 x 16 pixels takes 1073741568 bytes to decode, more than its image of 16 x 16 (256 bytes)", 0, 16 * MiB},
        {"TIFF of 16 x 16 in a 4096 x 4096 tile", tiffBytes(dir, 16, 16, 1, 4096, 4096, 16), GiB, "", 0, 16 * MiB},
        // One tile of one sample a pixel, as wide as the image, is decoded straight into it.
        {"TIFF of 8192 x 4096 in one tile", tiffBytes(dir, 8192, 4096, 1, 8192, 4096), 32 * MiB, "", 0, 52 * MiB},
        // Other tiles pass through a buffer, which counts.
        {"RGB TIFF of 4096 x 2048 in one tile", tiffBytes(dir, 4096, 2048, 3, 4096, 2048), 32 * MiB, "and decoding them 25165824 bytes more", 0, 16 * MiB},
        {"RGB TIFF of 2048 x 2048 in one tile", tiffBytes(dir, 2048, 2048, 3, 2048, 2048), 32 * MiB, "", 0, 48 * MiB},
        // libjpeg decodes the JPEG streams of a TIFF too: a progressive one keeps its
        // coefficients, counted as in a JPEG file (2 GiB for 2 MB at 32768 x 32768).
        {"TIFF tile of a progressive JPEG of 8192 x 4096", jpegTiffBytes(dir, 8192, 4096, true, true), 32 * MiB,
         "and decoding them 67108864 bytes more, past the 33554432 bytes a decoder may hold beside the samples", 0, 32 * MiB},
        {"TIFF strip of a progressive JPEG of 8192 x 4096", jpegTiffBytes(dir, 8192, 4096, true, false), 32 * MiB,
         "and decoding them 67108864 bytes more, past the 33554432 bytes a decoder may hold beside the samples", 0, 32 * MiB},
        {"TIFF tile of a progressive JPEG of 8192 x 2048", jpegTiffBytes(dir, 8192, 2048, true, true), 32 * MiB, "", 128, 64 * MiB},
        {"TIFF strip of a progressive JPEG of 8192 x 2048", jpegTiffBytes(dir, 8192, 2048, true, false), 32 * MiB, "", 128, 64 * MiB},
        {"TIFF strip of a progressive JPEG of 4096 x 2048", jpegTiffBytes(dir, 4096, 2048, true, false), 32 * MiB, "", 128, 48 * MiB},
        {"TIFF tile of a baseline JPEG of 8192 x 4096", jpegTiffBytes(dir, 8192, 4096, false, true), 32 * MiB, "", 128, 52 * MiB},
        // A row can be the whole picture: one of one sample a pixel is decoded straight into
        // the image, and one that passes through a buffer counts once it is more than a row's
        // few megabytes.
        {"TIFF of 33554432 x 1 in strips", strippedTiffBytes(dir, 33554432, 1, 1), 32 * MiB, "", 0, 48 * MiB},
        {"TIFF of 8192 x 4096 in strips of 16 rows", strippedTiffBytes(dir, 8192, 4096, 1, 16), 32 * MiB, "", 0, 48 * MiB},
        {"RGB TIFF of 268435456 x 1 in strips", strippedTiffBytes(dir, 268435456, 1, 3), GiB, "and decoding them 805306368 bytes more", 0, 16 * MiB},
        {"QOI of 8388608 x 1 RGBA", test_support::qoiOfRuns(8388608, 1), 32 * MiB, "", -1, 48 * MiB},
        // The file is read a part at a time, not whole beside the samples.
        {"PGM of 8192 x 4096", "P5 8192 4096 255\n" + std::string(32 * MiB, '\0'), 32 * MiB, "", 0, 52 * MiB},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("image");
        test_support::writeFile(path, c.bytes);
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
                        keep(report.reason, decode_img(img, (const uint8_t *)c.bytes.data(), c.bytes.size()).error);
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
}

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
         "and decoding them 2147483648 bytes more, past the 1073741824 bytes a decoder may hold beside the samples", 64 * MiB},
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
