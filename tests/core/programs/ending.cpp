// A process whose end hangs, and what ends it, in a process of its own, beside a load: it
// moves onto the first core it may use, where the test keeps processes spinning, so that
// every sleep of its own lasts as long as the scheduler makes it.
//
//     ending <case> <file>
//
// Once set up, and before the case begins, it writes into <file> the time on the steady clock
// (nanoseconds): the case's times are counted from there, its own start on a loaded core left
// out.
//
//   deadline        an exit watchdog of 1 s (status 3, "hanging"); the main thread waits for good
//   released        the same, released after 0.5 s; the process returns 0 at 2 s
//   log_held        the log's one output holds every line for good; endProcessSaying("held", 4)
//   input           a read of /stalled/recording under way; endOnceInputsStopAnswering(); the
//                   main thread waits for good
//   input_answered  no read under way; endOnceInputsStopAnswering(); returns 0 at 4 s

#include "core/input_waits.h"
#include "core/logger.h"
#include "core/process_end.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace
{
    // A sink that never hands a line on, holding the logger's lock, as a console sink writing
    // to a full pipe does.
    class HeldOutput : public slog::LoggerSink
    {
    public:
        void receive(slog::LogMsg) override
        {
            while (true)
                pause();
        }
    };

    // Ends here, without static destructors under threads still running.
    [[noreturn]] void endWell()
    {
        std::fflush(nullptr);
        _exit(0);
    }

    void waitForGood()
    {
        while (true)
            pause();
    }
} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const std::string what = argv[1];

    cpu_set_t allowed, one;
    sched_getaffinity(0, sizeof(allowed), &allowed);
    int core = 0;
    while (core < CPU_SETSIZE - 1 && !CPU_ISSET(core, &allowed))
        core++;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    sched_setaffinity(0, sizeof(one), &one);

    initLogger();
    {
        const long long began = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
        std::ofstream(argv[2]) << began << "\n";
    }
    if (what == "deadline" || what == "released")
    {
        corvane::ExitWatchdog watch(std::chrono::seconds(1), [] { return std::string("hanging"); }, 3);
        if (what == "deadline")
            waitForGood();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        watch.release();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        endWell();
    }
    if (what == "log_held")
    {
        logger->add_sink(std::make_shared<HeldOutput>());
        std::thread([] { logger->info("a line that never gets out"); }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        corvane::endProcessSaying("held", 4);
    }
    if (what == "input" || what == "input_answered")
    {
        corvane::AwaitedInput input(corvane::AwaitedInput::Kind::READ, "/stalled/recording");
        if (what == "input")
        {
            std::thread([&input] {
                const corvane::AwaitedInput::Waiting waiting(input);
                waitForGood();
            }).detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        corvane::endOnceInputsStopAnswering();
        if (what == "input")
            waitForGood();
        std::this_thread::sleep_for(std::chrono::seconds(4));
        endWell();
    }
    return 2;
}
