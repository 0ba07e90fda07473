// tessary-ui as a whole process on the harness's X server: start-up, the open and recstart
// commands, command-line errors, the OpenGL 2.1 fallback, and the ordered exit on a signal
// or when the window is closed, also while an element store holds the database.

#include "ui_harness.h"
#include "ui_program.h"

#include "support/database_holder.h"
#include "support/files.h"
#include "support/help_output.h"
#include "support/loopback_server.h"
#include "support/omm_documents.h"
#include "support/processes.h"
#include "support/sqlite_shell.h"
#include "support/temp_dir.h"
#include "image/image.h"
#include "image/io/image_io.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <poll.h>

namespace
{
    using Clock = std::chrono::steady_clock;
    using test_ui::Program;

    const char *RUNNING = "User interface running";
    const char *BYE = "Exiting Tessary! Bye!";
} // namespace

TEST(Program, ASignalEndsItThroughTheOrderedShutdown)
{
    for (int signal : {SIGTERM, SIGINT})
    {
        Program ui({"-v"});
        ASSERT_TRUE(ui.waitForOutput(RUNNING)) << ui.output;
        const auto sent = Clock::now();
        kill(ui.pid(), signal);
        EXPECT_EQ(ui.waitForExit(), 0) << ui.output;
        const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
        // Two seconds on an idle machine. A hang is the watchdog's to end, with a failing exit
        // status; the bound here only catches a shutdown that drags on far beyond what load adds.
        EXPECT_LT(seconds, 20.0);
        RecordProperty(signal == SIGTERM ? "sigterm_exit_seconds" : "sigint_exit_seconds", std::to_string(seconds));
        const size_t ui_exit = ui.output.find("UI Exit"), exiting = ui.output.find("Exiting!"), bye = ui.output.find(BYE);
        EXPECT_NE(ui_exit, std::string::npos);
        EXPECT_LT(ui_exit, exiting);
        EXPECT_LT(exiting, bye);
    }
}

TEST(Program, ClosingTheWindowEndsItThroughTheOrderedShutdown)
{
    Program ui({"-v"});
    ASSERT_TRUE(ui.waitForOutput(RUNNING)) << ui.output;
    ASSERT_TRUE(test_ui::closeWindowOf(ui.pid()));
    EXPECT_EQ(ui.waitForExit(), 0) << ui.output;
    EXPECT_NE(ui.output.find(BYE), std::string::npos);
}

TEST(Program, WithoutADisplayItSaysSoAndFails)
{
    Program ui({}, {}, false);
    EXPECT_EQ(ui.waitForExit(), 1);
    EXPECT_NE(ui.output.find("Could not init GLFW"), std::string::npos) << ui.output;
    EXPECT_NE(ui.output.find("DISPLAY"), std::string::npos) << ui.output;
}

TEST(Program, WithoutOpenGL3ItFallsBackToOpenGL21)
{
    Program ui({"-v"}, {{"MESA_GL_VERSION_OVERRIDE", "2.1"}});
    ASSERT_TRUE(ui.waitForOutput(RUNNING)) << ui.output;
    EXPECT_NE(ui.output.find("Could not init GLFW Window; falling back to OpenGL 2.1..."), std::string::npos);
    EXPECT_NE(ui.output.find("Starting with OpenGL 2.1"), std::string::npos);
    kill(ui.pid(), SIGTERM);
    EXPECT_EQ(ui.waitForExit(), 0) << ui.output;
}

TEST(Program, OpenLoadsTheFileNamedOnTheCommandLine)
{
    test_support::TempDir dir;
    corvane::image::Image img(8, 16, 16, 1);
    corvane::image::save_png(img, dir.file("grey.png"));
    {
        // The path reaches the explorer's loaders: a file that is missing is reported...
        Program ui({"-v", "open", dir.file("missing.png")});
        ASSERT_TRUE(ui.waitForOutput(RUNNING)) << ui.output;
        EXPECT_TRUE(ui.waitForOutput("File " + dir.file("missing.png") + " does not exist!")) << ui.output;
        kill(ui.pid(), SIGTERM);
        EXPECT_EQ(ui.waitForExit(), 0);
    }
    // ... and the image is not.
    Program ui({"-v", "open", dir.file("grey.png")});
    ASSERT_TRUE(ui.waitForOutput(RUNNING)) << ui.output;
    usleep(500000);
    kill(ui.pid(), SIGTERM);
    EXPECT_EQ(ui.waitForExit(), 0);
    EXPECT_EQ(ui.output.find("does not exist!"), std::string::npos) << ui.output;
    EXPECT_EQ(ui.output.find("is not a kind of file the explorer opens"), std::string::npos) << ui.output;
}

TEST(Program, OpenLoadsADatasetWithItsProducts)
{
    // The products fixture's instruments have no configuration among the shipped resources:
    // each product handler says so as the dataset's products load.
    Program ui({"-v", "open", std::string(TESSARY_TEST_DATA_DIR) + "/products/pass/dataset.json"});
    ASSERT_TRUE(ui.waitForOutput(RUNNING)) << ui.output;
    EXPECT_TRUE(ui.waitForOutput("instrument_cfgs/testpoints.json")) << ui.output;
    kill(ui.pid(), SIGTERM);
    EXPECT_EQ(ui.waitForExit(), 0);
    EXPECT_EQ(ui.output.find("Error loading dataset!"), std::string::npos) << ui.output;
    EXPECT_NE(ui.output.find("instrument_cfgs/testimager.json"), std::string::npos) << ui.output;
}

TEST(Program, RecstartAddsARecorderAndStartsItsDeviceWhenAsked)
{
    Program ui({"-v", "recstart", "--samplerate=2400000", "--start_recorder_device"});
    ASSERT_TRUE(ui.waitForOutput(RUNNING)) << ui.output;
    EXPECT_NE(ui.output.find("Recorder was asked to autostart!"), std::string::npos) << ui.output;
    kill(ui.pid(), SIGTERM);
    EXPECT_EQ(ui.waitForExit(), 0) << ui.output;
}

TEST(Program, CommandLineErrors)
{
    {
        // A parse error with a subcommand ends the program with the parser's status.
        Program ui({"open", "--no-such-option"});
        const int status = ui.waitForExit();
        EXPECT_NE(status, 0);
        EXPECT_GT(status, 0) << ui.output;
        EXPECT_EQ(ui.output.find(RUNNING), std::string::npos);
    }
    {
        // An unknown global flag without a subcommand still opens the user interface.
        Program ui({"-v", "--no-such-flag"});
        ASSERT_TRUE(ui.waitForOutput(RUNNING)) << ui.output;
        kill(ui.pid(), SIGTERM);
        EXPECT_EQ(ui.waitForExit(), 0);
    }
    {
        // Help lists the program's own subcommands and ends.
        Program ui({"--help"});
        EXPECT_EQ(ui.waitForExit(), 0);
        EXPECT_NE(ui.output.find("recstart"), std::string::npos) << ui.output;
        EXPECT_NE(ui.output.find("Try to load (any) file in the explorer"), std::string::npos) << ui.output;
        EXPECT_EQ(ui.output.find(RUNNING), std::string::npos);
    }
}

// Help needs no window: it is printed without a display, without the banner, whatever the
// user directory holds (with a warning for what it passed over), and nothing is written there.
TEST(Program, HelpNeedsNoDisplayAndPrintsOnlyTheHelp)
{
    struct Case
    {
        const char *what;
        const char *settings; // written as the user's settings.json when not null
        bool read_only;
        const char *passed_over; // in the one warning beside the help; null: none
    } cases[] = {
        {"a fresh home", nullptr, false, nullptr},
        {"settings not JSON", "{ \"corvane_general\": ", false, "/.config/tessary/settings.json: [json.exception.parse_error"},
        {"a read-only home", nullptr, true, nullptr},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        test_support::TempDir home;
        if (c.settings)
        {
            std::filesystem::create_directories(home.path + "/.config/tessary");
            std::ofstream(home.path + "/.config/tessary/settings.json") << c.settings;
        }
        if (c.read_only)
            std::filesystem::permissions(home.path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        test_support::ProgramResult r = test_support::runProgram({test_ui::programPath(), "--help"}, {{"HOME", home.path}}, {"DISPLAY", "WAYLAND_DISPLAY"});
        std::filesystem::permissions(home.path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
        EXPECT_EQ(r.status, 0) << r.output;
        const test_support::HelpOutput out = test_support::splitHelpOutput(r.output);
        const std::vector<std::string> &logged = out.logged;
        const std::string &help = out.help;
        EXPECT_TRUE(out.startsWithTheHelp()) << "the help, and no other text:\n" << r.output;
        EXPECT_NE(help.find("recstart"), std::string::npos) << r.output;
        EXPECT_NE(help.find("Try to load (any) file in the explorer"), std::string::npos) << r.output;
        if (c.passed_over)
        {
            ASSERT_EQ(logged.size(), 1u) << r.output;
            EXPECT_NE(logged[0].find(c.passed_over), std::string::npos) << logged[0];
        }
        else
            EXPECT_TRUE(logged.empty()) << "a log line beside the help (the banner, a missing configuration):\n" << r.output;
        EXPECT_FALSE(std::filesystem::exists(home.path + "/.config/tessary/main.db"));
        EXPECT_FALSE(std::filesystem::exists(home.path + "/.cache"));
    }
}

namespace
{
    // CPU time of every thread of the process so far, in seconds.
    double cpuSeconds(pid_t pid)
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The fields after the command name, which is in parentheses and may hold spaces.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; fields >> field; i++)
        {
            if (i == 14)
                utime = std::stoull(field);
            if (i == 15)
            {
                stime = std::stoull(field);
                break;
            }
        }
        return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
    }
} // namespace

TEST(Program, TheWelcomePageAtRestTakesLittleOfACore)
{
    Program ui({"-v"});
    ASSERT_TRUE(ui.waitForOutput(RUNNING)) << ui.output;
    ASSERT_TRUE(ui.waitForOutput("The user interface is at rest")) << ui.output;
    // Five seconds with nothing changing on screen; the log is read meanwhile, so the
    // program never waits on its output.
    const double cpu_before = cpuSeconds(ui.pid());
    const auto start = Clock::now();
    double wall = 0;
    // The wait may come back a hair early: wait out what is left of the five seconds.
    while ((wall = std::chrono::duration<double>(Clock::now() - start).count()) < 5.0)
        ui.waitForOutput("no such line", 5.0 - wall + 0.01);
    const double share = (cpuSeconds(ui.pid()) - cpu_before) / wall;
    RecordProperty("idle_cpu_share_of_a_core", std::to_string(share));
    std::cout << "Idle welcome page: " << share * 100 << " % of a core over " << wall << " s\n";
    EXPECT_GE(wall, 5.0);
    EXPECT_LE(share, 0.10);
    kill(ui.pid(), SIGTERM);
    EXPECT_EQ(ui.waitForExit(), 0);
}

// The start-up's element update is storing a source that another program's hold on the
// database keeps waiting, while a layer that saves its settings into the database at the exit
// is open: the exit stops the store 3 s in, as the run's time limit, rolled back and said, and
// the layer's save is refused rather than waiting; the process ends by its ordered shutdown,
// not by its watchdog 5 s in.
TEST(Program, ItsExitStopsAnElementStoreThatHoldsUpTheWindowsBeforeItsWatchdogDoes)
{
    test_support::TempDir home, served, work;
    const std::string config = home.path + "/.config/tessary";
    std::filesystem::create_directories(config);
    const std::string database = config + "/main.db";
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(test_support::freeLoopbackPort());
    const std::map<std::string, std::string> env = {{"HOME", home.path}, {"http_proxy", nowhere}, {"https_proxy", nowhere},
                                                    {"HTTPS_PROXY", nowhere}, {"ALL_PROXY", nowhere}, {"no_proxy", "127.0.0.1"},
                                                    {"NO_PROXY", "127.0.0.1"}};
    {
        // The database, with its tables, made before another program holds it.
        test_support::writeFile(config + "/settings.json", R"({"corvane_general":{"kepler_update_interval":{"value":"Never"},"log_level":{"value":"debug"}}})");
        Program first({"-v"}, env);
        ASSERT_TRUE(first.waitForOutput(RUNNING)) << first.output;
        kill(first.pid(), SIGTERM);
        ASSERT_EQ(first.waitForExit(), 0) << first.output;
    }

    // The source is answered once the test lets it, so the layer is open before the store waits.
    std::vector<int> norads;
    for (int i = 0; i < 1000; i++)
        norads.push_back(30000 + i);
    test_support::writeFile(served.file("sets.csv"), test_support::ommDocument(norads, 1.7e9));
    const std::string answer = served.file("answer");
    test_support::LoopbackServer server({"/usr/bin/python3", "-c",
                                         "import http.server, os, sys, time\n"
                                         "class H(http.server.BaseHTTPRequestHandler):\n"
                                         "    def do_GET(self):\n"
                                         "        end = time.time() + 30\n"
                                         "        while not os.path.exists(sys.argv[2]) and time.time() < end:\n"
                                         "            time.sleep(0.02)\n"
                                         "        body = open(sys.argv[1], 'rb').read()\n"
                                         "        self.send_response(200)\n"
                                         "        self.send_header('Content-Length', str(len(body)))\n"
                                         "        self.end_headers()\n"
                                         "        self.wfile.write(body)\n"
                                         "    def log_message(self, *args):\n"
                                         "        pass\n"
                                         "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), H)\n"
                                         "print('PORT', s.server_address[1], flush=True)\n"
                                         "s.serve_forever()\n",
                                         served.file("sets.csv"), answer});
    ASSERT_GT(server.port, 0);
    const std::string url = server.url("/sets.csv");
    test_support::writeFile(config + "/settings.json",
                            R"({"corvane_general":{"log_level":{"value":"debug"}},"kepler_settings":{"urls_to_fetch":[")" + url +
                                R"("],"norads_to_fetch":[],"url_batch_template":"","url_template":""}})");
    std::ofstream(work.file("map.shp")) << ""; // an empty layer

    Program ui({"-v", "open", work.file("map.shp")}, env);
    ASSERT_TRUE(ui.waitForOutput(RUNNING)) << ui.output;
    ASSERT_TRUE(ui.waitForOutput(work.file("map.dbf"))) << ui.output; // the layer is being opened
    test_support::DatabaseHolder other_program(database);
    ASSERT_TRUE(other_program.holds());
    test_support::writeFile(answer, "");
    const std::string what = "the element update, storing 1000 element set(s) from " + url;
    ASSERT_TRUE(ui.waitForOutput("Element update storing 1000 element set(s) from " + url)) << ui.output;

    kill(ui.pid(), SIGTERM);
    const int status = ui.waitForExit(20);
    other_program.release();
    EXPECT_EQ(status, 0) << ui.output;
    EXPECT_EQ(ui.output.find("Something seems to be hanging on exit"), std::string::npos) << ui.output;
    EXPECT_NE(ui.output.find("Stopping " + what + " (the window is closing)"), std::string::npos) << ui.output;
    EXPECT_NE(ui.output.find(BYE), std::string::npos) << ui.output;
    EXPECT_EQ(test_support::sqliteShell(database, "PRAGMA integrity_check; SELECT count(*) FROM kepler;"), "ok\n0\n");
}
