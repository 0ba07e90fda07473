// Free "--key value" options of the legacy commands turned into typed JSON parameters.

#include "pipeline/common_flags.h"
#include "pipeline/declared_values.h"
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
        // A number is made of "-", ".", the digits and a lower-case "e": an upper-case E, a
        // plus sign (leading or in the exponent) and an "x" make a text, as a file may be named.
        {"--name 1E5", {{"name", "1E5"}}},
        {"--name +5", {{"name", "+5"}}},
        {"--freq 1E8", {{"freq", "1E8"}}},
        {"--freq 1e+8", {{"freq", "1e+8"}}},
        {"--rate 1E6", {{"rate", "1E6"}}},
        {"--gain 2.5E-1", {{"gain", "2.5E-1"}}},
        {"--gain -2.5E+1", {{"gain", "-2.5E+1"}}},
        {"--gain +1E3", {{"gain", "+1E3"}}},
        {"--gain 1e-3", {{"gain", 0.001}}},
        {"--gain -2.5e1", {{"gain", -25}}},
        {"--name e", {{"name", "e"}}},
        {"--name -", {{"name", "-"}}},
        {"--name +", {{"name", "+"}}},
        {"--name .", {{"name", "."}}},
        {"--name 1e", {{"name", "1e"}}},
        {"--name 1E", {{"name", "1E"}}},
        {"--name e5", {{"name", "e5"}}},
        {"--name E5", {{"name", "E5"}}},
        {"--name 1e+", {{"name", "1e+"}}},
        {"--name 1e5e5", {{"name", "1e5e5"}}},
        {"--name 1e+-5", {{"name", "1e+-5"}}},
        {"--name +-5", {{"name", "+-5"}}},
        {"--name 1E5.5", {{"name", "1E5.5"}}},
        {"--name 0x1E", {{"name", "0x1E"}}},
        {"--name 1.2.3e4", {{"name", "1.2.3e4"}}},
        {"--name Infinity", {{"name", "Infinity"}}},
        // A number only when the whole text is one: a date stays a date.
        {"--date 2024-05-01", {{"date", "2024-05-01"}}},
        {"--x 1e400", {{"x", "1e400"}}},
        {"--x 1E+400", {{"x", "1E+400"}}},
        // Whole, but beyond 64 bits: kept as a double rather than overflowed.
        {"--big 1e20", {{"big", 1e20}}},
        {"--flag false", {{"flag", false}}},
        {"--flag False", {{"flag", "False"}}},
        {"--a 1 word --b 2", {{"a", 1}, {"b", 2}}},
        {"-- value", {{"", "value"}}},
        {"--k 1 --k 2", {{"k", 2}}},
        {"--path /tmp/x.cf32", {{"path", "/tmp/x.cf32"}}},
        // A value joined by "=" is the option's, typed as one given after a space.
        {"--timeout=5 --fast", {{"timeout", 5}, {"fast", true}}},
        {"--name=a=b --rate=6e6 --flag=false", {{"name", "a=b"}, {"rate", 6000000}, {"flag", false}}},
        {"--empty= --next 1", {{"empty", ""}, {"next", 1}}},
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

// Options declared a text or a number keep that kind whatever their text looks like; a
// number's text that is no decimal number is left as text for the option's reader to refuse.
TEST(CommonFlags, DeclaredKindsDecideHowTheValueIsRead)
{
    const std::map<std::string, std::optional<std::type_index>> types = {{"addr", std::type_index(typeid(std::string))},
                                                                         {"rate", std::type_index(typeid(double))}};
    struct Case
    {
        std::string line;
        nlohmann::json expected;
    };
    const std::vector<Case> cases = {
        {"--addr 127.1", {{"addr", "127.1"}}},
        {"--addr 007", {{"addr", "007"}}},
        {"--addr true", {{"addr", "true"}}},
        {"--addr 1e3", {{"addr", "1e3"}}},
        {"--addr \"x\"", {{"addr", "x"}}},
        {"--rate 007", {{"rate", 7}}},
        {"--rate +5", {{"rate", 5}}},
        {"--rate .5", {{"rate", 0.5}}},
        // Whole, so an integer, as an undeclared number is.
        {"--rate 5.", {{"rate", 5}}},
        {"--rate 2.0", {{"rate", 2}}},
        {"--rate 1.0e6", {{"rate", 1000000}}},
        {"--rate 2.5", {{"rate", 2.5}}},
        {"--rate 6e6", {{"rate", 6000000}}},
        {"--rate 1E6", {{"rate", 1000000}}},
        {"--rate 1e+8", {{"rate", 100000000}}},
        {"--rate 2.5E-1", {{"rate", 0.25}}},
        {"--rate 1e", {{"rate", "1e"}}},
        {"--rate 2024-05-01", {{"rate", "2024-05-01"}}},
        {"--rate 9223372036854775807", {{"rate", INT64_MAX}}},
        {"--rate 99999999999999999999", {{"rate", 1e20}}},
        {"--rate 0x10", {{"rate", "0x10"}}},
        {"--rate 1e400", {{"rate", "1e400"}}},
        {"--rate inf", {{"rate", "inf"}}},
        {"--rate nan", {{"rate", "nan"}}},
        {"--rate abc", {{"rate", "abc"}}},
        {"--rate", {{"rate", true}}},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.line);
        nlohmann::json got = parse(c.line, types);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(got.begin()->type(), c.expected.begin()->type());
    }
    // A text given no value is refused, naming the option.
    try
    {
        parse("--addr --rate 5", types);
        ADD_FAILURE() << "a bare text option was taken";
    }
    catch (const std::exception &e)
    {
        EXPECT_NE(std::string(e.what()).find("Parameter --addr takes a text, and none was given"), std::string::npos) << e.what();
    }
}

// What a parameter's declaration says of its kind: a "type" the editors know, else the kind of
// its value or default. A true/false default decides nothing: such a parameter may take a text.
TEST(CommonFlags, DeclarationsNameTheKindOfTheirValue)
{
    const std::optional<std::type_index> text = std::type_index(typeid(std::string)), number = std::type_index(typeid(double)), none;
    struct Case
    {
        const char *description;
        std::optional<std::type_index> kind;
    };
    for (const Case &c : {Case{R"({"type": "string", "value": 5})", text}, Case{R"({"type": "path"})", text}, Case{R"({"type": "options"})", text},
                          Case{R"({"type": "baseband_type", "value": "cf32"})", text}, Case{R"({"type": "notated_int", "value": 0})", number},
                          Case{R"({"type": "timestamp", "value": -1})", number}, Case{R"({"type": "int"})", number}, Case{R"({"type": "float"})", number},
                          Case{R"({"type": "bool", "value": false})", none}, Case{R"({"type": "color", "value": [1, 0, 0]})", none},
                          Case{R"({"type": "samplerate", "value": 6000000})", none}, Case{R"({"value": "127.0.0.1", "description": "x"})", text},
                          Case{R"({"value": 8888})", number}, Case{R"({"value": false})", none}, Case{R"("127.0.0.1")", text}, Case{"8888", number},
                          Case{"0.5", number}, Case{"false", none}, Case{"null", none}, Case{"[1]", none}, Case{R"({"nested": 1})", none}})
    {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(corvane::pipeline::declaredType(nlohmann::json::parse(c.description)), c.kind);
    }
}
