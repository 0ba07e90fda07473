#pragma once

// The "Add Overlay" sub-menu of the image and projection views: map layers from the shipped
// shapefiles, a latitude/longitude grid and the station's position, added at the front of
// the target's sub-handlers so they are drawn on top.

#include "handlers/handler.h"
#include "handlers/vector/shapefile_handler.h"

#include <memory>

namespace corvane
{
    namespace handlers
    {
        // Draws the sub-menu inside a menu bar; true in the frame a layer was added. Errors of
        // the shapefile readers, a station position missing from the configuration and the
        // target's refusal of the layer (Handler::cannotTake: an image without a map
        // projection) leave as exceptions, and no layer is added then.
        bool renderVectorOverlayMenu(Handler *handler);

        // The graticule: one polyline record of 36 meridians (every 10° from −180, 0.05° steps)
        // then 18 parallels (every 10° from −90).
        std::shared_ptr<ShapefileHandler> makeLatLonGridLayer();
        // One point at the station, labelled "QTH".
        std::shared_ptr<ShapefileHandler> makeStationLayer(double lat, double lon);
    } // namespace handlers
} // namespace corvane
