#include "utils/result_file.h"
#include "core/exception.h"
#include "core/logger.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace corvane
{
    namespace
    {
        // errno as the stream left it; a stream may fail without a system error.
        std::string reason(int err, const char *fallback) { return err != 0 ? std::strerror(err) : fallback; }

        // What was written stays under the partial name: a full disk must not take the frames
        // already decoded with it, and the final name still only ever holds a whole result.
        [[noreturn]] void failWith(std::ofstream &stream, const std::string &name, const std::string &what)
        {
            stream.close();
            std::error_code ec;
            if (std::filesystem::is_regular_file(partialResultName(name), ec) && std::filesystem::file_size(partialResultName(name), ec) > 0)
                throw TESSARY_ERROR(what + " (what was written is kept in " + partialResultName(name) + ")");
            std::remove(partialResultName(name).c_str());
            throw TESSARY_ERROR(what);
        }
    } // namespace

    std::string partialResultName(const std::string &name) { return name + ".part"; }

    void openResult(std::ofstream &stream, const std::string &name)
    {
        errno = 0;
        stream.open(partialResultName(name), std::ios::binary | std::ios::trunc);
        if (!stream.is_open())
            throw TESSARY_ERROR("Could not create " + name + ": " + reason(errno, "cannot open for writing"));
    }

    void writeResult(std::ofstream &stream, const std::string &name, const void *data, size_t size)
    {
        if (!stream.is_open())
            return;
        errno = 0;
        stream.write((const char *)data, (std::streamsize)size);
        if (!stream)
            failWith(stream, name, "Could not write " + name + ": " + reason(errno, "write failed"));
    }

    void commitResult(std::ofstream &stream, const std::string &name)
    {
        if (!stream.is_open())
            return;
        errno = 0;
        stream.close(); // the last buffered bytes reach the disk here: a full disk shows now
        if (stream.fail())
            failWith(stream, name, "Could not write " + name + ": " + reason(errno, "closing failed"));
        std::error_code ec;
        if (std::filesystem::exists(name, ec))
            logger->warn("Replacing %s, the result of an earlier run", name.c_str());
        renamePartialResult(name);
    }

    void renamePartialResult(const std::string &name)
    {
        if (std::rename(partialResultName(name).c_str(), name.c_str()) != 0)
        {
            int err = errno;
            throw TESSARY_ERROR("Could not rename " + partialResultName(name) + " to " + name + ": " + std::strerror(err));
        }
    }
} // namespace corvane
