/*
 * Compares the geodetic conversions, geodesics and look angles, and the orbit kit's frame
 * conversions, with outside tools, known values and round trips. The tool-based tests format their
 * cases as text lines, run the tool and match result rows to cases by index, so the row count is
 * asserted before a row is read. The tools work in metres and degrees, while much of the tested
 * code uses kilometres and radians, hence the factors of 1000 and the RAD_TO_DEG conversions.
 * Directions and longitudes that may wrap are compared round the circle, not by plain subtraction.
 */
#include "common/geodetic/geodetic.h"
#include "libs/predict/predict.h"

#include "support/numeric_tool.h"
#include "support/timing.h"

#include <gtest/gtest.h>

#include <cmath>

// Reference values come from GeographicLib's command-line tools (Karney's algorithms),
// run on the same inputs.

namespace
{
    using geodetic::geodetic_coords_t;
    using test_support::fmt;
    using test_support::runNumericTool;

    constexpr double PI = 3.14159265358979323846;

    // fmod keeps the sign of its input, so a negative remainder is moved up by one turn: -90
    // becomes 270.
    double wrapDeg(double d)
    {
        d = std::fmod(d, 360.0);
        return d < 0 ? d + 360.0 : d;
    }
    // Shortest distance between two directions, from 0 to 180. For 359 and 1 it is 358 + 540 =
    // 898, which leaves 178 after fmod, then -2, so 2. The 540 keeps the fmod input from going
    // negative as long as a - b is at least -540. A NaN stays NaN and fails the comparisons made
    // with the result.
    double angleDiffDeg(double a, double b)
    {
        double d = std::fmod(a - b + 540.0, 360.0) - 180.0;
        return std::fabs(d);
    }

    TEST(Geodetic, TypesConvertOnceAndPrintDegrees)
    {
        geodetic_coords_t p(45, -90, 1.5);
        p.toRads();
        EXPECT_TRUE(p.is_radians);
        EXPECT_DOUBLE_EQ(p.lat, PI / 4);
        // The first call changed p itself and set is_radians, so this one must do nothing. A
        // second scaling would turn PI / 4 into about 0.0137.
        geodetic_coords_t again = p.toRads();
        EXPECT_DOUBLE_EQ(again.lat, PI / 4);
        EXPECT_DOUBLE_EQ(again.lon, -PI / 2);
        EXPECT_EQ(p.str(), "Lat: 45.000000, Lon: -90.000000, Alt: 1.500000");
        EXPECT_TRUE(p.is_radians); // printing does not convert
        // The same rule in the other direction: the second toDegs in the chain finds degrees and
        // leaves them alone.
        p.toDegs().toDegs();
        EXPECT_DOUBLE_EQ(p.lon, -90);

        geodetic::euler_coords_t e(1, -2, 180);
        EXPECT_EQ(e.str(), "Roll: 1.000000, Pitch: -2.000000, Yaw: 180.000000");
        e.toRads();
        // Repeated on purpose, as a second scaling would spoil the yaw of PI checked next.
        e.toRads();
        EXPECT_DOUBLE_EQ(e.yaw, PI);
        EXPECT_EQ(e.str(), "Roll: 1.000000, Pitch: -2.000000, Yaw: 180.000000");
    }

    struct Point
    {
        // Degrees, and kilometres above the ellipsoid. A negative height lies below it.
        double lat, lon, alt_km;
    };

    // Covers both poles, a point just beside one, the equator, a longitude close to 180, a height
    // below the ellipsoid, and orbital heights up to 35786 km.
    const Point cartesian_cases[] = {
        {0, 0, 0},          {90, 0, 0},        {-90, 45, 0},        {45, 10, 0},        {-33.8688, 151.2093, 0.058},
        {64.1466, -21.9426, 0.1}, {51.4779, -0.0015, 8.8}, {-77.85, 166.67, 3.0}, {10, 179.999, -0.4}, {89.9999, -120, 1},
        {45, 10, 800},      {-60, -100, 830},  {0, 75, 35786},
    };

    TEST(Geodetic, CartesianConversionsMatchCartConvert)
    {
        std::vector<std::string> forward_in, reverse_in;
        for (auto &c : cartesian_cases)
            forward_in.push_back(fmt(c.lat) + " " + fmt(c.lon) + " " + fmt(c.alt_km * 1000));
        auto xyz_ref = runNumericTool("CartConvert -p 9", forward_in);
        ASSERT_EQ(xyz_ref.size(), std::size(cartesian_cases));
        // The way back starts from the tool's own Cartesian values, not from lla2xyz, so an error
        // in one direction cannot cancel an error in the other.
        for (auto &r : xyz_ref)
            reverse_in.push_back(fmt(r[0]) + " " + fmt(r[1]) + " " + fmt(r[2]));
        auto lla_ref = runNumericTool("CartConvert -r -p 9", reverse_in);
        ASSERT_EQ(lla_ref.size(), std::size(cartesian_cases));

        for (size_t i = 0; i < std::size(cartesian_cases); i++)
        {
            auto &c = cartesian_cases[i];
            geodetic::vector v;
            // The case is in degrees and is converted first. The result is in kilometres, and the
            // tolerance of 1e-8 km is a hundredth of a millimetre.
            geodetic::lla2xyz(geodetic_coords_t(c.lat, c.lon, c.alt_km).toRads(), v);
            EXPECT_NEAR(v.x, xyz_ref[i][0] / 1000, 1e-8) << i;
            EXPECT_NEAR(v.y, xyz_ref[i][1] / 1000, 1e-8) << i;
            EXPECT_NEAR(v.z, xyz_ref[i][2] / 1000, 1e-8) << i;

            // Bowring's single step is exact to well below a millimetre near the ground;
            // its latitude error and the radial altitude definition grow with height.
            geodetic_coords_t back;
            geodetic::xyz2lla({xyz_ref[i][0] / 1000, xyz_ref[i][1] / 1000, xyz_ref[i][2] / 1000}, back);
            EXPECT_TRUE(back.is_radians);
            // On the ground 1e-7 degrees is about a centimetre and 1e-11 degrees about a
            // micrometre.
            bool high = c.alt_km > 100;
            EXPECT_NEAR(back.lat * geodetic::RAD_TO_DEG, lla_ref[i][0], high ? 1e-7 : 1e-11) << i;
            // Longitude loses its meaning at a pole, where x and y are close to zero. This leaves
            // out both poles and the 89.9999 case.
            if (std::fabs(c.lat) < 89.99)
            {
                EXPECT_NEAR(angleDiffDeg(back.lon * geodetic::RAD_TO_DEG, lla_ref[i][1]), 0, 1e-11) << i;
            }
            // The altitude is radial (centre distance minus the ellipsoid's), which departs
            // from the height along the normal by millimetres per kilometre of height.
            EXPECT_NEAR(back.alt, lla_ref[i][2] / 1000, 1e-6 + 2e-5 * std::fabs(c.alt_km)) << i;
        }

        geodetic::vector v;
        // The fourth argument marks the angles as radians already. The two points lie on the
        // ellipsoid's axes, so x is the equatorial radius and, in the second call, z is the polar
        // one.
        geodetic::lla2xyz(geodetic_coords_t(0, 0, 0, true), v);
        EXPECT_DOUBLE_EQ(v.x, 6378.137);
        geodetic::lla2xyz(geodetic_coords_t(PI / 2, 0, 0, true), v);
        EXPECT_DOUBLE_EQ(v.z, 6356.752314245179);
    }

    struct Pair
    {
        double lat1, lon1, lat2, lon2;
    };

    TEST(Geodetic, InverseGeodesicsMatchGeodSolve)
    {
        // The pairs include a path over the pole (89, 0 to 89, 180), one across the date line
        // (179.5 to -179.5) and some very short ones.
        const Pair cases[] = {
            {40, -75, 51, 0},          {-33.9, 151.2, 51.5, -0.1}, {0, 0, 0, 1},            {0, 0, 0, 90},
            {10, 179.5, -10, -179.5},  {89, 0, 89, 180},           {-45, 30, -45.0001, 30.0001}, {35, 139, 35.000001, 139},
            {60, 10, 60, 11},           {-80, -170, 75, 100},
            // on one meridian, both ways
            {10, 20, 50, 20},          {50, 20, 10, 20},
            // from the poles, as distances of ground control points to them are measured
            {-90, 0, -60, -120},       {90, 0, 45, 170},           {-90, 0, -89.999, 179}, {90, 0, -89, 10},
        };
        std::vector<std::string> in;
        for (auto &c : cases)
            in.push_back(fmt(c.lat1) + " " + fmt(c.lon1) + " " + fmt(c.lat2) + " " + fmt(c.lon2));
        auto ref = runNumericTool("GeodSolve -i -p 9", in);
        ASSERT_EQ(ref.size(), std::size(cases));

        for (size_t i = 0; i < std::size(cases); i++)
        {
            auto &c = cases[i];
            // Points go in as degrees, yet both azimuths come back in radians and the distance in
            // kilometres. The last argument is the convergence tolerance.
            auto g = geodetic::vincentys_inverse(geodetic_coords_t(c.lat1, c.lon1, 0), geodetic_coords_t(c.lat2, c.lon2, 0), 1e-13);
            EXPECT_NEAR(g.distance, ref[i][2] / 1000, 1e-6) << i; // kilometres, to a millimetre
            // Under a metre, a tiny position error swings the azimuth widely. The pair 0.000001
            // degrees apart is only about 0.11 m long, so just its distance is compared.
            if (g.distance > 1e-3)
            {
                EXPECT_LT(angleDiffDeg(g.azimuth * geodetic::RAD_TO_DEG, ref[i][0]), 1e-7) << i;
                // The tool reports the heading of travel on arrival, while reverse_azimuth looks
                // back to the start, so the two differ by half a turn.
                EXPECT_LT(angleDiffDeg(g.reverse_azimuth * geodetic::RAD_TO_DEG, ref[i][1] + 180), 1e-7) << i;
            }
            // Azimuths must lie in the half-open range from 0 to 2 PI, so north is 0 and not a
            // full turn.
            EXPECT_GE(g.azimuth, 0);
            EXPECT_LT(g.azimuth, 2 * PI);
            EXPECT_GE(g.reverse_azimuth, 0);
            EXPECT_LT(g.reverse_azimuth, 2 * PI);
        }

        // Coinciding points have no direction and can lead to a division of zero by zero. The
        // distance must still be exactly 0, not NaN.
        auto same = geodetic::vincentys_inverse(geodetic_coords_t(12, 34, 0), geodetic_coords_t(12, 34, 0), 1e-13);
        EXPECT_EQ(same.distance, 0);
    }

    // Destinations all round one start point: the direct solution must land where
    // GeographicLib does, and the inverse must give the azimuth back in every quadrant.
    TEST(Geodetic, FullCircleOfAzimuthsBothWays)
    {
        // The last start is there for the wraps: 0.1 degrees of longitude at the equator is about
        // 11 km, so 40 km eastward crosses the date line, and 40 km southward crosses the equator.
        struct Start
        {
            double lat, lon, distance_km;
        } starts[] = {{40, -75, 1000}, {-65, 120, 250}, {0, 0, 5000}, {0.001, 179.9, 40}};
        for (auto &s : starts)
        {
            std::vector<std::string> in;
            std::vector<double> azimuths;
            // Sixteen directions, the four cardinal ones among them. 22.5 is exact in binary, so
            // the sum gathers no rounding error and the loop ends cleanly before 360.
            for (double az = 0; az < 360; az += 22.5)
            {
                azimuths.push_back(az);
                in.push_back(fmt(s.lat) + " " + fmt(s.lon) + " " + fmt(az) + " " + fmt(s.distance_km * 1000));
            }
            auto ref = runNumericTool("GeodSolve -p 9", in);
            ASSERT_EQ(ref.size(), azimuths.size());
            for (size_t i = 0; i < azimuths.size(); i++)
            {
                double rev;
                // Azimuth in radians and distance in kilometres. The azimuth at the far end is
                // returned through rev.
                geodetic_coords_t end = geodetic::vincentys_forward(geodetic_coords_t(s.lat, s.lon, 7), azimuths[i] * geodetic::DEG_TO_RAD,
                                                                    s.distance_km, rev, 1e-13);
                EXPECT_TRUE(end.is_radians);
                // The height plays no part in the geodesic and is carried over from the start
                // point unchanged.
                EXPECT_EQ(end.alt, 7);
                EXPECT_NEAR(end.lat * geodetic::RAD_TO_DEG, ref[i][0], 1e-8) << s.lat << " az " << azimuths[i];
                EXPECT_LT(angleDiffDeg(end.lon * geodetic::RAD_TO_DEG, ref[i][1]), 1e-8) << s.lat << " az " << azimuths[i];
                // No half turn is added here: rev is the heading on arrival, the opposite sense to
                // the reverse_azimuth of vincentys_inverse. Code that swaps one function for the
                // other must allow for that.
                EXPECT_LT(angleDiffDeg(rev * geodetic::RAD_TO_DEG, ref[i][2]), 1e-7) << s.lat << " az " << azimuths[i];

                // Starts from the tool's end point rather than from end, so that the inverse is
                // tested independently of the direct solution.
                auto g = geodetic::vincentys_inverse(geodetic_coords_t(s.lat, s.lon, 0), geodetic_coords_t(ref[i][0], ref[i][1], 0), 1e-13);
                EXPECT_NEAR(g.distance, s.distance_km, 1e-6) << s.lat << " az " << azimuths[i];
                EXPECT_LT(angleDiffDeg(g.azimuth * geodetic::RAD_TO_DEG, azimuths[i]), 1e-7) << s.lat << " az " << azimuths[i];
            }
        }
    }

    TEST(Geodetic, AzimuthElevationMatchLocalCartesianFrame)
    {
        struct Case
        {
            Point observer, target;
        } cases[] = {
            {{40, -75, 0.1}, {40, -75, 10.1}},     // straight above
            {{40, -75, 0}, {40.5, -75, 0}},       // north
            {{40, -75, 0}, {40, -74.5, 0}},       // east
            {{40, -75, 0}, {39.5, -75, 0}},       // south
            {{40, -75, 0}, {40, -75.5, 0}},       // west
            {{40, -75, 0}, {40.3, -74.6, 12}},    // north-east, up
            {{40, -75, 0}, {39.6, -74.7, 0}},     // south-east, below the horizon
            {{-33, 18, 0.2}, {-34, 17, 400}},     // south-west, a satellite
            {{-33, 18, 0.2}, {-32, 17.1, 800}},   // north-west
            {{70, 179.9, 0}, {70.1, -179.8, 5}},  // across the date line
        };
        for (auto &c : cases)
        {
            // The observer is the origin of the local frame and is given on the command line, so
            // each case needs its own run.
            auto ref = runNumericTool("CartConvert -p 9 -l " + fmt(c.observer.lat) + " " + fmt(c.observer.lon) + " " + fmt(c.observer.alt_km * 1000),
                                      {fmt(c.target.lat) + " " + fmt(c.target.lon) + " " + fmt(c.target.alt_km * 1000)});
            ASSERT_EQ(ref.size(), 1u);
            // East, north and up from the observer, in metres.
            double e = ref[0][0], n = ref[0][1], u = ref[0][2];
            double range = std::sqrt(e * e + n * n + u * u);

            // Heights go in as kilometres, but the range comes back in metres and both angles in
            // degrees, unlike the geodesic functions with their kilometres and radians.
            auto r = geodetic::calc_azel(geodetic_coords_t(c.observer.lat, c.observer.lon, c.observer.alt_km),
                                         geodetic_coords_t(c.target.lat, c.target.lon, c.target.alt_km));
            EXPECT_NEAR(r.range, range, 1e-5) << c.target.lat;
            EXPECT_NEAR(r.el, std::asin(u / range) * geodetic::RAD_TO_DEG, 1e-9) << c.target.lat;
            // With the target straight above there is no horizontal direction to compare, so the
            // azimuth is skipped when the offset is under a millimetre.
            if (std::hypot(e, n) > 1e-3)
            {
                // Azimuth runs clockwise from north, hence atan2(e, n) with east first: a target
                // due east has n near 0 and gives about 90. wrapDeg brings the western half from
                // negative values to 180 and above.
                EXPECT_LT(angleDiffDeg(r.az, wrapDeg(std::atan2(e, n) * geodetic::RAD_TO_DEG)), 1e-9) << c.target.lat;
            }
            EXPECT_GE(r.az, 0);
            EXPECT_LT(r.az, 360);
        }

        auto up = geodetic::calc_azel(geodetic_coords_t(40, -75, 0.1), geodetic_coords_t(40, -75, 10.1));
        EXPECT_NEAR(up.el, 90, 1e-6);
        EXPECT_NEAR(up.range, 10000, 1e-6);
        // With no line between the points the elevation would be 0 / 0. The expected convention is
        // straight up at zero range.
        auto same = geodetic::calc_azel(geodetic_coords_t(1, 2, 3), geodetic_coords_t(1, 2, 3));
        EXPECT_EQ(same.el, 90);
        EXPECT_EQ(same.range, 0);
    }

    TEST(Geodetic, BadInputGivesNaNNotAHang)
    {
        // A NaN compares false with any tolerance, so a loop that waits for its change to become
        // small enough needs a limit of its own. The time check at the end covers all the calls
        // below.
        test_support::ThreadCpuTimer cpu;
        double rev = 0;
        auto end = geodetic::vincentys_forward(geodetic_coords_t(NAN, 0, 0), 1.0, 100, rev, 1e-13);
        EXPECT_TRUE(std::isnan(end.lat));
        end = geodetic::vincentys_forward(geodetic_coords_t(10, 20, 0), NAN, 100, rev, 1e-13);
        EXPECT_TRUE(std::isnan(end.lat));
        // The input is valid here, but failure to converge must also be reported as NaN instead of
        // passing off the last estimate as a result.
        end = geodetic::vincentys_forward(geodetic_coords_t(10, 20, 0), 1.0, 100, rev, 0.0); // unreachable tolerance
        EXPECT_TRUE(std::isnan(end.lat));
        auto g = geodetic::vincentys_inverse(geodetic_coords_t(NAN, 0, 0), geodetic_coords_t(1, 1, 0), 1e-13);
        EXPECT_TRUE(std::isnan(g.distance));
        geodetic_coords_t lla;
        geodetic::xyz2lla({NAN, 1, 1}, lla);
        EXPECT_TRUE(std::isnan(lla.lat));
        auto azel = geodetic::calc_azel(geodetic_coords_t(NAN, 0, 0), geodetic_coords_t(1, 1, 0));
        EXPECT_TRUE(std::isnan(azel.range));
        EXPECT_LT(cpu.seconds(), 1.0);
    }

    // The orbit kit's two conversions take different day counts; at one instant a ground
    // point must come back through both unchanged.
    TEST(Geodetic, KitTimeBasesAgree)
    {
        const double unix_times[] = {0, 315446400, 1700000000.25, 1893456000};
        const Point points[] = {{0, 0, 0}, {45, 200, 0.5}, {-70, 10, 800}, {89.5, 300, 0}};
        for (double t : unix_times)
            for (auto &p : points)
            {
                double day = predict_to_julian_double(t);
                geodetic_t g{p.lat * geodetic::DEG_TO_RAD, p.lon * geodetic::DEG_TO_RAD, p.alt_km, 0};
                double pos[3], vel[3];
                // This call takes the full Julian date, so the offset is added, while
                // Calculate_LatLonAlt below takes the bare day count. Mixing them up would turn
                // the Earth by a different angle and shift the longitude.
                Calculate_User_PosVel(day + PREDICT_JULIAN_OFFSET, &g, pos, vel);
                geodetic_t back;
                Calculate_LatLonAlt(day, pos, &back);
                EXPECT_NEAR(back.lat, g.lat, 1e-10) << t;
                // Some longitudes lie above 180, so the comparison must not depend on which range
                // the kit returns.
                EXPECT_LT(angleDiffDeg(back.lon * geodetic::RAD_TO_DEG, p.lon), 1e-8) << t;
                EXPECT_NEAR(back.alt, p.alt_km, 1e-6) << t;
            }
    }

    // Skyfield's ITRS-to-TEME rotation is an independent reference for the conversion of
    // an Earth-fixed ephemeris to the orbit kit's inertial frame.
    TEST(Geodetic, EarthFixedEphemerisMatchesSkyfield)
    {
        struct Case
        {
            double t, x, y, z, vx, vy, vz; // UNIX s, m, m/s
        } cases[] = {
            {1700000000.0, 6378137, 0, 0, 0, 0, 0},
            {1700000000.0, 7000e3, 100e3, -200e3, 10, 7400, 1200},
            {1600000123.5, -1e6, 2e6, 6.9e6, -7000, 200, 1000},
            {1893456000.0, 25298.4e3, 33731.2e3, 1000e3, 0, 0, 0},
            {946728000.0, 4e6, -3e6, 4.5e6, 1500, 6000, -3000},
        };
        std::vector<std::string> in;
        for (auto &c : cases)
            in.push_back(fmt(c.t) + " " + fmt(c.x) + " " + fmt(c.y) + " " + fmt(c.z) + " " + fmt(c.vx) + " " + fmt(c.vy) + " " + fmt(c.vz));
        auto ref = runNumericTool("/usr/bin/python3 " TESSARY_SOURCE_DIR "/tests/core/fixtures_services/teme_reference.py", in);
        ASSERT_EQ(ref.size(), std::size(cases));
        for (size_t i = 0; i < std::size(cases); i++)
        {
            auto &c = cases[i];
            // The function overwrites its arguments: metres and m/s go in, kilometres and km/s
            // come out. The copies keep the case itself intact.
            double x = c.x, y = c.y, z = c.z, vx = c.vx, vy = c.vy, vz = c.vz;
            ecef_epehem_to_eci(c.t, x, y, z, vx, vy, vz);
            // Metres, not millimetres: the geodetic round trip inside uses the radial altitude.
            double dp = std::sqrt(std::pow(x - ref[i][0], 2) + std::pow(y - ref[i][1], 2) + std::pow(z - ref[i][2], 2));
            double dv = std::sqrt(std::pow(vx - ref[i][3], 2) + std::pow(vy - ref[i][4], 2) + std::pow(vz - ref[i][5], 2));
            // That is 3 m in position, and 3 cm/s for the velocity below.
            EXPECT_LT(dp, 0.003) << i; // km
            EXPECT_LT(dv, 3e-5) << i;  // km/s
        }
    }

    TEST(Geodetic, EarthFixedEphemerisToInertial)
    {
        const double t = 1700000000.0;
        // The way back must use the same instant as the conversion, or the Earth's turn in between
        // would appear as a longitude error.
        const double day = predict_to_julian_double(t);
        struct Case
        {
            double x, y, z, vx, vy, vz; // m, m/s
        } cases[] = {
            {6378137, 0, 0, 0, 0, 0},                  // a fixed point on the equator
            {4e6, -3e6, 4.5e6, 0, 0, 0},
            {7000e3, 100e3, -200e3, 10, 7400, 1200},   // a moving satellite
            {-1e6, 2e6, 6.9e6, -7000, 200, 1000},
        };
        for (auto &c : cases)
        {
            double x = c.x, y = c.y, z = c.z, vx = c.vx, vy = c.vy, vz = c.vz;
            ecef_epehem_to_eci(t, x, y, z, vx, vy, vz);
            // A rotation keeps lengths, so the distance from the centre must survive the change of
            // frame.
            double r_in = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z) / 1000;
            EXPECT_NEAR(std::sqrt(x * x + y * y + z * z), r_in, 0.05) << c.x;
            EXPECT_NEAR(z, c.z / 1000, 0.05) << c.x; // a turn about the polar axis only

            // Back to Earth-fixed through the kit at the same instant.
            double pos[3] = {x, y, z};
            geodetic_t g;
            Calculate_LatLonAlt(day, pos, &g);
            geodetic_coords_t expected;
            geodetic::xyz2lla({c.x / 1000, c.y / 1000, c.z / 1000}, expected);
            EXPECT_NEAR(g.lat, expected.lat, 1e-8) << c.x;
            EXPECT_LT(angleDiffDeg(g.lon * geodetic::RAD_TO_DEG, expected.lon * geodetic::RAD_TO_DEG), 1e-7) << c.x;

            // Inertial velocity = Earth-fixed velocity turned + the Earth's rotation.
            double omega = 7.292115e-5;
            double rot_speed_sq = 0, fixed_speed = std::sqrt(c.vx * c.vx + c.vy * c.vy + c.vz * c.vz) / 1000;
            // The velocity that rotation gives a point at (x, y) is (-omega * y, omega * x, 0). On
            // the equator, 6378.137 km out, that is about 0.465 km/s.
            double ex = -omega * y, ey = omega * x;
            rot_speed_sq = ex * ex + ey * ey;
            // What remains is the Earth-fixed velocity seen along inertial axes. Its components
            // have turned, so only its length can be compared with the input.
            double dvx = vx - ex, dvy = vy - ey, dvz = vz;
            EXPECT_NEAR(std::sqrt(dvx * dvx + dvy * dvy + dvz * dvz), fixed_speed, 1e-4) << c.x;
            // A point at rest on the Earth has rotation as its whole inertial speed, which allows
            // a much tighter limit.
            if (fixed_speed == 0)
            {
                EXPECT_NEAR(std::sqrt(vx * vx + vy * vy + vz * vz), std::sqrt(rot_speed_sq), 1e-9) << c.x;
            }
        }
    }
} // namespace
