// The auto-track configuration file: every bad file is refused before anything opens, with a
// message naming the key; and the command's own failures (usage, missing file, bad file)
// through the tessary program.

#include "station_fixture.h"

#include "db/kepler/kepler_db.h"
#include "support/stalling_fuse.h"
#include "support/stalling_reads.h"
#include "support/timing.h"

#include <csignal>

#include <grp.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

using namespace station_test;

namespace
{
    // A Unix socket's name: a file that exists, is no folder, and that open() refuses to
    // anyone, root included ("No such device or address").
    std::string unixSocketAt(const std::string &path)
    {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
        if (fd < 0 || bind(fd, (sockaddr *)&addr, sizeof(addr)) != 0)
            ADD_FAILURE() << "cannot make a socket at " << path;
        if (fd >= 0)
            close(fd);
        return path;
    }

    // 200,000 silent stereo 16-bit samples at 1 MHz, as Python's wave module writes them.
    std::string silentWav(const test_legacy::Installation &inst)
    {
        const std::string samples = inst.work.file("samples.wav");
        test_support::ProgramResult made = test_legacy::python(
            {"-c", "import sys, wave\nw = wave.open(sys.argv[1], 'wb'); w.setnchannels(2); w.setsampwidth(2); w.setframerate(1000000)\n"
                   "w.writeframes(bytes(4 * 200000)); w.close()",
             samples});
        EXPECT_EQ(made.status, 0) << made.output;
        return samples;
    }

    // Two links that name each other: a name the system cannot resolve (ELOOP).
    std::string linkLoopAt(const std::string &path)
    {
        fs::create_symlink(path + ".other", path);
        fs::create_symlink(path, path + ".other");
        return path;
    }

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

        // The refusal as a user sees it: root may read every file, so the check runs in a
        // child that gives root up (as nobody) where the tests run as root.
        static std::string refusalAsAUser(const nlohmann::json &cfg)
        {
            int fds[2];
            if (pipe(fds) != 0)
                return "no pipe";
            pid_t pid = fork();
            if (pid == 0)
            {
                close(fds[0]);
                if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                    _exit(3);
                std::string message = refusal(cfg);
                (void)!write(fds[1], message.data(), message.size());
                _exit(0);
            }
            close(fds[1]);
            std::string message;
            char buf[4096];
            ssize_t n;
            while ((n = read(fds[0], buf, sizeof(buf))) > 0)
                message.append(buf, (size_t)n);
            close(fds[0]);
            int status = 0;
            if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                return "the check as a user did not run";
            return message;
        }
    };
} // namespace

TEST_F(StationConfig, BadFilesAreRefusedNamingTheKey)
{
    ASSERT_EQ(refusal(good()), "");
    const std::string socket_path = unixSocketAt(dir.file("pass.sock"));
    const std::string loop_path = linkLoopAt(dir.file("pass_loop.wav"));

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
        {"recording a socket", [&](J &c) { c["parameters"]["file_path"] = socket_path; },
         "\"parameters.file_path\" names a recording that cannot be opened: " + socket_path + ": No such device or address"},
        {"recording a loop of links", [&](J &c) { c["parameters"]["file_path"] = loop_path; },
         "\"parameters.file_path\" names a recording that cannot be opened: " + loop_path + ": Too many levels of symbolic links"},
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

// A recording the station may not read is refused at its start, with the system's reason,
// rather than failing at the first pass hours after "Setup Done!".
TEST_F(StationConfig, ARecordingThatMayNotBeReadIsRefusedWithTheReason)
{
    // Files their user may not read, in folders anyone may search but one.
    fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(dir.file("closed"));
    fs::copy_file(demoWav(), dir.file("closed/pass.wav"));
    fs::permissions(dir.file("closed"), fs::perms::none);
    fs::copy_file(demoWav(), dir.file("unreadable.wav"));
    fs::permissions(dir.file("unreadable.wav"), fs::perms::none);
    fs::copy_file(demoWav(), dir.file("readable.wav"));

    struct Case
    {
        std::string what, file, refusal; // empty: accepted
    } cases[] = {
        {"a readable recording", dir.file("readable.wav"), ""},
        {"no read permission", dir.file("unreadable.wav"),
         "\"parameters.file_path\" names a recording that cannot be opened: " + dir.file("unreadable.wav") + ": Permission denied"},
        {"in a folder that may not be searched", dir.file("closed/pass.wav"),
         "\"parameters.file_path\" names a recording that cannot be opened: " + dir.file("closed/pass.wav") + ": Permission denied"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        nlohmann::json cfg = good();
        cfg["parameters"]["file_path"] = c.file;
        const std::string refusal = refusalAsAUser(cfg);
        if (c.refusal.empty())
        {
            EXPECT_EQ(refusal, "");
        }
        else
        {
            EXPECT_EQ(refusal.rfind(c.refusal, 0), 0u) << refusal;
        }
    }
    fs::permissions(dir.file("closed"), fs::perms::owner_all); // for the clean-up
}

// A recording that was fine at the start and cannot be opened at a pass: the station says
// why when it tries.
TEST_F(StationConfig, ARecordingThatCannotBeOpenedAtAPassIsSaidWithTheReason)
{
    nlohmann::json cfg = good();
    cfg.erase("http_server");
    cfg["tracking"]["autotrack_cfg"]["stop_sdr_when_idle"] = false; // the source starts at once
    cfg["parameters"]["file_path"] = unixSocketAt(dir.file("gone.sock"));
    test_support::LogCapture log;
    std::unique_ptr<AutoTrackApp> app;
    ASSERT_NO_THROW(app = std::make_unique<AutoTrackApp>(cfg, cfg["parameters"], dir.file("out")));
    EXPECT_FALSE(app->device_started());
    EXPECT_GE(log.count("Could not open baseband file " + dir.file("gone.sock") + ": No such device or address", slog::LOG_ERROR), 1) << log.all();
}

// A recording with not one whole sample (a 0-byte file, a WAV file that is its header alone,
// one cut inside its first sample) is refused when the station starts, naming the key and
// why, rather than leaving the station without a source or playing nothing round forever; one
// emptied after the start is said when a pass would play it, and nothing plays.
TEST_F(StationConfig, ARecordingWithoutASampleIsRefused)
{
    const std::string empty = dir.file("empty.cs16"), cut = dir.file("cut.cs16"), header = dir.file("header.wav");
    test_support::writeFile(empty, "");
    test_support::writeFile(cut, std::string("\x01\x02\x03", 3));
    test_support::ProgramResult made = test_legacy::python(
        {"-c", "import sys, wave\nw = wave.open(sys.argv[1], 'wb'); w.setnchannels(2); w.setsampwidth(2); w.setframerate(1000000); w.close()", header});
    ASSERT_EQ(made.status, 0) << made.output;

    struct Case
    {
        std::string what, file, format, reason;
    };
    const std::vector<Case> cases = {
        {"a 0-byte file", empty, "cs16", "it is empty"},
        {"a WAV header alone", header, "wav", "its WAV header is followed by none"},
        {"a file cut inside its first sample", cut, "cs16", "it ends inside its first sample (3 of the 4 bytes a cs16 sample takes)"},
    };
    test_legacy::Installation inst;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        nlohmann::json cfg = good();
        cfg["tracked_objects"][0]["downlinks"][0]["live"] = false; // the program has only the shipped pipelines
        cfg["parameters"]["file_path"] = c.file;
        cfg["parameters"]["baseband_type"] = c.format;
        const std::string says = "\"parameters.file_path\" names a recording that cannot be played: " + c.file + " holds no samples: " + c.reason;
        EXPECT_EQ(refusal(cfg).rfind(says, 0), 0u) << refusal(cfg);

        test_support::writeFile(inst.work.file("station.json"), cfg.dump());
        test_legacy::Background run(inst, {"legacy", "autotrack", inst.work.file("station.json")}, inst.work.file("log"));
        EXPECT_EQ(run.wait(20), 1) << run.output();
        EXPECT_NE(run.output().find("Error parsing arguments! " + says), std::string::npos) << run.output();
        EXPECT_EQ(run.output().find("Setup Done!"), std::string::npos) << run.output();
        EXPECT_LT(run.cpu_seconds, 2.0) << run.output();
    }

    // Emptied after the command's check: the station, which checks no more, is built.
    nlohmann::json cfg = good();
    cfg.erase("http_server");
    cfg["tracking"]["autotrack_cfg"]["stop_sdr_when_idle"] = false; // the source starts at once
    const std::string emptied = dir.file("emptied.cs16");
    test_support::writeFile(emptied, "");
    cfg["parameters"]["file_path"] = emptied;
    cfg["parameters"]["baseband_type"] = "cs16";
    test_support::LogCapture log;
    std::unique_ptr<AutoTrackApp> app;
    ASSERT_NO_THROW(app = std::make_unique<AutoTrackApp>(cfg, cfg["parameters"], dir.file("out")));
    EXPECT_FALSE(app->device_started());
    EXPECT_GE(log.count(emptied + " holds no samples: it is empty", slog::LOG_ERROR), 1) << log.all();
}

// A station whose recording is a named pipe nobody writes into yet: it starts, says that it
// waits, serves its status meanwhile and ends on Ctrl-C; a writer that comes late is read to
// its end, and the station says when the samples ended.
TEST_F(StationConfig, ANamedPipeAsTheRecordingLeavesTheStationToBeStopped)
{
    test_legacy::Installation inst;
    const std::string samples = silentWav(inst);

    struct Case
    {
        std::string what;
        bool writer; // else Ctrl-C while it waits
    };
    for (const Case &c : {Case{"Ctrl-C while it waits", false}, Case{"a writer that comes late", true}})
    {
        SCOPED_TRACE(c.what);
        const std::string pipe = inst.work.file(c.writer ? "late.wav" : "silent.wav");
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        const int port = test_support::freeLoopbackPort();
        nlohmann::json cfg = good();
        cfg["tracked_objects"][0]["downlinks"][0]["live"] = false;
        cfg["tracking"]["autotrack_cfg"]["stop_sdr_when_idle"] = false; // the source starts with the station
        cfg["parameters"]["file_path"] = pipe;
        cfg["http_server"] = "127.0.0.1:" + std::to_string(port);
        cfg["output_folder"] = inst.work.file("out");
        test_support::writeFile(inst.work.file("station.json"), cfg.dump());

        test_legacy::Background run(inst, {"legacy", "autotrack", inst.work.file("station.json")}, inst.work.file("log"));
        ASSERT_TRUE(run.waitForOutput("Waiting for a program to write into the named pipe " + pipe + "...", 20)) << run.output();
        ASSERT_TRUE(run.waitForOutput("Setup Done!", 20)) << run.output();
        EXPECT_EQ(test_legacy::httpGet(port, "/api").status, 200) << run.output();
        if (c.writer)
        {
            // cat ends once the station has read all it wrote (far more than a pipe holds).
            int status = -1;
            test_support::runCommand("timeout 20 cat " + test_support::shellQuote(samples) + " > " + test_support::shellQuote(pipe), &status);
            EXPECT_EQ(status, 0) << run.output();
            EXPECT_TRUE(run.waitForOutput(pipe + " has ended: no more samples come through it", 20)) << run.output();
        }
        run.signal(SIGINT);
        EXPECT_EQ(run.wait(20), 0) << run.output();
        EXPECT_NE(run.output().find("Signal Received. Stopping."), std::string::npos) << run.output();
    }
}

namespace
{
    // A station playing `recording` (the WAV file `samples`, or a copy of it elsewhere), whose
    // read of it stops answering once `stalled` holds, with `env` added to its environment:
    // Ctrl-C stops it as ever, and the process ends a few seconds after the stop, with status
    // 1, saying that the input stopped answering.
    // `release` answers the read, if that is needed before the station can be reaped.
    void expectStationStoppedWhileItsReadStalls(test_legacy::Installation &inst, const nlohmann::json &good, const std::string &recording,
                                                const std::function<bool()> &stalled, const std::map<std::string, std::string> &env = {},
                                                const std::function<void()> &release = nullptr)
    {
        nlohmann::json cfg = good;
        cfg["tracked_objects"][0]["downlinks"][0]["live"] = false;
        cfg["tracking"]["autotrack_cfg"]["stop_sdr_when_idle"] = false; // the source starts with the station
        cfg["parameters"]["file_path"] = recording;
        cfg.erase("http_server");
        cfg["output_folder"] = inst.work.file("out");
        test_support::writeFile(inst.work.file("station.json"), cfg.dump());

        test_legacy::Background run(inst, {"legacy", "autotrack", inst.work.file("station.json")}, inst.work.file("log"), env);
        struct Releasing
        {
            const std::function<void()> &release;
            ~Releasing()
            {
                if (release)
                    release();
            }
        } releasing{release}; // before the run is reaped
        ASSERT_TRUE(test_support::waitUntil(stalled)) << run.output();
        ASSERT_TRUE(run.waitUntilCatching(SIGINT, 20)) << run.output();
        run.signal(SIGINT);
        EXPECT_EQ(run.wait(20), 1) << run.output();
        const std::string log = run.output();
        const size_t stop = log.find("Signal Received. Stopping."),
                     said = log.find("The input stopped answering (a read of " + recording + " has not returned for ");
        EXPECT_NE(stop, std::string::npos) << log;
        EXPECT_NE(said, std::string::npos) << log;
        EXPECT_LT(stop, said) << log;
    }
} // namespace

// A station whose recording stops answering, as on a network share that went away: a read
// past a byte offset never returns. Ctrl-C stops it as ever, and the process ends a few
// seconds after the stop, saying that the input stopped answering, rather than wait for that
// read for as long as it takes (before: for ever, deaf to another Ctrl-C).
TEST_F(StationConfig, ARecordingThatStopsAnsweringLeavesTheStationToBeStopped)
{
    test_legacy::Installation inst;
    const std::string recording = fs::canonical(silentWav(inst)).string();
    const std::string stalled = inst.work.file("stalled");
    expectStationStoppedWhileItsReadStalls(inst, good(), recording, [&] { return fs::exists(stalled); },
                                           test_support::stallingReadsOf(recording, 400000, stalled));
}

// The same where a FUSE server took the read and never answers it, which the kernel waits out
// whatever ends the process: the read is the station's helper's, and the station ends while
// the server still holds it.
TEST_F(StationConfig, ARecordingWhoseFileSystemHoldsItsReadLeavesTheStationToBeStopped)
{
    test_legacy::Installation inst;
    test_support::StallingFuse fuse(silentWav(inst), 400000);
    if (!fuse.usable())
        GTEST_SKIP() << "No FUSE file system can be mounted here (it needs /dev/fuse and root)";
    // Answered only once the station was checked to have ended.
    expectStationStoppedWhileItsReadStalls(inst, good(), fuse.path(), [&] { return fuse.stalled(); }, {}, [&] { fuse.release(); });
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
    // It points to the shipped example, by a name that is there.
    const std::string example = inst.bin + "/resources/" + autotrack::EXAMPLE_CONFIG;
    EXPECT_TRUE(fs::exists(example));
    EXPECT_NE(usage.output.find(example), std::string::npos) << usage.output;
    test_support::ProgramResult help = run({"legacy", "autotrack", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find(example), std::string::npos) << help.output;
    EXPECT_EQ(help.output.find("does not exist"), std::string::npos) << help.output;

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

    // Refused at start, before "Setup Done!": a recording that is not there or cannot be
    // opened, a rotator backend nobody offers.
    struct Refused
    {
        std::string what;
        std::function<void(nlohmann::json &)> spoil;
        std::string message;
    };
    const std::vector<Refused> refused = {
        {"recording missing", [&](nlohmann::json &c) { c["parameters"]["file_path"] = inst.work.file("no_pass.wav"); }, "\"parameters.file_path\" names no file"},
        {"recording a socket", [&](nlohmann::json &c) { c["parameters"]["file_path"] = unixSocketAt(inst.work.file("pass.sock")); },
         "\"parameters.file_path\" names a recording that cannot be opened: " + inst.work.file("pass.sock") + ": No such device or address"},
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

// The shipped example configuration, as a new user starts it from the folder that holds
// resources/: it loads with its comments, passes the start checks and serves its status.
// Only its ports are changed, to free ones (the rotator's to Hamlib's dummy rotator where
// rotctld is installed).
TEST(StationExample, TheShippedExampleStartsAStationThatServesItsStatus)
{
    test_legacy::Installation inst;
    fs::copy_file(sourcePath("resources/pipelines/ccsds_generic.json"), inst.bin + "/resources/pipelines/ccsds_generic.json");
    fs::create_directory_symlink(sourcePath("resources"), inst.work.file("resources"));

    std::string text = test_support::readFile(sourcePath(std::string("resources/") + autotrack::EXAMPLE_CONFIG));
    tracking_test::Rotctld rotctld;
    const bool have_rotator = tracking_test::haveRotctld() && rotctld.start();
    const int rotator_port = have_rotator ? rotctld.port : test_support::freeLoopbackPort();
    const int port = test_support::freeLoopbackPort();
    auto replace = [&](const std::string &from, const std::string &to) {
        size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    replace("\"127.0.0.1:8080\"", "\"127.0.0.1:" + std::to_string(port) + "\"");
    replace("\"port\": 4533", "\"port\": " + std::to_string(rotator_port));
    test_support::writeFile(inst.work.file("station.json"), text);

    test_legacy::Background run(inst, {"legacy", "autotrack", "station.json"}, inst.work.file("log"));
    ASSERT_TRUE(run.waitForOutput("Setup Done!", 20)) << run.output();
    test_legacy::HttpReply api = test_legacy::httpGet(port, "/api");
    ASSERT_EQ(api.status, 200) << run.output();
    ASSERT_TRUE(test_legacy::validJson(api.body)) << api.body;
    nlohmann::json doc = nlohmann::json::parse(api.body);
    EXPECT_TRUE(doc["object_tracker"].is_object()) << api.body;
    EXPECT_EQ(test_legacy::httpGet(port, "/status").status, 200);
    // A fresh home has no elements yet: the satellite is waited for, not refused.
    EXPECT_NE(run.output().find("Satellite NORAD 38771 (tracked_objects[0]) has no elements in the element database yet"), std::string::npos)
        << run.output();

    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(20), 0) << run.output();
    EXPECT_TRUE(fs::is_directory(inst.work.file("station_output"))) << "relative names are taken from where it starts";
}
