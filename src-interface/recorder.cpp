// The recorder's construction and teardown, its steering events, the device chain with the
// per-source settings, baseband recording and the saved display state.

#include "recorder.h"
#include "recorder_events.h"

#include "common/dsp/fft/fft_pan_block.h"
#include "common/dsp/io/file_sink_block.h"
#include "common/dsp/io/recording_names.h"
#include "common/dsp/resamp/smart_resampler.h"
#include "common/dsp/splitter/splitter.h"
#include "core/config.h"
#include "core/event_bus.h"
#include "core/exception.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "core/resources.h"
#include "utils/time.h"
#include "db/db_handler.h"
#include "pipeline/live_pipeline.h"
#include "widgets/constellation.h"
#include "widgets/fft_plot.h"
#include "widgets/style.h"
#include "widgets/waterfall_plot.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace corvane
{
    namespace
    {
        // A configuration flag of the user interface; null or absent reads as false, another
        // type throws the JSON library's type error.
        bool uiFlag(const std::string &section, const std::string &key)
        {
            nlohmann::ordered_json v = corvane_cfg.getSettingValue(section, key);
            return v.is_null() ? false : v.get<bool>();
        }

        nlohmann::json userJson(const std::string &key)
        {
            // Null covers both no open database and nothing stored under the key, so callers need
            // only one test for "nothing saved".
            return db ? db->get_user_json(key, nullptr) : nlohmann::json(nullptr);
        }

        int lastIndexOf(const std::vector<int> &list, int value, int otherwise)
        {
            // The callers look up an FFT size and pass the current selection as the fallback. With
            // the default list 8192 gives index 6, while 3000, which is not listed, leaves the
            // selection where it was.
            for (int i = (int)list.size() - 1; i >= 0; i--)
                if (list[i] == value)
                    return i;
            return otherwise;
        }
    } // namespace

    // Built in order of dependence: the source first, then the blocks that read its stream, then
    // the stored display state and last the caller's settings, which therefore override what was
    // stored for the source. From the inner try onwards the blocks are running, so a failure there
    // has to stop them before it is passed on.
    RecorderApplication::RecorderApplication(nlohmann::json settings)
    {
        automated_live_output_dir = uiFlag("corvane_directories", "live_processing_autogen");
        floating_windows = uiFlag("user_interface", "recorder_floating_windows");
        {
            // A number, or a boolean read as 0 or 1.
            nlohmann::ordered_json v = corvane_cfg.getSettingValue("user_interface", "remaining_disk_space_time");
            // true becomes 1 and false 0; with no value configured the member's default of 300
            // stays.
            if (v.is_boolean())
                remaining_disk_space_time = v.get<bool>() ? 1 : 0;
            else if (!v.is_null())
                remaining_disk_space_time = (int)v.get<double>();
        }
        load_rec_path_data();

        dsp::registerAllSources();
        sources = dsp::getAllAvailableSources(false);
        for (auto &s : sources)
        {
            logger->debug("Device %s", s.name.c_str());
            // Each name is closed by a zero character and the string's own terminator adds the
            // second one at the end, which is the list form that ImGui's Combo reads.
            sdr_select_string += s.name + '\0';
        }

        // The choice falls through three steps: the command line's type and optional id, the
        // source used last, then the first in the list. A command line type without "source_id"
        // takes the first source of that type; an id that is not a string matches nothing, and the
        // search moves on to the last used name.
        int chosen = -1;
        nlohmann::ordered_json cli = corvane_cfg.getSection("cli");
        if (cli.is_object() && cli.contains("source") && cli["source"].is_string())
            for (size_t i = 0; i < sources.size() && chosen < 0; i++)
                if (sources[i].type == cli["source"].get<std::string>() &&
                    (!cli.contains("source_id") || (cli["source_id"].is_string() && sources[i].id == cli["source_id"].get<std::string>())))
                    chosen = (int)i;
        nlohmann::json sdr_settings = userJson("recorder_sdr_settings");
        if (chosen < 0 && sdr_settings.is_object() && sdr_settings.contains("last_used_sdr") && sdr_settings["last_used_sdr"].is_string())
            for (size_t i = 0; i < sources.size() && chosen < 0; i++)
                if (sources[i].name == sdr_settings["last_used_sdr"].get<std::string>())
                    chosen = (int)i;
        if (chosen < 0 && !sources.empty())
            chosen = 0;
        // The built-in file source is always listed; without any source there is nothing
        // this panel could drive.
        if (chosen < 0)
            throw TESSARY_ERROR("No sample source is available");
        source_ptr = dsp::getSourceFromDescriptor(sources[chosen]);
        source_ptr->open();
        // Has to be set before try_load_sdr_settings(), which finds the stored entry through the
        // name at this index.
        sdr_select_id = chosen;

        {
            std::error_code ec;
            // Made without an error code, so a folder that cannot be opened throws out of the
            // constructor. Errors on later steps go to ec instead and only end the walk, keeping
            // the palettes read so far.
            std::filesystem::recursive_directory_iterator it(resources::getResourcePath("waterfall")), end;
            for (; it != end; it.increment(ec))
            {
                if (ec)
                {
                    logger->critical("%s", ec.message().c_str());
                    break;
                }
                if (it->is_directory())
                    continue;
                palettes.push_back(colormaps::loadMap(it->path().string()));
                palettes_str += palettes.back().name + '\0';
            }
            // An increment that fails leaves the iterator at the end, so the loop can finish by
            // its own condition with the error still waiting in ec.
            if (ec)
                logger->critical("%s", ec.message().c_str());
        }

        // The plot does not exist yet, so this only tunes the device.
        set_frequency(frequency_hz);
        // Comes before the FFT block is set up, because effective_rate() there already uses the
        // stored decimation.
        try_load_sdr_settings();

        splitter = std::make_shared<dsp::SplitterBlock>(source_ptr->output_stream);
        splitter->add_output("record");
        splitter->add_output("live");

        // Sized once for the largest FFT, 524288 values. The plot below gets a raw pointer to this
        // buffer, so it must not be resized or reassigned while the plot lives; a smaller FFT
        // fills only the front part.
        spectrum.assign(fft_sizes[0], -150.0f);
        fft = std::make_shared<dsp::FFTPanBlock>(splitter->output_stream);
        fft->set_fft_settings(fft_size, effective_rate(), fft_rate);
        fft->avg_num = 10;

        // The sink runs from here on, but start_recording() is what enables the "record" output
        // and so feeds it.
        file_sink = std::make_shared<dsp::FileSinkBlock>(splitter->get_output("record"));
        file_sink->start();

        fft_plot = std::make_shared<widgets::FFTPlot>(spectrum.data(), fft_size, -150, 150, 10);
        // Set by hand because the calls to set_frequency() above ran before there was a plot to
        // update.
        fft_plot->center_frequency = (double)frequency_hz;
        waterfall_plot = std::make_shared<widgets::WaterfallPlot>(fft_sizes[0], 500);
        // Installed before fft->start(), so the block's thread does not see the callback change
        // while it runs. The callback reads the plots through this object, which is why the FFT
        // has to be stopped before they are destroyed.
        fft->on_fft = [this](float *values)
        {
            {
                std::lock_guard<std::mutex> lock(fft_plot->mtx);
                // The block's size and the buffer are set separately, so the smaller of the two
                // bounds the copy.
                const int n = std::min<int>(fft->fft_size(), (int)spectrum.size());
                std::copy(values, values + n, spectrum.begin());
                fft_plot->spectrum_version++;
            }
            // Outside the plot's lock, so that drawing the spectrum does not wait for the
            // waterfall to take its line.
            waterfall_plot->push_fft(values);
        };
        fft->start();

        try
        {
            nlohmann::json state = userJson("recorder_state");
            if (!state.is_null())
            {
                // Taken before the stored state is applied: deserialize_config() changes members
                // one at a time and can throw halfway, and this copy undoes the part already
                // applied.
                nlohmann::json defaults = serialize_config();
                try
                {
                    deserialize_config(state);
                }
                catch (std::exception &e)
                {
                    // A bad stored state must not keep every later recorder from opening.
                    logger->error("The saved recorder state is unusable, using the defaults : %s", e.what());
                    deserialize_config(defaults);
                    fft_size = 8192;
                    fft_rate = 120;
                    waterfall_rate = 60;
                    selected_fft_size = lastIndexOf(fft_sizes, fft_size, selected_fft_size);
                    baseband_format = dsp::BasebandType(dsp::BasebandType::CF_32, 8);
                }
            }

            // Only now is the format final, whether it came from the stored state or from the
            // defaults.
            file_sink->set_output_sample_type(baseband_format);
            selected_fft_size = lastIndexOf(fft_sizes, fft_size, selected_fft_size);
            {
                // The FFT is already running and its callback uses the plot under the same lock.
                std::lock_guard<std::mutex> lock(fft_plot->mtx);
                fft_plot->spectrum_size = fft_size;
            }
            waterfall_plot->set_size(fft_size);
            // Only the two displays are adjusted here; the FFT block takes the loaded size and
            // rate in start().
            waterfall_plot->set_rate(fft_rate, waterfall_rate);

            if (!settings.is_null())
            {
                if (settings.is_object() && settings.contains("samplerate"))
                    source_ptr->set_samplerate(settings["samplerate"].get<uint64_t>());
                source_ptr->set_settings(settings);
                if (settings.is_object() && settings.contains("start_recorder_device") && settings["start_recorder_device"].is_boolean() &&
                    settings["start_recorder_device"].get<bool>())
                {
                    logger->warn("Recorder was asked to autostart!");
                    // start() handles its own standard exceptions, so a device that will not start
                    // leaves an open panel with an error message instead of ending the
                    // construction.
                    start();
                }
                if (settings.is_object() && settings.contains("engage_autotrack") && settings["engage_autotrack"].is_boolean() &&
                    settings["engage_autotrack"].get<bool>())
                {
                    autotrack_engaged = true;
                    try_init_tracking_widget();
                }
            }
        }
        catch (...)
        {
            // The blocks run already and their callbacks point into this object.
            if (is_started)
            {
                // start() may have succeeded before a later step threw, for example the tracking
                // widget. The destructor does not run for a constructor that throws, so the chain
                // is taken down here, from the splitter back to the source.
                splitter->stop();
                if (decimator_running)
                    decimator->stop();
                source_ptr->stop();
            }
            fft->stop();
            file_sink->stop();
            throw;
        }

        // Last, so that no event reaches a half-built recorder. A handler registered before a
        // throw would also stay on the bus with a dangling pointer, since only the destructor
        // unregisters them.
        register_events();
    }

    void RecorderApplication::register_events()
    {
        event_handler_ids.push_back(eventBus->register_handler<RecorderSetFrequencyEvent>([this](const RecorderSetFrequencyEvent &e) { set_frequency((uint64_t)e.frequency); }));
        event_handler_ids.push_back(eventBus->register_handler<RecorderStartDeviceEvent>([this](const RecorderStartDeviceEvent &) { start(); }));
        event_handler_ids.push_back(eventBus->register_handler<RecorderStopDeviceEvent>([this](const RecorderStopDeviceEvent &) { stop(); }));
        event_handler_ids.push_back(eventBus->register_handler<RecorderSetDeviceSamplerateEvent>(
            [this](const RecorderSetDeviceSamplerateEvent &e) { source_ptr->set_samplerate(e.samplerate); }));
        event_handler_ids.push_back(eventBus->register_handler<RecorderSetDeviceDecimationEvent>(
            [this](const RecorderSetDeviceDecimationEvent &e)
            {
                // Read at the next start; 0 or less would divide the rate by nothing.
                current_decimation = std::max(1, e.decimation);
            }));
        // Only stored, in MHz: the device is retuned with it at the next set_frequency(), which
        // start() also calls.
        event_handler_ids.push_back(eventBus->register_handler<RecorderSetDeviceLoOffsetEvent>([this](const RecorderSetDeviceLoOffsetEvent &e) { xconverter_frequency = e.offset; }));
        event_handler_ids.push_back(eventBus->register_handler<RecorderStartProcessingEvent>(
            [this](const RecorderStartProcessingEvent &e)
            {
                // start_processing() runs whatever the selector holds, so the pipeline has to be
                // selected first.
                pipeline_selector.select_pipeline(e.id);
                start_processing();
            }));
        event_handler_ids.push_back(eventBus->register_handler<RecorderStopProcessingEvent>([this](const RecorderStopProcessingEvent &) { stop_processing(); }));
        event_handler_ids.push_back(eventBus->register_handler<RecorderSetFFTSettingsEvent>(
            [this](const RecorderSetFFTSettingsEvent &e)
            {
                // In this event -1 means "leave as it is" for each field, so a scale limit of
                // exactly -1 cannot be set this way.
                if (e.fft_min != -1)
                {
                    fft_plot->scale_min = e.fft_min;
                    waterfall_plot->scale_min = e.fft_min;
                }
                if (e.fft_max != -1)
                {
                    fft_plot->scale_max = e.fft_max;
                    waterfall_plot->scale_max = e.fft_max;
                }
                if (e.avg_num != -1)
                    fft->avg_num = e.avg_num;
                // A change of scale or averaging alone ends here and does not set the FFT and the
                // waterfall up again.
                if (e.fft_size == -1 && e.fft_rate == -1 && e.waterfall_rate == -1)
                    return;
                // Sizes the plots cannot show and rates below one spectrum a second are
                // left as they are.
                if (e.fft_size != -1 && e.fft_size >= 1 && e.fft_size <= fft_sizes[0])
                    fft_size = e.fft_size;
                if (e.fft_rate != -1 && e.fft_rate >= 1)
                    fft_rate = e.fft_rate;
                if (e.waterfall_rate != -1 && e.waterfall_rate >= 1)
                    waterfall_rate = e.waterfall_rate;
                apply_fft_settings();
            }));
    }

    RecorderApplication::~RecorderApplication()
    {
        // First of all, so that no event can start the device or processing again during the
        // teardown.
        for (uint64_t id : event_handler_ids)
            eventBus->unregister_handler(id);
        event_handler_ids.clear();
        is_closing = true;

        try
        {
            // Done while the plots and the FFT block still exist, because serialize_config() reads
            // the scale and the averaging from them.
            if (db)
                db->set_user_json("recorder_state", serialize_config());
        }
        catch (std::exception &e)
        {
            logger->error("Could not save the recorder state : %s", e.what());
        }

        // Each VFO has its own output on the splitter, so they are removed while the splitter is
        // still there.
        pipeline::deleteAllVfos(vfos_mtx, vfo_list, [this](const std::string &id) { del_vfo(id); });

        // Nothing may leave a destructor: each step is tried on its own.
        auto attempt = [](const char *what, const std::function<void()> &step)
        {
            try
            {
                step();
            }
            catch (std::exception &e)
            {
                logger->error("Closing the recorder, %s : %s", what, e.what());
            }
        };
        attempt("stopping processing", [this]() { stop_processing(); });
        attempt("stopping the recording", [this]() { stop_recording(); });
        // stop() also stores the settings of the source, which it asks the source for, so it has
        // to come before the close.
        attempt("stopping the device", [this]() { stop(); });
        attempt("closing the device", [this]() { source_ptr->close(); });

        tracking_widget.reset();
        splitter->input_stream = std::make_shared<dsp::stream<complex_t>>();
        splitter->stop();
        fft->stop();
        file_sink->stop();
        if (decimator_running)
            decimator->stop();
        debug_constellation.reset();
    }

    std::string RecorderApplication::getName() { return tr("Recorder"); }

    uint64_t RecorderApplication::effective_rate() const
    {
        // Whole division: 6000000 at a decimation of 4 gives 1500000, and 1000000 at 3 gives
        // 333333. Before the first start the rate is the member's default, not one read from the
        // device.
        return current_decimation > 0 ? current_samplerate / (uint64_t)current_decimation : current_samplerate.load();
    }

    void RecorderApplication::set_frequency(uint64_t frequency)
    {
        frequency_hz = frequency;
        // The absolute value covers converters on either side of the signal: 1700 MHz with an
        // offset of 1500 tunes the device to 200 MHz, and 100 MHz with an offset of 125 tunes it
        // to 25 MHz.
        const uint64_t device = (uint64_t)std::fabs((double)frequency - xconverter_frequency * 1e6);
        source_ptr->set_frequency(device);
        if (fft_plot)
        {
            fft_plot->center_frequency = (double)frequency;
            // -1 stands for no second scale, as without a converter the device frequency equals
            // the one shown.
            fft_plot->secondary_frequency = xconverter_frequency != 0 ? (double)device : -1;
        }
    }

    void RecorderApplication::apply_fft_settings()
    {
        // A large decimation can bring the whole division down to 0, so the rate is held at 1 or
        // more.
        fft->set_fft_settings(fft_size, std::max<uint64_t>(1, effective_rate()), fft_rate);
        waterfall_plot->set_rate(fft_rate, waterfall_rate);
        waterfall_plot->set_size(fft_size);
        {
            std::lock_guard<std::mutex> lock(fft_plot->mtx);
            // The plot reads from the fixed buffer, so it must not be told of more values than
            // that holds.
            fft_plot->spectrum_size = std::min<int>(fft_size, (int)spectrum.size());
        }
        selected_fft_size = lastIndexOf(fft_sizes, fft_size, selected_fft_size);
    }

    // ---- Device ----

    void RecorderApplication::start()
    {
        if (is_started)
            return;
        bool source_running = false;
        try
        {
            // Tunes again, so that a converter offset changed since the last tuning takes effect.
            set_frequency(frequency_hz);
            // Kept for the run: effective_rate(), and with it the spectrum's bandwidth and the
            // recording's name and rate, is worked out from this value.
            current_samplerate = source_ptr->get_samplerate();
            if (current_samplerate == 0)
                throw TESSARY_ERROR("Samplerate not set!");
            source_ptr->start();
            source_running = true;

            // A decimation of 1 needs no block; the splitter then reads the source's stream
            // directly.
            if (current_decimation > 1)
            {
                // Resamples by 1 over the decimation, so 2400000 at 4 comes out as 600000, the
                // rate effective_rate() reports to the spectrum.
                decimator = std::make_shared<dsp::SmartResamplerBlock<complex_t>>(source_ptr->output_stream, 1, (unsigned)current_decimation);
                decimator->start();
                decimator_running = true;
                logger->info("Setting up resampler...");
            }

            fft->set_fft_settings(fft_size, effective_rate(), fft_rate);
            waterfall_plot->set_rate(fft_rate, waterfall_rate);
            {
                std::lock_guard<std::mutex> lock(fft_plot->mtx);
                fft_plot->bandwidth = (double)effective_rate();
            }

            // Wired anew at each start, because the source may have been replaced and the
            // decimator is made afresh.
            splitter->input_stream = decimator_running ? decimator->output_stream : source_ptr->output_stream;
            // The spectrum ended with the splitter's last stop; a spectrum not reading would
            // hold every other output back.
            fft->stop();
            fft->start();
            splitter->start();
            // Set once the whole chain runs; a throw before this leaves it false, so start() can
            // be tried again.
            is_started = true;
        }
        catch (std::exception &e)
        {
            // Not only runtime errors: the spectrum refuses settings with invalid_argument.
            // What had started is stopped again, so nothing runs behind a stopped device.
            sdr_error.set_message(style::theme.red, e.what());
            logger->error("%s", e.what());
            if (decimator_running)
            {
                decimator->stop();
                // The flag decides the splitter's input at the next start, so leaving it set would
                // connect a stopped decimator.
                decimator_running = false;
            }
            if (source_running)
                source_ptr->stop();
        }
    }

    void RecorderApplication::stop()
    {
        if (!is_started)
            return;
        try
        {
            // Processing ends while its input is still connected. A failure is only logged, since
            // the device has to be stopped all the same.
            stop_processing();
        }
        catch (std::exception &e)
        {
            logger->error("Stopping live processing : %s", e.what());
        }
        // From here the chain stops against the direction of the samples: splitter, decimator,
        // source.
        splitter->stop();
        if (decimator_running)
        {
            decimator->stop();
            decimator_running = false;
        }
        source_ptr->stop();
        is_started = false;

        // Entries are stored under the source's name, so without a valid selection or a database
        // there is nothing to write.
        if (sdr_select_id < 0 || sdr_select_id >= (int)sources.size() || !db)
            return;
        // Other sources' entries stay: each source keeps its own settings.
        nlohmann::json stored = db->get_user_json("recorder_sdr_settings", nlohmann::json::object());
        if (!stored.is_object())
            stored = nlohmann::json::object();
        const std::string name = sources[sdr_select_id].name;
        stored["last_used_sdr"] = name;
        nlohmann::json own = source_ptr->get_settings();
        // A source without settings of its own may return something other than an object, which
        // could not take the four keys added below.
        if (!own.is_object())
            own = nlohmann::json::object();
        // The recorder's own values sit in the same object as the source's settings;
        // try_load_sdr_settings() reads these four keys back by name.
        own["samplerate"] = source_ptr->get_samplerate();
        own["frequency"] = frequency_hz;
        own["xconverter_frequency"] = xconverter_frequency;
        own["decimation"] = current_decimation;
        stored[name] = own;
        db->set_user_json("recorder_sdr_settings", stored);
    }

    void RecorderApplication::try_load_sdr_settings()
    {
        nlohmann::json value = userJson("recorder_sdr_settings");
        if (!value.is_object() || sdr_select_id < 0 || sdr_select_id >= (int)sources.size())
            return;
        const std::string name = sources[sdr_select_id].name;
        // A source with no entry yet keeps the current frequency, offset and decimation.
        if (!value.contains(name))
            return;
        nlohmann::json s = value[name];
        source_ptr->set_settings(s);
        if (!s.is_object())
        {
            // An entry that is not an object holds no recorder values, so offset and decimation go
            // back to neutral rather than carrying over from the source before.
            xconverter_frequency = 0;
            current_decimation = 1;
            return;
        }
        if (s.contains("samplerate"))
        {
            try
            {
                // A rate of the wrong type or one the source refuses is passed over, and the rest
                // of the entry is still applied.
                source_ptr->set_samplerate(s["samplerate"].get<uint64_t>());
            }
            catch (std::exception &)
            {
            }
        }
        if (s.contains("frequency"))
            set_frequency(s["frequency"].get<uint64_t>());
        xconverter_frequency = s.contains("xconverter_frequency") ? s["xconverter_frequency"].get<double>() : 0;
        // Held at 1 or more, so a stored 0 or negative value means no decimation.
        current_decimation = std::max(1, s.contains("decimation") ? s["decimation"].get<int>() : 1);
    }

    void RecorderApplication::select_source(int index)
    {
        // The index must be valid for `sources`. The splitter is not touched here: start()
        // connects it to the new source's stream.
        source_ptr = dsp::getSourceFromDescriptor(sources[index]);
        source_ptr->open();
        sdr_select_id = index;
        set_frequency(frequency_hz);
        // After the index is set, which selects the entry, and after the tuning, so that a stored
        // frequency replaces the current one.
        try_load_sdr_settings();
    }

    void RecorderApplication::refresh_sources()
    {
        sources = dsp::getAllAvailableSources(false);
        sdr_select_string.clear();
        for (auto &s : sources)
        {
            logger->debug("Device %s", s.name.c_str());
            sdr_select_string += s.name + '\0';
        }
        // With an empty list the source in use stays, as there is nothing to replace it with.
        if (sources.empty())
            return;
        // The selection is kept by position, not by name: index 4 in a list that has shrunk to 3
        // becomes 2.
        if (sdr_select_id >= (int)sources.size())
            sdr_select_id = (int)sources.size() - 1;
        if (sdr_select_id < 0)
            sdr_select_id = 0;
        // The new source is made before the old one goes.
        auto previous = source_ptr;
        select_source(sdr_select_id);
        previous.reset();
    }

    // ---- Recording ----

    void RecorderApplication::load_rec_path_data()
    {
        recording_path = configuredOutputFolder("recording_path") + "/";
        struct statvfs st;
        // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000000 blocks
        // of 4096 give 4096000000 bytes. Both are widened before the product so that it cannot
        // overflow 32 bits. If the call fails, the last known figure stays.
        if (statvfs(recording_path.c_str(), &st) == 0)
            disk_free_space = (uint64_t)st.f_bavail * (uint64_t)st.f_frsize;
    }

    void RecorderApplication::start_recording()
    {
        try
        {
            load_rec_path_data();
            // Name and file both get the rate after decimation, as that is what the splitter
            // delivers to the sink.
            std::string name = prepareBasebandFileName(getTime(), effective_rate(), frequency_hz);
            recording_file = file_sink->start_recording(recording_path + name, effective_rate(), false);
        }
        catch (std::exception &e)
        {
            // No file, no recording: the state must not claim one.
            recording_file.clear();
            recording_error.set_message(style::theme.red, e.what());
            logger->error("Could not start recording : %s", e.what());
            return;
        }
        // Fed only once its file is open: the sink drops what it takes before, which would be
        // missing from the recording's start.
        splitter->set_enabled("record", true);
        logger->info("Recording to %s", recording_file.c_str());
        recording_error.start.reset(); // an earlier refusal no longer applies
        is_recording = true;
    }

    void RecorderApplication::stop_recording()
    {
        // Makes the call harmless when nothing is being recorded, as in the destructor.
        if (!is_recording)
            return;
        // A source that failed before its first sample (a named pipe given a header alone)
        // made no recording, as a file of the same bytes, refused at the start, makes none.
        if (source_ptr && source_ptr->failed_without_a_sample())
            file_sink->discard_recording();
        else
        {
            // An empty text means the file was finished without a fault; anything else is shown to
            // the user.
            const std::string failure = file_sink->finish_recording();
            if (!failure.empty())
                recording_error.set_message(style::theme.red, failure);
        }
        splitter->set_enabled("record", false);
        recording_file.clear();
        is_recording = false;
        // The finished file has taken up space, so the free space is read again.
        load_rec_path_data();
    }

    // ---- Saved state ----

    nlohmann::json RecorderApplication::serialize_config()
    {
        nlohmann::json out;
        out["show_waterfall"] = show_waterfall;
        out["waterfall_ratio"] = waterfall_ratio;
        out["panel_ratio"] = panel_ratio;
        out["fft_size"] = fft_size;
        out["fft_rate"] = fft_rate;
        out["waterfall_rate"] = waterfall_rate;
        // Stored by name, because the index depends on the order in which the folder was walked
        // and would shift when palettes are added.
        if (selected_palette >= 0 && selected_palette < (int)palettes.size())
            out["waterfall_palette"] = palettes[selected_palette].name;
        out["baseband_type"] = (std::string)baseband_format;
        if (fft_plot && waterfall_plot && fft)
        {
            out["fft_min"] = fft_plot->scale_min;
            out["fft_max"] = fft_plot->scale_max;
            out["fft_avgn"] = fft->avg_num.load();
        }
        out["ziq_depth"] = baseband_format.ziq_depth;
        return out;
    }

    void RecorderApplication::deserialize_config(nlohmann::json state)
    {
        // These three keys are required: indexing a missing one yields null, whose conversion
        // throws. The keys below are optional and leave their member alone when absent. `state` is
        // a copy, so the caller's object stays unchanged.
        show_waterfall = state["show_waterfall"].get<bool>();
        waterfall_ratio = state["waterfall_ratio"].get<float>();
        panel_ratio = state["panel_ratio"].get<float>();
        if (fft_plot && waterfall_plot && fft)
        {
            if (state.contains("fft_min"))
                fft_plot->scale_min = state["fft_min"].get<float>();
            if (state.contains("fft_max"))
                fft_plot->scale_max = state["fft_max"].get<float>();
            if (state.contains("fft_avgn"))
                fft->avg_num = state["fft_avgn"].get<float>();
        }
        // Out-of-range sizes and rates would reach the FFT and the waterfall: they are kept
        // within what those accept.
        if (state.contains("fft_size"))
        {
            // 1000000 becomes 524288 and 0 becomes 1. A size within the range but not in the list
            // is accepted, and the selected entry then stays as it was.
            fft_size = std::clamp(state["fft_size"].get<int>(), 1, fft_sizes[0]);
            selected_fft_size = lastIndexOf(fft_sizes, fft_size, selected_fft_size);
        }
        if (state.contains("fft_rate"))
            fft_rate = std::max(1, state["fft_rate"].get<int>());
        if (state.contains("waterfall_rate"))
            waterfall_rate = std::max(1, state["waterfall_rate"].get<int>());
        if (state.contains("baseband_type"))
            baseband_format.from_string(state["baseband_type"].get<std::string>());
        if (state.contains("waterfall_palette"))
        {
            std::string name = state["waterfall_palette"].get<std::string>();
            // Searched from the back, so the last of several palettes with the same name wins; an
            // unknown name keeps the current selection.
            for (int i = (int)palettes.size() - 1; i >= 0; i--)
                if (palettes[i].name == name)
                {
                    selected_palette = i;
                    break;
                }
            // Guards against an empty palette list, where the default selection of 0 points at
            // nothing.
            if (selected_palette >= 0 && selected_palette < (int)palettes.size())
                waterfall_plot->set_palette(palettes[selected_palette], true);
        }
        if (state.contains("ziq_depth"))
        {
            // Converted before the format is looked at, so a depth of the wrong type makes the
            // state unusable for every format.
            const int depth = state["ziq_depth"].get<int>();
            // Other formats always carry 8, so each has one spelling.
            if (baseband_format.type == dsp::BasebandType::ZIQ)
                baseband_format.ziq_depth = depth;
        }
    }
} // namespace corvane
