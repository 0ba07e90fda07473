/*
 * Predicts passes of the tracked satellites over the station and tells the owner's hooks when they
 * begin and end. setEngaged plans and reports the first selected pass; the backend thread then
 * calls processAutotrack about every 100 ms, which announces AOS and LOS and plans again after a
 * LOS. New orbital elements also cause a new plan, unless a pass is under way. state_mutex guards
 * the plan; the helpers that plan and announce take no lock and rely on their caller to hold it,
 * so a callback must not call a method that locks it.
 */
#include "tracking/autotrack_scheduler.h"

#include "core/event_bus.h"
#include "core/logger.h"
#include "db/kepler/kepler_db.h"
#include "tracking/pass_prediction.h"
#include "utils/time.h"

#include <algorithm>
#include <chrono>

namespace corvane
{
    namespace
    {
        // Runs one of the owner's hooks; what it throws is logged, never passed to the
        // scheduler thread, which would end the process mid-pass.
        template <typename F>
        void guarded(const char *what, int norad, F call)
        {
            try
            {
                call();
            }
            catch (std::exception &e)
            {
                logger->error("Auto-track %s for NORAD #%d failed: %s", what, norad, e.what());
            }
            catch (...)
            {
                logger->error("Auto-track %s for NORAD #%d failed", what, norad);
            }
        }
    } // namespace

    AutoTrackScheduler::AutoTrackScheduler(std::function<double()> clock_fn)
    {
        clock = clock_fn ? std::move(clock_fn) : std::function<double()>(getTime);
        auto refresh = [this]() {
            // Held, not copied: the list may hold hundreds of thousands of sets.
            const TLEList::snapshot_t list = db_keplers ? db_keplers->all_tles.snapshot() : nullptr;
            // Nothing here sets has_tle back: an update that brings an empty list clears the names
            // but leaves it true.
            if (list && !list->empty())
                has_tle = true;
            satellite_names.clear();
            names_version++;
            if (list)
                for (auto &tle : *list)
                    satellite_names.push_back(tle.name);
        };
        refresh();
        // Captures this, which is why the destructor unregisters it first. The lock keeps the
        // backend thread from processing a plan while it is being replaced.
        tle_handler_id = eventBus->register_handler<TLEsUpdatedEvent>([this, refresh](TLEsUpdatedEvent) {
            std::lock_guard<std::mutex> lock(state_mutex);
            refresh();
            replanForNewElements();
        });
    }

    AutoTrackScheduler::~AutoTrackScheduler()
    {
        eventBus->unregister_handler(tle_handler_id);
        if (backend_thread.joinable())
        {
            {
                // The flag changes under wake_mtx so that the notify cannot fall between the
                // thread's check and its sleep, which would make join wait out the 100 ms.
                std::lock_guard<std::mutex> lock(wake_mtx);
                backend_should_run = false;
            }
            wake_cv.notify_all();
            backend_thread.join();
        }
    }

    void AutoTrackScheduler::setQTH(double lon, double lat, double alt)
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        qth_lon = lon;
        qth_lat = lat;
        qth_alt = alt;
    }

    void AutoTrackScheduler::setAutoTrackCfg(AutoTrackCfg cfg)
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        autotrack_cfg = cfg;
    }

    AutoTrackCfg AutoTrackScheduler::getAutoTrackCfg() { return autotrack_cfg; }

    void AutoTrackScheduler::setTracked(std::vector<TrackedObject> tracked)
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        tracked_objects = tracked;
    }

    std::vector<TrackedObject> AutoTrackScheduler::getTracked() { return tracked_objects; }

    bool AutoTrackScheduler::getEngaged() { return engaged; }

    std::vector<SatellitePass> AutoTrackScheduler::getAllPasses()
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        return all_passes;
    }

    std::vector<SatellitePass> AutoTrackScheduler::getSelectedPasses()
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        return selected_passes;
    }

    void AutoTrackScheduler::start()
    {
        // A second start does nothing; assigning over a joinable std::thread would end the
        // process.
        if (backend_thread.joinable())
            return;
        backend_should_run = true;
        backend_thread = std::thread(&AutoTrackScheduler::backend_run, this);
    }

    void AutoTrackScheduler::backend_run()
    {
        while (backend_should_run)
        {
            processAutotrack(clock());
            std::unique_lock<std::mutex> lock(wake_mtx);
            wake_cv.wait_for(lock, std::chrono::milliseconds(100), [this]() { return !backend_should_run; });
        }
    }

    TrackedObject AutoTrackScheduler::trackedObjectFor(int norad)
    {
        // Without a match the result stays a default TrackedObject; if a NORAD number is listed
        // twice, the last entry wins, since the loop does not stop.
        TrackedObject obj;
        for (auto &t : tracked_objects)
            if (t.norad == norad)
            {
                obj.norad = t.norad;
                obj.min_elevation = t.min_elevation;
                obj.downlinks = t.downlinks;
            }
        return obj;
    }

    void AutoTrackScheduler::updateAutotrackPasses(double now)
    {
        // A pass whose LOS reads 1000 may really end at 1000.7. At 1000.3 the search finds it
        // again, and the LOS test below drops it, so its AOS is not announced a second time.
        all_passes.clear();
        for (auto &obj : tracked_objects)
            for (auto &pass : getPassesForSatellite(obj.norad, now, 43200, qth_lon, qth_lat, qth_alt, {}))
                // LOS times are whole seconds, cut down: within the last second of a pass the
                // search still finds that pass, whose LOS has just been announced.
                if (pass.max_elevation > obj.min_elevation && !(pass.los_time < now))
                    all_passes.push_back(pass);
        all_passes = filterPassesByElevation(all_passes, autotrack_cfg.autotrack_min_elevation, 90);
        // Passes were gathered satellite by satellite, but callEngage and single mode take front()
        // as the pass to handle next. The stable sort keeps the tracked order for equal AOS times.
        std::stable_sort(all_passes.begin(), all_passes.end(), [](const SatellitePass &a, const SatellitePass &b) { return a.aos_time < b.aos_time; });
        selected_passes = autotrack_cfg.multi_mode ? all_passes : selectPassesForAutotrack(all_passes);
    }

    void AutoTrackScheduler::announceAOS(const SatellitePass &pass)
    {
        logger->critical("AOS!!!!!!!!!!!!!! %d", pass.norad);
        // Event and callback are guarded apart, so that a failure in the first does not keep the
        // second from running.
        guarded("AOS event", pass.norad, [&]() { eventBus->fire_event<events::TrackingSchedulerAOSEvent>({pass}); });
        guarded("AOS callback", pass.norad, [&]() { aos_callback(autotrack_cfg, pass, trackedObjectFor(pass.norad)); });
    }

    void AutoTrackScheduler::announceLOS(const SatellitePass &pass, const char *log_format)
    {
        logger->critical(log_format, pass.norad);
        guarded("LOS event", pass.norad, [&]() { eventBus->fire_event<events::TrackingSchedulerLOSEvent>({pass}); });
        guarded("LOS callback", pass.norad, [&]() { los_callback(autotrack_cfg, pass, trackedObjectFor(pass.norad)); });
    }

    void AutoTrackScheduler::callEngage()
    {
        if (selected_passes.empty())
            return;
        SatellitePass first = selected_passes.front();
        guarded("engage callback", first.norad, [&]() { eng_callback(autotrack_cfg, first, trackedObjectFor(first.norad)); });
    }

    void AutoTrackScheduler::replanForNewElements()
    {
        // engage_requested outlives engaged: if setEngaged(true) found no pass, engaged went back
        // to false, and new elements can still engage the scheduler here.
        if (!engage_requested)
            return;
        // A pass under way is not cut short: its LOS plans again anyway.
        if (engaged && (in_pass || !active_passes.empty()))
            return;
        updateAutotrackPasses(clock());
        if (selected_passes.empty())
            return;
        engaged = true;
        in_pass = false;
        callEngage();
    }

    void AutoTrackScheduler::setEngaged(bool engage, double now)
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        engage_requested = engage;
        // The LOS announcements come before updateAutotrackPasses because they need the old plan,
        // whose front() is the pass under way in single mode; multi mode keeps its own in
        // active_passes.
        if (!engage)
        {
            // What the AOS started must be stopped: end the passes under way now.
            if (in_pass && !selected_passes.empty())
            {
                logger->info("Auto-track disengaged during the pass of NORAD #%d", selected_passes.front().norad);
                announceLOS(selected_passes.front(), "LOS!!!!!!!!!!!!!! %d");
            }
            for (auto &entry : active_passes)
            {
                logger->info("Auto-track disengaged during the pass of NORAD #%d", entry.first);
                announceLOS(entry.second, "LOS!!!!!!!!!!!!!! %d ");
            }
            in_pass = false;
            active_passes.clear();
        }
        engaged = engage;
        // Planned when disengaging too, so that getAllPasses and getSelectedPasses show a current
        // list.
        updateAutotrackPasses(now);
        if (engage && !selected_passes.empty())
        {
            callEngage();
            in_pass = false;
        }
        else
            engaged = false;
    }

    void AutoTrackScheduler::processAutotrack(double now)
    {
        if (!engaged)
            return;
        std::lock_guard<std::mutex> lock(state_mutex);
        // Disengaged while this cycle waited for the lock.
        if (!engaged)
            return;

        if (autotrack_cfg.multi_mode)
        {
            for (auto &pass : selected_passes)
            {
                // active_passes is keyed by NORAD number, so a pass still under way is not
                // announced again when a new plan lists it too. Its entry is a copy, because
                // planning rebuilds selected_passes.
                if (pass.aos_time < now && active_passes.count(pass.norad) == 0)
                {
                    active_passes[pass.norad] = pass;
                    announceAOS(pass);
                }
            }
            bool had_los = false;
            while (true)
            {
                // Searched afresh each round because the erase below invalidates the iterator. If
                // two passes ended since the last cycle, both get their LOS first and the plan is
                // made once.
                auto it = std::find_if(active_passes.begin(), active_passes.end(), [now](auto &entry) { return entry.second.los_time < now; });
                if (it == active_passes.end())
                    break;
                SatellitePass pass = it->second;
                announceLOS(pass, "LOS!!!!!!!!!!!!!! %d ");
                active_passes.erase(pass.norad);
                had_los = true;
            }
            if (had_los)
            {
                updateAutotrackPasses(now);
                callEngage();
            }
            return;
        }

        if (selected_passes.empty())
            return;
        SatellitePass p = selected_passes.front();
        if (!in_pass)
        {
            // With AOS 100 and LOS 700, a cycle at 100.1 announces AOS and returns. If the first
            // cycle comes only at 800, it goes on to the LOS below, so the hooks still see both
            // ends of the pass.
            if (p.aos_time < now)
            {
                announceAOS(p);
                in_pass = true;
                if (!(p.los_time < now))
                    return;
            }
            else if (p.los_time < now)
            {
                // Ended without its AOS being announced: plan again, announce nothing.
                in_pass = false;
                updateAutotrackPasses(now);
                callEngage();
                return;
            }
            else
                return;
        }
        if (in_pass && p.los_time < now)
        {
            announceLOS(p, "LOS!!!!!!!!!!!!!! %d");
            // The new plan puts another pass in front, so its AOS has to be awaited afresh.
            in_pass = false;
            updateAutotrackPasses(now);
            callEngage();
        }
    }
} // namespace corvane
