#pragma once

// The `legacy` subcommand: the command words of the older command line (live, record,
// sdr_probe, version, help, or a pipeline id for offline processing), each ending the
// process with its own status.

#include "cli/command_handler.h"
#include "cli/flag_values.h"
#include "common/dsp/complex.h"
#include "core/process_end.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dsp
{
    class DSPSampleSource;
    struct SourceDescriptor;
    class SplitterBlock;
    class FFTPanBlock;
    template <typename T>
    class stream;
} // namespace dsp

namespace corvane
{
    // Hands every word after `legacy`, untouched, to main_old and ends the process with its
    // status (after stopping the core).
    class LegacyCmdHandler : public CmdHandler
    {
    public:
        LegacyCmdHandler() : CmdHandler("legacy") {}
        void reg(CLI::App *app) override;
        void run(CLI::App *app, CLI::App *subcom, bool is_gui) override;
    };

    // Adds LegacyCmdHandler to every command front end built from now on.
    void registerLegacyCommand();
} // namespace corvane

// Word 0 is LEGACY_PROGRAM_WORD, word 1 the command word (or pipeline id).
int main_old(int argc, char *argv[]);
int main_live(int argc, char *argv[]);
int main_record(int argc, char *argv[]);
int main_offline(int argc, char *argv[]);
void sdr_probe();
void help_general();

namespace legacy
{
    // How the command line is named in usage texts.
    constexpr const char *LEGACY_PROGRAM_WORD = "tessary legacy";

    // Set by SIGINT or SIGTERM once a command has installed stop_on_signals(); never cleared.
    extern volatile std::sig_atomic_t should_exit;
    void stop_on_signals();

    // The whole seconds fully passed since it was made, on a clock that does not jump: a
    // --timeout of N seconds counted with it never ends a run after N - 1 and a fraction, as
    // counting the calendar clock's second changes would.
    class Stopwatch
    {
    public:
        uint64_t seconds() const { return (uint64_t)std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count(); }

    private:
        const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    };

    // Sleeps 100 ms, resuming after a signal interrupts the sleep.
    void sleep_100ms();

    // When a command's run ends: once its time limit (`timeout` whole seconds, 0 for none)
    // has passed since it was made, or on SIGINT or SIGTERM, which it takes from then on.
    // Whatever the run waits for meanwhile (a named pipe's writer, its first samples) is given
    // up by the same end.
    class RunEnd
    {
    public:
        explicit RunEnd(uint64_t timeout);
        // Whether the run ends now; the first time it does, says why ("Timeout is over!
        // (5s >= 5s) Stopping." or "Signal Received. Stopping."). The limit wins over a signal.
        bool reached();
        // Whole seconds since the run began.
        uint64_t seconds() const { return since_start.seconds(); }
        // Whole seconds left before the limit; 0 without one.
        uint64_t seconds_left() const;

    private:
        const uint64_t timeout;
        const Stopwatch since_start;
        bool said = false;
    };

    // While it lives, a source starts: it reads the first bytes of its recording on this
    // thread, where no stop reaches a read that never returns. Should such a read not have
    // returned INPUT_ANSWER_GRACE after the run's time limit (`timeout` whole seconds from now,
    // 0 for none) passed, or after SIGINT or SIGTERM (taken once stop_on_signals() is in
    // place), the process ends with status 1 saying that the input stopped answering.
    class StartingSource
    {
    public:
        explicit StartingSource(uint64_t timeout);

    private:
        const Stopwatch since_start;
        corvane::ExitWatchdog watch;
    };

    // Whether any word after the command word asks for help.
    bool wants_help(int argc, char *argv[]);
    // One line of a command's usage text: an error when the command line was wrong, plain
    // information when help was asked for.
    void usage_line(bool as_error, const std::string &text);

    // The options after the command words (parse_common_flags), each read as `types`
    // declare it. False, with the reason logged as an argument error, when a declared text is
    // given no value, or when one of `path_options`, which the command reads as a file name,
    // was read as something else: typed "1e5", "007", "2.0" or "-0", it is a number like any
    // other option's, and the refusal names the option, what was typed, what it was read as,
    // and how to name such a file ("./1e5"). An option the command does not read is left as
    // it was read, whatever it holds.
    bool read_options(int argc, char *argv[], const corvane::cli::TypeHints &types, nlohmann::json &params,
                      const std::vector<std::string> &path_options);
    // The options each command reads as a file name: live the file source's recording (only
    // when the file source plays), the element file and the VFO list; record the recording;
    // offline processing the element file.
    inline const std::vector<std::string> LIVE_PATH_OPTIONS = {"file_path", "tle_override", "multi_vfo"};
    inline const std::vector<std::string> RECORD_PATH_OPTIONS = {"file_path"};
    inline const std::vector<std::string> OFFLINE_PATH_OPTIONS = {"tle_override"};
    // Declares the options live and record read as numbers themselves (the sample rate, the
    // frequency, the time limit, the decimation, the ZIQ depth and the spectrum's): there a
    // number may be written "1E8" or "+5", and a text that is none is refused naming the
    // option. Every other option (a source's, a pipeline's) is typed by its text alone, so
    // "--file_path 1E5" names the file 1E5.
    void declare_own_numbers(corvane::cli::TypeHints &types);

    // Typed option readers for the commands' JSON parameters. A missing required option or a
    // value of the wrong type throws corvane_exception_t naming the option.
    bool has(const nlohmann::json &params, const std::string &key);
    std::string option_text(const nlohmann::json &params, const std::string &key, const std::string *fallback = nullptr);
    // What a number with a fraction given for a whole one becomes.
    enum class Fraction
    {
        Refused,
        CutDown, // to the whole number below
    };
    // A whole number >= 0 (31.0 and 1e3 are whole; a fraction is refused unless `fraction`
    // says otherwise); with `positive` also > 0.
    uint64_t option_unsigned(const nlohmann::json &params, const std::string &key, const uint64_t *fallback = nullptr, bool positive = false,
                             Fraction fraction = Fraction::Refused);
    // A required centre frequency in whole hertz. A fraction of a hertz is cut to the hertz
    // below rather than failing the run: a tuner is set in whole hertz, and a fraction of one
    // is nothing a receiver can tell apart.
    uint64_t option_frequency(const nlohmann::json &params, const std::string &key);
    // A time limit in whole seconds, 0 (also when not given) for none. A fraction is refused:
    // cut, 0.5 would become no limit at all.
    uint64_t option_seconds(const nlohmann::json &params, const std::string &key);
    int option_int(const nlohmann::json &params, const std::string &key, int fallback, int min, int max);
    bool option_bool(const nlohmann::json &params, const std::string &key, bool fallback);
    float option_float(const nlohmann::json &params, const std::string &key, float fallback);
    // The HTTP server address (a text, or a bare port number), normalised.
    std::string option_http_server(const nlohmann::json &params);

    // Opens the source named by "source" (and "source_id" when given): the last available
    // device that matches wins. Returns null, with the error logged, when none matches.
    // `chosen`, when given, receives the device's descriptor.
    std::shared_ptr<dsp::DSPSampleSource> open_source(const std::string &source, const std::string &source_id, bool has_source_id,
                                                      dsp::SourceDescriptor *chosen = nullptr);
    // Whether the running source can deliver no more samples (its recording could not be
    // read); says why, as the reason the run stops.
    bool source_failed(dsp::DSPSampleSource &source);

    // The web status spectrum: a splitter output "fft" feeding an FFT block whose latest
    // average is kept for the HTTP threads.
    class SpectrumChain
    {
    public:
        // Reads "fft_enable", "fft_size", "fft_rate", "fft_avgn" over the configuration's
        // web spectrum settings. Throws on values of the wrong type.
        explicit SpectrumChain(const nlohmann::json &params);
        ~SpectrumChain();

        bool enabled() const { return enable; }
        // Builds and starts the chain on `input`; returns the stream that continues the main
        // path (the splitter's main output).
        std::shared_ptr<dsp::stream<complex_t>> start(std::shared_ptr<dsp::stream<complex_t>> input, uint64_t samplerate);
        void stop();

        // The latest spectrum, fft_size values in dB (all at the scale's floor before the
        // first one), and the same drawn as a JPEG image.
        std::vector<float> latest();
        std::vector<uint8_t> jpeg();

    private:
        bool enable = true;
        int fft_size = 8192;
        int fft_rate = 30;
        float fft_avgn = 10;
        float scale_min = -110, scale_max = 0;
        bool running = false;
        std::shared_ptr<dsp::SplitterBlock> splitter;
        std::shared_ptr<dsp::FFTPanBlock> fft;
        std::shared_ptr<struct SpectrumState> state;
    };

    // JSON text of a status document: 4-blank indent, invalid UTF-8 replaced.
    std::string dump_status(const nlohmann::json &doc);
} // namespace legacy
