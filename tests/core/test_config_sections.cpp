/*
 * Checks that getSection() returns an independent copy of a top-level entry, or null when there is
 * none, and leaves the configuration as it was. Each test swaps its own document into the global
 * configuration through ConfigDocument, whose destructor puts the former one back, even when an
 * assertion fails.
 */
#include "core/config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace
{
    // Puts `document` in place of the process configuration for one test.
    struct ConfigDocument
    {
        nlohmann::ordered_json saved;
        explicit ConfigDocument(nlohmann::ordered_json document)
        {
            // Covers the copy and the replacement together, so no other thread can edit between
            // them and have its change lost.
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
        // A fresh object for each case: the former document is back before the next case is
        // installed. The read lock below is declared later and so released first, before the
        // destructor asks for the edit lock.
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
    general["log_level"]["value"] = "trace";
    // The setting is stored in a wrapper, {"value": "info"}, and this call returns the inner
    // value.
    EXPECT_EQ(corvane::corvane_cfg.getSettingValue("corvane_general", "log_level"), "info");
}
