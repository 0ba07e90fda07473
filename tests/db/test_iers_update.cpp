/*
 * Runs the Earth-orientation and leap-second update against a local HTTP server, or a port with no
 * listener, and checks the tables, the log and the meta entry iers_last_updated. A test opens a
 * database in a temporary directory, then points the handler's two URLs at its own server, and
 * only then lets the update run, by a direct call or through the scheduler thread. The meta entry
 * is the sign of success: it appears only when both documents were stored.
 */
#include "db/iers/iers_db.h"
#include "fixtures/core_services.h"
#include "fixtures/http_test_server.h"
#include "support/database_holder.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace corvane;
using namespace tessary_test;
using namespace test_support;

namespace
{
    const std::string EOP_SAMPLE = std::string(TESSARY_TEST_DATA_DIR) + "/db/eop_rapid_sample.json";
    // Read from the system's time zone data, so that must be installed. The 28 rows expected below
    // are the offsets from 10 s to 37 s, one entry each; a new leap second in the list would
    // change that count.
    const std::string LEAP_LIST = "/usr/share/zoneinfo/leap-seconds.list";

    struct IersUpdateFixture : ::testing::Test
    {
        // Members are destroyed in reverse order, so the directory outlives the database whose
        // file lies in it.
        TempDir dir;
        FreshCoreServices services;
        std::shared_ptr<DBHandler> database;
        std::shared_ptr<IersDBHandler> iers_handler;

        // The database and its handlers own each other: part them so both are freed.
        void TearDown() override
        {
            // Comes first, so that no scheduled update is still using the handlers when the list
            // is cleared.
            services.stopScheduler();
            // Null after the table-driven test, which resets the pointer at the end of each case.
            if (database)
                database->handlers.clear();
        }

        // Leaves the URLs to the caller, who must set them before an update starts.
        void open()
        {
            database = std::make_shared<DBHandler>(dir.file("main.db"));
            iers_handler = std::make_shared<IersDBHandler>(database);
            database->handlers.push_back(iers_handler);
            database->init();
        }
    };

    // The outer braces make a JSON array, the inner ones an object: a reply list with one entry.
    nlohmann::json ok(const std::string &file) { return {{{"status", 200}, {"body_file", file}}}; }
    nlohmann::json status(int code, const std::string &body = "") { return {{{"status", code}, {"body", body}}}; }
} // namespace

// The two stages are independent: with the EOP document missing, the 28 leap-second rows are still
// stored, and with the list missing, the 4 EOP rows are. One failed stage is enough to leave the
// update unrecorded.
TEST_F(IersUpdateFixture, StagesAndWhenTheUpdateCountsAsDone)
{
    struct Case
    {
        const char *what;
        nlohmann::json eop, leap;
        int eop_rows, leap_rows;
        bool recorded;
        const char *message;
    } cases[] = {
        {"both files", ok(EOP_SAMPLE), ok(LEAP_LIST), 4, 28, true, "4 IERS Records in database!"},
        {"no EOP document", status(500), ok(LEAP_LIST), 0, 28, false, "Error fetching IERS Bulletins!"},
        {"EOP not JSON", status(200, "<html>maintenance</html>"), ok(LEAP_LIST), 0, 28, false, "Error parsing IERS data! "},
        {"no leap-second list", ok(EOP_SAMPLE), status(404), 4, 0, false, "Error fetching Leap Seconds Bulletins!"},
        {"leap-second list unreadable", ok(EOP_SAMPLE), status(200, "abc 10 # 1 Jan 1972\n"), 4, 0, false, "Leap second parsing error!"},
        {"leap-second list empty", ok(EOP_SAMPLE), status(200, "<html></html>\n"), 4, 0, false, "Leap second parsing error!"},
    };
    for (auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new directory gives each case an empty database, so rows or a meta entry from the case
        // before cannot count.
        TempDir case_dir;
        HttpTestServer server({{"routes", {{"/eop.json", c.eop}, {"/leap.list", c.leap}}}}, case_dir.path);
        database = std::make_shared<DBHandler>(case_dir.file("main.db"));
        iers_handler = std::make_shared<IersDBHandler>(database);
        database->handlers.push_back(iers_handler);
        database->init();
        iers_handler->eop_url = server.url("/eop.json");
        iers_handler->leap_seconds_url = server.url("/leap.list");

        LogCapture log;
        iers_handler->updateIERS();
        EXPECT_EQ(database->get_table_size("iers"), c.eop_rows);
        EXPECT_EQ(database->get_table_size("leap_seconds"), c.leap_rows);
        EXPECT_EQ(database->get_meta("iers_last_updated", "none") != "none", c.recorded);
        EXPECT_GE(log.count(c.message), 1) << log.all();
        // TearDown() would see only the database held at the end, so each case breaks its own
        // ownership cycle here, before its directory goes.
        database->handlers.clear();
        database.reset();
        iers_handler.reset();
    }
}

TEST_F(IersUpdateFixture, FreshDatabaseUpdatesRightAfterStartUp)
{
    HttpTestServer server({{"routes", {{"/eop.json", ok(EOP_SAMPLE)}, {"/leap.list", ok(LEAP_LIST)}}}}, dir.path);
    open();
    iers_handler->eop_url = server.url("/eop.json");
    iers_handler->leap_seconds_url = server.url("/leap.list");
    // Started last: the update queued at start-up must find the test's URLs in place.
    taskScheduler->start_thread();

    // Waiting for the meta entry rather than for rows means both stages are over, so the counts
    // below need no wait of their own.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (database->get_meta("iers_last_updated", "") == "" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(database->get_meta("iers_last_updated", ""), "");
    EXPECT_EQ(database->get_table_size("leap_seconds"), 28);
    EXPECT_EQ(server.count("GET", "/eop.json"), 1);
    // As Unix time this is the first second of 2017, when the offset became 37 s, so the entry
    // must apply from its very start.
    EXPECT_EQ(iers_handler->getBestIERSInfo(1483228800.0).leap_seconds, 37);
}

TEST_F(IersUpdateFixture, OfflineIsOneWarningAndIsNotRecordedAsDone)
{
    const int port = freeLoopbackPort(); // nobody listens: as good as offline
    ASSERT_GT(port, 0);
    open();
    iers_handler->eop_url = "http://127.0.0.1:" + std::to_string(port) + "/eop.json";
    iers_handler->leap_seconds_url = "http://127.0.0.1:" + std::to_string(port) + "/leap.list";
    LogCapture log;
    EXPECT_FALSE(iers_handler->tryUpdateIERS());
    EXPECT_EQ(database->get_meta("iers_last_updated", "none"), "none");
    int errors = 0, warnings = 0;
    for (auto &m : log.messages())
        errors += m.level >= slog::LOG_ERROR, warnings += m.level == slog::LOG_WARN;
    EXPECT_EQ(errors, 0) << log.all();
    EXPECT_EQ(warnings, 1) << log.all();
    // The second download is tried although the first failed, and both messages are joined in
    // stage order into the single warning.
    EXPECT_TRUE(log.contains("IERS update failed (Error fetching IERS Bulletins! Error fetching Leap Seconds Bulletins!)")) << log.all();
}

// The IERS update's stores are stopped by the exit as the element update's are: one waiting
// for another program's lock gives up at once, keeps none of its rows and says so, and the
// update is not recorded as done.
TEST_F(IersUpdateFixture, AStoppedStoreKeepsNoneOfItsRows)
{
    HttpTestServer server({{"routes", {{"/eop.json", ok(EOP_SAMPLE)}, {"/leap.list", ok(LEAP_LIST)}}}}, dir.path);
    open();
    iers_handler->eop_url = server.url("/eop.json");
    iers_handler->leap_seconds_url = server.url("/leap.list");
    // Far beyond the test: without the stop the store would wait for the lock.
    database->set_busy_timeout(120000);
    // Taken after open(), so the tables exist and it is the update's store that meets the lock.
    DatabaseHolder other_program(dir.file("main.db"));
    ASSERT_TRUE(other_program.holds());

    LogCapture log;
    std::atomic<bool> done{false};
    std::thread update([&] {
        iers_handler->tryUpdateIERS();
        done = true;
    });
    EXPECT_TRUE(test_support::waitUntil([] {
        auto stores = databaseStoresInProgress();
        return stores.size() == 1 && stores[0] == "the IERS update, storing 4 Earth-orientation row(s)";
    }));
    stopDatabaseStores();
    // Checked while the lock is still held, so only the stop can have ended the store.
    const bool stopped = test_support::waitUntil([&] { return done.load(); });
    // Released before join(): a store that ignored the stop can then finish, and the test fails
    // instead of waiting out the long timeout.
    other_program.release();
    update.join();
    allowDatabaseStores();

    EXPECT_TRUE(stopped) << "the store went on waiting for the lock";
    EXPECT_EQ(log.count("IERS update stopped while storing 4 Earth-orientation row(s): none of them were kept", slog::LOG_WARN), 1) << log.all();
    EXPECT_EQ(database->get_table_size("iers"), 0);
    EXPECT_EQ(database->get_meta("iers_last_updated", "none"), "none");
}
