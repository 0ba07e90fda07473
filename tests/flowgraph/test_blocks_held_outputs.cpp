// Blocks whose outputs or settings other threads change while they run: a consumer that
// stops giving buffers back holds the block's worker on its output, and a thread changing
// another output, a setting or the routing meanwhile must not wait for that consumer.

#include "dsp/ddc/ddc.h"
#include "dsp/ddc/fft_ddc.h"
#include "dsp/path/selector.h"
#include "dsp/path/splitter.h"
#include "dsp/path/switch.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

using namespace corvane::ndsp;

// Named: compiled together with other test files, whose helpers take names like these.
namespace held_outputs
{
    // `buffers` buffers of `per_buffer` zero samples into `stream` from a thread of its own,
    // then an end marker; each waits while the block is behind.
    template <typename T>
    class Feeder
    {
    public:
        Feeder(std::shared_ptr<DSPStream> s, int buffers, uint32_t per_buffer = 64)
            : stream(std::move(s)), thread([this, buffers, per_buffer] {
                  for (int b = 0; b < buffers; b++)
                  {
                      DSPBuffer buf = stream->alloc(per_buffer * sizeof(T));
                      std::memset(buf.data, 0, per_buffer * sizeof(T));
                      buf.type = SAMPLES;
                      buf.max_size = buf.size = per_buffer;
                      stream->filled_queue.wait_enqueue(buf);
                  }
                  stream->send_terminator();
              })
        {
        }
        ~Feeder() { thread.join(); }

    private:
        std::shared_ptr<DSPStream> stream;
        std::thread thread;
    };

    // Reads `stream` to its end, counting the sample buffers.
    class Reader
    {
    public:
        std::atomic<int> buffers{0};

        explicit Reader(std::shared_ptr<DSPStream> s)
            : thread([this, s] {
                  while (true)
                  {
                      DSPBuffer b;
                      s->filled_queue.wait_dequeue(b);
                      const bool end = b.is_terminator();
                      if (!end)
                          buffers++;
                      s->free_queue.wait_enqueue(b);
                      if (end)
                          return;
                  }
              })
        {
        }
        ~Reader() { join(); }
        // Until the end came.
        void join()
        {
            if (thread.joinable())
                thread.join();
        }

    private:
        std::thread thread;
    };

    bool full(DSPStream &s) { return s.filled_queue.size_approx() == (size_t)s.depth(); }

    // The block's worker waits on `held`: every buffer of it handed on and none given back,
    // and the input backed up behind the block (what the block took and what waits for it
    // hold every buffer of the input).
    bool workerHeldBy(DSPStream &held, DSPStream &input)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(full(held) && input.free_queue.size_approx() == 0))
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Whether `op`, run on a thread of its own, returns within 10 s. One that does not is let
    // go by closing the held output's reader side (the block then recycles its buffers)
    // before this returns: a regression fails the test instead of hanging it.
    bool returnsWhileHeld(const std::function<void()> &op, DSPStream &held)
    {
        auto call = std::async(std::launch::async, op);
        if (call.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
            return true;
        held.reader_close();
        call.wait();
        return false;
    }

    std::shared_ptr<DSPStream> connectInput(Block &block)
    {
        auto in = std::make_shared<DSPStream>(4);
        BlockIO io = block.get_inputs()[0];
        io.stream = in;
        block.set_input(io, 0);
        return in;
    }
} // namespace held_outputs

TEST(HeldOutputs, SplitterOutputsComeAndGoWhileAnotherConsumerHoldsTheBlock)
{
    SplitterBlock<float> split;
    auto in = held_outputs::connectInput(split);
    auto held = split.add_output("held", true).stream;
    auto other = split.add_output("other", true).stream;
    split.start();
    {
        held_outputs::Reader other_reader(other);
        held_outputs::Feeder<float> feed(in, 64);
        ASSERT_TRUE(held_outputs::workerHeldBy(*held, *in));

        EXPECT_TRUE(held_outputs::returnsWhileHeld(
            [&] {
                split.add_output("new", true);
                (void)split.get_output_by_id("new");
                split.del_output("new", false);
            },
            *held));
        EXPECT_TRUE(held_outputs::returnsWhileHeld([&] { split.del_output("other", true); }, *held)) << "its consumer ends on the marker";
        // The held output itself is let go of at once, and gets nothing more.
        EXPECT_TRUE(held_outputs::returnsWhileHeld([&] { split.del_output("held", false); }, *held));
    }
    split.stop(); // once the rest of the input has flowed past, to its end
    EXPECT_EQ(held->filled_queue.size_approx(), (size_t)held->depth());
}

TEST(HeldOutputs, DownConvertersChangeSettingsAndOutputsWhileAConsumerHoldsThem)
{
    {
        SCOPED_TRACE("DDC");
        DDC_Block ddc;
        auto in = held_outputs::connectInput(ddc);
        ddc.set_cfg("noutputs", 2);
        auto held = ddc.get_outputs()[0].stream, other = ddc.get_outputs()[1].stream;
        ddc.start();
        {
            held_outputs::Reader other_reader(other);
            held_outputs::Feeder<complex_t> feed(in, 64);
            ASSERT_TRUE(held_outputs::workerHeldBy(*held, *in));
            EXPECT_TRUE(held_outputs::returnsWhileHeld(
                [&] {
                    ddc.set_cfg("output_1_freq", 100.01e6);
                    ddc.set_cfg("output_1_dec", 2);
                    ddc.set_cfg("frequency", 100e6);
                    (void)ddc.get_cfg("output_0_bw");
                },
                *held));
            held->reader_close(); // the consumer goes: the block runs on to the end
        }
        ddc.stop();
    }
    {
        SCOPED_TRACE("FFT DDC");
        FFTDDCBlock ddc;
        auto in = held_outputs::connectInput(ddc);
        auto held = ddc.add_output("held", 0, 0, 0, true).stream;
        auto other = ddc.add_output("other", 0, 0, 0, true).stream;
        ddc.start();
        {
            held_outputs::Reader other_reader(other);
            held_outputs::Feeder<complex_t> feed(in, 64);
            ASSERT_TRUE(held_outputs::workerHeldBy(*held, *in));
            EXPECT_TRUE(held_outputs::returnsWhileHeld(
                [&] {
                    ddc.add_output("new", 100e6, 50e3, 4, true);
                    EXPECT_EQ(ddc.remove_output("new"), 1);
                    ddc.set_cfg("output_0_dec", 1);
                    EXPECT_EQ(ddc.remove_output("other"), 1); // its consumer ends on the marker
                },
                *held));
            held->reader_close();
        }
        ddc.stop();
    }
}

// Switched away from an output whose consumer holds the buffer waiting for it, the switch
// returns and the buffers go to the newly active output.
TEST(HeldOutputs, SwitchTurnsAwayFromAHeldOutput)
{
    SwitchBlock<float> sw;
    auto in = held_outputs::connectInput(sw);
    sw.set_cfg("noutputs", 2);
    sw.set_cfg("active_id", 0);
    auto held = sw.get_outputs()[0].stream, other = sw.get_outputs()[1].stream;
    sw.start();
    held_outputs::Reader other_reader(other);
    {
        held_outputs::Feeder<float> feed(in, 64);
        ASSERT_TRUE(held_outputs::workerHeldBy(*held, *in));
        EXPECT_EQ(other_reader.buffers.load(), 0);
        EXPECT_TRUE(held_outputs::returnsWhileHeld([&] { sw.set_cfg("active_id", 1); }, *held));
        // The buffer that was waiting comes through the newly active output, without the
        // held output's reader doing anything.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (other_reader.buffers == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GT(other_reader.buffers.load(), 0);
        held->reader_close(); // for the end marker every output gets
    }
    sw.stop();
    other_reader.join();
    // The buffer that was waiting and every one after it.
    EXPECT_EQ(other_reader.buffers.load(), 64 - held->depth());
}

TEST(HeldOutputs, SelectorSwitchesInputsWhileItsConsumerHoldsIt)
{
    SelectorBlock<float> sel;
    sel.set_cfg("ninputs", 2);
    auto in1 = sel.get_inputs()[0].stream, in2 = sel.get_inputs()[1].stream;
    auto held = sel.get_output(0, 4).stream;
    sel.start();
    {
        held_outputs::Feeder<float> feed(in1, 64);
        ASSERT_TRUE(held_outputs::workerHeldBy(*held, *in1));
        EXPECT_TRUE(held_outputs::returnsWhileHeld([&] { sel.set_cfg("active_id", 1); }, *held));
        held->reader_close();
    }
    in2->send_terminator();
    sel.stop();
}
