// Scripts' logger, program runs and time formatting.

#include "core/exception.h"
#include "core/logger.h"
#include "scripting/bindings.h"
#include "scripting/script_children.h"
#include "scripting/script_engine.h"

#include <angelscript/scriptarray.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace corvane
{
    namespace script
    {
        namespace namelog
        {
            // The text is logged as it is: a script's percent signs are not formats.
            void trace(const std::string &text) { logger->log(slog::LOG_TRACE, "[AngelScript] " + text); }
            void debug(const std::string &text) { logger->log(slog::LOG_DEBUG, "[AngelScript] " + text); }
            void info(const std::string &text) { logger->log(slog::LOG_INFO, "[AngelScript] " + text); }
            void warn(const std::string &text) { logger->log(slog::LOG_WARN, "[AngelScript] " + text); }
            void error(const std::string &text) { logger->log(slog::LOG_ERROR, "[AngelScript] " + text); }
            void critical(const std::string &text) { logger->log(slog::LOG_CRIT, "[AngelScript] " + text); }
        } // namespace namelog

        namespace children
        {
            namespace
            {
                std::mutex lock;
                bool limited = false;
                bool ended = false;
                int subreaper_before = 0;
                // Programs exec waits for: reaping one of them here would take its status away.
                std::set<pid_t> waited;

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

                // Kills everything below this process until nothing there runs. A process
                // that forks while it is being killed leaves its child to us (we are the
                // subreaper), so the next look finds the child. Adopted processes that ended
                // are reaped; what exec waits for is left to it. The lock is held.
                void endDescendants()
                {
                    const pid_t self = getpid();
                    // Enough rounds for the kernel to take down what it was told to kill; a
                    // process stuck in the kernel is given up on rather than waited for forever.
                    for (int round = 0; round < 5000; round++)
                    {
                        std::vector<ProcessEntry> table = processTable();
                        std::multimap<pid_t, const ProcessEntry *> by_parent;
                        for (const ProcessEntry &p : table)
                            by_parent.emplace(p.parent, &p);
                        std::vector<const ProcessEntry *> below;
                        std::vector<pid_t> parents = {self};
                        while (!parents.empty())
                        {
                            pid_t parent = parents.back();
                            parents.pop_back();
                            auto [first, last] = by_parent.equal_range(parent);
                            for (auto it = first; it != last; ++it)
                            {
                                below.push_back(it->second);
                                parents.push_back(it->second->pid);
                            }
                        }

                        bool running = false;
                        for (const ProcessEntry *p : below)
                        {
                            if (p->state == 'Z' || p->state == 'X')
                            {
                                if (p->parent == self && waited.count(p->pid) == 0)
                                    waitpid(p->pid, nullptr, WNOHANG);
                                continue;
                            }
                            // One we may not signal (it changed its user) cannot be waited for.
                            if (kill(p->pid, SIGKILL) == 0)
                                running = true;
                        }
                        if (!running)
                            return;
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                }

                // Reaps the adopted processes that have ended. The lock is held.
                void reapAdopted()
                {
                    const pid_t self = getpid();
                    for (const ProcessEntry &p : processTable())
                        if (p.parent == self && (p.state == 'Z' || p.state == 'X') && waited.count(p.pid) == 0)
                            waitpid(p.pid, nullptr, WNOHANG);
                }
            } // namespace

            void beginLimitedRun()
            {
                std::lock_guard<std::mutex> guard(lock);
                limited = true;
                ended = false;
                subreaper_before = 0;
                prctl(PR_GET_CHILD_SUBREAPER, &subreaper_before, 0, 0, 0);
                if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
                    logger->warn("Programs a script leaves running in the background may outlive its time limit: %s", std::strerror(errno));
            }

            void endAll()
            {
                std::lock_guard<std::mutex> guard(lock);
                ended = true;
                endDescendants();
            }

            void endLimitedRun()
            {
                std::lock_guard<std::mutex> guard(lock);
                if (!limited)
                    return;
                limited = false;
                ended = false;
                prctl(PR_SET_CHILD_SUBREAPER, subreaper_before, 0, 0, 0);
                reapAdopted();
            }

            int spawn(pid_t &pid, const std::function<int(pid_t &)> &start)
            {
                // Under the lock: a program either starts before the limit ends everything,
                // or is killed here as soon as it has started.
                std::lock_guard<std::mutex> guard(lock);
                int error = start(pid);
                if (error != 0)
                    return error;
                waited.insert(pid);
                if (ended)
                    endDescendants();
                return 0;
            }

            void finished(pid_t pid)
            {
                std::lock_guard<std::mutex> guard(lock);
                waited.erase(pid);
            }
        } // namespace children

        namespace
        {
            // The platform's command interpreter, as system() runs it.
            const char *const SHELL = "/bin/sh";

            std::vector<std::string> shellCommand(const std::string &command)
            {
                // What system(NULL) asks, without starting a shell for the question.
                if (access(SHELL, X_OK) != 0)
                    throw std::runtime_error("Command interpreter not available\n");
                return {SHELL, "-c", command};
            }

            std::vector<std::string> argumentVector(const CScriptArray &argv)
            {
                if (argv.GetSize() == 0)
                    throw std::invalid_argument("exec needs the program to run as the first element of its argument array");
                std::vector<std::string> out;
                for (asUINT i = 0; i < argv.GetSize(); i++)
                    out.push_back(*static_cast<const std::string *>(argv.At(i)));
                return out;
            }

            // argv[0] as execvp finds it: a path as it is, a bare name in each PATH folder.
            // Looked up here so that a missing program is reported the same way however the
            // process is started (a vfork-based spawn cannot always tell).
            std::string findProgram(const std::string &name)
            {
                auto runnable = [](const std::string &path) {
                    std::error_code ec;
                    return std::filesystem::is_regular_file(path, ec) && access(path.c_str(), X_OK) == 0;
                };
                if (name.find('/') != std::string::npos)
                    return runnable(name) ? name : "";
                const char *path_variable = std::getenv("PATH");
                std::string folders = path_variable != nullptr ? path_variable : "/usr/local/bin:/usr/bin:/bin";
                size_t start = 0;
                while (start <= folders.size())
                {
                    size_t end = folders.find(':', start);
                    if (end == std::string::npos)
                        end = folders.size();
                    std::string folder = end > start ? folders.substr(start, end - start) : ".";
                    if (!name.empty() && runnable(folder + "/" + name))
                        return folder + "/" + name;
                    start = end + 1;
                }
                return "";
            }

            // Runs argv[0] (looked up in PATH) with the arguments as they are: no shell sees
            // them. Returns the wait status; with `output`, standard output is collected
            // into it instead of passing through.
            int runProgram(const std::vector<std::string> &args, std::string *output)
            {
                std::vector<char *> argv;
                for (auto &a : args)
                    argv.push_back(const_cast<char *>(a.c_str()));
                argv.push_back(nullptr);

                int pipe_fds[2] = {-1, -1};
                posix_spawn_file_actions_t actions;
                posix_spawn_file_actions_init(&actions);
                if (output != nullptr)
                {
                    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
                    {
                        posix_spawn_file_actions_destroy(&actions);
                        throw TESSARY_ERROR(std::string("Could not make a pipe for ") + args[0] + ": " + std::strerror(errno));
                    }
                    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
                }

                std::string program = findProgram(args[0]);
                pid_t pid = -1;
                int spawn_error = program.empty() ? ENOENT : children::spawn(pid, [&](pid_t &started) {
                    return posix_spawn(&started, program.c_str(), &actions, nullptr, argv.data(), environ);
                });
                posix_spawn_file_actions_destroy(&actions);
                if (output != nullptr)
                    close(pipe_fds[1]);
                if (spawn_error != 0)
                {
                    if (output != nullptr)
                        close(pipe_fds[0]);
                    throw TESSARY_ERROR("Could not run " + args[0] + ": " + std::strerror(spawn_error));
                }

                struct Waited
                {
                    pid_t pid;
                    ~Waited() { children::finished(pid); }
                } waited{pid};

                if (output != nullptr)
                {
                    output->clear();
                    char buffer[4096];
                    ssize_t got;
                    while ((got = read(pipe_fds[0], buffer, sizeof(buffer))) != 0)
                    {
                        if (got < 0 && errno == EINTR)
                            continue;
                        if (got < 0)
                            break;
                        output->append(buffer, (size_t)got);
                    }
                    close(pipe_fds[0]);
                }

                int status = 0;
                while (waitpid(pid, &status, 0) < 0)
                    if (errno != EINTR)
                        throw TESSARY_ERROR("Could not wait for " + args[0] + ": " + std::strerror(errno));
                return status;
            }
        } // namespace

        int ExecSystemCmd(CScriptArray *argv_handle)
        {
            HandleArg<CScriptArray> argv(argv_handle, "exec's argument array");
            return runProgram(argumentVector(*argv), nullptr);
        }

        int ExecSystemCmd(CScriptArray *argv_handle, std::string &output)
        {
            HandleArg<CScriptArray> argv(argv_handle, "exec's argument array");
            std::string collected;
            int status = runProgram(argumentVector(*argv), &collected);
            output = std::move(collected);
            return status;
        }

        int ExecSystemCmd(const std::string &command) { return runProgram(shellCommand(command), nullptr); }

        int ExecSystemCmd(const std::string &command, std::string &output)
        {
            std::string collected;
            int status = runProgram(shellCommand(command), &collected);
            output = std::move(collected);
            return status;
        }

        std::string formatTimestamp(std::string format, double timestamp)
        {
            double whole = std::trunc(timestamp);
            if (!(whole >= (double)std::numeric_limits<time_t>::min() && whole < (double)std::numeric_limits<time_t>::max()))
                return "";
            time_t seconds = (time_t)whole;
            std::tm broken_down;
            if (gmtime_r(&seconds, &broken_down) == nullptr)
                return "";
            char text[100];
            size_t length = std::strftime(text, sizeof(text), format.c_str(), &broken_down);
            return std::string(text, length);
        }

        void registerLogger(asIScriptEngine *engine)
        {
            engine->SetDefaultNamespace("logger");
            engine->RegisterGlobalFunction("void trace(const string &in)", asFUNCTION(namelog::trace), asCALL_CDECL);
            engine->RegisterGlobalFunction("void debug(const string &in)", asFUNCTION(namelog::debug), asCALL_CDECL);
            engine->RegisterGlobalFunction("void info(const string &in)", asFUNCTION(namelog::info), asCALL_CDECL);
            engine->RegisterGlobalFunction("void warn(const string &in)", asFUNCTION(namelog::warn), asCALL_CDECL);
            engine->RegisterGlobalFunction("void error(const string &in)", asFUNCTION(namelog::error), asCALL_CDECL);
            engine->RegisterGlobalFunction("void critical(const string &in)", asFUNCTION(namelog::critical), asCALL_CDECL);
        }

        void registerSystem(asIScriptEngine *engine)
        {
            engine->SetDefaultNamespace("");
            engine->RegisterGlobalFunction("int exec(const string &in)", asFUNCTIONPR(ExecSystemCmd, (const std::string &), int), asCALL_CDECL);
            engine->RegisterGlobalFunction("int exec(const string &in, string &out)", asFUNCTIONPR(ExecSystemCmd, (const std::string &, std::string &), int),
                                           asCALL_CDECL);
            engine->RegisterGlobalFunction("int exec(array<string>@ argv)", asFUNCTIONPR(ExecSystemCmd, (CScriptArray *), int), asCALL_CDECL);
            engine->RegisterGlobalFunction("int exec(array<string>@ argv, string &out output)",
                                           asFUNCTIONPR(ExecSystemCmd, (CScriptArray *, std::string &), int), asCALL_CDECL);
            engine->RegisterGlobalFunction("string formatTimestamp(string, double)", asFUNCTION(formatTimestamp), asCALL_CDECL);
        }
    } // namespace script
} // namespace corvane
