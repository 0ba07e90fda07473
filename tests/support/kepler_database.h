#pragma once

// The element-set table as the program opens it: a database file with the Kepler handler
// attached.

#include "db/kepler/kepler_db.h"

#include <functional>
#include <memory>
#include <string>

namespace test_support
{
    struct KeplerDatabase
    {
        std::shared_ptr<corvane::DBHandler> database;
        std::shared_ptr<corvane::KeplerDBHandler> keplers;

        // before_init runs once both exist, e.g. to register event handlers that must see what
        // opening does.
        void openDatabase(const std::string &path, bool update_on_init, const std::function<void()> &before_init = {})
        {
            corvane::tle_do_update_on_init = update_on_init;
            database = std::make_shared<corvane::DBHandler>(path);
            keplers = std::make_shared<corvane::KeplerDBHandler>(database);
            database->handlers.push_back(keplers);
            if (before_init)
                before_init();
            database->init();
        }

        // The database and its handlers own each other: part them so both are freed.
        void closeDatabase()
        {
            if (database)
                database->handlers.clear();
            keplers.reset();
            database.reset();
        }

        ~KeplerDatabase() { closeDatabase(); }
    };

    // SQL that adds one valid element set at `epoch` for each of the satellites `first` to
    // `first` + `count` - 1 to the table "kepler" the program made: fills a database as an
    // earlier version, or years of updates, may have, in a second for a few hundred thousand.
    inline std::string fillKeplerTableSql(int first, int count, double epoch = 1.7e9)
    {
        const std::string e = std::to_string(epoch);
        return "WITH RECURSIVE n(v) AS (SELECT " + std::to_string(first) + " UNION ALL SELECT v + 1 FROM n WHERE v < " +
               std::to_string(first + count - 1) +
               ") INSERT INTO kepler SELECT v || '_' || " + e + ", v, 999, 'SAT ' || v, '2010-001A', " + e +
               ", 98.7, 120.5, 0.0012, 120.25, 240.75, 14.2, 0.00000123, 0, 0.00012345, 10000 FROM n;";
    }
} // namespace test_support
