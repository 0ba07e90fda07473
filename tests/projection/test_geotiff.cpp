// GeoTIFF tags: files written by GDAL and libgeotiff read as listed, what we write read back
// by us and by gdalinfo/listgeo (when installed) as the same projection and extent, and
// key directories that lie about their size.

#include "projection/geotiff.h"
#include "projection/proj/proj.h"
#include "image/io/image_io.h"
#include "image/meta.h"
#include "vector_tables.h"

#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <tiffio.h>

using nlohmann::json;
using namespace projection_test;

namespace
{
    // unique_ptr calls this only for an open file, never for null. Closing also completes a file
    // opened for writing, so a handle must be gone before the same path is read again.
    struct TiffCloser
    {
        void operator()(TIFF *t) const { TIFFClose(t); }
    };
    using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

    // The shell's command -v ends with 0 only when it finds the program; its output is discarded.
    bool haveTool(const std::string &name) { return std::system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0; }

    // Reads a file's tags with our reader; returns the result and the record.
    bool readTags(const std::string &path, proj::projection_t &out)
    {
        TiffHandle tif(TIFFOpen(path.c_str(), "r"));
        // Throws rather than returning false, because false is a regular answer of the reader.
        if (!tif)
            throw std::runtime_error("cannot open " + path);
        // Here true means that a projection was found, the opposite sense of try_write_geotiff,
        // where true means failure.
        return corvane::geotiff::try_read_geotiff(&out, tif.get());
    }

    // A 4x4 grey TIFF; `tags` sets whatever the case needs before the pixels.
    void writeTiff(const std::string &path, const std::function<void(TIFF *)> &tags)
    {
        // Mode w starts the file anew, so tests may write one path again and again.
        TiffHandle tif(TIFFOpen(path.c_str(), "w"));
        ASSERT_TRUE(tif);
        // TIFFSetField takes a variable argument list, so the compiler can't convert the values:
        // each must already have the type libtiff expects, hence 4u and the casts.
        TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, 4u);
        TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, 4u);
        TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, (uint16_t)1);
        TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, (uint16_t)8);
        TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        tags(tif.get());
        uint8_t row[4] = {1, 2, 3, 4};
        for (uint32_t y = 0; y < 4; y++)
            ASSERT_GE(TIFFWriteScanline(tif.get(), row, y, 0), 0);
    }

    // The raw key directory of a file, read back through libtiff.
    std::vector<uint16_t> keyDirectory(const std::string &path, std::vector<double> *doubles = nullptr)
    {
        TiffHandle tif(TIFFOpen(path.c_str(), "r"));
        std::vector<uint16_t> keys;
        uint32_t count = 0;
        uint16_t *values = nullptr;
        // The array belongs to libtiff and goes with the handle, so it is copied. A file without
        // the tag gives an empty result, by which the tests recognise a plain file.
        if (TIFFGetField(tif.get(), 34735, &count, &values))
            keys.assign(values, values + count);
        double *d = nullptr;
        if (doubles != nullptr && TIFFGetField(tif.get(), 34736, &count, &d))
            doubles->assign(d, d + count);
        return keys;
    }
} // namespace

TEST(GeoTiff, FilesOfOtherToolsReadAsListed)
{
    const char *files[] = {"geo_equirect_4326", "geo_utm32n", "geo_utm33s", "geo_webmerc_3857",
                           "geo_stereo_oblique_50_10", "geo_stereo_north", "geo_geos_0", "geo_equirect_radians"};
    for (const char *name : files)
    {
        const json expected = readJson(dataPath(std::string("geotiff/") + name + ".tags.json"))["derived_reader_result"];
        test_support::LogCapture log;
        proj::projection_t p;
        p.type = 5; // reset by the reader
        const bool found = readTags(dataPath(std::string("geotiff/") + name + ".tif"), p);
        EXPECT_EQ(found, expected["returns"].get<bool>()) << name;
        EXPECT_TRUE(log.hasLine(expected["final_message"].get<std::string>())) << name << "\n" << log.all();
        EXPECT_EQ(p.type, expected["type"].get<uint32_t>()) << name;
        if (expected.contains("zone"))
        {
            EXPECT_EQ(p.zone, expected["zone"].get<int>()) << name;
            EXPECT_EQ(p.south, expected["south"].get<bool>()) << name;
        }
        for (const char *key : {"offset_x", "offset_y", "scalar_x", "scalar_y"})
        {
            const double want = expected[key].get<double>();
            // Wrapping the literal in std::string compares text, not pointers; what matches none
            // of the first three names is scalar_y.
            const double got = key == std::string("offset_x") ? p.offset_x : key == std::string("offset_y") ? p.offset_y : key == std::string("scalar_x") ? p.scalar_x : p.scalar_y;
            // The tolerance is relative, so an expected 0 must be met exactly.
            EXPECT_NEAR(got, want, 1e-12 * std::fabs(want)) << name << " " << key;
        }
        // The list gives degrees, and a centre it leaves out counts as 0; the reader keeps
        // radians, hence the factor 180 / pi.
        const double lon0 = expected.value("lon0_deg", 0.0), lat0 = expected.value("lat0_deg", 0.0);
        EXPECT_NEAR(p.lon0 * 57.29577951308232, lon0, 1e-12) << name;
        EXPECT_NEAR(p.lat0 * 57.29577951308232, lat0, 1e-12) << name;
    }
}

TEST(GeoTiff, WrittenKeysAreSortedAndComplete)
{
    test_support::TempDir dir;
    struct Case
    {
        json cfg;
        // Four values a key: number, tag that holds the value, count, value. With tag 0 the value
        // stands in place, as in 3072, 0, 1, 32733, where UTM zone 33 south is 32700 + 33.
        std::vector<uint16_t> keys; // after the header, sorted
        // Values of keys that point to tag 34736, found by index: the oblique stereo case has 10
        // at index 0 for key 3088 and 50 at index 1 for key 3089. The polar case sets no lon0 and
        // writes no 3088, so there 3089 takes index 0.
        std::vector<double> doubles;
        const char *trace;
    } cases[] = {
        {{{"type", "equirec"}}, {1024, 0, 1, 2, 2048, 0, 1, 4326, 2054, 0, 1, 9102}, {}, ""},
        {{{"type", "utm"}, {"zone", 33}, {"south", true}}, {1024, 0, 1, 1, 2048, 0, 1, 4326, 3072, 0, 1, 32733}, {}, "ZONE IS 33"},
        // An automatic zone is the one setup would take: lon0 10 lies in zone 32.
        {{{"type", "utm"}, {"lon0", 10.0}}, {1024, 0, 1, 1, 2048, 0, 1, 4326, 2054, 0, 1, 9102, 3072, 0, 1, 32632, 3088, 34736, 1, 0}, {10.0}, "ZONE IS 32"},
        {{{"type", "webmerc"}}, {1024, 0, 1, 1, 2048, 0, 1, 4326, 3072, 0, 1, 3857}, {}, ""},
        {{{"type", "stereo"}, {"lat0", 90.0}}, {1024, 0, 1, 1, 2048, 0, 1, 4326, 2054, 0, 1, 9102, 3075, 0, 1, 14, 3089, 34736, 1, 0}, {90.0}, ""},
        {{{"type", "stereo"}, {"lon0", 10.0}, {"lat0", 50.0}},
         {1024, 0, 1, 1, 2048, 0, 1, 4326, 2054, 0, 1, 9102, 3075, 0, 1, 14, 3088, 34736, 1, 0, 3089, 34736, 1, 1},
         {10.0, 50.0},
         ""},
    };
    for (const Case &c : cases)
    {
        proj::projection_t p;
        proj::from_json(c.cfg, p);
        const std::string path = dir.file("keys.tif");
        test_support::LogCapture log;
        // Starts as a failure: an ASSERT in writeTiff ends only that helper, and if the callback
        // never ran the check below must not pass. The refused projections further down start from
        // false for the same reason.
        bool failed = true;
        writeTiff(path, [&](TIFF *tif) { failed = corvane::geotiff::try_write_geotiff(tif, &p); });
        ASSERT_FALSE(failed) << c.cfg;
        // Only the UTM cases have a log line to look for. With lon0 10 the zone is (10 + 180) / 6
        // rounded down, plus 1, which is 32.
        if (*c.trace)
        {
            EXPECT_TRUE(log.hasLine(c.trace)) << log.all();
        }
        std::vector<double> doubles;
        std::vector<uint16_t> keys = keyDirectory(path, &doubles);
        // The header takes the first four values, so the iterators below need at least that many.
        ASSERT_GE(keys.size(), 4u);
        // The fourth header value counts keys, not values: 12 values after the header make 3.
        EXPECT_EQ(std::vector<uint16_t>(keys.begin(), keys.begin() + 4), (std::vector<uint16_t>{1, 1, 0, (uint16_t)(c.keys.size() / 4)})) << c.cfg;
        EXPECT_EQ(std::vector<uint16_t>(keys.begin() + 4, keys.end()), c.keys) << c.cfg;
        EXPECT_EQ(doubles, c.doubles) << c.cfg;

        // ... and our reader gives the description back.
        proj::projection_t back;
        ASSERT_TRUE(readTags(path, back)) << c.cfg;
        EXPECT_EQ(back.type, p.type);
        EXPECT_NEAR(back.lon0, p.lon0, 1e-15);
        EXPECT_NEAR(back.lat0, p.lat0, 1e-15);
    }

    // Projections GeoTIFF cannot name leave the file plain.
    for (auto [cfg, message] : {std::pair<json, const char *>{{{"type", "geos"}, {"altitude", 35786023.0}}, "Unsupported projection!"},
                                {{{"type", "tpers"}, {"altitude", 8e5}}, "Unsupported projection!"},
                                {{{"type", "nosuch"}}, "Projection is invalid!"}})
    {
        proj::projection_t p;
        proj::from_json(cfg, p);
        test_support::LogCapture log;
        bool failed = false;
        writeTiff(dir.file("plain.tif"), [&](TIFF *tif) { failed = corvane::geotiff::try_write_geotiff(tif, &p); });
        EXPECT_TRUE(failed) << cfg;
        EXPECT_TRUE(log.hasLine(message)) << cfg;
        // A refused projection must not leave a partial key directory behind.
        EXPECT_TRUE(keyDirectory(dir.file("plain.tif")).empty());
    }
}

TEST(GeoTiff, OtherToolsReadWhatWeWrite)
{
    const bool gdal = haveTool("gdalinfo"), listgeo = haveTool("listgeo");
    if (!gdal && !listgeo)
        GTEST_SKIP() << "neither gdalinfo nor listgeo installed";
    test_support::TempDir dir;
    struct Case
    {
        const char *name;
        json cfg;
        const char *wkt_part;   // in gdalinfo's coordinate system
        const char *listgeo_part;
    } cases[] = {
        {"equirect.tif", {{"type", "equirec"}, {"offset_x", -30.5}, {"offset_y", 60.25}, {"scalar_x", 0.5}, {"scalar_y", -0.25}}, "\"EPSG\",4326", "ModelTypeGeographic"},
        {"utm.tif", {{"type", "utm"}, {"zone", 33}, {"south", true}, {"offset_x", 400000.0}, {"offset_y", 7000000.0}, {"scalar_x", 250.0}, {"scalar_y", -250.0}}, "\"EPSG\",32733", "PCS_WGS84_UTM_zone_33S"},
        {"webmerc.tif", {{"type", "webmerc"}, {"offset_x", -2e7}, {"offset_y", 2e7}, {"scalar_x", 1000.0}, {"scalar_y", -1000.0}}, "\"EPSG\",3857", "3857"},
        {"stereo.tif", {{"type", "stereo"}, {"lon0", 10.0}, {"lat0", 50.0}, {"offset_x", -1e6}, {"offset_y", 1e6}, {"scalar_x", 500.0}, {"scalar_y", -500.0}}, "Stereographic", "CT_Stereographic"},
    };
    for (const Case &c : cases)
    {
        corvane::image::Image img(8, 8, 4, 1);
        // The description travels as image metadata, so this takes the way through save_img
        // instead of calling try_write_geotiff directly.
        corvane::image::set_metadata(img, json{{"proj_cfg", c.cfg}});
        const std::string path = dir.file(c.name);
        corvane::image::save_img(img, path);

        if (gdal)
        {
            int status = 0;
            // Standard error is dropped, so a warning can't mix with the JSON.
            const std::string text = test_support::runCommand("gdalinfo -json " + path + " 2>/dev/null", &status);
            ASSERT_EQ(status, 0) << text;
            const json info = json::parse(text);
            const json gt = info["geoTransform"];
            // In GDAL's order 0 and 3 are the upper left corner, 1 and 5 the pixel size; 5 is
            // negative when lines run southwards.
            EXPECT_DOUBLE_EQ(gt[0].get<double>(), c.cfg["offset_x"].get<double>()) << c.name;
            EXPECT_DOUBLE_EQ(gt[1].get<double>(), c.cfg["scalar_x"].get<double>()) << c.name;
            EXPECT_DOUBLE_EQ(gt[3].get<double>(), c.cfg["offset_y"].get<double>()) << c.name;
            EXPECT_DOUBLE_EQ(gt[5].get<double>(), c.cfg["scalar_y"].get<double>()) << c.name;
            const std::string wkt = info["coordinateSystem"]["wkt"];
            EXPECT_NE(wkt.find(c.wkt_part), std::string::npos) << c.name << "\n" << wkt;
            // The stereographic case has no EPSG code to look for, so its centre is checked by
            // parameter name.
            if (c.cfg["type"] == "stereo")
            {
                EXPECT_NE(wkt.find("\"Latitude of natural origin\",50"), std::string::npos) << wkt;
                EXPECT_NE(wkt.find("\"Longitude of natural origin\",10"), std::string::npos) << wkt;
            }
        }
        if (listgeo)
        {
            EXPECT_NE(test_support::runCommand("listgeo " + path + " 2>/dev/null").find(c.listgeo_part), std::string::npos) << c.name;
        }
    }
}

TEST(GeoTiff, LyingDirectoriesAreReadOnlyAsFarAsTheyGo)
{
    test_support::TempDir dir;
    // Pixel (0, 0) at longitude -180, latitude 90, with one degree per pixel, so that the cases
    // differ only in their keys.
    const double tiepoint[6] = {0, 0, 0, -180, 90, 0}, scale[3] = {1, 1, 0};
    // Writes a file with a directory given value by value. A regular description goes in first,
    // then the raw tags replace it; the same path is used each time, so a file must be read before
    // the next call.
    auto withKeys = [&](std::vector<uint16_t> keys, std::vector<double> doubles) {
        const std::string path = dir.file("lying.tif");
        writeTiff(path, [&](TIFF *tif) {
            proj::projection_t p;
            p.type = proj::ProjType_Equirectangular;
            ASSERT_FALSE(corvane::geotiff::try_write_geotiff(tif, &p)); // registers the tags
            TIFFSetField(tif, 33922, 6, tiepoint);
            TIFFSetField(tif, 33550, 3, scale);
            TIFFSetField(tif, 34735, (uint32_t)keys.size(), keys.data());
            if (!doubles.empty())
                TIFFSetField(tif, 34736, (uint32_t)doubles.size(), doubles.data());
        });
        return path;
    };

    // 200 keys claimed, one present; a centre longitude indexing past the doubles; a key
    // pointing at another tag (the image width) for its value.
    proj::projection_t p;
    // The header is believed only up to the eight values that are there, and the one complete key
    // still decides the type.
    EXPECT_TRUE(readTags(withKeys({1, 1, 0, 200, 1024, 0, 1, 2}, {}), p));
    EXPECT_EQ(p.type, 1u);
    test_support::LogCapture log;
    EXPECT_TRUE(readTags(withKeys({1, 1, 0, 3, 1024, 0, 1, 2, 3088, 34736, 1, 7, 3089, 256, 1, 0}, {5.0}), p));
    // Neither centre could be read, so both keep 0 and the read itself succeeds.
    EXPECT_EQ(p.lon0, 0);
    EXPECT_EQ(p.lat0, 0);
    EXPECT_TRUE(log.hasLine(" --- [3089] : NOT_READ"));

    // UTM codes of zone 0 and beyond zone 60 name no projection.
    for (uint16_t code : {32600, 32700, 32661, 32761})
    {
        test_support::LogCapture refused;
        // The codes are 32600 or 32700 plus the zone, so 32661 and 32761 would be zone 61.
        EXPECT_FALSE(readTags(withKeys({1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, code}, {}), p)) << code;
        EXPECT_TRUE(refused.hasLine("Projection not set!")) << code;
    }

    // A directory of three values holds no key at all.
    test_support::LogCapture short_dir;
    // Even the header of four values is incomplete.
    EXPECT_FALSE(readTags(withKeys({1, 1, 0}, {}), p));
    EXPECT_TRUE(short_dir.hasLine("No Geokeys!"));
}

TEST(GeoTiff, RadiansWithoutTiepointStayAsRead)
{
    test_support::TempDir dir;
    const std::string path = dir.file("radians.tif");
    writeTiff(path, [&](TIFF *tif) {
        proj::projection_t p;
        p.type = proj::ProjType_Equirectangular;
        ASSERT_FALSE(corvane::geotiff::try_write_geotiff(tif, &p));
        const double scale[3] = {0.5, 0.25, 0};
        const double short_tiepoint[5] = {0, 0, 0, 1, 1}; // 5 values: not a tie point
        TIFFSetField(tif, 33550, 3, scale);
        TIFFSetField(tif, 33922, 5, short_tiepoint);
        // Unit 9101 in place of the 9102 written for degrees marks radians.
        const uint16_t keys[] = {1, 1, 0, 2, 1024, 0, 1, 2, 2054, 0, 1, 9101};
        TIFFSetField(tif, 34735, 12u, keys);
    });
    test_support::LogCapture log;
    proj::projection_t p;
    EXPECT_FALSE(readTags(path, p));
    EXPECT_TRUE(log.hasLine("No tiepoint!"));
    // A conversion to degrees would have made it about 28.65.
    EXPECT_EQ(p.scalar_x, 0.5); // not converted without a tie point
    EXPECT_EQ(p.offset_x, 0);
}
