// Stream and VFO splitters: copies, shifted copies, switching, order and resets.

#include "common/dsp/splitter/splitter.h"
#include "common/dsp/splitter/vfo_splitter.h"

#include "support/timing.h"

#include <atomic>
#include <cmath>
#include <complex>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace dsp;

namespace
{
    void send(stream<complex_t> &s, const std::vector<complex_t> &x)
    {
        std::copy(x.begin(), x.end(), s.writeBuffer);
        s.commit((int)x.size());
    }

    std::vector<complex_t> receive(stream<complex_t> &s)
    {
        int n = s.read();
        std::vector<complex_t> v;
        if (n > 0)
            v.assign(s.readBuffer, s.readBuffer + n);
        s.flush();
        return v;
    }

    std::vector<complex_t> ramp(int n, int start = 0)
    {
        std::vector<complex_t> x(n);
        for (int i = 0; i < n; i++)
            x[i] = complex_t((float)(start + i), (float)-(start + i) * 0.5f);
        return x;
    }
} // namespace

TEST(Splitter, CopiesAndVfosReceiveEveryBuffer)
{
    auto input = std::make_shared<stream<complex_t>>();
    auto split = std::make_shared<SplitterBlock>(input);
    split->add_output("record");
    split->add_output("fft");
    split->add_vfo("up", 1000, 250);
    split->add_vfo("same", 1000, 0);
    ASSERT_TRUE(split->get_output("fft"));
    EXPECT_FALSE(split->get_output("nothing"));
    EXPECT_FALSE(split->get_vfo_output("nothing"));
    split->set_enabled("fft", true);
    split->set_enabled("record", true);
    split->set_vfo_enabled("up", true);
    split->set_vfo_enabled("same", true);
    split->set_enabled("nothing", true); // ignored
    split->start();

    std::vector<complex_t> vfo_out;
    for (int b = 0; b < 3; b++)
    {
        auto x = ramp(7 + b, b * 100);
        send(*input, x);
        EXPECT_EQ(receive(*split->output_stream), x);
        EXPECT_EQ(receive(*split->get_output("fft")), x);
        EXPECT_EQ(receive(*split->get_output("record")), x);
        EXPECT_EQ(receive(*split->get_vfo_output("same")), x);
        auto up = receive(*split->get_vfo_output("up"));
        ASSERT_EQ(up.size(), x.size());
        // Continuing rotation by a quarter turn per sample across the buffers.
        for (size_t i = 0; i < x.size(); i++)
        {
            std::complex<double> ref = std::complex<double>(x[i].real, x[i].imag) * std::polar(1.0, M_PI / 2 * (double)(vfo_out.size() + i));
            EXPECT_NEAR(up[i].real, ref.real(), 1e-3 * (1 + std::abs(ref)));
            EXPECT_NEAR(up[i].imag, ref.imag(), 1e-3 * (1 + std::abs(ref)));
        }
        vfo_out.insert(vfo_out.end(), up.begin(), up.end());
    }

    // A reset output is off and has a new stream.
    auto old = split->get_output("fft");
    split->reset_output("fft");
    EXPECT_NE(split->get_output("fft"), old);
    send(*input, ramp(4));
    receive(*split->output_stream);
    receive(*split->get_output("record"));
    receive(*split->get_vfo_output("up"));
    receive(*split->get_vfo_output("same"));
    EXPECT_TRUE(split->get_output("fft")->readyQueue.empty());

    // Only the main output sees the end of the input.
    input->stopWriter();
    EXPECT_EQ(split->output_stream->read(), -1);
    split->stop();
    EXPECT_TRUE(split->get_output("record")->readyQueue.empty());
}

TEST(Splitter, DisabledOutputsAndEmptyBuffersCostNothing)
{
    auto input = std::make_shared<stream<complex_t>>();
    auto split = std::make_shared<SplitterBlock>(input);
    split->add_output("b");
    split->set_main_enabled(false);
    split->start();
    for (int i = 0; i < 10; i++) // more than the four buffers of a stream: nobody waits
        send(*input, ramp(5));
    input->commit(0);
    // Switch "b" on once the splitter has handed back every buffer sent so far.
    for (bool drained = false; !drained; std::this_thread::yield())
    {
        std::lock_guard<std::mutex> lock(input->mutex);
        drained = input->readyQueue.empty() && !input->readerHolding;
    }
    split->set_enabled("b", true);
    send(*input, ramp(3));
    EXPECT_EQ(receive(*split->get_output("b")).size(), 3u);
    input->stopWriter();
    split->stop();
    EXPECT_TRUE(split->output_stream->readyQueue.empty());
}

TEST(VFOSplitter, EachVfoShiftsOnItsOwnThread)
{
    auto input = std::make_shared<stream<complex_t>>();
    auto split = std::make_shared<VFOSplitterBlock>(input);
    split->add_vfo("a", 1000, 250);
    split->add_vfo("b", 1000, -250);
    split->set_vfo_enabled("a", true);
    split->set_vfo_enabled("b", true);
    split->start();
    auto x = ramp(9, 1);
    send(*input, x);
    EXPECT_EQ(receive(*split->output_stream), x);
    auto a = receive(*split->get_vfo_output("a"));
    auto b = receive(*split->get_vfo_output("b"));
    ASSERT_EQ(a.size(), 9u);
    ASSERT_EQ(b.size(), 9u);
    // Sample 1 turned by +90° and by −90°.
    EXPECT_NEAR(a[1].real, -x[1].imag, 1e-4);
    EXPECT_NEAR(b[1].real, x[1].imag, 1e-4);

    // A reset VFO gets a shifter on its new stream: switched on again it keeps flowing
    // instead of stalling the splitter after four buffers.
    auto old_out = split->get_vfo_output("a");
    split->reset_vfo("a");
    EXPECT_EQ(old_out->read(), -1); // the old consumer sees the end
    auto fresh = split->get_vfo_output("a");
    EXPECT_NE(fresh, old_out);
    split->set_vfo_enabled("a", true);
    for (int i = 0; i < 8; i++)
    {
        send(*input, ramp(4));
        EXPECT_EQ(receive(*split->output_stream).size(), 4u);
        EXPECT_EQ(receive(*fresh).size(), 4u);
        EXPECT_EQ(receive(*split->get_vfo_output("b")).size(), 4u);
    }

    // Deleting a VFO ends its consumer's stream.
    auto b_out = split->get_vfo_output("b");
    split->del_vfo("b");
    EXPECT_EQ(b_out->read(), -1);
    EXPECT_FALSE(split->get_vfo_output("b"));
    input->stopWriter();
    split->stop();
    split->del_vfo("a");
}

TEST(Splitter, VfoWithoutARateIsRefused)
{
    SplitterBlock split(nullptr);
    EXPECT_THROW(split.add_vfo("x", 0, 100), std::invalid_argument);
    EXPECT_FALSE(split.get_vfo_output("x"));
}

// A consumer that stops reading holds its output's commit, and with it the splitter's
// worker. Another thread switching, adding or removing outputs meanwhile must not wait for
// that reader, however long it takes: a live run whose pipeline refused to start has a main
// output nobody will ever read, and its stop switches the spectrum output off.
namespace
{
    using std::chrono::seconds;

    // Sends `buffers` buffers into `input` from a thread of its own (each commit waits while
    // the splitter is behind); ends the input when it goes.
    class Feeder
    {
    public:
        Feeder(std::shared_ptr<stream<complex_t>> in, int buffers)
            : input(std::move(in)), thread([this, buffers] {
                  for (int b = 0; b < buffers; b++)
                      send(*input, ramp(16, 16 * b));
              })
        {
        }
        ~Feeder()
        {
            input->stopWriter();
            finish();
        }
        // Until every buffer was sent.
        void finish()
        {
            if (thread.joinable())
                thread.join();
        }

    private:
        std::shared_ptr<stream<complex_t>> input;
        std::thread thread;
    };

    size_t queued(stream<complex_t> &s)
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        return s.readyQueue.size();
    }

    // All four buffers of `s` committed and none read: the writer's commit of the last one
    // now waits for the reader.
    bool writerWaitsOn(stream<complex_t> &s)
    {
        return test_support::waitUntil([&] { return queued(s) == stream<complex_t>::BUFFER_COUNT; });
    }

    // Whether `op`, run on a thread of its own, returns within 10 s. One that does not is let
    // go by `release` (which must free the splitter) before this returns: a regression fails
    // the test instead of hanging it.
    bool returnsWhileHeld(const std::function<void()> &op, const std::function<void()> &release)
    {
        auto call = std::async(std::launch::async, op);
        if (call.wait_for(seconds(10)) == std::future_status::ready)
            return true;
        release();
        call.wait();
        return false;
    }

    // Until the splitter has taken and handed back every buffer sent to `input`.
    bool inputTaken(stream<complex_t> &input)
    {
        return test_support::waitUntil([&] {
            std::lock_guard<std::mutex> lock(input.mutex);
            return input.readyQueue.empty() && !input.readerHolding;
        });
    }
} // namespace

TEST(Splitter, SwitchingNeverWaitsOnTheReaderOfAnotherOutput)
{
    struct Case
    {
        std::string name;
        std::function<void(SplitterBlock &)> op;
    };
    const std::vector<Case> cases = {
        {"switch a copy off", [](SplitterBlock &s) { s.set_enabled("fft", false); }},
        {"switch a copy on", [](SplitterBlock &s) { s.set_enabled("fft", true); }},
        {"add and fetch a copy", [](SplitterBlock &s) { s.add_output("new"), (void)s.get_output("new"); }},
        {"reset a copy", [](SplitterBlock &s) { s.reset_output("fft"); }},
        {"delete a copy", [](SplitterBlock &s) { s.del_output("fft"); }},
        {"add, switch and delete a VFO", [](SplitterBlock &s) {
             s.add_vfo("v", 1000, 100);
             s.set_vfo_enabled("v", true);
             s.set_vfo_enabled("v", false);
             s.reset_vfo("v");
             s.del_vfo("v");
         }},
        {"switch the main output on", [](SplitterBlock &s) { s.set_main_enabled(true); }},
        {"stop", [](SplitterBlock &s) { s.stop(); }},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        auto input = std::make_shared<stream<complex_t>>();
        auto split = std::make_shared<SplitterBlock>(input);
        split->add_output("fft");
        split->set_enabled("fft", true);
        auto fft = split->get_output("fft");
        split->start();
        Feeder feeder(input, 12);
        // The spectrum keeps reading; the main output's reader never started.
        std::atomic<bool> reading{true};
        std::thread spectrum([&] {
            while (reading && fft->read() >= 0)
                fft->flush();
        });
        ASSERT_TRUE(writerWaitsOn(*split->output_stream));

        const bool returned = returnsWhileHeld([&] { c.op(*split); }, [&] { split->output_stream->stopWriter(); });
        EXPECT_TRUE(returned);
        split->stop(); // releases the main output's commit
        reading = false;
        fft->stopWriter();
        spectrum.join();
        if (!returned)
            return; // each further case would wait as long
    }
}

// The output whose reader is gone is itself let go of at once by deleting or resetting it,
// and its stream ends: the old reader still gets what was committed, then the end.
TEST(Splitter, AnOutputWhoseReaderIsGoneIsDeletedOrResetAtOnce)
{
    for (bool vfo : {false, true})
        for (bool reset : {false, true})
        {
            SCOPED_TRACE(std::string(vfo ? "VFO " : "copy ") + (reset ? "reset" : "deleted"));
            auto input = std::make_shared<stream<complex_t>>();
            auto split = std::make_shared<SplitterBlock>(input);
            split->set_main_enabled(false);
            if (vfo)
            {
                split->add_vfo("x", 1000, 250);
                split->set_vfo_enabled("x", true);
            }
            else
            {
                split->add_output("x");
                split->set_enabled("x", true);
            }
            auto held = vfo ? split->get_vfo_output("x") : split->get_output("x");
            split->start();
            Feeder feeder(input, 12);
            ASSERT_TRUE(writerWaitsOn(*held));

            auto drop = [&] {
                if (vfo)
                    reset ? split->reset_vfo("x") : split->del_vfo("x");
                else
                    reset ? split->reset_output("x") : split->del_output("x");
            };
            const bool returned = returnsWhileHeld(drop, [&] { held->stopWriter(); });
            ASSERT_TRUE(returned); // each further case would wait as long
            for (int b = 0; b < stream<complex_t>::BUFFER_COUNT; b++)
                EXPECT_EQ(receive(*held).size(), 16u) << "buffer " << b;
            EXPECT_EQ(held->read(), -1);

            auto now = vfo ? split->get_vfo_output("x") : split->get_output("x");
            if (reset)
            {
                ASSERT_TRUE(now);
                EXPECT_NE(now, held);
            }
            else
                EXPECT_FALSE(now);
            feeder.finish(); // the rest of the input flows past
            ASSERT_TRUE(inputTaken(*input));
            if (reset)
                EXPECT_EQ(queued(*now), 0u) << "a reset output starts switched off";
            split->stop();
        }
}

// Switching an output off waits for a commit into that output under way, its reader taking a
// buffer, and from its return on nothing more is committed there: its reader may stop.
TEST(Splitter, SwitchedOffAnOutputGetsNothingMore)
{
    auto input = std::make_shared<stream<complex_t>>();
    auto split = std::make_shared<SplitterBlock>(input);
    split->set_main_enabled(false);
    split->add_output("x");
    split->set_enabled("x", true);
    auto x = split->get_output("x");
    split->start();
    size_t left = 0;
    {
        Feeder feeder(input, 12);
        ASSERT_TRUE(writerWaitsOn(*x));
        auto off = std::async(std::launch::async, [&] { split->set_enabled("x", false); });
        // The switch returns once the commit under way ends, its reader taking a buffer.
        const auto deadline = std::chrono::steady_clock::now() + seconds(10);
        while (off.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready && std::chrono::steady_clock::now() < deadline)
            if (queued(*x) > 0)
                EXPECT_EQ(receive(*x).size(), 16u);
        ASSERT_EQ(off.wait_for(seconds(0)), std::future_status::ready);
        left = queued(*x);
        feeder.finish();
        ASSERT_TRUE(inputTaken(*input));
    }
    // What was committed before the switch returned, nothing after it.
    EXPECT_EQ(queued(*x), left);
    split->stop();
}

// Outputs are served main first, then copies in name order, then VFOs in name order: with
// nobody reading, the output after the one whose commit waits has one buffer fewer.
TEST(Splitter, OutputsAreServedMainFirstThenCopiesThenVfosByName)
{
    struct Case
    {
        std::string name;
        std::function<void(SplitterBlock &)> setup;
        std::function<std::shared_ptr<stream<complex_t>>(SplitterBlock &)> waits, next;
    };
    auto copy = [](const char *n) { return [n](SplitterBlock &s) { return s.get_output(n); }; };
    auto vfo = [](const char *n) { return [n](SplitterBlock &s) { return s.get_vfo_output(n); }; };
    const std::vector<Case> cases = {
        {"main before copies", [](SplitterBlock &s) { s.add_output("a"), s.set_enabled("a", true); },
         [](SplitterBlock &s) { return s.output_stream; }, copy("a")},
        {"copies by name", [](SplitterBlock &s) {
             s.set_main_enabled(false);
             s.add_output("b"), s.add_output("a");
             s.set_enabled("b", true), s.set_enabled("a", true);
         },
         copy("a"), copy("b")},
        {"copies before VFOs", [](SplitterBlock &s) {
             s.set_main_enabled(false);
             s.add_vfo("a", 1000, 100), s.add_output("z");
             s.set_vfo_enabled("a", true), s.set_enabled("z", true);
         },
         copy("z"), vfo("a")},
        {"VFOs by name", [](SplitterBlock &s) {
             s.set_main_enabled(false);
             s.add_vfo("b", 1000, 0), s.add_vfo("a", 1000, 100);
             s.set_vfo_enabled("b", true), s.set_vfo_enabled("a", true);
         },
         vfo("a"), vfo("b")},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        auto input = std::make_shared<stream<complex_t>>();
        auto split = std::make_shared<SplitterBlock>(input);
        c.setup(*split);
        auto waits = c.waits(*split), next = c.next(*split);
        split->start();
        Feeder feeder(input, 12);
        ASSERT_TRUE(writerWaitsOn(*waits));
        EXPECT_EQ(queued(*next), (size_t)stream<complex_t>::BUFFER_COUNT - 1);
        waits->stopWriter(); // lets the splitter go on to its end
        next->stopWriter();
        split->stop();
    }
}

TEST(VFOSplitter, SwitchingNeverWaitsOnTheReaderOfAnotherVfo)
{
    struct Case
    {
        std::string name;
        std::function<void(VFOSplitterBlock &)> op;
    };
    const std::vector<Case> cases = {
        {"switch another VFO off", [](VFOSplitterBlock &s) { s.set_vfo_enabled("b", false); }},
        {"add, reset and delete another VFO", [](VFOSplitterBlock &s) {
             s.add_vfo("c", 1000, 10);
             s.set_vfo_enabled("c", true);
             s.reset_vfo("c");
             s.del_vfo("c");
         }},
        {"delete the VFO whose reader is gone", [](VFOSplitterBlock &s) { s.del_vfo("a"); }},
        {"reset the VFO whose reader is gone", [](VFOSplitterBlock &s) { s.reset_vfo("a"); }},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        auto input = std::make_shared<stream<complex_t>>();
        auto split = std::make_shared<VFOSplitterBlock>(input);
        split->set_main_enabled(false);
        split->add_vfo("a", 1000, 250);
        split->add_vfo("b", 1000, -250);
        split->set_vfo_enabled("a", true);
        split->set_vfo_enabled("b", true);
        auto a = split->get_vfo_output("a"), b = split->get_vfo_output("b");
        split->start();
        Feeder feeder(input, 16);
        std::atomic<bool> reading{true};
        std::thread b_reader([&] {
            while (reading && b->read() >= 0)
                b->flush();
        });
        // Nobody reads VFO a: its shifter waits, then the splitter behind it, then the input.
        ASSERT_TRUE(writerWaitsOn(*a));
        ASSERT_TRUE(writerWaitsOn(*input));

        const bool returned = returnsWhileHeld([&] { c.op(*split); }, [&] { a->stopWriter(); });
        EXPECT_TRUE(returned);
        a->stopWriter();
        split->stop();
        split->del_vfo("a");
        reading = false;
        split->del_vfo("b");
        b_reader.join();
        if (!returned)
            return; // each further case would wait as long
    }
}
