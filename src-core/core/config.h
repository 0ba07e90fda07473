#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace corvane
{
    namespace config
    {
        // One settings section a plugin adds to the settings window.
        struct PluginConfigHandler
        {
            std::string name;
            std::function<void()> render;
            std::function<void()> save;
        };

        // Fired once at start-up, after the plugins are loaded, so they can add sections.
        struct RegisterPluginConfigHandlersEvent
        {
            std::vector<PluginConfigHandler> &plugin_config_handlers;
        };
    } // namespace config

    // How the long-running commands draw the spectrum of their status pages: the plain
    // section "web_fft" of the configuration, each key optional.
    struct WebFFTConfig
    {
        bool enable = true;
        int size = 8192;
        int rate = 30;
        float avg = 10.0f;
        float scale_min = -110.0f;
        float scale_max = 0.0f;
    };

    // The shipped defaults ("tessary_cfg.json") with the user's differences
    // ("settings.json") merged over them.
    //
    // Readers on other threads go through the typed getters, which take `mtx` shared.
    // Code that changes `main_cfg` in place (the settings window) holds `lockForEdit()`
    // while it does; code that reads `main_cfg` directly holds `lockForRead()`.
    class CorvaneConfigHandler
    {
    public:
        nlohmann::ordered_json &main_cfg;
        std::vector<config::PluginConfigHandler> plugin_config_handlers;
        nlohmann::ordered_json &master_cfg;
        std::string user_cfg_path;

    private:
        struct Documents;
        Documents *docs;
        mutable std::shared_mutex mtx;
        explicit CorvaneConfigHandler(Documents *documents);

    public:
        CorvaneConfigHandler();
        ~CorvaneConfigHandler();
        CorvaneConfigHandler(const CorvaneConfigHandler &) = delete;
        CorvaneConfigHandler &operator=(const CorvaneConfigHandler &) = delete;

        std::unique_lock<std::shared_mutex> lockForEdit() { return std::unique_lock<std::shared_mutex>(mtx); }
        std::shared_lock<std::shared_mutex> lockForRead() const { return std::shared_lock<std::shared_mutex>(mtx); }

        // Loads the defaults from `path` (a missing file throws) and then the user file.
        void load(std::string path, std::string user_dir);
        // The first half of load(): the defaults alone, in place of any user settings.
        void loadDefaults(std::string path);
        // Merges userSettingsFile(user_dir) over the defaults, with a warning when there is none.
        void loadUser(std::string user_dir);
        // The user's settings file: "settings.json" of `user_dir`, or the working directory's
        // when working-directory overrides are allowed; empty when there is none (an empty
        // `user_dir`, no user directory, has none).
        std::string userSettingsFile(const std::string &user_dir) const;
        // Writes the differences from the defaults to `user_cfg_path`. Returns false, with
        // the reason logged, when they could not be written; the old file is then intact.
        bool saveUser();
        void checkOutputDirs();

        // Section, key, "value". A missing or null value throws corvane_exception_t
        // "Config key <key> is missing!"; a value of another JSON type throws the JSON
        // library's type error. Instances: std::string, double, float, int, long,
        // unsigned long, bool.
        template <typename T>
        T getValueFromCorvaneGeneral(std::string key);
        template <typename T>
        T getValueFromCorvaneDirectories(std::string key);
        template <typename T>
        T getValueFromCorvaneUI(std::string key);

        // A copy of section, key, "value" (null when any level is missing), read under the
        // lock.
        nlohmann::ordered_json getSettingValue(const std::string &section, const std::string &key) const;
        // A copy of one whole top-level section (null when there is none), read under the lock.
        nlohmann::ordered_json getSection(const std::string &section) const;

        // The "web_fft" section over the defaults of WebFFTConfig. Never throws: a value of
        // the wrong type, or a size below 1, is warned about and its default used.
        WebFFTConfig getValueFromWebFFT() const;
    };

    extern CorvaneConfigHandler corvane_cfg;
} // namespace corvane

// `data` converted to T, or `default_value` when the conversion throws. Instances for the
// usual scalar types and std::string are in the library; other types include
// "core/config_value.h" for the definition.
template <typename T>
T getValueOrDefault(nlohmann::json data, T default_value);
