#pragma once

#include <cstdint>
#include <string>

namespace corvane
{
    // Size in bytes, or -1 when the file cannot be opened.
    int64_t getFilesize(std::string path);

    // The file's bytes unchanged; empty when it cannot be opened.
    std::string loadFileToString(std::string path);
} // namespace corvane
