/*
 * Turns a propagated orbit into what an observer sees, and finds the times when a satellite rises,
 * peaks and sets. The searches sample elevation through observeAt, which runs the SGP4 model and
 * then predict_observe_orbit, until two samples bracket an event, and then halve that bracket.
 * Rise and set searches share nextCrossing, which chains findRise and findSet so that each starts
 * on the side of the horizon it needs. Times are the kit's day count throughout. When a search
 * cannot finish, the caller gets an ordinary observation at the time it passed in, so comparing
 * times is how to tell.
 */
#include <cmath>
#include <cstring>
#include <new>

#include "libs/predict/predict.h"

namespace
{
    constexpr double PI = 3.14159265358979323846;
    constexpr double TWO_PI = 2.0 * PI;
    constexpr double EARTH_ROTATION_RAD_S = 7.292115e-5;
    constexpr double SECONDS_PER_DAY = 86400.0;
    constexpr double WGS84_A_KM = 6378.137;
    constexpr double SPEED_OF_LIGHT_M_S = 299792458.0;

    // Elevation and its rate at one time; false when the orbit cannot be propagated.
    bool observeAt(const predict_observer_t *observer, const predict_orbital_elements_t *elements, double time,
                   predict_observation &obs)
    {
        // The time must be set here because predict_observe_orbit uses it to place the site.
        // Position, velocity and time are the only members it reads, so the others can stay zero.
        predict_position orbit{};
        orbit.time = time;
        // The model counts minutes from the epoch, and a day has 1440 of them.
        double tsince = (time - elements->epoch) * 1440.0;
        if (predict_sgp4_minutes(elements, tsince, orbit.position, orbit.velocity) != 0)
            return false;
        predict_observe_orbit(observer, &orbit, &obs);
        return true;
    }

    // Time step of the pass search: a hundredth of the orbital period, kept between 10 s and 10 min.
    double searchStepDays(const predict_orbital_elements_t *elements)
    {
        // Needs a positive mean motion, which searchable() guarantees through predict_aos_happens.
        // At 15 revolutions per day the period is 5760 s and the step 57.6 s; the limits take
        // effect for periods under 1000 s or over 60000 s.
        double period_s = SECONDS_PER_DAY / elements->mean_motion;
        double step = period_s / 100.0;
        if (step < 10.0)
            step = 10.0;
        if (step > 600.0)
            step = 600.0;
        return step / SECONDS_PER_DAY;
    }

    // Passes further ahead than this are not searched for.
    constexpr double SEARCH_LIMIT_DAYS = 30.0;
    // Crossings are refined to this resolution (about a millisecond).
    constexpr double RESOLUTION_DAYS = 1e-3 / SECONDS_PER_DAY;

    // Refines a horizon crossing inside [a, b] where the elevation at a is on the
    // `a_above` side. Returns the observation just after the crossing.
    bool refineCrossing(const predict_observer_t *observer, const predict_orbital_elements_t *elements, double a, double b,
                        bool a_above, predict_observation &result)
    {
        predict_observation obs{};
        // Each halving keeps a on its original side of the horizon and b on the other, so the
        // crossing stays between them. A 60 s bracket takes 16 halvings to get below a
        // millisecond.
        while (b - a > RESOLUTION_DAYS)
        {
            double mid = 0.5 * (a + b);
            if (!observeAt(observer, elements, mid, obs))
                return false;
            if ((obs.elevation > 0.0) == a_above)
                a = mid;
            else
                b = mid;
        }
        // The b end is returned so that a rise is already above the horizon and a set is already
        // at or below it. The chained searches rely on this. It is computed afresh because obs may
        // hold the last midpoint that became a.
        return observeAt(observer, elements, b, result);
    }

    // The highest point inside [a, b], where the elevation rate goes from rising to setting.
    bool refineMaximum(const predict_observer_t *observer, const predict_orbital_elements_t *elements, double a, double b,
                       predict_observation &result)
    {
        predict_observation obs{};
        // Expects the elevation to be rising at a and no longer rising at b. The sign of the rate
        // alone decides which half is kept.
        while (b - a > RESOLUTION_DAYS)
        {
            double mid = 0.5 * (a + b);
            if (!observeAt(observer, elements, mid, obs))
                return false;
            if (obs.elevation_rate > 0.0)
                a = mid;
            else
                b = mid;
        }
        return observeAt(observer, elements, 0.5 * (a + b), result);
    }

    // Separates a search that ran out of time from one whose propagation failed; nextCrossing
    // treats both as no result.
    enum class Search
    {
        FOUND,
        NOT_FOUND,
        FAILED,
    };

    // First rise after `start`, where the satellite is at or below the horizon.
    Search findRise(const predict_observer_t *observer, const predict_orbital_elements_t *elements, double start,
                    predict_observation &result)
    {
        double step = searchStepDays(elements);
        predict_observation prev{};
        if (!observeAt(observer, elements, start, prev))
            return Search::FAILED;
        // The step is applied at the end of the body, where t and prev move on together.
        for (double t = start; t < start + SEARCH_LIMIT_DAYS;)
        {
            double next_t = t + step;
            predict_observation next{};
            if (!observeAt(observer, elements, next_t, next))
                return Search::FAILED;
            // A satellite exactly on the horizon counts as below, the same rule as in
            // refineCrossing and the visible flag.
            if (prev.elevation <= 0.0 && next.elevation > 0.0)
                return refineCrossing(observer, elements, t, next_t, false, result) ? Search::FOUND : Search::FAILED;
            // A short pass can rise and set between two samples: look at the top.
            if (prev.elevation_rate > 0.0 && next.elevation_rate <= 0.0)
            {
                predict_observation top{};
                if (!refineMaximum(observer, elements, t, next_t, top))
                    return Search::FAILED;
                // With prev below the horizon, next is below it too, or the test above would have
                // returned. For example, samples at -1 degree rising and -2 degrees falling can
                // hide a peak of 0.5 degrees; the rise then lies between t and the peak.
                if (top.elevation > 0.0 && prev.elevation <= 0.0)
                    return refineCrossing(observer, elements, t, top.time, false, result) ? Search::FOUND : Search::FAILED;
            }
            prev = next;
            t = next_t;
        }
        return Search::NOT_FOUND;
    }

    // First set after `start`, where the satellite is above the horizon.
    Search findSet(const predict_observer_t *observer, const predict_orbital_elements_t *elements, double start,
                   predict_observation &result)
    {
        double step = searchStepDays(elements);
        for (double t = start; t < start + SEARCH_LIMIT_DAYS;)
        {
            double next_t = t + step;
            predict_observation next{};
            if (!observeAt(observer, elements, next_t, next))
                return Search::FAILED;
            // The satellite is above the horizon at t, either by the precondition on start or
            // because the previous sample did not return here, so t and next_t bracket the set.
            if (next.elevation <= 0.0)
                return refineCrossing(observer, elements, t, next_t, true, result) ? Search::FOUND : Search::FAILED;
            t = next_t;
        }
        return Search::NOT_FOUND;
    }

    bool searchable(const predict_observer_t *observer, const predict_orbital_elements_t *elements)
    {
        // The null tests must come first, since the later ones read the elements and the
        // observer's latitude.
        return elements != nullptr && observer != nullptr && elements->initialisation_error == 0 &&
               !predict_is_geosynchronous(elements) && predict_aos_happens(elements, observer->latitude);
    }

    predict_observation observationAtStart(const predict_observer_t *observer, const predict_orbital_elements_t *elements,
                                           double start)
    {
        // With a null argument the result carries just the time, and its other members are zero.
        predict_observation obs{};
        obs.time = start;
        if (elements != nullptr && observer != nullptr)
        {
            predict_position orbit{};
            predict_orbit(elements, &orbit, start);
            predict_observe_orbit(observer, &orbit, &obs);
        }
        return obs;
    }

    // The next rise (`rising`) or set after `start`. For a rise, a pass under way is first
    // waited out; for a set, a satellite below the horizon is first waited for. The
    // observation at `start` when the search cannot go on.
    predict_observation nextCrossing(const predict_observer_t *observer, const predict_orbital_elements_t *elements, double start,
                                     bool rising)
    {
        // Taken before any search so that each early return below has the same fall-back ready.
        predict_observation at_start = observationAtStart(observer, elements, start);
        if (!searchable(observer, elements))
            return at_start;

        double t = start;
        predict_observation obs{};
        if (!observeAt(observer, elements, t, obs))
            return at_start;
        const auto find_other = rising ? findSet : findRise;
        const auto find_wanted = rising ? findRise : findSet;
        // True when the satellite is already on the far side of the wanted crossing. Asking for a
        // rise during a pass first finds the set that ends it; asking for a set while below the
        // horizon first finds the next rise.
        if ((obs.elevation > 0.0) == rising)
        {
            predict_observation other{};
            if (find_other(observer, elements, t, other) != Search::FOUND)
                return at_start;
            // The crossing found lies just past the horizon, which is the side find_wanted must
            // start from. The 30-day limit applies to each of the two searches separately.
            t = other.time;
        }
        predict_observation wanted{};
        if (find_wanted(observer, elements, t, wanted) != Search::FOUND)
            return at_start;
        return wanted;
    }
} // namespace

predict_observer_t *predict_create_observer(const char *name, double lat, double lon, double alt)
{
    // The finite tests are needed because a NaN latitude would pass the range comparison. The
    // small allowance admits a pole whose radians were rounded slightly above pi / 2. Longitude
    // may be any finite value.
    if (!std::isfinite(lat) || !std::isfinite(lon) || !std::isfinite(alt) || std::fabs(lat) > PI / 2.0 + 1e-12)
        return nullptr;
    // Value initialisation zeroes the name, so a null name leaves an empty string. The caller owns
    // the result and releases it with predict_destroy_observer.
    auto *observer = new (std::nothrow) predict_observer_t{};
    if (observer == nullptr)
        return nullptr;
    if (name != nullptr)
    {
        // strncpy writes no terminator when the name fills the space, hence the explicit one
        // below. Names longer than 127 characters are cut.
        std::strncpy(observer->name, name, sizeof(observer->name) - 1);
        observer->name[sizeof(observer->name) - 1] = '\0';
    }
    observer->latitude = lat;
    observer->longitude = lon;
    observer->altitude = alt;
    return observer;
}

void predict_destroy_observer(predict_observer_t *observer)
{
    delete observer;
}

void predict_observe_orbit(const predict_observer_t *observer, const struct predict_position *orbit, struct predict_observation *obs)
{
    // The observer's altitude is in metres and geodetic_t wants km. The zero theta is a
    // placeholder that predict_site_state overwrites, so that call must come before theta is used
    // below.
    geodetic_t site{observer->latitude, observer->longitude, observer->altitude / 1000.0, 0.0};
    double obs_pos[3], obs_vel[3];
    predict_site_state(orbit->time, &site, obs_pos, obs_vel);

    double range[3], rate[3];
    for (int i = 0; i < 3; i++)
    {
        range[i] = orbit->position[i] - obs_pos[i];
        // Difference of the inertial velocities. The range rate can use it directly because
        // rotating the axes does not change a distance; the angle rates need the rotation term
        // added in rel_vel.
        rate[i] = orbit->velocity[i] - obs_vel[i];
    }
    double distance = std::sqrt(range[0] * range[0] + range[1] * range[1] + range[2] * range[2]);

    // Relative velocity as seen in the rotating Earth-fixed frame (axes of this instant).
    double rel_vel[3] = {
        rate[0] + EARTH_ROTATION_RAD_S * range[1],
        rate[1] - EARTH_ROTATION_RAD_S * range[0],
        rate[2],
    };

    double sin_lat = std::sin(site.lat);
    double cos_lat = std::cos(site.lat);
    double sin_theta = std::sin(site.theta);
    double cos_theta = std::cos(site.theta);

    // South, east, up components of a vector given in the inertial axes.
    auto topocentric = [&](const double v[3], double &south, double &east, double &up) {
        south = sin_lat * cos_theta * v[0] + sin_lat * sin_theta * v[1] - cos_lat * v[2];
        east = -sin_theta * v[0] + cos_theta * v[1];
        up = cos_lat * cos_theta * v[0] + cos_lat * sin_theta * v[1] + sin_lat * v[2];
    };
    double s, e, z, ds, de, dz;
    topocentric(range, s, e, z);
    topocentric(rel_vel, ds, de, dz);

    // North is minus south, so this measures from north through east. A satellite due east gives
    // pi / 2; one due west gives -pi / 2, which the next step turns into 3 pi / 2.
    double azimuth = std::atan2(e, -s);
    if (azimuth < 0.0)
        azimuth += TWO_PI;
    double horizontal_sq = s * s + e * e;
    double horizontal = std::sqrt(horizontal_sq);
    double elevation = std::atan2(z, horizontal);

    obs->time = orbit->time;
    obs->azimuth = azimuth;
    obs->elevation = elevation;
    obs->range = distance;
    obs->range_x = range[0];
    obs->range_y = range[1];
    obs->range_z = range[2];
    // The part of the relative velocity that lies along the line of sight.
    obs->range_rate = (range[0] * rate[0] + range[1] * rate[1] + range[2] * rate[2]) / distance;
    // Derivative of atan2(e, -s). Straight overhead the azimuth has no defined rate, and zero
    // avoids dividing by zero.
    obs->azimuth_rate = horizontal_sq > 0.0 ? (e * ds - s * de) / horizontal_sq : 0.0;
    // Derivative of atan2(z, horizontal), where the inner quotient is the rate of the horizontal
    // distance. The squared range serves as the denominator because the change of axes keeps
    // lengths.
    obs->elevation_rate = horizontal > 0.0 ? (horizontal * dz - z * (s * ds + e * de) / horizontal) / (distance * distance) : 0.0;
    // Purely geometric: no refraction, terrain or lighting enters.
    obs->visible = elevation > 0.0 ? 1 : 0;
}

bool predict_aos_happens(const predict_orbital_elements_t *m, double latitude)
{
    if (m == nullptr || m->mean_motion <= 0.0)
        return false;
    // The satellite is seen from every point within the visibility angle of its ground
    // track, which never leaves the band of latitudes up to the inclination.
    double inclination = m->inclination * PI / 180.0;
    // A retrograde orbit reaches the same latitudes as its supplement: 98 degrees covers up to 82.
    if (inclination > PI / 2.0)
        inclination = PI - inclination;
    const double mu = 398600.8;
    double n_rad_s = m->mean_motion * TWO_PI / SECONDS_PER_DAY;
    // Kepler's third law, a^3 = mu / n^2, with mu in km^3/s^2. At 15 revolutions per day this
    // gives about 6945 km from the Earth's centre.
    double semi_major = std::cbrt(mu / (n_rad_s * n_rad_s));
    double apogee = semi_major * (1.0 + m->eccentricity);
    // Also keeps the acos argument below 1.
    if (apogee <= WGS84_A_KM)
        return false;
    // Earth-centred angle from the ground point to the edge of visibility, taken at apogee where
    // it is widest. For a circular orbit of radius 6945 km it is about 23.3 degrees, so an
    // inclination of 51.6 serves latitudes up to about 74.9.
    double visibility = std::acos(WGS84_A_KM / apogee);
    return inclination + visibility > std::fabs(latitude);
}

struct predict_observation predict_next_aos(const predict_observer_t *observer, const predict_orbital_elements_t *elements,
                                            predict_julian_date_t start_time)
{
    return nextCrossing(observer, elements, start_time, true);
}

struct predict_observation predict_next_los(const predict_observer_t *observer, const predict_orbital_elements_t *elements,
                                            predict_julian_date_t start_time)
{
    return nextCrossing(observer, elements, start_time, false);
}

struct predict_observation predict_pass_rise(const predict_observer_t *observer, const predict_orbital_elements_t *elements,
                                             predict_julian_date_t set_time)
{
    predict_observation at_set = observationAtStart(observer, elements, set_time);
    if (!searchable(observer, elements))
        return at_set;

    // Start just inside the pass: the set time itself lies a hair below the horizon.
    double step = searchStepDays(elements);
    // The set was refined to within one resolution step, so two steps back lands before the
    // crossing. If the satellite is not above the horizon there, set_time is not treated as the
    // end of a pass.
    double above_t = set_time - 2.0 * RESOLUTION_DAYS;
    predict_observation obs{};
    if (!observeAt(observer, elements, above_t, obs) || obs.elevation <= 0.0)
        return at_set;
    // above_t is the earliest time so far known to be above the horizon. The first sample at or
    // below it closes the bracket for the rise.
    for (double t = above_t - step; t > set_time - SEARCH_LIMIT_DAYS; t -= step)
    {
        if (!observeAt(observer, elements, t, obs))
            return at_set;
        if (obs.elevation <= 0.0)
        {
            predict_observation rise{};
            return refineCrossing(observer, elements, t, above_t, false, rise) ? rise : at_set;
        }
        above_t = t;
    }
    return at_set;
}

struct predict_observation predict_culmination(const predict_observer_t *observer, const predict_orbital_elements_t *elements,
                                               predict_julian_date_t start_time, predict_julian_date_t end_time)
{
    predict_observation first{}, last{};
    // The null tests short-circuit before anything is propagated; observationAtStart accepts null
    // pointers.
    if (elements == nullptr || observer == nullptr || !observeAt(observer, elements, start_time, first) ||
        !observeAt(observer, elements, end_time, last))
        return observationAtStart(observer, elements, start_time);
    if (end_time > start_time && first.elevation_rate > 0.0 && last.elevation_rate <= 0.0)
    {
        predict_observation top{};
        // A span with several peaks can lead the halving to a lower one, so the result counts only
        // if neither end is higher.
        if (refineMaximum(observer, elements, start_time, end_time, top) && top.elevation >= first.elevation &&
            top.elevation >= last.elevation)
            return top;
    }
    // On a tie the earlier end is returned.
    return first.elevation >= last.elevation ? first : last;
}

double predict_doppler_shift(const struct predict_observation *observation, double downlink_frequency)
{
    // The minus sign lowers the frequency while the distance grows, and 1000 converts km/s to m/s.
    // At 100 MHz and -3 km/s the shift is about +1001 Hz.
    return -downlink_frequency * observation->range_rate * 1000.0 / SPEED_OF_LIGHT_M_S;
}
