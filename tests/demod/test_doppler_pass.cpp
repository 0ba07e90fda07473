// The Doppler path from end to end: a weak QPSK link recorded during a simulated satellite
// pass (the carrier shifted by what python3-skyfield computes from a two-line element set,
// resources/recordings/make_ccsds_pass_recording.py) goes through the shipped pipeline's own
// demodulator and decoder steps with Doppler correction, and must give the frames the same
// link gives without any Doppler.

#include "db/elements/kepler_utils.h"
#include "demod/shipped_pipeline.h"
#include "support/error_text.h"
#include "support/files.h"
#include "support/kepler_database.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace
{
    constexpr int FRAMES = 24;

    int framesRecovered(const test_support::TempDir &dir, const std::string &name, nlohmann::json given)
    {
        return shipped_pipeline::framesRecovered(dir, name, std::move(given), FRAMES);
    }

    void makeRecording(const test_support::TempDir &dir, const std::vector<std::string> &extra)
    {
        std::vector<std::string> argv = {"/usr/bin/python3", shipped_pipeline::RECORDINGS + "/make_ccsds_pass_recording.py", "--out", dir.path, "--frames",
                                         std::to_string(FRAMES), "--esn0", "3"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        test_support::ProgramResult r = test_support::runProgram(argv);
        ASSERT_EQ(r.status, 0) << r.output;
    }
} // namespace

TEST(DopplerPass, WeakPassDecodesAsTheSameLinkWithoutDoppler)
{
    test_support::TempDir dir;
    makeRecording(dir, {"--name", "pass"});
    makeRecording(dir, {"--name", "still", "--no-doppler"});
    if (HasFatalFailure())
        return;
    nlohmann::json pass = nlohmann::json::parse(test_support::readFile(dir.file("pass.json")));
    ASSERT_GT(pass["doppler_first_hz"].get<double>(), 20000.0); // far outside what a narrow loop pulls in

    // The satellite's elements as the element database holds them.
    test_support::KeplerDatabase db;
    db.openDatabase(dir.file("db.sqlite"), false);
    corvane::TLE tle;
    tle.norad = pass["satellite_norad"].get<int>();
    tle.line1 = pass["tle"][0].get<std::string>();
    tle.line2 = pass["tle"][1].get<std::string>();
    corvane::KeplerData kd;
    ASSERT_TRUE(corvane::tleToKepler(tle, kd));
    ASSERT_TRUE(db.keplers->putKepler(kd));
    auto saved = corvane::db_keplers;
    corvane::db_keplers = db.keplers;

    // A weak link: the loop narrowed as for a known carrier, the link's rate and roll-off.
    const nlohmann::json link = {{"symbolrate", 250000}, {"rrc_alpha", 0.35}, {"pll_bw", 0.0005}};
    nlohmann::json corrected = link;
    for (const char *key : {"satellite_frequency", "satellite_norad", "qth_lon", "qth_lat", "qth_alt", "start_timestamp"})
        corrected[key] = pass[key];
    corrected["enable_doppler"] = true;

    const int still = framesRecovered(dir, "still", link);
    const int with_correction = framesRecovered(dir, "pass", corrected);
    const int without_correction = framesRecovered(dir, "pass", link);
    corvane::db_keplers = saved;

    EXPECT_GE(still, FRAMES - 2);
    EXPECT_GE(with_correction, still);
    // Without the correction the narrow loop never finds the carrier.
    EXPECT_LE(without_correction, FRAMES / 4);
}

TEST(DopplerPass, SetUpRefusesWhatCannotCorrect)
{
    // A zero frequency (an editor's empty field) and a satellite without elements would each
    // run without a correction while the run says it corrects.
    test_support::TempDir dir;
    test_support::KeplerDatabase db;
    db.openDatabase(dir.file("db.sqlite"), false);
    auto saved = corvane::db_keplers;
    corvane::db_keplers = db.keplers;
    auto initWith = [&](nlohmann::json changes) {
        nlohmann::json p = {{"samplerate", 100000}, {"symbolrate", 25000}, {"baseband_format", "cs16"}, {"constellation", "qpsk"},
                            {"rrc_alpha", 0.35}, {"pll_bw", 0.005}, {"enable_doppler", true}, {"satellite_frequency", 2245e6},
                            {"satellite_norad", 25544}, {"qth_lon", 2.35}, {"qth_lat", 48.86}, {"qth_alt", 35}, {"start_timestamp", 1.7e9}};
        p.update(changes);
        return test_support::error_of([&] {
            corvane::pipeline::demod::PSKDemodModule m(std::string(TESSARY_TEST_DATA_DIR) + "/demod/qpsk_cc_6db.cs16", dir.file("out"), p);
            m.setInputType(corvane::pipeline::MODULE_DATA_FILE);
            m.init();
        });
    };
    EXPECT_EQ(initWith({{"satellite_frequency", 0}}), "Satellite Frequency is required for doppler correction!");
    EXPECT_EQ(initWith({{"satellite_norad", 25544}}),
              "No orbital elements of NORAD 25544 in the database: doppler correction needs them (add the satellite to the elements to fetch)");
    corvane::db_keplers = saved;
}
