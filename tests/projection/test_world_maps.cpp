// The world maps that ship under resources/maps, read through our own readers: each map layer
// opens with the attributes its overlay reads, capitals lie inside the countries of their
// name (records and attribute rows belong together, longitude is x), the shoreline holds no
// seam of the polygons it was made from, and the world picture is an equirectangular Earth
// with longitude -180 at its left edge.

#include "handlers/vector/dbf_file/dbf_file.h"
#include "image/image.h"
#include "image/io/image_io.h"
#include "projection/shapefile.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

using nlohmann::json;

namespace
{
    std::string shipped(const std::string &name) { return std::string(TESSARY_SOURCE_DIR) + "/resources/maps/" + name; }

    struct Layer
    {
        shapefile::Shapefile shapes;
        json table;
    };

    Layer openLayer(const std::string &stem)
    {
        std::ifstream in(shipped(stem + ".shp"), std::ios::binary);
        EXPECT_TRUE(in.is_open()) << stem;
        Layer layer{shapefile::Shapefile(in), dbf_file::readDbfFile(shipped(stem + ".dbf"))};
        EXPECT_TRUE(layer.table.is_array()) << stem;
        return layer;
    }

    // The attribute the overlay reads for record `number` (1-based), if it is a text.
    std::optional<std::string> attribute(const Layer &layer, int number, const std::string &field)
    {
        const size_t i = (size_t)(number - 1);
        if (!layer.table.is_array() || i >= layer.table.size() || !layer.table[i].is_object())
            return std::nullopt;
        auto it = layer.table[i].find(field);
        if (it == layer.table[i].end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    }

    // Even-odd rule over every ring of the polygon.
    bool inside(const shapefile::PolygonRecord &polygon, double x, double y)
    {
        bool in = false;
        for (auto &ring : polygon.parts)
            for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
                if ((ring[i].y > y) != (ring[j].y > y) && x < (ring[j].x - ring[i].x) * (y - ring[i].y) / (ring[j].y - ring[i].y) + ring[i].x)
                    in = !in;
        return in;
    }

    // Within the rounding of the geometry operations that cut polygons at the date line.
    bool onTheGlobe(const shapefile::point_t &p) { return std::fabs(p.x) <= 180 + 1e-9 && std::fabs(p.y) <= 90 + 1e-9; }
} // namespace

TEST(WorldMaps, CapitalsLieInTheirCountriesAndEveryPlaceIsNamed)
{
    const Layer cities = openLayer("ne_10m_populated_places_simple");
    const Layer countries = openLayer("ne_10m_admin_0_countries");
    ASSERT_GT(cities.shapes.point_records.size(), 100u);
    ASSERT_GT(countries.shapes.polygon_records.size(), 150u);
    EXPECT_EQ(cities.table.size(), cities.shapes.point_records.size());
    EXPECT_EQ(countries.table.size(), countries.shapes.polygon_records.size());

    std::map<std::string, shapefile::point_t> city_at;
    for (auto &city : cities.shapes.point_records)
    {
        auto name = attribute(cities, city.record_number, "name");
        ASSERT_TRUE(name && !name->empty()) << "city record " << city.record_number;
        EXPECT_TRUE(onTheGlobe(city.point)) << *name;
        // The overlay filters by rank where the table has one: it must read as a number.
        if (auto rank = attribute(cities, city.record_number, "scalerank"))
            EXPECT_NO_THROW((void)std::stoi(*rank)) << *name;
        city_at[*name] = city.point;
    }
    std::map<std::string, const shapefile::PolygonRecord *> country_named;
    for (auto &country : countries.shapes.polygon_records)
    {
        auto name = attribute(countries, country.record_number, "name");
        ASSERT_TRUE(name && !name->empty()) << "country record " << country.record_number;
        for (auto &ring : country.parts)
            for (auto &p : ring)
                ASSERT_TRUE(onTheGlobe(p)) << *name;
        country_named[*name] = &country;
    }

    const std::pair<const char *, const char *> capitals[] = {
        {"Paris", "France"},    {"Madrid", "Spain"},   {"Canberra", "Australia"}, {"Brasília", "Brazil"},
        {"Nairobi", "Kenya"},   {"Ottawa", "Canada"},  {"Tokyo", "Japan"},        {"Wellington", "New Zealand"},
        {"Moscow", "Russia"},   {"Buenos Aires", "Argentina"},
    };
    for (auto &[city, country] : capitals)
    {
        ASSERT_TRUE(city_at.count(city)) << city;
        ASSERT_TRUE(country_named.count(country)) << country;
        const shapefile::point_t at = city_at[city];
        EXPECT_TRUE(inside(*country_named[country], at.x, at.y)) << city << " at " << at.x << ", " << at.y;
        for (auto &[other_name, other] : country_named)
            if (other_name != country)
                EXPECT_FALSE(inside(*other, at.x, at.y)) << city << " inside " << other_name;
    }
    EXPECT_NEAR(city_at["Paris"].x, 2.35, 0.2);
    EXPECT_NEAR(city_at["Paris"].y, 48.86, 0.2);
}

TEST(WorldMaps, TheShorelineFollowsTheCoastAndHoldsNoSeam)
{
    const Layer shore = openLayer("ne_10m_coastline");
    ASSERT_GT(shore.shapes.polyline_records.size(), 100u);
    EXPECT_TRUE(shore.shapes.polygon_records.empty() && shore.shapes.point_records.empty());
    EXPECT_EQ(shore.table.size(), shore.shapes.polyline_records.size());

    // Places on the shore, each with a vertex within three quarters of a degree (the scale of the shipped layer).
    const shapefile::point_t coasts[] = {{18.47, -34.36} /* Cape of Good Hope */, {-5.6, 36.0} /* Tarifa */, {-67.3, -55.9} /* Cape Horn */,
                                         {151.2, -33.85} /* Sydney */, {50.4, 40.3} /* Caspian at Baku */};
    std::vector<double> nearest(std::size(coasts), 1e9);
    for (auto &line : shore.shapes.polyline_records)
        for (auto &part : line.parts)
        {
            ASSERT_GE(part.size(), 2u);
            for (size_t i = 0; i < part.size(); i++)
            {
                ASSERT_TRUE(onTheGlobe(part[i]));
                for (size_t k = 0; k < std::size(coasts); k++)
                    nearest[k] = std::min(nearest[k], std::hypot(part[i].x - coasts[k].x, part[i].y - coasts[k].y));
                if (i == 0)
                    continue;
                // The date line and the pole close the polygons the shore was made from; no
                // shore runs along them.
                const shapefile::point_t a = part[i - 1], b = part[i];
                EXPECT_FALSE(std::fabs(a.x - b.x) < 1e-9 && std::fabs(std::fabs(a.x) - 180) < 1e-9) << "a seam along the date line at " << a.y << " to " << b.y;
                EXPECT_FALSE(std::fabs(a.y - b.y) < 1e-9 && std::fabs(a.y + 90) < 1e-9) << "a seam along the pole at " << a.x << " to " << b.x;
            }
        }
    for (size_t k = 0; k < std::size(coasts); k++)
        EXPECT_LT(nearest[k], 0.75) << "no shore near " << coasts[k].x << ", " << coasts[k].y;
}

TEST(WorldMaps, TheWorldPictureIsAnEquirectangularEarth)
{
    corvane::image::Image earth;
    corvane::image::load_jpeg(earth, shipped("nasa.jpg"));
    ASSERT_GE(earth.width(), 1024u);
    ASSERT_EQ(earth.width(), 2 * earth.height());
    ASSERT_EQ(earth.channels(), 3);

    // The mean colour of a few pixels around a place, the left edge at longitude -180.
    auto colour = [&](double lon, double lat) {
        std::array<double, 3> sum = {0, 0, 0};
        const int cx = (int)((lon + 180) / 360 * earth.width()), cy = (int)((90 - lat) / 180 * earth.height());
        for (int dy = -2; dy <= 2; dy++)
            for (int dx = -2; dx <= 2; dx++)
                for (int c = 0; c < 3; c++)
                    sum[c] += earth.getf(c, (size_t)(cx + dx), (size_t)(cy + dy)) * 255 / 25;
        return sum;
    };
    struct Place
    {
        const char *name;
        double lon, lat;
        enum { SEA, DESERT, ICE } kind;
    } places[] = {
        {"Pacific", -150, 0, Place::SEA},     {"Indian Ocean", 75, -20, Place::SEA}, {"South Atlantic", -20, -30, Place::SEA},
        {"Sahara", 20, 23, Place::DESERT},    {"Arabia", 46, 22, Place::DESERT},     {"Australia", 133, -25, Place::DESERT},
        {"Greenland", -40, 75, Place::ICE},   {"Antarctica", 30, -85, Place::ICE},
    };
    for (auto &p : places)
    {
        auto [r, g, b] = colour(p.lon, p.lat);
        switch (p.kind)
        {
        case Place::SEA:
            EXPECT_GT(b, r + 30) << p.name << ": " << r << " " << g << " " << b;
            break;
        case Place::DESERT:
            EXPECT_GT(r, b + 30) << p.name << ": " << r << " " << g << " " << b;
            break;
        case Place::ICE:
            EXPECT_GT(std::min({r, g, b}), 200) << p.name << ": " << r << " " << g << " " << b;
            break;
        }
    }
}
