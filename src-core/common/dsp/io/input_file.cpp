#include "common/dsp/io/input_file.h"
#include "utils/named_pipe.h"

#include <ext/stdio_filebuf.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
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
    } // namespace

    int openToRead(const std::string &path, const GiveUp &give_up)
    {
        // Not blocking on the open: on a named pipe without a writer it would hold the caller
        // where no stop can reach it.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return -1;
        if (isNamedPipe(fd) && !corvane::waitForWriter(fd, path, give_up))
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

    std::string noSamplesIn(const std::string &path, const std::string &reason) { return path + " holds no samples: " + reason; }

    int errorOpeningToRead(const std::string &path)
    {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
            return ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0 ? 0 : errno;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return errno;
        ::close(fd);
        return 0;
    }

    namespace
    {
        // What a read that failed was told, kept for the reader to say. The stream buffers
        // throw it, as the standard file buffer does, so the stream sets badbit: a read
        // error never passes for the end of the file.
        class ReadErrors
        {
        public:
            int error() const { return failed; }

        protected:
            void note(int err) { failed = err != 0 ? err : EIO; }
            [[noreturn]] void fail(int err)
            {
                note(err);
                throw std::ios_base::failure("read error", std::error_code(failed, std::system_category()));
            }
            // Runs a read of the standard buffer, noting the reason when it throws.
            template <typename F>
            auto noting(F read)
            {
                try
                {
                    return read();
                }
                catch (const std::system_error &e)
                {
                    const bool told = e.code().category() == std::system_category() || e.code().category() == std::generic_category();
                    note(told ? e.code().value() : errno);
                    throw;
                }
                catch (...)
                {
                    note(errno);
                    throw;
                }
            }

        private:
            int failed = 0;
        };

        // A plain file, read and sought as std::ifstream does.
        class FileBuffer : public __gnu_cxx::stdio_filebuf<char>, public ReadErrors
        {
        public:
            explicit FileBuffer(int fd) : stdio_filebuf(fd, std::ios::in | std::ios::binary) {}

        protected:
            int_type underflow() override
            {
                return noting([this] { return stdio_filebuf::underflow(); });
            }
            std::streamsize xsgetn(char *s, std::streamsize n) override
            {
                return noting([&] { return stdio_filebuf::xsgetn(s, n); });
            }
        };

        // A pipe's or a device's bytes as they come. A read waits for them in slices while
        // someone may give up, who then reads the end: a writer gone silent holds no one who
        // must stop, as its absence did not.
        class StreamBuffer : public std::streambuf, public ReadErrors
        {
        public:
            StreamBuffer(int fd, GiveUp give_up) : fd(fd), give_up(std::move(give_up)) {}
            ~StreamBuffer() override { ::close(fd); }

        protected:
            int_type underflow() override
            {
                if (gptr() < egptr())
                    return traits_type::to_int_type(*gptr());
                while (true)
                {
                    if (give_up && !corvane::waitForBytes(fd, give_up) && errno == ECANCELED)
                        return traits_type::eof();
                    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
                    if (got > 0)
                    {
                        setg(buffer, buffer, buffer + got);
                        return traits_type::to_int_type(*gptr());
                    }
                    if (got < 0 && errno == EINTR)
                        continue;
                    if (got < 0)
                        fail(errno);
                    return traits_type::eof(); // the writer left
                }
            }

        private:
            const int fd;
            const GiveUp give_up;
            char buffer[65536];
        };
    } // namespace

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
            d_fd = -1;
            d_size_at_open = -1;
            setstate(std::ios::failbit);
            errno = err;
            return false;
        }
        adopt(fd, give_up);
        return true;
    }

    void InputFile::adopt(int fd, const GiveUp &give_up)
    {
        rdbuf(nullptr);
        d_buffer.reset();
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            d_buffer = std::make_unique<FileBuffer>(fd);
        else
            d_buffer = std::make_unique<StreamBuffer>(fd, give_up);
        d_fd = fd;
        d_size_at_open = size();
        rdbuf(d_buffer.get()); // also clears the state
    }

    bool InputFile::is_open() const { return d_fd >= 0; }

    int64_t InputFile::size() const
    {
        struct stat st;
        if (!is_open() || ::fstat(d_fd, &st) != 0 || !S_ISREG(st.st_mode))
            return -1;
        return (int64_t)st.st_size;
    }

    int InputFile::read_error() const
    {
        if (auto *file = dynamic_cast<const ReadErrors *>(d_buffer.get()))
            return file->error();
        return 0;
    }

    std::string InputFile::read_failure(const std::string &path) const
    {
        const int err = read_error();
        return err == 0 ? std::string() : "Could not read " + path + ": " + std::strerror(err);
    }

    std::string InputFile::shrinking(const std::string &path) const
    {
        const int64_t now = size();
        if (d_size_at_open < 0 || now < 0 || now >= d_size_at_open)
            return "";
        return path + " shrank to " + std::to_string(now) + " bytes while it was read, below the " + std::to_string(d_size_at_open) +
               " bytes it held when it was opened";
    }

    void InputFile::close()
    {
        if (!is_open())
        {
            setstate(std::ios::failbit);
            return;
        }
        rdbuf(nullptr);
        d_buffer.reset(); // closes the descriptor
        d_fd = -1;
        d_size_at_open = -1;
    }
} // namespace dsp
