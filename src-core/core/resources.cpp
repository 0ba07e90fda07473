/*
 * Works out where the program's resources and libraries lie and turns resource names into paths.
 * Two roots are chosen once, during static initialisation, by probing places relative to the
 * executable and falling back to the install prefix. Later lookups build on RESPATH, unless the
 * environment lets a "resources" directory in the working directory take its place.
 */
#include "core/resources.h"
#include "core/logger.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#ifndef TESSARY_INSTALL_PREFIX
#define TESSARY_INSTALL_PREFIX "/usr"
#endif
#ifndef TESSARY_LIBRARY_SUBDIR
#define TESSARY_LIBRARY_SUBDIR "/lib/x86_64-linux-gnu/tessary/"
#endif

namespace corvane
{
    const char *RESOURCES_PATH = TESSARY_INSTALL_PREFIX "/share/tessary/";
    // Joined at compile time, with the defaults to /usr/lib/x86_64-linux-gnu/tessary/. Being
    // constants, both paths are ready before the initialisers of RESPATH and LIBPATH read them.
    const char *LIBRARIES_PATH = TESSARY_INSTALL_PREFIX TESSARY_LIBRARY_SUBDIR;

    // Empty text stays empty; a slash would turn it into the root directory.
    std::string ensure_slash(std::string text)
    {
        if (!text.empty() && text.back() != '/')
            text += '/';
        return text;
    }

    std::string getExecutableDir()
    {
        char buf[4096];
        // readlink() adds no terminating zero, hence the byte held back for it.
        ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
        if (n <= 0)
            return std::string();
        buf[n] = '\0';
        return std::filesystem::path(std::string(buf)).parent_path().string();
    }

    namespace
    {
        bool is_dir(const std::string &path)
        {
            // The error code form returns false instead of throwing, which during static
            // initialisation would end the process.
            std::error_code ec;
            return std::filesystem::is_directory(path, ec);
        }

        std::string first_matching(const std::vector<std::string> &suffixes, bool (*test)(const std::string &), const char *fallback)
        {
            std::string exe = getExecutableDir();
            if (!exe.empty())
                for (auto &suffix : suffixes)
                {
                    std::string candidate = ensure_slash(exe + suffix);
                    if (test(candidate))
                        return candidate;
                }
            // The fallback is returned untested, so the directory may not exist.
            return ensure_slash(fallback);
        }
    } // namespace

    bool is_resources_dir(const std::string &dir) { return is_dir(dir + "resources"); }
    bool is_libraries_dir(const std::string &dir) { return is_dir(dir + "plugins"); }

    std::string init_res_path() { return first_matching({"", "/..", "/../share/tessary"}, is_resources_dir, RESOURCES_PATH); }
    std::string init_lib_path() { return first_matching({"", "/../lib/tessary", "/../lib64/tessary"}, is_libraries_dir, LIBRARIES_PATH); }

    // RESPATH first: both are ready before any program's main runs.
    std::string RESPATH = init_res_path();
    std::string LIBPATH = init_lib_path();

    bool workingDirOverridesAllowed()
    {
        const char *v = std::getenv("TESSARY_USE_CWD_RESOURCES");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }
} // namespace corvane

namespace resources
{
    namespace
    {
        std::string resolve(const std::string &name)
        {
            std::error_code ec;
            // All or nothing: once ./resources exists, a name missing there is not looked up under
            // RESPATH.
            if (corvane::workingDirOverridesAllowed() && std::filesystem::exists("resources", ec))
                return "resources/" + name;
            return corvane::RESPATH + "resources/" + name;
        }
    } // namespace

    std::string getResourcePath(std::string name)
    {
        std::string path = resolve(name);
        std::error_code ec;
        // A missing file is only logged, and the path is returned regardless.
        if (!std::filesystem::exists(path, ec) && logger)
            logger->error("Resources %s does not exist!", name.c_str());
        return path;
    }

    bool resourceExists(std::string name)
    {
        std::error_code ec;
        return std::filesystem::exists(resolve(name), ec);
    }
} // namespace resources
