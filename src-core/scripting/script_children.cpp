// The programs of a script under a time limit: their keepers, the reaping of what the programs
// leave behind, and the end of all of it at the limit.

#include "scripting/script_children.h"

#include "core/logger.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <exception>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace corvane
{
    namespace script
    {
        namespace children
        {
            namespace
            {
                std::mutex lock;
                bool limited = false;
                bool ended = false;
                bool adoption_warned = false;

                struct Keeper
                {
                    pid_t pid;
                    int report_fd;
                    bool program_ended; // its report now only tells of its own end
                };
                // Every keeper not reaped yet: this process is their parent, so none of
                // their process ids can be taken by another process meanwhile.
                std::vector<Keeper> keepers;

                // Reaps keepers as they end; woken through the pipe when it has more to watch.
                // Never destroyed while it runs: a process that exits during a run must not
                // be ended by a thread object that was not joined.
                std::thread *reaper = nullptr;
                int wake_fds[2] = {-1, -1};
                bool stopping = false;

                // What a keeper tells once it has tried to start its program.
                struct StartReport
                {
                    int error;       // of posix_spawn
                    int adopt_error; // of becoming the subreaper
                    pid_t pid;
                };

                bool writeAll(int fd, const void *data, size_t size)
                {
                    const char *from = static_cast<const char *>(data);
                    while (size > 0)
                    {
                        ssize_t n = write(fd, from, size);
                        if (n < 0 && errno == EINTR)
                            continue;
                        if (n <= 0)
                            return false;
                        from += n;
                        size -= (size_t)n;
                    }
                    return true;
                }

                // False when the other end closed (errno 0) or failed before `size` bytes came.
                bool readAll(int fd, void *data, size_t size)
                {
                    char *to = static_cast<char *>(data);
                    while (size > 0)
                    {
                        ssize_t n = read(fd, to, size);
                        if (n < 0 && errno == EINTR)
                            continue;
                        if (n == 0)
                            errno = 0;
                        if (n <= 0)
                            return false;
                        to += n;
                        size -= (size_t)n;
                    }
                    return true;
                }

                // Closes every descriptor but `keep`.
                void closeAllBut(int keep)
                {
                    if ((keep == 0 || close_range(0, (unsigned)keep - 1, 0) == 0) && close_range((unsigned)keep + 1, ~0U, 0) == 0)
                        return;
                    // A kernel without close_range.
                    rlimit files{};
                    long highest = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY ? (long)files.rlim_cur : 65536;
                    for (long fd = 0; fd < highest; fd++)
                        if (fd != keep)
                            close((int)fd);
                }

                // The keeper, in the child of fork() of a process with other threads: nothing
                // but async-signal-safe calls from here on (no allocation, no lock, no log).
                [[noreturn]] void keep(pid_t run, const char *path, char *const argv[], const posix_spawn_file_actions_t *actions, int report_fd)
                {
                    // A run that is ended lets go of its keepers too (each one is a copy of its
                    // memory); what they hold runs on.
                    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
                    if (getppid() != run)
                        _exit(127);
                    // A copy of this process, whose signal handlers are not meant to run in it.
                    for (int sig = 1; sig < NSIG; sig++)
                    {
                        struct sigaction current;
                        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN)
                        {
                            struct sigaction plain;
                            std::memset(&plain, 0, sizeof(plain));
                            plain.sa_handler = SIG_DFL;
                            sigemptyset(&plain.sa_mask);
                            sigaction(sig, &plain, nullptr);
                        }
                    }
                    StartReport report;
                    std::memset(&report, 0, sizeof(report));
                    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
                        report.adopt_error = errno;
                    pid_t program = -1;
                    report.error = posix_spawn(&program, path, actions, nullptr, argv, environ);
                    report.pid = program;
                    if (!writeAll(report_fd, &report, sizeof(report)) || report.error != 0)
                        _exit(127);

                    // Nothing of the run's is held from here on: above all not the output a
                    // reader waits to see closed. A report that nobody reads any more (the run
                    // was interrupted) must not end the keeper of what is still running.
                    closeAllBut(report_fd);
                    struct sigaction ignore;
                    std::memset(&ignore, 0, sizeof(ignore));
                    ignore.sa_handler = SIG_IGN;
                    sigemptyset(&ignore.sa_mask);
                    sigaction(SIGPIPE, &ignore, nullptr);

                    // Until nothing is left below: the program, then whatever it left behind.
                    for (;;)
                    {
                        int status = 0;
                        pid_t got = waitpid(-1, &status, __WALL);
                        if (got < 0 && errno == EINTR)
                            continue;
                        if (got < 0)
                            break;
                        if (got == program)
                            writeAll(report_fd, &status, sizeof(status));
                    }
                    _exit(0);
                }

                void wakeReaper()
                {
                    char byte = 0;
                    if (wake_fds[1] >= 0 && write(wake_fds[1], &byte, 1) < 0)
                    {
                        // A full pipe wakes the reaper as well.
                    }
                }

                // Waits for a keeper that is ending. The lock is held.
                void reapKeeper(std::vector<Keeper>::iterator keeper, int *status)
                {
                    while (waitpid(keeper->pid, status, 0) < 0 && errno == EINTR)
                    {
                    }
                    close(keeper->report_fd);
                    keepers.erase(keeper);
                }

                void reap()
                {
                    for (;;)
                    {
                        std::vector<pollfd> watched;
                        {
                            std::lock_guard<std::mutex> guard(lock);
                            if (stopping)
                                return;
                            watched.push_back({wake_fds[0], POLLIN, 0});
                            for (const Keeper &k : keepers)
                                if (k.program_ended)
                                    watched.push_back({k.report_fd, POLLIN, 0});
                        }
                        if (poll(watched.data(), watched.size(), -1) < 0)
                        {
                            if (errno == EINTR)
                                continue;
                            logger->warn("Programs a script left running in the background are reaped only when it ends: %s", std::strerror(errno));
                            return;
                        }
                        if (watched[0].revents != 0)
                        {
                            char drained[64];
                            while (read(wake_fds[0], drained, sizeof(drained)) > 0)
                            {
                            }
                        }
                        std::lock_guard<std::mutex> guard(lock);
                        for (size_t i = 1; i < watched.size(); i++)
                        {
                            if (watched[i].revents == 0)
                                continue;
                            for (auto k = keepers.begin(); k != keepers.end(); ++k)
                            {
                                if (k->report_fd != watched[i].fd || !k->program_ended)
                                    continue;
                                // The report closes when the keeper exits, and only then.
                                char byte;
                                ssize_t n = read(k->report_fd, &byte, 1);
                                if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                                    reapKeeper(k, nullptr);
                                break;
                            }
                        }
                    }
                }

                struct ProcessEntry
                {
                    pid_t pid;
                    pid_t parent;
                    char state;
                };

                // Every process the kernel lists, with its parent and state (from /proc/<pid>/stat).
                std::vector<ProcessEntry> processTable()
                {
                    std::vector<ProcessEntry> table;
                    DIR *proc = opendir("/proc");
                    if (proc == nullptr)
                        return table;
                    while (dirent *entry = readdir(proc))
                    {
                        char *end = nullptr;
                        long pid = std::strtol(entry->d_name, &end, 10);
                        if (end == entry->d_name || *end != 0 || pid <= 0)
                            continue;
                        char path[64];
                        std::snprintf(path, sizeof(path), "/proc/%ld/stat", pid);
                        int fd = open(path, O_RDONLY | O_CLOEXEC);
                        if (fd < 0)
                            continue;
                        char text[512];
                        ssize_t got = read(fd, text, sizeof(text) - 1);
                        close(fd);
                        if (got <= 0)
                            continue;
                        text[got] = 0;
                        // The name in parentheses may itself hold spaces and parentheses.
                        const char *after_name = std::strrchr(text, ')');
                        char state = 0;
                        long parent = 0;
                        if (after_name != nullptr && std::sscanf(after_name + 1, " %c %ld", &state, &parent) == 2)
                            table.push_back({(pid_t)pid, (pid_t)parent, state});
                    }
                    closedir(proc);
                    return table;
                }

                // Kills everything below the keepers until nothing there runs. A process that
                // forks while it is being killed leaves its child to its keeper, so the next
                // look finds the child. The keepers reap what ends and end in turn. The lock is
                // held.
                void endDescendants()
                {
                    if (keepers.empty())
                        return;
                    // Enough rounds for the kernel to take down what it was told to kill; a
                    // process stuck in the kernel is given up on rather than waited for forever.
                    for (int round = 0; round < 5000; round++)
                    {
                        std::vector<ProcessEntry> table = processTable();
                        std::multimap<pid_t, const ProcessEntry *> by_parent;
                        for (const ProcessEntry &p : table)
                            by_parent.emplace(p.parent, &p);
                        std::vector<pid_t> parents;
                        for (const Keeper &k : keepers)
                            parents.push_back(k.pid);
                        bool running = false;
                        while (!parents.empty())
                        {
                            pid_t parent = parents.back();
                            parents.pop_back();
                            auto [first, last] = by_parent.equal_range(parent);
                            for (auto it = first; it != last; ++it)
                            {
                                const ProcessEntry *p = it->second;
                                parents.push_back(p->pid);
                                // One we may not signal (it changed its user) cannot be waited for.
                                if (p->state != 'Z' && p->state != 'X' && kill(p->pid, SIGKILL) == 0)
                                    running = true;
                            }
                        }
                        if (!running)
                            return;
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                }
            } // namespace

            void beginLimitedRun()
            {
                std::lock_guard<std::mutex> guard(lock);
                limited = true;
                ended = false;
                stopping = false;
                adoption_warned = false;
                if (pipe2(wake_fds, O_CLOEXEC | O_NONBLOCK) != 0)
                {
                    wake_fds[0] = wake_fds[1] = -1;
                    logger->warn("Programs a script leaves running in the background are reaped only when it ends: %s", std::strerror(errno));
                    return;
                }
                try
                {
                    reaper = new std::thread(reap);
                }
                catch (const std::exception &e)
                {
                    logger->warn("Programs a script leaves running in the background are reaped only when it ends: %s", e.what());
                }
            }

            void endAll()
            {
                std::lock_guard<std::mutex> guard(lock);
                ended = true;
                endDescendants();
            }

            void endLimitedRun()
            {
                {
                    std::lock_guard<std::mutex> guard(lock);
                    if (!limited)
                        return;
                    limited = false;
                    ended = false;
                    stopping = true;
                    wakeReaper();
                }
                if (reaper != nullptr)
                {
                    reaper->join();
                    delete reaper;
                    reaper = nullptr;
                }
                std::lock_guard<std::mutex> guard(lock);
                // What a keeper still holds goes where it would have gone without a limit.
                while (!keepers.empty())
                {
                    kill(keepers.back().pid, SIGKILL);
                    reapKeeper(keepers.end() - 1, nullptr);
                }
                for (int &fd : wake_fds)
                {
                    if (fd >= 0)
                        close(fd);
                    fd = -1;
                }
            }

            int start(const char *path, char *const argv[], int output_fd, Program &program)
            {
                program = Program{};
                posix_spawn_file_actions_t actions;
                posix_spawn_file_actions_init(&actions);
                struct Actions
                {
                    posix_spawn_file_actions_t *actions;
                    ~Actions() { posix_spawn_file_actions_destroy(actions); }
                } destroy{&actions};
                if (output_fd >= 0)
                    posix_spawn_file_actions_adddup2(&actions, output_fd, 1);

                // Under the lock: a program either starts before the limit ends everything,
                // or is killed here as soon as it has started.
                std::lock_guard<std::mutex> guard(lock);
                if (!limited)
                    return posix_spawn(&program.pid, path, &actions, nullptr, argv, environ);

                int report_fds[2];
                if (pipe2(report_fds, O_CLOEXEC) != 0)
                    return errno;
                const pid_t run = getpid();
                pid_t keeper = fork();
                if (keeper == 0)
                    keep(run, path, argv, &actions, report_fds[1]);
                int fork_error = errno;
                close(report_fds[1]);
                if (keeper < 0)
                {
                    close(report_fds[0]);
                    return fork_error;
                }
                keepers.push_back({keeper, report_fds[0], false});

                StartReport report;
                if (!readAll(report_fds[0], &report, sizeof(report)))
                {
                    // Killed before it could tell whether its program started.
                    reapKeeper(keepers.end() - 1, nullptr);
                    return EINTR;
                }
                if (report.error != 0)
                {
                    reapKeeper(keepers.end() - 1, nullptr);
                    return report.error;
                }
                if (report.adopt_error != 0 && !adoption_warned)
                {
                    adoption_warned = true;
                    logger->warn("Programs a script leaves running in the background may outlive its time limit: %s", std::strerror(report.adopt_error));
                }
                program.pid = keeper;
                program.report_fd = report_fds[0];
                if (ended)
                    endDescendants();
                return 0;
            }

            int wait(Program &program, int &status)
            {
                if (program.report_fd < 0)
                {
                    while (waitpid(program.pid, &status, 0) < 0)
                        if (errno != EINTR)
                            return errno;
                    return 0;
                }
                int reported = 0;
                bool got = readAll(program.report_fd, &reported, sizeof(reported));
                int read_error = errno;
                std::lock_guard<std::mutex> guard(lock);
                auto keeper = keepers.begin();
                while (keeper != keepers.end() && keeper->pid != program.pid)
                    ++keeper;
                if (keeper == keepers.end())
                    return ECHILD;
                if (got)
                {
                    status = reported;
                    keeper->program_ended = true;
                    wakeReaper();
                    return 0;
                }
                if (read_error != 0)
                    return read_error;
                // The keeper ended without word of its program: it was killed, and the
                // program most likely with it.
                reapKeeper(keeper, &status);
                return 0;
            }
        } // namespace children
    } // namespace script
} // namespace corvane
