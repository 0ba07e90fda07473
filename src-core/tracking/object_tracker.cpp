/*
 * Follows one selected object, a satellite propagated from its orbital elements or a body read
 * from a Horizons table, and publishes its position and next pass. Setters change the selection or
 * the station and mark the state for update; the backend thread wakes about every 50 ms, computes
 * the position and reloads whatever was marked. tracker_mtx guards the working data (observer,
 * elements, ephemeris) and is taken before state_mtx, which guards the published state. Network
 * requests run without state_mtx, so status and plot readers do not wait for them, while setters
 * that need tracker_mtx may.
 */
#include "tracking/object_tracker.h"

#include "core/event_bus.h"
#include "core/logger.h"
#include "core/net/http.h"
#include "db/kepler/kepler_db.h"
#include "tracking/pass_prediction.h"
#include "utils/time.h"

#include <nlohmann/json.hpp>

#include <cfloat>
#include <chrono>
#include <cmath>

namespace corvane
{
    namespace
    {
        constexpr double DEG_TO_RAD = 0.017453292519943295;
        constexpr double RAD_TO_DEG = 57.29577951308232;
        // A failed Horizons pull is not repeated sooner than this.
        constexpr double HORIZONS_RETRY_SECONDS = 60;
        // A satellite without a pass in reach is searched again after this.
        constexpr double PASS_RETRY_SECONDS = 60;

        // The element list as one snapshot, held rather than copied; never null.
        TLEList::snapshot_t elementList()
        {
            // A missing database and a null snapshot both end as an empty list, so callers can
            // loop over the result without a test.
            TLEList::snapshot_t list = db_keplers ? db_keplers->all_tles.snapshot() : nullptr;
            return list ? list : std::make_shared<const TLEList::list_t>();
        }
    } // namespace

    // The threads start last because they use the observer, the clock and the names as soon as
    // they run. The first reloadNames needs no tracker_mtx, as neither the threads nor the event
    // handler exist yet.
    ObjectTracker::ObjectTracker(bool is_gui, std::function<double()> clock_fn) : is_gui(is_gui)
    {
        clock = clock_fn ? std::move(clock_fn) : std::function<double()>(getTime);
        reloadNames();
        observer = predict_create_observer("Main", 0, 0, 0);
        tle_handler_id = eventBus->register_handler<TLEsUpdatedEvent>([this](TLEsUpdatedEvent) {
            std::lock_guard<std::mutex> lock(tracker_mtx);
            reloadNames();
        });
        backend_thread = std::thread(&ObjectTracker::backend_run, this);
        rotator_thread = std::thread(&ObjectTracker::rotatorth_run, this);
    }

    // Teardown order matters: the handler goes first so that no update event enters a dying
    // object, then both threads are stopped and joined, and only then are the observer and the
    // elements they use freed.
    ObjectTracker::~ObjectTracker()
    {
        eventBus->unregister_handler(tle_handler_id);
        {
            // The flags change under wake_mtx so that a thread which has just tested its wait
            // condition, but is not yet asleep, cannot miss the notification.
            std::lock_guard<std::mutex> lock(wake_mtx);
            backend_should_run = false;
            rotatorth_should_run = false;
        }
        wake_cv.notify_all();
        if (backend_thread.joinable())
            backend_thread.join();
        if (rotator_thread.joinable())
            rotator_thread.join();
        predict_destroy_observer(observer);
        predict_destroy_orbital_elements(satellite_elements);
    }

    ObjectTracker::SharedState ObjectTracker::snapshot(std::string *name) const
    {
        // The name is looked up under the same lock as the copy, so it belongs to the selection
        // returned with it.
        std::lock_guard<std::mutex> lock(state_mtx);
        if (name)
            *name = objectNameLocked();
        return state;
    }

    // The caller holds state_mtx. The version goes up with every mark, which lets finishUpdate
    // tell a newer request from the one just served.
    void ObjectTracker::markForUpdate(SharedState &s)
    {
        s.selection.needs_update = true;
        s.selection.version++;
    }

    // Clears the flag only if nothing was marked since the caller copied the selection. If a cycle
    // worked from version 4 and the state is now at 5, finishUpdate(4) changes nothing and the
    // next cycle reloads again.
    void ObjectTracker::finishUpdate(uint64_t version)
    {
        std::lock_guard<std::mutex> lock(state_mtx);
        if (state.selection.version == version)
            state.selection.needs_update = false;
    }

    bool ObjectTracker::updatePending() const
    {
        std::lock_guard<std::mutex> lock(state_mtx);
        return state.selection.needs_update;
    }

    // -1 before the first search and 0 after a failed one: neither is a pass to count down to,
    // and a pass left over from an object no longer followed is none either.
    bool ObjectTracker::hasPass(const SharedState &s)
    {
        // A geosynchronous satellite is published with an AOS of 0 and an LOS of DBL_MAX, so it
        // has no pass in this sense either.
        return s.selection.mode != TRACKING_NONE && s.pass.aos_time > 0 && s.pass.los_time > 0;
    }

    // With tracker_mtx held (or before the threads start).
    void ObjectTracker::reloadNames()
    {
        TLEList::snapshot_t list = elementList();
        if (!list->empty())
            has_tle = true;
        // The names are collected before state_mtx is taken, so readers wait only for the move and
        // the index search.
        std::vector<std::string> names;
        names.reserve(list->size());
        for (auto &tle : *list)
            names.push_back(tle.name);
        std::lock_guard<std::mutex> lock(state_mtx);
        satellite_names = std::move(names);
        names_version++;
        // The list may have been reordered: find the followed satellite again by its number.
        const int norad = state.selection.satellite_norad;
        if (norad >= 0)
            for (size_t i = 0; i < list->size(); i++)
                if ((*list)[i].norad == norad)
                {
                    state.selection.satellite = (int)i;
                    break;
                }
    }

    void ObjectTracker::setQTH(double lon, double lat, double alt)
    {
        std::lock_guard<std::mutex> lock(tracker_mtx);
        // The new observer is created before the old one is destroyed, so a rejected position
        // leaves a usable one in place. The library takes latitude before longitude, both in
        // radians, whereas this method receives longitude first, in degrees.
        predict_observer_t *created = predict_create_observer("Main", lat * DEG_TO_RAD, lon * DEG_TO_RAD, alt);
        if (created == nullptr)
        {
            logger->error("Invalid ground station position %f, %f, %f: keeping the previous one", lon, lat, alt);
            return;
        }
        qth_lon = lon;
        qth_lat = lat;
        qth_alt = alt;
        predict_destroy_observer(observer);
        observer = created;
        std::lock_guard<std::mutex> slock(state_mtx);
        // Passes depend on the station, and a Horizons table holds angles as seen from it, so the
        // backend has to search, and for a body also pull, again.
        markForUpdate(state);
    }

    // `id` is a Horizons id or a NORAD number, depending on `mode`. An id that is not found leaves
    // the tracker following nothing.
    void ObjectTracker::setObject(TrackingMode mode, int id)
    {
        std::lock_guard<std::mutex> lock(tracker_mtx);
        // Has to come before state_mtx is taken below: the fetch locks that mutex itself, and
        // locking it twice from one thread would deadlock.
        if (mode == TRACKING_HORIZONS)
            fetchHorizonsListOnce();
        TLEList::snapshot_t list = mode == TRACKING_SATELLITE ? elementList() : nullptr;

        std::lock_guard<std::mutex> slock(state_mtx);
        Selection &sel = state.selection;
        sel.mode = TRACKING_NONE;
        if (mode == TRACKING_HORIZONS)
        {
            for (size_t i = 0; i < horizons_list.size(); i++)
                if (horizons_list[i].first == id)
                {
                    sel.horizons = (int)i;
                    sel.mode = TRACKING_HORIZONS;
                    break;
                }
        }
        else if (mode == TRACKING_SATELLITE)
        {
            // The snapshot may be newer than satellite_names, whose reload waits for tracker_mtx.
            // Limiting the search to the shorter of the two keeps the chosen index valid in both.
            const size_t n = std::min(list->size(), satellite_names.size());
            for (size_t i = 0; i < n; i++)
                if ((*list)[i].norad == id)
                {
                    sel.satellite = (int)i;
                    sel.satellite_norad = id;
                    sel.mode = TRACKING_SATELLITE;
                    break;
                }
        }
        // Marked even when nothing matched. The reload then does nothing for TRACKING_NONE, and
        // the pass of the former object stays in the state, which is why hasPass tests the mode.
        markForUpdate(state);
    }

    // Used from the next request on; this does not trigger a pull by itself, and data already
    // loaded stays.
    void ObjectTracker::setHorizonsEndpoint(std::string url)
    {
        std::lock_guard<std::mutex> lock(state_mtx);
        horizons_endpoint = std::move(url);
    }

    void ObjectTracker::backend_run()
    {
        while (backend_should_run)
        {
            {
                std::unique_lock<std::mutex> lock(wake_mtx);
                // Serves as both the cycle's pause and its stop signal: the wait ends after 50 ms,
                // or at once when the destructor clears the flag.
                wake_cv.wait_for(lock, std::chrono::milliseconds(50), [this]() { return !backend_should_run; });
            }
            if (!backend_should_run)
                break;
            if (!has_tle)
                continue;
            std::lock_guard<std::mutex> lock(tracker_mtx);
            // An exception leaving the thread function would end the program. A cycle that throws
            // during a reload never reaches finishUpdate, so the request stays marked and the next
            // cycle tries it again.
            try
            {
                backendCycle();
            }
            catch (std::exception &e)
            {
                logger->error("Object tracker: %s", e.what());
            }
        }
    }

    // With tracker_mtx held.
    void ObjectTracker::backendCycle()
    {
        // One copy of what the cycle works from: a selection or setting changed meanwhile is
        // taken up by the next cycle.
        Selection sel;
        double offset, los_time;
        bool flip_correction;
        SatAzEl last_pos;
        {
            std::lock_guard<std::mutex> lock(state_mtx);
            sel = state.selection;
            offset = state.settings.time_offset;
            flip_correction = state.settings.meridian_flip_correction;
            los_time = state.pass.los_time;
            last_pos = state.object.pos;
        }
        // The user's offset moves the moment the position is computed for: with an offset of 10,
        // the position published is the one 10 s ahead of the clock.
        const double now = clock() + offset;
        bool reload = sel.needs_update;

        if (sel.mode == TRACKING_HORIZONS)
        {
            bool have_position = true;
            // The table is renewed hourly. Since a pull reaches two days ahead, at least 47 hours
            // of it are still to come when the next one falls due.
            if (now - last_horizons_update > 3600)
            {
                loadHorizons(now);
                los_time = updateNextPass(sel, now, flip_correction);
                // This pull already used the current selection, so it also serves a pending
                // reload. Clearing both the flag and `reload` prevents a second request in the
                // same cycle.
                finishUpdate(sel.version);
                reload = false;
                if (horizons_data.empty())
                    return;
            }
            else if (horizons_data.empty())
                have_position = false;
            if (have_position)
            {
                // Once the LOS is behind, the loaded table is searched for the following pass. An
                // LOS of 0, left by a search that found none, passes this test too.
                if (now > los_time)
                    updateNextPass(sel, now, flip_correction);
                SatAzEl pos = horizonsPositionAt(now, last_pos);
                std::lock_guard<std::mutex> lock(state_mtx);
                state.object.pos = pos;
            }
        }
        else if (sel.mode == TRACKING_SATELLITE && satellite_elements != nullptr)
        {
            // The orbit has to be propagated to `now` before it is observed, because the
            // observation is computed from the position stored in satellite_orbit.
            predict_orbit(satellite_elements, &satellite_orbit, predict_to_julian_double(now));
            predict_observe_orbit(observer, &satellite_orbit, &satellite_observation);
            // The search time is the LOS of the pass found, a minute after a search without
            // result, or DBL_MAX for a geosynchronous satellite, so an ordinary cycle does not
            // repeat the costly search.
            if (now > next_pass_search_time)
                updateNextPass(sel, now, flip_correction);
            std::lock_guard<std::mutex> lock(state_mtx);
            ObjectPosition &o = state.object;
            o.pos = SatAzEl{(float)(satellite_observation.azimuth * RAD_TO_DEG), (float)(satellite_observation.elevation * RAD_TO_DEG)};
            o.azimuth_rate = satellite_observation.azimuth_rate * RAD_TO_DEG;
            o.elevation_rate = satellite_observation.elevation_rate * RAD_TO_DEG;
            o.range = satellite_observation.range;
        }

        // Runs after the position was computed, so newly loaded elements show in the position from
        // the next cycle on. The flag is cleared only once the reload has returned.
        if (reload)
        {
            reloadObject(sel, now, flip_correction);
            finishUpdate(sel.version);
        }
    }

    // With tracker_mtx held.
    void ObjectTracker::reloadObject(const Selection &sel, double now, bool flip_correction)
    {
        logger->trace("Updating elements...");
        if (sel.mode == TRACKING_HORIZONS)
        {
            loadHorizons(now);
            updateNextPass(sel, now, flip_correction);
        }
        else if (sel.mode == TRACKING_SATELLITE)
        {
            // The pointer is cleared right after the destroy, so nothing that fails further down
            // can leave it pointing at freed elements.
            predict_destroy_orbital_elements(satellite_elements);
            satellite_elements = nullptr;
            {
                std::lock_guard<std::mutex> lock(state_mtx);
                // Readers stop reporting rates and range while no elements are loaded.
                state.object.has_elements = false;
            }
            TLEList::snapshot_t list = elementList();
            const int index = sel.satellite;
            // The index was chosen from an earlier snapshot, and this one may be shorter.
            if (index >= 0 && index < (int)list->size())
            {
                const TLE &tle = (*list)[index];
                {
                    std::lock_guard<std::mutex> lock(state_mtx);
                    // Writes back only if the selection is still the one this cycle copied;
                    // otherwise the number would end up beside another satellite's index.
                    if (state.selection.version == sel.version)
                        state.selection.satellite_norad = tle.norad;
                }
                satellite_elements = predict_parse_tle(tle.line1.c_str(), tle.line2.c_str());
                if (satellite_elements == nullptr)
                    logger->error("Elements of %s cannot be read", tle.name.c_str());
            }
            {
                std::lock_guard<std::mutex> lock(state_mtx);
                state.object.has_elements = satellite_elements != nullptr;
            }
            // Called even when the elements could not be read: the search then finds nothing, and
            // the former satellite's pass and track are replaced by empty ones.
            updateNextPass(sel, now, flip_correction);
        }
    }

    // With tracker_mtx held.
    ObjectTracker::SatAzEl ObjectTracker::horizonsPositionAt(double now, SatAzEl fallback) const
    {
        const auto &p = horizons_data;
        const size_t n = p.size();
        // Without samples the last published position is kept.
        if (n == 0)
            return fallback;
        // From here on there are at least two samples, so n - 2 cannot wrap around.
        if (n == 1)
            return SatAzEl{p[0].az, p[0].el};
        size_t k = n - 1;
        for (size_t i = 0; i < n; i++)
            if (!(p[i].timestamp < now))
            {
                k = i;
                break;
            }
        size_t a = k, b = k + 1;
        if (k == n - 1)
        {
            a = n - 2;
            b = n - 1;
        }
        if (a == 0 && n > 2)
        {
            a = 1;
            b = 2;
        }
        double span = p[b].timestamp - p[a].timestamp;
        // Two samples with the same timestamp would divide by zero; the first one's position is
        // returned instead.
        if (!(span != 0))
            return SatAzEl{p[a].az, p[a].el};
        double f = (now - p[a].timestamp) / span;
        return SatAzEl{(float)(p[a].az + (p[b].az - p[a].az) * f), (float)(p[a].el + (p[b].el - p[a].el) * f)};
    }

    // With tracker_mtx held. The whole pass is published at once, so the rotator never sees a
    // new AOS with the old pass's flip.
    double ObjectTracker::updateNextPass(const Selection &sel, double time, bool flip_correction)
    {
        logger->trace("Update pass trajectory...");
        NextPass pass;
        // Zero for both times means that no pass was found, and it is published as such if the
        // search returns early.
        pass.aos_time = 0;
        pass.los_time = 0;
        {
            // A Horizons pass has no LOS position of its own: the previous one stays.
            std::lock_guard<std::mutex> lock(state_mtx);
            pass.los_pos = state.pass.los_pos;
        }
        std::vector<SatAzEl> points;
        // Set before the search, because a successful one overwrites it with a later time. If it
        // stays, the next satellite search comes 60 s on.
        next_pass_search_time = time + PASS_RETRY_SECONDS;
        if (sel.mode == TRACKING_SATELLITE)
            searchPassSatellite(pass, points, flip_correction);
        else if (sel.mode == TRACKING_HORIZONS)
            searchPassHorizons(pass, points, time);
        std::lock_guard<std::mutex> lock(state_mtx);
        state.pass = pass;
        state.pass_points = std::move(points);
        return pass.los_time;
    }

    // With tracker_mtx held.
    void ObjectTracker::searchPassSatellite(NextPass &next, std::vector<SatAzEl> &points, bool flip_correction)
    {
        if (satellite_elements == nullptr)
            return;
        // Such a satellite does not rise and set, so there is no pass to find. DBL_MAX stops the
        // periodic search until a reload calls updateNextPass again.
        if (predict_is_geosynchronous(satellite_elements))
        {
            next.aos_time = 0;
            next.los_time = DBL_MAX;
            next_pass_search_time = DBL_MAX;
            return;
        }
        // The search starts from the clock itself, without the user's time offset.
        PassTimes pass;
        if (!findPassAt(observer, satellite_elements, clock(), pass))
            return;
        next.los_time = pass.los;
        next.aos_time = pass.aos;
        next_pass_search_time = pass.los;
        // The elevation at AOS is set to the horizon rather than taken from the observation,
        // unlike the one at LOS.
        next.aos_pos = SatAzEl{(float)(pass.aos_obs.azimuth * RAD_TO_DEG), 0.0f};
        next.los_pos = SatAzEl{(float)(pass.los_obs.azimuth * RAD_TO_DEG), (float)(pass.los_obs.elevation * RAD_TO_DEG)};

        // Works on local structures, so sampling the pass does not overwrite satellite_orbit and
        // satellite_observation, which hold the current position.
        auto observeAt = [this](double t) {
            predict_position pos{};
            predict_observation obs{};
            predict_orbit(satellite_elements, &pos, predict_to_julian_double(t));
            predict_observe_orbit(observer, &pos, &obs);
            return obs;
        };

        // Walks the pass in steps of one second and looks for the azimuth wrapping through north.
        // A step from 359 to 1 degree differs by 358, more than half a turn, which no real
        // movement in a second would explain. The azimuth at LOS then picks the flag: 45 degrees
        // lies in the northern half and sets flip_ends_north, 120 sets flip_ends_south. A pass
        // that does not cross north sets neither.
        if (flip_correction)
        {
            double los_az = pass.los_obs.azimuth;
            double previous = observeAt(pass.aos).azimuth;
            for (double t = pass.aos + 1; t < pass.los; t += 1)
            {
                double az = observeAt(t).azimuth;
                if (std::fabs(az - previous) > M_PI)
                {
                    if (los_az <= 1.5707963267948966 || los_az >= 4.71238898038469)
                        next.flip_ends_north = true;
                    else
                        next.flip_ends_south = true;
                }
                previous = az;
            }
        }

        // The points are stored in time order, which getPolarPlotImg relies on when it joins
        // neighbours into a track.
        for (double t : passSampleTimes(pass.aos, pass.los))
        {
            predict_observation obs = observeAt(t);
            points.push_back(SatAzEl{(float)(obs.azimuth * RAD_TO_DEG), (float)(obs.elevation * RAD_TO_DEG)});
        }
    }

    // With tracker_mtx held.
    void ObjectTracker::searchPassHorizons(NextPass &next, std::vector<SatAzEl> &points, double t)
    {
        const auto &p = horizons_data;
        const int n = (int)p.size();
        if (n == 0)
            return;
        // Finds the last sample before `t`, or the first sample if none is earlier. Its elevation
        // decides whether a pass is in progress or the next one has to be found.
        int i = 0;
        for (int j = 0; j < n; j++)
            if (p[j].timestamp < t)
                i = j;

        double aos = 0, los = 0;
        if (p[i].el > 0)
        {
            // In progress: AOS is the last earlier sample at or below the horizon, or `t` itself
            // if the table begins above it. With -1 degree at 100 s and 2 degrees at 115 s, a
            // search during the pass gives 100, while one made before it gives 115, the first
            // sample above the horizon.
            aos = t;
            for (int j = i - 1; j >= 0; j--)
                if (p[j].el <= 0)
                {
                    aos = p[j].timestamp;
                    next.aos_pos = SatAzEl{p[j].az, 0.0f};
                    break;
                }
            next.aos_time = aos;
            int found = -1;
            for (int j = i; j < n; j++)
                if (p[j].el <= 0)
                {
                    found = j;
                    break;
                }
            // The body does not set within the table. The AOS stays published with an LOS of 0,
            // which hasPass does not count as a pass, and no track is sampled.
            if (found < 0)
                return;
            los = p[found].timestamp;
            next.los_time = los;
        }
        else
        {
            int rise = -1;
            for (int j = i; j < n; j++)
                if (p[j].el > 0)
                {
                    rise = j;
                    break;
                }
            // The body does not rise within the table, so both times stay 0.
            if (rise < 0)
                return;
            aos = p[rise].timestamp;
            next.aos_time = aos;
            next.aos_pos = SatAzEl{p[rise].az, 0.0f};
            if (aos == 0)
                return;
            int set = -1;
            for (int j = rise; j < n; j++)
                if (p[j].el <= 0)
                {
                    set = j;
                    break;
                }
            if (set < 0)
                return;
            los = p[set].timestamp;
            next.los_time = los;
        }
        if (aos == 0 || los == 0)
            return;
        next_pass_search_time = los;

        for (double x : passSampleTimes(aos, los))
        {
            // Takes the last sample before `x` without interpolating; a time at or before the
            // first sample uses the first.
            int best = 0;
            for (int j = 0; j < n; j++)
                if (p[j].timestamp < x)
                    best = j;
            points.push_back(SatAzEl{p[best].az, p[best].el});
        }
    }

    // With state_mtx held.
    std::string ObjectTracker::objectNameLocked() const
    {
        const Selection &sel = state.selection;
        if (sel.mode == TRACKING_HORIZONS)
        {
            // The index is checked on each call, since the list it refers to can be replaced
            // separately from the selection.
            if (sel.horizons >= 0 && sel.horizons < (int)horizons_list.size())
                return horizons_list[sel.horizons].second;
        }
        else if (sel.mode == TRACKING_SATELLITE)
        {
            if (sel.satellite >= 0 && sel.satellite < (int)satellite_names.size())
                return satellite_names[sel.satellite];
        }
        return "None";
    }

    namespace
    {
        nlohmann::json azElJson(const ObjectTracker::SatAzEl &p) { return nlohmann::json{{"az", p.az}, {"el", p.el}}; }
    } // namespace

    nlohmann::json ObjectTracker::getStatus()
    {
        std::string name;
        // All fields come from one copy, so the name, position, pass and rotator values belong to
        // the same moment.
        const SharedState s = snapshot(&name);
        const double now = clock();
        nlohmann::json status;
        status["object_name"] = name;
        status["sat_current_pos"] = azElJson(s.object.pos);
        // Only the satellite branch of the backend fills these values; for a Horizons body they
        // would be left over from a satellite followed earlier.
        if (s.selection.mode == TRACKING_SATELLITE && s.object.has_elements)
        {
            status["sat_azimuth_rate"] = s.object.azimuth_rate;
            status["sat_elevation_rate"] = s.object.elevation_rate;
            status["sat_current_range"] = s.object.range;
        }
        const double aos = s.pass.aos_time, los = s.pass.los_time;
        status["next_aos_time"] = aos;
        status["next_los_time"] = los;
        // Counts down to AOS before the pass and to LOS during it. With an AOS of 1000 and an LOS
        // of 1600, the clock at 900 gives 100 with next_event_is_aos true, and at 1200 it gives
        // 400 with it false.
        status["next_event_in"] = now < aos ? aos - now : los - now;
        status["next_event_is_aos"] = aos > now;
        status["rotator_engaged"] = s.rotator.engaged;
        status["rotator_tracking"] = s.rotator.tracking;
        status["rot_current_pos"] = azElJson(s.rotator.current_pos);
        status["rot_current_req_pos"] = azElJson(s.rotator.requested_pos);
        return status;
    }

    std::vector<ObjectTracker::SatAzEl> ObjectTracker::getUpcomingPassPoints() const
    {
        std::lock_guard<std::mutex> lock(state_mtx);
        return state.pass_points;
    }

    std::shared_ptr<rotator::RotatorHandler> ObjectTracker::currentHandler() const
    {
        // The returned pointer shares ownership, so the handler stays alive for the caller even if
        // the tracker lets go of it meanwhile.
        std::lock_guard<std::mutex> lock(state_mtx);
        return handler_view;
    }

    // Draws the sky as seen from the station: zenith in the centre, horizon on the outer circle,
    // north up and east to the right. Works from one state copy, so no lock is held while drawing.
    image::Image ObjectTracker::getPolarPlotImg(int size)
    {
        if (size <= 0)
            return image::Image();
        const SharedState s = snapshot();
        image::Image img(8, size, size, 3);
        const double R = 0.45 * size;
        const int c = size / 2;
        const std::vector<double> green = {0, 1, 0}, orange = {1, 0.6470588235294118, 0}, red = {1, 0, 0},
                                  sky_blue = {0, 0.9294117647058824, 1};
        auto toXY = [&](SatAzEl p, int &x, int &y) {
            // The radius grows linearly from 0 at the zenith to 0.45 × size at the horizon. With
            // size 200, a point at azimuth 90 and elevation 45 has r = 45 and lands at about (145,
            // 100). Negative elevations fall outside the outer circle.
            double r = size * 0.45 * (90.0 - p.el) / 90.0;
            x = (int)(c + r * std::sin(p.az * DEG_TO_RAD));
            y = (int)(c - r * std::cos(p.az * DEG_TO_RAD));
        };

        // The three circles mark elevations of 60, 30 and 0 degrees.
        img.draw_circle(c, c, (int)(R / 3), green, false);
        img.draw_circle(c, c, (int)(R * 2 / 3), green, false);
        img.draw_circle(c, c, (int)R, green, false);
        img.draw_line(c, 0, c, size - 1, green);
        img.draw_line(0, c, size - 1, c, green);

        const std::vector<SatAzEl> &points = s.pass_points;
        // Written as i + 1 < size() because size() - 1 would wrap around for an empty track.
        for (size_t i = 0; i + 1 < points.size(); i++)
        {
            int x0, y0, x1, y1;
            toXY(points[i], x0, y0);
            toXY(points[i + 1], x1, y1);
            img.draw_line(x0, y0, x1, y1, orange);
        }

        if (s.object.pos.el > 0)
        {
            int x, y;
            toXY(s.object.pos, x, y);
            img.draw_circle(x, y, 5, red, true);
        }

        auto handler = currentHandler();
        // The handler is asked after state_mtx has been released, so a slow answer does not hold
        // up other readers.
        if (handler && handler->is_connected())
        {
            int x, y;
            toXY(s.rotator.current_pos, x, y);
            img.draw_circle(x, y, 9, sky_blue, false);
            if (s.rotator.engaged)
            {
                toXY(s.rotator.requested_pos, x, y);
                // The arms of the cross start 5 pixels from the requested position and end at 12,
                // so they leave its centre open and still reach beyond the 9-pixel ring when both
                // coincide.
                img.draw_line(x - 5, y, x - 12, y, sky_blue);
                img.draw_line(x + 5, y, x + 12, y, sky_blue);
                img.draw_line(x, y - 5, x, y - 12, sky_blue);
                img.draw_line(x, y + 5, x, y + 12, sky_blue);
            }
        }
        return img;
    }

    // The caller holds tracker_mtx, which guards the station coordinates used in the query. An
    // index outside the list, a failed request and a reply without usable rows all give an empty
    // result.
    std::vector<ObjectTracker::HorizonsV> ObjectTracker::pullHorizonsData(double start_time, double stop_time, int num_points)
    {
        int id;
        std::string endpoint;
        {
            // Only the id and the endpoint are copied under state_mtx; the request itself runs
            // after its release.
            std::lock_guard<std::mutex> lock(state_mtx);
            const int i = state.selection.horizons;
            if (i < 0 || i >= (int)horizons_list.size())
                return {};
            id = horizons_list[i].first;
            endpoint = horizons_endpoint;
        }
        std::string url = endpoint + horizonsEphemerisQuery(id, start_time, stop_time, num_points, qth_lon, qth_lat, qth_alt);
        std::string reply;
        if (perform_http_request(url, reply, "", nullptr, download_bounds::HORIZONS_REPLY))
        {
            logger->error("Could not fetch data from Horizons!");
            return {};
        }
        return parseHorizonsEphemeris(reply);
    }

    void ObjectTracker::loadHorizons(double time)
    {
        logger->trace("Pulling Horizons data...");
        // From one day back to two days ahead: 259200 s in 17280 steps is one sample every 15 s.
        // The day behind lets searchPassHorizons find the AOS of a pass already in progress.
        auto data = pullHorizonsData(time - 86400, time + 172800, 17280);
        if (data.empty())
        {
            logger->trace("Pulled 0 Horizons objects!");
            // Retried on a later cycle, but not sooner than a minute from now.
            double retry_base = time - 3600 + HORIZONS_RETRY_SECONDS;
            // The stored time only moves forward: after a recent successful pull, a failed reload
            // does not bring the hourly one closer. The table loaded before stays in use.
            if (retry_base > last_horizons_update)
                last_horizons_update = retry_base;
            return;
        }
        horizons_data = std::move(data);
        last_horizons_update = time;
        logger->trace("Done pulling Horizons data...");
    }

    void ObjectTracker::fetchHorizonsListOnce()
    {
        {
            std::lock_guard<std::mutex> lock(state_mtx);
            // The list is requested only while it holds exactly one entry. A failed pull hands
            // back that same entry, so the next selection of a Horizons body tries again, and a
            // longer list is not requested again.
            if (horizons_list.size() != 1)
                return;
        }
        auto list = pullHorizonsList();
        std::lock_guard<std::mutex> lock(state_mtx);
        horizons_list = list;
        horizons_version++;
    }

    // Returns the list already held when the request fails or no body can be read from the reply,
    // so a bad answer cannot empty it.
    std::vector<std::pair<int, std::string>> ObjectTracker::pullHorizonsList()
    {
        logger->trace("Pulling object list from Horizons...");
        std::vector<std::pair<int, std::string>> current;
        std::string endpoint;
        {
            std::lock_guard<std::mutex> lock(state_mtx);
            current = horizons_list;
            endpoint = horizons_endpoint;
        }
        std::string reply;
        if (perform_http_request(endpoint + horizonsBodyListQuery(), reply, "", nullptr, download_bounds::HORIZONS_REPLY))
        {
            logger->error("Could not fetch object list from Horizons!");
            return current;
        }
        auto bodies = parseHorizonsBodyList(reply);
        return bodies.empty() ? current : bodies;
    }
} // namespace corvane
