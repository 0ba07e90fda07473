#include "common/dsp/io/input_file.h"
#include "core/logger.h"

#include <ext/stdio_filebuf.h>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace dsp
{
    namespace
    {
        // The file system of anonymous pipes (a shell's `|`, reached as /dev/stdin): their
        // open never waits for a writer, and one that is gone is never coming back.
        constexpr long PIPE_FILE_SYSTEM = 0x50495045;

        bool isNamedPipe(int fd)
        {
            struct stat st;
            if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
                return false;
            struct statfs fs;
            return ::fstatfs(fd, &fs) != 0 || (long)fs.f_type != PIPE_FILE_SYSTEM;
        }

        // Until something can be read from `fd` (bytes, or the end a writer left behind
        // by closing); false, with errno, when given up or polling failed. A reader opened
        // without waiting sees neither before a writer came, whatever came before its open.
        bool waitForWriter(int fd, const std::string &path, const GiveUp &give_up)
        {
            pollfd writer{fd, POLLIN, 0};
            if (::poll(&writer, 1, 0) > 0)
                return true;
            logger->info("Waiting for a program to write into the named pipe %s...", path.c_str());
            const int slice = give_up ? WRITER_WAIT_SLICE_MS : -1;
            while (true)
            {
                if (give_up && give_up())
                {
                    errno = ECANCELED;
                    return false;
                }
                const int ready = ::poll(&writer, 1, slice);
                if (ready > 0)
                    return true;
                if (ready < 0 && errno != EINTR)
                    return false;
            }
        }
    } // namespace

    int openToRead(const std::string &path, const GiveUp &give_up)
    {
        // Not blocking on the open: on a named pipe without a writer it would hold the caller
        // where no stop can reach it.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return -1;
        if (isNamedPipe(fd) && !waitForWriter(fd, path, give_up))
        {
            const int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        return fd;
    }

    class InputFile::Buffer : public __gnu_cxx::stdio_filebuf<char>
    {
    public:
        explicit Buffer(int fd) : stdio_filebuf(fd, std::ios::in | std::ios::binary) {}
    };

    InputFile::InputFile() : std::istream(nullptr) {}

    InputFile::~InputFile() = default;

    bool InputFile::open(const std::string &path, const GiveUp &give_up)
    {
        const int fd = openToRead(path, give_up);
        if (fd < 0)
        {
            const int err = errno;
            rdbuf(nullptr);
            d_buffer.reset();
            setstate(std::ios::failbit);
            errno = err;
            return false;
        }
        adopt(fd);
        return true;
    }

    void InputFile::adopt(int fd)
    {
        rdbuf(nullptr);
        d_buffer = std::make_unique<Buffer>(fd);
        rdbuf(d_buffer.get()); // also clears the state
    }

    bool InputFile::is_open() const { return d_buffer && d_buffer->is_open(); }

    int64_t InputFile::size() const
    {
        struct stat st;
        if (!is_open() || ::fstat(d_buffer->fd(), &st) != 0 || !S_ISREG(st.st_mode))
            return -1;
        return (int64_t)st.st_size;
    }

    void InputFile::close()
    {
        if (!d_buffer || d_buffer->close() == nullptr)
            setstate(std::ios::failbit);
    }
} // namespace dsp
