/*
 * Turns a UNIX time into a satellite position, from one of two sources fixed at construction: a
 * parsed element set, or six interpolators built from an ephemeris. Whether elements is null picks
 * the branch in both queries. The geodetic query runs the raw one first, which refreshes the
 * shared position record, and then fills in the ground point itself when the source is an
 * ephemeris.
 */
#include "db/tracker/satellite_tracker.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "common/platform/linear_interpolator.h"
#include "core/exception.h"

namespace corvane
{
    SatelliteTracker::SatelliteTracker(TLE tle)
    {
        // Throwing from here skips the destructor, which costs nothing: a null result leaves no
        // element set to free.
        elements = predict_parse_tle(tle.line1.c_str(), tle.line2.c_str());
        if (elements == nullptr)
            throw TESSARY_ERROR("Could not read the element set of NORAD #" + std::to_string(tle.norad));
    }

    SatelliteTracker::SatelliteTracker(nlohmann::json ephemeris)
    {
        std::vector<std::pair<double, double>> x, y, z, vx, vy, vz;
        if (!ephemeris.is_array() && !ephemeris.is_object())
            (void)ephemeris.get<std::vector<nlohmann::json>>(); // the library's own type error

        for (auto &item : ephemeris)
        {
            // A missing member reads as null and fails as "type must be number, but is null".
            nlohmann::json point = item;
            // The timestamp stays in UNIX seconds and keys all six series, so a query has to look
            // them up with utc, not with the Julian value.
            double t = point["timestamp"].get<double>();
            x.emplace_back(t, point["x"].get<double>());
            y.emplace_back(t, point["y"].get<double>());
            z.emplace_back(t, point["z"].get<double>());
            vx.emplace_back(t, point["vx"].get<double>());
            vy.emplace_back(t, point["vy"].get<double>());
            vz.emplace_back(t, point["vz"].get<double>());
        }
        // One point gives no motion to interpolate; that is no source at all.
        if (x.size() < 2)
            throw TESSARY_ERROR("An ephemeris needs at least two points");

        // The moves come last because the size check above still reads x; after them the vectors
        // are spent.
        x_interp = std::make_unique<LinearInterpolator>(std::move(x));
        y_interp = std::make_unique<LinearInterpolator>(std::move(y));
        z_interp = std::make_unique<LinearInterpolator>(std::move(z));
        vx_interp = std::make_unique<LinearInterpolator>(std::move(vx));
        vy_interp = std::make_unique<LinearInterpolator>(std::move(vy));
        vz_interp = std::make_unique<LinearInterpolator>(std::move(vz));
    }

    SatelliteTracker::~SatelliteTracker()
    {
        // Copying is deleted, so one tracker owns the element set and frees it once.
        predict_destroy_orbital_elements(elements);
    }

    geodetic::geodetic_coords_t SatelliteTracker::get_sat_position_at(double utc)
    {
        // Must run before the ground point is worked out, since it sets the time and vector that
        // the conversion below reads.
        get_sat_position_at_raw(utc);
        if (elements == nullptr)
        {
            // An ephemeris gives only the state vector: the ground point comes from it.
            geodetic_t g{};
            Calculate_LatLonAlt(position.time, position.position, &g);
            position.latitude = g.lat;
            position.longitude = g.lon;
            position.altitude = g.alt;
        }
        return geodetic::geodetic_coords_t(position.latitude, position.longitude, position.altitude, true).toDegs();
    }

    predict_position SatelliteTracker::get_sat_position_at_raw(double utc)
    {
        double julian = predict_to_julian_double(utc);
        if (elements != nullptr)
        {
            predict_orbit(elements, &position, julian);
        }
        else
        {
            position.time = julian;
            position.position[0] = x_interp->interpolate(utc);
            position.position[1] = y_interp->interpolate(utc);
            position.position[2] = z_interp->interpolate(utc);
            position.velocity[0] = vx_interp->interpolate(utc);
            position.velocity[1] = vy_interp->interpolate(utc);
            position.velocity[2] = vz_interp->interpolate(utc);
        }
        return position;
    }
} // namespace corvane
