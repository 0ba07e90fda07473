// Multi mode: one wideband recording holding two CCSDS links 500 kHz apart (made by
// make_two_links.py from the project's recording generator), two satellites whose passes
// overlap, one VFO per downlink. Each live VFO must decode its own link frame for frame and
// nothing of the other; the recording VFO's decimated file must decode too.

#include "station_fixture.h"

#include "common/dsp/io/input_file_params.h"

using namespace station_test;

namespace
{
    constexpr uint64_t CENTRE = 137500000, LINK_A = 137250000, LINK_B = 137750000;
    // A round of the recording's 12 frames lasts 0.64 s; one second at 500 kS/s of 16-bit I
    // and Q holds a round, the pull-in and the frame cut at each end.
    constexpr uint64_t RECORDED_FOR_A_ROUND = 500000 * 4;

    class StationVfo : public ::testing::Test
    {
    protected:
        Elements elements;
        TempDir dir;
        tracking_test::FakeClock clock;
        void SetUp() override { loadStationPipelines(); }

        // The live decoder statistics of a VFO, null while it has none.
        static nlohmann::json vfoStats(AutoTrackApp &app, const std::string &id)
        {
            nlohmann::json doc = nlohmann::json::parse(app.status_document());
            if (!doc.contains("vfos") || !doc["vfos"].contains(id))
                return nullptr;
            return doc["vfos"][id];
        }
        static uint64_t vfoRecorded(AutoTrackApp &app, const std::string &id)
        {
            nlohmann::json v = vfoStats(app, id);
            if (!v.is_object() || !v.contains("recording"))
                return 0;
            return v["recording"].value("written_size", (uint64_t)0);
        }
        static uint64_t vfoFrames(AutoTrackApp &app, const std::string &id)
        {
            nlohmann::json v = vfoStats(app, id);
            if (!v.is_object() || !v.contains("live_pipeline"))
                return 0;
            return v["live_pipeline"]["ccsds_conv_concat_decoder"].value("frames", (uint64_t)0);
        }
    };
} // namespace

TEST_F(StationVfo, TwoVfosOnOneWidebandRecordingDecodeTheirOwnLinks)
{
    test_support::ProgramResult made = test_legacy::python({sourcePath("tests/autotrack/make_two_links.py"), dir.path});
    if (made.status != 0)
        GTEST_SKIP() << "python3 with numpy and libfec is needed to make the recording: " << made.output;
    const std::vector<std::string> sent_a = readCadus(dir.file("link_a.cadu")), sent_b = readCadus(dir.file("link_b.cadu"));
    ASSERT_EQ(sent_a.size(), 12u);

    elements.addShifted(90002, 0, -2.0, "SECOND");
    const std::string out = dir.file("station");
    nlohmann::json cfg = baseConfig(dir.file("two_links.wav"), CENTRE, out, elements.paris);
    nlohmann::json slow = {{"symbolrate", 200000}};
    nlohmann::json a_live = downlink(LINK_A, false, true), b_live = downlink(LINK_B, false, true), a_rec = downlink(LINK_A, true, false, "wav", 2);
    a_live["pipeline_params"] = slow;
    b_live["pipeline_params"] = slow;
    cfg["tracked_objects"] = {{{"norad", Elements::ISS}, {"downlinks", {a_live}}}, {{"norad", 90002}, {"downlinks", {b_live, a_rec}}}};
    cfg["tracking"]["autotrack_cfg"] = {{"multi_mode", true}};
    cfg["parameters"]["fft_enable"] = true;
    cfg["parameters"]["fft_size"] = 1024;
    cfg["finish_processing"] = true;

    clock.now = elements.paris.start;
    test_support::LogCapture log;
    PassJournal journal;
    auto app = std::make_unique<AutoTrackApp>(cfg, cfg["parameters"], out, clock.fn());
    EXPECT_TRUE(app->device_started()) << "the device runs from the start";

    // The first ISS pass and the pass of the other satellite that overlaps it.
    std::vector<corvane::SatellitePass> all = app->scheduler().getSelectedPasses();
    auto iss = std::find_if(all.begin(), all.end(), [](auto &p) { return p.norad == Elements::ISS; });
    ASSERT_NE(iss, all.end());
    auto second = std::find_if(all.begin(), all.end(), [&](auto &p) { return p.norad == 90002 && p.aos_time < iss->los_time && p.los_time > iss->aos_time; });
    ASSERT_NE(second, all.end());
    const corvane::SatellitePass first_pass = *iss, second_pass = *second;

    clock.now = std::max(first_pass.aos_time, second_pass.aos_time) + 5;
    // The bus hears of a pass before its callback has run: wait for the callback's VFOs.
    ASSERT_TRUE(waitFor([&] { return journal.aosCount() == 2 && app->vfo_ids().size() == 3; })) << log.all();
    const std::string id_a = "25544_137250000_live", id_b = "90002_137750000_live", id_rec = "90002_137250000_record";
    std::vector<std::string> ids = app->vfo_ids();
    std::sort(ids.begin(), ids.end());
    ASSERT_EQ(ids, (std::vector<std::string>{id_a, id_rec, id_b})) << log.all();

    nlohmann::json doc = nlohmann::json::parse(app->status_document());
    EXPECT_EQ(doc["vfos"][id_rec]["frequency"], (double)LINK_A);
    EXPECT_TRUE(doc["vfos"][id_rec].contains("recording"));
    EXPECT_FALSE(doc["vfos"][id_rec].contains("live_pipeline"));
    EXPECT_FALSE(doc["vfos"][id_a].contains("recording"));
    std::vector<uint8_t> spectrum = app->fft_jpeg();
    EXPECT_EQ(test_legacy::jpegInfo(std::string(spectrum.begin(), spectrum.end())), "JPEG 512 512");

    // Two rounds of each link's frames, and more than a round recorded: the recording VFO
    // starts after the live ones and, under load, may lag them by more than a frame.
    ASSERT_TRUE(waitFor([&] { return vfoFrames(*app, id_a) >= 24 && vfoFrames(*app, id_b) >= 24; }, 25)) << app->status_document();
    ASSERT_TRUE(waitFor([&] { return vfoRecorded(*app, id_rec) >= RECORDED_FOR_A_ROUND; }, 25)) << app->status_document();

    // The pass that ends first takes only its own VFOs away.
    const corvane::SatellitePass &ends_first = first_pass.los_time < second_pass.los_time ? first_pass : second_pass;
    const corvane::SatellitePass &ends_last = first_pass.los_time < second_pass.los_time ? second_pass : first_pass;
    clock.now = ends_first.los_time + 1;
    const size_t left = ends_first.norad == Elements::ISS ? 2u : 1u;
    ASSERT_TRUE(waitFor([&] { return journal.losCount() == 1 && app->vfo_ids().size() <= left; }));
    EXPECT_EQ(app->vfo_ids().size(), left);
    clock.now = ends_last.los_time + 1;
    ASSERT_TRUE(waitFor([&] { return journal.losCount() == 2 && app->vfo_ids().empty(); }));
    EXPECT_TRUE(app->device_started()) << "the device keeps running between passes";
    EXPECT_FALSE(nlohmann::json::parse(app->status_document()).contains("vfos"));
    app.reset();

    // Each live VFO decoded its own link, every frame in order, and its offline copy.
    std::vector<std::string> live = filesEndingWith(out, std::string(STATION_PIPELINE) + ".cadu");
    ASSERT_EQ(live.size(), 2u);
    int seen_a = 0, seen_b = 0;
    for (auto &f : live)
    {
        SCOPED_TRACE(f);
        std::vector<std::string> frames = readCadus(f);
        ASSERT_GE(frames.size(), 24u);
        // The folder is named after the VFO's frequency; its frames must be that link's alone.
        const bool is_a = f.find("137.25") != std::string::npos;
        EXPECT_NE(f.find(is_a ? "137.25" : "137.75"), std::string::npos) << "folder named after its frequency";
        (is_a ? seen_a : seen_b)++;
        EXPECT_TRUE(framesInSequence(frames, is_a ? sent_a : sent_b, test_support::PULL_IN_FRAMES));
        EXPECT_EQ(test_support::readFile(f.substr(0, f.size() - 5) + ".copy"), test_support::readFile(f));
    }
    EXPECT_EQ(seen_a, 1);
    EXPECT_EQ(seen_b, 1);

    // The recording VFO: link A moved to 0 Hz, decimated by 2, a complete WAV file that the
    // pipeline decodes.
    std::vector<std::string> wavs = filesEndingWith(out, ".wav");
    ASSERT_EQ(wavs.size(), 1u);
    EXPECT_NE(wavs[0].find("500000SPS_137250000Hz"), std::string::npos) << wavs[0];
    EXPECT_TRUE(completeWav(wavs[0], 500000));
    nlohmann::json params = slow;
    try_get_params_from_input_file(params, wavs[0]);
    fs::create_directories(dir.file("replay"));
    corvane::pipeline::getPipelineFromID("ccsds_qpsk_generic").run(wavs[0], dir.file("replay"), params, "baseband", false);
    std::vector<std::string> replayed = readCadus(filesEndingWith(dir.file("replay"), ".cadu").at(0));
    EXPECT_GE(replayed.size(), 12u);
    EXPECT_TRUE(framesInSequence(replayed, sent_a, test_support::PULL_IN_FRAMES));
}

TEST_F(StationVfo, VfosRefuseWhatTheyCannotServeAndLeaveNothingBehind)
{
    nlohmann::json cfg = baseConfig(demoWav(), 137100000, dir.file("out"), elements.paris);
    cfg["parameters"]["fft_enable"] = true;
    cfg["parameters"]["fft_size"] = 256;
    clock.now = elements.paris.start;
    test_support::LogCapture log;
    AutoTrackApp app(cfg, cfg["parameters"], dir.file("out"), clock.fn());
    ASSERT_TRUE(app.device_started());

    // 600 kHz away from a 1 MS/s device: outside its band.
    app.add_vfo_reco("far", "Far", 137700000, dsp::BasebandType(dsp::BasebandType::WAV_16), 1);
    EXPECT_TRUE(app.vfo_ids().empty());
    EXPECT_TRUE(log.contains("Error adding VFO : Frequency 137700000 Hz lies outside the band of the device")) << log.all();

    app.add_vfo_reco("near", "Near", 137100000, dsp::BasebandType(dsp::BasebandType::WAV_16), 4);
    app.add_vfo_reco("near", "Near again", 137100000, dsp::BasebandType(dsp::BasebandType::CS_8), 1);
    EXPECT_EQ(app.vfo_ids(), std::vector<std::string>{"near"});
    EXPECT_TRUE(log.contains("Error adding VFO : A VFO named near runs already"));
    ASSERT_TRUE(waitFor([&] { return nlohmann::json::parse(app.status_document())["vfos"]["near"]["recording"]["written_size"].get<uint64_t>() > 100000; }));

    app.del_vfo("none such");
    EXPECT_EQ(app.vfo_ids(), std::vector<std::string>{"near"});
    app.del_vfo("near");
    EXPECT_TRUE(app.vfo_ids().empty());
    std::vector<std::string> wavs = filesEndingWith(dir.file("out"), ".wav");
    ASSERT_EQ(wavs.size(), 1u);
    EXPECT_NE(wavs[0].find("_250000SPS_137100000Hz.wav"), std::string::npos) << wavs[0];
    EXPECT_TRUE(completeWav(wavs[0], 250000));

    // The same name again starts clean, at its own shift.
    app.add_vfo_reco("near", "Near", 137000000, dsp::BasebandType(dsp::BasebandType::CS_8), 1);
    EXPECT_EQ(app.vfo_ids(), std::vector<std::string>{"near"});
}
