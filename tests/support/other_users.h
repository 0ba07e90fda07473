#pragma once

// Writers of other users: a child process that runs as another user than the tests (which run
// as root where they can), and a folder every user writes into, as /tmp.

#include "support/error_text.h"
#include "support/log_capture.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support
{
    // Users other than the one running the tests: A wrote a file first, B writes it next.
    constexpr uid_t USER_A = 61001, USER_B = 61002;

    // What a child process did: its exit status (125: it could not become the user it was to
    // run as), and what it told, its log included.
    struct ChildRun
    {
        int status = -1;
        std::string told;
    };

    // Runs `run` in a child process, as user `uid` (and the group of the same number) unless
    // that is 0, with its log captured; `run` returns the child's exit status and adds to
    // `told` what the test is to see. What it throws is told, and ends it with status 4.
    inline ChildRun inAChildAs(uid_t uid, const std::function<int(std::string &told)> &run)
    {
        int report[2];
        if (::pipe(report) != 0)
            return {};
        const pid_t child = ::fork();
        if (child < 0)
        {
            ::close(report[0]);
            ::close(report[1]);
            return {};
        }
        if (child == 0)
        {
            ::close(report[0]);
            if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0))
                ::_exit(125);
            std::string told;
            int status = 4;
            {
                LogCapture log;
                try
                {
                    status = run(told);
                }
                catch (const std::exception &e)
                {
                    told += "threw: " + without_position(e.what()) + "\n";
                }
                told += log.all();
            }
            for (size_t at = 0; at < told.size();)
            {
                const ssize_t n = ::write(report[1], told.data() + at, told.size() - at);
                if (n <= 0)
                    ::_exit(5);
                at += (size_t)n;
            }
            ::_exit(status);
        }
        ::close(report[1]);
        ChildRun result;
        char buffer[4096];
        for (ssize_t n; (n = ::read(report[0], buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR);)
            if (n > 0)
                result.told.append(buffer, (size_t)n);
        ::close(report[0]);
        int status = 0;
        if (::waitpid(child, &status, 0) == child)
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return result;
    }

    // Why no test here can run a child as another user (not root, no right to change user);
    // empty when one can.
    inline std::string whyNoOtherUser()
    {
        return inAChildAs(USER_B, [](std::string &) { return 0; }).status == 0 ? "" : "this test cannot run a writer as another user (not root, no CAP_SETUID)";
    }

    // A folder every user writes into, where only a file's owner may replace or remove it (as
    // /tmp), made in `parent`, which is opened to every user on the way.
    inline std::string stickyFolder(const std::string &parent)
    {
        const std::string folder = parent + "/shared";
        std::filesystem::create_directories(folder);
        ::chmod(parent.c_str(), 0755);
        ::chmod(folder.c_str(), 01777);
        return folder;
    }
} // namespace test_support
