#include "utils/json.h"
#include "core/net/http.h"

#include "core/exception.h"
#include "support/error_text.h"
#include "support/child_peak.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "support/timing.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using nlohmann::ordered_json;
namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZER_BUILD 1
#endif
#endif
#ifndef SANITIZER_BUILD
#define SANITIZER_BUILD 0
#endif

namespace
{
    ordered_json J(const char *text) { return ordered_json::parse(text); }

    using test_support::readFile;

    void writeBytes(const std::string &path, const std::string &bytes)
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    std::string hexToBytes(const std::string &hex)
    {
        std::string out;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            out.push_back((char)std::stoi(hex.substr(i, 2), nullptr, 16));
        return out;
    }
} // namespace

// One table: defaults, current document, the difference, and what merging that difference
// into the defaults gives back (member order included).
TEST(JsonDiff, DifferenceAndMergeTable)
{
    struct Case
    {
        const char *what, *defaults, *current, *diff, *merged;
    } cases[] = {
        {"changed leaf inside an object, new array member",
         R"({"a":1,"b":{"x":1,"y":2}})", R"({"a":1,"b":{"x":5,"y":2},"c":[1]})",
         R"({"b":{"x":5},"c":[1]})", R"({"a":1,"b":{"x":5,"y":2},"c":[1]})"},
        {"removed member", R"({"a":1,"b":2})", R"({"a":1})", R"({"b":null})", R"({"a":1})"},
        {"identical documents give null, not {}", R"({"a":{"b":[1,2]}})", R"({"a":{"b":[1,2]}})", "null", R"({"a":{"b":[1,2]}})"},
        {"arrays are stored whole", R"({"l":[1,2,3]})", R"({"l":[1,2,4]})", R"({"l":[1,2,4]})", R"({"l":[1,2,4]})"},
        {"1 and 1.0 are equal", R"({"n":1})", R"({"n":1.0})", "null", R"({"n":1})"},
        {"null members of a new object are dropped", R"({})", R"({"n":{"p":null,"q":3}})", R"({"n":{"q":3}})", R"({"n":{"q":3}})"},
        {"a setting wrapper keeps only its changed value", R"({"s":{"k":{"type":"bool","value":false}}})",
         R"({"s":{"k":{"type":"bool","value":true}}})", R"({"s":{"k":{"value":true}}})", R"({"s":{"k":{"type":"bool","value":true}}})"},
        {"an explicit null is a removal", R"({"a":1,"b":2})", R"({"a":1,"b":null})", R"({"b":null})", R"({"a":1})"},
        {"members only the current document has come last", R"({"a":1,"b":2})", R"({"z":0,"b":3,"a":1})",
         R"({"z":0,"b":3})", R"({"a":1,"b":3,"z":0})"},
        {"null defaults", "null", R"({"a":{"b":null,"c":1}})", R"({"a":{"c":1}})", R"({"a":{"c":1}})"},
        {"empty objects of a new member are kept", R"({})", R"({"n":{"e":{},"q":1},"m":{}})", R"({"n":{"e":{},"q":1},"m":{}})", R"({"n":{"e":{},"q":1},"m":{}})"},
    };
    for (auto &c : cases)
    {
        ordered_json diff = perform_json_diff(J(c.defaults), J(c.current));
        EXPECT_EQ(diff.dump(), J(c.diff).dump()) << c.what;
        EXPECT_EQ(merge_json_diffs(J(c.defaults), diff).dump(), J(c.merged).dump()) << c.what;
    }

    // A null difference for a key the defaults lack is kept as null by the merge.
    EXPECT_EQ(merge_json_diffs(J(R"({"a":1})"), J(R"({"x":null})")).dump(), R"({"a":1,"x":null})");
    // An object where the defaults hold a plain value is a type error, both ways.
    EXPECT_THROW(perform_json_diff(J(R"({"a":"text"})"), J(R"({"a":{"b":1}})")), nlohmann::json::type_error);
    EXPECT_THROW(merge_json_diffs(J(R"({"a":[1]})"), J(R"({"a":{"b":1}})")), nlohmann::json::type_error);
}

// Vectors of RFC 8949 Appendix A: what we write is byte for byte the standard encoding,
// and every listed form (half floats, indefinite lengths) reads back to its value.
TEST(CborFiles, StandardVectors)
{
    test_support::TempDir dir;
    std::string path = dir.path + "/v.cbor";
    struct Case
    {
        const char *value, *hex;
        bool canonical; // our writer produces exactly these bytes
    } cases[] = {
        {"0", "00", true}, {"1", "01", true}, {"10", "0a", true}, {"23", "17", true}, {"24", "1818", true},
        {"25", "1819", true}, {"100", "1864", true}, {"1000", "1903e8", true}, {"1000000", "1a000f4240", true},
        {"1000000000000", "1b000000e8d4a51000", true}, {"18446744073709551615", "1bffffffffffffffff", true},
        {"-1", "20", true}, {"-10", "29", true}, {"-100", "3863", true}, {"-1000", "3903e7", true},
        {"false", "f4", true}, {"true", "f5", true}, {"null", "f6", true},
        {"\"\"", "60", true}, {"\"a\"", "6161", true}, {"\"IETF\"", "6449455446", true},
        {"\"\\u00fc\"", "62c3bc", true}, {"\"\\u6c34\"", "63e6b0b4", true},
        {"[]", "80", true}, {"[1,2,3]", "83010203", true}, {"[1,[2,3],[4,5]]", "8301820203820405", true},
        {"{}", "a0", true}, {R"({"a":1,"b":[2,3]})", "a26161016162820203", true},
        {R"(["a",{"b":"c"}])", "826161a161626163", true},
        {"1.1", "fb3ff199999999999a", false}, {"1.5", "f93e00", false}, {"100000.0", "fa47c35000", false},
        {"-4.1", "fbc010666666666666", false}, {"0.0", "f90000", false}, {"65504.0", "f97bff", false},
        {"[1,[2,3],[4,5]]", "9f018202039f0405ffff", false},
        {R"({"a":1,"b":[2,3]})", "bf61610161629f0203ffff", false},
        {R"(["a",{"b":"c"}])", "826161bf61626163ff", false},
    };
    for (auto &c : cases)
    {
        writeBytes(path, hexToBytes(c.hex));
        EXPECT_EQ(loadCborFile(path).dump(), J(c.value).dump()) << c.hex;
        if (c.canonical)
        {
            saveCborFile(path, J(c.value));
            EXPECT_EQ(readFile(path), hexToBytes(c.hex)) << c.value;
        }
    }

    // Tagged items, trailing bytes, an empty or missing file are errors.
    for (const char *bad : {"c074323031332d30332d32315432303a30343a30305a", "0101", "", "83"})
    {
        writeBytes(path, hexToBytes(bad));
        EXPECT_THROW(loadCborFile(path), std::exception) << bad;
    }
    EXPECT_THROW(loadCborFile(dir.path + "/missing.cbor"), std::exception);

    // Members come back sorted by key.
    saveCborFile(path, J(R"({"b":1,"a":2})"));
    EXPECT_EQ(loadCborFile(path).dump(), R"({"a":2,"b":1})");
}

// A document held to what it may take in memory loads within it, and past it is refused naming
// its source: a value costs some sixteen bytes however few it took in the file, and a text, a
// list or an object (each member too) more, so a hundred tiny values of those kinds cost more
// than a hundred numbers. A container that announces more values than fit is refused before
// any is built, one of unannounced length as its values reach the limit.
TEST(CborFiles, ADocumentIsHeldToWhatItMayTakeInMemory)
{
    auto hundred = [](const std::string &head, const std::string &item, const std::string &tail = "") {
        std::string hex = head;
        for (int i = 0; i < 100; i++)
            hex += item;
        return hex + tail;
    };
    std::string hundred_members = "b864"; // "aa": 0, "ab": 0, ...
    for (int i = 0; i < 100; i++)
    {
        char member[9];
        std::snprintf(member, sizeof member, "62%02x%02x00", 'a' + i / 26, 'a' + i % 26);
        hundred_members += member;
    }
    struct Case
    {
        std::string what, hex;
        size_t max_memory;
        bool loads;
    } cases[] = {
        {"a hundred numbers", hundred("9864", "00"), 2048, true},
        {"a hundred empty texts", hundred("9864", "60"), 2048, false},
        {"a hundred empty byte strings", hundred("9864", "40"), 2048, false},
        {"a hundred empty lists", hundred("9864", "80"), 2048, false},
        {"a hundred empty objects", hundred("9864", "a0"), 2048, false},
        {"a hundred members", hundred_members, 2048, false},
        {"a hundred numbers, length unannounced", hundred("9f", "00", "ff"), 2048, true},
        {"a hundred numbers, length unannounced, in less", hundred("9f", "00", "ff"), 1024, false},
        {"four billion numbers announced, none sent", "9b00000000ffffffff", size_t(1) << 20, false},
        {"any document without a limit", hundred("9864", "a0"), SIZE_MAX, true},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string bytes = hexToBytes(c.hex);
        std::string outcome;
        try
        {
            outcome = parseSortedCborDocument((const uint8_t *)bytes.data(), bytes.size(), "doc.cbor", c.max_memory).dump();
        }
        catch (std::exception &e)
        {
            outcome = e.what();
        }
        if (c.loads)
            EXPECT_EQ(outcome, nlohmann::json::from_cbor(bytes).dump());
        else
            EXPECT_EQ(outcome.rfind("doc.cbor needs more than " + std::to_string(c.max_memory) + " bytes of memory", 0), 0u) << outcome;
    }
}

// A document of a list of millions is freed without its values being moved aside first, as the
// library's own teardown does: what the freeing holds beyond the document is measured in a
// child that inherits it (4M values, 64 MiB; moved aside they would take as much again).
TEST(JsonFiles, ALargeDocumentIsFreedWithoutBeingHeldTwice)
{
    nlohmann::json document = {{"a", nlohmann::json::array()}, {"b", {{"c", nlohmann::json::array()}}}};
    auto &numbers = document["a"].get_ref<nlohmann::json::array_t &>();
    numbers.reserve(4 << 20);
    for (int i = 0; i < (4 << 20); i++)
        numbers.push_back(i);
    document["b"]["c"] = document["a"];
    struct Report
    {
        bool emptied;
    };
    const auto peak = test_support::peakOfChild<Report>([&](Report &report) {
        releaseDocument(document);
        report.emptied = document.is_null();
    });
    ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
    EXPECT_TRUE(peak.report.emptied);
    EXPECT_LT(peak.grew_kib, 8 << 10);

    nlohmann::json nested = nlohmann::json::array();
    for (int depth = 0; depth < 10000; depth++)
    {
        nlohmann::json level = nlohmann::json::array();
        level.push_back(std::move(nested));
        level.push_back({{"k", "a text longer than a string holds in itself"}});
        nested = std::move(level);
    }
    releaseDocument(nested);
    EXPECT_TRUE(nested.is_null());
}

TEST(JsonFiles, LoadAndSave)
{
    test_support::TempDir dir;
    std::string path = dir.path + "/doc.json";

    EXPECT_TRUE(loadJsonFile(dir.path + "/missing.json").is_null());
    writeBytes(path, "// a comment\n{\"b\": 1, /* inline */ \"a\": 2} trailing text");
    EXPECT_EQ(loadJsonFile(path).dump(), R"({"b":1,"a":2})");
    writeBytes(path, "");
    EXPECT_THROW(loadJsonFile(path), nlohmann::json::parse_error);

    saveJsonFile(path, J(R"({"a":1})"));
    EXPECT_EQ(readFile(path), "{\n    \"a\": 1\n}");
    saveJsonFile(path, J(R"({"name":"\u00e9t\u00e9"})"));
    EXPECT_EQ(readFile(path), "{\n    \"name\": \"\xc3\xa9t\xc3\xa9\"\n}");
}

TEST(JsonFiles, AFailedSaveReportsAndKeepsTheOldFile)
{
    test_support::TempDir dir;
    std::string path = dir.path + "/settings.json";
    saveJsonFile(path, J(R"({"kept":true})"));
    std::string before = readFile(path);

    // Text that is not UTF-8 cannot be written as JSON.
    ordered_json bad = {{"name", std::string("\xff\xfe")}};
    EXPECT_THROW(saveJsonFile(path, bad), std::exception);
    EXPECT_EQ(readFile(path), before);

    // A directory that cannot be written to (root may write anywhere: skip that part).
    if (geteuid() != 0)
    {
        fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_THROW(saveJsonFile(path, J(R"({"new":1})")), std::exception);
        fs::permissions(dir.path, fs::perms::owner_all);
        EXPECT_EQ(readFile(path), before);
    }
    EXPECT_THROW(saveJsonFile(dir.path + "/no/such/dir/x.json", J("{}")), std::exception);

    // Nothing is left behind beside the file.
    int entries = 0;
    for (auto &e : fs::directory_iterator(dir.path))
        entries += e.path().filename() != "settings.json";
    EXPECT_EQ(entries, 0);

    // Private files (settings with passwords) are readable by their owner only.
    saveJsonFile(path, J(R"({"password":"x"})"), true);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Saving a document goes through a partial file of its own beside it: a link at the document's
// name or at its partial name is never followed (the file it leads to stays as it was), the
// saved file keeps who may read it, and a failed save names the file and the system's reason.
TEST(JsonFiles, SavesFollowNoLinkAndKeepWhoMayRead)
{
    test_support::TempDir dir;
    const std::string path = dir.file("dataset.json"), victim = dir.file("victim");
    writeBytes(victim, "the user's own bytes");

    fs::create_symlink(victim, path + ".part");
    saveJsonFile(path, J(R"({"a":1})"));
    EXPECT_EQ(readFile(path), "{\n    \"a\": 1\n}");
    EXPECT_EQ(readFile(victim), "the user's own bytes");
    EXPECT_TRUE(fs::is_symlink(path + ".part")) << "what was planted stays";
    fs::remove(path + ".part");

    fs::remove(path);
    fs::create_symlink(victim, path);
    saveCborFile(path, J(R"({"b":2})"));
    EXPECT_EQ(readFile(victim), "the user's own bytes");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(loadCborFile(path).dump(), R"({"b":2})");

    // A document the user made private stays private when saved again.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    saveJsonFile(path, J(R"({"c":3})"));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A folder in the partial file's place is somebody's own: kept as it is, the document
    // written under a partial name of its own.
    fs::create_directory(path + ".part");
    writeBytes(path + ".part/inside", "the user's");
    saveJsonFile(path, J(R"({"d":4})"));
    EXPECT_EQ(loadJsonFile(path).dump(), R"({"d":4})");
    EXPECT_EQ(readFile(path + ".part/inside"), "the user's");
    size_t partials = 0;
    for (auto &e : fs::directory_iterator(dir.path))
        partials += e.path().extension() == ".part";
    EXPECT_EQ(partials, 1u) << "only the folder";

    // A named pipe somebody reads under the document's name is no earlier document: it is
    // kept, and the save fails saying what it is.
    const std::string pipe = dir.file("pipe.json");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    try
    {
        saveJsonFile(pipe, J(R"({"e":5})"));
        ADD_FAILURE() << "saved";
    }
    catch (std::exception &e)
    {
        EXPECT_NE(std::string(e.what()).find("Could not write " + pipe + ": it is a named pipe, not a file"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(pipe + ".part")));
}

namespace
{
    // A 1 nested `depth` times in `open` ... `close`.
    std::string nested(int depth, const std::string &open, const std::string &close)
    {
        std::string text;
        for (int i = 0; i < depth; i++)
            text += open;
        text += "1";
        for (int i = 0; i < depth; i++)
            text += close;
        return text;
    }
} // namespace

// A settings or pipeline file nested absurdly deep is refused when it is read, naming the
// file, instead of overflowing the stack in whatever copies it later; ordinary depths load.
TEST(JsonFiles, DocumentsNestedTooDeepAreRefusedNamingTheFile)
{
    test_support::TempDir dir;
    struct Case
    {
        const char *what;
        std::string text;
        bool refused;
    } cases[] = {
        {"arrays 100000 deep", nested(100000, "[", "]"), true},
        {"objects 100000 deep", nested(100000, "{\"a\":", "}"), true},
        {"mixed 600 deep", nested(300, "[{\"k\":", "}]"), true},
        {"unterminated 100000 deep", std::string(100000, '['), true},
        {"arrays 200 deep", nested(200, "[", "]"), false},
        {"objects 200 deep beside others", "{\"x\":[1,2],\"a\":" + nested(200, "{\"a\":", "}") + "}", false},
    };
    for (auto &c : cases)
    {
        std::string path = dir.file("settings.json");
        writeBytes(path, c.text);
        if (!c.refused)
        {
            EXPECT_NO_THROW(loadJsonFile(path)) << c.what;
            continue;
        }
        try
        {
            loadJsonFile(path);
            ADD_FAILURE() << c.what << ": loaded";
        }
        catch (std::exception &e)
        {
            std::string message = e.what();
            EXPECT_NE(message.find(path), std::string::npos) << c.what << ": " << message;
            EXPECT_NE(message.find("nested deeper than"), std::string::npos) << c.what << ": " << message;
        }
    }
}

// A server's reply reads as the JSON library's own parse reads it (its values, its last
// value of a repeated key, its parse errors word for word, no comments and nothing after the
// value), except that one nested too deep is refused at its first level too many, naming it.
TEST(ReceivedJson, ReadsAsTheLibraryParsesAndRefusesDeepNesting)
{
    const std::string texts[] = {
        "{\"b\": [1, -2, 3.5, true, null, \"x\"], \"a\": {\"k\": 1, \"k\": 2}}",
        "[]",
        "\"text\"",
        "",
        "not json",
        "{\"a\": 1} trailing",
        "[1, 2] // comment",
        "/* comment */ [1]",
        "[1, 2",
        "{\"a\" 1}",
        std::string(300, '[') + std::string(300, ']'),
    };
    for (const std::string &text : texts)
    {
        SCOPED_TRACE(text.substr(0, 40));
        // The document dumped, or the error that refused it.
        auto outcome = [](const auto &parse) -> std::string {
            try
            {
                return parse().dump();
            }
            catch (std::exception &e)
            {
                return e.what();
            }
        };
        const std::string expected = outcome([&] { return nlohmann::json::parse(text); });
        const std::string got = outcome([&] { return parseReceivedJson(text, "the reply", SIZE_MAX); });
        const std::string expected_ordered = outcome([&] { return nlohmann::ordered_json::parse(text); });
        const std::string got_ordered = outcome([&] { return parseReceivedOrderedJson(text, "the reply", SIZE_MAX); });
        EXPECT_EQ(got, expected);
        EXPECT_EQ(got_ordered, expected_ordered);
    }

    struct Deep
    {
        std::string text;
        size_t max_depth;
    } deep[] = {
        {std::string(1 << 20, '['), 512},
        {nested(513, "{\"a\":", "}"), 512},
        {nested(65, "[", "]"), 64},
    };
    for (const Deep &d : deep)
    {
        const std::string refusal = "the reply is nested deeper than " + std::to_string(d.max_depth) + " levels";
        EXPECT_EQ(test_support::error_of([&] { parseReceivedJson(d.text, "the reply", SIZE_MAX, d.max_depth); }), refusal) << d.text.substr(0, 20);
        EXPECT_EQ(test_support::error_of([&] { parseReceivedOrderedJson(d.text, "the reply", SIZE_MAX, d.max_depth); }), refusal) << d.text.substr(0, 20);
    }
    EXPECT_NO_THROW(parseReceivedJson(nested(64, "[", "]"), "the reply", SIZE_MAX, 64));
}

// A server's reply is held to what its document may take in memory as a downloaded product is:
// a hundred numbers fit where a hundred empty texts, lists, objects or members do not, in the
// plain and the ordered form alike; the refusal names the reply and the limit. What fits reads
// as the library's own parse reads it.
TEST(ReceivedJson, ADocumentIsHeldToWhatItMayTakeInMemory)
{
    auto hundred = [](const std::string &item) {
        std::string text = "[";
        for (int i = 0; i < 100; i++)
            text += (i ? "," : "") + item;
        return text + "]";
    };
    std::string hundred_members = "{";
    for (int i = 0; i < 100; i++)
        hundred_members += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    hundred_members += "}";
    struct Case
    {
        std::string what, text;
        size_t max_memory;
        bool loads;
    } cases[] = {
        {"a hundred numbers", hundred("7"), 2048, true},
        {"a hundred empty texts", hundred("\"\""), 2048, false},
        {"a hundred empty lists", hundred("[]"), 2048, false},
        {"a hundred empty objects", hundred("{}"), 2048, false},
        {"a hundred members", hundred_members, 2048, false},
        {"a hundred numbers in less", hundred("7"), 1024, false},
        {"any reply without a limit", hundred("{}"), SIZE_MAX, true},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string refusal = "the reply needs more than " + std::to_string(c.max_memory) + " bytes of memory";
        const std::string plain = test_support::error_of([&] { EXPECT_EQ(parseReceivedJson(c.text, "the reply", c.max_memory), nlohmann::json::parse(c.text)); });
        const std::string ordered =
            test_support::error_of([&] { EXPECT_EQ(parseReceivedOrderedJson(c.text, "the reply", c.max_memory), nlohmann::ordered_json::parse(c.text)); });
        EXPECT_EQ(plain, c.loads ? "" : refusal);
        EXPECT_EQ(ordered, c.loads ? "" : refusal);
    }
}

// Every real document the tests hold (references, a dataset, the Earth-orientation sample)
// reads within the tightest limit of a received one, exactly as the library's own parse reads
// it, in the plain and the ordered form.
TEST(ReceivedJson, RealDocumentsReadAsTheLibraryReadsThem)
{
    const size_t tightest = receivedJsonMemory(corvane::download_bounds::DATASET_FILE.bytes);
    int documents = 0;
    for (const std::string folder : {std::string(TESSARY_TEST_DATA_DIR), std::string(TESSARY_SOURCE_DIR) + "/tests/db/fixtures"})
        for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
        {
            if (entry.path().extension() != ".json")
                continue;
            SCOPED_TRACE(entry.path().string());
            const std::string text = readFile(entry.path().string());
            EXPECT_EQ(parseReceivedJson(text, "the reply", tightest).dump(), nlohmann::json::parse(text).dump());
            EXPECT_EQ(parseReceivedOrderedJson(text, "the reply", tightest).dump(), nlohmann::ordered_json::parse(text).dump());
            documents++;
        }
    EXPECT_GE(documents, 40);
}

// Settings with 100,000 keys in one section: reading the files, merging the user's
// difference and storing it again take time in proportion to the keys, not to their square
// (which took 15 s at start-up).
TEST(JsonDiff, OneHundredThousandKeysInOneSectionAreQuick)
{
    test_support::TempDir dir;
    nlohmann::json defaults_text, user_text;
    for (int i = 0; i < 100000; i++)
        defaults_text["big"]["key" + std::to_string(i)] = {{"value", i}};
    for (int i = 3; i < 100000; i += 3)
        user_text["big"]["key" + std::to_string(i)] = {{"value", -i}};
    user_text["big"]["key1"] = nullptr;
    user_text["big"]["added"] = {{"value", true}};
    writeBytes(dir.file("defaults.json"), defaults_text.dump());
    writeBytes(dir.file("settings.json"), user_text.dump());

    test_support::ThreadCpuTimer cpu;
    ordered_json defaults = loadJsonFile(dir.file("defaults.json"));
    ordered_json merged = merge_json_diffs(defaults, loadJsonFile(dir.file("settings.json")));
    ordered_json diff = perform_json_diff(defaults, merged);
    const double elapsed = cpu.seconds();

    ASSERT_EQ(merged["big"].size(), 100000u);
    EXPECT_EQ(merged["big"]["key99999"]["value"], -99999);
    EXPECT_EQ(merged["big"]["key99998"]["value"], 99998);
    EXPECT_FALSE(merged["big"].contains("key1"));
    EXPECT_EQ(merged["big"].back()["value"], true); // the added key comes last
    EXPECT_EQ(nlohmann::json(diff), user_text);
    // Processor time, which load does not inflate; generous for the sanitizer builds'
    // slower code. The quadratic way takes many times longer in either.
    EXPECT_LT(elapsed, SANITIZER_BUILD ? 20.0 : 3.0);
}

// Every document that cannot be read is refused naming the file and the reason in words,
// whatever stands at its name; nothing waits on a named pipe nobody writes to. The
// configuration is read from plain files only; other documents may come through a pipe.
TEST(JsonFiles, ADocumentThatCannotBeReadIsNamedWithTheReason)
{
    test_support::TempDir dir;
    const bool root = geteuid() == 0;
    enum Loader
    {
        JSON,
        CONFIG,
        CBOR
    };
    const char *loader_names[] = {"loadJsonFile", "loadJsonConfigFile", "loadCborFile"};
    struct Case
    {
        const char *what;
        std::function<std::string()> make; // the path to read
        Loader loader;
        std::string refusal; // in the error, after the path; empty: read, giving `document`
        const char *document = "";
        bool as_root = true; // permissions do not stop root
        const char *fed = nullptr; // written into the named pipe by a writer that comes after the reader
    };
    auto folder = [&] { fs::create_directories(dir.file("folder")); return dir.file("folder"); };
    auto fifo = [&] { std::string p = dir.file("fifo"); fs::remove(p); mkfifo(p.c_str(), 0600); return p; };
    auto device = [&] { std::string p = dir.file("device"); fs::remove(p); fs::create_symlink("/dev/null", p); return p; };
    auto closed = [&] { std::string p = dir.file("closed.json"); writeBytes(p, "{}"); fs::permissions(p, fs::perms::none); return p; };
    auto behind_closed = [&] {
        fs::create_directories(dir.file("shut"));
        writeBytes(dir.file("shut/doc.json"), "{}");
        fs::permissions(dir.file("shut"), fs::perms::owner_read);
        return dir.file("shut/doc.json");
    };
    auto not_json = [&] { writeBytes(dir.file("bad.json"), "{ \"a\": "); return dir.file("bad.json"); };
    auto socket_at = [&] {
        std::string p = dir.file("socket");
        fs::remove(p);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", p.c_str());
        int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(::bind(s, (sockaddr *)&address, sizeof(address)), 0) << p;
        ::close(s); // the socket file stays
        return p;
    };
    auto holding = [&](const char *text) {
        return [&dir = dir, text] {
            writeBytes(dir.file("holding.json"), text);
            return dir.file("holding.json");
        };
    };
    auto handed_over = [&] {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        EXPECT_EQ(write(ends[1], "{\"a\":1}", 7), 7);
        close(ends[1]);
        return "/dev/fd/" + std::to_string(ends[0]); // left open for the rest of the test: tiny
    };
    const std::vector<Case> cases = {
        {"a folder", folder, JSON, ": it is a folder, not a file"},
        {"a folder", folder, CONFIG, ": it is a folder, not a file"},
        {"a folder", folder, CBOR, ": it is a folder, not a file"},
        {"a named pipe nobody writes to", fifo, CONFIG, ": it is a named pipe, not a file"},
        // Read as any reader reads a named pipe: once its writer, starting meanwhile, comes.
        {"a named pipe whose writer comes later", fifo, JSON, "", R"({"a":1})", true, R"({"a":1})"},
        {"a named pipe whose writer sends nothing", fifo, JSON, ", at line 1, column 1: syntax error while parsing value - unexpected end of input", "",
         true, ""},
        {"a device", device, CONFIG, ": it is a device, not a file"},
        {"a file whose reading fails", [] { return std::string("/proc/self/mem"); }, JSON, ": Input/output error"},
        {"a file whose reading fails", [] { return std::string("/proc/self/mem"); }, CONFIG, ": Input/output error"},
        {"a file whose reading fails", [] { return std::string("/proc/self/mem"); }, CBOR, ": Input/output error"},
        {"a file without read permission", closed, JSON, ": Permission denied", "", false},
        {"a file without read permission", closed, CONFIG, ": Permission denied", "", false},
        {"a file without read permission", closed, CBOR, ": Permission denied", "", false},
        {"a file behind a folder that cannot be entered", behind_closed, JSON, ": Permission denied", "", false},
        {"a file behind a folder that cannot be entered", behind_closed, CONFIG, ": Permission denied", "", false},
        {"not JSON", not_json, JSON, ", at line 1, column 8: syntax error"},
        {"not JSON", not_json, CONFIG, ": [json.exception.parse_error.101] parse error at line 1, column 8"},
        {"missing", [&] { return dir.file("missing.json"); }, JSON, "", "null"},
        // A socket cannot be opened at all; what is there is said rather than the system's
        // "No such device or address".
        {"a socket", socket_at, JSON, ": it is a socket, not a file"},
        {"a socket", socket_at, CONFIG, ": it is a socket, not a file"},
        {"a socket", socket_at, CBOR, ": it is a socket, not a file"},
        // The configuration holds named members; what a save of no changes leaves is null.
        {"a list", holding("[1, 2]"), CONFIG, ": it holds a list where an object of named members ({ ... }) belongs"},
        {"a number", holding("5"), CONFIG, ": it holds a single value where an object of named members ({ ... }) belongs"},
        {"a text", holding("\"x\""), CONFIG, ": it holds a text where an object of named members ({ ... }) belongs"},
        {"true", holding("true"), CONFIG, ": it holds a single value where an object of named members ({ ... }) belongs"},
        {"no changes", holding("null"), CONFIG, "", "null"},
        {"an object", holding("{\"a\": [1]}"), CONFIG, "", R"({"a":[1]})"},
        {"a list", holding("[1, 2]"), JSON, "", "[1,2]"},
        {"a document handed over through a pipe", handed_over, JSON, "", R"({"a":1})"},
        {"a document handed over through a pipe", handed_over, CONFIG, ": it is a named pipe, not a file"},
        // A device that never ends is read only so far.
        {"an endless device", [] { return std::string("/dev/zero"); }, JSON, ": more than 64 MiB came through it"},
        {"an endless device", [] { return std::string("/dev/zero"); }, CBOR, ": more than 64 MiB came through it"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::string(c.what) + " read by " + loader_names[c.loader]);
        if (root && !c.as_root)
            continue;
        const std::string path = c.make();
        auto load = [&]() -> std::string {
            switch (c.loader)
            {
            case JSON:
                return loadJsonFile(path).dump();
            case CONFIG:
                return loadJsonConfigFile(path).dump();
            default:
                return loadCborFile(path).dump();
            }
        };
        std::future<std::string> loading = std::async(std::launch::async, load);
        if (c.fed != nullptr)
        {
            int writer = open(path.c_str(), O_WRONLY); // waits for the reader
            EXPECT_EQ(write(writer, c.fed, strlen(c.fed)), (ssize_t)strlen(c.fed));
            close(writer);
        }
        if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        {
            ADD_FAILURE() << "still waiting on " << path;
            int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK); // lets a reader of a named pipe go
            close(writer);
        }
        try
        {
            std::string document = loading.get();
            EXPECT_TRUE(c.refusal.empty()) << "read: " << document;
            EXPECT_EQ(document, c.document);
        }
        catch (const nlohmann::json::parse_error &e)
        {
            // Text that is not JSON stays the library's parse error, now naming the file.
            EXPECT_EQ(c.loader, JSON) << e.what();
            EXPECT_NE(std::string(e.what()).find(path + c.refusal), std::string::npos) << e.what();
        }
        catch (const corvane::corvane_exception_t &e)
        {
            EXPECT_FALSE(c.refusal.empty()) << e.what();
            EXPECT_NE(std::string(e.what()).find(path + c.refusal), std::string::npos) << e.what();
        }
    }
    if (fs::exists(dir.file("shut")))
        fs::permissions(dir.file("shut"), fs::perms::owner_all);
}
