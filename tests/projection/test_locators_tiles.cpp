// Maidenhead locators against hamlib, tile numbers and web Mercator metres against GDAL's
// tiler and PROJ, and tile maps fetched from a loopback tile server: placement, crop,
// projection, cache, retries and the tiles that fail.

#include "core/net/http.h"
#include "projection/maidenhead.h"
#include "projection/proj/proj.h"
#include "projection/tile_map.h"
#include "image/meta.h"
#include "vector_tables.h"

#include "support/error_text.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

using nlohmann::json;
using namespace projection_test;

TEST(Maidenhead, LocatorsAsHamlibGivesThem)
{
    int rows = 0;
    for (const CsvRow &row : readCsv(dataPath("maidenhead/maidenhead_hamlib.csv")))
    {
        rows++;
        const double lon = row.number("lon_deg"), lat = row.number("lat_deg");
        const std::string differs = row.text("decimal_constants_differ_at");
        for (int n : {4, 6, 8, 10})
        {
            const std::string want = row.text("loc" + std::to_string(n));
            const std::string got = get_mh(lat, lon, n);
            if (differs.find(std::to_string(n)) != std::string::npos)
            {
                // The decimal step constants place these two points one tenth-character
                // square away from hamlib's exact subdivision.
                EXPECT_EQ(got.substr(0, n - 2), want.substr(0, n - 2)) << lon << "," << lat;
                // Holds the known difference in place: a change of the step constants that made
                // the locators agree would show up here.
                EXPECT_NE(got, want) << lon << "," << lat;
                continue;
            }
            EXPECT_EQ(got, want) << lon << "," << lat << " size " << n;
        }
        for (int n : {4, 6, 8})
        {
            const std::string loc = row.text("loc" + std::to_string(n));
            // Shorter locators are completed with middle values before their position is taken, so
            // mh2lon of 4 characters equals the corner of the full 10-character square.
            EXPECT_EQ(complete_mh(loc.c_str()), row.text("completed" + std::to_string(n)));
            EXPECT_NEAR(mh2lon(loc.c_str()), row.number("completed" + std::to_string(n) + "_sw_lon"), 1e-9) << loc;
            EXPECT_NEAR(mh2lat(loc.c_str()), row.number("completed" + std::to_string(n) + "_sw_lat"), 1e-9) << loc;
        }
        const std::string loc10 = row.text("loc10");
        EXPECT_NEAR(mh2lon(loc10.c_str()), row.number("sw10_lon"), 1e-9) << loc10;
        EXPECT_NEAR(mh2lat(loc10.c_str()), row.number("sw10_lat"), 1e-9) << loc10;
    }
    // Without rows the loop would check nothing and pass.
    EXPECT_GE(rows, 100);
}

TEST(Maidenhead, SizesAndCompletion)
{
    EXPECT_STREQ(get_mh(48.1, 11.6, 6), "JN58TC");
    EXPECT_STREQ(get_mh(48.1, 11.6, 4), "JN58");
    // Sizes 0 and 11 lie outside the range and fall back to 6; an odd size loses its last
    // character, so 5 gives 4 and 1 gives none.
    EXPECT_STREQ(get_mh(48.1, 11.6, 0), "JN58TC");
    EXPECT_STREQ(get_mh(48.1, 11.6, 11), "JN58TC");
    EXPECT_STREQ(get_mh(48.1, 11.6, 10), "JN58TC24AA");
    EXPECT_STREQ(get_mh(48.1, 11.6, 5), "JN58");
    EXPECT_STREQ(get_mh(48.1, 11.6, 1), "");
    EXPECT_EQ(letterize(3), 'D');

    // JN58TC is completed to JN58TC55LL and summed pair by pair. For longitude J is 9 steps of 20
    // degrees, then come 5 steps of 2, T as 19 of 1/12, 5 of 1/120 and L as 11 of 1/2880, about
    // 11.6288.
    EXPECT_NEAR(mh2lon("JN58TC"), -180 + 9 * 20 + 5 * 2 + 19.0 / 12 + 5.0 / 120 + 11.0 / 2880, 1e-12);
    EXPECT_NEAR(mh2lat("JN58TC"), -90 + 13 * 10 + 8 + 2.0 / 24 + 5.0 / 240 + 11.0 / 5760, 1e-12);
    // Each completion starts again from the template.
    (void)complete_mh("JN58");
    // The longer call before it must leave no 58 behind: only JN is kept and the rest filled in.
    EXPECT_STREQ(complete_mh("JN"), "JN55LL55LL");
    const char *ten = "JN58TC24AA";
    // This compares pointers: a locator of ten characters is handed back itself, not copied.
    EXPECT_EQ(complete_mh(ten), ten);
    EXPECT_EQ(mh2lon("JN58TC24AAX"), 0.0);
    EXPECT_EQ(mh2lat(nullptr), 0.0);
}

TEST(TileMap, TileNumbersAndMercatorMetres)
{
    for (const CsvRow &row : readCsv(dataPath("maidenhead/slippy_tiles.csv")))
    {
        const double lon = row.number("lon_deg"), lat = row.number("lat_deg");
        const int zoom = (int)row.number("zoom");
        const auto [x, y] = tile_map::deg2num(lat, lon, zoom);
        EXPECT_NEAR(x, row.number("tile_x_frac"), 1e-9 * std::max(1.0, std::fabs(x))) << lon << "," << lat << " z" << zoom;
        EXPECT_NEAR(y, row.number("tile_y_frac"), 1e-9 * std::max(1.0, std::fabs(y))) << lon << "," << lat << " z" << zoom;
        const auto [mx, my] = tile_map::from4326_to3857(lat, lon);
        EXPECT_NEAR(mx, row.number("merc_x_m"), 1e-6);
        EXPECT_NEAR(my, row.number("merc_y_m"), 1e-6);
    }
    // Zoom 1 has two tiles each way, so the centre of the world lies at the corner where all four
    // meet.
    EXPECT_EQ(tile_map::deg2num(0, 0, 1), std::make_pair(1.0, 1.0));
    EXPECT_DOUBLE_EQ(tile_map::from4326_to3857(0, 180).first, M_PI * 6378137);
}

// One tile server runs for the whole suite, while each test gets its own empty cache folder. The
// server's hit counts therefore run on from test to test: a check for an exact number holds only
// if no earlier test fetched that tile.
class TileMapServer : public ::testing::Test
{
protected:
    static inline test_support::LoopbackServer *server = nullptr;
    test_support::TempDir cache;

    static void SetUpTestSuite()
    {
        server = new test_support::LoopbackServer({"/usr/bin/python3", TESSARY_SOURCE_DIR "/tests/projection/fixtures/tile_server.py"});
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running without a server.
    void SetUp() override { ASSERT_NE(server->port, 0) << "the tile server did not start"; }

    // The first path element selects the kind of answer; the braces are left for downloadTileMap
    // to fill in.
    static std::string url(const std::string &kind) { return server->url("/" + kind + "/{z}/{x}/{y}.png"); }

    static json hits()
    {
        std::string body;
        // perform_http_request returns false on success.
        EXPECT_FALSE(corvane::perform_http_request(server->url("/hits"), body));
        return json::parse(body);
    }
    static int hitsOf(const std::string &path)
    {
        const json h = hits();
        return h.contains(path) ? h[path].get<int>() : 0;
    }

    tile_map::TileMapOptions options()
    {
        tile_map::TileMapOptions o;
        o.cache_dir = cache.path;
        return o;
    }

    static std::array<int, 3> pixel(const corvane::image::Image &img, int x, int y)
    {
        return {img.get(0, x, y), img.get(1, x, y), img.get(2, x, y)};
    }
};

TEST_F(TileMapServer, TilesLandWhereTheyBelongAndTheMapIsWebMercator)
{
    // From (10, 10) to (-10, -10) at zoom 1: tiles 0..1 in x and y, cropped to the area.
    float progress = -1;
    tile_map::TileMapOptions o = options();
    o.progress = &progress;
    const corvane::image::Image map = tile_map::downloadTileMap(url("rgb"), 10, 10, -10, -10, 1, o);
    EXPECT_EQ(progress, 1.0f);
    // 20 degrees of longitude are 20 / 360 of 512 columns, 28.4; web Mercator stretches latitude a
    // little, to 28.6 rows. Rounded, that is 28 by 29. The corners were given as north-east and
    // south-west, and are put in order.
    ASSERT_EQ(map.width(), 28u);
    ASSERT_EQ(map.height(), 29u);
    EXPECT_EQ(map.channels(), 3);
    for (int tx : {0, 1})
        for (int ty : {0, 1})
            EXPECT_EQ(hitsOf("/rgb/1/" + std::to_string(tx) + "/" + std::to_string(ty) + ".png"), 1) << tx << ty;

    // Crop columns 242..269, rows 242..270 of the 512 x 512 mosaic: tile (0, 0) up to
    // column/row 13, tile (1, 1) from 14 on.
    EXPECT_EQ(pixel(map, 0, 0), (std::array<int, 3>{0, 0, 10}));
    EXPECT_EQ(pixel(map, 13, 13), (std::array<int, 3>{0, 0, 10}));
    EXPECT_EQ(pixel(map, 14, 0), (std::array<int, 3>{40, 0, 10}));
    EXPECT_EQ(pixel(map, 0, 14), (std::array<int, 3>{0, 40, 10}));
    EXPECT_EQ(pixel(map, 27, 28), (std::array<int, 3>{40, 40, 10}));

    // The description places the corners where they were asked for.
    const json cfg = corvane::image::get_metadata_proj_cfg(map);
    EXPECT_EQ(cfg["type"], "webmerc");
    EXPECT_EQ(cfg.size(), 5u);
    proj::projection_t p;
    proj::from_json(cfg, p);
    ASSERT_FALSE(proj::projection_setup(&p));
    double lon, lat;
    ASSERT_FALSE(proj::projection_perform_inv(&p, 0, 0, &lon, &lat));
    // A pixel is 0.7 degrees wide at this zoom, so 1e-4 shows that the description follows the
    // area asked for and not the edges of the rounded crop.
    EXPECT_NEAR(lon, -10, 1e-4);
    EXPECT_NEAR(lat, 10, 1e-4);
    // Pixel (width, height) is the outer corner of the last pixel, not its centre.
    ASSERT_FALSE(proj::projection_perform_inv(&p, map.width(), map.height(), &lon, &lat));
    EXPECT_NEAR(lon, 10, 1e-4);
    EXPECT_NEAR(lat, -10, 1e-4);
}

TEST_F(TileMapServer, CachedTilesAreNotFetchedAgain)
{
    tile_map::downloadTileMap(url("rgb"), 50, 5, 45, 15, 4, options());
    // The area lies within the single tile 8/5 of zoom 4, and comparing the whole table shows that
    // no path gained a request.
    const json first = hits();
    const corvane::image::Image again = tile_map::downloadTileMap(url("rgb"), 50, 5, 45, 15, 4, options());
    EXPECT_EQ(hits(), first);
    EXPECT_EQ(again.get(0, 0, 0), (40 * 8) % 256);

    // Another template is another cache; no cache folder fetches every time.
    tile_map::TileMapOptions none;
    tile_map::downloadTileMap(url("rgb"), 50, 5, 45, 15, 4, none);
    // One request from the first call and one from this, as options without a folder don't read
    // what is cached.
    EXPECT_EQ(hitsOf("/rgb/4/8/5.png"), 2);

    // The short form keeps its cache under HOME.
    test_support::ScopedEnv home("HOME", cache.path.c_str());
    tile_map::downloadTileMap(url("rgb"), 50, 5, 45, 15, 4);
    tile_map::downloadTileMap(url("rgb"), 50, 5, 45, 15, 4);
    // Of the two calls only the first fetched: 2 + 1.
    EXPECT_EQ(hitsOf("/rgb/4/8/5.png"), 3);
    EXPECT_TRUE(std::filesystem::exists(cache.path + "/.config/tessary/tile_cache"));
}

TEST_F(TileMapServer, FailedTilesAreRetriedReportedAndNeverCached)
{
    // A server error is retried once.
    const corvane::image::Image flaky = tile_map::downloadTileMap(url("flaky"), 60, -170, 50, -160, 2, options());
    EXPECT_EQ(hitsOf("/flaky/2/0/1.png"), 2);
    // Blue is 10 times zoom 2, so the retry delivered the real tile rather than black.
    EXPECT_EQ(flaky.get(2, 0, 0), 20);

    // A 404 and an HTML page with status 200: black, logged, fetched again next time.
    test_support::LogCapture log;
    const corvane::image::Image map = tile_map::downloadTileMap(url("broken") + "?key=SECRET", 80, -179, -80, 179, 1, options());
    EXPECT_EQ(hitsOf("/broken/1/0/0.png"), 2);
    EXPECT_EQ(pixel(map, 10, 10), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(pixel(map, 300, 10), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(pixel(map, 10, 300), (std::array<int, 3>{0, 40, 10}));
    // The address is logged once despite two requests, and without its query, so the key doesn't
    // reach the log.
    EXPECT_EQ(log.count("Failed to download tile from: " + server->url("/broken/1/0/0.png")), 1) << log.all();
    EXPECT_EQ(log.count("Tile from " + server->url("/broken/1/1/0.png") + "?") , 1) << log.all();
    EXPECT_EQ(log.count("is not a PNG or JPEG image: <html><body>Tile server maintenance"), 1) << log.all();
    EXPECT_FALSE(log.contains("SECRET")) << log.all();

    tile_map::downloadTileMap(url("broken") + "?key=SECRET", 80, -179, -80, 179, 1, options());
    EXPECT_EQ(hitsOf("/broken/1/0/0.png"), 4);
    EXPECT_EQ(hitsOf("/broken/1/1/0.png"), 4);
    EXPECT_EQ(hitsOf("/broken/1/0/1.png"), 1); // good tiles come from the cache
}

TEST_F(TileMapServer, GreyAndTransparentTilesBecomeRgb)
{
    const corvane::image::Image grey = tile_map::downloadTileMap(url("grey"), 10, 10, -10, -10, 1, options());
    // The single grey channel is repeated in all three.
    EXPECT_EQ(pixel(grey, 27, 28), (std::array<int, 3>{80, 80, 80}));
    const corvane::image::Image rgba = tile_map::downloadTileMap(url("rgba"), 10, 10, -10, -10, 1, options());
    EXPECT_EQ(rgba.channels(), 3);
    EXPECT_EQ(pixel(rgba, 27, 28), (std::array<int, 3>{40, 40, 10}));
}

TEST_F(TileMapServer, AreasAndTemplatesThatCannotWork)
{
    using test_support::error_of;
    EXPECT_EQ(error_of([&] { tile_map::downloadTileMap(server->url("/rgb/{z}/{x}.png"), 1, 1, 0, 0, 3, options()); }),
              "Tile URL template has no {y}: " + server->url("/rgb/{z}/{x}.png"));
    EXPECT_EQ(error_of([&] { tile_map::downloadTileMap(url("rgb"), 1, 1, 0, 0, 31, options()); }), "Tile zoom must lie between 0 and 30, not 31");
    // 50 degrees of longitude at zoom 10 are 50 / 360 of 1024 tiles, 142.2, which touch 143
    // columns.
    EXPECT_EQ(error_of([&] { tile_map::downloadTileMap(url("rgb"), 60, -10, 30, 40, 10, options()); }),
              "Tile map needs 143x126 tiles, more than the 1024 allowed: choose a smaller area or zoom");
    EXPECT_EQ(error_of([&] { tile_map::downloadTileMap(url("rgb"), 5, 5, 5, 5, 3, options()); }), "Tile map area is empty at zoom 3");

    // The poles themselves are held to the web Mercator limit: the whole world at zoom 1.
    const corvane::image::Image world = tile_map::downloadTileMap(url("rgb"), 90, -180, -90, 180, 1, options());
    // At 90 degrees the web Mercator ordinate would be infinite; held to the limit, the map is two
    // tiles of 256 pixels each way.
    EXPECT_EQ(world.width(), 512u);
    EXPECT_EQ(world.height(), 512u);
}
