#pragma once

// Vector overlays drawn onto an image that already shows a map: a latitude/longitude grid,
// the lines and points of ESRI shapefiles, the geometry of GeoJSON files and labelled city
// markers. The drawers know nothing of projections: the caller's projection function turns
// a position into a pixel of the image.

#include "image/image.h"
#include "image/text.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace map
{
    // (latitude, longitude in degrees, image height, image width) -> pixel (x, y); a
    // coordinate of -1 means the position is not on the map.
    using ProjectionFunction = std::function<std::pair<int, int>(double lat, double lon, int height, int width)>;

    // 36 meridians every 10 degrees and 18 parallels from -90 to 80, in steps of 0.05
    // degrees.
    void drawProjectedMapLatLonGrid(corvane::image::Image &image, std::vector<double> color, ProjectionFunction projectionFunc);

    // Every polyline and polygon part, every point and multipoint of each file. A file that
    // cannot be opened is skipped with an error in the log; reader errors propagate.
    void drawProjectedMapShapefile(std::vector<std::string> shapeFiles, corvane::image::Image &image, std::vector<double> color,
                                   ProjectionFunction projectionFunc);

    // The Polygon, MultiPolygon, LineString, MultiLineString, Point and MultiPoint features
    // of each GeoJSON feature collection. Segments whose ends lie maxLength pixels apart or
    // more are left out: they are the long lines of a segment whose ends fall on opposite
    // edges of a map that wraps. A file that does not parse, or has no "features" list,
    // throws the JSON library's error; features without geometry are skipped.
    void drawProjectedMapGeoJson(std::vector<std::string> shapeFiles, corvane::image::Image &image, std::vector<double> color,
                                 ProjectionFunction projectionFunc, int maxLength = 1000);

    // City markers (a cross, a dot and the "nameascii" label) of GeoJSON point features.
    // cities_type 0: "featurecla" "Admin-0 capital"; 1: also "Admin-1 capital"; 2: a
    // numeric "scalerank" not above scale_rank. Nothing is drawn without a loaded font.
    void drawProjectedCitiesGeoJson(std::vector<std::string> shapeFiles, corvane::image::Image &image, corvane::image::TextDrawer &text_drawer,
                                    std::vector<double> color, ProjectionFunction projectionFunc, int font_size = 50, int cities_type = 0,
                                    int scale_rank = 3);
} // namespace map
