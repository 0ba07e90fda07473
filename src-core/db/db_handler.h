#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;

namespace corvane
{
    class DBHandler;

    // A set of tables kept in the user database, attached to the database before init().
    class DBHandlerBase
    {
    public:
        std::shared_ptr<DBHandler> db;

        explicit DBHandlerBase(std::shared_ptr<DBHandler> db) : db(db) {}
        virtual ~DBHandlerBase() = default;
        // Creates the handler's tables and starts its automatic updates.
        virtual void init() = 0;
    };

    // The per-user SQLite database ("main.db") with its meta and user key/value tables.
    //
    // One connection is shared by every thread. A transaction opened with tr_begin()
    // belongs to the calling thread until tr_end(): other threads' statements wait for it
    // instead of falling into it, so readers never see half of a batch.
    class DBHandler
    {
    public:
        sqlite3 *sqlite_db = nullptr;
        std::vector<std::shared_ptr<DBHandlerBase>> handlers;

    private:
        std::recursive_mutex connection_mtx;
        std::atomic<std::thread::id> transaction_owner{};
        std::atomic<int> busy_timeout_ms;

        // Waits in short slices, so that a store the exit stops is not held for the whole
        // timeout by another program's lock.
        static int onBusy(void *handler, int calls);

        bool set_key_value(const char *table, const std::string &id, const std::string &val);
        bool get_key_value(const char *table, const std::string &id, std::string &out);

    public:
        // Opens (or creates) the file and its "meta" and "user" tables; throws
        // corvane_exception_t when either fails.
        explicit DBHandler(std::string path);
        ~DBHandler();
        DBHandler(const DBHandler &) = delete;
        DBHandler &operator=(const DBHandler &) = delete;

        // Sets up the attached table handlers.
        void init();

        // How long a statement waits for another connection's lock before it fails with
        // "database is locked". Once stores are stopped (stopDatabaseStores) it fails at once.
        void set_busy_timeout(int milliseconds);

        // Whole-batch transactions; they do not nest. tr_end() commits, tr_rollback()
        // drops everything since tr_begin(). Both must be called by the thread that began.
        // tr_begin() is false when no transaction could be opened for this thread; tr_end()
        // is false when the commit failed (everything since tr_begin() is then dropped).
        bool tr_begin();
        bool tr_end();
        void tr_rollback();
        // True when the calling thread has a transaction open.
        bool in_transaction();

        void set_meta(std::string id, std::string val);
        std::string get_meta(std::string id, std::string def);
        void set_user(std::string id, std::string val);
        std::string get_user(std::string id, std::string def);
        // One value of the "user" table of the database file at `path`, read without creating
        // or changing anything there; `def` when the file, the table or the value is missing or
        // cannot be read.
        static std::string peek_user(const std::string &path, const std::string &id, const std::string &def);
        void set_user_json(std::string id, nlohmann::json value);
        nlohmann::json get_user_json(std::string id, nlohmann::json def);

        // Row count of one of the known tables, or -1 (unknown table or database error).
        int get_table_size(std::string table);

        // Serialises use of the connection with respect to other threads' transactions.
        // Table handlers hold it around each statement they prepare, step and finalise.
        std::unique_lock<std::recursive_mutex> lock_connection() { return std::unique_lock<std::recursive_mutex>(connection_mtx); }
    };

    // tr_begin() for a scope: commit() ends it, leaving the scope without commit() (an
    // early return, an exception) rolls it back, so the connection is never left locked.
    // Inside a transaction this thread already has open, it joins that one instead.
    class ScopedTransaction
    {
        DBHandler &db;
        bool open;

    public:
        explicit ScopedTransaction(DBHandler &db) : db(db), open(!db.in_transaction() && db.tr_begin()) {}
        ~ScopedTransaction()
        {
            if (open)
                db.tr_rollback();
        }
        ScopedTransaction(const ScopedTransaction &) = delete;
        ScopedTransaction &operator=(const ScopedTransaction &) = delete;
        // False when the commit failed and the batch was dropped.
        bool commit()
        {
            bool ok = !open || db.tr_end();
            open = false;
            return ok;
        }
        void rollback()
        {
            if (open)
                db.tr_rollback();
            open = false;
        }
    };

    // A long write into the database that shut-down waits for and may stop. While one lives,
    // the exit says what it waits for (`what`, e.g. "the element update, storing 1000 element
    // set(s) from ..."); on Ctrl-C or at a run's time limit the exit stops every store: the
    // writer sees stopRequested(), rolls its transaction back and says so, and a statement
    // waiting for another program's lock gives up. The database then holds what it held before.
    class StoppableStore
    {
        uint64_t id;

    public:
        explicit StoppableStore(std::string what);
        ~StoppableStore();
        StoppableStore(const StoppableStore &) = delete;
        StoppableStore &operator=(const StoppableStore &) = delete;

        static bool stopRequested();
    };

    // Stops every store under way and every later one, until allowDatabaseStores().
    void stopDatabaseStores();
    void allowDatabaseStores();
    // What the stores under way are doing, oldest first.
    std::vector<std::string> databaseStoresInProgress();

    extern std::shared_ptr<DBHandler> db;
} // namespace corvane
