/*
 * Exercises the process-wide configuration: typed reads, user settings laid over defaults, saving
 * only the differences, failed saves, reads during edits, and whole-section copies. The tests
 * share one global object, so they set it up either from files with ConfigFiles, which leaves its
 * settings loaded, or in memory with ConfigDocument, which puts the former document back. Direct
 * access to main_cfg is made under lockForRead() or lockForEdit().
 */
#include "core/config.h"
#include "core/config_value.h"
#include "core/exception.h"
#include "utils/json.h"

#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

using corvane::corvane_cfg;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

namespace
{
    // Holds one entry for each shape a getter can meet: a wrapper with a value, a null value, a
    // wrapper lacking its value, a bare number, and a top-level entry that is no section.
    const char *DEFAULTS = R"({
        "corvane_general": {
            "text": {"type": "string", "value": "png"},
            "number": {"type": "float", "value": 2},
            "real": {"type": "float", "value": 2.5},
            "flag": {"type": "bool", "value": true},
            "empty": {"value": null},
            "bare": 5,
            "wrapper_without_value": {"type": "bool"}
        },
        "corvane_directories": {"out": {"value": "/data/out"}},
        "user_interface": {"play": {"value": false}},
        "plain": "not a section"
    })";

    // Writes the defaults and any user settings into a temporary directory and loads both. The
    // member order matters: the two paths are built from dir, which has to be initialised first.
    struct ConfigFiles
    {
        test_support::TempDir dir;
        std::string defaults_path = dir.path + "/tessary_cfg.json";
        std::string user_dir = dir.path + "/user";

        ConfigFiles(const std::string &user_settings = "")
        {
            // The unnamed stream is destroyed at the end of the statement, so the file is complete
            // before load() reads it.
            std::ofstream(defaults_path) << DEFAULTS;
            fs::create_directories(user_dir);
            // With no user settings the file is left out altogether, which is the first-start
            // case.
            if (!user_settings.empty())
                std::ofstream(user_dir + "/settings.json") << user_settings;
            corvane_cfg.load(defaults_path, user_dir);
        }
    };

    // Turns the outcome of f into text, so that one comparison checks both the kind of exception
    // and its message. The project's own exception gives its bare message, another standard
    // exception gets the prefix "other error: ", and a normal return gives "no error".
    std::string missingKeyMessage(std::function<void()> f)
    {
        try
        {
            f();
        }
        catch (corvane::corvane_exception_t &e)
        {
            return std::runtime_error(e).what();
        }
        catch (std::exception &e)
        {
            return std::string("other error: ") + e.what();
        }
        return "no error";
    }
} // namespace

TEST(Config, TypedGettersAreStrict)
{
    ConfigFiles files;
    EXPECT_EQ(corvane_cfg.getValueFromCorvaneGeneral<std::string>("text"), "png");
    EXPECT_EQ(corvane_cfg.getValueFromCorvaneGeneral<double>("number"), 2.0);
    EXPECT_EQ(corvane_cfg.getValueFromCorvaneGeneral<double>("real"), 2.5);
    EXPECT_TRUE(corvane_cfg.getValueFromCorvaneGeneral<bool>("flag"));
    EXPECT_EQ(corvane_cfg.getValueFromCorvaneDirectories<std::string>("out"), "/data/out");
    EXPECT_FALSE(corvane_cfg.getValueFromCorvaneUI<bool>("play"));

    // Missing at any level, or null: the missing-key error naming the key.
    for (const char *key : {"empty", "nothing_here", "wrapper_without_value"})
        EXPECT_EQ(missingKeyMessage([&] { corvane_cfg.getValueFromCorvaneGeneral<std::string>(key); }),
                  std::string("Config key ") + key + " is missing!")
            << key;
    EXPECT_EQ(missingKeyMessage([&] { corvane_cfg.getValueFromCorvaneUI<bool>("nothing"); }), "Config key nothing is missing!");

    // Wrong JSON types are the library's type errors: no number-to-boolean, no
    // boolean-to-number.
    EXPECT_THROW(corvane_cfg.getValueFromCorvaneGeneral<bool>("number"), nlohmann::json::type_error);
    EXPECT_THROW(corvane_cfg.getValueFromCorvaneGeneral<double>("flag"), nlohmann::json::type_error);
    EXPECT_THROW(corvane_cfg.getValueFromCorvaneGeneral<double>("text"), nlohmann::json::type_error);
    // The bare 5 has no wrapper around it, and asking for a string gives a type error, not the
    // missing-key error.
    EXPECT_THROW(corvane_cfg.getValueFromCorvaneGeneral<std::string>("bare"), nlohmann::json::type_error);
    // ... naming the setting.
    try
    {
        // The same read was shown to throw above. Without that check, a read that succeeded would
        // skip the catch block and pass unnoticed.
        corvane_cfg.getValueFromCorvaneGeneral<bool>("number");
    }
    catch (nlohmann::json::type_error &e)
    {
        EXPECT_NE(std::string(e.what()).find("setting corvane_general/number: type must be boolean, but is number"), std::string::npos) << e.what();
    }

    // Reading changed nothing.
    auto lock = corvane_cfg.lockForRead();
    // An ordered_json keeps its key order, so comparing the dumps would show an added null entry
    // as well as a reordered one.
    EXPECT_EQ(corvane_cfg.main_cfg.dump(), ordered_json::parse(DEFAULTS).dump());
}

TEST(Config, ValueOrDefault)
{
    // The text "true" and the number 1 are not booleans, so both give the default. A number does
    // convert to another number type: 7.9 read as int is cut to 7. A null gives the default, here
    // 3.
    EXPECT_EQ(getValueOrDefault<bool>(nlohmann::json("true"), false), false);
    EXPECT_EQ(getValueOrDefault<bool>(nlohmann::json(1), false), false);
    EXPECT_EQ(getValueOrDefault<bool>(nlohmann::json(true), false), true);
    EXPECT_EQ(getValueOrDefault<int>(nlohmann::json(7.9), 0), 7);
    EXPECT_EQ(getValueOrDefault<int>(nlohmann::json(), 3), 3);
    EXPECT_EQ(getValueOrDefault<std::string>(nlohmann::json(5), "d"), "d");
    EXPECT_EQ(getValueOrDefault<double>(nlohmann::json(1.25), 0.0), 1.25);
}

TEST(Config, UserDifferencesLoadAndSaveBack)
{
    // One setting overrides a default, png becoming jpg, and the other has no default at all, so
    // both the merge and the later difference are covered.
    ConfigFiles files(R"({"corvane_general": {"text": {"value": "jpg"}, "added": {"value": 1}}})");
    EXPECT_EQ(corvane_cfg.user_cfg_path, files.user_dir + "/settings.json");
    EXPECT_EQ(corvane_cfg.getValueFromCorvaneGeneral<std::string>("text"), "jpg");
    EXPECT_EQ(corvane_cfg.getValueFromCorvaneGeneral<int>("added"), 1);

    {
        auto lock = corvane_cfg.lockForEdit();
        corvane_cfg.main_cfg["user_interface"]["play"]["value"] = true;
        corvane_cfg.main_cfg["corvane_general"]["text"]["value"] = "png"; // back to the default
    }
    ASSERT_TRUE(corvane_cfg.saveUser());
    // Three outcomes meet here: text is gone because it equals its default again, added stays
    // because the defaults lack it, and play appears because it was edited to true.
    EXPECT_EQ(loadJsonFile(files.user_dir + "/settings.json").dump(),
              R"({"corvane_general":{"added":{"value":1}},"user_interface":{"play":{"value":true}}})");

    // Nothing changed against the defaults: the saved difference is null.
    ConfigFiles fresh;
    EXPECT_EQ(corvane_cfg.user_cfg_path, fresh.user_dir + "/settings.json");
    // With the directory gone, saveUser() has to create it again before it can write.
    fs::remove_all(fresh.user_dir);
    ASSERT_TRUE(corvane_cfg.saveUser());
    std::string text = test_support::readFile(fresh.user_dir + "/settings.json");
    EXPECT_EQ(text, "null");
}

TEST(Config, AFailedSaveIsReportedAndTheOldSettingsStay)
{
    ConfigFiles files(R"({"user_interface": {"play": {"value": true}}})");
    std::string path = files.user_dir + "/settings.json";
    std::string before = test_support::readFile(path);

    {
        auto lock = corvane_cfg.lockForEdit();
        // The byte 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte. The
        // JSON library's dump() throws on such a string by default, so the save fails while the
        // text is being made.
        corvane_cfg.main_cfg["corvane_general"]["text"]["value"] = std::string("\xc3\x28"); // not UTF-8
    }
    EXPECT_FALSE(corvane_cfg.saveUser());
    // A save that emptied the file before producing the new text would show up here.
    std::string after = test_support::readFile(path);
    EXPECT_EQ(after, before);

    // The parent of the settings file is a plain file: the directory cannot be made.
    corvane_cfg.user_cfg_path = files.dir.path + "/tessary_cfg.json/settings.json";
    EXPECT_FALSE(corvane_cfg.saveUser());
}

TEST(Config, MissingDefaultsFileIsAnError)
{
    test_support::TempDir dir;
    EXPECT_THROW(corvane_cfg.load(dir.path + "/none.json", dir.path), corvane::corvane_exception_t);
}

TEST(Config, ReadersOnOtherThreadsSeeWholeValuesWhileSettingsChange)
{
    // Loaded before the threads start, so that "png" is there for the very first read.
    ConfigFiles files;
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; t++)
        readers.emplace_back([&] {
            while (!stop)
            {
                // Only two values are ever stored, "png" and 200 times x, so anything else is a
                // torn read. The long one does not fit a string's built-in buffer in the common
                // standard libraries, so swapping them also frees and allocates heap memory under
                // the readers.
                std::string v = corvane_cfg.getValueFromCorvaneGeneral<std::string>("text");
                if (v != "png" && v != std::string(200, 'x'))
                    bad++;
                reads++;
            }
        });
    // On a loaded machine the readers may not have started when 2000 edits are done:
    // keep editing until they have read a while.
    for (int i = 0; i < 2000 || (reads.load() < 1000 && i < 2000000); i++)
    {
        // Held for one pass only, which gives the readers their turn between edits. The bound of
        // 2000000 passes ends the loop even if the readers never reach 1000 reads.
        auto lock = corvane_cfg.lockForEdit();
        // Replacing the whole section reallocates what readers walk through.
        ordered_json section = corvane_cfg.main_cfg["corvane_general"];
        section["text"]["value"] = (i % 2) ? std::string(200, 'x') : std::string("png");
        corvane_cfg.main_cfg["corvane_general"] = section;
    }
    // Must come before the joins, as the readers loop until they see it.
    stop = true;
    for (auto &t : readers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    // Without a single read, a count of zero bad values would prove nothing.
    EXPECT_GT(reads.load(), 0);
}

namespace
{
    // Puts `document` in place of the process configuration for one test.
    struct ConfigDocument
    {
        nlohmann::ordered_json saved;
        explicit ConfigDocument(nlohmann::ordered_json document)
        {
            // The lock ends with the constructor, so the test body runs without it and can take
            // its own.
            auto lock = corvane::corvane_cfg.lockForEdit();
            saved = corvane::corvane_cfg.main_cfg;
            corvane::corvane_cfg.main_cfg = std::move(document);
        }
        ~ConfigDocument()
        {
            auto lock = corvane::corvane_cfg.lockForEdit();
            corvane::corvane_cfg.main_cfg = saved;
        }
    };
} // namespace

TEST(ConfigSections, WholeSectionCopiesOrNull)
{
    // The cases cover an object section, a section that is a plain number and comes back as it is,
    // and three ways to get null: the key is absent, the document is an array, or the document is
    // null.
    struct Case
    {
        const char *document;
        const char *section;
        const char *expected;
    } cases[] = {
        {R"({"kepler_settings": {"url_template": "x", "norads_to_fetch": [1]}})", "kepler_settings",
         R"({"url_template": "x", "norads_to_fetch": [1]})"},
        {R"({"http_rate_limits": 5})", "http_rate_limits", "5"},
        {R"({"other": {}})", "kepler_settings", "null"},
        {R"([1, 2])", "kepler_settings", "null"},
        {"null", "kepler_settings", "null"},
    };
    for (auto &c : cases)
    {
        // Declared ahead of the read lock below and so destroyed after it. Its destructor takes
        // the edit lock, which could wait for good on a read lock this thread still held.
        ConfigDocument doc(nlohmann::ordered_json::parse(c.document));
        nlohmann::ordered_json got = corvane::corvane_cfg.getSection(c.section);
        EXPECT_EQ(got, nlohmann::ordered_json::parse(c.expected)) << c.document;
        // Reading never adds the section it looked for.
        auto lock = corvane::corvane_cfg.lockForRead();
        EXPECT_EQ(corvane::corvane_cfg.main_cfg, nlohmann::ordered_json::parse(c.document)) << c.document;
    }
}

TEST(ConfigSections, TheCopyIsTheCallersOwn)
{
    ConfigDocument doc(nlohmann::ordered_json::parse(R"({"corvane_general": {"log_level": {"value": "info"}}})"));
    nlohmann::ordered_json general = corvane::corvane_cfg.getSection("corvane_general");
    // Edits the copy only; were it a view of the live document, the read below would give "trace".
    general["log_level"]["value"] = "trace";
    EXPECT_EQ(corvane::corvane_cfg.getSettingValue("corvane_general", "log_level"), "info");
}
