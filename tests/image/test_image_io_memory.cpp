// Images decoded from memory (a download) against the same bytes read from a file: every
// format the file reader knows, its failures and its size limits, of samples and of bytes.

#include "image/io/image_io.h"
#include "image/meta.h"
#include "image_io_pattern.h"

#include "support/address_limit.h"
#include "support/files.h"
#include "support/large_image_files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

using namespace corvane::image;
using namespace image_io_test;

namespace
{
    struct Sample
    {
        std::string path;
        const char *format;
    };

    // Files of every format, from other tools where the fixtures have them (see
    // make_fixtures.sh); QOI, which they lack, from our writer.
    std::vector<Sample> samplesOfEveryFormat(const test_support::TempDir &dir)
    {
        Image grey = patterned(8, 1), rgba = patterned(8, 4);
        EXPECT_TRUE(save_img(grey, dir.file("grey.qoi"), true));
        EXPECT_TRUE(save_img(rgba, dir.file("rgba.qoi"), true));
        return {
            {fixture("rgb8.jpg"), "JPEG"},        {fixture("grey8.jpg"), "JPEG"},       {fixture("grey8_restart.jpg"), "JPEG"},
            {fixture("rgb8.j2k"), "JPEG 2000"},   {fixture("grey12.j2k"), "JPEG 2000"}, {fixture("rgb8.png"), "PNG"},
            {fixture("rgba16.png"), "PNG"},       {fixture("palette_trns.png"), "PNG"}, {fixture("interlaced.png"), "PNG"},
            {fixture("grey1.png"), "PNG"},        {fixture("grey8.pgm"), "PGM/PPM"},    {fixture("rgb8.ppm"), "PGM/PPM"},
            {fixture("comment.pgm"), "PGM/PPM"},  {fixture("rgb8.tif"), "TIFF"},        {fixture("rgba8.tif"), "TIFF"},
            {fixture("grey16.tif"), "TIFF"},      {fixture("tiled.tif"), "TIFF"},       {fixture("geo_wgs84.tif"), "TIFF"},
            {fixture("geo_utm33s.tif"), "TIFF"},  {dir.file("grey.qoi"), "QOI"},        {dir.file("rgba.qoi"), "QOI"},
        };
    }

    // A PNG whose header, checksum included, claims 2^20 x 2^20 pixels.
    std::string pngBomb()
    {
        std::string png = test_support::readFile(fixture("grey8.png"));
        png.replace(16, 8, std::string("\x00\x10\x00\x00\x00\x10\x00\x00", 8));
        const uint32_t crc = test_support::crc32Of(png.substr(12, 17)); // "IHDR" and its 13 bytes
        for (int k = 0; k < 4; k++)
            png[29 + k] = (char)(crc >> (24 - 8 * k));
        return png;
    }

    std::string metadataOf(const Image &img) { return has_metadata(img) ? get_metadata(img).dump() : ""; }
} // namespace

TEST(ImageIoMemory, EveryFormatOfTheFileReaderDecodesAlikeFromMemory)
{
    test_support::TempDir dir;
    std::set<std::string> covered;
    int georeferenced = 0;
    for (const Sample &s : samplesOfEveryFormat(dir))
    {
        SCOPED_TRACE(s.path);
        ASSERT_EQ(image_format(s.path), s.format);
        covered.insert(s.format);
        Image from_file;
        load_img(from_file, s.path);
        ASSERT_FALSE(isEmpty(from_file));

        const std::vector<uint8_t> bytes = test_support::readFileBytes(s.path);
        test_support::LogCapture log;
        Image from_memory;
        DecodeResult decoded = decode_img(from_memory, bytes.data(), bytes.size());
        EXPECT_TRUE(decoded) << decoded.error;
        EXPECT_EQ(decoded.format, s.format);
        EXPECT_EQ(firstDifference(from_memory, from_file), "");
        // GeoTIFF tags come back as the same projection.
        EXPECT_EQ(metadataOf(from_memory), metadataOf(from_file));
        georeferenced += metadataOf(from_memory).find("proj_cfg") != std::string::npos;
        EXPECT_EQ(log.all().find("rror"), std::string::npos) << log.all();
    }
    EXPECT_EQ(georeferenced, 2);
    const std::vector<std::string> formats = image_formats();
    EXPECT_EQ(covered, std::set<std::string>(formats.begin(), formats.end())) << "a format the file reader knows has no case here";
}

TEST(ImageIoMemory, BytesThatCannotBeDecodedSayWhyAndFailAsTheirFileDoes)
{
    auto cut = [](const char *name, double fraction) {
        std::string bytes = test_support::readFile(fixture(name));
        return bytes.substr(0, (size_t)(bytes.size() * fraction));
    };
    const std::string qoi_bomb = "qoif" + std::string("\x00\x00\x03\xe8\x00\x00\x03\xe8\x04\x00\xfd", 11) + std::string(7, '\0') + "\x01";
    const std::string html = "<!DOCTYPE html><html><body>Not Found</body></html>";
    // QOI files of 32 x 16 pixels from our writer, as a product channel is written.
    test_support::TempDir qoi_dir;
    auto ourQoi = [&](int channels) {
        Image img = patterned(8, channels, 32, 16);
        EXPECT_TRUE(save_qoi(img, qoi_dir.file("q.qoi")));
        return test_support::readFile(qoi_dir.file("q.qoi"));
    };
    const std::string rgb_qoi = ourQoi(3), grey_qoi = ourQoi(1);
    const std::string end_marker = std::string(7, '\0') + "\x01";
    const std::string half_rgb_qoi = rgb_qoi.substr(0, rgb_qoi.size() / 2);

    struct Case
    {
        const char *what;
        std::string bytes;
        const char *format; // "" when the bytes name none
        const char *reason; // a part of the reason given
    } cases[] = {
        {"truncated JPEG", cut("rgb8.jpg", 0.5), "JPEG", ""},
        {"JPEG cut inside its scan", cut("rgb8.jpg", 0.3), "JPEG", ""},
        {"only a JPEG's first marker", std::string("\xFF\xD8", 2), "JPEG", ""},
        {"truncated JPEG 2000", cut("rgb8.j2k", 0.5), "JPEG 2000", ""},
        {"JPEG 2000 of 20-bit samples", test_support::j2kOfZeros(1, 16, 16, 0, 0, 20), "JPEG 2000", "wider than 16-bit components are not supported"},
        {"truncated PNG", cut("rgb8.png", 0.6), "PNG", ""},
        {"PNG claiming 2^20 x 2^20 pixels", pngBomb(), "PNG", "too large"},
        {"truncated PPM", cut("rgb8.ppm", 0.5), "PGM/PPM", "shorter than its header"},
        {"PGM claiming 10^10 pixels", "P5 100000 100000 255\n" + std::string(16, 'x'), "PGM/PPM", "too large"},
        {"truncated TIFF", cut("rgb8.tif", 0.5), "TIFF", ""},
        {"TIFF of separate planes", test_support::readFile(fixture("separate.tif")), "TIFF", "separate planes"},
        {"TIFF of 32-bit floats", test_support::readFile(fixture("float32.tif")), "TIFF", "bit depth 32"},
        {"QOI of a million pixels in 20 bytes", qoi_bomb, "QOI", "too short for its size"},
        {"QOI header alone", "qoif", "QOI", "too short"},
        {"QOI cut to half", half_rgb_qoi, "QOI", "no end marker"},
        {"grey QOI cut to half", grey_qoi.substr(0, grey_qoi.size() / 2), "QOI", "no end marker"},
        {"QOI cut one byte into its end marker", rgb_qoi.substr(0, rgb_qoi.size() - 1), "QOI", "no end marker"},
        {"QOI cut to half, given an end marker", half_rgb_qoi + end_marker, "QOI", "of its 512 pixels"},
        {"grey QOI cut to half, given both markers", grey_qoi.substr(0, grey_qoi.size() / 2) + end_marker + "\xAA", "QOI", "of its 512 pixels"},
        // The format's decoders take a height under 400,000,000 / width: a row of 200,000,000 at most.
        {"QOI of one row of 200000001 pixels", test_support::qoiOfRuns(200000001, 1), "QOI",
         "200000001 x 1 pixels, not a height of 1 to under 400000000 / width pixels"},
        {"QOI whose last chunk runs into its end marker", std::string("qoif\0\0\0\x02\0\0\0\x01\x03\x00", 14) + "\xFE\x01\x02\x03" + "\xFE\x01" + end_marker,
         "QOI", "cut off"},
        {"an error page", html, "", "no image format"},
        {"big-endian TIFF", std::string("MM\0*\0\0\0\x08", 8), "", "no image format"},
        {"JP2 boxes", test_support::readFile(fixture("grey8.jp2")), "", "no image format"},
        {"ASCII PGM", "P2 1 1 255 7\n", "", "no image format"},
    };
    test_support::TempDir dir;
    const Image before = patterned(8, 1, 3, 3);
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        test_support::LogCapture log;
        Image from_memory = before;
        DecodeResult decoded = decode_img(from_memory, (const uint8_t *)c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(decoded);
        EXPECT_EQ(decoded.format, c.format);
        EXPECT_NE(decoded.error, "");
        EXPECT_NE(decoded.error.find(c.reason), std::string::npos) << decoded.error;
        EXPECT_EQ(log.all(), "") << "the caller names the bytes, not the decoder";

        // The file form ends alike: empty when a decoder refused, as it was when none took it.
        std::ofstream(dir.file("f"), std::ios::binary) << c.bytes;
        Image from_file = before;
        load_img(from_file, dir.file("f"));
        EXPECT_EQ(firstDifference(from_memory, from_file), "");
        EXPECT_EQ(isEmpty(from_memory), *c.format != '\0');
    }

    // No bytes at all: nothing to choose a decoder by.
    Image img = before;
    EXPECT_NE(decode_img(img, nullptr, 0).error, "");
    uint8_t none = 0;
    EXPECT_NE(decode_img(img, &none, 0).error, "");
    EXPECT_EQ(firstDifference(img, before), "");
}

TEST(ImageIoMemory, TheDecodeLimitHoldsInMemoryAsInFiles)
{
    test_support::TempDir dir;
    const std::vector<Sample> samples = samplesOfEveryFormat(dir);
    // Below every sample (the smallest, a 37 x 21 grey image, needs 777 bytes).
    ScopedDecodeLimit limit(256);
    for (const Sample &s : samples)
    {
        SCOPED_TRACE(s.path);
        const std::vector<uint8_t> bytes = test_support::readFileBytes(s.path);
        Image from_memory = patterned(8, 1, 3, 3);
        DecodeResult decoded = decode_img(from_memory, bytes.data(), bytes.size());
        EXPECT_FALSE(decoded);
        EXPECT_EQ(decoded.format, s.format);
        EXPECT_TRUE(isEmpty(from_memory));

        test_support::LogCapture log;
        Image from_file = patterned(8, 1, 3, 3);
        load_img(from_file, s.path);
        EXPECT_TRUE(isEmpty(from_file));
    }
}

// Every component counts against the limit, not only the first 64: a codestream of a few
// kilobytes must not unfold into gigabytes of samples (and more in the decoder's own planes).
TEST(ImageIoMemory, AJpeg2000OfManyComponentsCountsEveryComponent)
{
    test_support::TempDir dir;
    struct Case
    {
        uint16_t components;
        uint32_t side;
        bool fits; // within a limit of 1 MiB, and as much beside the samples
    } cases[] = {
        {3, 64, true},      // 12 KiB of 8-bit samples, and 48 KiB in the decoder's 32-bit planes
        {64, 32, true},     // 320 KiB so
        {64, 64, true},     // 1.25 MiB so: the samples (256 KiB) within the limit, the planes' 1 MiB beside them within its own bound
        {128, 64, true},    // 2.5 MiB so, decoded a window at a time: the planes of a window beside the samples
        {512, 64, false},   // 2 MiB of samples alone
        {4096, 16, false},  // 5 MiB so, once only 64 components were counted
        {16384, 64, false}, // 320 MiB so
    };
    ScopedDecodeLimit limit(1 << 20);
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::to_string(c.components) + " components of " + std::to_string(c.side) + " x " + std::to_string(c.side));
        const std::string bytes = test_support::j2kOfZeros(c.components, c.side, c.side);
        Image from_memory;
        DecodeResult decoded = decode_img(from_memory, (const uint8_t *)bytes.data(), bytes.size());
        EXPECT_EQ(decoded.format, "JPEG 2000");
        EXPECT_EQ((bool)decoded, c.fits) << decoded.error;
        if (c.fits)
            EXPECT_EQ(from_memory.channels(), c.components);
        else
            EXPECT_NE(decoded.error.find("too large"), std::string::npos) << decoded.error;

        std::ofstream(dir.file("many.j2k"), std::ios::binary) << bytes;
        test_support::LogCapture log;
        Image from_file;
        load_img(from_file, dir.file("many.j2k"));
        EXPECT_EQ(isEmpty(from_file), !c.fits);
    }
}

namespace
{
    // The name each file reader gives its format in its error lines.
    std::string readerName(const std::string &format)
    {
        return format == "JPEG 2000" ? "J2K" : format == "PGM/PPM" ? "PBM" : format;
    }

    bool resize(const std::string &path, off_t size) { return ::truncate(path.c_str(), size) == 0; }
} // namespace

// A file longer than any image read here (a download that long is refused) is refused by its
// size before a byte of it is read, in every format, the line naming the file; one within the
// bound loads as before. Sparse files of 6 GiB cost no disk; the loads run in a child whose
// address space is limited, where reading such a file whole fails at once.
TEST(ImageIoMemory, AFileLongerThanAnyImageIsRefusedBeforeItIsRead)
{
    test_support::TempDir dir;
    std::set<std::string> covered;
    int n = 0;
    for (const Sample &s : samplesOfEveryFormat(dir))
    {
        if (!covered.insert(s.format).second)
            continue;
        SCOPED_TRACE(s.path);
        const std::string path = dir.file("huge" + std::to_string(n++));
        std::filesystem::copy_file(s.path, path);
        Image whole;
        load_img(whole, path);
        ASSERT_FALSE(isEmpty(whole)) << "within the bound, a file loads";
        ASSERT_TRUE(resize(path, off_t(6) << 30));

        EXPECT_EXIT(
            {
                test_support::limitAddressSpace(size_t(1) << 30);
                test_support::LogCapture log;
                Image img = patterned(8, 1, 3, 3);
                load_img(img, path);
                const std::string line = readerName(s.format) + ": the file is 6442450944 bytes, longer than the " +
                                         std::to_string(max_encoded_bytes()) + " bytes of the largest image read here (" + path + ")";
                const bool named = log.count(line, slog::LOG_ERROR) == 1;
                std::fprintf(stderr, "%s%s\n", isEmpty(img) ? "" : "not emptied; ", named ? "" : ("no line \"" + line + "\" in:\n" + log.all()).c_str());
                std::fflush(stderr);
                _exit(isEmpty(img) && named ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
    EXPECT_EQ(covered.size(), image_formats().size());

    // At the bound exactly a file loads (a PGM's bytes after its samples are not read as
    // any); a byte more and it is refused.
    ScopedDecodeLimit limit(size_t(1) << 16);
    const std::string pgm = dir.file("edge.pgm");
    for (off_t extra : {0, 1})
    {
        SCOPED_TRACE(extra);
        std::filesystem::copy_file(fixture("grey8.pgm"), pgm, std::filesystem::copy_options::overwrite_existing);
        ASSERT_TRUE(resize(pgm, (off_t)max_encoded_bytes() + extra));
        test_support::LogCapture log;
        Image img;
        load_img(img, pgm);
        if (extra == 0)
            EXPECT_EQ(firstDifference(img, patterned(8, 1)), "");
        else
            EXPECT_EQ(log.count("PBM: the file is " + std::to_string(max_encoded_bytes() + 1) + " bytes, longer than the " +
                                    std::to_string(max_encoded_bytes()) + " bytes of the largest image read here (" + pgm + ")",
                                slog::LOG_ERROR),
                      1)
                << log.all();
        if (extra == 1)
            EXPECT_TRUE(isEmpty(img));
    }
}

// What a file's size says is only where the read begins: a file that goes on past it (one
// growing while read; here a file of the kernel's, which states 0 bytes and holds megabytes)
// is read no further than the bound. Anything but a plain file is not read at all.
TEST(ImageIoMemory, AnImageFileIsReadNoFurtherThanTheBound)
{
    ScopedDecodeLimit limit(size_t(1) << 16);
    std::string bytes = "left from before";
    const std::string longer_than_it_says = "/proc/kallsyms";
    {
        std::ifstream in(longer_than_it_says, std::ios::binary);
        in.ignore((std::streamsize)max_encoded_bytes() + 1);
        if ((size_t)in.gcount() <= max_encoded_bytes() || test_support::fileSize(longer_than_it_says) != 0)
            GTEST_SKIP() << longer_than_it_says << " does not state less than it holds here";
    }
    EXPECT_EQ(read_image_file(longer_than_it_says, bytes),
              "the file is longer than the " + std::to_string(max_encoded_bytes()) + " bytes of the largest image read here");
    EXPECT_TRUE(bytes.empty());

    test_support::TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_image_file(fifo, bytes), "it is not a plain file");
    EXPECT_EQ(read_image_file(dir.path, bytes), "it is not a plain file");
    EXPECT_EQ(read_image_file(dir.file("missing"), bytes), "cannot open the file: No such file or directory");

    // A file within the bound comes whole.
    EXPECT_EQ(read_image_file(fixture("grey8.pgm"), bytes), "");
    EXPECT_EQ(bytes, test_support::readFile(fixture("grey8.pgm")));
}
