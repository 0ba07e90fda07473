/*
 * Wraps one prepared SQLite statement in an object that finalizes it, and adds a helper for fixed
 * SQL text. Callers construct a Statement, check ok(), bind values, step, and read columns while a
 * row is current.
 */
#pragma once

// Small RAII layer over SQLite prepared statements: every value reaches SQL through a
// bound parameter, never through the statement text.

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace corvane::sql
{
    class Statement
    {
    private:
        sqlite3_stmt *stmt = nullptr;

    public:
        Statement(sqlite3 *db, const std::string &text)
        {
            // The length includes the terminating zero, which spares SQLite a copy. Blank text
            // compiles to no statement, so ok() is false then too.
            if (sqlite3_prepare_v2(db, text.c_str(), (int)text.size() + 1, &stmt, nullptr) != SQLITE_OK)
            {
                sqlite3_finalize(stmt);
                stmt = nullptr;
            }
        }
        ~Statement() { sqlite3_finalize(stmt); }
        Statement(const Statement &) = delete;
        Statement &operator=(const Statement &) = delete;

        bool ok() const { return stmt != nullptr; }

        // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the text, so v may be a
        // temporary.
        bool bind(int index, const std::string &v) { return sqlite3_bind_text(stmt, index, v.data(), (int)v.size(), SQLITE_TRANSIENT) == SQLITE_OK; }
        bool bind(int index, double v) { return sqlite3_bind_double(stmt, index, v) == SQLITE_OK; }
        bool bind(int index, int64_t v) { return sqlite3_bind_int64(stmt, index, v) == SQLITE_OK; }
        // Without this overload an int argument would be ambiguous between double and int64_t.
        bool bind(int index, int v) { return sqlite3_bind_int64(stmt, index, v) == SQLITE_OK; }

        // SQLITE_ROW, SQLITE_DONE or an error code.
        int step() { return sqlite3_step(stmt); }
        // Clearing sets the parameters to NULL, so bind them again before the next step.
        bool reset() { return sqlite3_reset(stmt) == SQLITE_OK && sqlite3_clear_bindings(stmt) == SQLITE_OK; }

        std::string column_text(int col)
        {
            // Fetched before the byte count, since this call may convert the value. NULL reads as
            // empty text; column_is_null() tells them apart.
            const unsigned char *t = sqlite3_column_text(stmt, col);
            return t ? std::string((const char *)t, sqlite3_column_bytes(stmt, col)) : std::string();
        }
        double column_double(int col) { return sqlite3_column_double(stmt, col); }
        int column_int(int col) { return sqlite3_column_int(stmt, col); }
        int64_t column_int64(int col) { return sqlite3_column_int64(stmt, col); }
        bool column_is_null(int col) { return sqlite3_column_type(stmt, col) == SQLITE_NULL; }
    };

    // Runs fixed statement text (schema, transaction control). err receives SQLite's message.
    inline bool exec(sqlite3 *db, const char *text, std::string *err = nullptr)
    {
        char *msg = nullptr;
        int rc = sqlite3_exec(db, text, nullptr, nullptr, &msg);
        if (rc != SQLITE_OK && err)
            *err = msg ? msg : sqlite3_errmsg(db);
        // SQLite allocated the message, so it is freed after the copy.
        sqlite3_free(msg);
        return rc == SQLITE_OK;
    }
} // namespace corvane::sql
