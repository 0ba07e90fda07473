// Choosing the codec: leading bytes for reading, the last path component's extension for
// writing, the configured default, and numbered names that never overwrite.

#include "image/io/image_io.h"
#include "image_io_pattern.h"

#include "core/config.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

using namespace corvane::image;
using namespace image_io_test;

namespace
{
    // Sets (or with a null value removes) "corvane_general"/key for one test.
    class ScopedFormat
    {
    public:
        // Keeps the old entry for the destructor to put back, so the settings last as long as the
        // object. Declare it before the saves that depend on it.
        ScopedFormat(const char *key, nlohmann::ordered_json value) : k(key)
        {
            // Held until the constructor returns, so reading the old entry and writing the new one
            // form a single edit.
            auto lock = corvane::corvane_cfg.lockForEdit();
            auto &general = corvane::corvane_cfg.main_cfg["corvane_general"];
            // If the key is absent, saved stays null, which the destructor takes as an order to
            // erase the key again.
            if (general.contains(k))
                saved = general[k];
            if (value.is_null())
                general.erase(k);
            else
                general[k]["value"] = value;
        }
        // Restores the whole entry under the same lock, also when a failed ASSERT leaves the test
        // early.
        ~ScopedFormat()
        {
            auto lock = corvane::corvane_cfg.lockForEdit();
            auto &general = corvane::corvane_cfg.main_cfg["corvane_general"];
            if (saved.is_null())
                general.erase(k);
            else
                general[k] = saved;
        }

    private:
        std::string k;
        // The complete entry, not just its "value" member; null means there was none.
        nlohmann::ordered_json saved;
    };

    // Up to four leading bytes; a shorter file gives what it has.
    std::string magicOf(const std::string &path)
    {
        std::string bytes = test_support::readFile(path);
        return bytes.substr(0, 4);
    }
} // namespace

TEST(ImageIoDispatch, ExtensionComesFromTheLastPathComponentOnly)
{
    // The extension must end the name, match in case and have something before it: "a.png_2",
    // "photo.PNG" and "dir/.png" all count as having none. In "maps.png.d/tile" the dots belong to
    // the folder.
    struct Case
    {
        const char *path;
        const char *ext;
    } cases[] = {
        {"out/a.png", ".png"},       {"a.jpg.png", ".png"},     {"maps.png.d/tile", ""}, {"photo.PNG", ""},
        {"x.tiff", ".tiff"},         {"x.gtif", ".gtif"},       {"dir/.png", ""},        {"a.pgm", ".pgm"},
        {"noext", ""},               {"a.png_2", ""},           {"a.qoi", ".qoi"},       {"a.j2k", ".j2k"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(known_extension(c.path), c.ext) << c.path;
}

TEST(ImageIoDispatch, SaveChoosesTheEncoderByTheLastExtension)
{
    test_support::TempDir dir;
    // Used by the names without a known extension, photo.PNG and tile; the other names choose for
    // themselves.
    ScopedFormat format("image_format", "png");
    Image img = patterned(8, 3);
    struct Case
    {
        std::string name;
        std::string magic;
    } cases[] = {
        {"a.jpg.png", "\x89PNG"},
        {"b.png.jpg", std::string("\xFF\xD8\xFF", 3)},
        {"c.j2k", std::string("\xFF\x4F\xFF\x51", 4)},
        {"d.ppm", "P6 3"},
        {"e.tif", std::string("II*\0", 4)},
        {"f.qoi", "qoif"},
        {"photo.PNG", "\x89PNG"}, // case-sensitive: gets ".png" appended
    };
    for (const Case &c : cases)
    {
        save_img(img, dir.file(c.name), true);
        std::string written = c.name == "photo.PNG" ? dir.file("photo.PNG.png") : dir.file(c.name);
        // Cut to the length of the expected magic, since the JPEG one has three bytes and the
        // others four.
        EXPECT_EQ(magicOf(written).substr(0, c.magic.size()), c.magic) << c.name;
    }

    // A directory whose name carries an extension does not make the file a PNG.
    std::filesystem::create_directory(dir.file("maps.png.d"));
    save_img(img, dir.file("maps.png.d/tile"), true);
    EXPECT_TRUE(std::filesystem::exists(dir.file("maps.png.d/tile.png")));
}

TEST(ImageIoDispatch, DefaultFormatErrorsWriteNothing)
{
    test_support::TempDir dir;
    Image img = patterned(8, 1);
    {
        // The setting is present but names no format that the writer accepts, unlike the next
        // block, where the setting is gone.
        ScopedFormat format("image_format", "jpeg");
        test_support::LogCapture log;
        save_img(img, dir.file("x"), true);
        EXPECT_NE(log.all().find("Image format not specified, and default format is invalid!"), std::string::npos);
    }
    {
        ScopedFormat format("image_format", nullptr);
        test_support::LogCapture log;
        std::string path = dir.file("y");
        // Asked directly as well as through save_img: with no default to append, the call reports
        // failure.
        EXPECT_FALSE(append_ext(&path));
        save_img(img, dir.file("y"), true);
        EXPECT_NE(log.all().find("Image format not specified, and default format cannot be found! "), std::string::npos);
    }
    // Checks both refused saves together.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));

    // The second argument of append_ext selects this key instead of "image_format", and the path
    // is extended in place.
    ScopedFormat product("product_format", "qoi");
    std::string path = "out/z";
    EXPECT_TRUE(append_ext(&path, true));
    EXPECT_EQ(path, "out/z.qoi");
}

TEST(ImageIoDispatch, SafeSavingNumbersBeforeTheExtension)
{
    test_support::TempDir dir;
    ScopedFormat format("image_format", "png");
    Image img = patterned(8, 1);
    // The same name three times gives x.png, x_2.png and x_3.png: the first save has no number and
    // counting starts at 2.
    save_img_safe(img, dir.file("x"), true);
    save_img_safe(img, dir.file("x"), true);
    save_img_safe(img, dir.file("x"), true);
    save_img_safe(img, dir.file("y.tif"), true);
    save_img_safe(img, dir.file("y.tif"), true);
    for (const char *name : {"x.png", "x_2.png", "x_3.png", "y.tif", "y_2.tif"})
        EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
    // The default extension has to be added before a free name is sought; numbering the finished
    // name would put the 2 after ".png".
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.png_2")));

    // Per cent signs in a path are text, not format directives.
    test_support::LogCapture log;
    // Used as a format string, this name would read arguments that do not exist, and %n would
    // write to memory. Both the file name and the log line must carry it unchanged.
    save_img_safe(img, dir.file("%s%n%d"), true);
    EXPECT_TRUE(std::filesystem::exists(dir.file("%s%n%d.png")));
    EXPECT_NE(log.all().find("%s%n%d.png"), std::string::npos);
}

TEST(ImageIoDispatch, LoadingChoosesTheDecoderByLeadingBytes)
{
    test_support::TempDir dir;
    // A PNG named .jpg is still a PNG.
    std::filesystem::copy_file(fixture("rgb8.png"), dir.file("picture.jpg"));
    Image img;
    load_img(img, dir.file("picture.jpg"));
    EXPECT_EQ(firstDifference(img, patterned(8, 3)), "");

    // Unrecognised leading bytes leave the image as it was, quietly.
    const Image before = patterned(8, 2, 3, 3);
    std::ofstream(dir.file("empty.png")).close();
    // A big-endian TIFF header; the length of 8 keeps its zero bytes.
    std::ofstream(dir.file("bigendian.tif"), std::ios::binary) << std::string("MM\0*\0\0\0\x08", 8);
    std::ofstream(dir.file("ascii.pgm")) << "P2 1 1 255 7\n";
    for (std::string name : {"empty.png", "bigendian.tif", "ascii.pgm"})
    {
        Image kept = before;
        test_support::LogCapture log;
        load_img(kept, dir.file(name));
        EXPECT_EQ(firstDifference(kept, before), "") << name;
        // Nothing may be logged for these, while the missing file further down must be reported.
        EXPECT_EQ(log.all(), "") << name;
    }
    Image kept = before;
    load_img(kept, fixture("grey8.jp2"));
    EXPECT_EQ(firstDifference(kept, before), "") << "JP2 boxes are not a codestream";

    test_support::LogCapture log;
    Image missing = before;
    load_img(missing, dir.file("nothing-here.png"));
    EXPECT_EQ(firstDifference(missing, before), "");
    EXPECT_NE(log.all().find("does not exist!"), std::string::npos);

    // Something other than a file at the name (a product folder may hold anything) is said to
    // be so and read nothing: a named pipe nobody writes no longer holds the load for ever.
    ASSERT_EQ(mkfifo(dir.file("pipe.png").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder.png"));
    // The device is an absolute path and is used as it stands; the other two are made inside the
    // temporary folder.
    for (const auto &[name, kind] : std::vector<std::pair<std::string, std::string>>{{"pipe.png", "a named pipe"}, {"folder.png", "a folder"}, {"/dev/zero", "a device"}})
    {
        const std::string path = name[0] == '/' ? name : dir.file(name);
        test_support::LogCapture said;
        Image untouched = before;
        // Opening a pipe for reading waits for a writer, so the kind of file has to be checked
        // before it is opened.
        load_img(untouched, path);
        EXPECT_EQ(firstDifference(untouched, before), "") << name;
        EXPECT_NE(said.all().find(path + " is " + kind + ", not a file"), std::string::npos) << said.all();
        // The format query meets the same pipe, so it too must answer without waiting for data.
        EXPECT_EQ(image_format(path), "") << name;
    }
}

TEST(ImageIoDispatch, MemoryLoadingTakesOnlyJpegAndPngAndChecksTheSize)
{
    for (const char *name : {"rgb8.jpg", "rgb8.png"})
    {
        std::vector<uint8_t> bytes = test_support::readFileBytes(fixture(name));
        Image img;
        load_img(img, bytes.data(), (int)bytes.size());
        EXPECT_EQ(img.channels(), 3) << name;
        EXPECT_EQ(img.width(), (size_t)fixture_width) << name;
    }
    const Image before = patterned(8, 1, 2, 2);
    // Both load from a file by name, but the memory version of load_img leaves the image alone
    // when handed their bytes.
    for (const char *name : {"rgb8.tif", "grey12.j2k"})
    {
        std::vector<uint8_t> bytes = test_support::readFileBytes(fixture(name));
        Image img = before;
        load_img(img, bytes.data(), (int)bytes.size());
        EXPECT_EQ(firstDifference(img, before), "") << name;
    }
    // Shorter than any magic: never read past the end.
    uint8_t two[2] = {0xFF, 0xD8};
    Image img = before;
    load_img(img, two, 2);
    // A null pointer with size zero counts as no data and leaves the image unchanged.
    load_img(img, nullptr, 0);
    EXPECT_EQ(firstDifference(img, before), "");
}
