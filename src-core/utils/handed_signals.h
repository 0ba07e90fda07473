#pragma once

// What this process was handed for its signals, and what code from elsewhere may not take from
// it. A parent may hand a process signals ignored: a shell's `trap '' INT`, nohup's SIGHUP, the
// SIGINT and SIGQUIT of a shell's background program. A command that sets no handler of its
// own for such a signal keeps it ignored, and the programs a script starts get it ignored too,
// as a shell's programs get what the shell was handed. Code the program does not control may
// put handlers of its own over them: the OpenCL driver brings a compiler that does, for the
// signals that end a process, and one that has run puts back what it replaced, the program's
// own stop on SIGINT and SIGTERM among them. Every call into such code is made under
// ForeignSignalHandlersUndone, and the program sets its own handlers with setOwnSignalHandler.
// SIGCHLD is the exception: handed ignored, it would have the kernel reap the program's
// children before the program could wait for them, so the program takes it at its default as
// the library loads; the programs a script starts still get it ignored.
//
// A process may also be handed signals blocked, and its programs inherit the mask of the
// thread that starts them. That is kept, but for SIGCHLD: a program handed it blocked never
// learns that a child of its own ended when it waits in sigsuspend (dash's `wait`), so a shell
// unblocks it for what it runs, and so does every start of a program here.

#include <signal.h>
#include <spawn.h>

namespace corvane
{
    // Whether `sig` was ignored when the core library loaded, before the program or anything
    // it calls set a disposition: whether the process was handed it ignored (SIGCHLD too,
    // which the program itself no longer ignores from then on).
    // Async-signal-safe (a forked child of a process with threads may ask).
    bool ignoredAtStart(int sig);

    // The signal mask a program starts with when the thread starting it has `thread_mask`:
    // the same, with SIGCHLD unblocked. Async-signal-safe.
    sigset_t programSignalMask(const sigset_t &thread_mask);

    // Attributes for posix_spawn that start a program with programSignalMask() of the calling
    // thread's mask.
    class ProgramSpawnAttributes
    {
    public:
        ProgramSpawnAttributes();
        ~ProgramSpawnAttributes();
        ProgramSpawnAttributes(const ProgramSpawnAttributes &) = delete;
        ProgramSpawnAttributes &operator=(const ProgramSpawnAttributes &) = delete;
        const posix_spawnattr_t *get() const { return &attributes; }

    private:
        posix_spawnattr_t attributes;
    };

    // Makes `handler` this program's own handler of `sig` (restarting the calls it interrupts,
    // as std::signal does), also while a call into foreign code is under way: that call's end
    // leaves it in place.
    void setOwnSignalHandler(int sig, void (*handler)(int));

    // Held around each call into code that may put in signal handlers of its own (the OpenCL
    // driver). When the last such call under way ends, every signal that tells a process
    // something from outside (a stop, a hangup, a file size limit...) gets back what it had
    // when the first of them began, or what the program set meanwhile: nothing the foreign code
    // put there stays. Its handlers of the faults (SIGSEGV, SIGFPE...) stay: the driver may need
    // them for its own work (a division by zero in a kernel), and a fault ends the process
    // however it is handled.
    class ForeignSignalHandlersUndone
    {
    public:
        ForeignSignalHandlersUndone();
        ~ForeignSignalHandlersUndone();
        ForeignSignalHandlersUndone(const ForeignSignalHandlersUndone &) = delete;
        ForeignSignalHandlersUndone &operator=(const ForeignSignalHandlersUndone &) = delete;
    };
} // namespace corvane
