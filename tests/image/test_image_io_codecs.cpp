// The file codecs against files that other tools made (PIL, ImageMagick, tiffcp, cjpeg/djpeg,
// opj_compress; see tests/data/image_io/make_fixtures.sh), our own files read back by those
// tools where they are installed, and damaged or hostile files.

#include "image/io/image_io.h"
#include "image_io_pattern.h"

#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <functional>
#include <thread>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace corvane::image;
using namespace image_io_test;

namespace
{
    // Succeeds when the shell finds the program; the output is thrown away, so the exit status
    // alone decides. The name goes into the command unquoted, so pass plain words.
    bool haveTool(const std::string &name) { return std::system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0; }

    // Returns no error of its own: a failed load shows up as a mismatch or an empty image in the
    // caller's check.
    Image loaded(const std::string &path)
    {
        Image img;
        load_img(img, path);
        return img;
    }

    // A picture built from a per-sample function.
    Image built(int depth, int channels, const std::function<int(int, int, int)> &f, int w = fixture_width, int h = fixture_height)
    {
        // The constructor takes the depth first, then width, height and channels, while f is
        // called as (channel, x, y).
        Image img(depth, w, h, channels);
        for (int c = 0; c < channels; c++)
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    img.set(c, x, y, f(c, x, y));
        return img;
    }

    // Our own P5/P6 reader is under test elsewhere; the references djpeg writes are read here
    // with a few lines that trust the fixed layout "P5\n37 21\n255\n".
    Image readNetpbmReference(const std::string &path)
    {
        std::string bytes = test_support::readFile(path);
        // The second byte of the magic gives the layout: '6' is interleaved RGB, anything else is
        // read as one grey channel.
        const int channels = bytes[1] == '6' ? 3 : 1;
        size_t pos = 0;
        // Four fields stand before the samples: magic, width, height and maximum. Each pass skips
        // white space and then one word.
        for (int fields = 0; fields < 4; fields++)
        {
            while (pos < bytes.size() && std::isspace((unsigned char)bytes[pos]))
                pos++;
            while (pos < bytes.size() && !std::isspace((unsigned char)bytes[pos]))
                pos++;
        }
        // Exactly one white space byte ends the header. Skipping more would eat samples whose
        // value happens to be 10 or 32.
        pos++;
        // The size comes from the fixture constants and not from the header, so this reader fits
        // fixture-sized pictures alone.
        Image img(8, fixture_width, fixture_height, channels);
        // Samples are interleaved by pixel: with three channels, channel 1 of pixel 2 is byte 2 *
        // 3 + 1 = 7 after the header. The cast keeps values above 127 from turning negative where
        // char is signed.
        for (size_t i = 0; i < (size_t)fixture_width * fixture_height; i++)
            for (int c = 0; c < channels; c++)
                img.set(c, i, (uint8_t)bytes[pos + i * channels + c]);
        return img;
    }
} // namespace

TEST(ImageIoCodecs, ReferenceFilesDecodeToTheirPattern)
{
    auto p8 = [](int c, int x, int y) { return pattern8(c, x, y); };
    auto p16 = [](int c, int x, int y) { return pattern16(c, x, y); };
    // The palette index is (x + 2y) % 4 and each entry is 30 brighter than the one before: at x =
    // 0, y = 1 the index is 2 and the colour 70, 80, 90.
    auto pal = [](int c, int x, int y) { return 10 + 30 * ((x + 2 * y) % 4) + 10 * c; };
    struct Case
    {
        const char *file;
        // What the loaded image must have, not what the file stores: a palette PNG expands to
        // three channels, or to four when it carries transparency.
        int depth, channels;
        // Values after widening to the depth above. One-bit grey becomes 0 or 255, and 12-bit
        // samples move up four bits, so 4095 would become 65520.
        std::function<int(int, int, int)> expected;
    } cases[] = {
        {"grey8.png", 8, 1, p8},
        {"rgb8.png", 8, 3, p8},
        {"ga8.png", 8, 2, p8},
        {"grey16.png", 16, 1, p16},
        {"rgba16.png", 16, 4, p16},
        {"interlaced.png", 8, 3, p8},
        {"grey1.png", 8, 1, [](int, int x, int y) { return (x + y) % 2 * 255; }},
        {"palette.png", 8, 3, pal},
        {"palette_trns.png", 8, 4, [&](int c, int x, int y) { return c < 3 ? pal(c, x, y) : std::vector<int>{255, 0, 128, 64}[(size_t)((x + 2 * y) % 4)]; }},
        {"grey8.pgm", 8, 1, p8},
        {"rgb8.ppm", 8, 3, p8},
        {"comment.pgm", 8, 1, p8},
        {"rgb8.tif", 8, 3, p8},
        {"rgba8.tif", 8, 4, p8},
        {"grey16.tif", 16, 1, p16},
        {"tiled.tif", 8, 3, p8},
        {"rgb8.j2k", 8, 3, p8},
        {"grey12.j2k", 16, 1, [](int, int x, int y) { return pattern12(x, y) << 4; }},
    };
    for (const Case &c : cases)
    {
        // firstDifference gives an empty string for a match; otherwise its text lands in the
        // failure message.
        Image img = loaded(fixture(c.file));
        EXPECT_EQ(firstDifference(img, built(c.depth, c.channels, c.expected)), "") << c.file;
    }

    // Palette indices on request, unpacked to one per sample.
    Image indices;
    // The third argument asks for the indices themselves, so the result is one channel of 0 to 3
    // instead of three channels of colour.
    load_png(indices, fixture("palette.png"), true);
    EXPECT_EQ(firstDifference(indices, built(8, 1, [](int, int x, int y) { return (x + 2 * y) % 4; })), "");
}

// JPEG loses detail, so the generating pattern is no exact reference. The pixels djpeg decoded
// from the same file are, and no tolerance is given.
TEST(ImageIoCodecs, JpegFilesMatchDjpegExactly)
{
    for (const char *name : {"grey8.jpg", "rgb8.jpg", "grey8_restart.jpg"})
    {
        Image ours = loaded(fixture(name));
        // rfind with position 0 is a prefix test. rgb8.jpg is compared with rgb8.jpg.ppm, and
        // grey8_restart.jpg with grey8_restart.jpg.pgm.
        Image theirs = readNetpbmReference(fixture(std::string(name) + (std::string(name).rfind("rgb", 0) == 0 ? ".ppm" : ".pgm")));
        EXPECT_EQ(firstDifference(ours, theirs), "") << name;
    }
}

TEST(ImageIoCodecs, RoundTripsKeepTheSamples)
{
    test_support::TempDir dir;
    struct Case
    {
        // The extension picks the codec on saving. JPEG has no row because this table demands
        // exact samples, which also holds the J2K writer to lossless coding.
        const char *name;
        int depth, channels;
    } cases[] = {
        {"g8.png", 8, 1},  {"ga8.png", 8, 2},  {"rgb8.png", 8, 3},  {"rgba16.png", 16, 4}, {"g16.png", 16, 1},
        {"g8.tif", 8, 1},  {"ga8.tif", 8, 2},  {"rgba8.tif", 8, 4}, {"g16.tif", 16, 1},    {"rgb16.tif", 16, 3},
        {"g8.pgm", 8, 1},  {"g16.pgm", 16, 1}, {"rgb8.ppm", 8, 3},  {"rgb16.ppm", 16, 3},  {"g8.j2k", 8, 1},
        {"g16.j2k", 16, 1}, {"rgb8.j2k", 8, 3}, {"rgba8.j2k", 8, 4}, {"g8.qoi", 8, 1},      {"rgb8.qoi", 8, 3},
        {"rgba8.qoi", 8, 4},
    };
    for (const Case &c : cases)
    {
        Image img = patterned(c.depth, c.channels);
        save_img(img, dir.file(c.name), false);
        EXPECT_EQ(firstDifference(loaded(dir.file(c.name)), img), "") << c.name;
    }

    // The quick PNG filter changes the file, not the samples.
    Image img = patterned(16, 3);
    save_png(img, dir.file("fast.png"), true);
    save_png(img, dir.file("slow.png"), false);
    // Both files are compared after decoding, since their bytes may differ.
    EXPECT_EQ(firstDifference(loaded(dir.file("fast.png")), loaded(dir.file("slow.png"))), "");
}

TEST(ImageIoCodecs, LossyAndNarrowingWritersFollowTheirRules)
{
    test_support::TempDir dir;
    // QOI keeps the high byte of 16-bit samples; a grey QOI is RGB plus one 0xAA byte.
    Image rgb16 = patterned(16, 3);
    save_qoi(rgb16, dir.file("rgb16.qoi"));
    EXPECT_EQ(firstDifference(loaded(dir.file("rgb16.qoi")), rgb16.to8bits()), "");
    Image grey = patterned(8, 1), grey_rgb = patterned(8, 1);
    // Converts in place, giving an RGB picture with the same grey content to set against the
    // one-channel save.
    grey_rgb.to_rgb();
    save_qoi(grey, dir.file("grey.qoi"));
    save_qoi(grey_rgb, dir.file("grey_rgb.qoi"));
    std::string a = test_support::readFile(dir.file("grey.qoi")), b = test_support::readFile(dir.file("grey_rgb.qoi"));
    // Checked first because back() and substr() below rely on the grey file being one byte longer,
    // and so not empty.
    ASSERT_EQ(a.size(), b.size() + 1);
    EXPECT_EQ((uint8_t)a.back(), 0xAA);
    EXPECT_EQ(a.substr(0, b.size()), b);

    // P6 of RGBA is composited over black; 16-bit P5 has the exact header.
    Image rgba(8, 2, 1, 4);
    // Both pixels have colour 200 and differ in alpha alone: alpha 0 must come out as 0 and alpha
    // 255 as the full 200, which is 0xC8.
    for (int c = 0; c < 3; c++)
        rgba.set(c, 0, 0, 200), rgba.set(c, 1, 0, 200);
    rgba.set(3, 0, 0, 0);
    rgba.set(3, 1, 0, 255);
    save_pbm(rgba, dir.file("rgba.ppm"));
    // The length is spelled out because the text holds zero bytes: 11 of header plus two pixels of
    // three bytes make 17.
    EXPECT_EQ(test_support::readFile(dir.file("rgba.ppm")), std::string("P6 2 1 255\n\0\0\0\xC8\xC8\xC8", 17));
    Image g16(16, 2, 1, 1);
    g16.set(0, 0, 0, 0x1234);
    g16.set(0, 1, 0, 0xFFFF);
    save_pbm(g16, dir.file("g16.pgm"));
    // 16-bit samples are stored high byte first, so 0x1234 becomes 12 34.
    EXPECT_EQ(test_support::readFile(dir.file("g16.pgm")), "P5 2 1 65535\n\x12\x34\xFF\xFF");

    // JPEG: RGBA with alpha 0 is black in a file and untouched in memory.
    Image clear = patterned(8, 4);
    for (size_t i = 0; i < clear.width() * clear.height(); i++)
        clear.set(3, i, 0);
    save_jpeg(clear, dir.file("clear.jpg"));
    Image back = loaded(dir.file("clear.jpg"));
    int brightest = 0;
    for (size_t i = 0; i < back.size(); i++)
        brightest = std::max(brightest, back.get(i));
    // A little above zero is allowed, because lossy coding need not bring black back exactly.
    EXPECT_LE(brightest, 2);
    std::vector<uint8_t> mem = save_jpeg_mem(clear);
    Image from_mem;
    load_jpeg(from_mem, mem.data(), (int)mem.size());
    // The alpha channel is dropped by the encoder, so three channels come back. A wrong count ends
    // the test before the sample is read.
    ASSERT_EQ(from_mem.channels(), 3);
    EXPECT_NEAR(from_mem.get(0, 5, 3), pattern8(0, 5, 3), 12); // a smooth spot, away from the wrap
}

TEST(ImageIoCodecs, EmptyImagesAndUnwritableShapesLeaveNoFile)
{
    test_support::TempDir dir;
    Image empty;
    // One capture spans the whole test, so each search below looks through everything logged so
    // far; the messages stay apart by format name or path.
    test_support::LogCapture log;
    for (const char *name : {"e.png", "e.jpg", "e.j2k", "e.tif", "e.qoi", "e.pgm"})
        save_img(empty, dir.file(name), true);
    for (const char *what : {"Tried to save empty PNG!", "Tried to save empty JPEG!", "Tried to save empty J2K!", "Tried to save empty TIFF!",
                             "Tried to save empty QOI!", "Tried to save empty PBM!"})
        EXPECT_NE(log.all().find(what), std::string::npos) << what;
    // The memory encoder has no file to leave out, so an empty result is its sign of refusal.
    EXPECT_TRUE(save_jpeg_mem(empty).empty());

    // A depth of 12 is one the PNG writer must turn down, naming the path it was given.
    Image twelve(12, 4, 4, 1);
    save_png(twelve, dir.file("twelve.png"));
    EXPECT_NE(log.all().find("Error writing PNG : " + dir.file("twelve.png")), std::string::npos);
    // Grey with alpha is a shape the JPEG writer must refuse.
    Image two(8, 4, 4, 2);
    save_jpeg(two, dir.file("two.jpg"));
    // Covers every save above at once, as they all aimed at this folder: not even a zero-length or
    // partial file may remain.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST(ImageIoCodecs, DamagedAndHostileFilesGiveAnEmptyImageAndALogLine)
{
    test_support::TempDir dir;
    // Returns the path so that files can be made inside the case table. The temporary stream
    // closes at the end of its statement, so the bytes are on disk before the path is used.
    auto write = [&](const std::string &name, const std::string &bytes) {
        std::ofstream(dir.file(name), std::ios::binary) << bytes;
        return dir.file(name);
    };
    // Keeps the leading part of a fixture, rounded down to whole bytes, under a new name with the
    // same extension.
    auto truncated = [&](const char *src, double fraction) {
        std::string bytes = test_support::readFile(fixture(src));
        return write(std::string("cut_") + src, bytes.substr(0, (size_t)(bytes.size() * fraction)));
    };
    // A PNG header claiming 2^20 x 2^20 pixels: refused before anything is allocated.
    std::string bomb = test_support::readFile(fixture("grey8.png"));
    // Eight signature bytes, a four-byte chunk length and a four-byte chunk type put the width at
    // offset 16 and the height at 20, both big-endian. The length of 8 keeps the zero bytes in the
    // string.
    bomb.replace(16, 8, std::string("\x00\x10\x00\x00\x00\x10\x00\x00", 8));
    // Claims 10,000,000,000 samples, more than 32 bits can count, and supplies 16.
    std::string lying_pgm = "P5 100000 100000 255\n" + std::string(16, 'x');
    // The header asks for 37 * 21 = 777 samples and 100 follow.
    std::string short_pgm = "P5 37 21 255\n" + std::string(100, 'x');
    // Width and height are both 2147483647, so their product does not fit in 32 bits either.
    std::string bad_qoi = "qoif" + std::string("\x7f\xff\xff\xff\x7f\xff\xff\xff\x04\x00", 10) + std::string(8, '\0');
    Image qoi_pixels = patterned(8, 3, 32, 16);
    // The halved QOI cases below are cut from this file, so they mean nothing unless the save
    // worked.
    ASSERT_TRUE(save_qoi(qoi_pixels, dir.file("whole.qoi")));
    const std::string whole_qoi = test_support::readFile(dir.file("whole.qoi"));

    // tiny.qoi claims 1000 x 1000 pixels but holds a single run, 0xFD, which covers 61 + 1 = 62 of
    // them before a proper end marker. half_marked.qoi likewise ends correctly with too few
    // pixels, so looking at the last bytes is not enough to accept a file.
    struct Case
    {
        std::string path;
        const char *why;
    } cases[] = {
        {truncated("rgb8.png", 0.6), "truncated PNG"},
        {truncated("rgb8.jpg", 0.5), "truncated JPEG header"},
        {write("cut_data.jpg", test_support::readFile(fixture("rgb8.jpg")).substr(0, 1000)), "JPEG cut inside its scan"},
        {write("tiny.qoi", "qoif" + std::string("\x00\x00\x03\xe8\x00\x00\x03\xe8\x04\x00\xfd", 11) + std::string(7, '\0') + "\x01"), "QOI bomb"},
        {truncated("rgb8.j2k", 0.5), "truncated J2K"},
        {truncated("rgb8.tif", 0.5), "truncated TIFF"},
        {truncated("rgb8.ppm", 0.5), "truncated PPM"},
        {write("bomb.png", bomb), "PNG with huge dimensions"},
        {write("lying.pgm", lying_pgm), "PGM with huge dimensions"},
        {write("short.pgm", short_pgm), "PGM shorter than its header"},
        {write("bad.qoi", bad_qoi), "QOI with huge dimensions"},
        {write("half.qoi", whole_qoi.substr(0, whole_qoi.size() / 2)), "QOI cut to half"},
        {write("half_marked.qoi", whole_qoi.substr(0, whole_qoi.size() / 2) + std::string(7, '\0') + "\x01"), "QOI cut to half, given an end marker"},
        {fixture("separate.tif"), "planar-separate TIFF"},
    };
    for (const Case &c : cases)
    {
        // A fresh capture for each case, so a path found in the log must come from this load.
        test_support::LogCapture log;
        // Starts with pixels in it, so an empty result proves that the failed load cleared the
        // image.
        Image img = patterned(8, 1, 3, 3);
        load_img(img, c.path);
        EXPECT_TRUE(isEmpty(img)) << c.why;
        EXPECT_NE(log.all().find(c.path), std::string::npos) << c.why << ": the file is not named in " << log.all();
    }

    // Sample widths we do not hold are named.
    {
        test_support::LogCapture log;
        Image img = patterned(8, 1, 3, 3);
        load_img(img, fixture("float32.tif"));
        EXPECT_TRUE(isEmpty(img));
        EXPECT_NE(log.all().find("Unsupported TIFF bit depth 32"), std::string::npos);
        // The reader's own line, word for word, and the line naming the file.
        EXPECT_TRUE(log.hasLine("Unsupported TIFF bit depth 32", slog::LOG_ERROR)) << log.all();
        // Exactly one line may name the file; a second layer reporting the same failure again
        // would raise the count.
        EXPECT_EQ(log.count("TIFF: Unsupported TIFF bit depth 32 (" + fixture("float32.tif") + ")", slog::LOG_ERROR), 1) << log.all();
    }

    // The magic error names the word.
    test_support::LogCapture log;
    Image img;
    // Calls the PBM reader directly, so its own check of the magic runs whatever load_img would
    // make of these bytes.
    load_pbm(img, write("p3.pgm", "P3 1 1 255 1 2 3\n"));
    EXPECT_NE(log.all().find("Invalid Magic Number P3"), std::string::npos);
}

TEST(ImageIoCodecs, OurFilesOpenInOtherTools)
{
    test_support::TempDir dir;
    struct Case
    {
        const char *name;
        int depth, channels;
        const char *tool;
        const char *command; // %s is the file; prints a netpbm picture
    } cases[] = {
        {"a.png", 16, 3, "pngtopnm", "pngtopnm %s"},
        {"a.tif", 8, 3, "tifftopnm", "tifftopnm -quiet %s"},
        {"a.ppm", 16, 3, "pamtopnm", "pamtopnm %s"},
        {"a.j2k", 16, 1, "opj_decompress", "opj_decompress -quiet -i %s -o %s.pgm >/dev/null && cat %s.pgm"},
    };
    for (const Case &c : cases)
    {
        // A missing tool skips its row alone; the others still run.
        if (!haveTool(c.tool))
            continue;
        Image img = patterned(c.depth, c.channels);
        save_img(img, dir.file(c.name), true);
        char cmd[512];
        std::string f = dir.file(c.name);
        // Commands use the path one to three times. Three arguments are passed each time, and
        // snprintf ignores those the format does not ask for.
        std::snprintf(cmd, sizeof(cmd), c.command, f.c_str(), f.c_str(), f.c_str());
        std::string out_path = f + ".out.pnm";
        // A non-zero status means the tool refused our file. In the J2K row the && carries a
        // failed decompression through to that status. The test stops here, as there would be no
        // output to load.
        ASSERT_EQ(std::system((std::string(cmd) + " > " + out_path + " 2>/dev/null").c_str()), 0) << c.name;
        Image back;
        load_pbm(back, out_path);
        EXPECT_EQ(firstDifference(back, img), "") << c.name;
    }
    // JPEG stands apart from the table because its samples change on saving: two decoders are
    // compared on one file instead of the file with its source.
    if (haveTool("djpeg"))
    {
        Image img = patterned(8, 3);
        save_jpeg(img, dir.file("b.jpg"));
        ASSERT_EQ(std::system(("djpeg -pnm " + dir.file("b.jpg") + " > " + dir.file("b.ppm")).c_str()), 0);
        Image theirs, ours = loaded(dir.file("b.jpg"));
        load_pbm(theirs, dir.file("b.ppm"));
        EXPECT_EQ(firstDifference(ours, theirs), "");
    }
}

TEST(ImageIoCodecs, MemoryDecodersAndEncoders)
{
    // J2K from memory: component 0 only, raw values (12-bit stays 0 to 4095).
    std::vector<uint8_t> grey12 = test_support::readFileBytes(fixture("grey12.j2k"));
    // Unlike load_img, which shifts this same fixture up four bits, the memory decoder leaves the
    // samples unscaled.
    Image raw = decompress_j2k_openjp2(grey12.data(), (int)grey12.size());
    EXPECT_EQ(firstDifference(raw, built(16, 1, [](int, int x, int y) { return pattern12(x, y); })), "");
    std::vector<uint8_t> rgb = test_support::readFileBytes(fixture("rgb8.j2k"));
    Image first = decompress_j2k_openjp2(rgb.data(), (int)rgb.size());
    // Even 8-bit colour comes back as one 16-bit channel, still holding 0 to 255.
    EXPECT_EQ(firstDifference(first, built(16, 1, [](int, int x, int y) { return pattern8(0, x, y); })), "");
    std::vector<uint8_t> jp2 = test_support::readFileBytes(fixture("grey8.jp2"));
    // A JP2 file wraps its codestream in boxes; this decoder takes the bare codestream and answers
    // the wrapper with an empty image.
    EXPECT_TRUE(isEmpty(decompress_j2k_openjp2(jp2.data(), (int)jp2.size())));
    rgb.resize(rgb.size() / 3);
    EXPECT_TRUE(isEmpty(decompress_j2k_openjp2(rgb.data(), (int)rgb.size())));

    // The in-memory JPEG encoder shares one buffer: concurrent callers still get their own.
    Image a = patterned(8, 1), b = patterned(8, 3);
    // Encoded before any thread starts, as the reference for what each picture should give.
    const std::vector<uint8_t> alone_a = save_jpeg_mem(a), alone_b = save_jpeg_mem(b);
    // Without this, an encoder that returned nothing would match itself in every comparison below.
    ASSERT_FALSE(alone_a.empty());
    std::vector<std::thread> threads;
    // Four threads may count at once, so the counter is atomic and the expectation is checked a
    // single time after they finish.
    std::atomic<int> mismatches{0};
    // Even threads encode the grey picture and odd ones the RGB picture, so a result taken from
    // another caller differs from the expected bytes. t is captured by value because the loop goes
    // on changing it.
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; i++)
                if (save_jpeg_mem(t % 2 ? b : a) != (t % 2 ? alone_b : alone_a))
                    mismatches++;
        });
    // Joined before the count is read and before the pictures the threads refer to go away.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(ImageIoCodecs, QoiFollowsThePublishedLayout)
{
    // Built op by op from the format's description: RGB, RGBA, a run, an index hit and a
    // small difference, then the end marker.
    const std::string file = std::string("qoif\0\0\0\x03\0\0\0\x02\x04\x00", 14) +
                             "\xFE\x0A\x14\x1E" + "\xFF\x01\x02\x03\x04" + "\xC1" + "\x09" + "\x79" + std::string(7, '\0') + "\x01";
    test_support::TempDir dir;
    std::ofstream(dir.file("ops.qoi"), std::ios::binary) << file;
    Image img;
    load_img(img, dir.file("ops.qoi"));
    // Six pixels in row order. The first gets alpha 255 from the format's starting pixel, because
    // an RGB op carries no alpha.
    const int expected[6][4] = {{10, 20, 30, 255}, {1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}, {10, 20, 30, 255}, {11, 20, 29, 255}};
    // Shape first, and fatal, because the loop below reads four channels of six pixels.
    ASSERT_EQ(img.channels(), 4);
    ASSERT_EQ(img.width(), 3u);
    ASSERT_EQ(img.height(), 2u);
    for (int p = 0; p < 6; p++)
        for (int c = 0; c < 4; c++)
            EXPECT_EQ(img.get(c, (size_t)p), expected[p][c]) << p << "," << c;

    // Our writer's header: magic, big-endian size, channels, linear colour space.
    Image rgb = patterned(8, 3);
    save_qoi(rgb, dir.file("ours.qoi"));
    std::string ours = test_support::readFile(dir.file("ours.qoi"));
    // 0x25 is 37 and 0x15 is 21, the fixture size; then 3 channels and colour space 1.
    EXPECT_EQ(ours.substr(0, 14), std::string("qoif\0\0\0\x25\0\0\0\x15\x03\x01", 14));
    EXPECT_EQ(ours.substr(ours.size() - 8), std::string(7, '\0') + "\x01");
}
