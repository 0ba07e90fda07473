// What the kernel's line tells of a process, read whatever its name holds, and small files
// read whole however their reads are interrupted or cut short.

#include "utils/process_stat.h"
#include "utils/small_files.h"

#include "support/files.h"
#include "support/temp_dir.h"
#include "support/timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace process_stat_test
{
    // A line as the kernel writes it, fields 5 to 21 as a shell's.
    std::string statLine(const std::string &name, const std::string &state, const std::string &parent, const std::string &start,
                         const std::string &rest = " 1073741824 830 18446744073709551615\n")
    {
        return "4321 (" + name + ") " + state + " " + parent + " 4321 4321 34816 -1 4194560 1021 0 0 0 1 2 0 0 20 0 1 0 " + start + rest;
    }

    std::atomic<int> interruptions{0};
    void noteInterruption(int) { interruptions++; }

    // Whether thread `tid` of this process waits in a read of `fd`.
    bool waitsInARead(pid_t tid, int fd)
    {
        char want[64];
        std::snprintf(want, sizeof(want), "%ld 0x%x ", (long)SYS_read, fd);
        return test_support::readFile("/proc/self/task/" + std::to_string(tid) + "/syscall").rfind(want, 0) == 0;
    }
} // namespace process_stat_test

// The fields are counted from the name's last ')', which may be followed by spaces and
// numbers of its own; a line that does not hold the state, the parent and the whole start, or
// holds a number that is none or too large, is not understood.
TEST(ProcessStat, ALineIsUnderstoodOrRefused)
{
    using process_stat_test::statLine;
    struct Case
    {
        const char *what;
        std::string text;
        bool understood;
        char state = 0;
        pid_t parent = 0;
        uint64_t start = 0;
    };
    const std::string whole = statLine("bash", "S", "1", "98765");
    const std::vector<Case> cases = {
        {"a shell's", whole, true, 'S', 1, 98765},
        {"a name with spaces and ')'", statLine("a) b (c) 4 5 6", "R", "77", "12"), true, 'R', 77, 12},
        {"a name of parentheses only", statLine(")()(", "S", "2", "3"), true, 'S', 2, 3},
        {"an empty name", statLine("", "S", "2", "3"), true, 'S', 2, 3},
        {"a process ended and not waited for", statLine("x", "Z", "4194304", "5"), true, 'Z', 4194304, 5},
        {"the start as the last field", statLine("x", "S", "1", "5", "\n"), true, 'S', 1, 5},
        {"fields apart by more than a space", "4321 (x)  S  9 4321 4321 34816 -1 4194560 1021 0 0 0 1 2 0 0 20 0 1 0  44 0\n", true, 'S', 9, 44},
        {"the largest start", statLine("x", "S", "1", "18446744073709551615"), true, 'S', 1, 18446744073709551615ull},
        {"cut inside the start", whole.substr(0, whole.find("98765") + 3), false},
        {"cut before the start", whole.substr(0, whole.find("98765")), false},
        {"cut inside the name", "4321 (ba", false},
        {"empty", "", false},
        {"no name", "4321 S 1 4321 4321 34816 -1 4194560 1021 0 0 0 1 2 0 0 20 0 1 0 98765 0\n", false},
        {"a state of two letters", statLine("x", "SS", "1", "5"), false},
        {"a parent that is no number", statLine("x", "S", "1a", "5"), false},
        {"a negative parent", statLine("x", "S", "-1", "5"), false},
        {"a parent beyond any process id", statLine("x", "S", "2147483648", "5"), false},
        {"a start beyond 64 bits", statLine("x", "S", "1", "18446744073709551616"), false},
        {"a start of many zeros and a digit", statLine("x", "S", "1", std::string(40, '0') + "7"), true, 'S', 1, 7},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        corvane::ProcessStat stat;
        EXPECT_EQ(corvane::parseProcessStat(c.text.data(), c.text.size(), stat), c.understood);
        if (c.understood)
        {
            EXPECT_EQ(stat.state, c.state);
            EXPECT_EQ(stat.parent, c.parent);
            EXPECT_EQ(stat.start_ticks, c.start);
        }
    }
    // Only the bytes given are read: the line need not end with a '\0', nor stop at one.
    const std::string cut = whole.substr(0, whole.find("98765") + 5) + " more";
    corvane::ProcessStat stat;
    EXPECT_FALSE(corvane::parseProcessStat(cut.data(), cut.find("98765") + 5, stat));
    EXPECT_TRUE(corvane::parseProcessStat(cut.data(), cut.size(), stat));
}

// This process, one it started under a name that looks like fields, that one ended and not
// waited for, and one gone, read from the kernel.
TEST(ProcessStat, AProcessIsReadFromTheKernel)
{
    corvane::ProcessStat self, by_id;
    ASSERT_TRUE(corvane::readProcessStat(0, self));
    ASSERT_TRUE(corvane::readProcessStat(::getpid(), by_id));
    EXPECT_EQ(self.parent, ::getppid());
    EXPECT_EQ(self.start_ticks, by_id.start_ticks);
    EXPECT_GT(self.start_ticks, 0u);

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::prctl(PR_SET_NAME, "a) b (c) 4 5 6");
        corvane::ProcessStat own;
        const uint64_t start = corvane::readProcessStat(0, own) ? own.start_ticks : 0;
        ::_exit(::write(report[1], &start, sizeof(start)) == (ssize_t)sizeof(start) ? 0 : 3);
    }
    ::close(report[1]);
    uint64_t told = 0;
    ASSERT_EQ(::read(report[0], &told, sizeof(told)), (ssize_t)sizeof(told));
    ::close(report[0]);
    // Ended once the kernel says so: a zombie until it is waited for.
    corvane::ProcessStat ended;
    EXPECT_TRUE(test_support::waitUntil([&] { return corvane::readProcessStat(child, ended) && ended.state == 'Z'; }));
    EXPECT_EQ(ended.parent, ::getpid());
    EXPECT_EQ(ended.start_ticks, told);
    EXPECT_GE(ended.start_ticks, self.start_ticks);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    corvane::ProcessStat gone;
    EXPECT_FALSE(corvane::readProcessStat(child, gone));
    EXPECT_FALSE(corvane::readProcessStat(-1, gone));
}

// A read that a signal interrupts is made again, and one that brings part of what was asked
// for is followed by the next, until the end: the reader here waits on a pipe whose writer
// writes in two pieces, and is signalled while it waits, with a handler that does not restart
// the read.
TEST(SmallFiles, AReadInterruptedOrCutShortGoesOn)
{
    using process_stat_test::waitsInARead;
    struct sigaction handler = {}, before = {};
    handler.sa_handler = process_stat_test::noteInterruption;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = 0; // the read is not restarted by the system
    ASSERT_EQ(::sigaction(SIGUSR1, &handler, &before), 0);
    process_stat_test::interruptions = 0;

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string first = "first piece ", second = "and the second";
    ASSERT_EQ(::write(ends[1], first.data(), first.size()), (ssize_t)first.size());
    std::atomic<pid_t> reader_tid{0};
    char got[64] = {};
    ssize_t count = -2;
    std::thread reader([&] {
        reader_tid = (pid_t)::syscall(SYS_gettid);
        count = corvane::readUpTo(ends[0], got, sizeof(got));
    });
    ASSERT_TRUE(test_support::waitUntil([&] { return reader_tid != 0 && waitsInARead(reader_tid, ends[0]); }));
    ::pthread_kill(reader.native_handle(), SIGUSR1);
    const bool interrupted = test_support::waitUntil([&] { return process_stat_test::interruptions > 0; });
    // Back in its read of the rest: the piece that came is kept.
    const bool waits_again = test_support::waitUntil([&] { return waitsInARead(reader_tid, ends[0]); });
    EXPECT_EQ(::write(ends[1], second.data(), second.size()), (ssize_t)second.size());
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    ::sigaction(SIGUSR1, &before, nullptr);
    EXPECT_TRUE(interrupted);
    EXPECT_TRUE(waits_again);
    EXPECT_EQ(count, (ssize_t)(first.size() + second.size()));
    EXPECT_EQ(std::string(got, count > 0 ? (size_t)count : 0), first + second);
}

// A small file comes whole, ended with a '\0'; one longer than the room given comes as far as
// it fits; one that is not there says why.
TEST(SmallFiles, ASmallFileIsReadWholeOrAsFarAsItFits)
{
    test_support::TempDir dir;
    const std::string path = dir.file("boot_id");
    test_support::writeFile(path, "0123456789\n");
    char text[8];
    EXPECT_EQ(corvane::readSmallFile(path.c_str(), text, sizeof(text)), 7);
    EXPECT_STREQ(text, "0123456");
    char room[64];
    EXPECT_EQ(corvane::readSmallFile(path.c_str(), room, sizeof(room)), 11);
    EXPECT_STREQ(room, "0123456789\n");
    // The kernel's tables come a page at a time: a process's limits are longer than a read's
    // first part may be.
    char limits[4096];
    const ssize_t n = corvane::readSmallFile("/proc/self/limits", limits, sizeof(limits));
    EXPECT_GT(n, 0);
    EXPECT_NE(std::string(limits).find("Max file locks"), std::string::npos);
    errno = 0;
    EXPECT_EQ(corvane::readSmallFile(dir.file("none").c_str(), room, sizeof(room)), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_STREQ(room, "");
}
