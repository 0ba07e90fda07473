/*
 * Steers the antenna rotator from its own thread. Each cycle reads the rotator's position, copies
 * the shared state once, works out a target with chooseRotatorRequest and sends it if it differs
 * from the last one sent. The flag, position and configuration setters merely write the shared
 * state, and the thread picks the values up on its next cycle. rotator_mtx covers the handler and
 * a whole cycle; state_mtx is taken inside it, for short copies, and never the other way round.
 */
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
        // Waits for a cycle under way to end, so the handler is not swapped in the middle of an
        // exchange. Taking state_mtx first and rotator_mtx second would risk a deadlock with
        // rotatorCycle, which locks in the order used here.
        std::lock_guard<std::mutex> lock(rotator_mtx);
        rotator_handler = handler;
        std::lock_guard<std::mutex> view_lock(state_mtx);
        handler_view = handler;
    }

    void ObjectTracker::setRotatorEngaged(bool engaged)
    {
        std::lock_guard<std::mutex> lock(state_mtx);
        state.rotator.engaged = engaged;
    }

    void ObjectTracker::setRotatorTracking(bool tracking)
    {
        std::lock_guard<std::mutex> lock(state_mtx);
        state.rotator.tracking = tracking;
    }

    void ObjectTracker::setRotatorReqPos(float az, float el)
    {
        std::lock_guard<std::mutex> lock(state_mtx);
        // Steers the rotator while tracking is off; with tracking on, the next engaged cycle
        // replaces it with the position it has worked out.
        state.rotator.requested_pos = SatAzEl{az, el};
    }

    nlohmann::json ObjectTracker::getRotatorConfig()
    {
        Settings s;
        {
            std::lock_guard<std::mutex> lock(state_mtx);
            s = state.settings;
        }
        // rounding_multiplier is left out because setRotatorConfig derives it from the decimal
        // places. arrowkeys_increment and time_offset are left out too, so loading a saved
        // configuration does not touch them.
        nlohmann::json cfg;
        cfg["update_period"] = s.update_period;
        cfg["park_while_idle"] = s.park_while_idle;
        cfg["park_position"] = {{"az", (double)s.park_position.az}, {"el", (double)s.park_position.el}};
        cfg["unpark_at_minus"] = s.unpark_at_minus;
        cfg["rounding"] = s.rounding;
        cfg["rounding_decimal_places"] = s.rounding_decimal_places;
        cfg["meridian_flip_correction"] = s.meridian_flip_correction;
        cfg["rotator_az_min"] = s.rotator_az_min;
        cfg["rotator_az_max"] = s.rotator_az_max;
        cfg["rotator_arrowkeys_enable"] = s.rotator_arrowkeys_enable;
        return cfg;
    }

    void ObjectTracker::setRotatorConfig(nlohmann::json config)
    {
        // A key that is missing or of the wrong type keeps the current value. The whole
        // configuration changes at once: a rotator cycle sees all of it or none.
        auto value = [&config](const char *key) { return config.is_object() && config.contains(key) ? config[key] : nlohmann::json(); };
        std::lock_guard<std::mutex> lock(state_mtx);
        Settings &s = state.settings;
        s.update_period = getValueOrDefault<double>(value("update_period"), s.update_period);
        s.park_while_idle = getValueOrDefault<bool>(value("park_while_idle"), s.park_while_idle);
        nlohmann::json park = value("park_position");
        // Both coordinates must be numbers, otherwise the old parking position stays as a whole: a
        // new azimuth is not paired with an old elevation.
        if (park.is_object() && park.contains("az") && park.contains("el") && park["az"].is_number() && park["el"].is_number())
            s.park_position = SatAzEl{park["az"].get<float>(), park["el"].get<float>()};
        s.unpark_at_minus = getValueOrDefault<double>(value("unpark_at_minus"), s.unpark_at_minus);
        s.rounding = getValueOrDefault<bool>(value("rounding"), s.rounding);
        s.rounding_decimal_places = getValueOrDefault<int>(value("rounding_decimal_places"), s.rounding_decimal_places);
        // Worked out on each call, even when the key is missing, so the two fields stay in step: 3
        // places give 1000.
        s.rounding_multiplier = (int)std::pow(10.0, (double)s.rounding_decimal_places);
        s.meridian_flip_correction = getValueOrDefault<bool>(value("meridian_flip_correction"), s.meridian_flip_correction);
        s.rotator_az_min = getValueOrDefault<int>(value("rotator_az_min"), s.rotator_az_min);
        s.rotator_az_max = getValueOrDefault<int>(value("rotator_az_max"), s.rotator_az_max);
        s.rotator_arrowkeys_enable = getValueOrDefault<bool>(value("rotator_arrowkeys_enable"), s.rotator_arrowkeys_enable);
    }

    float unwrapRotatorAzimuth(float az, int az_min, int az_max, bool flip_ends_north, bool flip_ends_south, float aos_az, float los_az)
    {
        // With a turn of travel or less there is no room to carry on past north, so the azimuth
        // stays as it is.
        if (az_max - az_min <= 360)
            return az;
        auto unwrap = [&](float reference) {
            // The reference tells which side of north moves. With travel 0 to 450 and a reference
            // of 40, azimuth 10 becomes 370 while 350 stays, so the rotator goes on by 20 degrees
            // instead of back by 340. With travel -90 to 360 and a reference of 300, 350 becomes
            // -10 and 10 stays.
            if (reference < 90)
            {
                // An azimuth that would leave the travel is returned unchanged: with az_max 450,
                // 90 just fits as 450.
                if (az <= 90 && az + 360 <= az_max)
                    return az + 360;
            }
            else if (az >= 270 && az - 360 >= az_min)
                return az - 360;
            return az;
        };
        // A LOS in the southern half does not tell the side of north to move, so AOS is the
        // reference. For AOS 40 and LOS 200, 40 becomes 400 while 350 and 200 stay, and the
        // azimuth falls steadily.
        if (flip_ends_south)
            return unwrap(aos_az);
        if (flip_ends_north)
            return unwrap(los_az);
        return az;
    }

    namespace
    {
        float correctAzimuth(float az, const ObjectTracker::Settings &s, const ObjectTracker::NextPass &pass)
        {
            return unwrapRotatorAzimuth(az, s.rotator_az_min, s.rotator_az_max, pass.flip_ends_north, pass.flip_ends_south, pass.aos_pos.az, pass.los_pos.az);
        }
    } // namespace

    float ObjectTracker::correctRotatorAzimuth(float az)
    {
        // Limits and pass come from the same moment. Unlike chooseRotatorRequest, this does not
        // look at meridian_flip_correction.
        std::lock_guard<std::mutex> lock(state_mtx);
        return correctAzimuth(az, state.settings, state.pass);
    }

    ObjectTracker::SatAzEl ObjectTracker::chooseRotatorRequest(const Settings &settings, const RotatorState &rotator, SatAzEl object, const NextPass &pass,
                                                               double now)
    {
        // A position set by hand goes out as it is, without rounding, unwrapping or parking.
        if (!rotator.tracking)
            return rotator.requested_pos;
        if (object.el > 0)
        {
            if (settings.rounding)
            {
                // With a multiplier of 1000, 123.45678 becomes 123456.78, rounds to 123457 and
                // ends as 123.457. Rounding also saves commands, since small movements then give
                // an unchanged request, which rotatorCycle does not send.
                const int m = settings.rounding_multiplier;
                object.az = (float)(roundf(object.az * (float)m) / (double)m);
                object.el = (float)(roundf(object.el * (float)m) / (double)m);
            }
            if (settings.meridian_flip_correction)
                object.az = correctAzimuth(object.az, settings, pass);
            return object;
        }
        SatAzEl aos = pass.aos_pos;
        if (settings.park_while_idle)
        {
            // With unpark_at_minus 60 and AOS at 1000, the rotator stays parked up to 940 and then
            // goes to the AOS position, to be there when the object rises.
            if (now + settings.unpark_at_minus > pass.aos_time)
            {
                if (settings.meridian_flip_correction)
                    aos.az = correctAzimuth(aos.az, settings, pass);
                return aos;
            }
            return settings.park_position;
        }
        return aos;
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
                // Released before the wait, so setRotator can attach a handler meanwhile.
                lock.unlock();
                std::unique_lock<std::mutex> wake_lock(wake_mtx);
                wake_cv.wait_for(wake_lock, std::chrono::milliseconds(100), [this]() { return !rotatorth_should_run; });
                continue;
            }
            try
            {
                // An exception leaving the thread function would end the whole program; logged
                // here, it costs one cycle.
                rotatorCycle();
            }
            catch (std::exception &e)
            {
                logger->error("Rotator cycle failed: %s", e.what());
            }
            lock.unlock();

            double period;
            {
                std::lock_guard<std::mutex> slock(state_mtx);
                period = state.settings.update_period;
            }
            // A period of 0, below a millisecond, negative or not a number gives no wait. The
            // wait holds no lock, so the setters never wait a period.
            if (period * 1000.0 >= 1.0)
            {
                // The cap, about 11.6 days, keeps the conversion to an integer in range even for
                // an infinite period.
                const double ms = std::min(period * 1000.0, 1e9);
                std::unique_lock<std::mutex> wake_lock(wake_mtx);
                wake_cv.wait_for(wake_lock, std::chrono::milliseconds((long long)ms), [this]() { return !rotatorth_should_run; });
            }
        }
    }

    // With rotator_mtx held.
    void ObjectTracker::rotatorCycle()
    {
        float az = 0, el = 0;
        const bool read = rotator_handler->get_pos(&az, &el) == rotator::ROTATOR_OK;
        if (!read)
            logger->error("Error getting rotator position!");

        // One copy of settings, rotator state, object and pass: the request is worked out from
        // a single moment.
        Settings settings;
        RotatorState rot;
        SatAzEl object;
        NextPass pass;
        {
            std::lock_guard<std::mutex> lock(state_mtx);
            // After a failed read the panels keep the last known position, and the cycle still
            // goes on to send its request.
            if (read)
                state.rotator.current_pos = SatAzEl{az, el};
            settings = state.settings;
            rot = state.rotator;
            object = state.object.pos;
            pass = state.pass;
        }
        // A disengaged rotator is still read, so the panels show where it points, but it gets no
        // command and the callback is not called.
        if (!rot.engaged)
            return;
        const SatAzEl request = chooseRotatorRequest(settings, rot, object, pass, clock());
        if (rot.tracking)
        {
            // Only a followed position is written back: a position set by hand meanwhile is
            // never overwritten by the one read before it.
            std::lock_guard<std::mutex> lock(state_mtx);
            // Tested again because `rot` is older: tracking may have been switched off since the
            // copy.
            if (state.rotator.tracking)
                state.rotator.requested_pos = request;
        }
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
        // Passes on the last position taken or refused by the rotator; after a lost link that is
        // still the earlier one. It runs with rotator_mtx held, so the callback must not call
        // setRotator, which locks it again.
        if (rotator_pos_callback)
            rotator_pos_callback(rot_last_sent_pos.az, rot_last_sent_pos.el);
    }
} // namespace corvane
