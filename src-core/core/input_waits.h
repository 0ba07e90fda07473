#pragma once

// Inputs a thread of the program may wait on without end: a recording on a file system that
// stops answering (a network share that went away, a disk going bad), whose read no stop can
// cut short; a named pipe whose writer never comes. While such a wait is under way, an end
// that it holds up can name it, and a run whose results are committed ends without it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace corvane
{
    // How long a wait on an input may hold a run whose results are committed before the run
    // ends without it. A read of a recording takes milliseconds, even from a slow disk or a
    // network share; a few seconds without an answer is one that stopped answering.
    constexpr std::chrono::seconds INPUT_ANSWER_GRACE{3};

    // One input a thread waits on, known for as long as it lives.
    class AwaitedInput
    {
    public:
        enum class Kind
        {
            READ,   // a read of a file
            WRITER, // a named pipe's writer
        };

        explicit AwaitedInput(Kind kind, std::string path = "");
        ~AwaitedInput();
        AwaitedInput(const AwaitedInput &) = delete;
        AwaitedInput &operator=(const AwaitedInput &) = delete;

        // The file or pipe waited on from now on.
        void name(const std::string &path);

        // A wait on the input, under way while it lives.
        class Waiting
        {
        public:
            explicit Waiting(AwaitedInput &input);
            ~Waiting();
            Waiting(const Waiting &) = delete;
            Waiting &operator=(const Waiting &) = delete;

        private:
            AwaitedInput &input;
        };

    private:
        friend std::string inputsNotAnswering(std::chrono::steady_clock::duration, bool *);
        const Kind kind;
        std::string path;
        std::atomic<int64_t> since_ns{0}; // steady clock; 0 while no wait is under way
        std::atomic<int> thread{0};       // the thread waiting, while one does
    };

    // The waits under way for at least `at_least`, in words ("a read of P has not returned
    // for 5 s"), joined with "; "; empty when there is none. `held_by_system`, when given, is
    // set when a thread waits where no signal reaches it (a read a FUSE file system took and
    // never answers): the system then keeps that thread, and the process with it, until the
    // read returns, however the process ends.
    std::string inputsNotAnswering(std::chrono::steady_clock::duration at_least, bool *held_by_system = nullptr);

    // For a run whose results are committed, and which only has to release what it used: a
    // wait on an input that still holds the process INPUT_ANSWER_GRACE from now, having lasted
    // as long, ends it with status 1, saying that the input stopped answering, rather than
    // keep it for as long as the input does. The process otherwise ends as it would.
    void endOnceInputsStopAnswering();
} // namespace corvane
