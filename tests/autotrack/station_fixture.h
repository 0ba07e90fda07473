#pragma once

// The auto-track daemon in the test process: the built-in modules with the pipeline tests'
// byte copier, the shipped CCSDS pipeline and a station pipeline that copies the live
// frames in an offline step, the element database with the ISS of the tracking
// references, a clock the test moves, and checks of recordings and decoded frames.

#include "cli/legacy_support.h"
#include "pipeline/test_modules.h"
#include "tracking/rotator_fixtures.h"
#include "tracking/tracking_fixtures.h"

#include "core/config.h"
#include "core/event_bus.h"
#include "core/resources.h"
#include "legacy/autotrack/autotrack.h"
#include "legacy/webserver.h"
#include "pipeline/module.h"
#include "pipeline/modules/modules.h"
#include "pipeline/pipeline.h"
#include "support/cadu_frames.h"
#include "support/files.h"
#include "support/log_capture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>

namespace station_test
{
    namespace fs = std::filesystem;
    using test_support::TempDir;

    inline std::string sourcePath(const std::string &rel) { return std::string(TESSARY_SOURCE_DIR) + "/" + rel; }
    inline std::string demoWav() { return sourcePath("resources/recordings/ccsds_qpsk_demo.wav"); }
    inline std::string demoCadu() { return sourcePath("resources/recordings/ccsds_qpsk_demo.cadu"); }

    constexpr const char *STATION_PIPELINE = "ccsds_qpsk_station";
    // A live link whose demodulator gives up on the first samples it gets.
    constexpr const char *FAILING_PIPELINE = "failing_station_link";
    constexpr size_t CADU_SIZE = 1024;

    // Modules and pipelines, once per test program: the shipped CCSDS pipeline, the same
    // link with an offline step after the live ones, which copies the frames to ".copy",
    // and a live link that fails once it runs.
    inline void loadStationPipelines()
    {
        static bool done = [] {
            using namespace corvane::pipeline;
            // The status images draw their labels with the shipped font.
            corvane::RESPATH = std::string(TESSARY_SOURCE_DIR) + "/";
            static TempDir user;
            if (!corvane::corvane_cfg.main_cfg.is_object() || corvane::corvane_cfg.main_cfg.empty())
                corvane::corvane_cfg.load(sourcePath("resources/tessary_cfg.json"), user.path);
            if (modules_registry.empty())
                registerModules();
            bool has_copy = false;
            for (auto &m : modules_registry)
                has_copy |= m.id == test_pipeline::ByteCopyModule::getID();
            if (!has_copy)
                test_pipeline::registerTestModules(modules_registry);

            static TempDir dir;
            fs::copy_file(sourcePath("resources/pipelines/ccsds_generic.json"), dir.file("ccsds_generic.json"));
            nlohmann::ordered_json shipped = nlohmann::ordered_json::parse(test_support::readFile(dir.file("ccsds_generic.json")), nullptr, true, true);
            nlohmann::ordered_json station = shipped["ccsds_qpsk_generic"];
            station["name"] = "Station test link";
            station["work"]["copy"] = {{"module", "test_byte_copy"}, {"parameters", {{"block_size", 1024}}}};
            nlohmann::ordered_json file;
            file[STATION_PIPELINE] = station;
            file[FAILING_PIPELINE] = nlohmann::ordered_json::parse(R"({"name": "Failing station link", "parameters": {}, "live": [1],
                "work": {"baseband": {}, "soft": {"module": "test_sample_demod", "parameters": {"fail_after": 0}}}})");
            test_support::writeFile(dir.file("station.json"), file.dump(2));
            loadPipelines(dir.path);
            return true;
        }();
        (void)done;
    }

    using test_support::filesEndingWith;
    using test_support::framesInSequence;
    inline std::vector<std::string> readCadus(const std::string &path) { return test_support::readCadus(path, CADU_SIZE); }

    inline uint32_t le32(const std::string &b, size_t at)
    {
        return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 | (uint32_t)(uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
    }

    // Python's wave module on a WAV file: "channels rate frames" or its error.
    inline std::string wavInfo(const std::string &path)
    {
        test_support::ProgramResult r = test_legacy::python(
            {"-c", "import sys, wave\nw = wave.open(sys.argv[1]); print(w.getnchannels(), w.getframerate(), w.getnframes())", path});
        std::string out = r.output;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }

    // A complete 16-bit stereo WAV file: its header counts every sample byte that follows.
    inline ::testing::AssertionResult completeWav(const std::string &path, uint64_t rate)
    {
        std::error_code ec;
        uint64_t size = fs::file_size(path, ec);
        if (ec || size < 44)
            return ::testing::AssertionFailure() << path << " is missing or shorter than a header";
        // The samples follow the "data" chunk's header, wherever the header puts it.
        std::string head = test_support::readFile(path).substr(0, 256);
        size_t data = head.find("data");
        if (data == std::string::npos)
            return ::testing::AssertionFailure() << path << " has no data chunk";
        std::string info = wavInfo(path);
        std::string want = "2 " + std::to_string(rate) + " " + std::to_string((size - data - 8) / 4);
        if (info != want)
            return ::testing::AssertionFailure() << path << ": " << info << ", expected " << want << " for " << size << " bytes";
        return ::testing::AssertionSuccess();
    }

    // The station's element database: the ISS of the tracking references (its name with
    // characters HTML must escape) and copies of it on other orbits.
    class Elements
    {
    public:
        tracking_test::ElementDatabase db;
        std::vector<tracking_test::RefSatellite> ref = tracking_test::loadPassesReference();
        const tracking_test::RefStation &paris = ref[0].stations[0];
        static constexpr int ISS = 25544;

        Elements() { db.add("ISS <b>&\"'", ref[0].line1, ref[0].line2); }

        // Another satellite: the ISS's orbit with the node and the mean anomaly moved.
        void addShifted(int norad, double raan_shift, double anomaly_shift, const std::string &name)
        {
            auto lines = tracking_test::shiftedElements(ref[0].line1, ref[0].line2, norad, raan_shift, anomaly_shift);
            db.add(name, lines.first, lines.second);
        }
    };

    // What the scheduler announced, from the event bus.
    class PassJournal
    {
        std::mutex mtx;
        std::vector<corvane::SatellitePass> aos, los;
        uint64_t aos_id, los_id;

    public:
        PassJournal()
        {
            aos_id = corvane::eventBus->register_handler<corvane::events::TrackingSchedulerAOSEvent>([this](corvane::events::TrackingSchedulerAOSEvent e) {
                std::lock_guard<std::mutex> lock(mtx);
                aos.push_back(e.pass);
            });
            los_id = corvane::eventBus->register_handler<corvane::events::TrackingSchedulerLOSEvent>([this](corvane::events::TrackingSchedulerLOSEvent e) {
                std::lock_guard<std::mutex> lock(mtx);
                los.push_back(e.pass);
            });
        }
        ~PassJournal()
        {
            corvane::eventBus->unregister_handler(aos_id);
            corvane::eventBus->unregister_handler(los_id);
        }
        size_t aosCount()
        {
            std::lock_guard<std::mutex> lock(mtx);
            return aos.size();
        }
        size_t losCount()
        {
            std::lock_guard<std::mutex> lock(mtx);
            return los.size();
        }
        std::vector<corvane::SatellitePass> aosList()
        {
            std::lock_guard<std::mutex> lock(mtx);
            return aos;
        }
    };

    // The parts of a configuration every test shares: the file source on a recording, the
    // station at Paris, a rotator on loopback when one runs.
    inline nlohmann::json baseConfig(const std::string &wav, uint64_t frequency, const std::string &out, const tracking_test::RefStation &qth)
    {
        nlohmann::json cfg;
        cfg["parameters"] = {{"source", "file"}, {"file_path", wav}, {"baseband_type", "wav"}, {"samplerate", 1000000}, {"initial_frequency", frequency},
                             {"fft_enable", false}};
        cfg["output_folder"] = out;
        cfg["qth"] = {{"lon", qth.lon}, {"lat", qth.lat}, {"alt", qth.alt}};
        cfg["tracked_objects"] = nlohmann::json::array();
        // No rotator daemon at this address: the tracker reports it disconnected.
        cfg["tracking"] = {{"rotator_cfg", {{"address", "127.0.0.1"}, {"port", 1}}}, {"rotator_algo", {{"update_period", 0.1}}}};
        return cfg;
    }

    inline nlohmann::json downlink(uint64_t frequency, bool record, bool live, const std::string &format = "wav", int decimation = 1)
    {
        return {{"frequency", frequency},       {"record", record},        {"live", live}, {"pipeline_name", STATION_PIPELINE},
                {"baseband_format", format}, {"baseband_decimation", decimation}};
    }

    using tracking_test::waitFor;
} // namespace station_test
