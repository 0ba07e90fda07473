#pragma once

// Another program (Python's sqlite3 module) holding a database file for writing, so that a
// store of the program under test waits for it for as long as a test needs.

#include "support/files.h"
#include "support/processes.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace test_support
{
    // Holds the database `path` for writing from when it is made (once holds() is true) until
    // release(), or a minute at most.
    class DatabaseHolder
    {
        std::string path;
        std::thread holding;

    public:
        explicit DatabaseHolder(const std::string &database) : path(database)
        {
            std::filesystem::remove(path + ".held");
            std::filesystem::remove(path + ".release");
            holding = std::thread([this] {
                runProgram({"/usr/bin/python3", "-c",
                            "import os, sqlite3, sys, time\n"
                            "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                            "db.execute('BEGIN IMMEDIATE')\n"
                            "open(sys.argv[1] + '.held', 'w').close()\n"
                            "end = time.time() + 60\n"
                            "while not os.path.exists(sys.argv[1] + '.release') and time.time() < end:\n"
                            "    time.sleep(0.02)\n"
                            "db.execute('ROLLBACK')\n",
                            path});
            });
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!holds() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        bool holds() const { return std::filesystem::exists(path + ".held"); }
        void release()
        {
            if (holding.joinable())
            {
                writeFile(path + ".release", "");
                holding.join();
            }
        }
        ~DatabaseHolder() { release(); }
        DatabaseHolder(const DatabaseHolder &) = delete;
        DatabaseHolder &operator=(const DatabaseHolder &) = delete;
    };
} // namespace test_support
