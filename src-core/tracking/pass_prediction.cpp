/*
 * Predicts when satellites stand above a ground station and chooses which passes to follow.
 * getPassesForSatellite builds an observer and orbital elements from a database entry;
 * predictPasses then walks from one LOS to the next with findPassAt and rates each pass through
 * passMaximumElevation. Filtering and autotrack selection work on finished lists and need no
 * orbit. The predict library works in Julian days and radians, so conversions sit at its calls.
 */
#include "tracking/pass_prediction.h"

#include "core/logger.h"
#include "db/elements/kepler_utils.h"
#include "db/kepler/kepler_db.h"

#include <cmath>
#include <memory>

namespace corvane
{
    namespace
    {
        constexpr double DEG_TO_RAD = 0.017453292519943295;
        constexpr double RAD_TO_DEG = 57.29577951308232;

        struct ObserverDeleter
        {
            void operator()(predict_observer_t *o) const { predict_destroy_observer(o); }
        };
        struct ElementsDeleter
        {
            void operator()(predict_orbital_elements_t *e) const { predict_destroy_orbital_elements(e); }
        };

        // Returns false when the orbit cannot be propagated to `time`, leaving elevation_deg
        // unwritten, so callers test the result before reading it.
        bool elevationAt(const predict_observer_t *observer, const predict_orbital_elements_t *elements, double time, double &elevation_deg)
        {
            predict_position pos{};
            if (predict_orbit(elements, &pos, predict_to_julian_double(time)) != 0)
                return false;
            predict_observation obs{};
            predict_observe_orbit(observer, &pos, &obs);
            elevation_deg = obs.elevation * RAD_TO_DEG;
            return true;
        }
    } // namespace

    bool findPassAt(const predict_observer_t *observer, const predict_orbital_elements_t *elements, double time, PassTimes &pass)
    {
        if (observer == nullptr || elements == nullptr || predict_is_geosynchronous(elements))
            return false;
        double jd = predict_to_julian_double(time);
        // The negated comparisons on los.time and aos.time also reject a NaN, which a plain <= or
        // >= would let through.
        predict_observation los = predict_next_los(observer, elements, jd);
        // The fall-back for an orbit without passes is the observation at the start itself.
        if (!(los.time > jd))
            return false;
        // The rise is searched from this LOS rather than from `time`, which pairs both ends of one
        // pass and lets AOS precede `time`.
        predict_observation aos = predict_pass_rise(observer, elements, los.time);
        if (!(aos.time < los.time))
            return false;
        pass.aos = (double)predict_from_julian(aos.time);
        pass.los = (double)predict_from_julian(los.time);
        pass.aos_obs = aos;
        pass.los_obs = los;
        return true;
    }

    std::vector<double> passSampleTimes(double aos, double los)
    {
        std::vector<double> times;
        if (los < aos)
            return times;
        // A pass from 1000 to 1630 gives a step of 12.6 s, sampled at 1000, 1012.6 and so on. A
        // duration of 630.9 s truncates to the same step, leaving its last 0.9 s unsampled.
        double step = std::trunc(std::fabs(los - aos)) / 50.0;
        // A duration under one second truncates to a zero step, which would otherwise repeat AOS
        // 51 times.
        if (step <= 0)
            return {aos};
        for (int i = 0; i <= 50; i++)
        {
            double t = aos + i * step;
            if (t > los)
                break;
            times.push_back(t);
        }
        return times;
    }

    float passMaximumElevation(const predict_observer_t *observer, const predict_orbital_elements_t *elements, double aos, double los)
    {
        std::vector<double> times = passSampleTimes(aos, los);
        // Starting from 0, samples that fail or lie below the horizon never become the best; if
        // none qualifies, the result is 0.
        double best = 0;
        int best_index = -1;
        for (size_t i = 0; i < times.size(); i++)
        {
            double el;
            if (elevationAt(observer, elements, times[i], el) && el > best)
            {
                best = el;
                best_index = (int)i;
            }
        }
        if (best_index >= 0 && times.size() > 1)
        {
            // The top is sought between the neighbours of the best sample: index 25 with a 12.6 s
            // step searches samples 24 to 26, a span of 25.2 s. At either end of the list the
            // bracket shrinks to one interval.
            double a = times[best_index > 0 ? best_index - 1 : 0];
            double b = times[best_index + 1 < (int)times.size() ? best_index + 1 : best_index];
            predict_observation top = predict_culmination(observer, elements, predict_to_julian_double(a), predict_to_julian_double(b));
            best = std::max(best, top.elevation * RAD_TO_DEG);
        }
        return (float)best;
    }

    std::vector<SatellitePass> predictPasses(const predict_observer_t *observer, const predict_orbital_elements_t *elements, int norad,
                                             double start, double span)
    {
        std::vector<SatellitePass> passes;
        if (observer == nullptr || elements == nullptr)
            return passes;
        // findPassAt refuses such orbits, so visibility is judged once, at `start`, and that
        // elevation stands for the whole window.
        if (predict_is_geosynchronous(elements))
        {
            logger->debug("NORAD #%d is GEO!", norad);
            double el;
            if (elevationAt(observer, elements, start, el) && el > 0)
            {
                logger->debug("NORAD #%d is visible to the QTH", norad);
                passes.push_back({norad, start, start + span, (float)el});
            }
            return passes;
        }
        const double end = start + span;
        for (double t = start; t < end;)
        {
            PassTimes pass;
            if (!findPassAt(observer, elements, t, pass))
                break;
            passes.push_back({norad, pass.aos, pass.los, passMaximumElevation(observer, elements, pass.aos, pass.los)});
            // pass.los is in whole seconds and may fall just short of the real set; starting one
            // second later avoids finding the same pass again.
            t = pass.los + 1;
        }
        return passes;
    }

    std::vector<SatellitePass> getPassesForSatellite(int norad, double start, double span, double qth_lon, double qth_lat, double qth_alt,
                                                     std::vector<SatellitePass> passes)
    {
        std::unique_ptr<predict_observer_t, ObserverDeleter> observer(
            predict_create_observer("Main", qth_lat * DEG_TO_RAD, qth_lon * DEG_TO_RAD, qth_alt));
        if (!observer)
        {
            logger->error("Invalid ground station %f, %f, %f: no pass calculation", qth_lon, qth_lat, qth_alt);
            return {};
        }

        KeplerData kd;
        if (!db_keplers || !db_keplers->getKepler(kd, norad, -1))
        {
            logger->warn("NORAD #%d is not available! Skipping pass calculation", norad);
            return {};
        }
        std::unique_ptr<predict_orbital_elements_t, ElementsDeleter> elements;
        // Unusable elements leave a null pointer, whether through an exception or a null parse
        // result; the check after this block handles both.
        try
        {
            TLE tle = keplerToTle(kd);
            elements.reset(predict_parse_tle(tle.line1.c_str(), tle.line2.c_str()));
        }
        catch (std::exception &e)
        {
            logger->warn("NORAD #%d has elements that cannot be used: %s", norad, e.what());
        }
        if (!elements)
            return {};

        // An empty list is the request to search. Given passes keep their times and get only
        // `norad` and a new maximum elevation.
        if (passes.empty())
            return predictPasses(observer.get(), elements.get(), norad, start, span);

        if (predict_is_geosynchronous(elements.get()))
            logger->debug("NORAD #%d is GEO!", norad);
        std::vector<SatellitePass> out;
        for (auto &p : passes)
            out.push_back({norad, p.aos_time, p.los_time, passMaximumElevation(observer.get(), elements.get(), p.aos_time, p.los_time)});
        return out;
    }

    std::vector<SatellitePass> filterPassesByElevation(std::vector<SatellitePass> passes, float min, float max)
    {
        std::vector<SatellitePass> out;
        for (auto &p : passes)
            if (p.max_elevation >= min && p.max_elevation <= max)
                out.push_back(p);
        return out;
    }

    std::vector<SatellitePass> selectPassesForAutotrack(std::vector<SatellitePass> passes)
    {
        std::vector<SatellitePass> result;
        if (passes.empty())
            return result;
        const double end = passes.back().los_time;
        // With LOS before AOS this matches no real pass, so the first choice is recorded.
        SatellitePass previous{-1, -1, -2, 0};
        for (double t = passes.front().aos_time; t < end; t += 1)
        {
            const SatellitePass *best = nullptr;
            // Starting below 0 lets a pass with a maximum of 0 count; on a tie the strict
            // comparison keeps the earlier entry.
            float best_el = -1;
            for (auto &p : passes)
                if (p.aos_time <= t && t <= p.los_time && p.max_elevation > best_el)
                {
                    best = &p;
                    best_el = p.max_elevation;
                }
            if (best == nullptr)
                continue;

            // A higher pass overlapping the one visible now takes its place, even before its AOS.
            SatellitePass chosen = *best;
            // Overlap is tested against `best`, not against the replacement found so far. Take A
            // 0-600 at 30 degrees, B 500-1100 at 60 and C 1000-1500 at 80: at 0, B replaces A,
            // while C does not touch A. From 500, B is the highest visible and C replaces it, so
            // the result is B, C.
            for (auto &p : passes)
                if (p.los_time > best->aos_time && p.aos_time < best->los_time && p.max_elevation > chosen.max_elevation)
                    chosen = p;

            if (chosen.norad != previous.norad || chosen.aos_time != previous.aos_time || chosen.los_time != previous.los_time)
                result.push_back(chosen);
            previous = chosen;
        }
        return result;
    }
} // namespace corvane
