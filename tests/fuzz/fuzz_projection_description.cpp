// libFuzzer target: projection descriptions ("proj_cfg") come with products and images from
// outside; whatever they hold, setting one up (a map projection or a satellite raytracer
// with its timestamps, orbit and GCPs) must end in an exception or a projection whose
// conversions and GCP grid run without faults or unbounded work.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>

#include "core/logger.h"
#include "projection/projection.h"
#include "projection/raytrace/gcp_compute.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    initLogger();
    logger->set_level(slog::LOG_CRIT);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    nlohmann::json j = nlohmann::json::parse(data, data + size, nullptr, false);
    if (j.is_discarded())
        return 0;
    corvane::projection::Projection projection;
    try
    {
        if (!projection.from_json(j))
            return 0;
        for (double p : {0.0, 0.5, 3.0, -1.0, 1e9})
        {
            geodetic::geodetic_coords_t pos;
            double t;
            projection.inverse(p, p * 2, pos, &t, false);
            double x, y;
            projection.forward(pos, x, y, false);
        }
        // The GCP grid of a small image (a large one is bounded but slow).
        if (projection.width > 0 && projection.width <= 512 && projection.height > 0 && projection.height <= 512)
            corvane::projection::compute_gcps(projection);
    }
    catch (const std::exception &)
    {
    }
    return 0;
}
