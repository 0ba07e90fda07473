#pragma once

// tessary-ui as a whole process on the harness's X server, with a user directory of its own
// and its standard output and error collected.

#include "ui_harness.h"

#include "support/processes.h"
#include "support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_ui
{
    // One run of the program with a user directory of its own and its log collected. A HOME
    // given in `env` is used as it is, for runs that share a user directory made beforehand,
    // and so is a DISPLAY, for a run on an X server of the test's own. It runs in `cwd` when
    // one is given, else where the test runs.
    class Program
    {
    public:
        explicit Program(const std::vector<std::string> &args, std::map<std::string, std::string> env = {}, bool with_display = true,
                         const std::string &cwd = "")
        {
            test_support::SpawnOptions options;
            options.cwd = cwd;
            options.capture_stdout = true;
            options.capture_stderr = true;
            options.end_with_parent = true;
            options.set_env = env;
            if (!env.count("HOME"))
            {
                std::filesystem::create_directories(home.path + "/.config/tessary");
                std::ofstream(home.path + "/.config/tessary/settings.json")
                    << R"({"corvane_general":{"kepler_update_interval":{"value":"Never"},"log_level":{"value":"debug"}}})";
                options.set_env["HOME"] = home.path;
            }
            if (with_display && !env.count("DISPLAY"))
                options.set_env["DISPLAY"] = test_ui::display();
            else
                options.unset_env.push_back("DISPLAY");
            std::vector<std::string> argv = {test_ui::programPath()};
            argv.insert(argv.end(), args.begin(), args.end());
            child = test_support::spawn(argv, options);
        }

        ~Program()
        {
            if (child.pid > 0)
            {
                kill(child.pid, SIGKILL);
                waitpid(child.pid, nullptr, 0);
            }
            if (child.out_fd >= 0)
                close(child.out_fd);
        }

        // Reads the output until it holds `text` (true) or `seconds` pass.
        bool waitForOutput(const std::string &text, double seconds = 25)
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (output.find(text) == std::string::npos)
            {
                const int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
                if (left <= 0 || !readSome(left))
                    return output.find(text) != std::string::npos;
            }
            return true;
        }

        // Waits for the end of the process (at most `seconds`); its exit status, or -1 when it
        // was ended by a signal or did not end.
        int waitForExit(double seconds = 25)
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (std::chrono::steady_clock::now() < end)
            {
                int wstatus = 0;
                pid_t r = waitpid(child.pid, &wstatus, WNOHANG);
                if (r == child.pid)
                {
                    child.pid = -1;
                    while (readSome(100))
                    {
                    }
                    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
                }
                readSome(20);
            }
            return -1;
        }

        // Fills the pipe the program writes its output into, as a reader that stopped reading
        // (a pager not scrolled on) leaves it: its next write waits until the output is read
        // again. Whether it is full.
        bool holdOutput()
        {
            const int fd = ::open(("/proc/" + std::to_string(child.pid) + "/fd/1").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                return false;
            const std::string filler(4096, '.');
            while (::write(fd, filler.data(), filler.size()) > 0)
            {
            }
            const bool full = errno == EAGAIN;
            ::close(fd);
            return full;
        }

        // Waits (at most `seconds`) until the process is ending: its main thread is gone, as
        // every thread is once one of them called exit(). The system may take a while longer
        // to release its memory and report its end. Reads the output meanwhile unless
        // `leaving_output`. Whether it is ending (or already ended).
        bool waitUntilEnding(double seconds = 25, bool leaving_output = false)
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (std::chrono::steady_clock::now() < end)
            {
                std::ifstream stat("/proc/" + std::to_string(child.pid) + "/stat");
                std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
                const size_t name_end = text.rfind(')');
                if (!stat || name_end == std::string::npos || (name_end + 2 < text.size() && (text[name_end + 2] == 'Z' || text[name_end + 2] == 'X')))
                    return true;
                if (leaving_output)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                else
                    readSome(5);
            }
            return false;
        }

        // As waitForExit(), reading none of the output meanwhile: what holds it stays held.
        int waitForExitLeavingOutput(double seconds = 25)
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (std::chrono::steady_clock::now() < end)
            {
                int wstatus = 0;
                if (waitpid(child.pid, &wstatus, WNOHANG) == child.pid)
                {
                    child.pid = -1;
                    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return -1;
        }

        pid_t pid() const { return child.pid; }
        std::string output;

    private:
        bool readSome(int timeout_ms)
        {
            if (child.out_fd < 0)
                return false;
            pollfd p{child.out_fd, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0)
                return false;
            char buf[4096];
            ssize_t n = read(child.out_fd, buf, sizeof(buf));
            if (n <= 0)
                return false;
            output.append(buf, (size_t)n);
            return true;
        }

        test_support::TempDir home;
        test_support::Spawned child;
    };

} // namespace test_ui
