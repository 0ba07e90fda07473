#include "baseband_helpers.h"
#include "common/dsp/io/recording_file.h"
#include "common/dsp/io/recording_names.h"
#include "common/dsp/io/wav.h"
#include "core/config.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "utils/units.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using test_support::TempDir;

namespace
{
    // Runs the recorder program (record_into) on `name` with `given` handed to it as its
    // descriptor 5 at its start, as a shell's "5>x" hands it, and returns what it printed and
    // its status (-1 when a signal ended it). `given` is closed here once handed: the program
    // holds the only copy the test did not keep elsewhere.
    test_support::ProgramResult recordHanded(const std::string &name, int given, const std::string &text, const std::string &times = "1")
    {
        test_support::ProgramResult result;
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return result;
        const pid_t child = ::fork();
        if (child == 0)
        {
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            // dup2 leaves the copy open across exec; one already at 5 is kept open explicitly.
            if (given == 5)
                ::fcntl(5, F_SETFD, 0);
            else
                ::dup2(given, 5);
            ::execl(TESSARY_RECORD_INTO, TESSARY_RECORD_INTO, name.c_str(), text.c_str(), times.c_str(), (char *)nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(given);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out[0], buf, sizeof(buf))) > 0)
            result.output.append(buf, (size_t)n);
        ::close(out[0]);
        int status = 0;
        if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
            result.status = WEXITSTATUS(status);
        return result;
    }

    struct NameCase
    {
        const char *path;
        bool audio;
        uint64_t frequency, samplerate;
        const char *format;
        // Expected start time as written in the name; year 0 means none, -1 means not checked.
        int year, month, day, hour, minute, second;
        bool local;
    };

    // Names as the programs that write them spell them.
    const NameCase NAMES[] = {
        // Ours, with and without milliseconds, in each raw format.
        {"2024-05-01_10-20-30_2400000SPS_137100000Hz.cs16", false, 137100000, 2400000, "cs16", 2024, 5, 1, 10, 20, 30, false},
        {"/data/rec/2024-05-01_10-20-30-250_2400000SPS_137100000Hz.s8", false, 137100000, 2400000, "cs8", 2024, 5, 1, 10, 20, 30, false},
        {"2023-12-31_23-59-59_3000000SPS_1701300000Hz.f32", false, 1701300000, 3000000, "cf32", 2023, 12, 31, 23, 59, 59, false},
        {"2024-05-01_10-20-30_6000000SPS_1698000000Hz.cs32", false, 1698000000, 6000000, "cs32", 2024, 5, 1, 10, 20, 30, false},
        // The millisecond form must not lose the format our own cs32 recordings carry.
        {"2024-05-01_10-20-30-999_6000000SPS_1698000000Hz.cs32", false, 1698000000, 6000000, "cs32", 2024, 5, 1, 10, 20, 30, false},
        {"2024-05-01_10-20-30_2400000SPS_137100000Hz.wav", false, 137100000, 0, "", 2024, 5, 1, 10, 20, 30, false},
        {"2024-05-01_10-20-30_2400000SPS_137100000Hz.ziq", false, 137100000, 2400000, "", 2024, 5, 1, 10, 20, 30, false},
        // Other SDR programs' baseband names, in local time.
        {"baseband_137912500Hz_10-20-30_01-05-2024.wav", false, 137912500, 0, "", 2024, 5, 1, 10, 20, 30, true},
        {"01-May-2024 102030.5 137.1MHz.wav", false, 137100000, 0, "", 2024, 5, 1, 10, 20, 30, true},
        {"15-Foo-2023 235959.123 1698MHz.wav", false, 1698000000, 0, "", 2023, 1, 15, 23, 59, 59, true},
        // Names that say nothing.
        {"x.cs16.wav", false, 0, 0, "", 0, 0, 0, 0, 0, 0, false},
        {"meteor_pass.cf32", false, 0, 0, "", 0, 0, 0, 0, 0, 0, false},
        {"2024-05-01_10-20-30_SPS_Hz.cs16", false, 0, 0, "", 0, 0, 0, 0, 0, 0, false},
        // Audio recordings of other programs.
        {"audio_137100000Hz_10-20-30_01-05-2024.wav", true, 137100000, 0, "", 2024, 5, 1, 10, 20, 30, true},
        {"HDSDR_20240501_102030Z_145800kHz_AF.wav", true, 145800000, 0, "", 2024, 5, 1, 10, 20, 30, false},
        {"SDRSharp_20240501_102030Z_137100000Hz_AF.wav", true, 137100000, 0, "", 2024, 5, 1, 10, 20, 30, false},
        {"SDRUno_20240501_102030_137100000Hz.wav", true, 137100000, 0, "", 2024, 5, 1, 10, 20, 30, true},
        {"20240501T102030Z.wav", true, 0, 0, "", 2024, 5, 1, 10, 20, 30, false},
        {"gqrx_20240501_102030_137100000.wav", true, 137100000, 0, "", 2024, 5, 1, 10, 20, 30, false},
        {"20240501102030.wav", true, 0, 0, "", 2024, 5, 1, 10, 20, 30, false},
        {"NOAA1920240501-102030.wav", true, 0, 0, "", 2024, 5, 1, 10, 20, 30, true},
        {"NOAA19-20240501-102030.wav", true, 0, 0, "", 2024, 5, 1, 10, 20, 30, true},
        {"NOAA-15-20240101-000005.wav", true, 0, 0, "", 2024, 1, 1, 0, 0, 5, true},
        {"voice_memo.wav", true, 0, 0, "", 0, 0, 0, 0, 0, 0, false},
        // Our baseband name read as an audio name: no rate and no format.
        {"2024-05-01_10-20-30_2400000SPS_137100000Hz.cs16", true, 0, 0, "", -1, 0, 0, 0, 0, 0, false},
    };

    const char *TEST_ZONE = "Europe/Berlin";

    // The UNIX times Python's calendar.timegm (UTC) and time.mktime (local, under TEST_ZONE)
    // give for the table's dates, in table order.
    std::vector<int64_t> pythonTimes()
    {
        std::string script = "import calendar, time\n";
        for (const auto &c : NAMES)
        {
            std::ostringstream t;
            t << "(" << c.year << "," << c.month << "," << c.day << "," << c.hour << "," << c.minute << "," << c.second << ",0,0,-1)";
            if (c.year <= 0)
                script += "print(0)\n";
            else if (c.local)
                script += "print(int(time.mktime(" + t.str() + ")))\n";
            else
                script += "print(calendar.timegm(" + t.str() + "))\n";
        }
        test_support::ProgramResult r = test_support::runProgram({"/usr/bin/python3", "-c", script}, {{"TZ", TEST_ZONE}});
        std::istringstream out(r.output);
        std::vector<int64_t> times;
        int64_t t;
        while (out >> t)
            times.push_back(t);
        return times;
    }

    void setUiSetting(const char *key, nlohmann::ordered_json value)
    {
        auto lock = corvane::corvane_cfg.lockForEdit();
        corvane::corvane_cfg.main_cfg["user_interface"][key]["value"] = std::move(value);
    }
} // namespace

TEST(FilenameMetadata, RealWorldNamesAgreeWithPython)
{
    test_support::ScopedEnv zone("TZ", TEST_ZONE);
    tzset();
    std::vector<int64_t> expected = pythonTimes();
    ASSERT_EQ(expected.size(), std::size(NAMES));
    for (size_t i = 0; i < std::size(NAMES); i++)
    {
        const NameCase &c = NAMES[i];
        SCOPED_TRACE(std::string(c.path) + (c.audio ? " (audio)" : ""));
        wav::FilenameMetadata md = wav::tryParseFilenameMetadata(c.path, c.audio);
        EXPECT_EQ(md.frequency, c.frequency);
        EXPECT_EQ(md.samplerate, c.samplerate);
        EXPECT_EQ(md.baseband_format, c.format);
        if (c.year >= 0)
        {
            EXPECT_EQ(md.timestamp, expected[i]);
        }
    }
    tzset();
}

TEST(RecordingNames, BasebandNamesMatchTheClockAndParseBack)
{
    struct Case
    {
        double timestamp;
        bool millis;
        const char *expected;
    };
    const Case cases[] = {
        {1714558830.042, false, "2024-05-01_10-20-30_2400000SPS_137100000Hz"},
        {1714558830.042, true, "2024-05-01_10-20-30-042_2400000SPS_137100000Hz"},
        {1714558830.0004, true, "2024-05-01_10-20-30-000_2400000SPS_137100000Hz"},
        // Rounded as a whole: never "-1000", the second moves on instead.
        {1714558830.9996, true, "2024-05-01_10-20-31-000_2400000SPS_137100000Hz"},
        {1714558830.9996, false, "2024-05-01_10-20-30_2400000SPS_137100000Hz"},
        {-30641760000.0, false, "999-01-01_00-00-00_2400000SPS_137100000Hz"}, // no padding of the year
    };
    for (const auto &c : cases)
    {
        setUiSetting("recorder_baseband_filename_millis_precision", c.millis);
        EXPECT_EQ(prepareBasebandFileName(c.timestamp, 2400000, 137100000), c.expected);
    }
    setUiSetting("recorder_baseband_filename_millis_precision", false);

    // The date part agrees with date(1).
    for (int64_t t : {0ll, 951782400ll, 1709251199ll, 4102444800ll})
    {
        std::string date = test_support::runCommand("date -u -d @" + std::to_string(t) + " +%Y-%m-%d_%H-%M-%S");
        EXPECT_EQ(prepareBasebandFileName((double)t, 1, 2).substr(0, 19) + "\n", date) << t;
    }

    // The parser reads our names back, with and without milliseconds.
    for (bool millis : {false, true})
    {
        setUiSetting("recorder_baseband_filename_millis_precision", millis);
        std::string name = prepareBasebandFileName(1714558830.5, 6000000, 1698000000) + ".cs16";
        wav::FilenameMetadata md = wav::tryParseFilenameMetadata(name, false);
        EXPECT_EQ(md.timestamp, 1714558830) << name;
        EXPECT_EQ(md.samplerate, 6000000u);
        EXPECT_EQ(md.frequency, 1698000000u);
        EXPECT_EQ(md.baseband_format, "cs16");
    }
    setUiSetting("recorder_baseband_filename_millis_precision", false);
}

TEST(RecordingNames, LiveOutputFolders)
{
    TempDir dir;
    std::string a = prepareAutomatedPipelineFolder(1714558830, 137100000, "noaa_apt", dir.path);
    EXPECT_EQ(a, dir.path + "/2024-05-01_10-20_noaa_apt_137.1 MHz");
    EXPECT_TRUE(std::filesystem::is_directory(a));
    // Same pipeline and frequency within the minute: the same folder, reused.
    EXPECT_EQ(prepareAutomatedPipelineFolder(1714558859, 137100000, "noaa_apt", dir.path), a);
    EXPECT_EQ(prepareAutomatedPipelineFolder(1714558830, 1698500000, "meteor", dir.path), dir.path + "/2024-05-01_10-20_meteor_1.6985 GHz");

    // Missing parents are created; the configured folder is used when none is given.
    {
        auto lock = corvane::corvane_cfg.lockForEdit();
        corvane::corvane_cfg.main_cfg["corvane_directories"]["live_processing_path"]["value"] = dir.path + "/live/deeper";
    }
    EXPECT_EQ(prepareAutomatedPipelineFolder(0, 1000, "x", ""), dir.path + "/live/deeper/1970-01-01_00-00_x_1 kHz");

    // A pipeline name cannot lead out of the parent folder.
    for (const char *evil : {"../../escape", "..", "a/b", ""})
    {
        std::string path = prepareAutomatedPipelineFolder(0, 1000, evil, dir.path + "/p");
        EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(dir.path + "/p")) << evil;
    }
}

// Whatever holds a live run's folder name other than a real, empty folder takes the name; a
// link is never followed, not even to an empty folder, and the folder made is a real one.
TEST(RecordingNames, ALinkAtALiveFolderNameIsNotFollowed)
{
    struct Case
    {
        const char *what;
        std::function<void(const std::string &name, const std::string &elsewhere)> plant;
    };
    const Case cases[] = {
        {"a link to an empty folder", [](const std::string &name, const std::string &elsewhere) { std::filesystem::create_directory_symlink(elsewhere, name); }},
        {"a link leading nowhere", [](const std::string &name, const std::string &elsewhere) { std::filesystem::create_symlink(elsewhere + "/gone", name); }},
        {"a file", [](const std::string &name, const std::string &) { test_support::writeFile(name, "not a folder"); }},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir dir, elsewhere;
        const std::string name = dir.path + "/2024-05-01_10-20_noaa_apt_137.1 MHz";
        c.plant(name, elsewhere.path);
        const std::string made = prepareAutomatedPipelineFolder(1714558830, 137100000, "noaa_apt", dir.path);
        EXPECT_EQ(made, name + "_2");
        EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(made)));
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path));
        EXPECT_FALSE(std::filesystem::is_directory(std::filesystem::symlink_status(name)));
        EXPECT_TRUE(liveFolderTaken(name));
        EXPECT_FALSE(liveFolderTaken(dir.path + "/free"));
    }
}

// Every case the folder's creation served before numbered folders, through the search for a
// free name: an empty folder is used, missing parents are made, and a folder that cannot be
// made is the caller's error with its reason, within moments, whatever the numbered names. A
// name held by a link or a folder with files gets a numbered folder. Each attempt runs in a
// process of its own, which the tests end if it never answers, and which gives root up (as
// nobody) where root would be let through.
TEST(RecordingNames, LiveFoldersAreMadeOrRefusedWithTheReason)
{
    TempDir dir;
    // Folders anyone may search, so that nobody is stopped only where a case stops it.
    auto searchable = [](const std::string &path) {
        std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec | std::filesystem::perms::others_exec);
    };
    searchable(dir.path);
    const std::string NAME = "2024-05-01_10-20_noaa_apt_137.1 MHz";
    struct Case
    {
        const char *what;
        std::function<void(const std::string &parent)> plant; // in `dir`, the parent asked for
        std::string parent;                                     // within `dir`
        std::string made;                                       // the folder within `dir`; empty: refused
        std::string reason;                                     // when refused
        std::string named;                                      // the path the error names, within `dir`
        bool as_nobody = false;                                 // permissions do not stop root
    };
    const Case cases[] = {
        {"an empty folder", [&](const std::string &p) { std::filesystem::create_directories(p + "/" + NAME); }, "empty", "empty/" + NAME, "", ""},
        {"missing parents", [](const std::string &) {}, "missing/deeper", "missing/deeper/" + NAME, "", ""},
        {"a folder with files", [&](const std::string &p) { test_support::writeFile(p + "/" + NAME + "/frames.cadu", "earlier run"); }, "full",
         "full/" + NAME + "_2", "", ""},
        {"a link", [&](const std::string &p) { std::filesystem::create_directories(p), std::filesystem::create_directory_symlink(p, p + "/" + NAME); }, "linked",
         "linked/" + NAME + "_2", "", ""},
        {"a parent that is a file", [](const std::string &p) { test_support::writeFile(p, "not a folder"); }, "file", "", "Not a directory", "file"},
        {"a parent below a file", [&](const std::string &) { test_support::writeFile(dir.file("blocker"), "not a folder"); }, "blocker/live", "", "Not a directory",
         "blocker/live"},
        {"a parent that may not be searched",
         [](const std::string &p) {
             std::filesystem::create_directories(p);
             std::filesystem::permissions(p, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_write);
         },
         "closed", "", "Permission denied", "closed/" + NAME, true},
        {"a parent that may not be written",
         [&](const std::string &p) {
             std::filesystem::create_directories(p);
             std::filesystem::permissions(p, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec | std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
         },
         "read_only", "", "Permission denied", "read_only/" + NAME, true},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string parent = dir.file(c.parent);
        c.plant(parent);
        const std::string answer = test_support::answerThenKill(
            [&](auto tell) {
                if (c.as_nobody && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                    tell("could not give root up");
                try
                {
                    tell("made " + prepareAutomatedPipelineFolder(1714558830, 137100000, "noaa_apt", parent));
                }
                catch (const std::filesystem::filesystem_error &e)
                {
                    tell(std::string("refused ") + e.path1().string() + ": " + e.code().message() + " (" + e.what() + ")");
                }
                catch (const std::exception &e)
                {
                    tell(std::string("other error: ") + e.what());
                }
            },
            10);
        if (!c.made.empty())
        {
            EXPECT_EQ(answer, "made " + dir.file(c.made));
            continue;
        }
        EXPECT_EQ(answer.substr(0, answer.find(" (")), "refused " + dir.file(c.named) + ": " + c.reason) << answer;
    }
    for (const char *closed : {"closed", "read_only"})
        std::filesystem::permissions(dir.file(closed), std::filesystem::perms::owner_all);
}

TEST(RecordingNames, NotatedNumbers)
{
    struct Case
    {
        double value;
        const char *units;
        int precision;
        bool small;
        const char *expected;
    };
    const Case cases[] = {
        {137100000, "Hz", -1, true, "137.1 MHz"}, {1698500000, "Hz", -1, true, "1.6985 GHz"},
        {999, "Hz", -1, true, "999 Hz"},          {-1000, "Hz", -1, true, "-1 kHz"},
        {0.5, "Hz", -1, true, "500 mHz"},         {0.5, "Hz", -1, false, "0.5 Hz"},
        {2e-7, "s", -1, true, "200 ns"},          {137100000, "Hz", 2, false, "137.10 MHz"},
        {3e15, "Hz", -1, false, "3 PHz"},         {2400000, "", -1, false, "2400k"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(format_notated<double>(c.value, c.units, c.precision, c.small), c.expected) << c.value;
    EXPECT_EQ(format_notated<int>(2400000, "sps"), "2.4 Msps");
}

// A new recording never takes the place of what is under its name: an earlier recording, a
// link planted there, a socket or a folder, another recorder's file created that same moment.
// A named pipe there is a stream somebody reads and is written into.
TEST(RecordingFile, TakesTheFirstFreeNameAndNeverReplacesAnything)
{
    TempDir dir;
    test_support::writeFile(dir.file("target"), "not to be touched");
    std::filesystem::create_directory(dir.file("folder.wav"));
    ASSERT_EQ(mkfifo(dir.file("pipe.wav").c_str(), 0600), 0);
    // A reader of its own, so opening the pipe to write never waits.
    const int pipe_reader = ::open(dir.file("pipe.wav").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(pipe_reader, 0);
    const int socket_at_name = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = dir.file("socket.wav");
    ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(::bind(socket_at_name, (const sockaddr *)&address, sizeof(address)), 0) << std::strerror(errno);

    struct Case
    {
        std::string what;
        std::vector<std::string> earlier; // regular files already there
        std::vector<std::pair<std::string, std::string>> links; // name -> target
        std::string base, extension; // extension empty: `base` is the whole path
        std::string made;            // empty: refused with `error`
        int error;
        std::string warning; // after the name asked for; empty: none
    } cases[] = {
        {"a free name", {}, {}, "new", ".wav", "new.wav", 0, ""},
        {"an earlier recording", {"rec.cs16"}, {}, "rec", ".cs16", "rec_2.cs16", 0, " holds an earlier recording, which is kept"},
        {"two earlier recordings", {"two.cf32", "two_2.cf32"}, {}, "two", ".cf32", "two_3.cf32", 0, " holds an earlier recording, which is kept"},
        {"a whole path", {"whole.cs8"}, {}, "whole.cs8", "", "whole_2.cs8", 0, " holds an earlier recording, which is kept"},
        {"a link to a file", {}, {{"linked.wav", "target"}}, "linked", ".wav", "linked_2.wav", 0,
         " is a link to " + dir.file("target") + ", not a file, and is kept: the recording goes to " + dir.file("linked_2.wav")},
        {"a link to nothing", {}, {{"dangling.wav", "created_through_link"}}, "dangling", ".wav", "dangling_2.wav", 0,
         " is a link to " + dir.file("created_through_link") + ", not a file, and is kept: the recording goes to " + dir.file("dangling_2.wav")},
        {"a socket", {}, {}, "socket", ".wav", "socket_2.wav", 0, " is a socket, not a file, and is kept: the recording goes to " + dir.file("socket_2.wav")},
        {"a named pipe", {}, {}, "pipe", ".wav", "pipe.wav", 0, ""},
        {"a folder", {}, {}, "folder", ".wav", "folder_2.wav", 0, " is a folder, not a file, and is kept: the recording goes to " + dir.file("folder_2.wav")},
        {"a folder that is not there", {}, {}, "missing/rec", ".wav", "", ENOENT, ""},
        {"a folder that is a file", {}, {}, "target/rec", ".wav", "", ENOTDIR, ""},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        for (const std::string &name : c.earlier)
            test_support::writeFile(dir.file(name), "earlier " + name);
        for (const auto &[name, target] : c.links)
            std::filesystem::create_symlink(dir.file(target), dir.file(name));
        test_support::LogCapture log;
        dsp::RecordingFile file;
        errno = 0;
        const bool opened = c.extension.empty() ? file.open(dir.file(c.base)) : file.open(dir.file(c.base), c.extension);
        const int error = errno;
        EXPECT_EQ(opened, !c.made.empty());
        if (c.made.empty())
        {
            EXPECT_EQ(error, c.error) << std::strerror(error);
            EXPECT_FALSE(file.is_open());
            continue;
        }
        EXPECT_EQ(file.path(), dir.file(c.made));
        file << "new";
        EXPECT_TRUE(file.close());
        const std::string asked = dir.file(c.extension.empty() ? c.base : c.base + c.extension);
        if (c.warning.empty())
            EXPECT_EQ(log.count("", slog::LOG_WARN), 0) << log.all();
        else
            EXPECT_TRUE(log.hasLine(asked + c.warning, slog::LOG_WARN)) << log.all();
        EXPECT_EQ(log.count("Waiting for a program to read"), 0) << "the pipe has its reader";
        for (const std::string &name : c.earlier)
            EXPECT_EQ(test_support::readFile(dir.file(name)), "earlier " + name);
        if (c.made != "pipe.wav")
        {
            EXPECT_EQ(test_support::readFile(dir.file(c.made)), "new");
        }
    }
    EXPECT_EQ(test_support::readFile(dir.file("target")), "not to be touched");
    EXPECT_FALSE(std::filesystem::exists(dir.file("created_through_link")));
    char through_pipe[8] = {};
    EXPECT_EQ(::read(pipe_reader, through_pipe, sizeof(through_pipe)), 3);
    EXPECT_STREQ(through_pipe, "new");
    ::close(pipe_reader);
    ::close(socket_at_name);

    // A named pipe nobody reads yet: the recorder says it waits for a reader, and records
    // once one comes.
    {
        test_support::LogCapture log;
        std::thread reader([&]() {
            // Read in any case once the deadline passes, so the recorder never waits forever.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (log.count("Waiting for a program to read the named pipe " + dir.file("pipe.wav")) == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(log.count("Waiting for a program to read the named pipe " + dir.file("pipe.wav") + "..."), 1) << log.all();
            std::string got = test_support::readFile(dir.file("pipe.wav"));
            EXPECT_EQ(got, "later");
        });
        dsp::RecordingFile file;
        ASSERT_TRUE(file.open(dir.file("pipe"), ".wav")) << std::strerror(errno);
        file << "later";
        EXPECT_TRUE(file.close());
        reader.join();
    }

    // A descriptor the process was handed (a shell's "> x" or ">> x" behind /dev/stdout) is
    // written on where it stands: only a file of its own still empty may be taken back to its
    // start, and nothing is made beside it.
    struct Handed
    {
        std::string what, before;
        int flags;
        bool sequential;
    } handed[] = {
        {"a new file", "", O_WRONLY | O_CREAT | O_TRUNC, false},
        {"a file appended to", "the shell's own line\n", O_WRONLY | O_APPEND, true},
    };
    for (const Handed &h : handed)
    {
        SCOPED_TRACE(h.what);
        test_support::writeFile(dir.file("handed"), h.before);
        const int fd = ::open(dir.file("handed").c_str(), h.flags | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const test_support::ProgramResult r = recordHanded("/dev/fd/5", fd, "recorded");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("path /dev/fd/5\n"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(std::string("sequential ") + (h.sequential ? "1" : "0") + "\n"), std::string::npos) << r.output;
        EXPECT_EQ(test_support::readFile(dir.file("handed")), h.before + "recorded");
    }

    // A descriptor the program opened itself (its database, its log) was not handed to it:
    // named, it is refused, and nothing is written on it.
    {
        test_support::writeFile(dir.file("own"), "the program's own");
        const int fd = ::open(dir.file("own").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (const std::string &name : {"/dev/fd/" + std::to_string(fd), "/proc/self/fd/" + std::to_string(fd)})
        {
            SCOPED_TRACE(name);
            dsp::RecordingFile file;
            errno = 0;
            EXPECT_FALSE(file.open(name));
            EXPECT_EQ(errno, EBADF);
        }
        ::close(fd);
        EXPECT_EQ(test_support::readFile(dir.file("own")), "the program's own");
    }

    // Recorders starting at the same moment on one name each get a file of their own.
    constexpr int RECORDERS = 8;
    std::vector<std::string> made(RECORDERS);
    std::vector<std::thread> recorders;
    for (int i = 0; i < RECORDERS; i++)
        recorders.emplace_back([&, i] {
            dsp::RecordingFile file;
            if (file.open(dir.file("same"), ".ziq"))
            {
                file << "recorder " << i;
                made[i] = file.close() ? file.path() : "";
            }
        });
    for (auto &t : recorders)
        t.join();
    std::set<std::string> distinct(made.begin(), made.end());
    EXPECT_EQ(distinct.size(), (size_t)RECORDERS);
    for (int i = 0; i < RECORDERS; i++)
        EXPECT_EQ(test_support::readFile(made[i]), "recorder " + std::to_string(i)) << made[i];
}

// A link at a recording's name is never followed, whatever it leads to (a device, a named pipe
// somebody else reads, a file, nothing, a descriptor the program opened itself, such as its
// database): the recording goes beside it, and the user is told it is a link and where it
// leads. The one link followed leads to a descriptor the process was handed at its start, as
// /dev/stdout does.
TEST(RecordingFile, ALinkAtTheNameIsKeptAndSaidToBeOne)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("their_pipe").c_str(), 0600), 0);
    // Its reader, so that writing into the pipe would never wait.
    const int pipe_reader = ::open(dir.file("their_pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(pipe_reader, 0);
    test_support::writeFile(dir.file("their_file"), "theirs");
    // Opened by this program after its start: its own, as the database is the recorder's.
    int own[2];
    ASSERT_EQ(::pipe2(own, O_CLOEXEC | O_NONBLOCK), 0);
    struct Case
    {
        const char *what;
        std::string target;
        std::string made; // within `dir`
    };
    const Case cases[] = {
        {"a link to a device", "/dev/null", "y_2.cf32"},
        {"a link to a named pipe", dir.file("their_pipe"), "y_2.cf32"},
        {"a link to a file", dir.file("their_file"), "y_2.cf32"},
        {"a link leading nowhere", dir.file("nothing"), "y_2.cf32"},
        {"a relative link", "their_file", "y_2.cf32"},
        {"a link to a link to a device", dir.file("to_null"), "y_2.cf32"},
        {"a link to a descriptor the program opened itself", "/dev/fd/" + std::to_string(own[1]), "y_2.cf32"},
        {"a link to a link to one", dir.file("to_own"), "y_2.cf32"},
    };
    std::filesystem::create_symlink("/dev/null", dir.file("to_null"));
    std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(own[1]), dir.file("to_own"));
    // A link to `target` at the recording's name, where the case before left its own.
    const std::string name = dir.file("y.cf32");
    auto plantLink = [&](const std::string &target) {
        std::filesystem::remove(name);
        std::filesystem::remove(dir.file("y_2.cf32"));
        std::filesystem::create_symlink(target, name);
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        plantLink(c.target);
        test_support::LogCapture log;
        {
            dsp::RecordingFile file;
            ASSERT_TRUE(file.open(dir.file("y"), ".cf32")) << std::strerror(errno);
            EXPECT_EQ(file.path(), dir.file(c.made));
            file << "samples";
            EXPECT_TRUE(file.close());
        }
        EXPECT_TRUE(std::filesystem::is_symlink(name));
        EXPECT_EQ(std::filesystem::read_symlink(name).string(), c.target);
        char through_pipe[16] = {};
        EXPECT_LT(::read(pipe_reader, through_pipe, sizeof(through_pipe)), 1) << "nothing went to their pipe";
        EXPECT_LT(::read(own[0], through_pipe, sizeof(through_pipe)), 1) << "nothing went to the program's own descriptor";
        EXPECT_EQ(test_support::readFile(dir.file("their_file")), "theirs");
        EXPECT_FALSE(std::filesystem::exists(dir.file("nothing")));
        EXPECT_EQ(test_support::readFile(dir.file(c.made)), "samples");
        EXPECT_TRUE(log.hasLine(name + " is a link to " + c.target + ", not a file, and is kept: the recording goes to " + dir.file(c.made), slog::LOG_WARN))
            << log.all();
    }
    ::close(pipe_reader);
    ::close(own[0]);
    ::close(own[1]);

    // Handed at the start (a shell's "5>&1"), the descriptor is written on through the link,
    // with no word of a link kept and nothing made beside it.
    std::filesystem::create_symlink("/proc/self/fd/5", dir.file("to_handed"));
    const Case handed_cases[] = {
        {"a link to a descriptor handed to the process", "/dev/fd/5", ""},
        {"a link to a link to one", dir.file("to_handed"), ""},
    };
    for (const Case &c : handed_cases)
    {
        SCOPED_TRACE(c.what);
        plantLink(c.target);
        int handed[2];
        ASSERT_EQ(::pipe2(handed, O_CLOEXEC), 0);
        const test_support::ProgramResult r = recordHanded(name, handed[1], "samples");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("path " + name + "\n"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("(W)"), std::string::npos) << r.output;
        char got[16] = {};
        EXPECT_EQ(::read(handed[0], got, sizeof(got)), 7);
        EXPECT_STREQ(got, "samples");
        ::close(handed[0]);
        EXPECT_TRUE(std::filesystem::is_symlink(name));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.file("y_2.cf32"))));
    }
}

// A recording written into a stream whose reader goes away (a named pipe, or a pipe or socket
// handed as /dev/fd/N) fails with the system's reason, and the program goes on: the signal
// such a write raises must not end it. Each case runs in a child process, which that signal
// would end.
TEST(RecordingFile, AStreamWhoseReaderLeftFailsTheWriteAndNotTheProgram)
{
    struct Case
    {
        const char *what;
        // Makes the stream to record into, returning its name and setting `reader` to its
        // reading end, which is closed once the recording is open.
        std::function<std::string(const std::string &dir, int &reader)> stream;
    };
    const Case cases[] = {
        {"a named pipe",
         [](const std::string &dir, int &reader) {
             const std::string pipe = dir + "/pipe.cs16";
             if (mkfifo(pipe.c_str(), 0600) != 0)
                 return std::string();
             reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK); // so opening it to write does not wait
             return pipe;
         }},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir dir;
        EXPECT_EXIT(
            {
                int reader = -1;
                const std::string name = c.stream(dir.path, reader);
                dsp::RecordingFile file;
                if (name.empty() || reader < 0 || !file.open(name))
                    _exit(2);
                ::close(reader);
                const std::string samples(1 << 16, 'x');
                file.write(samples.data(), samples.size());
                file.flush();
                const int err = errno;
                const bool failed = !file.good();
                file.close();
                std::fprintf(stderr, "failed %d: %s\n", failed, std::strerror(err));
                _exit(failed && err == EPIPE ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "failed 1: Broken pipe");
    }

    // A pipe or a socket handed as /dev/fd/N at the program's start, its reader gone: the
    // recorder is told (status 1) rather than ended by the signal (no status).
    struct Handed
    {
        const char *what;
        int domain; // 0: a pipe
    };
    for (const Handed &h : {Handed{"a pipe handed as /dev/fd/N", 0}, Handed{"a socket handed as /dev/fd/N", AF_UNIX}})
    {
        SCOPED_TRACE(h.what);
        int ends[2];
        ASSERT_EQ(h.domain == 0 ? ::pipe2(ends, O_CLOEXEC) : ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        ::close(ends[0]);
        // More than any pipe or socket holds, so a write meets the missing reader.
        const test_support::ProgramResult r = recordHanded("/dev/fd/5", ends[1], std::string(1 << 16, 'x'), "64");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("path /dev/fd/5\n"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("failed: Broken pipe\n"), std::string::npos) << r.output;
    }
}

// A recording discarded (its source held no sample) leaves no file it created, and only that:
// an earlier recording beside it, a file another program put under its name meanwhile, and a
// named pipe it wrote into all stay.
TEST(RecordingFile, ADiscardedRecordingRemovesOnlyTheFileItCreated)
{
    TempDir dir;
    test_support::writeFile(dir.file("rec.wav"), "earlier");
    ASSERT_EQ(mkfifo(dir.file("pipe.wav").c_str(), 0600), 0);
    const int pipe_reader = ::open(dir.file("pipe.wav").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(pipe_reader, 0);
    struct Case
    {
        std::string what, base, opened;
        bool replaced_meanwhile;
        bool removed;
    };
    const Case cases[] = {
        {"a new file", "new", dir.file("new.wav"), false, true},
        {"beside an earlier recording", "rec", dir.file("rec_2.wav"), false, true},
        {"a file put under its name meanwhile", "moved", dir.file("moved.wav"), true, false},
        {"a named pipe", "pipe", dir.file("pipe.wav"), false, false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        dsp::RecordingFile file;
        ASSERT_TRUE(file.open(dir.file(c.base), ".wav"));
        ASSERT_EQ(file.path(), c.opened);
        file.write("RIFF", 4);
        if (c.replaced_meanwhile)
        {
            test_support::writeFile(dir.file("other"), "another program's");
            std::filesystem::rename(dir.file("other"), c.opened);
        }
        EXPECT_EQ(file.discard(), c.removed);
        EXPECT_FALSE(file.is_open());
        EXPECT_EQ(std::filesystem::exists(c.opened), !c.removed);
    }
    EXPECT_EQ(test_support::readFile(dir.file("rec.wav")), "earlier");
    EXPECT_EQ(test_support::readFile(dir.file("moved.wav")), "another program's");
    ::close(pipe_reader);
}
