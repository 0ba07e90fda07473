#pragma once

// Whole files written as fixtures and read back for comparison.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace test_support
{
    // The file's bytes as they are on disk; empty when it cannot be read.
    inline std::string readFile(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Writes the bytes as the whole file, creating the folders above it.
    inline void writeFile(const std::string &path, const std::string &bytes)
    {
        std::filesystem::path parent = std::filesystem::path(path).parent_path();
        if (!parent.empty())
            std::filesystem::create_directories(parent);
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // The size on disk; 0 for a file that is not there (yet).
    inline uint64_t fileSize(const std::string &path)
    {
        std::error_code ec;
        const uint64_t size = std::filesystem::file_size(path, ec);
        return ec ? 0 : size;
    }

    inline std::vector<uint8_t> readFileBytes(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A socket under `path`, as a program listening there leaves it; false when none could be
    // made (the path too long for a socket's address, say).
    inline bool socketAt(const std::string &path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof(address.sun_path))
            return false;
        std::strcpy(address.sun_path, path.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool bound = fd >= 0 && ::bind(fd, (sockaddr *)&address, sizeof(address)) == 0;
        if (fd >= 0)
            ::close(fd);
        return bound;
    }
} // namespace test_support
