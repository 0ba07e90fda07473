// GeoTIFF: projections written by GDAL read back into "proj_cfg", ours read by gdalinfo and
// listgeo where they are installed, and the metadata rules around refused files.

#include "projection/geotiff.h"
#include "image/io/image_io.h"
#include "image/meta.h"
#include "image_io_pattern.h"

#include "support/temp_dir.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

using namespace corvane::image;
using namespace image_io_test;
using nlohmann::json;

namespace
{
    // Collects what a command prints. Errors go to /dev/null and the exit status is not returned,
    // so a failing command shows up as missing text.
    std::string run(const std::string &command)
    {
        std::string out;
        // pclose is the deleter, so the pipe is closed on each way out; a null pointer from a
        // failed popen is not passed to it.
        std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen((command + " 2>/dev/null").c_str(), "r"), pclose);
        if (!pipe)
            return out;
        std::array<char, 512> buf;
        // Lines longer than 511 characters arrive in pieces and are joined again here.
        while (fgets(buf.data(), (int)buf.size(), pipe.get()))
            out += buf.data();
        return out;
    }
    bool haveTool(const std::string &name) { return std::system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0; }
} // namespace

TEST(ImageIoGeotiff, GdalFilesGiveTheirProjection)
{
    struct Case
    {
        const char *file;
        // The projection without width and height, which are added below because they are the same
        // for both files.
        json expected;
    } cases[] = {
        {"geo_wgs84.tif", {{"type", "equirec"}, {"offset_x", -10.0}, {"offset_y", 50.0}, {"scalar_x", 1.0 / 1.0}, {"scalar_y", -1.0}}},
        {"geo_utm33s.tif", {{"type", "utm"}, {"zone", 33}, {"south", true}, {"offset_x", 500000.0}, {"offset_y", 8000000.0}, {"scalar_x", 10.0}, {"scalar_y", -10.0}}},
    };
    for (const Case &c : cases)
    {
        Image img;
        load_img(img, fixture(c.file));
        EXPECT_EQ(firstDifference(img, patterned(8, 3)), "") << c.file;
        // Stops the test here, since the next step reads the projection.
        ASSERT_TRUE(has_metadata_proj_cfg(img)) << c.file;
        json got = get_metadata_proj_cfg(img);
        json expected = c.expected;
        expected["width"] = fixture_width;
        expected["height"] = fixture_height;
        // For geo_wgs84.tif this removes scalar_x, which is 1.0, while scalar_y stays because it
        // is -1.0.
        if (expected.contains("scalar_x") && expected["scalar_x"] == 1.0)
            expected.erase("scalar_x"); // the default is not written
        // Whole objects are compared, so an unexpected extra key fails just as a missing one does.
        EXPECT_EQ(got, expected) << c.file;
    }
}

TEST(ImageIoGeotiff, ProjectionRoundTripsAndOtherToolsAgree)
{
    test_support::TempDir dir;
    struct Case
    {
        const char *name;
        json proj_cfg;
        // Text that listgeo must print somewhere in its report; it is looked for only where the
        // tool is installed.
        const char *listgeo_says;
    } cases[] = {
        {"equirec.tif", {{"type", "equirec"}, {"offset_x", -30.5}, {"offset_y", 60.25}, {"scalar_x", 0.5}, {"scalar_y", -0.25}}, "ModelTypeGeographic"},
        {"utm.tif", {{"type", "utm"}, {"zone", 33}, {"south", true}, {"offset_x", 400000.0}, {"offset_y", 7000000.0}, {"scalar_x", 250.0}, {"scalar_y", -250.0}}, "PCS_WGS84_UTM_zone_33S"},
        {"webmerc.tif", {{"type", "webmerc"}, {"offset_x", -2e7}, {"offset_y", 2e7}, {"scalar_x", 1000.0}, {"scalar_y", -1000.0}}, "3857"},
    };
    for (const Case &c : cases)
    {
        Image img = patterned(8, 1);
        set_metadata(img, json{{"proj_cfg", c.proj_cfg}, {"calib_cfg", {{"kept", false}}}});
        save_img(img, dir.file(c.name), true);

        Image back;
        load_img(back, dir.file(c.name));
        // What was saved, plus the picture size, which the reader adds by itself.
        json expected = c.proj_cfg;
        expected["width"] = fixture_width;
        expected["height"] = fixture_height;
        // Compares all the metadata and not just the projection, so anything else that came back
        // would fail.
        EXPECT_EQ(get_metadata(back), json({{"proj_cfg", expected}})) << c.name; // calib_cfg does not cross the file

        if (haveTool("listgeo"))
        {
            EXPECT_NE(run("listgeo " + dir.file(c.name)).find(c.listgeo_says), std::string::npos) << c.name;
        }
    }
    if (haveTool("gdalinfo"))
    {
        // Reads the equirec.tif that the loop above left in the folder.
        std::string info = run("gdalinfo " + dir.file("equirec.tif"));
        // The origin is offset_x and offset_y, and the pixel size on the next line is scalar_x and
        // scalar_y. The negative height says that rows run southwards.
        EXPECT_NE(info.find("Origin = (-30.500000000000000,60.250000000000000)"), std::string::npos) << info;
        EXPECT_NE(info.find("Pixel Size = (0.500000000000000,-0.250000000000000)"), std::string::npos) << info;
        EXPECT_NE(info.find("WGS 84"), std::string::npos);
    }

    // No metadata, metadata that is not an object, and a projection GeoTIFF cannot name:
    // plain TIFFs.
    Image plain = patterned(8, 1), odd = patterned(8, 1), geos = patterned(8, 1);
    // An array has no "proj_cfg" to look up, so the writer must check the type of the metadata
    // before searching it.
    set_metadata(odd, json::array({1, 2}));
    set_metadata(geos, json{{"proj_cfg", {{"type", "geos"}, {"altitude", 35786023.0}}}});
    // Pointers avoid copying the images. The first element spells out std::pair because the type
    // of the list is deduced from it.
    for (auto [img, name] : {std::pair{&plain, "plain.tif"}, {&odd, "odd.tif"}, {&geos, "geos.tif"}})
    {
        save_img(*img, dir.file(name), true);
        Image back;
        load_img(back, dir.file(name));
        EXPECT_FALSE(has_metadata_proj_cfg(back)) << name;
        // Leaving out the projection must not cost the picture: the pixels still have to match.
        EXPECT_EQ(firstDifference(back, *img), "") << name;
    }
}

TEST(ImageIoGeotiff, RefusedFilesKeepTheCallersMetadata)
{
    // A georeferenced but planar-separate file: the pixels are refused, and the projection
    // must not replace what the caller's image carried.
    const std::string separate = fixture("geo_separate.tif");
    Image img = patterned(8, 1, 2, 2);
    set_metadata(img, json{{"mine", 1}});
    // The pixels are cleared but the metadata must survive, so the projection may be attached only
    // once the pixel layout has been accepted.
    load_img(img, separate);
    EXPECT_TRUE(isEmpty(img));
    // Equality with the original object shows both that "mine" is still there and that no
    // "proj_cfg" was added beside it.
    EXPECT_EQ(get_metadata(img), json({{"mine", 1}}));
}
