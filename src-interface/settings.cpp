/*
 * Draws the settings window and carries its edits into the configuration. setup() turns three
 * configuration sections into editable rows and builds the theme and OpenCL lists; it has to run
 * once before render(), which draws them every frame. The widgets change only the state held here
 * until save() writes it to the configuration and the user's file, but the language and the
 * advanced editors act at once on their own data. Updates of the orbit and IERS data run on pool
 * threads and hand their result back through a shared posted message that render() picks up.
 */
#include "settings.h"
#include "main_ui.h"

#include "core/config.h"
#include "core/corvane.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "core/resources.h"
#include "db/db_handler.h"
#include "db/iers/iers_db.h"
#include "db/kepler/kepler_db.h"
#include "libs/ctpl/ctpl.h"
#include "pipeline/pipeline.h"
#include "widgets/imgui_compat.h"
#include "widgets/imgui_utils.h"
#include "widgets/json_editor.h"
#include "widgets/style.h"

#include <imgui.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>

namespace corvane
{
    namespace settings
    {
        // Pairs of a configuration key and its editable parameter, filled by setup() and written
        // back by save() under the same key.
        SettingRows settings_user_interface;
        SettingRows settings_general;
        SettingRows settings_output_directories;
        std::vector<std::string> themes;
        // The names in themes, in the same order, each followed by a zero character as
        // ImGui::Combo expects; the terminator of c_str() adds the second zero that ends the list.
        std::string themes_str;
        // Index into themes. It stays 0 when no theme file matches the configured name.
        int selected_theme = 0;
        std::vector<opencl::OCLDevice> opencl_devices_enum;
        std::string opencl_devices_str;
        // Index into opencl_devices_enum, whose order opencl_devices_str has to follow.
        int opencl_devices_id = 0;
        // The configured value as of setup() or the last save(), so ticking the setting shows the
        // advanced editors only after saving.
        bool advanced_mode = false;
        // True while the update runs on its pool thread; updateRow() disables the button
        // meanwhile.
        std::atomic<bool> tles_are_update{false};
        std::atomic<bool> iers_are_update{false};
        // updateRow() writes up to 80 bytes into these buffers, so they must not be made smaller.
        char tle_last_update[80];
        char iers_last_update[80];
        widgets::TimedMessage saved_message;
        widgets::TimedMessage update_message;
        // Pool threads post here and render() moves the result into update_message, so the threads
        // do not touch the message being drawn.
        std::shared_ptr<PostedMessage> update_outcome = std::make_shared<PostedMessage>();

        namespace
        {
            // SECTIONS and ROWS are matched by index, and setup() relies on index 0 being the user
            // interface.
            const char *const SECTIONS[3] = {"user_interface", "corvane_general", "corvane_directories"};
            SettingRows *const ROWS[3] = {&settings_user_interface, &settings_general, &settings_output_directories};
            const char *const LANGUAGES[] = {"fr", "en", "it", "pt-br", "sk", "zh-cn"};

            bool readAdvancedMode()
            {
                return getValueOrDefault<bool>(nlohmann::json(corvane_cfg.getSettingValue("user_interface", "advanced_mode")), false);
            }

            bool beginTable(const char *id) { return ImGui::BeginTable(id, 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders); }

            // An update on a pool thread: the flag is cleared on every path, and a failure
            // is logged and posted for the message line.
            void startUpdate(std::atomic<bool> &flag, const char *what, bool (*update)())
            {
                // The task holds its own reference, so the message object lives until the task has
                // posted. The colours are read on the calling thread for the same reason: the task
                // does not depend on the theme later on.
                std::shared_ptr<PostedMessage> outcome = update_outcome;
                ImColor red = style::theme.red, green = style::theme.green;
                // The flag is captured by reference, so it has to outlive the task; the two passed
                // in this file are globals.
                ui_thread_pool->push([&flag, what, update, outcome, red, green](int) {
                    flag = true;
                    std::string error;
                    try
                    {
                        // A plain false carries no reason, so a general text stands in for it; an
                        // exception brings its own.
                        if (!update())
                            error = tr("the download or storing failed, see the log");
                    }
                    catch (std::exception &e)
                    {
                        error = e.what();
                    }
                    flag = false;
                    if (error.empty())
                        outcome->post(green, std::string(what) + " " + tr("updated"));
                    else
                    {
                        logger->error("%s update failed: %s", what, error.c_str());
                        outcome->post(red, std::string(what) + " " + tr("update failed:") + " " + error);
                    }
                });
            }

            // Without a database the result is false, which startUpdate() reports as a failure.
            bool updateKeplers() { return db_keplers && db_keplers->tryUpdateKeplerDatabase(); }
            bool updateIers() { return db_iers && db_iers->tryUpdateIERS(); }

            void updateRow(const char *label, const char *button, std::atomic<bool> &flag, const char *what, bool (*update)(), const char *meta_key,
                           char *buffer)
            {
                ImGuiUtils_TableRowLabel(label, nullptr);
                // Read once, because the pool thread can change the flag while the row is drawn.
                // Two reads could call beginDisabled() without its endDisabled(), or the reverse.
                const bool running = flag;
                if (running)
                    style::beginDisabled();
                if (ImGui::Button(button))
                    startUpdate(flag, what, update);
                if (running)
                    style::endDisabled();
                ImGui::SameLine(0, 10 * ui_scale);
                // Without a database the text is "0", which formatLastUpdated() shows as never
                // updated.
                std::string text = formatLastUpdated(db ? db->get_meta(meta_key, "0") : "0");
                snprintf(buffer, 80, "%s", text.c_str());
                ImGui::TextDisabled("%s %s", tr("Last updated:"), buffer);
            }

            void drawRows(SettingRows &rows)
            {
                for (auto &row : rows)
                    row.second.draw();
            }

            // Fills the table that render() has opened and ends it too, so it may be called only
            // after beginTable() returned true.
            void drawGeneralRows()
            {
                ImGuiUtils_TableRowLabel(tr("Language"), nullptr);
                const char *preview = current_language.empty() ? tr("Auto") : current_language.c_str();
                if (ImGui::BeginCombo("##languageCombo", preview))
                {
                    std::string chosen;
                    // An empty chosen means Auto, so picked is needed to tell choosing Auto from
                    // choosing nothing in this frame.
                    bool picked = false;
                    if (ImGui::Selectable(tr("Auto"), current_language.empty()))
                        picked = true;
                    for (const char *code : LANGUAGES)
                        if (ImGui::Selectable(code, current_language == code))
                            picked = true, chosen = code;
                    ImGui::EndCombo();
                    if (picked)
                    {
                        if (chosen.empty())
                            logger->info("Setting language to Auto");
                        else
                            logger->info("Setting language to : %s", chosen.c_str());
                        // The language applies at once and is stored in the database, not in the
                        // configuration that save() writes.
                        initLanguage(chosen);
                        if (db)
                            db->set_user("language", chosen);
                    }
                }

                ImGuiUtils_TableRowLabel(tr("OpenCL Device"), tr("OpenCL Device Tessary will use for accelerated computing where it can help, eg, for some image "
                                                         "processing tasks such as projections."));
                // This changes only the index; the device is switched in save().
                ImGui::Combo("##opencldeviceselection", &opencl_devices_id, opencl_devices_str.c_str());

                drawRows(settings_general);

                updateRow(tr("Update Keplers Now"), tr("Update###updateKeplers"), tles_are_update, "Kepler", updateKeplers, "kepler_last_updated",
                          tle_last_update);
                updateRow(tr("Update IERS Bulletin Now"), tr("Update###updateIERS"), iers_are_update, "IERS", updateIers, "iers_last_updated",
                          iers_last_update);

                ImGuiUtils_TableRowLabel(tr("Clear Tile Map (OSM) Cache"), tr("Delete all cached tiles (OSM, and other sources)."));
                if (ImGui::Button(tr("Clear Cache###deleteosmtiles")))
                {
                    // An empty string means success, which shows no message.
                    std::string error = clearTileCache(user_path);
                    if (!error.empty())
                    {
                        logger->error("Could not clear the tile cache: %s", error.c_str());
                        update_message.set_message(style::theme.red, std::string(tr("Could not clear the tile cache:")) + " " + error);
                    }
                }
                // Results of the updates and of clearing, beside the last button of the group.
                update_message.draw();
                ImGui::EndTable();
            }
        } // namespace

        // Turns a count of seconds since 1970, held as text, into a UTC date: "86400" gives
        // "1970-01-02 00:00:00 UTC". Zero, a fraction below one second and text that is not a
        // number all read as never updated.
        std::string formatLastUpdated(const std::string &seconds_text)
        {
            double seconds = 0;
            try
            {
                seconds = std::stod(seconds_text);
            }
            catch (std::exception &)
            {
            }
            time_t t = (time_t)seconds;
            if (t == 0)
                return tr("Never");
            struct tm parts;
            char text[80];
            // gmtime_r() returns null for a year it cannot represent, and strftime() returns 0
            // when the result does not fit.
            if (gmtime_r(&t, &parts) == nullptr || strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S UTC", &parts) == 0)
                return tr("Never");
            return text;
        }

        std::string clearTileCache(const std::string &user_dir)
        {
            std::filesystem::path cache = std::filesystem::path(user_dir) / "osm_tiles";
            std::error_code ec;
            // symlink_status() looks at the link itself, so a link whose target is gone still
            // counts as present and is removed. A missing folder is not an error: there is nothing
            // to clear.
            std::filesystem::file_status status = std::filesystem::symlink_status(cache, ec);
            if (ec || !std::filesystem::exists(status))
                return "";
            // When the cache folder is a link, only the link goes and the folder it points to
            // keeps its files.
            if (std::filesystem::is_symlink(status))
                std::filesystem::remove(cache, ec);
            else
                std::filesystem::remove_all(cache, ec);
            return ec ? cache.string() + ": " + ec.message() : "";
        }

        // Appends to the global lists without clearing them, so a second call would show every row
        // twice.
        void setup()
        {
            for (int s = 0; s < 3; s++)
            {
                nlohmann::ordered_json section = corvane_cfg.getSection(SECTIONS[s]);
                if (!section.is_object())
                    continue;
                for (auto &entry : section.items())
                {
                    const auto &v = entry.value();
                    // Entries without these three keys get no row, and save() leaves them as they
                    // are.
                    if (!v.is_object() || !v.contains("type") || !v.contains("value") || !v.contains("name"))
                        continue;
                    // The theme has its own combo over the theme files.
                    if (s == 0 && entry.key() == "theme")
                        continue;
                    // A copy, so the changes below do not reach the configuration.
                    nlohmann::json description = nlohmann::json(v);
                    // Folders are paths chosen with the folder dialog.
                    if (description["type"] == "directory")
                    {
                        description["type"] = "path";
                        description["is_directory"] = true;
                    }
                    try
                    {
                        // A bad entry may throw here; it is logged and loses only its own row.
                        params::EditableParameter parameter(description);
                        // A kind this window cannot edit would be saved as null: leave it out.
                        if (!parameter.known_type)
                        {
                            logger->warn("Setting %s.%s has a kind that cannot be edited here", SECTIONS[s], entry.key().c_str());
                            continue;
                        }
                        ROWS[s]->emplace_back(entry.key(), std::move(parameter));
                    }
                    catch (std::exception &e)
                    {
                        logger->error("Setting %s.%s cannot be edited here: %s", SECTIONS[s], entry.key().c_str(), e.what());
                    }
                }
            }

            nlohmann::ordered_json theme_value = corvane_cfg.getSettingValue("user_interface", "theme");
            const std::string theme_name = theme_value.is_string() ? theme_value.get<std::string>() : std::string();
            std::error_code ec;
            // With the error code, a missing theme folder or a failed step ends the loop instead
            // of throwing.
            for (std::filesystem::directory_iterator it(resources::getResourcePath("themes"), ec), end; !ec && it != end; it.increment(ec))
            {
                if (it->path().extension() != ".json")
                    continue;
                std::string name = it->path().stem().string();
                // The size before push_back() is the index this name is about to get.
                if (name == theme_name)
                    selected_theme = (int)themes.size();
                themes.push_back(name);
                // The added character is a zero that separates the names: "dark" and "light"
                // become "dark\0light\0". A "\0" string literal would add nothing.
                themes_str += name + '\0';
            }
            if (themes.empty())
                logger->error("No theme files were found in %s", resources::getResourcePath("themes").c_str());

            advanced_mode = readAdvancedMode();

            opencl_devices_enum = opencl::getAllDevices();
            // The ids -1 and -1 are also the defaults used below, so a configuration without a
            // device selects the CPU entry.
            opencl_devices_enum.push_back({-1, -1, "None (Use CPU)"});
            nlohmann::ordered_json device = corvane_cfg.getSection("corvane_general");
            int platform = -1, dev = -1;
            if (device.is_object() && device.contains("opencl_device") && device["opencl_device"].is_object())
            {
                platform = device["opencl_device"].value("platform", -1);
                dev = device["opencl_device"].value("device", -1);
            }
            for (size_t i = 0; i < opencl_devices_enum.size(); i++)
            {
                if (opencl_devices_enum[i].platform_id == platform && opencl_devices_enum[i].device_id == dev)
                    opencl_devices_id = (int)i;
                const std::string &name = opencl_devices_enum[i].name;
                opencl_devices_str += name;
                // A name that already ends in a zero must not get another, since two in a row end
                // the combo's list early. The empty check comes first because back() is undefined
                // on an empty string.
                if (name.empty() || name.back() != '\0')
                    opencl_devices_str += '\0';
            }
        }

        // Moves the window's state into main_cfg, lets the plugins add theirs, and only then
        // writes the user's file, so that one write covers them all.
        void save()
        {
            // The list is empty until setup() has run, and then the configured device is left
            // alone.
            if (opencl_devices_id >= 0 && opencl_devices_id < (int)opencl_devices_enum.size())
            {
                {
                    auto lock = corvane_cfg.lockForEdit();
                    corvane_cfg.main_cfg["corvane_general"]["opencl_device"]["platform"] = opencl_devices_enum[opencl_devices_id].platform_id;
                    corvane_cfg.main_cfg["corvane_general"]["opencl_device"]["device"] = opencl_devices_enum[opencl_devices_id].device_id;
                }
                // Reset once the new ids are stored and the edit lock is released.
                opencl::resetOCLContext();
            }

            {
                auto lock = corvane_cfg.lockForEdit();
                for (int s = 0; s < 3; s++)
                    for (auto &row : *ROWS[s])
                        corvane_cfg.main_cfg[SECTIONS[s]][row.first]["value"] = nlohmann::ordered_json(row.second.getValue());
                // Without theme files there is no name to store, so the configured theme survives.
                if (selected_theme >= 0 && selected_theme < (int)themes.size())
                    corvane_cfg.main_cfg["user_interface"]["theme"]["value"] = themes[selected_theme];
            }
            if (themes.empty())
                logger->warn("No theme files were found: the theme is left as it was");

            for (auto &plugin : corvane_cfg.plugin_config_handlers)
            {
                // One plugin's failure is logged, and the others and the user's file are still
                // saved.
                try
                {
                    if (plugin.save)
                        plugin.save();
                }
                catch (std::exception &e)
                {
                    logger->error("Saving the settings of %s failed: %s", plugin.name.c_str(), e.what());
                }
            }

            bool saved = corvane_cfg.saveUser();
            // This tests the value from before the save. Pipeline edits made while the advanced
            // editors were shown are therefore written even when the same save switches advanced
            // mode off; the new value is read afterwards.
            if (advanced_mode)
                pipeline::savePipelines();
            advanced_mode = readAdvancedMode();
            if (saved)
                saved_message.set_text_message(tr("Settings saved"));
            else
                saved_message.set_message(style::theme.red, tr("Settings could not be saved, see the log"));
            // Set even when the file could not be written, because main_cfg already holds the new
            // values.
            update_ui = true;
        }

        void render()
        {
            // Done first, so a finished update shows its result in this frame if the general
            // section is open.
            update_outcome->deliverTo(update_message);

            imgui_compat::SeparatorText(tr("Core Settings"));

            if (ImGui::CollapsingHeader(tr("User Interface")))
            {
                if (beginTable("##corvaneuisettings"))
                {
                    ImGuiUtils_TableRowLabel(tr("Theme"), tr("Set the style and color of Tessary"));
                    ImGui::Combo("##themeselection", &selected_theme, themes_str.c_str());
                    drawRows(settings_user_interface);
                    ImGui::EndTable();
                }
            }

            if (ImGui::CollapsingHeader(tr("General Tessary")))
            {
                if (beginTable("##corvanegeneralsettings"))
                    drawGeneralRows();
            }


            if (ImGui::CollapsingHeader(tr("File Input/Output")))
            {
                if (beginTable("##corvaneoutput_directories"))
                {
                    drawRows(settings_output_directories);
                    ImGui::EndTable();
                }
            }

            if (!corvane_cfg.plugin_config_handlers.empty())
            {
                ImGui::Dummy(ImVec2(0, 10 * ui_scale));
                imgui_compat::SeparatorText(tr("Plugin Settings"));
                // The header comes first in the condition, so a plugin without a render function
                // still gets its heading.
                for (auto &plugin : corvane_cfg.plugin_config_handlers)
                    if (ImGui::CollapsingHeader(plugin.name.c_str()) && plugin.render)
                        plugin.render();
            }

            if (advanced_mode)
            {
                ImGui::Dummy(ImVec2(0, 10 * ui_scale));
                imgui_compat::SeparatorText(tr("Advanced Settings"));
                if (ImGui::CollapsingHeader(tr("Kepler Settings")))
                {
                    // The editor changes main_cfg in place, so the lock is held while this header
                    // is open and covers the reset as well.
                    auto lock = corvane_cfg.lockForEdit();
                    widgets::JSONTreeEditor(corvane_cfg.main_cfg["kepler_settings"], "kepler_settings", false);
                    // The reset copies the master values in memory; they reach the user's file
                    // with the next save().
                    if (ImGui::Button(tr("Reset##kepler_settings")))
                        corvane_cfg.main_cfg["kepler_settings"] = corvane_cfg.master_cfg["kepler_settings"];
                }
                if (ImGui::CollapsingHeader(tr("Advanced Settings")))
                {
                    auto lock = corvane_cfg.lockForEdit();
                    widgets::JSONTreeEditor(corvane_cfg.main_cfg["advanced_settings"], "advanced_settings", true);
                    ImGui::SameLine();
                    if (ImGui::Button(tr("Reset##advanced_settings")))
                        corvane_cfg.main_cfg["advanced_settings"] = corvane_cfg.master_cfg["advanced_settings"];
                }
                if (ImGui::CollapsingHeader(tr("Default Pipeline Configs")))
                {
                    // These edits go to pipelines_json rather than the configuration, and save()
                    // writes them through savePipelines().
                    widgets::JSONTreeEditor(pipeline::pipelines_json, "pipelines", true);
                    ImGui::SameLine();
                    if (ImGui::Button(tr("Reset##pipelines")))
                        pipeline::pipelines_json = pipeline::pipelines_system_json;
                }
            }

            ImGui::Dummy(ImVec2(0, 5 * ui_scale));
            // save() takes the edit lock itself; the ones above have ended with their blocks.
            if (ImGui::Button("Save"))
                save();
            saved_message.draw();
            ImGui::TextColored(style::theme.yellow, "%s", tr("Note : Some settings will require Tessary to be restarted\nto take effect!"));
        }
    } // namespace settings
} // namespace corvane
