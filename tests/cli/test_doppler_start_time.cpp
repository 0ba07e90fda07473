// Doppler correction of a recording follows the satellite from the moment the recording
// started: a run that cannot tell that moment is refused with how to give it, instead of
// going on uncorrected and ending as a success.

#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using test_support::ProgramResult;
using test_support::runProgram;
using test_support::TempDir;

TEST(DopplerStartTime, ARecordingWithoutItsStartIsRefused)
{
    TempDir home;
    const std::string demo = std::string(TESSARY_SOURCE_DIR) + "/resources/recordings/ccsds_qpsk_demo.wav";
    // The recorder's own naming carries the start; the header still gives rate and format.
    const std::string named = home.path + "/2024-05-01_10-20-30_1000000SPS_2245000000Hz.wav";
    fs::create_symlink(demo, named);

    struct Case
    {
        const char *name;
        std::vector<std::string> args;
        const char *says;
    };
    const std::string out = home.path + "/out";
    fs::create_directories(out);
    auto pipeline = [&](const std::string &input, std::vector<std::string> extra) {
        std::vector<std::string> args = {"pipeline", "ccsds_qpsk_generic", "baseband", input, out, "--enable_doppler", "--satellite_frequency=2245e6",
                                         "--satellite_norad=25544"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // The module command reads neither header nor name: it is told the rate and format.
    auto module = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"module", "psk_demod", demo, out + "/demod", "--samplerate", "1000000", "--baseband_format", "wav",
                                         "--constellation", "qpsk", "--symbolrate", "250000", "--rrc_alpha", "0.35", "--pll_bw", "0.003",
                                         "--enable_doppler", "--satellite_frequency=2245e6", "--satellite_norad=25544"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // With a start time the run goes past the check, to the orbital elements this empty home
    // does not hold. -1, the value the help shows, gives no time.
    const char *refused = "Doppler correction needs the time the recording started: give it with --start_timestamp";
    const char *no_elements = "No orbital elements of NORAD 25544";
    const std::vector<Case> cases = {
        {"no start anywhere", pipeline(demo, {}), refused},
        {"start given", pipeline(demo, {"--start_timestamp=1714558830"}), no_elements},
        {"start in the file name", pipeline(named, {}), no_elements},
        {"start -1", pipeline(demo, {"--start_timestamp", "-1"}), refused},
        {"start -1 beside the start in the file name", pipeline(named, {"--start_timestamp=-1"}), no_elements},
        {"module, no start", module({}), refused},
        {"module, start -1", module({"--start_timestamp", "-1"}), refused},
        {"module, start given", module({"--start_timestamp", "1714558830"}), no_elements},
    };
    // All at once: each is refused before it writes anything.
    const std::vector<ProgramResult> results = test_support::runTogether(cases.size(), [&](size_t i) {
        std::vector<std::string> args = cases[i].args;
        args.insert(args.begin(), TESSARY_CLI_BINARY);
        return runProgram(args, {{"HOME", home.path}});
    });
    for (size_t i = 0; i < cases.size(); i++)
    {
        const Case &c = cases[i];
        const ProgramResult &r = results[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(out + "/ccsds_qpsk_generic.cadu") && fs::file_size(out + "/ccsds_qpsk_generic.cadu") > 0) << "frames from a refused run";
        EXPECT_FALSE(fs::exists(out + "/demod.soft") && fs::file_size(out + "/demod.soft") > 0) << "symbols from a refused run";
    }
}
