// The reads of one file stop answering past a byte offset: each read that would reach the
// offset returns the bytes before it, and the next one never returns, as on a file system
// that stopped answering. Which file and where come from the environment (see
// stalling_reads.h); every other read goes through untouched.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

typedef ssize_t (*read_fn)(int, void *, size_t);
typedef ssize_t (*pread_fn)(int, void *, size_t, off_t);
typedef ssize_t (*readv_fn)(int, const struct iovec *, int);
typedef ssize_t (*read_chk_fn)(int, void *, size_t, size_t);

// Whether `fd` is the file whose reads stall; its byte offset goes to `stall_at`.
static int stalls(int fd, long long *stall_at)
{
    const char *path = getenv("TESSARY_STALL_PATH");
    const char *after = getenv("TESSARY_STALL_AFTER");
    if (path == NULL || after == NULL)
        return 0;
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof(target) - 1);
    if (n <= 0)
        return 0;
    target[n] = '\0';
    if (strcmp(target, path) != 0)
        return 0;
    *stall_at = atoll(after);
    return 1;
}

// Never returns: a file made at TESSARY_STALL_MARK tells the test that a read stalls.
static void stall(void)
{
    const char *mark = getenv("TESSARY_STALL_MARK");
    if (mark != NULL)
    {
        const int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
    }
    for (;;)
        pause();
}

// `count` cut to end at the stall's offset for a read at `at`; a read at the offset stalls.
static size_t before_stall(int fd, long long at, size_t count)
{
    long long stall_at = 0;
    if (count == 0 || !stalls(fd, &stall_at))
        return count;
    if (at < 0)
        at = (long long)lseek(fd, 0, SEEK_CUR);
    if (at < 0)
        return count;
    if (at >= stall_at)
        stall();
    return at + (long long)count > stall_at ? (size_t)(stall_at - at) : count;
}

ssize_t read(int fd, void *buf, size_t count)
{
    static read_fn real = NULL;
    if (real == NULL)
        real = (read_fn)dlsym(RTLD_NEXT, "read");
    return real(fd, buf, before_stall(fd, -1, count));
}

ssize_t __read_chk(int fd, void *buf, size_t count, size_t buflen)
{
    static read_chk_fn real = NULL;
    if (real == NULL)
        real = (read_chk_fn)dlsym(RTLD_NEXT, "__read_chk");
    return real(fd, buf, before_stall(fd, -1, count), buflen);
}

ssize_t pread64(int fd, void *buf, size_t count, off_t offset)
{
    static pread_fn real = NULL;
    if (real == NULL)
        real = (pread_fn)dlsym(RTLD_NEXT, "pread64");
    return real(fd, buf, before_stall(fd, (long long)offset, count), offset);
}

ssize_t pread(int fd, void *buf, size_t count, off_t offset)
{
    return pread64(fd, buf, count, offset);
}

ssize_t readv(int fd, const struct iovec *iov, int iovcnt)
{
    static readv_fn real = NULL;
    if (real == NULL)
        real = (readv_fn)dlsym(RTLD_NEXT, "readv");
    long long stall_at = 0;
    if (iovcnt > 0 && stalls(fd, &stall_at))
    {
        // The first buffer alone, cut as a read is: a short read, as a file system may give.
        return read(fd, iov[0].iov_base, iov[0].iov_len);
    }
    return real(fd, iov, iovcnt);
}
