// What ends a process whose end hangs: the exit watchdog at its deadline on the clock, however
// loaded the core it runs on; the saying of why, which a held log cannot hold up past its
// bound, nor a full output; and the end of a run whose input stopped answering, which comes
// only while a read of it is still under way. Each case runs in a process of its own (see
// programs/ending.cpp), on one core beside three spinning processes (the same core for every
// case, so that the load is the same however many cases there are), and is timed from the
// moment it was set up there.

#include "core/input_waits.h"
#include "core/process_end.h"
#include "support/busy_core.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    using Clock = std::chrono::steady_clock;

    // One case of the program, its output (both streams) in a pipe the test reads only once it
    // ended; with `output_full`, the pipe is full from the start.
    class Ending
    {
    public:
        Ending(const std::string &what, bool output_full, const std::string &began_file) : began_file(began_file)
        {
            int fds[2];
            if (pipe2(fds, O_CLOEXEC) != 0)
                return;
            read_fd = fds[0];
            if (output_full)
            {
                fcntl(fds[1], F_SETFL, O_NONBLOCK);
                const std::string filler(4096, 'x');
                while (write(fds[1], filler.data(), filler.size()) > 0)
                {
                }
                fcntl(fds[1], F_SETFL, 0);
            }
            pid = fork();
            if (pid == 0)
            {
                dup2(fds[1], 1);
                dup2(fds[1], 2);
                execl(TESSARY_ENDING, TESSARY_ENDING, what.c_str(), began_file.c_str(), (char *)nullptr);
                _exit(127);
            }
            close(fds[1]);
        }
        ~Ending()
        {
            if (pid > 0)
            {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            if (read_fd >= 0)
                close(read_fd);
        }

        // Whether it has ended; once it has, its exit status (-1: killed) and how long it lasted
        // are kept. Asked of every case in turn, so that each end is seen when it comes, not
        // once the cases before it have ended.
        bool ended()
        {
            if (pid <= 0)
                return true;
            int wstatus = 0;
            if (waitpid(pid, &wstatus, WNOHANG) != pid)
                return false;
            long long began = 0;
            std::ifstream(began_file) >> began;
            lasted = began > 0 ? std::chrono::duration<double>(Clock::now().time_since_epoch() - std::chrono::nanoseconds(began)).count() : -1;
            status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
            pid = -1;
            return true;
        }

        // What it wrote, once it ended.
        std::string output()
        {
            std::string text;
            char buffer[65536];
            pollfd ready{read_fd, POLLIN, 0};
            while (poll(&ready, 1, 0) > 0)
            {
                const ssize_t n = read(read_fd, buffer, sizeof(buffer));
                if (n <= 0)
                    break;
                text.append(buffer, (size_t)n);
            }
            return text;
        }

        double lasted = -1; // seconds from the start of the case, once it ended
        int status = -1;    // once it ended

    private:
        const std::string began_file;
        pid_t pid = -1;
        int read_fd = -1;
    };
} // namespace

TEST(ProcessEnd, EndsAtItsDeadlineOnTheClockWhateverHoldsItBesideALoad)
{
    struct Case
    {
        std::string what;
        bool output_full;
        int status;
        double from, to; // seconds from the start; the end lies within
        std::string says;
    };
    // Each end may come later than its time by as much as a loaded machine delays a wake-up, a
    // thread's start, a line written, the end of a process and the test's look at it: up to
    // 3.6 s were seen at a load of 35 on 8 cores, so 5 s are allowed. Counting pauses of a
    // millisecond each, as the window's watchdog did, took 5.3 to 12.3 s for 5.
    constexpr double LATE = 5;
    const double grace = std::chrono::duration<double>(corvane::INPUT_ANSWER_GRACE).count(),
                 saying = std::chrono::duration<double>(corvane::END_SAYING_BOUND).count();
    const std::vector<Case> cases = {
        {"deadline", false, 3, 1, 1 + LATE, "hanging"},
        {"released", false, 0, 2, 2 + LATE, ""},
        {"log_held", false, 4, saying, saying + LATE, "held"},
        {"log_held", true, 4, saying, saying + LATE, ""},
        {"input", false, 1, grace, grace + LATE,
         "The input stopped answering (a read of /stalled/recording has not returned for "},
        {"input_answered", false, 0, 4, 4 + LATE, ""},
    };
    // On the first core this test may use, where each case moves.
    const test_support::BusyCore core(3);
    test_support::TempDir dir;
    std::vector<std::unique_ptr<Ending>> runs;
    for (size_t i = 0; i < cases.size(); i++)
        runs.push_back(std::make_unique<Ending>(cases[i].what, cases[i].output_full, dir.file("began_" + std::to_string(i))));
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    for (bool all_ended = false; !all_ended && Clock::now() < give_up;)
    {
        all_ended = true;
        for (auto &run : runs)
            all_ended = run->ended() && all_ended;
        if (!all_ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (size_t i = 0; i < cases.size(); i++)
    {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what + (c.output_full ? ", its output full" : ""));
        EXPECT_EQ(runs[i]->status, c.status);
        // What a full output held is filler, not worth showing.
        const std::string out = c.output_full ? "" : runs[i]->output();
        EXPECT_GE(runs[i]->lasted, c.from) << out;
        EXPECT_LT(runs[i]->lasted, c.to) << out;
        if (!c.says.empty())
            EXPECT_NE(out.find(c.says), std::string::npos) << out;
        if (c.what == "input")
        {
            // As long as the read has lasted when the watchdog looked: its time, or later on a
            // loaded machine.
            const size_t seconds = out.find(c.says) + c.says.size();
            EXPECT_GE(std::atoi(out.c_str() + std::min(seconds, out.size())), (int)grace) << out;
            EXPECT_NE(out.find(" s): ending without waiting for it", seconds), std::string::npos) << out;
        }
        if (c.status == 0)
            EXPECT_EQ(out.find("hanging"), std::string::npos) << out;
    }
}

// A thread that may not return while another ends the process (the second caller of an end, a
// thread parked on a lost display) ends the process itself should that end not come within its
// bound: at the bound on the clock, with its status and words, whatever signals come meanwhile.
TEST(ProcessEnd, AWaitForTheEndEndsTheProcessItselfPastItsBound)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // Caught from the fork on: a signal that came before the child set a handler would end it.
    struct sigaction caught = {}, before = {};
    caught.sa_handler = [](int) {};
    sigaction(SIGUSR1, &caught, &before);
    const auto began = Clock::now();
    const pid_t child = fork();
    if (child == 0)
    {
        dup2(fds[1], 2);
        corvane::awaitProcessEnd(std::chrono::seconds(1), 7, "nothing ended the process\n");
    }
    sigaction(SIGUSR1, &before, nullptr);
    close(fds[1]);
    // Signals cut the wait's sleep short; each only starts the next, to the same deadline.
    for (int i = 0; i < 5; i++)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(child, SIGUSR1);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    const double lasted = std::chrono::duration<double>(Clock::now() - began).count();
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 7);
    EXPECT_GE(lasted, 1.0);
    EXPECT_LT(lasted, 20.0);
    char said[256] = {};
    EXPECT_GT(read(fds[0], said, sizeof(said) - 1), 0);
    EXPECT_STREQ(said, "nothing ended the process\n");
    close(fds[0]);
}
