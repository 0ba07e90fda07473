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
} // namespace test_support
