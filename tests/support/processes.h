#pragma once

// Other programs in tests: run to their end with their output collected, or kept running in
// the background (a loopback server or broker) until the object goes away.

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support
{
    struct SpawnOptions
    {
        bool capture_stdout = true;
        bool capture_stderr = false; // into the same pipe as standard output
        std::map<std::string, std::string> set_env; // added or replaced
        std::vector<std::string> unset_env;
        std::string cwd;
        bool end_with_parent = false; // never outlive a test program that crashed
    };

    struct Spawned
    {
        pid_t pid = -1;
        int out_fd = -1; // read end of the output pipe, -1 when nothing is captured
    };

    // Starts argv[0] (looked up in PATH unless it holds a '/').
    inline Spawned spawn(const std::vector<std::string> &argv, const SpawnOptions &options)
    {
        Spawned child;
        const bool capture = options.capture_stdout || options.capture_stderr;
        int fds[2] = {-1, -1};
        if (argv.empty() || (capture && pipe(fds) != 0))
            return child;
        const pid_t parent = getpid();
        child.pid = fork();
        if (child.pid == 0)
        {
            // The signal comes when the forking thread ends; tests start helpers on their main thread.
            if (options.end_with_parent && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent))
                _exit(126);
            if (capture)
            {
                if (options.capture_stdout)
                    dup2(fds[1], 1);
                if (options.capture_stderr)
                    dup2(fds[1], 2);
                close(fds[0]);
                close(fds[1]);
            }
            for (auto &name : options.unset_env)
                unsetenv(name.c_str());
            for (auto &kv : options.set_env)
                setenv(kv.first.c_str(), kv.second.c_str(), 1);
            if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
                _exit(126);
            std::vector<char *> args;
            for (auto &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        if (capture)
        {
            close(fds[1]);
            if (child.pid > 0)
                child.out_fd = fds[0];
            else
                close(fds[0]);
        }
        return child;
    }

    struct ProgramResult
    {
        int status = -1;    // exit status, or -1 when it did not exit normally
        std::string output; // what it wrote to the captured streams
    };

    // Runs a program to its end and waits for it.
    inline ProgramResult runProgramWith(const std::vector<std::string> &argv, const SpawnOptions &options)
    {
        ProgramResult result;
        Spawned child = spawn(argv, options);
        if (child.pid <= 0)
            return result;
        if (child.out_fd >= 0)
        {
            char buf[4096];
            ssize_t n;
            while ((n = read(child.out_fd, buf, sizeof(buf))) > 0)
                result.output.append(buf, (size_t)n);
            close(child.out_fd);
        }
        int wstatus = 0;
        if (waitpid(child.pid, &wstatus, 0) == child.pid && WIFEXITED(wstatus))
            result.status = WEXITSTATUS(wstatus);
        return result;
    }

    // Standard output and standard error interleaved. `set` adds or replaces variables of the
    // current environment; `unset` removes them.
    inline ProgramResult runProgram(const std::vector<std::string> &argv, const std::map<std::string, std::string> &set = {},
                                    const std::vector<std::string> &unset = {}, const std::string &cwd = "")
    {
        SpawnOptions options;
        options.capture_stderr = true;
        options.set_env = set;
        options.unset_env = unset;
        options.cwd = cwd;
        return runProgramWith(argv, options);
    }

    // Runs a shell command line (arguments quoted by the caller, see shellQuote) and returns its
    // standard output; status receives the exit status.
    inline std::string runCommand(const std::string &command, int *status = nullptr)
    {
        ProgramResult r = runProgramWith({"/bin/sh", "-c", command}, SpawnOptions{});
        if (status)
            *status = r.status;
        return r.output;
    }

    // `job(i)` for every i below `count`, `at_once` of them at a time on threads of their own,
    // the results in the order of i: for independent runs of other programs (each on files of
    // its own), whose waits then overlap, and which take their share of a busy machine's
    // processors together rather than one after the other.
    template <typename F>
    auto runTogether(size_t count, F job, size_t at_once = 6) -> std::vector<decltype(job(size_t{}))>
    {
        std::vector<decltype(job(size_t{}))> results(count);
        std::atomic<size_t> next{0};
        std::vector<std::thread> workers;
        for (size_t w = 0; w < std::min(at_once, count); w++)
            workers.emplace_back([&] {
                for (size_t i; (i = next++) < count;)
                    results[i] = job(i);
            });
        for (std::thread &t : workers)
            t.join();
        return results;
    }

    // Single quotes for a POSIX shell.
    inline std::string shellQuote(const std::string &s)
    {
        std::string q = "'";
        for (char c : s)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }

    inline int countOccurrences(const std::string &text, const std::string &part)
    {
        int n = 0;
        for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size()))
            n++;
        return n;
    }

    // The processes (pids) that hold `path` open, as /proc shows them to this process.
    inline std::vector<pid_t> holdersOf(const std::string &path)
    {
        std::vector<pid_t> holders;
        std::error_code ec;
        const std::filesystem::path wanted = std::filesystem::weakly_canonical(path, ec);
        for (const auto &process : std::filesystem::directory_iterator("/proc", ec))
        {
            const std::string name = process.path().filename().string();
            if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            std::error_code fec;
            for (const auto &fd : std::filesystem::directory_iterator(process.path() / "fd", fec))
            {
                std::error_code lec;
                if (std::filesystem::read_symlink(fd.path(), lec) == wanted)
                {
                    holders.push_back((pid_t)std::stoi(name));
                    break;
                }
            }
        }
        return holders;
    }

    // Runs `work` in a forked process that only SIGKILL ends, as a crash or a power loss
    // would end a writer: `work` brings about the state to check and passes a short answer
    // (under 256 bytes) to the function it is given, which never returns, so everything
    // `work` holds stays as it is. The answer is handed back once it came (within
    // `seconds`) and the process was killed; empty when none came.
    template <typename F>
    std::string answerThenKill(F work, int seconds = 30)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return "";
        const pid_t child = fork();
        if (child == 0)
        {
            close(fds[0]);
            work([&](const std::string &answer) {
                (void)!write(fds[1], answer.data(), answer.size());
                while (true)
                    pause();
            });
            _exit(0); // without an answer
        }
        close(fds[1]);
        char buf[256];
        ssize_t n = 0;
        pollfd p{fds[0], POLLIN, 0};
        if (child > 0 && poll(&p, 1, seconds * 1000) == 1)
            n = read(fds[0], buf, sizeof(buf));
        if (child > 0)
        {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        close(fds[0]);
        return n > 0 ? std::string(buf, (size_t)n) : "";
    }

    // A helper program kept running in the background; killed and reaped with the object.
    class ChildProcess
    {
    public:
        explicit ChildProcess(const std::vector<std::string> &argv, bool capture_stdout = true)
        {
            SpawnOptions options;
            options.capture_stdout = capture_stdout;
            options.end_with_parent = true;
            Spawned child = spawn(argv, options);
            pid = child.pid;
            out_fd = child.out_fd;
        }

        ~ChildProcess() { stop(); }

        ChildProcess(const ChildProcess &) = delete;
        ChildProcess &operator=(const ChildProcess &) = delete;

        bool running() const { return pid > 0; }

        // The next line the child writes, waiting at most timeout_ms; empty on time-out.
        std::string readLine(int timeout_ms = 20000)
        {
            std::string line;
            while (out_fd >= 0)
            {
                pollfd p{out_fd, POLLIN, 0};
                if (poll(&p, 1, timeout_ms) <= 0)
                    break;
                char c;
                if (read(out_fd, &c, 1) != 1 || c == '\n')
                    break;
                line += c;
            }
            return line;
        }

        void stop()
        {
            if (pid > 0)
            {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                pid = -1;
            }
            if (out_fd >= 0)
            {
                close(out_fd);
                out_fd = -1;
            }
        }

    private:
        pid_t pid = -1;
        int out_fd = -1;
    };
} // namespace test_support
