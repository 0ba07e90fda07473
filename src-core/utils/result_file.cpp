#include "utils/result_file.h"
#include "core/exception.h"
#include "core/logger.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

    PartialFile::Identity PartialFile::identityOf(const std::string &name)
    {
        Identity id;
        struct stat st;
        if (::lstat(name.c_str(), &st) != 0)
            return id;
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        id.changed_ns = (long long)st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
        return id;
    }

    bool PartialFile::open(const std::string &name)
    {
        d_name = name;
        d_found_at_open = identityOf(name);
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

    bool PartialFile::renameInto(const std::string &name, bool replace)
    {
        if ((replace ? std::rename(d_partial.c_str(), name.c_str()) : renameNoReplace(d_partial, name)) == 0)
        {
            d_done = true;
            d_committed = name;
            return true;
        }
        const int err = errno;
        if (!replace && err == EEXIST)
            return false;
        return failWith(err, "Could not rename " + d_partial + " to " + name + ": " + std::strerror(err));
    }

    bool PartialFile::commit(const std::string &name)
    {
        if (!d_created || !close())
            return false;
        // Opened for another name, nothing is known of what held this one then.
        const Identity now = identityOf(name);
        if (!now.exists || (name == d_name && now == d_found_at_open))
        {
            if (renameInto(name, now.exists))
                return true;
            if (fail() || errno != EEXIST)
                return false;
            // Taken in the moment between the look and the rename: by another run.
        }
        const std::string extension = std::filesystem::path(name).extension().string();
        return commitFirstFree(name.substr(0, name.size() - extension.size()), extension);
    }

    bool PartialFile::commitReplacing(const std::string &name)
    {
        if (!d_created || !close())
            return false;
        return renameInto(name, true);
    }

    bool PartialFile::commitFirstFree(const std::string &base, const std::string &extension)
    {
        if (!d_created || !close())
            return false;
        // A name another writer takes between the look and the rename fails the rename, and the
        // next free one is looked for.
        for (int attempt = 0; attempt < 1000; attempt++)
        {
            if (renameInto(firstFreeName(base, extension), false))
                return true;
            if (fail())
                return false;
        }
        return failWith(EEXIST, "Could not rename " + d_partial + " to a free name beside " + base + extension + ": " + std::strerror(EEXIST));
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

    std::string commitResult(PartialFile &file, const std::string &name)
    {
        if (!file.is_open())
            return name;
        if (!file.close())
            failWith(file, "Could not write " + name + ": " + std::strerror(file.error_number()));
        struct stat st;
        const bool was_there = ::lstat(name.c_str(), &st) == 0;
        if (!file.commit(name))
        {
            file.keep(); // whole, only not under its name
            throw TESSARY_ERROR(file.error());
        }
        if (file.committed() != name)
            logger->warn("%s was written by another run while this one ran, and is kept: this run's result is %s", name.c_str(), file.committed().c_str());
        else if (was_there)
            logger->warn("Replacing %s, the result of an earlier run", name.c_str());
        return file.committed();
    }

    std::string firstFreeName(const std::string &base, const std::string &extension, const std::function<bool(const std::string &)> &taken)
    {
        auto in_use = [&](const std::string &candidate) {
            if (taken)
                return taken(candidate);
            struct stat st;
            return ::lstat(candidate.c_str(), &st) == 0;
        };
        std::string path = base + extension;
        for (int n = 2; in_use(path); n++)
            path = base + "_" + std::to_string(n) + extension;
        return path;
    }

    int createFirstFree(const std::string &base, const std::string &extension, std::string &chosen)
    {
        for (int attempt = 0; attempt < 1000; attempt++)
        {
            const std::string candidate = firstFreeName(base, extension);
            const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0)
            {
                chosen = candidate;
                return fd;
            }
            if (errno != EEXIST)
                return -1;
        }
        errno = EEXIST;
        return -1;
    }
} // namespace corvane
