// Map overlays on an equirectangular and a polar stereographic image: lines and points land
// on the pixels the projection gives, one pixel wide, every segment of a line drawn and
// nothing drawn away from them; the GeoJSON rules for wrapping segments and the city
// selection.

#include "projection/map_drawer.h"
#include "projection/proj/proj.h"
#include "projection/shapefile.h"
#include "vector_tables.h"

#include "support/files.h"
#include "support/temp_dir.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>

using corvane::image::Image;
using nlohmann::json;
using namespace projection_test;

namespace
{
    // Three values match the three channels of MapImage; the single-channel images further down
    // are drawn with {1} instead.
    const std::vector<double> WHITE = {1, 1, 1};

    // A projection function on a map image described like any other.
    struct MapImage
    {
        proj::projection_t p;
        Image image;

        // The image has 8 bits and three channels. projection_setup returns true on failure, and a
        // failure here is only recorded, so the object still gets built and the test runs on.
        MapImage(const json &cfg, int width, int height) : image(8, width, height, 3)
        {
            proj::from_json(cfg, p);
            EXPECT_FALSE(proj::projection_setup(&p));
        }

        // The library returns true on failure, hence the negation, and takes lon before lat while
        // this helper takes lat first. The range is tested on the doubles, before any cast: -0.5
        // is rejected here, whereas (int) would turn it into column 0. x and y are compared only
        // once the projection has succeeded.
        bool pixelOf(double lat, double lon, double &x, double &y) const { return !proj::projection_perform_fwd(&p, lon, lat, &x, &y) && x >= 0 && y >= 0 && x < image.width() && y < image.height(); }

        map::ProjectionFunction function() const
        {
            // The lambda holds a pointer to this MapImage, so the object must outlive the function
            // it hands out. The drawer passes height before width, and the two checks catch a swap
            // on the 1440 by 720 image.
            return [this](double lat, double lon, int height, int width) -> std::pair<int, int> {
                EXPECT_EQ(height, (int)image.height());
                EXPECT_EQ(width, (int)image.width());
                double x, y;
                // A place that fails to project or falls outside the image is reported as -1, -1.
                if (!pixelOf(lat, lon, x, y))
                    return {-1, -1};
                return {(int)x, (int)y};
            };
        }

        // Coordinates outside the image count as not drawn, so callers may probe neighbours of
        // edge pixels. Only channel 0 is read.
        bool drawn(int x, int y) const { return x >= 0 && y >= 0 && x < (int)image.width() && y < (int)image.height() && image.get(0, x, y) != 0; }
        // Accepts a hit anywhere in the 3 by 3 block around the pixel, which leaves room for the
        // rounding choices of the line drawing.
        bool drawnNear(double x, double y) const
        {
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++)
                    if (drawn((int)x + dx, (int)y + dy))
                        return true;
            return false;
        }
        // Reads the first width * height values out of three times as many, so with the channels
        // stored one after another a white pixel counts once and not three times.
        size_t drawnCount() const
        {
            size_t n = 0;
            for (size_t i = 0; i < image.width() * image.height(); i++)
                n += image.get(i) != 0;
            return n;
        }
    };

    // A quarter of a degree per pixel, so 1440 by 720 pixels cover the globe: longitude 0 falls on
    // column (0 + 180) / 0.25 = 720 and latitude 10 on row (10 - 90) / -0.25 = 320.
    const json EQUIRECT = {{"type", "equirec"}, {"offset_x", -180}, {"offset_y", 90}, {"scalar_x", 0.25}, {"scalar_y", -0.25}};
    // Equatorial aspect on 0, 20: the test layers lie near the equator and the antimeridian.
    const json STEREO = {{"type", "stereo"}, {"lon0", 20}, {"offset_x", -1e7}, {"offset_y", 1e7}, {"scalar_x", 20000}, {"scalar_y", -20000}};

    struct Segment
    {
        double x0, y0, x1, y1;
    };

    // Projects the point onto the segment's line and clamps t to the segment, so beyond an end the
    // distance is taken to that end. For (0,0) to (10,0) and the point (13,4), t is 1.3 clamped to
    // 1 and the result is hypot(3, 4) = 5. A segment of length zero takes t = 0, which avoids
    // dividing by zero and gives the distance to the point.
    double distanceToSegment(double px, double py, const Segment &s)
    {
        const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
        const double len2 = dx * dx + dy * dy;
        const double t = len2 == 0 ? 0 : std::clamp(((px - s.x0) * dx + (py - s.y0) * dy) / len2, 0.0, 1.0);
        return std::hypot(px - (s.x0 + t * dx), py - (s.y0 + t * dy));
    }

    // Every segment between consecutive vertices (both on the map) must be drawn along its
    // length, and no pixel may lie more than a pixel and a half from all of them: a line
    // one pixel wide where the projection puts it.
    void expectLines(const MapImage &m, const std::vector<std::vector<shapefile::point_t>> &lines, const std::string &where)
    {
        std::vector<Segment> segments;
        for (const auto &line : lines)
            for (size_t i = 1; i < line.size(); i++)
            {
                double x0, y0, x1, y1;
                // A segment with an end off the map is not expected, and whatever is drawn for it
                // away from the others counts as stray below. floor gives the same pixel as the
                // cast in function(), because pixelOf lets no negative value through.
                if (m.pixelOf(line[i - 1].y, line[i - 1].x, x0, y0) && m.pixelOf(line[i].y, line[i].x, x1, y1))
                    segments.push_back({std::floor(x0), std::floor(y0), std::floor(x1), std::floor(y1)});
            }
        // Without a segment the sampling loop would pass without testing anything, so an empty
        // list ends the check here.
        ASSERT_FALSE(segments.empty()) << where;
        for (const Segment &s : segments)
            for (double t : {0.0, 0.25, 0.5, 0.75, 0.95})
                EXPECT_TRUE(m.drawnNear(s.x0 + t * (s.x1 - s.x0), s.y0 + t * (s.y1 - s.y0)))
                    << where << " segment " << s.x0 << "," << s.y0 << " -> " << s.x1 << "," << s.y1 << " at " << t;
        // The reverse check: each drawn pixel is measured against all the segments, and its
        // nearest one must be within 1.5 pixels. The work grows with drawn pixels times segments.
        size_t stray = 0;
        for (size_t y = 0; y < m.image.height(); y++)
            for (size_t x = 0; x < m.image.width(); x++)
            {
                if (!m.drawn((int)x, (int)y))
                    continue;
                double best = 1e9;
                for (const Segment &s : segments)
                    best = std::min(best, distanceToSegment((double)x, (double)y, s));
                stray += best > 1.5;
            }
        EXPECT_EQ(stray, 0u) << where;
    }

    // Flattens polylines and polygons into one list of vertex runs. Rings are passed on as stored;
    // the shapefile format repeats the first vertex at the end, so the closing side is already
    // among the pairs of neighbours.
    std::vector<std::vector<shapefile::point_t>> partsOf(const shapefile::Shapefile &shp)
    {
        std::vector<std::vector<shapefile::point_t>> out;
        for (const auto &r : shp.polyline_records)
            out.insert(out.end(), r.parts.begin(), r.parts.end());
        for (const auto &r : shp.polygon_records)
            out.insert(out.end(), r.parts.begin(), r.parts.end());
        return out;
    }

    std::string geojson(const std::vector<json> &features)
    {
        json collection = {{"type", "FeatureCollection"}};
        collection["features"] = features;
        return collection.dump();
    }
    // Properties default to an empty object, and a null geometry is passed through as JSON null.
    json feature(const json &geometry, const json &properties = json::object())
    {
        return {{"type", "Feature"}, {"geometry", geometry}, {"properties", properties}};
    }
} // namespace

TEST(MapDrawer, GraticuleOnAnEquirectangularImage)
{
    Image image(8, 3600, 1800, 1);
    map::drawProjectedMapLatLonGrid(image, {1}, [](double lat, double lon, int height, int width) {
        EXPECT_EQ(height, 1800);
        EXPECT_EQ(width, 3600);
        // Ten pixels per degree, with no range check: longitude 180 gives column 3600 and latitude
        // -90 gives row 1800, both just outside the image, so the drawer has to cope with such
        // positions.
        return std::make_pair((int)((lon + 180) * 10), (int)((90 - lat) * 10));
    });
    // Across the middle row: the 36 meridians, one pixel each.
    std::vector<int> columns;
    // Row 450 is latitude 45, between the parallels at rows 400 and 500, so only meridians cross
    // it. They run from -180 at column 0 to 170 at column 3500, and the nineteenth is longitude 0
    // at column 1800.
    for (int x = 0; x < 3600; x++)
        if (image.get(0, x, 450) != 0)
            columns.push_back(x);
    ASSERT_EQ(columns.size(), 36u);
    EXPECT_EQ(columns.front(), 0);
    EXPECT_EQ(columns[18], 1800);
    // Down a column between meridians: the parallels -80 ... 80 (the one at -90 lies below
    // the image) and none at 90.
    std::vector<int> rows;
    // Column 55 is longitude -174.5, clear of the meridians at columns 0 and 100. Latitude 80
    // falls on row 100 and -80 on row 1700.
    for (int y = 0; y < 1800; y++)
        if (image.get(0, 55, y) != 0)
            rows.push_back(y);
    ASSERT_EQ(rows.size(), 17u);
    EXPECT_EQ(rows.front(), 100);
    EXPECT_EQ(rows.back(), 1700);
    // Meridians stop just short of the north pole.
    EXPECT_EQ(image.get(0, 1800, 0), 0);
    EXPECT_NE(image.get(0, 1800, 1), 0);
}

TEST(MapDrawer, ShapefileLinesLandWhereTheProjectionPutsThem)
{
    for (const char *file : {"lines", "polygons"})
    {
        const std::string path = dataPath(std::string("shapefile/") + file + ".shp");
        std::ifstream in(path, std::ios::binary);
        // The expected lines come from the same shapefile reader, so this test judges the drawing
        // and not the parsing.
        const shapefile::Shapefile shp(in);
        for (const auto &[name, cfg, w, h] : {std::tuple{"equirect", EQUIRECT, 1440, 720}, std::tuple{"stereo", STEREO, 1000, 1000}})
        {
            MapImage m(cfg, w, h);
            map::drawProjectedMapShapefile({path}, m.image, WHITE, m.function());
            expectLines(m, partsOf(shp), std::string(file) + " on " + name);
        }
    }

    // A two-point line is drawn; the closing side of a ring is drawn.
    test_support::TempDir dir;
    MapImage m(EQUIRECT, 1440, 720);
    // The second path names a file that is never created: the call must return without throwing,
    // and lines.shp must still be drawn.
    map::drawProjectedMapShapefile({dataPath("shapefile/lines.shp"), dir.file("missing.shp")}, m.image, WHITE, m.function());
    double x0, y0, x1, y1;
    // lines.shp record 2, first part: two points.
    std::ifstream in(dataPath("shapefile/lines.shp"), std::ios::binary);
    const shapefile::Shapefile lines(in);
    const auto &two = lines.polyline_records[1].parts[0];
    ASSERT_EQ(two.size(), 2u);
    ASSERT_TRUE(m.pixelOf(two[0].y, two[0].x, x0, y0) && m.pixelOf(two[1].y, two[1].x, x1, y1));
    // The midpoint is tested because marking just the two vertices would not reach it.
    EXPECT_TRUE(m.drawnNear((x0 + x1) / 2, (y0 + y1) / 2));
}

TEST(MapDrawer, ShapefilePointsAreSinglePixels)
{
    MapImage m(EQUIRECT, 1440, 720);
    map::drawProjectedMapShapefile({dataPath("shapefile/points.shp"), dataPath("shapefile/multipoints.shp")}, m.image, WHITE, m.function());
    size_t expected = 0;
    for (const char *file : {"points", "multipoints"})
    {
        std::ifstream in(dataPath(std::string("shapefile/") + file + ".shp"), std::ios::binary);
        const shapefile::Shapefile shp(in);
        std::vector<shapefile::point_t> points;
        for (const auto &r : shp.point_records)
            points.push_back(r.point);
        for (const auto &r : shp.multipoint_records)
            points.insert(points.end(), r.points.begin(), r.points.end());
        for (const auto &p : points)
        {
            double x, y;
            // Points off the map are left out of the count, since nothing can be drawn for them.
            if (!m.pixelOf(p.y, p.x, x, y))
                continue;
            EXPECT_TRUE(m.drawn((int)x, (int)y)) << file << " " << p.x << "," << p.y;
            expected++;
        }
    }
    // Guards against test data with hardly any point on the map, for which the loop would prove
    // little.
    EXPECT_GT(expected, 5u);
    // An upper bound and not an equality, because points that share a pixel are counted twice in
    // expected but drawn once. Together with the check on each point it limits how much else can
    // be painted.
    EXPECT_LE(m.drawnCount(), expected);
}

TEST(MapDrawer, GeoJsonGeometry)
{
    test_support::TempDir dir;
    const std::string path = dir.file("shapes.geojson");
    // The polygon ring lacks its closing vertex, one position carries a third value, one feature
    // has a null geometry and the last entry is not a Feature. The drawing must close the ring,
    // ignore the 300, and pass over the last two.
    test_support::writeFile(path, geojson({
                                      feature({{"type", "LineString"}, {"coordinates", {{0, 0}, {10, 0}, {10, 10}}}}),
                                      feature({{"type", "Polygon"}, {"coordinates", {{{-40, 20}, {-20, 20}, {-20, 40}, {-40, 40}}}}}),
                                      feature({{"type", "MultiLineString"}, {"coordinates", {{{50, -10}, {60, -20}}, {{70, -10}, {80, -20}}}}}),
                                      feature({{"type", "Point"}, {"coordinates", {100, 50}}}),
                                      feature({{"type", "MultiPoint"}, {"coordinates", {{110, 50}, {120, 50, 300}}}}),
                                      feature(nullptr),
                                      {{"type", "NotAFeature"}, {"geometry", {{"type", "Point"}, {"coordinates", {130, 50}}}}},
                                  }));
    MapImage m(EQUIRECT, 1440, 720);
    map::drawProjectedMapGeoJson({path}, m.image, WHITE, m.function(), 1000);
    // Points are written as segments from a vertex to itself, which distanceToSegment treats as a
    // single place. The polygon is listed with the closing side that the file leaves out.
    expectLines(m,
                {{{0, 0}, {10, 0}, {10, 10}},
                 {{-40, 20}, {-20, 20}, {-20, 40}, {-40, 40}, {-40, 20}},
                 {{50, -10}, {60, -20}},
                 {{70, -10}, {80, -20}},
                 {{100, 50}, {100, 50}},
                 {{110, 50}, {110, 50}},
                 {{120, 50}, {120, 50}}},
                "geojson");
    double x, y;
    // (5, 5) is the middle of the side that would join (10, 10) back to (0, 0), 20 pixels from the
    // nearest side drawn.
    ASSERT_TRUE(m.pixelOf(5, 5, x, y));
    EXPECT_FALSE(m.drawnNear(x, y)); // a line string is not closed
    ASSERT_TRUE(m.pixelOf(50, 130, x, y));
    EXPECT_FALSE(m.drawn((int)x, (int)y));

    // Segments as long as the limit or longer are left out.
    for (auto [length, drawn] : {std::pair{999, true}, {1000, false}, {5000, false}})
    {
        Image image(8, 6000, 10, 1);
        test_support::writeFile(path, geojson({feature({{"type", "LineString"}, {"coordinates", {{0, 0}, {length, 0}}}})}));
        // Longitude is used directly as the column and latitude 0 becomes row 5, so a segment's
        // length is the same number in degrees and in pixels. The image is 6000 wide, so even the
        // longest segment fits and only the limit can remove it.
        map::drawProjectedMapGeoJson({path}, image, {1}, [](double lat, double lon, int, int) { return std::make_pair((int)lon, (int)lat + 5); }, 1000);
        // Column 500 lies on all three segments, so it tells whether the segment was drawn at all.
        // Exactly 1000 is already left out.
        EXPECT_EQ(image.get(0, 500, 5) != 0, drawn) << length;
    }

    // Files that are not feature collections raise the JSON library's errors.
    test_support::writeFile(path, "{\"type\": \"FeatureCollection\"}");
    // The collection has no "features" key; the next two cases are text cut off in mid-array and a
    // point with a single coordinate. json::exception is the base of the library's error classes,
    // so the exact kind is left open.
    EXPECT_THROW(map::drawProjectedMapGeoJson({path}, m.image, WHITE, m.function()), json::exception);
    test_support::writeFile(path, "{\"features\": [");
    EXPECT_THROW(map::drawProjectedMapGeoJson({path}, m.image, WHITE, m.function()), json::exception);
    test_support::writeFile(path, geojson({feature({{"type", "Point"}, {"coordinates", {1}}})}));
    EXPECT_THROW(map::drawProjectedMapGeoJson({path}, m.image, WHITE, m.function()), json::exception);
}

TEST(MapDrawer, CitiesBySelection)
{
    test_support::TempDir dir;
    const std::string path = dir.file("cities.geojson");
    json cities = json::array();
    const char *classes[] = {"Admin-0 capital", "Admin-1 capital", "Populated place", "Admin-0 capital", "Populated place"};
    // City i lies on the equator at longitude -150 + 60 * i with scalerank i + 1, so the index
    // alone gives position and rank, and both capital classes and plain places occur.
    for (int i = 0; i < 5; i++)
        cities.push_back(feature({{"type", "Point"}, {"coordinates", {-150 + 60 * i, 0}}},
                                 {{"featurecla", classes[i]}, {"scalerank", i + 1}, {"nameascii", "City" + std::to_string(i)}}));
    test_support::writeFile(path, geojson(cities.get<std::vector<json>>()));

    // Builds a new image and text drawer on each call, so nothing drawn for one selection can show
    // up in the next. It returns the indices of the cities whose centre pixel is painted.
    auto drawnCities = [&](int mode, int rank, bool font) {
        MapImage m(EQUIRECT, 1440, 720);
        corvane::image::TextDrawer text;
        if (font)
            text.init_font(TESSARY_SOURCE_DIR "/resources/fonts/font.ttf");
        map::drawProjectedCitiesGeoJson({path}, m.image, text, WHITE, m.function(), 20, mode, rank);
        std::vector<int> out;
        for (int i = 0; i < 5; i++)
        {
            double x, y;
            EXPECT_TRUE(m.pixelOf(0, -150 + 60 * i, x, y));
            if (m.drawn((int)x, (int)y))
            {
                out.push_back(i);
                // The cross reaches 0.3 font sizes out along the diagonals.
                EXPECT_TRUE(m.drawn((int)x - 5, (int)y - 5));
                EXPECT_TRUE(m.drawn((int)x + 5, (int)y - 5));
            }
        }
        return out;
    };
    // Mode 0 keeps just the "Admin-0 capital" entries, whatever their scalerank.
    EXPECT_EQ(drawnCities(0, 0, true), (std::vector<int>{0, 3}));
    EXPECT_EQ(drawnCities(1, 0, true), (std::vector<int>{0, 1, 3}));
    // Mode 2 selects by scalerank and not by class. The limit is inclusive: city 2 has rank 3 and
    // is drawn.
    EXPECT_EQ(drawnCities(2, 3, true), (std::vector<int>{0, 1, 2}));
    // An unknown mode selects no city and raises no error.
    EXPECT_EQ(drawnCities(7, 3, true), (std::vector<int>{}));
    // Without a loaded font even the crosses are missing, not just the names.
    EXPECT_EQ(drawnCities(0, 0, false), (std::vector<int>{}));
}
