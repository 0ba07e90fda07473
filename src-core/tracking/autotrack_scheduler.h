#pragma once

// Unattended reception: plans the passes of the tracked satellites over the next 12 hours,
// selects the ones to receive, and from its own thread announces the start (AOS) and end
// (LOS) of each: a log line, an event on the bus and a call of the owner's callback. The
// owner does the receiving in its callbacks.
//
// Single mode follows one selected pass at a time; multi mode every kept pass, each
// satellite at most once at a time.

#include "db/elements/tle.h"
#include "image/image.h"
#include "tracking/tracking_records.h"
#include "tracking/tracking_ui.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane
{
    class AutoTrackScheduler
    {
    public:
        using Callback = std::function<void(AutoTrackCfg, SatellitePass, TrackedObject)>;

    private:
        std::function<double()> clock;

        double qth_lon = 0, qth_lat = 0, qth_alt = 0;
        AutoTrackCfg autotrack_cfg;
        bool has_tle = false;
        std::vector<std::string> satellite_names;
        uint64_t tle_handler_id = 0;
        std::atomic<bool> backend_should_run{false};
        std::thread backend_thread;
        std::mutex wake_mtx;
        std::condition_variable wake_cv;

        std::string available_search, selected_search;
        int hovered_row = -1;
        bool min_elevation_editing = false;
        std::map<int, SatellitePass> active_passes; // multi mode: announced AOS, LOS to come

    public:
        // Run on the scheduler thread (or the caller of setEngaged, or the thread announcing
        // new elements) with the scheduler's lock held: they must not call the scheduler's
        // locking operations. An exception leaving one is logged and the schedule goes on.
        Callback eng_callback = [](AutoTrackCfg, SatellitePass, TrackedObject) {};
        Callback aos_callback = [](AutoTrackCfg, SatellitePass, TrackedObject) {};
        Callback los_callback = [](AutoTrackCfg, SatellitePass, TrackedObject) {};

    private:
        int available_selection = 0, selected_selection = 0;
        std::vector<TrackedObject> tracked_objects;
        std::mutex state_mutex;
        std::vector<SatellitePass> all_passes;      // kept passes of the last planning, by AOS
        std::vector<SatellitePass> selected_passes; // the passes to follow
        std::atomic<bool> engaged{false};
        bool in_pass = false; // single mode: AOS of the first selected pass announced, LOS not yet
        // Engaging was asked for and not taken back; it holds while the schedule is empty, so
        // that elements arriving later (a station started before its first download) start it.
        bool engage_requested = false;
        void replanForNewElements();

        // Labels of the tracked objects by NORAD number. Looking one up reads the database,
        // so they are looked up again only when the tracked list or the element list changes,
        // not on every frame.
        std::map<int, std::string> labels;
        std::vector<int> labelled_norads;
        std::shared_ptr<const void> labelled_elements;

        // The entries (indices into the element list) each satellite list shows: the
        // untracked satellites on the left (view 0), the tracked ones on the right (view 1),
        // filtered again when a search text, the tracked list or the element list changes.
        tracking_ui::NameFilter<2> satellite_filter;
        uint64_t names_version = 0; // bumped when satellite_names is read again
        void filterSatelliteLists(const std::shared_ptr<const void> &snapshot, const std::vector<TLE> &elements, int n);

        TrackedObject trackedObjectFor(int norad);
        // The steps of the configuration panel, with state_mutex held.
        const std::string &labelOf(int norad);
        void refreshLabels();
        void renderSatelliteLists(const std::shared_ptr<const void> &snapshot, const std::vector<TLE> &elements, int n);
        bool renderOptions(double now, bool &engage_value);
        void renderTimeline(double now);
        void renderDownlinkTable();
        void announceAOS(const SatellitePass &pass);
        void announceLOS(const SatellitePass &pass, const char *log_format);
        void callEngage();
        void backend_run();

    public:
        // `clock` (UNIX seconds) drives the scheduler thread; the system time by default.
        explicit AutoTrackScheduler(std::function<double()> clock = nullptr);
        ~AutoTrackScheduler();
        AutoTrackScheduler(const AutoTrackScheduler &) = delete;
        AutoTrackScheduler &operator=(const AutoTrackScheduler &) = delete;

        // Station: degrees east, degrees north, metres. Options, station and tracked objects
        // take effect at the next planning.
        void setQTH(double qth_lon, double qth_lat, double qth_alt);
        void setAutoTrackCfg(AutoTrackCfg cfg);
        // Read without the lock: call from the thread that makes the set calls.
        AutoTrackCfg getAutoTrackCfg();
        void setTracked(std::vector<TrackedObject> tracked);
        std::vector<TrackedObject> getTracked();
        bool getEngaged();
        // Engaging plans and, when a pass is selected, calls eng_callback with it; with an
        // empty schedule the scheduler stays disengaged until new elements give it a pass
        // (new elements plan again, between passes, for every tracked satellite).
        // Disengaging ends a pass under way (LOS event and callback), so nothing started at
        // its AOS is left running.
        void setEngaged(bool engaged, double now);
        // Starts the scheduler thread (once).
        void start();

        // Plans the next 12 hours from `now`; the caller holds the lock (see lockState).
        void updateAutotrackPasses(double now);
        // One cycle of the scheduler thread.
        void processAutotrack(double now);

        // Copies of the last planning, taken under the lock.
        std::vector<SatellitePass> getAllPasses();
        std::vector<SatellitePass> getSelectedPasses();
        std::unique_lock<std::mutex> lockState() { return std::unique_lock<std::mutex>(state_mutex); }

        // The configuration panel, drawn under the lock.
        void renderAutotrackConfig(double now);
        // The 12-hour timeline from `now` as an RGB image `width` pixels wide, 20 rows of
        // pixels per tracked object. Takes the lock: do not call it from a callback.
        image::Image getScheduleImage(int width, double now);
        // How many times the panel's satellite lists were filtered: what their drawing costs
        // beyond the rows on screen.
        uint64_t satelliteListFilterings()
        {
            std::lock_guard<std::mutex> lock(state_mutex);
            return satellite_filter.walks();
        }
    };
} // namespace corvane
