// Start-up and shut-down of the real program, each run in a fresh user directory.

#include "support/files.h"
#include "support/loopback_server.h"
#include "support/processes.h"
#include "support/sqlite_shell.h"
#include "support/help_output.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using test_support::countOccurrences;
using test_support::ProgramResult;
using test_support::runProgram;
using test_support::TempDir;

namespace
{
    const std::string tessary = TESSARY_CLI_BINARY;

    void writeFile(const std::string &path, const std::string &text)
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text;
    }

    std::vector<std::string> filesIn(const std::string &dir)
    {
        std::vector<std::string> names;
        for (auto &e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The table names as the sqlite3 shell lists them: a reader we did not write.
    std::string sqliteTables(const std::string &db)
    {
        return test_support::sqliteShell(db, ".tables");
    }

    // Every request goes to a proxy nobody listens at: as good as no network, whatever this
    // machine has.
    const std::map<std::string, std::string> offline = {{"http_proxy", "http://127.0.0.1:9"}, {"https_proxy", "http://127.0.0.1:9"},
                                                         {"HTTPS_PROXY", "http://127.0.0.1:9"}, {"ALL_PROXY", "http://127.0.0.1:9"}};

    // A command that starts the core completely and ends at once (help starts only what the
    // help needs): `tessary [flags] probe` (no device driver is installed), offline.
    ProgramResult startAndEnd(const std::vector<std::string> &flags, std::map<std::string, std::string> env, std::vector<std::string> unset = {},
                              const std::string &cwd = "")
    {
        std::vector<std::string> argv = {tessary};
        argv.insert(argv.end(), flags.begin(), flags.end());
        argv.push_back("probe");
        env.insert(offline.begin(), offline.end());
        unset.insert(unset.end(), {"no_proxy", "NO_PROXY"});
        return runProgram(argv, env, unset, cwd);
    }

    // Every path below `dir`, with the kind of each: what a run left there.
    std::vector<std::string> treeOf(const std::string &dir)
    {
        std::vector<std::string> paths;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            paths.push_back(fs::relative(it->path(), dir).string() + (it->is_directory() ? "/" : ""));
        std::sort(paths.begin(), paths.end());
        return paths;
    }
} // namespace

TEST(StartUp, FreshUserDirectoryGetsConfigurationDirectoryAndDatabase)
{
    TempDir home;
    ProgramResult r = startAndEnd({}, {{"HOME", home.path}});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Exiting Tessary! Bye!"), std::string::npos) << r.output;

    std::string user_dir = home.path + "/.config/tessary";
    ASSERT_TRUE(fs::is_directory(user_dir));
    ASSERT_TRUE(fs::exists(user_dir + "/main.db"));
    std::string tables = sqliteTables(user_dir + "/main.db");
    EXPECT_NE(tables.find("meta"), std::string::npos) << tables;
    EXPECT_NE(tables.find("user"), std::string::npos) << tables;

    // Logging to a file is off by default, and nothing else is written there.
    for (auto &name : filesIn(user_dir))
        EXPECT_EQ(name.rfind("tessary-", 0), std::string::npos) << name;

    // No ephemeris ships with the sources, and no command needs it: nothing is said of it.
    EXPECT_EQ(r.output.find("ephemeris"), std::string::npos) << r.output;
}

TEST(StartUp, HelpOnAFreshHomeWithoutNetworkPrintsNoError)
{
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"pipeline", "--help"}})
    {
        SCOPED_TRACE(args.back() + " after " + args.front());
        TempDir home;
        std::map<std::string, std::string> env = offline;
        env["HOME"] = home.path;
        std::vector<std::string> argv = {tessary};
        argv.insert(argv.end(), args.begin(), args.end());
        ProgramResult r = runProgram(argv, env, {"no_proxy", "NO_PROXY"});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find("(E)"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("(C)"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("ephemeris"), std::string::npos) << r.output;
    }
}

// A fresh home has neither elements nor Earth-orientation data, so start-up downloads both at
// once; help must not: it touches no network and prints its text alone. A listener on
// loopback stands in for the network: every request would reach it, as the proxy of every
// address and as the element server of the settings.
TEST(StartUp, HelpTouchesNoNetworkAndPrintsOnlyTheHelp)
{
    int port = 0;
    int listener = test_support::listeningLoopbackSocket(&port, 64, SOCK_NONBLOCK);
    ASSERT_GE(listener, 0);
    const std::string network = "http://127.0.0.1:" + std::to_string(port);
    // Connections the program opened, waiting in the listener's queue.
    auto connections = [&] {
        int n = 0;
        for (int fd; (fd = accept(listener, nullptr, nullptr)) >= 0; n++)
            close(fd);
        return n;
    };

    const std::vector<std::vector<std::string>> help_lines = {
        {"--help"},
        {"pipeline", "--help"},
        {"pipeline", "ccsds_qpsk_generic", "--help"},
        {"module", "--help"},
        {"module", "ccsds_conv_concat_decoder", "--help"},
        {"run", "--help"},
        {"process", "--help"},
        {"probe", "-h"},
        {"legacy", "--help"},
        {"legacy", "help"},
        {"legacy", "live", "--help"},
        {"legacy", "record", "--help"},
        {"legacy", "autotrack", "--help"},
        {"legacy", "ccsds_qpsk_generic", "--help"},
        // A command that only groups others, named alone, lists them.
        {"pipeline"},
        {"module"},
        // No command at all: the usage, and that one is required.
        {},
        {"-v"},
    };
    const std::regex log_line(R"((^|\n)\[\d\d:\d\d:\d\d - )");
    const std::regex download_line(R"(Kepler|IERS|[Ee]lement|leap|Updating)");
    // All at once, each in a fresh home: one after the other they would take long on a busy machine.
    struct Run
    {
        TempDir home;
        std::future<ProgramResult> result;
    };
    std::vector<std::unique_ptr<Run>> runs;
    for (const auto &args : help_lines)
    {
        auto run = std::make_unique<Run>();
        writeFile(run->home.path + "/.config/tessary/settings.json",
                  R"({"kepler_settings": {"urls_to_fetch": [")" + network + R"(/elements.csv"], "url_template": ")" + network + R"(/one/%NORAD%"}})");
        test_support::SpawnOptions options;
        options.set_env = {{"HOME", run->home.path}, {"ERRORS", run->home.path + "/stderr"}, {"http_proxy", network}, {"https_proxy", network},
                           {"HTTPS_PROXY", network}, {"ALL_PROXY", network}};
        options.unset_env = {"no_proxy", "NO_PROXY"};
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 2> \"$ERRORS\"", "sh", tessary};
        argv.insert(argv.end(), args.begin(), args.end());
        run->result = std::async(std::launch::async, [argv, options] { return test_support::runProgramWith(argv, options); });
        runs.push_back(std::move(run));
    }
    for (size_t i = 0; i < runs.size(); i++)
    {
        std::string line;
        for (auto &a : help_lines[i])
            line += " " + a;
        SCOPED_TRACE("tessary" + line);
        ProgramResult r = runs[i]->result.get();
        const std::string errors = test_support::readFile(runs[i]->home.path + "/stderr");
        const bool no_command = help_lines[i].empty() || help_lines[i] == std::vector<std::string>{"-v"};
        // Help writes nothing: no database, no kernel cache of the OpenCL platform.
        EXPECT_FALSE(fs::exists(runs[i]->home.path + "/.config/tessary/main.db"));
        EXPECT_FALSE(fs::exists(runs[i]->home.path + "/.cache"));
        EXPECT_FALSE(std::regex_search(errors, download_line)) << errors;
        if (no_command)
        {
            EXPECT_NE(r.status, 0) << r.output << errors;
            EXPECT_NE(errors.find("A subcommand is required"), std::string::npos) << r.output << errors;
            continue; // -v asks for the log lines
        }
        EXPECT_EQ(r.status, 0) << r.output << errors;
        EXPECT_FALSE(std::regex_search(r.output, log_line)) << "a log line in the help:\n" << r.output;
        // Nor the start-up's banner: the help is all there is (the legacy words' help is
        // written through the log, as their other output is).
        if (help_lines[i][0] != "legacy")
            EXPECT_EQ(errors, "");
    }
    EXPECT_EQ(connections(), 0) << "requests left";
    close(listener);
}

TEST(StartUp, UserSettingsAreMergedOverTheDefaults)
{
    TempDir home;
    std::string user_dir = home.path + "/.config/tessary";
    // Only the differences: the rest of every setting comes from the shipped defaults.
    writeFile(user_dir + "/settings.json", R"({
        "corvane_general": { "log_to_file": { "value": true } },
        "advanced_settings": { "default_buffer_size": 2000000 }
    })");
    // Someone else's file with digits where a log file has its date, and one of our own
    // log files from long ago.
    writeFile(user_dir + "/notes-20200101-keep-this-file-please.txt", "mine");
    writeFile(user_dir + "/tessary-20200101T000000.log", "old");

    ProgramResult r = startAndEnd({}, {{"HOME", home.path}});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("DSP Buffer size was changed to 2000000"), std::string::npos) << r.output;

    std::regex log_name(R"(tessary-\d{8}T\d{6}\.log)");
    std::vector<std::string> logs;
    for (auto &name : filesIn(user_dir))
        if (std::regex_match(name, log_name))
            logs.push_back(name);
    ASSERT_EQ(logs.size(), 1u) << "log files: " << logs.size();
    EXPECT_TRUE(fs::exists(user_dir + "/notes-20200101-keep-this-file-please.txt"));
    EXPECT_FALSE(fs::exists(user_dir + "/tessary-20200101T000000.log"));

    // The file got the start-up messages the quiet console filtered out.
    std::string text = test_support::readFile(user_dir + "/" + logs[0]);
    EXPECT_NE(text.find("Loading config"), std::string::npos) << text;
    EXPECT_NE(text.find("Exiting Tessary! Bye!"), std::string::npos) << text;
}

TEST(StartUp, StopsWithStatusOneAndAReasonWhenItCannotStart)
{
    struct Case
    {
        const char *what;
        std::string settings; // written as the user's settings.json when not empty
        bool unset_home;
        std::string home_override; // used as HOME when not empty
        const char *expected;
    } cases[] = {
        {"HOME unset", "", true, "", "HOME is not set"},
        {"HOME empty", "", false, "<empty>", "HOME is not set"},
        {"settings not JSON", "{ \"corvane_general\": ", false, "", "Error loading Tessary config! Tessary will now exit."},
        {"log level of the wrong type", R"({"corvane_general": {"log_level": {"value": 3}}})", false, "", "Tessary could not start: "},
        // Settings errors name the file, and the setting where there is one.
        {"settings not JSON, with the file", "{ \"corvane_general\": ", false, "", "/.config/tessary/settings.json: [json.exception.parse_error"},
        {"log level of the wrong type, with the setting", R"({"corvane_general": {"log_level": {"value": 3}}})", false, "",
         "setting corvane_general/log_level (settings file "},
        {"buffer size of the wrong type, with the setting", R"({"advanced_settings": {"default_buffer_size": "big"}})", false, "",
         "setting advanced_settings/default_buffer_size (settings file "},
        {"settings nested 100000 deep", std::string(100000, '[') + std::string(100000, ']'), false, "", "settings.json is nested deeper than"},
    };
    for (auto &c : cases)
    {
        TempDir home;
        if (!c.settings.empty())
            writeFile(home.path + "/.config/tessary/settings.json", c.settings);
        std::map<std::string, std::string> env;
        std::vector<std::string> unset;
        if (c.unset_home)
            unset.push_back("HOME");
        else
            env["HOME"] = c.home_override == "<empty>" ? "" : home.path;
        ProgramResult r = startAndEnd({}, env, unset);
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.output;
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << c.what << "\n" << r.output;
        EXPECT_EQ(r.output.find("Exiting Tessary! Bye!"), std::string::npos) << c.what;
    }
}

// Help does not depend on the user's directory: it is printed whatever that holds or whether
// it can be written, with no more than one warning for what it passed over, and nothing is
// written there (no database, log file or OpenCL kernel cache).
TEST(StartUp, HelpIsPrintedWhateverTheUserDirectoryHolds)
{
    struct Case
    {
        const char *what;
        std::string settings;    // written as the user's settings.json when not empty
        const char *home;        // "unset", "empty", "read-only", "config is a file" or "" (a fresh one)
        std::string passed_over; // in the one warning beside the help; empty: none
    } cases[] = {
        {"a fresh home", "", "", ""},
        {"HOME unset", "", "unset", "HOME is not set: the help goes on with the shipped settings"},
        {"HOME empty", "", "empty", "HOME is not set: the help goes on with the shipped settings"},
        {"HOME read-only", "", "read-only", ""},
        {"a file where the configuration folder goes", "", "config is a file", ""},
        {"settings not JSON", "{ \"corvane_general\": ", "", "/.config/tessary/settings.json: [json.exception.parse_error"},
        {"settings not JSON in a read-only home", "{ \"corvane_general\": ", "read-only", "/.config/tessary/settings.json: [json.exception.parse_error"},
        {"log level of the wrong type", R"({"corvane_general": {"log_level": {"value": 3}}})", "", "setting corvane_general/log_level (settings file "},
        {"buffer size of the wrong type", R"({"advanced_settings": {"default_buffer_size": "big"}})", "",
         "setting advanced_settings/default_buffer_size (settings file "},
        {"settings nested 100000 deep", std::string(100000, '[') + std::string(100000, ']'), "", "settings.json is nested deeper than"},
        {"a log file asked for", R"({"corvane_general": {"log_to_file": {"value": true}}})", "", ""},
    };
    for (auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir home;
        if (!c.settings.empty())
            writeFile(home.path + "/.config/tessary/settings.json", c.settings);
        if (std::string(c.home) == "config is a file")
            writeFile(home.path + "/.config", "not a folder");
        std::map<std::string, std::string> env = offline;
        std::vector<std::string> unset = {"no_proxy", "NO_PROXY"};
        if (std::string(c.home) == "unset")
            unset.push_back("HOME");
        else
            env["HOME"] = std::string(c.home) == "empty" ? "" : home.path;
        if (std::string(c.home) == "read-only")
        {
            for (auto &e : fs::recursive_directory_iterator(home.path))
                if (e.is_directory())
                    fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_exec);
            fs::permissions(home.path, fs::perms::owner_read | fs::perms::owner_exec);
        }
        const std::vector<std::string> before = treeOf(home.path);

        ProgramResult r = runProgram({tessary, "--help"}, env, unset);
        fs::permissions(home.path, fs::perms::owner_all, fs::perm_options::add);
        for (auto &e : fs::recursive_directory_iterator(home.path))
            if (e.is_directory())
                fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
        EXPECT_EQ(r.status, 0) << r.output;
        const test_support::HelpOutput out = test_support::splitHelpOutput(r.output);
        const std::vector<std::string> &logged = out.logged;
        const std::string &help = out.help;
        EXPECT_TRUE(out.startsWithTheHelp()) << "the help, and no other text:\n" << r.output;
        EXPECT_NE(help.find("Print this help message"), std::string::npos) << r.output;
        if (c.passed_over.empty())
            EXPECT_TRUE(logged.empty()) << "a log line beside the help:\n" << r.output;
        else
        {
            ASSERT_EQ(logged.size(), 1u) << r.output;
            EXPECT_NE(logged[0].find("(W) "), std::string::npos) << logged[0];
            EXPECT_NE(logged[0].find(c.passed_over), std::string::npos) << logged[0];
        }
        EXPECT_EQ(treeOf(home.path), before) << "written under HOME";
    }

    // Asked to be verbose, it shows the start-up besides.
    TempDir home;
    writeFile(home.path + "/.config/tessary/settings.json", "{ \"corvane_general\": ");
    ProgramResult r = runProgram({tessary, "-v", "--help"}, {{"HOME", home.path}});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Print this help message"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Starting Tessary"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Passed over for the help: " + home.path + "/.config/tessary/settings.json: [json.exception.parse_error"), std::string::npos)
        << r.output;
}

// A user file of the configuration that cannot be read is named with the reason in words,
// whatever stands at its name: help is printed beside one warning, and a run that needs the
// settings stops with that reason. A named pipe there holds neither up.
TEST(StartUp, ConfigurationFilesThatCannotBeReadAreNamedWithTheReason)
{
    const bool root = geteuid() == 0;
    struct Case
    {
        const char *what;
        const char *file; // below <HOME>/.config/tessary
        std::function<void(const std::string &path)> make;
        std::string reason;  // after the file's path
        int full_start;      // status of a run that starts everything
        bool needs_a_user;   // permissions do not stop root: run as nobody
    };
    auto folder = [](const std::string &path) { fs::create_directories(path); };
    auto named_pipe = [](const std::string &path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); };
    auto unreadable = [](const std::string &path) {
        writeFile(path, "{}");
        fs::permissions(path, fs::perms::none);
    };
    auto folder_shut = [](const std::string &path) {
        writeFile(path, "{}");
        fs::permissions(fs::path(path).parent_path(), fs::perms::owner_read | fs::perms::owner_write);
    };
    const std::vector<Case> cases = {
        {"settings a folder", "settings.json", folder, ": it is a folder, not a file", 1, false},
        {"settings a named pipe", "settings.json", named_pipe, ": it is a named pipe, not a file", 1, false},
        {"settings without read permission", "settings.json", unreadable, ": Permission denied", 1, true},
        // Once taken for "no settings", and the user's choices silently lost.
        {"settings in a folder that cannot be entered", "settings.json", folder_shut, ": Permission denied", 1, true},
        {"user pipelines a named pipe", "pipelines.json", named_pipe, ": it is a named pipe, not a file", 0, false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::string> as = {"timeout", "30"}; // a run held up fails rather than hangs the test
        if (c.needs_a_user && root)
        {
            if (access("/usr/bin/setpriv", X_OK) != 0)
            {
                ADD_FAILURE() << "kept but not run: root, and no setpriv to run as another user";
                continue;
            }
            as.insert(as.end(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        }
        TempDir home;
        const std::string config = home.path + "/.config/tessary", path = config + "/" + c.file;
        fs::create_directories(config);
        c.make(path);
        if (c.needs_a_user && root)
            for (const std::string &each : {home.path, home.path + "/.config", config, path})
                ASSERT_EQ(lchown(each.c_str(), 65534, 65534), 0) << each;
        const std::vector<std::string> before = treeOf(home.path);
        std::map<std::string, std::string> env = offline;
        env["HOME"] = home.path;

        std::vector<std::string> help = as;
        help.insert(help.end(), {tessary, "--help"});
        ProgramResult r = runProgram(help, env, {"no_proxy", "NO_PROXY"});
        EXPECT_EQ(r.status, 0) << r.output;
        const test_support::HelpOutput out = test_support::splitHelpOutput(r.output);
        EXPECT_TRUE(out.startsWithTheHelp()) << "the help, and no other text:\n" << r.output;
        ASSERT_EQ(out.logged.size(), 1u) << r.output;
        EXPECT_NE(out.logged[0].find("(W) "), std::string::npos) << out.logged[0];
        EXPECT_NE(out.logged[0].find(path + c.reason), std::string::npos) << out.logged[0];
        EXPECT_EQ(treeOf(home.path), before) << "written under HOME";

        std::vector<std::string> start = as;
        start.insert(start.end(), {tessary, "probe"});
        r = runProgram(start, env, {"no_proxy", "NO_PROXY"});
        EXPECT_EQ(r.status, c.full_start) << r.output;
        EXPECT_NE(r.output.find(path + c.reason), std::string::npos) << r.output;
        fs::permissions(config, fs::perms::owner_all, fs::perm_options::add);
    }

    // Help only peeks at the database for the language: a named pipe there is passed over.
    TempDir home;
    fs::create_directories(home.path + "/.config/tessary");
    ASSERT_EQ(mkfifo((home.path + "/.config/tessary/main.db").c_str(), 0600), 0);
    std::map<std::string, std::string> env = offline;
    env["HOME"] = home.path;
    ProgramResult r = runProgram({"timeout", "30", tessary, "--help"}, env, {"no_proxy", "NO_PROXY"});
    EXPECT_EQ(r.status, 0) << r.output;
    const test_support::HelpOutput out = test_support::splitHelpOutput(r.output);
    EXPECT_TRUE(out.startsWithTheHelp()) << r.output;
    EXPECT_TRUE(out.logged.empty()) << r.output;
}

TEST(StartUp, WorkingDirectoryIsIgnoredUnlessTheUserOptsIn)
{
    TempDir home, cwd;
    // Files that would break start-up if they were taken from where the program runs.
    writeFile(cwd.path + "/tessary_cfg.json", "not a configuration");
    writeFile(cwd.path + "/settings.json", "not settings either");

    ProgramResult plain = startAndEnd({}, {{"HOME", home.path}}, {"TESSARY_USE_CWD_RESOURCES"}, cwd.path);
    EXPECT_EQ(plain.status, 0) << plain.output;

    ProgramResult opted = startAndEnd({}, {{"HOME", home.path}, {"TESSARY_USE_CWD_RESOURCES", "1"}}, {}, cwd.path);
    EXPECT_EQ(opted.status, 1) << opted.output;
    EXPECT_NE(opted.output.find("Error loading Tessary config!"), std::string::npos) << opted.output;
}

TEST(StartUp, RunsWithoutAnyOpenCLPlatform)
{
    TempDir home, no_vendors;
    ProgramResult r = startAndEnd({"-v"}, {{"HOME", home.path}, {"OCL_ICD_VENDORS", no_vendors.path}, {"OCL_ICD_FILENAMES", ""}});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Found OpenCL Devices (0) :"), std::string::npos) << r.output;
}

// An installation laid out as a package would: the program in bin/, resources and plugins
// beside it. The plugin directory holds one good plugin and one of every kind of bad one.
TEST(StartUp, PluginsBesideTheProgramAreLoadedAndBadOnesRefused)
{
    TempDir home, install;
    std::string bin = install.path + "/bin";
    fs::create_directories(bin + "/plugins");
    fs::copy_file(tessary, bin + "/tessary");
    fs::permissions(bin + "/tessary", fs::perms::owner_all);
    fs::create_directory_symlink(fs::path(TESSARY_SOURCE_DIR) / "resources", bin + "/resources");
    for (const char *name : {"good", "wrong_abi", "no_abi", "no_loader", "null_loader", "failing_init"})
        fs::copy_file(std::string(TESSARY_TEST_PLUGIN_DIR) + "/sample_" + name + ".so", bin + "/plugins/sample_" + name + ".so");
    // Not plugin files: a versioned library name and a directory named like a plugin.
    fs::copy_file(std::string(TESSARY_TEST_PLUGIN_DIR) + "/sample_second_good.so", bin + "/plugins/sample_second_good.so.1");
    fs::create_directory(bin + "/plugins/folder.so");

    writeFile(home.path + "/.config/tessary/settings.json", R"({"corvane_general": {"log_level": {"value": "trace"}}})");
    ProgramResult r = runProgram({bin + "/tessary", "-v", "--help"}, {{"HOME", home.path}});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string &out = r.output;

    EXPECT_NE(out.find("Loaded plugins (1) :"), std::string::npos) << out;
    // The built-in modules, then the plugin's one, listed last.
    EXPECT_NE(out.find("Registered modules ("), std::string::npos) << out;
    EXPECT_NE(out.find(" - psk_demod"), std::string::npos) << out;
    EXPECT_NE(out.find(" - soft2hard"), std::string::npos) << out;
    EXPECT_GT(out.find(" - sample_module"), out.find(" - soft2hard")) << out;
    EXPECT_NE(out.find(" - sample_module"), std::string::npos) << out;
    EXPECT_EQ(countOccurrences(out, "Plugin ABI mismatch!"), 1) << out;
    EXPECT_EQ(countOccurrences(out, "Error loading ABI symbol from plugin! : "), 1) << out;
    EXPECT_NE(out.find("The following plugins failed to load :"), std::string::npos) << out;
    for (const char *stem : {"sample_no_loader", "sample_null_loader", "sample_failing_init"})
        EXPECT_NE(out.find(std::string(" - ") + stem), std::string::npos) << stem << "\n" << out;
    EXPECT_EQ(out.find(" - sample_wrong_abi"), std::string::npos) << out;
    EXPECT_EQ(out.find(" - sample_no_abi"), std::string::npos) << out;
    EXPECT_EQ(out.find("sample_second_good"), std::string::npos) << out;
    // The started event reached the good plugin once; the plugin whose init() failed
    // eleven times left no handler behind to answer it too.
    EXPECT_EQ(countOccurrences(out, "sample plugin saw the core start"), 1) << out;
    EXPECT_EQ(countOccurrences(out, "sample plugin refuses to start"), 1) << out;
}

// The layout of a package: bin/tessary, share/tessary/resources, lib/tessary/plugins.
TEST(StartUp, FindsResourcesAndPluginsOfAnInstalledLayout)
{
    TempDir home, prefix;
    fs::create_directories(prefix.path + "/bin");
    fs::create_directories(prefix.path + "/share/tessary");
    fs::create_directories(prefix.path + "/lib/tessary/plugins");
    fs::copy_file(tessary, prefix.path + "/bin/tessary");
    fs::permissions(prefix.path + "/bin/tessary", fs::perms::owner_all);
    fs::create_directory_symlink(fs::path(TESSARY_SOURCE_DIR) / "resources", prefix.path + "/share/tessary/resources");
    fs::copy_file(std::string(TESSARY_TEST_PLUGIN_DIR) + "/sample_good.so", prefix.path + "/lib/tessary/plugins/sample_good.so");
    writeFile(home.path + "/.config/tessary/settings.json", R"({"corvane_general": {"log_level": {"value": "debug"}}})");

    ProgramResult r = runProgram({prefix.path + "/bin/tessary", "-v", "--help"}, {{"HOME", home.path}});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Resources path : " + prefix.path + "/bin/../share/tessary/"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Libraries path : " + prefix.path + "/bin/../lib/tessary/"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Loading plugins from " + fs::weakly_canonical(prefix.path + "/lib/tessary/plugins").string()), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Loaded plugins (1) :"), std::string::npos) << r.output;
    EXPECT_EQ(countOccurrences(r.output, "Loading plugins from "), 1) << r.output; // reached twice, walked once
}
