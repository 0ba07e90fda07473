#pragma once

#include <stdexcept>
#include <string>

#ifndef TESSARY_SOURCE_PREFIX_LENGTH
#define TESSARY_SOURCE_PREFIX_LENGTH 34
#endif

// The error for a throw site, with the site's position: `throw TESSARY_ERROR("reason");`.
#define TESSARY_ERROR(message) ::corvane::corvane_exception_t((message), __FILE__, __LINE__)

namespace corvane
{
    // The system's own failure: the message together with the place that raised it.
    // Header-only so every deliverable (programs, plugins) builds an identical copy.
    class corvane_exception_t : public std::runtime_error
    {
    private:
        std::string msg;

        static std::string build(const std::string &message, const char *file, int line)
        {
            std::string path(file);
            std::size_t cut = 0;
            if (!path.empty() && path[0] == '/')
            {
                // The build puts the absolute source root in front of every path: cut it so
                // reports begin at the top-level source folder.
                cut = path.size() < (std::size_t)TESSARY_SOURCE_PREFIX_LENGTH ? path.size() : (std::size_t)TESSARY_SOURCE_PREFIX_LENGTH;
            }
            else
            {
                // A compiler cache may name sources relative to the build folder instead
                // ("../../src-core/..."): the steps up lead back to the same source root.
                while (path.compare(cut, 3, "../") == 0 || path.compare(cut, 2, "./") == 0)
                    cut += path.compare(cut, 3, "../") == 0 ? 3 : 2;
            }
            return message + " => " + path.substr(cut) + ":" + std::to_string(line);
        }

    public:
        corvane_exception_t(const std::string &message, const char *file, int line)
            : std::runtime_error(message), msg(build(message, file, line))
        {
        }

        const char *what() const noexcept override { return msg.c_str(); }
    };

    // Why something failed, without the place in our sources that raised it: for reasons
    // that nest into one message.
    inline std::string reasonOf(const std::exception &e)
    {
        if (auto *own = dynamic_cast<const corvane_exception_t *>(&e))
            return own->std::runtime_error::what();
        return e.what();
    }
} // namespace corvane
