/*
 * Holds the settings as two JSON documents: master_cfg with the shipped defaults and main_cfg with
 * the values in force. Loading fills both from the defaults file and then merges the user's file
 * into main_cfg; saving writes back only the difference between the two. Readers take the read
 * lock and get copies, so they can use the result after the lock is gone. The typed getters throw
 * on a missing or mistyped setting, whereas the web_fft reader falls back to defaults.
 */
#include "core/config.h"
#include "core/config_value.h"
#include "core/exception.h"
#include "core/logger.h"
#include "core/resources.h"
#include "utils/json.h"

#include <cerrno>
#include <filesystem>

#include <sys/stat.h>

namespace corvane
{
    namespace
    {
        // Whether anything is at `path`, or something that cannot be looked at: a settings file
        // behind a folder we may not enter must fail with its reason, not pass for no settings.
        bool somethingAt(const std::string &path)
        {
            struct stat st;
            return ::stat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
        }
    } // namespace

    struct CorvaneConfigHandler::Documents
    {
        nlohmann::ordered_json main;
        nlohmann::ordered_json master;
    };

    CorvaneConfigHandler corvane_cfg;

    // Delegating gives the new allocation a name, so that main_cfg, master_cfg and docs are all
    // initialised from the same Documents.
    CorvaneConfigHandler::CorvaneConfigHandler() : CorvaneConfigHandler(new Documents) {}

    CorvaneConfigHandler::CorvaneConfigHandler(Documents *documents)
        : main_cfg(documents->main), master_cfg(documents->master), docs(documents)
    {
    }

    // The documents stay allocated until the process ends: threads that outlive static
    // destruction (plugins, detached workers) may still read them.
    CorvaneConfigHandler::~CorvaneConfigHandler() {}

    // The defaults must come first, because loadUser merges the user's file onto master_cfg.
    void CorvaneConfigHandler::load(std::string path, std::string user_dir)
    {
        loadDefaults(path);
        loadUser(user_dir);
    }

    void CorvaneConfigHandler::loadDefaults(std::string path)
    {
        if (!somethingAt(path))
        {
            logger->error("Couldn't load config file! Was trying : %s", path.c_str());
            throw TESSARY_ERROR("Couldn't load config file! Was trying : " + path);
        }
        logger->info("Loading config %s", path.c_str());
        // The file is read before the lock is taken, so readers do not wait for the disk, and an
        // exception here leaves both documents as they were.
        nlohmann::ordered_json defaults = loadJsonConfigFile(path);
        {
            auto lock = lockForEdit();
            // Both documents start out equal, so calling this again drops any user settings and
            // edits held in main_cfg until loadUser runs.
            master_cfg = defaults;
            main_cfg = defaults;
        }
    }

    std::string CorvaneConfigHandler::userSettingsFile(const std::string &user_dir) const
    {
        // A file in the working directory wins over the one in user_dir, but only where such
        // overrides are allowed. An empty result means that neither exists.
        if (workingDirOverridesAllowed() && somethingAt("settings.json"))
            return "settings.json";
        if (!user_dir.empty() && somethingAt(user_dir + "/settings.json"))
            return user_dir + "/settings.json";
        return "";
    }

    void CorvaneConfigHandler::loadUser(std::string user_dir)
    {
        const std::string chosen = userSettingsFile(user_dir);
        if (!chosen.empty())
        {
            logger->info("Loading user settings %s", chosen.c_str());
            nlohmann::ordered_json user = loadJsonConfigFile(chosen);
            auto lock = lockForEdit();
            // The merge starts from master_cfg and not from main_cfg, so loading again discards
            // unsaved edits. Recording the chosen path makes saveUser write back to the file that
            // was read.
            main_cfg = merge_json_diffs(master_cfg, user);
            user_cfg_path = chosen;
        }
        else
        {
            logger->warn("No user configuration found! Keeping defaults.");
            auto lock = lockForEdit();
            // main_cfg is left as it is; only the target of a later saveUser is set.
            user_cfg_path = user_dir + "/settings.json";
        }
        checkOutputDirs();
    }

    bool CorvaneConfigHandler::saveUser()
    {
        nlohmann::ordered_json diff;
        std::string path;
        {
            // The difference and the path are taken under one lock so that they belong together,
            // and the lock is released before the slow disk work begins.
            auto lock = lockForRead();
            diff = perform_json_diff(master_cfg, main_cfg);
            path = user_cfg_path;
        }

        try
        {
            std::filesystem::path parent = std::filesystem::path(path).parent_path();
            // A bare "settings.json" from the working directory has an empty parent path, and
            // there is nothing to create for it.
            if (!parent.empty() && !std::filesystem::exists(parent))
                std::filesystem::create_directories(parent);
        }
        catch (std::exception &e)
        {
            logger->error("Cannot create directory for user config: %s", e.what());
            return false;
        }

        logger->info("Saving user config at %s", path.c_str());
        try
        {
            // The settings may hold account passwords: owner-readable only.
            saveJsonFile(path, diff, true);
        }
        catch (std::exception &e)
        {
            logger->error("Cannot save user config: %s", e.what());
            return false;
        }
        return true;
    }

    void CorvaneConfigHandler::checkOutputDirs() {}

    // Follows section, key and then "value", and returns a copy. Anything absent or null on the
    // way gives null, while a level of the wrong type throws.
    nlohmann::ordered_json CorvaneConfigHandler::getSettingValue(const std::string &section, const std::string &key) const
    {
        auto lock = lockForRead();
        const nlohmann::ordered_json &root = main_cfg;
        if (!root.is_object())
            return nullptr;
        auto s = root.find(section);
        if (s == root.end() || s->is_null())
            return nullptr;
        // A section or setting that exists but is not an object is a type error.
        auto k = s->find(key);
        // On a non-object, find returns end, which would look like a missing key. Calling at()
        // there throws the library's type error instead, so this check has to precede the
        // comparison with end.
        if (!s->is_object())
            (void)s->at(key);
        if (k == s->end() || k->is_null())
            return nullptr;
        // The same holds one level down: a setting written as a bare 5 instead of an object with a
        // "value" member throws here.
        if (!k->is_object())
            (void)k->at("value");
        auto v = k->find("value");
        if (v == k->end())
            return nullptr;
        return *v;
    }

    nlohmann::ordered_json CorvaneConfigHandler::getSection(const std::string &section) const
    {
        auto lock = lockForRead();
        if (!main_cfg.is_object())
            return nullptr;
        auto it = main_cfg.find(section);
        return it == main_cfg.end() ? nlohmann::ordered_json() : *it;
    }

    namespace
    {
        template <typename T>
        T get_setting(const CorvaneConfigHandler &cfg, const char *section, const std::string &key)
        {
            // This is a private copy, so the checks below need no lock. Null stands for a missing
            // section, key or value as well as an explicit null, and all of these raise the same
            // error.
            nlohmann::ordered_json value = cfg.getSettingValue(section, key);
            if (value.is_null())
                throw TESSARY_ERROR("Config key " + key + " is missing!");
            // Type errors name the setting, so a user knows which one to mend.
            const std::string setting = std::string("setting ") + section + "/" + key + ": ";
            // The bool case has to come before the arithmetic one: std::is_arithmetic_v<bool> is
            // true, so a boolean setting would otherwise be required to be a number.
            if constexpr (std::is_same_v<T, bool>)
            {
                if (!value.is_boolean())
                    throw nlohmann::ordered_json::type_error::create(302, setting + "type must be boolean, but is " + value.type_name(), &value);
            }
            else if constexpr (std::is_arithmetic_v<T>)
            {
                // Any JSON number passes, whatever T is, so 2.7 read as an int becomes 2.
                if (!value.is_number())
                    throw nlohmann::ordered_json::type_error::create(302, setting + "type must be number, but is " + value.type_name(), &value);
            }
            else
            {
                if (!value.is_string())
                    throw nlohmann::ordered_json::type_error::create(302, setting + "type must be string, but is " + value.type_name(), &value);
            }
            return value.get<T>();
        }
    } // namespace

    template <typename T>
    T CorvaneConfigHandler::getValueFromCorvaneGeneral(std::string key) { return get_setting<T>(*this, "corvane_general", key); }
    template <typename T>
    T CorvaneConfigHandler::getValueFromCorvaneDirectories(std::string key) { return get_setting<T>(*this, "corvane_directories", key); }
    template <typename T>
    T CorvaneConfigHandler::getValueFromCorvaneUI(std::string key) { return get_setting<T>(*this, "user_interface", key); }

// The getter templates are defined in this source file, so other source files can link only
// against the types instantiated here. A new type needs its own line below.
#define TESSARY_CONFIG_GETTERS(T)                                                      \
    template T CorvaneConfigHandler::getValueFromCorvaneGeneral<T>(std::string key);     \
    template T CorvaneConfigHandler::getValueFromCorvaneDirectories<T>(std::string key); \
    template T CorvaneConfigHandler::getValueFromCorvaneUI<T>(std::string key);
    TESSARY_CONFIG_GETTERS(std::string)
    TESSARY_CONFIG_GETTERS(double)
    TESSARY_CONFIG_GETTERS(float)
    TESSARY_CONFIG_GETTERS(int)
    TESSARY_CONFIG_GETTERS(long)
    TESSARY_CONFIG_GETTERS(unsigned long)
    TESSARY_CONFIG_GETTERS(bool)
#undef TESSARY_CONFIG_GETTERS

    namespace
    {
        // Leaves field untouched when the key is absent, null or not convertible, so the caller
        // must have put the default there beforehand.
        template <typename T>
        void read_web_fft(const nlohmann::ordered_json &section, const char *key, T &field)
        {
            auto it = section.find(key);
            if (it == section.end() || it->is_null())
                return;
            try
            {
                field = it->get<T>();
            }
            catch (std::exception &e)
            {
                // The key becomes part of the format string and must not contain a percent sign;
                // the callers pass plain literals.
                logger->warn((std::string("web_fft[") + key + "] invalid, using default: %s").c_str(), e.what());
            }
        }
    } // namespace

    WebFFTConfig CorvaneConfigHandler::getValueFromWebFFT() const
    {
        WebFFTConfig cfg;
        nlohmann::ordered_json section = getSection("web_fft");
        // An absent section arrives as null and also ends here, with the defaults returned.
        if (!section.is_object())
            return cfg;
        read_web_fft(section, "enable", cfg.enable);
        read_web_fft(section, "size", cfg.size);
        read_web_fft(section, "rate", cfg.rate);
        read_web_fft(section, "avg", cfg.avg);
        read_web_fft(section, "scale_min", cfg.scale_min);
        read_web_fft(section, "scale_max", cfg.scale_max);
        // A size that converts well can still be unusable: 0 or -1 is replaced by 8192, while 1 is
        // kept.
        if (cfg.size <= 0)
        {
            logger->warn("web_fft[size] is %d, using default %d", cfg.size, 8192);
            cfg.size = 8192;
        }
        return cfg;
    }
} // namespace corvane

// An explicit instantiation must stand in a namespace that encloses the template, so these lines
// follow the closing brace of corvane.
template std::string getValueOrDefault<std::string>(nlohmann::json, std::string);
template bool getValueOrDefault<bool>(nlohmann::json, bool);
template int getValueOrDefault<int>(nlohmann::json, int);
template unsigned int getValueOrDefault<unsigned int>(nlohmann::json, unsigned int);
template long getValueOrDefault<long>(nlohmann::json, long);
template unsigned long getValueOrDefault<unsigned long>(nlohmann::json, unsigned long);
template long long getValueOrDefault<long long>(nlohmann::json, long long);
template unsigned long long getValueOrDefault<unsigned long long>(nlohmann::json, unsigned long long);
template float getValueOrDefault<float>(nlohmann::json, float);
template double getValueOrDefault<double>(nlohmann::json, double);
