// The programs of a script under a time limit: the run's keeper, which starts them and reaps
// what they leave behind, and the end of all of it at the limit.

#include "scripting/script_children.h"

#include "core/logger.h"
#include "utils/handed_descriptors.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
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
                // A request to start a program: this header, sent with the program's working
                // directory and standard descriptors, then its strings.
                struct Request
                {
                    uint32_t argc;
                    uint32_t envc;
                    uint32_t standard; // bit n: the program's descriptor n comes with the request (else it has none)
                    uint32_t unused;
                    uint64_t size; // of the strings: the path, the arguments, the environment, each ending in a zero
                };

                enum : int32_t
                {
                    KEEPER_READY = 1,
                    KEEPER_FAILED,
                    PROGRAM_STARTED,
                    PROGRAM_ENDED,
                };

                // What the keeper tells the run.
                struct Report
                {
                    int32_t kind;
                    int32_t pid;   // of the program
                    int32_t value; // ready: why it cannot adopt (0: it can); failed, started: an error number; ended: the wait status
                };

                // Programs of one run waited for at once: one for each thread inside exec.
                constexpr int MOST_PROGRAMS = 256;
                // A request larger than any command line the system takes is not one of ours.
                constexpr uint64_t MOST_STRINGS = 256ull << 20;

                bool sendAll(int fd, const void *data, size_t size)
                {
                    const char *from = static_cast<const char *>(data);
                    while (size > 0)
                    {
                        // A keeper or a run that is gone is an answer, not a reason to die of SIGPIPE.
                        ssize_t n = send(fd, from, size, MSG_NOSIGNAL);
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

                // ---------------------------------------------------------------------------
                // The keeper. It is a child of fork() of a process with other threads, and stays
                // one: from fork() to its end it makes nothing but async-signal-safe calls and
                // plain system calls (no allocation, no lock, no log, no C++ object of the run's).
                // Its programs are started with posix_spawn, which here clones with a shared
                // memory and a stack of its own, allocates and locks nothing, and lets the keeper
                // go on once the program runs, whatever the size of the keeper's memory.

                // Whether a program may get `fd` of the run: one of the standard three, or one
                // the run was given for its programs. What the run opened itself without closing
                // it on exec (a download's socket, for one) is its own: a program, above all
                // one left running in the background, would keep it open long after the run
                // closed it.
                bool programsGet(int fd)
                {
                    int flags = fcntl(fd, F_GETFD);
                    if (flags < 0 || (flags & FD_CLOEXEC) != 0)
                        return false;
                    return fd <= 2 || handedAtStart(fd);
                }

                // Closes every descriptor of the run but `keep` that its programs do not get
                // (see programsGet).
                void closeTheRunsOwn(int keep)
                {
                    forEachOpenDescriptor([keep](int fd) {
                        if (fd != keep && !programsGet(fd))
                            close(fd);
                    });
                }

                struct KeeperState
                {
                    int channel;
                    int placeholder; // on the standard descriptors while no program starts
                    posix_spawnattr_t attributes;
                    pid_t programs[MOST_PROGRAMS]; // started and not ended yet
                    int program_count;
                };

                bool report(int channel, int32_t kind, pid_t pid, int32_t value)
                {
                    Report r;
                    std::memset(&r, 0, sizeof(r));
                    r.kind = kind;
                    r.pid = pid;
                    r.value = value;
                    return sendAll(channel, &r, sizeof(r));
                }

                // Reaps whatever below has ended and reports the programs among them.
                bool reapEnded(KeeperState &k)
                {
                    for (;;)
                    {
                        int status = 0;
                        pid_t got = waitpid(-1, &status, WNOHANG | __WALL);
                        if (got < 0 && errno == EINTR)
                            continue;
                        if (got <= 0)
                            return true;
                        for (int i = 0; i < k.program_count; i++)
                        {
                            if (k.programs[i] != got)
                                continue;
                            k.programs[i] = k.programs[--k.program_count];
                            if (!report(k.channel, PROGRAM_ENDED, got, status))
                                return false;
                            break;
                        }
                    }
                }

                bool skip(int channel, uint64_t size)
                {
                    char discarded[512];
                    while (size > 0)
                    {
                        size_t part = size < sizeof(discarded) ? (size_t)size : sizeof(discarded);
                        if (!readAll(channel, discarded, part))
                            return false;
                        size -= part;
                    }
                    return true;
                }

                // Points `into` at the `count` strings from `at` on, and ends the list with a
                // null pointer; false when they do not end before `end`.
                bool splitStrings(char *&at, const char *end, uint32_t count, char **into)
                {
                    for (uint32_t i = 0; i < count; i++)
                    {
                        const char *zero = static_cast<const char *>(std::memchr(at, 0, (size_t)(end - at)));
                        if (zero == nullptr)
                            return false;
                        into[i] = at;
                        at += zero - at + 1;
                    }
                    into[count] = nullptr;
                    return true;
                }

                // Starts the program of one request; false when the run is gone.
                bool serve(KeeperState &k)
                {
                    Request request;
                    std::memset(&request, 0, sizeof(request));
                    int received[4];
                    int received_count = 0;
                    union
                    {
                        cmsghdr align;
                        char bytes[CMSG_SPACE(sizeof(int) * 4)];
                    } control;
                    iovec part{&request, sizeof(request)};
                    msghdr message;
                    std::memset(&message, 0, sizeof(message));
                    message.msg_iov = &part;
                    message.msg_iovlen = 1;
                    message.msg_control = control.bytes;
                    message.msg_controllen = sizeof(control.bytes);
                    ssize_t n;
                    do
                        n = recvmsg(k.channel, &message, MSG_CMSG_CLOEXEC);
                    while (n < 0 && errno == EINTR);
                    if (n <= 0)
                        return false;
                    for (cmsghdr *c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
                    {
                        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                            continue;
                        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                        for (size_t i = 0; i < count; i++)
                        {
                            int fd;
                            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(fd));
                            if (received_count < 4)
                                received[received_count++] = fd;
                            else
                                close(fd);
                        }
                    }
                    auto closeReceived = [&]() {
                        for (int i = 0; i < received_count; i++)
                            close(received[i]);
                    };
                    if ((size_t)n < sizeof(request) && !readAll(k.channel, reinterpret_cast<char *>(&request) + n, sizeof(request) - (size_t)n))
                    {
                        closeReceived();
                        return false;
                    }

                    int error = 0;
                    int expected = 1;
                    for (int fd = 0; fd < 3; fd++)
                        expected += (request.standard >> fd) & 1;
                    if ((message.msg_flags & MSG_CTRUNC) != 0)
                        error = EMFILE; // the keeper could not take the descriptors
                    else if (received_count != expected || request.argc == 0 || request.size > MOST_STRINGS || request.argc > MOST_STRINGS ||
                             request.envc > MOST_STRINGS)
                        error = EPROTO;

                    // The strings, and the lists of pointers into them, in memory of their own.
                    const size_t pointers = error == 0 ? ((size_t)request.argc + request.envc + 2) * sizeof(char *) : 0;
                    const size_t region_size = pointers + (size_t)request.size;
                    void *region = MAP_FAILED;
                    if (error == 0)
                    {
                        region = mmap(nullptr, region_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                        if (region == MAP_FAILED)
                            error = errno;
                    }
                    if (region == MAP_FAILED ? !skip(k.channel, request.size) : !readAll(k.channel, static_cast<char *>(region) + pointers, request.size))
                    {
                        if (region != MAP_FAILED)
                            munmap(region, region_size);
                        closeReceived();
                        return false;
                    }

                    pid_t program = -1;
                    if (error == 0)
                    {
                        char **argv = static_cast<char **>(region);
                        char **envp = argv + request.argc + 1;
                        char *at = static_cast<char *>(region) + pointers;
                        const char *end = at + request.size;
                        char *path[2];
                        if (!splitStrings(at, end, 1, path) || !splitStrings(at, end, request.argc, argv) || !splitStrings(at, end, request.envc, envp))
                            error = EPROTO;
                        else if (k.program_count == MOST_PROGRAMS)
                            error = EAGAIN;
                        else if (fchdir(received[0]) != 0)
                            error = errno;
                        else
                        {
                            // The program's standard descriptors are the run's, or none where
                            // the run has none.
                            int next = 1;
                            for (int fd = 0; fd < 3 && error == 0; fd++)
                            {
                                if (((request.standard >> fd) & 1) == 0)
                                    close(fd);
                                else if (dup2(received[next++], fd) < 0)
                                    error = errno;
                            }
                            if (error == 0)
                                error = posix_spawn(&program, path[0], nullptr, &k.attributes, argv, envp);
                            for (int fd = 0; fd < 3; fd++)
                                dup2(k.placeholder, fd);
                        }
                    }
                    closeReceived();
                    if (region != MAP_FAILED)
                        munmap(region, region_size);
                    if (error == 0)
                        k.programs[k.program_count++] = program;
                    return report(k.channel, PROGRAM_STARTED, error == 0 ? program : -1, error);
                }

                [[noreturn]] void keep(int channel)
                {
                    KeeperState k;
                    k.program_count = 0;

                    // A program gets what it would get from posix_spawn in the thread that asks
                    // for it: that thread's signal mask, and the signals ignored there ignored.
                    // The keeper itself ignores the terminal's Ctrl-C and quit: it ends with the
                    // run, which may outlive them.
                    sigset_t program_mask, program_defaults;
                    sigprocmask(SIG_SETMASK, nullptr, &program_mask);
                    sigemptyset(&program_defaults);
                    for (int sig = 1; sig < NSIG; sig++)
                    {
                        struct sigaction current;
                        if (sigaction(sig, nullptr, &current) != 0)
                            continue;
                        struct sigaction changed;
                        std::memset(&changed, 0, sizeof(changed));
                        sigemptyset(&changed.sa_mask);
                        if ((sig == SIGINT || sig == SIGQUIT) && current.sa_handler != SIG_IGN)
                        {
                            changed.sa_handler = SIG_IGN;
                            sigaction(sig, &changed, nullptr);
                            sigaddset(&program_defaults, sig);
                        }
                        else if ((current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) || sig == SIGCHLD)
                        {
                            // The run's handlers are not meant to run in a copy of it, and an
                            // ignored SIGCHLD would take the programs' statuses.
                            changed.sa_handler = SIG_DFL;
                            sigaction(sig, &changed, nullptr);
                        }
                    }

                    // Nothing the run keeps to itself is held: above all not an output a reader
                    // waits to see closed.
                    k.channel = channel >= 3 ? channel : fcntl(channel, F_DUPFD_CLOEXEC, 3);
                    if (k.channel < 0)
                        _exit(127);
                    closeTheRunsOwn(k.channel);
                    // The standard descriptors are a program's own, given with each request;
                    // between two programs they are kept taken, so that nothing else lands there.
                    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
                    k.placeholder = null_fd >= 3 ? null_fd : fcntl(null_fd >= 0 ? null_fd : k.channel, F_DUPFD_CLOEXEC, 3);
                    if (k.placeholder < 0)
                    {
                        report(k.channel, KEEPER_FAILED, -1, errno);
                        _exit(127);
                    }
                    for (int fd = 0; fd < 3; fd++)
                        dup2(k.placeholder, fd);

                    sigset_t child_ended;
                    sigemptyset(&child_ended);
                    sigaddset(&child_ended, SIGCHLD);
                    sigprocmask(SIG_BLOCK, &child_ended, nullptr);
                    int ended = signalfd(-1, &child_ended, SFD_CLOEXEC | SFD_NONBLOCK);
                    if (ended < 0)
                    {
                        report(k.channel, KEEPER_FAILED, -1, errno);
                        _exit(127);
                    }
                    int adopt_error = prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0 ? 0 : errno;

                    posix_spawnattr_init(&k.attributes);
                    posix_spawnattr_setflags(&k.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
                    posix_spawnattr_setsigmask(&k.attributes, &program_mask);
                    posix_spawnattr_setsigdefault(&k.attributes, &program_defaults);

                    if (!report(k.channel, KEEPER_READY, -1, adopt_error))
                        _exit(0);
                    // Until the run is gone; what is still below then is left where it would
                    // have been without a limit.
                    for (;;)
                    {
                        pollfd watched[2] = {{k.channel, POLLIN, 0}, {ended, POLLIN, 0}};
                        if (poll(watched, 2, -1) < 0)
                        {
                            if (errno == EINTR)
                                continue;
                            _exit(127);
                        }
                        if (watched[1].revents != 0)
                        {
                            signalfd_siginfo info;
                            while (read(ended, &info, sizeof(info)) > 0)
                            {
                            }
                            if (!reapEnded(k))
                                _exit(0);
                        }
                        if (watched[0].revents != 0 && !serve(k))
                            _exit(0);
                    }
                }

                // ---------------------------------------------------------------------------
                // The run's side.

                std::mutex start_lock; // starts, the end of everything at the limit, the run's beginning and end
                bool limited = false;
                bool ended = false;
                // `ended`, readable without waiting for the end of everything to finish.
                std::atomic<bool> limit_reached{false};

                std::mutex state_lock; // what follows
                std::condition_variable reported;
                bool adoption_warned = false;
                struct Keeper
                {
                    pid_t pid = -1; // this process's child until reaped: its id cannot be taken meanwhile
                    int channel = -1;
                    unsigned number = 0;
                    bool gone = false; // its channel closed
                    bool reaped = false;
                    int status = 0;
                    bool reading = false; // a thread waits on its channel for the next report
                    bool started_ready = false;
                    Report started{};
                    std::map<pid_t, int> ended_programs; // reported, not waited for yet
                };
                Keeper keeper;
                unsigned keepers_made = 0;
                // The exit statuses of the run's earlier keepers, for the programs they started.
                std::map<unsigned, int> earlier_keepers;

                // Takes the keeper's next report. The state lock is held in `guard` and no other
                // thread reads.
                void takeReport(std::unique_lock<std::mutex> &guard)
                {
                    keeper.reading = true;
                    const int channel = keeper.channel;
                    const unsigned number = keeper.number;
                    guard.unlock();
                    Report r;
                    bool got = readAll(channel, &r, sizeof(r));
                    guard.lock();
                    keeper.reading = false;
                    if (number == keeper.number)
                    {
                        if (!got)
                            keeper.gone = true;
                        else if (r.kind == PROGRAM_STARTED)
                        {
                            keeper.started = r;
                            keeper.started_ready = true;
                        }
                        else if (r.kind == PROGRAM_ENDED)
                            keeper.ended_programs[r.pid] = r.value;
                    }
                    reported.notify_all();
                }

                // Until `done` holds, the keeper numbered `number` is gone or no longer the
                // run's. The state lock is held in `guard`.
                template <typename Done>
                void awaitReport(std::unique_lock<std::mutex> &guard, unsigned number, Done done)
                {
                    while (keeper.number == number && !keeper.gone && !done())
                    {
                        if (!keeper.reading)
                            takeReport(guard);
                        else
                            reported.wait(guard);
                    }
                }

                // The keeper's exit status: killed if it has not ended yet. The state lock is held.
                int reapKeeper()
                {
                    if (!keeper.reaped)
                    {
                        kill(keeper.pid, SIGKILL);
                        while (waitpid(keeper.pid, &keeper.status, 0) < 0 && errno == EINTR)
                        {
                        }
                        keeper.reaped = true;
                    }
                    return keeper.status;
                }

                // Ends the keeper, whose programs run on, and forgets it. The state lock is held
                // in `guard`.
                void dropKeeper(std::unique_lock<std::mutex> &guard)
                {
                    if (keeper.pid < 0)
                        return;
                    earlier_keepers[keeper.number] = reapKeeper();
                    // Its end closed the channel: a reader comes back.
                    reported.wait(guard, [] { return !keeper.reading; });
                    close(keeper.channel);
                    keeper = Keeper{};
                    reported.notify_all();
                }

                // Forks the keeper and waits until it is ready. Both locks are held.
                int makeKeeper()
                {
                    int ends[2];
                    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
                        return errno;
                    pid_t pid = fork();
                    if (pid == 0)
                        keep(ends[1]);
                    int fork_error = errno;
                    close(ends[1]);
                    if (pid < 0)
                    {
                        close(ends[0]);
                        return fork_error;
                    }
                    Report ready;
                    const bool got = readAll(ends[0], &ready, sizeof(ready));
                    if (!got || ready.kind != KEEPER_READY)
                    {
                        // A keeper that could not set itself up says why; one that ended at once
                        // was killed.
                        int error = got && ready.kind == KEEPER_FAILED && ready.value != 0 ? ready.value : !got && errno != 0 ? errno : ECHILD;
                        kill(pid, SIGKILL);
                        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
                        {
                        }
                        close(ends[0]);
                        return error;
                    }
                    keeper = Keeper{};
                    keeper.pid = pid;
                    keeper.channel = ends[0];
                    keeper.number = ++keepers_made;
                    if (ready.value != 0 && !adoption_warned)
                    {
                        adoption_warned = true;
                        logger->warn("Programs a script leaves running in the background may outlive its time limit: %s", std::strerror(ready.value));
                    }
                    return 0;
                }

                // Sends a request to start a program, with its descriptors.
                bool sendRequest(int channel, const Request &request, const int *descriptors, int count, const std::string &strings)
                {
                    union
                    {
                        cmsghdr align;
                        char bytes[CMSG_SPACE(sizeof(int) * 4)];
                    } control;
                    std::memset(&control, 0, sizeof(control));
                    iovec part{const_cast<Request *>(&request), sizeof(request)};
                    msghdr message{};
                    message.msg_iov = &part;
                    message.msg_iovlen = 1;
                    message.msg_control = control.bytes;
                    message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
                    cmsghdr *c = CMSG_FIRSTHDR(&message);
                    c->cmsg_level = SOL_SOCKET;
                    c->cmsg_type = SCM_RIGHTS;
                    c->cmsg_len = CMSG_LEN(sizeof(int) * count);
                    std::memcpy(CMSG_DATA(c), descriptors, sizeof(int) * count);
                    ssize_t n;
                    do
                        n = sendmsg(channel, &message, MSG_NOSIGNAL);
                    while (n < 0 && errno == EINTR);
                    if (n < 0)
                        return false;
                    // The rest of a header the socket took only in part.
                    return sendAll(channel, reinterpret_cast<const char *>(&request) + n, sizeof(request) - (size_t)n) &&
                           sendAll(channel, strings.data(), strings.size());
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

                // Kills everything below the keeper until nothing there runs. A process that
                // forks while it is being killed leaves its child to the keeper, so the next
                // look finds the child. The keeper reaps what ends.
                void endDescendants(pid_t root)
                {
                    // Enough rounds for the kernel to take down what it was told to kill; a
                    // process stuck in the kernel is given up on rather than waited for forever.
                    for (int round = 0; round < 5000; round++)
                    {
                        std::vector<ProcessEntry> table = processTable();
                        std::multimap<pid_t, const ProcessEntry *> by_parent;
                        for (const ProcessEntry &p : table)
                            by_parent.emplace(p.parent, &p);
                        std::vector<pid_t> parents = {root};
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

                // The keeper whose descendants the limit ends, or -1. The start lock is held.
                pid_t keeperToEnd()
                {
                    std::lock_guard<std::mutex> guard(state_lock);
                    return keeper.pid >= 0 && !keeper.reaped ? keeper.pid : -1;
                }
            } // namespace

            void beginLimitedRun()
            {
                std::lock_guard<std::mutex> starting(start_lock);
                limited = true;
                ended = false;
                limit_reached = false;
                std::lock_guard<std::mutex> guard(state_lock);
                adoption_warned = false;
            }

            void endAll()
            {
                std::lock_guard<std::mutex> starting(start_lock);
                ended = true;
                limit_reached = true;
                pid_t root = keeperToEnd();
                if (root > 0)
                    endDescendants(root);
            }

            void endLimitedRun()
            {
                std::lock_guard<std::mutex> starting(start_lock);
                if (!limited)
                    return;
                limited = false;
                ended = false;
                limit_reached = false;
                std::unique_lock<std::mutex> guard(state_lock);
                // What the keeper still holds goes where it would have gone without a limit.
                dropKeeper(guard);
                earlier_keepers.clear();
            }

            bool limitReached() { return limit_reached; }

            int start(const char *path, char *const argv[], int output_fd, Program &program)
            {
                program = Program{};
                // Under the lock: a program either starts before the limit ends everything,
                // or is killed here as soon as it has started.
                std::lock_guard<std::mutex> starting(start_lock);
                if (!limited)
                {
                    posix_spawn_file_actions_t actions;
                    posix_spawn_file_actions_init(&actions);
                    if (output_fd >= 0)
                        posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
                    // The program gets what the keeper's programs get, limited or not.
                    std::vector<int> own;
                    forEachOpenDescriptor([&own](int fd) {
                        int flags = fcntl(fd, F_GETFD);
                        if (flags >= 0 && (flags & FD_CLOEXEC) == 0 && !programsGet(fd))
                            own.push_back(fd);
                    });
                    for (int fd : own)
                        posix_spawn_file_actions_addclose(&actions, fd);
                    int error = posix_spawn(&program.pid, path, &actions, nullptr, argv, environ);
                    posix_spawn_file_actions_destroy(&actions);
                    return error;
                }

                Request request{};
                std::string strings = std::string(path) + '\0';
                for (char *const *a = argv; *a != nullptr; a++, request.argc++)
                    strings.append(*a).push_back('\0');
                for (char **e = environ; e != nullptr && *e != nullptr; e++, request.envc++)
                    strings.append(*e).push_back('\0');
                request.size = strings.size();
                // The working directory goes as a descriptor: one that was removed or cannot be
                // named still is the program's.
                int descriptors[4];
                descriptors[0] = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (descriptors[0] < 0)
                    return errno;
                int count = 1;
                for (int fd = 0; fd < 3; fd++)
                {
                    int which = fd == 1 && output_fd >= 0 ? output_fd : fd;
                    if (fcntl(which, F_GETFD) < 0)
                        continue;
                    request.standard |= 1u << fd;
                    descriptors[count++] = which;
                }

                std::unique_lock<std::mutex> guard(state_lock);
                int error = 0;
                // A keeper someone ended between two programs is replaced.
                for (int attempt = 0; attempt < 2; attempt++)
                {
                    if (keeper.pid >= 0 && keeper.gone)
                        dropKeeper(guard);
                    if (keeper.pid < 0 && (error = makeKeeper()) != 0)
                        break;
                    const unsigned number = keeper.number;
                    keeper.started_ready = false;
                    guard.unlock();
                    const bool sent = sendRequest(keeper.channel, request, descriptors, count, strings);
                    error = sent ? 0 : errno;
                    guard.lock();
                    if (!sent)
                    {
                        keeper.gone = true;
                        continue;
                    }
                    awaitReport(guard, number, [] { return keeper.started_ready; });
                    // Ended before it told whether the program started: it may have.
                    error = keeper.started_ready ? 0 : EINTR;
                    break;
                }
                close(descriptors[0]);
                if (error != 0)
                    return error;
                keeper.started_ready = false;
                if (keeper.started.value != 0)
                    return keeper.started.value;
                program.pid = keeper.started.pid;
                program.keeper = keeper.number;
                const pid_t root = keeper.pid;
                guard.unlock();
                if (ended)
                    endDescendants(root);
                return 0;
            }

            int wait(Program &program, int &status)
            {
                if (program.keeper == 0)
                {
                    while (waitpid(program.pid, &status, 0) < 0)
                        if (errno != EINTR)
                            return errno;
                    return 0;
                }
                std::unique_lock<std::mutex> guard(state_lock);
                awaitReport(guard, program.keeper, [&] { return keeper.ended_programs.count(program.pid) > 0; });
                if (program.keeper == keeper.number)
                {
                    auto reported_end = keeper.ended_programs.find(program.pid);
                    if (reported_end != keeper.ended_programs.end())
                    {
                        status = reported_end->second;
                        keeper.ended_programs.erase(reported_end);
                        return 0;
                    }
                    // The keeper ended without word of its program: it was killed, and the
                    // program most likely with it.
                    status = reapKeeper();
                    return 0;
                }
                auto earlier = earlier_keepers.find(program.keeper);
                if (earlier == earlier_keepers.end())
                    return ECHILD;
                status = earlier->second;
                return 0;
            }
        } // namespace children
    } // namespace script
} // namespace corvane
