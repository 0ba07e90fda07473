#include "db/db_handler.h"

#include "core/exception.h"
#include "core/logger.h"
#include "db/sql_statement.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>

#include <sys/stat.h>

namespace corvane
{
    std::shared_ptr<DBHandler> db;

    namespace
    {
        // Table names never come from outside: only these may be counted.
        const char *const KNOWN_TABLES[] = {"meta", "user", "kepler", "iers", "leap_seconds"};

        // Another process (a second instance, a backup, the sqlite3 shell) may hold the file
        // for a few seconds; a batch waits that long rather than fail.
        constexpr int BUSY_TIMEOUT_MS = 10000;

        // What stands at a database's name when it is no file SQLite can open, in words
        // ("a folder"), or "" for a file or nothing: SQLite's own reason ("unable to open
        // database file") says neither.
        std::string whatStandsAt(const std::string &path)
        {
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0)
                return "";
            if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0)
                return errno == ELOOP ? "a loop of links" : "a link that leads nowhere";
            if (S_ISDIR(st.st_mode))
                return "a folder";
            if (S_ISFIFO(st.st_mode))
                return "a named pipe";
            if (S_ISSOCK(st.st_mode))
                return "a socket";
            if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
                return "a device";
            return "";
        }

        // The stores shut-down may stop (StoppableStore).
        std::atomic<bool> stores_stopped{false};
        std::mutex stores_mtx; // what follows
        uint64_t next_store_id = 1;
        std::map<uint64_t, std::string> stores_in_progress;
    } // namespace

    StoppableStore::StoppableStore(std::string what)
    {
        std::lock_guard<std::mutex> lock(stores_mtx);
        id = next_store_id++;
        stores_in_progress.emplace(id, std::move(what));
    }

    StoppableStore::~StoppableStore()
    {
        std::lock_guard<std::mutex> lock(stores_mtx);
        stores_in_progress.erase(id);
    }

    bool StoppableStore::stopRequested() { return stores_stopped.load(); }
    void stopDatabaseStores() { stores_stopped = true; }
    void allowDatabaseStores() { stores_stopped = false; }

    std::vector<std::string> databaseStoresInProgress()
    {
        std::lock_guard<std::mutex> lock(stores_mtx);
        std::vector<std::string> result;
        for (auto &[id, what] : stores_in_progress)
            result.push_back(what);
        return result;
    }

    int DBHandler::onBusy(void *handler, int calls)
    {
        // SQLite counts the calls of one wait from 0; the connection runs one statement at a
        // time, so the start of the wait belongs to this thread's statement.
        thread_local std::chrono::steady_clock::time_point waiting_since;
        const auto now = std::chrono::steady_clock::now();
        if (calls == 0)
            waiting_since = now;
        if (StoppableStore::stopRequested())
            return 0;
        const auto limit = std::chrono::milliseconds(static_cast<DBHandler *>(handler)->busy_timeout_ms.load());
        if (now - waiting_since >= limit)
            return 0;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(10), limit - (now - waiting_since)));
        return 1;
    }

    DBHandler::DBHandler(std::string path) : busy_timeout_ms(BUSY_TIMEOUT_MS)
    {
        std::filesystem::path p(path);
        std::error_code ec;
        if (p.has_parent_path() && !std::filesystem::exists(p.parent_path(), ec))
            std::filesystem::create_directories(p.parent_path(), ec);

        if (sqlite3_open(path.c_str(), &sqlite_db) != SQLITE_OK)
        {
            std::string err = sqlite_db ? sqlite3_errmsg(sqlite_db) : "out of memory";
            sqlite3_close(sqlite_db);
            sqlite_db = nullptr;
            const std::string there = whatStandsAt(path);
            throw TESSARY_ERROR("Couldn't open SQLite database! " + path + ": " + err + (there.empty() ? "" : " (it is " + there + ")"));
        }

        logger->info("Opened SQLite Database!");
        sqlite3_busy_handler(sqlite_db, &DBHandler::onBusy, this);

        // The key/value tables exist from the moment the connection does: start-up reads
        // the user's language before the table handlers are set up.
        const char *own_tables[][2] = {
            {"CREATE TABLE IF NOT EXISTS meta(id TEXT PRIMARY KEY NOT NULL,val TEXT NOT NULL);", "Failed creating meta table!"},
            {"CREATE TABLE IF NOT EXISTS user(id TEXT PRIMARY KEY NOT NULL,val TEXT NOT NULL);", "Failed creating user table!"},
        };
        for (auto &[statement, failure] : own_tables)
        {
            std::string err;
            if (!sql::exec(sqlite_db, statement, &err))
            {
                // SQLite's reason ("database is locked", "file is not a database") tells
                // the user what to do about the file.
                sqlite3_close(sqlite_db);
                sqlite_db = nullptr;
                throw TESSARY_ERROR(std::string(failure) + " " + path + ": " + err);
            }
        }
    }

    DBHandler::~DBHandler()
    {
        if (sqlite_db != nullptr && sqlite3_close(sqlite_db) != SQLITE_OK)
            logger->error("Error closing SQLite database!");
        sqlite_db = nullptr;
    }

    void DBHandler::set_busy_timeout(int milliseconds) { busy_timeout_ms = milliseconds; }

    void DBHandler::init()
    {
        logger->info("Setting up database...");
        for (auto &handler : handlers)
            handler->init();
    }

    bool DBHandler::in_transaction()
    {
        return transaction_owner.load() == std::this_thread::get_id();
    }

    bool DBHandler::tr_begin()
    {
        if (in_transaction())
        {
            // Transactions do not nest: SQLite refuses the second BEGIN and the open one goes on.
            auto lock = lock_connection();
            std::string err;
            if (!sql::exec(sqlite_db, "BEGIN;", &err))
                logger->error("Error running BEGIN on DB %s", err.c_str());
            return true; // the open transaction goes on
        }

        connection_mtx.lock(); // held until tr_end()/tr_rollback()
        std::string err;
        // IMMEDIATE takes the write lock now, waiting (the busy timeout) for another
        // process that holds it, so no statement of the batch fails on it half-way.
        if (!sql::exec(sqlite_db, "BEGIN IMMEDIATE;", &err))
        {
            // A wait for another program's lock that the exit cut short is no error: the
            // store says it was stopped.
            if (!StoppableStore::stopRequested())
                logger->error("Error running BEGIN on DB %s", err.c_str());
            connection_mtx.unlock();
            return false;
        }
        transaction_owner = std::this_thread::get_id();
        return true;
    }

    bool DBHandler::tr_end()
    {
        if (!in_transaction())
        {
            // Never commit a transaction another thread is still filling.
            auto lock = lock_connection();
            std::string err;
            if (sqlite3_get_autocommit(sqlite_db))
                logger->error("Error running END on DB %s", "cannot commit - no transaction is active");
            else
                logger->error("Error running END on DB %s", "the transaction belongs to another thread");
            return false;
        }

        std::string err;
        bool committed = sql::exec(sqlite_db, "END;", &err);
        if (!committed)
        {
            logger->error("Error running END on DB %s", err.c_str());
            // A transaction left open would swallow every later statement: drop it.
            if (!sqlite3_get_autocommit(sqlite_db))
                sql::exec(sqlite_db, "ROLLBACK;");
        }
        transaction_owner = std::thread::id();
        connection_mtx.unlock();
        return committed;
    }

    void DBHandler::tr_rollback()
    {
        if (!in_transaction())
        {
            logger->error("Error running ROLLBACK on DB %s", "no transaction of this thread is active");
            return;
        }
        std::string err;
        if (!sql::exec(sqlite_db, "ROLLBACK;", &err))
            logger->error("Error running ROLLBACK on DB %s", err.c_str());
        transaction_owner = std::thread::id();
        connection_mtx.unlock();
    }

    bool DBHandler::set_key_value(const char *table, const std::string &id, const std::string &val)
    {
        auto lock = lock_connection();
        std::string text = std::string("INSERT INTO ") + table + " (id, val) VALUES (?1, ?2) ON CONFLICT(id) DO UPDATE SET val=?2;";
        sql::Statement st(sqlite_db, text);
        if (!st.ok() || !st.bind(1, id) || !st.bind(2, val) || st.step() != SQLITE_DONE)
        {
            logger->error(std::string("Error setting value (%s = %s) in ") + table + " table! %s", id.c_str(), val.c_str(), sqlite3_errmsg(sqlite_db));
            return false;
        }
        return true;
    }

    bool DBHandler::get_key_value(const char *table, const std::string &id, std::string &out)
    {
        auto lock = lock_connection();
        sql::Statement st(sqlite_db, std::string("SELECT val from ") + table + " where id=?1");
        if (!st.ok() || !st.bind(1, id))
        {
            logger->warn("%s", sqlite3_errmsg(sqlite_db));
            return false;
        }
        if (st.step() != SQLITE_ROW)
            return false;
        out = st.column_text(0);
        return true;
    }

    void DBHandler::set_meta(std::string id, std::string val) { set_key_value("meta", id, val); }
    void DBHandler::set_user(std::string id, std::string val) { set_key_value("user", id, val); }

    std::string DBHandler::get_meta(std::string id, std::string def)
    {
        std::string out;
        return get_key_value("meta", id, out) ? out : def;
    }

    std::string DBHandler::get_user(std::string id, std::string def)
    {
        std::string out;
        return get_key_value("user", id, out) ? out : def;
    }

    std::string DBHandler::peek_user(const std::string &path, const std::string &id, const std::string &def)
    {
        sqlite3 *file = nullptr;
        std::string value = def;
        // Only a plain file: reading a named pipe there would wait for a writer forever.
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return value;
        // Read-only and never created: the file, if any, stays exactly as it was.
        if (sqlite3_open_v2(path.c_str(), &file, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        {
            sql::Statement st(file, "SELECT val from user where id=?1");
            if (st.ok() && st.bind(1, id) && st.step() == SQLITE_ROW)
                value = st.column_text(0);
        }
        sqlite3_close(file);
        return value;
    }

    void DBHandler::set_user_json(std::string id, nlohmann::json value)
    {
        set_user(id, value.dump());
    }

    nlohmann::json DBHandler::get_user_json(std::string id, nlohmann::json def)
    {
        std::string text = get_user(id, def.dump());
        try
        {
            return nlohmann::json::parse(text, nullptr, true, false);
        }
        catch (std::exception &)
        {
            logger->warn("Error parsing JSON from DB : %s", id.c_str());
            return def;
        }
    }

    int DBHandler::get_table_size(std::string table)
    {
        bool known = false;
        for (const char *t : KNOWN_TABLES)
            known |= table == t;
        if (!known)
        {
            logger->warn("Error getting table size! %s", ("no such table: " + table).c_str());
            return -1;
        }

        auto lock = lock_connection();
        sql::Statement st(sqlite_db, "SELECT count(*) from " + table);
        if (!st.ok())
        {
            logger->warn("Error getting table size! %s", sqlite3_errmsg(sqlite_db));
            return -1;
        }
        if (st.step() != SQLITE_ROW)
            return -1;
        return st.column_int(0);
    }
} // namespace corvane
