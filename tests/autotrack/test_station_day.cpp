// A whole day of the station in a few seconds: the scheduler runs on a clock the test moves
// from pass to pass while the built-in file source plays the recording of the CCSDS link in
// real time. Every pass is recorded, decoded live and finished offline; the first finds no
// recording to play and is skipped without harm; overlapping passes follow each other. And a
// pass's recording begins with the first sample of the device started for it.

#include "station_fixture.h"

#include "common/dsp/io/input_file_params.h"
#include "common/dsp/io/recording_names.h"
#include "support/loopback_server.h"

#include <iostream>

using namespace station_test;

namespace
{
    class StationDay : public ::testing::Test
    {
    protected:
        Elements elements;
        TempDir dir;
        tracking_test::FakeClock clock;
        void SetUp() override { loadStationPipelines(); }

        // Until the live decoder of the pass under way has `frames` frames.
        bool waitForFrames(AutoTrackApp &app, uint64_t frames, double seconds)
        {
            return waitFor(
                [&] {
                    nlohmann::json doc = nlohmann::json::parse(app.status_document());
                    nlohmann::json stats = doc.value("live_pipeline", nlohmann::json::object());
                    return stats.contains("ccsds_conv_concat_decoder") && stats["ccsds_conv_concat_decoder"].value("frames", uint64_t{0}) >= frames;
                },
                seconds);
        }

        // Until the recording of the pass under way holds `bytes` of samples.
        bool waitForRecorded(AutoTrackApp &app, uint64_t bytes)
        {
            return waitFor([&] {
                nlohmann::json doc = nlohmann::json::parse(app.status_document());
                return doc.contains("recording") && doc["recording"].value("written_size", (uint64_t)0) >= bytes;
            });
        }
    };

    // Decodes a recording offline as a user would, from its own header or name.
    std::vector<std::string> decodeOffline(const std::string &recording, const std::string &out, nlohmann::json params)
    {
        try_get_params_from_input_file(params, recording);
        fs::create_directories(out);
        corvane::pipeline::Pipeline p = corvane::pipeline::getPipelineFromID("ccsds_qpsk_generic");
        p.run(recording, out, params, "baseband", false);
        auto files = filesEndingWith(out, ".cadu");
        return files.empty() ? std::vector<std::string>() : readCadus(files[0]);
    }
} // namespace

TEST_F(StationDay, EveryPassOfADayIsRecordedDecodedAndFinished)
{
    tracking_test::Rotctld rotctld;
    const bool have_rotator = tracking_test::haveRotctld() && rotctld.start();
    if (!have_rotator)
        std::cout << "rotctld (libhamlib-utils) not found: the rotator is not checked\n";

    // A second satellite 3 degrees behind the ISS on its orbit: each of its passes overlaps one
    // of the ISS, ends some 45 s later and is taken once the ISS has set.
    elements.addShifted(90001, 0, -3.0, "TRAILER <i>");
    const std::string out = dir.file("station");
    const std::string radio = dir.file("radio.wav"); // not there yet
    nlohmann::json cfg = baseConfig(radio, 137100000, out, elements.paris);
    cfg["tracked_objects"] = {{{"norad", Elements::ISS}, {"downlinks", {downlink(137100000, true, true, "wav")}}},
                              {{"norad", 90001}, {"downlinks", {downlink(137900000, true, true, "cs8")}}}};
    cfg["tracking"]["autotrack_cfg"] = {{"stop_sdr_when_idle", true}};
    if (have_rotator)
        cfg["tracking"]["rotator_cfg"] = {{"address", "127.0.0.1"}, {"port", rotctld.port}};
    cfg["finish_processing"] = true;
    const int port = test_support::freeLoopbackPort();
    cfg["http_server"] = "127.0.0.1:" + std::to_string(port);

    clock.now = elements.paris.start;
    const double day_end = clock.now + 86400;
    test_support::LogCapture log;
    PassJournal journal;
    auto app = std::make_unique<AutoTrackApp>(cfg, cfg["parameters"], out, clock.fn());
    EXPECT_FALSE(app->device_started()) << "the device waits for the first pass";

    int passes = 0, recorded = 0;
    bool status_checked = false, rotator_checked = false;
    while (true)
    {
        std::vector<corvane::SatellitePass> selected = app->scheduler().getSelectedPasses();
        auto next = std::find_if(selected.begin(), selected.end(), [&](const corvane::SatellitePass &p) { return p.los_time >= clock.now; });
        if (next == selected.end() || next->aos_time > day_end)
            break;
        const corvane::SatellitePass pass = *next;
        SCOPED_TRACE("pass " + std::to_string(passes) + " of NORAD " + std::to_string(pass.norad));
        const size_t aos_before = journal.aosCount(), los_before = journal.losCount();
        clock.now = std::max(clock.now.load(), std::min(pass.aos_time + 20, (pass.aos_time + pass.los_time) / 2));
        ASSERT_TRUE(waitFor([&] { return journal.aosCount() > aos_before; }));

        if (passes == 0)
        {
            // No recording to play yet: the pass is lost, the station is not.
            ASSERT_TRUE(waitFor([&] { return log.all().find("Could not start recorder/processor since the source could not be started!") != std::string::npos; }));
            EXPECT_FALSE(app->recording());
            EXPECT_FALSE(app->device_started());
            fs::copy_file(demoWav(), radio);
        }
        else
        {
            ASSERT_TRUE(waitFor([&] { return app->recording() && app->processing(); })) << log.all();
            ASSERT_TRUE(waitForFrames(*app, 8, 20)) << log.all();
            // The replays below need several frames recorded. The recording starts after the
            // live decoder and, under load, may lag it by more than a frame: a quarter of a
            // second at 1 MS/s holds ten frames (4 bytes a sample in WAV, 2 in cs8).
            ASSERT_TRUE(waitForRecorded(*app, pass.norad == Elements::ISS ? 1000000 : 500000)) << app->status_document();
            recorded++;
            if (!status_checked)
            {
                test_legacy::HttpReply api = test_legacy::httpGet(port, "/api");
                ASSERT_EQ(api.status, 200);
                ASSERT_TRUE(test_legacy::validJson(api.body)) << api.body;
                nlohmann::json doc = nlohmann::json::parse(api.body);
                EXPECT_EQ(doc["frequency"], pass.norad == Elements::ISS ? 137100000u : 137900000u);
                EXPECT_GT(doc["recording"]["written_size"].get<uint64_t>(), 0u);
                EXPECT_TRUE(doc["live_pipeline"].contains("ccsds_conv_concat_decoder")) << doc.dump();
                const std::string name = doc["object_tracker"]["object_name"].get<std::string>();
                ASSERT_NE(name.find('<'), std::string::npos) << name;
                std::string fragment = test_legacy::httpGet(port, "/status").body;
                EXPECT_NE(fragment.find(webserver::html_escape(name)), std::string::npos) << fragment;
                EXPECT_EQ(fragment.find(name), std::string::npos) << "unescaped: " << fragment;
                EXPECT_NE(fragment.find("Started: <span class=\"fakeinput\">YES"), std::string::npos);
                EXPECT_EQ(test_legacy::jpegInfo(test_legacy::httpGet(port, "/polarplot.jpeg").body), "JPEG 256 256");
                EXPECT_EQ(test_legacy::jpegInfo(test_legacy::httpGet(port, "/schedule.jpeg").body).substr(0, 9), "JPEG 512 ");
                status_checked = true;
            }
            if (have_rotator && !rotator_checked)
            {
                // The tracker points the rotator at the satellite, and rotctld moves.
                EXPECT_TRUE(waitFor(
                    [&] {
                        nlohmann::json st = app->tracker().getStatus();
                        double az = st["rot_current_pos"]["az"], el = st["rot_current_pos"]["el"];
                        double req_az = st["rot_current_req_pos"]["az"], sat_az = st["sat_current_pos"]["az"];
                        return st["rotator_engaged"] == true && std::fabs(req_az - sat_az) < 1.0 && std::fabs(az) + std::fabs(el) > 0.5;
                    },
                    10))
                    << app->tracker().getStatus().dump();
                rotator_checked = true;
            }
        }

        clock.now = pass.los_time + 1;
        ASSERT_TRUE(waitFor([&] { return journal.losCount() > los_before; }));
        ASSERT_TRUE(waitFor([&] { return !app->recording() && !app->processing() && !app->device_started(); })) << log.all();
        passes++;
    }
    app.reset();

    // Passes of both satellites, each after the other.
    std::vector<corvane::SatellitePass> announced = journal.aosList();
    EXPECT_GE(passes, 10);
    EXPECT_EQ((int)announced.size(), passes);
    EXPECT_TRUE(std::any_of(announced.begin(), announced.end(), [](auto &p) { return p.norad == 90001; }));
    EXPECT_TRUE(std::any_of(announced.begin(), announced.end(), [](auto &p) { return p.norad == Elements::ISS; }));

    // One recording per pass taken, complete; the ISS's as WAV, the other's as cs8.
    std::vector<std::string> wavs = filesEndingWith(out, ".wav"), cs8s = filesEndingWith(out, ".cs8");
    EXPECT_EQ((int)(wavs.size() + cs8s.size()), recorded);
    for (auto &w : wavs)
        EXPECT_TRUE(completeWav(w, 1000000));
    for (auto &c : cs8s)
        EXPECT_EQ(fs::file_size(c) % 2, 0u) << c;
    for (auto &f : wavs)
        EXPECT_NE(f.find("SPS_137100000Hz"), std::string::npos) << f;

    // One live folder per pass taken: every frame decoded live, in order, and the offline
    // step's copy of them.
    const std::vector<std::string> sent = readCadus(demoCadu());
    std::vector<std::string> live = filesEndingWith(out, std::string(STATION_PIPELINE) + ".cadu");
    EXPECT_EQ((int)live.size(), recorded);
    for (auto &f : live)
    {
        SCOPED_TRACE(f);
        std::vector<std::string> frames = readCadus(f);
        EXPECT_GE(frames.size(), 8u);
        EXPECT_TRUE(framesInSequence(frames, sent, test_support::PULL_IN_FRAMES));
        std::string copy = f.substr(0, f.size() - 5) + ".copy";
        EXPECT_EQ(test_support::readFile(copy), test_support::readFile(f)) << "finishing";
    }
    EXPECT_EQ(test_support::countOccurrences(log.all(), "Pipeline Processing Done!"), recorded);

    // The recordings play back through the pipeline afterwards.
    ASSERT_FALSE(wavs.empty());
    std::vector<std::string> again = decodeOffline(wavs.front(), dir.file("replay_wav"), nlohmann::json::object());
    EXPECT_GE(again.size(), 4u);
    EXPECT_TRUE(framesInSequence(again, sent, test_support::PULL_IN_FRAMES));
    ASSERT_FALSE(cs8s.empty());
    again = decodeOffline(cs8s.front(), dir.file("replay_cs8"), {{"baseband_format", "cs8"}});
    EXPECT_GE(again.size(), 4u);
    EXPECT_TRUE(framesInSequence(again, sent, test_support::PULL_IN_FRAMES));
    std::cout << passes << " passes, " << recorded << " recorded\n";
}

// A pass's recording on a device started for the pass holds the device's samples from the
// very first one: the recording is open, and fed, before anything takes the source's samples.
// The file source plays a cf32 file and the pass records cf32, so the recording is the file
// round after round from its first byte; a recording VFO at the tuned frequency (no shift,
// no decimation) records the same bytes. The recording's name is held by 2,000 earlier ones,
// so it takes long to find a free name: a sink fed meanwhile dropped the first blocks.
TEST_F(StationDay, APassRecordingBeginsWithTheDevicesFirstSample)
{
    constexpr uint64_t FREQUENCY = 137100000;
    const std::string file = dir.file("radio.cf32");
    {
        std::vector<float> values(2 * 20000);
        for (size_t i = 0; i < values.size(); i++)
            values[i] = (float)((double)((i * 7919 + 3) % 2001) / 1000.0 - 1.0);
        test_support::writeFile(file, std::string((const char *)values.data(), values.size() * sizeof(float)));
    }
    const std::string source = test_support::readFile(file);

    struct Case
    {
        const char *name;
        bool multi;
        bool live;
    };
    for (const Case c : {Case{"single mode, recorded", false, false}, Case{"single mode, recorded and decoded live", false, true},
                         Case{"multi mode, a recording VFO", true, false}})
    {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file(std::string("station_") + (c.multi ? "multi" : "single") + (c.live ? "_live" : ""));
        nlohmann::json cfg = baseConfig(file, FREQUENCY, out, elements.paris);
        cfg["parameters"]["baseband_type"] = "cf32";
        cfg["tracked_objects"] = {{{"norad", Elements::ISS}, {"downlinks", {downlink(FREQUENCY, true, c.live, "cf32")}}}};
        // The device starts with the pass.
        cfg["tracking"]["autotrack_cfg"] = {{"stop_sdr_when_idle", true}, {"multi_mode", c.multi}};
        clock.now = elements.paris.start;
        test_support::LogCapture log;
        auto app = std::make_unique<AutoTrackApp>(cfg, cfg["parameters"], out, clock.fn());
        ASSERT_FALSE(app->device_started());
        std::vector<corvane::SatellitePass> passes = app->scheduler().getSelectedPasses();
        ASSERT_FALSE(passes.empty());

        const double aos = passes[0].aos_time + 10;
        const std::string name = out + "/" + prepareBasebandFileName(aos, 1000000, FREQUENCY);
        test_support::writeFile(name + ".cf32", "");
        for (int n = 2; n <= 2000; n++)
            test_support::writeFile(name + "_" + std::to_string(n) + ".cf32", "");
        clock.now = aos;
        auto recording = [&] { return name + "_2001.cf32"; };
        // Three rounds of the file.
        ASSERT_TRUE(waitFor([&] {
            std::error_code ec;
            return fs::file_size(recording(), ec) >= 3 * source.size() && !ec;
        })) << log.all();
        clock.now = passes[0].los_time + 1;
        ASSERT_TRUE(waitFor([&] { return !app->recording() && app->vfo_ids().empty() && !app->device_started(); })) << log.all();
        app.reset();

        const std::string recorded = test_support::readFile(recording());
        ASSERT_GE(recorded.size(), 3 * source.size());
        EXPECT_TRUE(test_legacy::roundsOf(recorded, source));
    }
}
