// Stream and VFO splitters: copies, shifted copies, switching, order and resets.

#include "common/dsp/splitter/splitter.h"
#include "common/dsp/splitter/vfo_splitter.h"

#include <cmath>
#include <complex>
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
