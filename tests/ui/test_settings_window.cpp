// The settings window: rows built from the configuration, Save, the update buttons and the
// tile cache, in the hosted program (whose start-up set the window up).

#include "settings.h"

#include "harness/ui_harness.h"
#include "main_ui.h"

#include "core/config.h"
#include "core/corvane.h"
#include "core/logger.h"
#include "db/db_handler.h"
#include "db/iers/iers_db.h"
#include "db/kepler/kepler_db.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "widgets/style.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace corvane;
namespace fs = std::filesystem;

namespace
{
    // Runs a shell command and returns what it wrote to standard output, without trailing
    // newlines. A command that cannot be started and one that prints nothing both give an empty
    // string, and the exit status is dropped, so a caller can only take empty as "no answer".
    std::string commandOutput(const std::string &command)
    {
        std::string out;
        FILE *p = popen(command.c_str(), "r");
        if (!p)
            return out;
        // Longer output arrives in pieces of at most 255 characters, which the loop joins again.
        char buf[256];
        while (fgets(buf, sizeof(buf), p))
            out += buf;
        pclose(p);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    bool hasRow(const settings::SettingRows &rows, const std::string &key)
    {
        for (auto &row : rows)
            if (row.first == key)
                return true;
        return false;
    }

    // The live configuration and where it is saved, put back after a test.
    struct ConfigBackup
    {
        nlohmann::ordered_json main;
        std::string path;
        ConfigBackup()
        {
            // The lock lasts for the constructor only, so the test body can take the edit lock
            // afterwards.
            auto lock = corvane_cfg.lockForRead();
            main = corvane_cfg.main_cfg;
            path = corvane_cfg.user_cfg_path;
        }
        // Runs on an early return from a failed ASSERT too. Only the configuration in memory is
        // put back: setting rows, the language and the database address are outside it, and tests
        // that change them restore them themselves.
        ~ConfigBackup()
        {
            auto lock = corvane_cfg.lockForEdit();
            corvane_cfg.main_cfg = main;
            corvane_cfg.user_cfg_path = path;
        }
    };

    TEST(SettingsWindow, RowsFromTheConfigurationAndSaveKeepsWhatItDoesNotEdit)
    {
        // Comes before the backup, which has to copy the configuration that start-up loaded.
        test_ui::UiHost::get();
        ConfigBackup backup;
        test_support::TempDir dir;

        // Rows: every entry with type, value and name; folders as paths; the theme has its own combo.
        EXPECT_TRUE(hasRow(settings::settings_general, "qth_lat"));
        EXPECT_TRUE(hasRow(settings::settings_output_directories, "live_processing_path"));
        EXPECT_FALSE(hasRow(settings::settings_user_interface, "theme"));
        EXPECT_FALSE(hasRow(settings::settings_general, "opencl_device"));
        EXPECT_NE(std::find(settings::themes.begin(), settings::themes.end(), "Dark"), settings::themes.end());
        EXPECT_NE(std::find(settings::themes.begin(), settings::themes.end(), "Light"), settings::themes.end());
        // An ASSERT, because back() on an empty vector below would be undefined.
        ASSERT_FALSE(settings::opencl_devices_enum.empty());
        EXPECT_EQ(settings::opencl_devices_enum.back().name, "None (Use CPU)");
        EXPECT_EQ(settings::opencl_devices_enum.back().platform_id, -1);

        nlohmann::ordered_json directories_before = corvane_cfg.getSection("corvane_directories");
        {
            // The inner block gives the edit lock back before save() works on the same
            // configuration.
            auto lock = corvane_cfg.lockForEdit();
            corvane_cfg.user_cfg_path = dir.file("settings.json");
        }
        // The selection is an index into opencl_devices_enum, and the CPU entry is the last one:
        // with three entries it is index 2. The former index returns right after the save, while
        // the saved configuration keeps the -1 pair checked below.
        const int saved_device = settings::opencl_devices_id;
        settings::opencl_devices_id = (int)settings::opencl_devices_enum.size() - 1;
        settings::save();
        settings::opencl_devices_id = saved_device;

        EXPECT_EQ(settings::saved_message.message, "Settings saved");
        EXPECT_TRUE(fs::exists(dir.file("settings.json")));
        // Every folder keeps its value; the theme and the CPU choice are written.
        EXPECT_EQ(corvane_cfg.getSection("corvane_directories"), directories_before);
        EXPECT_EQ(corvane_cfg.getSettingValue("user_interface", "theme"), settings::themes[settings::selected_theme]);
        nlohmann::ordered_json device = corvane_cfg.getSection("corvane_general")["opencl_device"];
        EXPECT_EQ(device["platform"], -1);
        EXPECT_EQ(device["device"], -1);

        // With no theme file the theme stays as it was.
        std::vector<std::string> themes = settings::themes;
        // With the list empty, selected_theme has no entry to refer to, so save() has to leave the
        // theme alone instead of indexing the vector. "Custom" would be lost if anything were
        // written over it.
        settings::themes.clear();
        {
            auto lock = corvane_cfg.lockForEdit();
            corvane_cfg.main_cfg["user_interface"]["theme"]["value"] = "Custom";
        }
        settings::save();
        settings::themes = themes;
        EXPECT_EQ(corvane_cfg.getSettingValue("user_interface", "theme"), "Custom");

        // A save that cannot be written says so in red.
        {
            auto lock = corvane_cfg.lockForEdit();
            // /dev/null is a device and not a directory, so no file can be created below it,
            // whatever rights the test runs with.
            corvane_cfg.user_cfg_path = "/dev/null/settings.json";
        }
        test_support::LogCapture log;
        settings::save();
        EXPECT_EQ(settings::saved_message.message, "Settings could not be saved, see the log");
        // Both colours are packed to ImU32 because ImColor has no comparison of its own.
        EXPECT_EQ(ImU32(settings::saved_message.color), ImU32(style::theme.red));
    }

    TEST(SettingsWindow, AdvancedModeFollowsTheSavedSettingAndLanguageNeedsNoSave)
    {
        test_ui::UiHost &ui = test_ui::UiHost::get();
        ConfigBackup backup;
        test_support::TempDir dir;
        {
            auto lock = corvane_cfg.lockForEdit();
            corvane_cfg.user_cfg_path = dir.file("settings.json");
        }
        // Points at the live row, so setValue() changes the very value that save() reads. It is
        // used again after the first save, which therefore must not rebuild the row list.
        params::EditableParameter *advanced = nullptr;
        for (auto &row : settings::settings_user_interface)
            if (row.first == "advanced_mode")
                advanced = &row.second;
        ASSERT_NE(advanced, nullptr);

        // findText() sees only what has been drawn, so some frames run after each change before
        // the window is searched.
        settings_en = true;
        ui.frames(3);
        EXPECT_FALSE(ui.findText("Kepler Settings"));
        // Turned on in its row, the section shows after Save only.
        advanced->setValue(true);
        ui.frames(2);
        EXPECT_FALSE(ui.findText("Kepler Settings"));
        settings::save();
        ui.frames(2);
        EXPECT_TRUE(ui.findText("Kepler Settings"));
        EXPECT_TRUE(ui.findText("Default Pipeline Configs"));
        ui.screenshot("settings_advanced");
        // ConfigBackup does not cover the row's own value, so it is switched off by hand and
        // saved, which also shows the section disappearing again.
        advanced->setValue(false);
        settings::save();
        ui.frames(2);
        EXPECT_FALSE(ui.findText("Kepler Settings"));

        // A language is applied and stored when it is chosen.
        ASSERT_TRUE(ui.click("General Tessary"));
        ui.frames(2);
        // "Auto" may be written more than once. Only hits beyond 40 % of the window's width count,
        // x > 400 in a window 1000 wide, and the last of them is taken.
        std::optional<test_ui::TextHit> combo;
        for (auto &hit : ui.findAllText("Auto"))
            if (hit.min.x > ui.windowSize().x * 0.4f)
                combo = hit;
        ASSERT_TRUE(combo);
        ui.clickAt(combo->centre().x, combo->centre().y);
        ui.frames(2);
        ASSERT_TRUE(ui.click("fr"));
        ui.frames(2);
        // No save() has run since the click, yet both the running language and the user database
        // have the choice. The fallback "none" would show up if nothing had been stored.
        EXPECT_EQ(current_language, "fr");
        EXPECT_EQ(db->get_user("language", "none"), "fr");
        initLanguage("");
        db->set_user("language", "");
        // The click toggles the section. Left open, it would be closed by the click with which the
        // failed-updates test means to open it.
        ASSERT_TRUE(ui.click("General Tessary")); // closed again
        settings_en = false;
        ui.frames(3);
    }

    TEST(SettingsWindow, LastUpdatedTextAndTileCache)
    {
        test_ui::UiHost::get();
        // Text that is not a number, and times that come to zero whole seconds, give "Never": 0.9
        // is cut to 0. 86400 seconds are exactly one day after the epoch, and the .75 is dropped,
        // not rounded up.
        for (auto [text, shown] : std::vector<std::pair<std::string, std::string>>{
                 {"0", "Never"}, {"", "Never"}, {"garbage", "Never"}, {"0.9", "Never"}, {"86400", "1970-01-02 00:00:00 UTC"}, {"86400.75", "1970-01-02 00:00:00 UTC"}})
            EXPECT_EQ(settings::formatLastUpdated(text), shown) << text;
        // A second opinion from the system's date command. Where it does not know this option its
        // complaint goes to standard error, the output stays empty and the comparison is skipped.
        const std::string by_date = commandOutput("date -u -d @1700000000 '+%Y-%m-%d %H:%M:%S UTC'");
        if (!by_date.empty())
            EXPECT_EQ(settings::formatLastUpdated("1700000000"), by_date);

        test_support::TempDir user, elsewhere;
        EXPECT_EQ(settings::clearTileCache(user.path), ""); // nothing there
        fs::create_directories(user.file("osm_tiles/12/2048"));
        // The temporary stream is closed at the end of the statement, so the tile is on disk
        // before the cache is cleared. Its nested folders require a recursive removal.
        std::ofstream(user.file("osm_tiles/12/2048/1361.png")) << "tile";
        EXPECT_EQ(settings::clearTileCache(user.path), "");
        EXPECT_FALSE(fs::exists(user.file("osm_tiles")));

        // A link in its place is removed; what it points to is not touched.
        std::ofstream(elsewhere.file("keep.txt")) << "mine";
        // The target comes first, the link second. The name is free only because the call above
        // removed the real folder.
        fs::create_directory_symlink(elsewhere.path, user.file("osm_tiles"));
        EXPECT_EQ(settings::clearTileCache(user.path), "");
        // symlink_status() looks at the link itself. A plain exists() follows it and would also
        // report a dangling link as missing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(user.file("osm_tiles"))));
        EXPECT_TRUE(fs::exists(elsewhere.file("keep.txt")));
    }

    TEST(SettingsWindow, FailedUpdatesAreReportedAndTheirButtonsComeBack)
    {
        test_ui::UiHost &ui = test_ui::UiHost::get();
        ConfigBackup backup;
        // Not part of main_cfg, so ConfigBackup does not restore it.
        const std::string eop_url = db_iers->eop_url;
        // Port 1 of the local machine normally has no listener, so the fetch fails without needing
        // a network.
        db_iers->eop_url = "http://127.0.0.1:1/finals.json";
        {
            // A malformed element list: the update throws before fetching anything.
            auto lock = corvane_cfg.lockForEdit();
            corvane_cfg.main_cfg["kepler_settings"]["norads_to_fetch"] = "all of them";
        }
        test_support::LogCapture log;

        // A toast that appears in the very frame the window opens.
        logger->warn("Harness toast as the settings open");
        settings_en = true;
        ui.frames(3);
        ASSERT_TRUE(ui.click("General Tessary"));
        ui.frames(2);
        ui.screenshot("settings_general");
        EXPECT_TRUE(ui.findText("Last updated:"));
        // The two buttons, not the words of their row labels.
        auto updateButtons = [&]() {
            std::vector<test_ui::TextHit> found;
            for (auto &hit : ui.findAllText("Update"))
                if (hit.min.x > ui.windowSize().x * 0.4f)
                    found.push_back(hit);
            return found;
        };
        auto buttons = updateButtons();
        ASSERT_EQ(buttons.size(), 2u);
        ui.clickAt(buttons[0].centre().x, buttons[0].centre().y);
        // rfind() with position 0 tests only the start of the message, leaving the reason after it
        // free. waitFor() is needed because the result does not come with the click itself.
        ASSERT_TRUE(ui.waitFor([]() { return settings::update_message.message.rfind("Kepler update failed", 0) == 0; }, 600));
        EXPECT_FALSE(settings::tles_are_update);
        ui.screenshot("settings_update_failed");
        EXPECT_TRUE(log.contains("Kepler update failed"));

        // Looked up again, since the layout may have moved. Finding two also proves that the first
        // button is back.
        buttons = updateButtons();
        ASSERT_EQ(buttons.size(), 2u);
        ui.clickAt(buttons[1].centre().x, buttons[1].centre().y);
        // Both updates report through the same message, so the prefix tells this failure from the
        // Kepler one still standing there.
        ASSERT_TRUE(ui.waitFor([]() { return settings::update_message.message.rfind("IERS update failed", 0) == 0; }, 1200));
        EXPECT_FALSE(settings::iers_are_update);
        EXPECT_EQ(ImU32(settings::update_message.color), ImU32(style::theme.red));

        db_iers->eop_url = eop_url;
        settings_en = false;
        ui.frames(3);
    }
} // namespace
