// The map-projection library against PROJ: every reference row forward and inverse (all six
// types, both hemispheres, poles, the antimeridian, points beyond limbs and horizons), the
// pixel mapping, UTM zones, the JSON form and the set-up failures.

#include "projection/proj/proj.h"
#include "projection/proj/proj_types.h"
#include "projection/projection.h"
#include "vector_tables.h"

#include "support/error_text.h"
#include "support/timing.h"

#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::json;
using namespace projection_test;

namespace
{
    // One reference table: a projection description and the rows computed for it.
    struct Table
    {
        std::string name;
        json cfg;
        json k0; // null, or the k0 the JSON form cannot carry
        std::vector<CsvRow> rows;
    };

    std::vector<Table> allTables()
    {
        std::vector<Table> tables;
        const json manifest = readJson(dataPath("proj/projections.json"));
        // c is const, and the JSON library's const operator[] needs the key to exist, so each
        // manifest entry must carry all four keys, with record_k0_set_by_hand null where it does
        // not apply.
        for (const json &c : manifest["configs"])
            tables.push_back({c["name"], c["projection_cfg"], c["record_k0_set_by_hand"], readCsv(dataPath(c["file"]))});
        return tables;
    }

    // Builds a ready projection from a table's description. With the default arguments the results
    // stay in projected units, the form in which the tables store x and y.
    proj::projection_t setUp(const Table &t, double offset_x = 0, double offset_y = 0, double scalar_x = 1, double scalar_y = 1)
    {
        proj::projection_t p;
        proj::from_json(t.cfg, p);
        // k0 has to be set between from_json and projection_setup, so that setup already sees the
        // value.
        if (!t.k0.is_null())
            p.k0 = t.k0.get<double>();
        // These four are overwritten even when the caller gives no arguments, so offsets and
        // scalars in the description have no effect on the tests that use this helper.
        p.offset_x = offset_x;
        p.offset_y = offset_y;
        p.scalar_x = scalar_x;
        p.scalar_y = scalar_y;
        EXPECT_FALSE(proj::projection_setup(&p)) << t.name;
        return p;
    }

    // Longitudes compared on the circle: the antimeridian may come out as +180 or -180.
    double longitudeDifference(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

    // Checks one inverse conversion against its row. The ASSERT leaves only this helper, so the
    // caller's loop goes on to the next row.
    void expectInverse(const proj::projection_t &p, const CsvRow &row, double px, double py, const std::string &where)
    {
        double lon = 0, lat = 0;
        const bool failed = proj::projection_perform_inv(&p, px, py, &lon, &lat);
        // The library returns true on failure while inv_ok is 0 on failure, so the two must agree.
        // A row that is expected to fail is therefore tested too, and ends at the return below.
        ASSERT_EQ(failed, row.number("inv_ok") == 0) << where;
        if (failed)
            return;
        // 1e-9 degrees of latitude is about a tenth of a millimetre on the ground.
        EXPECT_NEAR(lat, row.number("inv_lat_deg"), 1e-9) << where;
        EXPECT_GE(lon, -180.0) << where;
        EXPECT_LE(lon, 180.0) << where;
        // Longitude loses its meaning at a pole, so within 0.0001 degrees of one only the latitude
        // and the longitude's range are checked.
        if (std::fabs(row.number("inv_lat_deg")) <= 89.9999)
        {
            EXPECT_LE(longitudeDifference(lon, row.number("inv_lon_deg")), 1e-9) << where;
        }
    }
} // namespace

TEST(ProjLibrary, EveryReferenceRowForwardAndInverse)
{
    int checked = 0;
    for (const Table &t : allTables())
    {
        const proj::projection_t p = setUp(t);
        // The equirectangular type yields degrees and the others metres, which decides the
        // tolerance below.
        const bool degrees = t.cfg["type"] == "equirec";
        const bool utm = t.cfg["type"] == "utm";
        for (const CsvRow &row : t.rows)
        {
            const std::string where = t.name + " " + row.text("kind") + " " + row.text("lon_deg") + "," + row.text("lat_deg") + " " +
                                      row.text("x") + "," + row.text("y") + " (" + row.text("note") + ")";
            if (row.text("kind") == "fwd")
            {
                double x = 0, y = 0;
                const bool failed = proj::projection_perform_fwd(&p, row.number("lon_deg"), row.number("lat_deg"), &x, &y);
                ASSERT_EQ(failed, row.number("fwd_ok") == 0) << where;
                checked++;
                // A failed forward row has no position to convert back, so the inverse step is
                // skipped as well.
                if (failed)
                    continue;
                // The order-6 series loses a little far from the central meridian.
                const double far_from_meridian = utm && longitudeDifference(row.number("lon_deg"), p.lon0 * 57.29577951308232) > 45;
                // In metres the limits are a micrometre normally and a tenth of a millimetre for
                // UTM more than 45 degrees from its meridian.
                double tolerance = degrees ? 1e-9 : (far_from_meridian ? 1e-4 : 1e-6);
                // The relative term takes over for very large coordinates, where a double cannot
                // hold the absolute tolerance: 1e-14 * x exceeds 1e-6 once x is above 1e8.
                EXPECT_NEAR(x, row.number("x"), std::max(tolerance, 1e-14 * std::fabs(row.number("x")))) << where;
                EXPECT_NEAR(y, row.number("y"), std::max(tolerance, 1e-14 * std::fabs(row.number("y")))) << where;
            }
            // Any row with an x is also converted back, including those that are not forward rows.
            // The input is the reference position and not the forward result, so an error in one
            // direction cannot cancel one in the other.
            if (!row.empty("x"))
            {
                expectInverse(p, row, row.number("x"), row.number("y"), where);
                checked++;
            }
        }
    }
    // Forward and inverse checks are counted separately; the floor catches tables that load empty
    // or short, for which the loops would pass unnoticed.
    EXPECT_GT(checked, 5000);
}

TEST(ProjLibrary, PixelMappingAppliesOffsetsAndScalars)
{
    // A north-up image: pixel = (projected - offset) / scalar, and back.
    for (const Table &t : allTables())
    {
        // sy is negative because rows grow southwards, and 1.5 times sx in size, so a mix-up of
        // the two scalars changes the result.
        const double ox = t.cfg["type"] == "equirec" ? -180.0 : -2.5e6, oy = t.cfg["type"] == "equirec" ? 90.0 : 3.5e6;
        const double sx = t.cfg["type"] == "equirec" ? 0.1 : 1000.0, sy = -sx * 1.5;
        const proj::projection_t p = setUp(t, ox, oy, sx, sy);
        int n = 0;
        for (const CsvRow &row : t.rows)
        {
            // n++ comes last in the condition, so only usable forward rows count towards the limit
            // of 40 per table.
            if (row.text("kind") != "fwd" || row.number("fwd_ok") == 0 || n++ >= 40)
                continue;
            const std::string where = t.name + " " + row.text("lon_deg") + "," + row.text("lat_deg");
            double px = 0, py = 0;
            ASSERT_FALSE(proj::projection_perform_fwd(&p, row.number("lon_deg"), row.number("lat_deg"), &px, &py)) << where;
            // For the equirectangular type, longitude 0 gives (0 + 180) / 0.1 = 1800 and latitude
            // 45 gives (45 - 90) / -0.15 = 300.
            EXPECT_NEAR(px, (row.number("x") - ox) / sx, 1e-6 + 1e-14 * std::fabs(px)) << where;
            EXPECT_NEAR(py, (row.number("y") - oy) / sy, 1e-6 + 1e-14 * std::fabs(py)) << where;
            expectInverse(p, row, (row.number("x") - ox) / sx, (row.number("y") - oy) / sy, where);
        }
    }
}

TEST(ProjLibrary, UtmZoneComesFromTheCentralLongitude)
{
    const std::map<std::string, Table> by_name = [] {
        std::map<std::string, Table> m;
        for (Table &t : allTables())
            m[t.name] = t;
        return m;
    }();
    // Zones are 6 degrees wide counting from -180, and zone z has its meridian at 6 * z - 183. So
    // 9.5 gives floor(189.5 / 6) + 1 = 32 with meridian 9. Longitude 180 would come out as 61 by
    // that rule and must be held at 60.
    struct Case
    {
        double lon0;
        int zone;
        double central_meridian;
        const char *table;
    } cases[] = {{0, 31, 3, "utm_31N"}, {-180, 1, -177, "utm_1N"}, {180, 60, 177, "utm_60N"}, {9.5, 32, 9, "utm_32N"}};
    for (const Case &c : cases)
    {
        proj::projection_t p;
        proj::from_json({{"type", "utm"}, {"lon0", c.lon0}}, p);
        // -1 means that no zone was given; from_json leaves it so, and the set-up replaces it.
        EXPECT_EQ(p.zone, -1);
        ASSERT_FALSE(proj::projection_setup(&p));
        EXPECT_EQ(p.zone, c.zone) << c.lon0;
        // Set-up also moves lon0 from the requested longitude to the zone's meridian. The field is
        // in radians, hence the factor 180 / pi.
        EXPECT_NEAR(p.lon0 * 57.29577951308232, c.central_meridian, 1e-12);
        EXPECT_EQ(p.x0, 500000);
        EXPECT_EQ(p.k0, 0.9996);

        // ... and then gives the numbers of that zone's table.
        const Table &t = by_name.at(c.table);
        for (const CsvRow &row : t.rows)
        {
            if (row.text("kind") != "fwd" || row.number("fwd_ok") == 0)
                continue;
            double x, y;
            ASSERT_FALSE(proj::projection_perform_fwd(&p, row.number("lon_deg"), row.number("lat_deg"), &x, &y));
            // Looser than the tables' usual micrometre because these rows are not sorted by
            // distance from the meridian, and the far ones need 1e-4.
            EXPECT_NEAR(x, row.number("x"), 1e-4);
            EXPECT_NEAR(y, row.number("y"), 1e-4);
        }

        // After setup the description names the zone and its meridian explicitly.
        json out = json::object();
        proj::to_json(out, p);
        EXPECT_EQ(out["zone"], c.zone);
        EXPECT_NEAR(out["lon0"].get<double>(), c.central_meridian, 1e-9);
    }

    // Southern zones: false northing 10000000 m; the equator on the central meridian lies
    // at easting 500000 m.
    proj::projection_t south;
    proj::from_json({{"type", "utm"}, {"zone", 33}, {"south", true}}, south);
    ASSERT_FALSE(proj::projection_setup(&south));
    EXPECT_EQ(south.y0, 10000000);
    double x, y;
    // Zone 33 has its meridian at 6 * 33 - 183 = 15, so longitude 15 on the equator must give
    // exactly the false easting and northing.
    ASSERT_FALSE(proj::projection_perform_fwd(&south, 15, 0, &x, &y));
    EXPECT_NEAR(x, 500000, 1e-6);
    EXPECT_NEAR(y, 10000000, 1e-6);
}

TEST(ProjLibrary, SpecialPointsOfTheAspects)
{
    // Polar stereographic: the pole itself is the origin.
    proj::projection_t north;
    proj::from_json({{"type", "stereo"}, {"lat0", 90}}, north);
    ASSERT_FALSE(proj::projection_setup(&north));
    // Starting from 1 shows that the zeros below were written by the call and not left over.
    double x = 1, y = 1;
    ASSERT_FALSE(proj::projection_perform_fwd(&north, 30, 90, &x, &y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);

    // Tilted perspective: the centre pixel is (lon0, lat0).
    proj::projection_t tpers;
    proj::from_json({{"type", "tpers"}, {"altitude", 800000.0}, {"tilt", 30}, {"azimuth", 45}, {"lon0", 10}, {"lat0", 45}}, tpers);
    ASSERT_FALSE(proj::projection_setup(&tpers));
    double lon, lat;
    // Tilt and azimuth are both non-zero here, and still must not move the centre.
    ASSERT_FALSE(proj::projection_perform_inv(&tpers, 0, 0, &lon, &lat));
    EXPECT_NEAR(lon, 10, 1e-12);
    EXPECT_NEAR(lat, 45, 1e-12);
    EXPECT_EQ(tpers.es, 0); // the perspective is spherical

    // Forward longitudes are not reduced; inverse ones are.
    proj::projection_t eq;
    proj::from_json({{"type", "equirec"}}, eq);
    ASSERT_FALSE(proj::projection_setup(&eq));
    ASSERT_FALSE(proj::projection_perform_fwd(&eq, 200, 10, &x, &y));
    EXPECT_DOUBLE_EQ(x, 200);
    // 200 lies outside -180 to 180 and comes back as 200 - 360 = -160.
    ASSERT_FALSE(proj::projection_perform_inv(&eq, 200, 10, &lon, &lat));
    EXPECT_DOUBLE_EQ(lon, -160);
}

TEST(ProjLibrary, SetupRefusesWhatItCannotUse)
{
    // An unknown type, a geostationary altitude that is zero, negative or absent, and a
    // perspective altitude that is zero or enormous.
    const json refused[] = {
        {{"type", "nosuch"}},
        {{"type", "geos"}, {"altitude", 0}},
        {{"type", "geos"}, {"altitude", -5}},
        {{"type", "geos"}},
        {{"type", "tpers"}, {"altitude", 0}},
        {{"type", "tpers"}, {"altitude", 6378137.0 * 2e10}},
    };
    for (const json &cfg : refused)
    {
        proj::projection_t p;
        // from_json accepts all of these without throwing; the refusal comes from
        // projection_setup.
        proj::from_json(cfg, p);
        EXPECT_TRUE(proj::projection_setup(&p)) << cfg;
        // A refused record keeps no parameters, and both conversions must then report failure
        // instead of using them.
        EXPECT_EQ(p.params, nullptr) << cfg;
        double x = 7, y = 7;
        EXPECT_TRUE(proj::projection_perform_fwd(&p, 1, 1, &x, &y)) << cfg;
        EXPECT_TRUE(proj::projection_perform_inv(&p, 1, 1, &x, &y)) << cfg;
    }

    // A record filled but never set up converts nothing (and does not crash).
    proj::projection_t unset;
    proj::from_json({{"type", "stereo"}, {"lat0", 50}}, unset);
    double x, y;
    EXPECT_TRUE(proj::projection_perform_fwd(&unset, 1, 1, &x, &y));
    EXPECT_TRUE(proj::projection_perform_inv(&unset, 1, 1, &x, &y));

    // The equirectangular and web Mercator types need no ellipsoid; the ellipsoidal ones
    // refuse a sphere.
    proj::projection_t sphere;
    proj::from_json({{"type", "stereo"}}, sphere);
    ASSERT_FALSE(proj::projection_setup(&sphere));
    // The ordinary set-up has just succeeded, so clearing es is the only thing that can cause the
    // refusal. The type's own set-up is called directly to test it with that value.
    sphere.es = 0;
    EXPECT_TRUE(proj::projection_stereo_setup(&sphere));
}

TEST(ProjLibrary, CraftedScalarsGiveNoPlaceAndNeverHang)
{
    // A description from a file may carry absurd scalars: the inverse must answer at once.
    for (double scalar : {1e300, (double)INFINITY, (double)NAN})
    {
        proj::projection_t p;
        proj::from_json({{"type", "equirec"}, {"scalar_x", scalar}}, p);
        // Set-up accepts even infinite and NaN scalars, so the conversion itself has to deal with
        // them.
        ASSERT_FALSE(proj::projection_setup(&p));
        test_support::ThreadCpuTimer cpu; // processor time: load does not inflate it
        double lon = 0, lat = 0;
        // Pixel 1e3 times 1e300 is a longitude of about 1e303 degrees. Taking off 360 at a time
        // would never end, because 360 is lost in rounding at that size, so the reduction must not
        // depend on the number of turns.
        const bool failed = proj::projection_perform_inv(&p, 1e3, 0, &lon, &lat);
        EXPECT_LT(cpu.seconds(), 5.0);
        // A finite scalar still has to give a longitude in range, however meaningless; an infinite
        // or NaN one must be reported as a failure.
        if (std::isfinite(scalar))
        {
            EXPECT_FALSE(failed);
            EXPECT_GE(lon, -180);
            EXPECT_LE(lon, 180);
        }
        else
            EXPECT_TRUE(failed) << scalar;
    }
}

TEST(ProjLibrary, JsonForm)
{
    // Stereographic and perspective convenience form: centred on a point.
    proj::projection_t st;
    // center_lon wins over the lon0 of 99. The offsets put the point in the middle of the image:
    // half of 100 pixels at scale 2 gives -100, and half of 80 gives 80.
    proj::from_json({{"type", "stereo"}, {"center_lon", 10}, {"center_lat", 50}, {"scale", 2}, {"width", 100}, {"height", 80}, {"lon0", 99}}, st);
    EXPECT_EQ(st.type, proj::ProjType_Stereographic);
    EXPECT_DOUBLE_EQ(st.lon0 * 57.29577951308232, 10);
    EXPECT_DOUBLE_EQ(st.lat0 * 57.29577951308232, 50);
    EXPECT_EQ(st.scalar_x, 2);
    EXPECT_EQ(st.scalar_y, -2);
    EXPECT_EQ(st.offset_x, -100);
    EXPECT_EQ(st.offset_y, 80);

    // UTM convenience form adds a given northing offset; the zone stays automatic.
    proj::projection_t utm;
    // Half of 40 pixels at scale 10 is 200, plus the given 500 makes 700.
    proj::from_json({{"type", "utm"}, {"scale", 10}, {"width", 20}, {"height", 40}, {"offset_y", 500}}, utm);
    EXPECT_EQ(utm.offset_y, 700);
    EXPECT_EQ(utm.offset_x, -100);
    EXPECT_EQ(utm.scalar_x, 10);
    EXPECT_EQ(utm.scalar_y, -10);
    EXPECT_EQ(utm.zone, -1);

    // Writing: only what differs from the defaults, plus the type's own keys.
    proj::projection_t eq;
    eq.type = proj::ProjType_Equirectangular;
    json out = json::object();
    proj::to_json(out, eq);
    EXPECT_EQ(out, json({{"type", "equirec"}}));

    // None of these goes through projection_setup, so writing must work on a record that has only
    // been read.
    const json round[] = {
        {{"type", "geos"}, {"altitude", 35786023.0}, {"sweep_x", true}, {"lon0", -75.0}, {"offset_x", -5e6}, {"scalar_y", -3000.0}},
        {{"type", "tpers"}, {"altitude", 800000.0}, {"tilt", 30.0}, {"azimuth", 45.0}, {"lat0", 45.0}},
        {{"type", "utm"}, {"zone", 33}, {"south", true}, {"offset_y", 7e6}},
        {{"type", "webmerc"}, {"scalar_x", 1000.0}},
    };
    for (const json &cfg : round)
    {
        proj::projection_t p;
        proj::from_json(cfg, p);
        json back = json::object();
        proj::to_json(back, p);
        // Equal sizes together with the check of each key mean that nothing was added and nothing
        // lost.
        EXPECT_EQ(back.size(), cfg.size()) << back;
        for (auto &[key, value] : cfg.items())
        {
            // Angles are held in radians, so a float may return with a rounding error; booleans,
            // strings and integers must match exactly.
            if (value.is_number_float())
                EXPECT_NEAR(back[key].get<double>(), value.get<double>(), 1e-9) << key;
            else
                EXPECT_EQ(back[key], value) << key;
        }
    }

    // Malformed descriptions: the JSON library's type errors.
    using test_support::error_of;
    proj::projection_t p;
    // A missing type is reported as null and not as a missing key.
    EXPECT_NE(error_of([&] { proj::from_json(json::object(), p); }).find("type must be string, but is null"), std::string::npos);
    EXPECT_NE(error_of([&] { proj::from_json({{"type", 3}}, p); }).find("type must be string, but is number"), std::string::npos);
    EXPECT_NE(error_of([&] { proj::from_json({{"type", "geos"}, {"altitude", true}}, p); }).find("type must be number, but is boolean"),
              std::string::npos);
    EXPECT_NE(error_of([&] { proj::from_json(json::array(), p); }).find("type must be string"), std::string::npos);
}

TEST(ProjLibrary, ImageProjectionUsesTheLibrary)
{
    corvane::projection::Projection projection;
    // Unlike the library functions, this from_json returns true on success, while forward and
    // inverse still return true on failure.
    ASSERT_TRUE(projection.from_json({{"type", "equirec"}, {"width", 360}, {"height", 180}, {"offset_x", -180}, {"offset_y", 90}, {"scalar_x", 1}, {"scalar_y", -1}}));
    geodetic::geodetic_coords_t pos;
    ASSERT_FALSE(projection.inverse(0, 0, pos, nullptr, true));
    EXPECT_DOUBLE_EQ(pos.lat, 90);
    EXPECT_DOUBLE_EQ(pos.lon, -180);
    double x, y;
    // The coordinates take latitude first. Latitude 0 and longitude 0 fall on column (0 + 180) / 1
    // and row (0 - 90) / -1.
    ASSERT_FALSE(projection.forward(geodetic::geodetic_coords_t(0, 0, 0), x, y, true));
    EXPECT_DOUBLE_EQ(x, 180);
    EXPECT_DOUBLE_EQ(y, 90);

    // Stereographic centred on Europe: a round trip through the pixels.
    ASSERT_TRUE(projection.from_json({{"type", "stereo"}, {"center_lon", 10}, {"center_lat", 50}, {"scale", 5000}, {"width", 800}, {"height", 600}}));
    ASSERT_FALSE(projection.forward(geodetic::geodetic_coords_t(48.1, 11.6, 0), x, y, true));
    // The inverse takes the unrounded pixel position, so the round trip can be held to 1e-9
    // degrees.
    ASSERT_FALSE(projection.inverse(x, y, pos, nullptr, true));
    EXPECT_NEAR(pos.lat, 48.1, 1e-9);
    EXPECT_NEAR(pos.lon, 11.6, 1e-9);

    corvane::projection::Projection none;
    EXPECT_FALSE(none.from_json({{"type", "nosuch"}, {"width", 1}, {"height", 1}}));
    // The last argument chooses how a failure is reported: false returns true, while true throws
    // an error that names the type.
    EXPECT_TRUE(none.forward(pos, x, y, false));
    EXPECT_NE(test_support::error_of([&] { none.forward(pos, x, y, true); }).find("Invalid forward projection type! nosuch"), std::string::npos);
}
