#pragma once

// One core kept busy by spinning processes, for a test of what must hold on a loaded machine:
// a process moved onto the core runs there beside them, all its threads, those it starts later
// included, so each of its sleeps lasts as long as the scheduler makes it.

#include "support/processes.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

namespace test_support
{
    class BusyCore
    {
    public:
        // The first core this process may use, with `spinners` processes spinning on it.
        explicit BusyCore(int spinners = 2)
        {
            cpu_set_t allowed;
            CPU_ZERO(&one);
            if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
                return;
            int core = 0;
            while (core < CPU_SETSIZE - 1 && !CPU_ISSET(core, &allowed))
                core++;
            CPU_SET(core, &one);
            for (int i = 0; i < spinners; i++)
            {
                SpawnOptions options;
                options.capture_stdout = false;
                options.end_with_parent = true;
                Spawned child = spawn({"/bin/sh", "-c", "while :; do :; done"}, options);
                if (child.pid > 0)
                {
                    sched_setaffinity(child.pid, sizeof(one), &one);
                    pids.push_back(child.pid);
                }
            }
        }
        ~BusyCore()
        {
            for (pid_t pid : pids)
            {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        BusyCore(const BusyCore &) = delete;
        BusyCore &operator=(const BusyCore &) = delete;

        // Moves every thread of `pid` onto the core; whether each one went.
        bool take(pid_t pid)
        {
            bool all = true;
            std::error_code ec;
            for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
                all = sched_setaffinity(std::stoi(task.path().filename().string()), sizeof(one), &one) == 0 && all;
            return all && !ec;
        }

    private:
        cpu_set_t one;
        std::vector<pid_t> pids;
    };
} // namespace test_support
