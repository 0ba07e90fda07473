// The byte ring between two modules running at once: bounded blocking in both directions,
// wrap-around, and the one-way stops that end a link.

#include "common/dsp/ring_buffer.h"
#include "pipeline/blocking.h"
#include "support/timing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

using namespace test_pipeline;

namespace
{
    class ScopedRingSize
    {
        int saved;

    public:
        explicit ScopedRingSize(int size) : saved(dsp::RING_BUF_SZ) { dsp::RING_BUF_SZ = size; }
        ~ScopedRingSize() { dsp::RING_BUF_SZ = saved; }
    };

    using Ring = dsp::RingBuffer<uint8_t>;

    std::vector<uint8_t> pattern(int n, int seed = 0)
    {
        std::vector<uint8_t> v(n);
        for (int i = 0; i < n; i++)
            v[i] = uint8_t(seed + i * 7 + (i >> 8));
        return v;
    }
} // namespace

TEST(RingBuffer, NonPositiveLengthsReturnAtOnceWhateverTheState)
{
    ScopedRingSize size(64);
    for (bool stopped : {false, true})
        for (int len : {0, -3})
        {
            SCOPED_TRACE("len " + std::to_string(len) + (stopped ? " stopped" : ""));
            auto ring = std::make_shared<Ring>(64);
            if (stopped)
            {
                ring->stopWriter();
                ring->stopReader();
            }
            uint8_t byte = 0;
            EXPECT_EQ(ring->write(&byte, len), len);
            EXPECT_EQ(ring->read(&byte, len), len); // an empty ring, yet no wait
        }
}

// Positions wrap exactly at the capacity and bytes come out as they went in.
TEST(RingBuffer, ChunksSplitAtTheEndOfTheBuffer)
{
    ScopedRingSize size(100);
    Ring ring(100);
    EXPECT_EQ(ring.getCapacity(), 100);
    EXPECT_EQ(ring.readableCount(), 0);

    std::vector<uint8_t> out(100);
    for (auto [first, second] : std::vector<std::pair<int, int>>{{70, 50}, {99, 100}, {1, 1}})
    {
        auto a = pattern(first, 1), b = pattern(second, 2);
        ASSERT_EQ(ring.write(a.data(), first), first);
        ASSERT_EQ(ring.read(out.data(), first), first);
        EXPECT_TRUE(std::equal(a.begin(), a.end(), out.begin()));
        ASSERT_EQ(ring.write(b.data(), second), second); // starts near the end and wraps
        EXPECT_EQ(ring.readableCount(), second);
        ASSERT_EQ(ring.read(out.data(), second), second);
        EXPECT_TRUE(std::equal(b.begin(), b.end(), out.begin()));
    }
}

// With a capacity above the fill limit, the limit bounds what is queued; a write longer
// than the ring completes in pieces as the reader takes them.
TEST(RingBuffer, FillLimitBoundsTheQueueAndLongWritesGoInPieces)
{
    ScopedRingSize size(2000);
    auto ring = std::make_shared<Ring>(1000);
    auto data = pattern(3500);
    auto writer = startBlocking([ring, &data] { return ring->write(data.data(), (int)data.size()); });
    // However late the writer's thread runs, it fills the ring up to the limit and waits there.
    ASSERT_TRUE(test_support::waitUntil([&] { return ring->readableCount() >= 1000; })) << ring->readableCount();
    ASSERT_TRUE(writer.stillBlocked());
    EXPECT_EQ(ring->readableCount(), 1000);

    std::vector<uint8_t> out(3500);
    ASSERT_EQ(ring->read(out.data(), 3500), 3500);
    ASSERT_TRUE(writer.returnsWithin());
    EXPECT_EQ(writer.get(), 3500);
    EXPECT_EQ(out, data);
}

TEST(RingBuffer, StoppedReaderDrainsThenEnds)
{
    ScopedRingSize size(1000);
    Ring ring(1000);
    auto data = pattern(300);
    ring.write(data.data(), 300);
    ring.stopReader();

    std::vector<uint8_t> out(1000);
    int delivered = -7;
    EXPECT_EQ(ring.read(out.data(), 200, &delivered), 200);
    EXPECT_EQ(delivered, 200);
    EXPECT_EQ(ring.read(out.data() + 200, 1000, &delivered), -1);
    EXPECT_EQ(delivered, 100);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    EXPECT_EQ(ring.read(out.data(), 1, &delivered), -1);
    EXPECT_EQ(delivered, 0);
}

TEST(RingBuffer, StoppedWriterQueuesNothingMore)
{
    ScopedRingSize size(1000);
    Ring ring(1000);
    auto data = pattern(10);
    ring.stopWriter();
    EXPECT_EQ(ring.write(data.data(), 10), -1);
    EXPECT_EQ(ring.readableCount(), 0);
}

// Each end blocked, and which calls release it: a stop only releases its own side.
TEST(RingBuffer, StopWhileBlocked)
{
    struct Case
    {
        std::string name;
        bool writer_side; // the writer waits on a full ring, else the reader on an empty one
        std::function<void(Ring &)> action;
        bool releases;
        int result; // of the released call
    };
    const std::vector<Case> cases = {
        {"full, stopReader", true, [](Ring &r) { r.stopReader(); }, false, 0},
        {"full, stopWriter", true, [](Ring &r) { r.stopWriter(); }, true, -1},
        {"full, reader consumes", true, [](Ring &r) { uint8_t b[8]; r.read(b, 8); }, true, 8},
        {"empty, stopWriter", false, [](Ring &r) { r.stopWriter(); }, false, 0},
        {"empty, stopReader", false, [](Ring &r) { r.stopReader(); }, true, -1},
        {"empty, data arrives", false, [](Ring &r) { uint8_t b[8] = {}; r.write(b, 8); }, true, 8},
    };
    ScopedRingSize size(64);
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        auto ring = std::make_shared<Ring>(64);
        std::vector<uint8_t> buf(64);
        if (c.writer_side)
        {
            ASSERT_EQ(ring->write(buf.data(), 64), 64);
        }
        auto call = startBlocking([ring, side = c.writer_side] {
            uint8_t b[8] = {};
            return side ? ring->write(b, 8) : ring->read(b, 8);
        });
        ASSERT_TRUE(call.stillBlocked());
        c.action(*ring);
        if (c.releases)
        {
            ASSERT_TRUE(call.returnsWithin());
            EXPECT_EQ(call.get(), c.result);
        }
        else
        {
            EXPECT_TRUE(call.stillBlocked());
            ring->stopWriter(); // whoever ends a link stops both sides
            ring->stopReader();
            ASSERT_TRUE(call.returnsWithin());
        }
    }
}

TEST(RingBuffer, InitGivesAStoppedRingAFreshStart)
{
    ScopedRingSize size(128);
    Ring ring;
    EXPECT_EQ(ring.getCapacity(), 0);
    ring.init(100);
    uint8_t b[4] = {1, 2, 3, 4};
    ring.write(b, 4);
    ring.stopWriter();
    ring.stopReader();
    ring.init(100);
    EXPECT_EQ(ring.readableCount(), 0);
    EXPECT_FALSE(ring.readerStopped());
    EXPECT_FALSE(ring.writerStopped());
    EXPECT_EQ(ring.write(b, 4), 4);
}

// Other element types move whole elements.
TEST(RingBuffer, CarriesFloats)
{
    ScopedRingSize size(16);
    dsp::RingBuffer<float> ring(16);
    std::vector<float> in(12), out(12);
    std::iota(in.begin(), in.end(), 0.5f);
    for (int round = 0; round < 5; round++)
    {
        ASSERT_EQ(ring.write(in.data(), 12), 12);
        ASSERT_EQ(ring.read(out.data(), 12), 12);
        EXPECT_EQ(in, out);
    }
}

// Odd-sized writes against odd-sized reads on two threads, many times round a small ring;
// run under ThreadSanitizer this also checks the hand-over of the storage.
TEST(RingBuffer, TwoThreadTransferKeepsEveryByteInOrder)
{
    ScopedRingSize size(4099);
    auto ring = std::make_shared<Ring>(3000);
    const auto data = pattern(1 << 20, 3);
    std::thread writer([&] {
        size_t pos = 0;
        for (int step = 1; pos < data.size(); step = step * 5 % 7919)
        {
            int n = (int)std::min<size_t>(step, data.size() - pos);
            ASSERT_EQ(ring->write(data.data() + pos, n), n);
            pos += n;
        }
        ring->stopReader(); // no more data will come
    });
    std::vector<uint8_t> out(data.size() + 100);
    size_t pos = 0;
    for (int step = 1;; step = step * 3 % 6007)
    {
        int got = 0;
        int r = ring->read(out.data() + pos, step, &got);
        pos += got;
        if (r < 0)
            break;
    }
    writer.join();
    ASSERT_EQ(pos, data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
}
