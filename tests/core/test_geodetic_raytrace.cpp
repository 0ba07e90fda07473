/*
 * Checks two functions that find where a satellite's line of sight meets the ellipsoid. The
 * RaytraceTest cases feed raytrace_to_earth with inertial states from a propagated orbit and judge
 * the hits by geometry in that same frame. The RaytraceOld cases give raytrace_to_earth_old a
 * geodetic satellite position and work in the Earth-fixed frame. Both functions return true for a
 * miss and false for a hit, hence the ASSERT_FALSE on good rays. The first returns degrees and the
 * older one radians.
 */
#include "common/geodetic/earth_raytrace.h"
#include "libs/predict/predict.h"

#include "support/numeric_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
    using geodetic::euler_coords_t;
    using geodetic::geodetic_coords_t;
    using test_support::fmt;

    constexpr double PI = 3.14159265358979323846;

    struct Vec
    {
        double x, y, z;
        Vec operator-(const Vec &o) const { return {x - o.x, y - o.y, z - o.z}; }
        double dot(const Vec &o) const { return x * o.x + y * o.y + z * o.z; }
        double norm() const { return std::sqrt(dot(*this)); }
    };
    // Rounding can push the cosine of two parallel vectors just past 1, where acos gives NaN, so
    // it is clamped first.
    double angleDeg(const Vec &a, const Vec &b) { return std::acos(std::clamp(a.dot(b) / (a.norm() * b.norm()), -1.0, 1.0)) * geodetic::RAD_TO_DEG; }

    // A sun-synchronous orbit at about 850 km, propagated by the orbit kit.
    class RaytraceTest : public ::testing::Test
    {
    protected:
        // Owned by the fixture: SetUp parses the elements for each test and TearDown releases
        // them.
        predict_orbital_elements_t *elements = nullptr;
        predict_position state{};
        double day = 0;

        void SetUp() override
        {
            elements = predict_parse_tle("1 33591U 09005A   24001.50000000  .00000100  00000-0  80000-4 0  9990",
                                         "2 33591  99.1900  50.0000 0014000 100.0000 260.0000 14.12500000 70000");
            // A fatal failure in SetUp keeps the test body from running, so the tests can use
            // elements without checking it.
            ASSERT_NE(elements, nullptr);
            // The epoch field 24001.5 in the elements is the same instant as 1704110400, so the
            // tests start 1234 s after epoch.
            propagateTo(predict_to_julian_double(1704110400.0 + 1234));
        }
        void TearDown() override { predict_destroy_orbital_elements(elements); }

        // Moves day and state together. They must stay a pair, because day sets how far the Earth
        // has turned under the inertial position in state.
        void propagateTo(double d)
        {
            day = d;
            ASSERT_EQ(predict_orbit(elements, &state, day), 0);
        }

        // Inertial position of a ground point (degrees) at the current time.
        Vec inertial(const geodetic_coords_t &p)
        {
            geodetic_t g{p.lat * geodetic::DEG_TO_RAD, p.lon * geodetic::DEG_TO_RAD, p.alt, 0};
            double pos[3], vel[3];
            // Gives kilometres in the frame of state.position, so the two can be subtracted to get
            // a ray. This call needs the full Julian date.
            Calculate_User_PosVel(day + PREDICT_JULIAN_OFFSET, &g, pos, vel);
            return {pos[0], pos[1], pos[2]};
        }
        Vec satellite() const { return {state.position[0], state.position[1], state.position[2]}; }
        Vec velocity() const { return {state.velocity[0], state.velocity[1], state.velocity[2]}; }
    };

    // Takes 0 to 360 and makes one correction at most: 200 becomes -160, while 180 stays as it is,
    // matching the range checked for out.lon.
    double wrap180(double deg) { return deg > 180 ? deg - 360 : deg; }

    TEST_F(RaytraceTest, NadirGivesTheSubSatellitePointRoundTheOrbit)
    {
        bool saw_western_longitude = false;
        // Twelve steps of nine minutes make 108 minutes. At 14.125 turns a day an orbit takes
        // about 102, so the whole orbit is covered.
        for (int step = 0; step < 12; step++)
        {
            propagateTo(day + 9.0 / 1440); // every nine minutes round the orbit
            geodetic_t below;
            Calculate_LatLonAlt(day, state.position, &below);

            geodetic_coords_t out;
            ASSERT_FALSE(geodetic::raytrace_to_earth(day, state.position, state.velocity, euler_coords_t(0, 0, 0), out)) << step;
            // The result is in degrees, so it is compared with the kit's radians after conversion.
            EXPECT_FALSE(out.is_radians);
            EXPECT_NEAR(out.lat, below.lat * geodetic::RAD_TO_DEG, 1e-9) << step;
            EXPECT_NEAR(out.lon, wrap180(below.lon * geodetic::RAD_TO_DEG), 1e-9) << step;
            EXPECT_GT(out.lon, -180);
            EXPECT_LE(out.lon, 180);
            EXPECT_NEAR(out.alt, 0, 1e-6) << step;
            saw_western_longitude = saw_western_longitude || out.lon < 0;
        }
        // A ground point east of 180 degrees comes back as a western longitude.
        EXPECT_TRUE(saw_western_longitude);
    }

    // Off-nadir rays: the ground point lies where the turned ray meets the ellipsoid. The
    // checks use only geometry: the angle from nadir, and which axis the turn kept fixed.
    TEST_F(RaytraceTest, RollAndPitchTurnTheRayAboutTheirAxes)
    {
        geodetic_coords_t nadir_point;
        ASSERT_FALSE(geodetic::raytrace_to_earth(day, state.position, state.velocity, euler_coords_t(0, 0, 0), nadir_point));
        const Vec sat = satellite(), vel = velocity();
        // The untilted ray is the baseline for the angles measured below.
        const Vec nadir = inertial(nadir_point) - sat;
        const Vec v_unit{vel.x / vel.norm(), vel.y / vel.norm(), vel.z / vel.norm()};

        struct Case
        {
            double roll, pitch;
        } cases[] = {{10, 0}, {-10, 0}, {45, 0}, {-55, 0}, {0, 20}, {0, -20}, {0, 50}};
        for (auto &c : cases)
        {
            geodetic_coords_t out;
            ASSERT_FALSE(geodetic::raytrace_to_earth(day, state.position, state.velocity, euler_coords_t(c.roll, c.pitch, 0), out))
                << c.roll << " " << c.pitch;
            EXPECT_NEAR(out.alt, 0, 1e-6);
            Vec ray = inertial(out) - sat;
            // Each case turns about one axis only, so the sum is simply the size of that turn. For
            // a combined roll and pitch it would be wrong.
            double off_nadir = std::fabs(c.roll) + std::fabs(c.pitch);
            // The velocity is not exactly square to the geodetic nadir, hence the margin.
            EXPECT_NEAR(angleDeg(ray, nadir), off_nadir, 0.3) << c.roll << " " << c.pitch;

            // How far the ray leans towards the velocity, as a cosine, less the lean that the
            // nadir ray already has. A pitch of 20 should make it positive and -20 negative, so
            // its product with the pitch is positive both times.
            double along = ray.dot(v_unit) / ray.norm() - nadir.dot(v_unit) / nadir.norm();
            if (c.pitch == 0)
                EXPECT_NEAR(along, 0, 1e-9) << c.roll; // a roll keeps the along-track component
            else
                EXPECT_GT(along * c.pitch, 0) << c.pitch; // a positive pitch looks ahead
        }

        // Equal rolls either way land symmetrically about the ground track.
        geodetic_coords_t left, right;
        ASSERT_FALSE(geodetic::raytrace_to_earth(day, state.position, state.velocity, euler_coords_t(30, 0, 0), left));
        ASSERT_FALSE(geodetic::raytrace_to_earth(day, state.position, state.velocity, euler_coords_t(-30, 0, 0), right));
        double dl = geodetic::vincentys_inverse(nadir_point, left).distance;
        double dr = geodetic::vincentys_inverse(nadir_point, right).distance;
        // From about 850 km up, 30 degrees reaches roughly 850 * tan(30) = 490 km on flat ground,
        // so 400 rules out a turn that was ignored or too small.
        EXPECT_GT(dl, 400);
        EXPECT_NEAR(dl / dr, 1.0, 0.01);
        // Attitude in radians is taken as such.
        geodetic_coords_t in_radians;
        // PI / 6 is the same 30 degrees as for left, so both must hit the same point.
        ASSERT_FALSE(geodetic::raytrace_to_earth(day, state.position, state.velocity, euler_coords_t(PI / 6, 0, 0, true), in_radians));
        EXPECT_NEAR(in_radians.lat, left.lat, 1e-9);
        EXPECT_NEAR(in_radians.lon, left.lon, 1e-9);
    }

    TEST_F(RaytraceTest, RaysPastOrAwayFromTheEarthMiss)
    {
        // Values that no ray here produces, so a miss that writes to its output is noticed.
        const geodetic_coords_t sentinel(12.5, -7.25, 3.0);
        // Seen from about 850 km, the limb is near asin(6378 / 7228) = 62 degrees from nadir. A
        // tilt of 70 or 75 therefore passes the Earth, while the 55 used in the test above still
        // hits. The larger turns point away from it, where the line meets the Earth only behind
        // the satellite.
        struct Case
        {
            euler_coords_t pointing;
            const char *what;
        } cases[] = {
            {euler_coords_t(70, 0, 0), "beside the limb"},
            {euler_coords_t(0, -75, 0), "far behind"},
            {euler_coords_t(0, 180, 0), "straight up"},
            {euler_coords_t(180, 0, 30), "rolled over"},
        };
        for (auto &c : cases)
        {
            geodetic_coords_t out = sentinel;
            EXPECT_TRUE(geodetic::raytrace_to_earth(day, state.position, state.velocity, c.pointing, out)) << c.what;
            EXPECT_EQ(out.lat, sentinel.lat) << c.what;
            EXPECT_EQ(out.lon, sentinel.lon) << c.what;
            EXPECT_EQ(out.alt, sentinel.alt) << c.what;
        }

        // A NaN in the position or the attitude must be reported as a miss, not as a hit with NaN
        // coordinates.
        double bad_position[3] = {NAN, 0, 0};
        geodetic_coords_t out = sentinel;
        EXPECT_TRUE(geodetic::raytrace_to_earth(day, bad_position, state.velocity, euler_coords_t(0, 0, 0), out));
        EXPECT_TRUE(geodetic::raytrace_to_earth(day, state.position, state.velocity, euler_coords_t(NAN, 0, 0), out));
    }

    // The older form looks along the geocentric nadir in the Earth-fixed frame.
    TEST(RaytraceOld, GeocentricNadirMatchesCartConvert)
    {
        struct Case
        {
            double lat, lon, alt_km;
        } cases[] = {{0, 0, 800}, {45, 10, 800}, {-60, -100, 830}, {80, 170, 35786}, {-5, 200, 500}};
        for (auto &c : cases)
        {
            // Where the line to the centre meets the ellipsoid, and its geodetic position.
            auto xyz = test_support::runNumericTool("CartConvert -p 9", {fmt(c.lat) + " " + fmt(c.lon) + " " + fmt(c.alt_km * 1000)});
            ASSERT_EQ(xyz.size(), 1u);
            double a = geodetic::WGS84_A * 1000, b = geodetic::WGS84_B * 1000;
            double X = xyz[0][0], Y = xyz[0][1], Z = xyz[0][2];
            // Scales the satellite's vector so that it satisfies the ellipsoid equation. At 800 km
            // above the equator k is 6378.137 / 7178.137, about 0.889.
            double k = 1 / std::sqrt((X * X + Y * Y) / (a * a) + Z * Z / (b * b));
            auto ground = test_support::runNumericTool("CartConvert -r -p 9", {fmt(k * X) + " " + fmt(k * Y) + " " + fmt(k * Z)});
            ASSERT_EQ(ground.size(), 1u);

            // Starts from values that are wrong for each case, so the altitude of 0 and the
            // radians flag must come from the call.
            geodetic_coords_t out(99, 99, 99);
            ASSERT_FALSE(geodetic::raytrace_to_earth_old(geodetic_coords_t(c.lat, c.lon, c.alt_km), euler_coords_t(), out)) << c.lat;
            EXPECT_TRUE(out.is_radians);
            EXPECT_EQ(out.alt, 0);
            EXPECT_NEAR(out.lat * geodetic::RAD_TO_DEG, ground[0][0], 1e-8) << c.lat;
            // Signed difference round the circle, so 200 and -160 count as equal.
            double dlon = std::fmod(out.lon * geodetic::RAD_TO_DEG - ground[0][1] + 540, 360) - 180;
            EXPECT_NEAR(dlon, 0, 1e-8) << c.lat;
        }
    }

    TEST(RaytraceOld, AttitudeTiltsFromNadirAndMisses)
    {
        const geodetic_coords_t sat(30, 40, 800);
        geodetic::vector s;
        // toRads changes its object, so it works on a copy and sat stays in degrees for the calls
        // below.
        geodetic::lla2xyz(geodetic_coords_t(sat).toRads(), s);
        struct Case
        {
            double roll, pitch, yaw;
        } cases[] = {{20, 0, 0}, {0, 20, 0}, {-30, 10, 0}, {15, -25, 60}, {40, 0, 90}};
        for (auto &c : cases)
        {
            geodetic_coords_t out;
            ASSERT_FALSE(geodetic::raytrace_to_earth_old(sat, euler_coords_t(c.roll, c.pitch, c.yaw), out));
            geodetic::vector g;
            geodetic::lla2xyz(out, g);
            Vec ray{g.x - s.x, g.y - s.y, g.z - s.z}, down{-s.x, -s.y, -s.z};
            // Roll and pitch turn about perpendicular axes, so the cosines of their angles
            // multiply: -30 and 10 give 0.866 * 0.985 = 0.853, about 31.5 degrees. Yaw turns about
            // the nadir line and drops out, so the case 40, 0, 90 expects 40.
            double expected = std::acos(std::cos(c.pitch * geodetic::DEG_TO_RAD) * std::cos(c.roll * geodetic::DEG_TO_RAD)) * geodetic::RAD_TO_DEG;
            EXPECT_NEAR(angleDeg(ray, down), expected, 1e-6) << c.roll << " " << c.pitch << " " << c.yaw;
            // The ground point lies on the ellipsoid.
            EXPECT_NEAR(g.x * g.x / (geodetic::WGS84_A * geodetic::WGS84_A) + g.y * g.y / (geodetic::WGS84_A * geodetic::WGS84_A) +
                            g.z * g.z / (geodetic::WGS84_B * geodetic::WGS84_B),
                        1.0, 1e-9);
        }

        const geodetic_coords_t sentinel(1, 2, 3, true);
        // Past the limb, straight up and an undefined attitude: each must return true and leave
        // the latitude and longitude alone.
        for (euler_coords_t miss : {euler_coords_t(80, 0, 0), euler_coords_t(0, 180, 0), euler_coords_t(NAN, 0, 0)})
        {
            geodetic_coords_t out = sentinel;
            EXPECT_TRUE(geodetic::raytrace_to_earth_old(sat, miss, out)) << miss.str();
            EXPECT_EQ(out.lat, 1);
            EXPECT_EQ(out.lon, 2);
        }
        geodetic_coords_t out = sentinel;
        EXPECT_TRUE(geodetic::raytrace_to_earth_old(geodetic_coords_t(NAN, 0, 800), euler_coords_t(), out));
        // From inside the Earth there is no forward ground point either.
        EXPECT_TRUE(geodetic::raytrace_to_earth_old(geodetic_coords_t(0, 0, -100), euler_coords_t(), out));
    }
} // namespace
