#include "tracking/object_tracker.h"

#include "core/config.h"
#include "core/logger.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <limits>

namespace corvane
{
    void ObjectTracker::setRotator(std::shared_ptr<rotator::RotatorHandler> handler)
    {
        std::lock_guard<std::mutex> lock(rotator_mtx);
        rotator_handler = handler;
        std::lock_guard<std::mutex> view_lock(handler_view_mtx);
        handler_view = handler;
    }

    void ObjectTracker::setRotatorEngaged(bool engaged)
    {
        std::lock_guard<std::mutex> lock(rotator_mtx);
        rotator_engaged = engaged;
    }

    void ObjectTracker::setRotatorTracking(bool tracking)
    {
        std::lock_guard<std::mutex> lock(rotator_mtx);
        rotator_tracking = tracking;
    }

    void ObjectTracker::setRotatorReqPos(float az, float el)
    {
        std::lock_guard<std::mutex> lock(rotator_mtx);
        rot_current_req_pos = SatAzEl{az, el};
    }

    nlohmann::json ObjectTracker::getRotatorConfig()
    {
        SatAzEl park = park_position;
        nlohmann::json cfg;
        cfg["update_period"] = update_period.load();
        cfg["park_while_idle"] = park_while_idle.load();
        cfg["park_position"] = {{"az", (double)park.az}, {"el", (double)park.el}};
        cfg["unpark_at_minus"] = unpark_at_minus.load();
        cfg["rounding"] = rounding.load();
        cfg["rounding_decimal_places"] = rounding_decimal_places.load();
        cfg["meridian_flip_correction"] = meridian_flip_correction.load();
        cfg["rotator_az_min"] = rotator_az_min.load();
        cfg["rotator_az_max"] = rotator_az_max.load();
        cfg["rotator_arrowkeys_enable"] = rotator_arrowkeys_enable.load();
        return cfg;
    }

    void ObjectTracker::setRotatorConfig(nlohmann::json config)
    {
        // A key that is missing or of the wrong type keeps the current value.
        auto value = [&config](const char *key) { return config.is_object() && config.contains(key) ? config[key] : nlohmann::json(); };
        update_period = getValueOrDefault<double>(value("update_period"), update_period);
        park_while_idle = getValueOrDefault<bool>(value("park_while_idle"), park_while_idle);
        nlohmann::json park = value("park_position");
        if (park.is_object() && park.contains("az") && park.contains("el") && park["az"].is_number() && park["el"].is_number())
            park_position = SatAzEl{park["az"].get<float>(), park["el"].get<float>()};
        unpark_at_minus = getValueOrDefault<double>(value("unpark_at_minus"), unpark_at_minus);
        rounding = getValueOrDefault<bool>(value("rounding"), rounding);
        rounding_decimal_places = getValueOrDefault<int>(value("rounding_decimal_places"), rounding_decimal_places);
        rounding_multiplier = (int)std::pow(10.0, (double)rounding_decimal_places.load());
        meridian_flip_correction = getValueOrDefault<bool>(value("meridian_flip_correction"), meridian_flip_correction);
        rotator_az_min = getValueOrDefault<int>(value("rotator_az_min"), rotator_az_min);
        rotator_az_max = getValueOrDefault<int>(value("rotator_az_max"), rotator_az_max);
        rotator_arrowkeys_enable = getValueOrDefault<bool>(value("rotator_arrowkeys_enable"), rotator_arrowkeys_enable);
    }

    float unwrapRotatorAzimuth(float az, int az_min, int az_max, bool flip_ends_north, bool flip_ends_south, float aos_az, float los_az)
    {
        if (az_max - az_min <= 360)
            return az;
        auto unwrap = [&](float reference) {
            if (reference < 90)
            {
                if (az <= 90 && az + 360 <= az_max)
                    return az + 360;
            }
            else if (az >= 270 && az - 360 >= az_min)
                return az - 360;
            return az;
        };
        if (flip_ends_south)
            return unwrap(aos_az);
        if (flip_ends_north)
            return unwrap(los_az);
        return az;
    }

    float ObjectTracker::correctRotatorAzimuth(float az)
    {
        return unwrapRotatorAzimuth(az, rotator_az_min, rotator_az_max, flip_ends_north, flip_ends_south, SatAzEl(next_aos_pos).az,
                                    SatAzEl(next_los_pos).az);
    }

    ObjectTracker::SatAzEl ObjectTracker::chooseRotatorRequest()
    {
        if (!rotator_tracking)
            return rot_current_req_pos;
        SatAzEl object = sat_current_pos;
        if (object.el > 0)
        {
            if (rounding)
            {
                const int m = rounding_multiplier;
                object.az = (float)(roundf(object.az * (float)m) / (double)m);
                object.el = (float)(roundf(object.el * (float)m) / (double)m);
            }
            if (meridian_flip_correction)
                object.az = correctRotatorAzimuth(object.az);
            return object;
        }
        SatAzEl aos = next_aos_pos;
        if (park_while_idle)
        {
            if (clock() + unpark_at_minus > next_aos_time)
            {
                if (meridian_flip_correction)
                    aos.az = correctRotatorAzimuth(aos.az);
                return aos;
            }
            return park_position;
        }
        return aos;
    }

    bool ObjectTracker::waitOrStop(std::unique_lock<std::mutex> &lock, double seconds)
    {
        // A period of 0, below a millisecond, negative or not a number gives no wait.
        if (!(seconds * 1000.0 >= 1.0))
            return !rotatorth_should_run;
        double ms = std::min(seconds * 1000.0, 1e9);
        // Waiting on the condition releases rotator_mtx, so the setters do not wait a period.
        wake_cv.wait_for(lock, std::chrono::milliseconds((long long)ms), [this]() { return !rotatorth_should_run; });
        return !rotatorth_should_run;
    }

    void ObjectTracker::rotatorth_run()
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        rot_last_sent_pos = SatAzEl{nan, nan};
        while (rotatorth_should_run)
        {
            std::unique_lock<std::mutex> lock(rotator_mtx);
            if (!rotator_handler || !rotator_handler->is_connected())
            {
                // After the link comes back, whatever is requested is sent again.
                rot_last_sent_pos = SatAzEl{nan, nan};
                lock.unlock();
                std::unique_lock<std::mutex> wake_lock(wake_mtx);
                wake_cv.wait_for(wake_lock, std::chrono::milliseconds(100), [this]() { return !rotatorth_should_run; });
                continue;
            }
            try
            {
                rotatorCycle(lock);
            }
            catch (std::exception &e)
            {
                logger->error("Rotator cycle failed: %s", e.what());
            }
            lock.unlock();
            std::unique_lock<std::mutex> wake_lock(wake_mtx);
            waitOrStop(wake_lock, update_period);
        }
    }

    // With rotator_mtx held.
    void ObjectTracker::rotatorCycle(std::unique_lock<std::mutex> &)
    {
        float az = 0, el = 0;
        if (rotator_handler->get_pos(&az, &el) != rotator::ROTATOR_OK)
            logger->error("Error getting rotator position!");
        else
            rot_current_pos = SatAzEl{az, el};

        if (!rotator_engaged)
            return;
        SatAzEl request = chooseRotatorRequest();
        rot_current_req_pos = request;
        // Exact comparison on purpose: only a changed request is sent (NaN never equals).
        if (request.az != rot_last_sent_pos.az || request.el != rot_last_sent_pos.el)
        {
            rotator::RotatorStatus status = rotator_handler->set_pos(request.az, request.el);
            if (status != rotator::ROTATOR_OK)
                logger->error("Error setting rotator position %f %f!", request.az, request.el);
            // A command that never reached the rotator is tried again on the next cycle; one
            // it refused is not repeated until the request changes.
            if (status != rotator::ROTATOR_NO_LINK)
                rot_last_sent_pos = request;
        }
        if (rotator_pos_callback)
            rotator_pos_callback(rot_last_sent_pos.az, rot_last_sent_pos.el);
    }
} // namespace corvane
