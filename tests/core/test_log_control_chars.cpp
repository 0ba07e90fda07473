#include "core/logger.h"

#include <gtest/gtest.h>

#include <string>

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
