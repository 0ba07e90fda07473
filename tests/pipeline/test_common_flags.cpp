// Free "--key value" options of the legacy commands turned into typed JSON parameters.

#include "pipeline/common_flags.h"
#include "pipeline/pipeline.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{
    nlohmann::json parse(const std::string &line, std::map<std::string, std::optional<std::type_index>> types = {})
    {
        std::vector<std::string> words;
        std::istringstream in(line);
        for (std::string w; in >> w;)
            words.push_back(w);
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        return parse_common_flags((int)argv.size(), argv.data(), types);
    }
} // namespace

TEST(CommonFlags, ValuesAreTypedByTheirText)
{
    struct Case
    {
        std::string line;
        nlohmann::json expected;
    };
    const std::vector<Case> cases = {
        {"", nullptr},
        {"just words here", nullptr},
        {"--dump", {{"dump", true}}},
        {"--fast --rate 2", {{"fast", true}, {"rate", 2}}},
        {"--rate 6e6", {{"rate", 6000000}}},
        {"--freq 137.5e6", {{"freq", 137500000}}},
        {"--gain 12.5", {{"gain", 12.5}}},
        {"--offset -200", {{"offset", -200}}},
        {"--id 0042", {{"id", 42}}},
        {"--name 1.2.3", {{"name", "1.2.3"}}},
        {"--name 0x10", {{"name", "0x10"}}},
        {"--name 1E5", {{"name", "1E5"}}},
        {"--name e", {{"name", "e"}}},
        {"--name -", {{"name", "-"}}},
        // A number only when the whole text is one: a date stays a date.
        {"--date 2024-05-01", {{"date", "2024-05-01"}}},
        {"--x 1e400", {{"x", "1e400"}}},
        // Whole, but beyond 64 bits: kept as a double rather than overflowed.
        {"--big 1e20", {{"big", 1e20}}},
        {"--flag false", {{"flag", false}}},
        {"--flag False", {{"flag", "False"}}},
        {"--a 1 word --b 2", {{"a", 1}, {"b", 2}}},
        {"-- value", {{"", "value"}}},
        {"--k 1 --k 2", {{"k", 2}}},
        {"--path /tmp/x.cf32", {{"path", "/tmp/x.cf32"}}},
    };
    for (const auto &c : cases)
    {
        nlohmann::json got = parse(c.line);
        EXPECT_EQ(got, c.expected) << c.line;
        if (c.expected.is_number_integer())
        {
            EXPECT_TRUE(got.is_number_integer()) << c.line;
        }
    }
    // Integers come out as integers, not as whole doubles.
    EXPECT_TRUE(parse("--rate 6e6")["rate"].is_number_integer());
    EXPECT_TRUE(parse("--big 1e20")["big"].is_number_float());
}

TEST(CommonFlags, DeclaredTextKeepsTheValueAsTyped)
{
    std::map<std::string, std::optional<std::type_index>> types = {{"source_id", std::type_index(typeid(std::string))},
                                                                   {"date", std::type_index(typeid(std::string))},
                                                                   {"gain", std::type_index(typeid(double))}};
    EXPECT_EQ(parse("--source_id true --date 2024-05-01 --gain 3 --id 0042", types),
              (nlohmann::json{{"source_id", "true"}, {"date", "2024-05-01"}, {"gain", 3}, {"id", 42}}));
    EXPECT_EQ(parse("--source_id 0042", types), (nlohmann::json{{"source_id", "0042"}}));
}

// Arguments are bytes (a Latin-1 file name): kept as given, and logging them cannot fail.
TEST(CommonFlags, BytesThatAreNotUtf8AreKept)
{
    std::string key = "--path", value = "/data/r\xe9" "cepteur.cf32";
    char *argv[] = {key.data(), value.data()};
    nlohmann::json params = parse_common_flags(2, argv);
    EXPECT_EQ(params["path"].get<std::string>(), value);
    EXPECT_NO_THROW(corvane::pipeline::logParameters(params));
}
