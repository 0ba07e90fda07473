#pragma once

// The settings window, drawn inside the main window's "Settings" popup. Every entry of the
// sections "user_interface", "corvane_general" and "corvane_directories" that is an object
// holding "type", "value" and "name" becomes an editable row; beside them the theme, the
// language, the OpenCL device, the element and Earth-orientation updates, the tile cache,
// the plugins' pages and, in advanced mode, raw editors of three more documents. Nothing but
// the language reaches the configuration before Save.

#include "core/opencl.h"
#include "pipeline/params.h"
#include "posted_message.h"
#include "widgets/timed_message.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace corvane
{
    namespace settings
    {
        using SettingRows = std::vector<std::pair<std::string, params::EditableParameter>>;

        extern SettingRows settings_user_interface;
        extern SettingRows settings_general;
        extern SettingRows settings_output_directories;
        extern std::vector<std::string> themes;
        extern std::string themes_str;
        extern int selected_theme;
        extern std::vector<opencl::OCLDevice> opencl_devices_enum;
        extern std::string opencl_devices_str;
        extern int opencl_devices_id;
        extern bool advanced_mode;
        extern std::atomic<bool> tles_are_update;
        extern std::atomic<bool> iers_are_update;
        extern char tle_last_update[80];
        extern char iers_last_update[80];
        extern widgets::TimedMessage saved_message;
        // Results of the update tasks and of clearing the tile cache.
        extern widgets::TimedMessage update_message;
        extern std::shared_ptr<PostedMessage> update_outcome;

        // Once per process, after the configuration is loaded.
        void setup();
        // One frame of the window's contents; user-interface thread.
        void render();
        // What the Save button does.
        void save();

        // "Never" for 0 (or text that is no number), else "%Y-%m-%d %H:%M:%S UTC".
        std::string formatLastUpdated(const std::string &seconds_text);
        // Deletes the tile cache folder of `user_dir`; a symbolic link in its place is
        // removed, never followed. Empty on success (nothing there counts), else the reason.
        std::string clearTileCache(const std::string &user_dir);
    } // namespace settings
} // namespace corvane
