// Block base, streams and the one-input and multi-port templates.

#include "support/error_text.h"
#include "support/thread_state.h"
#include "blocks_fixture.h"

#include "dsp/block.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pthread.h>

using namespace corvane::ndsp;
using namespace flowgraph_test;

using test_support::error_of;

namespace
{
    // A source whose only job is to report the name its thread was given.
    class NamedSource : public Block
    {
    public:
        std::string seen;
        NamedSource(std::string id) : Block(id, {}, {}) {}
        bool work() override
        {
            // Linux keeps at most 15 characters plus the terminating zero, and pthread_getname_np
            // wants room for those 16 bytes. With 32 the buffer can't be what shortens the name,
            // so a cut seen by the test comes from how the name was set.
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof(name));
            seen = name;
            return true;
        }
        nlohmann::json get_cfg(std::string key) override { throw corvane::corvane_exception_t(key, __FILE__, __LINE__); }
        int set_cfg(std::string key, nlohmann::json) override { throw corvane::corvane_exception_t(key, __FILE__, __LINE__); }
    };
} // namespace

TEST(DSPStream, DescriptorsCirculateAndKeepTheirMemory)
{
    // All 16 descriptors start in free_queue. A producer takes one with alloc() and hands it over
    // through filled_queue, and the consumer puts it back in free_queue, so the number in
    // circulation stays the stream's depth.
    DSPStream s(16);
    EXPECT_EQ(s.free_queue.size_approx(), 16u);
    EXPECT_EQ(s.filled_queue.size_approx(), 0u);

    DSPBuffer b = s.alloc(4000);
    EXPECT_EQ(b.type, NONE);
    EXPECT_EQ(b.capacity, 4000u);
    ASSERT_NE(b.data, nullptr);
    EXPECT_EQ((uintptr_t)b.data % volk_alignment, 0u);
    void *first = b.data;
    b.type = SAMPLES;
    b.max_size = 7;
    b.size = 5;

    // Through the consumer and back: everything travels unchanged, memory is reused when it
    // is large enough and replaced (never shrunk) when it is not.
    for (int round = 0; round < 15; round++)
    {
        // One thread plays both sides: what goes into filled_queue comes straight back out, so the
        // blocking calls find something to take. The last round takes no new descriptor, which
        // leaves all 16 in free_queue for the search that follows.
        s.filled_queue.wait_enqueue(b);
        DSPBuffer r;
        s.filled_queue.wait_dequeue(r);
        s.free_queue.wait_enqueue(r);
        if (round < 14)
            b = s.alloc(0); // drain the other 15 fresh descriptors
    }
    DSPBuffer again;
    for (int i = 0; i < 16; i++)
    {
        // At most 16 takes are needed, one per descriptor, since each miss goes to the back of the
        // queue again. 1000 bytes is less than the 4000 the wanted buffer owns, so it keeps its
        // memory and its address. The loop stops while still holding it.
        again = s.alloc(1000);
        if (again.data == first)
            break;
        s.filled_queue.wait_enqueue(again);
        DSPBuffer r;
        s.filled_queue.wait_dequeue(r);
        s.free_queue.wait_enqueue(r);
    }
    ASSERT_EQ(again.data, first);
    EXPECT_EQ(again.capacity, 4000u);
    // alloc() does not clear these fields: they hold what the last user left there. A producer
    // therefore has to set type, max_size and size itself before each send.
    EXPECT_EQ(again.type, SAMPLES);
    EXPECT_EQ(again.max_size, 7u);
    EXPECT_EQ(again.size, 5u);
    again.reserve(8000);
    EXPECT_EQ(again.capacity, 8000u);
    s.filled_queue.wait_enqueue(again); // the destructor releases queued memory as well
}

TEST(DSPStream, ProducerWaitsForBuffersToComeBack)
{
    DSPStream s(2);
    // These two takes empty free_queue, and sending the buffers does not refill it; that takes a
    // descriptor handed back by the reader. The producer's alloc() below therefore has to block.
    DSPBuffer a = s.alloc(16), b = s.alloc(16);
    s.filled_queue.wait_enqueue(a);
    s.filled_queue.wait_enqueue(b);
    std::atomic<bool> got{false};
    std::thread producer([&]() {
        DSPBuffer c = s.alloc(16);
        got = true;
        s.filled_queue.wait_enqueue(c);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got);
    DSPBuffer r;
    s.filled_queue.wait_dequeue(r);
    s.free_queue.wait_enqueue(r);
    producer.join();
    EXPECT_TRUE(got);
}

TEST(DSPStream, ClosedReaderNoLongerStallsItsProducer)
{
    DSPStream s(2);
    std::atomic<int> sent{0};
    std::thread producer([&]() {
        for (int i = 0; i < 50; i++)
        {
            DSPBuffer b = s.alloc(64);
            b.type = SAMPLES;
            s.filled_queue.wait_enqueue(b);
            sent++;
        }
    });
    // Depth 2 allows two sends; the third alloc() finds free_queue empty and waits, because nobody
    // here dequeues anything. The count goes up after the enqueue, so 2 means that both buffers
    // are queued.
    ASSERT_TRUE(waitFor([&]() { return sent == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sent, 2); // and no further while the reader is there
    s.reader_close();
    producer.join();
    EXPECT_EQ(sent, 50);
}

TEST(DSPStream, FailedAllocationIsReportedAndLosesNoDescriptor)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers abort on impossible allocation sizes instead of failing them";
#endif
    DSPBuffer b;
    EXPECT_THROW(b.reserve(1ULL << 62), std::bad_alloc);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.capacity, 0u); // the failure is not remembered as memory

    // With depth 1, a descriptor lost on the failed path would leave the stream empty, and the
    // next alloc() would block for good instead of returning.
    DSPStream s(1);
    EXPECT_THROW(s.alloc(1ULL << 62), std::bad_alloc);
    DSPBuffer ok = s.alloc(64); // the stream's only descriptor is still there
    EXPECT_EQ(ok.capacity, 64u);
    s.filled_queue.wait_enqueue(ok);
}

TEST(Block, PortsConnectOnlyMatchingTypes)
{
    CopyBlock a, b;
    RecordingSink complex_sink(COMPLEX);
    EXPECT_FALSE(b.is_async());
    EXPECT_TRUE(CountingSource().is_async());

    EXPECT_EQ(a.get_output(0, 0).stream, nullptr);
    // A depth above 0 makes a new stream on each call and puts it in the port in place of the one
    // before. Depth 0 just reads what is there, null until the first stream is made, so code that
    // wants the existing stream has to pass 0.
    BlockIO first = a.get_output(0, 16);
    BlockIO second = a.get_output(0, 16);
    EXPECT_NE(first.stream, second.stream);
    EXPECT_EQ(a.get_output(0, 0).stream, second.stream);

    BlockIO renamed = second;
    renamed.name = "other";
    b.set_input(renamed, 0);
    EXPECT_EQ(b.get_inputs()[0].stream, second.stream);
    EXPECT_EQ(b.get_inputs()[0].name, "in");

    struct Case
    {
        std::function<void()> call;
        std::string message;
    };
    std::vector<Case> cases = {
        {[&]() { b.set_input(second, 1); }, "Input index 1 does not exist for copy_ff!"},
        {[&]() { b.set_input(second, -1); }, "Input index -1 does not exist for copy_ff!"},
        {[&]() { complex_sink.set_input(second, 0); }, "Input type 0 not compatible with 1 for recording_sink_f!"},
        {[&]() { a.get_output(1, 0); }, "Ouput index 1 does not exist for copy_ff!"},
    };
    for (auto &c : cases)
        EXPECT_EQ(error_of(c.call), c.message);
}

TEST(Block, ThreadNameIsTheIdCutTo15Characters)
{
    // The 20 letters come back as the first 15, and a short id stays as it is. Linux refuses a
    // longer name outright instead of cutting it, so without the cut the thread would not carry
    // the id at all.
    for (auto [id, expect] : std::vector<std::pair<std::string, std::string>>{{"abcdefghijklmnopqrst", "abcdefghijklmno"}, {"agc_cc", "agc_cc"}})
    {
        NamedSource s(id);
        s.start();
        s.stop();
        EXPECT_EQ(s.seen, expect);
    }
}

TEST(Block, StartStopLifecycle)
{
    CountingSource never;
    never.stop(); // never started: returns at once

    CountingSource src(-1);
    RecordingSink sink;
    sink.link(&src, 0, 0, 4);
    sink.start();
    src.start();
    EXPECT_EQ(error_of([&]() { src.start(); }), "Block wasn't properly stopped before start() was called again!");
    ASSERT_TRUE(waitFor([&]() { return sink.buffers() > 0; }));
    // The first argument asks the source to end. Its terminator then travels to the sink, and that
    // is what lets sink.stop() return; with the two calls swapped, the sink would wait on a source
    // that runs without end.
    src.stop(true, false);
    sink.stop();
    EXPECT_EQ(sink.terminators, 1);
    auto got = sink.got();
    ASSERT_FALSE(got.empty());
    for (size_t i = 0; i < got.size(); i++)
        ASSERT_EQ(got[i], (float)i);

    // A block whose work() ended by itself is still refused until stopped; then it restarts.
    NamedSource once("once");
    once.start();
    // Waits until the thread has run out of work, so the refusal below is for a block that is
    // finished but not yet stopped, not for one still running.
    EXPECT_TRUE(test_support::waitUntil(test_support::otherThreadsAsleep)) << "its work() never ended";
    EXPECT_EQ(error_of([&]() { once.start(); }), "Block wasn't properly stopped before start() was called again!");
    once.stop();
    EXPECT_FALSE(once.running());
    once.start();
    once.stop();
}

TEST(Block, ForcedStopEndsTheLoopWithoutTerminator)
{
    class Spinner : public CountingSource
    {
    public:
        // Replaces the source's own work(), so nothing here looks at a stop request or sends a
        // buffer. The loop around it is all that can end this block, which is the case the forced
        // stop is for.
        bool work() override
        {
            work_calls++;
            return false;
        }
    } spin;
    spin.start();
    // A forced stop right after start() could end the loop before the first call, and work_calls
    // would stay 0. The five-second limit turns a loop that does not start into a failed check
    // instead of a hang.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (spin.work_calls == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    spin.stop(false, true);
    EXPECT_FALSE(spin.running());
    EXPECT_GT(spin.work_calls, 0);
    spin.start();
    spin.stop(false, true);
}

// Every way a chain can end must end it, promptly, with each thread joined.
TEST(Block, ChainsStopCleanlyInEveryCase)
{
    struct Case
    {
        const char *name;
        int buffers;          // source buffers, -1 until stopped
        int sink_delay_us;    // slow consumer: the producer waits on a full stream
        int sink_throw_after; // consumer fails mid-stream
        bool stop_source;
        // Samples in the last buffer; 0 stands for a full one of 1000.
        uint32_t last_size = 0;
    };
    std::vector<Case> cases = {
        {"end of data", 40, 0, -1, false},
        {"end of data mid-buffer", 40, 0, -1, false, 123},
        {"stop while the producer waits on a full stream", -1, 2000, -1, true},
        {"stop while the consumer waits for data", -1, 0, -1, true},
        {"consumer throws in work", -1, 0, 3, true},
        {"consumer throws, finite source", 100, 0, 1, false},
    };
    for (auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        CountingSource src(c.buffers, 1000);
        src.last_size = c.last_size;
        CopyBlock copy;
        RecordingSink sink;
        sink.delay = std::chrono::microseconds(c.sink_delay_us);
        sink.throw_after = c.sink_throw_after;
        copy.link(&src, 0, 0, 2);
        sink.link(&copy, 0, 0, 2);
        for (Block *b : std::vector<Block *>{&sink, &copy, &src})
            b->start();
        // Let the chain get going (and a failing sink reach its failure) before stopping.
        if (c.sink_throw_after >= 0)
            ASSERT_TRUE(waitFor([&]() { return !sink.get_work_error().empty(); }));
        else
            ASSERT_TRUE(waitFor([&]() { return sink.buffers() >= 2; }));
        ASSERT_TRUE(finishesWithin([&]() {
            if (c.stop_source)
                src.stop(true, false);
            // Joined from the sink upwards, because the sink ends when the terminator has come
            // through copy. After a throw there is no reader left, and the finite source still has
            // most of its 100 buffers to push through links of depth 2, so a stalled producer
            // would be caught here. src may already be stopped by now, and stopping it twice has
            // to do no harm.
            sink.stop();
            copy.stop();
            src.stop();
        }));
        if (c.sink_throw_after >= 0)
        {
            EXPECT_EQ(sink.get_work_error(), "sink broke");
            EXPECT_EQ(sink.terminators, 0);
        }
        else
        {
            EXPECT_EQ(sink.terminators, 1);
            EXPECT_EQ(sink.get_work_error(), "");
            if (c.buffers > 0)
            {
                // With last_size 123, 40 buffers give 39 · 1000 + 123 = 39123 samples; with 0 they
                // give 40000. Sources that run until stopped have no fixed total, so they skip
                // this.
                EXPECT_EQ(sink.got().size(), (size_t)(c.buffers - (c.last_size ? 1 : 0)) * 1000 + c.last_size);
                EXPECT_EQ(sink.sizes.back(), c.last_size ? c.last_size : 1000u);
            }
        }
    }
}

TEST(Block, ConfigurationOfABlockWithoutSettings)
{
    CountingSource src;
    EXPECT_TRUE(src.get_cfg_list().is_null());
    EXPECT_TRUE(src.get_cfg().is_null());
    EXPECT_EQ(src.set_cfg(nlohmann::json()), 0);
    EXPECT_EQ(src.set_cfg(nlohmann::json::object()), 0);
    EXPECT_EQ(src.set_cfg(nlohmann::json{{"gain", 2}}), 3);
    EXPECT_EQ(error_of([&]() { src.get_cfg("gain"); }), "gain");
    EXPECT_EQ(error_of([&]() { src.set_cfg("gain", 1); }), "gain");
}

TEST(Block, WholeConfigurationCombinesCodesInKeyOrder)
{
    class Recorder : public CountingSource
    {
    public:
        std::vector<std::string> order;
        std::map<std::string, int> answers;
        nlohmann::json get_cfg(std::string key) override { return key; }
        int set_cfg(std::string key, nlohmann::json v) override
        {
            order.push_back(key);
            if (answers[key] < 0)
                throw corvane::corvane_exception_t(key, __FILE__, __LINE__);
            if (answers[key] == 99)
                (void)v.get<float>(); // the library's own type error
            return answers[key];
        }
        using Block::set_cfg;
    };
    struct Case
    {
        std::map<std::string, int> answers;
        int code;
    };
    // The highest code wins, not the last: 1 and 2 give 2, although rate answers 0 afterwards. An
    // exception of either kind counts as 3 and does not stop the loop, so order lists all three
    // keys each time.
    for (auto &c : std::vector<Case>{{{{"a", 1}, {"b", 2}}, 2}, {{{"a", -1}, {"b", 0}}, 3}, {{{"a", 0}, {"b", 99}}, 3}, {{{"a", 0}, {"b", 0}}, 0}})
    {
        Recorder r;
        r.answers = c.answers;
        nlohmann::json cfg;
        cfg["rate"] = "x"; // written first, applied last
        cfg["b"] = "x";
        cfg["a"] = "x";
        r.answers["rate"] = 0;
        EXPECT_EQ(r.set_cfg(cfg), c.code);
        EXPECT_EQ(r.order, (std::vector<std::string>{"a", "b", "rate"}));
    }
}

TEST(Block, ConfigurationListHelpersAndComplexJson)
{
    nlohmann::ordered_json list;
    add_param_simple(list, "scale", "float");
    add_param_list(list, "size", "int", {8192, 16384}, "FFT Size");
    EXPECT_EQ(list.dump(), R"({"scale":{"type":"float"},"size":{"type":"int","name":"FFT Size","list":[8192,16384]}})");
    add_param_simple(list, "scale", "int", "Scale"); // updates in place
    EXPECT_EQ(list.begin().key(), "scale");
    EXPECT_EQ(list["scale"].dump(), R"({"type":"int","name":"Scale"})");

    nlohmann::json j = complexVectorToJson({complex_t(1, -2)});
    EXPECT_EQ(j.dump(), R"([{"imag":-2.0,"real":1.0}])");
    auto back = complexVectorFromJson(j);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], complex_t(1, -2));
    EXPECT_THROW(complexVectorFromJson(nlohmann::json::parse(R"([{"real":1}])")), nlohmann::json::exception);
}

TEST(BlockSimple, OutputSizeFollowsInputMaxSize)
{
    struct Case
    {
        uint32_t max_size;
        float ratio;
        uint32_t expect;
    };
    // Results are rounded up: 1001 · 0.1 = 100.1 gives 101. 16777217 is 2^24 + 1, the first whole
    // number a float can't hold. As a float it would become 16777216 and half of it 8388608, one
    // short of the 8388609 needed for 8388608.5.
    for (auto c : std::vector<Case>{{8192, 1, 8192}, {1000, 2, 2000}, {1001, 0.1f, 101}, {0, 1, 0}, {16777217, 1, 16777217}, {16777217, 0.5f, 8388609}})
        EXPECT_EQ(scaledBufferSize(c.max_size, c.ratio), c.expect) << c.max_size << " x " << c.ratio;
    // Above 2^24 single precision alone rounds below the product; the result never does.
    for (uint32_t m : {16777217u, 33554435u, 100000001u, 3000000001u})
        for (float ratio : {1.0f, 0.3f, 1.1f})
        {
            if ((double)m * ratio < 4294967295.0)
            {
                EXPECT_GE((double)scaledBufferSize(m, ratio), (double)m * (double)ratio) << m << " x " << ratio;
            }
        }
    EXPECT_GE(scaledBufferSize(4294967295u, 1.0f), 4294967295u);
    EXPECT_THROW(scaledBufferSize(4000000000u, 2.0f), std::length_error);
}

namespace
{
    // Drops every other buffer, so its output descriptor waits for the next call.
    class EveryOther : public BlockSimple<float, float>
    {
    public:
        int calls = 0;
        std::vector<uint32_t> counts;
        EveryOther() : BlockSimple("every_other_ff", {{"in", FLOAT, nullptr, nullptr}}, {{"out", FLOAT, nullptr, nullptr}}) {}
        uint32_t process(float *in, uint32_t n, float *out) override
        {
            counts.push_back(n);
            if (calls++ % 2)
                return 0;
            std::copy(in, in + n, out);
            return n;
        }
        nlohmann::json get_cfg(std::string key) override { throw corvane::corvane_exception_t(key, __FILE__, __LINE__); }
        int set_cfg(std::string key, nlohmann::json) override { throw corvane::corvane_exception_t(key, __FILE__, __LINE__); }
    };

    // max_size counts samples, not bytes, and must be at least v.size(), since it decides how much
    // room the copy has. The call blocks while the stream has no free descriptor, so for more
    // sends than its depth the block has to be running.
    void sendFloats(DSPStream &s, std::vector<float> v, uint32_t max_size)
    {
        DSPBuffer b = s.alloc(max_size * sizeof(float));
        std::copy(v.begin(), v.end(), b.samples<float>());
        b.type = SAMPLES;
        b.max_size = max_size;
        b.size = v.size();
        s.filled_queue.wait_enqueue(b);
    }
} // namespace

TEST(BlockSimple, EmptyResultSendsNothingAndLosesNoDescriptor)
{
    EveryOther blk;
    RecordingSink sink;
    auto in = blk.get_inputs()[0];
    in.stream = std::make_shared<DSPStream>(2);
    blk.set_input(in, 0);
    sink.link(&blk, 0, 0, 2);
    sink.start();
    blk.start();
    for (int i = 0; i < 40; i++)
        sendFloats(*in.stream, {(float)i, (float)i}, 8192);
    in.stream->send_terminator();
    ASSERT_TRUE(finishesWithin([&]() {
        blk.stop();
        sink.stop();
    }));
    EXPECT_EQ(sink.sizes.size(), 20u);
    EXPECT_EQ(sink.terminators, 1);
    EXPECT_EQ(blk.counts[0], 2u);
    // Depth 2 with a descriptor parked in the block: had one gone missing, 40 buffers could
    // not have passed.
}

TEST(BlockSimple, SilentTerminatorEndsWithoutPassingOn)
{
    CopyBlock blk;
    RecordingSink sink;
    auto in = blk.get_inputs()[0];
    in.stream = std::make_shared<DSPStream>(4);
    blk.set_input(in, 0);
    sink.link(&blk, 0, 0, 4);
    blk.start();
    sendFloats(*in.stream, {1, 2, 3}, 3);
    in.stream->send_terminator(TERMINATOR_NO_PROPAGATE);
    sendFloats(*in.stream, {9}, 1); // after the end: never read
    blk.stop();
    auto out = sink.get_inputs()[0].stream;
    DSPBuffer b, after;
    // try_dequeue is enough because stop() has joined the block, so whatever it sent is already
    // queued. One buffer and nothing after it means that neither the terminator nor the 9 came
    // through.
    ASSERT_TRUE(out->filled_queue.try_dequeue(b));
    EXPECT_EQ(b.size, 3u);
    EXPECT_FALSE(out->filled_queue.try_dequeue(after));
    out->free_queue.try_enqueue(b); // back to the stream, which frees it
}

namespace
{
    class AddPair : public BlockSimpleMulti<float, float, 2, 1>
    {
    public:
        AddPair() : BlockSimpleMulti("add_ff", {{"in_a", FLOAT, nullptr, nullptr}, {"in_b", FLOAT, nullptr, nullptr}}, {{"out", FLOAT, nullptr, nullptr}}) {}
        void process(float **in, uint32_t *in_n, float **out, uint32_t *out_n) override
        {
            // The inputs may carry different counts in one call, and the shorter one sets the
            // result. 0 is a valid count here: unlike BlockSimple, this template still sends the
            // empty buffer.
            out_n[0] = std::min(in_n[0], in_n[1]);
            for (uint32_t i = 0; i < out_n[0]; i++)
                out[0][i] = in[0][i] + in[1][i];
        }
        nlohmann::json get_cfg(std::string key) override { throw corvane::corvane_exception_t(key, __FILE__, __LINE__); }
        int set_cfg(std::string key, nlohmann::json) override { throw corvane::corvane_exception_t(key, __FILE__, __LINE__); }
    };
} // namespace

TEST(BlockSimpleMulti, LockstepInputsEmptyOutputsAndTerminators)
{
    for (auto kind : {TERMINATOR_PROPAGATE, TERMINATOR_NO_PROPAGATE})
    {
        AddPair add;
        auto a = std::make_shared<DSPStream>(4), b = std::make_shared<DSPStream>(4);
        add.set_input({"x", FLOAT, a, nullptr}, 0);
        add.set_input({"x", FLOAT, b, nullptr}, 1);
        auto out = add.get_output(0, 8).stream;
        add.start();
        // The block takes one buffer from each input per call. The pairs are {1, 2} with {10, 20},
        // then {} with {5}, then {7} with the terminator. The last pair ends the block, so the 7
        // does not reach the output.
        sendFloats(*a, {1, 2}, 2);
        sendFloats(*b, {10, 20}, 4);
        sendFloats(*a, {}, 2);
        sendFloats(*b, {5}, 2);
        sendFloats(*a, {7}, 2);
        b->send_terminator(kind); // on the second input
        add.stop();

        DSPBuffer r[3];
        ASSERT_TRUE(out->filled_queue.try_dequeue(r[0]));
        EXPECT_EQ(r[0].size, 2u);
        EXPECT_EQ(r[0].max_size, 4u);
        EXPECT_EQ(r[0].samples<float>()[1], 22);
        ASSERT_TRUE(out->filled_queue.try_dequeue(r[1]));
        EXPECT_EQ(r[1].type, SAMPLES);
        EXPECT_EQ(r[1].size, 0u); // empty result still sent
        bool more = out->filled_queue.try_dequeue(r[2]);
        EXPECT_EQ(more, kind == TERMINATOR_PROPAGATE);
        if (more)
        {
            EXPECT_EQ(r[2].type, TERMINATOR_PROPAGATE);
        }
        for (int i = 0; i < (more ? 3 : 2); i++)
            out->free_queue.try_enqueue(r[i]);
        // Both buffers of the last call went back, the terminator's included.
        EXPECT_EQ(a->free_queue.size_approx(), 4u);
        EXPECT_EQ(b->free_queue.size_approx(), 4u);
    }
}
