/*
 * Reads through bare system calls into the caller's buffer: readSmallFile opens the path, has
 * readUpTo fill all but the last byte, and closes the file before ending the text.
 */
#include "utils/small_files.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace corvane
{
    ssize_t readUpTo(int fd, void *into, size_t size)
    {
        char *to = static_cast<char *>(into);
        size_t got = 0;
        // Bounded: signals that come again and again, faster than one read, must not hold the
        // reader for ever.
        constexpr int MOST_INTERRUPTIONS = 1000;
        for (int interrupted = 0; got < size;)
        {
            const ssize_t n = ::read(fd, to + got, size - got);
            // The count runs over the whole call; the 1000th interruption is handled like another
            // failure, giving -1 if nothing came, else the bytes so far.
            if (n < 0 && errno == EINTR && ++interrupted < MOST_INTERRUPTIONS)
                continue;
            if (n < 0 && got == 0)
                return -1;
            if (n <= 0)
                break;
            got += (size_t)n;
        }
        return (ssize_t)got;
    }

    ssize_t readSmallFile(const char *path, char *text, size_t size)
    {
        if (size == 0)
            return -1;
        text[0] = '\0';
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        const ssize_t got = readUpTo(fd, text, size - 1);
        // close may change errno, so the read's error is kept first.
        const int err = errno;
        ::close(fd);
        if (got < 0)
        {
            errno = err;
            return -1;
        }
        text[got] = '\0';
        return got;
    }
} // namespace corvane
