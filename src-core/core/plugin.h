#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace corvane
{
    // What a plugin shared object hands the core: it registers its event handlers in
    // init() and lives until the process ends.
    class Plugin
    {
    public:
        virtual std::string getID() = 0;
        virtual void init() = 0;
        virtual ~Plugin() {}
    };

    // The only plugin ABI number this core accepts.
    constexpr int PLUGIN_ABI_VERSION = 1;

    extern std::map<std::string, std::shared_ptr<Plugin>> loaded_plugins;

    // The directories plugins are searched in, in order, without duplicates: beside the
    // executable ("plugins", "../lib/tessary/plugins", "../lib64/tessary/plugins"), the
    // library root's "plugins", and "./plugins" only when working-directory overrides
    // are allowed.
    std::vector<std::string> getPluginDirectories();

    // Loads every ".so" below `directories` into `plugins`, retrying files that failed
    // (a plugin may need another one loaded first), and logs a summary.
    void loadPluginsFrom(const std::vector<std::string> &directories, std::map<std::string, std::shared_ptr<Plugin>> &plugins);
} // namespace corvane

// Loads one plugin file. Returns an empty pointer, after logging why, for a file that is not
// a complete shared object for this machine (checked before it is opened) and for one with
// a missing or other ABI number; throws corvane_exception_t for the other failures. Handlers that a failing
// init() registered are removed again.
std::shared_ptr<corvane::Plugin> loadPlugin(std::string path);
// loadPluginsFrom(corvane::getPluginDirectories(), plugins).
void loadPlugins(std::map<std::string, std::shared_ptr<corvane::Plugin>> &plugins);

// For plugin sources: exports the two symbols the core looks for.
#define CORVANE_PLUGIN_LOADER(PluginClass)                                   \
    extern "C" __attribute__((visibility("default"))) const int CORVANE_ABI_VERSION = corvane::PLUGIN_ABI_VERSION; \
    extern "C" __attribute__((visibility("default"))) corvane::Plugin *loader()          \
    {                                                                        \
        return new PluginClass();                                            \
    }
