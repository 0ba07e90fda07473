// The recorder's tracking panel: its stored record, a pass followed with hamlib's rotctld on
// loopback and a fake clock, the export read by the command-line auto-track reader and
// imported back, and the panel drawn in the program's window.

#include "tracking_widget.h"

#include "harness/test_window.h"
#include "harness/ui_harness.h"
#include "legacy/autotrack/autotrack.h"

#include "core/config.h"
#include "core/event_bus.h"
#include "db/db_handler.h"
#include "libs/ctpl/ctpl.h"
#include "main_ui.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "tracking/rotator_fixtures.h"
#include "tracking/rotator/rotctl.h"
#include "tracking/tracking_fixtures.h"
#include "utils/json.h"
#include "widgets/backend_hooks.h"
#include "widgets/style.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <mutex>

using namespace corvane;
using namespace tracking_test;
using nlohmann::json;

namespace
{
    // A rotator kind of the test's own beside the built-in one.
    class MemoryRotator : public rotator::RotatorHandler
    {
    public:
        // Tests compare against this starting value to tell whether settings were handed over: a
        // handler that was left alone still reads speed 1.
        json settings = {{"speed", 1}};
        // Set directly by tests, since connect() and disconnect() below do nothing. It stands for
        // a link that is up while an import runs.
        bool connected = false;
        std::string get_id() override { return "memory"; }
        void set_settings(json s) override
        {
            // A value that is not an object, null included, leaves the settings as they were. An
            // object replaces them whole; keys it lacks are not kept from before.
            if (s.is_object())
                settings = s;
        }
        json get_settings() override { return settings; }
        // Neither pointer is written, so a caller has to look at the status before it reads a
        // position.
        rotator::RotatorStatus get_pos(float *, float *) override { return rotator::ROTATOR_NO_LINK; }
        rotator::RotatorStatus set_pos(float, float) override { return rotator::ROTATOR_NO_LINK; }
        void render() override {}
        bool is_connected() override { return connected; }
        void connect() override {}
        void disconnect() override {}
    };

    // The hosted program's core (configuration, user database, pipelines), the station in
    // Paris, the ISS in a scratch element database, no stored tracking record.
    class TrackingWorld : public ::testing::Test
    {
    protected:
        test_ui::UiHost &ui = test_ui::UiHost::get();
        ElementDatabase elements;
        LookReference look = loadLookReference();
        // Widgets, schedulers and trackers built by the tests take their time from clock.fn(), so
        // a test moves through a pass by assigning clock.now instead of waiting.
        FakeClock clock;
        // Copy of the whole configuration section, taken before SetUp changes the station and put
        // back by TearDown, because the configuration is shared with the other tests of the
        // program.
        nlohmann::ordered_json saved_general;

        void SetUp() override
        {
            // These are the element lines that belong to the reference, which is why the tracker's
            // angles can later be compared with look.samples.
            elements.add("ISS (ZARYA)", look.line1, look.line2);
            {
                // The inner block ends the lock's life before the database is touched, so the two
                // are not held up by each other.
                auto lock = corvane_cfg.lockForEdit();
                // The copy has to come before the three assignments; taken after them, it would
                // restore the Paris station instead of the former one.
                saved_general = corvane_cfg.main_cfg["corvane_general"];
                corvane_cfg.main_cfg["corvane_general"]["qth_lon"]["value"] = 2.3522;
                corvane_cfg.main_cfg["corvane_general"]["qth_lat"]["value"] = 48.8566;
                corvane_cfg.main_cfg["corvane_general"]["qth_alt"]["value"] = 35.0;
            }
            // The text "null" is valid JSON, so a widget built next reads a null record, the same
            // as having nothing stored. This also wipes what an earlier test's widget saved, so
            // TearDown has no need to.
            db->set_user("recorder_tracking", "null");
            // Twenty minutes before the satellite rises, so the reference pass is still ahead when
            // a test engages the scheduler.
            clock.now = look.aos - 1200;
        }
        void TearDown() override
        {
            auto lock = corvane_cfg.lockForEdit();
            corvane_cfg.main_cfg["corvane_general"] = saved_general;
        }

        void setScale(float scale)
        {
            {
                // The block releases the configuration before frames are drawn; drawing code that
                // locks it would otherwise wait on this thread's own lock.
                auto lock = corvane_cfg.lockForEdit();
                corvane_cfg.main_cfg["user_interface"]["manual_dpi_scaling"]["value"] = scale;
            }
            // The flag is raised before the two frames, so that the new scale has been taken up by
            // the time callers look for text positions.
            update_ui = true;
            ui.frames(2);
        }

        // Reads the record back from the database, not from a live widget, so checks on it cover
        // what was really saved.
        static json stored() { return db->get_user_json("recorder_tracking", nullptr); }

        // Builds one valid tracked object for the satellite that SetUp adds. Passing another
        // format name changes that single field, which gives tests either a different valid
        // recording or an object that cannot be read.
        static json issObject(const char *format = "cs16")
        {
            // The extra pair of braces around the downlink matters: nlohmann turns a bare list of
            // key and value pairs into an object, while one more level makes it an array holding
            // one object.
            return {{"norad", 25544},
                    {"min_elevation", 5.0},
                    {"downlinks", {{{"frequency", 137100000}, {"record", true}, {"live", false}, {"baseband_format", format}, {"baseband_decimation", 2}}}}};
        }
    };

    // Nothing in the inner block asks for a save. The record checked after it is therefore what
    // building and destroying a widget leaves behind when it started from a null record.
    TEST_F(TrackingWorld, FirstRunSavesTheDefaultsAndOnlyTheRotatorInUse)
    {
        {
            TrackingWidget widget(clock.fn());
            EXPECT_TRUE(widget.auto_scheduler.getTracked().empty());
            EXPECT_EQ(widget.getRotatorHandler()->get_id(), "rotctl");
            EXPECT_FALSE(widget.auto_scheduler.getEngaged());
        }
        json record = stored();
        EXPECT_EQ(record["enabled_objects"], json::array());
        EXPECT_EQ(record["autotrack_cfg"], (json{{"autotrack_min_elevation", 0.0}, {"multi_mode", false}, {"stop_sdr_when_idle", false}, {"use_localtime", false}}));
        EXPECT_TRUE(record["rotator_algo"].contains("update_period"));
        // ASSERT rather than EXPECT, as the next line indexes into the entry. A size of one also
        // shows that no settings are stored for kinds that were not in use.
        ASSERT_EQ(record["rotator_config"].size(), 1u);
        EXPECT_EQ(record["rotator_config"]["rotctl"]["port"], 4533);
    }

    // Stores a good object, an unreadable one and a minimal one, in that order, and follows them
    // through load and save. The same is then done with a list that is not an array at all.
    TEST_F(TrackingWorld, OneBadTrackedObjectNeverCostsTheOthersNorIsLost)
    {
        json bad = issObject("not-a-format");
        // A different number from the good object's, so the bad entry can be recognised wherever
        // it ends up.
        bad["norad"] = 99999;
        // The third object has nothing but its number and must still load. The "memory" rotator is
        // not registered in this test, so its settings belong to a kind the widget cannot build.
        // The "yes" stands where a boolean is expected.
        db->set_user_json("recorder_tracking", {{"enabled_objects", {issObject(), bad, {{"norad", 20580}}}},
                                                {"rotator_config", {{"memory", {{"speed", 7}}}, {"rotctl", {{"address", "127.0.0.1"}, {"port", 4999}}}}},
                                                {"autotrack_cfg", {{"multi_mode", "yes"}}}});
        {
            TrackingWidget widget(clock.fn());
            auto tracked = widget.auto_scheduler.getTracked();
            // Two of three are loaded. Index 1 is the third stored entry, since the bad one
            // between them takes no place in the list.
            ASSERT_EQ(tracked.size(), 2u);
            EXPECT_EQ(tracked[0].norad, 25544);
            EXPECT_EQ(tracked[0].downlinks[0].baseband_decimation, 2);
            EXPECT_EQ(tracked[1].norad, 20580);
            EXPECT_EQ(widget.getRotatorHandler()->get_settings()["port"], 4999);
            // A wrongly typed option gives the zero options.
            EXPECT_FALSE(widget.auto_scheduler.getAutoTrackCfg().multi_mode);
        }
        json record = stored();
        // The unreadable object is written back as it was, after the readable ones, and the
        // other rotator kind keeps its settings.
        ASSERT_EQ(record["enabled_objects"].size(), 3u);
        // The order changes on the way through: stored as 25544, 99999, 20580, written back as
        // 25544, 20580, 99999. Comparing with the whole of bad shows that no field was dropped or
        // corrected.
        EXPECT_EQ(record["enabled_objects"][2], bad);
        EXPECT_EQ(record["rotator_config"]["memory"], (json{{"speed", 7}}));
        EXPECT_EQ(record["rotator_config"]["rotctl"]["port"], 4999);

        // A list that cannot be read at all stays stored until the user makes a new one.
        db->set_user_json("recorder_tracking", {{"enabled_objects", "damaged"}});
        {
            TrackingWidget widget(clock.fn());
            EXPECT_TRUE(widget.auto_scheduler.getTracked().empty());
        }
        // The widget saw an empty list but did not write it over the damaged value, so the user's
        // data can still be recovered by hand.
        EXPECT_EQ(stored()["enabled_objects"], "damaged");
    }

    // Each case puts a different value in the configuration's cli section and builds a new widget,
    // because the choice to start engaged is made during construction.
    TEST_F(TrackingWorld, StartsEngagedOnlyWhenTheCommandLineAsksForIt)
    {
        // One object is tracked in every case, so a widget that stays disengaged does so because
        // of the cli value and not for want of something to follow.
        db->set_user_json("recorder_tracking", {{"enabled_objects", {issObject()}}});
        nlohmann::ordered_json saved_cli = corvane_cfg.getSection("cli");
        test_support::LogCapture log;
        // The cases run from no section, through a section that is not an object and one without
        // the key, to a wrongly typed key and lastly a true boolean. A string "yes" does not count
        // as consent.
        for (auto [cli, engaged] : std::vector<std::pair<json, bool>>{
                 {nullptr, false}, {"engage", false}, {json::object(), false}, {{{"engage_autotrack", "yes"}}, false}, {{{"engage_autotrack", true}}, true}})
        {
            {
                // The lock lives in its own block so it is gone before the widget is constructed
                // and reads the configuration.
                auto lock = corvane_cfg.lockForEdit();
                corvane_cfg.main_cfg["cli"] = nlohmann::ordered_json(cli);
            }
            TrackingWidget widget(clock.fn());
            EXPECT_EQ(widget.auto_scheduler.getEngaged(), engaged) << cli.dump();
        }
        // Checked once after the loop: it shows that a wrong value was reported, not which of the
        // cases reported it.
        EXPECT_TRUE(log.contains("Ignoring cli.engage_autotrack"));
        auto lock = corvane_cfg.lockForEdit();
        // A null copy means the section was absent. Erasing the key brings that back, where
        // assigning null would leave an entry that was not there before.
        if (saved_cli.is_null())
            corvane_cfg.main_cfg.erase("cli");
        else
            corvane_cfg.main_cfg["cli"] = saved_cli;
    }

    // Switches from rotctl to the test's own kind and back. Settings are taken from the stored
    // record at each change, so edits made without saveConfig() are lost and saved ones survive.
    TEST_F(TrackingWorld, ChangingTheRotatorKindAndBackTakesTheSavedSettings)
    {
        // Registered before the widget exists, so that the request for rotator kinds finds it. The
        // added kind follows the built-in one, which makes rotctl index 0 and "memory" index 1 in
        // selectRotatorKind().
        uint64_t handler = eventBus->register_handler<rotator::RequestRotatorHandlerOptionsEvent>([](const rotator::RequestRotatorHandlerOptionsEvent &e) {
            e.options.push_back({"memory", []() -> std::shared_ptr<rotator::RotatorHandler> { return std::make_shared<MemoryRotator>(); }});
        });
        db->set_user_json("recorder_tracking", {{"rotator_config", {{"memory", {{"speed", 3}}}, {"rotctl", {{"address", "127.0.0.1"}, {"port", 4600}}}}}});
        {
            TrackingWidget widget(clock.fn());
            widget.getRotatorHandler()->set_settings({{"port", 4700}}); // shown, never saved
            widget.selectRotatorKind(1);
            EXPECT_EQ(widget.getRotatorHandler()->get_id(), "memory");
            EXPECT_EQ(widget.getRotatorHandler()->get_settings(), (json{{"speed", 3}}));
            widget.getRotatorHandler()->set_settings({{"speed", 9}});
            // Without this save the switch on the next line would drop speed 9, just as the
            // earlier switch drops port 4700.
            widget.saveConfig();
            widget.selectRotatorKind(0);
            // 4600 is the stored port. Reading 4700 here would mean that the unsaved edit had
            // leaked into the record or that the old handler was reused.
            EXPECT_EQ(widget.getRotatorHandler()->get_settings()["port"], 4600);
        }
        // Done after the widget's block has ended, so the kind stays available for as long as a
        // widget might ask for it.
        eventBus->unregister_handler(handler);
        json record = stored();
        EXPECT_EQ(record["rotator_config"]["memory"], (json{{"speed", 9}}));
        EXPECT_EQ(record["rotator_config"]["rotctl"]["port"], 4600);
    }

    // Runs the scheduler, the tracker and a rotator link together through one pass. Time jumps by
    // assigning the fake clock, while the work happens on other threads, so results are polled
    // with waitFor() instead of being read at once.
    TEST_F(TrackingWorld, FollowsAPassWithRotctldAndTellsTheRecorderAtAosAndLos)
    {
        if (!haveRotctld())
            GTEST_SKIP() << "rotctld (libhamlib-utils) is not installed";
        Rotctld daemon;
        ASSERT_TRUE(daemon.start());
        // Written after the daemon has started because the record needs its port, and before the
        // widget is built because the widget loads its settings then.
        db->set_user_json("recorder_tracking", {{"enabled_objects", {issObject()}},
                                                {"rotator_config", {{"rotctl", {{"address", "127.0.0.1"}, {"port", daemon.port}}}}}});

        // The mutex and the list are declared before the widget, so they are destroyed after it.
        // The callbacks hold references to both and may run until the widget is gone.
        std::mutex mtx;
        std::vector<std::string> events;
        TrackingWidget widget(clock.fn());
        widget.setPassCallbacks(
            [&](AutoTrackCfg, SatellitePass pass, TrackedObject obj) {
                std::lock_guard<std::mutex> lock(mtx);
                // The text carries enough to check the callback's arguments: "AOS 25544 137100000
                // " followed by the end of the pass in whole seconds.
                events.push_back("AOS " + std::to_string(obj.norad) + " " + std::to_string(obj.downlinks.at(0).frequency) + " " +
                                 std::to_string((long)pass.los_time));
            },
            [&](AutoTrackCfg, SatellitePass, TrackedObject obj) {
                std::lock_guard<std::mutex> lock(mtx);
                events.push_back("LOS " + std::to_string(obj.norad));
            });
        // Returns a copy made under the lock, so the checks can read it while a callback appends
        // to the original.
        auto eventList = [&]() {
            std::lock_guard<std::mutex> lock(mtx);
            return events;
        };

        auto handler = widget.getRotatorHandler();
        handler->connect();
        ASSERT_TRUE(handler->is_connected());
        // A short period makes the tracker pick up each clock jump quickly, which keeps the
        // polling below brief.
        widget.object_tracker.setRotatorConfig({{"update_period", 0.05}});
        widget.object_tracker.setRotatorTracking(true);
        widget.object_tracker.setRotatorEngaged(true);

        // Engaging points the tracker at the next pass's satellite and saves the record.
        widget.auto_scheduler.setEngaged(true, clock.now);
        ASSERT_TRUE(widget.auto_scheduler.getEngaged());
        ASSERT_TRUE(waitFor([&]() { return widget.object_tracker.getStatus()["object_name"] == "ISS (ZARYA)"; }));
        // The widget is still alive here, so this record was written by engaging and not on
        // destruction.
        EXPECT_EQ(stored()["enabled_objects"][0]["norad"], 25544);

        // Mid-pass: AOS told once, the tracker on the satellite, the rotator sent there.
        const LookSample &mid = look.samples[look.samples.size() / 2];
        // The clock leaps from twenty minutes before the pass straight into its middle. The
        // scheduler never sees the moment of rising itself and has to act on a pass already under
        // way.
        clock.now = mid.unix;
        ASSERT_TRUE(waitFor([&]() { return !eventList().empty(); }, 15));
        // rfind() with position 0 is a prefix test. The end time that follows is left out of the
        // comparison.
        EXPECT_EQ(eventList()[0].rfind("AOS 25544 137100000 ", 0), 0u) << eventList()[0];
        // Across the pass the tracker and the rotator request follow the reference (skyfield).
        for (size_t at : {look.samples.size() / 4, look.samples.size() / 2, 3 * look.samples.size() / 4})
        {
            // The first sample of the loop, at a quarter of the pass, lies before the middle where
            // the clock stood, so time steps back once. It stays inside the pass, and the event
            // count at the end shows that this caused no second AOS.
            const LookSample &sample = look.samples[at];
            clock.now = sample.unix;
            EXPECT_TRUE(waitFor([&]() {
                json pos = widget.object_tracker.getStatus()["sat_current_pos"];
                return std::abs(pos["az"].get<double>() - sample.az) < 0.05 && std::abs(pos["el"].get<double>() - sample.el) < 0.05;
            }, 15)) << "at " << sample.unix;
            // What is asked of the rotator may differ from the satellite's position by up to half
            // a degree, ten times the allowance for the tracked position above.
            EXPECT_TRUE(waitFor([&]() {
                json req = widget.object_tracker.getStatus()["rot_current_req_pos"];
                return std::abs(req["az"].get<double>() - sample.az) < 0.5 && std::abs(req["el"].get<double>() - sample.el) < 0.5;
            }, 15)) << "at " << sample.unix;
        }
        // rotctld's dummy rotator moves toward it (6 degrees a second) and reports it.
        ASSERT_TRUE(waitFor([&]() {
            // The position comes from the daemon over the link, so this proves that commands
            // arrived and were acted on. One degree of elevation is enough; waiting for the full
            // angle would test the speed of the dummy.
            float az = 0, el = 0;
            return handler->get_pos(&az, &el) == rotator::ROTATOR_OK && el > 1.0f;
        }, 20));

        // After LOS the recorder is told, once.
        clock.now = look.los + 5;
        ASSERT_TRUE(waitFor([&]() { return eventList().size() >= 2; }, 15));
        EXPECT_EQ(eventList()[1], "LOS 25544");
        // Exactly two: the three clock jumps within the pass repeated neither event.
        EXPECT_EQ(eventList().size(), 2u);
        // The link is closed while the daemon still runs. As the first local declared of the two,
        // the daemon outlives the widget.
        handler->disconnect();
    }

    // The export as the command-line reader sees it, and the import of the same file.
    class TrackingExport : public TrackingWorld
    {
    protected:
        test_support::TempDir dir;
        // The dialog answers on a worker, which a cancelled export never reports back from.
        std::mutex chosen_mtx;
        // The path the replaced dialog hands back. It is written by the test's thread and read on
        // the worker, both under chosen_mtx.
        std::string chosen_path;
        // Initialised while the fixture is constructed, which is before SetUp() puts the
        // replacement in, so this holds the real dialog.
        decltype(backend::saveFileDialog) saved_dialog = backend::saveFileDialog;

        void SetUp() override
        {
            TrackingWorld::SetUp();
            // The replacement captures this fixture, so it must not stay installed after the test;
            // TearDown() takes it out again.
            backend::saveFileDialog = [this](backend::DialogFilters filters, std::string, std::string name) {
                // EXPECT is needed here: ASSERT returns without a value, which does not compile in
                // a function that returns a string.
                EXPECT_EQ(filters, (backend::DialogFilters{{"JSON Files", "*.json"}}));
                EXPECT_EQ(name, "autotrack.cfg");
                std::lock_guard<std::mutex> lock(chosen_mtx);
                return chosen_path;
            };
        }
        void TearDown() override
        {
            // The dialog goes back first, before the base class undoes the station, so no later
            // export can reach a fixture that is being torn down.
            backend::saveFileDialog = saved_dialog;
            TrackingWorld::TearDown();
        }

        // Runs the export and waits for its task's message.
        std::string exportTo(TrackingWidget &w, const std::string &path, int wait_ms = 20000)
        {
            {
                // Released before do_export() is called, because the dialog takes the same mutex
                // to read the path.
                std::lock_guard<std::mutex> lock(chosen_mtx);
                chosen_path = path;
            }
            w.import_export.do_export(w.auto_scheduler, w.object_tracker, w.getRotatorHandler(), "rotctl");
            // The pool takes jobs in order, so once this empty job has finished, whatever
            // do_export() queued there has at least been started. Polling begins from that point.
            ui_thread_pool->push([](int) {}).get();
            // Polls every 5 ms: the default of 20000 gives 4000 rounds, and 1000 gives 200. Sleeps
            // may overrun, so the real limit is somewhat longer than the number says.
            for (int i = 0; i < wait_ms / 5; i++)
            {
                // The sleep stands before the lock, so the mutex is free while waiting and the
                // worker can post its message.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                std::lock_guard<std::mutex> lock(w.import_export.export_outcome->mtx);
                if (w.import_export.export_outcome->message)
                    return w.import_export.export_outcome->message->second;
            }
            return "";
        }
    };

    // Exports a panel's state, reads the file as the command-line program does, then imports it
    // into a second panel. A second, reduced file checks the layout that has no entries of the
    // panel's own.
    TEST_F(TrackingExport, RoundTripThroughTheCommandLineReader)
    {
        // A recorder of an earlier test saved its spectrum settings; the export's are the defaults.
        db->set_user_json("recorder_state", nullptr);
        // The values are chosen to differ from the defaults (12.5 against 0, true against false,
        // port 4601 against 4533), so a part that was not carried over shows up.
        db->set_user_json("recorder_tracking", {{"enabled_objects", {issObject("ziq")}},
                                                {"autotrack_cfg", {{"autotrack_min_elevation", 12.5}, {"multi_mode", true}}},
                                                {"rotator_algo", {{"update_period", 2.5}, {"park_while_idle", true}}},
                                                {"rotator_config", {{"rotctl", {{"address", "127.0.0.1"}, {"port", 4601}}}}}});
        TrackingWidget widget(clock.fn());
        auto &ie = widget.import_export;
        // The export refuses to run without a valid folder, even though the replaced dialog
        // decides the path in this test.
        ie.output_dir_select.setPath(dir.path);
        ie.source->set_samplerate(2000000);
        ie.source_id = "";

        test_support::LogCapture log;
        EXPECT_EQ(exportTo(widget, dir.file("station.json")), "Successfully exported config");
        // Stream buffer iterators copy the characters unchanged. Reading with >> would skip the
        // white space that the layout checks look at.
        std::ifstream in(dir.file("station.json"));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Must stop the test when it fails, since back() on an empty string is undefined.
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.back(), '\n');
        EXPECT_NE(text.find("\n    \"parameters\""), std::string::npos) << "4-space indent";
        json doc = json::parse(text);

        // The command-line program accepts the whole file and reads what the panel holds.
        // (The recording is the station machine's, checked when the station starts there.)
        EXPECT_NO_THROW(autotrack::validateConfig(doc, autotrack::RecordingCheck::Deferred));
        EXPECT_EQ(doc["parameters"]["samplerate"], 2000000);
        EXPECT_EQ(doc["parameters"]["source"], ie.source_names.at(0));
        EXPECT_FALSE(doc["parameters"].contains("source_id"));
        EXPECT_EQ(doc["parameters"]["fft_size"], 8192);
        EXPECT_EQ(doc["parameters"]["fft_min"], -110.0);
        EXPECT_EQ(doc["http_server"], "127.0.0.1:8081");
        // The station comes from the configuration that SetUp() changed, not from the tracking
        // record.
        EXPECT_EQ(doc["qth"], (json{{"lat", 48.8566}, {"lon", 2.3522}, {"alt", 35.0}}));
        EXPECT_EQ(doc["tracking"]["rotator_type"], "rotctl");
        // The rotator's settings are in the file twice: as a type with rotator_cfg, and under the
        // kind's name in rotator_config. Both copies have to agree.
        EXPECT_EQ(doc["tracking"]["rotator_cfg"]["port"], 4601);
        EXPECT_EQ(doc["tracking"]["rotator_config"]["rotctl"]["port"], 4601);
        auto read = trackedObjectsFromJson(doc["tracked_objects"]);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].downlinks[0].baseband_format.type, dsp::BasebandType::ZIQ);
        EXPECT_EQ(read[0].downlinks[0].baseband_decimation, 2);
        EXPECT_FLOAT_EQ(read[0].min_elevation, 5.0f);
        // 12.5 has an exact binary form, so comparing floats with EXPECT_EQ is sound here.
        EXPECT_EQ(getValueOrDefault<AutoTrackCfg>(doc["tracking"]["autotrack_cfg"], AutoTrackCfg()).autotrack_min_elevation, 12.5f);

        // Imported into a fresh panel, every part comes back.
        db->set_user("recorder_tracking", "null");
        // The first widget is still alive, so anything it writes on destruction cannot reach this
        // one. With a null record loaded, what the second panel holds after the import must have
        // come from the file.
        TrackingWidget other(clock.fn());
        ASSERT_TRUE(other.auto_scheduler.getTracked().empty());
        auto &oi = other.import_export;
        oi.import_file_select.setPath(dir.file("station.json"));
        // Each part of the import has its own switch, and a part left off is skipped. All three
        // are on so that the whole file is tried.
        oi.import_scheduler_options = oi.import_rotator_settings = oi.import_tracked_objects = true;
        other.import_export.do_import(other.auto_scheduler, other.object_tracker, other.getRotatorHandler());
        EXPECT_EQ(oi.import_message.message, "Successfully imported config");
        ASSERT_EQ(other.auto_scheduler.getTracked().size(), 1u);
        EXPECT_EQ(other.auto_scheduler.getTracked()[0].downlinks[0].baseband_format.type, dsp::BasebandType::ZIQ);
        EXPECT_TRUE(other.auto_scheduler.getAutoTrackCfg().multi_mode);
        EXPECT_EQ(other.object_tracker.getRotatorConfig()["update_period"], 2.5);
        EXPECT_EQ(other.getRotatorHandler()->get_settings()["port"], 4601);

        // A file written for the command-line program alone (list at the top, rotator as
        // type and settings) imports too.
        json cli = doc;
        // The copy inside tracking goes, while the list at the top of the file stays, so the
        // importer has to find it there.
        cli["tracking"].erase("tracked_objects");
        cli["tracking"].erase("rotator_config");
        // Port 4602 tells this import from the one before: 4601 is already set and would hide an
        // import that did nothing.
        cli["tracking"]["rotator_cfg"]["port"] = 4602;
        saveJsonFile(dir.file("cli.json"), cli);
        oi.import_file_select.setPath(dir.file("cli.json"));
        other.import_export.do_import(other.auto_scheduler, other.object_tracker, other.getRotatorHandler());
        EXPECT_EQ(oi.import_message.message, "Successfully imported config");
        // Still one object: importing the same satellite again does not list it twice.
        EXPECT_EQ(other.auto_scheduler.getTracked().size(), 1u);
        EXPECT_EQ(other.getRotatorHandler()->get_settings()["port"], 4602);
    }

    // Goes through the ways an export or import can be turned down or fail, and checks the message
    // or log line for each. The order of the refusals is part of what is tested.
    TEST_F(TrackingExport, RefusalsAndFailuresAreShownAndNothingIsWritten)
    {
        TrackingWidget widget(clock.fn());
        auto &ie = widget.import_export;
        // Refusals are set during the call, so the message can be read straight after it. Results
        // that come from the worker need exportTo() instead.
        auto exportNow = [&]() {
            widget.import_export.do_export(widget.auto_scheduler, widget.object_tracker, widget.getRotatorHandler());
            return ie.export_message.message;
        };

        // The folder is checked first, then the sample rate.
        ie.output_dir_select.setPath(dir.file("missing"));
        // Folder and sample rate are both wrong at this point. The first message names the folder,
        // which shows that it is looked at before the rate.
        ie.source->set_samplerate(0);
        EXPECT_EQ(exportNow(), "Please select a valid output directory first");
        ie.output_dir_select.setPath(dir.path);
        EXPECT_EQ(exportNow(), "Please set a valid samplerate first");
        ie.source->set_samplerate(1000000);

        // Cancelling writes and shows nothing; a file that cannot be written is an error.
        ie.export_message.message.clear();
        // No message arrives after a cancel, so this call runs its full wait. The shorter limit
        // keeps that to about a second instead of twenty.
        EXPECT_EQ(exportTo(widget, "", 1000), "");
        test_support::LogCapture log;
        // The output folder itself is valid, so the early refusal does not apply. The failure
        // comes from writing below a folder that does not exist.
        std::string failed = exportTo(widget, dir.file("no/such/folder/station.json"));
        EXPECT_EQ(failed.rfind("Error exporting config!", 0), 0u) << failed;
        EXPECT_TRUE(log.contains("Tracking export error"));
        // Looks for the topmost missing folder: the failed export must not have created part of
        // the path either.
        EXPECT_FALSE(std::filesystem::exists(dir.file("no")));

        // Without FFT, server and with an id: the optional keys follow.
        ie.fft_enable = false;
        ie.http_server = "";
        ie.source_id = "radio-7";
        // Calls the builder directly, without dialog or worker. Passing no rotator handler is
        // allowed and leaves rotator_config out.
        json doc = json(ie.buildExport(widget.auto_scheduler, widget.object_tracker, nullptr));
        // fft_enable stays in the file as false while the size belonging to it is dropped, so a
        // reader can tell "off" from "not given".
        EXPECT_FALSE(doc["parameters"].contains("fft_size"));
        EXPECT_EQ(doc["parameters"]["fft_enable"], false);
        EXPECT_EQ(doc["parameters"]["source_id"], "radio-7");
        EXPECT_FALSE(doc.contains("http_server"));
        EXPECT_FALSE(doc["tracking"].contains("rotator_config"));

        // Import: refusals, a broken file, and rotator settings while it is connected.
        auto importNow = [&]() {
            widget.import_export.do_import(widget.auto_scheduler, widget.object_tracker, widget.getRotatorHandler());
            return ie.import_message.message;
        };
        ie.import_file_select.setPath(dir.file("missing.json"));
        EXPECT_EQ(importNow(), "Select a valid import file first");
        // The stream is a temporary that is destroyed at the end of the statement, so the cut-off
        // text is on disk before the import opens the file.
        std::ofstream(dir.file("broken.json")) << "{\"tracking\": {\"tracked_objects\": [";
        ie.import_file_select.setPath(dir.file("broken.json"));
        // The file is already known to be broken, yet the message is about the switches. Its
        // contents are not judged until something has been chosen to import.
        EXPECT_EQ(importNow(), "Select at least one setting to import");
        ie.import_tracked_objects = true;
        EXPECT_EQ(importNow(), "Error importing config!");
        EXPECT_TRUE(log.contains("Tracking import error"));

        auto memory = std::make_shared<MemoryRotator>();
        memory->connected = true;
        // Holds both the tracking algorithm's settings and those of the "memory" kind, so the
        // effect of a live link on each can be seen separately.
        saveJsonFile(dir.file("rot.json"), {{"tracking", {{"rotator_algo", {{"update_period", 3.0}}}, {"rotator_config", {{"memory", {{"speed", 5}}}}}}}});
        ie.import_file_select.setPath(dir.file("rot.json"));
        ie.import_tracked_objects = false;
        ie.import_rotator_settings = true;
        // Hands in the handler explicitly, so the test's own kind can be used although the widget
        // itself still holds rotctl.
        auto importWith = [&](std::shared_ptr<rotator::RotatorHandler> h) {
            widget.import_export.do_import(widget.auto_scheduler, widget.object_tracker, h);
            return ie.import_message.message;
        };
        // The import counts as successful although the handler's settings were passed over. The
        // log line is what tells the user about the part left out.
        EXPECT_EQ(importWith(memory), "Successfully imported config");
        EXPECT_TRUE(log.contains("Not importing some rotator settings as the rotator is currently connected"));
        // The algorithm's settings are taken even while the rotator is connected; it is the
        // handler's own, speed 5 here, that have to wait.
        EXPECT_EQ(widget.object_tracker.getRotatorConfig()["update_period"], 3.0);
        EXPECT_EQ(memory->settings, (json{{"speed", 1}}));
        memory->connected = false;
        // The same file again with the link down: now the speed changes from 1 to 5, so the
        // connection alone was what held it back.
        EXPECT_EQ(importWith(memory), "Successfully imported config");
        EXPECT_EQ(memory->settings, (json{{"speed", 5}}));

        // This file has settings for rotctl but is imported with a "memory" handler. Settings are
        // looked up by the handler's id, so port 1 must not be given to a different kind.
        saveJsonFile(dir.file("other.json"), {{"tracking", {{"rotator_config", {{"rotctl", {{"port", 1}}}}}}}});
        ie.import_file_select.setPath(dir.file("other.json"));
        EXPECT_EQ(importWith(memory), "Successfully imported config");
        EXPECT_TRUE(log.contains("Not importing some rotator settings as they are not included in this config"));
    }

    // Draws the panel without the program's window, to check that render() works by itself and
    // that its two extra windows appear on request.
    TEST_F(TrackingWorld, PanelLogicInABareContext)
    {
        TrackingWidget widget(clock.fn());
        test_ui::BareContext ctx;
        auto panel = [&]() {
            // Applies to the next Begin() and is used up by it, so it has to be repeated in each
            // frame.
            ImGui::SetNextWindowSize(ImVec2(500, 580));
            ImGui::Begin("recorder side panel");
            widget.render();
            ImGui::End();
        };
        ctx.frame(panel);
        EXPECT_FALSE(widget.auto_scheduler.getEngaged());
        // The windows open from their buttons' state; the import is inert while engaged.
        widget.showConfigWindow();
        ctx.frame(panel);
        // ImGui creates a window at its first Begin(), so a result that is not null proves that
        // render() drew it after the request.
        EXPECT_NE(ImGui::FindWindowByName("Tracking Configuration"), nullptr);
        widget.showSatfinderWindow();
        ctx.frame(panel);
        EXPECT_NE(ImGui::FindWindowByName("Satellite finder"), nullptr);
    }

    // Follows the panel by what can be seen and clicked: the state text and its colour, the
    // configuration window, and the import button in both states of the scheduler.
    TEST_F(TrackingWorld, PanelDrawnInTheProgramWindow)
    {
        db->set_user_json("recorder_tracking", {{"enabled_objects", {issObject()}}});
        TrackingWidget widget(clock.fn());
        {
            // The drawing function refers to the widget, so the window sits in an inner block and
            // is gone before the widget is destroyed.
            test_ui::TestWindow window("Recorder tracking", ImVec2(10, 30), ImVec2(420, 540), [&]() {
                widget.render();
                ImGui::SetScrollY(ImGui::GetScrollMaxY()); // the state line and buttons, under the plot
            });
            ui.frames(4);
            test_ui::Screenshot shot = ui.screenshot("tracking_panel_disengaged");
            auto no = ui.findText("NO");
            ASSERT_TRUE(no);
            ASSERT_TRUE(ui.findText("Autotrack Engaged:"));
            auto red = style::theme.red;
            // Theme colours run from 0 to 1 and pixels from 0 to 255, hence the factor. Each
            // channel may be off by less than 30, and more than five such pixels are enough, since
            // smoothed letter edges blend into the background.
            EXPECT_GT(shot.count((int)no->min.x, (int)no->min.y, (int)no->max.x, (int)no->max.y, [&](test_ui::Rgba p) {
                return std::abs(p.r - red.Value.x * 255) < 30 && std::abs(p.g - red.Value.y * 255) < 30 && std::abs(p.b - red.Value.z * 255) < 30;
            }), 5);

            widget.auto_scheduler.setEngaged(true, clock.now);
            ui.frames(2);
            // A new picture is needed after engaging; the earlier one still shows the red text.
            shot = ui.screenshot("tracking_panel_engaged");
            auto yes = ui.findText("YES");
            ASSERT_TRUE(yes);
            auto green = style::theme.green;
            EXPECT_GT(shot.count((int)yes->min.x, (int)yes->min.y, (int)yes->max.x, (int)yes->max.y, [&](test_ui::Rgba p) {
                return std::abs(p.r - green.Value.x * 255) < 30 && std::abs(p.g - green.Value.y * 255) < 30 && std::abs(p.b - green.Value.z * 255) < 30;
            }), 5);

            ASSERT_TRUE(ui.click("Schedule and Config"));
            ui.frames(3);
            ASSERT_TRUE(ui.click("Export/Import"));
            ui.frames(3);
            ui.screenshot("tracking_config_export");
            EXPECT_TRUE(ui.findText("Export Config"));
            EXPECT_TRUE(ui.findText("Import from CLI"));

            // Disengaged, the import answers; engaged, it is greyed out and inert.
            widget.auto_scheduler.setEngaged(false, clock.now);
            ASSERT_TRUE(ui.click("Export to CLI"));
            ui.frames(2);
            ASSERT_TRUE(ui.click("Import from CLI"));
            ui.frames(2);
            // Searches anew at every call, because the button moves when sections open or messages
            // appear.
            auto import = [&]() { // the button: the lowest "Import" of the window
                std::optional<test_ui::TextHit> lowest;
                for (auto &hit : ui.findAllText("Import"))
                    if (!lowest || hit.min.y > lowest->min.y)
                        lowest = hit;
                return lowest;
            };
            ASSERT_TRUE(import());
            // Clicks by position, as the word also stands elsewhere in the window and a click by
            // text could land on the wrong one.
            ui.clickAt(import()->centre().x, import()->centre().y);
            ui.frames(2);
            // The refusal text is the proof that the click reached the import: no file was chosen,
            // so nothing was changed by it.
            EXPECT_EQ(widget.import_export.import_message.message, "Select a valid import file first");
            ui.screenshot("tracking_config_import_refused");

            // Emptied first, so that a message found after the next click could have come from
            // that click alone.
            widget.import_export.import_message.message.clear();
            widget.auto_scheduler.setEngaged(true, clock.now);
            ui.frames(2);
            ui.screenshot("tracking_config_import_engaged");
            ASSERT_TRUE(import());
            ui.clickAt(import()->centre().x, import()->centre().y);
            ui.frames(2);
            EXPECT_EQ(widget.import_export.import_message.message, "");
            widget.auto_scheduler.setEngaged(false, clock.now);
        }
        // Draws on without the test window, so the host has let go of it before the widget goes.
        ui.frames(2);
    }
} // namespace

namespace
{
    // The scheduler's panel with the database at its 250,000 satellites, at the interface
    // scales 1 and 2: the lists show the rows in view, the list box scrolls over all of them,
    // and a search narrows the left list to the names that hold it.
    TEST_F(TrackingWorld, SchedulerListsOfAFullDatabaseAtTwoScales)
    {
        // The satellite added by SetUp() counts toward the 250,000, which leaves 249,999 made-up
        // names, from SAT 0 to SAT 249998.
        elements.fillToTheBound(look.line1, look.line2);
        // Built once for both scales, so its search text lasts from one round to the next and has
        // to be cleared by hand.
        AutoTrackScheduler scheduler(clock.fn());
        scheduler.setTracked({TrackedObject{25544}});
        for (float scale : {1.0f, 2.0f})
        {
            SCOPED_TRACE(scale);
            setScale(scale);
            {
                test_ui::TestWindow window("Scheduler", ImVec2(10, 30), ImVec2(1000, 740), [&]() { scheduler.renderAutotrackConfig(clock.now); });
                ui.frames(4);
                const std::string tag = scale == 1.0f ? "100" : "200";
                ui.screenshot("scheduler_lists_" + tag);
                EXPECT_TRUE(ui.findText("SAT 0"));
                EXPECT_TRUE(ui.findText("SAT 5"));
                EXPECT_FALSE(ui.findText("SAT 249998")) << "out of view";
                auto first = ui.findText("SAT 0");
                ASSERT_TRUE(first);
                bool in_right_list = false; // the tracked satellite (also named in the table below)
                // The name occurs more than once, so position decides: right of the first row's
                // text and less than 20 pixels from its height, or 40 at scale 2. The table lies
                // further down and does not match.
                for (auto &hit : ui.findAllText("ISS (ZARYA)"))
                    in_right_list |= hit.min.x > first->max.x && std::abs(hit.min.y - first->min.y) < 20 * scale;
                EXPECT_TRUE(in_right_list) << first->min.x << "," << first->min.y;
                // Going through 250,000 names in every frame would stall the interface. Ten frames
                // with nothing typed must leave this counter where it was.
                const uint64_t filtered = scheduler.satelliteListFilterings();
                ui.frames(10);
                EXPECT_EQ(scheduler.satelliteListFilterings(), filtered);

                ASSERT_TRUE(ui.click("Search All Satellites"));
                // Any name that holds these digits stays: SAT 24999, SAT 124999, SAT 224999 and
                // SAT 249990 to SAT 249998, twelve in all.
                ui.type("24999");
                ui.frames(3);
                ui.screenshot("scheduler_lists_search_" + tag);
                EXPECT_TRUE(ui.findText("SAT 24999"));
                EXPECT_TRUE(ui.findText("SAT 249990"));
                EXPECT_FALSE(ui.findText("SAT 0"));
                // One backspace for each of the five characters typed, since the next round
                // expects SAT 0 in an unfiltered list.
                for (int i = 0; i < 5; i++)
                    ui.key(ImGuiKey_Backspace);
                ui.frames(2);
            }
            ui.frames(2);
        }
        // The scale is part of the shared configuration, so it is set back to 1 for the tests that
        // follow.
        setScale(1.0f);
    }

    // The object tracker's satellite choice with the same database, at the interface scales 1
    // and 2: the open list shows the first names and scrolls over all of them, a search
    // narrows it to the names that hold it, and a row picked is the object followed.
    TEST_F(TrackingWorld, SatelliteChoiceOfAFullDatabaseAtTwoScales)
    {
        elements.fillToTheBound(look.line1, look.line2);
        for (float scale : {1.0f, 2.0f})
        {
            SCOPED_TRACE(scale);
            setScale(scale);
            // A new tracker for each scale, so no search text or choice carries over and each
            // round starts from the same satellite.
            ObjectTracker tracker(true, clock.fn());
            tracker.setObject(ObjectTracker::TRACKING_SATELLITE, 25544);
            // The satellite change is carried out in the background. Its name must be in place
            // before drawing, as the click that opens the list looks for that text.
            ASSERT_TRUE(waitFor([&]() { return !tracker.updatePending(); }));
            {
                test_ui::TestWindow window("Object tracker", ImVec2(10, 30), ImVec2(420 * scale, 500), [&]() { tracker.renderSelectionMenu(); });
                ui.frames(4);
                const std::string tag = scale == 1.0f ? "100" : "200";
                ASSERT_TRUE(ui.click("ISS (ZARYA)"));
                ui.frames(3);
                ui.screenshot("satellite_choice_" + tag);
                EXPECT_TRUE(ui.findText("SAT 0"));
                EXPECT_TRUE(ui.findText("SAT 3"));
                EXPECT_FALSE(ui.findText("SAT 249998")) << "out of view";
                // Taken with the list open and no search yet. It serves for the idle check and as
                // the base for counting what typing costs.
                const uint64_t filtered = tracker.satelliteChoiceFilterings();
                ui.frames(10);
                EXPECT_EQ(tracker.satelliteChoiceFilterings(), filtered);

                ASSERT_TRUE(ui.click("Search"));
                ui.type("24999");
                ui.frames(3);
                ui.screenshot("satellite_choice_search_" + tag);
                EXPECT_TRUE(ui.findText("SAT 24999"));
                EXPECT_TRUE(ui.findText("SAT 249990"));
                EXPECT_FALSE(ui.findText("SAT 0"));
                // The count has to rise, or the search was not applied, but by five at most for
                // the five characters. Characters that arrive in the same frame may share a
                // filtering.
                EXPECT_GT(tracker.satelliteChoiceFilterings(), filtered);
                EXPECT_LE(tracker.satelliteChoiceFilterings(), filtered + 5) << "at most one filtering per character";
                // The row, not the status line that may name the same satellite below it.
                std::optional<test_ui::TextHit> row;
                // Keeps the match nearest the top, because the list lies above the status line.
                for (auto &hit : ui.findAllText("SAT 249990"))
                    if (!row || hit.min.y < row->min.y)
                        row = hit;
                ASSERT_TRUE(row);
                ui.clickAt(row->centre().x, row->centre().y);
                ui.frames(3);
                EXPECT_EQ(tracker.getStatus()["object_name"], "SAT 249990");
                // SAT 24999 was among the rows of the narrowed list, so its absence means the list
                // is closed. The chosen SAT 249990 may still be on show and does not count as a
                // match.
                EXPECT_FALSE(ui.findText("SAT 24999")) << "the list closed on the choice";
                ui.screenshot("satellite_choice_chosen_" + tag);
            }
            ui.frames(2);
        }
        setScale(1.0f);
    }
} // namespace
