// A pass's recording on a device started for the pass holds the device's samples from the
// very first one: the recording is open, and fed, before anything takes the source's samples.
// The file source plays a cf32 file and the pass records cf32, so the recording is the file
// round after round from its first byte; a recording VFO at the tuned frequency (no shift,
// no decimation) records the same bytes.

#include "station_fixture.h"

using namespace station_test;

namespace
{
    class StationRecording : public ::testing::Test
    {
    protected:
        Elements elements;
        TempDir dir;
        tracking_test::FakeClock clock;
        void SetUp() override { loadStationPipelines(); }
    };
} // namespace

TEST_F(StationRecording, APassRecordingBeginsWithTheDevicesFirstSample)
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

        clock.now = passes[0].aos_time + 10;
        auto recording = [&] {
            std::vector<std::string> found = filesEndingWith(out, ".cf32");
            return found.empty() ? std::string() : found[0];
        };
        // Three rounds of the file.
        ASSERT_TRUE(waitFor([&] {
            const std::string path = recording();
            std::error_code ec;
            return !path.empty() && fs::file_size(path, ec) >= 3 * source.size() && !ec;
        })) << log.all();
        clock.now = passes[0].los_time + 1;
        ASSERT_TRUE(waitFor([&] { return !app->recording() && app->vfo_ids().empty() && !app->device_started(); })) << log.all();
        app.reset();

        const std::string recorded = test_support::readFile(recording());
        ASSERT_GE(recorded.size(), 3 * source.size());
        bool whole = true;
        for (size_t at = 0; at < recorded.size() && whole; at += source.size())
        {
            const size_t n = std::min(source.size(), recorded.size() - at);
            whole = recorded.compare(at, n, source, 0, n) == 0;
        }
        const size_t begins = source.find(recorded.substr(0, 8));
        EXPECT_TRUE(whole) << "the recording begins at byte " << (begins == std::string::npos ? -1 : (long)begins) << " of the file";
    }
}
