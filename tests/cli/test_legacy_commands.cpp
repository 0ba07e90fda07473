// Command lines of the tessary program's legacy commands, run as a user would: help for
// every command, the version, the device list, offline processing, and every mistake ending
// with one clear message and a non-zero status before any device starts.

#include "cli/legacy_support.h"
#include "legacy/legacy.h"
#include "support/error_text.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <regex>

using namespace test_legacy;

namespace
{
    struct CommandLineCase
    {
        std::string name;
        std::vector<std::string> args;
        int status;                          // NONZERO: any failure status
        std::vector<std::string> says;       // all of these appear
        std::vector<std::string> never = {}; // none of these appear
    };
    constexpr int NONZERO = -2;
    const std::string STARTED = "Start webserver"; // a sign that a command got past its checks

    class LegacyCommands : public ::testing::Test
    {
    protected:
        Installation inst;
        const std::string w = inst.work.path;
        std::string input = inst.work.file("input.cf32");
        const std::vector<std::string> file_source = {"--source", "file", "--file_path", input, "--baseband_type", "cf32",
                                                      "--samplerate", "100000", "--frequency", "1e8", "--timeout", "1"};
        void SetUp() override
        {
            writeCf32(input, makeCf32(5000, 3));
            std::ofstream(inst.work.file("a_file")) << "x";
            test_support::writeFile(w + "/bad_name.json", R"({"a": {"frequency": 1e8, "pipeline": "test_link"}, "../x": {"frequency": 1e8, "pipeline": "test_link"}})");
            test_support::writeFile(w + "/far.json", R"({"a": {"frequency": 1e8, "pipeline": "test_link"}, "b": {"frequency": 1.001e8, "pipeline": "test_link"}})");
            test_support::writeFile(w + "/no_pipeline.json", R"({"a": {"frequency": 1e8, "pipeline": "no_such_link"}})");
            test_support::writeFile(w + "/not_json.json", "{");
        }

        std::vector<std::string> with_source(std::vector<std::string> args) const
        {
            args.insert(args.end(), file_source.begin(), file_source.end());
            return args;
        }

        // Runs the command lines, several at a time as they are independent, and checks each
        // one's status and words.
        void expectTable(const std::vector<CommandLineCase> &cases)
        {
            const std::vector<ProgramResult> results = test_support::runTogether(cases.size(), [&](size_t i) { return inst.run(cases[i].args); });
            for (size_t i = 0; i < cases.size(); i++)
            {
                const CommandLineCase &c = cases[i];
                const ProgramResult &r = results[i];
                SCOPED_TRACE(c.name);
                if (c.status == NONZERO)
                    EXPECT_GT(r.status, 0) << r.output;
                else
                    EXPECT_EQ(r.status, c.status) << r.output;
                for (auto &text : c.says)
                    EXPECT_NE(r.output.find(text), std::string::npos) << "missing: " << text << "\n" << r.output;
                for (auto &text : c.never)
                    EXPECT_EQ(r.output.find(text), std::string::npos) << "unexpected: " << text << "\n" << r.output;
                // Never a crash or a hang ended by a signal.
                EXPECT_GE(r.status, 0);
            }
        }
    };
} // namespace

TEST_F(LegacyCommands, HelpAndInformation)
{
    expectTable({
        {"front end help lists legacy", {"--help"}, 0, {"legacy", "Run legacy command"}},
        {"legacy --help", {"legacy", "--help"}, 0, {"Live processing", "record processing", "SDR probe", "Exiting Tessary! Bye!"}},
        // Help ends through the core's shut-down like every command: a start-up update may
        // still be running on the scheduler's thread.
        {"legacy help", {"legacy", "help"}, 0, {"Live processing", "Usage: tessary legacy live", "autotrack feature", "Usage: tessary legacy autotrack autotrack_config.json", "Exiting Tessary! Bye!"},
         {"following link"}},
        {"live --help", {"legacy", "live", "--help"}, 0, {"Usage : tessary legacy live [pipeline_id]", "--http_server"}},
        {"record -h", {"legacy", "record", "-h"}, 0, {"Usage : tessary legacy record [output_baseband", "--timeout"}},
        {"offline --help", {"legacy", "test_link", "--help"}, 0, {"Usage : tessary legacy [pipeline_id] [input_level]"}},
        {"version", {"legacy", "version"}, 0, {"This is Tessary v"}, {"Done! Goodbye"}},
        {"--v", {"legacy", "--v"}, 0, {"This is Tessary v"}},
        {"sdr_probe", {"legacy", "sdr_probe"}, 0, {"Found devices (sources) :", "- File Source", "    - type : file", "Found devices (sinks) :", "Done! Goodbye"}},
    });
}

TEST_F(LegacyCommands, UnknownAndMissingWords)
{
    expectTable({
        {"unknown subcommand", {"nosuchcommand"}, NONZERO, {"nosuchcommand"}},
        {"legacy alone", {"legacy"}, 1, {"Please specify either live/record or pipeline name!"}},
        {"unknown legacy word", {"legacy", "nosuch"}, 1, {"Unknown legacy command or pipeline id : nosuch"}},
        {"capitalised command is a pipeline id", {"legacy", "Live", "baseband", input, w + "/o"}, 1, {"Fatal error running pipeline : Pipeline Live not found!"}},
        {"live too short", {"legacy", "live", "test_link"}, 1, {"Usage : tessary legacy live"}},
        {"record too short", {"legacy", "record", "x"}, 1, {"Usage : tessary legacy record"}},
        {"offline too short", {"legacy", "test_link", "baseband"}, 1, {"Usage : tessary legacy [pipeline_id]"}},
    });
}

// Missing, mistyped and contradictory options: refused before any device opens.
TEST_F(LegacyCommands, LiveOptionsRefusedBeforeAnyDeviceOpens)
{
    expectTable({
        {"live without samplerate", {"legacy", "live", "test_link", w + "/o", "--source", "file"}, 1, {"Error parsing arguments! Option --samplerate is required"}},
        {"live without source", {"legacy", "live", "test_link", w + "/o", "--samplerate", "1e5", "--frequency", "1"}, 1, {"Option --source is required"}},
        {"live negative samplerate", {"legacy", "live", "test_link", w + "/o", "--source", "file", "--samplerate", "-5", "--frequency", "1"}, 1, {"Option --samplerate is out of range"}},
        {"live text frequency", {"legacy", "live", "test_link", w + "/o", "--source", "file", "--samplerate", "1e5", "--frequency", "high"}, 1, {"Option --frequency must be followed by a number"}},
        // Cut to whole seconds, half a second would be no limit at all and one and a half one.
        {"live fractional timeout", {"legacy", "live", "test_link", w + "/o", "--samplerate", "1e5", "--frequency", "1", "--timeout", "1.5"}, 1,
         {"Option --timeout must be a whole number of seconds (0: no limit), not 1.5"}},
        {"record fractional timeout", {"legacy", "record", w + "/r", "--baseband_format", "cs16", "--samplerate", "1e5", "--frequency", "1", "--timeout", "0.5"}, 1,
         {"Option --timeout must be a whole number of seconds (0: no limit), not 0.5"}, {"Recording to"}},
        // A value joined by "=" is the option's: once passed over, the recording had no limit.
        {"record joined fractional timeout", {"legacy", "record", w + "/r", "--baseband_format", "cs16", "--samplerate", "1e5", "--frequency", "1", "--timeout=0.5"}, 1,
         {"Option --timeout must be a whole number of seconds (0: no limit), not 0.5"}, {"Recording to"}},
        // A fraction of a sample rate was cut before the source was opened, where the
        // pipeline's modules refuse it. (A fraction of a hertz is cut: see below.)
        {"live fractional samplerate", {"legacy", "live", "test_link", w + "/o", "--source", "file", "--samplerate", "100000.5", "--frequency", "1"}, 1,
         {"Option --samplerate must be a whole number, not 100000.5"}},
        {"client with multi_vfo", {"legacy", "live", "test_link", w + "/o", "--client", "--multi_vfo", "x.json"}, 1, {"Options --client and --multi_vfo cannot be combined"}},
        {"live bad http address", with_source({"legacy", "live", "test_link", w + "/o", "--http_server", "nowhere"}), 1, {"Invalid HTTP server address nowhere"}, {STARTED}},
        {"live bad fft_enable", with_source({"legacy", "live", "test_link", w + "/o", "--fft_enable", "maybe"}), 1, {"Option --fft_enable must be true or false"}},
        {"live unknown pipeline", with_source({"legacy", "live", "no_such_link", w + "/o"}), 1, {"Pipeline no_such_link does not exist!"}},
        {"live unknown source type", {"legacy", "live", "test_link", w + "/o", "--source", "nosdr", "--samplerate", "1e5", "--frequency", "1"}, 1, {"Could not find a handler for source type : nosdr!"}},
        {"live unknown source id", {"legacy", "live", "test_link", w + "/o", "--source", "file", "--source_id", "0001", "--samplerate", "1e5", "--frequency", "1"}, 1, {"Could not find a handler for source type : file!"}},
        {"live device fails to start", {"legacy", "live", "test_link", w + "/o", "--source", "file", "--file_path", w + "/none.cf32", "--samplerate", "1e5", "--frequency", "1"}, 1, {"Fatal error running pipeline/device : Invalid file path"}},
        {"vfo name leaves the folder", with_source({"legacy", "live", "test_link", w + "/v1", "--multi_vfo", w + "/bad_name.json"}), 1, {"Invalid VFO name \"../x\""}, {"Added VFO"}},
        {"vfo too far", with_source({"legacy", "live", "test_link", w + "/v2", "--multi_vfo", w + "/far.json"}), 1, {"Frequency shift for VFO b is outside of samplerate range!"}, {"Added VFO"}},
        {"vfo unknown pipeline", with_source({"legacy", "live", "test_link", w + "/v3", "--multi_vfo", w + "/no_pipeline.json"}), 1, {"Pipeline no_such_link not found!"}, {"Added VFO"}},
        {"vfo list not json", with_source({"legacy", "live", "test_link", w + "/v4", "--multi_vfo", w + "/not_json.json"}), 1, {"Error reading the VFO list!"}},
        {"vfo list missing", with_source({"legacy", "live", "test_link", w + "/v5", "--multi_vfo", w + "/none.json"}), 1, {"Error reading the VFO list!"}},
    });
    EXPECT_FALSE(fs::exists(w + "/v2/a")); // nothing of a later-refused VFO list was started
}

TEST_F(LegacyCommands, RecordAndOfflineOptionsRefusedBeforeAnyDeviceOpens)
{
    expectTable({
        {"record without format", with_source({"legacy", "record", w + "/r"}), 1, {"Error parsing arguments! baseband_format flag is required!"}, {"Recording to"}},
        {"record unknown format", with_source({"legacy", "record", w + "/r", "--baseband_format", "mp3"}), 1, {"Unknown baseband type mp3"}, {"Recording to"}},
        {"record cu8", with_source({"legacy", "record", w + "/r", "--baseband_format", "cu8"}), 1, {"Baseband format cu8 cannot be recorded"}},
        {"record fractional decimation", with_source({"legacy", "record", w + "/r", "--baseband_format", "cs16", "--decimation", "2.5"}), 1, {"Option --decimation must be a whole number of at least 1"}},
        {"record zero decimation", with_source({"legacy", "record", w + "/r", "--baseband_format", "cs16", "--decimation", "0"}), 1, {"Option --decimation must be a whole number of at least 1"}},
        {"record bad ziq depth", with_source({"legacy", "record", w + "/r", "--baseband_format", "ziq", "--ziq_depth", "12"}), 1, {"Option --ziq_depth must be 8, 16 or 32"}},
        {"record into a file's folder", with_source({"legacy", "record", w + "/a_file/r", "--baseband_format", "cs16"}), 1, {"a_file"}},
        {"offline missing input", {"legacy", "test_link", "baseband", w + "/none.cf32", w + "/o"}, 1, {"Fatal error running pipeline : "}},
        {"offline into a file", {"legacy", "test_link", "baseband", input, w + "/a_file"}, 1,
         {"Fatal error running pipeline : Output folder " + w + "/a_file is not a writable directory! (Not a directory)"}},
        {"offline tle_override number", {"legacy", "test_link", "baseband", input, w + "/o", "--tle_override", "5"}, 1, {"--tle_override must be followed by a file name"}},
    });
}

// A failure that leaves the command as an error still fails the process.
TEST_F(LegacyCommands, AFailureLeftAsTheCommandsErrorFailsTheProcess)
{
    // A port somebody else listens on.
    int busy_port = 0;
    int holder = test_support::listeningLoopbackSocket(&busy_port, 1);
    ASSERT_GE(holder, 0);
    const std::string busy = std::to_string(busy_port);
    expectTable({
        {"live output below a file", with_source({"legacy", "live", "test_link", w + "/a_file/sub"}), 1,
         {"Error running command : Output folder " + w + "/a_file/sub is not a writable directory! (Not a directory)"}},
        {"http port taken", with_source({"legacy", "record", w + "/busy", "--baseband_format", "cs16", "--http_server", busy}), 1, {"Could not start the HTTP server on 127.0.0.1:" + busy}},
    });
    close(holder);
}

TEST_F(LegacyCommands, WorkDone)
{
    // A port nobody listens on.
    const std::string free_port = std::to_string(test_support::freeLoopbackPort());
    expectTable({
        {"open http address warned", with_source({"legacy", "live", "test_link", w + "/open", "--http_server", "0.0.0.0:" + free_port}), 0, {"has no access control", "Timeout is over!"}},
        {"offline run", {"legacy", "test_link", "baseband", input, w + "/offline_out", "--samplerate", "100000"}, 0, {"Starting processing pipeline test_link...", "Done! Goodbye"}},
        {"record runs", with_source({"legacy", "record", w + "/sub/dir/rec", "--baseband_format", "cs8"}), 0, {"Timeout is over!", "Done! Goodbye"}},
    });
    EXPECT_TRUE(fs::exists(w + "/offline_out/test_link.copy"));
    EXPECT_TRUE(fs::exists(w + "/sub/dir/rec.cs8"));
}

// A centre frequency is set in whole hertz: a fraction of one is cut to the hertz below, for
// record and live alike, and the run goes on. A sample rate keeps refusing a fraction, and
// whatever is no frequency at all still ends the run with the reason before a device opens.
TEST(LegacyOptions, AFrequencyIsCutToTheWholeHertzBelow)
{
    struct Case
    {
        nlohmann::json value;
        std::optional<uint64_t> hertz; // empty: refused
        std::string refusal = "";
    };
    const Case cases[] = {
        {100000000.5, 100000000},
        {100000000.9, 100000000}, // cut, not rounded
        {1701.3e6, 1701300000},
        {0.5, 0},
        {1e8, 100000000},
        {100000000, 100000000},
        {(uint64_t)10000000000000000000ULL, 10000000000000000000ULL},
        {1.7e19, 17000000000000000000ULL},
        {-0.0, 0},
        // An unsigned frequency: below 0 there is no hertz to cut to.
        {-5.5, std::nullopt, "Option --frequency is out of range (-5.5)"},
        {-0.5, std::nullopt, "Option --frequency is out of range (-0.5)"},
        {-1, std::nullopt, "Option --frequency is out of range (-1)"},
        {1e30, std::nullopt, "Option --frequency is out of range (1e+30)"},
        {(uint64_t)18446744073709551615ULL, std::nullopt, "Option --frequency is out of range (18446744073709551615)"},
        {"abc", std::nullopt, "Option --frequency must be followed by a number"},
        {true, std::nullopt, "Option --frequency must be followed by a number"},
        {nullptr, std::nullopt, "Option --frequency must be followed by a number"},
        {nlohmann::json::array({1e8}), std::nullopt, "Option --frequency must be followed by a number"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.value.dump());
        const nlohmann::json params = {{"frequency", c.value}};
        if (c.hertz)
            EXPECT_EQ(legacy::option_frequency(params, "frequency"), *c.hertz);
        else
            EXPECT_EQ(test_support::error_of([&] { legacy::option_frequency(params, "frequency"); }), c.refusal);
    }
    EXPECT_EQ(test_support::error_of([] { legacy::option_frequency(nlohmann::json::object(), "frequency"); }), "Option --frequency is required");
    // The other whole numbers still refuse a fraction.
    EXPECT_EQ(test_support::error_of([] { legacy::option_unsigned({{"samplerate", 100000.5}}, "samplerate", nullptr, true); }),
              "Option --samplerate must be a whole number, not 100000.5");
    EXPECT_EQ(test_support::error_of([] { legacy::option_seconds({{"timeout", 1.5}}, "timeout"); }),
              "Option --timeout must be a whole number of seconds (0: no limit), not 1.5");
}

// The same through the program: record and live run on with a frequency given to a fraction
// of a hertz, and a VFO's shift shows the source tuned to the hertz below (a shift of 0 from a
// VFO on that hertz, not 0.5 or 1 from a value kept or rounded).
TEST_F(LegacyCommands, AFrequencyWithAFractionOfAHertzTunesToTheHertzBelow)
{
    test_support::writeFile(w + "/vfo.json", R"({"a": {"frequency": 100000000, "pipeline": "test_link"}})");
    auto source = [&](std::vector<std::string> args, const std::string &frequency)
    {
        const std::vector<std::string> more = {"--source", "file", "--file_path", input, "--baseband_type", "cf32",
                                               "--samplerate", "100000", "--timeout", "1", "--frequency", frequency};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const std::string done = "Timeout is over!", refused = "Error parsing arguments! ";
    int n = 0;
    auto vfo = [&](const std::string &frequency) { return source({"legacy", "live", "test_link", w + "/v" + std::to_string(n++), "--multi_vfo", w + "/vfo.json"}, frequency); };
    expectTable({
        {"record", source({"legacy", "record", w + "/rec", "--baseband_format", "cs16"}, "100000000.5"), 0, {done}, {"whole number"}},
        {"live", source({"legacy", "live", "test_link", w + "/live"}, "100000000.5"), 0, {done}, {"whole number"}},
        {"live joined", {"legacy", "live", "test_link", w + "/joined", "--source", "file", "--file_path", input, "--baseband_type", "cf32", "--samplerate", "100000",
                          "--timeout", "1", "--frequency=100000000.5"}, 0, {done}, {"whole number"}},
        {"vfo half", vfo("100000000.5"), 0, {"Added VFO for a at 0.000000", done}},
        {"vfo nine tenths", vfo("100000000.9"), 0, {"Added VFO for a at 0.000000", done}},
        {"vfo a hertz above", vfo("100000001.9"), 0, {"Added VFO for a at 1.000000", done}},
        {"vfo exponent", vfo("1e8"), 0, {"Added VFO for a at 0.000000", done}},
        {"vfo upper-case exponent", vfo("1E8"), 0, {"Added VFO for a at 0.000000", done}},
        {"vfo signed exponent", vfo("1e+8"), 0, {"Added VFO for a at 0.000000", done}},
        {"record upper-case exponent", source({"legacy", "record", w + "/upper", "--baseband_format", "cs16"}, "1E8"), 0, {done}},
        {"vfo whole", vfo("100000000"), 0, {"Added VFO for a at 0.000000", done}},
        // What is no frequency stops the run before any device opens.
        {"negative", vfo("-5.5"), 1, {refused + "Option --frequency is out of range (-5.5)"}, {"Added VFO"}},
        {"beyond 64 bits", vfo("1e30"), 1, {refused + "Option --frequency is out of range (1e+30)"}, {"Added VFO"}},
        {"huge", vfo("999999999999999999999999"), 1, {refused + "Option --frequency is out of range (1e+24)"}, {"Added VFO"}},
        {"text", vfo("abc"), 1, {refused + "Option --frequency must be followed by a number"}, {"Added VFO"}},
        {"boolean", vfo("true"), 1, {refused + "Option --frequency must be followed by a number"}, {"Added VFO"}},
        {"null", vfo("null"), 1, {refused + "Option --frequency must be followed by a number"}, {"Added VFO"}},
        {"nan", vfo("nan"), 1, {refused + "Option --frequency must be followed by a number"}, {"Added VFO"}},
        {"record negative", source({"legacy", "record", w + "/neg", "--baseband_format", "cs16"}, "-5.5"), 1,
         {refused + "Option --frequency is out of range (-5.5)"}, {"Recording to"}},
    });
    EXPECT_GT(fs::file_size(w + "/rec.cs16"), 0u);
    EXPECT_TRUE(fs::exists(w + "/upper.cs16") && fs::file_size(w + "/upper.cs16") > 0);
    EXPECT_FALSE(fs::exists(w + "/neg.cs16"));
}

// A source's option is typed by its text alone: "1E5" and "+5" are no numbers there, so they
// name files. The command's own numbers still take those forms ("--samplerate 1E5",
// "--frequency +1e8"), whole ones written with a point too ("--decimation 2.0"), and a text
// that is no number is refused naming the option.
TEST_F(LegacyCommands, ASourcesOptionIsTypedByItsTextAlone)
{
    for (const char *name : {"1E5", "+5"})
        writeCf32(w + "/" + name, makeCf32(5000, 3));
    auto on = [&](std::vector<std::string> args, const std::string &file, const std::string &samplerate) {
        const std::vector<std::string> more = {"--source", "file", "--file_path", file, "--baseband_type", "cf32", "--samplerate", samplerate,
                                               "--frequency", "+1e8", "--timeout", "1"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const std::string done = "Timeout is over!", refused = "Error parsing arguments! ";
    expectTable({
        {"live, file 1E5", on({"legacy", "live", "test_link", w + "/l1"}, "1E5", "1E5"), 0, {done}, {"Invalid file path"}},
        {"live, file +5", on({"legacy", "live", "test_link", w + "/l2"}, "+5", "100000"), 0, {done}, {"Invalid file path"}},
        {"record, file 1E5", on({"legacy", "record", w + "/r1", "--baseband_format", "cs16"}, "1E5", "1e5"), 0, {done}, {"Invalid file path"}},
        {"record, file +5", on({"legacy", "record", w + "/r2", "--baseband_format", "cs16", "--decimation", "2.0"}, "+5", "+1E5"), 0, {done},
         {"Invalid file path", "decimation"}},
        {"live, rate no number", on({"legacy", "live", "test_link", w + "/l3"}, "1E5", "1E5x"), 1, {refused + "Option --samplerate must be followed by a number"}},
        {"record, rate no number", on({"legacy", "record", w + "/r3", "--baseband_format", "cs16"}, "+5", "0x10"), 1,
         {refused + "Option --samplerate must be followed by a number"}, {"Recording to"}},
    });
    EXPECT_GT(fs::file_size(w + "/r1.cs16"), 0u);
    EXPECT_GT(fs::file_size(w + "/r2.cs16"), 0u);
}

// A file name typed as a number ("2.0", "1e5", "007", "-0") is read as one, as any option's
// value is; --file_path then names no file, and the run is refused before any device opens,
// saying which option, what was typed, what it was read as, and how to name that file:
// "./1e5" names it, and plays. The element file and the VFO list are named the same way.
TEST_F(LegacyCommands, AFileNameReadAsANumberIsRefusedSayingWhatWasRead)
{
    struct Typed
    {
        std::string text, read;
    };
    const std::vector<Typed> typed = {{"2.0", "2"}, {"1e5", "100000"}, {"007", "7"}, {"-0", "0"}};
    auto run_on = [&](std::vector<std::string> args, const std::string &file) {
        const std::vector<std::string> more = {"--source", "file", "--file_path", file, "--baseband_type", "cf32", "--samplerate", "100000",
                                               "--frequency", "1e8", "--timeout", "1"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    auto refusal = [](const std::string &option, const Typed &t) {
        return "Error parsing arguments! Option --" + option + " must be followed by a file name: " + t.text + " was read as the number " + t.read +
               "; a file of that name is given as ./" + t.text;
    };
    std::vector<CommandLineCase> cases;
    for (size_t i = 0; i < typed.size(); i++)
    {
        const Typed &t = typed[i];
        const std::string n = std::to_string(i);
        writeCf32(w + "/" + t.text, makeCf32(5000, 3));
        cases.push_back({"live, " + t.text, run_on({"legacy", "live", "test_link", w + "/live_" + n}, t.text), 1, {refusal("file_path", t)},
                         {"Invalid file path", STARTED}});
        cases.push_back({"record, " + t.text, run_on({"legacy", "record", w + "/rec_" + n, "--baseband_format", "cs16"}, t.text), 1, {refusal("file_path", t)},
                         {"Recording to"}});
        cases.push_back({"live, ./" + t.text, run_on({"legacy", "live", "test_link", w + "/named_" + n}, "./" + t.text), 0, {"Timeout is over!"},
                         {"Invalid file path", "must be followed by a file name"}});
    }
    cases.push_back({"element file", run_on({"legacy", "live", "test_link", w + "/tle", "--tle_override", "1e5"}, input), 1,
                     {refusal("tle_override", typed[1])}, {STARTED}});
    cases.push_back({"VFO list", run_on({"legacy", "live", "test_link", w + "/vfo", "--multi_vfo", "007"}, input), 1, {refusal("multi_vfo", typed[2])},
                     {"Added VFO"}});
    // "true" and "false" are read as truth values, and named the same way.
    cases.push_back({"file given as true", run_on({"legacy", "live", "test_link", w + "/truth"}, "true"), 1,
                     {"Error parsing arguments! Option --file_path must be followed by a file name: true was read as the value true; a file of that name is given as ./true"}});
    expectTable(cases);
    for (size_t i = 0; i < typed.size(); i++)
        EXPECT_FALSE(fs::exists(w + "/rec_" + std::to_string(i) + ".cs16")) << typed[i].text;
}

// Where a help text names a pipeline, as an example or in a sample command, it names one that
// ships; and the list of pipelines says what each is for.
TEST(HelpTexts, NameOnlyShippedPipelinesAndDescribeEach)
{
    // The shipped pipelines, id and name, from the files the program reads them from.
    std::map<std::string, std::string> shipped;
    for (auto &entry : fs::directory_iterator(std::string(TESSARY_SOURCE_DIR) + "/resources/pipelines"))
        if (entry.path().filename().string().find(".json") != std::string::npos && entry.path().filename().string().find(".json.inc") == std::string::npos)
        {
            nlohmann::json file = nlohmann::json::parse(test_support::readFile(entry.path().string()), nullptr, true, true);
            for (auto &[id, description] : file.items())
                shipped[id] = description.value("name", "");
        }
    ASSERT_FALSE(shipped.empty());
    const std::string some = shipped.begin()->first;

    TempDir home;
    auto help = [&](std::vector<std::string> args) {
        args.insert(args.begin(), TESSARY_CLI_BINARY);
        return test_support::runProgram(args, {{"HOME", home.path}}).output;
    };
    std::string texts;
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"--help"}, {"pipeline", "--help"}, {"pipeline", some, "--help"}, {"module", "--help"}, {"legacy", "help"},
             {"legacy", "live", "--help"}, {"legacy", "record", "--help"}, {"legacy", "autotrack", "--help"}, {"legacy", "autotrack"},
             {"legacy", some, "--help"}, {"legacy", some}})
        texts += help(args);

    // A word with an underscore where a command line takes a pipeline id.
    const std::regex named(R"((?:legacy live|legacy|pipeline) ([a-z][a-z0-9]*_[a-z0-9_]+))");
    int named_count = 0;
    for (std::sregex_iterator it(texts.begin(), texts.end(), named), end; it != end; ++it, named_count++)
        EXPECT_TRUE(shipped.count((*it)[1]) || (*it)[1] == "sdr_probe") << "names no shipped pipeline: " << (*it)[0];
    EXPECT_GT(named_count, 0) << texts;
    EXPECT_EQ(texts.find("metop"), std::string::npos) << texts;

    // `pipeline --help` lists every pipeline with its name beside it.
    std::istringstream list(help({"pipeline", "--help"}));
    std::map<std::string, std::string> listed;
    for (std::string line; std::getline(list, line);)
    {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (shipped.count(first))
            listed[first] = line;
    }
    for (auto &[id, name] : shipped)
    {
        ASSERT_TRUE(listed.count(id)) << id;
        EXPECT_NE(listed[id].find(name), std::string::npos) << listed[id];
    }
}
