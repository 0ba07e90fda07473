// The fan-out block: numbered outputs, named outputs added and removed while samples flow.

#include "support/error_text.h"
#include "blocks_fixture.h"

#include "dsp/path/splitter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>

using namespace corvane::ndsp;
using namespace flowgraph_test;

using test_support::error_of;

namespace
{
    // The names come back in port order, so comparing the result checks the order of the outputs
    // as well as which ones exist.
    std::vector<std::string> names(Block &b)
    {
        std::vector<std::string> out;
        for (auto &o : b.get_outputs())
            out.push_back(o.name);
        return out;
    }
} // namespace

// The block id does not tell every sample type apart: float and short both give "splitter_ff". The
// type of the input port is what separates them.
TEST(Splitter, IdsAndPortTypesPerInstance)
{
    EXPECT_EQ(SplitterBlock<complex_t>().block_id, "splitter_cc");
    EXPECT_EQ(SplitterBlock<float>().block_id, "splitter_ff");
    EXPECT_EQ(SplitterBlock<short>().block_id, "splitter_ff");
    EXPECT_EQ(SplitterBlock<signed char>().get_inputs()[0].type, INT8);
    EXPECT_EQ(SplitterBlock<unsigned char>().get_inputs()[0].type, UINT8);
    EXPECT_EQ(SplitterBlock<short>().get_inputs()[0].type, INT16);
}

TEST(Splitter, OutputCountRebuildsNumberedOutputs)
{
    SplitterBlock<float> s;
    EXPECT_EQ(s.set_cfg("noutputs", 3), 2);
    EXPECT_EQ(names(s), (std::vector<std::string>{"out1", "out2", "out3"}));
    // A numbered output has the bare number as its id and "out" plus the number as its name.
    // Lookup goes by id alone, so the name "out2" throws.
    EXPECT_EQ(s.get_output_by_id("2").name, "out2");
    EXPECT_EQ(error_of([&]() { s.get_output_by_id("out2"); }), "Couldn't find splitter output with id out2");

    auto stream_before = s.get_outputs()[0].stream;
    // 3.9 is cut down to 3, which equals the current count. The stream pointer must survive this,
    // because a consumer already attached holds that same stream.
    EXPECT_EQ(s.set_cfg("noutputs", 3.9), 2); // same count: nothing rebuilt
    EXPECT_EQ(s.get_outputs()[0].stream, stream_before);

    s.add_output("extra", true);
    // The JSON value true converts to the count 1, so only "out1" remains.
    EXPECT_EQ(s.set_cfg("noutputs", true), 2); // a different count drops named outputs too
    EXPECT_EQ(names(s), (std::vector<std::string>{"out1"}));

    // A negative count ends up as 0 rather than wrapping to a huge unsigned number, and get_cfg
    // reports the corrected value.
    EXPECT_EQ(s.set_cfg("noutputs", -5), 2);
    EXPECT_TRUE(s.get_outputs().empty());
    EXPECT_EQ(s.get_cfg("noutputs"), 0);

    EXPECT_EQ(s.set_cfg(nlohmann::json{{"noutputs", 2}}), 2);
    try
    {
        s.set_cfg("noutputs", "4");
        FAIL();
    }
    catch (nlohmann::json::type_error &e)
    {
        EXPECT_EQ(e.id, 302);
        EXPECT_TRUE(std::string(e.what()).ends_with("type must be number, but is string"));
    }
    // The refused string must leave the block as it was, with the two outputs set just before.
    EXPECT_EQ(s.get_outputs().size(), 2u);
    EXPECT_EQ(error_of([&]() { s.set_cfg("gain", 1); }), "gain");
    EXPECT_EQ(error_of([&]() { s.get_cfg("gain"); }), "gain");
    // A count from a damaged file cannot make millions of streams.
    EXPECT_NE(error_of([&]() { s.set_cfg("noutputs", 2e9); }), "");
    // The oversized count is refused before the existing outputs are touched.
    EXPECT_EQ(s.get_outputs().size(), 2u);
}

// Names need not be unique. Adding "tmp" twice gives two outputs, lookup finds the first of them,
// and one del_output call removes both. Deleting an unknown name changes nothing.
TEST(Splitter, NamedOutputs)
{
    SplitterBlock<complex_t> s;
    s.add_output("main", true);
    s.add_output("tmp", false);
    s.add_output("tmp", true);
    EXPECT_EQ(s.get_output_by_id("tmp").port_data, s.get_outputs()[1].port_data);
    // Keep the stream itself, because the port that holds it is gone after del_output and the
    // terminator can then be read only through this pointer.
    auto tmp_stream = s.get_outputs()[1].stream;
    s.del_output("nothing", true);
    EXPECT_EQ(s.get_outputs().size(), 3u);
    s.del_output("tmp", true);
    EXPECT_EQ(names(s), (std::vector<std::string>{"main"}));
    DSPBuffer b;
    // The first "tmp" was added with false, yet it gets a terminator: on removal the flag given to
    // del_output decides.
    ASSERT_TRUE(tmp_stream->filled_queue.try_dequeue(b));
    EXPECT_EQ(b.type, TERMINATOR_PROPAGATE);
    tmp_stream->free_queue.try_enqueue(b);
}

// The source counts upwards, so each received sample must equal its index. 30 buffers of 777 make
// 23310 values, all small enough for a float to hold exactly, which makes the equality check
// valid.
TEST(Splitter, CopiesEveryBufferToEveryOutputByteExact)
{
    CountingSource src(30, 777);
    SplitterBlock<float> split;
    split.set_cfg("noutputs", 2);
    split.link(&src, 0, 0, 4);
    std::vector<std::unique_ptr<RecordingSink>> sinks;
    for (int i = 0; i < 2; i++)
    {
        sinks.push_back(std::make_unique<RecordingSink>());
        sinks.back()->link(&split, i, 0, 16);
        sinks.back()->start();
    }
    split.start();
    // A new count replaces the output streams, so the setting is locked while the block runs and
    // released again after stop.
    EXPECT_EQ(split.get_cfg_list()["noutputs"]["disable"], true);
    src.start();
    ASSERT_TRUE(finishesWithin([&]() {
        src.stop();
        split.stop();
        for (auto &s : sinks)
            s->stop();
    }));
    EXPECT_EQ(split.get_cfg_list()["noutputs"]["disable"], false);
    for (auto &s : sinks)
    {
        auto got = s->got();
        ASSERT_EQ(got.size(), 30u * 777);
        for (size_t i = 0; i < got.size(); i++)
            ASSERT_EQ(got[i], (float)i);
        EXPECT_EQ(s->terminators, 1);
    }
}

// Buffers already waiting at the input are copied out in one round and handed on together
// where the output has free descriptors; an output of depth 1 never has a second one, so
// its copies go one by one, and a slow consumer keeps the round waiting. Every output still
// gets every buffer once, in order, then the end.
TEST(Splitter, WaitingBuffersReachEveryOutputInOrder)
{
    SplitterBlock<float> split;
    // The input is filled before any thread reads it. Twelve buffers and a terminator need 13
    // places, so with a smaller depth, such as 8, the waiting enqueue would block forever.
    auto in = std::make_shared<DSPStream>(16);
    split.set_input({"in", FLOAT, in, nullptr}, 0);
    split.set_cfg("noutputs", 3);
    const uint32_t per_buffer = 100;
    const int waiting = 12;
    float next = 0;
    for (int b = 0; b < waiting; b++)
    {
        DSPBuffer buf = in->alloc(per_buffer * sizeof(float));
        for (uint32_t i = 0; i < per_buffer; i++)
            buf.samples<float>()[i] = next++;
        buf.type = SAMPLES;
        buf.max_size = per_buffer;
        buf.size = b == 5 ? 0 : per_buffer; // an empty one among them
        // Buffer 5 holds 500 to 599 but is sent with size 0, and the counter steps back so that
        // buffer 6 carries 500 to 599 again. Copying by max_size instead of size would therefore
        // show up as repeated values.
        if (b == 5)
            next -= per_buffer;
        in->filled_queue.wait_enqueue(buf);
    }
    in->send_terminator();

    std::vector<std::unique_ptr<RecordingSink>> sinks;
    const int depths[] = {1, 16, 2};
    for (int i = 0; i < 3; i++)
    {
        sinks.push_back(std::make_unique<RecordingSink>());
        if (i == 2)
            sinks.back()->delay = std::chrono::microseconds(200);
        sinks.back()->link(&split, i, 0, depths[i]);
        sinks.back()->start();
    }
    split.start();
    // No source block is involved here. The terminator queued behind the waiting buffers is what
    // lets the splitter finish.
    ASSERT_TRUE(finishesWithin([&]() {
        split.stop();
        for (auto &s : sinks)
            s->stop();
    }));
    for (int i = 0; i < 3; i++)
    {
        auto got = sinks[i]->got();
        // Eleven filled buffers of 100 give 1100 samples, while the sizes list below must hold 12
        // entries because the empty buffer is passed on too.
        ASSERT_EQ(got.size(), (size_t)(waiting - 1) * per_buffer) << "output " << i;
        for (size_t k = 0; k < got.size(); k++)
            ASSERT_EQ(got[k], (float)k) << "output " << i;
        EXPECT_EQ(sinks[i]->sizes.size(), (size_t)waiting) << "output " << i;
        EXPECT_EQ(sinks[i]->terminators, 1) << "output " << i;
    }
}

TEST(Splitter, EdgeBuffersAndTerminatorKinds)
{
    for (auto kind : {TERMINATOR_PROPAGATE, TERMINATOR_NO_PROPAGATE})
    {
        SplitterBlock<short> s;
        auto in = std::make_shared<DSPStream>(4);
        s.set_input({"in", INT16, in, nullptr}, 0);
        s.add_output("fwd", true);
        s.add_output("quiet", false);
        // Both streams are fetched before the start so that their queues can be inspected
        // directly, without sinks.
        auto fwd = s.get_output_by_id("fwd").stream, quiet = s.get_output_by_id("quiet").stream;
        s.start();
        DSPBuffer b = in->alloc(10 * sizeof(short));
        b.type = SAMPLES;
        b.max_size = 10;
        b.size = 0;
        in->filled_queue.wait_enqueue(b);
        in->send_terminator(kind);
        // Once stop returns, the splitter has worked through the terminator. The checks below can
        // then use try_dequeue, and an empty queue really means that nothing was sent.
        s.stop();
        for (auto &st : {fwd, quiet})
        {
            DSPBuffer r;
            ASSERT_TRUE(st->filled_queue.try_dequeue(r));
            EXPECT_EQ(r.type, SAMPLES);
            EXPECT_EQ(r.size, 0u);
            EXPECT_EQ(r.max_size, 10u);
            // The copy needs room for max_size samples, here 20 bytes, even though none were
            // filled in.
            EXPECT_GE(r.capacity, 10 * sizeof(short));
            st->free_queue.try_enqueue(r);
        }
        DSPBuffer r;
        // Only an output added with true passes on the terminator, and only of the propagating
        // kind. The "quiet" output gets none in either round.
        EXPECT_EQ(fwd->filled_queue.try_dequeue(r), kind == TERMINATOR_PROPAGATE);
        if (kind == TERMINATOR_PROPAGATE)
            fwd->free_queue.try_enqueue(r);
        EXPECT_FALSE(quiet->filled_queue.try_dequeue(r));
    }

    // Without outputs the input is simply consumed.
    SplitterBlock<float> none;
    CountingSource src(10, 64);
    // With depth 2 and ten buffers to send, the source can finish only if the splitter keeps
    // returning buffers.
    none.link(&src, 0, 0, 2);
    none.start();
    src.start();
    ASSERT_TRUE(finishesWithin([&]() {
        src.stop();
        none.stop();
    }));
}

TEST(Splitter, OutputsComeAndGoWhileSamplesFlow)
{
    CountingSource src(-1, 128);
    SplitterBlock<float> split;
    split.link(&src, 0, 0, 4);
    RecordingSink main_sink, tmp_sink;
    // add_output returns the new port, and handing it to set_input attaches the sink straight to
    // that stream, with no call to link.
    main_sink.set_input(split.add_output("main", true), 0);
    main_sink.start();
    split.start();
    src.start();
    // Waiting for the first buffer makes sure that "tmp" is added in the middle of the stream and
    // not before it starts.
    ASSERT_TRUE(waitFor([&]() { return main_sink.buffers() > 0; }));
    tmp_sink.set_input(split.add_output("tmp", true), 0);
    tmp_sink.start();
    ASSERT_TRUE(waitFor([&]() { return tmp_sink.buffers() > 2; }));
    split.del_output("tmp", true); // consumer still runs, stopped afterwards
    // The "tmp" sink can stop first because its terminator came from del_output. The main sink
    // stops last, as its end arrives through the source and the splitter.
    ASSERT_TRUE(finishesWithin([&]() {
        tmp_sink.stop();
        src.stop(true, false);
        split.stop();
        main_sink.stop();
    }));
    // The later end of the stream must not reach the removed output a second time.
    EXPECT_EQ(tmp_sink.terminators, 1);
    auto got = tmp_sink.got();
    ASSERT_FALSE(got.empty());
    // The first value depends on when the output was added, so only the step of one between
    // neighbours is checked.
    for (size_t i = 1; i < got.size(); i++)
        ASSERT_EQ(got[i], got[i - 1] + 1); // a contiguous stretch of the stream
    auto all = main_sink.got();
    // The main output was there from the start, so it must count from 0 with no gap where "tmp"
    // came and went.
    for (size_t i = 0; i < all.size(); i++)
        ASSERT_EQ(all[i], (float)i);
}
