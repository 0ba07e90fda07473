#pragma once

// The tracking panel of the recorder: the object tracker (polar plot, object choice, rotator
// steering), the auto-track scheduler (pass schedule, tracked satellites), the satellite
// finder, the rotator backend of the chosen kind and the export/import tab. Its settings live
// in the user database under "recorder_tracking":
//   {"enabled_objects": [tracked objects], "rotator_algo": {tracker's rotator settings},
//    "autotrack_cfg": {scheduler options}, "rotator_config": {"<rotator id>": {settings}, ...}}
// Saves keep what they do not own: the settings of other rotator kinds, and tracked objects
// that this version could not read.

#include "import_export.h"

#include "tracking/autotrack_scheduler.h"
#include "tracking/object_tracker.h"
#include "tracking/rotator/rotator_handler.h"
#include "tracking/sat_finder.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane
{
    class TrackingWidget
    {
    public:
        using PassCallback = std::function<void(AutoTrackCfg, SatellitePass, TrackedObject)>;

    private:
        std::function<double()> clock;
        double qth_lon = 0, qth_lat = 0, qth_alt = 0;

    public:
        TrackingImportExport import_export;

    private:
        // The recorder's hooks; installed while the scheduler thread may already call them.
        std::mutex callbacks_mtx;
        PassCallback aos_callback = [](AutoTrackCfg, SatellitePass, TrackedObject) {};
        PassCallback los_callback = [](AutoTrackCfg, SatellitePass, TrackedObject) {};

        // Taken by saveConfig (which the scheduler thread runs at each engagement) and by
        // the user-interface thread around a change of rotator kind.
        std::recursive_mutex config_mtx;
        // Tracked objects of the stored record that could not be read, written back as they
        // were; and the stored list itself when it could not be read at all.
        std::vector<nlohmann::ordered_json> unreadable_objects;
        std::unique_ptr<nlohmann::json> unreadable_list;

    public:
        // Declared so that they go in the order scheduler, tracker, finder: no scheduler
        // callback reaches a tracker being destroyed, no rotator position a finder.
        SatFinder sat_finder;
        ObjectTracker object_tracker;
        AutoTrackScheduler auto_scheduler;

    private:
        std::shared_ptr<rotator::RotatorHandler> rotator_handler;
        std::vector<rotator::RotatorHandlerOption> rotator_options;
        std::string rotator_options_str;
        int selected_rotator = 0;
        bool config_window_to_front = false;
        bool show_config_window = false;
        bool satfinder_window_to_front = false;
        bool show_satfinder_window = false;

        void applySavedRotatorSettings();
        void changeRotatorKind(int index);

    public:
        // `clock` (UNIX seconds) drives the tracker, the scheduler and the finder; the system
        // time when not given. Starts the scheduler.
        explicit TrackingWidget(std::function<double()> clock = nullptr);
        ~TrackingWidget();
        TrackingWidget(const TrackingWidget &) = delete;
        TrackingWidget &operator=(const TrackingWidget &) = delete;

        // Told the options, the pass and its tracked object at the AOS and the LOS of each
        // scheduled pass, on the scheduler's thread with its lock held.
        void setPassCallbacks(PassCallback aos, PassCallback los);

        // The panel, then its two floating windows; user-interface thread.
        void render();
        void renderConfig();
        void renderSatfinder();

        void saveConfig();
        void loadConfig();

        std::shared_ptr<rotator::RotatorHandler> getRotatorHandler();
        // Selects the rotator kind as the "Type" combo does.
        void selectRotatorKind(int index) { changeRotatorKind(index); }
        void showConfigWindow() { show_config_window = config_window_to_front = true; }
        void showSatfinderWindow() { show_satfinder_window = satfinder_window_to_front = true; }
    };
} // namespace corvane
