#pragma once

// Lists the satellites near one direction of the sky right now: a background thread
// propagates every satellite of the element database every `update_rate` seconds and keeps
// those whose azimuth and elevation both lie within `tolerance` of the target.

#include "libs/predict/predict.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane
{
    class SatFinder
    {
    public:
        struct FoundSatellite
        {
            std::string name;
            double azimuth;   // degrees
            double elevation; // degrees
            double distance;  // km
        };

    private:
        struct Candidate; // a parsed element set, kept while the database list is unchanged

        std::function<double()> clock;
        predict_observer_t *observer = nullptr;
        std::vector<FoundSatellite> found;
        // Large constellations are never examined: they would flood the list and the sweep.
        const std::vector<std::string> excluded_names = {"STARLINK", "ONEWEB", "ORBCOMM"};
        double qth_lon = 0, qth_lat = 0, qth_alt = 0;
        double target_az = -1, target_el = -1; // degrees; negative: no target
        std::atomic<double> tolerance{3.0};   // degrees, for azimuth and elevation alike
        std::mutex finder_mutex;               // observer, results, station and target
        std::atomic<bool> backend_should_run{true};
        std::atomic<double> update_rate{1.0}; // seconds between sweeps, never below 0.5
        std::thread backend_thread;
        std::mutex wake_mtx;
        std::condition_variable wake_cv;

        std::shared_ptr<const void> candidates_source; // the database list the cache was built from
        std::vector<Candidate> candidates;

        void refreshCandidates();

    public:
        // `clock` (UNIX seconds) is the system time unless given.
        explicit SatFinder(std::function<double()> clock = nullptr);
        ~SatFinder();
        SatFinder(const SatFinder &) = delete;
        SatFinder &operator=(const SatFinder &) = delete;

        // Longitude and latitude in degrees, altitude in metres.
        void setQTH(double lon, double lat, double alt);
        void setTarget(double azimuth, double elevation);
        void render();
        // Settings kept in the user database under "satellite_finder".
        void loadConfig();
        void saveConfig();

        // One sweep of the element database at `now`; what the thread runs each cycle.
        void sweep(double now);
        std::vector<FoundSatellite> getFound();
        void satfinder_run();
    };
} // namespace corvane
