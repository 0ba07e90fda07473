#include "utils/result_file.h"
#include "core/exception.h"
#include "core/logger.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane
{
    namespace
    {
        // Created new, never through a link: a partial name planted as a link to another file
        // would otherwise have that file overwritten, and the result's name become the link.
        // Readable too: some encoders read back what they wrote.
        int createNew(const std::string &path) { return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666); }

        std::string randomTag()
        {
            static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
            std::random_device rd;
            std::string tag(8, 'x');
            for (char &c : tag)
                c = letters[rd() % (sizeof(letters) - 1)];
            return tag;
        }

        bool isDirectory(const std::string &path)
        {
            struct stat st;
            return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }

        // rename() that fails with EEXIST rather than replace, on file systems without
        // RENAME_NOREPLACE too (a hard link fails the same way; the last resort checks first).
        int renameNoReplace(const std::string &from, const std::string &to)
        {
            if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
                return 0;
            if (errno != EINVAL && errno != ENOSYS)
                return -1;
            if (::link(from.c_str(), to.c_str()) == 0)
            {
                ::unlink(from.c_str());
                return 0;
            }
            if (errno == EEXIST || (errno != EPERM && errno != EOPNOTSUPP))
                return -1;
            struct stat st;
            if (::lstat(to.c_str(), &st) == 0)
            {
                errno = EEXIST;
                return -1;
            }
            return std::rename(from.c_str(), to.c_str());
        }
    } // namespace

    PartialFile::~PartialFile()
    {
        if (d_fd >= 0)
            ::close(d_fd);
        if (d_created && !d_done)
            ::unlink(d_partial.c_str());
    }

    bool PartialFile::failWith(int err, std::string what)
    {
        if (d_errno == 0)
        {
            d_errno = err != 0 ? err : EIO;
            d_error = std::move(what);
        }
        return false;
    }

    bool PartialFile::open(const std::string &name)
    {
        d_partial = name + ".part";
        d_fd = createNew(d_partial);
        if (d_fd < 0 && errno == EEXIST)
        {
            // A folder is no partial file left by a run: the user is told rather than given
            // another name.
            if (isDirectory(d_partial))
                return failWith(EISDIR, "cannot write " + d_partial + ": " + std::strerror(EISDIR));
            errno = EEXIST;
            for (int attempt = 0; attempt < 100 && d_fd < 0 && errno == EEXIST; attempt++)
            {
                d_partial = name + "." + randomTag() + ".part";
                d_fd = createNew(d_partial);
            }
        }
        if (d_fd < 0)
        {
            const int err = errno;
            return failWith(err, "cannot write " + d_partial + ": " + std::strerror(err));
        }
        d_created = true;
        return true;
    }

    bool PartialFile::write(const void *data, size_t size)
    {
        if (d_fd < 0 || d_errno != 0)
            return false;
        const char *p = (const char *)data;
        while (size > 0)
        {
            ssize_t n = ::write(d_fd, p, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                const int err = n < 0 ? errno : ENOSPC;
                return failWith(err, "cannot write " + d_partial + ": " + std::strerror(err));
            }
            p += n;
            size -= (size_t)n;
            d_written += (size_t)n;
        }
        return true;
    }

    bool PartialFile::close()
    {
        if (d_fd < 0)
            return d_errno == 0;
        // A network file system may report a failed write only here.
        const int result = ::close(d_fd);
        d_fd = -1;
        if (result != 0 && errno != EINTR)
        {
            const int err = errno;
            return failWith(err, "cannot write " + d_partial + ": " + std::strerror(err));
        }
        return d_errno == 0;
    }

    bool PartialFile::commit(const std::string &name, bool replace)
    {
        if (!d_created || !close())
            return false;
        if ((replace ? std::rename(d_partial.c_str(), name.c_str()) : renameNoReplace(d_partial, name)) == 0)
        {
            d_done = true;
            return true;
        }
        const int err = errno;
        if (!replace && err == EEXIST)
            return false;
        return failWith(err, "Could not rename " + d_partial + " to " + name + ": " + std::strerror(err));
    }

    void PartialFile::keep()
    {
        close();
        d_done = true;
    }

    void PartialFile::discard()
    {
        close();
        if (d_created && !d_done)
            ::unlink(d_partial.c_str());
        d_done = true;
    }

    namespace
    {
        // What was written stays under the partial name: a full disk must not take the frames
        // already decoded with it, and the final name still only ever holds a whole result.
        [[noreturn]] void failWith(PartialFile &file, const std::string &what)
        {
            file.close();
            if (file.written() > 0)
            {
                file.keep();
                throw TESSARY_ERROR(what + " (what was written is kept in " + file.partial() + ")");
            }
            file.discard();
            throw TESSARY_ERROR(what);
        }
    } // namespace

    void openResult(PartialFile &file, const std::string &name)
    {
        if (!file.open(name))
            throw TESSARY_ERROR("Could not create " + name + ": " + (file.error_number() == EISDIR ? file.error() : std::strerror(file.error_number())));
    }

    void writeResult(PartialFile &file, const std::string &name, const void *data, size_t size)
    {
        if (!file.is_open())
            return;
        if (!file.write(data, size))
            failWith(file, "Could not write " + name + ": " + std::strerror(file.error_number()));
    }

    void commitResult(PartialFile &file, const std::string &name)
    {
        if (!file.is_open())
            return;
        if (!file.close())
            failWith(file, "Could not write " + name + ": " + std::strerror(file.error_number()));
        struct stat st;
        if (::lstat(name.c_str(), &st) == 0)
            logger->warn("Replacing %s, the result of an earlier run", name.c_str());
        if (!file.commit(name))
        {
            file.keep(); // whole, only not under its name
            throw TESSARY_ERROR(file.error());
        }
    }
} // namespace corvane
