#pragma once

// The sqlite3 command-line shell as an outside reader of database files.

#include "support/processes.h"

#include <string>
#include <vector>

namespace test_support
{
    // What the shell writes (standard output and error together) for sql on the database file;
    // with busy_timeout_ms it waits that long for a lock held by another connection.
    inline std::string sqliteShell(const std::string &database, const std::string &sql, int busy_timeout_ms = 0)
    {
        std::vector<std::string> argv{"sqlite3", "-batch"};
        if (busy_timeout_ms > 0)
        {
            argv.push_back("-cmd");
            argv.push_back(".timeout " + std::to_string(busy_timeout_ms));
        }
        argv.push_back(database);
        argv.push_back(sql);
        return runProgram(argv).output;
    }
} // namespace test_support
