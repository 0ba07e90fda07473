// ESRI shapefile geometry (.shp) as any file on disk might hold it; what the reader keeps is
// drawn as an overlay, so every part must hold readable points.
#include "core/logger.h"
#include "projection/shapefile.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool init = []
    {
        initLogger();
        logger->set_level(slog::LOG_CRIT);
        return true;
    }();
    (void)init;
    std::istringstream in(std::string((const char *)data, size));
    try
    {
        shapefile::Shapefile shp(in);
        volatile double sink = 0;
        for (const auto &r : shp.polyline_records)
            for (const auto &part : r.parts)
                for (const auto &p : part)
                    sink = sink + p.x + p.y;
        for (const auto &r : shp.polygon_records)
            if (r.parts.size() != (size_t)r.num_parts)
                __builtin_trap();
        for (const auto &r : shp.multipoint_records)
            if (r.points.size() != (size_t)r.num_points)
                __builtin_trap();
    }
    catch (const std::runtime_error &)
    {
        // Records whose counts lie are refused with a message.
    }
    return 0;
}
