#pragma once

// Handlers made while a WithoutSavedSettings lives neither restore nor save settings in the
// user database, so what other tests saved does not change them.

#include "db/db_handler.h"

#include <memory>

namespace test_ui
{
    struct WithoutSavedSettings
    {
        std::shared_ptr<corvane::DBHandler> saved = corvane::db;
        WithoutSavedSettings() { corvane::db.reset(); }
        ~WithoutSavedSettings() { corvane::db = saved; }
    };
} // namespace test_ui
