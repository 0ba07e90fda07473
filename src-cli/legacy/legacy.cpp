/*
 * Runs the legacy commands and holds the helpers they share. The "legacy" subcommand passes its
 * words on untouched, main_old sets up the logger and picks the command by the first word, and the
 * process exits with the status that comes back. The helpers cover a run from start to end:
 * read_options turns the words into JSON, the option_ functions check single values and throw on
 * bad ones, open_source finds the receiver, RunEnd watches the time limit and the signal flag, and
 * SpectrumChain taps the sample stream to draw a spectrum.
 */
#include "legacy/legacy.h"
#include "legacy/webserver.h"
#include "legacy/autotrack/autotrack.h"

#include "common/dsp/fft/fft_pan_block.h"
#include "common/dsp/splitter/splitter.h"
#include "common/dsp_source_sink/dsp_sample_source.h"
#include "core/config.h"
#include "core/corvane.h"
#include "core/event_bus.h"
#include "core/exception.h"
#include "core/input_waits.h"
#include "core/logger.h"
#include "core/version.h"
#include "pipeline/common_flags.h"
#include "utils/handed_signals.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>

namespace corvane
{
    void LegacyCmdHandler::reg(CLI::App *app)
    {
        CLI::App *sub = app->add_subcommand("legacy", "Run legacy command from pre-2.0.0-style tessary CLI");
        // Makes CLI11 stop at the first word it does not know and leave it and the rest in
        // remaining(), where run() collects them.
        sub->prefix_command();
        // Called without a name, this removes the subcommand's own help flag, so that "legacy live
        // --help" reaches the live command instead of being answered by CLI11.
        sub->set_help_flag();
        sub->footer("Commands: live, record, autotrack, sdr_probe, version, help, or a pipeline id for offline processing.\n"
                    "Use 'tessary legacy help' for the list, 'tessary legacy <command> --help' for one command.");
    }

    // Does not return: the process ends here with the command's status, or with 1 if the command
    // threw.
    void LegacyCmdHandler::run(CLI::App *, CLI::App *subcom, bool)
    {
        std::vector<std::string> words = subcom->remaining(false);
        // Takes the place of the program name, so the command is at argv[1] as in an ordinary
        // main.
        words.insert(words.begin(), legacy::LEGACY_PROGRAM_WORD);
        // Holds pointers into the strings of words, so words must not be changed from here until
        // main_old has returned.
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        // The closing null that C programs expect after the last argument; it is not part of the
        // count passed on.
        argv.push_back(nullptr);

        int status;
        try
        {
            status = main_old((int)words.size(), argv.data());
        }
        catch (std::exception &e)
        {
            // A command's own failure is a failure of the process, never a success.
            logger->error("Error running command : %s", e.what());
            status = 1;
        }
        // The task scheduler's thread must be gone before static destruction begins.
        exitCorvane();
        std::exit(status);
    }

    // Only subscribes to the event, so it has to be called before the subcommands are collected.
    void registerLegacyCommand()
    {
        eventBus->register_handler<cli::RegisterSubcommandEvent>([](cli::RegisterSubcommandEvent event)
                                                                 { event.cmd_handlers.push_back(std::make_shared<LegacyCmdHandler>()); });
    }
} // namespace corvane

// Returns the exit status instead of exiting, so that run() can shut the core down first. Each
// command that takes arguments gets the whole argv, with its own name still at index 1.
int main_old(int argc, char *argv[])
{
    // Legacy commands log every level to the console and nothing to the log file. The
    // logger is changed in place rather than replaced: the core's threads may be logging
    // through it at this very moment.
    if (file_sink)
        logger->del_sink(file_sink);
    if (console_sink)
        console_sink->level = slog::LOG_TRACE;
    logger->set_level(slog::LOG_TRACE);

    if (argc <= 1)
    {
        logger->error("Please specify either live/record or pipeline name!");
        logger->error("Use -h or help for information");
        return 1;
    }

    std::string command = argv[1];
    // Passes a failure status on unchanged and says goodbye only after a success.
    auto done = [](int status)
    {
        if (status != 0)
            return status;
        logger->info("Done! Goodbye");
        return 0;
    };

    if (command == "live")
        return done(main_live(argc, argv));
    if (command == "record")
        return done(main_record(argc, argv));
    if (command == "autotrack")
        return done(main_autotrack(argc, argv));
    if (command == "version" || command == "--v")
    {
        logger->info("This is Tessary v%s", corvane::CORVANE_VERSION.c_str());
        return 0;
    }
    if (command == "sdr_probe")
    {
        sdr_probe();
        return done(0);
    }
    if (command == "help" || command == "-h" || command == "--help" || command == "--help-all")
    {
        // Back through the caller, which stops the task scheduler: exiting from here let
        // static destruction run under a start-up update still in flight.
        help_general();
        return 0;
    }
    return done(main_offline(argc, argv));
}

namespace legacy
{
    // Written by the signal handler and polled by the run loops; volatile sig_atomic_t is the type
    // the language allows a handler to write.
    volatile std::sig_atomic_t should_exit = 0;

    namespace
    {
        // Only sets the flag, because logging is not allowed inside a signal handler.
        // RunEnd::reached reports the signal later, from normal code.
        void on_signal(int signal)
        {
            if (signal == SIGINT || signal == SIGTERM)
                should_exit = 1;
        }
    } // namespace

    void stop_on_signals()
    {
        corvane::setOwnSignalHandler(SIGINT, on_signal);
        corvane::setOwnSignalHandler(SIGTERM, on_signal);
    }

    // A signal cuts nanosleep short with EINTR, and the loop then sleeps the rest: interrupted
    // after 30 ms, it goes on for the remaining 70 ms. Any other error ends the wait.
    void sleep_100ms()
    {
        timespec wait{0, 100000000L}, left{};
        while (nanosleep(&wait, &left) != 0 && errno == EINTR)
            wait = left;
    }

    StartingSource::StartingSource(uint64_t timeout)
        : watch(
              std::chrono::seconds(0),
              [this, timeout] {
                  // While no signal has come and the time limit is not over, the empty string says
                  // there is nothing to report. With a timeout of 60 the inputs are first asked
                  // about at 60 seconds; with 0 only a signal leads there.
                  if (!should_exit && (timeout == 0 || since_start.seconds() < timeout))
                      return std::string();
                  const std::string waits = corvane::inputsNotAnswering(corvane::INPUT_ANSWER_GRACE);
                  return waits.empty() ? waits : "The input stopped answering (" + waits + ") as the run was starting: ending without waiting for it";
              },
              1)
    {
    }

    // Creating the object already installs the signal handlers, so a run that makes one is stopped
    // by SIGINT or SIGTERM through the flag. A timeout of 0 means no limit, and no limit is set
    // for the run.
    RunEnd::RunEnd(uint64_t timeout) : timeout(timeout)
    {
        stop_on_signals();
        if (timeout != 0)
            corvane::setRunTimeLimit((double)timeout);
    }

    // Meant to be polled. The time limit is tested before the signal, so it is the reason logged
    // when both apply, and said keeps the message to a single line however often this is called
    // afterwards.
    bool RunEnd::reached()
    {
        const uint64_t elapsed = seconds();
        if (timeout != 0 && elapsed >= timeout)
        {
            if (!said)
                logger->warn("Timeout is over! (%ds >= %ds) Stopping.", (int)elapsed, (int)timeout);
            said = true;
            return true;
        }
        if (should_exit)
        {
            if (!said)
                logger->warn("Signal Received. Stopping.");
            said = true;
            return true;
        }
        return false;
    }

    // Gives 0 both when the time is over and when there is no limit, so a caller has to tell the
    // two apart by the timeout. The comparison keeps the unsigned subtraction from wrapping: 60
    // with 45 elapsed leaves 15, with 70 elapsed 0.
    uint64_t RunEnd::seconds_left() const
    {
        const uint64_t elapsed = seconds();
        return timeout > elapsed ? timeout - elapsed : 0;
    }

    bool source_failed(dsp::DSPSampleSource &source)
    {
        const std::string failure = source.failure();
        if (failure.empty())
            return false;
        logger->error("The source failed: %s. Stopping.", failure.c_str());
        return true;
    }

    bool wants_help(int argc, char *argv[])
    {
        // Starts at 2 to skip the program word and the command itself.
        for (int i = 2; i < argc; i++)
            if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "--help-all") == 0)
                return true;
        return false;
    }

    void usage_line(bool as_error, const std::string &text)
    {
        // The text goes in as an argument to "%s", so a percent sign in it is not taken for a
        // format.
        if (as_error)
            logger->error("%s", text.c_str());
        else
            logger->info("%s", text.c_str());
    }

    namespace
    {
        // An option that names a file, read as a number or a truth value, names none: said
        // with what was typed, taken again as the option would be declared as text.
        void refuse_paths_read_as_values(int argc, char *argv[], const nlohmann::json &params, const std::vector<std::string> &path_options)
        {
            for (const std::string &key : path_options)
            {
                if (!has(params, key) || params[key].is_string())
                    continue;
                // Other sources read no recording: their runs are left as they were.
                if (key == "file_path" && !(has(params, "source") && params["source"] == "file"))
                    continue;
                nlohmann::json typed;
                try
                {
                    // Parses the same words again with just this key declared as text, which
                    // brings back what was typed: "007" rather than the number 7.
                    typed = parse_common_flags(argc, argv, {{key, std::type_index(typeid(std::string))}});
                }
                catch (std::exception &)
                {
                    // Given no value at all: said below.
                }
                if (!typed.is_object() || !typed.contains(key) || !typed[key].is_string())
                    throw TESSARY_ERROR("Option --" + key + " must be followed by a file name");
                const std::string text = typed[key].get<std::string>();
                const nlohmann::json &read = params[key];
                const std::string as = read.is_boolean() ? "the value " + read.dump() : "the number " + read.dump();
                throw TESSARY_ERROR("Option --" + key + " must be followed by a file name: " + text + " was read as " + as + "; a file of that name is given as ./" + text);
            }
        }
    } // namespace

    // Logs a parsing error and returns false instead of throwing, so callers must test the result.
    // On false, params may already be filled, because the path check runs after the assignment.
    bool read_options(int argc, char *argv[], const corvane::cli::TypeHints &types, nlohmann::json &params, const std::vector<std::string> &path_options)
    {
        try
        {
            params = parse_common_flags(argc, argv, types);
            refuse_paths_read_as_values(argc, argv, params, path_options);
            return true;
        }
        catch (std::exception &e)
        {
            logger->error("Error parsing arguments! %s", e.what());
            return false;
        }
    }

    // Declares even the whole-number options as double. Whether a fraction is acceptable is
    // decided later, by option_unsigned, option_seconds and option_int.
    void declare_own_numbers(corvane::cli::TypeHints &types)
    {
        for (const char *name : {"samplerate", "frequency", "timeout", "decimation", "ziq_depth", "fft_size", "fft_rate", "fft_avgn"})
            types[name] = std::type_index(typeid(double));
    }

    bool has(const nlohmann::json &params, const std::string &key) { return params.is_object() && params.contains(key); }

    // A null fallback makes the option required: if it is missing, this throws. A value that is
    // present but not a string throws even with a fallback.
    std::string option_text(const nlohmann::json &params, const std::string &key, const std::string *fallback)
    {
        if (!has(params, key))
        {
            if (fallback)
                return *fallback;
            throw TESSARY_ERROR("Option --" + key + " is required");
        }
        const nlohmann::json &v = params[key];
        if (!v.is_string())
            throw TESSARY_ERROR("Option --" + key + " must be followed by a text");
        return v.get<std::string>();
    }

    // Reads a number that must not be negative. A null fallback makes the option required,
    // positive asks for at least 1 after cutting, so 0.5 is refused, and fraction decides between
    // an error and rounding down.
    uint64_t option_unsigned(const nlohmann::json &params, const std::string &key, const uint64_t *fallback, bool positive, Fraction fraction)
    {
        if (!has(params, key))
        {
            if (fallback)
                return *fallback;
            throw TESSARY_ERROR("Option --" + key + " is required");
        }
        const nlohmann::json &v = params[key];
        if (!v.is_number() || v.is_boolean())
            throw TESSARY_ERROR("Option --" + key + " must be followed by a number");
        // The double serves the range checks. A value stored as unsigned is returned from the JSON
        // itself, since a double can no longer hold every whole number above 2^53.
        double d = v.get<double>();
        if (v.is_number_unsigned())
            d = (double)v.get<uint64_t>();
        // The upper bound lies just below 2^64, about 1.845e19, so what passes fits in uint64_t.
        if (!std::isfinite(d) || d < 0 || d >= 1.8e19 || (positive && std::floor(d) < 1))
            throw TESSARY_ERROR("Option --" + key + " is out of range (" + v.dump() + ")");
        // A sample rate reaches the pipeline's modules too, which refuse a fraction: the
        // source is not opened with one cut off first.
        if (std::floor(d) != d && fraction == Fraction::Refused)
            throw TESSARY_ERROR("Option --" + key + " must be a whole number, not " + v.dump());
        // Below 1.8e19 and not negative: the conversion is defined.
        return v.is_number_unsigned() ? v.get<uint64_t>() : (uint64_t)std::floor(d);
    }

    // Required, with 0 allowed and a fraction of a hertz cut off: 137912500.7 becomes 137912500.
    uint64_t option_frequency(const nlohmann::json &params, const std::string &key) { return option_unsigned(params, key, nullptr, false, Fraction::CutDown); }

    uint64_t option_seconds(const nlohmann::json &params, const std::string &key)
    {
        const uint64_t none = 0;
        // Checked here first so that the message can speak of seconds and of 0 as no limit. 90.0
        // passes, 1.5 does not.
        if (has(params, key) && params[key].is_number_float() && std::floor(params[key].get<double>()) != params[key].get<double>())
            throw TESSARY_ERROR("Option --" + key + " must be a whole number of seconds (0: no limit), not " + params[key].dump());
        return option_unsigned(params, key, &none);
    }

    int option_int(const nlohmann::json &params, const std::string &key, int fallback, int min, int max)
    {
        if (!has(params, key))
            return fallback;
        const nlohmann::json &v = params[key];
        // A float without a fraction counts as whole, so 1024.0 is accepted; a NaN fails the
        // comparison with itself and is refused.
        if (!v.is_number_integer() && !(v.is_number_float() && std::floor(v.get<double>()) == v.get<double>()))
            throw TESSARY_ERROR("Option --" + key + " must be followed by a whole number");
        double d = v.get<double>();
        // Compared as a double before the cast, so a value too large for int, or infinity, is
        // refused rather than converted. Both bounds are allowed values.
        if (d < min || d > max)
            throw TESSARY_ERROR("Option --" + key + " must lie between " + std::to_string(min) + " and " + std::to_string(max));
        return (int)d;
    }

    // Accepts only a JSON boolean; a number such as 1 is refused rather than taken for true.
    bool option_bool(const nlohmann::json &params, const std::string &key, bool fallback)
    {
        if (!has(params, key))
            return fallback;
        const nlohmann::json &v = params[key];
        if (!v.is_boolean())
            throw TESSARY_ERROR("Option --" + key + " must be true or false");
        return v.get<bool>();
    }

    // A boolean is accepted as well, true as 1 and false as 0.
    float option_float(const nlohmann::json &params, const std::string &key, float fallback)
    {
        if (!has(params, key))
            return fallback;
        const nlohmann::json &v = params[key];
        if (!v.is_number() && !v.is_boolean())
            throw TESSARY_ERROR("Option --" + key + " must be followed by a number");
        float f = v.is_boolean() ? (v.get<bool>() ? 1.0f : 0.0f) : v.get<float>();
        if (!std::isfinite(f))
            throw TESSARY_ERROR("Option --" + key + " must be finite");
        return f;
    }

    // The key must be present: params is const and is indexed without a test. A bare port is
    // accepted as a number, so 8080 becomes the text "8080" before it is normalized.
    std::string option_http_server(const nlohmann::json &params)
    {
        const nlohmann::json &v = params["http_server"];
        std::string text;
        if (v.is_number_unsigned() || v.is_number_integer())
            text = std::to_string(v.get<int64_t>());
        else if (v.is_string())
            text = v.get<std::string>();
        else
            throw TESSARY_ERROR("Option --http_server must be followed by host:port or a port");
        return webserver::normalize_address(text);
    }

    // Returns a null pointer after logging when nothing matches, and leaves chosen_out as it was.
    // The source id is compared only if has_source_id is set.
    std::shared_ptr<dsp::DSPSampleSource> open_source(const std::string &source, const std::string &source_id, bool has_source_id,
                                                      dsp::SourceDescriptor *chosen_out)
    {
        // Has to come before the listing, which draws on the registered source types.
        dsp::registerAllSources();
        std::vector<dsp::SourceDescriptor> sources = dsp::getAllAvailableSources(false);
        for (auto &src : sources)
            logger->debug("Device %s", src.name.c_str());

        bool found = false;
        dsp::SourceDescriptor chosen;
        // The loop does not stop at a match, so the last one wins: with two receivers of the same
        // type and no id given, the second is opened.
        for (auto &src : sources)
        {
            if (src.type != source)
                continue;
            if (has_source_id && src.id != source_id)
                continue;
            chosen = src;
            found = true;
        }
        if (!found)
        {
            logger->error("Could not find a handler for source type : %s!", source.c_str());
            return nullptr;
        }
        if (chosen_out)
            *chosen_out = chosen;
        return dsp::getSourceFromDescriptor(chosen);
    }

    // The replace handler swaps invalid UTF-8 for the replacement character. With the default
    // handler, one bad byte in a name would make dump throw and cost the whole document.
    std::string dump_status(const nlohmann::json &doc) { return doc.dump(4, ' ', false, nlohmann::json::error_handler_t::replace); }

    // The latest spectrum, written by the FFT callback and read by latest(), both under mtx. The
    // bins stay empty until the first spectrum arrives.
    struct SpectrumState
    {
        std::mutex mtx;
        std::vector<float> bins;
    };

    // Command-line options take precedence over the configured values. The size must lie between
    // 16 and 1048576 and the rate between 1 and 1000, or option_int throws; the vertical scale
    // comes from the configuration alone.
    SpectrumChain::SpectrumChain(const nlohmann::json &params)
    {
        corvane::WebFFTConfig cfg = corvane::corvane_cfg.getValueFromWebFFT();
        enable = option_bool(params, "fft_enable", cfg.enable);
        fft_size = option_int(params, "fft_size", cfg.size, 16, 1 << 20);
        fft_rate = option_int(params, "fft_rate", cfg.rate, 1, 1000);
        fft_avgn = option_float(params, "fft_avgn", cfg.avg);
        scale_min = cfg.scale_min;
        scale_max = cfg.scale_max;
        state = std::make_shared<SpectrumState>();
    }

    SpectrumChain::~SpectrumChain() { stop(); }

    // Puts a splitter into the stream and hangs the FFT on its extra output. The caller must go on
    // reading from the returned stream instead of from input, which the splitter now consumes.
    std::shared_ptr<dsp::stream<complex_t>> SpectrumChain::start(std::shared_ptr<dsp::stream<complex_t>> input, uint64_t samplerate)
    {
        splitter = std::make_shared<dsp::SplitterBlock>(input);
        splitter->add_output("fft");
        splitter->set_enabled("fft", true);
        fft = std::make_shared<dsp::FFTPanBlock>(splitter->get_output("fft"));
        // The callback holds a weak pointer and a copy of the size instead of this, so a late call
        // after the chain is gone finds no state and does nothing.
        std::weak_ptr<SpectrumState> weak = state;
        int size = fft_size;
        fft->on_fft = [weak, size](float *values)
        {
            if (auto s = weak.lock())
            {
                std::lock_guard<std::mutex> lock(s->mtx);
                s->bins.assign(values, values + size);
            }
        };
        fft->avg_num = fft_avgn;
        fft->set_fft_settings(fft_size, samplerate, fft_rate);
        splitter->start();
        fft->start();
        running = true;
        return splitter->output_stream;
    }

    // May be called more than once, and the destructor calls it too. The running flag also covers
    // a chain that was never started, whose splitter and fft do not exist yet.
    void SpectrumChain::stop()
    {
        if (!running)
            return;
        running = false;
        // The FFT output is switched off first, so the splitter never waits on a reader
        // that has gone.
        splitter->set_enabled("fft", false);
        splitter->stop();
        fft->stop();
    }

    // Returns a copy taken under the lock. Before the first spectrum it gives a flat line of
    // fft_size bins at the bottom of the scale, so jpeg() has something to draw from the start.
    std::vector<float> SpectrumChain::latest()
    {
        std::lock_guard<std::mutex> lock(state->mtx);
        if (state->bins.empty())
            return std::vector<float>(fft_size, scale_min);
        return state->bins;
    }

    std::vector<uint8_t> SpectrumChain::jpeg()
    {
        // At most 512 pixels a side; a smaller FFT gives an image as wide as it has bins.
        int n = std::min(fft_size, 512);
        return webserver::spectrum_jpeg(latest(), scale_min, scale_max, n, n);
    }
} // namespace legacy
