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

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <condition_variable>
#include <bit>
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

        // A position read and written whole by several threads, held as one 64-bit word so
        // that every compiler keeps it lock-free without the atomic support library.
        class AtomicAzEl
        {
            std::atomic<uint64_t> bits{0};

        public:
            AtomicAzEl() = default;
            AtomicAzEl(SatAzEl p) { store(p); }
            void store(SatAzEl p) { bits = std::bit_cast<uint64_t>(p); }
            SatAzEl load() const { return std::bit_cast<SatAzEl>(bits.load()); }
            operator SatAzEl() const { return load(); }
            AtomicAzEl &operator=(SatAzEl p)
            {
                store(p);
                return *this;
            }
        };
        static_assert(sizeof(SatAzEl) == sizeof(uint64_t));

        enum TrackingMode : int32_t
        {
            TRACKING_SATELLITE = 0,
            TRACKING_HORIZONS = 1,
            TRACKING_NONE = 2,
        };

    private:
        // The clock behind every "now" of the tracker (UNIX seconds).
        std::function<double()> clock;

        // Ground station: degrees east, degrees north, metres. Guarded by tracker_mtx.
        double qth_lon = 0, qth_lat = 0, qth_alt = 0;

        std::atomic<TrackingMode> tracking_mode{TRACKING_NONE};
        std::atomic<bool> has_tle{false};
        bool is_gui;

        std::mutex tracker_mtx; // selection, observer, elements and the backend's work
        uint64_t tle_handler_id = 0;

        // The two name lists, read by the status and panels while the backend, the element
        // update and the selection panel replace them.
        mutable std::mutex names_mtx;
        std::vector<std::string> satellite_names;
        std::vector<std::pair<int, std::string>> horizons_list = {{-234, "STEREO-A"}};

        // The selected satellite: its index in the element list and its catalogue number,
        // which re-finds it when an element update reorders the list.
        std::atomic<int> current_satellite{0};
        std::atomic<int> current_satellite_norad{-1};
        std::string satellite_search;

        predict_orbital_elements_t *satellite_elements = nullptr;
        predict_position satellite_orbit{};
        predict_observer_t *observer = nullptr;
        predict_observation satellite_observation{};

        std::atomic<int> current_horizons{0};
        std::vector<HorizonsV> horizons_data; // time-ascending; guarded by tracker_mtx
        std::string horizons_search;
        double last_horizons_update = 0;
        std::string horizons_endpoint = HORIZONS_API_URL;

        std::atomic<bool> backend_should_run{true};
        std::thread backend_thread;
        std::atomic<bool> needs_update{true};
        std::atomic<bool> rotatorth_should_run{true};
        std::thread rotator_thread;
        std::mutex wake_mtx; // lets the destructor cut the threads' waits short
        std::condition_variable wake_cv;

        AtomicAzEl sat_current_pos{};
        // Rates (degrees per second) and range (km) of a followed satellite, for the status.
        std::atomic<bool> sat_has_elements{false};
        std::atomic<double> sat_azimuth_rate{0}, sat_elevation_rate{0}, sat_current_range{0};

        mutable std::mutex pass_mtx; // the trajectory
        std::vector<SatAzEl> upcoming_pass_points;
        std::atomic<double> next_aos_time{-1}, next_los_time{-1};
        AtomicAzEl next_aos_pos{}, next_los_pos{};
        // When no pass is found, the search is not repeated before this time.
        double next_pass_search_time = 0;

        std::atomic<bool> rotator_engaged{false}, rotator_tracking{false};
        std::atomic<bool> flip_ends_north{false}, flip_ends_south{false};
        AtomicAzEl rot_current_pos{}, rot_current_req_pos{};
        SatAzEl rot_last_sent_pos{}; // rotator thread only

        std::mutex rotator_mtx; // the handler pointer and the rotator thread's cycle
        std::shared_ptr<rotator::RotatorHandler> rotator_handler;
        // A copy of the handler pointer for the display paths, which must not wait for a
        // rotator exchange.
        mutable std::mutex handler_view_mtx;
        std::shared_ptr<rotator::RotatorHandler> handler_view;

        // Rotator configuration (JSON form in getRotatorConfig).
        std::atomic<double> update_period{1.0};
        std::atomic<bool> park_while_idle{false};
        std::atomic<bool> rounding{false};
        std::atomic<int> rounding_multiplier{1000};
        std::atomic<int> rounding_decimal_places{3};
        AtomicAzEl park_position{};
        std::atomic<double> unpark_at_minus{60};
        std::atomic<bool> meridian_flip_correction{false};
        std::atomic<int> rotator_az_min{0};
        std::atomic<int> rotator_az_max{360};
        std::atomic<bool> rotator_arrowkeys_enable{false};
        std::atomic<double> arrowkeys_increment{0.1};

        std::atomic<double> time_offset{0}; // seconds added to the clock by the backend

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
        bool updatePending() const { return needs_update; }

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

        // The ephemeris of the selected Horizons body seen from the station, `num_points`
        // equal steps from `start_time` to `stop_time`; empty on failure.
        std::vector<HorizonsV> pullHorizonsData(double start_time, double stop_time, int num_points);
        // One day before to two days after `time`, kept when not empty.
        void loadHorizons(double time);
        // The service's body list, or the current list when the request fails.
        std::vector<std::pair<int, std::string>> pullHorizonsList();

    private:
        void updateNextPass(double time);
        void updateNextPassSatellite();
        void updateNextPassHorizons(double time);
        SatAzEl horizonsPositionAt(double time);
        void backend_run();
        void backendCycle();
        void rotatorth_run();
        void rotatorCycle(std::unique_lock<std::mutex> &lock);
        SatAzEl chooseRotatorRequest();
        std::shared_ptr<rotator::RotatorHandler> currentHandler() const;
        std::string objectName() const;
        // Sleeps `seconds` unless the tracker is being destroyed; true when it is.
        bool waitOrStop(std::unique_lock<std::mutex> &lock, double seconds);
        void reloadNames();
        // Replaces the single default body by the service's list, the first time only.
        void fetchHorizonsListOnce();
    };
} // namespace corvane
