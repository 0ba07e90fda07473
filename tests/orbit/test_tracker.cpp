/*
 * Tests the satellite tracker with JSON ephemerides and with element lines: interpolation between
 * points, conversion to a ground point, refusal of bad input and behaviour far from the epoch. The
 * ephemerides are small enough that the expected values can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/exception.h"
#include "db/tracker/satellite_tracker.h"

namespace
{
    // The axes get different values from the one x and vx, so a mix-up of components shows in the
    // checks.
    nlohmann::json point(double t, double x, double vx = 0)
    {
        return {{"timestamp", t}, {"x", x}, {"y", 7000.0 + x}, {"z", -x}, {"vx", vx}, {"vy", 2 * vx}, {"vz", 3 * vx}};
    }

    TEST(OrbitTracker, EphemerisIsInterpolatedAndExtendedLinearly)
    {
        nlohmann::json sorted = {point(0, 0, 1), point(10, 10, 2), point(20, 40, 4)};
        nlohmann::json shuffled = {point(20, 40, 4), point(0, 0, 1), point(10, 10, 2)};
        // Both trackers must give the same answers, so the order of points in the source must not
        // matter, just their timestamps.
        corvane::SatelliteTracker a(sorted), b(shuffled);
        struct Case
        {
            double t, x, vx;
        };
        // At 5 the values lie halfway between the first two points. Outside the data the nearest
        // segment is continued: at 25 the slope (40 - 10) / 10 = 3 gives 40 + 15 = 55, and the
        // velocity 4 + 0.2 * 5 = 5; at -5 the first segment gives -5 and 0.5.
        for (Case c : {Case{5, 5, 1.5}, Case{15, 25, 3}, Case{25, 55, 5}, Case{-5, -5, 0.5}, Case{10, 10, 2}})
        {
            for (auto *tr : {&a, &b})
            {
                predict_position p = tr->get_sat_position_at_raw(c.t);
                EXPECT_DOUBLE_EQ(p.position[0], c.x) << c.t;
                EXPECT_DOUBLE_EQ(p.position[1], 7000.0 + c.x) << c.t;
                EXPECT_DOUBLE_EQ(p.position[2], -c.x) << c.t;
                EXPECT_DOUBLE_EQ(p.velocity[0], c.vx) << c.t;
                EXPECT_DOUBLE_EQ(p.velocity[2], 3 * c.vx) << c.t;
                EXPECT_DOUBLE_EQ(p.time, predict_to_julian_double(c.t));
            }
        }
        // An object of points reads like an array.
        nlohmann::json object = {{"a", point(0, 0)}, {"b", point(10, 10)}};
        corvane::SatelliteTracker c(object);
        EXPECT_DOUBLE_EQ(c.get_sat_position_at_raw(5).position[0], 5.0);
    }

    TEST(OrbitTracker, EphemerisGeodeticPointUsesTheKitConversion)
    {
        // A point above the equator at the Greenwich meridian's sidereal angle.
        double t = 1704067200.0;
        double theta = predict_gmst(predict_to_julian_double(t) + PREDICT_JULIAN_OFFSET);
        double r = 6378.137 + 800.0;
        nlohmann::json eph = nlohmann::json::array();
        // Two identical positions around t make the interpolated one equal to them, which leaves
        // the geodetic conversion as the thing under test.
        for (double dt : {-10.0, 10.0})
            eph.push_back({{"timestamp", t + dt}, {"x", r * std::cos(theta)}, {"y", r * std::sin(theta)}, {"z", 0.0}, {"vx", 0}, {"vy", 0}, {"vz", 0}});
        corvane::SatelliteTracker tr(eph);
        geodetic::geodetic_coords_t g = tr.get_sat_position_at(t);
        EXPECT_NEAR(g.lat, 0.0, 1e-9);
        // A longitude a hair below 360 is as good as 0 here, and the remainder treats it so.
        EXPECT_NEAR(std::remainder(g.lon, 360.0), 0.0, 1e-6);
        EXPECT_NEAR(g.alt, 800.0, 1e-6);
    }

    TEST(OrbitTracker, BadSourcesAreRefused)
    {
        // The second point has no y, and the message checked below shows that the absent member is
        // read as null.
        nlohmann::json missing = {point(0, 0), {{"timestamp", 1.0}, {"x", 1.0}}};
        try
        {
            corvane::SatelliteTracker t(missing);
            FAIL() << "missing member accepted";
        }
        catch (const nlohmann::json::type_error &e)
        {
            EXPECT_NE(std::string(e.what()).find("type must be number, but is null"), std::string::npos) << e.what();
        }
        EXPECT_THROW(corvane::SatelliteTracker(nlohmann::json(5)), nlohmann::json::exception);
        EXPECT_THROW(corvane::SatelliteTracker(nlohmann::json("text")), nlohmann::json::exception);
        EXPECT_THROW(corvane::SatelliteTracker(nlohmann::json::array({1, 2})), nlohmann::json::exception);
        // A single point is well-formed JSON but spans no segment to interpolate, so the error is
        // the tracker's own type and not a JSON one.
        EXPECT_THROW(corvane::SatelliteTracker(nlohmann::json::array({point(0, 0)})), corvane::corvane_exception_t);
        EXPECT_THROW(corvane::SatelliteTracker(corvane::TLE{5, "X", "1 garbage", "2 garbage", 0}), corvane::corvane_exception_t);
    }

    TEST(OrbitTracker, FarFromEpochGivesNumbersOrNotANumberButNeverStops)
    {
        corvane::TLE iss{25544, "ISS", "1 25544U 98067A   24001.50000000  .00016717  00000-0  10270-3 0  9997",
                         "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537", 0};
        corvane::SatelliteTracker tr(iss);
        for (double t : {-1.0, 0.0, 1e9, 4e9, 1e12})
        {
            predict_position p = tr.get_sat_position_at_raw(t);
            // NaN is accepted only together with the decayed flag, and infinity not at all. The
            // times run from before 1970 to tens of thousands of years ahead.
            for (double v : {p.position[0], p.position[1], p.position[2], p.velocity[0]})
                EXPECT_TRUE(std::isfinite(v) || (std::isnan(v) && p.decayed != 0)) << t;
            (void)tr.get_sat_position_at(t);
        }
    }
} // namespace
