/*
 * Runs DBHandler against real SQLite files, each test in its own temporary directory. It covers
 * opening and its error messages, the user and meta key-value tables, and transactions. The
 * constructor opens the file and makes the key-value tables usable, and init() follows it for the
 * rest of the set-up. Values are mostly read back through the same handler, while the persistence
 * tests close it and open a second one on the same path. An open transaction belongs to one thread
 * and holds back the others until it is committed or rolled back.
 */
#include "db/db_handler.h"
#include "core/exception.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <sys/stat.h>
#include <filesystem>
#include <thread>

using corvane::DBHandler;
using test_support::TempDir;

TEST(DBHandler, CreatesMissingParentDirectoriesAndFile)
{
    TempDir dir;
    // None of the three folders exists. SQLite creates a missing file but not its folders, so the
    // handler has to.
    std::string path = dir.file("a/b/c/main.db");
    {
        DBHandler db(path);
        db.init();
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

TEST(DBHandler, UnopenablePathThrows)
{
    TempDir dir;
    // A directory where the file should be cannot be opened as a database.
    std::filesystem::create_directories(dir.file("main.db"));
    try
    {
        DBHandler db(dir.file("main.db"));
        db.init();
        // Reached only if nothing was thrown; without it the test would pass in that case.
        FAIL() << "no exception";
    }
    catch (corvane::corvane_exception_t &e)
    {
        EXPECT_NE(std::string(e.what()).find("Couldn't open SQLite database! "), std::string::npos);
    }
}

// A database SQLite cannot open is named with what stands at its name: SQLite's reason alone
// ("unable to open database file") says neither.
TEST(DBHandler, AnUnopenableDatabaseIsNamedWithWhatIsThere)
{
    TempDir dir;
    // make() puts the obstacle at the database's path, and there is the remark the message must
    // contain for it. The dangling link points into a folder that does not exist, so SQLite cannot
    // create its target either.
    struct Case
    {
        const char *what;
        std::function<void(const std::string &)> make;
        const char *there;
    } cases[] = {
        {"a folder", [](const std::string &p) { std::filesystem::create_directories(p); }, " (it is a folder)"},
        {"a dangling link", [&](const std::string &p) { std::filesystem::create_symlink(dir.file("gone/x.db"), p); }, " (it is a link that leads nowhere)"},
        {"a loop of links", [](const std::string &p) { std::filesystem::create_symlink(p, p); }, " (it is a loop of links)"},
        {"a named pipe", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, " (it is a named pipe)"},
    };
    int n = 0;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder (db0, db1 and so on), so one obstacle never stands in the
        // way of the next.
        const std::string path = dir.file("db" + std::to_string(n++) + "/main.db");
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        c.make(path);
        try
        {
            // The constructor alone must throw; init() is not called here.
            DBHandler db(path);
            FAIL() << "no exception";
        }
        catch (corvane::corvane_exception_t &e)
        {
            const std::string message = e.what();
            // rfind with position 0 can match only at the start, so this checks that the message
            // begins with the text and the full path.
            EXPECT_EQ(message.rfind("Couldn't open SQLite database! " + path + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.there), std::string::npos) << message;
        }
    }
}

// A file that is not a database: the error names the file and gives SQLite's reason.
TEST(DBHandler, AFileThatIsNotADatabaseIsReportedWithSQLitesReason)
{
    TempDir dir;
    std::string path = dir.file("main.db");
    // SQLite does not look at the header while opening, so this file opens without error. The
    // failure comes with the first statement, which is why the expected message speaks of the meta
    // table.
    test_support::writeFile(path, std::string(4096, 'x'));
    try
    {
        DBHandler db(path);
        FAIL() << "no exception";
    }
    catch (corvane::corvane_exception_t &e)
    {
        std::string message = e.what();
        EXPECT_EQ(message.rfind("Failed creating meta table! " + path + ": file is not a database", 0), 0u) << message;
    }
}

TEST(DBHandler, KeyValuesSurviveReopenAndStayOneRowPerKey)
{
    TempDir dir;
    std::string path = dir.file("main.db");
    // The quotes would end an SQL string early if values were pasted into the statement. The empty
    // value must stay distinct from a key that was never written.
    const std::pair<std::string, std::string> values[] = {
        {"language", "fr"},
        {"quote", "it's"},
        {"injection", "x'); DROP TABLE user; --"},
        {"unicode", "Ünïcødé ✓"},
        {"empty", ""},
    };
    {
        DBHandler db(path);
        db.init();
        for (auto &[k, v] : values)
        {
            db.set_user(k, "first");
            // The second write to a key must replace the first. The "m" added to the meta value
            // shows that the same key in the two tables does not collide.
            db.set_user(k, v);
            db.set_meta(k, v + "m");
        }
        db.set_user("it's a key", "keyed");
    }
    DBHandler db(path);
    db.init();
    for (auto &[k, v] : values)
    {
        // A missing row would give "def", so the empty value has to come back as an empty string.
        EXPECT_EQ(db.get_user(k, "def"), v) << k;
        EXPECT_EQ(db.get_meta(k, "def"), v + "m") << k;
    }
    EXPECT_EQ(db.get_user("it's a key", "def"), "keyed");
    EXPECT_EQ(db.get_user("never written", "the default"), "the default");
    EXPECT_EQ(db.get_meta("never written", ""), "");
    // Five keys written twice plus the quoted key make 6 rows; if each write added a row there
    // would be 11.
    EXPECT_EQ(db.get_table_size("user"), (int)std::size(values) + 1);
    EXPECT_EQ(db.get_table_size("meta"), (int)std::size(values));
}

TEST(DBHandler, UserJson)
{
    TempDir dir;
    DBHandler db(dir.file("main.db"));
    db.init();
    nlohmann::json def = {{"a", 1}};
    EXPECT_EQ(db.get_user_json("missing", def), def);

    nlohmann::json v = {{"name", "Météo"}, {"list", {1, 2.5, "x"}}, {"nested", {{"k", nullptr}}}};
    db.set_user_json("panel", v);
    EXPECT_EQ(db.get_user_json("panel", def), v);
    // Stored compact, UTF-8 kept as is.
    EXPECT_EQ(db.get_user("panel", ""), v.dump());
    // No key or value here contains a space, so a space could only come from formatting.
    EXPECT_EQ(db.get_user("panel", "").find(' '), std::string::npos);

    // Text that does not parse gives the default, and reading it leaves the stored text as it was.
    db.set_user("broken", "{not json");
    EXPECT_EQ(db.get_user_json("broken", def), def);
    EXPECT_EQ(db.get_user("broken", ""), "{not json");
}

TEST(DBHandler, TableSize)
{
    TempDir dir;
    DBHandler db(dir.file("main.db"));
    db.init();
    EXPECT_EQ(db.get_table_size("user"), 0);
    // A table that does not exist gives -1, which keeps it apart from an empty one with 0.
    EXPECT_EQ(db.get_table_size("no_such_table"), -1);
    EXPECT_EQ(db.get_table_size("user; DROP TABLE meta"), -1);
    // Also shows that the name passed above was not run as SQL: meta still exists.
    EXPECT_EQ(db.get_table_size("meta"), 0);
}

TEST(DBHandler, TransactionCommitsAndRollsBack)
{
    TempDir dir;
    DBHandler db(dir.file("main.db"));
    db.init();

    db.tr_begin();
    db.set_meta("a", "1");
    db.tr_begin(); // does not nest: logged, the open transaction goes on
    db.set_meta("b", "2");
    // One tr_end() closes the transaction although tr_begin() was called twice, since no depth is
    // counted.
    db.tr_end();
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(db.get_meta("a", ""), "1");
    EXPECT_EQ(db.get_meta("b", ""), "2");

    db.tr_begin();
    db.set_meta("c", "3");
    db.tr_rollback();
    EXPECT_EQ(db.get_meta("c", "none"), "none");

    db.tr_end(); // nothing open: logged only
    // The stray tr_end() must leave the handler usable, so this write has to go through.
    db.set_meta("d", "4");
    EXPECT_EQ(db.get_meta("d", ""), "4");
}

TEST(DBHandler, OtherThreadsWaitForAnOpenTransaction)
{
    TempDir dir;
    DBHandler db(dir.file("main.db"));
    db.init();

    db.tr_begin();
    db.set_meta("batch", "half");
    std::atomic<bool> reader_done{false};
    std::string seen;
    // The reader should block inside get_meta() until tr_end(). Its result is a plain string, so
    // it is looked at only after join().
    std::thread reader([&]
                       {
        seen = db.get_meta("batch", "none");
        reader_done = true; });
    // Gives the reader time to start and reach the block. On a slow machine that starts it later
    // the next check still holds, so the delay cannot cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(reader_done.load()) << "a reader must not see an unfinished batch";
    db.set_meta("batch", "whole");
    db.tr_end();
    reader.join();
    // "half" would mean that the reader saw the value from the middle of the batch.
    EXPECT_EQ(seen, "whole");
}

TEST(DBHandler, ScopedTransactionRollsBackWhenLeftEarly)
{
    TempDir dir;
    DBHandler db(dir.file("main.db"));
    db.init();
    try
    {
        corvane::ScopedTransaction t(db);
        db.set_meta("half", "written");
        // The exception leaves the scope before any commit(), so the destructor of t has to roll
        // back.
        throw std::runtime_error("a failure in the middle of a batch");
    }
    catch (std::runtime_error &)
    {
    }
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(db.get_meta("half", "none"), "none");

    {
        corvane::ScopedTransaction outer(db);
        db.set_meta("a", "1");
        {
            corvane::ScopedTransaction inner(db); // joins the outer one
            db.set_meta("b", "2");
            inner.commit();
        }
        // The inner commit() and destructor must not end the transaction; only the outer commit()
        // does.
        EXPECT_TRUE(db.in_transaction());
        outer.commit();
    }
    EXPECT_FALSE(db.in_transaction());
    EXPECT_EQ(db.get_meta("a", ""), "1");
    EXPECT_EQ(db.get_meta("b", ""), "2");

    // Another thread is not blocked once the scope is gone.
    std::string seen;
    // If the scope had kept its hold on the database, this thread would wait and join() would
    // never return.
    std::thread other([&] { seen = db.get_meta("a", ""); });
    other.join();
    EXPECT_EQ(seen, "1");
}

// Start-up reads the user's language from a database whose table handlers are not set up
// yet; on a fresh file that is an ordinary miss, and values written then are kept.
TEST(DBHandlerOwnTables, KeyValuesWorkBeforeTheHandlersAreSetUp)
{
    TempDir dir;
    test_support::LogCapture log;
    {
        DBHandler db(dir.file("main.db"));
        EXPECT_EQ(db.get_user("language", "default"), "default");
        EXPECT_EQ(db.get_meta("kepler_last_updated", "0"), "0");
        db.set_user("language", "fr");
        EXPECT_EQ(db.get_user("language", ""), "fr");
        // init() comes after the first write here, so it must keep the rows already in the table.
        db.init();
        EXPECT_EQ(db.get_user("language", ""), "fr");
    }
    {
        DBHandler reopened(dir.file("main.db"));
        EXPECT_EQ(reopened.get_user("language", ""), "fr");
    }
    // The capture spans both openings, so neither may have logged a warning or anything more
    // serious.
    EXPECT_EQ(log.count("", slog::LOG_WARN) + log.count("", slog::LOG_ERROR) + log.count("", slog::LOG_CRIT), 0) << log.all();
}
