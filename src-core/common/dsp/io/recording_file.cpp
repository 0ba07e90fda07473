#include "common/dsp/io/recording_file.h"
#include "core/exception.h"
#include "core/logger.h"
#include "utils/handed_descriptors.h"
#include "utils/result_file.h"

#include <ext/stdio_filebuf.h>

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dsp
{
    namespace
    {
        // While a write into a pipe runs on this thread, a reader that went away makes it fail
        // (EPIPE) rather than end the whole program without a word: the recorder says the
        // recording failed and why, and the rest of the program goes on. The signal such a
        // write raises is taken back before the thread lets it through again.
        class NoPipeSignal
        {
        public:
            explicit NoPipeSignal(bool active) : active(active)
            {
                if (!active)
                    return;
                sigset_t pipe;
                sigemptyset(&pipe);
                sigaddset(&pipe, SIGPIPE);
                ::pthread_sigmask(SIG_BLOCK, &pipe, &saved);
            }
            ~NoPipeSignal()
            {
                if (!active)
                    return;
                const int err = errno;
                sigset_t pending;
                if (!sigismember(&saved, SIGPIPE) && ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE))
                {
                    sigset_t pipe;
                    sigemptyset(&pipe);
                    sigaddset(&pipe, SIGPIPE);
                    const struct timespec now = {0, 0};
                    ::sigtimedwait(&pipe, nullptr, &now);
                }
                ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
                errno = err;
            }
            NoPipeSignal(const NoPipeSignal &) = delete;
            NoPipeSignal &operator=(const NoPipeSignal &) = delete;

        private:
            const bool active;
            sigset_t saved;
        };
    } // namespace

    // The file's buffer; one on a descriptor the process was handed takes no position, so
    // nothing written before it is ever written over.
    class RecordingFile::Buffer : public __gnu_cxx::stdio_filebuf<char>
    {
    public:
        Buffer(int fd, bool sequential, bool pipe) : stdio_filebuf(fd, std::ios::out | std::ios::binary), sequential(sequential), pipe(pipe) {}

    protected:
        // Every path by which bytes reach the descriptor (close() ends through overflow()).
        std::streamsize xsputn(const char *data, std::streamsize size) override
        {
            NoPipeSignal guard(pipe);
            return stdio_filebuf::xsputn(data, size);
        }
        int_type overflow(int_type c) override
        {
            NoPipeSignal guard(pipe);
            return stdio_filebuf::overflow(c);
        }
        int sync() override
        {
            NoPipeSignal guard(pipe);
            return stdio_filebuf::sync();
        }
        pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode mode) override
        {
            return sequential ? pos_type(off_type(-1)) : stdio_filebuf::seekoff(off, dir, mode);
        }
        pos_type seekpos(pos_type pos, std::ios_base::openmode mode) override
        {
            return sequential ? pos_type(off_type(-1)) : stdio_filebuf::seekpos(pos, mode);
        }

    private:
        const bool sequential;
        const bool pipe;
    };

    namespace
    {
        bool isStream(mode_t mode) { return S_ISFIFO(mode) || S_ISCHR(mode); }

        // The descriptor `path` stands for ("/dev/stdout" leads to "/proc/self/fd/1",
        // "/dev/fd/3"), else -1; `direct` tells whether `path` itself names it. Only the links
        // leading there are read; what the descriptor leads to is not looked at.
        int descriptorNamed(std::string path, bool &direct)
        {
            const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
            for (int hop = 0; hop < 8; hop++)
            {
                direct = hop == 0;
                for (const std::string &folder : {std::string("/proc/self/fd/"), std::string("/dev/fd/"), own})
                    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                        path.find_first_not_of("0123456789", folder.size()) == std::string::npos && path.size() - folder.size() < 10)
                        return std::stoi(path.substr(folder.size()));
                char target[4096];
                const ssize_t n = ::readlink(path.c_str(), target, sizeof(target) - 1);
                if (n <= 0)
                    return -1;
                const std::string next(target, (size_t)n);
                path = (std::filesystem::path(path).parent_path() / next).string(); // an absolute target replaces the folder
            }
            return -1;
        }

        // Opens the named pipe or device `path` is (`found`, looked at without following a
        // link), as it is: nothing is created or emptied. -1 when it could not be opened (with
        // errno), or when something else took its place meanwhile (`replaced`).
        int openStream(const std::string &path, const struct stat &found, bool &replaced)
        {
            replaced = false;
            // A writer's open of a pipe waits for its reader, as a recorder writing to one must;
            // the user is told it waits, rather than left before a program that says nothing.
            const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;
            int fd = ::open(path.c_str(), flags | (S_ISFIFO(found.st_mode) ? O_NONBLOCK : 0));
            if (fd >= 0 && S_ISFIFO(found.st_mode))
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            else if (fd < 0 && errno == ENXIO)
            {
                logger->info("Waiting for a program to read the named pipe %s...", path.c_str());
                fd = ::open(path.c_str(), flags);
            }
            if (fd < 0)
            {
                replaced = errno == ELOOP; // a link now
                return -1;
            }
            // Replaced by something else meanwhile: that is not written into.
            struct stat st;
            if (::fstat(fd, &st) != 0 || st.st_dev != found.st_dev || st.st_ino != found.st_ino)
            {
                ::close(fd);
                replaced = true;
                return -1;
            }
            return fd;
        }

        // Why a recording does not take the name `asked`, which something holds.
        void sayWhyKept(const std::string &asked, const std::string &chosen)
        {
            struct stat st;
            if (::lstat(asked.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            {
                char target[4096];
                const ssize_t n = ::readlink(asked.c_str(), target, sizeof(target) - 1);
                const std::string to = n > 0 ? " to " + std::string(target, (size_t)n) : "";
                logger->warn("%s is a link%s, not a file, and is kept: the recording goes to %s", asked.c_str(), to.c_str(), chosen.c_str());
            }
            else if (const char *kind = corvane::notAResult(asked))
                logger->warn("%s is %s, not a file, and is kept: the recording goes to %s", asked.c_str(), kind, chosen.c_str());
            else
                logger->warn("%s holds an earlier recording, which is kept", asked.c_str());
        }
    } // namespace

    RecordingFile::RecordingFile() : std::ostream(nullptr) {}

    RecordingFile::~RecordingFile() { close(); }

    bool RecordingFile::is_open() const { return d_buffer && d_buffer->is_open(); }

    bool RecordingFile::open(const std::string &path)
    {
        const std::string extension = std::filesystem::path(path).extension().string();
        return open(path.substr(0, path.size() - extension.size()), extension);
    }

    bool RecordingFile::open(const std::string &base, const std::string &extension)
    {
        close();
        rdbuf(nullptr);
        d_buffer.reset();
        d_path.clear();
        d_created = false;

        const std::string asked = base + extension;
        // A folder under the name is somebody's own, as a socket there is: the recording goes
        // beside it, under the first free name.
        struct stat found;
        const bool taken = ::lstat(asked.c_str(), &found) == 0;
        std::string chosen = asked;
        int fd = -1;
        bool sequential = false;
        // The only link followed: one that leads to a descriptor the process was handed at its
        // start. One the program opened itself (its database, its log) is never written on: a
        // link planted at a recording's name would have the recording written over it.
        bool direct = false;
        int handed = descriptorNamed(asked, direct);
        if (handed >= 0 && !corvane::handedAtStart(handed))
        {
            if (direct)
            {
                errno = EBADF; // the name asked for is that descriptor: nothing else to write
                return false;
            }
            handed = -1;
        }
        if (handed >= 0)
        {
            const int flags = ::fcntl(handed, F_GETFL);
            if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
            {
                errno = EBADF;
                return false;
            }
            fd = ::fcntl(handed, F_DUPFD_CLOEXEC, 0);
            if (fd < 0)
                return false;
            // Only a file of its own (a shell's "> x.wav") may be taken back to its start.
            struct stat st;
            sequential = (flags & O_APPEND) != 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::lseek(fd, 0, SEEK_CUR) != 0;
        }
        else
        {
            // A named pipe or a device at the name itself is a stream that something reads.
            if (taken && isStream(found.st_mode))
            {
                bool replaced = false;
                fd = openStream(asked, found, replaced);
                if (fd < 0 && !replaced)
                    return false;
            }
            if (fd < 0)
            {
                try
                {
                    fd = corvane::createFirstFree(base, extension, chosen);
                    d_created = fd >= 0;
                }
                catch (const std::exception &e)
                {
                    logger->error("%s", corvane::reasonOf(e).c_str());
                    errno = EEXIST;
                    return false;
                }
            }
            if (fd < 0)
                return false;
            if (chosen != asked)
                sayWhyKept(asked, chosen);
        }

        struct stat opened;
        const bool pipe = ::fstat(fd, &opened) == 0 && (S_ISFIFO(opened.st_mode) || S_ISSOCK(opened.st_mode));
        d_buffer = std::make_unique<Buffer>(fd, sequential, pipe);
        if (!d_buffer->is_open())
        {
            const int err = errno;
            d_buffer.reset();
            ::close(fd);
            errno = err;
            return false;
        }
        rdbuf(d_buffer.get()); // also clears the state
        d_path = chosen;
        return true;
    }

    bool RecordingFile::discard()
    {
        if (!is_open() || !d_created)
        {
            close();
            return false;
        }
        // Whatever took the name since (a file moved there by another program) is not ours.
        struct stat ours;
        const bool known = ::fstat(d_buffer->fd(), &ours) == 0;
        close();
        struct stat there;
        if (!known || ::lstat(d_path.c_str(), &there) != 0 || there.st_dev != ours.st_dev || there.st_ino != ours.st_ino)
            return false;
        return ::unlink(d_path.c_str()) == 0;
    }

    bool RecordingFile::close()
    {
        if (!is_open())
            return true;
        errno = 0;
        if (d_buffer->close() == nullptr)
        {
            setstate(std::ios::failbit);
            return false;
        }
        return true;
    }
} // namespace dsp
