#pragma once

#include "common/dsp/buffer_size.h"
#include "common/dsp/stream.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

namespace dsp
{
    // Writes the line a block destroyed while running leaves in the log (kept out of this
    // header so the logger stays out of every block).
    void logBlockDestroyedRunning();

    // Base of every legacy processing block: one worker thread that calls work() over and
    // over, reading one stream and writing another. Blocks are created with make_shared of
    // their concrete class (there is no virtual destructor) and must be stopped before the
    // last reference goes.
    //
    // work() handles at most one input buffer: read(); on 0 or less flush() and return;
    // otherwise process readBuffer into output_stream->writeBuffer, flush() the input and
    // commit() the output with the number produced.
    template <typename IN, typename OUT>
    class Block
    {
    protected:
        std::thread worker_thread;
        std::atomic<bool> should_run{false};
        std::atomic<bool> got_stop_signal{false};
        // A source block clears it: it has no upstream stream to resume or stop.
        bool input_active = true;

    public:
        std::shared_ptr<stream<IN>> input_stream;
        std::shared_ptr<stream<OUT>> output_stream;

    public:
        // `input` may be null for a block driven only through its own process() call.
        explicit Block(std::shared_ptr<stream<IN>> input)
            : input_stream(std::move(input)), output_stream(std::make_shared<stream<OUT>>())
        {
        }

        ~Block()
        {
            if (should_run)
            {
                logBlockDestroyedRunning();
                haltThread();
            }
            output_stream.reset();
            input_stream.reset();
            // A thread whose input ended returns by itself but stays attached until stop()
            // joins it; join it here rather than let std::thread end the process.
            if (worker_thread.joinable())
                worker_thread.join();
        }

        Block(const Block &) = delete;
        Block &operator=(const Block &) = delete;

        virtual void work() = 0;
        // Called on the worker thread once the input has ended and been read completely,
        // before the output is ended: a block holding samples back (a block-wise filter)
        // sends them here.
        virtual void end_of_input() {}

        // Clears the stops of both streams and runs work() on the block's own thread. A start
        // before stop() has joined the previous thread is ignored.
        virtual void start()
        {
            if (worker_thread.joinable())
                return; // still started (perhaps ended by itself at end of stream): stop() first
            got_stop_signal = false;
            if (input_active && input_stream)
            {
                input_stream->resumeReader();
                input_stream->resumeWriter();
            }
            if (output_stream)
            {
                output_stream->resumeWriter();
                output_stream->resumeReader();
            }
            should_run = true;
            worker_thread = std::thread(&Block::run, this);
        }

        // Stops the thread and waits for it; repeated calls return at once. Stop a chain from
        // its source towards its sink: a block waiting to commit into a stream whose reader
        // stopped waits until it is stopped itself.
        virtual void stop()
        {
            if (got_stop_signal.exchange(true))
                return;
            if (!should_run)
                return;
            haltThread();
        }

        bool isRunning() const { return should_run; }

    protected:
        void run()
        {
            while (should_run)
            {
                work();
                if (!input_stream)
                    continue;
                // The end of the input travels on: once the writer above ended and
                // everything it sent has been read, end our own output too.
                if (input_stream->isDrained())
                {
                    end_of_input();
                    if (output_stream)
                        output_stream->stopWriter();
                    return;
                }
            }
        }

    private:
        void haltThread()
        {
            should_run = false;
            if (input_active && input_stream)
                input_stream->stopReader();
            if (output_stream)
                output_stream->stopWriter();
            if (worker_thread.joinable())
                worker_thread.join();
        }
    };

    // Base of a block made of inner blocks: it has no thread; start() and stop() start and stop
    // the inner blocks. output_stream is the output of its last inner block.
    template <typename IN, typename OUT>
    class HierBlock
    {
    public:
        std::shared_ptr<stream<IN>> input_stream;
        std::shared_ptr<stream<OUT>> output_stream;

    public:
        explicit HierBlock(std::shared_ptr<stream<IN>> input) : input_stream(std::move(input)) {}
        virtual void start() = 0;
        virtual void stop() = 0;
    };

    // x limited to [-clip, clip] without a branch (clip >= 0).
    inline float branchless_clip(float x, float clip) { return 0.5f * (std::fabs(x + clip) - std::fabs(x - clip)); }

    inline float branched_clip(float x, float clip)
    {
        if (x < -clip)
            return -clip;
        return x < clip ? x : clip;
    }

    // Frequencies in Hz to radians per sample at the stream's sample rate, and back. No checks:
    // a sample rate of 0 gives a value that is not finite.
    inline double hz_to_rad(double freq, double samplerate) { return freq / samplerate * 6.283185307179586; }
    inline double rad_to_hz(double rad, double samplerate) { return rad / 6.283185307179586 * samplerate; }
} // namespace dsp
