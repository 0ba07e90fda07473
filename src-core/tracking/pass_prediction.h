#pragma once

// Passes of satellites over a ground station, and the choice of passes to follow when only
// one can be received at a time. Times are UNIX seconds (UTC), elevations degrees.

#include "libs/predict/predict.h"
#include "tracking/tracking_records.h"

#include <vector>

namespace corvane
{
    // AOS and LOS in whole seconds, with the observations at both.
    struct PassTimes
    {
        double aos = 0, los = 0;
        predict_observation aos_obs{}, los_obs{};
    };

    // The pass under way at `time` (its AOS then lies before `time`), or else the next one.
    // False when the satellite never rises, is geosynchronous or cannot be propagated.
    bool findPassAt(const predict_observer_t *observer, const predict_orbital_elements_t *elements, double time, PassTimes &pass);

    // The times at which a pass is sampled: AOS, AOS + step, ... up to LOS, step being the
    // duration truncated to whole seconds over 50 (51 times; one when AOS equals LOS).
    std::vector<double> passSampleTimes(double aos, double los);

    // Highest elevation between AOS and LOS (degrees, at least 0): the best of the 51 samples,
    // then refined to the culmination next to it, so that a high pass is not reported degrees
    // below its real top.
    float passMaximumElevation(const predict_observer_t *observer, const predict_orbital_elements_t *elements, double aos, double los);

    // Every pass ending after `start` and starting before `start` + `span`, labelled `norad`.
    // A geosynchronous satellite above the horizon at `start` gives one pass covering the window.
    std::vector<SatellitePass> predictPasses(const predict_observer_t *observer, const predict_orbital_elements_t *elements, int norad,
                                             double start, double span);

    // The passes of a satellite of the element database over the station (longitude and
    // latitude in degrees, altitude in metres). With a non-empty `passes` list, no search is
    // made: each given pass comes back with its maximum elevation recomputed. A satellite
    // missing from the database logs a warning and gives no pass.
    std::vector<SatellitePass> getPassesForSatellite(int norad, double start, double span, double qth_lon, double qth_lat, double qth_alt,
                                                     std::vector<SatellitePass> passes);

    // The passes whose maximum elevation lies in [min, max], in input order.
    std::vector<SatellitePass> filterPassesByElevation(std::vector<SatellitePass> passes, float min, float max);

    // From passes sorted by AOS, the sequence to follow one at a time: at each second the
    // highest pass visible, replaced by a higher one that overlaps it.
    std::vector<SatellitePass> selectPassesForAutotrack(std::vector<SatellitePass> passes);
} // namespace corvane
