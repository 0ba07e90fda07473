/*
 * Forks a child, runs the given command in it and reads its standard output through a pipe. The
 * whole state is the process id and the pipe's read end, both -1 while unset: the constructor
 * fills them, readLine() draws on the pipe, and stop() kills, reaps, closes and sets both back to
 * -1. A second stop(), such as the destructor's after an explicit call, therefore does nothing.
 */
#pragma once

// A helper process for tests (a loopback server or broker): started with a command line,
// its first output line read back, killed and reaped when the object goes away.

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <fcntl.h>
#include <poll.h>

namespace test_support
{
    class ChildProcess
    {
    public:
        explicit ChildProcess(const std::vector<std::string> &argv, bool capture_stdout = true)
        {
            int fds[2] = {-1, -1};
            if (capture_stdout && pipe(fds) != 0)
                return;
            pid = fork();
            if (pid == 0)
            {
                if (capture_stdout)
                {
                    dup2(fds[1], 1);
                    close(fds[0]);
                    close(fds[1]);
                }
                std::vector<char *> args;
                for (auto &a : argv)
                    args.push_back(const_cast<char *>(a.c_str()));
                args.push_back(nullptr);
                execvp(args[0], args.data());
                // Reached only when execvp fails. _exit leaves out the exit handlers and stdio
                // buffers copied from the parent, which would otherwise run or be written twice.
                _exit(127);
            }
            if (capture_stdout)
            {
                // While the parent kept a write end open, the read end would never report end of
                // file after the child's exit.
                close(fds[1]);
                out_fd = fds[0];
            }
        }

        ~ChildProcess() { stop(); }

        // A copy would kill the same process and close the same descriptor a second time.
        ChildProcess(const ChildProcess &) = delete;
        ChildProcess &operator=(const ChildProcess &) = delete;

        bool running() const { return pid > 0; }

        // The first line the child writes, waiting at most timeout_ms; empty on time-out.
        std::string readLine(int timeout_ms = 10000)
        {
            std::string line;
            while (out_fd >= 0)
            {
                pollfd p{out_fd, POLLIN, 0};
                if (poll(&p, 1, timeout_ms) <= 0)
                    break;
                char c;
                // Reading byte by byte leaves whatever follows the newline in the pipe for a later
                // call.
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

    // A loopback TCP port nobody listens on right now.
    inline int freeLoopbackPort();
} // namespace test_support

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

// Binding to port 0 makes the kernel pick a free port, which getsockname reads back. Closing the
// socket gives it up again, so the number is not reserved. Returns -1 when bind fails.
inline int test_support::freeLoopbackPort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int port = -1;
    if (bind(s, (sockaddr *)&addr, sizeof(addr)) == 0)
    {
        socklen_t len = sizeof(addr);
        getsockname(s, (sockaddr *)&addr, &len);
        port = ntohs(addr.sin_port);
    }
    close(s);
    return port;
}
