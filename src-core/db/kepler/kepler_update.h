#pragma once

#include <cstdint>
#include <string>

namespace corvane
{
    // What start-up schedules for automatic element updates.
    struct KeplerAutoUpdatePlan
    {
        int64_t interval = 604800;   // seconds between periodic updates
        bool periodic = false;       // the interval name is a known periodic one
        bool register_handler = false;
        // The one update right after start-up (a task that does not repeat).
        bool startup_task = false;
        int64_t startup_last_run = 0;
        // The periodic task and the time it counts from.
        bool periodic_task = false;
        int64_t periodic_last_run = 0;
    };

    // interval_name: "Never", "4 hours", "1 day", "3 days", "7 days" or "14 days" (any
    // other text is logged and treated like "Never"); last_update: UNIX seconds of the last
    // completed update (0 = never); table_rows: rows of the element table (<= 0 when empty
    // or unreadable); update_on_init: whether start-up brings the elements up to date.
    KeplerAutoUpdatePlan planKeplerAutoUpdate(const std::string &interval_name, int64_t last_update, int64_t now,
                                              int table_rows, bool update_on_init);

    // Interval of the start-up task: far enough that it never falls due a second time.
    constexpr int64_t ONE_SHOT_TASK_INTERVAL = 100LL * 365 * 86400;
} // namespace corvane
