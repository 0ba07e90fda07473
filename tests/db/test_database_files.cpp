// The database as start-up builds it (element and Earth-orientation handlers attached),
// after updates and a restart, read by the sqlite3 command-line tool.
#include "db/iers/iers_db.h"
#include "db/kepler/element_fetch.h"
#include "db/kepler/kepler_db.h"
#include "fixtures/core_services.h"
#include "fixtures/http_test_server.h"
#include "support/omm_documents.h"
#include "support/sqlite_shell.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace tessary_test;
using namespace test_support;

namespace
{
    // Puts the database together in the order it needs: both handlers must be in the list before
    // init() runs. The test builds it twice on one path to imitate a restart.
    struct Started
    {
        std::shared_ptr<DBHandler> database;
        std::shared_ptr<KeplerDBHandler> keplers;
        std::shared_ptr<IersDBHandler> iers_handler;

        explicit Started(const std::string &path)
        {
            database = std::make_shared<DBHandler>(path);
            keplers = std::make_shared<KeplerDBHandler>(database);
            database->handlers.push_back(keplers);
            iers_handler = std::make_shared<IersDBHandler>(database);
            database->handlers.push_back(iers_handler);
            database->init();
        }
        // The handlers were built from a shared pointer to the database, and the database's list
        // points back to them. Emptying the list breaks that loop, so it cannot keep the database
        // open past this scope.
        ~Started() { database->handlers.clear(); }
    };
} // namespace

TEST(DatabaseFiles, TablesAfterUpdatesAndRestartAsTheToolSeesThem)
{
    TempDir dir;
    FreshCoreServices services;
    setElementFetchRetryPause(std::chrono::milliseconds(1));
    const double t = 1709812800.0;
    HttpTestServer server({{"routes",
                            {{"/group.csv", {{{"status", 200}, {"body", ommDocument({25544, 33591, 38771}, t)}}}},
                             {"/eop.json", {{{"status", 200}, {"body_file", std::string(TESSARY_TEST_DATA_DIR) + "/db/eop_rapid_sample.json"}}}},
                             {"/leap.list", {{{"status", 200}, {"body_file", "/usr/share/zoneinfo/leap-seconds.list"}}}}}}},
                          dir.path);
    // With no single numbers to fetch, the elements come from the group URL alone.
    setConfig("kepler_settings", "norads_to_fetch", nlohmann::ordered_json::array());
    setConfig("kepler_settings", "urls_to_fetch", {server.url("/group.csv")});
    // Together with the flag below, this leaves the element fetch to the explicit call, so the
    // three objects found after the restart must come from the file.
    setConfig("corvane_general", "kepler_update_interval", {{"value", "Never"}});
    tle_do_update_on_init = false;
    std::string path = dir.file("user/main.db");
    {
        Started first(path);
        // Both addresses must point at the local server before updateIERS() runs.
        first.iers_handler->eop_url = server.url("/eop.json");
        first.iers_handler->leap_seconds_url = server.url("/leap.list");
        first.keplers->updateKeplerDatabase();
        first.iers_handler->updateIERS();
        first.database->set_user_json("panel", {{"zoom", 2.5}, {"name", "Météo"}});
    }
    {
        Started second(path); // restart on the same file
        EXPECT_EQ(second.keplers->all_tles.size(), 3u);
        EXPECT_EQ(second.iers_handler->getBestIERSInfo(t).leap_seconds, 37);
    }

    // Both scopes above have ended, so the tool reads what was really left in the file.
    auto sqlite = [&](const std::string &sql) { return sqliteShell(path, sql); };
    EXPECT_EQ(sqlite("PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(sqlite("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;"), "iers\nkepler\nleap_seconds\nmeta\nuser\n");
    // The 3 are the objects served in the group document. The 28 depends on the leap-second list
    // installed on the machine and changes if that list gains an entry.
    EXPECT_EQ(sqlite("SELECT count(*) FROM kepler; SELECT count(*) FROM iers; SELECT count(*) FROM leap_seconds;"), "3\n4\n28\n");
    EXPECT_EQ(sqlite("SELECT id FROM meta WHERE id IN ('kepler_last_updated','iers_last_updated') ORDER BY id;"),
              "iers_last_updated\nkepler_last_updated\n");
    // The keys come out sorted, not in the order they were set, and the accented letters are
    // stored unescaped.
    EXPECT_EQ(sqlite("SELECT val FROM user WHERE id='panel';"), "{\"name\":\"Météo\",\"zoom\":2.5}\n");
    // This entry lies before t, and its 37 is the value the restarted handler gave for t.
    EXPECT_EQ(sqlite("SELECT leap_seconds FROM leap_seconds WHERE time = 1483228800;"), "37\n");
    EXPECT_EQ(sqlite("SELECT name, satellite_number FROM kepler ORDER BY satellite_number LIMIT 1;"), "SAT 25544|25544\n");

    // These settings belong to the whole process, so they are put back for the tests that follow.
    // The checks above are EXPECTs, which do not return early and skip this.
    setElementFetchRetryPause(std::chrono::milliseconds(1000));
    eraseConfigSection("kepler_settings");
    eraseConfigSection("corvane_general");
    tle_do_update_on_init = true;
}
