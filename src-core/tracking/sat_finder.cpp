/*
 * Lists the satellites that currently stand near a chosen direction as seen from a ground station.
 * The background loop in satfinder_run sweeps the cached element sets, compares each look angle
 * with the target and refills the result list that render and getFound read. One mutex guards
 * station, target, cache and results, while the two user settings are atomics shared by the
 * interface and the thread. Until setQTH and setTarget have both been called, sweeps find nothing.
 */
#include "tracking/sat_finder.h"

#include "core/logger.h"
#include "db/db_handler.h"
#include "db/kepler/kepler_db.h"
#include "tracking/tracking_ui.h"
#include "utils/time.h"

#include <imgui.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace corvane
{
    namespace
    {
        constexpr double DEG_TO_RAD = 0.017453292519943295;
        constexpr double RAD_TO_DEG = 57.29577951308232;
        // Seconds between sweeps, not a frequency: this is the shortest period accepted.
        constexpr double MIN_UPDATE_RATE = 0.5;
    } // namespace

    struct SatFinder::Candidate
    {
        std::string name;
        std::shared_ptr<predict_orbital_elements_t> elements;
    };

    // The thread starts in the body, when the wake mutex and condition variable already exist, and
    // after clock is set because the first sweep calls it. loadConfig may run beside that sweep
    // since the settings it changes are atomics.
    SatFinder::SatFinder(std::function<double()> clock_fn)
    {
        clock = clock_fn ? std::move(clock_fn) : std::function<double()>(getTime);
        backend_thread = std::thread(&SatFinder::satfinder_run, this);
        loadConfig();
    }

    SatFinder::~SatFinder()
    {
        saveConfig();
        {
            // The flag changes under wake_mtx so that it cannot fall between the thread's check
            // and its sleep, where the notification would be lost and shutdown would last a whole
            // period.
            std::lock_guard<std::mutex> lock(wake_mtx);
            backend_should_run = false;
        }
        wake_cv.notify_all();
        if (backend_thread.joinable())
            backend_thread.join();
        // Freed after the join, since a running sweep still uses it.
        predict_destroy_observer(observer);
    }

    void SatFinder::setQTH(double lon, double lat, double alt)
    {
        std::lock_guard<std::mutex> lock(finder_mutex);
        qth_lon = lon;
        qth_lat = lat;
        qth_alt = alt;
        predict_destroy_observer(observer);
        // The library takes latitude before longitude, in radians, the reverse of this method's
        // order.
        observer = predict_create_observer("Main", lat * DEG_TO_RAD, lon * DEG_TO_RAD, alt);
    }

    // Does not wake the thread, so the results follow the new direction at the next sweep. A
    // negative or NaN value in either argument turns the search off.
    void SatFinder::setTarget(double azimuth, double elevation)
    {
        std::lock_guard<std::mutex> lock(finder_mutex);
        target_az = azimuth;
        target_el = elevation;
    }

    std::vector<SatFinder::FoundSatellite> SatFinder::getFound()
    {
        std::lock_guard<std::mutex> lock(finder_mutex);
        return found;
    }

    // With finder_mutex held. Element sets are parsed again only when the database list
    // was replaced, so a sweep costs one propagation per satellite.
    void SatFinder::refreshCandidates()
    {
        TLEList::snapshot_t list = db_keplers ? db_keplers->all_tles.snapshot() : nullptr;
        // Lists are compared by identity, not content. The reference kept in candidates_source
        // holds the old list alive, so a new one cannot appear at the same address.
        if (list == candidates_source)
            return;
        candidates.clear();
        candidates_source = list;
        if (!list)
            return;
        for (auto &tle : *list)
        {
            bool excluded = false;
            // A match anywhere in the name counts, and letter case matters: "STARLINK-1007" is
            // dropped, "Starlink-1007" is not.
            for (auto &part : excluded_names)
                if (tle.name.find(part) != std::string::npos)
                    excluded = true;
            if (excluded)
                continue;
            predict_orbital_elements_t *el = predict_parse_tle(tle.line1.c_str(), tle.line2.c_str());
            if (el == nullptr)
                continue;
            // The deleter hands the structure back to the library when the cache is cleared.
            candidates.push_back({tle.name, std::shared_ptr<predict_orbital_elements_t>(el, predict_destroy_orbital_elements)});
        }
    }

    void SatFinder::sweep(double now)
    {
        std::lock_guard<std::mutex> lock(finder_mutex);
        found.clear();
        // Written as negated comparisons so that NaN counts as no target too. The list is already
        // cleared, so old matches do not linger.
        if (observer == nullptr || !(target_az >= 0) || !(target_el >= 0))
            return;
        refreshCandidates();
        const double tol = tolerance;
        const double jd = predict_to_julian_double(now);
        for (auto &c : candidates)
        {
            predict_position pos{};
            if (predict_orbit(c.elements.get(), &pos, jd) != 0)
                continue;
            predict_observation obs{};
            predict_observe_orbit(observer, &pos, &obs);
            // Angles arrive in radians. With a target at 359 and a satellite at 1, the wrapped
            // difference is 2, inside the default tolerance of 3; elevation is compared without
            // wrapping.
            const double az = obs.azimuth * RAD_TO_DEG, el = obs.elevation * RAD_TO_DEG;
            // Compared around the circle: a target at 359 degrees is near a satellite at 1, and
            // the unwrapped azimuths a rotator is given (up to 450) still find their satellites.
            if (std::fabs(std::remainder(az - target_az, 360.0)) <= tol && std::fabs(el - target_el) <= tol)
                found.push_back({c.name, az, el, obs.range});
        }
    }

    void SatFinder::satfinder_run()
    {
        while (backend_should_run)
        {
            sweep(clock());
            double rate = update_rate;
            // Also catches NaN, which fails the comparison, and stores the corrected period back
            // for the interface.
            if (!(rate >= MIN_UPDATE_RATE))
                update_rate = rate = MIN_UPDATE_RATE;
            std::unique_lock<std::mutex> lock(wake_mtx);
            // The cap of one day keeps the conversion to integer milliseconds in range, even for
            // an infinite period; 0.5 gives 500 ms. The predicate ends the wait early on shutdown
            // and ignores spurious wake-ups.
            wake_cv.wait_for(lock, std::chrono::milliseconds((long long)(std::min(rate, 86400.0) * 1000)), [this]() { return !backend_should_run; });
        }
    }

    void SatFinder::render()
    {
        // Held for the whole drawing, so a frame and a sweep wait for each other and the rows
        // cannot change midway.
        std::lock_guard<std::mutex> lock(finder_mutex);
        double rate = update_rate;
        if (ImGui::InputDouble("Update Period (s)", &rate, 0.1, 1, "%.1f", ImGuiInputTextFlags_CharsDecimal))
            update_rate = rate < MIN_UPDATE_RATE ? MIN_UPDATE_RATE : rate;
        double tol = tolerance;
        if (ImGui::InputDouble("Az/El Tolerance", &tol, 0.1, 1, "%.1f", ImGuiInputTextFlags_CharsDecimal))
            tolerance = tol < 0 ? 0 : tol;
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();
        if (!db_keplers || db_keplers->all_tles.empty())
        {
            // Nothing could ever be found: say why rather than show an empty table.
            tracking_ui::noElementsNote();
            return;
        }
        if (ImGui::BeginTable("##satfindergwidgettable", 4, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders))
        {
            ImGui::TableSetupColumn("Satellite");
            ImGui::TableSetupColumn("Azimuth");
            ImGui::TableSetupColumn("Elevation");
            ImGui::TableSetupColumn("Distance(km)");
            ImGui::TableHeadersRow();
            for (auto &f : found)
            {
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                ImGui::Text("%s", f.name.c_str());
                ImGui::TableSetColumnIndex(1);
                ImGui::Text("%.2f", f.azimuth);
                ImGui::TableSetColumnIndex(2);
                ImGui::Text("%.2f", f.elevation);
                ImGui::TableSetColumnIndex(3);
                ImGui::Text("%.2f", f.distance);
            }
            ImGui::EndTable();
        }
    }

    void SatFinder::loadConfig()
    {
        if (!db)
            return;
        nlohmann::json cfg = db->get_user_json("satellite_finder", nlohmann::json());
        if (!cfg.is_object())
            return;
        // A missing or non-numeric member leaves the current value in place.
        if (cfg.contains("update_rate") && cfg["update_rate"].is_number())
            update_rate = std::max(MIN_UPDATE_RATE, cfg["update_rate"].get<double>());
        if (cfg.contains("tolerance") && cfg["tolerance"].is_number())
            tolerance = std::max(0.0, cfg["tolerance"].get<double>());
    }

    void SatFinder::saveConfig()
    {
        if (!db)
            return;
        db->set_user_json("satellite_finder", nlohmann::json{{"update_rate", update_rate.load()}, {"tolerance", tolerance.load()}});
    }
} // namespace corvane
