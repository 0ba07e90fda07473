// The wait for a named pipe's writer never spins, whoever waits: without a give-up it sleeps
// in the kernel as a blocking open would, a signal cutting it short only starting the next
// sleep; with one, the give-up is asked a whole slice after the ask before it, and ends the
// wait at once when it holds.

#include "support/temp_dir.h"
#include "support/thread_state.h"
#include "support/timing.h"
#include "utils/named_pipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace
{
    using Clock = std::chrono::steady_clock;

    // A named pipe opened for reading without waiting, as its readers open it; no writer yet.
    int openedReader(const std::string &path)
    {
        if (::mkfifo(path.c_str(), 0600) != 0)
            return -1;
        return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }

    std::atomic<int> signals_taken{0};
    void takeSignal(int) { signals_taken++; }

    // Processor seconds thread `thread` has used so far.
    double cpuSeconds(pthread_t thread)
    {
        clockid_t clock;
        timespec ts{};
        if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &ts) != 0)
            return -1;
        return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
    }
} // namespace

TEST(NamedPipeWait, AGiveUpIsAskedASliceApartAndEndsTheWait)
{
    test_support::TempDir dir;
    const int fd = openedReader(dir.file("p.fifo"));
    ASSERT_GE(fd, 0);
    // Asked four times, holding at the fourth; when each ask came, on the steady clock.
    auto asks = std::make_shared<std::vector<Clock::time_point>>();
    auto outcome = std::make_shared<std::pair<bool, int>>(true, 0);
    ASSERT_TRUE(test_support::finishesWithin([fd, asks, outcome] {
        const bool got = corvane::waitForBytes(fd, [asks] {
            asks->push_back(Clock::now());
            return asks->size() == 4;
        });
        *outcome = {got, errno};
    })) << "a give-up that holds ends the wait";
    ::close(fd);
    EXPECT_FALSE(outcome->first);
    EXPECT_EQ(outcome->second, ECANCELED);
    ASSERT_EQ(asks->size(), 4u) << "asked after every slice that brought nothing, and no more once it held";
    // poll() sleeps at least its slice: a longer one is the scheduler's, never a shorter one.
    const auto slice = std::chrono::milliseconds(corvane::NAMED_PIPE_WAIT_SLICE_MS) - std::chrono::milliseconds(1);
    for (size_t i = 1; i < asks->size(); i++)
        EXPECT_GE((*asks)[i] - (*asks)[i - 1], slice) << "ask " << i << " came without waiting a slice";
}

TEST(NamedPipeWait, WithoutAGiveUpItSleepsUntilTheWriterWritesEvenThroughSignals)
{
    test_support::TempDir dir;
    const std::string path = dir.file("p.fifo");
    const int fd = openedReader(path);
    ASSERT_GE(fd, 0);

    struct sigaction take = {}, previous = {};
    take.sa_handler = takeSignal;
    sigemptyset(&take.sa_mask);
    take.sa_flags = 0; // no SA_RESTART: the signal cuts the poll short with EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &take, &previous), 0);

    std::atomic<pid_t> tid{0};
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        tid = gettid();
        result = corvane::waitForBytes(fd, nullptr) ? 1 : 0;
    });
    // However the test ends, a writer that comes and goes ends the wait, so the thread joins.
    struct Release
    {
        const std::string &path;
        std::thread &waiter;
        const int reader;
        ~Release()
        {
            const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
            waiter.join();
            ::close(reader);
        }
    } release{path, waiter, fd};
    ASSERT_TRUE(test_support::waitUntil([&] { return tid != 0; }));
    ASSERT_TRUE(test_support::waitUntilAsleep(tid)) << "the wait sleeps in the kernel";

    const int before = signals_taken;
    ASSERT_EQ(pthread_kill(waiter.native_handle(), SIGUSR1), 0);
    ASSERT_TRUE(test_support::waitUntil([&] { return signals_taken > before; }));
    // Back asleep after the signal, and asleep it stays: 200 ms of the steady clock cost it
    // next to no processor time, however loaded the machine (which could only lower it).
    ASSERT_TRUE(test_support::waitUntilAsleep(tid)) << "the signal only started the next sleep";
    const double cpu_before = cpuSeconds(waiter.native_handle());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(cpuSeconds(waiter.native_handle()) - cpu_before, 0.02) << "the wait spins";
    EXPECT_EQ(result, -1) << "no writer came, so the wait goes on";

    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(::write(writer, "x", 1), 1);
    EXPECT_TRUE(test_support::waitUntil([&] { return result != -1; })) << "the writer's bytes end the wait";
    EXPECT_EQ(result, 1);
    ::close(writer);
    sigaction(SIGUSR1, &previous, nullptr);
}
