// The sample stream between two blocks: buffer hand-over, back-pressure, and the stop rules
// that end a chain. Blocking cases run the call on a thread of their own with a deadline.

#include "buffer_sizes.h"
#include "common/dsp/stream.h"
#include "pipeline/blocking.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace test_pipeline;

namespace
{
    class StreamTest : public ::testing::Test
    {
    protected:
        test_pipeline::ScopedBufferSizes size{256};
        std::shared_ptr<dsp::stream<float>> s = std::make_shared<dsp::stream<float>>();

        void commitBlocking(int count) { s->commit(count); }
    };
} // namespace

TEST_F(StreamTest, FreshStreamBuffersAreAlignedZeroedAndDistinct)
{
    EXPECT_EQ(s->bufferSize, 256);
    ASSERT_EQ(s->allBuffers.size(), 4u);
    std::set<float *> distinct(s->allBuffers.begin(), s->allBuffers.end());
    EXPECT_EQ(distinct.size(), 4u);
    for (float *buf : s->allBuffers)
    {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buf) % volk_get_alignment(), 0u);
        for (int i = 0; i < 256; i++)
            ASSERT_EQ(buf[i], 0.0f);
    }
    EXPECT_EQ(s->freeQueue.size(), 3u);
    EXPECT_EQ(s->writeBuffer, s->allBuffers[0]);
}

TEST_F(StreamTest, ReadWaitsForTheFirstCommitWhichReturnsAtOnce)
{
    auto reader = startBlocking([st = s] { return st->read(); });
    EXPECT_TRUE(reader.stillBlocked());

    s->writeBuffer[0] = 1.5f;
    auto writer = startBlocking([st = s] { st->commit(7); return 0; });
    ASSERT_TRUE(writer.returnsWithin());
    ASSERT_TRUE(reader.returnsWithin());
    EXPECT_EQ(reader.get(), 7);
    EXPECT_EQ(s->readBuffer[0], 1.5f);
    s->flush();
}

TEST_F(StreamTest, FourthCommitWaitsForAFlushAndCountsKeepTheirOrder)
{
    s->commit(1);
    s->commit(2);
    s->commit(3);
    auto fourth = startBlocking([st = s] { st->commit(4); return 0; });
    EXPECT_TRUE(fourth.stillBlocked());

    EXPECT_EQ(s->read(), 1);
    EXPECT_TRUE(fourth.stillBlocked()); // read alone does not free a buffer
    s->flush();
    ASSERT_TRUE(fourth.returnsWithin());

    for (int expected : {2, 3, 4})
    {
        EXPECT_EQ(s->read(), expected);
        s->flush();
    }
}

TEST_F(StreamTest, ZeroCountIsDeliveredAndMustStillBeFlushed)
{
    s->commit(0);
    EXPECT_EQ(s->read(), 0);
    EXPECT_TRUE(s->readerHolding);
    s->flush();
    EXPECT_FALSE(s->readerHolding);
    EXPECT_EQ(s->freeQueue.size(), 3u);
}

// Either stop lets the reader drain what was committed first, then read() ends with -1.
TEST_F(StreamTest, StoppedStreamsDeliverWhatIsQueuedThenEnd)
{
    for (bool stop_writer : {true, false})
    {
        SCOPED_TRACE(stop_writer ? "stopWriter" : "stopReader");
        auto st = std::make_shared<dsp::stream<float>>();
        st->commit(10);
        st->commit(20);
        stop_writer ? st->stopWriter() : st->stopReader();
        EXPECT_EQ(st->read(), 10);
        st->flush();
        EXPECT_EQ(st->read(), 20);
        st->flush();
        EXPECT_EQ(st->read(), -1);
        EXPECT_EQ(st->read(), -1);
        st->flush();
    }
}

TEST_F(StreamTest, CommitAfterStopWriterDropsTheSamples)
{
    s->stopWriter();
    float *kept = s->writeBuffer;
    auto writer = startBlocking([st = s] { st->commit(5); return 0; });
    ASSERT_TRUE(writer.returnsWithin());
    EXPECT_EQ(s->writeBuffer, kept);
    EXPECT_TRUE(s->readyQueue.empty());
    EXPECT_EQ(s->read(), -1);
}

// A writer waiting for a free buffer: which calls release it and which do not.
TEST_F(StreamTest, WriterBlockedOnFullPoolIsReleasedOnlyByFlushOrStopWriter)
{
    struct Case
    {
        std::string name;
        std::function<void(dsp::stream<float> &)> action;
        bool releases;
    };
    const std::vector<Case> cases = {
        {"stopReader", [](dsp::stream<float> &st) { st.stopReader(); }, false},
        {"flush without read", [](dsp::stream<float> &st) { st.flush(); }, false},
        {"read then flush", [](dsp::stream<float> &st) { st.read(); st.flush(); }, true},
        {"stopWriter", [](dsp::stream<float> &st) { st.stopWriter(); }, true},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        auto st = std::make_shared<dsp::stream<float>>();
        for (int i = 0; i < 3; i++)
            st->commit(i);
        auto writer = startBlocking([st] { st->commit(3); return 0; });
        ASSERT_TRUE(writer.stillBlocked());
        c.action(*st);
        if (c.releases)
            EXPECT_TRUE(writer.returnsWithin());
        else
            EXPECT_TRUE(writer.stillBlocked());
        st->stopWriter(); // let a writer that is still waiting go
        ASSERT_TRUE(writer.returnsWithin());
    }
}

// A block started on a stream whose writer ran first and now waits for a free buffer, every
// buffer queued (a source started before the block that takes its samples): the start
// resumes the writer, which must neither take the first queued buffer from the reader nor
// take a buffer out of circulation. Every sample comes out, in order.
TEST_F(StreamTest, ABlockStartedOnAFullStreamTakesEveryQueuedBuffer)
{
    for (int i = 1; i <= 3; i++)
    {
        s->writeBuffer[0] = (float)i;
        s->commit(i);
    }
    auto writer = startBlocking([st = s] {
        st->writeBuffer[0] = 4;
        st->commit(4);
        return 0;
    });
    ASSERT_TRUE(writer.stillBlocked());
    // What a block's start does to its input stream.
    s->resumeReader();
    s->resumeWriter();
    std::vector<int> counts;
    std::vector<float> firsts;
    for (int k = 0; k < 3; k++)
    {
        counts.push_back(s->read());
        firsts.push_back(s->readBuffer[0]);
        s->flush();
    }
    ASSERT_EQ(counts, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(firsts, (std::vector<float>{1, 2, 3}));
    ASSERT_TRUE(writer.returnsWithin());
    EXPECT_EQ(s->read(), 4);
    EXPECT_EQ(s->readBuffer[0], 4.0f);
    s->flush();
    // All four buffers still go round: three free, one the writer's.
    EXPECT_EQ(s->freeQueue.size(), 3u);
    EXPECT_TRUE(s->writerHolding);
}

// A reader waiting on an empty stream: both stops release it, a resumed writer does not end it.
TEST_F(StreamTest, ReaderBlockedOnEmptyStream)
{
    struct Case
    {
        std::string name;
        std::function<void(dsp::stream<float> &)> action;
        bool releases;
    };
    const std::vector<Case> cases = {
        {"stopReader", [](dsp::stream<float> &st) { st.stopReader(); }, true},
        {"stopWriter", [](dsp::stream<float> &st) { st.stopWriter(); }, true},
        {"flush", [](dsp::stream<float> &st) { st.flush(); }, false},
        {"stopWriter then resumeWriter before the read", nullptr, false},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        auto st = std::make_shared<dsp::stream<float>>();
        if (!c.action)
        {
            st->stopWriter();
            st->resumeWriter();
        }
        auto reader = startBlocking([st] { return st->read(); });
        ASSERT_TRUE(reader.stillBlocked());
        if (c.action)
            c.action(*st);
        if (c.releases)
        {
            ASSERT_TRUE(reader.returnsWithin());
            EXPECT_EQ(reader.get(), -1);
        }
        else
        {
            EXPECT_TRUE(reader.stillBlocked());
            st->stopReader();
            ASSERT_TRUE(reader.returnsWithin());
        }
    }
}

// A writer stopped inside commit() after its buffer was queued goes on writing before it
// learns of the stop, and later resumes (a block restarted on the same streams): it must
// never write into a buffer the reader may still get.
TEST_F(StreamTest, StoppedAndResumedWriterOwnsItsBufferAlone)
{
    s->commit(1);
    s->commit(2);
    s->commit(3);
    auto writer = startBlocking([st = s] { st->commit(4); return 0; });
    ASSERT_TRUE(writer.stillBlocked());
    s->stopWriter();
    ASSERT_TRUE(writer.returnsWithin());

    auto writerOwnsItsBuffer = [&] {
        for (const auto &entry : s->readyQueue)
            if (entry.first == s->writeBuffer)
                return false;
        for (float *buf : s->freeQueue)
            if (buf == s->writeBuffer)
                return false;
        return true;
    };
    EXPECT_TRUE(writerOwnsItsBuffer());
    s->writeBuffer[0] = 99; // a late write of the stopped writer
    s->resumeWriter();
    EXPECT_TRUE(writerOwnsItsBuffer());

    // Nothing queued before the stop was lost or overwritten, and the restarted writer goes on.
    s->writeBuffer[0] = 42;
    EXPECT_EQ(s->read(), 1);
    EXPECT_NE(s->readBuffer[0], 99);
    s->flush();
    s->commit(5);
    s->stopWriter();
    std::vector<int> counts;
    for (int n; (n = s->read()) >= 0; s->flush())
    {
        counts.push_back(n);
        if (n == 5)
        {
            EXPECT_EQ(s->readBuffer[0], 42);
        }
    }
    EXPECT_EQ(counts, (std::vector<int>{2, 3, 4, 5}));
}

TEST(StreamConstruction, RefusesABufferSizeBelowOne)
{
    for (int size : {0, -5})
    {
        test_pipeline::ScopedBufferSizes scoped(size);
        try
        {
            dsp::stream<complex_t> st;
            FAIL() << "constructed with size " << size;
        }
        catch (const std::runtime_error &e)
        {
            EXPECT_STREQ(e.what(), "Invalid DSP buffer size requested!");
        }
    }
}

// Samples written on one thread arrive intact and in order on another, through many
// rounds of back-pressure; run under ThreadSanitizer this also checks the hand-over.
TEST(StreamTransfer, ContentSurvivesManyHandOvers)
{
    test_pipeline::ScopedBufferSizes scoped(1000);
    auto st = std::make_shared<dsp::stream<uint8_t>>();
    constexpr int ROUNDS = 2000;
    std::thread writer([&] {
        for (int r = 0; r < ROUNDS; r++)
        {
            int count = 1 + (r * 37) % 1000;
            for (int i = 0; i < count; i++)
                st->writeBuffer[i] = uint8_t(r + i);
            st->commit(count);
        }
        st->stopWriter();
    });
    int rounds = 0;
    bool intact = true;
    for (int n; (n = st->read()) >= 0; st->flush(), rounds++)
    {
        intact &= n == 1 + (rounds * 37) % 1000;
        for (int i = 0; i < n; i++)
            intact &= st->readBuffer[i] == uint8_t(rounds + i);
    }
    writer.join();
    EXPECT_EQ(rounds, ROUNDS);
    EXPECT_TRUE(intact);
}
