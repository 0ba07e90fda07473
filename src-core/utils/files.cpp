/*
 * Measures and loads files, reporting failure in the return value, and vets paths, where an
 * unusable output folder throws with the system's reason.
 */
#include "utils/files.h"
#include "core/exception.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace corvane
{
    int64_t getFilesize(std::string path)
    {
        // Opened at its end, so the position tellg gives is the size.
        std::ifstream file(path, std::ios::binary | std::ios::ate);
        if (!file)
            return -1;
        return (int64_t)file.tellg();
    }

    std::string loadFileToString(std::string path)
    {
        std::ifstream file(path, std::ios::binary);
        if (!file)
            return std::string();
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }

    bool isContainedRelativePath(const std::string &path)
    {
        std::filesystem::path p(path);
        if (path.empty() || p.is_absolute())
            return false;
        // Whole components are compared: "a..b" passes, while "a/../b" is refused though it leads
        // back inside.
        for (auto &part : p)
            if (part == "..")
                return false;
        return true;
    }

    void requireWritableFolder(const std::string &folder)
    {
        std::error_code ec;
        const auto type = std::filesystem::status(folder, ec).type();
        // create_directories replaces what status left in ec, so a folder made here leaves no
        // reason behind.
        if (type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::none)
            std::filesystem::create_directories(folder, ec);
        std::string reason = ec ? ec.message() : "";
        struct stat st;
        // Each check runs only while no reason is known. A plain file in the folder's place gives
        // ENOTDIR; creating an entry needs search as well as write permission, so access asks for
        // both.
        if (reason.empty() && ::stat(folder.c_str(), &st) != 0)
            reason = std::strerror(errno);
        else if (reason.empty() && !S_ISDIR(st.st_mode))
            reason = std::strerror(ENOTDIR);
        else if (reason.empty() && ::access(folder.c_str(), W_OK | X_OK) != 0)
            reason = std::strerror(errno);
        if (!reason.empty())
            throw TESSARY_ERROR("Output folder " + folder + " is not a writable directory! (" + reason + ")");
    }
} // namespace corvane
