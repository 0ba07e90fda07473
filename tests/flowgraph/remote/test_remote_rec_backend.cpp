// The recording backend on the built-in file source offered as a device: its keys, its
// spectra and meters, IQ recordings read back with numpy, and audio channels on a plugin's
// audio block.

#include "core/config.h"
#include "handlers/experimental/decoupled/rec_backend.h"
#include "remote_fixture.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace
{
    using namespace remote_test;
    using corvane::handlers::RecBackend;
    using O = nlohmann::ordered_json;

    // Samples per second of the tone file; the backend reports the same number as its bandwidth
    // once the device is open.
    constexpr double RATE = 1e6;
    // 125000 / 1e6 * 1024 is 128, counted from the centre bin 512, which gives bin 640.
    constexpr double TONE = 125000; // bin 512 + 128 of a 1024-point spectrum

    // The devices and the log are fixture members, so they outlive a backend that a test body
    // creates and whose threads write to the log. The temporary directory comes first because the
    // paths are built from it.
    struct RecBackendTest : ::testing::Test
    {
        test_support::TempDir dir;
        std::string tone_path = dir.file("tone.cf32");
        std::string recordings = dir.path + "/recordings";
        DeviceProvider devices;
        StreamLog log;

        void SetUp() override
        {
            writeToneFile(tone_path, RATE, TONE, 0.25);
            std::filesystem::create_directories(recordings);
            auto &cfg = corvane::corvane_cfg.main_cfg;
            cfg["corvane_directories"]["recording_path"]["value"] = recordings;
            cfg["user_interface"]["recorder_baseband_filename_millis_precision"]["value"] = false;
            // Two devices are offered, but a tone is written just for the first. The second serves
            // as another list entry and as a choice to be refused.
            devices.offered = {fileDeviceInfo(tone_path), fileDeviceInfo(dir.file("other.cf32"))};
        }

        // The callback is attached before the backend is handed out, so the log misses nothing
        // that a test triggers.
        std::shared_ptr<RecBackend> make()
        {
            auto backend = std::make_shared<RecBackend>();
            backend->set_stream_callback(log.receiver());
            return backend;
        }

        // The detour through nlohmann::json yields the members in alphabetical order, giving the
        // tests the same JSON form that the backend reports for a device.
        static O deviceJson(const DeviceInfo &info) { return O(nlohmann::json(info)); }

        // Keeps the order of the list, since an ordered_json object preserves insertion order, so
        // tests can compare positions as well as names.
        static std::vector<std::string> keys(const O &list)
        {
            std::vector<std::string> k;
            for (auto &item : list.items())
                k.push_back(item.key());
            return k;
        }

        // Directory iteration has no defined order, so callers check that there is a single file
        // before they use the first.
        std::vector<std::filesystem::path> recorded()
        {
            std::vector<std::filesystem::path> files;
            for (auto &e : std::filesystem::directory_iterator(recordings))
                files.push_back(e.path());
            return files;
        }
    };

    TEST_F(RecBackendTest, AFreshBackendListsItsKeysAndRefusesWhatNeedsADevice)
    {
        auto backend = make();
        EXPECT_EQ(keys(backend->get_cfg_list()),
                  (std::vector<std::string>{"available_devices", "current_device", "started", "fft/avg_num", "fft/size", "fft/rate",
                                            "buffer_usage", "rec_type", "recording", "rec_size"}));
        // The list needs a name here: items() refers to the object without owning it, and a
        // temporary would be gone before the loop body runs.
        const O list = backend->get_cfg_list();
        for (auto &item : list.items())
            EXPECT_TRUE(item.value().contains("type")) << item.key();

        struct Read
        {
            const char *key;
            O value;
        };
        // The table also covers keys that the list does not show, such as refresh, avfos and
        // frequency. They can still be read, while the device keys and an unknown key give null.
        for (const Read &r : std::vector<Read>{{"fft/size", 65536},
                                               {"fft/rate", 30},
                                               {"rec_type", "cf32"},
                                               {"started", false},
                                               {"recording", false},
                                               {"buffer_usage", 0.0},
                                               {"rec_size", 0},
                                               {"refresh", false},
                                               {"avfos", O::array()},
                                               {"frequency", 0.0},
                                               {"bandwidth", 1.0},
                                               {"dev/list", nullptr},
                                               {"dev/cfg", nullptr},
                                               {"no such key", nullptr}})
            EXPECT_EQ(backend->get_cfg(r.key), r.value) << r.key;
        EXPECT_EQ(backend->get_cfg("available_devices"), O::array({deviceJson(devices.offered[0]), deviceJson(devices.offered[1])}));

        EXPECT_EQ(backend->set_cfg("started", true), 0) << "nothing to start, nothing refused";
        EXPECT_EQ(backend->get_cfg("started"), false);
        struct Refused
        {
            const char *key;
            O value;
        };
        // Different reasons lead to the same 2: no device is open for the first ones, then come an
        // unknown key, a value of the wrong type, an unknown format and a missing "f" member.
        for (const Refused &r : std::vector<Refused>{{"recording", true},
                                                     {"dev/cfg", O::object()},
                                                     {"add_audio", 0},
                                                     {"no such key", 1},
                                                     {"started", "yes"},
                                                     {"rec_type", "cf64"},
                                                     {"set_audio_vfo_freq", {{"id", "a"}}}})
        {
            // Cleared per case, so the count below belongs to this one write.
            log.clear();
            EXPECT_EQ(backend->set_cfg(r.key, r.value), 2) << r.key;
            // A refused write is announced too, once, so a listener that has shown the new value
            // can read the real one again.
            EXPECT_EQ(log.named("upd").size(), 1u) << r.key;
        }
        EXPECT_EQ(backend->get_cfg("rec_type"), "cf32");
        EXPECT_EQ(backend->get_cfg("avfos"), O::array());
    }

    // A number outside the range is moved to the nearest bound and the write still returns 0, so a
    // caller has to read the key back to learn the value in use.
    TEST_F(RecBackendTest, SpectrumSettingsAreKeptWithinTheirBounds)
    {
        auto backend = make();
        struct Case
        {
            const char *key;
            O written;
            int read;
        };
        // The size runs from 8 to 524288 and the rate from 1 to 100000. 1e12 does not fit into a
        // 32-bit integer, so it must be limited before it is narrowed to give the upper bound
        // here.
        for (const Case &c : std::vector<Case>{{"fft/size", 5, 8},
                                               {"fft/size", 1000000, 524288},
                                               {"fft/size", 4096, 4096},
                                               {"fft/size", 1e12, 524288},
                                               {"fft/rate", 0, 1},
                                               {"fft/rate", 200000, 100000},
                                               {"fft/rate", -7, 1}})
        {
            EXPECT_EQ(backend->set_cfg(c.key, c.written), 0) << c.key << " " << c.written;
            EXPECT_EQ(backend->get_cfg(c.key), c.read) << c.key << " " << c.written;
        }
        EXPECT_EQ(backend->set_cfg("fft/avg_num", 3.5), 0);
        EXPECT_EQ(backend->get_cfg("fft/avg_num"), 3.5);
        // The short form s16 is accepted but stored as cs16, the name that reads return and that
        // the recorded file's extension uses.
        EXPECT_EQ(backend->set_cfg("rec_type", "s16"), 0);
        EXPECT_EQ(backend->get_cfg("rec_type"), "cs16");
    }

    TEST_F(RecBackendTest, OnlyAnOfferedDeviceThatOpensBecomesCurrent)
    {
        auto backend = make();
        O wanted = deviceJson(devices.offered[0]);
        // Changing one member at a time shows that the match covers all four; a match on the name
        // alone would accept three of these.
        for (const char *member : {"type", "name", "cfg", "params"})
        {
            O changed = wanted;
            changed[member] = "something else";
            EXPECT_EQ(backend->set_cfg("current_device", changed), 2) << member;
        }
        // An additional member is refused as well, so the comparison is for equality and not for
        // containment.
        O extra = wanted;
        extra["more"] = 1;
        EXPECT_EQ(backend->set_cfg("current_device", extra), 2);

        // The choice is valid now but opening fails, and the backend must look as if nothing had
        // been chosen: an empty name and the 10 keys it started with.
        devices.fail_open = true;
        EXPECT_EQ(backend->set_cfg("current_device", wanted), 2);
        EXPECT_EQ(backend->get_cfg("current_device")["name"], "") << "a device that did not open is not reported as current";
        EXPECT_EQ(backend->get_cfg_list().size(), 10u);

        devices.fail_open = false;
        EXPECT_EQ(backend->set_cfg("current_device", wanted), 0);
        EXPECT_EQ(backend->get_cfg("current_device"), wanted);
        // Index 2 is right behind available_devices and current_device. The two device keys,
        // dev/list and dev/cfg, raise the count from 10 to 12.
        EXPECT_EQ(keys(backend->get_cfg_list())[2], "dev/list");
        EXPECT_EQ(backend->get_cfg_list().size(), 12u);
        EXPECT_EQ(backend->get_cfg("dev/cfg")["file_path"], tone_path);
        EXPECT_TRUE(backend->get_cfg("dev/list").contains("frequency"));
        EXPECT_EQ(backend->get_cfg("bandwidth"), RATE);

        // A partial object is enough to change one device setting, and the backend's own frequency
        // key follows it.
        EXPECT_EQ(backend->set_cfg("dev/cfg", {{"frequency", 101e6}}), 0);
        EXPECT_EQ(backend->get_cfg("frequency"), 101e6);

        // The list is read again only on an explicit true.
        devices.offered.pop_back();
        // The number 1 is accepted with 0 but does nothing: the shortened list shows up after the
        // boolean true and not before.
        EXPECT_EQ(backend->set_cfg("refresh", 1), 0);
        EXPECT_EQ(backend->get_cfg("available_devices").size(), 2u);
        EXPECT_EQ(backend->set_cfg("refresh", true), 0);
        EXPECT_EQ(backend->get_cfg("available_devices").size(), 1u);
    }

    TEST_F(RecBackendTest, StreamsTheSpectrumAndRecordsWhatTheDeviceDelivers)
    {
        auto backend = make();
        // Device, size and averaging are set before the start, so the first spectra already have
        // the 1024 points checked below.
        ASSERT_EQ(backend->set_cfg("current_device", deviceJson(devices.offered[0])), 0);
        ASSERT_EQ(backend->set_cfg("fft/size", 1024), 0);
        ASSERT_EQ(backend->set_cfg("fft/avg_num", 1), 0);
        ASSERT_EQ(backend->set_cfg("started", true), 0);
        EXPECT_EQ(backend->get_cfg("started"), true);

        ASSERT_TRUE(log.waitFor("fft", 3));
        for (auto &e : log.named("fft"))
        {
            ASSERT_EQ(e.payload.size(), 1024u * 4);
            EXPECT_NEAR((double)peakBin(e.payload), 512 + 128, 1);
        }
        ASSERT_TRUE(log.waitFor("buffer_usage", 2));
        for (auto &e : log.named("buffer_usage"))
        {
            ASSERT_EQ(e.payload.size(), 4u);
            float usage;
            // Copied out instead of cast, because the payload is a plain run of bytes with no
            // promise of alignment for a float.
            std::memcpy(&usage, e.payload.data(), 4);
            EXPECT_GE(usage, 0.0f);
            EXPECT_LE(usage, 1.0f);
        }
        EXPECT_TRUE(log.named("rec_size").empty()) << "no recording yet";

        // While running, the device stays as it is.
        EXPECT_EQ(backend->set_cfg("current_device", deviceJson(devices.offered[1])), 2);
        EXPECT_EQ(backend->set_cfg("refresh", true), 2);
        EXPECT_EQ(backend->set_cfg("fft/size", 2048), 0) << "applied to the running spectrum";
        // The new size takes effect some time after the write returns, and spectra of the old size
        // may still arrive, hence polling the latest one: 2048 * 4 is 8192 bytes.
        ASSERT_TRUE(eventually([&] { return log.named("fft").back().payload.size() == 2048u * 4; }));

        // The format has to be chosen before recording starts; the attempt to change it afterwards
        // is refused.
        ASSERT_EQ(backend->set_cfg("rec_type", "cs16"), 0);
        ASSERT_EQ(backend->set_cfg("recording", true), 0);
        EXPECT_EQ(backend->get_cfg("recording"), true);
        EXPECT_EQ(backend->set_cfg("rec_type", "cu8"), 2) << "the format is fixed while recording";
        // A cs16 sample takes 4 bytes, so 800000 bytes are 200000 samples, or 0.2 seconds at 1e6
        // per second. That leaves numpy 48 full blocks of 4096 samples to work on.
        ASSERT_TRUE(eventually([&] {
            auto sizes = log.named("rec_size");
            if (sizes.empty())
                return false;
            uint64_t bytes;
            std::memcpy(&bytes, sizes.back().payload.data(), 8);
            return sizes.back().payload.size() == 8 && bytes >= 800000;
        }));
        ASSERT_EQ(backend->set_cfg("recording", false), 0);
        // Read after the recording has stopped, when the number no longer grows, so it can be
        // compared with the size of the file.
        const uint64_t recorded_bytes = backend->get_cfg("rec_size").get<uint64_t>();
        ASSERT_EQ(backend->set_cfg("started", false), 0);
        EXPECT_EQ(backend->get_cfg("started"), false);

        auto files = recorded();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].extension(), ".cs16");
        EXPECT_EQ(std::filesystem::file_size(files[0]), recorded_bytes);

        // numpy reads the recording as interleaved 16-bit I/Q and finds the tone.
        std::string script = "import numpy as np,sys\n"
                             "d=np.fromfile(sys.argv[1],dtype='<i2').astype(np.float64)/32767\n"
                             "z=d[0::2]+1j*d[1::2]\n"
                             "n=len(z)//4096*4096\n"
                             "s=np.abs(np.fft.fft(z[:n]))\n"
                             "print(np.fft.fftfreq(n,1/1e6)[np.argmax(s)], np.mean(np.abs(z)))\n";
        // The script prints the strongest frequency and the mean magnitude. If Python fails, the
        // output does not parse as two numbers and the next assertion stops the test.
        std::istringstream out(test_support::runProgramWith({"/usr/bin/python3", "-c", script, files[0].string()}, {}).output);
        double frequency = 0, amplitude = 0;
        ASSERT_TRUE(out >> frequency >> amplitude) << "numpy could not read the recording";
        EXPECT_NEAR(frequency, TONE, 500);
        // Dividing by 32767 undoes the 16-bit scaling, so a wrong scale factor or swapped or lost
        // I/Q values would move the mean away from 0.5.
        EXPECT_NEAR(amplitude, 0.5, 1e-3);
    }

    TEST_F(RecBackendTest, AudioChannelsFollowTheirKeysAndEverythingStopsWithTheBackend)
    {
        auto backend = make();
        ASSERT_EQ(backend->set_cfg("current_device", deviceJson(devices.offered[0])), 0);
        // Tried before the provider below exists, so the refusal comes from the missing block and
        // must leave no half-made channel in avfos.
        EXPECT_EQ(backend->set_cfg("add_audio", 0), 2) << "no plugin offers the audio output";
        EXPECT_EQ(backend->get_cfg("avfos"), O::array());

        // Lives until the end of the test, past the explicit release of the backend, so the blocks
        // it made can still be examined then.
        AudioBlockProvider audio;
        ASSERT_EQ(backend->set_cfg("add_audio", 0), 0);
        O one = O::parse(R"({"band":200000.0,"freq":98400000.0,"id":"avfo_test"})");
        EXPECT_EQ(backend->get_cfg("avfos"), O::array({one}));
        // The value written does not matter, the write itself adds a channel. Both channels carry
        // the same id here, which the following writes make use of.
        ASSERT_EQ(backend->set_cfg("add_audio", "anything"), 0);
        EXPECT_EQ(backend->get_cfg("avfos"), O::array({one, one}));

        // A write by id reaches both channels with that id: 100e6 + 125000 gives the 100125000
        // expected for each.
        EXPECT_EQ(backend->set_cfg("set_audio_vfo_freq", {{"id", "avfo_test"}, {"f", 100e6 + TONE}}), 0);
        EXPECT_EQ(backend->set_cfg("set_audio_vfo_bw", {{"id", "avfo_test"}, {"b", 50000}}), 0);
        // An id that matches no channel is not an error; the write returns 0 and changes nothing.
        // A negative bandwidth or a frequency given as text is refused.
        EXPECT_EQ(backend->set_cfg("set_audio_vfo_freq", {{"id", "nobody"}, {"f", 1}}), 0);
        EXPECT_EQ(backend->set_cfg("set_audio_vfo_bw", {{"id", "avfo_test"}, {"b", -1}}), 2);
        EXPECT_EQ(backend->set_cfg("set_audio_vfo_freq", {{"id", "avfo_test"}, {"f", "high"}}), 2);
        O tuned = O::parse(R"({"band":50000.0,"freq":100125000.0,"id":"avfo_test"})");
        EXPECT_EQ(backend->get_cfg("avfos"), O::array({tuned, tuned}));

        // Two blocks for two successful additions; the refused attempt at the start made none.
        ASSERT_EQ(audio.made.size(), 2u);
        for (auto &sink : audio.made)
            EXPECT_EQ(sink->samplerate, 48000.0);

        ASSERT_EQ(backend->set_cfg("started", true), 0);
        ASSERT_EQ(backend->set_cfg("recording", true), 0);
        // Waits for samples in both blocks, so that the release below happens while audio is
        // really flowing.
        ASSERT_TRUE(eventually([&] { return audio.made[0]->received > 0 && audio.made[1]->received > 0; }))
            << "the demodulated audio reaches the plugin's block";

        // Released while running and recording: every block is stopped, the file is closed.
        backend.reset();
        // The provider's list still holds the blocks after the backend is gone, which is what
        // makes their state readable here.
        for (auto &sink : audio.made)
            EXPECT_FALSE(sink->running());
        auto files = recorded();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_GT(std::filesystem::file_size(files[0]), 0u);
    }
} // namespace
