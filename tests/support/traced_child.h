#pragma once

// A child process this test traces (ptrace), stopped at its system calls one at a time: the
// test looks at what the child has done so far, or lets another writer act, at a step of the
// child's it chooses, the same step on every machine however loaded.

#include <functional>

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support
{
    // Runs `body` in a child traced by this process, its exit status what `body` returns, and
    // returns the child stopped before it begins. -1 when this system lets no process trace
    // its child (the test skips). A child forked from a test program holds this thread alone:
    // `body` runs no parallel loop on the threads of the parent's runtime.
    inline pid_t startTracedChild(const std::function<int()> &body)
    {
        const pid_t child = ::fork();
        if (child < 0)
            return -1;
        if (child == 0)
        {
            if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
                ::_exit(125);
            ::raise(SIGSTOP);
            ::_exit(body());
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status))
        {
            ::waitpid(child, nullptr, 0);
            return -1;
        }
        ::ptrace(PTRACE_SETOPTIONS, child, nullptr, (void *)(long)(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
        return child;
    }

    // Lets the child run to the entry or the exit of its next system call, passing on the
    // signals it gets meanwhile. False once it ended, `status` telling how.
    inline bool toNextSystemCall(pid_t child, int &status)
    {
        int signal = 0;
        // A child gets a few signals at the most: far fewer stops than this bound.
        for (int stops = 0; stops < 10000; stops++)
        {
            if (::ptrace(PTRACE_SYSCALL, child, nullptr, (void *)(long)signal) != 0 || ::waitpid(child, &status, 0) != child)
                return false;
            if (WIFEXITED(status) || WIFSIGNALED(status))
                return false;
            if (WSTOPSIG(status) == (SIGTRAP | 0x80))
                return true;
            signal = WSTOPSIG(status);
        }
        return false;
    }
} // namespace test_support
