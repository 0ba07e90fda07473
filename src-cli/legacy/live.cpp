#include "legacy/legacy.h"
#include "legacy/webserver.h"

#include "common/dsp/buffer_size.h"
#include "common/dsp/splitter/vfo_splitter.h"
#include "common/dsp_source_sink/dsp_sample_source.h"
#include "core/corvane.h"
#include "core/exception.h"
#include "core/input_waits.h"
#include "core/logger.h"
#include "libs/ctpl/ctpl.h"
#include "pipeline/live_pipeline.h"
#include "pipeline/pipeline.h"
#include "utils/files.h"
#include "utils/json.h"
#include "utils/result_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>

namespace
{
    using corvane::pipeline::LivePipeline;
    using corvane::pipeline::Pipeline;

    void live_usage(const char *program, bool as_error)
    {
        auto line = [as_error](const std::string &text) { legacy::usage_line(as_error, text); };
        line(std::string("Usage : ") + program + " live [pipeline_id] [output_file_or_directory] [additional options as required]");
        line("Extra options (examples. Any parameter used in modules or sources can be used here) :");
        line(" --samplerate [baseband_samplerate] --baseband_format [f32/s16/s8/u8] --dc_block --iq_swap");
        line(" --source [airspy/rtlsdr/file/etc] --source_id [id] --gain 20 --bias --frequency [Hz]");
        line(" --fft_enable [true/false] --fft_size --fft_rate --fft_avgn --finish_processing --tle_override [file]");
        line(" --multi_vfo [vfo list file] or --client (no local source), --server_address/--server_port (server mode)");
        line(" --http_server [host:port or port; 127.0.0.1 unless a host is given]");
        line("As well as --timeout in whole seconds");
        line("Sample command :");
        line("./tessary legacy live ccsds_qpsk_generic live_output_directory --source file --file_path resources/recordings/ccsds_qpsk_demo.wav "
             "--baseband_type wav --samplerate 1e6 --frequency 1701.3e6 --timeout 30");
    }

    std::optional<Pipeline> find_pipeline(const std::string &id)
    {
        try
        {
            return corvane::pipeline::getPipelineFromID(id);
        }
        catch (std::exception &)
        {
            logger->critical("Pipeline %s does not exist!", id.c_str());
            return std::nullopt;
        }
    }

    // Runs until `end`, or the failure of `source` (when given); false for the last. The
    // remaining time goes to `timeout_left`.
    bool run_loop(legacy::RunEnd &end, std::function<void(uint64_t)> timeout_left = nullptr, dsp::DSPSampleSource *source = nullptr)
    {
        while (!end.reached())
        {
            if (timeout_left)
                timeout_left(end.seconds_left());
            if (source && legacy::source_failed(*source))
                return false;
            legacy::sleep_100ms();
        }
        return true;
    }

    bool server_mode(const nlohmann::json &params) { return legacy::has(params, "server_address") || legacy::has(params, "server_port"); }

    void live_parameters(nlohmann::json &params)
    {
        params["baseband_format"] = "cf32";
        params["buffer_size"] = (int64_t)dsp::STREAM_BUFFER_SIZE;
        params["start_timestamp"] = (double)time(nullptr);
    }

    // The JSON "/" page of a command, and its "/api" document, from one status function.
    void install_status(const std::string &title, std::function<nlohmann::json()> status, bool with_fft)
    {
        webserver::handle_callback = [status]() { return legacy::dump_status(status()); };
        webserver::handle_callback_html = [status, title, with_fft](std::string uri) -> std::string
        {
            if (!webserver::is_page_request(uri))
                throw webserver::HttpError(404, "Not found");
            nlohmann::json doc = status();
            if (doc.is_object())
                doc.erase("fft_values");
            return webserver::status_page(title, legacy::dump_status(doc), with_fft);
        };
    }

    struct VfoEntry
    {
        std::string name;
        double frequency = 0;
        double shift = 0;
        Pipeline pipeline;
        nlohmann::json parameters;
    };

    // A VFO's name becomes a folder inside the output directory: nothing that could lead out.
    bool safe_vfo_name(const std::string &name)
    {
        return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos &&
               name.find("..") == std::string::npos;
    }

    // A station receives a handful of satellites in one band, a few dozen at most; every VFO
    // takes its own threads and some megabytes of buffers, so hundreds would take gigabytes.
    constexpr size_t MAX_VFOS = 32;
    // Each live module runs as one task for the whole run: a module beyond these threads
    // would wait for one to come free, which happens only as the run stops, and decode
    // nothing while it runs.
    constexpr size_t MULTI_VFO_THREADS = 128;
    // A VFO names its frequency, its pipeline and the values of some of its parameters: the
    // shipped pipeline describes all of its parameters in 2 KB, so MAX_VFOS of them fit in
    // 64 KB with every value given. A list of more is no list of VFOs, and is not read; what
    // its document may take is held as a received document's is (see receivedJsonMemory).
    constexpr uint64_t MAX_VFO_LIST_BYTES = 1 << 20;

    // Reads and checks the whole VFO list before anything starts, so that no VFO is left
    // running half set up when a later one is wrong.
    // A list that comes through a named pipe is waited for, saying so, until `give_up` holds.
    std::vector<VfoEntry> read_vfo_list(const std::string &path, uint64_t source_frequency, uint64_t samplerate, const std::function<bool()> &give_up)
    {
        nlohmann::json list = loadJsonFile(path, MAX_VFO_LIST_BYTES, receivedJsonMemory(MAX_VFO_LIST_BYTES), "the VFO list", give_up);
        if (!list.is_object())
            throw TESSARY_ERROR("The VFO list " + path + " must hold a JSON object of VFOs");
        if (list.size() > MAX_VFOS)
            throw TESSARY_ERROR("The VFO list " + path + " holds " + std::to_string(list.size()) + " VFOs, more than the " + std::to_string(MAX_VFOS) +
                                " a run may start");
        std::vector<VfoEntry> entries;
        for (auto &item : list.items()) // a plain object: names in ascending order
        {
            VfoEntry e;
            e.name = item.key();
            if (!safe_vfo_name(e.name))
                throw TESSARY_ERROR("Invalid VFO name \"" + e.name + "\" (it names a folder: no slashes or \"..\")");
            const nlohmann::json &vfo = item.value();
            if (!vfo.is_object() || !vfo.contains("frequency") || !vfo["frequency"].is_number())
                throw TESSARY_ERROR("VFO " + e.name + " needs a numeric \"frequency\"");
            if (!vfo.contains("pipeline") || !vfo["pipeline"].is_string())
                throw TESSARY_ERROR("VFO " + e.name + " needs a \"pipeline\" id");
            e.frequency = vfo["frequency"].get<double>();
            e.parameters = vfo.contains("parameters") ? vfo["parameters"] : nlohmann::json::object();
            if (!e.parameters.is_object())
                throw TESSARY_ERROR("VFO " + e.name + " \"parameters\" must be an object");
            e.shift = (double)source_frequency - e.frequency;
            if (std::fabs(e.shift) > (double)(samplerate / 2))
                throw TESSARY_ERROR(corvane::svformat("Frequency shift for VFO %s is outside of samplerate range!", e.name.c_str()));
            e.pipeline = corvane::pipeline::getPipelineFromID(vfo["pipeline"].get<std::string>());
            entries.push_back(std::move(e));
        }
        size_t modules = 0;
        for (const VfoEntry &e : entries)
            modules += server_mode(e.parameters) ? e.pipeline.live_server_steps.size() + 1 : e.pipeline.live_steps.size();
        if (modules > MULTI_VFO_THREADS)
            throw TESSARY_ERROR("The VFOs of " + path + " run " + std::to_string(modules) + " modules at once, more than the " +
                                std::to_string(MULTI_VFO_THREADS) + " threads a run has for them");
        return entries;
    }

    int run_client(const std::string &pipeline_id, const std::string &output_dir, nlohmann::json &params)
    {
        logger->info("Starting in client mode!");
        std::string http_address;
        uint64_t timeout = 0;
        try
        {
            timeout = legacy::option_seconds(params, "timeout");
            if (legacy::has(params, "http_server"))
                http_address = legacy::option_http_server(params);
        }
        catch (std::exception &e)
        {
            logger->error("Error parsing arguments! %s", e.what());
            return 1;
        }
        corvane::requireWritableFolder(output_dir);
        const corvane::ResultRun results(output_dir, corvane::ResultRun::WITH_THE_PROCESS);
        auto pipeline = find_pipeline(pipeline_id);
        if (!pipeline)
            return 1;

        auto live = std::make_shared<LivePipeline>(*pipeline, params, output_dir);
        ctpl::thread_pool pool(8);
        try
        {
            live->start_client(pool);
        }
        catch (std::exception &e)
        {
            logger->error("Fatal error running pipeline/device : %s", e.what());
            live->stop();
            return 1;
        }

        if (!http_address.empty())
        {
            install_status("Tessary live " + pipeline_id, [live]() { return live->getModulesStats(); }, false);
            logger->info("Start webserver on %s", http_address.c_str());
            if (!webserver::start(http_address))
            {
                live->stop();
                return 1;
            }
        }

        legacy::RunEnd end(timeout);
        run_loop(end);
        const bool stopped_well = live->stop();
        webserver::stop();
        return stopped_well ? 0 : 1;
    }

    int run_multi_vfo(const std::string &output_dir, nlohmann::json &params, std::shared_ptr<dsp::DSPSampleSource> source,
                      uint64_t samplerate, uint64_t frequency, uint64_t timeout, const std::string &http_address)
    {
        logger->info("Starting in multi VFO mode!");
        logger->critical("This is still considered WIP!");

        // The list may come through a named pipe: its writer is waited for within the run's
        // time, and Ctrl-C ends the wait as it ends the run.
        legacy::RunEnd end(timeout);
        const std::string list = legacy::option_text(params, "multi_vfo");
        std::vector<VfoEntry> vfos;
        bool given_up = false;
        try
        {
            vfos = read_vfo_list(list, frequency, samplerate, [&]() { return given_up = end.reached(); });
        }
        catch (std::exception &e)
        {
            if (given_up)
            {
                logger->warn("No VFO was started: the VFO list %s did not come", list.c_str());
                return 0;
            }
            logger->error("Error reading the VFO list! %s", e.what());
            return 1;
        }

        std::shared_ptr<dsp::VFOSplitterBlock> splitter;
        try
        {
            {
                // What is left of the run's time since it began waiting for the list.
                const legacy::StartingSource starting(timeout == 0 ? 0 : std::max<uint64_t>(end.seconds_left(), 1));
                source->start();
            }
            splitter = std::make_shared<dsp::VFOSplitterBlock>(source->output_stream);
            splitter->set_main_enabled(false);
            splitter->start();
        }
        catch (std::exception &e)
        {
            logger->error("Fatal error running pipeline/device : %s", e.what());
            source->stop();
            return 1;
        }

        ctpl::thread_pool pool(MULTI_VFO_THREADS);
        std::map<std::string, std::shared_ptr<LivePipeline>> live_pipelines;
        // Each VFO is removed before its pipeline stops: removing ends the VFO's stream and
        // never waits on a pipeline that stopped reading by itself (failed), which would
        // otherwise hold the splitter, and with it the other VFOs and its own stop.
        // False when a VFO's pipeline failed while it ran or as it stopped.
        auto teardown = [&]()
        {
            webserver::stop();
            source->stop();
            const bool held_nothing = source->failed_without_a_sample();
            bool all_well = true;
            for (auto &[name, live] : live_pipelines)
            {
                splitter->del_vfo(name);
                all_well = live->stop(held_nothing) && all_well;
                logger->info("Stopped VFO %s", name.c_str());
            }
            splitter->stop();
            return all_well;
        };

        try
        {
            for (auto &vfo : vfos)
            {
                live_parameters(vfo.parameters);
                vfo.parameters["samplerate"] = source->get_samplerate();
                std::string dir = output_dir + "/" + vfo.name;
                std::filesystem::create_directories(dir);
                auto live = std::make_shared<LivePipeline>(vfo.pipeline, vfo.parameters, dir);
                splitter->add_vfo(vfo.name, (double)samplerate, vfo.shift);
                // Listed before it starts, so a failing start is still stopped below.
                live_pipelines[vfo.name] = live;
                live->start(splitter->get_vfo_output(vfo.name), pool, server_mode(vfo.parameters));
                splitter->set_vfo_enabled(vfo.name, true);
                logger->info("Added VFO for %s at %f", vfo.name.c_str(), vfo.shift);
            }
        }
        catch (std::exception &e)
        {
            logger->error("Fatal error running pipeline/device : %s", e.what());
            teardown();
            return 1;
        }

        if (!http_address.empty())
        {
            install_status("Tessary live VFOs", [&live_pipelines]()
                           {
                               nlohmann::json doc = nlohmann::json::object();
                               for (auto &[name, live] : live_pipelines)
                                   doc[name] = live->getModulesStats();
                               return doc; },
                           false);
            logger->info("Start webserver on %s", http_address.c_str());
            if (!webserver::start(http_address))
            {
                teardown();
                return 1;
            }
        }

        const bool source_held = run_loop(end, nullptr, source.get());
        const bool ended_well = teardown() && source_held;
        corvane::endOnceInputsStopAnswering();
        return ended_well ? 0 : 1;
    }
} // namespace

int main_live(int argc, char *argv[])
{
    if (argc < 5 || legacy::wants_help(argc, argv))
    {
        bool help = legacy::wants_help(argc, argv);
        live_usage(argv[0], !help);
        return help ? 0 : 1;
    }

    const std::string pipeline_id = argv[2];
    const std::string output_dir = argv[3];
    // Read as the pipeline and the network modules a live run may add declare them.
    corvane::cli::TypeHints types = corvane::cli::pipelineTypeHints(pipeline_id, {"network_server", "network_client"});
    types["source_id"] = std::type_index(typeid(std::string));
    legacy::declare_own_numbers(types);
    nlohmann::json parameters;
    if (!legacy::read_options(argc - 4, &argv[4], types, parameters, legacy::LIVE_PATH_OPTIONS))
        return 1;
    if (!parameters.is_object())
        parameters = nlohmann::json::object();

    try
    {
        const std::string empty;
        corvane::tle_file_override = legacy::option_text(parameters, "tle_override", &empty);
        if (legacy::has(parameters, "client") && legacy::has(parameters, "multi_vfo"))
            throw TESSARY_ERROR("Options --client and --multi_vfo cannot be combined");
    }
    catch (std::exception &e)
    {
        logger->error("Error parsing arguments! %s", e.what());
        return 1;
    }

    if (legacy::has(parameters, "client"))
        return run_client(pipeline_id, output_dir, parameters);

    uint64_t samplerate, frequency, timeout;
    std::string source_type, source_id, http_address;
    bool finish_processing = false;
    std::unique_ptr<legacy::SpectrumChain> spectrum;
    const bool multi = legacy::has(parameters, "multi_vfo");
    try
    {
        samplerate = legacy::option_unsigned(parameters, "samplerate", nullptr, true);
        frequency = legacy::option_frequency(parameters, "frequency");
        timeout = legacy::option_seconds(parameters, "timeout");
        source_type = legacy::option_text(parameters, "source");
        if (legacy::has(parameters, "source_id"))
            source_id = legacy::option_text(parameters, "source_id");
        if (legacy::has(parameters, "http_server"))
            http_address = legacy::option_http_server(parameters);
        if (multi)
            (void)legacy::option_text(parameters, "multi_vfo");
        else
        {
            finish_processing = legacy::option_bool(parameters, "finish_processing", false);
            spectrum = std::make_unique<legacy::SpectrumChain>(parameters);
        }
    }
    catch (std::exception &e)
    {
        logger->error("Error parsing arguments! %s", e.what());
        return 1;
    }

    corvane::requireWritableFolder(output_dir);
    const corvane::ResultRun results(output_dir, corvane::ResultRun::WITH_THE_PROCESS);

    std::shared_ptr<dsp::DSPSampleSource> source = legacy::open_source(source_type, source_id, legacy::has(parameters, "source_id"));
    if (!source)
        return 1;
    source->open();
    source->set_frequency(frequency);
    source->set_samplerate(samplerate);
    source->set_settings(parameters);

    if (multi)
        return run_multi_vfo(output_dir, parameters, source, samplerate, frequency, timeout, http_address);

    // Single mode.
    auto pipeline = find_pipeline(pipeline_id);
    if (!pipeline)
        return 1;
    live_parameters(parameters);

    auto live = std::make_shared<LivePipeline>(*pipeline, parameters, output_dir);
    ctpl::thread_pool pool(8);
    const bool server = server_mode(parameters);
    bool live_started = false;

    // False when a module failed while it ran or as it stopped (a result it could not commit).
    // A source that failed before its first sample (a named pipe given a header alone) leaves
    // no result, as a file of the same bytes, refused at the start, leaves none.
    auto stop_chain = [&]()
    {
        source->stop();
        spectrum->stop();
        return !live_started || live->stop(source->failed_without_a_sample());
    };

    try
    {
        {
            const legacy::StartingSource starting(timeout);
            source->start();
        }
        std::shared_ptr<dsp::stream<complex_t>> input = source->output_stream;
        if (spectrum->enabled())
            input = spectrum->start(input, samplerate);
        live_started = true; // stop() also ends the modules a failing start left behind
        live->start(input, pool, server);
    }
    catch (std::exception &e)
    {
        logger->error("Fatal error running pipeline/device : %s", e.what());
        stop_chain();
        return 1;
    }

    // The status is read on the HTTP threads while the main loop updates the remaining time.
    auto timeout_left = std::make_shared<std::atomic<uint64_t>>(0);
    legacy::SpectrumChain *spectrum_ptr = spectrum.get();
    const bool has_timeout = timeout != 0;
    auto status = [live, spectrum_ptr, timeout_left, has_timeout]()
    {
        nlohmann::json doc = live->getModulesStats();
        if (!doc.is_object())
            doc = nlohmann::json::object();
        if (spectrum_ptr->enabled())
            doc["fft_values"] = spectrum_ptr->latest();
        if (has_timeout)
            doc["timeout_left"] = (uint64_t)*timeout_left;
        return doc;
    };
    if (spectrum->enabled() || !http_address.empty())
        webserver::handle_callback = [status]() { return legacy::dump_status(status()); };

    if (!http_address.empty())
    {
        install_status("Tessary live " + pipeline_id, status, spectrum->enabled());
        if (spectrum->enabled())
        {
            webserver::add_fft_handler = true;
            webserver::handle_callback_fft = [spectrum_ptr]() { return spectrum_ptr->jpeg(); };
        }
        logger->info("Start webserver on %s", http_address.c_str());
        if (!webserver::start(http_address))
        {
            stop_chain();
            return 1;
        }
    }

    legacy::RunEnd end(timeout);
    const bool source_held = run_loop(end, [timeout_left](uint64_t left) { *timeout_left = left; }, source.get());

    // What was decoded before the source failed is kept all the same.
    bool ended_well = stop_chain() && source_held;

    if (finish_processing && !server && !source->failed_without_a_sample())
    {
        std::string live_output = live->getOutputFile();
        std::string dataset = output_dir + "/dataset.json";
        std::error_code ec;
        if (!live_output.empty() || std::filesystem::exists(dataset, ec))
        {
            try
            {
                Pipeline again = corvane::pipeline::getPipelineFromID(pipeline_id);
                std::string input_file = live_output.empty() ? dataset : live_output;
                if (again.live_steps.empty())
                    throw TESSARY_ERROR("Pipeline " + pipeline_id + " has no live steps");
                std::string level = again.steps.at(again.live_steps.back()).level;
                logger->critical("%s", level.c_str());
                again.run(input_file, output_dir, parameters, level, false);
            }
            catch (std::exception &e)
            {
                logger->error("Fatal error running pipeline : %s", e.what());
                ended_well = false;
            }
        }
    }

    webserver::stop();
    // What the run made is committed: a source still inside a read that does not return holds
    // nothing of it.
    corvane::endOnceInputsStopAnswering();
    return ended_well ? 0 : 1;
}
