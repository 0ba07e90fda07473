// The `autotrack` command: the daemon built from its configuration file, its heartbeat
// until SIGINT or SIGTERM, and its teardown.

#include "legacy/autotrack/autotrack.h"
#include "legacy/legacy.h"
#include "legacy/webserver.h"

#include "common/dsp/fft/fft_pan_block.h"
#include "common/dsp/io/file_sink_block.h"
#include "common/dsp/io/net_sink.h"
#include "common/dsp/splitter/splitter.h"
#include "core/config.h"
#include "core/config_value.h"
#include "core/exception.h"
#include "core/input_waits.h"
#include "core/logger.h"
#include "core/resources.h"
#include "db/kepler/kepler_db.h"
#include "pipeline/live_pipeline.h"
#include "tracking/rotator/rotator_handler.h"
#include "tracking/rotator/rotctl.h"
#include "utils/files.h"
#include "utils/json.h"
#include "utils/time.h"

#include <filesystem>

// Turns a JSON configuration into a running station and takes it apart again. main_autotrack
// checks the file and the output folder, constructs the daemon, beats until a signal and calls
// shutdown(). The constructor checks the configuration again and hands over to build(), which
// wires source, splitter, sinks, tracker and rotator, then lets the scheduler's thread drive the
// passes through its callbacks. shutdown() is reached from a failed constructor, from main and
// from the destructor, so it has to cope with parts never built and with being called twice.
AutoTrackApp::AutoTrackApp(nlohmann::json settings_in, nlohmann::json parameters_in, std::string output_folder_in, std::function<double()> clock_in)
    : clock(clock_in ? std::move(clock_in) : std::function<double()>(corvane::getTime)), object_tracker(false, clock), auto_scheduler(clock),
      processing_pool(8), settings(std::move(settings_in)), parameters(std::move(parameters_in)), output_folder(std::move(output_folder_in))
{
    // The command checked the recording at its start; one that goes missing later costs a
    // pass, not the station.
    autotrack::validateConfig(settings, autotrack::RecordingCheck::Deferred);
    // C++ runs no destructor for an object whose constructor threw, so the cleanup in
    // ~AutoTrackApp() cannot be relied on here.
    try
    {
        build();
    }
    catch (...)
    {
        // Threads already running point into this object: stop them before it goes.
        shutdown();
        throw;
    }
}

// The order matters: a part must exist before whatever can use it from another thread. live_pool,
// the splitter and file_sink are dereferenced without a null check by the recording and processing
// methods, so they come before the scheduler starts.
void AutoTrackApp::build()
{
    finish_processing = settings.contains("finish_processing") && settings["finish_processing"].get<bool>();
    live_pool = std::make_unique<ctpl::thread_pool>(8);
    std::filesystem::create_directories(output_folder);

    const uint64_t configured_rate = parameters["samplerate"].get<uint64_t>();
    const uint64_t initial_frequency = parameters["initial_frequency"].get<uint64_t>();
    const std::string source_type = parameters["source"].get<std::string>();
    // Presence is kept apart from the text, so that open_source can tell an absent id from a given
    // one.
    const bool has_source_id = parameters.contains("source_id");
    const std::string source_id = has_source_id ? parameters["source_id"].get<std::string>() : "";

    source_ptr = legacy::open_source(source_type, source_id, has_source_id, &source_descriptor);
    if (!source_ptr)
        throw TESSARY_ERROR("Could not find a handler for source type : " + source_type + "!");
    source_ptr->open();
    // start_device() tunes again from this field, so it has to hold the initial frequency even
    // though the source is tuned right here.
    frequency = initial_frequency;
    set_frequency(frequency);
    source_ptr->set_samplerate(configured_rate);
    source_ptr->set_settings(parameters);

    splitter = std::make_unique<dsp::SplitterBlock>(source_ptr->output_stream);
    // Samples leave through the named outputs only. "record" and "live" are switched on by
    // start_recording() and start_processing() once their readers are ready.
    splitter->set_main_enabled(false);
    splitter->add_output("record");
    splitter->add_output("live");

    corvane::WebFFTConfig web = corvane::corvane_cfg.getValueFromWebFFT();
    // Each spectrum key falls back on its own to the program-wide web settings, so a configuration
    // may override just one of them.
    fft_enable = parameters.contains("fft_enable") ? parameters["fft_enable"].get<bool>() : web.enable;
    if (fft_enable)
    {
        auto num = [&](const char *key, double fallback) { return parameters.contains(key) ? parameters[key].get<double>() : fallback; };
        // A size of zero or less counts as absent. With "fft_size" 0 and a web size of 4096 the
        // result is 4096; if the web size is 0 too, the check below ends at 8192.
        fft_size = parameters.contains("fft_size") && parameters["fft_size"].get<int>() > 0 ? parameters["fft_size"].get<int>() : web.size;
        if (fft_size <= 0)
        {
            logger->warn("Invalid web spectrum size %d, using 8192", fft_size);
            fft_size = 8192;
        }
        fft_rate = (int)num("fft_rate", web.rate);
        fft_min = (float)num("fft_min", web.scale_min);
        fft_max = (float)num("fft_max", web.scale_max);
        fft_avgn = (float)num("fft_avgn", web.avg);

        splitter->add_output("fft");
        fft = std::make_unique<dsp::FFTPanBlock>(splitter->get_output("fft"));
        fft_plot = std::make_unique<autotrack::SpectrumPlot>(fft_size, fft_min, fft_max);
        // No lock is needed yet, as the FFT thread starts further down. The bandwidth is
        // provisional: start_device() replaces it, under the plot's lock, with the rate the source
        // reports.
        fft_plot->center_frequency = (double)frequency;
        fft_plot->bandwidth = (double)configured_rate;
        // The callback keeps a bare pointer and runs on the FFT's thread. fft_plot is declared
        // after fft and so is destroyed before it; the fft->stop() in shutdown() is what keeps the
        // pointer from outliving the plot.
        autotrack::SpectrumPlot *plot = fft_plot.get();
        fft->on_fft = [plot](float *values) { plot->setSpectrum(values); };
        fft->avg_num = fft_avgn;
        fft->set_fft_settings(fft_size, configured_rate, fft_rate);
        logger->critical("FFT GOOD!");
        fft->start();
    }

    // The sink runs for the daemon's whole life; starting and stopping a recording only opens and
    // closes its file.
    file_sink = std::make_shared<dsp::FileSinkBlock>(splitter->get_output("record"));
    file_sink->start();

    const nlohmann::json &qth = settings["qth"];
    const double lon = qth["lon"].get<double>(), lat = qth["lat"].get<double>(), alt = qth["alt"].get<double>();
    logger->trace("Using QTH %f %f Alt %f", lon, lat, alt);
    object_tracker.setQTH(lon, lat, alt);
    auto_scheduler.setQTH(lon, lat, alt);

    const nlohmann::json none;
    const nlohmann::json &tracking = settings.contains("tracking") ? settings["tracking"] : none;
    // A missing "tracking" section and a missing key both come out as null JSON, so callers need
    // no checks of their own.
    auto option = [&](const char *key) { return tracking.is_object() && tracking.contains(key) ? tracking[key] : nlohmann::json(); };
    auto_scheduler.setTracked(corvane::trackedObjectsFromJson(settings["tracked_objects"]));
    // A fresh station starts before its first element download: it waits for the elements
    // rather than refusing to start.
    for (size_t i = 0; i < settings["tracked_objects"].size(); i++)
    {
        const int norad = settings["tracked_objects"][i]["norad"].get<int>();
        // A database that was never created is treated like one without the satellite: a warning,
        // not a failure.
        if (!corvane::db_keplers || !corvane::db_keplers->get_from_norad(norad))
            logger->warn("Satellite NORAD %d (tracked_objects[%d]) has no elements in the element database yet: its passes are planned once they arrive",
                         norad, (int)i);
    }
    object_tracker.setRotatorConfig(option("rotator_algo"));
    auto_scheduler.setAutoTrackCfg(getValueOrDefault<corvane::AutoTrackCfg>(option("autotrack_cfg"), corvane::AutoTrackCfg()));

    // The callbacks must be set before auto_scheduler.start(), whose thread runs them.
    setup_schedular_callbacks();
    // start_device() logs a failed start instead of throwing, so a source that does not start here
    // leaves the station running with its device off.
    if (!auto_scheduler.getAutoTrackCfg().stop_sdr_when_idle)
        start_device();

    // rotctl is the default; a matching "rotator_type" replaces it.
    rotator_handler = std::make_shared<rotator::RotctlHandler>();
    if (tracking.is_object() && tracking.contains("rotator_type"))
        for (auto &opt : rotator::getRotatorHandlerOptions())
            if (opt.name == tracking["rotator_type"].get<std::string>())
                rotator_handler = opt.construct();
    if (rotator_handler)
    {
        // Refused settings cost a warning only; the connection is still attempted.
        try
        {
            rotator_handler->set_settings(option("rotator_cfg"));
        }
        catch (std::exception &e)
        {
            logger->warn("The rotator refused its settings : %s", e.what());
        }
        rotator_handler->connect();
        object_tracker.setRotator(rotator_handler);
        object_tracker.setRotatorEngaged(true);
        object_tracker.setRotatorTracking(true);
    }

    auto_scheduler.start();
    auto_scheduler.setEngaged(true, now());

    setup_webserver();

    // Both keys are needed; one alone leaves forwarding off. Unlike the recording, this output is
    // enabled at once and is not tied to passes.
    if (parameters.contains("net_fwd_address") && parameters.contains("net_fwd_port"))
    {
        const std::string mode = parameters.contains("net_fwd_mode") ? parameters["net_fwd_mode"].get<std::string>() : "udp";
        const std::string address = parameters["net_fwd_address"].get<std::string>();
        const int port = parameters["net_fwd_port"].get<int>();
        splitter->add_output("net_fwd");
        net_sink = std::make_shared<dsp::NetSinkBlock>(splitter->get_output("net_fwd"), mode, address.c_str(), port);
        net_sink->start();
        splitter->set_enabled("net_fwd", true);
    }
}

AutoTrackApp::~AutoTrackApp() { shutdown(); }

// Stops first what can read or switch the station, then the producers, then the consumers. The
// null checks serve a half-built daemon; on a second call the cleared recording, processing and
// device flags make those stops return at once.
void AutoTrackApp::shutdown()
{
    stop_webserver();
    // No pass may begin or end while the daemon comes apart; a pass under way gets its LOS,
    // which completes its recording and queues its finishing.
    auto_scheduler.setEngaged(false, now());
    // VFOs still listed are removed while the splitter and processing_pool they depend on are
    // there.
    corvane::pipeline::deleteAllVfos(vfos_mtx, vfo_list, [this](const std::string &id) { del_vfo(id); });
    // The stop methods use source_ptr as well; build() creates it before the splitter, so this one
    // test covers both.
    if (splitter)
    {
        stop_recording();
        stop_processing();
        stop_device();
    }
    if (source_ptr)
        source_ptr->close();

    if (splitter)
    {
        // The splitter lets go of the closed source's stream. This stop() also reaches a splitter
        // whose device was not running, for which stop_device() returned early.
        splitter->input_stream = std::make_shared<dsp::stream<complex_t>>();
        splitter->stop();
    }
    if (fft)
        fft->stop();
    if (file_sink)
        file_sink->stop();
    if (net_sink)
        net_sink->stop();
    // Finishing still queued runs to its end before the pool goes.
    processing_pool.stop(true);
}

namespace
{
    void autotrack_usage(const char *program, bool as_error)
    {
        auto line = [as_error](const std::string &text) { legacy::usage_line(as_error, text); };
        line(std::string("Usage : ") + program + " autotrack autotrack_config.json");
        line("An example configuration, each key explained beside it (a station on the shipped recording, one satellite, a rotator");
        line("through rotctld), to copy and change :");
        line("  " + resources::getResourcePath(autotrack::EXAMPLE_CONFIG));
        line("Sample command, from the folder that holds resources/ :");
        line(std::string("./tessary legacy autotrack resources/") + autotrack::EXAMPLE_CONFIG);
    }
} // namespace

int main_autotrack(int argc, char *argv[])
{
    if (argc < 3 || legacy::wants_help(argc, argv))
    {
        // Requested help succeeds with 0; a missing configuration path prints the same text as an
        // error and returns 1.
        bool help = legacy::wants_help(argc, argv);
        autotrack_usage(argv[0], !help);
        return help ? 0 : 1;
    }
    const std::string path = argv[2];
    std::error_code ec;
    // With an error code exists() does not throw: a path that cannot be examined is reported as
    // missing.
    if (!std::filesystem::exists(path, ec))
    {
        logger->critical("%s does not exist! Exiting!", path.c_str());
        return 1;
    }
    logger->error("CLI AutoTrack is still WIP!");

    nlohmann::json config;
    std::string output_folder;
    try
    {
        config = loadJsonFile(path);
        // The default check also demands the recording, so a wrong file name ends the command
        // before anything is opened.
        autotrack::validateConfig(config);
        output_folder = config["output_folder"].get<std::string>();
        corvane::requireWritableFolder(output_folder);
    }
    catch (std::exception &e)
    {
        logger->error("Error parsing arguments! %s", e.what());
        return 1;
    }

    // Installed before construction, so a signal during a slow source start is already caught.
    legacy::stop_on_signals();
    std::unique_ptr<AutoTrackApp> app;
    try
    {
        // The station starts its source now unless it waits for a pass: no limit, Ctrl-C.
        const legacy::StartingSource starting(0);
        app = std::make_unique<AutoTrackApp>(config, config["parameters"], output_folder);
    }
    catch (std::exception &e)
    {
        logger->error("Could not start the station : %s", e.what());
        return 1;
    }
    logger->info("Setup Done!");

    while (!legacy::should_exit)
    {
        app->web_heartbeat();
        legacy::sleep_100ms();
    }
    logger->warn("Signal Received. Stopping.");
    // Called explicitly because the inputs may be told to stop answering only after this has
    // finished; the destructor's own call then has little left to do.
    app->shutdown();
    // The passes' recordings and products are complete: a source still inside a read that
    // does not return holds nothing of them.
    corvane::endOnceInputsStopAnswering();
    app.reset();
    return 0;
}
