// Language set-up: numbers stay "C" whatever the environment says, and the message
// catalogue decides the extra font. Runs in freshly started copies of the test program
// because the locale and the environment are process-wide.

#include "core/corvane.h"
#include "core/event_bus.h"
#include "utils/units.h"
#include "widgets/style.h"

#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <locale.h>

namespace fs = std::filesystem;

namespace
{
    // A German locale (decimal comma) compiled into the build tree once, so the test does
    // not depend on which locales the machine has installed.
    std::string buildGermanLocale()
    {
        std::string dir = std::string(TESSARY_BINARY_DIR) + "/test-locales";
        if (!fs::exists(dir + "/de_DE.UTF-8/LC_NUMERIC"))
        {
            fs::create_directories(dir);
            test_support::runProgram({"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8", dir + "/de_DE.UTF-8"}, {});
        }
        return fs::exists(dir + "/de_DE.UTF-8/LC_NUMERIC") ? dir : std::string();
    }

    void writeCatalogue(const std::string &resources, const std::string &language, const std::string &font)
    {
        std::string dir = resources + "/i18n/" + language + "/LC_MESSAGES";
        fs::create_directories(dir);
        std::ofstream(dir + "/tessary.po") << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                                            << "msgid \"i18n_lang_extra_font\"\nmsgstr \"" << font << "\"\n\n"
                                            << "msgid \"Exiting Tessary! Bye!\"\nmsgstr \"Tschuess!\"\n";
        test_support::runProgram({"/usr/bin/msgfmt", "-o", dir + "/tessary.mo", dir + "/tessary.po"}, {});
    }
} // namespace

class Language : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Language, NumbersKeepTheDecimalPointUnderAGermanLocale)
{
    test_support::TempDir dir;
    std::string locales = buildGermanLocale();
    if (locales.empty())
        GTEST_SKIP() << "localedef could not build de_DE";
    test_support::ScopedEnv locpath("LOCPATH", locales.c_str());
    test_support::ScopedEnv lc_all("LC_ALL", "de_DE.UTF-8");
    EXPECT_EXIT(
        {
            corvane::initLanguage("");
            // The locale did take effect (money uses a comma) ...
            bool german = std::string(localeconv()->mon_decimal_point) == ",";
            // ... but numbers are read and written with a point.
            char text[32];
            std::snprintf(text, sizeof(text), "%.2f", 1.5);
            double parsed = std::stod("2.25");
            double unit = 0;
            corvane::parseUnitFromString("1.5 MHz", unit, corvane::UNIT_HERTZ);
            bool ok = german && std::string(text) == "1.50" && parsed == 2.25 && unit == 1.5e6;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Language, TheCatalogueChoosesTheExtraFontAndAChangeIsAnnounced)
{
    test_support::TempDir dir;
    std::string locales = buildGermanLocale();
    if (locales.empty())
        GTEST_SKIP() << "localedef could not build de_DE";
    writeCatalogue(dir.path + "/resources", "fr", "NotoSansFR");
    test_support::ScopedEnv locpath("LOCPATH", locales.c_str());
    test_support::ScopedEnv lc_all("LC_ALL", "de_DE.UTF-8");
    test_support::ScopedEnv resources("TESSARY_USE_CWD_RESOURCES", "1");
    std::string cwd = fs::current_path().string();
    fs::current_path(dir.path);
    EXPECT_EXIT(
        {
            int updates = 0;
            corvane::eventBus->register_handler<corvane::StyleOrUINeedUpdateEvent>([&](corvane::StyleOrUINeedUpdateEvent) { updates++; });
            corvane::initLanguage("fr");
            bool translated = style::i18n_extraFont == "NotoSansFR" && updates == 1 && corvane::current_language == "fr" &&
                              std::string(getenv("LANGUAGE") ? getenv("LANGUAGE") : "") == "fr";
            corvane::initLanguage("fr"); // no change, no announcement
            bool quiet = updates == 1;
            // Back to the system's language (German here, without a catalogue): untranslated,
            // announced again.
            corvane::initLanguage("");
            bool back = style::i18n_extraFont.empty() && updates == 2 && std::string(getenv("LANGUAGE")) == "";
            std::exit(translated && quiet && back ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    fs::current_path(cwd);
}
