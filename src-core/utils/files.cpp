#include "utils/files.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace corvane
{
    int64_t getFilesize(std::string path)
    {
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
        for (auto &part : p)
            if (part == "..")
                return false;
        return true;
    }
} // namespace corvane
