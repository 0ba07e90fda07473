// Ground control points and the thin-plate splines fitted on them: the splines against GDAL's
// TPS transformer (gdaltransform -tps) on three GCP sets, duplicate control points, the polar
// and antimeridian frames, the equirectangular grid, the GCP grid of a projection, and the
// projection of raytraced images built on both.

#include "core/event_bus.h"
#include "core/logger.h"
#include "projection/equirectangular_projection.h"
#include "projection/projection.h"
#include "projection/raytrace/gcp_compute.h"
#include "projection/raytrace/satellite_raytracer.h"
#include "projection/tps_helpers.h"
#include "projection/warp/warp.h"
#include "vector_tables.h"

#include "support/error_text.h"
#include "support/log_capture.h"

#include <cmath>
#include <gtest/gtest.h>
#include <thread>

using nlohmann::json;
using namespace corvane::projection;
using projection_test::dataPath;
using projection_test::gcpSet;
using projection_test::readCsv;
using projection_test::readJson;
using test_support::error_of;

namespace
{
    // A raytracer for tests, type "test_grid": pixel (x, y) shows latitude 50 - y / 100 and
    // longitude x / 100 - 10 (a plain grid). "no_right_edge": an array of lines on which
    // the last column has no position, or true for every line; "nothing": no pixel maps.
    struct GridRaytracer : SatelliteRaytracer
    {
        int width;
        json no_right_edge;
        bool nothing;
        // A configuration without "no_right_edge" leaves a null there, which is neither true nor
        // an array, so the last column maps like the others.
        explicit GridRaytracer(json c) : SatelliteRaytracer(c), width(c["width"]), no_right_edge(c.value("no_right_edge", json())), nothing(c.value("nothing", false)) {}
        // Follows the convention of the projection calls in these tests: true means failure, and
        // pos and timestamp then stay as the caller left them.
        bool get_position(double x, double y, geodetic::geodetic_coords_t &pos, double *timestamp) override
        {
            if (nothing || x < 0 || y < 0)
                return true;
            // Truncation decides the column and the line, so with width 2049 an x of 2048.5 still
            // counts as the last column, 2048.
            if ((int)x == width - 1 && (no_right_edge == true || (no_right_edge.is_array() && std::find(no_right_edge.begin(), no_right_edge.end(), (int)y) != no_right_edge.end())))
                return true;
            pos.lat = 50 - y / 100;
            pos.lon = x / 100 - 10;
            if (timestamp != nullptr)
                *timestamp = 1000 + y;
            return false;
        }
    };

    // Makes the type "test_grid" known for the length of one test: SetUp answers the event by
    // which a projection asks for raytracers, and TearDown withdraws the handler so that later
    // tests don't find it. A test with a "test_grid" configuration must therefore use this
    // fixture.
    class GridPlugin : public ::testing::Test
    {
        uint64_t id = 0;

    protected:
        void SetUp() override
        {
            id = corvane::eventBus->register_handler<RequestSatelliteRaytracerEvent>(
                [](RequestSatelliteRaytracerEvent e)
                {
                    if (e.id == "test_grid")
                        e.raytracers.push_back(std::make_shared<GridRaytracer>(json(e.cfg)));
                });
        }
        void TearDown() override { corvane::eventBus->unregister_handler(id); }

        static json grid(int w, int h, int sx, int sy) { return {{"type", "test_grid"}, {"width", w}, {"height", h}, {"gcp_spacing_x", sx}, {"gcp_spacing_y", sy}}; }
        // Runs a configuration through Projection into compute_gcps. The result of from_json is
        // dropped, so a refused configuration shows only as an exception or an unexpected list.
        static std::vector<GCP> gcpsOf(json cfg)
        {
            Projection p;
            p.from_json(cfg);
            return compute_gcps(p);
        }
    };
} // namespace

TEST(ThinPlateSplines, MatchGdalTransformerBothWays)
{
    for (const std::string set : {"affine12", "swath_europe", "scattered_north"})
    {
        // Opened before the first fit because the counts at the end of the pass cover three of
        // them: the two directions of the helper and warp_spline. One conflicting row thus gives 3
        // warnings.
        test_support::LogCapture log;
        // All rows: the conflicting ones are skipped here as GDAL had to be spared them.
        corvane::proj::LatLonTpsProjHelper helper(gcpSet(set), true, true);
        // A fit in the polar frame would bend differently between the points than GDAL's, which is
        // made in plain longitude and latitude.
        EXPECT_EQ(helper.shift_lat, 0) << set;
        for (const auto &row : readCsv(dataPath("tps/tps_pixel_to_lonlat_" + set + ".csv")))
        {
            geodetic::geodetic_coords_t pos;
            helper.reverse(row.number("pixel_x"), row.number("pixel_y"), pos);
            EXPECT_NEAR(pos.lon, row.number("tps_lon_deg"), 1e-9) << set;
            EXPECT_NEAR(pos.lat, row.number("tps_lat_deg"), 1e-9) << set;
        }
        std::shared_ptr<VizGeorefSpline2D> warp_spline = corvane::warp::initTPSTransform(gcpSet(set), 0, 0);
        for (const auto &row : readCsv(dataPath("tps/tps_lonlat_to_pixel_" + set + ".csv")))
        {
            double x, y;
            helper.forward(geodetic::geodetic_coords_t(row.number("lat_deg"), row.number("lon_deg"), 0), x, y);
            EXPECT_NEAR(x, row.number("tps_pixel_x"), 1e-6) << set;
            EXPECT_NEAR(y, row.number("tps_pixel_y"), 1e-6) << set;
            double xy[2];
            // get_point takes longitude before latitude, while geodetic_coords_t above takes
            // latitude first.
            warp_spline->get_point(row.number("lon_deg"), row.number("lat_deg"), xy);
            EXPECT_NEAR(xy[0], row.number("tps_pixel_x"), 1e-6) << set;
            EXPECT_NEAR(xy[1], row.number("tps_pixel_y"), 1e-6) << set;
        }
        // scattered_north: row 74 repeats row 5 exactly (silent), row 75 repeats a pixel with
        // another position, row 76 a position with another pixel: one warning each per fit.
        const int conflicts = set == "scattered_north" ? 3 : 0;
        EXPECT_EQ(log.count("2 GCPs have the same X,Y!", slog::LOG_WARN), conflicts) << set;
        EXPECT_EQ(log.count("2 GCPs have the same Lat,Lon!", slog::LOG_WARN), conflicts) << set;
        EXPECT_EQ(log.count("Solving TPS equations for 77 GCPs...", slog::LOG_INFO), set == "scattered_north" ? 3 : 0);
    }
}

TEST(ThinPlateSplines, FramesNearPolesAndAcrossTheAntimeridian)
{
    using namespace corvane::warp;
    // 170 + 20 is 190, which wraps to -170, and the next call wraps the other way. A shift of 0
    // hands the longitude back untouched, even 500.
    EXPECT_EQ(lon_shift(170, 20), -170);
    EXPECT_EQ(lon_shift(-170, -20), 170);
    EXPECT_EQ(lon_shift(500, 0), 500);
    double lat = 90, lon = 0;
    // A shift of 90 carries the north pole to (0, 0) of the frame; -90 does the same for the south
    // pole.
    shift_latlon_by_lat(&lat, &lon, 90);
    EXPECT_NEAR(lat, 0, 1e-12);
    EXPECT_NEAR(lon, 0, 1e-12);
    lat = -90, lon = 0;
    shift_latlon_by_lat(&lat, &lon, -90);
    EXPECT_NEAR(lat, 0, 1e-12);
    lat = 12, lon = 34;
    shift_latlon_by_lat(&lat, &lon, 37);
    shift_latlon_by_lat(&lat, &lon, -37);
    EXPECT_NEAR(lat, 12, 1e-12);
    EXPECT_NEAR(lon, 34, 1e-12);
    double clon, clat;
    // The plain mean of 179 and -179 would be 0, on the far side of the globe. The centre lies at
    // 180 or -180, which are the same meridian, hence the fabs.
    computeGCPCenter({{0, 0, 179, 0}, {1, 0, -179, 0}}, clon, clat);
    EXPECT_NEAR(std::fabs(clon), 180, 1e-12);
    EXPECT_NEAR(clat, 0, 1e-12);
    computeGCPCenter({}, clon, clat);
    EXPECT_EQ(clon, 0);

    // A swath across the antimeridian and one over the north pole: fitted in their own
    // frames, both map their GCPs back onto their pixels.
    for (bool polar : {false, true})
    {
        std::vector<GCP> gcps;
        for (int y = 0; y <= 100; y += 10)
            for (int x = 0; x <= 200; x += 20)
            {
                double la, lo;
                if (polar) // a grid around (0, 0) of the frame in which the pole is there
                {
                    // Spans 10 degrees either way in the turned frame; the shift of -90 then
                    // carries its middle, pixel (100, 50), onto the pole.
                    la = (y - 50) * 0.2, lo = (x - 100) * 0.1;
                    shift_latlon_by_lat(&la, &lo, -90);
                }
                else
                    la = 10 + y * 0.05, lo = std::remainder(173 + x * 0.05, 360.0);
                // Outside the polar case, column 140 lies at longitude 180 and column 160 at 181,
                // stored as -179, so the sign changes within each line. The fields are x, y,
                // longitude, latitude.
                gcps.push_back({(double)x, (double)y, lo, la});
            }
        corvane::proj::LatLonTpsProjHelper helper(gcps, true, true);
        // Only one of the two shifts is in use in each case: the polar swath gets a latitude shift
        // of 90 and no longitude shift, the other swath the reverse.
        EXPECT_EQ(helper.shift_lat, polar ? 90 : 0);
        EXPECT_EQ(helper.shift_lon == 0, polar);
        for (const GCP &g : gcps)
        {
            double x, y;
            helper.forward(geodetic::geodetic_coords_t(g.lat, g.lon, 0), x, y);
            EXPECT_NEAR(x, g.x, 1e-6);
            EXPECT_NEAR(y, g.y, 1e-6);
            geodetic::geodetic_coords_t pos;
            helper.reverse(g.x, g.y, pos);
            EXPECT_NEAR(pos.lat, g.lat, 1e-9);
            // (the longitude of the pole itself is any)
            EXPECT_NEAR(std::remainder(pos.lon - g.lon, 360) * std::cos(g.lat * M_PI / 180), 0, 1e-9);
        }
    }

    // No GCP: the solve fails and every position lands on pixel (0, 0).
    test_support::LogCapture log;
    corvane::proj::LatLonTpsProjHelper empty({}, true, false);
    // Starts away from 0 to show that forward writes both outputs even when the solve failed.
    double x = 5, y = 5;
    empty.forward(geodetic::geodetic_coords_t(10, 10, 0), x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_TRUE(log.hasLine("Failure solving!", slog::LOG_ERROR));
    // GCPs that are not numbers are left out of the fit, with a warning.
    corvane::proj::LatLonTpsProjHelper with_nan({{0, 0, 1, 1}, {NAN, 1, 2, 2}, {1, 0, 2, 1}, {0, 1, 1, 2}}, true, false);
    // The three points left define the plane x = lon - 1, y = lat - 1, so position (2, 2) must
    // land on pixel (1, 1).
    with_nan.forward(geodetic::geodetic_coords_t(2, 2, 0), x, y);
    EXPECT_NEAR(x, 1, 1e-9);
    EXPECT_NEAR(y, 1, 1e-9);
    EXPECT_TRUE(log.contains("A GCP is not a number!"));
}

TEST(ThinPlateSplines, StandAloneTransformSolvesBothDirections)
{
    const std::vector<GCP> gcps = gcpSet("swath_europe");
    TPSTransform transform(gcps);
    ASSERT_TRUE(transform.has_splines);
    EXPECT_TRUE(transform.forward_solved && transform.reverse_solved);
    double xy[2], ll[2];
    transform.spline_forward->get_point(gcps[7].lon, gcps[7].lat, xy);
    EXPECT_NEAR(xy[0], gcps[7].x, 1e-6);
    transform.spline_reverse->get_point(gcps[7].x, gcps[7].y, ll);
    EXPECT_NEAR(ll[1], gcps[7].lat, 1e-9);
    // Re-initialised with only the reverse solved: success, the forward flag kept.
    EXPECT_FALSE(transform.init(gcps, false, true));
    // init returns false on success. The flag still stands for the forward spline that the
    // constructor solved.
    EXPECT_TRUE(transform.forward_solved);
    // An exact repeat is dropped and what remains solves; no point at all does not.
    EXPECT_FALSE(transform.init({{0, 0, 1, 1}, {5, 5, 3, 3}, {5, 5, 3, 3}}, true, true));
    test_support::LogCapture log;
    EXPECT_TRUE(transform.init({}, true, true));
    EXPECT_TRUE(log.hasLine("Error generating transformer!", slog::LOG_ERROR));
}

TEST(ThinPlateSplines, EquirectangularGrid)
{
    EquirectangularProjection grid;
    grid.init(360, 180, -180, 90, 180, -90);
    int x, y;
    grid.forward(0, 0, x, y);
    EXPECT_EQ(x, 180);
    EXPECT_EQ(y, 90);
    float lon, lat;
    grid.reverse(180, 90, lon, lat);
    EXPECT_EQ(lon, 0);
    EXPECT_EQ(lat, 0);
    grid.forward(180, 0, x, y);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
    // The final true lifts the bounds check that gave -1 above: 200 + 180 is column 380. A NaN
    // still ends as -1, as it has no column at all.
    grid.forward(200, 0, x, y, true);
    EXPECT_EQ(x, 380);
    EXPECT_EQ(y, 90);
    grid.forward(NAN, 0, x, y, true);
    EXPECT_EQ(x, -1);
    grid.reverse(360, 0, lon, lat);
    EXPECT_EQ(lon, -1);
}

TEST_F(GridPlugin, GcpGridSamplesGridLinesAndTheLastLine)
{
    std::vector<GCP> gcps = gcpsOf(grid(2049, 1000, 256, 100));
    ASSERT_EQ(gcps.size(), 110u);
    const std::vector<double> cols = {0, 256, 512, 768, 1024, 1280, 1536, 1792, 2048, 2048};
    for (size_t i = 0; i < gcps.size(); i++)
    {
        EXPECT_EQ(gcps[i].x, cols[i % 10]);
        EXPECT_EQ(gcps[i].y, i < 100 ? (double)(i / 10 * 100) : 999.0);
        EXPECT_EQ(gcps[i].lat, 50 - gcps[i].y / 100);
        EXPECT_EQ(gcps[i].lon, gcps[i].x / 100 - 10);
    }
    json forced = grid(2049, 1000, 256, 100);
    forced["forced_gcps_x"] = {5, 300};
    gcps = gcpsOf(forced);
    // Two forced columns lead each line: 12 points on 11 lines make 132, and index 12 opens the
    // second line with column 5 again.
    ASSERT_EQ(gcps.size(), 132u);
    EXPECT_EQ(gcps[0].x, 5);
    EXPECT_EQ(gcps[1].x, 300);
    EXPECT_EQ(gcps[2].x, 0);
    EXPECT_EQ(gcps[12].x, 5);

    // The right edge without position on grid line 0: line 1 gets one GCP at column 0.
    json edge = grid(2049, 1000, 256, 100);
    edge["no_right_edge"] = {0};
    gcps = gcpsOf(edge);
    ASSERT_EQ(gcps.size(), 110u - 2 + 1);
    EXPECT_EQ(gcps[8].y, 1);
    EXPECT_EQ(gcps[8].x, 0);
    EXPECT_EQ(gcps[9].y, 100);
    // ... on every line: after each grid line only the next line gets one extra GCP.
    edge["no_right_edge"] = true;
    gcps = gcpsOf(edge);
    int extra = 0;
    for (const GCP &g : gcps)
        if ((int)g.y % 100 != 0 && g.y != 999)
        {
            extra++;
            EXPECT_EQ((int)g.y % 100, 1);
            EXPECT_EQ(g.x, 0);
        }
    EXPECT_EQ(extra, 10);

    EXPECT_TRUE(gcpsOf(grid(2049, 0, 256, 100)).empty());
    json nothing = grid(100, 100, 10, 10);
    nothing["nothing"] = true;
    EXPECT_TRUE(gcpsOf(nothing).empty());

    json missing = grid(100, 100, 10, 10);
    missing.erase("gcp_spacing_y");
    EXPECT_EQ(error_of([&] { gcpsOf(missing); }), "GCP Spacing Y must be present!");
    // With both spacings gone, the message names X, so X is checked before Y.
    missing.erase("gcp_spacing_x");
    EXPECT_EQ(error_of([&] { gcpsOf(missing); }), "GCP Spacing X must be present!");
    EXPECT_EQ(error_of([&] { gcpsOf(grid(100, 100, 0, 10)); }), "GCP Spacing X and Y must be at least 1!");
    EXPECT_EQ(error_of([&] { gcpsOf(grid(100000, 100000, 1, 1)); }), "A GCP grid of 100000x100000 pixels every 1x1 is too large!");
    // Here the spacing keeps the grid tiny, so the point limit doesn't apply; the image size has a
    // limit of its own.
    EXPECT_EQ(error_of([&] { gcpsOf(grid(100, 2000000000, 100, 1000000000)); }), "An image of 100x2000000000 pixels is too large for GCPs!");
    Projection unset;
    EXPECT_EQ(error_of([&] { compute_gcps(unset); }), "Image width must be present!");
    Projection bad;
    bad.from_json({{"type", "nosuch"}, {"width", 10}, {"height", 10}, {"gcp_spacing_x", 1}, {"gcp_spacing_y", 1}});
    EXPECT_EQ(error_of([&] { compute_gcps(bad); }), "Could not setup projection to calculate GCPs!");
}

TEST(GcpGrid, ManualLineSamplesItsTableColumns)
{
    json cfg = readJson(dataPath("raytrace/raytrace_reference.json"))["cases"][0]["cfg"];
    cfg["type"] = "manual_single_line_old";
    // The keys are column numbers written as strings, given out of order; the GCPs must still come
    // in rising columns.
    cfg["points"] = {{"2047", {50, 0}}, {"0", {-50, 0}}, {"1024", {0, 0}}};
    cfg["width"] = 2048;
    cfg["height"] = 6;
    cfg["gcp_spacing_x"] = 100;
    cfg["gcp_spacing_y"] = 100;
    Projection p;
    ASSERT_TRUE(p.from_json(cfg));
    std::vector<GCP> gcps = compute_gcps(p);
    ASSERT_EQ(gcps.size(), 6u);
    EXPECT_EQ(gcps[0].x, 0);
    EXPECT_EQ(gcps[1].x, 1024);
    EXPECT_EQ(gcps[2].x, 2047);
    EXPECT_EQ(gcps[3].y, 5);
    cfg["points"] = {{"x1", {0, 0}}};
    p.from_json(cfg);
    EXPECT_NE(error_of([&] { compute_gcps(p); }).find("stoi"), std::string::npos);
}

TEST_F(GridPlugin, RaytracedProjectionMapsBothWaysOnceAskedTo)
{
    json cfg = grid(1000, 500, 50, 50);
    Projection p;
    ASSERT_TRUE(p.from_json(cfg));
    // from_json sets up only the way from pixel to position. The forward call below thus fails
    // quietly with true when its last argument is false, and throws when it is true.
    EXPECT_EQ(p.inverse_kind, Projection::KIND_RAYTRACER);
    geodetic::geodetic_coords_t pos;
    double t = 0;
    ASSERT_FALSE(p.inverse(100, 200, pos, &t, true));
    EXPECT_EQ(pos.lat, 48);
    EXPECT_EQ(pos.lon, -9);
    EXPECT_EQ(t, 1200);
    double x, y;
    EXPECT_TRUE(p.forward(pos, x, y, false));
    EXPECT_EQ(error_of([&] { p.forward(pos, x, y, true); }), "Invalid forward projection type! test_grid");

    test_support::LogCapture log;
    // The first flag asks for the forward direction, which here means computing GCPs and fitting a
    // spline on them.
    ASSERT_TRUE(p.init(true, false));
    EXPECT_EQ(p.forward_kind, Projection::KIND_TPS);
    EXPECT_TRUE(log.hasLine("Forward on raytrace is imperfect!", slog::LOG_CRIT));
    ASSERT_FALSE(p.forward(geodetic::geodetic_coords_t(48, -9, 0), x, y, true));
    EXPECT_NEAR(x, 100, 1e-6);
    EXPECT_NEAR(y, 200, 1e-6);
    EXPECT_TRUE(p.forward(geodetic::geodetic_coords_t(NAN, 0, 0), x, y, true));

    // Copies share the spline, and many threads may convert with them at once.
    std::vector<std::thread> threads;
    // One counter per thread, so the threads write to separate elements and need no lock.
    std::vector<int> wrong(4, 0);
    for (int k = 0; k < 4; k++)
        threads.emplace_back(
            [&, k]()
            {
                const Projection copy = p;
                for (int i = 0; i < 2000; i++)
                {
                    double px, py;
                    const double la = 49 - (i % 100) * 0.03, lo = -9.5 + (i % 77) * 0.1;
                    copy.forward(geodetic::geodetic_coords_t(la, lo, 0), px, py, true);
                    wrong[k] += std::fabs(px - (lo + 10) * 100) > 1e-6 || std::fabs(py - (50 - la) * 100) > 1e-6;
                }
            });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));

    // No pixel maps: there is nothing to fit the way back on.
    json nothing = cfg;
    nothing["nothing"] = true;
    Projection none;
    EXPECT_TRUE(none.from_json(nothing));
    EXPECT_FALSE(none.init(true, false));
    EXPECT_TRUE(log.contains("No ground control point could be computed"));
}

TEST(ImageProjection, DescriptionsSizesAndFailures)
{
    Projection p;
    json out = 1;
    p.to_json(out);
    EXPECT_TRUE(out.is_null());
    ASSERT_TRUE(p.from_json({{"type", "equirec"}, {"width", 100.7}, {"height", true}, {"offset_x", -180}, {"offset_y", 90}}));
    EXPECT_EQ(p.width, 100);
    EXPECT_EQ(p.height, 1);
    geodetic::geodetic_coords_t pos;
    double t = 0;
    ASSERT_FALSE(p.inverse(0, 0, pos, &t, true));
    EXPECT_EQ(t, -1);
    EXPECT_EQ(error_of([&] { p.from_json({{"type", "equirec"}, {"height", 10}}); }), "Image width must be present!");
    EXPECT_EQ(error_of([&] { p.from_json({{"type", "equirec"}, {"width", 10}}); }), "Image height must be present!");
    EXPECT_NE(error_of([&] { p.from_json({{"type", "equirec"}, {"width", "10"}, {"height", 10}}); }).find("type must be number, but is string"),
              std::string::npos);

    test_support::LogCapture log;
    EXPECT_FALSE(p.from_json({{"type", "nosuch"}, {"width", 10}, {"height", 10}}));
    // The standard projections are tried first, then the raytraced ones; both refusals are logged
    // and from_json returns false without throwing.
    EXPECT_TRUE(log.hasLine("Not a standard projection!", slog::LOG_TRACE));
    EXPECT_TRUE(log.contains("Not a raytraced projection! : Invalid satellite projection : nosuch!"));
    EXPECT_EQ(error_of([&] { p.inverse(0, 0, pos, nullptr, true); }), "Invalid inverse projection type! nosuch");
    EXPECT_FALSE(p.from_json({{"type", "normal_gcps"}, {"width", 10}, {"height", 10}}));
    EXPECT_TRUE(log.hasLine("GCPs ALONE SUPPORT TBD!", slog::LOG_CRIT));

    // A second channel transform goes when the description no longer has one.
    json cfg = {{"type", "equirec"}, {"width", 360}, {"height", 180}, {"offset_x", -180}, {"offset_y", 90}, {"scalar_y", -1},
                {"transform2", {{"type", 2}, {"ax", 2}, {"ay", 2}, {"bx", 0}, {"by", 0}}}};
    ASSERT_TRUE(p.from_json(cfg));
    ASSERT_FALSE(p.inverse(10, 10, pos, nullptr, true));
    // The transform doubles pixel 10 to 20, and -180 + 20 is -160. Without it, below, pixel 10
    // gives -170.
    EXPECT_EQ(pos.lon, -160);
    cfg.erase("transform2");
    // Sets the description directly and calls init, which must drop the transform left from the
    // earlier setup.
    p.cfg = cfg;
    ASSERT_TRUE(p.init(false, true));
    ASSERT_FALSE(p.inverse(10, 10, pos, nullptr, true));
    EXPECT_EQ(pos.lon, -170);
}
