/*
 * Draws vector data onto a map image by sending positions through the caller's projection function
 * and joining or marking the resulting pixels. The file-based drawers read one file completely,
 * then walk its records or features and draw straight into the image, so what was drawn before an
 * exception stays there. Shapefile lines go through draw_chain, GeoJSON geometry through
 * GeoJsonDrawer, which also drops overlong segments, and the grid and city markers call the image
 * directly. Before drawing, they all test the projected pixel with on_map, since -1 is a marker
 * and not a coordinate.
 */
#include "projection/map_drawer.h"
#include "projection/shapefile.h"

#include "core/logger.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace map
{
    namespace
    {
        using corvane::image::Image;
        using Pixel = std::pair<int, int>;

        // The callback takes height before width, the reverse of the usual order; swapping them
        // would still compile, as both are int.
        Pixel project(const ProjectionFunction &f, const Image &image, double lat, double lon) { return f(lat, lon, (int)image.height(), (int)image.width()); }

        // One coordinate of -1 is enough to reject the pixel. Other values outside the image pass
        // this test and reach the image's drawing calls.
        bool on_map(const Pixel &p) { return p.first != -1 && p.second != -1; }

        // One line of a polyline drawer: consecutive points joined where both ends are on
        // the map.
        template <typename Position>
        void draw_chain(Image &image, const std::vector<double> &color, const ProjectionFunction &f, const std::vector<Position> &points,
                        double (*lat_of)(const Position &), double (*lon_of)(const Position &))
        {
            // A single point makes no line, and the early return also keeps points[0] from being
            // read in an empty part.
            if (points.size() < 2)
                return;
            Pixel previous = project(f, image, lat_of(points[0]), lon_of(points[0]));
            for (size_t i = 1; i < points.size(); i++)
            {
                const Pixel current = project(f, image, lat_of(points[i]), lon_of(points[i]));
                if (on_map(previous) && on_map(current))
                    image.draw_line(previous.first, previous.second, current.first, current.second, color);
                // Moving on even when the point is off the map breaks the chain there: with A, C
                // and D on the map and B off it, C-D is drawn, but A is not joined to C.
                previous = current;
            }
        }

        double shp_lat(const shapefile::point_t &p) { return p.y; }
        double shp_lon(const shapefile::point_t &p) { return p.x; }

        nlohmann::json read_json_file(const std::string &path, bool &opened)
        {
            std::ifstream file(path);
            // The flag is needed because a file holding just "null" parses to the same value that
            // is returned for an unopened one. Malformed text throws from parse instead.
            opened = file.good();
            if (!opened)
            {
                logger->error("Could not open GeoJSON file %s", path.c_str());
                return nullptr;
            }
            return nlohmann::json::parse(file);
        }

        // The features list of a feature collection.
        const nlohmann::json &features_of(const nlohmann::json &document, const std::string &path)
        {
            const nlohmann::json &features = document.at("features");
            if (!features.is_array())
                throw std::runtime_error("GeoJSON file " + path + ": \"features\" is not a list");
            return features;
        }

        // A member that may be absent: null then.
        const nlohmann::json &member(const nlohmann::json &object, const char *key)
        {
            // Static, so that the returned reference stays valid after the call. Returning null
            // for non-objects as well lets callers chain lookups, such as the type of a geometry
            // that is itself absent. Found members are references into the document, which must
            // outlive them.
            static const nlohmann::json none;
            if (!object.is_object())
                return none;
            auto it = object.find(key);
            return it == object.end() ? none : *it;
        }

        // Draws one GeoJSON geometry at a time. The image, colour and projection are held by
        // reference, so a drawer must not outlive the call that made it.
        struct GeoJsonDrawer
        {
            Image &image;
            const std::vector<double> &color;
            const ProjectionFunction &f;
            double max_length;

            // GeoJSON puts longitude first, so index 1 is the latitude. A position with fewer than
            // two entries, or with entries that are not numbers, throws.
            Pixel position(const nlohmann::json &p) const { return project(f, image, p.at(1).get<double>(), p.at(0).get<double>()); }

            void segment(const Pixel &a, const Pixel &b) const
            {
                const double dx = (double)a.first - b.first, dy = (double)a.second - b.second;
                // The limit itself is excluded: with a max_length of 1000, a segment with dx 600
                // and dy 800 is exactly 1000 long and is left out. The computation is in double,
                // so squaring large pixel distances cannot overflow an int.
                if (std::sqrt(dx * dx + dy * dy) < max_length && on_map(a) && on_map(b))
                    image.draw_line(a.first, a.second, b.first, b.second, color);
            }

            // Consecutive positions joined; a ring is closed as well.
            void line(const nlohmann::json &positions, bool closed) const
            {
                if (!positions.is_array() || positions.empty())
                    return;
                const Pixel first = position(positions.at(0));
                Pixel previous = first;
                for (size_t i = 1; i < positions.size(); i++)
                {
                    const Pixel current = position(positions.at(i));
                    segment(previous, current);
                    previous = current;
                }
                // Files normally repeat the first position at the end of a ring, which makes this
                // a segment of length zero; a ring that lacks the repeat is closed here. The
                // closing segment obeys the same length limit as the others.
                if (closed)
                    segment(first, previous);
            }

            void point(const nlohmann::json &p) const
            {
                const Pixel px = position(p);
                if (on_map(px))
                    image.draw_pixel(px.first, px.second, color);
            }

            void geometry(const nlohmann::json &g) const
            {
                const nlohmann::json &type = member(g, "type");
                const nlohmann::json &coordinates = member(g, "coordinates");
                // A GeometryCollection ends here, as it carries "geometries" and no "coordinates".
                // Type names that match no branch below draw nothing, while a type that is not a
                // string throws.
                if (type.is_null() || coordinates.is_null())
                    return;
                const std::string name = type.get<std::string>();
                if (name == "Polygon")
                    for (const nlohmann::json &ring : coordinates)
                        line(ring, true);
                else if (name == "MultiPolygon")
                    for (const nlohmann::json &polygon : coordinates)
                        for (const nlohmann::json &ring : polygon)
                            line(ring, true);
                else if (name == "LineString")
                    line(coordinates, false);
                else if (name == "MultiLineString")
                    for (const nlohmann::json &l : coordinates)
                        line(l, false);
                else if (name == "Point")
                    point(coordinates);
                else if (name == "MultiPoint")
                    for (const nlohmann::json &p : coordinates)
                        point(p);
            }
        };
    } // namespace

    // Walks each grid line in short steps so that it follows the curves of the projection. A
    // meridian takes about 3600 steps and a parallel about 7200, with two projection calls per
    // step, which adds up to roughly half a million calls per grid.
    void drawProjectedMapLatLonGrid(Image &image, std::vector<double> color, ProjectionFunction projectionFunc)
    {
        // One grid line from start towards limit at a fixed latitude or longitude. Steps are
        // single-precision values advanced by a double 0.05, so the line ends just short of
        // the pole or the antimeridian it runs towards.
        auto grid_line = [&](bool meridian, float fixed, float start, float limit)
        {
            // Both ends begin at the same place, so the first pass draws a segment of length zero,
            // and later passes join neighbouring steps.
            float previous = start, current = start;
            while (true)
            {
                const Pixel a = meridian ? project(projectionFunc, image, previous, fixed) : project(projectionFunc, image, fixed, previous);
                const Pixel b = meridian ? project(projectionFunc, image, current, fixed) : project(projectionFunc, image, fixed, current);
                if (on_map(a) && on_map(b))
                    image.draw_line(a.first, a.second, b.first, b.second, color);
                previous = current;
                current = (float)((double)current + 0.05);
                if (!(current < limit))
                    break;
            }
        };
        // Multiples of 10 are exact in single precision, so the additions do not drift. The last
        // meridian is 170, because 180 would repeat -180.
        float lon = -180;
        for (int meridian = 0; meridian < 36; meridian++, lon += 10)
            grid_line(true, lon, -90, 90);
        float lat = -90;
        for (int parallel = 0; parallel < 18; parallel++, lat += 10)
            grid_line(false, lat, -180, 180);
    }

    // Lines and polygon rings are drawn before points, so the points of a file end up on top of
    // its outlines. Rings get no closing segment, as the format itself repeats the first vertex at
    // the end. No length limit applies here.
    void drawProjectedMapShapefile(std::vector<std::string> shapeFiles, Image &image, std::vector<double> color, ProjectionFunction projectionFunc)
    {
        for (const std::string &path : shapeFiles)
        {
            std::ifstream file(path, std::ios::binary);
            if (!file.good())
            {
                logger->error("Could not open shapefile %s", path.c_str());
                continue;
            }
            // The reader takes in the records while being constructed, so the stream can be closed
            // before drawing starts.
            const shapefile::Shapefile shp(file);
            file.close();

            for (const shapefile::PolyLineRecord &record : shp.polyline_records)
                for (const auto &part : record.parts)
                    draw_chain(image, color, projectionFunc, part, shp_lat, shp_lon);
            for (const shapefile::PolygonRecord &record : shp.polygon_records)
                for (const auto &ring : record.parts)
                    draw_chain(image, color, projectionFunc, ring, shp_lat, shp_lon);
            auto dot = [&](const shapefile::point_t &p) {
                const Pixel px = project(projectionFunc, image, p.y, p.x);
                if (on_map(px))
                    image.draw_pixel(px.first, px.second, color);
            };
            for (const shapefile::PointRecord &record : shp.point_records)
                dot(record.point);
            for (const shapefile::MultiPointRecord &record : shp.multipoint_records)
                for (const shapefile::point_t &p : record.points)
                    dot(p);
        }
    }

    void drawProjectedMapGeoJson(std::vector<std::string> shapeFiles, Image &image, std::vector<double> color, ProjectionFunction projectionFunc, int maxLength)
    {
        // Refers to this function's own copies of the colour and the projection, which live until
        // it returns.
        const GeoJsonDrawer drawer{image, color, projectionFunc, (double)maxLength};
        for (const std::string &path : shapeFiles)
        {
            bool opened;
            const nlohmann::json document = read_json_file(path, opened);
            if (!opened)
                continue;
            for (const nlohmann::json &feature : features_of(document, path))
            {
                // A feature that is not an object yields null here, which differs from "Feature",
                // so it is skipped without an error.
                if (member(feature, "type") != "Feature")
                    continue;
                drawer.geometry(member(feature, "geometry"));
            }
        }
    }

    // Filters features in two stages, first by kind of geometry and then by city class, and
    // projects just those that pass. A cities_type other than 0, 1 or 2 selects nothing.
    void drawProjectedCitiesGeoJson(std::vector<std::string> shapeFiles, Image &image, corvane::image::TextDrawer &text_drawer, std::vector<double> color,
                                    ProjectionFunction projectionFunc, int font_size, int cities_type, int scale_rank)
    {
        if (!text_drawer.font_ready())
            return;
        const double s = font_size;
        for (const std::string &path : shapeFiles)
        {
            bool opened;
            const nlohmann::json document = read_json_file(path, opened);
            if (!opened)
                continue;
            for (const nlohmann::json &feature : features_of(document, path))
            {
                const nlohmann::json &geometry = member(feature, "geometry");
                if (member(feature, "type") != "Feature" || member(geometry, "type") != "Point")
                    continue;
                const nlohmann::json &properties = member(feature, "properties");
                const nlohmann::json &featurecla = member(properties, "featurecla");
                // This applies to cities_type 2 as well: a feature with a suitable scalerank but
                // no featurecla is still left out.
                if (featurecla.is_null())
                    continue;
                const std::string kind = featurecla.get<std::string>();

                bool selected = false;
                if (cities_type == 0)
                    selected = kind == "Admin-0 capital";
                else if (cities_type == 1)
                    selected = kind == "Admin-1 capital" || kind == "Admin-0 capital";
                else if (cities_type == 2)
                {
                    const nlohmann::json &rank = member(properties, "scalerank");
                    // The number test must come first: the JSON library orders values of different
                    // types by type, with null below numbers, so a missing rank would otherwise
                    // count as small enough. With a scale_rank of 3, rank 3 passes and 4 does not.
                    selected = rank.is_number() && rank <= scale_rank;
                }
                if (!selected)
                    continue;

                const nlohmann::json &coordinates = member(geometry, "coordinates");
                const Pixel p = project(projectionFunc, image, coordinates.at(1).get<double>(), coordinates.at(0).get<double>());
                if (!on_map(p))
                    continue;
                const double x = p.first, y = p.second;
                // The marker scales with the font. At size 50 and pixel (100, 200), the cross runs
                // from 85 to 115 across and 185 to 215 down, the dot has radius 7 (7.5 cut to an
                // integer) and the label is placed at y 207.
                image.draw_line((int)(x - 0.3 * s), (int)(y - 0.3 * s), (int)(x + 0.3 * s), (int)(y + 0.3 * s), color);
                image.draw_line((int)(x + 0.3 * s), (int)(y - 0.3 * s), (int)(x - 0.3 * s), (int)(y + 0.3 * s), color);
                image.draw_circle(p.first, p.second, (int)(0.15 * s), color, true);
                const nlohmann::json &name = member(properties, "nameascii");
                // A city without the name keeps its marker and just goes unlabelled.
                if (!name.is_null())
                    text_drawer.draw_text(image, p.first, (int)(y + 0.15 * s), color, font_size, name.get<std::string>());
            }
        }
    }
} // namespace map
