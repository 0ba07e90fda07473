#pragma once

// Follows one object from the ground station: a satellite of the element database
// (propagated with the orbit kit) or a solar-system body or spacecraft from the Horizons
// service. A backend thread refreshes its azimuth and elevation every 50 ms and finds the
// next pass (or the one under way) with its 51-point trajectory; a second thread steers an
// antenna rotator after it. Status, a polar-plot image and panels show the result.

#include "image/image.h"
#include "libs/predict/predict.h"
#include "tracking/horizons.h"
#include "tracking/rotator/rotator_handler.h"
#include "tracking/tracking_ui.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane
{
    // The azimuth to command on a rotator whose travel runs from az_min to az_max degrees,
    // for a pass that crosses north (flip_ends_north: it ends between 270 and 90 degrees,
    // flip_ends_south: between 90 and 270): with more than 360 degrees of travel the azimuths
    // on one side of north move by a turn, so the rotator follows without turning round.
    float unwrapRotatorAzimuth(float az, int az_min, int az_max, bool flip_ends_north, bool flip_ends_south, float aos_az, float los_az);

    class ObjectTracker
    {
    public:
        // Degrees: azimuth clockwise from north, elevation above the horizon.
        // JSON form {"az": number, "el": number}.
        struct SatAzEl
        {
            float az = 0;
            float el = 0;
        };

        using HorizonsV = HorizonsPoint;

        enum TrackingMode : int32_t
        {
            TRACKING_SATELLITE = 0,
            TRACKING_HORIZONS = 1,
            TRACKING_NONE = 2,
        };

        // The settings of the rotator and of the backend's clock. The rotator's part has a
        // JSON form (getRotatorConfig); the arrow-key step and the time offset are the panel's
        // own.
        struct Settings
        {
            double update_period = 1.0; // seconds between rotator cycles
            bool park_while_idle = false;
            bool rounding = false;
            int rounding_multiplier = 1000; // 10 to the power rounding_decimal_places
            int rounding_decimal_places = 3;
            SatAzEl park_position{};
            double unpark_at_minus = 60; // seconds before AOS that a parked rotator leaves
            bool meridian_flip_correction = false;
            int rotator_az_min = 0, rotator_az_max = 360;
            bool rotator_arrowkeys_enable = false;
            double arrowkeys_increment = 0.1;
            double time_offset = 0; // seconds added to the clock by the backend
        };

        // The rotator as the panels set it and as the rotator thread last read it.
        struct RotatorState
        {
            bool engaged = false;  // commanded at all
            bool tracking = false; // follows the object; otherwise goes to requested_pos
            SatAzEl current_pos{}, requested_pos{};
        };

        // The next (or current) pass: AOS and LOS in UNIX seconds (-1 before any search, 0 when
        // none was found), where they happen, and whether the pass crosses north.
        struct NextPass
        {
            double aos_time = -1, los_time = -1;
            SatAzEl aos_pos{}, los_pos{};
            bool flip_ends_north = false, flip_ends_south = false;
        };

    private:
        // The clock behind every "now" of the tracker (UNIX seconds).
        std::function<double()> clock;
        bool is_gui;

        // The object chosen, as an index into the element list or the Horizons list. Each
        // change bumps `version`, so the backend clears needs_update only when it has taken up
        // the latest one.
        struct Selection
        {
            TrackingMode mode = TRACKING_NONE;
            int satellite = 0;
            int satellite_norad = -1; // re-finds the satellite when an element update reorders the list
            int horizons = 0;
            bool needs_update = true;
            uint64_t version = 0;
        };

        // The followed object's position and, for a satellite with elements, its rates (degrees
        // per second) and range (km).
        struct ObjectPosition
        {
            SatAzEl pos{};
            bool has_elements = false;
            double azimuth_rate = 0, elevation_rate = 0, range = 0;
        };

        // Everything the three threads and the panels share, under state_mtx. The threads take
        // what they need as one copy, so a cycle never mixes a new target with old settings.
        // Nothing slow (network, rotator, propagation) happens with state_mtx held, and no other
        // lock is taken under it.
        struct SharedState
        {
            Settings settings;
            RotatorState rotator;
            Selection selection;
            ObjectPosition object;
            NextPass pass;
            std::vector<SatAzEl> pass_points; // trajectory, AOS to LOS
        };
        mutable std::mutex state_mtx;
        SharedState state;
        // Also under state_mtx, but never copied whole: the two name lists, where Horizons
        // requests go, and a copy of the handler pointer for the display paths, which must not
        // wait for a rotator exchange.
        std::vector<std::string> satellite_names;
        std::vector<std::pair<int, std::string>> horizons_list = {{-234, "STEREO-A"}};
        uint64_t names_version = 0, horizons_version = 0; // bumped when a list is replaced
        std::string horizons_endpoint = HORIZONS_API_URL;
        std::shared_ptr<rotator::RotatorHandler> handler_view;

        std::atomic<bool> has_tle{false};

        // The backend's work: observer, elements and Horizons data. Held for a whole backend
        // cycle, Horizons requests included.
        std::mutex tracker_mtx;
        uint64_t tle_handler_id = 0;
        double qth_lon = 0, qth_lat = 0, qth_alt = 0; // degrees east, degrees north, metres
        predict_orbital_elements_t *satellite_elements = nullptr;
        predict_position satellite_orbit{};
        predict_observer_t *observer = nullptr;
        predict_observation satellite_observation{};
        std::vector<HorizonsV> horizons_data; // time-ascending
        double last_horizons_update = 0;
        // When no pass is found, the search is not repeated before this time.
        double next_pass_search_time = 0;

        // The panels' search texts and the entries each choice shows, filtered again when its
        // text or its list changes (user-interface thread only).
        std::string satellite_search, horizons_search;
        tracking_ui::NameFilter<1> satellite_filter, horizons_filter;

        std::atomic<bool> backend_should_run{true};
        std::thread backend_thread;
        std::atomic<bool> rotatorth_should_run{true};
        std::thread rotator_thread;
        std::mutex wake_mtx; // lets the destructor cut the threads' waits short
        std::condition_variable wake_cv;

        std::mutex rotator_mtx; // the handler and the rotator thread's cycle
        std::shared_ptr<rotator::RotatorHandler> rotator_handler;
        SatAzEl rot_last_sent_pos{}; // rotator thread only

    public:
        // Called on the rotator thread after each engaged cycle with the commanded position
        // (degrees). Assign it before attaching a rotator.
        std::function<void(double, double)> rotator_pos_callback;

        // Starts the backend and rotator threads. `clock` (UNIX seconds) defaults to the
        // system time; tests pass their own.
        explicit ObjectTracker(bool is_gui, std::function<double()> clock = nullptr);
        ~ObjectTracker();
        ObjectTracker(const ObjectTracker &) = delete;
        ObjectTracker &operator=(const ObjectTracker &) = delete;

        void setQTH(double qth_lon, double qth_lat, double qth_alt);
        // A satellite by NORAD number, or a Horizons body by its Horizons id. An id that is
        // not known leaves the tracker following nothing.
        void setObject(TrackingMode mode, int id);
        nlohmann::json getStatus();
        // size x size pixels, 8 bits, RGB: north up, east right, horizon on the outer ring.
        image::Image getPolarPlotImg(int size = 256);
        // The trajectory of the next (or current) pass, AOS to LOS.
        std::vector<SatAzEl> getUpcomingPassPoints() const;

        // Whether a change of object or station waits for the backend (the selection panel is
        // inert until it has been taken up).
        bool updatePending() const;

        // Where Horizons requests go (the service's API endpoint unless changed).
        void setHorizonsEndpoint(std::string url);

        // Rotator control.
        void setRotator(std::shared_ptr<rotator::RotatorHandler> handler);
        void setRotatorEngaged(bool engaged);
        void setRotatorTracking(bool tracking);
        void setRotatorReqPos(float az, float el);
        nlohmann::json getRotatorConfig();
        void setRotatorConfig(nlohmann::json config);
        // Azimuth unwrapped beyond 0-360 degrees for a pass that crosses north, when the
        // rotator's travel allows it.
        float correctRotatorAzimuth(float az);

        // Panels (drawn on the user-interface thread).
        void renderSelectionMenu();
        void renderObjectStatus();
        void renderPolarPlot();
        void renderRotatorStatus();
        void renderRotatorConfig();
        // How many times the satellite choice's list was filtered: what drawing it costs beyond
        // the rows on screen (user-interface thread).
        uint64_t satelliteChoiceFilterings() const { return satellite_filter.walks(); }

        // The ephemeris of the selected Horizons body seen from the station, `num_points`
        // equal steps from `start_time` to `stop_time`; empty on failure.
        std::vector<HorizonsV> pullHorizonsData(double start_time, double stop_time, int num_points);
        // One day before to two days after `time`, kept when not empty.
        void loadHorizons(double time);
        // The service's body list, or the current list when the request fails.
        std::vector<std::pair<int, std::string>> pullHorizonsList();

        // Where a rotator cycle points the rotator, from one copy of the shared state taken at
        // time `now` (tracking: the object, or the next AOS or the parking position while it is
        // below the horizon; not tracking: the position set by hand).
        static SatAzEl chooseRotatorRequest(const Settings &settings, const RotatorState &rotator, SatAzEl object, const NextPass &pass, double now);

    private:
        // One copy of the shared state; with `name`, the followed object's name from the same
        // moment.
        SharedState snapshot(std::string *name = nullptr) const;
        // With state_mtx held.
        std::string objectNameLocked() const;
        static void markForUpdate(SharedState &s);
        // Whether the polar plot and the status show a countdown: an object with a pass found.
        static bool hasPass(const SharedState &s);
        // With tracker_mtx held: searches the pass and publishes it; returns its LOS time.
        double updateNextPass(const Selection &selection, double time, bool flip_correction);
        // Clears needs_update unless the selection changed again since `version` was read.
        void finishUpdate(uint64_t version);
        void searchPassSatellite(NextPass &pass, std::vector<SatAzEl> &points, bool flip_correction);
        void searchPassHorizons(NextPass &pass, std::vector<SatAzEl> &points, double time);
        SatAzEl horizonsPositionAt(double time, SatAzEl fallback) const;
        void backend_run();
        void backendCycle();
        void reloadObject(const Selection &selection, double now, bool flip_correction);
        void rotatorth_run();
        void rotatorCycle();
        std::shared_ptr<rotator::RotatorHandler> currentHandler() const;
        void reloadNames();
        // Replaces the single default body by the service's list, the first time only.
        void fetchHorizonsListOnce();
    };
} // namespace corvane
