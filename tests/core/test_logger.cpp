#include "core/corvane.h"
#include "core/logger.h"

#include "support/files.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <unistd.h>

namespace
{
    struct CollectingSink : slog::LoggerSink
    {
        std::vector<slog::LogMsg> got;
        void receive(slog::LogMsg msg) override
        {
            if (msg.level >= level)
                got.push_back(msg);
        }
        bool has(const std::string &text) const
        {
            for (auto &m : got)
                if (m.text == text)
                    return true;
            return false;
        }
    };
} // namespace

// The start-up backlog is process-wide and ends for good once, so each of these runs in a
// freshly started copy of the test program.
class LoggerBacklog : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LoggerBacklog, LateSinksGetEverythingHeldUntilStartUpEnds)
{
    EXPECT_EXIT(
        {
            logger->set_level(slog::LOG_WARN);
            logger->debug("early debug %d", 1);
            logger->warn("early warning");
            logger->set_level(slog::LOG_TRACE);

            auto late = std::make_shared<CollectingSink>();
            late->level = slog::LOG_INFO; // the sink's own level applies to the replay
            logger->add_sink(late);
            bool replay_ok = !late->has("early debug 1") && late->has("early warning");

            auto file_like = std::make_shared<CollectingSink>();
            logger->add_sink(file_like);
            replay_ok = replay_ok && file_like->has("early debug 1") && file_like->has("early warning");

            completeLoggerInit();
            auto after = std::make_shared<CollectingSink>();
            logger->add_sink(after);
            logger->info("later");
            bool after_ok = after->got.size() == 1 && after->has("later");
            std::exit(replay_ok && after_ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LoggerBacklog, TheThousandAndFirstMessageEndsTheBacklog)
{
    EXPECT_EXIT(
        {
            // initLogger held nothing; start from an empty backlog of our own messages.
            for (int i = 0; i < 1000; i++)
                logger->trace("held %d", i);
            auto full = std::make_shared<CollectingSink>();
            logger->add_sink(full);
            bool held_all = full->got.size() >= 1000 && full->has("held 999");

            logger->trace("one too many");
            bool dispatched = full->has("one too many");
            auto late = std::make_shared<CollectingSink>();
            logger->add_sink(late);
            bool nothing_old = late->got.empty();
            std::exit(held_all && dispatched && nothing_old ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Library code may log before a program started its logger (a benchmark that runs one case
// alone, a tool): the program runs on, what it logged waits in the start-up backlog for the
// console, and a flood of it is dropped rather than held without bound.
TEST(LoggerBeforeStart, LoggingBeforeTheStartIsHeldOrDroppedNeverACrash)
{
    struct Case
    {
        int extra_messages;
        bool held;
    };
    for (const Case &c : {Case{0, true}, Case{1000, false}})
    {
        SCOPED_TRACE(c.extra_messages);
        test_support::ProgramResult run = test_support::runProgram({TESSARY_LOG_BEFORE_START, std::to_string(c.extra_messages)});
        ASSERT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("logged after the start"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("NORAD #26900 is GEO!") != std::string::npos, c.held) << run.output;
        EXPECT_EQ(run.output.find("logged before the start") != std::string::npos, c.held) << run.output;
        EXPECT_EQ(run.output.find("extra message"), std::string::npos) << run.output;
    }
}

TEST(LoggerSinks, LinesHaveTheStampTheLevelLetterAndTheWholeText)
{
    CollectingSink sink;
    int prefix = 0;
    std::string plain = sink.format_log({"hello", slog::LOG_INFO}, false, &prefix);
    EXPECT_TRUE(std::regex_match(plain, std::regex(R"(\[\d\d:\d\d:\d\d - \d\d/\d\d/\d{4}\] \(I\) hello\n)"))) << plain;
    EXPECT_EQ(prefix, 24);
    std::string coloured = sink.format_log({"boom", slog::LOG_CRIT}, true);
    EXPECT_NE(coloured.find("\033[1m\033[41m(C) boom\033[m\n"), std::string::npos);

    // Texts of 1024 characters and more arrive whole, and a format argument is never
    // read as a format: "%s" in a path stays "%s".
    std::string long_text(1500, 'x');
    auto capture = std::make_shared<CollectingSink>();
    logger->add_sink(capture);
    logger->info("%s", long_text.c_str());
    logger->info("path: %s", "/tmp/100%s/%n");
    logger->del_sink(capture);
    EXPECT_TRUE(capture->has(long_text));
    EXPECT_TRUE(capture->has("path: /tmp/100%s/%n"));
    std::string line = sink.format_log({long_text, slog::LOG_INFO}, false);
    EXPECT_EQ(line.size(), 24 + 4 + 1500 + 1u);
    EXPECT_EQ(line.back(), '\n');
}

TEST(LoggerSinks, DuplicateSinksAndLevels)
{
    completeLoggerInit(); // no replay of what other tests logged
    auto sink = std::make_shared<CollectingSink>();
    slog::Logger own;
    own.add_sink(sink);
    own.add_sink(sink);
    own.info("twice");
    own.del_sink(sink);
    own.info("once");
    own.set_level(slog::LOG_ERROR);
    own.warn("filtered by the logger");
    own.del_sink(std::make_shared<CollectingSink>()); // not in the list: nothing happens
    own.error("kept");
    std::vector<std::string> texts;
    for (auto &m : sink->got)
        texts.push_back(m.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"twice", "twice", "once", "kept"}));
}

TEST(LoggerSinks, FilesOfTheSameSecondGetNumberedNames)
{
    test_support::TempDir dir;
    std::string base = dir.path + "/tessary-20250301T101010";
    slog::FileSink a(base), b(base), c(base);
    EXPECT_EQ(a.path, base + ".log");
    EXPECT_EQ(b.path, base + "-1.log");
    EXPECT_EQ(c.path, base + "-2.log");
    a.receive({"written", slog::LOG_DEBUG});
    std::string text = test_support::readFile(a.path);
    EXPECT_NE(text.find("(D) written\n"), std::string::npos);

    slog::FileSink nowhere(dir.path + "/missing/dir/x");
    EXPECT_TRUE(nowhere.path.empty());
    nowhere.receive({"dropped silently", slog::LOG_INFO});
}

// A link at a log file's name, even one leading nowhere, is never written through: the sink
// takes the next number, and what the link names is not created.
TEST(LoggerSinks, ALinkAtTheNameIsNotFollowed)
{
    test_support::TempDir dir;
    const std::string base = dir.path + "/tessary-20250301T101010";
    const std::string target = dir.path + "/elsewhere";
    ASSERT_EQ(::symlink(target.c_str(), (base + ".log").c_str()), 0);
    slog::FileSink sink(base);
    EXPECT_EQ(sink.path, base + "-1.log");
    sink.receive({"written", slog::LOG_INFO});
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_NE(test_support::readFile(sink.path).find("written"), std::string::npos);
}

// Logging to a file where no file can be made says so and names the file, instead of
// going on without one in silence.
TEST(LoggerSinks, ALogFileThatCannotBeOpenedIsReported)
{
    std::string saved = corvane::user_path;
    corvane::user_path = "/proc"; // a folder where not even root may create a file
    test_support::LogCapture log;
    initFileSink();
    corvane::user_path = saved;
    EXPECT_EQ(log.count("Could not open a log file: /proc/tessary-", slog::LOG_ERROR), 1) << log.all();
    EXPECT_FALSE(file_sink && file_sink->path.rfind("/proc/", 0) == 0);
}

TEST(LogPruning, KeepsTheLastThreeCalendarDays)
{
    struct Case
    {
        int y, m, d;
        int32_t threshold;
    } cases[] = {
        {2025, 3, 10, 20250308},
        {2025, 3, 1, 20250227},  // not 20250299: yesterday's log stays
        {2024, 3, 1, 20240228},  // leap year
        {2025, 1, 2, 20241231},
        {2025, 12, 31, 20251229},
    };
    for (auto &c : cases)
        EXPECT_EQ(slog::log_prune_threshold(c.y, c.m, c.d), c.threshold) << c.y << "-" << c.m << "-" << c.d;
}

TEST(LogPruning, OnlyOurOwnLogFileNamesQualify)
{
    struct Case
    {
        const char *name;
        bool own;
    } cases[] = {
        {"tessary-20250301T101010.log", true},
        {"tessary-20250301T101010-12.log", true},
        {"tessary-20250301T101010-.log", false},
        {"tessary-20250301-101010.log", false},
        {"tessary-2025030XT101010.log", false},
        {"tessary-20250301T101010.log.bak", false},
        {"notes-20200101-keep-this-file.txt", false},
        {"main.db", false},
        {"settings.json", false},
    };
    for (auto &c : cases)
        EXPECT_EQ(slog::is_own_log_file_name(c.name), c.own) << c.name;
}

namespace
{
    struct FormattingSink : slog::LoggerSink
    {
        void receive(slog::LogMsg) override {}
    };

    // The line without its time stamp and level letter.
    std::string textOf(const std::string &line, int prefix_length) { return line.substr(prefix_length + 4); }
} // namespace

// Outside text in a message cannot steer the terminal or the viewer of a log file.
TEST(LogLineText, ControlCharactersOfTheMessageAreShownAsSpaces)
{
    struct Case
    {
        std::string text, shown;
    } cases[] = {
        {"name \x1b]0;title\x07 set", "name  ]0;title  set"},
        {"\x1b[2J\x1b[Hcleared", " [2J [Hcleared"},
        {"real line\rfake line", "real line fake line"},
        {"bell\x07 del\x7f back\x08", "bell  del  back "},
        {"two\nlines\tand a tab", "two\nlines\tand a tab"},
        {"UTF-8 stays: \xc3\xa9t\xc3\xa9 \xe2\x82\xac", "UTF-8 stays: \xc3\xa9t\xc3\xa9 \xe2\x82\xac"},
        {std::string("cut at NUL\0rest", 15), "cut at NUL"},
    };
    FormattingSink sink;
    for (auto &c : cases)
    {
        int prefix = 0;
        std::string plain = sink.format_log({c.text, slog::LOG_WARN}, false, &prefix);
        EXPECT_EQ(textOf(plain, prefix), c.shown + "\n");

        // With colour the sink's own sequences frame the text, and they are the only ones.
        std::string coloured = sink.format_log({c.text, slog::LOG_WARN}, true, &prefix);
        std::string expected_tail = c.shown + "\x1b[m\n";
        ASSERT_GE(coloured.size(), expected_tail.size());
        EXPECT_EQ(coloured.substr(coloured.size() - expected_tail.size()), expected_tail);
        size_t escapes = 0;
        for (char ch : coloured)
            escapes += ch == '\x1b';
        EXPECT_EQ(escapes, 3u) << "colour, bold and reset only"; // warn is ESC[33m ESC[1m
    }
}
