#pragma once

// Which signals a program was started with blocked: a fake program of a test records the
// SigBlk line of its own /proc/<pid>/status, and the test blocks signals on its thread before
// the code under test starts the program.

#include <cstdint>
#include <string>

#include <pthread.h>
#include <signal.h>

namespace test_support
{
    // The mask of a "SigBlk:\t<hex>" line (bit n-1 for signal n); all bits set when `text`
    // holds none.
    inline uint64_t blockedSignalsIn(const std::string &text)
    {
        const size_t at = text.find("SigBlk:");
        return at == std::string::npos ? ~0ull : std::stoull(text.substr(at + 7), nullptr, 16);
    }

    inline uint64_t signalBit(int sig) { return 1ull << (sig - 1); }

    // Blocks `signals` on the calling thread (and the threads it starts) while it lives.
    class ScopedBlockedSignals
    {
    public:
        explicit ScopedBlockedSignals(std::initializer_list<int> signals)
        {
            sigset_t blocked;
            sigemptyset(&blocked);
            for (int sig : signals)
                sigaddset(&blocked, sig);
            pthread_sigmask(SIG_BLOCK, &blocked, &before);
        }
        ~ScopedBlockedSignals() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
        ScopedBlockedSignals(const ScopedBlockedSignals &) = delete;
        ScopedBlockedSignals &operator=(const ScopedBlockedSignals &) = delete;

    private:
        sigset_t before;
    };
} // namespace test_support
