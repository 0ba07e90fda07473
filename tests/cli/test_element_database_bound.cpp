// The element database as every live and pipeline command keeps it up to date at start-up,
// through the tessary program as a user runs it: a source of more sets than a few catalogues
// is refused within what its text costs, the database holds sets of a bounded number of
// satellites and later starts pay nothing for what it holds, and the exit's wait for a store
// ends on Ctrl-C or at the run's time limit with the database whole.

#include "cli/legacy_support.h"
#include "core/net/http.h"
#include "db/kepler/kepler_db.h"
#include "support/database_holder.h"
#include "support/kepler_database.h"
#include "support/loopback_server.h"
#include "support/omm_documents.h"
#include "support/sqlite_shell.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <sys/stat.h>

using namespace test_legacy;

namespace
{
    using corvane::element_bounds::SATELLITES;
    using corvane::element_bounds::SETS_PER_SOURCE;

    // Every request but those to the element sources (the Earth-orientation update's) goes to
    // a proxy on a loopback port nobody listens on, and fails at once.
    std::map<std::string, std::string> onlyLoopbackReached()
    {
        const std::string nowhere = "http://127.0.0.1:" + std::to_string(test_support::freeLoopbackPort());
        return {{"http_proxy", nowhere}, {"https_proxy", nowhere}, {"HTTPS_PROXY", nowhere}, {"ALL_PROXY", nowhere},
                {"no_proxy", "127.0.0.1"}, {"NO_PROXY", "127.0.0.1"}};
    }

    // Also has every command say what the element update does (the legacy ones always do).
    void useElementSources(const Installation &inst, const std::vector<std::string> &urls)
    {
        nlohmann::json settings;
        settings["kepler_settings"] = {{"urls_to_fetch", urls}, {"norads_to_fetch", nlohmann::json::array()}, {"url_batch_template", ""}, {"url_template", ""}};
        settings["corvane_general"] = {{"log_level", {{"value", "debug"}}}};
        test_support::writeFile(inst.home.path + "/.config/tessary/settings.json", settings.dump());
    }

    std::string databaseOf(const Installation &inst) { return inst.home.path + "/.config/tessary/main.db"; }

    // legacy live on a short recording, looping it; `extra` adds options (a time limit).
    std::vector<std::string> liveArgs(const Installation &inst, std::vector<std::string> extra = {})
    {
        const std::string input = inst.work.file("input.cf32");
        if (!std::filesystem::exists(input))
            writeCf32(input, makeCf32(20000, 11));
        std::vector<std::string> args = {"legacy", "live", "test_link", inst.work.file("out"), "--source", "file", "--file_path", input,
                                         "--baseband_type", "cf32", "--samplerate", "100000", "--frequency", "100000000", "--fft_enable", "false"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // The line an update ends with, whatever its sources did.
    const char *UPDATE_DONE = "Keplers in database!";

    std::string refusedAsTooMany(const std::string &url, size_t sets)
    {
        return "Element sets from " + url + " refused: it holds " + std::to_string(sets) + " element sets, more than the " +
               std::to_string(SETS_PER_SOURCE) + " one source may bring";
    }
} // namespace

// Sources of 2,500,000 sets each, within what may be downloaded: each is refused as its text is
// counted, so the run holds about one body beyond what the live command holds anyway (about
// 90 MiB), where storing them took 1.7 GB for one and 4.3 GB for two; nothing is stored, so
// Ctrl-C ends the run at once rather than after minutes of storing.
TEST(ElementDatabaseBound, SourcesOfMoreSetsThanCataloguesAreRefusedAsTheirTextIsCounted)
{
    const int sets = 2500000;
    test_support::TempDir served;
    test_support::writeCompactOmmDocument(served.file("first.csv"), 1, sets);
    test_support::writeCompactOmmDocument(served.file("second.csv"), sets + 1, sets);
    ASSERT_LT(test_support::fileSize(served.file("second.csv")), corvane::download_bounds::ELEMENT_SETS.bytes);
    test_support::LoopbackServer server(test_support::fileServerArgs(served.path));
    ASSERT_GT(server.port, 0);

    struct Case
    {
        const char *what;
        std::vector<std::string> files;
    } cases[] = {
        {"one source", {"/first.csv"}},
        {"two sources", {"/first.csv", "/second.csv"}},
    };
    for (auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        Installation inst;
        std::vector<std::string> urls;
        for (auto &f : c.files)
            urls.push_back(server.url(f));
        useElementSources(inst, urls);
        Background run(inst, liveArgs(inst), inst.work.file("log"), onlyLoopbackReached());
        const bool updated = run.waitForOutput(UPDATE_DONE, 25);
        run.signal(SIGINT);
        ASSERT_EQ(run.wait(10), 0) << run.output();
        ASSERT_TRUE(updated) << run.output();
        for (auto &url : urls)
        {
            EXPECT_EQ(test_support::countOccurrences(run.output(), refusedAsTooMany(url, sets)), 1) << run.output();
        }
        const long margin_kib = 160 << 10;
        EXPECT_LT(run.peak_kib, (long)(corvane::download_bounds::ELEMENT_SETS.bytes >> 10) + margin_kib);
        EXPECT_EQ(test_support::sqliteShell(databaseOf(inst), "SELECT count(*) FROM kepler;"), "0\n");
    }
}

// Two sources that each fit but together bring more satellites than the database may hold:
// the first is stored, the second refused, named with its count. Later starts read nothing
// of what the database holds, whatever it holds: also one that an earlier version filled
// beyond the bound, of which they say so. Reading every satellite's newest set at start took
// 1.6 GB for 2,500,000 satellites, and some hundreds of MiB already at the bound.
TEST(ElementDatabaseBound, TheDatabaseHoldsABoundedNumberOfSatellitesAndLaterStartsStayCheap)
{
    const int each = 200000;
    test_support::TempDir served;
    test_support::writeCompactOmmDocument(served.file("first.csv"), 1, each);
    test_support::writeCompactOmmDocument(served.file("second.csv"), 1000001, each);
    test_support::LoopbackServer server(test_support::fileServerArgs(served.path));
    ASSERT_GT(server.port, 0);

    Installation inst;
    const std::string first = server.url("/first.csv"), second = server.url("/second.csv");
    useElementSources(inst, {first, second});
    {
        Background run(inst, liveArgs(inst), inst.work.file("log"), onlyLoopbackReached());
        const bool updated = run.waitForOutput(UPDATE_DONE, 25);
        run.signal(SIGINT);
        ASSERT_EQ(run.wait(10), 0) << run.output();
        ASSERT_TRUE(updated) << run.output();
        const std::string refusal = "Element sets from " + second + " refused: with their " + std::to_string(each) +
                                    " new satellite(s) the database would hold sets of " + std::to_string(2 * each) +
                                    " satellites, more than the " + std::to_string(SATELLITES) + " it may hold";
        EXPECT_EQ(test_support::countOccurrences(run.output(), refusal), 1) << run.output();
        EXPECT_EQ(test_support::sqliteShell(databaseOf(inst), "SELECT count(DISTINCT satellite_number) FROM kepler;"), std::to_string(each) + "\n");
    }

    // Later starts, with no source to fetch: within the bound, then with the database filled
    // beyond it as an earlier version could have left it.
    useElementSources(inst, {});
    const std::string says = "The Kepler database holds element sets of more than " + std::to_string(SATELLITES) + " satellites, more than it may hold";
    const std::vector<std::string> pipeline = {"pipeline", "test_link", "baseband", inst.work.file("input.cf32"), inst.work.file("pout"),
                                               "--samplerate", "100000", "--baseband_format", "cf32"};
    struct Case
    {
        const char *what;
        std::vector<std::string> args;
        int added; // satellites the sqlite3 shell adds before the start
    } cases[] = {
        {"live, within the bound", liveArgs(inst, {"--timeout", "1"}), 0},
        {"pipeline, within the bound", pipeline, 0},
        {"live, beyond the bound", liveArgs(inst, {"--timeout", "1"}), (int)SATELLITES + 10000 - each},
        {"pipeline, beyond the bound", pipeline, 0},
    };
    int held = each;
    for (auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.added > 0)
        {
            ASSERT_EQ(test_support::sqliteShell(databaseOf(inst), test_support::fillKeplerTableSql(2000001, c.added)), "");
            held += c.added;
        }
        Background run(inst, c.args, inst.work.file(std::string(c.what) + ".log"), onlyLoopbackReached());
        ASSERT_EQ(run.wait(20), 0) << run.output();
        EXPECT_EQ(test_support::countOccurrences(run.output(), says), held > (int)SATELLITES ? 1 : 0) << run.output();
        // What the command holds without any element set is about 90 MiB; the newest sets of
        // the satellites held would add some 500 bytes each.
        EXPECT_LT(run.peak_kib, 150L << 10);
    }
}

// The start-up update is storing a source while another program holds the database, when the
// run ends: the exit says which store it waits for; Ctrl-C in that wait, or the run's time
// limit (a live run's or a script's), stops it at once, keeping none of its sets, in the
// legacy commands and in those that leave Ctrl-C to end the process. The database is whole afterwards, and the next run,
// with the database free, stores the source.
TEST(ElementStoreAtExit, CtrlCOrTheRunsTimeLimitStopsTheStoreAndTheNextRunStoresIt)
{
    std::vector<int> norads;
    for (int i = 0; i < 1000; i++)
        norads.push_back(30000 + i);
    test_support::TempDir served;
    test_support::writeFile(served.file("sets.csv"), test_support::ommDocument(norads, 1.7e9));
    test_support::LoopbackServer server(test_support::fileServerArgs(served.path));
    ASSERT_GT(server.port, 0);
    const std::string url = server.url("/sets.csv");

    Installation inst;
    const std::string database = databaseOf(inst);
    {
        // Made, with its tables, before another program holds it; the update is then due again.
        useElementSources(inst, {});
        ASSERT_EQ(inst.run(liveArgs(inst, {"--timeout", "1"})).status, 0);
        ASSERT_EQ(test_support::sqliteShell(database, "DELETE FROM meta WHERE id = 'kepler_last_updated';"), "");
    }
    useElementSources(inst, {url});
    const std::string fifo = inst.work.file("recording.cf32");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string what = "storing 1000 element set(s) from " + url;

    enum class Ending
    {
        SIGNAL,     // SIGINT ends the run; a second one comes during the exit's wait
        TIME_LIMIT, // the run reaches its time limit
        INPUT_ENDS, // the recording ends; SIGINT comes during the exit's wait
    };
    // A script that waits on a program until its time limit stops it.
    const std::string script = inst.work.file("sleeps.as");
    test_support::writeFile(script, "void main()\n{\n    array<string> sleeper = {\"sleep\", \"60\"};\n    exec(sleeper);\n}\n");
    struct Case
    {
        const char *what;
        std::vector<std::string> args;
        Ending ending;
        const char *reason;            // why the exit stopped the store
        const char *limit_said = "";   // what the run says as it reaches its time limit
        int status = 0;
    } cases[] = {
        {"live, Ctrl-C", liveArgs(inst), Ending::SIGNAL, "a signal asked to stop"},
        // A limit of centuries is a limit the run never reaches, not one long past.
        {"live, Ctrl-C within a limit of 317 years", liveArgs(inst, {"--timeout", "10000000000"}), Ending::SIGNAL, "a signal asked to stop"},
        {"live, its time limit", liveArgs(inst, {"--timeout", "6"}), Ending::TIME_LIMIT, "the run's time limit has passed", "Timeout is over!"},
        {"run, the script's time limit", {"run", script, "--timeout", "6"}, Ending::TIME_LIMIT, "the run's time limit has passed",
         "stopped after the time limit of 6 s", 1},
        {"pipeline, Ctrl-C", {"pipeline", "test_link", "baseband", fifo, inst.work.file("pout"), "--samplerate", "100000", "--baseband_format", "cf32"},
         Ending::INPUT_ENDS, "a signal asked to stop"},
    };
    for (auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        test_support::DatabaseHolder other_program(database);
        ASSERT_TRUE(other_program.holds());
        Background run(inst, c.args, inst.work.file(std::string(c.what) + ".log"), onlyLoopbackReached());
        ASSERT_TRUE(run.waitForOutput("Element update " + what, 20)) << run.output();

        std::thread recording;
        if (c.ending == Ending::SIGNAL)
        {
            // Until its loop takes Ctrl-C, a signal would end the run where it stands.
            ASSERT_TRUE(run.waitUntilCatching(SIGINT, 20)) << run.output();
            run.signal(SIGINT);
        }
        if (c.ending == Ending::INPUT_ENDS)
            recording = std::thread([&] { writeCf32(fifo, makeCf32(20000, 11)); });
        if (c.ending == Ending::TIME_LIMIT)
        {
            EXPECT_TRUE(run.waitForOutput(c.limit_said, 20)) << run.output();
        }
        else
        {
            EXPECT_TRUE(run.waitForOutput("Waiting for the element update, " + what + "; Ctrl-C stops it, keeping none of them", 8)) << run.output();
            run.signal(SIGINT);
        }
        // The store would wait for the other program for seconds more.
        const int status = run.wait(3);
        if (recording.joinable())
            recording.join();
        other_program.release();
        EXPECT_EQ(status, c.status) << run.output();
        const std::string output = run.output();
        EXPECT_EQ(test_support::countOccurrences(output, "Stopping the element update, " + what + " (" + c.reason + ")"), 1) << output;
        EXPECT_EQ(test_support::countOccurrences(output, "Element update stopped while " + what + ": none of them were kept"), 1) << output;
        EXPECT_EQ(test_support::sqliteShell(database, "PRAGMA integrity_check; SELECT count(*) FROM kepler;"), "ok\n0\n");
    }

    Background next(inst, liveArgs(inst), inst.work.file("next.log"), onlyLoopbackReached());
    const bool updated = next.waitForOutput(UPDATE_DONE, 20);
    EXPECT_TRUE(next.waitUntilCatching(SIGINT, 20)) << next.output();
    next.signal(SIGINT);
    ASSERT_EQ(next.wait(10), 0) << next.output();
    ASSERT_TRUE(updated) << next.output();
    EXPECT_EQ(test_support::sqliteShell(database, "SELECT count(*) FROM kepler;"), "1000\n");
}
