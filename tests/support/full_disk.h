#pragma once

// A full disk without root: a file size limit (RLIMIT_FSIZE) makes the system refuse every
// write past that many bytes of a file ("File too large"), as a full disk refuses the writes
// that no longer fit ("No space left on device"). The writes really fail in the kernel, at
// the same byte on every machine. SIGXFSZ, which the system sends with the refusal and which
// would end the process, is ignored while the limit holds.

#include <csignal>
#include <cstddef>
#include <string>

#include <sys/resource.h>

namespace test_support
{
    // The limit for this process while the object lives. Only the soft limit moves, so the
    // old one can be put back without privileges.
    class ScopedFileSizeLimit
    {
    public:
        explicit ScopedFileSizeLimit(size_t bytes)
        {
            d_old_handler = std::signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &d_old);
            rlimit limited = d_old;
            limited.rlim_cur = (rlim_t)bytes;
            setrlimit(RLIMIT_FSIZE, &limited);
        }
        ~ScopedFileSizeLimit()
        {
            setrlimit(RLIMIT_FSIZE, &d_old);
            std::signal(SIGXFSZ, d_old_handler);
        }
        ScopedFileSizeLimit(const ScopedFileSizeLimit &) = delete;
        ScopedFileSizeLimit &operator=(const ScopedFileSizeLimit &) = delete;

    private:
        rlimit d_old{};
        void (*d_old_handler)(int) = SIG_DFL;
    };

    // A shell line run with the limit (in KiB): the ignored signal and the limit pass on to
    // the programs it starts.
    inline std::string underFileSizeLimit(size_t kib, const std::string &line) { return "trap '' XFSZ; ulimit -f " + std::to_string(kib) + "; " + line; }
} // namespace test_support
