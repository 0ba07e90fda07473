/*
 * Records baseband samples from a source to a file until the time is up, the source fails or the
 * sink can keep no more. Options are checked first, then the source is opened and started, and its
 * stream passes through an optional decimating resampler and an optional spectrum stage into the
 * file sink. The web server's callbacks read counters from that sink and pictures from the
 * spectrum stage while the main loop polls for an end. Once the source runs, each way out goes
 * through one teardown, which has to cope with a chain that is only partly built.
 */
#include "legacy/legacy.h"
#include "legacy/webserver.h"

#include "common/dsp/baseband_type.h"
#include "common/dsp/io/file_sink_block.h"
#include "common/dsp/resamp/smart_resampler.h"
#include "common/dsp_source_sink/dsp_sample_source.h"
#include "core/corvane.h"
#include "core/exception.h"
#include "core/input_waits.h"
#include "core/logger.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>

namespace
{
    void record_usage(const char *program, bool as_error)
    {
        // The same text goes out as errors after a wrong call and as information when help was
        // asked for.
        auto line = [as_error](const std::string &text)
        {
            if (as_error)
                logger->error("%s", text.c_str());
            else
                logger->info("%s", text.c_str());
        };
        line(std::string("Usage : ") + program + " record [output_baseband (without extension!)] [additional options as required]");
        line("Extra options (examples. Any parameter used in sources can be used here) :");
        line(" --samplerate [baseband_samplerate] --baseband_format [cf32/cs32/cs16/cs8/wav16/ziq] --dc_block --iq_swap");
        line(" --source [airspy/rtlsdr/file/etc] --source_id [id] --gain 20 --bias --frequency [Hz]");
        line(" --decimation [whole number] --ziq_depth [8/16/32] --fft_enable [true/false] --fft_size --fft_rate --fft_avgn");
        line(" --http_server [host:port or port; 127.0.0.1 unless a host is given]");
        line("As well as --timeout in whole seconds");
        line("Sample command :");
        line("./tessary legacy record baseband_name --source airspy --samplerate 6e6 --frequency 1701.3e6 --general_gain 18 --bias --timeout 780");
    }

    // Holds the checked form of the command line. A decimation of 1 means that no resampler is
    // built.
    struct RecordOptions
    {
        uint64_t samplerate = 0;
        uint64_t frequency = 0;
        uint64_t timeout = 0;
        std::string source;
        std::string source_id;
        // Keeps a missing id apart from one that was given; open_source receives both the flag and
        // the text.
        bool has_source_id = false;
        uint64_t decimation = 1;
        std::string format_name;
        dsp::BasebandType format;
        bool has_http = false;
        std::string http_address;
    };

    // Everything the command line decides is checked here, before any device is opened, so a
    // mistake never leaves a started device behind or ends in a half-made recording.
    RecordOptions read_options(const nlohmann::json &params)
    {
        RecordOptions o;
        o.samplerate = legacy::option_unsigned(params, "samplerate", nullptr, true);
        o.frequency = legacy::option_frequency(params, "frequency");
        o.timeout = legacy::option_seconds(params, "timeout");
        o.source = legacy::option_text(params, "source");
        o.has_source_id = legacy::has(params, "source_id");
        if (o.has_source_id)
            o.source_id = legacy::option_text(params, "source_id");

        if (legacy::has(params, "decimation"))
        {
            const nlohmann::json &d = params["decimation"];
            // The type is tested before the value is read, so text or a fraction such as 2.5 is
            // refused here. The upper bound also keeps the later cast to unsigned from losing
            // digits.
            if (!d.is_number_integer() || d.get<int64_t>() < 1 || d.get<int64_t>() > 1000000)
                throw TESSARY_ERROR("Option --decimation must be a whole number of at least 1 (" + d.dump() + ")");
            o.decimation = d.get<uint64_t>();
        }
        // This is a whole-number division: 6000000 / 4 gives 1500000, while 1000 / 2000 gives 0
        // and is refused, since the output needs a rate of at least 1.
        if (o.samplerate / o.decimation < 1)
            throw TESSARY_ERROR("Option --decimation is larger than the sample rate");

        if (!legacy::has(params, "baseband_format"))
            throw TESSARY_ERROR("baseband_format flag is required!");
        o.format_name = legacy::option_text(params, "baseband_format");
        // The usage text has long shown "wav16": it names the 16-bit WAV format.
        o.format.ziq_depth = 8;
        o.format.from_string(o.format_name == "wav16" ? "wav" : o.format_name);
        // The name is understood by the parser but refused here, before a device is touched.
        if (o.format.type == dsp::BasebandType::CU_8)
            throw TESSARY_ERROR("Baseband format cu8 cannot be recorded; use cs8, cs16, cs32, cf32, wav or ziq");
        // The option is checked whatever the format is, so a wrong depth stops a cs16 recording
        // too.
        if (legacy::has(params, "ziq_depth"))
        {
            // The bounds alone would let a value such as 24 through, so the three accepted depths
            // are compared one by one.
            int depth = legacy::option_int(params, "ziq_depth", 8, 8, 32);
            if (depth != 8 && depth != 16 && depth != 32)
                throw TESSARY_ERROR("Option --ziq_depth must be 8, 16 or 32");
            o.format.ziq_depth = depth;
        }

        o.has_http = legacy::has(params, "http_server");
        if (o.has_http)
            o.http_address = legacy::option_http_server(params);
        return o;
    }
} // namespace

int main_record(int argc, char *argv[])
{
    // The output name is argv[2] and options start at argv[3]; at least two option words are
    // required.
    if (argc < 5 || legacy::wants_help(argc, argv))
    {
        bool help = legacy::wants_help(argc, argv);
        record_usage(argv[0], !help);
        return help ? 0 : 1;
    }

    std::string output_name = argv[2];
    nlohmann::json parameters;
    // Marks the id as text, because a device id can consist of digits alone.
    corvane::cli::TypeHints types = {{"source_id", std::type_index(typeid(std::string))}};
    legacy::declare_own_numbers(types);
    if (!legacy::read_options(argc - 3, &argv[3], types, parameters, legacy::RECORD_PATH_OPTIONS))
        return 1;

    RecordOptions opt;
    std::unique_ptr<legacy::SpectrumChain> spectrum;
    try
    {
        opt = read_options(parameters);
        // Built inside the same try block, so a spectrum option that makes the constructor throw
        // is reported like other option errors, with no source open yet.
        spectrum = std::make_unique<legacy::SpectrumChain>(parameters);
    }
    catch (std::exception &e)
    {
        logger->error("Error parsing arguments! %s", e.what());
        return 1;
    }

    std::filesystem::path parent = std::filesystem::path(output_name).parent_path();
    std::error_code ec;
    // A bare name has an empty parent path and needs no folder. The error code keeps exists() from
    // throwing.
    if (!parent.empty() && !std::filesystem::exists(parent, ec))
        std::filesystem::create_directories(parent);

    std::shared_ptr<dsp::DSPSampleSource> source = legacy::open_source(opt.source, opt.source_id, opt.has_source_id);
    if (!source)
        return 1;
    // Frequency, rate and settings are applied between open() and start(), so the device is
    // configured before samples flow.
    source->open();
    source->set_frequency(opt.frequency);
    source->set_samplerate(opt.samplerate);
    source->set_settings(parameters);

    try
    {
        // Lives only as long as this try block, so it covers start() and is gone before the chain
        // is built.
        const legacy::StartingSource starting(opt.timeout);
        source->start();
    }
    catch (std::exception &e)
    {
        logger->error("Fatal error starting device : %s", e.what());
        return 1;
    }

    // Repeats the division checked in read_options, so the result is at least 1.
    const uint64_t output_samplerate = opt.samplerate / opt.decimation;
    // Points at the end of the chain built so far. A stage that is added reads from it and then
    // replaces it with its own output, so the sink gets the last stage's samples.
    std::shared_ptr<dsp::stream<complex_t>> working = source->output_stream;
    std::shared_ptr<dsp::SmartResamplerBlock<complex_t>> resampler;
    std::shared_ptr<dsp::FileSinkBlock> sink;
    // Becomes true only after begin_recording() has returned, so teardown does not call stop() on
    // a sink that never got that far.
    bool sink_started = false;

    // Brings down what runs, in the order the samples flow: the recording is completed
    // first, under the sink's own lock, so the header matches what was written. A source
    // that failed before its first sample (a named pipe given a header alone) leaves no
    // recording, as a file of the same bytes, refused at the start, leaves none.
    auto teardown = [&]()
    {
        // The captures are references, so this sees whatever exists at the time of the call. If
        // building the resampler failed, the sink is still null and both branches are skipped.
        if (sink && source->failed_without_a_sample())
            sink->discard_recording();
        else if (sink)
            sink->stop_recording();
        source->stop();
        if (resampler)
            resampler->stop();
        spectrum->stop();
        if (sink && sink_started)
            sink->stop();
        // Does nothing when no server was started, so it needs no condition here.
        webserver::stop();
    };

    try
    {
        if (opt.decimation > 1)
        {
            // The ratio is 1 to the decimation: with 4, a 6000000 input leaves at 1500000.
            resampler = std::make_shared<dsp::SmartResamplerBlock<complex_t>>(working, 1, (unsigned)opt.decimation);
            resampler->start();
            logger->info("Setting up resampler...");
            working = resampler->output_stream;
        }

        // The spectrum stage sits behind the resampler, hence the decimated rate.
        if (spectrum->enabled())
            working = spectrum->start(working, output_samplerate);

        sink = std::make_shared<dsp::FileSinkBlock>(working);
        if (opt.format.type == dsp::BasebandType::ZIQ)
            logger->info("Using ZIQ Depth %d", opt.format.ziq_depth);
        sink->set_output_sample_type(opt.format);
        // Running a command line again must not wipe out what its first run recorded: the
        // sink records beside it and says so. Nothing took the source's samples before (its
        // stream holds them): a recording made from a file begins with the file's first sample.
        const std::string path = sink->begin_recording(output_name, output_samplerate);
        sink_started = true;
        logger->info("Recording to %s", path.c_str());
    }
    catch (std::exception &e)
    {
        logger->error("Fatal error starting the recording : %s", e.what());
        teardown();
        return 1;
    }

    legacy::SpectrumChain *spectrum_ptr = spectrum.get();
    // The sink is captured as a shared pointer and stays alive with the callbacks. The spectrum is
    // a plain pointer owned by main_record, so these callbacks must not run after it returns;
    // teardown stops the server before that.
    auto status_doc = [sink, spectrum_ptr]()
    {
        nlohmann::json doc;
        if (spectrum_ptr->enabled())
            doc["fft_values"] = spectrum_ptr->latest();
        doc["written"] = (uint64_t)sink->total_written;
        doc["written_raw"] = (uint64_t)sink->total_written_raw;
        return doc;
    };
    if (spectrum->enabled() || opt.has_http)
        webserver::handle_callback = [status_doc]() { return legacy::dump_status(status_doc()); };

    if (opt.has_http)
    {
        bool with_fft = spectrum->enabled();
        std::string title = "Tessary recording " + output_name;
        webserver::handle_callback_html = [status_doc, with_fft, title](std::string uri) -> std::string
        {
            // The page handler is registered for the whole path tree, so it also receives paths
            // that no other handler takes.
            if (!webserver::is_page_request(uri))
                throw webserver::HttpError(404, "Not found");
            nlohmann::json doc = status_doc();
            // The bins would add nothing but a row to the table; the page shows the picture
            // instead.
            doc.erase("fft_values");
            return webserver::status_page(title, legacy::dump_status(doc), with_fft);
        };
        if (with_fft)
        {
            // Must be set before webserver::start(), which reads the flag once when it registers
            // its paths.
            webserver::add_fft_handler = true;
            webserver::handle_callback_fft = [spectrum_ptr]() { return spectrum_ptr->jpeg(); };
        }
        logger->info("Start webserver on %s", opt.http_address.c_str());
        // A server that cannot start ends the whole run, although the recording has already begun;
        // teardown completes it first.
        if (!webserver::start(opt.http_address))
        {
            teardown();
            return 1;
        }
    }

    legacy::RunEnd end(opt.timeout);
    // A value that the elapsed seconds will not reach, so the report at second 0 is not skipped.
    uint64_t last_report = UINT64_MAX;
    bool source_held = true;
    while (!end.reached())
    {
        if (!sink->failure().empty())
            break; // a full disk: nothing more can be kept
        if (legacy::source_failed(*source))
        {
            source_held = false; // what was recorded until then is kept
            break;
        }
        const uint64_t elapsed = end.seconds();
        // The loop sleeps about 100 ms, so it meets the same even second several times;
        // last_report lets one line through for each of 0, 2, 4 and so on.
        if (elapsed % 2 == 0 && elapsed != last_report)
        {
            last_report = elapsed;
            // Megabytes of 1e6 with the fraction cut off: 2500000 is shown as 2.
            const int written_mb = (int)((double)sink->total_written / 1e6);
            if (opt.format.type == dsp::BasebandType::ZIQ)
                logger->info("Wrote %d MB, raw %d MB", written_mb, (int)((double)sink->total_written_raw / 1e6));
            else
                logger->info("Wrote %d MB", written_mb);
        }
        legacy::sleep_100ms();
    }

    teardown();
    // The recording is complete: a source still inside a read that does not return holds
    // nothing of it.
    corvane::endOnceInputsStopAnswering();
    // Asked again after teardown, so a failure that appears only while the recording is being
    // completed still gives exit code 1.
    std::string failure = sink->failure();
    if (!failure.empty())
    {
        logger->error("Recording failed: %s", failure.c_str());
        return 1;
    }
    // A source that failed midway gives 1 even though its recording is kept.
    return source_held ? 0 : 1;
}
