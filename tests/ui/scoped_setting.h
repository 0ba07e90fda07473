#pragma once

// A user-interface setting changed for the life of the object, as the settings window would
// change it; the old value comes back at the end.

#include "core/config.h"
#include "main_ui.h"
#include "ui_harness.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace test_ui
{
    class ScopedSetting
    {
        std::string section, key;
        nlohmann::ordered_json old;
        bool restyle;

    public:
        // restyle: the next frame rebuilds style and fonts (for settings such as the scale).
        ScopedSetting(std::string section, std::string key, nlohmann::ordered_json value, bool restyle = false)
            : section(std::move(section)), key(std::move(key)), restyle(restyle)
        {
            {
                auto lock = corvane::corvane_cfg.lockForEdit();
                auto &entry = corvane::corvane_cfg.main_cfg[this->section][this->key];
                old = entry.contains("value") ? entry["value"] : nlohmann::ordered_json();
                entry["value"] = value;
            }
            if (restyle)
                corvane::update_ui = true;
        }
        ~ScopedSetting()
        {
            {
                auto lock = corvane::corvane_cfg.lockForEdit();
                corvane::corvane_cfg.main_cfg[section][key]["value"] = old;
            }
            if (restyle)
                corvane::update_ui = true;
        }
        ScopedSetting(const ScopedSetting &) = delete;
        ScopedSetting &operator=(const ScopedSetting &) = delete;
    };

    // The interface scale for the life of the object; style and fonts are made for it by the
    // time the constructor returns, and for the old scale again by the time the destructor
    // does (a later test may draw something other than the main window).
    class ScopedScale
    {
        std::optional<ScopedSetting> setting;

    public:
        explicit ScopedScale(float scale)
        {
            setting.emplace("user_interface", "manual_dpi_scaling", scale, true);
            UiHost::get().frames(2);
        }
        ~ScopedScale()
        {
            setting.reset();
            UiHost::get().frames(2);
        }
        ScopedScale(const ScopedScale &) = delete;
        ScopedScale &operator=(const ScopedScale &) = delete;
    };

    // The theme ("Dark", "Light") for the life of the object, made by the time the constructor
    // returns; the old one again by the time the destructor does.
    class ScopedTheme
    {
        std::optional<ScopedSetting> setting;

    public:
        explicit ScopedTheme(const std::string &name)
        {
            setting.emplace("user_interface", "theme", name, true);
            UiHost::get().frames(2);
        }
        ~ScopedTheme()
        {
            setting.reset();
            UiHost::get().frames(2);
        }
        ScopedTheme(const ScopedTheme &) = delete;
        ScopedTheme &operator=(const ScopedTheme &) = delete;
    };
} // namespace test_ui
