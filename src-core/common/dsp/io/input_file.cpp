#include "common/dsp/io/input_file.h"
#include "utils/named_pipe.h"

#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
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
        // A system call made again for as long as a signal cuts it short (EINTR): each pass
        // needs a signal of its own, so it never spins.
        template <typename Call>
        auto retriedAfterSignals(Call call)
        {
            auto result = call();
            while (result < 0 && errno == EINTR)
                result = call();
            return result;
        }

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

        // A plain file read by a helper process (FileReads::BY_A_HELPER), sought as std::ifstream
        // seeks one. The helper reads into memory shared with it, and answers over a socket
        // where the reading thread waits: interruptibly, so the end of the process ends it, and
        // whatever a file system does with the helper's read holds the helper alone.
        class HelperReadBuffer : public std::streambuf, public ReadErrors
        {
        public:
            // Bytes one answer holds: a block of samples at a high rate takes a few answers, each
            // copied from memory still in cache. A read smaller than READ_AHEAD asks for that
            // much, as a file buffer reads ahead of small reads.
            static constexpr size_t CAPACITY = 1 << 20;
            static constexpr size_t READ_AHEAD = 1 << 16;

            // Null, with nothing started, when the system refuses the memory, the socket or the fork.
            static std::unique_ptr<HelperReadBuffer> start(int fd)
            {
                void *shared = ::mmap(nullptr, CAPACITY, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
                if (shared == MAP_FAILED)
                    return nullptr;
                std::unique_ptr<HelperReadBuffer> buffer(new HelperReadBuffer(fd, (char *)shared));
                if (!buffer->spawn())
                {
                    buffer->fd = -1; // the caller's still
                    return nullptr;
                }
                return buffer;
            }

            ~HelperReadBuffer() override
            {
                end_helper();
                ::munmap(shared, CAPACITY);
                if (fd >= 0)
                    ::close(fd);
            }

        protected:
            int_type underflow() override
            {
                if (gptr() < egptr())
                    return traits_type::to_int_type(*gptr());
                if (fetch(READ_AHEAD) == 0)
                    return traits_type::eof();
                return traits_type::to_int_type(*gptr());
            }

            // As a file buffer: whole unless the file ends first.
            std::streamsize xsgetn(char *s, std::streamsize n) override
            {
                std::streamsize done = 0;
                while (done < n)
                {
                    if (gptr() == egptr() && fetch((size_t)std::min<std::streamsize>(n - done, (std::streamsize)CAPACITY)) == 0)
                        break;
                    const std::streamsize part = std::min<std::streamsize>(egptr() - gptr(), n - done);
                    std::memcpy(s + done, gptr(), (size_t)part);
                    gbump((int)part);
                    done += part;
                }
                return done;
            }

            pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override
            {
                if (!(which & std::ios_base::in))
                    return pos_type(off_type(-1));
                const int64_t here = next - (int64_t)(egptr() - gptr());
                if (dir == std::ios_base::cur && off == 0)
                    return pos_type(here);
                int64_t from = 0;
                if (dir == std::ios_base::cur)
                    from = here;
                else if (dir == std::ios_base::end)
                {
                    struct stat st;
                    if (::fstat(fd, &st) != 0)
                        return pos_type(off_type(-1));
                    from = (int64_t)st.st_size;
                }
                if (from + off < 0)
                    return pos_type(off_type(-1));
                // What was read ahead is read again from the file, which may have changed.
                next = from + off;
                setg(shared, shared, shared);
                return pos_type(next);
            }

            pos_type seekpos(pos_type pos, std::ios_base::openmode which) override { return seekoff(off_type(pos), std::ios_base::beg, which); }

        private:
            struct Request
            {
                int64_t offset;
                int64_t length;
            };

            HelperReadBuffer(int fd, char *shared) : fd(fd), shared(shared) { setg(shared, shared, shared); }

            // Forks the helper, which ends with the thread calling: false when the system
            // refused the socket or the fork.
            bool spawn()
            {
                int ends[2];
                if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
                    return false;
                const pid_t parent = ::getpid();
                const pid_t forked = ::fork();
                if (forked == 0)
                    serve(fd, ends[1], shared, parent);
                ::close(ends[1]);
                if (forked < 0)
                {
                    ::close(ends[0]);
                    return false;
                }
                socket = ends[0];
                helper = forked;
                return true;
            }

            // No read is under way (whoever reads owns this buffer), so the helper waits for
            // the next request, or is gone: the socket's end ends it at once.
            void end_helper()
            {
                if (helper <= 0)
                    return;
                ::close(socket);
                retriedAfterSignals([&] { return ::waitpid(helper, nullptr, 0); });
                helper = -1;
                socket = -1;
            }

            // The helper's answer to `request`: the bytes read, or -errno. A helper that is gone
            // (the thread that forked it ended, and with it the helper; or it was killed) is
            // forked again, once, from the thread reading.
            int64_t ask(const Request &request)
            {
                for (int attempt = 0; attempt < 2; attempt++)
                {
                    if (attempt > 0)
                    {
                        end_helper();
                        if (!spawn())
                            break;
                    }
                    const ssize_t sent = retriedAfterSignals([&] { return ::send(socket, &request, sizeof(request), MSG_NOSIGNAL); });
                    if (sent != (ssize_t)sizeof(request))
                        continue;
                    int64_t answer;
                    if (retriedAfterSignals([&] { return ::recv(socket, &answer, sizeof(answer), 0); }) == (ssize_t)sizeof(answer))
                        return answer;
                }
                return -EIO;
            }

            // Has the helper read up to `length` bytes (at least READ_AHEAD) from `next` into
            // the shared memory, which becomes what is read next; how many came, 0 at the end.
            // A read that failed throws.
            size_t fetch(size_t length)
            {
                const int64_t answer = ask(Request{next, (int64_t)std::clamp(length, READ_AHEAD, CAPACITY)});
                if (answer < 0)
                    fail((int)-answer);
                setg(shared, shared, shared + answer);
                next += answer;
                return (size_t)answer;
            }

            // The helper, from its fork on: only calls that are safe in the child of a process
            // with threads, and it reads with the libc's pread, as the process did, so whatever
            // stands between the process and its reads stands there too.
            [[noreturn]] static void serve(int fd, int socket, char *shared, pid_t parent)
            {
                // It never outlives the thread that forked it (in a read a signal can still end),
                // nor a process that ended before it could say so.
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent)
                    ::_exit(0);
                // A signal meant for the process (Ctrl-C at a terminal, a stop sent to its
                // group) is not the helper's: it ends when the process closes the socket, and a
                // handler of the process's own code never runs here.
                struct sigaction action;
                std::memset(&action, 0, sizeof(action));
                sigemptyset(&action.sa_mask);
                for (int sig = 1; sig < NSIG; sig++)
                {
                    const bool ignored = sig == SIGINT || sig == SIGQUIT || sig == SIGHUP || sig == SIGTERM || sig == SIGPIPE || sig == SIGTSTP ||
                                         sig == SIGTTIN || sig == SIGTTOU;
                    action.sa_handler = ignored ? SIG_IGN : SIG_DFL;
                    ::sigaction(sig, &action, nullptr);
                }
                // Nothing of the process stays open here but the file (under its own number,
                // as the process opened it) and the socket: a helper held in a read holds no
                // output, pipe or socket of the process open after it ended.
                int keep[2] = {std::min(fd, socket), std::max(fd, socket)};
                if (keep[0] > 0)
                    ::close_range(0, (unsigned)keep[0] - 1, 0);
                if (keep[1] > keep[0] + 1)
                    ::close_range((unsigned)keep[0] + 1, (unsigned)keep[1] - 1, 0);
                ::close_range((unsigned)keep[1] + 1, ~0u, 0);
                // Until the process closes the file, or ends.
                Request request;
                ssize_t got;
                while ((got = retriedAfterSignals([&] { return ::recv(socket, &request, sizeof(request), 0); })) == (ssize_t)sizeof(request))
                {
                    ssize_t count;
                    count = retriedAfterSignals([&] { return ::pread(fd, shared, (size_t)request.length, (off_t)request.offset); });
                    const int64_t answer = count < 0 ? -(int64_t)errno : (int64_t)count;
                    if (::send(socket, &answer, sizeof(answer), MSG_NOSIGNAL) != (ssize_t)sizeof(answer))
                        break;
                }
                ::_exit(0);
            }

            int fd; // owned
            char *const shared;
            int socket = -1;
            pid_t helper = -1;
            int64_t next = 0; // the file offset of the byte after the ones in the buffer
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

    bool InputFile::open(const std::string &path, const GiveUp &give_up, FileReads reads)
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
        adopt(fd, give_up, reads);
        return true;
    }

    void InputFile::adopt(int fd, const GiveUp &give_up, FileReads reads)
    {
        rdbuf(nullptr);
        d_buffer.reset();
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        {
            if (reads == FileReads::BY_A_HELPER)
                d_buffer = HelperReadBuffer::start(fd);
            if (!d_buffer)
                d_buffer = std::make_unique<FileBuffer>(fd);
        }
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
