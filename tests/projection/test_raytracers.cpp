// Satellite raytracers: the line-scan raytracers against skyfield's orbit and a numpy
// ray-ellipsoid intersection, the orbit source, the GCP-line raytracer, the type selection
// with its plugin event, and the timestamp filter and expansion.

#include "core/event_bus.h"
#include "projection/raytrace/common/satellite_raytracer_sattrack.h"
#include "projection/raytrace/common/timestamp_line_gcps.h"
#include "projection/raytrace/manual_line.h"
#include "projection/raytrace/normal_line.h"
#include "projection/raytrace/normal_per_ifov.h"
#include "projection/raytrace/satellite_raytracer.h"
#include "projection/raytrace/timestamp_filtering.h"
#include "vector_tables.h"

#include "support/error_text.h"

#include <cmath>
#include <gtest/gtest.h>

using nlohmann::json;
using namespace corvane::projection;
using projection_test::dataPath;
using projection_test::readJson;
using test_support::error_of;

namespace
{
    // Ground distance in km between two positions (spherical; plenty for a tolerance).
    double ground_km(double lat1, double lon1, double lat2, double lon2)
    {
        const double d = M_PI / 180;
        const double a = std::sin((lat2 - lat1) * d / 2), b = std::sin((lon2 - lon1) * d / 2);
        return 2 * 6371.0 * std::asin(std::sqrt(a * a + std::cos(lat1 * d) * std::cos(lat2 * d) * b * b));
    }

    json reference() { return readJson(dataPath("raytrace/raytrace_reference.json")); }

    json normal_line_cfg()
    {
        json cfg = reference()["cases"][0]["cfg"];
        return cfg;
    }

    // Registers a raytracer event handler for the life of the object.
    struct ScopedRaytracerPlugin
    {
        uint64_t id;
        explicit ScopedRaytracerPlugin(std::function<void(RequestSatelliteRaytracerEvent)> handler)
            : id(corvane::eventBus->register_handler<RequestSatelliteRaytracerEvent>(handler))
        {
        }
        ~ScopedRaytracerPlugin() { corvane::eventBus->unregister_handler(id); }
    };

    struct FixedRaytracer : SatelliteRaytracer
    {
        double lon;
        explicit FixedRaytracer(json cfg, double lon) : SatelliteRaytracer(cfg), lon(lon) {}
        bool get_position(double, double, geodetic::geodetic_coords_t &pos, double *) override
        {
            pos.lat = 0;
            pos.lon = lon;
            return false;
        }
    };
} // namespace

TEST(LineScanRaytracers, GroundPointsMatchSkyfieldAndANumpyRayTrace)
{
    // Nadir, edges and columns between, on six lines of a pass (ascending and descending,
    // up to 81 degrees of latitude), for a roll scan, offsets on every axis, a yaw scan and
    // the older geocentric form.
    const json ref = reference();
    for (const json &c : ref["cases"])
    {
        const std::string name = c["name"];
        std::shared_ptr<SatelliteRaytracer> raytracer = get_satellite_raytracer(c["cfg"]);
        for (const json &row : c["rows"])
        {
            geodetic::geodetic_coords_t pos;
            double t = 0;
            const int line = row["line"];
            ASSERT_FALSE(raytracer->get_position(row["x"].get<double>(), line + 0.5, pos, &t)) << name << " " << row;
            EXPECT_EQ(t, c["cfg"]["timestamps"][line].get<double>());
            // Within 10 m (they agree to 0.2 m): the orbit, the Earth's rotation and the pointing.
            EXPECT_LT(ground_km(pos.lat, pos.lon, row["lat"], row["lon"]), 0.01) << name << " " << row << " got " << pos.lat << " " << pos.lon;
        }
    }
}

TEST(LineScanRaytracers, LinesTimesAndScanDirection)
{
    json cfg = normal_line_cfg();
    cfg["timestamps"][2] = -1;
    cfg["timestamps"][3] = 3e9; // 2065: forty years from the elements' epoch, traced nowhere
    cfg["timestamp_offset"] = 2.5;
    NormalLineRaytracer shifted(cfg);
    cfg.erase("timestamp_offset");
    NormalLineRaytracer plain(cfg);
    const double n = cfg["timestamps"].size();

    geodetic::geodetic_coords_t pos, other;
    double t = 0;
    EXPECT_FALSE(plain.get_position(1024, n - 0.5, pos, &t));
    EXPECT_EQ(t, cfg["timestamps"][n - 1].get<double>());
    for (double y : {n, -0.25, (double)NAN, 2.0, 2.9, 3.0}) // outside, or the line without (usable) time
        EXPECT_TRUE(plain.get_position(1024, y, pos, nullptr)) << y;

    // The offset moves the satellite 2.5 s along; the reported time is the line's own.
    ASSERT_FALSE(shifted.get_position(1024, 0, pos, &t));
    EXPECT_EQ(t, cfg["timestamps"][0].get<double>());
    ASSERT_FALSE(plain.get_position(1024, 0, other, nullptr));
    const double moved = ground_km(pos.lat, pos.lon, other.lat, other.lon);
    EXPECT_NEAR(moved, 2.5 * 6.6, 1.5); // about 6.6 km/s of ground track

    // Inverting the scan mirrors the columns about the centre.
    cfg["invert_scan"] = true;
    NormalLineRaytracer inverted(cfg);
    ASSERT_FALSE(inverted.get_position(0, 0, pos, nullptr));
    ASSERT_FALSE(plain.get_position(2048, 0, other, nullptr));
    EXPECT_LT(ground_km(pos.lat, pos.lon, other.lat, other.lon), 1e-6);

    // Columns beyond the line extrapolate the angle; far enough out the ray misses.
    EXPECT_FALSE(plain.get_position(2100, 0, pos, nullptr));
    EXPECT_TRUE(plain.get_position(3000, 0, pos, nullptr));
}

TEST(LineScanRaytracers, OptionalKeysFollowTheirReadingRules)
{
    json cfg = normal_line_cfg();
    cfg["roll_offset"] = "5"; // not a number: the default
    cfg["invert_scan"] = 1;   // not a boolean: the default
    cfg["yaw_offset"] = 2;
    NormalLineRaytracer r(cfg);
    EXPECT_EQ(r.scan.roll_offset, 0);
    EXPECT_FALSE(r.scan.invert_scan);
    EXPECT_EQ(r.scan.yaw_offset, 2);

    // Required keys: the JSON library's type errors, after the orbit source is checked.
    for (const char *key : {"timestamps", "image_width", "scan_angle"})
    {
        json broken = normal_line_cfg();
        broken.erase(key);
        EXPECT_NE(error_of([&] { NormalLineRaytracer x(broken); }).find("type must be"), std::string::npos) << key;
    }
    json no_orbit = normal_line_cfg();
    no_orbit.erase("tle");
    no_orbit.erase("timestamps");
    EXPECT_EQ(error_of([&] { NormalLineRaytracer x(no_orbit); }), "No TLE or ephemeris provided!");
    EXPECT_EQ(json(normal_line_cfg()["image_width"]).get<int>(), 2048);
}

TEST(LineScanRaytracers, OrbitSourceIsAnEphemerisWhenOneIsUsable)
{
    json cfg = normal_line_cfg();
    NormalLineRaytracer from_tle(cfg);

    // An ephemeris sampled every second from the same orbit gives the same ground points.
    corvane::TLE tle;
    corvane::from_json(cfg["tle"], tle);
    corvane::SatelliteTracker tracker(tle);
    json ephemeris = json::array();
    const double t0 = cfg["timestamps"][0].get<double>();
    for (int k = -2; k <= 3; k++)
    {
        predict_position p = tracker.get_sat_position_at_raw(t0 + k);
        ephemeris.push_back({{"timestamp", t0 + k}, {"x", p.position[0]}, {"y", p.position[1]}, {"z", p.position[2]},
                             {"vx", p.velocity[0]}, {"vy", p.velocity[1]}, {"vz", p.velocity[2]}});
    }
    json eph_cfg = cfg;
    eph_cfg["timestamps"] = {t0};
    eph_cfg["ephemeris"] = ephemeris;
    eph_cfg["tle"] = {{"norad", 1}, {"line1", "garbage"}, {"line2", "garbage"}}; // not even read
    NormalLineRaytracer from_ephemeris(eph_cfg);
    for (double x : {0.0, 1024.0, 2047.0})
    {
        geodetic::geodetic_coords_t a, b;
        ASSERT_FALSE(from_tle.get_position(x, 0, a, nullptr));
        ASSERT_FALSE(from_ephemeris.get_position(x, 0, b, nullptr));
        EXPECT_LT(ground_km(a.lat, a.lon, b.lat, b.lon), 0.05) << x;
    }

    // One ephemeris entry counts as none: the TLE is used; a TLE without a NORAD number
    // counts as none either.
    json one_entry = cfg;
    one_entry["ephemeris"] = json::array({ephemeris[0]});
    EXPECT_NO_THROW(NormalLineRaytracer x(one_entry));
    json no_norad = cfg;
    no_norad["tle"].erase("norad");
    EXPECT_EQ(error_of([&] { NormalLineRaytracer x(no_norad); }), "No TLE or ephemeris provided!");
}

TEST(LineScanRaytracers, OlderFormsAgreeWithEachOther)
{
    // A manual table of (column -> roll, pitch) that is the plain scan gives the plain scan.
    json cfg = normal_line_cfg();
    cfg["type"] = "normal_single_line_old";
    cfg["image_width"] = 2047;
    cfg["scan_angle"] = 100;
    std::shared_ptr<SatelliteRaytracer> normal = get_satellite_raytracer(cfg);
    json manual_cfg = cfg;
    manual_cfg["type"] = "manual_single_line_old";
    manual_cfg["points"] = {{"0", {-50, 0}}, {"2047", {50, 0}}};
    std::shared_ptr<SatelliteRaytracer> manual = get_satellite_raytracer(manual_cfg);
    auto m = std::static_pointer_cast<ManualLineRaytracerOld>(manual);
    double angles[2];
    m->angle_spline->get_point(1023.5, 1023.5, angles);
    EXPECT_NEAR(angles[0], 0, 1e-9);
    m->angle_spline->get_point(-2047, -2047, angles);
    EXPECT_NEAR(angles[0], -150, 1e-9);
    for (double x : {0.0, 500.0, 1023.5, 2046.0})
        for (double y : {0.0, 3.0})
        {
            geodetic::geodetic_coords_t a, b;
            ASSERT_FALSE(normal->get_position(x, y, a, nullptr));
            ASSERT_FALSE(manual->get_position(x, y, b, nullptr));
            EXPECT_LT(ground_km(a.lat, a.lon, b.lat, b.lon), 1e-6) << x << " " << y;
        }
    geodetic::geodetic_coords_t pos;
    EXPECT_TRUE(manual->get_position(2047, 0, pos, nullptr)); // the manual line stops at its width
    manual_cfg["points"] = {{"abc", {1, 2}}};
    EXPECT_NE(error_of([&] { get_satellite_raytracer(manual_cfg); }).find("stoi"), std::string::npos);
    manual_cfg.erase("points");
    ManualLineRaytracerOld flat(manual_cfg);
    flat.angle_spline->get_point(700, 700, angles);
    EXPECT_EQ(angles[0], 0);
    EXPECT_EQ(angles[1], 0);

    // Per field of view: 2 IFOVs of 10 pixels, 5 lines per scan, 6 timestamps: 15 lines;
    // pixel (3, 7) without inversion is column 16, IFOV 1 of scan 1: entry 3.
    json ifov = cfg;
    ifov["type"] = "normal_per_ifov_old";
    ifov["image_width"] = 20;
    ifov["ifov_count"] = 2;
    ifov["ifov_x_size"] = 10;
    ifov["ifov_y_size"] = 5;
    ifov["ifov_x_scan_angle"] = 1.0;
    ifov["ifov_y_scan_angle"] = 1.0;
    ifov.erase("scan_angle");
    std::shared_ptr<SatelliteRaytracer> per_ifov = get_satellite_raytracer(ifov);
    EXPECT_EQ(std::static_pointer_cast<NormalPerIFOVRaytracerOld>(per_ifov)->scan_angle, 2.0f);
    double t = 0;
    ASSERT_FALSE(per_ifov->get_position(3, 7, pos, &t));
    EXPECT_EQ(t, cfg["timestamps"][3].get<double>());
    EXPECT_FALSE(per_ifov->get_position(3, 14.9, pos, nullptr));
    EXPECT_TRUE(per_ifov->get_position(3, 15, pos, nullptr));
    ifov["ifov_count"] = 0;
    EXPECT_EQ(error_of([&] { get_satellite_raytracer(ifov); }), "IFOV sizes and count must be at least 1!");
}

TEST(GcpLineRaytracer, InterpolatesOnTheBracketingPairOfItsLine)
{
    json cfg = {{"type", "gcps_timestamps_line"},
                {"timestamps", {100.0, 101.0}},
                {"gcp_cnt", 5},
                {"gcps",
                 {{{"x", 200}, {"y", 0}, {"lat", 0}, {"lon", 3}},
                  {{"x", 0}, {"y", 0}, {"lat", 0}, {"lon", 0}},
                  {{"x", 100}, {"y", 0}, {"lat", 0}, {"lon", 1}},
                  {{"x", 0}, {"y", 1}, {"lat", 10}, {"lon", 179}},
                  {{"x", 100}, {"y", 1}, {"lat", 10}, {"lon", -179}},
                  {{"x", 5}, {"y", 7}, {"lat", 0}, {"lon", 0}}}}}; // beyond gcp_cnt: unused
    auto raytracer = get_satellite_raytracer(cfg);
    struct Case
    {
        double x, y, lon;
    };
    // x = 50 lies between the GCPs at 0 and 100: 0.5 (not extrapolated from the next pair).
    for (Case c : {Case{100, 0, 1}, Case{150, 0, 2}, Case{50, 0, 0.5}, Case{250, 0, 4}, Case{-100, 0, -1}, Case{0, 0.9, 0}})
    {
        geodetic::geodetic_coords_t pos;
        ASSERT_FALSE(raytracer->get_position(c.x, c.y, pos, nullptr)) << c.x;
        EXPECT_NEAR(pos.lon, c.lon, 1e-9) << c.x;
        EXPECT_NEAR(pos.lat, 0, 1e-9) << c.x;
    }
    // Across the antimeridian the way is through 180, not through 0.
    geodetic::geodetic_coords_t pos;
    double t = 0;
    ASSERT_FALSE(raytracer->get_position(50, 1.5, pos, &t));
    EXPECT_NEAR(std::fabs(pos.lon), 180, 1e-6);
    EXPECT_NEAR(pos.lat, 10, 0.05);
    EXPECT_EQ(t, 101);
    EXPECT_TRUE(raytracer->get_position(50, 2, pos, nullptr));
    EXPECT_TRUE(raytracer->get_position(50, -0.5, pos, nullptr));
    EXPECT_TRUE(raytracer->get_position(NAN, 0, pos, nullptr));

    // A pair in one column has no position; a line without two GCPs is refused.
    json same_x = {{"type", "gcps_timestamps_line"}, {"gcp_cnt", 2}, {"gcps", {{{"x", 4}, {"y", 0}, {"lat", 1}, {"lon", 1}}, {{"x", 4}, {"y", 0}, {"lat", 2}, {"lon", 2}}}}};
    EXPECT_TRUE(get_satellite_raytracer(same_x)->get_position(4, 0, pos, nullptr));
    json gap = {{"type", "gcps_timestamps_line"},
                {"gcp_cnt", 4},
                {"gcps", {{{"x", 0}, {"y", 0}, {"lat", 0}, {"lon", 0}}, {{"x", 9}, {"y", 0}, {"lat", 0}, {"lon", 1}}, {{"x", 0}, {"y", 2}, {"lat", 0}, {"lon", 0}}, {{"x", 9}, {"y", 2}, {"lat", 0}, {"lon", 1}}}}};
    EXPECT_EQ(error_of([&] { get_satellite_raytracer(gap); }), "Needs at LEAST 2 GCPS per line!");
    gap["gcps"][2]["y"] = 2000000000; // a wild line number allocates nothing before failing
    EXPECT_EQ(error_of([&] { get_satellite_raytracer(gap); }), "Needs at LEAST 2 GCPS per line!");
    gap["gcps"][2]["y"] = -3;
    EXPECT_EQ(error_of([&] { get_satellite_raytracer(gap); }), "GCP 2 lies on line -3, before the image!");
    gap["gcp_cnt"] = 9; // more than there are
    EXPECT_NE(error_of([&] { get_satellite_raytracer(gap); }), "");

    json none = {{"type", "gcps_timestamps_line"}, {"gcp_cnt", 0}};
    EXPECT_TRUE(get_satellite_raytracer(none)->get_position(0, 0, pos, nullptr));
    none["gcp_cnt"] = -4;
    EXPECT_TRUE(get_satellite_raytracer(none)->get_position(0, 0, pos, nullptr));
}

TEST(RaytracerSelection, BuiltInTypesThenPluginsInRegistrationOrder)
{
    EXPECT_EQ(error_of([] { get_satellite_raytracer({{"type", "normal_single_line_old "}}); }),
              "Invalid satellite projection : normal_single_line_old !");
    EXPECT_NE(error_of([] { get_satellite_raytracer(json::object()); }).find("type must be string, but is null"), std::string::npos);

    json seen;
    ScopedRaytracerPlugin first([&](RequestSatelliteRaytracerEvent e)
                                {
                                    if (e.id != "my_scanner")
                                        return;
                                    seen = json(e.cfg);
                                    e.raytracers.push_back(std::make_shared<FixedRaytracer>(json(e.cfg), 11));
                                });
    ScopedRaytracerPlugin second([&](RequestSatelliteRaytracerEvent e)
                                 {
                                     if (e.id == "my_scanner")
                                         e.raytracers.push_back(std::make_shared<FixedRaytracer>(json(e.cfg), 22));
                                 });
    json cfg = {{"type", "my_scanner"}, {"timestamps", {10.0, 20.0}}, {"interpolate_timestamps", 2}, {"interpolate_timestamps_scantime", 0.5}};
    auto raytracer = get_satellite_raytracer(cfg);
    geodetic::geodetic_coords_t pos;
    ASSERT_FALSE(raytracer->get_position(0, 0, pos, nullptr));
    EXPECT_EQ(pos.lon, 11);
    // Handlers see the treated description; the caller's stays as it was.
    EXPECT_EQ(seen["timestamps"], json({9.5, 10.0, 19.5, 20.0}));
    EXPECT_EQ(cfg["timestamps"].size(), 2u);
}

TEST(TimestampTreatment, SimpleFilterKeepsLinesAndRejectsOutliers)
{
    using corvane::timestamp_filtering::filter_timestamps_simple;
    using corvane::timestamp_filtering::filter_timestamps_width_cfg;
    struct Case
    {
        std::vector<double> in;
        double max_distance, max_step;
        std::vector<double> out;
    };
    const double T = 1.7e9;
    for (const Case &c : std::vector<Case>{
             // repeated entry, then the one after is compared with the rejected one's value
             {{T, T + 1, T + 1, T + 2}, 100, 5, {T, T + 1, -1, T + 2}},
             {{T, T + 1, T + 50, T + 51}, 100, 10, {T, T + 1, -1, T + 51}},
             {{T, T + 10.9, T + 21.8}, 100, 10, {T, T + 10.9, T + 21.8}}, // 10.9 s counts as 10
             {{T, -1, T + 2, -1, T + 3}, 100, 5, {T, -1, T + 2, -1, T + 3}},
             // outliers decades away (or beyond any int of seconds) are far, never wrapped;
             // the entry after is held against the outlier's value
             {{T, T + 1, 1e12, T + 3, T + 4}, 100, 5, {T, T + 1, -1, -1, T + 4}},
             {{T, T + 1, -4e9, T + 3, T + 4}, 100, 5, {T, T + 1, -1, -1, T + 4}},
             {{T, T + 1, NAN, T + 3}, 100, 5, {T, T + 1, -1, T + 3}},
             // the first valid time has no predecessor: it is only held against the median
             {{-1, T, T + 1}, 100, 5, {-1, T, T + 1}},
             {{T + 3, T, T + 1}, 100, 5, {T + 3, -1, T + 1}},
         })
    {
        std::vector<double> got = filter_timestamps_simple(c.in, c.max_distance, c.max_step);
        ASSERT_EQ(got.size(), c.out.size());
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_EQ(got[i], c.out[i]) << i << " of case starting " << c.in[1];
    }

    // The settings object: "simple" with the expected duration, anything else untouched.
    const std::vector<double> list = {T, T + 1, T + 2, T + 3, T + 500};
    EXPECT_EQ(filter_timestamps_width_cfg(list, {{"type", "none"}}), list);
    EXPECT_EQ(filter_timestamps_width_cfg(list, {{"type", "simple"}, {"scan_time", 1}, {"max_diff", 100}}),
              (std::vector<double>{T, T + 1, T + 2, T + 3, -1}));
    EXPECT_NE(error_of([&] { filter_timestamps_width_cfg(list, {{"type", "simple"}, {"max_diff", 1}}); }).find("type must be number, but is null"),
              std::string::npos);

    // Without timestamps, filter and expansion settings do nothing.
    json seen;
    ScopedRaytracerPlugin plugin([&](RequestSatelliteRaytracerEvent e) { seen = json(e.cfg); e.raytracers.push_back(std::make_shared<FixedRaytracer>(json(), 0)); });
    get_satellite_raytracer({{"type", "x"}, {"timefilter", {{"type", "simple"}}}, {"interpolate_timestamps", 4}});
    EXPECT_FALSE(seen.contains("timestamps"));
    get_satellite_raytracer({{"type", "x"}, {"timestamps", list}, {"timefilter", {{"type", "simple"}, {"scan_time", 1}, {"max_diff", 100}}}});
    EXPECT_EQ(seen["timestamps"], json({T, T + 1, T + 2, T + 3, -1}));
}

TEST(TimestampTreatment, ExpansionGivesEveryLineOfAScanATime)
{
    struct Case
    {
        int count;
        std::vector<double> out;
    };
    for (const Case &c : std::vector<Case>{
             {2, {99.5, 100, -1, -1, 101.5, 102}},
             // an odd count keeps one time per line: the scan stays aligned with the image
             {3, {99.5, 100, 100.5, -1, -1, -1, 101.5, 102, 102.5}},
             {1, {100, -1, 102}},
             {0, {}},
             {-3, {}},
         })
    {
        std::vector<double> list = {100, -1, 102};
        json cfg = {{"interpolate_timestamps", c.count}, {"interpolate_timestamps_scantime", 0.5}};
        try_interpolate_timestamps(list, cfg);
        EXPECT_EQ(list, c.out) << c.count;
    }
    std::vector<double> list = {100, 101};
    json missing = {{"interpolate_timestamps", 2}};
    EXPECT_NE(error_of([&] { try_interpolate_timestamps(list, missing); }).find("type must be number, but is null"), std::string::npos);
    // A count from a damaged description must not allocate without bound.
    json huge = {{"interpolate_timestamps", 2000000000}, {"interpolate_timestamps_scantime", 0.5}};
    EXPECT_EQ(error_of([&] { try_interpolate_timestamps(list, huge); }), "Cannot expand 2 timestamps to 2000000000 lines each!");
}
