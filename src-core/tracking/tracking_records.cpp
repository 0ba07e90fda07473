/*
 * Converts tracked objects and the scheduler's options to and from JSON. A downlink stores its
 * pipeline's id and general parameters, plus only those step parameters that differ from the
 * loaded pipeline definitions. Reading depends on order: the pipeline is selected first, then its
 * parameters are set, then the stored differences are merged into its steps. Errors in one object
 * leave from_json as exceptions and are caught per element by the list reader, while options of a
 * wrong type fall back to a default in getValueOrDefault.
 */
#include "tracking/tracking_records.h"

#include "core/logger.h"
#include "pipeline/pipeline_selector.h"
#include "utils/json.h"

#include <nlohmann/json.hpp>

namespace corvane
{
    // Defined here because the header only forward-declares PipelineUISelector, and make_shared
    // needs the full type.
    TrackedObject::Downlink::Downlink() : pipeline_selector(std::make_shared<PipelineUISelector>(true)) {}

    namespace
    {
        // pipelines_json[id]["work"][level][module], or null when any step is missing.
        nlohmann::ordered_json workDefaults(const std::string &id, const std::string &level, const std::string &module)
        {
            // The const reference matters: [] on a const object inserts nothing but requires the
            // key to exist, hence a contains check before each step.
            const nlohmann::ordered_json &all = pipeline::pipelines_json;
            if (!all.is_object() || !all.contains(id) || !all[id].is_object() || !all[id].contains("work"))
                return nullptr;
            const auto &work = all[id]["work"];
            if (!work.is_object() || !work.contains(level) || !work[level].is_object() || !work[level].contains(module))
                return nullptr;
            return work[level][module];
        }

        nlohmann::ordered_json downlinkToJson(const TrackedObject::Downlink &dl)
        {
            nlohmann::ordered_json j;
            j["frequency"] = dl.frequency;
            j["record"] = dl.record;
            j["live"] = dl.live;
            PipelineUISelector *sel = dl.pipeline_selector.get();
            j["pipeline_name"] = sel ? sel->selected_pipeline.id : std::string();
            j["pipeline_params"] = sel ? nlohmann::ordered_json(sel->getParameters()) : nlohmann::ordered_json();
            j["baseband_format"] = (std::string)dl.baseband_format;
            j["baseband_decimation"] = dl.baseband_decimation;
            if (dl.baseband_format.type == dsp::BasebandType::ZIQ)
                j["ziq_depth"] = dl.baseband_format.ziq_depth;
            if (sel)
            {
                nlohmann::ordered_json work = nlohmann::ordered_json::object();
                for (auto &step : sel->selected_pipeline.steps)
                {
                    nlohmann::ordered_json diff =
                        perform_json_diff(workDefaults(sel->selected_pipeline.id, step.level, step.module), nlohmann::ordered_json(step.parameters));
                    // A null or empty difference means the step is at its defaults. Such values
                    // are left out, so on reading they come from whatever the selected pipeline
                    // then provides.
                    if (!diff.is_null() && !(diff.is_object() && diff.empty()))
                        work[step.level][step.module] = diff;
                }
                if (!work.empty())
                    j["work_params"] = work;
            }
            return j;
        }

        // Walks the steps of the selected pipeline, so the selection must come first; stored
        // entries for steps it does not have are ignored.
        void applyWorkParams(PipelineUISelector &sel, const nlohmann::ordered_json &work)
        {
            if (!work.is_object())
                return;
            for (auto &step : sel.selected_pipeline.steps)
            {
                if (!work.contains(step.level) || !work[step.level].is_object() || !work[step.level].contains(step.module))
                    continue;
                step.parameters = nlohmann::json(merge_json_diffs(nlohmann::ordered_json(step.parameters), work[step.level][step.module]));
            }
        }

        // The members every downlink form shares: frequency, flags, pipeline and its values.
        void readDownlinkBasics(const nlohmann::ordered_json &j, TrackedObject::Downlink &dl)
        {
            dl.frequency = j["frequency"].get<uint64_t>();
            if (j.contains("record"))
                dl.record = j["record"].get<bool>();
            if (j.contains("live"))
                dl.live = j["live"].get<bool>();
            if (!dl.pipeline_selector)
                dl.pipeline_selector = std::make_shared<PipelineUISelector>(true);
            if (j.contains("pipeline_name"))
                dl.pipeline_selector->select_pipeline(j["pipeline_name"].get<std::string>());
            if (j.contains("pipeline_params"))
                dl.pipeline_selector->setParameters(nlohmann::json(j["pipeline_params"]));
        }
    } // namespace

    void to_json(nlohmann::ordered_json &j, const TrackedObject &obj)
    {
        j["norad"] = obj.norad;
        // Zero is the default of a fresh object, so leaving it out reads back the same.
        if (obj.min_elevation > 0)
            j["min_elevation"] = obj.min_elevation;
        for (auto &dl : obj.downlinks)
            j["downlinks"].push_back(downlinkToJson(dl));
    }

    void from_json(const nlohmann::ordered_json &j, TrackedObject &obj)
    {
        obj.norad = j.at("norad").get<int32_t>();
        if (j.contains("min_elevation"))
            obj.min_elevation = j["min_elevation"].get<float>();

        // The single-downlink form wins: beside a top-level frequency, a "downlinks" array is not
        // read, and neither are the baseband members.
        if (j.contains("frequency"))
        {
            if (obj.downlinks.empty())
                obj.downlinks.resize(1);
            readDownlinkBasics(j, obj.downlinks[0]);
            return;
        }
        // Without the key the object keeps the downlinks it has, one default entry when fresh.
        if (!j.contains("downlinks"))
            return;

        std::vector<nlohmann::ordered_json> entries;
        // Null stands for an empty list here; converting it to a vector would throw.
        if (!j["downlinks"].is_null())
            entries = j["downlinks"].get<std::vector<nlohmann::ordered_json>>();
        obj.downlinks.resize(entries.size());
        for (size_t i = 0; i < entries.size(); i++)
        {
            const auto &e = entries[i];
            // An unusable entry keeps its slot with the values already there, so the positions of
            // the others still match the file.
            if (!e.is_object() || !e.contains("frequency"))
                continue;
            auto &dl = obj.downlinks[i];
            readDownlinkBasics(e, dl);
            if (e.contains("baseband_format"))
                dl.baseband_format.from_string(e["baseband_format"].get<std::string>());
            if (e.contains("baseband_decimation"))
                dl.baseband_decimation = e["baseband_decimation"].get<int32_t>();
            // Must follow readDownlinkBasics, since it edits the steps of the pipeline selected
            // there.
            if (e.contains("work_params"))
                applyWorkParams(*dl.pipeline_selector, e["work_params"]);
            if (e.contains("ziq_depth"))
                dl.baseband_format.ziq_depth = e["ziq_depth"].get<int>();
        }
    }

    std::vector<TrackedObject> trackedObjectsFromJson(const nlohmann::ordered_json &list, std::vector<nlohmann::ordered_json> *unreadable)
    {
        // Outside the try block, so a value that is not an array throws to the caller instead of
        // being skipped.
        std::vector<nlohmann::ordered_json> elements = list.get<std::vector<nlohmann::ordered_json>>();
        std::vector<TrackedObject> out;
        for (size_t i = 0; i < elements.size(); i++)
        {
            try
            {
                // A new object per element means that a failure halfway leaves nothing in the
                // result. With three elements and no "norad" in the second, two objects are
                // returned and the second element goes to the unreadable list.
                TrackedObject obj;
                from_json(elements[i], obj);
                out.push_back(obj);
            }
            catch (std::exception &e)
            {
                logger->warn("Skipping tracked object %d of the list, it cannot be read: %s", (int)i, e.what());
                if (unreadable)
                    unreadable->push_back(elements[i]);
            }
        }
        return out;
    }

    std::vector<TrackedObject> trackedObjectsFromJson(const nlohmann::json &list, std::vector<nlohmann::ordered_json> *unreadable)
    {
        // The explicit conversion picks the other overload; passing the list as it is would call
        // this one again without end.
        return trackedObjectsFromJson(nlohmann::ordered_json(list), unreadable);
    }

    nlohmann::ordered_json trackedObjectsToJson(const std::vector<TrackedObject> &list)
    {
        // Starts as an array, so an empty list is written as [] and not as null, which
        // trackedObjectsFromJson would reject.
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (auto &obj : list)
        {
            nlohmann::ordered_json j;
            to_json(j, obj);
            out.push_back(j);
        }
        return out;
    }

    namespace
    {
        template <typename J>
        void cfgToJson(J &j, const AutoTrackCfg &cfg)
        {
            j["autotrack_min_elevation"] = cfg.autotrack_min_elevation;
            j["stop_sdr_when_idle"] = cfg.stop_sdr_when_idle;
            j["multi_mode"] = cfg.multi_mode;
            j["use_localtime"] = cfg.use_localtime;
        }

        template <typename J>
        void cfgFromJson(const J &j, AutoTrackCfg &cfg)
        {
            // Reset first, so members missing from the JSON get their defaults rather than the
            // caller's old values. The members are then assigned one by one, and a wrong type
            // throws with the earlier ones already changed.
            cfg = AutoTrackCfg();
            if (!j.is_object())
                return;
            if (j.contains("autotrack_min_elevation"))
                cfg.autotrack_min_elevation = j["autotrack_min_elevation"].template get<float>();
            if (j.contains("stop_sdr_when_idle"))
                cfg.stop_sdr_when_idle = j["stop_sdr_when_idle"].template get<bool>();
            if (j.contains("multi_mode"))
                cfg.multi_mode = j["multi_mode"].template get<bool>();
            if (j.contains("use_localtime"))
                cfg.use_localtime = j["use_localtime"].template get<bool>();
        }
    } // namespace

    // The JSON library finds these overloads by argument-dependent lookup, which is why they stand
    // in the namespace of AutoTrackCfg.
    void to_json(nlohmann::json &j, const AutoTrackCfg &cfg) { cfgToJson(j, cfg); }
    void to_json(nlohmann::ordered_json &j, const AutoTrackCfg &cfg) { cfgToJson(j, cfg); }
    void from_json(const nlohmann::json &j, AutoTrackCfg &cfg) { cfgFromJson(j, cfg); }
    void from_json(const nlohmann::ordered_json &j, AutoTrackCfg &cfg) { cfgFromJson(j, cfg); }
} // namespace corvane

// One wrong member discards the rest: with "multi_mode" given as a string, default_value is
// returned even if the other members are valid. Data that is not an object throws nothing and so
// gives a plain AutoTrackCfg, not default_value.
template <>
corvane::AutoTrackCfg getValueOrDefault<corvane::AutoTrackCfg>(nlohmann::json data, corvane::AutoTrackCfg default_value)
{
    try
    {
        corvane::AutoTrackCfg cfg;
        corvane::from_json(data, cfg);
        return cfg;
    }
    catch (std::exception &)
    {
        return default_value;
    }
}
