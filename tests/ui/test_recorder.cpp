// The recorder with the built-in file source standing in for a radio: the shipped CCSDS
// recording plays in a loop while the recorder shows its spectrum, records it, decodes it
// live, runs VFOs and serves tracked passes; its stored state and per-source settings.

#include "scoped_setting.h"
#include "explorer_tree.h"
#include "ui_harness.h"

#include "main_ui.h"
#include "recorder.h"
#include "recorder_events.h"
#include "common/dsp/fft/fft_pan_block.h"
#include "common/dsp/io/file_sink_block.h"
#include "common/dsp/io/input_file_params.h"
#include "common/dsp_source_sink/file_source.h"
#include "core/config.h"
#include "core/event_bus.h"
#include "db/db_handler.h"
#include "explorer/tree_events.h"
#include "pipeline/live_pipeline.h"
#include "pipeline/pipeline.h"
#include "support/cadu_frames.h"
#include "widgets/fft_plot.h"
#include "widgets/waterfall_plot.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/timing.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using test_ui::UiHost;
namespace fs = std::filesystem;

namespace
{
    constexpr size_t CADU_SIZE = 1024;

    std::string sourcePath(const std::string &rel) { return std::string(TESSARY_SOURCE_DIR) + "/" + rel; }
    std::vector<std::string> shippedFrames() { return test_support::readCadus(sourcePath("resources/recordings/ccsds_qpsk_demo.cadu"), CADU_SIZE); }
    // The recorder writes whole buffers and flushes each: the size on disk is what it wrote.
    using test_support::fileSize;

    using Setting = test_ui::ScopedSetting;

    // Starts every test from an empty user database and puts recordings and live runs in a
    // folder of the test's own.
    class Recorder : public ::testing::Test
    {
    protected:
        test_support::TempDir dir;
        std::unique_ptr<Setting> recordings, live_path, autogen, finish;

        void SetUp() override
        {
            UiHost::get();
            corvane::db->set_user_json("recorder_state", nullptr);
            corvane::db->set_user_json("recorder_sdr_settings", nullptr);
            fs::create_directories(dir.file("rec"));
            fs::create_directories(dir.file("live"));
            recordings = std::make_unique<Setting>("corvane_directories", "recording_path", dir.file("rec"));
            live_path = std::make_unique<Setting>("corvane_directories", "live_processing_path", dir.file("live"));
            autogen = std::make_unique<Setting>("corvane_directories", "live_processing_autogen", true);
            finish = std::make_unique<Setting>("user_interface", "finish_processing_after_live", false);
        }

        // What the recorders of a test saved is not left to the next program area's tests.
        void TearDown() override
        {
            corvane::db->set_user_json("recorder_state", nullptr);
            corvane::db->set_user_json("recorder_sdr_settings", nullptr);
        }

        // A recorder playing the shipped recording (not started).
        std::shared_ptr<corvane::RecorderApplication> playing(nlohmann::json settings = nullptr)
        {
            auto r = std::make_shared<corvane::RecorderApplication>(settings);
            auto file = std::dynamic_pointer_cast<dsp::FileSource>(r->getSource());
            EXPECT_TRUE(file);
            if (file)
                file->select_file(sourcePath("resources/recordings/ccsds_qpsk_demo.wav"));
            return r;
        }

        static bool waitFor(const std::function<bool()> &done, int seconds = 20)
        {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            while (!done())
            {
                if (std::chrono::steady_clock::now() > until)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return true;
        }

        static int liveFrames(corvane::RecorderApplication &r)
        {
            nlohmann::json stats = r.liveStats();
            if (!stats.is_object() || !stats.contains("ccsds_conv_concat_decoder") || !stats["ccsds_conv_concat_decoder"].is_object())
                return 0;
            return stats["ccsds_conv_concat_decoder"].value("frames", 0);
        }

        std::vector<std::string> decodeOffline(const std::string &recording, const std::string &out)
        {
            nlohmann::json params = nlohmann::json::object();
            try_get_params_from_input_file(params, recording);
            fs::create_directories(out);
            corvane::pipeline::Pipeline p = corvane::pipeline::getPipelineFromID("ccsds_qpsk_generic");
            p.run(recording, out, params, "baseband", false);
            auto files = test_support::filesEndingWith(out, ".cadu");
            return files.empty() ? std::vector<std::string>() : test_support::readCadus(files[0], CADU_SIZE);
        }

        static std::string wavInfo(const std::string &path)
        {
            test_support::ProgramResult r = test_support::runProgram(
                {"/usr/bin/python3", "-c", "import sys, wave\nw = wave.open(sys.argv[1]); print(w.getnchannels(), w.getframerate(), w.getnframes())", path});
            std::string out = r.output;
            while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
                out.pop_back();
            return out;
        }
    };
} // namespace

TEST_F(Recorder, AFreshRecorderStartsFromTheDefaults)
{
    auto r = std::make_shared<corvane::RecorderApplication>(nullptr);
    EXPECT_EQ(r->getID(), "recorder");
    EXPECT_EQ(r->getName(), "Recorder");
    EXPECT_FALSE(r->started());
    EXPECT_EQ(r->getSource()->get_frequency(), 100000000u);
    nlohmann::json state = r->serialize_config();
    EXPECT_EQ(state["show_waterfall"], true);
    EXPECT_FLOAT_EQ(state["waterfall_ratio"].get<float>(), 0.7f);
    EXPECT_FLOAT_EQ(state["panel_ratio"].get<float>(), 0.2f);
    EXPECT_EQ(state["fft_size"], 8192);
    EXPECT_EQ(state["fft_rate"], 120);
    EXPECT_EQ(state["waterfall_rate"], 60);
    EXPECT_EQ(state["baseband_type"], "cf32");
    EXPECT_EQ(state["fft_min"], -150);
    EXPECT_EQ(state["fft_max"], 150);
    EXPECT_EQ(state["fft_avgn"], 10);
    EXPECT_EQ(state["ziq_depth"], 8);
    EXPECT_TRUE(state["waterfall_palette"].is_string());
}

TEST_F(Recorder, StateIsSavedOnCloseAndRestoredByTheNextRecorder)
{
    {
        auto r = std::make_shared<corvane::RecorderApplication>(nullptr);
        nlohmann::json state = r->serialize_config();
        state["fft_size"] = 4096;
        state["fft_rate"] = 30;
        state["waterfall_rate"] = 20;
        state["baseband_type"] = "wav";
        state["fft_min"] = -90;
        state["waterfall_ratio"] = 1; // an integer reads as 1.0
        r->deserialize_config(state);
    }
    nlohmann::json saved = corvane::db->get_user_json("recorder_state", nullptr);
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved["fft_size"], 4096);
    EXPECT_EQ(saved["baseband_type"], "wav");
    EXPECT_FLOAT_EQ(saved["waterfall_ratio"].get<float>(), 1.0f);

    auto again = std::make_shared<corvane::RecorderApplication>(nullptr);
    nlohmann::json restored = again->serialize_config();
    EXPECT_EQ(restored["fft_size"], 4096);
    EXPECT_EQ(restored["fft_rate"], 30);
    EXPECT_EQ(restored["waterfall_rate"], 20);
    EXPECT_EQ(restored["baseband_type"], "wav");
    EXPECT_EQ(restored["fft_min"], -90);
}

TEST_F(Recorder, AMalformedStoredStateFallsBackToTheDefaultsWithAMessage)
{
    nlohmann::json defaults = std::make_shared<corvane::RecorderApplication>(nullptr)->serialize_config();
    const nlohmann::json bad[] = {
        nlohmann::json::object(),                                                                      // required members missing
        {{"show_waterfall", 3}, {"waterfall_ratio", 0.5}, {"panel_ratio", 0.2}},                       // wrong type
        {{"show_waterfall", false}, {"waterfall_ratio", 0.5}, {"panel_ratio", 0.2}, {"fft_size", "x"}}, // optional of the wrong type
        {{"show_waterfall", false}, {"waterfall_ratio", 0.5}, {"panel_ratio", 0.2}, {"baseband_type", "bogus"}},
        "not an object",
    };
    for (const auto &state : bad)
    {
        corvane::db->set_user_json("recorder_state", state);
        test_support::LogCapture log;
        std::shared_ptr<corvane::RecorderApplication> r;
        ASSERT_NO_THROW(r = std::make_shared<corvane::RecorderApplication>(nullptr)) << state.dump();
        EXPECT_TRUE(log.contains("The saved recorder state is unusable, using the defaults")) << state.dump();
        EXPECT_EQ(r->serialize_config(), defaults) << state.dump();
        corvane::db->set_user_json("recorder_state", nullptr);
    }

    // Sizes and rates the spectrum cannot take are brought into range.
    corvane::db->set_user_json("recorder_state", {{"show_waterfall", true}, {"waterfall_ratio", 0.5}, {"panel_ratio", 0.2}, {"fft_size", 1 << 30}, {"fft_rate", 0}, {"waterfall_rate", -5}});
    auto r = std::make_shared<corvane::RecorderApplication>(nullptr);
    nlohmann::json state = r->serialize_config();
    EXPECT_EQ(state["fft_size"], 524288);
    EXPECT_EQ(state["fft_rate"], 1);
    EXPECT_EQ(state["waterfall_rate"], 1);
}

TEST_F(Recorder, StoppingKeepsEverySourcesSettingsAndTheNextRecorderTakesThemBack)
{
    corvane::db->set_user_json("recorder_sdr_settings", {{"last_used_sdr", "Some radio"}, {"Some radio", {{"frequency", 1}, {"gain", 20}}}});
    std::string name;
    {
        auto r = playing();
        name = dsp::getAllAvailableSources(false).front().name;
        corvane::eventBus->fire_event<corvane::RecorderSetFrequencyEvent>({137100000.0});
        r->start();
        ASSERT_TRUE(r->started()) << r->sdrError();
        r->stop();
        EXPECT_FALSE(r->started());
    }
    nlohmann::json stored = corvane::db->get_user_json("recorder_sdr_settings", nullptr);
    EXPECT_EQ(stored["last_used_sdr"], name);
    EXPECT_EQ(stored["Some radio"]["gain"], 20) << "another source's settings are kept";
    EXPECT_EQ(stored[name]["frequency"], 137100000u);
    EXPECT_EQ(stored[name]["samplerate"], 1000000u);
    EXPECT_EQ(stored[name]["decimation"], 1);

    auto r = std::make_shared<corvane::RecorderApplication>(nullptr);
    EXPECT_EQ(r->getSource()->get_frequency(), 137100000u);
    EXPECT_EQ(r->getSource()->get_samplerate(), 1000000u);
}

TEST_F(Recorder, AFailedStartIsShownAndLeavesTheDeviceStopped)
{
    auto r = std::make_shared<corvane::RecorderApplication>(nlohmann::json{{"samplerate", 2400000}, {"start_recorder_device", true}});
    EXPECT_FALSE(r->started());
    EXPECT_NE(r->sdrError().find("Invalid file path"), std::string::npos) << r->sdrError();
    EXPECT_EQ(r->getSource()->get_samplerate(), 2400000u);
}

TEST_F(Recorder, RecordingIntoAMissingOrUnwritableFolderIsRefused)
{
    test_support::writeFile(dir.file("a_file"), "x");
    for (std::string folder : {dir.file("missing/deeper"), dir.file("a_file/below")})
    {
        Setting where("corvane_directories", "recording_path", folder);
        auto r = playing();
        r->start();
        ASSERT_TRUE(r->started()) << r->sdrError();
        test_support::LogCapture log;
        r->start_recording();
        EXPECT_FALSE(r->recording()) << folder;
        EXPECT_TRUE(r->getRecordingFile().empty());
        EXPECT_FALSE(r->recordingError().empty()) << folder;
        EXPECT_FALSE(log.contains("Recording to ")) << "no recording may be announced";
        r->stop();
    }
}

TEST_F(Recorder, RecordsAndDecodesLiveWhatItPlaysFrameForFrame)
{
    const std::vector<std::string> sent = shippedFrames();
    auto r = playing();
    r->getPipelineSelector().select_pipeline("ccsds_qpsk_generic");
    r->start();
    ASSERT_TRUE(r->started()) << r->sdrError();

    corvane::eventBus->fire_event<corvane::RecorderStopDeviceEvent>({});
    EXPECT_FALSE(r->started());
    corvane::eventBus->fire_event<corvane::RecorderStartDeviceEvent>({});
    ASSERT_TRUE(r->started());

    r->start_processing();
    ASSERT_TRUE(r->processing()) << r->processingError();
    EXPECT_EQ(fs::path(r->getPipelineOutputDir()).parent_path(), fs::path(dir.file("live")));
    // A second start must not replace the pipeline that runs.
    r->start_processing();
    EXPECT_TRUE(r->processing());

    r->start_recording();
    ASSERT_TRUE(r->recording()) << r->recordingError();
    const std::string recording = r->getRecordingFile();
    EXPECT_EQ(fs::path(recording).parent_path(), fs::path(dir.file("rec")));
    EXPECT_EQ(fs::path(recording).extension(), ".cf32") << "the format chosen when the recorder was made";

    ASSERT_TRUE(waitFor([&]() { return liveFrames(*r) >= 40; })) << r->liveStats().dump() << r->getPipelineSelector().getParameters().dump();
    // The replay needs more than a round of the file: the recording starts after the live
    // decoder and, under load, may lag it. 0.8 s of cf32 at 1 MS/s holds 34 frames.
    ASSERT_TRUE(waitFor([&]() { return fileSize(recording) >= 8 * 800000; }));
    r->stop_recording();
    EXPECT_FALSE(r->recording());
    const std::string live_dir = r->getPipelineOutputDir();
    r->stop();
    EXPECT_FALSE(r->processing()) << "stopping the device ends live processing first";

    auto live = test_support::filesEndingWith(live_dir, ".cadu");
    ASSERT_EQ(live.size(), 1u);
    std::vector<std::string> live_frames = test_support::readCadus(live[0], CADU_SIZE);
    EXPECT_GE(live_frames.size(), 40u);
    EXPECT_TRUE(test_support::framesInSequence(live_frames, sent, test_support::PULL_IN_FRAMES));

    std::vector<std::string> replay = decodeOffline(recording, dir.file("replay"));
    EXPECT_GE(replay.size(), 24u);
    EXPECT_TRUE(test_support::framesInSequence(replay, sent, test_support::PULL_IN_FRAMES));
}

// A named pipe given a WAV header alone holds no sample: what the recorder recorded and
// decoded live from it is not kept, as a file of the same bytes, refused at the start, leaves
// nothing. Before, an empty recording and an empty set of frames were committed.
TEST_F(Recorder, ANamedPipeGivenAHeaderAloneLeavesNoRecordingNorLiveResult)
{
    const std::string pipe = dir.file("header_alone.wav");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    auto r = std::make_shared<corvane::RecorderApplication>(nullptr);
    auto file = std::dynamic_pointer_cast<dsp::FileSource>(r->getSource());
    ASSERT_TRUE(file);
    file->select_file(pipe);
    file->set_samplerate(1000000);
    r->getPipelineSelector().select_pipeline("ccsds_qpsk_generic");
    r->start();
    ASSERT_TRUE(r->started()) << r->sdrError();
    r->start_processing();
    ASSERT_TRUE(r->processing()) << r->processingError();
    r->start_recording();
    ASSERT_TRUE(r->recording()) << r->recordingError();
    const std::string recording = r->getRecordingFile(), live_dir = r->getPipelineOutputDir();
    ASSERT_TRUE(fs::exists(recording));

    // The source's work thread opens the pipe for reading; until it does, an open to write
    // finds no reader (ENXIO).
    int fd = -1;
    ASSERT_TRUE(waitFor([&] { return (fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }));
    std::string header("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0", 24);
    const uint32_t rate = 1000000, bytes_per_second = rate * 4;
    header.append((const char *)&rate, 4).append((const char *)&bytes_per_second, 4);
    header.append(std::string("\x04\0\x10\0data\0\0\0\0", 12));
    ASSERT_EQ(::write(fd, header.data(), header.size()), (ssize_t)header.size());
    ::close(fd);
    ASSERT_TRUE(waitFor([&] { return !file->failure().empty(); }));
    EXPECT_NE(file->failure().find("holds no samples"), std::string::npos) << file->failure();

    r->stop_recording();
    r->stop();
    EXPECT_FALSE(r->processing());
    EXPECT_FALSE(fs::exists(recording)) << "an empty recording was kept";
    EXPECT_TRUE(test_support::filesEndingWith(live_dir, ".cadu").empty()) << "an empty set of frames was kept";
}

TEST_F(Recorder, AWavRecordingIsCompleteAndPlaysBack)
{
    corvane::db->set_user_json("recorder_state", {{"show_waterfall", true}, {"waterfall_ratio", 0.7}, {"panel_ratio", 0.2}, {"baseband_type", "wav"}});
    auto r = playing();
    corvane::eventBus->fire_event<corvane::RecorderSetDeviceDecimationEvent>({2});
    r->start();
    ASSERT_TRUE(r->started()) << r->sdrError();
    EXPECT_EQ(r->effective_rate(), 500000u);
    r->start_recording();
    ASSERT_TRUE(r->recording());
    const std::string recording = r->getRecordingFile();
    EXPECT_NE(recording.find("_500000SPS_"), std::string::npos) << recording;
    ASSERT_TRUE(test_support::waitUntil([&] { return fs::file_size(recording) > 100000; }));
    r->stop_recording();
    r->stop();

    const uint64_t size = fs::file_size(recording);
    const std::string head = test_support::readFile(recording).substr(0, 256);
    const size_t data = head.find("data");
    ASSERT_NE(data, std::string::npos);
    EXPECT_EQ(wavInfo(recording), "2 500000 " + std::to_string((size - data - 8) / 4));
    EXPECT_GT(size, 100000u);
}

TEST_F(Recorder, VfosAreAddedAndRemovedWhileTheDeviceRuns)
{
    const std::vector<std::string> sent = shippedFrames();
    auto r = playing();
    r->start();
    ASSERT_TRUE(r->started()) << r->sdrError();

    corvane::pipeline::Pipeline p = corvane::pipeline::getPipelineFromID("ccsds_qpsk_generic");
    r->add_vfo_live("a_live", "Link A", 100000000.0, p, nlohmann::json::object());
    r->add_vfo_reco("a_record", "Link A", 100000000.0, dsp::BasebandType(dsp::BasebandType::CS_16), 1);
    r->add_vfo_reco("half", "Half rate", 100100000.0, dsp::BasebandType(dsp::BasebandType::CS_8), 2);
    test_support::LogCapture log;
    r->add_vfo_reco("far", "Far", 101000000.0, dsp::BasebandType(dsp::BasebandType::CS_16), 1);
    EXPECT_TRUE(log.contains("Error adding VFO")) << "a VFO outside the band is refused";
    r->add_vfo_reco("a_record", "Again", 100000000.0, dsp::BasebandType(dsp::BasebandType::CS_16), 1);
    ASSERT_EQ(r->getVfos().size(), 3u);

    ASSERT_TRUE(waitFor([&]() {
        auto v = r->getVfos();
        if (v.empty() || !v[0].live_pipeline)
            return false;
        nlohmann::json stats = v[0].live_pipeline->getModulesStats();
        return stats.contains("ccsds_conv_concat_decoder") && stats["ccsds_conv_concat_decoder"].value("frames", 0) >= 30;
    }));
    auto vfos = r->getVfos();
    const std::string live_dir = vfos[0].output_dir;
    const std::string record = vfos[1].record_file;
    // 0.4 s of cs16 at 1 MS/s holds 17 frames, enough for the replay whatever the lag of the
    // recording VFO behind the live one.
    ASSERT_TRUE(waitFor([&]() { return fileSize(record) >= 4 * 400000; }));
    EXPECT_NE(record.find("_1000000SPS_100000000Hz.cs16"), std::string::npos) << record;
    EXPECT_NE(vfos[2].record_file.find("_500000SPS_100100000Hz.cs8"), std::string::npos) << vfos[2].record_file;

    r->del_vfo("nothing of that name");
    EXPECT_EQ(r->getVfos().size(), 3u);
    r->del_vfo("a_live");
    r->del_vfo("a_record");
    // Its end says how large the recording is and where it went.
    char size[32];
    std::snprintf(size, sizeof(size), "%.2f MB", fs::file_size(record) / 1e6);
    EXPECT_EQ(log.count(std::string("Recorded ") + size + " to " + record, slog::LOG_INFO), 1) << log.all();
    r->del_vfo("half");
    EXPECT_TRUE(r->getVfos().empty());
    EXPECT_TRUE(r->started()) << "removing VFOs leaves the device running";

    auto live = test_support::filesEndingWith(live_dir, ".cadu");
    ASSERT_EQ(live.size(), 1u);
    EXPECT_TRUE(test_support::framesInSequence(test_support::readCadus(live[0], CADU_SIZE), sent, test_support::PULL_IN_FRAMES));

    std::vector<std::string> replay = decodeOffline(record, dir.file("replay"));
    EXPECT_GE(replay.size(), 10u);
    EXPECT_TRUE(test_support::framesInSequence(replay, sent, test_support::PULL_IN_FRAMES));
}

TEST_F(Recorder, ALiveRunIsHandedToOfflineProcessingWithoutTakingTheSelection)
{
    Setting finish_on("user_interface", "finish_processing_after_live", true);
    std::vector<corvane::explorer::ExplorerAddHandlerEvent> added;
    const uint64_t handler = corvane::eventBus->register_handler<corvane::explorer::ExplorerAddHandlerEvent>(
        [&](const corvane::explorer::ExplorerAddHandlerEvent &e) { added.push_back(e); });
    test_support::LogCapture log;
    {
        auto r = playing();
        r->start();
        r->getPipelineSelector().select_pipeline("ccsds_qpsk_generic");
        r->start_processing();
        ASSERT_TRUE(r->processing()) << r->processingError();
        ASSERT_TRUE(waitFor([&]() { return liveFrames(*r) >= 5; }));
        // What the selector shows by the stop does not change what is finished.
        r->getPipelineSelector().selected_pipeline.id = "something_else";
        r->stop_processing();
        EXPECT_FALSE(r->processing());
    }
    corvane::eventBus->unregister_handler(handler);
    // Other recorders of the explorer may hand over runs of their own meanwhile: only this
    // one's is looked at.
    ASSERT_GE(added.size(), 1u);
    ASSERT_TRUE(added[0].handler);
    EXPECT_EQ(added[0].handler->getID(), "processing_handler");
    EXPECT_FALSE(added[0].open);
    EXPECT_TRUE(added[0].is_processing);
    EXPECT_FALSE(log.contains("Error processing")) << log.all();
    added.clear();
}

TEST_F(Recorder, TrackedPassesDriveTheDeviceRecordingProcessingAndVfos)
{
    const std::vector<std::string> sent = shippedFrames();
    auto r = playing();
    corvane::TrackedObject obj;
    obj.norad = -42; // not in the element database: the VFO names carry the number
    obj.downlinks[0].frequency = 137100000;
    obj.downlinks[0].live = true;
    obj.downlinks[0].record = true;
    obj.downlinks[0].baseband_format = dsp::BasebandType(dsp::BasebandType::CS_8);
    obj.downlinks[0].pipeline_selector->select_pipeline("ccsds_qpsk_generic");
    corvane::AutoTrackCfg cfg;
    cfg.stop_sdr_when_idle = true;

    // One downlink: the device itself serves it.
    r->aos_hook(cfg, {}, obj);
    ASSERT_TRUE(r->started()) << r->sdrError();
    EXPECT_EQ(r->getSource()->get_frequency(), 137100000u);
    EXPECT_TRUE(r->processing()) << r->processingError();
    ASSERT_TRUE(r->recording());
    EXPECT_EQ(fs::path(r->getRecordingFile()).extension(), ".cs8");
    ASSERT_TRUE(waitFor([&]() { return liveFrames(*r) >= 10; }));
    r->los_hook(cfg, {}, obj);
    EXPECT_FALSE(r->recording());
    EXPECT_FALSE(r->processing());
    EXPECT_FALSE(r->started());

    // Multi mode: VFOs inside the band, the device left where it is.
    cfg.multi_mode = true;
    r->set_frequency(137100000);
    r->start();
    ASSERT_TRUE(r->started());
    r->aos_hook(cfg, {}, obj);
    auto vfos = r->getVfos();
    ASSERT_EQ(vfos.size(), 2u);
    EXPECT_EQ(vfos[0].id, "-42_137100000_live");
    EXPECT_EQ(vfos[1].id, "-42_137100000_record");
    EXPECT_EQ(vfos[0].name.rfind("-42 - ", 0), 0u) << vfos[0].name;
    r->los_hook(cfg, {}, obj);
    EXPECT_TRUE(r->getVfos().empty());
    EXPECT_FALSE(r->started()) << "the last VFO gone, an idle device stops";

    // An object with nothing to do, and one whose pipeline cannot start, end no pass.
    corvane::TrackedObject none;
    none.downlinks.clear();
    r->aos_hook(cfg, {}, none);
    r->los_hook(cfg, {}, none);
}

TEST_F(Recorder, InTheWindowItShowsTheSpectrumRecordsAndRunsVfos)
{
    UiHost &ui = UiHost::get();
    // What earlier tests left in the explorer goes (recorders among it), so this one's panel fits the window.
    test_ui::clearExplorerTree();
    // Those that ran stored their settings on the way out.
    corvane::db->set_user_json("recorder_sdr_settings", nullptr);
    auto r = playing();
    corvane::eventBus->fire_event<corvane::explorer::ExplorerAddHandlerEvent>({r, true, false});
    ui.frames(3);
    ASSERT_TRUE(ui.click("Start"));
    ASSERT_TRUE(ui.waitFor([&]() { return r->started(); }, 100)) << r->sdrError();
    ui.frames(60);
    ui.screenshot("recorder_started");
    // The source and spectrum settings folded away, so the sections below fit.
    ASSERT_TRUE(ui.click("FFT"));
    ui.frames(2);
    ASSERT_TRUE(ui.click("Source"));
    ui.frames(2);

    // A recording folder that does not exist: the error in red, no recording state.
    {
        Setting where("corvane_directories", "recording_path", dir.file("missing"));
        ASSERT_TRUE(ui.click("Recording"));
        ui.frames(2);
        ASSERT_TRUE(ui.click("Start"));
        ui.frames(2);
        EXPECT_FALSE(r->recording());
        auto hit = ui.findText("Could");
        ASSERT_TRUE(hit) << r->recordingError();
        test_ui::Screenshot shot = ui.screenshot("recorder_recording_refused");
        EXPECT_GT(shot.count((int)hit->min.x, (int)hit->min.y, (int)hit->max.x + 200, (int)hit->max.y,
                             [](test_ui::Rgba p) { return p.r > 150 && p.g < 110 && p.b < 110; }),
                  20)
            << "the error is drawn in red";
        EXPECT_TRUE(ui.findText("IDLE"));
    }
    ASSERT_TRUE(ui.click("Start"));
    ui.frames(2);
    ASSERT_TRUE(r->recording()) << r->recordingError();
    EXPECT_TRUE(ui.findText("RECORDING"));

    corvane::pipeline::Pipeline p = corvane::pipeline::getPipelineFromID("ccsds_qpsk_generic");
    r->add_vfo_live("w_live", "Link W", 100000000.0, p, nlohmann::json::object());
    ASSERT_TRUE(ui.click("Recording"));
    ui.frames(2);
    ASSERT_TRUE(ui.click("VFOs"));
    ui.frames(30);
    test_ui::Screenshot shot = ui.screenshot("recorder_running");
    EXPECT_GE(ui.findAllText("Link W").size(), 2u) << "listed in the panel and as a tab";
    EXPECT_TRUE(ui.findText("ccsds_qpsk_generic"));
    EXPECT_TRUE(ui.findText("QPSK Demodulator")) << "the VFO's modules in its tab";

    // The waterfall, just above the VFO tabs, fills with lines of colour as the spectrum
    // thread delivers them, at its own pace.
    std::vector<test_ui::TextHit> tabs = ui.findAllText("Link W");
    ASSERT_FALSE(tabs.empty());
    const test_ui::TextHit tab = *std::max_element(tabs.begin(), tabs.end(), [](auto &a, auto &b) { return a.min.x < b.min.x; });
    auto lit = [&](const test_ui::Screenshot &s) {
        return s.count((int)tab.min.x, (int)tab.min.y - 90, (int)tab.min.x + 300, (int)tab.min.y - 5,
                       [](test_ui::Rgba p) { return p.b > 120 || p.g > 120 || p.r > 120; });
    };
    int lit_pixels = lit(shot);
    EXPECT_TRUE(test_support::waitUntil([&] {
        if (lit_pixels <= 1500)
            lit_pixels = lit(ui.screenshot("recorder_running"));
        return lit_pixels > 1500;
    })) << "no waterfall drawn: " << lit_pixels << " pixels lit";

    // The VFO's Stop button, last in the panel.
    auto stops = ui.findAllText("Stop");
    ASSERT_GE(stops.size(), 1u);
    ui.clickAt(stops.back().centre().x, stops.back().centre().y);
    ui.frames(2);
    EXPECT_TRUE(r->getVfos().empty());
    r->stop_recording();
    r->stop();
    ui.frames(2);
    EXPECT_FALSE(r->started());
    EXPECT_TRUE(ui.findText("No Active VFOs"));
}

namespace
{
    // The working folder changed for the life of the object, as a program started elsewhere.
    struct ScopedWorkingFolder
    {
        fs::path previous = fs::current_path();
        explicit ScopedWorkingFolder(const fs::path &folder) { fs::current_path(folder); }
        ~ScopedWorkingFolder() { fs::current_path(previous); }
    };

    // Every line of text the last frame drew, run together: a long path wraps over lines.
    std::string drawnText(UiHost &ui)
    {
        std::string all;
        for (const std::string &line : ui.textLines())
            all += line;
        return all;
    }
} // namespace

namespace
{
    // The explorer's side panel as Dear ImGui drew it in the last frame.
    ImGuiWindow *sidePanel()
    {
        for (ImGuiWindow *w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::string(w->Name).find("ExplorerChildPanel") != std::string::npos)
                return w;
        return nullptr;
    }

    // Opens or folds a section of the recorder's panel, whatever an earlier test left it as:
    // `marker` is drawn only while the section is open.
    void setSection(UiHost &ui, const char *section, const char *marker, bool open)
    {
        if ((bool)ui.findText(marker) == open)
            return;
        ASSERT_TRUE(ui.click(section)) << section;
        ui.frames(2);
    }

    // Shows the recorder, starts its device and, from its panel, a recording: the source and
    // spectrum settings folded away, so the recording section shows, and its Start clicked.
    void recordFromThePanel(UiHost &ui, const std::shared_ptr<corvane::RecorderApplication> &r)
    {
        corvane::eventBus->fire_event<corvane::explorer::ExplorerAddHandlerEvent>({r, true, false});
        ui.frames(3);
        r->start();
        ASSERT_TRUE(r->started()) << r->sdrError();
        setSection(ui, "FFT", "FFT Size", false);
        setSection(ui, "Source", "Decimation", false);
        setSection(ui, "Recording", "IDLE", true);
        ASSERT_TRUE(ui.click("Start"));
        ui.frames(2);
        ASSERT_TRUE(r->recording()) << r->recordingError();
    }
} // namespace

// At the window's first size, 1000 x 600, the side panel's labels (and the file's Open button)
// end inside the panel at scales 1 and 1.25, where they were cut at its edge.
TEST_F(Recorder, TheSidePanelsLabelsFitInTheFirstWindowSize)
{
    UiHost &ui = UiHost::get();
    ASSERT_EQ(ui.windowSize().x, 1000.0f);
    ASSERT_EQ(ui.windowSize().y, 600.0f);
    test_ui::clearExplorerTree();
    auto r = playing();
    corvane::eventBus->fire_event<corvane::explorer::ExplorerAddHandlerEvent>({r, true, false});
    for (float scale : {1.0f, 1.25f})
    {
        test_ui::ScopedScale scaled(scale);
        ui.frames(2);
        setSection(ui, "Source", "Decimation", true);
        ui.screenshot("recorder_panel_labels_scale_" + std::to_string((int)std::lround(scale * 100)));
        ImGuiWindow *panel = sidePanel();
        ASSERT_NE(panel, nullptr);
        const float edge = panel->InnerClipRect.Max.x;
        // The source's rows are in view at both scales; the spectrum's where they fit.
        for (const char *label : {"Decimation", "MHz (LO offset)", "Samplerate", "Format", "Progress", "Open"})
        {
            auto hit = ui.findText(label);
            ASSERT_TRUE(hit) << label << " at scale " << scale;
            EXPECT_LE(hit->max.x, edge) << label << " is cut at the panel's edge at scale " << scale;
        }
        for (const char *label : {"FFT Size", "FFT Rate", "Waterfall Rate"})
            if (auto hit = ui.findText(label); hit && hit->max.y < panel->InnerClipRect.Max.y)
                EXPECT_LE(hit->max.x, edge) << label << " is cut at the panel's edge at scale " << scale;
    }
    test_ui::clearExplorerTree();
    ui.frames(2);
}

// Without a recordings folder the recording goes to the folder the program was started from,
// and the panel says so with the recording's whole path, at scales 1 and 2.
TEST_F(Recorder, WithoutARecordingsFolderThePanelShowsTheRecordingsWholePath)
{
    UiHost &ui = UiHost::get();
    test_ui::clearExplorerTree();
    corvane::db->set_user_json("recorder_sdr_settings", nullptr);
    Setting nowhere("corvane_directories", "recording_path", "");
    fs::create_directories(dir.file("started_here"));
    ScopedWorkingFolder started_here(dir.file("started_here"));
    auto r = playing();
    ASSERT_NO_FATAL_FAILURE(recordFromThePanel(ui, r));
    const fs::path file = r->getRecordingFile();
    EXPECT_TRUE(file.is_absolute()) << file;
    EXPECT_EQ(file.parent_path(), fs::current_path()) << "in the folder the program was started from";
    for (float scale : {1.0f, 2.0f})
    {
        test_ui::ScopedScale scaled(scale);
        ui.frames(1);
        // Scrolled down to the recording's lines, where the panel is longer than the window.
        ASSERT_NE(sidePanel(), nullptr);
        ImGui::SetScrollY(sidePanel(), sidePanel()->ScrollMax.y);
        ui.frames(2);
        ui.screenshot("recorder_recording_whole_path_scale_" + std::to_string((int)scale));
        EXPECT_NE(drawnText(ui).find(file.string()), std::string::npos) << "the whole path at scale " << scale;
    }
    r->stop_recording();
    r->stop();
    EXPECT_TRUE(fs::exists(file));
    test_ui::clearExplorerTree();
    ui.frames(2);
}

// Stopping a recording says how large it is and where it went, in the status bar, where
// "Recording to ..." stood while it ran.
TEST_F(Recorder, StoppingARecordingSaysHowLargeItIsAndWhereItWent)
{
    UiHost &ui = UiHost::get();
    test_ui::clearExplorerTree();
    corvane::db->set_user_json("recorder_sdr_settings", nullptr);
    auto r = playing();
    ASSERT_NO_FATAL_FAILURE(recordFromThePanel(ui, r));
    const std::string file = r->getRecordingFile();
    EXPECT_EQ(corvane::status_logger_sink->get_last_message(), "Recording to " + file);
    ASSERT_TRUE(ui.waitFor([&]() { return fs::exists(file) && fs::file_size(file) > 100000; }, 3000));
    test_support::LogCapture log;
    ASSERT_TRUE(ui.click("Stop"));
    ui.frames(2);
    ASSERT_FALSE(r->recording());
    char size[32];
    std::snprintf(size, sizeof(size), "%.2f MB", fs::file_size(file) / 1e6);
    const std::string recorded = std::string("Recorded ") + size + " to " + file;
    EXPECT_EQ(log.count(recorded, slog::LOG_INFO), 1) << log.all();
    EXPECT_EQ(corvane::status_logger_sink->get_last_message(), recorded);
    for (float scale : {1.0f, 2.0f})
    {
        test_ui::ScopedScale scaled(scale);
        ui.frames(1);
        ui.screenshot("recorder_recorded_scale_" + std::to_string((int)scale));
    }
    r->stop();
    test_ui::clearExplorerTree();
    ui.frames(2);
}

namespace
{
    // Reaches the byte count the recorder's sink keeps, which a test cannot grow by 4 GiB of
    // real samples.
    struct CountingRecorder : corvane::RecorderApplication
    {
        using corvane::RecorderApplication::RecorderApplication;
        void setRecordedBytes(uint64_t n) { file_sink->total_written = n; }
        // Every buffer handed to the recording has been written.
        bool recordingCaughtUp()
        {
            auto &in = *file_sink->input_stream;
            std::lock_guard<std::mutex> lock(in.mutex);
            return in.readyQueue.empty() && !in.readerHolding;
        }
        bool hasTrackingWidget() const { return (bool)tracking_widget; }
        void setConverter(double mhz) { xconverter_frequency = mhz; }
        double secondaryFrequency() const { return fft_plot->secondary_frequency; }
        int selectedFftSize() const { return selected_fft_size; }
        int fftSize() const { return fft_size; }
        float averaging() const { return fft->avg_num; }
        float scaleMin() const { return fft_plot->scale_min; }
        int waterfallSize() const { return waterfall_plot->get_size(); }
        void setScale(float lo, float hi) { fft_plot->scale_min = lo, fft_plot->scale_max = hi; }
        float scaleMax() const { return fft_plot->scale_max; }
        float waterfallMin() const { return waterfall_plot->scale_min; }
    };

    std::string readStart(const std::string &path, size_t n)
    {
        std::string out(n, '\0');
        std::ifstream in(path, std::ios::binary);
        in.read(out.data(), (std::streamsize)n);
        out.resize((size_t)in.gcount());
        return out;
    }
} // namespace

TEST_F(Recorder, AWavRecordingPast4GiBBecomesRf64InPlace)
{
    corvane::db->set_user_json("recorder_state", {{"show_waterfall", true}, {"waterfall_ratio", 0.7}, {"panel_ratio", 0.2}, {"baseband_type", "wav"}});
    auto r = std::make_shared<CountingRecorder>(nullptr);
    auto file = std::dynamic_pointer_cast<dsp::FileSource>(r->getSource());
    ASSERT_TRUE(file);
    file->select_file(sourcePath("resources/recordings/ccsds_qpsk_demo.wav"));
    r->start();
    ASSERT_TRUE(r->started()) << r->sdrError();
    r->start_recording();
    ASSERT_TRUE(r->recording());
    const std::string path = r->getRecordingFile();
    ASSERT_TRUE(test_support::waitUntil([&] { return fs::file_size(path) >= 80 + 65536; }));
    // The device stops, the recording stays open; the file then grows past 4 GiB as a
    // sparse file, the way a long pass would have made it.
    r->stop();
    // What was on its way to the file when the device stopped counts no more once written.
    ASSERT_TRUE(test_support::waitUntil([&] { return r->recordingCaughtUp(); }));
    const std::string samples_before = readStart(path, 80 + 65536).substr(80);
    ASSERT_EQ(samples_before.size(), 65536u);
    const uint64_t data_size = (5ull << 30) + 4000;
    fs::resize_file(path, 80 + data_size);
    r->setRecordedBytes(data_size);
    r->stop_recording();

    const std::string head = readStart(path, 80 + 65536);
    auto le64 = [&](size_t at) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; i--)
            v = v << 8 | (uint8_t)head[at + i];
        return v;
    };
    EXPECT_EQ(head.substr(0, 4), "RF64");
    EXPECT_EQ(head.substr(12, 4), "ds64");
    EXPECT_EQ(le64(20), data_size + 72);
    EXPECT_EQ(le64(28), data_size);
    EXPECT_EQ(le64(36), data_size / 4);
    EXPECT_EQ(head.substr(72, 4), "data");
    EXPECT_EQ(fs::file_size(path), 80 + data_size);
    EXPECT_EQ(head.substr(80), samples_before) << "the header covers no recorded sample";
    fs::remove(path);
}

TEST_F(Recorder, EngagingAutoTrackAtStartMakesTheTrackingWidget)
{
    auto plain = std::make_shared<CountingRecorder>(nullptr);
    EXPECT_FALSE(plain->hasTrackingWidget());
    auto engaged = std::make_shared<CountingRecorder>(nlohmann::json{{"engage_autotrack", true}});
    EXPECT_TRUE(engaged->hasTrackingWidget());
    engaged->try_init_tracking_widget(); // once only
    EXPECT_TRUE(engaged->hasTrackingWidget());
}

TEST_F(Recorder, ConverterOffsetAndSpectrumSettingsEvent)
{
    auto r = std::make_shared<CountingRecorder>(nullptr);
    // The device gets the distance from the converter's oscillator, whichever way it shifts.
    const struct
    {
        double lo_mhz;
        uint64_t sky, device;
        double shown;
    } cases[] = {{0.125, 137500000, 137375000, 137375000}, {144, 137500000, 6500000, 6500000}, {0, 137500000, 137500000, -1}};
    for (const auto &c : cases)
    {
        r->setConverter(c.lo_mhz);
        r->set_frequency(c.sky);
        EXPECT_EQ(r->getSource()->get_frequency(), c.device) << c.lo_mhz;
        EXPECT_EQ(r->secondaryFrequency(), c.shown) << c.lo_mhz;
    }

    // -1 leaves a setting alone; only the averaging changes here.
    corvane::eventBus->fire_event<corvane::RecorderSetFFTSettingsEvent>({-1, -1, -1, -1, -1, 25});
    EXPECT_EQ(r->fftSize(), 8192);
    EXPECT_FLOAT_EQ(r->averaging(), 25);
    corvane::eventBus->fire_event<corvane::RecorderSetFFTSettingsEvent>({4096, -1, -1, -1, -80, -1});
    EXPECT_EQ(r->fftSize(), 4096);
    EXPECT_EQ(r->selectedFftSize(), 7);
    EXPECT_EQ(r->waterfallSize(), 4096);
    EXPECT_FLOAT_EQ(r->scaleMin(), -80);
    // Sizes no plot can show and rates below 1 are refused.
    corvane::eventBus->fire_event<corvane::RecorderSetFFTSettingsEvent>({1 << 21, 0, -1, -1, -1, -1});
    EXPECT_EQ(r->fftSize(), 4096);
    EXPECT_EQ(r->serialize_config()["fft_rate"], 120);
}

TEST_F(Recorder, PanelRulesInABareContext)
{
    UiHost::get();
    corvane::db->set_user_json("recorder_state", {{"show_waterfall", true}, {"waterfall_ratio", 0.95}, {"panel_ratio", 0.2}, {"baseband_type", "ziq"}});
    auto r = std::make_shared<CountingRecorder>(nullptr);
    test_ui::BareContext ctx;
    auto frame = [&]() {
        ctx.frame([&]() {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1000, 600));
            ImGui::Begin("bare recorder");
            ImGui::BeginChild("menu", ImVec2(300, 580));
            r->drawMenu();
            ImGui::EndChild();
            ImGui::SameLine();
            r->drawContents(ImVec2(680, 580));
            ImGui::End();
        });
    };
    frame();
    // A stored ratio above 0.9 is drawn and saved as 0.9.
    EXPECT_FLOAT_EQ(r->serialize_config()["waterfall_ratio"].get<float>(), 0.9f);

    // A crossed dB range comes back from the waterfall's; a sound one goes to the waterfall.
    r->setScale(-40, -60);
    frame();
    EXPECT_FLOAT_EQ(r->scaleMin(), -150);
    EXPECT_FLOAT_EQ(r->scaleMax(), 150);
    r->setScale(-100, 0);
    frame();
    EXPECT_FLOAT_EQ(r->waterfallMin(), -100);

    // Shift+X with Up and Left held: only the maximum moves.
    ImGuiIO &io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_UpArrow] = 265; // the platform's codes, as the window's backend sets them
    io.KeyMap[ImGuiKey_DownArrow] = 264;
    io.KeyMap[ImGuiKey_LeftArrow] = 263;
    io.KeyMap[ImGuiKey_RightArrow] = 262;
    io.KeyShift = true;
    io.KeysDown['X'] = true;
    io.KeysDown[io.KeyMap[ImGuiKey_UpArrow]] = true;
    io.KeysDown[io.KeyMap[ImGuiKey_LeftArrow]] = true;
    frame();
    EXPECT_FLOAT_EQ(r->scaleMax(), 0.5f);
    EXPECT_FLOAT_EQ(r->scaleMin(), -100);
    io.KeyShift = false;
    io.KeysDown['X'] = false;
}

TEST_F(Recorder, TheLiveAndTheRecordingVfoOfOneDownlinkHaveATabEach)
{
    auto r = playing();
    r->start();
    ASSERT_TRUE(r->started()) << r->sdrError();
    corvane::pipeline::Pipeline p = corvane::pipeline::getPipelineFromID("ccsds_qpsk_generic");
    r->add_vfo_live("link_live", "Link A", 100000000.0, p, nlohmann::json::object());
    r->add_vfo_reco("link_record", "Link A", 100000000.0, dsp::BasebandType(dsp::BasebandType::CS_16), 1);
    ASSERT_EQ(r->getVfos().size(), 2u);

    test_ui::BareContext ctx;
    auto frame = [&]() {
        ctx.frame([&]() {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1000, 600));
            ImGui::Begin("bare recorder");
            r->drawContents(ImVec2(980, 580));
            ImGui::End();
        });
    };
    frame();
    frame();
    // The VFOs' tab bar: one tab per VFO, both labelled with the shared name.
    ImGuiContext &g = *ImGui::GetCurrentContext();
    const ImGuiTabBar *vfo_tabs = nullptr;
    for (int i = 0; i < g.TabBars.GetMapSize(); i++)
        if (const ImGuiTabBar *bar = g.TabBars.TryGetMapData(i))
            vfo_tabs = bar;
    ASSERT_NE(vfo_tabs, nullptr);
    ASSERT_EQ(vfo_tabs->Tabs.Size, 2);
    EXPECT_NE(vfo_tabs->Tabs[0].ID, vfo_tabs->Tabs[1].ID);
    for (const ImGuiTabItem &tab : vfo_tabs->Tabs)
        EXPECT_EQ(std::string(vfo_tabs->GetTabName(&tab)).substr(0, std::string(vfo_tabs->GetTabName(&tab)).find("##")), "Link A");

    r->del_vfo("link_live");
    r->del_vfo("link_record");
    r->stop();
}
