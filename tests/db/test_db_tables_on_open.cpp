#include "core/logger.h"
#include "db/db_handler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
    struct ScratchDir
    {
        std::string path;
        ScratchDir()
        {
            std::string tmpl = (std::filesystem::temp_directory_path() / "tessary-db-XXXXXX").string();
            path = mkdtemp(tmpl.data());
        }
        ~ScratchDir() { std::filesystem::remove_all(path); }
    };

    struct WarningsAndErrors : slog::LoggerSink
    {
        std::mutex mtx;
        std::vector<std::string> lines;
        bool recording = false; // not the start-up backlog replayed when the sink is added
        void receive(slog::LogMsg msg) override
        {
            std::lock_guard<std::mutex> lock(mtx);
            if (recording && msg.level >= slog::LOG_WARN)
                lines.push_back(msg.text);
        }
    };
} // namespace

// Start-up reads the user's language from a database whose table handlers are not set up
// yet; on a fresh file that is an ordinary miss, and values written then are kept.
TEST(DBHandlerOwnTables, KeyValuesWorkBeforeTheHandlersAreSetUp)
{
    ScratchDir dir;
    auto log = std::make_shared<WarningsAndErrors>();
    logger->add_sink(log);
    {
        std::lock_guard<std::mutex> lock(log->mtx);
        log->recording = true;
    }
    {
        corvane::DBHandler db(dir.path + "/main.db");
        EXPECT_EQ(db.get_user("language", "default"), "default");
        EXPECT_EQ(db.get_meta("kepler_last_updated", "0"), "0");
        db.set_user("language", "fr");
        EXPECT_EQ(db.get_user("language", ""), "fr");
        db.init();
        EXPECT_EQ(db.get_user("language", ""), "fr");
    }
    {
        corvane::DBHandler reopened(dir.path + "/main.db");
        EXPECT_EQ(reopened.get_user("language", ""), "fr");
    }
    logger->del_sink(log);
    EXPECT_TRUE(log->lines.empty()) << log->lines.front();
}
