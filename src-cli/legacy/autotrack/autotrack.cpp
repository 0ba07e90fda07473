/*
 * Checks an auto-track configuration member by member, then turns the scheduler's pass events into
 * work for the radio. The validation half throws at the first faulty member, naming it by its full
 * path, and changes nothing. The application half hangs callbacks on the scheduler: at the start
 * of a pass a downlink either gets a VFO beside others or takes over the whole device, and the end
 * of the pass must take the same branch to undo it. VFO identifiers built from satellite number,
 * frequency and kind link the two ends. The VFO list, the pipeline state, the reserved folder
 * names and the plot each have their own mutex.
 */
#include "legacy/autotrack/autotrack.h"
#include "legacy/webserver.h"

#include "common/dsp/io/file_sink_block.h"
#include "common/dsp/io/input_file.h"
#include "common/dsp/io/recording_names.h"
#include "common/dsp_source_sink/dsp_sample_source.h"
#include "common/dsp_source_sink/file_source.h"
#include "core/exception.h"
#include "core/logger.h"
#include "db/kepler/kepler_db.h"
#include "pipeline/pipeline_selector.h"
#include "tracking/rotator/rotator_handler.h"
#include "utils/units.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace autotrack
{
    namespace
    {
        // Since it never returns, callers may use a pointer or value right after the check that
        // guards it. With a value given, the text ends in what was found: a latitude of 95 gives
        // "qth.lat" must be a latitude in degrees (not 95).
        [[noreturn]] void refuse(const std::string &key, const std::string &problem, const nlohmann::json *value = nullptr)
        {
            std::string text = "\"" + key + "\" " + problem;
            // The replace handler keeps dump from throwing on a string that is not valid UTF-8,
            // which would hide the real message behind a JSON library error.
            if (value)
                text += " (not " + value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
            throw TESSARY_ERROR(text);
        }

        // Infinity and NaN are turned away here because NaN compares false with both bounds and
        // would pass a range test.
        bool isNumber(const nlohmann::json &v) { return v.is_number() && std::isfinite(v.get<double>()); }

        // Null means the key is absent or obj is no object. A key set to JSON null still yields a
        // pointer, so it fails the type checks instead of counting as absent. The contains test
        // must come first: operator[] on a const object needs an existing key. The pointer refers
        // into obj and lives no longer than it.
        const nlohmann::json *member(const nlohmann::json &obj, const char *key) { return obj.is_object() && obj.contains(key) ? &obj[key] : nullptr; }

        void requireObject(const nlohmann::json *v, const std::string &key)
        {
            if (!v)
                refuse(key, "is required");
            if (!v->is_object())
                refuse(key, "must be an object", v);
        }

        // Both bounds are inclusive. The path is a ready prefix, trailing dot included, so that
        // path + key reads as the full name; range_text is the complaint for a value outside the
        // bounds.
        void checkNumber(const nlohmann::json &obj, const char *key, const std::string &path, bool required, double min, double max, const char *range_text)
        {
            const nlohmann::json *v = member(obj, key);
            if (!v)
            {
                if (required)
                    refuse(path + key, "is required");
                return;
            }
            if (!isNumber(*v))
                refuse(path + key, "must be a number", v);
            double d = v->get<double>();
            if (d < min || d > max)
                refuse(path + key, range_text, v);
        }

        // An absent key passes, as there is no required form. A number written with a fraction,
        // even 5.0, is stored as floating point and refused.
        void checkInteger(const nlohmann::json &obj, const char *key, const std::string &path, int64_t min, int64_t max, const char *range_text)
        {
            const nlohmann::json *v = member(obj, key);
            if (!v)
                return;
            if (!v->is_number_integer())
                refuse(path + key, "must be a whole number", v);
            // An unsigned value above INT64_MAX would turn negative in the conversion:
            // 18446744073709551615 would become -1 and pass a range that allows negatives, as that
            // of fft_size does. Capped at INT64_MAX it fails the upper bound instead.
            int64_t i = v->is_number_unsigned() && v->get<uint64_t>() > (uint64_t)INT64_MAX ? INT64_MAX : v->get<int64_t>();
            if (i < min || i > max)
                refuse(path + key, range_text, v);
        }

        // The test is passed as a pointer to one of the JSON class's own is_... methods, so one
        // function serves booleans, texts and objects alike. It looks at the type only; an empty
        // text or object passes.
        void checkType(const nlohmann::json &obj, const char *key, const std::string &path, bool (nlohmann::json::*is)() const noexcept, const char *what,
                       bool required = false)
        {
            const nlohmann::json *v = member(obj, key);
            if (!v)
            {
                if (required)
                    refuse(path + key, "is required");
                return;
            }
            if (!(v->*is)())
                refuse(path + key, what, v);
        }

        // Returns a pointer into the global pipeline list, valid only while that list is
        // unchanged, or null when no id matches exactly.
        const corvane::pipeline::Pipeline *findPipeline(const std::string &id)
        {
            for (auto &p : corvane::pipeline::pipelines)
                if (p.id == id)
                    return &p;
            return nullptr;
        }

        // One downlink, in either form: an entry of "downlinks" or the members of a tracked
        // object itself.
        void checkDownlink(const nlohmann::json &dl, const std::string &path)
        {
            // The type checks come first on purpose: the code further down reads live as a boolean
            // and pipeline_name as a string without testing them again.
            checkNumber(dl, "frequency", path, true, 0, 1.8e19, "must be a frequency in Hz, 0 or more");
            checkType(dl, "record", path, &nlohmann::json::is_boolean, "must be true or false");
            checkType(dl, "live", path, &nlohmann::json::is_boolean, "must be true or false");
            checkType(dl, "pipeline_params", path, &nlohmann::json::is_object, "must be an object");
            checkType(dl, "pipeline_name", path, &nlohmann::json::is_string, "must be a text");
            if (const nlohmann::json *f = member(dl, "baseband_format"))
            {
                if (!f->is_string())
                    refuse(path + "baseband_format", "must be a text", f);
                // Parsed only to see whether from_string accepts the name; the result is dropped.
                // Its exception is replaced by one that carries the member's path.
                dsp::BasebandType type;
                try
                {
                    type.from_string(f->get<std::string>());
                }
                catch (std::exception &)
                {
                    refuse(path + "baseband_format", "must be one of cf32, cs32, cs16, cs8, wav, ziq", f);
                }
                // The parser knows this format, so it gets past the catch above and needs a
                // refusal of its own.
                if (type.type == dsp::BasebandType::CU_8)
                    refuse(path + "baseband_format", "cannot be recorded: use cf32, cs32, cs16, cs8, wav or ziq", f);
            }
            checkInteger(dl, "baseband_decimation", path, 1, 1000000, "must be a whole number of at least 1");
            if (const nlohmann::json *d = member(dl, "ziq_depth"))
                if (!d->is_number_integer() || (*d != 8 && *d != 16 && *d != 32))
                    refuse(path + "ziq_depth", "must be 8, 16 or 32", d);

            const nlohmann::json *live = member(dl, "live");
            // Only a live downlink needs a pipeline. With live absent or false, pipeline_name may
            // be missing or name a pipeline that is not loaded.
            if (live && live->get<bool>())
            {
                const nlohmann::json *name = member(dl, "pipeline_name");
                if (!name)
                    refuse(path + "pipeline_name", "is required for a live downlink");
                const corvane::pipeline::Pipeline *p = findPipeline(name->get<std::string>());
                if (!p)
                    refuse(path + "pipeline_name", "names no loaded pipeline", name);
                // A pipeline may be loaded and still have no live steps, which leaves nothing to
                // run during a pass.
                if (p->live_steps.empty())
                    refuse(path + "pipeline_name", "names a pipeline that cannot run live", name);
            }
        }

        // Here path comes without a trailing dot, for example tracked_objects[0], because the
        // object itself may be the faulty value; the dot is added for its members.
        void checkTrackedObject(const nlohmann::json &obj, const std::string &path)
        {
            if (!obj.is_object())
                refuse(path, "must be an object", &obj);
            const nlohmann::json *norad = member(obj, "norad");
            if (!norad)
                refuse(path + ".norad", "is required");
            // The type test must stay first: the short-circuit keeps get from being called on a
            // text or an object, where it would throw the library's own error.
            if (!norad->is_number_integer() || norad->get<int64_t>() < 1 || norad->get<int64_t>() > 999999999)
                refuse(path + ".norad", "must be a positive whole number", norad);
            checkNumber(obj, "min_elevation", path + ".", false, -90, 90, "must lie between -90 and 90 degrees");

            // A frequency on the object itself selects the single form, and a downlinks array
            // beside it is then not looked at. An object with neither passes as one without
            // downlinks.
            if (member(obj, "frequency"))
                checkDownlink(obj, path + ".");
            else if (const nlohmann::json *list = member(obj, "downlinks"))
            {
                if (!list->is_array())
                    refuse(path + ".downlinks", "must be an array", list);
                for (size_t i = 0; i < list->size(); i++)
                {
                    // Gives names such as tracked_objects[0].downlinks[1].frequency, counted from
                    // 0, so that the faulty entry can be found in a long list.
                    const std::string dl_path = path + ".downlinks[" + std::to_string(i) + "]";
                    if (!(*list)[i].is_object())
                        refuse(dl_path, "must be an object", &(*list)[i]);
                    checkDownlink((*list)[i], dl_path + ".");
                }
            }
        }
    } // namespace

    // Returns normally only when every check has passed. The pipelines must be loaded before the
    // call, since live downlinks are looked up among them. The recording on disk is examined only
    // with RecordingCheck::MustExist; otherwise file_path just has to be a text.
    void validateConfig(const nlohmann::json &config, RecordingCheck recording)
    {
        if (!config.is_object())
            throw TESSARY_ERROR("The auto-track configuration must be a JSON object");

        const nlohmann::json *params = member(config, "parameters");
        requireObject(params, "parameters");
        // The upper bound 1.8e19 lies just below 2 to the power of 64, about 1.845e19, so an
        // accepted value still fits an unsigned 64-bit integer. The same limit holds for the
        // frequencies.
        checkNumber(*params, "samplerate", "parameters.", true, 1, 1.8e19, "must be a sample rate above 0");
        checkNumber(*params, "initial_frequency", "parameters.", true, 0, 1.8e19, "must be a frequency in Hz, 0 or more");
        checkType(*params, "source", "parameters.", &nlohmann::json::is_string, "must be a text", true);
        checkType(*params, "source_id", "parameters.", &nlohmann::json::is_string, "must be a text");
        checkType(*params, "fft_enable", "parameters.", &nlohmann::json::is_boolean, "must be true or false");
        // Only the upper end is limited in practice: 1 << 22 is 4194304, while zero and negative
        // sizes pass. SpectrumPlot raises such a size to one bin.
        checkInteger(*params, "fft_size", "parameters.", INT32_MIN, 1 << 22, "must be at most 4194304");
        checkInteger(*params, "fft_rate", "parameters.", 1, 1000, "must be a rate between 1 and 1000 per second");
        checkNumber(*params, "fft_min", "parameters.", false, -1e6, 1e6, "must be a level in dB");
        checkNumber(*params, "fft_max", "parameters.", false, -1e6, 1e6, "must be a level in dB");
        checkNumber(*params, "fft_avgn", "parameters.", false, 0, 1e9, "must be 0 or more");
        checkType(*params, "net_fwd_address", "parameters.", &nlohmann::json::is_string, "must be a text");
        checkType(*params, "net_fwd_mode", "parameters.", &nlohmann::json::is_string, "must be a text");
        checkInteger(*params, "net_fwd_port", "parameters.", 1, 65535, "must be a port between 1 and 65535");
        // The file source opens its recording only when the first pass starts: a wrong name,
        // or a recording it may not read, would otherwise surface hours after "Setup Done!".
        if ((*params)["source"] == "file")
        {
            checkType(*params, "file_path", "parameters.", &nlohmann::json::is_string, "must be a text", true);
            const nlohmann::json &file = (*params)["file_path"];
            if (recording == RecordingCheck::MustExist)
            {
                const std::string path = file.get<std::string>();
                // With an error code the lookup reports failure without throwing, so a missing
                // file and an unreachable one can get different messages below.
                std::error_code ec;
                const auto status = std::filesystem::status(path, ec);
                // A name the system cannot even look up (a folder on the way that may not be
                // searched, a loop of links) is there but out of reach: say why.
                if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
                    refuse("parameters.file_path", "names a recording that cannot be opened: " + path + ": " + ec.message());
                // A missing file may show up as an error code or as a status that says not found;
                // both end here.
                if (ec || !std::filesystem::exists(status))
                    refuse("parameters.file_path", "names no file", &file);
                // A folder exists and so passes the test above, but holds no samples to play.
                if (std::filesystem::is_directory(status))
                    refuse("parameters.file_path", "names a folder, not a recording", &file);
                // As the first pass will open it, without waiting: a named pipe with no writer
                // yet must not hold the start, nor one already waiting be let in and left.
                if (const int err = dsp::errorOpeningToRead(path))
                    refuse("parameters.file_path", "names a recording that cannot be opened: " + path + ": " + std::strerror(err));
                // Read as the source will read it: a header it cannot use, or no sample at all,
                // would leave the station running without a source.
                dsp::BasebandType type;
                // A baseband_type that is absent or not a text leaves type at its default, and the
                // recording is then tried with that.
                const nlohmann::json *format = member(*params, "baseband_type");
                bool known = true;
                try
                {
                    if (format && format->is_string())
                        type.from_string(format->get<std::string>());
                }
                catch (std::exception &)
                {
                    known = false; // the source refuses it itself, naming it
                }
                // whyUnplayable is asked only when the format name was understood, since type
                // would otherwise not stand for what the configuration says. An empty answer means
                // no objection.
                const std::string why = known ? dsp::FileSource::whyUnplayable(path, type) : "";
                if (!why.empty())
                    refuse("parameters.file_path", "names a recording that cannot be played: " + why);
            }
        }

        const nlohmann::json *folder = member(config, "output_folder");
        if (!folder)
            refuse("output_folder", "is required");
        if (!folder->is_string() || folder->get<std::string>().empty())
            refuse("output_folder", "must be a folder name", folder);

        const nlohmann::json *qth = member(config, "qth");
        requireObject(qth, "qth");
        // The range takes both customs for longitude, -180 to 180 and 0 to 360, so 350 and -10 are
        // both accepted.
        checkNumber(*qth, "lon", "qth.", true, -180, 360, "must be a longitude in degrees");
        checkNumber(*qth, "lat", "qth.", true, -90, 90, "must be a latitude in degrees");
        checkNumber(*qth, "alt", "qth.", true, -1e4, 1e6, "must be an altitude");

        const nlohmann::json *tracked = member(config, "tracked_objects");
        if (!tracked)
            refuse("tracked_objects", "is required");
        if (!tracked->is_array())
            refuse("tracked_objects", "must be an array", tracked);
        // An empty array passes: the loop has nothing to check.
        for (size_t i = 0; i < tracked->size(); i++)
            checkTrackedObject((*tracked)[i], "tracked_objects[" + std::to_string(i) + "]");

        if (const nlohmann::json *tracking = member(config, "tracking"))
        {
            // The pointer is known to be set here, so this can only refuse a value that is not an
            // object.
            requireObject(tracking, "tracking");
            checkType(*tracking, "rotator_type", "tracking.", &nlohmann::json::is_string, "must be a text");
            if (const nlohmann::json *type = member(*tracking, "rotator_type"))
            {
                // A misspelt backend must not quietly become rotctl and drive another rotator.
                std::string known;
                bool found = false;
                // The loop does not stop at a match because it also gathers the names for the
                // message; found therefore accumulates with |=.
                for (auto &option : rotator::getRotatorHandlerOptions())
                {
                    found |= option.name == type->get<std::string>();
                    known += (known.empty() ? "" : ", ") + option.name;
                }
                if (!found)
                    refuse("tracking.rotator_type", "names no rotator backend (known: " + known + ")", type);
            }
            if (const nlohmann::json *cfg = member(*tracking, "autotrack_cfg"))
            {
                if (!cfg->is_object())
                    refuse("tracking.autotrack_cfg", "must be an object", cfg);
                checkNumber(*cfg, "autotrack_min_elevation", "tracking.autotrack_cfg.", false, -90, 90, "must lie between -90 and 90 degrees");
                // These three flags are optional, and a number such as 1 is refused rather than
                // taken as true.
                for (const char *flag : {"stop_sdr_when_idle", "multi_mode", "use_localtime"})
                    checkType(*cfg, flag, "tracking.autotrack_cfg.", &nlohmann::json::is_boolean, "must be true or false");
            }
        }

        if (const nlohmann::json *http = member(config, "http_server"))
        {
            if (!http->is_string())
                refuse("http_server", "must be a text such as \"127.0.0.1:8080\"", http);
            try
            {
                // Called only for its exception; the normalized address is not kept, and config
                // stays as it was.
                webserver::normalize_address(http->get<std::string>());
            }
            catch (std::exception &e)
            {
                refuse("http_server", std::string("is not an address: ") + e.what());
            }
        }
        checkType(config, "finish_processing", "", &nlohmann::json::is_boolean, "must be true or false");
    }

    // There is at least one bin even for a size of 0 or less, and all start at scale_min, so an
    // image drawn before the first spectrum shows the bottom of the scale.
    SpectrumPlot::SpectrumPlot(int size, float scale_min, float scale_max) : scale_min(scale_min), scale_max(scale_max), bins((size_t)std::max(size, 1), scale_min) {}

    // The caller must supply at least as many values as there are bins: the length is taken from
    // bins, not from the argument. The lock keeps drawImg from seeing a half-copied spectrum.
    void SpectrumPlot::setSpectrum(const float *values)
    {
        std::lock_guard<std::mutex> lock(mtx);
        std::copy(values, values + bins.size(), bins.begin());
    }

    // Holds the mutex for the whole drawing, so the bins, markers and centre frequency belong
    // together; a setSpectrum call waits meanwhile.
    corvane::image::Image SpectrumPlot::drawImg(int width, int height)
    {
        std::lock_guard<std::mutex> lock(mtx);
        corvane::image::Image img = webserver::spectrum_image(bins, scale_min, scale_max, width, height);
        if (bandwidth > 0)
            for (auto &m : markers)
            {
                // Maps the frequency linearly from the left edge of the band to the last pixel
                // column. With a centre of 100 MHz, a bandwidth of 2 MHz and an image 401 pixels
                // wide, a marker at 100.5 MHz gives (100.5 - 99) / 2 * 400 = 300. Markers outside
                // the band are skipped, and a bandwidth of 0 never reaches this division.
                double x = (m.frequency - (center_frequency - bandwidth / 2)) / bandwidth * (double)(img.width() - 1);
                if (x >= 0 && x <= (double)(img.width() - 1))
                    img.draw_line((int)std::lround(x), 0, (int)std::lround(x), (int)img.height() - 1, {1.0, 0.6, 0.1});
            }
        return img;
    }
} // namespace autotrack

// Retunes the source first and then moves the plot's centre, so that drawImg places its markers
// against the new band. The plot is optional; its mutex is needed because drawImg reads the centre
// under it.
void AutoTrackApp::set_frequency(uint64_t freq)
{
    source_ptr->set_frequency(freq);
    tuned_frequency = freq;
    if (fft_plot)
    {
        std::lock_guard<std::mutex> lock(fft_plot->mtx);
        fft_plot->center_frequency = (double)freq;
    }
}

// Takes live_pipeline_mtx, so it must not be called by a thread that already holds it.
bool AutoTrackApp::processing()
{
    std::lock_guard<std::mutex> lock(live_pipeline_mtx);
    return is_processing;
}

// Returns a snapshot: the list may change as soon as the lock is released. Callers must not hold
// vfos_mtx, which a thread cannot lock twice.
std::vector<std::string> AutoTrackApp::vfo_ids()
{
    std::lock_guard<std::mutex> lock(vfos_mtx);
    std::vector<std::string> ids;
    for (auto &v : vfo_list)
        ids.push_back(v.id);
    return ids;
}

// Picks a free folder name, creates the folder and reserves the name. One lock spans all three
// steps; without it two runs starting together could both find the same name free. A candidate is
// passed over when it is reserved in names_in_use or when liveFolderTaken says so.
std::string AutoTrackApp::prepare_live_folder(double freq, const std::string &pipeline_id)
{
    const std::string dir = prepareAutomatedPipelineFolder((time_t)now(), freq, pipeline_id, output_folder);
    std::lock_guard<std::mutex> lock(names_mtx);
    // Names go by the minute: two runs of one pipeline on one frequency within a minute (two
    // satellites sharing a downlink, a pass cut in two) would write into each other.
    const std::string chosen =
        corvane::firstFreeName(dir, "", [&](const std::string &candidate) { return names_in_use.count(candidate) > 0 || liveFolderTaken(candidate); });
    std::filesystem::create_directories(chosen);
    // Reserved only after the folder was created: if create_directories throws, the name is not
    // left blocked.
    names_in_use.insert(chosen);
    return chosen;
}

std::string AutoTrackApp::prepare_record_path(uint64_t rate, uint64_t freq)
{
    // The recorder adds the extension of the format it writes, and a number when a recording
    // of that name is there already (another VFO on that frequency started in that second).
    return output_folder + "/" + prepareBasebandFileName(now(), rate, freq);
}

// Decides between a VFO and the whole device. At AOS a running VFO is enough to choose the VFO
// path; at LOS the question is whether this object has a VFO of its own, since those running may
// belong to other satellites. Multi mode and several downlinks settle it without looking at the
// list.
bool AutoTrackApp::use_multi_path(const corvane::AutoTrackCfg &cfg, const corvane::TrackedObject &obj, bool at_aos)
{
    if (cfg.multi_mode || obj.downlinks.size() > 1)
        return true;
    // The device serves running VFOs at their shifts: retuning it for a single downlink
    // would move every one of them off its signal, so such a downlink gets a VFO too, and
    // its LOS finds it again by its identifier.
    std::lock_guard<std::mutex> lock(vfos_mtx);
    if (at_aos)
        return !vfo_list.empty();
    // Must match the identifiers made by vfo_id in setup_schedular_callbacks. Object 12345 on
    // 137100000 Hz gives the prefix 12345_137100000_, which fits both the _live and the _record
    // form. The closing underscore keeps it from also matching 1371000000.
    const std::string prefix = std::to_string(obj.norad) + "_";
    for (auto &v : vfo_list)
        for (auto &dl : obj.downlinks)
            if (v.id.rfind(prefix + std::to_string(dl.frequency) + "_", 0) == 0)
                return true;
    return false;
}

// For display only; VFOs are found by identifier, not by this name. Without a loaded database, or
// without an entry for the object, the number stands in for the satellite's name.
std::string AutoTrackApp::vfo_name(const corvane::TrackedObject &obj, uint64_t freq)
{
    std::string name = std::to_string(obj.norad);
    if (corvane::db_keplers)
        if (auto tle = corvane::db_keplers->get_from_norad(obj.norad))
            name = tle->name;
    return name + " - " + format_notated<double>((double)freq, "Hz", -1, true);
}

// Installs the three handlers, which capture this, so the application must outlive their use by
// the scheduler. AOS and LOS share vfo_id: a change to its form must also be made in
// use_multi_path.
void AutoTrackApp::setup_schedular_callbacks()
{
    using corvane::AutoTrackCfg;
    using corvane::SatellitePass;
    using corvane::TrackedObject;

    auto vfo_id = [](const TrackedObject &obj, uint64_t freq, bool live) { return std::to_string(obj.norad) + "_" + std::to_string(freq) + (live ? "_live" : "_record"); };

    // Only points the tracker at the object; device, VFOs and recording are left alone until AOS.
    auto_scheduler.eng_callback = [this](AutoTrackCfg, SatellitePass, TrackedObject obj)
    { object_tracker.setObject(corvane::ObjectTracker::TRACKING_SATELLITE, obj.norad); };

    auto_scheduler.aos_callback = [this, vfo_id](AutoTrackCfg cfg, SatellitePass, TrackedObject obj)
    {
        object_tracker.setObject(corvane::ObjectTracker::TRACKING_SATELLITE, obj.norad);

        if (use_multi_path(cfg, obj, true))
        {
            // Tells whether start_device ran the lambda, so that the VFOs are added exactly once
            // whichever way the device start goes. The lambda refers to locals of this callback
            // and must not be kept beyond it.
            bool added = false;
            auto add_vfos = [&]()
            {
                added = true;
                for (auto &dl : obj.downlinks)
                {
                    if (dl.live)
                    {
                        nlohmann::json params = dl.pipeline_selector->getParameters();
                        corvane::pipeline::Pipeline pipeline;
                        {
                            // The selection is copied under the selector's mutex and the lock
                            // released before add_vfo_live, which then works on a copy that a
                            // later change of selection cannot touch.
                            std::lock_guard<std::mutex> lock(dl.pipeline_selector->selector_mutex);
                            pipeline = dl.pipeline_selector->selected_pipeline;
                        }
                        add_vfo_live(vfo_id(obj, dl.frequency, true), vfo_name(obj, dl.frequency), (double)dl.frequency, pipeline, params);
                    }
                    // Not an alternative to live: a downlink with both set gets two VFOs on one
                    // frequency, told apart by the _live and _record endings.
                    if (dl.record)
                        add_vfo_reco(vfo_id(obj, dl.frequency, false), vfo_name(obj, dl.frequency), (double)dl.frequency, dl.baseband_format,
                                     dl.baseband_decimation);
                }
            };
            // An object that is merely tracked, with neither live nor record set on any downlink,
            // must not start the device.
            const bool wanted = std::any_of(obj.downlinks.begin(), obj.downlinks.end(), [](const TrackedObject::Downlink &dl) { return dl.live || dl.record; });
            // A device started for the pass feeds its VFOs from its first sample on.
            if (wanted && !is_started)
                start_device(add_vfos);
            // Also when the device did not start.
            if (!added)
                add_vfos();
            return;
        }
        // From here on there is at most one downlink, as several would have taken the VFO path;
        // this leaves exactly one.
        if (obj.downlinks.empty())
            return;

        TrackedObject::Downlink &dl = obj.downlinks[0];
        // A pass that begins before the previous one ended takes the device over.
        if (dl.live)
            stop_processing();
        if (dl.record)
            stop_recording();
        // Nothing to receive, so the device is neither started nor retuned.
        if (!dl.live && !dl.record)
            return;

        // Set once the recording has been started through start_device, so that the end of the
        // callback does not start it a second time.
        bool recording_begun = false;
        auto begin_recording = [&]()
        {
            recording_begun = true;
            // The sink has to be given the format before start_recording, so that the recording
            // begins in it.
            record_type = dl.baseband_format;
            file_sink->set_output_sample_type(record_type);
            start_recording();
        };
        // Set ahead of both branches: a running device is retuned to it, while start_device is not
        // handed a frequency as an argument.
        frequency = dl.frequency;
        if (is_started)
            set_frequency(frequency);
        else // a device started for the pass records from its first sample on
            start_device(dl.record ? std::function<void()>(begin_recording) : nullptr);
        // Asked again because start_device reports failure through is_started, not through a
        // return value used here.
        if (!is_started)
        {
            stop_recording(); // begun for a device that then failed
            logger->error("Could not start recorder/processor since the source could not be started!");
            return;
        }

        if (dl.live)
        {
            {
                // Parameters and pipeline are replaced together under live_pipeline_mtx. The
                // selector's mutex is taken second; code needing both must keep that order or risk
                // a deadlock. The block ends before start_processing, so neither lock is held
                // during that call.
                std::lock_guard<std::mutex> lock(live_pipeline_mtx);
                pipeline_params = dl.pipeline_selector->getParameters();
                std::lock_guard<std::mutex> sel_lock(dl.pipeline_selector->selector_mutex);
                selected_pipeline = dl.pipeline_selector->selected_pipeline;
            }
            start_processing();
        }
        // Reached with recording_begun false when the device was already running, since
        // begin_recording was then not handed to start_device.
        if (dl.record && !recording_begun)
            begin_recording();
    };

    // Undoes what AOS set up. Here use_multi_path looks for this object's own VFOs, so a downlink
    // that got one because others were running is removed as a VFO, and the device is not treated
    // as its own.
    auto_scheduler.los_callback = [this, vfo_id](AutoTrackCfg cfg, SatellitePass, TrackedObject obj)
    {
        if (use_multi_path(cfg, obj, false))
        {
            for (auto &dl : obj.downlinks)
            {
                if (dl.live)
                    del_vfo(vfo_id(obj, dl.frequency, true));
                if (dl.record)
                    del_vfo(vfo_id(obj, dl.frequency, false));
                // Checked after each downlink, but true only once the last VFO is gone and neither
                // a recording nor a pipeline is using the device directly. The is_started test
                // keeps a later turn of the loop from stopping it again.
                if ((dl.live || dl.record) && is_started && cfg.stop_sdr_when_idle && vfo_ids().empty() && !is_recording && !processing())
                    stop_device();
            }
            return;
        }

        if (!obj.downlinks.empty())
        {
            if (obj.downlinks[0].record)
                stop_recording();
            if (obj.downlinks[0].live)
                stop_processing();
        }
        // VFOs that joined during this pass may still be receiving, so the device stops only when
        // none is left.
        if (cfg.stop_sdr_when_idle && vfo_ids().empty())
            stop_device();
    };
}
