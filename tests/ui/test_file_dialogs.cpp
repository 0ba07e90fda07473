// The native dialogs: the desktop portal's file chooser over a session bus of the test's own
// (a fake portal answers), and zenity (a fake one on PATH) where there is no portal.

#include "file_dialogs.h"

#include "core/logger.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/signal_masks.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <poll.h>

using namespace corvane::ui;

namespace
{
    std::string slurp(const std::string &path)
    {
        std::ifstream f(path);
        // A file that cannot be opened gives an empty string, not an error, so args() then returns
        // an empty list, while asked() throws because empty text is no JSON.
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    // A line of a child's output, waiting at most timeout_ms.
    std::string readLine(int fd, int timeout_ms = 10000)
    {
        std::string line;
        char c;
        pollfd p{fd, POLLIN, 0};
        // Bytes are read one at a time so that nothing after the newline is taken from the pipe.
        // The wait starts anew for each byte, and a timeout, an error or the end of the output
        // returns what has come so far.
        while (poll(&p, 1, timeout_ms) > 0 && read(fd, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

    // Owns a process and the reading end of its output, and ends both with its own life. A copy
    // would kill and close the same ones a second time, so hand it around by pointer.
    struct Child
    {
        test_support::Spawned spawned;
        Child(const std::vector<std::string> &argv, std::map<std::string, std::string> env = {})
        {
            test_support::SpawnOptions options;
            options.end_with_parent = true;
            options.set_env = std::move(env);
            spawned = test_support::spawn(argv, options);
        }
        ~Child()
        {
            // A pid of 0 or -1 given to kill would signal the whole process group or every process
            // it may reach.
            if (spawned.pid > 0)
            {
                kill(spawned.pid, SIGKILL);
                // Reaps the child so that no zombie stays behind. SIGKILL cannot be caught, so
                // this wait is short.
                waitpid(spawned.pid, nullptr, 0);
            }
            if (spawned.out_fd >= 0)
                close(spawned.out_fd);
        }
    };

    // A private session bus, optionally with the fake portal on it.
    class SessionBus
    {
    public:
        // Members go in reverse order: the portal ends first, then the bus it is connected to, and
        // last the directory it works in.
        test_support::TempDir dir;
        std::unique_ptr<Child> daemon, portal;
        // Empty when the daemon, or the portal asked for, did not start.
        std::string address;

        explicit SessionBus(bool with_portal)
        {
            // With --nofork the daemon stays the process that was spawned, so Child's pid is the
            // right one to kill. The address arrives as the first line of its standard output.
            daemon = std::make_unique<Child>(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"});
            address = readLine(daemon->spawned.out_fd);
            if (address.empty() || !with_portal)
                return;
            // The address is passed in the child's environment because the test sets its own
            // variable only after this constructor has returned.
            portal = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/python3", std::string(TESSARY_SOURCE_DIR) + "/tests/ui/fake_portal.py"},
                                             std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", address}, {"FAKE_PORTAL_DIR", dir.path}});
            // Waiting for this line keeps a test from asking before the portal can answer.
            // Clearing the address lets one check cover both programs.
            if (readLine(portal->spawned.out_fd) != "ready")
                address.clear();
        }

        // The temporary stream closes at the end of the statement, so the answer is on disk before
        // the dialog is opened. Each call replaces the previous answer.
        void answer(const std::string &text) { std::ofstream(dir.file("answer")) << text; }
        nlohmann::json asked() { return nlohmann::json::parse(slurp(dir.file("asked.json"))); }
    };

    // A fake zenity first on PATH: records its arguments and its blocked signals, prints
    // `answer`, ends with `status`.
    class FakeZenity
    {
    public:
        // Declared before the PATH override, so PATH is restored before the directory is removed.
        test_support::TempDir bin;
        std::unique_ptr<test_support::ScopedEnv> path;

        FakeZenity(const std::string &answer, int status)
        {
            // Kept in a file and printed with cat, so the answer needs no quoting inside the
            // script.
            std::ofstream(bin.file("answer")) << answer;
            std::ofstream script(bin.file("zenity"));
            // It first notes the signals it was started with blocked, through builtins only:
            // the shell blocks others while it waits for a program.
            script << "#!/bin/sh\n"
                   << "while read -r line; do case $line in SigBlk*) echo \"$line\" > '" << bin.file("mask") << "';; esac; done < /proc/$$/status\n"
                   << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << bin.file("args") << "'\n"
                   << "cat '" << bin.file("answer") << "'\n"
                   << "exit " << status << "\n";
            // Flushes the script and ends the write access. Linux can refuse to execute a file
            // still open for writing.
            script.close();
            std::filesystem::permissions(bin.file("zenity"), std::filesystem::perms::owner_all);
            // The old PATH stays behind the new directory because the script itself needs cat.
            path = std::make_unique<test_support::ScopedEnv>("PATH", (bin.path + ":" + std::getenv("PATH")).c_str());
        }

        std::vector<std::string> args()
        {
            std::vector<std::string> out;
            std::istringstream in(slurp(bin.file("args")));
            for (std::string line; std::getline(in, line);)
                out.push_back(line);
            return out;
        }
    };
} // namespace

TEST(FileDialogs, DefaultPathsFiltersAndUris)
{
    test_support::TempDir dir;
    std::filesystem::create_directories(dir.file("sub"));
    std::ofstream(dir.file("file.txt")) << "x";
    EXPECT_EQ(sanitizeDialogPath(""), "");
    EXPECT_EQ(sanitizeDialogPath(dir.path), dir.path);
    EXPECT_EQ(sanitizeDialogPath(dir.file("file.txt")), "") << "a file is no folder to open in";
    EXPECT_EQ(sanitizeDialogPath(dir.file("missing")), "");
    {
        // The working directory belongs to the whole process, so it is put back below. The check
        // between is an EXPECT, which does not return early and skip that.
        const std::string cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir.path);
        EXPECT_EQ(sanitizeDialogPath("sub"), dir.file("sub")) << "relative folders become absolute";
        std::filesystem::current_path(cwd);
    }

    using dialogs::filterPatterns;
    EXPECT_EQ(filterPatterns("*.png *.jpg"), (std::vector<std::string>{"*.png", "*.jpg"}));
    // Bare extensions gain "*." and those with a dot only "*", so "png" becomes "*.png" and
    // ".cbor" becomes "*.cbor".
    EXPECT_EQ(filterPatterns("png,jpg"), (std::vector<std::string>{"*.png", "*.jpg"}));
    EXPECT_EQ(filterPatterns(" json ; .cbor "), (std::vector<std::string>{"*.json", "*.cbor"}));
    EXPECT_EQ(filterPatterns("*"), (std::vector<std::string>{"*"}));
    EXPECT_TRUE(filterPatterns("").empty());

    EXPECT_EQ(dialogs::pathFromFileUri("file:///tmp/a%20b%25c.png"), "/tmp/a b%c.png");
    EXPECT_EQ(dialogs::pathFromFileUri("file://localhost/x"), "/x");
    // Only an empty host or localhost names a file on this machine; any other gives no path.
    EXPECT_EQ(dialogs::pathFromFileUri("file://elsewhere/x"), "");
    EXPECT_EQ(dialogs::pathFromFileUri("https://example.org/x"), "");
    EXPECT_EQ(dialogs::pathFromFileUri("file:///bad%zz"), "/bad%zz");
}

TEST(FileDialogs, ThePortalsFileChooserAnswersWhereThereIsOne)
{
    SessionBus bus(true);
    ASSERT_FALSE(bus.address.empty()) << "dbus-daemon and the fake portal (python3-dbus, python3-gi) are needed";
    test_support::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str());
    FakeZenity zenity("/never/zenity", 0); // must not be asked
    test_support::TempDir dir;
    test_support::LogCapture log;

    bus.answer("/data/a pass 100%.png");
    EXPECT_EQ(selectFileDialog({{"Images", "*.png *.jpg"}, {"All", "*"}}, dir.path), "/data/a pass 100%.png");
    nlohmann::json asked = bus.asked();
    EXPECT_EQ(asked["method"], "OpenFile");
    EXPECT_EQ(asked["options"]["current_folder"], dir.path);
    EXPECT_EQ(asked["options"]["multiple"], false);
    // In the portal's filter format, 0 marks a glob pattern, where 1 would mark a MIME type.
    EXPECT_EQ(asked["options"]["filters"], nlohmann::json::parse(R"([["Images", [[0, "*.png"], [0, "*.jpg"]]], ["All", [[0, "*"]]]])"));

    bus.answer("/data/out.png");
    EXPECT_EQ(saveFileDialog({}, dir.file("not-a-folder"), "proposed.png"), "/data/out.png");
    asked = bus.asked();
    EXPECT_EQ(asked["method"], "SaveFile");
    EXPECT_EQ(asked["options"]["current_name"], "proposed.png");
    EXPECT_FALSE(asked["options"].contains("current_folder")) << "an unusable default is left out";
    EXPECT_FALSE(asked["options"].contains("filters"));

    bus.answer("/data");
    EXPECT_EQ(selectFolderDialog(""), "/data");
    EXPECT_EQ(bus.asked()["options"]["directory"], true);

    bus.answer("cancel");
    EXPECT_EQ(selectFileDialog({}, ""), "");
    EXPECT_EQ(log.count("dialog failed"), 0) << log.all();
    // The script writes this file whenever it runs, so its absence shows that none of the four
    // dialogs, the cancelled one included, fell back to zenity.
    EXPECT_FALSE(std::filesystem::exists(zenity.bin.file("args")));
}

TEST(FileDialogs, ZenityWhereThereIsNoPortal)
{
    test_support::TempDir dir;
    test_support::LogCapture log;
    // First no bus address at all, then a bus on which no portal answers; both must end at zenity.
    for (bool bus_without_portal : {false, true})
    {
        SessionBus bus(false);
        test_support::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus_without_portal ? bus.address.c_str() : nullptr);
        FakeZenity zenity("/chosen/file.png\n", 0);
        // In a single-quoted shell command the quote would end the string, touch would create the
        // file, and # would hide the rest.
        const std::string name = "x'; touch " + dir.file("pwned") + " #.png";
        EXPECT_EQ(saveFileDialog({{"PNG", "png"}}, dir.path, name), "/chosen/file.png");
        EXPECT_EQ(zenity.args(), (std::vector<std::string>{"--file-selection", "--title=Save File", "--save", "--confirm-overwrite",
                                                           "--filename=" + dir.path + "/" + name, "--file-filter=PNG | *.png"}));
        EXPECT_FALSE(std::filesystem::exists(dir.file("pwned"))) << "arguments never pass through a shell";
    }

    test_support::ScopedEnv no_session("DBUS_SESSION_BUS_ADDRESS", nullptr);
    {
        // Status 1 without output is how zenity reports a cancel: an empty path and no logged
        // error.
        FakeZenity zenity("", 1);
        EXPECT_EQ(selectFolderDialog(dir.path), "");
        EXPECT_EQ(zenity.args(), (std::vector<std::string>{"--file-selection", "--title=Select Folder", "--directory", "--filename=" + dir.path + "/"}));
        EXPECT_EQ(log.count("dialog failed"), 0);
    }
    {
        // Handed SIGCHLD blocked, zenity could not wait for what it starts: it gets it
        // unblocked, and every other blocked signal blocked.
        FakeZenity zenity("/chosen\n", 0);
        {
            test_support::ScopedBlockedSignals blocked({SIGCHLD, SIGUSR1});
            EXPECT_EQ(selectFileDialog({}, ""), "/chosen");
        }
        const uint64_t mask = test_support::blockedSignalsIn(slurp(zenity.bin.file("mask")));
        // On x86 Linux SIGUSR1 is 10 and SIGCHLD 17, bits 0x200 and 0x10000 of the mask. The
        // result must be 0x200; 0x10200 would mean SIGCHLD was still blocked.
        EXPECT_EQ(mask & (test_support::signalBit(SIGCHLD) | test_support::signalBit(SIGUSR1)), test_support::signalBit(SIGUSR1)) << std::hex << mask;
    }
    {
        FakeZenity zenity("", 5);
        EXPECT_EQ(selectFileDialog({}, ""), "");
        EXPECT_TRUE(log.hasLine("File dialog failed: zenity ended with status 5", slog::LOG_ERROR)) << log.all();
    }
    {
        // PATH is replaced here, not extended, so a zenity installed on the machine cannot be
        // found either.
        test_support::ScopedEnv path("PATH", dir.path.c_str());
        EXPECT_EQ(selectFileDialog({}, ""), "");
        EXPECT_TRUE(log.hasLine("File dialog failed: no file dialog is available (neither a desktop portal nor zenity)", slog::LOG_ERROR)) << log.all();
    }
}
