// What goes wrong at a station: a disk that fills up during a pass, and a SIGTERM in the
// middle of a pass. Nothing already written may be lost, and the next pass is taken.

#include "station_fixture.h"

#include "db/elements/kepler_utils.h"
#include "libs/predict/predict.h"
#include "support/kepler_samples.h"
#include "support/loopback_server.h"

#include <csignal>
#include <future>
#include <thread>
#include <sys/mount.h>
#include <sys/resource.h>

using namespace station_test;

namespace
{
    // A small filesystem for the output: a tmpfs where this process may mount one, else a
    // limit on the size of every file the process writes, so writes fail all the same.
    class SmallDisk
    {
    public:
        std::string path;
        bool mounted = false;
        bool limited = false;

        SmallDisk(const std::string &dir, uint64_t bytes) : path(dir)
        {
            fs::create_directories(path);
            std::string options = "size=" + std::to_string(bytes);
            if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0)
            {
                mounted = true;
                return;
            }
            std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
            getrlimit(RLIMIT_FSIZE, &saved);
            rlimit small = saved;
            small.rlim_cur = bytes;
            limited = setrlimit(RLIMIT_FSIZE, &small) == 0;
        }
        ~SmallDisk()
        {
            if (mounted)
                ::umount2(path.c_str(), MNT_DETACH);
            if (limited)
                setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, SIG_DFL);
        }
        bool usable() const { return mounted || limited; }

    private:
        rlimit saved{};
    };

    class StationFaults : public ::testing::Test
    {
    protected:
        Elements elements;
        TempDir dir;
        tracking_test::FakeClock clock;
        void SetUp() override { loadStationPipelines(); }
    };

    // Whether the station's live run ends within 20 s, asked on a thread of its own: a stop
    // that hangs holds the lock the answer is read under. The station is left to the caller.
    bool liveRunEnds(AutoTrackApp *app)
    {
        auto done = std::make_shared<std::promise<bool>>();
        std::future<bool> answer = done->get_future();
        std::thread([app, done] { done->set_value(waitFor([&] { return !app->processing(); }, 20)); }).detach();
        return answer.wait_for(std::chrono::seconds(25)) == std::future_status::ready && answer.get();
    }

    uint64_t liveFrames(AutoTrackApp &app)
    {
        nlohmann::json doc = nlohmann::json::parse(app.status_document());
        if (!doc.contains("live_pipeline"))
            return 0;
        return doc["live_pipeline"]["ccsds_conv_concat_decoder"].value("frames", (uint64_t)0);
    }
} // namespace

TEST_F(StationFaults, AFullDiskCostsThePassNotTheStation)
{
    const uint64_t disk_size = 6 << 20;
    SmallDisk disk(dir.file("disk"), disk_size);
    if (!disk.usable())
        GTEST_SKIP() << "neither a tmpfs nor a file size limit can be set here";
    // On the tmpfs, a file that takes half the room until the first pass has filled the rest.
    const std::string filler = disk.path + "/filler";
    if (disk.mounted)
        test_support::writeFile(filler, std::string(disk_size / 2, 'x'));

    const std::string out = disk.path + "/station";
    nlohmann::json cfg = baseConfig(demoWav(), 137100000, out, elements.paris);
    cfg["tracked_objects"] = {{{"norad", Elements::ISS}, {"downlinks", {downlink(137100000, true, true, "wav")}}}};
    clock.now = elements.paris.start;
    test_support::LogCapture log;
    PassJournal journal;
    auto app = std::make_unique<AutoTrackApp>(cfg, cfg["parameters"], out, clock.fn());

    std::vector<corvane::SatellitePass> passes = app->scheduler().getSelectedPasses();
    ASSERT_GE(passes.size(), 2u);

    // First pass: the recording runs into the end of the disk.
    clock.now = passes[0].aos_time + 10;
    ASSERT_TRUE(waitFor([&] { return app->recording(); })) << log.all();
    ASSERT_TRUE(waitFor([&] { return log.contains("samples from here on are lost"); }, 20)) << log.all();
    EXPECT_TRUE(app->processing()) << "the pass goes on";
    clock.now = passes[0].los_time + 1;
    ASSERT_TRUE(waitFor([&] { return journal.losCount() == 1 && !app->recording() && !app->processing(); }));
    EXPECT_TRUE(log.contains("is incomplete : Could not write")) << log.all();

    std::vector<std::string> wavs = filesEndingWith(out, ".wav");
    ASSERT_EQ(wavs.size(), 1u);
    EXPECT_GT(fs::file_size(wavs[0]), disk_size / 4);
    EXPECT_TRUE(completeWav(wavs[0], 1000000)) << "what was written is a playable file";

    // Room again: the next pass is taken and completes.
    if (disk.mounted)
        fs::remove(filler);
    const size_t lost_lines = (size_t)log.count("samples from here on are lost");
    clock.now = passes[1].aos_time + 10;
    ASSERT_TRUE(waitFor([&] { return app->recording() && app->processing(); })) << log.all();
    ASSERT_TRUE(waitFor([&] { return liveFrames(*app) >= 4; }, 20)) << app->status_document();
    clock.now = passes[1].los_time + 1;
    ASSERT_TRUE(waitFor([&] { return journal.losCount() == 2 && !app->recording(); }));
    app.reset();
    EXPECT_EQ((size_t)log.count("samples from here on are lost"), lost_lines) << log.all();
    wavs = filesEndingWith(out, ".wav");
    ASSERT_EQ(wavs.size(), 2u);
    EXPECT_TRUE(completeWav(wavs[1], 1000000));
    // The complete one says how large it is and where it went; the cut one said why it is cut.
    EXPECT_EQ(log.count("Recorded "), 1) << log.all();
    EXPECT_TRUE(log.contains(" to " + wavs[1])) << log.all();
    // The decoder keeps a frames file only when it could write it whole (the first pass's
    // may be gone on a full tmpfs); the second pass's is there.
    std::vector<std::string> live = filesEndingWith(out, std::string(STATION_PIPELINE) + ".cadu");
    ASSERT_GE(live.size(), 1u);
    EXPECT_TRUE(framesInSequence(readCadus(live.back()), readCadus(demoCadu()), test_support::PULL_IN_FRAMES));
}

TEST_F(StationFaults, SigtermMidPassCompletesThePassFilesAndExits)
{
    // A satellite overhead now: its elements put it above the station in two minutes.
    const double now = (double)time(nullptr);
    corvane::KeplerData kd = test_support::keplerSample(90010, now, "OVERHEAD");
    corvane::TLE tle = corvane::keplerToTle(kd);
    predict_orbital_elements_t *el = predict_parse_tle(tle.line1.c_str(), tle.line2.c_str());
    ASSERT_NE(el, nullptr);
    predict_position pos{};
    ASSERT_EQ(predict_orbit(el, &pos, predict_to_julian_double(now + 120)), 0);
    predict_destroy_orbital_elements(el);
    const double lat = pos.latitude * 180 / M_PI, lon = std::remainder(pos.longitude * 180 / M_PI, 360.0);

    test_legacy::Installation inst;
    fs::copy_file(sourcePath("resources/pipelines/ccsds_generic.json"), inst.bin + "/resources/pipelines/ccsds_generic.json");
    const std::string user = inst.home.path + "/.config/tessary";
    fs::create_directories(user);
    {
        test_support::KeplerDatabase db;
        db.openDatabase(user + "/main.db", false);
        ASSERT_TRUE(db.keplers->putKepler(kd));
        db.database->set_meta("kepler_last_updated", std::to_string((int64_t)now));
    }

    tracking_test::Rotctld rotctld;
    const bool have_rotator = tracking_test::haveRotctld() && rotctld.start();
    const int port = test_support::freeLoopbackPort();
    const std::string out = inst.work.file("station");
    nlohmann::json cfg;
    cfg["parameters"] = {{"source", "file"}, {"file_path", demoWav()}, {"baseband_type", "wav"}, {"samplerate", 1000000}, {"initial_frequency", 137100000},
                         {"fft_enable", false}};
    cfg["output_folder"] = out;
    cfg["qth"] = {{"lon", lon}, {"lat", lat}, {"alt", 0}};
    nlohmann::json dl = downlink(137100000, true, true, "wav");
    dl["pipeline_name"] = "ccsds_qpsk_generic";
    cfg["tracked_objects"] = {{{"norad", 90010}, {"downlinks", {dl}}}};
    cfg["tracking"] = {{"rotator_algo", {{"update_period", 0.2}}}};
    if (have_rotator)
        cfg["tracking"]["rotator_cfg"] = {{"address", "127.0.0.1"}, {"port", rotctld.port}};
    cfg["http_server"] = "127.0.0.1:" + std::to_string(port);
    cfg["finish_processing"] = true;
    test_support::writeFile(inst.work.file("station.json"), cfg.dump(2));

    test_legacy::Background run(inst, {"legacy", "autotrack", inst.work.file("station.json")}, inst.work.file("log"));
    ASSERT_TRUE(run.waitForOutput("Recording to", 20)) << run.output();
    uint64_t frames = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            test_legacy::HttpReply api = test_legacy::httpGet(port, "/api");
            if (api.status != 200)
                return false;
            nlohmann::json doc = nlohmann::json::parse(api.body, nullptr, false);
            if (doc.is_discarded() || !doc.contains("live_pipeline"))
                return false;
            frames = doc["live_pipeline"]["ccsds_conv_concat_decoder"].value("frames", (uint64_t)0);
            return frames >= 8 && doc.contains("recording");
        },
        20))
        << run.output();

    run.signal(SIGTERM);
    ASSERT_EQ(run.wait(20), 0) << run.output();
    const std::string log = run.output();
    EXPECT_NE(log.find("Signal Received. Stopping."), std::string::npos) << log;
    EXPECT_NE(log.find("Auto-track disengaged during the pass of NORAD #90010"), std::string::npos) << log;
    EXPECT_NE(log.find("Pipeline Processing Done!"), std::string::npos) << "the finishing ran before the exit\n" << log;

    std::vector<std::string> wavs = filesEndingWith(out, ".wav");
    ASSERT_EQ(wavs.size(), 1u) << log;
    EXPECT_TRUE(completeWav(wavs[0], 1000000));
    std::vector<std::string> live = filesEndingWith(out, "ccsds_qpsk_generic.cadu");
    ASSERT_EQ(live.size(), 1u);
    std::vector<std::string> decoded = readCadus(live[0]);
    EXPECT_GE(decoded.size(), frames);
    EXPECT_TRUE(framesInSequence(decoded, readCadus(demoCadu()), test_support::PULL_IN_FRAMES));
}

// A pass whose live pipeline refuses to start, or fails once it runs and reads no more,
// costs that pass its live decoding only: the recording goes on to the end of the pass, the
// pass ends, and the next pass is taken the same way.
TEST_F(StationFaults, APassWhosePipelineFailsCostsOnlyItsLiveDecoding)
{
    struct Case
    {
        std::string name;
        nlohmann::json downlink;
        std::string says; // in the log by the end of the first pass
    };
    nlohmann::json refusing = downlink(137100000, true, true, "wav");
    refusing["pipeline_params"] = {{"symbolrate", 0}};
    nlohmann::json failing = downlink(137100000, true, true, "wav");
    failing["pipeline_name"] = FAILING_PIPELINE;
    const std::vector<Case> cases = {
        {"refuses to start", refusing, "Symbolrate parameter must be present and at least 1!"},
        {"fails once running", failing, "demodulator gave up"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file(c.name);
        nlohmann::json cfg = baseConfig(demoWav(), 137100000, out, elements.paris);
        cfg["tracked_objects"] = {{{"norad", Elements::ISS}, {"downlinks", {c.downlink}}}};
        clock.now = elements.paris.start;
        test_support::LogCapture log;
        PassJournal journal;
        auto app = std::make_unique<AutoTrackApp>(cfg, cfg["parameters"], out, clock.fn());
        std::vector<corvane::SatellitePass> passes = app->scheduler().getSelectedPasses();
        ASSERT_GE(passes.size(), 2u) << log.all();

        bool held = false;
        for (size_t p = 0; p < 2 && !held; p++)
        {
            SCOPED_TRACE("pass " + std::to_string(p));
            clock.now = passes[p].aos_time + 10;
            ASSERT_TRUE(waitFor([&] { return journal.aosCount() == p + 1 && app->recording(); })) << log.all();
            // A quarter of a second of samples: far more than the few buffers a splitter
            // output holds for a reader that stopped.
            held = !waitFor(
                [&] {
                    nlohmann::json doc = nlohmann::json::parse(app->status_document());
                    return doc.contains("recording") && doc["recording"].value("written_size", (uint64_t)0) >= 1000000;
                },
                20);
            EXPECT_FALSE(held) << "the recording stalled: " << app->status_document();
            clock.now = passes[p].los_time + 1;
            ASSERT_TRUE(waitFor([&] { return journal.losCount() == p + 1 && !app->recording(); })) << log.all();
            held = held || !liveRunEnds(app.get());
            EXPECT_FALSE(held) << "the pass's live run does not end\n" << log.all();
        }
        if (held)
        {
            // The station cannot be stopped: leave it rather than hang the test program.
            (void)app.release();
            return;
        }
        app.reset();
        EXPECT_TRUE(log.contains(c.says)) << log.all();
        std::vector<std::string> wavs = filesEndingWith(out, ".wav");
        ASSERT_EQ(wavs.size(), 2u);
        for (auto &w : wavs)
            EXPECT_TRUE(completeWav(w, 1000000));
    }
}

// A pass whose source is a named pipe given a header alone records and decodes nothing: no
// recording (not even its header) and no frames file is left, in single mode as for the
// VFOs, as the configuration refuses a file of the same bytes. A header and one sample, its
// near neighbour, keeps its recording of that sample and its (empty) frames as ever.
TEST_F(StationFaults, APassOnANamedPipeGivenAHeaderAloneLeavesNoResult)
{
    constexpr uint64_t FREQUENCY = 137100000;
    const std::string wav_header = dir.file("header.wav"), ziq_header = dir.file("header.ziq"), one_sample = dir.file("one.wav");
    {
        test_support::ProgramResult made = test_legacy::python({"-c",
                                                                "import sys, wave\n"
                                                                "for path, frames in ((sys.argv[1], b''), (sys.argv[2], b'\\x01\\x02\\x03\\x04')):\n"
                                                                "    w = wave.open(path, 'wb'); w.setnchannels(2); w.setsampwidth(2); w.setframerate(1000000)\n"
                                                                "    w.writeframes(frames); w.close()\n",
                                                                wav_header, one_sample});
        ASSERT_EQ(made.status, 0) << made.output;
        const uint64_t rate = 1000000, no_annotation = 0;
        test_support::writeFile(ziq_header, "ZIQ_" + std::string("\x01\x10", 2) + std::string((const char *)&rate, 8) + std::string((const char *)&no_annotation, 8));
    }
    struct Case
    {
        std::string name, sent, format;
        bool multi;
        std::string reason; // empty: it plays its sample
    };
    const std::vector<Case> cases = {
        {"single mode, a WAV header", wav_header, "wav", false, "its WAV header is followed by none"},
        {"single mode, a ZIQ header", ziq_header, "ziq", false, "its ZIQ header is followed by none"},
        {"VFOs, a WAV header", wav_header, "wav", true, "its WAV header is followed by none"},
        {"VFOs, a ZIQ header", ziq_header, "ziq", true, "its ZIQ header is followed by none"},
        {"single mode, a header and one sample", one_sample, "wav", false, ""},
    };
    for (size_t i = 0; i < cases.size(); i++)
    {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string out = dir.file("station_" + std::to_string(i)), pipe = dir.file("pipe_" + std::to_string(i) + "." + c.format);
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        nlohmann::json cfg = baseConfig(pipe, FREQUENCY, out, elements.paris);
        cfg["parameters"]["baseband_type"] = c.format;
        cfg["tracked_objects"] = {{{"norad", Elements::ISS}, {"downlinks", {downlink(FREQUENCY, true, true, "wav")}}}};
        // The device starts with the pass, which opens the pipe.
        cfg["tracking"]["autotrack_cfg"] = {{"stop_sdr_when_idle", true}, {"multi_mode", c.multi}};
        clock.now = elements.paris.start;
        test_support::LogCapture log;
        auto app = std::make_unique<AutoTrackApp>(cfg, cfg["parameters"], out, clock.fn());
        std::vector<corvane::SatellitePass> passes = app->scheduler().getSelectedPasses();
        ASSERT_FALSE(passes.empty()) << log.all();
        clock.now = passes[0].aos_time + 10;
        // cat's open waits for the pass to open the pipe; its exit ends the stream.
        int status = -1;
        test_support::runCommand("timeout 20 cat " + test_support::shellQuote(c.sent) + " > " + test_support::shellQuote(pipe), &status);
        EXPECT_EQ(status, 0) << log.all();
        const std::string end = c.reason.empty() ? pipe + " has ended: no more samples come through it" : pipe + " holds no samples: " + c.reason;
        ASSERT_TRUE(waitFor([&] { return log.contains(end); }, 20)) << log.all();
        if (c.reason.empty()) // its one sample recorded before the pass ends
            ASSERT_TRUE(waitFor([&] {
                const std::vector<std::string> wavs = filesEndingWith(out, ".wav");
                std::error_code ec;
                return wavs.size() == 1 && fs::file_size(wavs[0], ec) >= 48 && !ec;
            }, 20)) << log.all();
        clock.now = passes[0].los_time + 1;
        ASSERT_TRUE(waitFor([&] { return !app->recording() && !app->processing() && app->vfo_ids().empty() && !app->device_started(); }, 20)) << log.all();
        app.reset();

        std::vector<std::string> results;
        for (const char *kind : {".wav", ".cadu", ".soft"})
            for (const std::string &f : filesEndingWith(out, kind))
                results.push_back(f);
        if (!c.reason.empty())
        {
            EXPECT_EQ(results, std::vector<std::string>{}) << log.all();
            continue;
        }
        const std::vector<std::string> wavs = filesEndingWith(out, ".wav");
        ASSERT_EQ(wavs.size(), 1u) << log.all();
        EXPECT_EQ(wavInfo(wavs[0]), "2 1000000 1");
        EXPECT_EQ(filesEndingWith(out, ".cadu").size(), 1u) << log.all();
    }
}
