// A strong, clean link must decode whole through the shipped pipeline whatever usual carrier
// loop bandwidth it is given. On a short recording the carrier loop is still pulling in while
// the decoder makes its first phase search, so that search can lock on a wrong carrier phase
// or symbol alignment; on a strong signal such a wrong candidate measures about 0.31-0.34, and
// a lock threshold above that (0.35 once) kept the wrong lock to the end of the file: not one
// frame came out.

#include "demod/shipped_pipeline.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace
{
    constexpr int FRAMES = 12;

    struct StrongLink
    {
        int symbolrate;
        int seed;
    };
} // namespace

TEST(StrongLink, DecodesEveryFrameAtUsualLoopBandwidths)
{
    // Es/N0 12 dB, the generator's +2.5 kHz carrier, 1 MS/s; seeds where the lock threshold
    // of 0.35 lost every frame at one bandwidth or more.
    const std::vector<StrongLink> links = {{200000, 11}, {250000, 14}, {400000, 11}};
    // Below 0.0025 the loop needs more than this recording's 24576-symbol lead to pull in 2.5 kHz.
    const std::vector<double> bandwidths = {0.0025, 0.003, 0.0035, 0.004};

    test_support::TempDir dir;
    for (const StrongLink &link : links)
    {
        const std::string name = "link_" + std::to_string(link.symbolrate);
        test_support::ProgramResult made = test_support::runProgram(
            {"/usr/bin/python3", shipped_pipeline::RECORDINGS + "/make_ccsds_qpsk_recording.py", "--frames", std::to_string(FRAMES), "--symbolrate",
             std::to_string(link.symbolrate), "--esn0", "12", "--seed", std::to_string(link.seed), "--out", dir.path, "--name", name});
        ASSERT_EQ(made.status, 0) << made.output;
        for (double bw : bandwidths)
        {
            const nlohmann::json given = {{"symbolrate", link.symbolrate}, {"pll_bw", bw}};
            EXPECT_EQ(shipped_pipeline::framesRecovered(dir, name, given, FRAMES), FRAMES)
                << link.symbolrate << " Bd, seed " << link.seed << ", pll_bw " << bw;
        }
    }
}
