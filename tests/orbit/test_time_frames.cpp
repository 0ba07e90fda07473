/*
 * Checks the library's time scale, sidereal angle and conversions between ground points and
 * inertial positions. The tests use known dates, published angles and round trips, so they need no
 * reference file. Two time arguments occur: a day count from the end of 1979, and a full Julian
 * date, which is the day count plus PREDICT_JULIAN_OFFSET.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "libs/predict/predict.h"

namespace
{
    constexpr double kDeg = 0.017453292519943295;

    TEST(OrbitTime, DayCountStartsAtLastDayOf1979)
    {
        // 1979-12-31 00:00:00 UTC is UNIX second 315446400 (date -u -d 1979-12-31 +%s).
        EXPECT_DOUBLE_EQ(predict_to_julian_double(315446400.0), 0.0);
        EXPECT_DOUBLE_EQ(predict_to_julian_double(315446400.0 + 86400.0 * 1.5), 1.5);
        // The UNIX epoch lies 315446400 / 86400 = 3651 days before day zero, so the offset must be
        // 2440587.5 + 3651 = 2444238.5.
        EXPECT_DOUBLE_EQ(predict_to_julian_double(0.0) + PREDICT_JULIAN_OFFSET, 2440587.5);
    }

    TEST(OrbitTime, WholeSecondsSurviveTheRoundTripAndFractionsAreDropped)
    {
        // Days held in a double cannot represent most seconds exactly, so a plain truncation on
        // the way back could lose one. The last value also exceeds a signed 32-bit time.
        for (time_t t : {(time_t)0, (time_t)315446400, (time_t)1700000000, (time_t)1700000001, (time_t)2145916799, (time_t)4102444800})
            EXPECT_EQ(predict_from_julian(predict_to_julian(t)), t) << t;
        EXPECT_EQ(predict_from_julian(predict_to_julian_double(1700000000.75)), (time_t)1700000000);
        // Even 0.999 must be dropped, so any allowance for rounding error has to stay below a
        // millisecond.
        EXPECT_EQ(predict_from_julian(predict_to_julian_double(1700000000.999)), (time_t)1700000000);
    }

    // Julian days begin at noon, hence the -0.5 in the first date: 12:14 is just 14 minutes past
    // 2448855.0.
    TEST(OrbitFrames, SiderealAngleMatchesPublishedExample)
    {
        // Vallado, Fundamentals of Astrodynamics, example 3-5: 1992-08-20 12:14 UT1,
        // GMST = 152.578787886 degrees.
        EXPECT_NEAR(predict_gmst(2448855.0 + 12.0 / 24.0 + 14.0 / 1440.0 - 0.5) / kDeg, 152.578787886, 1e-6);
        // J2000.0: 280.46061837 degrees (IAU 1982 expression at its epoch).
        EXPECT_NEAR(predict_gmst(2451545.0) / kDeg, 280.46061837, 1e-6);
    }

    TEST(OrbitFrames, GroundPointRoundTripsThroughBothConversionsAtOneInstant)
    {
        struct Point
        {
            double lat_deg, lon_deg, alt_km;
        };
        // Covers both hemispheres, a pole and a point close to the other, longitudes near 0 and at
        // 180, and a height below the ellipsoid.
        const Point points[] = {
            {0, 0, 0}, {52.5, 13.4, 0.05}, {-33.9, 151.2, 0.0}, {89.9999, 45, 1.0}, {-90, 0, 0},
            {10, 359.5, 800.0}, {-45, 200, 35786.0}, {60, 180, -0.4},
        };
        for (double unix_time : {0.0, 1e9, 1718000000.25})
        {
            double t = predict_to_julian_double(unix_time);
            for (const Point &p : points)
            {
                geodetic_t in{p.lat_deg * kDeg, p.lon_deg * kDeg, p.alt_km, 0};
                double pos[3], vel[3];
                // This call takes the full Julian date while Calculate_LatLonAlt takes the day
                // count. Mixing them up would use another sidereal angle and shift the longitude.
                Calculate_User_PosVel(t + PREDICT_JULIAN_OFFSET, &in, pos, vel);
                geodetic_t out{};
                Calculate_LatLonAlt(t, pos, &out);
                EXPECT_NEAR(out.lat, in.lat, 1e-10) << p.lat_deg << " " << p.lon_deg;
                // At a pole the distance from the axis vanishes and longitude loses its meaning,
                // so it is compared only away from there.
                if (std::fabs(p.lat_deg) < 89.99)
                {
                    // Keeps a result just below 2 pi from counting as a full turn away from 0.
                    double dlon = std::remainder(out.lon - in.lon, 2 * M_PI);
                    EXPECT_NEAR(dlon, 0.0, 1e-12) << p.lat_deg << " " << p.lon_deg;
                }
                EXPECT_GE(out.lon, 0.0);
                EXPECT_LT(out.lon, 2 * M_PI);
                EXPECT_NEAR(out.alt, p.alt_km, 1e-6) << p.lat_deg << " " << p.lon_deg;
                // The velocity is the Earth's rotation: perpendicular to the axis, |w x r|.
                double rxy = std::hypot(pos[0], pos[1]);
                // Rotation rate times distance from the axis: on the equator 7.292115e-5 *
                // 6378.137 is about 0.465 km/s.
                EXPECT_NEAR(std::hypot(vel[0], vel[1]), 7.292115e-5 * rxy, 1e-12);
                EXPECT_EQ(vel[2], 0.0);
            }
        }
    }

    TEST(OrbitFrames, EquatorAndPoleHaveTheEllipsoidRadii)
    {
        double t = 100.0;
        geodetic_t eq{0, 0, 0, 0};
        double pos[3], vel[3];
        Calculate_User_PosVel(t + PREDICT_JULIAN_OFFSET, &eq, pos, vel);
        EXPECT_NEAR(std::hypot(pos[0], pos[1]), 6378.137, 1e-9);
        // The point at longitude 0 sits at the sidereal angle in the inertial frame.
        EXPECT_NEAR(std::remainder(std::atan2(pos[1], pos[0]) - predict_gmst(t + PREDICT_JULIAN_OFFSET), 2 * M_PI), 0.0, 1e-12);
        geodetic_t pole{M_PI / 2, 0, 0, 0};
        Calculate_User_PosVel(t + PREDICT_JULIAN_OFFSET, &pole, pos, vel);
        // The polar radius follows from the equatorial one and the WGS-84 flattening: 6378.137 *
        // (1 - 1 / 298.257223563).
        EXPECT_NEAR(pos[2], 6356.752314245179, 1e-9);
    }
} // namespace
