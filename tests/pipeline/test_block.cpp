// The legacy block base: thread start and stop, the end of a stream travelling down a
// chain, the buffer-size setting and the small numeric helpers blocks share.

#include "buffer_sizes.h"
#include "common/dsp/block.h"
#include "pipeline/blocking.h"
#include "support/log_capture.h"
#include "support/thread_state.h"
#include "support/timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

using namespace test_pipeline;

namespace
{
    // Multiplies every sample by a gain, following the common work() pattern.
    class GainBlock : public dsp::Block<float, float>
    {
        float gain;

    public:
        std::atomic<int> work_calls{0};
        std::atomic<pid_t> worker{0}; // the block's thread
        GainBlock(std::shared_ptr<dsp::stream<float>> in, float gain) : Block(std::move(in)), gain(gain) {}

        void work() override
        {
            worker = gettid();
            work_calls++;
            int n = input_stream->read();
            if (n <= 0)
            {
                input_stream->flush();
                return;
            }
            for (int i = 0; i < n; i++)
                output_stream->writeBuffer[i] = input_stream->readBuffer[i] * gain;
            input_stream->flush();
            output_stream->commit(n);
        }
    };

    // Reads everything a stream delivers until it ends.
    std::vector<float> drain(dsp::stream<float> &s)
    {
        std::vector<float> out;
        for (int n; (n = s.read()) >= 0; s.flush())
            out.insert(out.end(), s.readBuffer, s.readBuffer + n);
        s.flush();
        return out;
    }
} // namespace

// The source ends its stream; each block finishes what is queued, marks its own output as
// ended and leaves its thread, so the last reader sees every sample and then -1.
TEST(Block, EndOfStreamTravelsDownAChain)
{
    test_pipeline::ScopedBufferSizes size(64);
    auto source = std::make_shared<dsp::stream<float>>();
    auto first = std::make_shared<GainBlock>(source, 2.0f);
    auto second = std::make_shared<GainBlock>(first->output_stream, 3.0f);
    first->start();
    second->start();

    std::vector<float> expected;
    std::thread feeder([&] {
        for (int round = 0; round < 20; round++)
        {
            for (int i = 0; i < 50; i++)
                source->writeBuffer[i] = float(round * 50 + i);
            source->commit(50);
        }
        source->stopWriter();
    });
    for (int i = 0; i < 1000; i++)
        expected.push_back(float(i) * 6.0f);

    auto result = startBlocking([out = second->output_stream] { return drain(*out); });
    ASSERT_TRUE(result.returnsWithin());
    EXPECT_EQ(result.get(), expected);
    feeder.join();

    EXPECT_TRUE(first->isRunning()); // ended by itself, yet formally running until stopped
    first->stop();
    second->stop();
    EXPECT_FALSE(second->isRunning());
}

TEST(Block, StopIsSafeBeforeStartAndWhenRepeated)
{
    test_pipeline::ScopedBufferSizes size(64);
    auto source = std::make_shared<dsp::stream<float>>();
    auto block = std::make_shared<GainBlock>(source, 1.0f);
    block->stop(); // never started: returns at once
    block->stop();

    block->start(); // then runs normally
    source->writeBuffer[0] = 4;
    source->commit(1);
    EXPECT_EQ(block->output_stream->read(), 1);
    EXPECT_EQ(block->output_stream->readBuffer[0], 4);
    block->output_stream->flush();

    auto stopping = startBlocking([block] { block->stop(); block->stop(); return 0; });
    ASSERT_TRUE(stopping.returnsWithin());
    EXPECT_FALSE(block->isRunning());
}

// Stopped and started again on the same streams, a block carries on where it was.
TEST(Block, RestartsOnTheSameStreams)
{
    test_pipeline::ScopedBufferSizes size(64);
    auto source = std::make_shared<dsp::stream<float>>();
    auto block = std::make_shared<GainBlock>(source, -1.0f);
    for (int run = 0; run < 3; run++)
    {
        SCOPED_TRACE(run);
        block->start();
        source->writeBuffer[0] = float(run + 1);
        source->commit(1);
        ASSERT_EQ(block->output_stream->read(), 1);
        EXPECT_EQ(block->output_stream->readBuffer[0], -float(run + 1));
        block->output_stream->flush();
        block->stop();
    }
}

// A block waiting to hand on a buffer that nobody reads still stops.
TEST(Block, StopReleasesABlockWaitingOnItsOutput)
{
    test_pipeline::ScopedBufferSizes size(16);
    auto source = std::make_shared<dsp::stream<float>>();
    auto block = std::make_shared<GainBlock>(source, 1.0f);
    block->start();
    std::thread feeder([&] {
        for (int i = 0; i < 6; i++)
            source->commit(4); // the block's output fills after four buffers
    });
    feeder.join();
    auto stopping = startBlocking([block] { block->stop(); return 0; });
    ASSERT_TRUE(stopping.returnsWithin());
}

TEST(Block, DestroyingARunningBlockLogsAndStopsIt)
{
    test_pipeline::ScopedBufferSizes size(16);
    test_support::LogCapture log;
    auto source = std::make_shared<dsp::stream<float>>();
    {
        auto block = std::make_shared<GainBlock>(source, 1.0f);
        block->start();
        // The worker must be waiting inside work(): there is no virtual destructor, so a
        // thread still about to dispatch work() would find the derived block gone.
        ASSERT_TRUE(test_support::waitUntil([&] { return block->work_calls > 0; }));
        ASSERT_TRUE(test_support::waitUntilAsleep(block->worker)) << "the worker never waits for its input";
    }
    EXPECT_TRUE(log.contains("CRITICAL! BLOCK SHOULD BE STOPPED BEFORE CALLING DESTRUCTOR!"));
}

// The buffer-size setting, including its one-way lock (in a child process, since the lock
// lasts for the life of the process).
TEST(BufferSize, RangeAndLock)
{
    const int original = dsp::STREAM_BUFFER_SIZE;
    struct Case
    {
        int requested;
        bool accepted;
    };
    for (auto c : std::vector<Case>{{16384, true}, {125000000, true}, {16383, false}, {125000001, false}, {0, false}})
    {
        SCOPED_TRACE(c.requested);
        test_support::LogCapture log;
        int before = dsp::STREAM_BUFFER_SIZE;
        int result = dsp::setDefaultBufferSize(c.requested);
        EXPECT_EQ(result, c.accepted ? c.requested : before);
        EXPECT_EQ(dsp::STREAM_BUFFER_SIZE, result);
        EXPECT_EQ(dsp::RING_BUF_SZ, result);
        if (!c.accepted)
        {
            EXPECT_TRUE(log.contains("Requested DSP buffer size " + std::to_string(c.requested) + " is out of range [16384, 125000000]! Keeping " + std::to_string(before)));
        }
    }
    dsp::setDefaultBufferSize(original);

    EXPECT_EXIT(
        {
            test_support::LogCapture log;
            dsp::setDefaultBufferSize(20000);
            dsp::lockDefaultBufferSize();
            bool refused = dsp::setDefaultBufferSize(30000) == 20000 && dsp::STREAM_BUFFER_SIZE == 20000 &&
                           log.contains("DSP buffer size can only be set at startup! Keeping 20000");
            std::exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DspHelpers, VolkBufferRefusesEmptySizes)
{
    for (int count : {0, -1})
        EXPECT_THROW(
            {
                try
                {
                    dsp::create_volk_buffer<complex_t>(count);
                }
                catch (const std::runtime_error &e)
                {
                    EXPECT_STREQ(e.what(), "Invalid DSP buffer size requested!");
                    throw;
                }
            },
            std::runtime_error);
}

TEST(DspHelpers, ClipAndFrequencyConversions)
{
    struct Clip
    {
        float x, clip, expected;
    };
    for (auto c : std::vector<Clip>{{5, 1, 1}, {-5, 1, -1}, {0.25f, 1, 0.25f}, {1, 1, 1}, {-0.5f, 0, 0}})
    {
        EXPECT_FLOAT_EQ(dsp::branchless_clip(c.x, c.clip), c.expected) << c.x << " " << c.clip;
        EXPECT_FLOAT_EQ(dsp::branched_clip(c.x, c.clip), c.expected) << c.x << " " << c.clip;
    }
    for (double sr : {48000.0, 2.4e6, 6e6})
    {
        EXPECT_NEAR(dsp::hz_to_rad(sr / 2, sr), std::numbers::pi, 1e-12);
        EXPECT_NEAR(dsp::rad_to_hz(dsp::hz_to_rad(12345.0, sr), sr), 12345.0, 1e-6);
    }
    EXPECT_FALSE(std::isfinite(dsp::hz_to_rad(1, 0)));
}
