#include "core/input_waits.h"
#include "core/process_end.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace corvane
{
    namespace
    {
        int64_t steadyNanos() { return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

        struct Registry
        {
            std::mutex mtx;
            std::vector<AwaitedInput *> inputs;
        };

        // Never destroyed: an input may be released by a thread still running at the exit.
        Registry &registry()
        {
            static Registry *all = new Registry;
            return *all;
        }
    } // namespace

    AwaitedInput::AwaitedInput(Kind kind, std::string path) : kind(kind), path(std::move(path))
    {
        Registry &all = registry();
        std::lock_guard<std::mutex> lock(all.mtx);
        all.inputs.push_back(this);
    }

    AwaitedInput::~AwaitedInput()
    {
        Registry &all = registry();
        std::lock_guard<std::mutex> lock(all.mtx);
        all.inputs.erase(std::remove(all.inputs.begin(), all.inputs.end(), this), all.inputs.end());
    }

    void AwaitedInput::name(const std::string &path_now)
    {
        std::lock_guard<std::mutex> lock(registry().mtx);
        path = path_now;
    }

    AwaitedInput::Waiting::Waiting(AwaitedInput &input) : input(input)
    {
        input.thread = (int)::gettid();
        input.since_ns = steadyNanos();
    }

    AwaitedInput::Waiting::~Waiting()
    {
        input.since_ns = 0;
        input.thread = 0;
    }

    namespace
    {
        std::string procText(const std::string &path)
        {
            std::ifstream file(path);
            return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        }

        // Whether the system holds the thread where not even the end of the process frees it:
        // an uninterruptible wait ("D" in its state), or a request that a FUSE file system's
        // server took, which the kernel waits out whatever signal comes (the thread sleeps in
        // "request_wait_answer", interruptibly until a signal comes, uninterruptibly after).
        // Read from /proc alone: nothing here touches the file system that holds the read.
        bool heldBySystem(int thread)
        {
            const std::string task = "/proc/self/task/" + std::to_string(thread);
            const std::string stat = procText(task + "/stat");
            const size_t name_end = stat.rfind(')');
            if (name_end != std::string::npos && name_end + 2 < stat.size() && stat[name_end + 2] == 'D')
                return true;
            return procText(task + "/wchan") == "request_wait_answer";
        }
    } // namespace

    std::string inputsNotAnswering(std::chrono::steady_clock::duration at_least, bool *held_by_system)
    {
        if (held_by_system)
            *held_by_system = false;
        const int64_t now = steadyNanos();
        const int64_t least = std::chrono::duration_cast<std::chrono::nanoseconds>(at_least).count();
        Registry &all = registry();
        std::lock_guard<std::mutex> lock(all.mtx);
        std::string said;
        for (const AwaitedInput *input : all.inputs)
        {
            const int64_t since = input->since_ns;
            if (since == 0 || now - since < least)
                continue;
            const std::string seconds = std::to_string((now - since) / 1000000000) + " s";
            if (!said.empty())
                said += "; ";
            if (input->kind == AwaitedInput::Kind::READ)
                said += "a read of " + input->path + " has not returned for " + seconds;
            else
                said += "no program has written into the named pipe " + input->path + " for " + seconds;
            if (held_by_system && input->thread != 0 && heldBySystem(input->thread))
                *held_by_system = true;
        }
        return said;
    }

    void endOnceInputsStopAnswering()
    {
        ExitWatchdog watch(
            INPUT_ANSWER_GRACE,
            [] {
                bool held = false;
                const std::string waits = inputsNotAnswering(INPUT_ANSWER_GRACE, &held);
                if (waits.empty())
                    return waits;
                return "The input stopped answering (" + waits + "): ending without waiting for it" +
                       (held ? ". The system keeps the thread inside that read, and with it what is left of the process, until the read returns" : "");
            },
            1);
        watch.leaveRunning();
    }
} // namespace corvane
