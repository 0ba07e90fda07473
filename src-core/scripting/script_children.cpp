// The programs of a script under a time limit: the run's keeper, which starts them and reaps
// what they leave behind, and the end of all of it at the limit.

#include "scripting/script_children.h"

#include "core/logger.h"
#include "utils/handed_descriptors.h"
#include "utils/handed_signals.h"
#include "utils/process_stat.h"
#include "utils/small_files.h"

#include <algorithm>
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
#include <new>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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
                    uint32_t serial;   // counts the run's requests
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
                    uint32_t unused;
                    uint64_t start_time; // started: when the program started, which tells it from a later process given its id
                };

                // Programs of one run waited for at once: one for each thread inside exec.
                constexpr int MOST_PROGRAMS = 256;
                // A request larger than any command line the system takes is not one of ours.
                constexpr uint64_t MOST_STRINGS = 256ull << 20;

                // Sends all `size` bytes, blocking while the socket is full; with `room`, the send
                // never blocks and `room(fd)` waits for space instead: false from it ends the send
                // with errno ETIMEDOUT (a run is not to hang on a keeper that stopped answering).
                bool sendAll(int fd, const void *data, size_t size, bool (*room)(int fd) = nullptr)
                {
                    const char *from = static_cast<const char *>(data);
                    const int flags = MSG_NOSIGNAL | (room ? MSG_DONTWAIT : 0);
                    while (size > 0)
                    {
                        // A keeper or a run that is gone is an answer, not a reason to die of SIGPIPE.
                        ssize_t n = send(fd, from, size, flags);
                        if (n < 0 && errno == EINTR)
                            continue;
                        if (n < 0 && room && (errno == EAGAIN || errno == EWOULDBLOCK))
                        {
                            if (!room(fd))
                            {
                                errno = ETIMEDOUT;
                                return false;
                            }
                            continue;
                        }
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

                // The start time of process `pid` (clock ticks after boot; with the id it names
                // one process for good), 0 when it cannot be read. Async-signal-safe: the keeper
                // uses it too.
                uint64_t startTimeOf(pid_t pid)
                {
                    ProcessStat stat;
                    return pid > 0 && readProcessStat(pid, stat) ? stat.start_ticks : 0;
                }

                // ---------------------------------------------------------------------------
                // The keeper. It is a child of fork() of a process with other threads, and stays
                // one: from fork() to its end it makes nothing but async-signal-safe calls and
                // plain system calls (no allocation, no lock, no log, no C++ object of the run's).
                // It starts its programs as posix_spawn does (see startProgram): a child that shares
                // its memory, on a stack of its own, allocates and locks nothing, and lets the keeper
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

                // What the keepers tell the run without a word, in memory they share with it (made
                // before the first keeper, which is forked with it).
                struct Shared
                {
                    // How many processes the keepers reaped: a process that forks and exits faster
                    // than the run can look at the process table is never seen running, but a
                    // keeper reaps it (see endProcesses).
                    std::atomic<uint64_t> reaps{0};
                    // The program started for the request numbered `started_serial`: its id, which
                    // the kernel writes as it makes the process (0 until then). A keeper killed
                    // before it reported the program leaves the run knowing what it started.
                    std::atomic<uint32_t> started_serial{0};
                    std::atomic<int32_t> started_id{0};
                };
                static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free &&
                                  std::atomic<int32_t>::is_always_lock_free && sizeof(std::atomic<int32_t>) == sizeof(int),
                              "the memory is shared between processes, and the kernel writes an id there as an int");
                Shared *shared = nullptr;

                // What the keepers start carries a mark that the kernel hands down through every
                // fork and exec, so that the run can tell it from what comes to it from elsewhere
                // (see scriptProcesses): a soft limit on file locks one below the run's own. No
                // kernel since 2.4.24 enforces that limit, so no program is the worse for it, and
                // anyone may read it in /proc/<pid>/limits, whatever the program became. A run
                // started by a script's program marks its own programs one lower again: what
                // they leave behind when that run and its keeper end comes to this run with a
                // mark below its own, and is the script's as much.
                struct Mark
                {
                    bool set = false; // false where the run's limit leaves no other value
                    rlim_t soft = 0;
                    rlim_t runs = 0; // the run's own soft limit
                };
                // Chosen by the run before it forks a keeper, which puts it on itself.
                Mark mark;
                // Runs within runs followed by their marks: no script nests deeper, and a process
                // from elsewhere that lowered its own limit on file locks (no program does) is
                // still told apart unless it chose one of these few values.
                constexpr rlim_t NESTED_RUNS_FOLLOWED = 64;

                // The mark of a run whose own soft limit on file locks is `soft`, under `hard`.
                Mark markFor(rlim_t soft, rlim_t hard)
                {
                    Mark m;
                    if (soft > 0)
                        m = {true, soft - 1, soft};
                    else if (hard > 0)
                        m = {true, 1, soft};
                    return m;
                }

                struct KeeperState
                {
                    int channel;
                    int placeholder; // on the standard descriptors while no program starts
                    sigset_t program_mask;     // a program's signal mask
                    sigset_t program_defaults; // signals the keeper ignores that a program does not
                    sigset_t program_ignored;  // signals a program ignores that the keeper does not
                    pid_t programs[MOST_PROGRAMS]; // started and not ended yet
                    int program_count;
                };

                // What the child that becomes a program needs, in the keeper's memory it shares
                // until it executes the program.
                struct Launch
                {
                    const char *path;
                    char **argv;
                    char **envp;
                    const sigset_t *mask;    // of the thread the program is started for (see programSignalMask)
                    const sigset_t *defaults;
                    const sigset_t *ignored;
                    int error;               // why the program could not be executed
                    int output = -1;         // becomes the program's standard output, when set
                    const int *closed = nullptr; // descriptors the program does not get
                    size_t closed_count = 0;
                };

                int launch(void *argument)
                {
                    Launch *l = static_cast<Launch *>(argument);
                    if (l->output >= 0 && (l->output == 1 ? fcntl(1, F_SETFD, 0) : dup2(l->output, 1)) < 0)
                    {
                        l->error = errno;
                        _exit(127);
                    }
                    for (size_t i = 0; i < l->closed_count; i++)
                        close(l->closed[i]);
                    struct sigaction by_default, ignored;
                    std::memset(&by_default, 0, sizeof(by_default));
                    by_default.sa_handler = SIG_DFL;
                    sigemptyset(&by_default.sa_mask);
                    ignored = by_default;
                    ignored.sa_handler = SIG_IGN;
                    for (int sig = 1; sig < NSIG; sig++)
                    {
                        if (sigismember(l->defaults, sig) == 1)
                            sigaction(sig, &by_default, nullptr);
                        else if (sigismember(l->ignored, sig) == 1)
                            sigaction(sig, &ignored, nullptr);
                    }
                    const sigset_t program_mask = programSignalMask(*l->mask);
                    sigprocmask(SIG_SETMASK, &program_mask, nullptr);
                    execve(l->path, l->argv, l->envp);
                    l->error = errno;
                    _exit(127);
                }

                // Room for the child until it executes the program. The keeper (or, without a
                // limit, the run under its start lock) waits meanwhile, so one is enough.
                alignas(64) char launch_stack[64 * 1024];

                // Starts a program as posix_spawn would, but with its id written into the memory
                // shared with the run as the child is made, before it runs a single instruction: a
                // keeper killed at any moment after that leaves the run knowing the program (see
                // Shared). Returns 0 or an error number.
                int startProgram(KeeperState &k, uint32_t serial, const char *path, char **argv, char **envp, pid_t &program)
                {
                    int unshared_id = 0;
                    int *id_slot = &unshared_id;
                    if (shared != nullptr)
                    {
                        shared->started_id.store(0);
                        shared->started_serial.store(serial);
                        id_slot = reinterpret_cast<int *>(&shared->started_id);
                    }
                    Launch l{path, argv, envp, &k.program_mask, &k.program_defaults, &k.program_ignored, 0};
                    // The keeper sets no handler: no signal can run one on the child's stack.
                    pid_t child = clone(launch, launch_stack + sizeof(launch_stack), CLONE_VM | CLONE_VFORK | CLONE_PARENT_SETTID | SIGCHLD, &l, id_slot);
                    if (child < 0)
                        return errno;
                    if (l.error != 0)
                    {
                        while (waitpid(child, nullptr, __WALL) < 0 && errno == EINTR)
                        {
                        }
                        return l.error;
                    }
                    program = child;
                    return 0;
                }

                bool report(int channel, int32_t kind, pid_t pid, int32_t value, uint64_t start_time = 0)
                {
                    Report r;
                    std::memset(&r, 0, sizeof(r));
                    r.kind = kind;
                    r.pid = pid;
                    r.value = value;
                    r.start_time = start_time;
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
                        if (shared != nullptr)
                            shared->reaps.fetch_add(1, std::memory_order_relaxed);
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
                                error = startProgram(k, request.serial, path[0], argv, envp, program);
                            for (int fd = 0; fd < 3; fd++)
                                dup2(k.placeholder, fd);
                        }
                    }
                    closeReceived();
                    if (region != MAP_FAILED)
                        munmap(region, region_size);
                    uint64_t start_time = 0;
                    if (error == 0)
                    {
                        k.programs[k.program_count++] = program;
                        // Read before the program can be reaped: it is this keeper's child, and
                        // the keeper reaps only in its loop.
                        start_time = startTimeOf(program);
                    }
                    return report(k.channel, PROGRAM_STARTED, error == 0 ? program : -1, error, start_time);
                }

                [[noreturn]] void keep(int channel)
                {
                    KeeperState k;
                    k.program_count = 0;

                    // A program gets the signal mask of the thread that asks for it, as from
                    // posix_spawn (SIGCHLD aside: see launch), and the signals ignored that the
                    // run was handed ignored, as a shell's programs do: not what the run or code
                    // it called set since. The keeper itself ignores the terminal's Ctrl-C and
                    // quit: it ends with the run, which may outlive them.
                    sigset_t program_mask, program_defaults, program_ignored;
                    sigprocmask(SIG_SETMASK, nullptr, &program_mask);
                    sigemptyset(&program_defaults);
                    sigemptyset(&program_ignored);
                    for (int sig = 1; sig < NSIG; sig++)
                    {
                        struct sigaction current;
                        if (sigaction(sig, nullptr, &current) != 0)
                            continue;
                        bool ignoring = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
                        const bool handled = !ignoring && ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL);
                        struct sigaction changed;
                        std::memset(&changed, 0, sizeof(changed));
                        sigemptyset(&changed.sa_mask);
                        if ((sig == SIGINT || sig == SIGQUIT) && !ignoring)
                        {
                            changed.sa_handler = SIG_IGN;
                            sigaction(sig, &changed, nullptr);
                            ignoring = true;
                        }
                        else if (handled || sig == SIGCHLD)
                        {
                            // The run's handlers are not meant to run in a copy of it, and an
                            // ignored SIGCHLD would take the programs' statuses.
                            changed.sa_handler = SIG_DFL;
                            sigaction(sig, &changed, nullptr);
                            ignoring = false;
                        }
                        if (ignoredAtStart(sig) && !ignoring)
                            sigaddset(&program_ignored, sig);
                        else if (!ignoredAtStart(sig) && ignoring)
                            sigaddset(&program_defaults, sig);
                    }

                    // Nothing the run keeps to itself is held: above all not an output a reader
                    // waits to see closed.
                    k.channel = channel >= 3 ? channel : fcntl(channel, F_DUPFD_CLOEXEC, 3);
                    if (k.channel < 0)
                        _exit(127);
                    closeTheRunsOwn(k.channel);
                    if (mark.set)
                    {
                        // A soft limit within the hard one can always be set.
                        rlimit locks;
                        if (getrlimit(RLIMIT_LOCKS, &locks) == 0)
                        {
                            locks.rlim_cur = mark.soft;
                            setrlimit(RLIMIT_LOCKS, &locks);
                        }
                    }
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

                    k.program_mask = program_mask;
                    k.program_defaults = program_defaults;
                    k.program_ignored = program_ignored;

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
                //
                // While its limit lasts the run is a subreaper itself. The keeper is the subreaper
                // of what the programs leave behind, but it is a process like any other: killed,
                // what it held would go to init, out of the limit's reach, and a stopped keeper
                // could hold the run past its limit. As a subreaper the run is where the kernel
                // sends what a lost keeper held, so nothing the script started leaves the run's
                // tree while the run lives: it is reaped by the run as it ends and ended at the
                // limit. The run adopts other processes too: what its children from before the
                // limit leave behind. Which of its children are the script's, the process tree
                // cannot tell once a keeper is lost (a program that forks and exits then leaves
                // its child to the run, and nothing records whose child it was), so the keeper's
                // mark does (see Mark), and the ids the keepers reported stand in for it where a
                // program changed its limits. Every wait on the keeper is bounded once the limit
                // has come.

                // After the limit has ended the script's processes, how long the keeper may take to
                // answer before it is taken for one that cannot (stopped, say) and ended.
                constexpr std::chrono::milliseconds KEEPER_ANSWER_BOUND{2000};
                // How long SIGKILL may take to end what the script started: beyond that a process
                // is stuck in the kernel, and is named rather than waited for.
                constexpr std::chrono::seconds KILL_BOUND{10};

                using Clock = std::chrono::steady_clock;

                int64_t nowMilliseconds() { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count(); }

                std::mutex start_lock; // one start at a time (the requests on the channel, the making of a keeper), the run's beginning and end
                bool limited = false;
                // The limit has come (endAll()).
                std::atomic<bool> ended{false};
                // Written once the limit has ended the script's processes: from then on the keeper
                // is waited for until `answer_deadline` only (steady clock, milliseconds).
                int limit_event = -1;
                std::atomic<int64_t> answer_deadline{0};

                std::mutex state_lock; // what follows
                std::condition_variable reported;
                bool adoption_warned = false;
                bool unmarked_warned = false; // said that the run has no mark to give (see Mark)
                struct Keeper
                {
                    pid_t pid = -1; // this process's child until reaped: its id cannot be taken meanwhile
                    int channel = -1;
                    unsigned number = 0;
                    bool gone = false;   // its channel closed, or it did not answer in time
                    bool silent = false; // it did not answer in time after the limit
                    bool reaped = false;
                    bool loss_noted = false;
                    int status = 0;
                    bool reading = false; // a thread waits on its channel for the next report
                    bool started_ready = false;
                    Report started{};
                };
                Keeper keeper;
                unsigned keepers_made = 0;
                uint32_t requests_sent = 0; // under the start lock
                pid_t keeper_being_made = -1; // forked, not ready yet
                // A keeper of this run ended while it may have held what the script started.
                bool lost = false;
                // The programs the keepers reported started (by id and start time), until their
                // ends are reported or the run reaps them.
                std::set<std::pair<pid_t, uint64_t>> programs_started;
                std::string lost_how; // how the last keeper that ended under the run ended
                struct Identity
                {
                    pid_t pid;
                    uint64_t start_time;
                };
                std::vector<Identity> children_before; // the run's children when its limit began
                bool subreaper_set = false;            // by the run, for its limit
                // The ends the keepers reported, by keeper and program, not waited for yet.
                std::map<std::pair<unsigned, pid_t>, int> ended_programs;
                // Processes the run reaped itself (see reapAdopted).
                uint64_t reaps_by_the_run = 0;

                struct ProcessEntry
                {
                    pid_t pid;
                    pid_t parent;
                    char state;
                    uint64_t start_time;
                };

                bool isRunning(const ProcessEntry &p) { return p.state != 'Z' && p.state != 'X' && p.state != 'x'; }

                // Every process the kernel lists, as /proc/<pid>/stat describes it.
                class ProcessTable
                {
                public:
                    ProcessTable()
                    {
                        DIR *proc = opendir("/proc");
                        if (proc == nullptr)
                        {
                            static std::atomic<bool> said{false};
                            if (!said.exchange(true))
                                logger->error("The processes cannot be listed (/proc: %s): what a script starts may outlive its time limit", std::strerror(errno));
                            return;
                        }
                        while (dirent *entry = readdir(proc))
                        {
                            char *end = nullptr;
                            long pid = std::strtol(entry->d_name, &end, 10);
                            if (end == entry->d_name || *end != 0 || pid <= 0)
                                continue;
                            ProcessStat stat;
                            if (readProcessStat((pid_t)pid, stat))
                                entries.push_back({(pid_t)pid, stat.parent, stat.state, stat.start_ticks});
                        }
                        closedir(proc);
                        for (size_t i = 0; i < entries.size(); i++)
                        {
                            by_parent.emplace(entries[i].parent, i);
                            by_pid.emplace(entries[i].pid, i);
                        }
                    }

                    const ProcessEntry *find(pid_t pid) const
                    {
                        auto found = by_pid.find(pid);
                        return found != by_pid.end() ? &entries[found->second] : nullptr;
                    }

                    std::vector<const ProcessEntry *> childrenOf(pid_t parent) const
                    {
                        std::vector<const ProcessEntry *> out;
                        auto [first, last] = by_parent.equal_range(parent);
                        for (auto it = first; it != last; ++it)
                            out.push_back(&entries[it->second]);
                        return out;
                    }

                    // Adds every process below `ancestor` to `into`.
                    void addBelow(pid_t ancestor, std::vector<const ProcessEntry *> &into) const
                    {
                        std::vector<pid_t> parents = {ancestor};
                        // A table read while processes come and go may show a parent that is not
                        // one any more: each process is taken once at most.
                        for (size_t taken = 0; !parents.empty() && taken <= entries.size();)
                        {
                            pid_t parent = parents.back();
                            parents.pop_back();
                            auto [first, last] = by_parent.equal_range(parent);
                            for (auto it = first; it != last && taken <= entries.size(); ++it, ++taken)
                            {
                                into.push_back(&entries[it->second]);
                                parents.push_back(entries[it->second].pid);
                            }
                        }
                    }

                private:
                    std::vector<ProcessEntry> entries;
                    std::multimap<pid_t, size_t> by_parent;
                    std::map<pid_t, size_t> by_pid;
                };

                // Sends `signal` to the process `p` names, and to no later process given its id.
                // Returns 0 or an error number.
                int signalProcess(const ProcessEntry &p, int signal)
                {
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
                    int handle = (int)syscall(SYS_pidfd_open, p.pid, 0);
                    if (handle >= 0)
                    {
                        // The handle holds whichever process had the id when it was made: the
                        // one of the table if that one still has it now.
                        int error = 0;
                        if (startTimeOf(p.pid) != p.start_time)
                            error = ESRCH;
                        else if (syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0) != 0)
                            error = errno;
                        close(handle);
                        return error;
                    }
                    if (errno != ENOSYS)
                        return errno;
#endif
                    return kill(p.pid, signal) == 0 ? 0 : errno;
                }

                // Whether `p` is one of the run's children from before its limit. The state lock is held.
                bool wasChildBefore(const ProcessEntry &p)
                {
                    for (const Identity &child : children_before)
                        if (child.pid == p.pid && child.start_time == p.start_time)
                            return true;
                    return false;
                }

                // Reaps what ended among the processes that came to the run as its subreaper:
                // neither a child it had before its limit, whose status is someone else's to
                // take, nor a keeper, whose status the run takes itself. The state lock is held.
                void reapAdopted(const ProcessTable &table)
                {
                    for (const ProcessEntry *c : table.childrenOf(getpid()))
                    {
                        const bool a_keeper = (c->pid == keeper.pid && !keeper.reaped) || c->pid == keeper_being_made;
                        if (!isRunning(*c) && !a_keeper && !wasChildBefore(*c) && waitpid(c->pid, nullptr, WNOHANG | __WALL) == c->pid)
                        {
                            reaps_by_the_run++;
                            programs_started.erase({c->pid, c->start_time});
                        }
                    }
                }

                // The soft limit on file locks of process `pid` (see Mark); false when it cannot
                // be read (the process is gone).
                bool fileLockLimitOf(pid_t pid, rlim_t &soft)
                {
                    char path[64];
                    std::snprintf(path, sizeof(path), "/proc/%d/limits", (int)pid);
                    // A table of about 1.4 kB; its line for file locks is in the first 2 kB.
                    char text[2048];
                    if (readSmallFile(path, text, sizeof(text)) < 0)
                        return false;
                    const char *line = std::strstr(text, "\nMax file locks ");
                    if (line == nullptr)
                        return false;
                    const char *value = line + std::strlen("\nMax file locks ");
                    while (*value == ' ')
                        value++;
                    if (std::strncmp(value, "unlimited", 9) == 0)
                    {
                        soft = RLIM_INFINITY;
                        return true;
                    }
                    if (*value < '0' || *value > '9')
                        return false;
                    soft = (rlim_t)std::strtoull(value, nullptr, 10);
                    return true;
                }

                // Whether `c`, a child of the run that is neither a keeper nor one it had before
                // its limit, is the script's: a program a keeper reported, or a process that
                // carries the keepers' mark or that of a run below them (a soft limit a few
                // below the run's own, see Mark). The state lock is held.
                bool startedByTheScript(const ProcessEntry &c)
                {
                    if (programs_started.count({c.pid, c.start_time}) != 0)
                        return true;
                    rlim_t soft = 0;
                    return mark.set && fileLockLimitOf(c.pid, soft) && (soft == mark.soft || (soft < mark.runs && mark.runs - soft <= NESTED_RUNS_FOLLOWED));
                }

                // What the script started, in `table`: what is below the keeper, and which of the
                // run's other children are the script's (a lost keeper's, or what they left when
                // they ended) with what is below them; never a process the run adopted from
                // elsewhere (see above). The state lock is held.
                std::vector<const ProcessEntry *> scriptProcesses(const ProcessTable &table)
                {
                    std::vector<const ProcessEntry *> out;
                    const bool keeper_unreaped = keeper.pid > 0 && !keeper.reaped;
                    for (const ProcessEntry *c : table.childrenOf(getpid()))
                    {
                        if (keeper_unreaped && c->pid == keeper.pid)
                            table.addBelow(c->pid, out);
                        else if (c->pid != keeper_being_made && !wasChildBefore(*c) && startedByTheScript(*c))
                        {
                            out.push_back(c);
                            table.addBelow(c->pid, out);
                        }
                    }
                    return out;
                }

                // Ends what `pick` chooses in a fresh look at the process table, look after look:
                // SIGTERM (and SIGCONT, so that a stopped one can act on it) to each as it is first
                // seen, SIGKILL to whatever still runs after the grace, until two looks in a row
                // find all quiet: none of it running, none ended since the look before. No single
                // look can be trusted to be the last: a process that forks and exits as it is
                // looked at leaves a child that look could not see, and a chain of them can run
                // through the look after look unseen; but each of them ends, and its end (reaped
                // by the keeper or the run, or a zombie where the keeper cannot reap) shows that
                // something still moves below. False, with the processes named in the log, when
                // SIGKILL has not ended them within KILL_BOUND. The state lock is held: what
                // counts as the script's does not change meanwhile.
                template <typename Pick>
                bool endProcesses(Pick pick)
                {
                    const auto grace_end = Clock::now() + std::chrono::seconds(TERMINATION_GRACE_SECONDS);
                    const auto kill_end = grace_end + KILL_BOUND;
                    std::set<std::pair<pid_t, uint64_t>> terminated, out_of_reach, ended_seen;
                    auto reapsSoFar = [] { return reaps_by_the_run + (shared != nullptr ? shared->reaps.load() : 0); };
                    uint64_t reaps = reapsSoFar();
                    int quiet_looks = 0;
                    int pause_ms = 1;
                    for (;;)
                    {
                        ProcessTable table;
                        reapAdopted(table);
                        std::vector<const ProcessEntry *> running;
                        bool newly_ended = false;
                        // What was told to end stays picked, with what it starts, until it has
                        // ended: a program that ignores SIGTERM may leave the place `pick` looks
                        // (its parent ended, and it went to a subreaper elsewhere in the tree).
                        std::vector<const ProcessEntry *> picked = pick(table);
                        std::set<std::pair<pid_t, uint64_t>> seen;
                        for (const ProcessEntry *p : picked)
                            seen.insert({p->pid, p->start_time});
                        for (const auto &[pid, start_time] : terminated)
                        {
                            const ProcessEntry *p = table.find(pid);
                            if (p == nullptr || p->start_time != start_time || seen.count({pid, start_time}) != 0)
                                continue;
                            std::vector<const ProcessEntry *> with_below = {p};
                            table.addBelow(p->pid, with_below);
                            for (const ProcessEntry *q : with_below)
                                if (seen.insert({q->pid, q->start_time}).second)
                                    picked.push_back(q);
                        }
                        for (const ProcessEntry *p : picked)
                        {
                            if (!isRunning(*p))
                                newly_ended = ended_seen.insert({p->pid, p->start_time}).second || newly_ended;
                            else if (out_of_reach.count({p->pid, p->start_time}) == 0)
                                running.push_back(p);
                        }
                        const uint64_t reaps_now = reapsSoFar();
                        const bool quiet = running.empty() && !newly_ended && reaps_now == reaps;
                        reaps = reaps_now;
                        quiet_looks = quiet ? quiet_looks + 1 : 0;
                        if (quiet_looks == 2)
                            return true;
                        const auto now = Clock::now();
                        if (!quiet && now >= kill_end)
                        {
                            std::string named;
                            for (const ProcessEntry *p : running)
                                named += (named.empty() ? "" : ", ") + std::to_string(p->pid);
                            logger->error("Processes the script started still run %d s after they were killed (%s)", (int)KILL_BOUND.count(),
                                          running.empty() ? "unseen: they start and end faster than they can be looked at" : named.c_str());
                            return false;
                        }
                        const bool in_grace = now < grace_end;
                        for (const ProcessEntry *p : running)
                        {
                            const std::pair<pid_t, uint64_t> id{p->pid, p->start_time};
                            int error = 0;
                            if (!in_grace)
                                error = signalProcess(*p, SIGKILL);
                            else if (terminated.insert(id).second && (error = signalProcess(*p, SIGTERM)) == 0)
                                signalProcess(*p, SIGCONT);
                            if (error == EPERM && out_of_reach.insert(id).second)
                                logger->warn("Process %d, started by the script, now runs as another user: the time limit cannot end it", (int)p->pid);
                        }
                        // Soon after a look that found nothing running, to confirm it or to go
                        // on after what still moves; growing while the grace lets programs finish.
                        poll(nullptr, 0, running.empty() || !in_grace ? 1 : pause_ms);
                        pause_ms = running.empty() ? 1 : std::min(pause_ms * 2, 25);
                    }
                }

                // Ends a program of a keeper that ended without word of its end, and what it
                // started, rather than leave it running where the script no longer sees it. The
                // state lock is held.
                void endProgram(const Identity &program)
                {
                    endProcesses([&program](const ProcessTable &table) {
                        std::vector<const ProcessEntry *> out;
                        const ProcessEntry *p = table.find(program.pid);
                        if (p != nullptr && p->start_time == program.start_time)
                        {
                            out.push_back(p);
                            table.addBelow(p->pid, out);
                        }
                        return out;
                    });
                }

                // Waits until the keeper's channel `fd` is ready for `events`: before the limit for
                // as long as it takes (as exec waits for a program), once the limit has ended the
                // script's processes until `answer_deadline`. False when the keeper did not answer
                // by then.
                bool awaitKeeper(int fd, short events)
                {
                    for (;;)
                    {
                        const int64_t deadline = answer_deadline.load();
                        pollfd watched[2] = {{fd, events, 0}, {limit_event, POLLIN, 0}};
                        int timeout = -1;
                        if (deadline != 0)
                            timeout = (int)std::clamp<int64_t>(deadline - nowMilliseconds(), 0, 1 << 30);
                        int n = poll(watched, deadline != 0 ? 1 : 2, timeout);
                        if (n < 0 && errno == EINTR)
                            continue;
                        if (n < 0)
                            return true; // the read or write that follows says what is wrong
                        if (n == 0)
                            return false;
                        if (watched[0].revents != 0)
                            return true;
                        // The limit has come: the next round has its deadline.
                    }
                }

                // Sends to the keeper; false (errno ETIMEDOUT when it did not answer in time) when
                // it is gone.
                bool sendToKeeper(int fd, const char *from, size_t size)
                {
                    return sendAll(fd, from, size, [](int keeper) { return awaitKeeper(keeper, POLLOUT); });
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
                    for (;;)
                    {
                        n = sendmsg(channel, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
                        if (n >= 0)
                            break;
                        if (errno == EINTR)
                            continue;
                        if (errno != EAGAIN && errno != EWOULDBLOCK)
                            return false;
                        if (!awaitKeeper(channel, POLLOUT))
                        {
                            errno = ETIMEDOUT;
                            return false;
                        }
                    }
                    // The rest of a header the socket took only in part.
                    return sendToKeeper(channel, reinterpret_cast<const char *>(&request) + n, sizeof(request) - (size_t)n) &&
                           sendToKeeper(channel, strings.data(), strings.size());
                }

                // Takes the keeper's next report. The state lock is held in `guard` and no other
                // thread reads.
                void takeReport(std::unique_lock<std::mutex> &guard)
                {
                    keeper.reading = true;
                    const int channel = keeper.channel;
                    const unsigned number = keeper.number;
                    guard.unlock();
                    Report r;
                    const bool answered = awaitKeeper(channel, POLLIN);
                    const bool got = answered && readAll(channel, &r, sizeof(r));
                    guard.lock();
                    keeper.reading = false;
                    if (number == keeper.number)
                    {
                        if (!got)
                        {
                            keeper.gone = true;
                            keeper.silent = !answered;
                        }
                        else if (r.kind == PROGRAM_STARTED)
                        {
                            keeper.started = r;
                            keeper.started_ready = true;
                            if (r.value == 0)
                                programs_started.insert({r.pid, r.start_time});
                        }
                        else if (r.kind == PROGRAM_ENDED)
                        {
                            ended_programs[{number, r.pid}] = r.value;
                            // Reaped by the keeper: the id may be another process's from now on.
                            programs_started.erase(programs_started.lower_bound({r.pid, 0}), programs_started.upper_bound({r.pid, UINT64_MAX}));
                        }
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

                // The keeper's wait status: killed if it has not ended yet. The state lock is held.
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

                // Forgets the keeper, which has been reaped. The state lock is held in `guard`.
                void retireKeeper(std::unique_lock<std::mutex> &guard)
                {
                    // Its end closed the channel: a reader comes back.
                    reported.wait(guard, [] { return !keeper.reading; });
                    close(keeper.channel);
                    keeper = Keeper{};
                    reported.notify_all();
                }

                // Ends the keeper, whose programs run on, and forgets it. The state lock is held
                // in `guard`.
                void dropKeeper(std::unique_lock<std::mutex> &guard)
                {
                    if (keeper.pid < 0)
                        return;
                    reapKeeper();
                    retireKeeper(guard);
                }

                // Whether the keeper has ended; one found ended is reaped. The state lock is held.
                bool keeperHasEnded()
                {
                    if (keeper.pid < 0)
                        return false;
                    if (keeper.reaped || keeper.gone)
                        return true;
                    int status = 0;
                    if (waitpid(keeper.pid, &status, WNOHANG) != keeper.pid)
                        return false;
                    keeper.reaped = true;
                    keeper.status = status;
                    keeper.gone = true;
                    return true;
                }

                std::string describeWaitStatus(int status)
                {
                    if (WIFSIGNALED(status))
                    {
                        const char *name = sigabbrev_np(WTERMSIG(status));
                        return name != nullptr ? std::string("killed by SIG") + name : "killed by signal " + std::to_string(WTERMSIG(status));
                    }
                    if (WIFEXITED(status))
                        return "exited with status " + std::to_string(WEXITSTATUS(status));
                    return "ended";
                }

                // Says that keeper `pid` ended, after it did not answer in time (`silent`) or with
                // wait status `status`: errorText() says so from then on. The state lock is held.
                void sayKeeperLost(pid_t pid, bool silent, int status)
                {
                    lost = true;
                    lost_how = silent ? "it did not answer within " + std::to_string(KEEPER_ANSWER_BOUND.count() / 1000) + " s of the limit and was ended"
                                      : describeWaitStatus(status);
                    logger->warn("The process that starts the script's programs under its time limit (process %d, a child of this run) ended: %s. The run follows "
                                 "what it started: a program exec waits for is ended, the rest at the limit.",
                                 (int)pid, lost_how.c_str());
                }

                // Takes note that the keeper ended (one that did not answer in time is ended now)
                // and says so: from then on what it held is followed by the run itself. The state
                // lock is held.
                void noteKeeperEnded()
                {
                    if (keeper.pid < 0 || keeper.loss_noted)
                        return;
                    const int status = reapKeeper();
                    keeper.loss_noted = true;
                    sayKeeperLost(keeper.pid, keeper.silent, status);
                    reapAdopted(ProcessTable());
                }

                // Forks the keeper and waits until it is ready. The start lock is held, and the
                // state lock in `guard` (let go while the keeper gets ready).
                int makeKeeper(std::unique_lock<std::mutex> &guard)
                {
                    if (shared == nullptr)
                    {
                        // Without it an end is still seen by the zombie it leaves where no keeper
                        // reaps, and a program by the keeper's report only.
                        void *memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
                        if (memory != MAP_FAILED)
                            shared = new (memory) Shared;
                    }
                    rlimit locks;
                    mark = getrlimit(RLIMIT_LOCKS, &locks) == 0 ? markFor(locks.rlim_cur, locks.rlim_max) : Mark{};
                    if (!mark.set && !unmarked_warned)
                    {
                        // Only the programs the keepers report can be told then: what they leave
                        // running would be left running by the limit once a keeper is lost.
                        unmarked_warned = true;
                        logger->warn("Programs a script leaves running in the background may outlive its time limit should the process that starts them "
                                     "end: this run's limit on file locks is 0, soft and hard, and leaves no mark to tell them from other processes");
                    }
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
                    keeper_being_made = pid;
                    guard.unlock();
                    Report ready;
                    const bool answered = awaitKeeper(ends[0], POLLIN);
                    const bool got = answered && readAll(ends[0], &ready, sizeof(ready));
                    guard.lock();
                    keeper_being_made = -1;
                    if (!got || ready.kind != KEEPER_READY)
                    {
                        // A keeper that could not set itself up says why. One that ended before
                        // it was ready (killed, say), or did not answer in time, is lost as a
                        // keeper is at any other moment, and said to be.
                        kill(pid, SIGKILL);
                        int status = 0;
                        while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
                        {
                        }
                        close(ends[0]);
                        if (got && ready.kind == KEEPER_FAILED)
                            return ready.value != 0 ? ready.value : EIO;
                        sayKeeperLost(pid, !answered, status);
                        return KEEPER_ENDED;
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
            } // namespace

            void beginLimitedRun()
            {
                std::lock_guard<std::mutex> starting(start_lock);
                limited = true;
                ended = false;
                answer_deadline = 0;
                if (limit_event < 0)
                    limit_event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
                uint64_t drained;
                while (limit_event >= 0 && read(limit_event, &drained, sizeof(drained)) > 0)
                {
                }
                std::lock_guard<std::mutex> guard(state_lock);
                adoption_warned = false;
                unmarked_warned = false;
                lost = false;
                lost_how.clear();
                ended_programs.clear();
                programs_started.clear();
                children_before.clear();
                ProcessTable table;
                for (const ProcessEntry *c : table.childrenOf(getpid()))
                    children_before.push_back({c->pid, c->start_time});
                int subreaper = 0;
                subreaper_set = false;
                if (prctl(PR_GET_CHILD_SUBREAPER, &subreaper, 0, 0, 0) == 0 && subreaper != 0)
                    return; // one already, and stays one
                if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0)
                    subreaper_set = true;
                else
                    logger->warn("What a script starts may outlive its time limit should the process that starts its programs be ended: %s",
                                 std::strerror(errno));
            }

            void endAll()
            {
                ended = true;
                {
                    std::unique_lock<std::mutex> guard(state_lock);
                    endProcesses(scriptProcesses);
                    if (keeperHasEnded())
                        noteKeeperEnded();
                }
                answer_deadline = nowMilliseconds() + KEEPER_ANSWER_BOUND.count();
                const uint64_t one = 1;
                if (limit_event >= 0 && write(limit_event, &one, sizeof(one)) < 0)
                {
                    // Already signalled: nothing more to say.
                }
            }

            void endLimitedRun()
            {
                std::lock_guard<std::mutex> starting(start_lock);
                if (!limited)
                    return;
                limited = false;
                std::unique_lock<std::mutex> guard(state_lock);
                if (keeperHasEnded())
                    noteKeeperEnded();
                // What the keeper still holds goes where it would have gone without a limit, not
                // to the run.
                if (subreaper_set)
                    prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
                subreaper_set = false;
                dropKeeper(guard);
                reapAdopted(ProcessTable());
                ended = false;
                lost = false;
                children_before.clear();
                ended_programs.clear();
                programs_started.clear();
            }

            bool limitReached() { return ended; }

            std::string errorText(int error)
            {
                if (error != KEEPER_ENDED)
                    return std::strerror(error);
                std::lock_guard<std::mutex> guard(state_lock);
                return "the process that starts the script's programs under its time limit ended: " + (lost_how.empty() ? std::string("see the log") : lost_how);
            }

            int start(const char *path, char *const argv[], int output_fd, Program &program)
            {
                program = Program{};
                std::lock_guard<std::mutex> starting(start_lock);
                if (!limited)
                {
                    // The program gets what the keeper's programs get, limited or not.
                    std::vector<int> own;
                    forEachOpenDescriptor([&own](int fd) {
                        int flags = fcntl(fd, F_GETFD);
                        if (flags >= 0 && (flags & FD_CLOEXEC) == 0 && !programsGet(fd))
                            own.push_back(fd);
                    });
                    // The signals the run was handed ignored stay so (the run sets no handler
                    // over them, and code it calls leaves none: see handed_signals.h); any
                    // other starts at its default, as the keeper's programs do. Not through
                    // posix_spawn: it leaves the C library's own two signals ignored in the
                    // program, which a shell's programs never see.
                    sigset_t defaults, ignored, everything, mask;
                    sigemptyset(&defaults);
                    sigemptyset(&ignored);
                    for (int sig = 1; sig < NSIG; sig++)
                        sigaddset(ignoredAtStart(sig) ? &ignored : &defaults, sig);
                    // No handler of the run may run in the child, which shares the run's memory
                    // until it executes the program: every signal waits until its handler is
                    // undone there.
                    sigfillset(&everything);
                    pthread_sigmask(SIG_SETMASK, &everything, &mask);
                    Launch l{path, const_cast<char **>(argv), environ, &mask, &defaults, &ignored, 0, output_fd, own.data(), own.size()};
                    pid_t child = clone(launch, launch_stack + sizeof(launch_stack), CLONE_VM | CLONE_VFORK | SIGCHLD, &l);
                    const int error = child < 0 ? errno : l.error;
                    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
                    if (child > 0 && error != 0)
                    {
                        while (waitpid(child, nullptr, __WALL) < 0 && errno == EINTR)
                        {
                        }
                    }
                    if (error == 0)
                        program.pid = child;
                    return error;
                }

                Request request{};
                request.serial = ++requests_sent;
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
                // What a lost keeper held ends without a keeper to reap it.
                if (lost)
                    reapAdopted(ProcessTable());
                int error = 0;
                // A keeper that ended since the last program is replaced. One lost from here on
                // is this program's loss: the program is not started again elsewhere.
                if (keeperHasEnded())
                {
                    noteKeeperEnded();
                    retireKeeper(guard);
                }
                if (keeper.pid < 0)
                    error = makeKeeper(guard);
                if (error == 0)
                {
                    const unsigned number = keeper.number;
                    const int channel = keeper.channel;
                    keeper.started_ready = false;
                    guard.unlock();
                    const bool sent = sendRequest(channel, request, descriptors, count, strings);
                    const bool timed_out = !sent && errno == ETIMEDOUT;
                    guard.lock();
                    if (!sent)
                    {
                        // Gone before it had all of the request: nothing was started.
                        if (keeper.number == number)
                        {
                            keeper.gone = true;
                            keeper.silent = timed_out;
                            noteKeeperEnded();
                        }
                        error = KEEPER_ENDED;
                    }
                    else
                    {
                        awaitReport(guard, number, [] { return keeper.started_ready; });
                        // Ended before it told whether the program started. If it did, the
                        // kernel wrote the program's id into the memory it shares with the run:
                        // that program runs (or ran), and is waited for as one, which says the
                        // keeper ended and ends it.
                        if (!(keeper.number == number && keeper.started_ready))
                        {
                            if (keeper.number == number)
                            {
                                // Ended for good first: it writes nothing more.
                                reapKeeper();
                                if (shared != nullptr && shared->started_serial.load() == request.serial && shared->started_id.load() > 0)
                                {
                                    // Nothing has reaped the program yet: the keeper never got
                                    // to, and the run reaps what came to it only from here on.
                                    program.pid = shared->started_id.load();
                                    program.keeper = number;
                                    program.start_time = startTimeOf(program.pid);
                                    if (program.start_time != 0)
                                        programs_started.insert({program.pid, program.start_time});
                                }
                                noteKeeperEnded();
                            }
                            error = program.pid > 0 ? 0 : KEEPER_ENDED;
                        }
                    }
                }
                close(descriptors[0]);
                if (error != 0)
                    return error;
                if (program.pid < 0)
                {
                    keeper.started_ready = false;
                    if (keeper.started.value != 0)
                        return keeper.started.value;
                    program.pid = keeper.started.pid;
                    program.keeper = keeper.number;
                    program.start_time = keeper.started.start_time;
                }
                // Started as the limit came: ended as soon as it has started.
                if (ended)
                    endProcesses(scriptProcesses);
                return 0;
            }

            void readOutput(const Program &program, int fd, std::string &output)
            {
                // The keeper's end closes its end of the channel. Another thread may be reading
                // the channel for a report, so only its hang-up is watched, on a copy that stays
                // open should the keeper be retired meanwhile.
                const std::pair<unsigned, pid_t> key{program.keeper, program.pid};
                int keeper_end = -1;
                if (program.keeper != 0)
                {
                    std::lock_guard<std::mutex> guard(state_lock);
                    if (keeper.number == program.keeper && !keeper.gone)
                        keeper_end = fcntl(keeper.channel, F_DUPFD_CLOEXEC, 3);
                    else if (ended_programs.count(key) == 0)
                        return; // lost already: wait() says so and ends the program
                }
                char buffer[4096];
                // Read to the end of the output, which the program's end closes (and, under a
                // time limit, the limit's): no search or retry, each pass blocks in poll.
                for (;;)
                {
                    pollfd watched[2] = {{fd, POLLIN, 0}, {keeper_end, POLLRDHUP, 0}};
                    int n = poll(watched, keeper_end >= 0 ? 2 : 1, -1);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n < 0)
                        break;
                    // Before the output: a program that writes without a pause would keep the
                    // loss from being seen.
                    if (keeper_end >= 0 && (watched[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
                    {
                        close(keeper_end);
                        keeper_end = -1;
                        // Everything the keeper told before it ended is taken (its channel
                        // ends after that), and the loss is said now. A program whose end it
                        // told has its status: what still holds the pipe is what it left running
                        // (the limit ends that), and its output is read to the end as it would
                        // be without the loss. Otherwise nothing follows the program any more.
                        std::unique_lock<std::mutex> guard(state_lock);
                        awaitReport(guard, program.keeper, [] { return false; });
                        if (keeper.number == program.keeper)
                            noteKeeperEnded();
                        if (ended_programs.count(key) == 0)
                            return; // wait() says so and ends the program
                        continue;
                    }
                    ssize_t got = read(fd, buffer, sizeof(buffer));
                    if (got < 0 && errno == EINTR)
                        continue;
                    if (got <= 0)
                        break;
                    output.append(buffer, (size_t)got);
                }
                if (keeper_end >= 0)
                    close(keeper_end);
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
                const std::pair<unsigned, pid_t> key{program.keeper, program.pid};
                awaitReport(guard, program.keeper, [&] { return ended_programs.count(key) > 0; });
                auto reported_end = ended_programs.find(key);
                if (reported_end != ended_programs.end())
                {
                    status = reported_end->second;
                    ended_programs.erase(reported_end);
                    return 0;
                }
                // Its keeper ended without word of it, and nothing can tell how it ends now.
                if (program.keeper == keeper.number)
                    noteKeeperEnded();
                endProgram({program.pid, program.start_time});
                return KEEPER_ENDED;
            }
        } // namespace children
    } // namespace script
} // namespace corvane
