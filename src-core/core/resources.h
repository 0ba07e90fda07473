#pragma once

#include <string>

namespace corvane
{
    // The resource root (holding "resources/") and the library root (holding "plugins/"),
    // both ending in a slash, found once when the library loads from where the running
    // executable lies, else the compiled-in installation directories.
    extern std::string RESPATH;
    extern std::string LIBPATH;
    extern const char *RESOURCES_PATH;
    extern const char *LIBRARIES_PATH;

    std::string ensure_slash(std::string text);
    // Directory of the running executable without a trailing slash; empty when unknown.
    std::string getExecutableDir();
    bool is_resources_dir(const std::string &dir);
    bool is_libraries_dir(const std::string &dir);
    std::string init_res_path();
    std::string init_lib_path();

    // Whether the working directory may supply resources, configuration and plugins
    // ("resources/", "tessary_cfg.json", "settings.json", "pipelines.json", "plugins/").
    // Off unless the environment variable TESSARY_USE_CWD_RESOURCES is "1": files that
    // happen to lie where a program is started must not change what it loads and runs.
    bool workingDirOverridesAllowed();
} // namespace corvane

namespace resources
{
    // Full path of a shipped resource ("pipelines", "spice/de440s.bsp"); logs an error
    // when it does not exist and returns the path anyway.
    std::string getResourcePath(std::string name);
    bool resourceExists(std::string name);
} // namespace resources
