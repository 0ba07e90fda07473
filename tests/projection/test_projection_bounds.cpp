// The automatic mode of the projection view: bounds of standard and raytraced layers (poles
// and the antimeridian included), target descriptions tuned to them, and clamped sizes.

#include "handlers/projection/projection_bounds.h"
#include "image/meta.h"
#include "projection/projection.h"

#include "support/log_capture.h"

#include <cmath>
#include <gtest/gtest.h>

using nlohmann::json;
using namespace corvane;
using corvane::handlers::ProjBounds;

namespace
{
    ProjBounds boundsOf(const json &cfg, size_t width = 400, size_t height = 200)
    {
        image::Image layer(8, width, height, 1);
        image::set_metadata_proj_cfg(layer, cfg);
        const ProjBounds b = handlers::determineProjectionBounds(layer);
        EXPECT_EQ(image::get_metadata_proj_cfg(layer), cfg); // the layer is left as it was
        return b;
    }

    void expectBounds(const ProjBounds &b, double min_lon, double max_lon, double min_lat, double max_lat, const std::string &what)
    {
        EXPECT_TRUE(b.valid) << what;
        EXPECT_NEAR(b.min_lon, min_lon, 1e-9) << what;
        EXPECT_NEAR(b.max_lon, max_lon, 1e-9) << what;
        EXPECT_NEAR(b.min_lat, min_lat, 1e-9) << what;
        EXPECT_NEAR(b.max_lat, max_lat, 1e-9) << what;
    }

    json gcpLines(int lines)
    {
        json gcps = json::array();
        for (int y = 0; y < lines; y++)
            for (int x : {0, 9})
                gcps.push_back({{"x", x}, {"y", y}, {"lat", 40 + y}, {"lon", 5 + x}});
        return {{"type", "gcps_timestamps_line"}, {"gcp_cnt", gcps.size()}, {"gcps", gcps}, {"gcp_spacing_x", 100}, {"gcp_spacing_y", 1}};
    }
} // namespace

TEST(ProjectionBounds, LayersOfEveryKind)
{
    // An equirectangular layer: its corners, a degree more round.
    expectBounds(boundsOf({{"type", "equirec"}, {"offset_x", -9.0}, {"offset_y", 59.0}, {"scalar_x", 0.095}, {"scalar_y", -0.095}}), -10, 30, 39, 60,
                 "equirec");
    expectBounds(boundsOf({{"type", "geos"}, {"lon0", 0.0}, {"altitude", 35786023.0}, {"scalar_x", 3000.0}, {"scalar_y", -3000.0}}), -91, 91, -90, 90,
                 "geos");
    // Across the antimeridian: all longitudes, not a range the wrong way round.
    expectBounds(boundsOf({{"type", "equirec"}, {"offset_x", 170.0}, {"offset_y", 10.0}, {"scalar_x", 0.05}, {"scalar_y", -0.05}}), -180, 180, -1, 11,
                 "antimeridian");
    // A polar map holding the pole reaches it, all the way round.
    const ProjBounds polar = boundsOf({{"type", "stereo"}, {"center_lon", 0.0}, {"center_lat", 90.0}, {"scale", 10000.0}, {"width", 400}, {"height", 400}},
                                      400, 400);
    EXPECT_TRUE(polar.valid);
    EXPECT_EQ(polar.max_lat, 90);
    EXPECT_EQ(polar.min_lon, -180);
    EXPECT_EQ(polar.max_lon, 180);
    EXPECT_NEAR(polar.min_lat, 64.5, 1.0); // the corners, 2828 km of map from the pole

    // Raytraced layers: over their ground control points, valid from three on.
    expectBounds(boundsOf(gcpLines(3), 10, 3), 4, 15, 39, 43, "three lines");
    EXPECT_FALSE(boundsOf(gcpLines(1), 10, 1).valid);

    // Nothing to go on.
    image::Image bare(8, 10, 10, 1);
    EXPECT_FALSE(handlers::determineProjectionBounds(bare).valid);
    test_support::LogCapture log;
    EXPECT_FALSE(boundsOf({{"type", "nosuch"}}).valid);
    EXPECT_TRUE(log.contains("Could not get Bounds! "));
}

TEST(ProjectionBounds, TargetsTunedToTheBounds)
{
    ProjBounds b;
    b.min_lon = -10, b.max_lon = 30, b.min_lat = 40, b.max_lat = 60, b.valid = true;

    json sized = {{"type", "equirec"}, {"width", 2048}, {"height", 1024}};
    handlers::tryAutoTuneProjection(b, sized);
    EXPECT_EQ(sized["offset_x"], -10.0);
    EXPECT_EQ(sized["offset_y"], 60.0);
    EXPECT_EQ(sized["scalar_x"], 0.01953125);
    EXPECT_EQ(sized["scalar_y"], -0.01953125);
    EXPECT_EQ(sized["width"], 2048);

    json scaled = {{"type", "equirec"}, {"scale_x", 0.02}, {"scale_y", 0.02}};
    handlers::tryAutoTuneProjection(b, scaled);
    EXPECT_EQ(scaled["width"], 2000);
    EXPECT_EQ(scaled["height"], 1000);
    json defaults = {{"type", "equirec"}};
    handlers::tryAutoTuneProjection(b, defaults);
    EXPECT_EQ(defaults["width"], 2500);
    EXPECT_EQ(defaults["height"], 1250);

    // Stereographic, as the editor writes it (its centre form would override the tuning) and
    // at a requested scale: both centred on the bounds and covering them. Bounds all the way
    // round a pole or across the antimeridian (the corners on one meridian) were made a map
    // one pixel wide, and bounds wider than half the circle were centred on their far side.
    // The whole Earth, whose point opposite the centre no map reaches, is made of the Earth
    // within 160 degrees of its centre, not refused as needing larger scales.
    struct StereoCase
    {
        const char *name;
        double min_lon, max_lon, min_lat, max_lat;
        bool whole_earth = false;
    };
    const StereoCase stereo_cases[] = {
        {"Europe", -10, 30, 40, 60},
        {"all round the north pole", -180, 180, 81, 90},
        {"all round the south pole", -180, 180, -90, -79},
        {"a band across the antimeridian", -180, 180, -1, 21},
        {"wider than half the circle", -150, 150, 10, 40},
        {"the whole Earth", -180, 180, -90, 90, true},
    };
    for (const StereoCase &sc : stereo_cases)
        for (json cfg : {json{{"type", "stereo"}, {"center_lon", 100.0}, {"center_lat", -30.0}, {"scale", 1.0}, {"width", 600}, {"height", 500}},
                         json{{"type", "stereo"}, {"scale_x", 5000.0}, {"scale_y", 5000.0}}})
        {
            SCOPED_TRACE(sc.name);
            ProjBounds sb;
            sb.min_lon = sc.min_lon, sb.max_lon = sc.max_lon, sb.min_lat = sc.min_lat, sb.max_lat = sc.max_lat, sb.valid = true;
            handlers::tryAutoTuneProjection(sb, cfg);
            projection::Projection p;
            ASSERT_TRUE(p.from_json(cfg)) << cfg;
            const double w = cfg["width"], h = cfg["height"];
            geodetic::geodetic_coords_t centre;
            ASSERT_FALSE(p.inverse(w / 2, h / 2, centre, nullptr, true));
            EXPECT_NEAR(centre.lat, cfg["lat0"].get<double>(), 1e-6);
            if (std::fabs(centre.lat) < 89.999)
                EXPECT_NEAR(centre.lon, cfg["lon0"].get<double>(), 1e-6);
            // Not a sliver: the map's sides are within a factor of the bounds' own shape.
            EXPECT_GT(std::min(w, h) * 20, std::max(w, h)) << cfg;
            for (int i = 0; i <= 4; i++)
                for (int j = 0; j <= 4; j++)
                {
                    const double lon = sc.min_lon + (sc.max_lon - sc.min_lon) * i / 4, lat = sc.min_lat + (sc.max_lat - sc.min_lat) * j / 4;
                    const double rad = 0.017453292519943295, lat0 = cfg["lat0"].get<double>() * rad, lon0 = cfg["lon0"].get<double>() * rad;
                    const double from_centre = std::acos(std::sin(lat0) * std::sin(lat * rad) + std::cos(lat0) * std::cos(lat * rad) * std::cos(lon * rad - lon0)) / rad;
                    if (sc.whole_earth && from_centre > 160)
                        continue;
                    EXPECT_LT(from_centre, 160) << lon << " " << lat;
                    double x, y;
                    ASSERT_FALSE(p.forward(geodetic::geodetic_coords_t(lat, lon, 0), x, y, true)) << lon << " " << lat;
                    EXPECT_TRUE(x >= -1e-6 && x <= w + 1e-6 && y >= -1e-6 && y <= h + 1e-6) << cfg << " " << lon << " " << lat;
                }
        }

    // Other types stay as they are.
    json utm = {{"type", "utm"}, {"zone", 33}};
    const json before = utm;
    handlers::tryAutoTuneProjection(b, utm);
    EXPECT_EQ(utm, before);
}

// Where a stereographic target is centred and how large it is made, against numpy and pyproj
// (tests/data/projection/make_auto_stereo_targets.py prints these rows). Ordinary bounds are
// centred on the mean of their four corners; those were moved to the mean of a grid over the
// bounds (Europe from latitude 51.744 to 50.646), which only bounds half the circle wide or
// wider need: there the corners' mean is a pole or the far side. Bounds all the way round
// are centred on their pole.
TEST(ProjectionBounds, StereographicTargetsCentredAndSizedToTheirBounds)
{
    struct Row
    {
        const char *name;
        double min_lon, max_lon, min_lat, max_lat;
        double lon0, lat0;
        double extent_x, extent_y; // metres from the centre, along each axis
        int width, height;         // at the default 2400 m a pixel
    };
    const Row rows[] = {
        {"Europe", -10, 30, 40, 60, 10.000000000, 51.744371582, 1714917.787, 1309517.888, 1430, 1092},
        {"the Atlantic to Asia", -30, 60, -10, 70, 15.000000000, 39.231520484, 6194972.585, 5802610.428, 5163, 4836},
        {"Australia", 100, 140, -45, -10, 120.000000000, -28.985395567, 2267096.165, 2120217.126, 1890, 1767},
        {"half the circle", 0, 180, 10, 40, 90.000000000, 37.981437571, 11349226.462, 4629282.900, 9458, 3858},
        {"wider than half the circle", -150, 150, 10, 40, 0.000000000, 74.741799783, 10875375.432, 11740450.399, 9063, 9784},
        {"all round the north pole", -180, 180, 81, 90, 0.000000000, 90.000000000, 1007234.311, 1007234.311, 840, 840},
        {"all round the south pole", -180, 180, -90, -79, 0.000000000, -90.000000000, 1232268.984, 1232268.984, 1027, 1027},
    };
    for (const Row &r : rows)
    {
        SCOPED_TRACE(r.name);
        ProjBounds b;
        b.min_lon = r.min_lon, b.max_lon = r.max_lon, b.min_lat = r.min_lat, b.max_lat = r.max_lat, b.valid = true;

        json scaled = {{"type", "stereo"}};
        handlers::tryAutoTuneProjection(b, scaled);
        EXPECT_NEAR(scaled["lon0"].get<double>(), r.lon0, 1e-8);
        EXPECT_NEAR(scaled["lat0"].get<double>(), r.lat0, 1e-8);
        EXPECT_EQ(scaled["width"], r.width);
        EXPECT_EQ(scaled["height"], r.height);

        json sized = {{"type", "stereo"}, {"width", 600}, {"height", 500}};
        handlers::tryAutoTuneProjection(b, sized);
        EXPECT_NEAR(sized["lat0"].get<double>(), r.lat0, 1e-8);
        EXPECT_NEAR(sized["scalar_x"].get<double>() * 300, r.extent_x, 0.01);
        EXPECT_NEAR(-sized["scalar_y"].get<double>() * 250, r.extent_y, 0.01);
    }
}

TEST(ProjectionBounds, ComputedSizesAreAtLeastOnePixel)
{
    // A size no image side holds, or no number at all, is refused rather than drawn as one
    // blank pixel that would pass for a map.
    struct Case
    {
        double v;
        int size;
        bool warns;
        const char *refusal; // empty: the size is taken
    };
    const Case cases[] = {
        {0.5, 1, true, ""},
        {1.0, 1, false, ""},
        {2047.9, 2047, false, ""},
        {2147483646.5, 2147483646, false, ""},
        {NAN, 0, false, "a map whose width from the automatic scales is not a number"},
        {INFINITY, 0, false, "a map of width inf pixels from the automatic scales: a side holds at most 2147483646 pixels"},
        {1e12, 0, false, "a map of width 1e+12 pixels from the automatic scales: a side holds at most 2147483646 pixels"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.v);
        test_support::LogCapture log;
        if (*c.refusal)
        {
            try
            {
                handlers::clampProjectionSize(c.v, "width");
                ADD_FAILURE() << "taken";
            }
            catch (const std::exception &e)
            {
                EXPECT_EQ(std::string(e.what()).rfind(c.refusal, 0), 0u) << e.what();
            }
        }
        else
            EXPECT_EQ(handlers::clampProjectionSize(c.v, "width"), c.size);
        EXPECT_EQ(log.contains("The scale is likely too coarse for the covered area."), c.warns);
    }
}
