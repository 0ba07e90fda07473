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

        std::vector<TLE> elementList()
        {
            if (!db_keplers)
                return {};
            return *db_keplers->all_tles.snapshot();
        }
    } // namespace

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

    ObjectTracker::~ObjectTracker()
    {
        eventBus->unregister_handler(tle_handler_id);
        {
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

    // With tracker_mtx held (or before the threads start).
    void ObjectTracker::reloadNames()
    {
        std::vector<TLE> list = elementList();
        if (!list.empty())
            has_tle = true;
        std::vector<std::string> names;
        names.reserve(list.size());
        for (auto &tle : list)
            names.push_back(tle.name);
        {
            std::lock_guard<std::mutex> lock(names_mtx);
            satellite_names = std::move(names);
        }
        // The list may have been reordered: find the followed satellite again by its number.
        int norad = current_satellite_norad;
        if (norad >= 0)
            for (size_t i = 0; i < list.size(); i++)
                if (list[i].norad == norad)
                {
                    current_satellite = (int)i;
                    break;
                }
    }

    void ObjectTracker::setQTH(double lon, double lat, double alt)
    {
        std::lock_guard<std::mutex> lock(tracker_mtx);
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
        needs_update = true;
    }

    void ObjectTracker::setObject(TrackingMode mode, int id)
    {
        std::lock_guard<std::mutex> lock(tracker_mtx);
        tracking_mode = TRACKING_NONE;
        if (mode == TRACKING_HORIZONS)
        {
            fetchHorizonsListOnce();
            std::lock_guard<std::mutex> nlock(names_mtx);
            for (size_t i = 0; i < horizons_list.size(); i++)
                if (horizons_list[i].first == id)
                {
                    current_horizons = (int)i;
                    tracking_mode = TRACKING_HORIZONS;
                    break;
                }
        }
        else if (mode == TRACKING_SATELLITE)
        {
            std::vector<TLE> list = elementList();
            size_t n;
            {
                std::lock_guard<std::mutex> nlock(names_mtx);
                n = std::min(list.size(), satellite_names.size());
            }
            for (size_t i = 0; i < n; i++)
                if (list[i].norad == id)
                {
                    current_satellite = (int)i;
                    current_satellite_norad = id;
                    tracking_mode = TRACKING_SATELLITE;
                    break;
                }
        }
        needs_update = true;
    }

    void ObjectTracker::setHorizonsEndpoint(std::string url)
    {
        std::lock_guard<std::mutex> lock(names_mtx);
        horizons_endpoint = url;
    }

    void ObjectTracker::backend_run()
    {
        while (backend_should_run)
        {
            {
                std::unique_lock<std::mutex> lock(wake_mtx);
                wake_cv.wait_for(lock, std::chrono::milliseconds(50), [this]() { return !backend_should_run; });
            }
            if (!backend_should_run)
                break;
            if (!has_tle)
                continue;
            std::lock_guard<std::mutex> lock(tracker_mtx);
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
        const double now = clock() + time_offset;
        const TrackingMode mode = tracking_mode;

        if (mode == TRACKING_HORIZONS)
        {
            bool have_position = true;
            if (now - last_horizons_update > 3600)
            {
                loadHorizons(now);
                updateNextPass(now);
                needs_update = false;
                if (horizons_data.empty())
                    return;
            }
            else if (horizons_data.empty())
                have_position = false;
            if (have_position)
            {
                if (now > next_los_time)
                    updateNextPass(now);
                sat_current_pos = horizonsPositionAt(now);
            }
        }
        else if (mode == TRACKING_SATELLITE && satellite_elements != nullptr)
        {
            predict_orbit(satellite_elements, &satellite_orbit, predict_to_julian_double(now));
            predict_observe_orbit(observer, &satellite_orbit, &satellite_observation);
            if (now > next_pass_search_time)
                updateNextPass(now);
            sat_current_pos = SatAzEl{(float)(satellite_observation.azimuth * RAD_TO_DEG), (float)(satellite_observation.elevation * RAD_TO_DEG)};
            sat_azimuth_rate = satellite_observation.azimuth_rate * RAD_TO_DEG;
            sat_elevation_rate = satellite_observation.elevation_rate * RAD_TO_DEG;
            sat_current_range = satellite_observation.range;
        }

        if (needs_update)
        {
            logger->trace("Updating elements...");
            if (mode == TRACKING_HORIZONS)
            {
                loadHorizons(now);
                updateNextPass(now);
            }
            else if (mode == TRACKING_SATELLITE)
            {
                predict_destroy_orbital_elements(satellite_elements);
                satellite_elements = nullptr;
                sat_has_elements = false;
                std::vector<TLE> list = elementList();
                int index = current_satellite;
                if (index >= 0 && index < (int)list.size())
                {
                    current_satellite_norad = list[index].norad;
                    satellite_elements = predict_parse_tle(list[index].line1.c_str(), list[index].line2.c_str());
                    if (satellite_elements == nullptr)
                        logger->error("Elements of %s cannot be read", list[index].name.c_str());
                }
                sat_has_elements = satellite_elements != nullptr;
                updateNextPass(now);
            }
            needs_update = false;
        }
    }

    ObjectTracker::SatAzEl ObjectTracker::horizonsPositionAt(double now)
    {
        const auto &p = horizons_data;
        const size_t n = p.size();
        if (n == 0)
            return sat_current_pos;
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
        if (!(span != 0))
            return SatAzEl{p[a].az, p[a].el};
        double f = (now - p[a].timestamp) / span;
        return SatAzEl{(float)(p[a].az + (p[b].az - p[a].az) * f), (float)(p[a].el + (p[b].el - p[a].el) * f)};
    }

    void ObjectTracker::updateNextPass(double time)
    {
        std::lock_guard<std::mutex> lock(pass_mtx);
        logger->trace("Update pass trajectory...");
        upcoming_pass_points.clear();
        flip_ends_north = false;
        flip_ends_south = false;
        next_aos_time = 0;
        next_los_time = 0;
        next_pass_search_time = time + PASS_RETRY_SECONDS;
        if (tracking_mode == TRACKING_SATELLITE)
            updateNextPassSatellite();
        else if (tracking_mode == TRACKING_HORIZONS)
            updateNextPassHorizons(time);
    }

    // With tracker_mtx and pass_mtx held.
    void ObjectTracker::updateNextPassSatellite()
    {
        if (satellite_elements == nullptr)
            return;
        if (predict_is_geosynchronous(satellite_elements))
        {
            next_aos_time = 0;
            next_los_time = DBL_MAX;
            next_pass_search_time = DBL_MAX;
            return;
        }
        // The search starts from the clock itself, without the user's time offset.
        PassTimes pass;
        if (!findPassAt(observer, satellite_elements, clock(), pass))
            return;
        next_los_time = pass.los;
        next_aos_time = pass.aos;
        next_pass_search_time = pass.los;
        next_aos_pos = SatAzEl{(float)(pass.aos_obs.azimuth * RAD_TO_DEG), 0.0f};
        next_los_pos = SatAzEl{(float)(pass.los_obs.azimuth * RAD_TO_DEG), (float)(pass.los_obs.elevation * RAD_TO_DEG)};

        auto observeAt = [this](double t) {
            predict_position pos{};
            predict_observation obs{};
            predict_orbit(satellite_elements, &pos, predict_to_julian_double(t));
            predict_observe_orbit(observer, &pos, &obs);
            return obs;
        };

        if (meridian_flip_correction)
        {
            double los_az = pass.los_obs.azimuth;
            double previous = observeAt(pass.aos).azimuth;
            for (double t = pass.aos + 1; t < pass.los; t += 1)
            {
                double az = observeAt(t).azimuth;
                if (std::fabs(az - previous) > M_PI)
                {
                    if (los_az <= 1.5707963267948966 || los_az >= 4.71238898038469)
                        flip_ends_north = true;
                    else
                        flip_ends_south = true;
                }
                previous = az;
            }
        }

        for (double t : passSampleTimes(pass.aos, pass.los))
        {
            predict_observation obs = observeAt(t);
            upcoming_pass_points.push_back(SatAzEl{(float)(obs.azimuth * RAD_TO_DEG), (float)(obs.elevation * RAD_TO_DEG)});
        }
    }

    // With tracker_mtx and pass_mtx held.
    void ObjectTracker::updateNextPassHorizons(double t)
    {
        const auto &p = horizons_data;
        const int n = (int)p.size();
        if (n == 0)
            return;
        int i = 0;
        for (int j = 0; j < n; j++)
            if (p[j].timestamp < t)
                i = j;

        double aos = 0, los = 0;
        if (p[i].el > 0)
        {
            aos = t;
            for (int j = i - 1; j >= 0; j--)
                if (p[j].el <= 0)
                {
                    aos = p[j].timestamp;
                    next_aos_pos = SatAzEl{p[j].az, 0.0f};
                    break;
                }
            next_aos_time = aos;
            int found = -1;
            for (int j = i; j < n; j++)
                if (p[j].el <= 0)
                {
                    found = j;
                    break;
                }
            if (found < 0)
                return;
            los = p[found].timestamp;
            next_los_time = los;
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
            if (rise < 0)
                return;
            aos = p[rise].timestamp;
            next_aos_time = aos;
            next_aos_pos = SatAzEl{p[rise].az, 0.0f};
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
            next_los_time = los;
        }
        if (aos == 0 || los == 0)
            return;
        next_pass_search_time = los;

        for (double x : passSampleTimes(aos, los))
        {
            int best = 0;
            for (int j = 0; j < n; j++)
                if (p[j].timestamp < x)
                    best = j;
            upcoming_pass_points.push_back(SatAzEl{p[best].az, p[best].el});
        }
    }

    std::string ObjectTracker::objectName() const
    {
        std::lock_guard<std::mutex> lock(names_mtx);
        TrackingMode mode = tracking_mode;
        if (mode == TRACKING_HORIZONS)
        {
            int i = current_horizons;
            if (i >= 0 && i < (int)horizons_list.size())
                return horizons_list[i].second;
        }
        else if (mode == TRACKING_SATELLITE)
        {
            int i = current_satellite;
            if (i >= 0 && i < (int)satellite_names.size())
                return satellite_names[i];
        }
        return "None";
    }

    namespace
    {
        nlohmann::json azElJson(const ObjectTracker::SatAzEl &p) { return nlohmann::json{{"az", p.az}, {"el", p.el}}; }
    } // namespace

    nlohmann::json ObjectTracker::getStatus()
    {
        nlohmann::json status;
        const double now = clock();
        status["object_name"] = objectName();
        status["sat_current_pos"] = azElJson(sat_current_pos);
        if (tracking_mode == TRACKING_SATELLITE && sat_has_elements)
        {
            status["sat_azimuth_rate"] = sat_azimuth_rate.load();
            status["sat_elevation_rate"] = sat_elevation_rate.load();
            status["sat_current_range"] = sat_current_range.load();
        }
        const double aos = next_aos_time, los = next_los_time;
        status["next_aos_time"] = aos;
        status["next_los_time"] = los;
        status["next_event_in"] = now < aos ? aos - now : los - now;
        status["next_event_is_aos"] = aos > now;
        status["rotator_engaged"] = rotator_engaged.load();
        status["rotator_tracking"] = rotator_tracking.load();
        status["rot_current_pos"] = azElJson(rot_current_pos);
        status["rot_current_req_pos"] = azElJson(rot_current_req_pos);
        return status;
    }

    std::vector<ObjectTracker::SatAzEl> ObjectTracker::getUpcomingPassPoints() const
    {
        std::lock_guard<std::mutex> lock(pass_mtx);
        return upcoming_pass_points;
    }

    std::shared_ptr<rotator::RotatorHandler> ObjectTracker::currentHandler() const
    {
        std::lock_guard<std::mutex> lock(handler_view_mtx);
        return handler_view;
    }

    image::Image ObjectTracker::getPolarPlotImg(int size)
    {
        if (size <= 0)
            return image::Image();
        image::Image img(8, size, size, 3);
        const double R = 0.45 * size;
        const int c = size / 2;
        const std::vector<double> green = {0, 1, 0}, orange = {1, 0.6470588235294118, 0}, red = {1, 0, 0},
                                  sky_blue = {0, 0.9294117647058824, 1};
        auto toXY = [&](SatAzEl p, int &x, int &y) {
            double r = size * 0.45 * (90.0 - p.el) / 90.0;
            x = (int)(c + r * std::sin(p.az * DEG_TO_RAD));
            y = (int)(c - r * std::cos(p.az * DEG_TO_RAD));
        };

        img.draw_circle(c, c, (int)(R / 3), green, false);
        img.draw_circle(c, c, (int)(R * 2 / 3), green, false);
        img.draw_circle(c, c, (int)R, green, false);
        img.draw_line(c, 0, c, size - 1, green);
        img.draw_line(0, c, size - 1, c, green);

        std::vector<SatAzEl> points = getUpcomingPassPoints();
        for (size_t i = 0; i + 1 < points.size(); i++)
        {
            int x0, y0, x1, y1;
            toXY(points[i], x0, y0);
            toXY(points[i + 1], x1, y1);
            img.draw_line(x0, y0, x1, y1, orange);
        }

        SatAzEl object = sat_current_pos;
        if (object.el > 0)
        {
            int x, y;
            toXY(object, x, y);
            img.draw_circle(x, y, 5, red, true);
        }

        auto handler = currentHandler();
        if (handler && handler->is_connected())
        {
            int x, y;
            toXY(rot_current_pos, x, y);
            img.draw_circle(x, y, 9, sky_blue, false);
            if (rotator_engaged)
            {
                toXY(rot_current_req_pos, x, y);
                img.draw_line(x - 5, y, x - 12, y, sky_blue);
                img.draw_line(x + 5, y, x + 12, y, sky_blue);
                img.draw_line(x, y - 5, x, y - 12, sky_blue);
                img.draw_line(x, y + 5, x, y + 12, sky_blue);
            }
        }
        return img;
    }

    std::vector<ObjectTracker::HorizonsV> ObjectTracker::pullHorizonsData(double start_time, double stop_time, int num_points)
    {
        int id;
        std::string endpoint;
        {
            std::lock_guard<std::mutex> lock(names_mtx);
            int i = current_horizons;
            if (i < 0 || i >= (int)horizons_list.size())
                return {};
            id = horizons_list[i].first;
            endpoint = horizons_endpoint;
        }
        std::string url = endpoint + horizonsEphemerisQuery(id, start_time, stop_time, num_points, qth_lon, qth_lat, qth_alt);
        std::string reply;
        if (perform_http_request(url, reply))
        {
            logger->error("Could not fetch data from Horizons!");
            return {};
        }
        return parseHorizonsEphemeris(reply);
    }

    void ObjectTracker::loadHorizons(double time)
    {
        logger->trace("Pulling Horizons data...");
        auto data = pullHorizonsData(time - 86400, time + 172800, 17280);
        if (data.empty())
        {
            logger->trace("Pulled 0 Horizons objects!");
            // Retried on a later cycle, but not sooner than a minute from now.
            double retry_base = time - 3600 + HORIZONS_RETRY_SECONDS;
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
            std::lock_guard<std::mutex> lock(names_mtx);
            if (horizons_list.size() != 1)
                return;
        }
        auto list = pullHorizonsList();
        std::lock_guard<std::mutex> lock(names_mtx);
        horizons_list = list;
    }

    std::vector<std::pair<int, std::string>> ObjectTracker::pullHorizonsList()
    {
        logger->trace("Pulling object list from Horizons...");
        std::vector<std::pair<int, std::string>> current;
        std::string endpoint;
        {
            std::lock_guard<std::mutex> lock(names_mtx);
            current = horizons_list;
            endpoint = horizons_endpoint;
        }
        std::string reply;
        if (perform_http_request(endpoint + horizonsBodyListQuery(), reply))
        {
            logger->error("Could not fetch object list from Horizons!");
            return current;
        }
        auto bodies = parseHorizonsBodyList(reply);
        return bodies.empty() ? current : bodies;
    }
} // namespace corvane
