#pragma once

// The records the pass scheduler exchanges with its users: a predicted pass, a tracked
// satellite with what to do on each of its downlinks, and the scheduler's options, with
// the JSON forms the tracking configuration files use.
//
// Tracked object (keys in this order):
//   {"norad": 33591, "min_elevation": 10.0,              (written only when above 0)
//    "downlinks": [{"frequency": 137100000, "record": true, "live": false,
//                   "pipeline_name": "...", "pipeline_params": {...},
//                   "baseband_format": "cs16", "baseband_decimation": 1,
//                   "ziq_depth": 8,                        (written only for "ziq")
//                   "work_params": {"<level>": {"<module>": {...differences...}}}}]}
// Also read, never written: the members of one downlink at the top level ("frequency",
// "record", "live", "pipeline_name", "pipeline_params"), which then fill the first downlink.
//
// Options: {"autotrack_min_elevation": 0.0, "stop_sdr_when_idle": false,
//           "multi_mode": false, "use_localtime": false}

#include "common/dsp/baseband_type.h"
#include "core/config.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace corvane
{
    class PipelineUISelector;

    struct SatellitePass
    {
        int32_t norad = 0;
        double aos_time = 0;      // UNIX seconds, UTC
        double los_time = 0;      // UNIX seconds, UTC
        float max_elevation = 0;  // degrees above the horizon
    };

    struct TrackedObject
    {
        struct Downlink
        {
            uint64_t frequency = 100000000; // Hz
            bool record = false;
            bool live = false;
            // Shared by copies of the object, so the copies a scheduler hands out run what the
            // user chose.
            std::shared_ptr<PipelineUISelector> pipeline_selector;
            dsp::BasebandType baseband_format{dsp::BasebandType::CS_16, 8};
            int32_t baseband_decimation = 1;

            // Comes with a new live-mode pipeline selector.
            Downlink();
        };

        int32_t norad = -1;
        float min_elevation = 0; // a pass counts only when its maximum is above this, degrees
        std::vector<Downlink> downlinks = std::vector<Downlink>(1);
    };

    struct AutoTrackCfg
    {
        float autotrack_min_elevation = 0; // passes peaking below this are dropped, degrees
        bool stop_sdr_when_idle = false;
        bool multi_mode = false; // follow every kept pass instead of one at a time
        bool use_localtime = false;
    };

    namespace events
    {
        struct TrackingSchedulerAOSEvent
        {
            SatellitePass pass;
        };
        struct TrackingSchedulerLOSEvent
        {
            SatellitePass pass;
        };
    } // namespace events

    void to_json(nlohmann::ordered_json &j, const TrackedObject &obj);
    // Reads into an existing (normally fresh) object. JSON type errors and the unknown
    // baseband type error of dsp::BasebandType pass to the caller; "norad" is required.
    void from_json(const nlohmann::ordered_json &j, TrackedObject &obj);

    // A list of tracked objects: the value must be an array (the JSON library's type error
    // otherwise). An element that cannot be read is logged and skipped, so one bad entry
    // never costs the rest of the user's list; the skipped elements go to `unreadable` when
    // given, so a caller that writes the list back can keep them.
    std::vector<TrackedObject> trackedObjectsFromJson(const nlohmann::ordered_json &list, std::vector<nlohmann::ordered_json> *unreadable = nullptr);
    std::vector<TrackedObject> trackedObjectsFromJson(const nlohmann::json &list, std::vector<nlohmann::ordered_json> *unreadable = nullptr);
    nlohmann::ordered_json trackedObjectsToJson(const std::vector<TrackedObject> &list);

    void to_json(nlohmann::json &j, const AutoTrackCfg &cfg);
    void to_json(nlohmann::ordered_json &j, const AutoTrackCfg &cfg);
    // A value that is not an object gives all zero; a member of the wrong type throws.
    void from_json(const nlohmann::json &j, AutoTrackCfg &cfg);
    void from_json(const nlohmann::ordered_json &j, AutoTrackCfg &cfg);
} // namespace corvane

// The options read from JSON, or `default_value` whole when a member has the wrong type.
template <>
corvane::AutoTrackCfg getValueOrDefault<corvane::AutoTrackCfg>(nlohmann::json data, corvane::AutoTrackCfg default_value);
