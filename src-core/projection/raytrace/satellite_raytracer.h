#pragma once

// Satellite raytracers: what a pixel of a scanning instrument's image shows on the Earth.
// A projection description that names no standard map projection names a raytracer type;
// get_satellite_raytracer prepares the description's per-line timestamps and builds the
// raytracer, asking plugins (RequestSatelliteRaytracerEvent) for types not built in.

#include "common/geodetic/geodetic.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace corvane
{
    namespace projection
    {
        class SatelliteRaytracer
        {
        public:
            // The description the raytracer was built from, timestamps already treated.
            nlohmann::json cfg;

            SatelliteRaytracer() = default;
            explicit SatelliteRaytracer(nlohmann::json cfg) : cfg(std::move(cfg)) {}
            virtual ~SatelliteRaytracer() = default;

            // The ground position (degrees) seen at column x of line y, and the line's time
            // when `timestamp` is not null. False on success; true when the pixel has no
            // position (outside the lines, a line without time, a ray missing the Earth).
            // Only reads the raytracer: several threads may call it at once.
            virtual bool get_position(double x, double y, geodetic::geodetic_coords_t &pos, double *timestamp) = 0;
        };

        // Fired for a raytracer type that is not built in. A handler that implements `id`
        // appends the raytracer it built from `cfg` to `raytracers`; the first one is used.
        struct RequestSatelliteRaytracerEvent
        {
            std::string id;
            std::vector<std::shared_ptr<SatelliteRaytracer>> &raytracers;
            nlohmann::ordered_json cfg;
        };

        // The raytracer for a description (the caller's copy is not changed). Throws the
        // JSON library's type errors for malformed keys, the raytracer's own construction
        // errors, and "Invalid satellite projection : <type>!" for a type nobody builds.
        std::shared_ptr<SatelliteRaytracer> get_satellite_raytracer(nlohmann::json cfg);

        // Turns one timestamp per scan into one per image line when the description asks
        // for it ("interpolate_timestamps": lines per scan, "interpolate_timestamps_scantime":
        // seconds between lines): a scan time t gives t + k * scantime for k = -count/2 ...
        // count - count/2 - 1, so every line keeps a time and the list stays aligned with the
        // image. -1 (no time) gives -1 on each of its lines.
        void try_interpolate_timestamps(std::vector<double> &timestamps, nlohmann::json &cfg);
    } // namespace projection
} // namespace corvane
