// Scripts' logger, program runs and time formatting.

#include "core/exception.h"
#include "core/logger.h"
#include "scripting/bindings.h"
#include "scripting/runner.h"
#include "scripting/script_children.h"
#include "scripting/script_engine.h"

#include <angelscript/scriptarray.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

        namespace
        {
            // The platform's command interpreter, as system() runs it.
            const char *const SHELL = "/bin/sh";

            std::vector<std::string> shellCommand(const std::string &command)
            {
                // What system(NULL) asks, without starting a shell for the question.
                if (access(SHELL, X_OK) != 0)
                    throw std::runtime_error("Command interpreter not available\n");
                return {SHELL, "-c", withoutNul(command, "exec's command line")};
            }

            std::vector<std::string> argumentVector(const CScriptArray &argv)
            {
                if (argv.GetSize() == 0)
                    throw std::invalid_argument("exec needs the program to run as the first element of its argument array");
                std::vector<std::string> out;
                for (asUINT i = 0; i < argv.GetSize(); i++)
                    out.push_back(withoutNul(*static_cast<const std::string *>(argv.At(i)), "exec's argument " + std::to_string(i)));
                return out;
            }

            // The program `name` names, as execvp() finds it (a path as it is, a bare name in
            // each PATH folder); empty, with the reason in `error`, when none can be run:
            // something there that cannot be run (a folder, a file without execute
            // permission) is said to be so, not to be missing. Looked up here so that a
            // missing program is reported the same way however the process is started (a
            // vfork-based spawn cannot always tell).
            std::string findProgram(const std::string &name, int &error)
            {
                error = ENOENT;
                auto runnable = [&](const std::string &path) {
                    struct stat st;
                    if (::stat(path.c_str(), &st) != 0)
                    {
                        // A path names its one place, whose own reason stands ("Not a
                        // directory" for "file/", a loop of links); a PATH search goes on.
                        if (name.find('/') != std::string::npos)
                            error = errno;
                        return false;
                    }
                    if (S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0)
                        return true;
                    error = S_ISDIR(st.st_mode) && name.find('/') != std::string::npos ? EISDIR : EACCES;
                    return false;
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
                if (output != nullptr && pipe2(pipe_fds, O_CLOEXEC) != 0)
                    throw TESSARY_ERROR(std::string("Could not make a pipe for ") + args[0] + ": " + std::strerror(errno));

                int not_found = 0;
                std::string program = findProgram(args[0], not_found);
                children::Program started;
                int spawn_error = program.empty() ? not_found : children::start(program.c_str(), argv.data(), pipe_fds[1], started);
                if (spawn_error == ENOEXEC)
                {
                    // A runnable file without "#!" or a binary header is a shell script to
                    // execvp and to every shell; so it is here.
                    std::vector<char *> through_shell = {const_cast<char *>("/bin/sh"), program.data()};
                    through_shell.insert(through_shell.end(), argv.begin() + 1, argv.end());
                    spawn_error = children::start("/bin/sh", through_shell.data(), pipe_fds[1], started);
                }
                if (output != nullptr)
                    close(pipe_fds[1]);
                if (spawn_error != 0)
                {
                    if (output != nullptr)
                        close(pipe_fds[0]);
                    throw TESSARY_ERROR("Could not run " + args[0] + ": " + children::errorText(spawn_error));
                }

                if (output != nullptr)
                {
                    output->clear();
                    children::readOutput(started, pipe_fds[0], *output);
                    close(pipe_fds[0]);
                }

                int status = 0;
                int wait_error = children::wait(started, status);
                noteStopWhileWaiting();
                if (wait_error != 0)
                    throw TESSARY_ERROR("Could not wait for " + args[0] + ": " + children::errorText(wait_error));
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
