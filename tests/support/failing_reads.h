#pragma once

// Reads that fail as a failing disk makes them fail. In this process: from a chosen moment on,
// the kernel answers every read of one file descriptor with an error (EIO), through a seccomp
// filter; a filter cannot be taken back, so the work runs in a child process (fork), which
// hands back what it found as text: empty when everything held, else what did not. In another
// program: strace makes the kernel answer its reads of one file so from the nth on.

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support
{
    // The descriptor this process holds open on `path` to read from (a named pipe's writer in
    // the same process is passed over); -1 when none.
    inline int descriptorOf(const std::string &path)
    {
        std::error_code ec;
        const std::filesystem::path wanted = std::filesystem::weakly_canonical(path, ec);
        for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", ec))
        {
            std::error_code lec;
            if (std::filesystem::read_symlink(entry.path(), lec) != wanted)
                continue;
            const int fd = std::stoi(entry.path().filename().string());
            const int flags = fcntl(fd, F_GETFL);
            if (flags >= 0 && (flags & O_ACCMODE) != O_WRONLY)
                return fd;
        }
        return -1;
    }

    // From now on, in every thread of this process, each read of `fd` (read, pread64, readv,
    // preadv, preadv2) fails with `error`. False when the kernel refuses the filter.
    inline bool failReadsOf(int fd, int error = EIO)
    {
#if defined(__x86_64__)
        constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
        constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#else
        return false;
#endif
        const unsigned fail = SECCOMP_RET_ERRNO | ((unsigned)error & SECCOMP_RET_DATA);
        sock_filter program[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_read, 5, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pread64, 4, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_readv, 3, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_preadv, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_preadv2, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)fd, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, fail),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog filter{(unsigned short)(sizeof(program) / sizeof(program[0])), program};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
            return false;
        return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) == 0;
    }

    // What a child reported: `said` is its text when it ended normally.
    struct ChildReport
    {
        bool ended = false;
        std::string said;
    };

    // Runs `work` in a child process and hands back the text it returned.
    inline ChildReport reportOfChild(const std::function<std::string()> &work)
    {
        ChildReport report;
        int fds[2];
        if (pipe(fds) != 0)
            return report;
        const pid_t child = fork();
        if (child == 0)
        {
            close(fds[0]);
            std::string text = work();
            for (size_t at = 0; at < text.size();)
            {
                const ssize_t n = write(fds[1], text.data() + at, text.size() - at);
                if (n <= 0)
                    _exit(3);
                at += (size_t)n;
            }
            _exit(0);
        }
        close(fds[1]);
        char buffer[4096];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) != 0;)
        {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            report.said.append(buffer, (size_t)n);
        }
        close(fds[0]);
        int status = 0;
        while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }
        report.ended = child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        return report;
    }

    // Whether this kernel lets a process filter its own reads (a container may refuse it).
    inline bool readsCanBeFailed()
    {
        static const bool can = reportOfChild([] { return failReadsOf(INT_MAX) ? std::string("yes") : std::string("no"); }).said == "yes";
        return can;
    }

    // Another program run with every read of `path` from the `nth` on failing with EIO, the
    // kernel's answer made by strace (the reads of other files go through).
    inline std::vector<std::string> withReadsFailing(const std::string &path, int nth, std::vector<std::string> argv)
    {
        std::vector<std::string> line = {"strace", "-f", "-qq", "-o", "/dev/null", "-P", path, "-e", "trace=read,pread64,readv,preadv",
                                         "-e", "inject=read,pread64,readv,preadv:error=EIO:when=" + std::to_string(nth) + "+"};
        line.insert(line.end(), argv.begin(), argv.end());
        return line;
    }

    // Empty when strace can make reads fail here; else why it cannot (not installed, or
    // tracing refused, as some containers refuse it).
    inline std::string whyReadsCannotBeFailedByStrace()
    {
        static const std::string why = [] {
            const pid_t child = fork();
            if (child == 0)
            {
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, 1);
                dup2(null, 2);
                execlp("strace", "strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=read:error=EIO:when=1000+", "true", (char *)nullptr);
                _exit(127);
            }
            int status = 0;
            while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR)
            {
            }
            if (child < 0 || !WIFEXITED(status))
                return std::string("strace did not run");
            if (WEXITSTATUS(status) == 127)
                return std::string("strace is not installed (scripts/install-deps.sh installs it)");
            if (WEXITSTATUS(status) != 0)
                return std::string("strace may not trace here (ptrace refused)");
            return std::string();
        }();
        return why;
    }
} // namespace test_support
