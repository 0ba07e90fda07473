#include "utils/handed_signals.h"

#include <cstring>
#include <mutex>

#include <pthread.h>
#include <signal.h>

namespace corvane
{
    namespace
    {
        sigset_t ignored_at_start;

        // Taken as this library loads, before the program or the libraries it loads later set
        // anything.
        __attribute__((constructor)) void noteIgnoredSignals()
        {
            sigemptyset(&ignored_at_start);
            for (int sig = 1; sig < NSIG; sig++)
            {
                struct sigaction current;
                if (::sigaction(sig, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN)
                    sigaddset(&ignored_at_start, sig);
            }
            // With SIGCHLD ignored the kernel reaps every child as it ends, and a wait for one
            // fails with ECHILD: the program waits for what it starts, so it takes the default.
            // Its programs get SIGCHLD ignored again, as they were handed it.
            if (sigismember(&ignored_at_start, SIGCHLD) == 1)
            {
                struct sigaction by_default;
                std::memset(&by_default, 0, sizeof(by_default));
                by_default.sa_handler = SIG_DFL;
                sigemptyset(&by_default.sa_mask);
                ::sigaction(SIGCHLD, &by_default, nullptr);
            }
        }

        // Whether `sig` is one that tells a process something from outside, whose disposition
        // foreign code must not keep: not a fault, nor one that cannot be caught.
        bool fromOutside(int sig)
        {
            switch (sig)
            {
            case SIGILL:
            case SIGTRAP:
            case SIGABRT:
            case SIGBUS:
            case SIGFPE:
            case SIGSEGV:
            case SIGSYS:
            case SIGKILL:
            case SIGSTOP:
                return false;
            default:
                return true;
            }
        }

        std::mutex foreign_lock; // what follows
        int foreign_calls = 0;   // under way
        // What each signal had when the first foreign call under way began, with what the
        // program set since.
        struct sigaction before[NSIG];
        bool known[NSIG];

        bool sameHandler(const struct sigaction &a, const struct sigaction &b)
        {
            if ((a.sa_flags & SA_SIGINFO) != (b.sa_flags & SA_SIGINFO))
                return false;
            return (a.sa_flags & SA_SIGINFO) != 0 ? a.sa_sigaction == b.sa_sigaction : a.sa_handler == b.sa_handler;
        }
    } // namespace

    bool ignoredAtStart(int sig) { return sig > 0 && sig < NSIG && sigismember(&ignored_at_start, sig) == 1; }

    sigset_t programSignalMask(const sigset_t &thread_mask)
    {
        sigset_t mask = thread_mask;
        sigdelset(&mask, SIGCHLD);
        return mask;
    }

    ProgramSpawnAttributes::ProgramSpawnAttributes()
    {
        posix_spawnattr_init(&attributes);
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        mask = programSignalMask(mask);
        posix_spawnattr_setsigmask(&attributes, &mask);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    }

    ProgramSpawnAttributes::~ProgramSpawnAttributes() { posix_spawnattr_destroy(&attributes); }

    void setOwnSignalHandler(int sig, void (*handler)(int))
    {
        struct sigaction own;
        std::memset(&own, 0, sizeof(own));
        own.sa_handler = handler;
        own.sa_flags = SA_RESTART;
        sigemptyset(&own.sa_mask);
        std::lock_guard<std::mutex> guard(foreign_lock);
        if (::sigaction(sig, &own, nullptr) == 0 && foreign_calls > 0 && sig > 0 && sig < NSIG)
        {
            before[sig] = own;
            known[sig] = true;
        }
    }

    ForeignSignalHandlersUndone::ForeignSignalHandlersUndone()
    {
        std::lock_guard<std::mutex> guard(foreign_lock);
        if (foreign_calls++ > 0)
            return;
        for (int sig = 1; sig < NSIG; sig++)
            known[sig] = fromOutside(sig) && ::sigaction(sig, nullptr, &before[sig]) == 0;
    }

    ForeignSignalHandlersUndone::~ForeignSignalHandlersUndone()
    {
        std::lock_guard<std::mutex> guard(foreign_lock);
        if (--foreign_calls > 0)
            return;
        for (int sig = 1; sig < NSIG; sig++)
        {
            struct sigaction now;
            if (known[sig] && ::sigaction(sig, nullptr, &now) == 0 && !sameHandler(now, before[sig]))
                ::sigaction(sig, &before[sig], nullptr);
        }
    }
} // namespace corvane
