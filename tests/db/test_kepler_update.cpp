#include "db/kepler/element_fetch.h"
#include "db/kepler/kepler_db.h"
#include "db/kepler/kepler_update.h"
#include "fixtures/core_services.h"
#include "fixtures/http_test_server.h"
#include "support/database_holder.h"
#include "support/kepler_database.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/omm_documents.h"
#include "support/processes.h"
#include "support/sqlite_shell.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

using namespace corvane;
using namespace tessary_test;
using namespace test_support;

namespace
{
    struct KeplerUpdateFixture : ::testing::Test, KeplerDatabase
    {
        TempDir dir;
        FreshCoreServices services;
        std::string path = dir.file("main.db");
        std::atomic<int> updated_events{0};

        void SetUp() override { setElementFetchRetryPause(std::chrono::milliseconds(1)); }
        void TearDown() override
        {
            services.stopScheduler();
            closeDatabase();
            setElementFetchRetryPause(std::chrono::milliseconds(1000));
            eraseConfigSection("kepler_settings");
            eraseConfigSection("corvane_general");
            tle_do_update_on_init = true;
        }

        void configure(std::vector<int> norads, std::vector<std::string> urls, nlohmann::ordered_json batch, std::string single)
        {
            setConfig("kepler_settings", "norads_to_fetch", norads);
            setConfig("kepler_settings", "urls_to_fetch", urls);
            setConfig("kepler_settings", "url_batch_template", batch);
            setConfig("kepler_settings", "url_template", single);
        }

        void start(bool update_on_init, const char *interval = "7 days")
        {
            setConfig("corvane_general", "kepler_update_interval", {{"value", interval}});
            openDatabase(path, update_on_init,
                         [this] { eventBus->register_handler<TLEsUpdatedEvent>([this](TLEsUpdatedEvent) { updated_events++; }); });
        }

        std::string sqlite(const std::string &sql)
        {
            return sqliteShell(path, sql, 5000);
        }

        bool waitFor(std::function<bool()> condition, int seconds = 20)
        {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            while (!condition() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return condition();
        }
    };
} // namespace

TEST(KeplerAutoUpdatePlan, CasesOfStartUp)
{
    const int64_t now = 2000000000, week = 604800;
    struct Case
    {
        const char *interval;
        int64_t last;
        int rows;
        bool flag;
        bool handler, startup, periodic;
        int64_t periodic_last_run;
    } cases[] = {
        {"7 days", now - 2 * week, 10, true, true, true, true, now},         // due, start-up update
        {"7 days", now - 2 * week, 10, false, true, false, true, now - 2 * week}, // due: periodic task at once
        {"7 days", now - 10, 0, true, true, true, true, now},                // not due but empty
        {"7 days", now - 10, 0, false, true, false, true, now - 10},
        {"7 days", now - 10, 10, true, true, false, true, now - 10},         // not due, populated
        {"7 days", now - week, 10, true, true, false, true, now - week},     // last + I == now: not due
        {"4 hours", now - 14401, 10, false, true, false, true, now - 14401},
        {"Never", 0, 10, true, false, false, false, 0},
        {"Never", 0, 0, false, false, false, false, 0},
        {"Never", 0, 0, true, true, true, false, 0},                         // an empty table is filled once
        {"2 days", 0, 10, true, false, false, false, 0},                     // unknown: like Never
    };
    for (auto &c : cases)
    {
        KeplerAutoUpdatePlan plan = planKeplerAutoUpdate(c.interval, c.last, now, c.rows, c.flag);
        SCOPED_TRACE(std::string(c.interval) + " last " + std::to_string(c.last) + " rows " + std::to_string(c.rows));
        EXPECT_EQ(plan.register_handler, c.handler);
        EXPECT_EQ(plan.startup_task, c.startup);
        EXPECT_EQ(plan.periodic_task, c.periodic);
        if (c.periodic)
        {
            EXPECT_EQ(plan.periodic_last_run, c.periodic_last_run);
        }
        if (c.startup) // due at once, and never again
        {
            EXPECT_EQ(plan.startup_last_run + ONE_SHOT_TASK_INTERVAL, now);
        }
    }
    LogCapture log;
    planKeplerAutoUpdate("2 days", 0, now, 10, true);
    EXPECT_EQ(log.count("Invalid Kepler Auto-update interval: 2 days", slog::LOG_ERROR), 1);
    EXPECT_EQ(planKeplerAutoUpdate("14 days", 0, now, 1, true).interval, 1209600);
}

TEST_F(KeplerUpdateFixture, AllSourcesMalformedRecordsAndRestart)
{
    const double t = 1709812800.0;
    std::string group = ommDocument({25544, 33591, 38771}, t);
    group += ommLine(11111, t, "BAD BSTAR", "1.5");       // B* that no two-line set can hold
    group += "BAD EPOCH,2010-001A,not-a-date,14.2,0.001,98.7,10,20,30,0,U,22222,999,100,0.0001,0.0000012,0\n";
    group += ommLine(44444, t, "O'NEILL 'QUOTED'); DROP TABLE kepler; --");
    HttpTestServer server({{"routes",
                            {{"/group.csv", {{{"status", 200}, {"body", group}}}},
                             {"/batch?ids=33591,40069,43013", {{{"status", 200}, {"body", ommDocument({33591, 40069}, t + 60)}}}},
                             {"/one/43013", {{{"status", 200}, {"body", ommDocument({43013}, t)}}}}}}},
                          dir.path);
    configure({33591, 40069, 43013}, {server.url("/group.csv")}, server.url("/batch?ids=%NORADS%"), server.url("/one/%NORAD%"));
    start(false, "Never");

    LogCapture log;
    keplers->updateKeplerDatabase();
    // 4 good sets of the file, 2 of the batch (one a newer epoch of 33591), 1 single.
    EXPECT_EQ(database->get_table_size("kepler"), 7) << log.all();
    EXPECT_EQ(server.count("GET", "/one/"), 1) << "sets the batch delivered are not fetched again";
    EXPECT_NE(database->get_meta("kepler_last_updated", ""), "");
    EXPECT_EQ(updated_events.load(), 1);
    EXPECT_EQ(keplers->all_tles.size(), 6u); // newest set per satellite
    KeplerData kd;
    ASSERT_TRUE(keplers->getKepler(kd, 44444, -1));
    EXPECT_EQ(kd.name, "O'NEILL 'QUOTED'); DROP TABLE kepler; --");
    EXPECT_FALSE(keplers->getKepler(kd, 11111, -1));
    EXPECT_FALSE(keplers->getKepler(kd, 22222, -1));

    // A restart on the same file, and the command-line tool, see the same tables intact.
    closeDatabase();
    start(false, "Never");
    EXPECT_EQ(keplers->all_tles.size(), 6u);
    EXPECT_EQ(sqlite("PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(sqlite("SELECT count(*) FROM kepler;"), "7\n");
    EXPECT_EQ(sqlite("SELECT count(DISTINCT satellite_number) FROM kepler;"), "6\n");
    EXPECT_EQ(sqlite("SELECT count(*) FROM meta WHERE id='kepler_last_updated';"), "1\n");
}

TEST_F(KeplerUpdateFixture, FailedUpdateIsNotRecordedAsDone)
{
    HttpTestServer server({{"routes", {{"/group.csv", {{{"status", 500}, {"body", "down"}}}}}}}, dir.path);
    configure({5}, {server.url("/group.csv")}, nullptr, server.url("/one/%NORAD%"));
    start(false, "Never");
    LogCapture log;
    keplers->updateKeplerDatabase();
    EXPECT_EQ(server.count("GET", "/group.csv"), 3);
    EXPECT_EQ(server.count("GET", "/one/5"), 3); // answered 404: a failed request, tried 3 times
    EXPECT_EQ(database->get_meta("kepler_last_updated", "never"), "never");
    // A satellite that got nothing is no fault of the database: the update says it once.
    EXPECT_EQ(log.count("There should only be one Kepler per norad! 5 (0)", slog::LOG_ERROR), 0) << log.all();
    EXPECT_EQ(log.count("Element update failed: no source delivered any element set", slog::LOG_WARN), 1) << log.all();
    EXPECT_EQ(updated_events.load(), 1);
}

// A local source (a file served on this machine) delivers while the network is down: the
// update is not recorded as done, so it is tried again, and its warning names only what no
// source brought.
TEST_F(KeplerUpdateFixture, AnUpdateIsDoneOnlyWhenEverySourceAnsweredAndNamesOnlyWhatIsMissing)
{
    const double t = 1709812800.0;
    const int closed = freeLoopbackPort(); // nobody listens: as good as offline
    ASSERT_GT(closed, 0);
    const std::string offline = "http://127.0.0.1:" + std::to_string(closed);
    HttpTestServer server({{"routes",
                            {{"/local.csv", {{{"status", 200}, {"body", ommDocument({25544, 33591}, t)}}}},
                             {"/one/25544", {{{"status", 200}, {"body", ommDocument({25544}, t)}}}},
                             {"/one/43013", {{{"status", 200}, {"body", OMM_HEADER}}}}}}}, // answered: no such satellite
                          dir.path);
    struct Case
    {
        const char *what;
        std::string file_url, single_template;
        bool recorded;
        const char *warning; // the update's one warning, naming what no source brought
    } cases[] = {
        {"local file delivers, network down", server.url("/local.csv"), offline + "/one/%NORAD%", false,
         "Element update incomplete: 2 of 3 request(s) failed; it will be tried again. No elements came for NORAD 43013"},
        {"local file unreachable, network up", offline + "/local.csv", server.url("/one/%NORAD%"), false,
         "Element update incomplete: 1 of 3 request(s) failed; it will be tried again. No elements came for NORAD 43013"},
        {"every source answered", server.url("/local.csv"), server.url("/one/%NORAD%"), true,
         "Element update incomplete: no elements came for NORAD 43013"},
    };
    start(false, "Never");
    for (auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        configure({25544, 43013}, {c.file_url}, "", c.single_template);
        sqlite("DELETE FROM kepler; DELETE FROM meta WHERE id = 'kepler_last_updated';");
        LogCapture log;
        EXPECT_EQ(keplers->tryUpdateKeplerDatabase(), c.recorded) << log.all();
        EXPECT_EQ(database->get_meta("kepler_last_updated", "") != "", c.recorded);
        KeplerData kd;
        EXPECT_TRUE(keplers->getKepler(kd, 25544, -1)) << "what came is kept";
        EXPECT_EQ(log.count(c.warning, slog::LOG_WARN), 1) << log.all();
        for (auto &m : log.messages())
            if (m.level == slog::LOG_WARN)
            {
                EXPECT_EQ(m.text.find("25544"), std::string::npos) << "stored, so not missing: " << m.text;
            }
    }
}

TEST_F(KeplerUpdateFixture, AnOfflineFirstStartIsOneWarningAndIsTriedAgainAtTheNextStart)
{
    // The shipped way: satellites fetched one by one, no group file, no batch.
    const int port = freeLoopbackPort(); // nobody listens: as good as offline
    ASSERT_GT(port, 0);
    configure({25338, 28654, 33591}, {}, "", "http://127.0.0.1:" + std::to_string(port) + "/one/%NORAD%");
    start(false, "Never");
    {
        LogCapture log;
        keplers->updateKeplerDatabase();
        EXPECT_EQ(database->get_meta("kepler_last_updated", "never"), "never") << "a failed update is not a done one";
        int errors = 0, warnings = 0;
        for (auto &m : log.messages())
            errors += m.level >= slog::LOG_ERROR, warnings += m.level == slog::LOG_WARN;
        EXPECT_EQ(errors, 0) << log.all();
        EXPECT_EQ(warnings, 1) << log.all();
    }

    // Back on line, the next start brings the elements without waiting a week.
    const double t = 1709812800.0;
    HttpTestServer server({{"routes",
                            {{"/one/25338", {{{"status", 200}, {"body", ommDocument({25338}, t)}}}},
                             {"/one/28654", {{{"status", 200}, {"body", ommDocument({28654}, t)}}}},
                             {"/one/33591", {{{"status", 200}, {"body", ommDocument({33591}, t)}}}}}}},
                          dir.path);
    closeDatabase();
    configure({25338, 28654, 33591}, {}, "", server.url("/one/%NORAD%"));
    start(true, "7 days");
    taskScheduler->start_thread();
    EXPECT_TRUE(waitFor([&] { return database->get_meta("kepler_last_updated", "") != "" && keplers->all_tles.size() == 3; }));
}

TEST_F(KeplerUpdateFixture, StartUpUpdateRunsOnceThenWaitsForTheInterval)
{
    const double t = 1709812800.0;
    HttpTestServer server({{"routes", {{"/group.csv", {{{"status", 200}, {"body", ommDocument({25544, 33591}, t)}}}}}}}, dir.path);
    configure({}, {server.url("/group.csv")}, nullptr, "");
    start(true, "1 day");
    EXPECT_EQ(database->get_table_size("kepler"), 0);
    taskScheduler->start_thread();
    ASSERT_TRUE(waitFor([&] { return database->get_meta("kepler_last_updated", "") != ""; }));
    EXPECT_TRUE(waitFor([&] { return keplers->all_tles.size() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(server.count("GET", "/group.csv"), 1) << "the start-up update must not repeat beside the periodic one";
}

TEST_F(KeplerUpdateFixture, ReadersSeeWholeElementSetsOnly)
{
    // Generations of one large file: every set of a generation has the same epoch, so a
    // reader that sees part of a generation finds fewer rows at the newest epoch.
    const int sats = 1500, generations = 6;
    std::vector<int> norads;
    for (int i = 0; i < sats; i++)
        norads.push_back(10000 + i);
    nlohmann::json replies = nlohmann::json::array();
    for (int g = 0; g < generations; g++)
    {
        std::string file = dir.file("gen" + std::to_string(g) + ".csv");
        std::ofstream(file) << ommDocument(norads, 1.7e9 + g * 3600);
        replies.push_back({{"status", 200}, {"body_file", file}});
    }
    HttpTestServer server({{"routes", {{"/big.csv", replies}}}}, dir.path);
    configure({}, {server.url("/big.csv")}, nullptr, "");
    start(false, "Never");

    // Another process reads while the updates write.
    std::string reader_script = dir.file("reader.py");
    std::ofstream(reader_script) << "import sqlite3, sys, time\n"
                                    "db = sqlite3.connect(sys.argv[1], timeout=10)\n"
                                    "seen = set()\n"
                                    "open(sys.argv[1] + '.ready', 'w').close()\n"
                                    "end = time.time() + float(sys.argv[2])\n"
                                    "while time.time() < end:\n"
                                    "    n = db.execute('SELECT count(*) FROM kepler WHERE epoch = (SELECT max(epoch) FROM kepler)').fetchone()[0]\n"
                                    "    seen.add(n)\n"
                                    "print(' '.join(str(s) for s in sorted(seen)))\n";
    std::string reader_out;
    std::thread reader([&] { reader_out = runCommand("/usr/bin/python3 " + shellQuote(reader_script) + " " + shellQuote(path) + " 4"); });
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(path + ".ready"); }));

    // Threads of this process walk the in-memory list while it is replaced.
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> walkers;
    for (int w = 0; w < 2; w++)
        walkers.emplace_back([&]
                             {
            while (!stop)
            {
                size_t n = 0;
                for (auto &tle : keplers->all_tles)
                    n += tle.norad > 0;
                if (n != 0 && n != (size_t)sats)
                    torn++;
            } });

    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
    int updates = 0;
    // Two updates at least, however slow the build (sanitizers) makes them.
    for (; updates < 2 || (updates < generations && std::chrono::steady_clock::now() < until); updates++)
        keplers->updateKeplerDatabase();
    stop = true;
    for (auto &w : walkers)
        w.join();
    reader.join();

    EXPECT_GE(updates, 2);
    EXPECT_EQ(torn.load(), 0);
    // What the other process saw: only whole generations (and an empty table first).
    std::istringstream seen(reader_out);
    int n, kinds = 0;
    while (seen >> n)
    {
        kinds++;
        EXPECT_TRUE(n == 0 || n == sats) << "a reader saw " << n << " sets of one generation";
    }
    EXPECT_GE(kinds, 1) << reader_out;
    EXPECT_EQ(sqlite("PRAGMA integrity_check;"), "ok\n");
}

// Another process holds the database while an update stores a source: the update waits for
// it (a bounded time) and stores every set of the source, or, when the wait runs out, none,
// and is then not recorded as done.
TEST_F(KeplerUpdateFixture, ASourceIsStoredWholeOrNotAtAllWhileAnotherProcessHoldsTheDatabase)
{
    const int sats = 1000;
    std::vector<int> norads;
    for (int i = 0; i < sats; i++)
        norads.push_back(20000 + i);
    std::string file = dir.file("all.csv");
    std::ofstream(file) << ommDocument(norads, 1.7e9);
    HttpTestServer server({{"routes", {{"/all.csv", {{{"status", 200}, {"body_file", file}}}}}}}, dir.path);
    configure({}, {server.url("/all.csv")}, nullptr, "");
    start(false, "Never");

    // Holds an exclusive lock on the file for the given seconds, after writing <db>.held.
    std::string holder = dir.file("holder.py");
    std::ofstream(holder) << "import sqlite3, sys, time\n"
                             "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                             "db.execute('BEGIN EXCLUSIVE')\n"
                             "open(sys.argv[1] + '.held', 'w').close()\n"
                             "time.sleep(float(sys.argv[2]))\n"
                             "db.execute('COMMIT')\n";
    auto holdFor = [&](const char *seconds) {
        std::filesystem::remove(path + ".held");
        auto t = std::make_unique<std::thread>([&, seconds] { runCommand("/usr/bin/python3 " + shellQuote(holder) + " " + shellQuote(path) + " " + seconds); });
        EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(path + ".held"); }));
        return t;
    };

    struct Case
    {
        const char *what;
        const char *hold_seconds;
        int busy_timeout_ms; // 0: the handler's own
        int rows;
        bool recorded;
    } cases[] = {
        {"a lock shorter than the wait", "1.5", 0, sats, true},
        {"a lock longer than the wait", "1", 300, 0, false},
    };
    for (auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        sqlite("DELETE FROM kepler; DELETE FROM meta WHERE id = 'kepler_last_updated';");
        if (c.busy_timeout_ms)
            database->set_busy_timeout(c.busy_timeout_ms);
        auto held = holdFor(c.hold_seconds);
        LogCapture log;
        bool recorded = keplers->tryUpdateKeplerDatabase();
        held->join();
        EXPECT_EQ(recorded, c.recorded);
        EXPECT_EQ(sqlite("SELECT count(*) FROM kepler;"), std::to_string(c.rows) + "\n");
        EXPECT_EQ(database->get_meta("kepler_last_updated", "") != "", c.recorded);
        if (!c.recorded)
        {
            EXPECT_GE(log.count("database is locked"), 1) << log.all();
        }
    }
    // Once the other process is done the same source is stored whole.
    EXPECT_TRUE(keplers->tryUpdateKeplerDatabase());
    EXPECT_EQ(sqlite("SELECT count(*) FROM kepler;"), std::to_string(sats) + "\n");
}

#include "core/corvane.h"
#include "core/net/http.h"
#include "db/iers/iers_db.h"

namespace
{
    // One start-up and shut-down of the core's services in a child process: an element or
    // IERS update is waiting on a server that stalls when shut-down begins. The child ends
    // with 0 when the shut-down took under 10 s, 3 when it took longer (waiting out the
    // stall takes 25 s); a crash kills it.
    [[noreturn]] void shutDownWithAnUpdateInFlight(bool iers_stalls)
    {
        TempDir dir;
        nlohmann::json stall = nlohmann::json::array({{{"stall", 25}}});
        nlohmann::json fail = nlohmann::json::array({{{"status", 500}, {"body", "down"}}});
        HttpTestServer server({{"routes", {{"/eop.json", iers_stalls ? stall : fail}, {"/leap.list", fail}, {"/group.csv", stall}}}}, dir.path);

        // Beyond the stall: a shut-down that waits for the request waits out the stall.
        HttpTimeouts limits;
        limits.low_speed_seconds = 30;
        setHttpTimeouts(limits);
        setElementFetchRetryPause(std::chrono::milliseconds(1));
        setConfig("kepler_settings", "norads_to_fetch", nlohmann::ordered_json::array());
        setConfig("kepler_settings", "urls_to_fetch", {server.url("/group.csv")});
        setConfig("kepler_settings", "url_batch_template", "");
        setConfig("kepler_settings", "url_template", "");
        setConfig("corvane_general", "kepler_update_interval", {{"value", "Never"}});
        tle_do_update_on_init = true;

        auto database = std::make_shared<DBHandler>(dir.file("main.db"));
        auto keplers = std::make_shared<KeplerDBHandler>(database);
        auto iers = std::make_shared<IersDBHandler>(database);
        iers->eop_url = server.url("/eop.json");
        iers->leap_seconds_url = server.url("/leap.list");
        database->handlers = {keplers, iers};
        database->init();
        taskScheduler->start_thread();

        // The stalled request has reached the server: the update is in flight.
        const char *stalled = iers_stalls ? "/eop.json" : "/group.csv";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (server.count("GET", stalled) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (server.count("GET", stalled) == 0)
            std::exit(4);

        auto t0 = std::chrono::steady_clock::now();
        exitCorvane();
        bool quick = std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10);
        std::exit(quick ? 0 : 3);
    }
} // namespace

TEST(ShutDown, UpdatesInFlightAreAbortedAndNoTaskOutlivesTheScheduler)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int cycle = 0; cycle < 4; cycle++)
    {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EXIT(shutDownWithAnUpdateInFlight(cycle % 2 == 0), ::testing::ExitedWithCode(0), "");
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
    }
}

// The database holds sets of a bounded number of satellites: a source that would add
// satellites beyond it is refused whole, naming it and the counts, while sources that stay
// within it, or only bring newer sets of satellites it holds, are stored.
TEST_F(KeplerUpdateFixture, SourcesThatWouldTakeTheDatabaseBeyondItsSatellitesAreRefused)
{
    const int bound = (int)element_bounds::SATELLITES;
    const double t = 1709812800.0; // newer than the sets already held
    start(false, "Never");
    ASSERT_EQ(sqlite(fillKeplerTableSql(1, bound - 1)), "");
    HttpTestServer server({{"routes",
                            {{"/fills.csv", {{{"status", 200}, {"body", ommDocument({bound - 1, bound}, t)}}}},
                             {"/adds.csv", {{{"status", 200}, {"body", ommDocument({1, bound + 1}, t)}}}},
                             {"/updates.csv", {{{"status", 200}, {"body", ommDocument({2, 3}, t)}}}}}}},
                          dir.path);
    configure({}, {server.url("/fills.csv"), server.url("/adds.csv"), server.url("/updates.csv")}, nullptr, "");

    LogCapture log;
    EXPECT_FALSE(keplers->tryUpdateKeplerDatabase()) << "a refused source is an update not done";
    EXPECT_EQ(log.count("Element sets from " + server.url("/adds.csv") + " refused: with their 1 new satellite(s) the database would hold sets of " +
                            std::to_string(bound + 1) + " satellites, more than the " + std::to_string(bound) + " it may hold",
                        slog::LOG_ERROR),
              1)
        << log.all();
    EXPECT_EQ(sqlite("SELECT count(DISTINCT satellite_number) FROM kepler;"), std::to_string(bound) + "\n");
    struct Expected
    {
        int norad;
        bool held;
        double epoch;
    } expected[] = {
        {1, true, 1.7e9},      // the refused source's newer set of it is not kept either
        {2, true, t},          // newer sets of held satellites are stored
        {bound, true, t},      // added while there was room
        {bound + 1, false, 0}, // no room
    };
    for (auto &e : expected)
    {
        KeplerData kd;
        ASSERT_EQ(keplers->getKepler(kd, e.norad, -1), e.held) << e.norad;
        if (e.held)
        {
            EXPECT_NEAR(kd.epoch, e.epoch, 1e-3) << e.norad;
        }
    }
}

// What the exit does on Ctrl-C or at a run's time limit: a store under way, here waiting for
// another program's lock, gives up at once, keeps none of its sets and says so; the database
// is whole, and once stores are allowed again the same source is stored.
TEST_F(KeplerUpdateFixture, AStoppedStoreKeepsNoneOfItsSetsAndTheNextUpdateStoresThem)
{
    std::vector<int> norads;
    for (int i = 0; i < 1000; i++)
        norads.push_back(30000 + i);
    HttpTestServer server({{"routes", {{"/all.csv", {{{"status", 200}, {"body", ommDocument(norads, 1.7e9)}}}}}}}, dir.path);
    configure({}, {server.url("/all.csv")}, nullptr, "");
    start(false, "Never");
    // Far beyond the test: without the stop the store would wait for the lock.
    database->set_busy_timeout(120000);

    DatabaseHolder other_program(path);
    ASSERT_TRUE(other_program.holds());

    LogCapture log;
    std::atomic<bool> done{false};
    bool recorded = true;
    std::thread update([&] {
        recorded = keplers->tryUpdateKeplerDatabase();
        done = true;
    });
    const std::string what = "storing 1000 element set(s) from " + server.url("/all.csv");
    EXPECT_TRUE(waitFor([&] {
        auto stores = databaseStoresInProgress();
        return stores.size() == 1 && stores[0] == "the element update, " + what;
    }));
    stopDatabaseStores();
    const bool stopped = waitFor([&] { return done.load(); }, 20);
    other_program.release();
    update.join();
    allowDatabaseStores();

    EXPECT_TRUE(stopped) << "the store went on waiting for the lock";
    EXPECT_FALSE(recorded);
    EXPECT_EQ(log.count("Element update stopped while " + what + ": none of them were kept", slog::LOG_WARN), 1) << log.all();
    EXPECT_TRUE(databaseStoresInProgress().empty());
    EXPECT_EQ(sqlite("PRAGMA integrity_check; SELECT count(*) FROM kepler;"), "ok\n0\n");

    EXPECT_TRUE(keplers->tryUpdateKeplerDatabase());
    EXPECT_EQ(sqlite("SELECT count(*) FROM kepler;"), "1000\n");
}

// An update reads the list of all satellites again itself when something has read it (an open
// tracker, a scheduler): readers then take the new list without reading the database, which
// another thread may hold for as long as a store takes. A list nothing has read stays unread
// through the update, and is read when first needed.
TEST_F(KeplerUpdateFixture, AnUpdateReadsAgainTheListInUseAndLeavesAnUnreadOneUnread)
{
    HttpTestServer server({{"routes", {{"/two.csv", {{{"status", 200}, {"body", ommDocument({25544, 33591}, 1.7e9)}}}}}}}, dir.path);
    configure({}, {server.url("/two.csv")}, nullptr, "");
    for (bool in_use : {false, true})
    {
        SCOPED_TRACE(in_use ? "a list in use" : "a list nothing read");
        closeDatabase();
        std::filesystem::remove(path);
        start(false, "Never");
        if (in_use)
            ASSERT_EQ(keplers->all_tles.size(), 0u);
        keplers->updateKeplerDatabase();
        if (!in_use)
        {
            // Gone before anything lists them: the list is what the table holds when first read.
            ASSERT_EQ(sqlite("DELETE FROM kepler;"), "");
            EXPECT_EQ(keplers->all_tles.size(), 0u);
            continue;
        }

        std::promise<void> held, release;
        std::thread holder([&] {
            auto connection = database->lock_connection();
            held.set_value();
            release.get_future().wait_for(std::chrono::seconds(20));
        });
        held.get_future().wait();
        auto reading = std::async(std::launch::async, [&] { return keplers->all_tles.size(); });
        const bool at_once = reading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        release.set_value();
        holder.join();
        EXPECT_TRUE(at_once) << "the reader waited for the database";
        EXPECT_EQ(reading.get(), 2u);
    }
}
