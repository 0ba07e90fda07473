// The auto-track configuration file: every bad file is refused before anything opens, with a
// message naming the key; and the command's own failures (usage, missing file, bad file)
// through the tessary program.

#include "station_fixture.h"

#include "db/kepler/kepler_db.h"

using namespace station_test;

namespace
{
    class StationConfig : public ::testing::Test
    {
    protected:
        Elements elements;
        TempDir dir;
        void SetUp() override { loadStationPipelines(); }

        nlohmann::json good()
        {
            nlohmann::json cfg = baseConfig(demoWav(), 137100000, dir.file("out"), elements.paris);
            cfg["tracked_objects"] = {{{"norad", Elements::ISS}, {"downlinks", {downlink(137100000, true, true)}}}};
            cfg["tracking"]["autotrack_cfg"] = {{"multi_mode", false}, {"stop_sdr_when_idle", true}};
            cfg["http_server"] = "127.0.0.1:8080";
            cfg["finish_processing"] = true;
            return cfg;
        }

        static std::string refusal(const nlohmann::json &cfg)
        {
            try
            {
                autotrack::validateConfig(cfg);
            }
            catch (std::exception &e)
            {
                return e.what();
            }
            return "";
        }
    };
} // namespace

TEST_F(StationConfig, BadFilesAreRefusedNamingTheKey)
{
    ASSERT_EQ(refusal(good()), "");

    struct Case
    {
        std::string what;
        std::function<void(nlohmann::json &)> spoil;
        std::string key; // quoted in the message
    };
    using J = nlohmann::json;
    const std::vector<Case> cases = {
        {"no parameters", [](J &c) { c.erase("parameters"); }, "\"parameters\" is required"},
        {"parameters a list", [](J &c) { c["parameters"] = J::array(); }, "\"parameters\" must be an object"},
        {"no sample rate", [](J &c) { c["parameters"].erase("samplerate"); }, "\"parameters.samplerate\" is required"},
        {"negative sample rate", [](J &c) { c["parameters"]["samplerate"] = -1000000; }, "\"parameters.samplerate\" must be a sample rate above 0"},
        {"zero sample rate", [](J &c) { c["parameters"]["samplerate"] = 0; }, "\"parameters.samplerate\""},
        {"sample rate as text", [](J &c) { c["parameters"]["samplerate"] = "2.4e6"; }, "\"parameters.samplerate\" must be a number"},
        {"negative frequency", [](J &c) { c["parameters"]["initial_frequency"] = -5; }, "\"parameters.initial_frequency\""},
        {"no source", [](J &c) { c["parameters"].erase("source"); }, "\"parameters.source\" is required"},
        {"source id a number", [](J &c) { c["parameters"]["source_id"] = 3; }, "\"parameters.source_id\" must be a text"},
        {"spectrum switch as text", [](J &c) { c["parameters"]["fft_enable"] = "yes"; }, "\"parameters.fft_enable\" must be true or false"},
        {"negative spectrum rate", [](J &c) { c["parameters"]["fft_rate"] = -30; }, "\"parameters.fft_rate\""},
        {"fractional spectrum size", [](J &c) { c["parameters"]["fft_size"] = 1024.5; }, "\"parameters.fft_size\" must be a whole number"},
        {"forwarding port out of range", [](J &c) { c["parameters"]["net_fwd_port"] = 70000; }, "\"parameters.net_fwd_port\""},
        {"no output folder", [](J &c) { c.erase("output_folder"); }, "\"output_folder\" is required"},
        {"output folder a number", [](J &c) { c["output_folder"] = 5; }, "\"output_folder\" must be a folder name"},
        {"no station", [](J &c) { c.erase("qth"); }, "\"qth\" is required"},
        {"latitude as text", [](J &c) { c["qth"]["lat"] = "48.8"; }, "\"qth.lat\" must be a number"},
        {"latitude beyond the pole", [](J &c) { c["qth"]["lat"] = 91; }, "\"qth.lat\""},
        {"no altitude", [](J &c) { c["qth"].erase("alt"); }, "\"qth.alt\" is required"},
        {"no tracked objects", [](J &c) { c.erase("tracked_objects"); }, "\"tracked_objects\" is required"},
        {"tracked objects an object", [](J &c) { c["tracked_objects"] = J::object(); }, "\"tracked_objects\" must be an array"},
        {"norad as text", [](J &c) { c["tracked_objects"][0]["norad"] = "25544"; }, "\"tracked_objects[0].norad\" must be a positive whole number"},
        {"downlinks an object", [](J &c) { c["tracked_objects"][0]["downlinks"] = J::object(); }, "\"tracked_objects[0].downlinks\" must be an array"},
        {"downlink frequency missing", [](J &c) { c["tracked_objects"][0]["downlinks"][0].erase("frequency"); }, "\"tracked_objects[0].downlinks[0].frequency\" is required"},
        {"negative downlink frequency", [](J &c) { c["tracked_objects"][0]["downlinks"][0]["frequency"] = -137100000; }, "\"tracked_objects[0].downlinks[0].frequency\""},
        {"record flag as text", [](J &c) { c["tracked_objects"][0]["downlinks"][0]["record"] = "true"; }, "\"tracked_objects[0].downlinks[0].record\" must be true or false"},
        {"unknown pipeline", [](J &c) { c["tracked_objects"][0]["downlinks"][0]["pipeline_name"] = "no_such"; }, "\"tracked_objects[0].downlinks[0].pipeline_name\" names no loaded pipeline"},
        {"unknown baseband format", [](J &c) { c["tracked_objects"][0]["downlinks"][0]["baseband_format"] = "mp3"; }, "\"tracked_objects[0].downlinks[0].baseband_format\""},
        {"zero decimation", [](J &c) { c["tracked_objects"][0]["downlinks"][0]["baseband_decimation"] = 0; }, "\"tracked_objects[0].downlinks[0].baseband_decimation\""},
        {"negative decimation", [](J &c) { c["tracked_objects"][0]["downlinks"][0]["baseband_decimation"] = -2; }, "\"tracked_objects[0].downlinks[0].baseband_decimation\""},
        {"second object bad", [](J &c) { c["tracked_objects"].push_back({{"norad", 25544}, {"min_elevation", "low"}}); }, "\"tracked_objects[1].min_elevation\" must be a number"},
        {"scheduler flag as text", [](J &c) { c["tracking"]["autotrack_cfg"]["multi_mode"] = "no"; }, "\"tracking.autotrack_cfg.multi_mode\" must be true or false"},
        {"rotator type a number", [](J &c) { c["tracking"]["rotator_type"] = 1; }, "\"tracking.rotator_type\" must be a text"},
        {"rotator type misspelt", [](J &c) { c["tracking"]["rotator_type"] = "rotctld"; }, "\"tracking.rotator_type\" names no rotator backend (known: rotctl"},
        {"recording missing", [](J &c) { c["parameters"]["file_path"] = "/nonexistent/pass.wav"; }, "\"parameters.file_path\" names no file (not \"/nonexistent/pass.wav\")"},
        {"recording a folder", [](J &c) { c["parameters"]["file_path"] = "/tmp"; }, "\"parameters.file_path\" names a folder, not a recording"},
        {"file source without a recording", [](J &c) { c["parameters"].erase("file_path"); }, "\"parameters.file_path\" is required"},
        {"recording name a number", [](J &c) { c["parameters"]["file_path"] = 7; }, "\"parameters.file_path\" must be a text"},
        {"status address a number", [](J &c) { c["http_server"] = 8080; }, "\"http_server\" must be a text"},
        {"status address nonsense", [](J &c) { c["http_server"] = "127.0.0.1:port"; }, "\"http_server\" is not an address"},
        {"finishing as text", [](J &c) { c["finish_processing"] = "true"; }, "\"finish_processing\" must be true or false"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        nlohmann::json cfg = good();
        c.spoil(cfg);
        std::string message = refusal(cfg);
        EXPECT_NE(message.find(c.key), std::string::npos) << message;
    }
}

TEST_F(StationConfig, ASatelliteWithoutElementsYetIsPlannedWhenTheyArrive)
{
    // A fresh station: the database has no elements for its satellite before the first download.
    tracking_test::FakeClock clock;
    clock.now = elements.paris.start;
    test_support::LogCapture log;
    nlohmann::json cfg = good();
    constexpr int LATE = 90003;
    cfg["tracked_objects"] = {{{"norad", LATE}, {"downlinks", {downlink(137100000, false, false)}}}};
    cfg.erase("http_server");
    std::unique_ptr<AutoTrackApp> app;
    ASSERT_NO_THROW(app = std::make_unique<AutoTrackApp>(cfg, cfg["parameters"], dir.file("out"), clock.fn()));
    EXPECT_EQ(log.count("Satellite NORAD 90003 (tracked_objects[0]) has no elements in the element database yet", slog::LOG_WARN), 1) << log.all();
    EXPECT_FALSE(app->scheduler().getEngaged());

    // The download brings them: the station plans and engages without a restart.
    elements.addShifted(LATE, 0, -1.0, "LATE");
    corvane::eventBus->fire_event<corvane::TLEsUpdatedEvent>({});
    auto planned = [&] {
        auto passes = app->scheduler().getSelectedPasses();
        return app->scheduler().getEngaged() && std::any_of(passes.begin(), passes.end(), [&](auto &p) { return p.norad == LATE; });
    };
    EXPECT_TRUE(waitFor(planned, 20)) << log.all();
}

TEST_F(StationConfig, TheCommandRefusesBadInvocationsAndFiles)
{
    test_legacy::Installation inst;
    auto run = [&](std::vector<std::string> args) { return inst.run(args); };

    test_support::ProgramResult usage = run({"legacy", "autotrack"});
    EXPECT_EQ(usage.status, 1);
    EXPECT_NE(usage.output.find("autotrack autotrack_config.json"), std::string::npos) << usage.output;

    test_support::ProgramResult missing = run({"legacy", "autotrack", inst.work.file("nowhere.json")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("nowhere.json does not exist! Exiting!"), std::string::npos) << missing.output;

    test_support::writeFile(inst.work.file("broken.json"), "{\"parameters\": ");
    test_support::ProgramResult broken = run({"legacy", "autotrack", inst.work.file("broken.json")});
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.output.find("Error parsing arguments!"), std::string::npos) << broken.output;

    nlohmann::json cfg = good();
    cfg["parameters"]["samplerate"] = -1;
    test_support::writeFile(inst.work.file("negative.json"), cfg.dump());
    test_support::ProgramResult negative = run({"legacy", "autotrack", inst.work.file("negative.json")});
    EXPECT_EQ(negative.status, 1);
    EXPECT_NE(negative.output.find("Error parsing arguments! \"parameters.samplerate\""), std::string::npos) << negative.output;
    EXPECT_FALSE(fs::exists(dir.file("out"))) << "nothing is made for a refused file";

    // Refused at start, before "Setup Done!": a recording that is not there, a rotator backend nobody offers.
    struct Refused
    {
        std::string what;
        std::function<void(nlohmann::json &)> spoil;
        std::string message;
    };
    const std::vector<Refused> refused = {
        {"recording missing", [&](nlohmann::json &c) { c["parameters"]["file_path"] = inst.work.file("no_pass.wav"); }, "\"parameters.file_path\" names no file"},
        {"rotator misspelt", [](nlohmann::json &c) { c["tracking"]["rotator_type"] = "rotctld"; }, "\"tracking.rotator_type\" names no rotator backend"},
    };
    for (const Refused &r : refused)
    {
        SCOPED_TRACE(r.what);
        nlohmann::json bad = good();
        // The program has only the shipped pipelines, not the station's test pipeline: the
        // downlink records without processing live, so nothing but the spoilt key is refused.
        bad["tracked_objects"][0]["downlinks"][0]["live"] = false;
        r.spoil(bad);
        test_support::writeFile(inst.work.file("bad.json"), bad.dump());
        test_support::ProgramResult result = run({"legacy", "autotrack", inst.work.file("bad.json")});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.output.find(r.message), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("Setup Done!"), std::string::npos) << result.output;
    }
}
