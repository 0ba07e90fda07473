// Routing blocks (selector, switch) and the signal and buffering utilities: blanker, IQ
// correction, delay of the imaginary part, exponentiate, Hilbert transform, instantaneous
// power, the deviation-set oscillator, repeat, reshape buffer, zero fill and the sample-rate
// meter. The Hilbert filter is checked against SciPy (tests/data/flowgraph/make_hilbert_refs.py),
// the rest against closed forms and numpy-style one-liners.

#include "utils_fixture.h"

#include "common/dsp/filter/firdes.h"
#include "dsp/path/selector.h"
#include "dsp/path/switch.h"
#include "dsp/utils/blanker.h"
#include "dsp/utils/correct_iq.h"
#include "dsp/utils/cyclostationary_analysis.h"
#include "dsp/utils/delay_one_imag.h"
#include "dsp/utils/exponentiate.h"
#include "dsp/utils/hilbert.h"
#include "dsp/utils/repeat.h"
#include "dsp/utils/reshape_buffer.h"
#include "dsp/utils/samplerate_meter.h"
#include "dsp/utils/throttle.h"
#include "dsp/utils/vco.h"
#include "dsp/utils/zero_fill.h"
#include "utils/time.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <complex>
#include <ctime>
#include <pthread.h>
#include <random>

using namespace corvane::ndsp;
using namespace flowgraph_test;

namespace
{
    // CPU time a block's worker thread has used so far.
    template <typename B>
    class Probed : public B
    {
    public:
        // Call it between the block's start and stop, while the worker thread exists. It gives -1
        // when the clock cannot be read, which the tests catch by checking that their first
        // reading is not negative.
        double cpuSeconds()
        {
            clockid_t id;
            timespec ts;
            // The order matters: the clock id is filled in by the first call, and the second is
            // skipped if that one fails.
            if (pthread_getcpuclockid(this->block_thread.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0)
                return -1;
            return ts.tv_sec + ts.tv_nsec * 1e-9;
        }
    };

    // The meter with the clock readings around each buffer it measured: its own reading of
    // the same clock lies between `before` and `after`, however late the machine ran it.
    template <typename T>
    class ClockedMeter : public SamplerateMeterBlock<T>
    {
    public:
        // One call of process(): the clock just before and just after it, and the number of
        // samples it was given.
        struct Call
        {
            double before, after;
            uint32_t count;
        };
        std::vector<Call> calls; // the block's thread writes; read once it has stopped

        uint32_t process(T *input, uint32_t count, T *output) override
        {
            double before = corvane::getTime();
            uint32_t n = SamplerateMeterBlock<T>::process(input, count, output);
            // The second clock reading is taken here, after the meter's own process() has
            // returned, so the meter's reading cannot fall outside the pair.
            calls.push_back({before, corvane::getTime(), count});
            return n;
        }

        // Every rate the meter may have read last, as [lowest, highest], following its rule
        // (a window opens at the first buffer and closes with the first buffer more than a
        // second after it opened, that buffer's samples counted) for every clock reading
        // the brackets allow.
        std::vector<std::pair<double, double>> possibleLastRates() const
        {
            // One possible history of the meter. The window's opening time is known only as the
            // range start_lo to start_hi, samples counts what came after the opening buffer, and
            // last is the rate range of the window closed most recently, 0 to 0 until one has
            // closed, like the meter's initial reading.
            struct Window
            {
                bool open = false;
                double start_lo = 0, start_hi = 0, samples = 0;
                std::pair<double, double> last{0, 0};
            };
            // Holds the histories still consistent with the calls seen so far, beginning with one
            // whose window has not opened.
            std::vector<Window> ways{Window{}};
            for (const Call &c : calls)
            {
                std::vector<Window> next;
                for (const Window &w : ways)
                {
                    // Both outcomes of this buffer are prepared first: the window stays open and
                    // grows, or it closes and a new one opens at this buffer.
                    Window stay = w, close = w;
                    close.open = stay.open = true;
                    stay.samples += c.count;
                    // The buffer that opens a window is not counted in it; its samples went to the
                    // window it closed, or to none if it is the first.
                    close.samples = 0;
                    close.start_lo = c.before;
                    close.start_hi = c.after;
                    // The lowest rate divides by the longest possible duration, the highest by the
                    // shortest. With 210000 samples and a duration between 1.04 and 1.06 s the
                    // range is about 198113 to 201923.
                    if (w.open)
                        close.last = {(w.samples + c.count) / (c.after - w.start_lo), (w.samples + c.count) / (c.before - w.start_hi)};
                    // Closing is certain when even the shortest possible duration exceeds a
                    // second, staying open when even the longest does not. In between the history
                    // splits in two, so the list can grow with each undecided buffer.
                    if (!w.open || c.before - w.start_hi > 1.0)
                        next.push_back(close);
                    else if (c.after - w.start_lo <= 1.0)
                        next.push_back(stay);
                    else // too close to the second to tell: either
                        next.push_back(close), next.push_back(stay);
                }
                ways = next;
            }
            std::vector<std::pair<double, double>> rates;
            for (const Window &w : ways)
                rates.push_back(w.last);
            return rates;
        }
    };

    // The test thread as the producer of a stream.
    template <typename T>
    void pushSamples(DSPStream &s, const std::vector<T> &v)
    {
        // An empty vector still gets room for one sample, while the size sent along is 0.
        DSPBuffer b = s.alloc(std::max<size_t>(v.size(), 1) * sizeof(T));
        std::copy(v.begin(), v.end(), b.samples<T>());
        b.type = SAMPLES;
        b.max_size = v.size();
        b.size = v.size();
        // From here the buffer belongs to the consumer, which gives it back through the free
        // queue.
        s.filled_queue.wait_enqueue(b);
    }

    // Takes and drops everything, counting buffers and samples, and checks they are zeros.
    template <typename T>
    class CountingSink : public TestBlock
    {
    public:
        // Atomic because the test thread polls these counters while the sink's worker updates
        // them; the vectors below are filled under the mutex and read by the tests after the sink
        // has stopped.
        std::atomic<uint64_t> buffers{0}, samples{0}, nonzero{0};
        std::mutex mtx;
        std::vector<T> got;
        std::vector<uint32_t> sizes;

        CountingSink() : TestBlock("counting_sink", {{"in", sampleIOType<T>(), nullptr, nullptr}}, {}) {}

        bool work() override
        {
            DSPBuffer b;
            // A timeout is not an end: it returns false, as a data buffer does, and true is
            // returned for a terminator.
            if (!inputs[0].stream->filled_queue.wait_dequeue_timed(b, std::chrono::milliseconds(20)))
                return false;
            bool end = b.is_terminator();
            if (!end)
            {
                std::lock_guard<std::mutex> lock(mtx);
                buffers++;
                samples += b.size;
                sizes.push_back(b.size);
                for (uint32_t i = 0; i < b.size; i++)
                {
                    T v = b.samples<T>()[i];
                    got.push_back(v);
                    // Compares bits, not values, so a negative zero counts as nonzero and the same
                    // code serves complex samples.
                    if (std::memcmp(&v, &zero, sizeof(T)) != 0)
                        nonzero++;
                }
            }
            // Terminators go back to the free queue too, after their kind has been read.
            inputs[0].stream->free_queue.wait_enqueue(b);
            return end;
        }

    private:
        T zero{};
    };

    // Consecutive whole numbers, exact in a float at the lengths used here, so that a lost,
    // repeated or reordered sample shows up in a plain comparison.
    std::vector<float> ramp(size_t n, float start = 0, float step = 1)
    {
        std::vector<float> v(n);
        for (size_t i = 0; i < n; i++)
            v[i] = start + step * (float)i;
        return v;
    }
} // namespace

// ---------------------------------------------------------------- selector and switch

TEST(SelectorSwitch, PortsAndSettings)
{
    SelectorBlock<complex_t> sel;
    SwitchBlock<float> sw;
    EXPECT_EQ(sel.block_id, "selector_cc");
    EXPECT_EQ(sw.block_id, "switch_ff");
    EXPECT_EQ(SelectorBlock<int16_t>().block_id, "selector_ss");
    EXPECT_EQ(SwitchBlock<int8_t>().block_id, "switch_hh");
    EXPECT_EQ(SwitchBlock<uint8_t>().get_outputs()[0].type, UINT8);
    // Comparing the dump pins the order of the keys as well as their content: ninputs comes before
    // active_id, which alphabetical order would reverse.
    EXPECT_EQ(sel.get_cfg_list().dump(), R"({"ninputs":{"type":"int","disable":false},"active_id":{"type":"int"}})");
    EXPECT_EQ(sw.get_cfg_list().dump(), R"({"noutputs":{"type":"int","disable":false},"active_id":{"type":"int"}})");

    // A new block has one port while its count reads 0; 0 keeps that port, 1 replaces it.
    EXPECT_EQ(sel.get_cfg("ninputs"), 0);
    ASSERT_EQ(sel.get_inputs().size(), 1u);
    EXPECT_EQ(sel.get_inputs()[0].name, "in1");
    EXPECT_FALSE(sel.get_inputs()[0].stream);
    // Setting the port count returns 2, even when the count does not change, whereas setting
    // active_id below returns 0.
    EXPECT_EQ(sel.set_cfg("ninputs", 0), 2);
    EXPECT_FALSE(sel.get_inputs()[0].stream);
    EXPECT_EQ(sel.set_cfg("ninputs", 1), 2);
    EXPECT_TRUE(sel.get_inputs()[0].stream);
    // Kept to compare the pointer: setting the same count again must not replace a stream that may
    // already be linked.
    auto stream = sel.get_inputs()[0].stream;
    EXPECT_EQ(sel.set_cfg("ninputs", 1), 2);
    EXPECT_EQ(sel.get_inputs()[0].stream, stream); // same count: untouched

    EXPECT_EQ(sw.set_cfg("noutputs", 4), 2);
    ASSERT_EQ(sw.get_outputs().size(), 4u);
    EXPECT_EQ(sw.get_outputs()[3].name, "out4");
    struct Case
    {
        nlohmann::json value;
        // With four outputs the valid ids are 0 to 3. Out of range, 5 and -1 become 0; 2.9 is cut
        // to 2 and true counts as 1.
        int stored;
    } cases[] = {{3, 3}, {5, 0}, {-1, 0}, {2.9, 2}, {true, 1}};
    for (auto &c : cases)
    {
        EXPECT_EQ(sw.set_cfg("active_id", c.value), 0);
        EXPECT_EQ(sw.get_cfg("active_id"), c.stored) << c.value;
    }
    sw.set_cfg("active_id", 3);
    sw.set_cfg("noutputs", 2); // shrinking below the active port resets it
    EXPECT_EQ(sw.get_cfg("active_id"), 0);
    // Growing again does not bring back the id that shrinking has reset.
    sw.set_cfg("noutputs", 4);
    EXPECT_EQ(sw.get_cfg("active_id"), 0);
    // A negative count is taken as zero, and unlike a new block this one is left with no port at
    // all.
    EXPECT_EQ(sw.set_cfg("noutputs", -3), 2);
    EXPECT_EQ(sw.get_outputs().size(), 0u);
    EXPECT_EQ(sw.get_cfg("noutputs"), 0);

    // Errors change nothing.
    expectTypeError([&]() { sel.set_cfg("active_id", "1"); }, "type must be number, but is string");
    EXPECT_EQ(what([&]() { sel.set_cfg("count", 1); }), "count");
    EXPECT_EQ(what([&]() { sw.get_cfg("count"); }), "count");
    // The helper's result is compared with an empty string, so an error is required but its
    // wording is left open.
    EXPECT_NE(what([&]() { sel.set_cfg("ninputs", 100000); }), "");
    EXPECT_EQ(sel.get_inputs().size(), 1u);
}

// A saved node is restored key by key in sorted order, active_id before the count: the
// active port must survive that.
TEST(SelectorSwitch, SavedActivePortSurvivesSortedRestore)
{
    SelectorBlock<float> sel;
    SwitchBlock<complex_t> sw;
    // The JSON object sorts its keys, so active_id arrives while the count is still 0 and cannot
    // be checked against it yet. The combined call returns 2, the result of the port count, not
    // the 0 of active_id.
    EXPECT_EQ(sel.set_cfg(nlohmann::json{{"active_id", 2}, {"ninputs", 4}}), 2);
    EXPECT_EQ(sw.set_cfg(nlohmann::json{{"active_id", 3}, {"noutputs", 4}}), 2);
    EXPECT_EQ(sel.get_cfg("active_id"), 2);
    EXPECT_EQ(sw.get_cfg("active_id"), 3);
    EXPECT_EQ(sel.get_cfg().dump(), R"({"active_id":2,"ninputs":4})");
}

TEST(SelectorSwitch, SelectorForwardsTheActiveInputUntilEveryInputEnds)
{
    struct Case
    {
        const char *name;
        int active;
        std::vector<size_t> lengths; // per input
        // Tells whether the end passes through the selector to the sink or stops at the selector.
        DSPBufferType end_kind;
    } cases[] = {
        {"middle input", 1, {300, 1000, 50}, TERMINATOR_PROPAGATE},
        {"inactive inputs end first", 0, {5000, 10, 20}, TERMINATOR_PROPAGATE},
        {"silent ends", 2, {100, 100, 700}, TERMINATOR_NO_PROPAGATE},
    };
    for (auto &c : cases)
    {
        SelectorBlock<float> sel;
        sel.set_cfg("ninputs", 3);
        sel.set_cfg("active_id", c.active);
        std::vector<std::unique_ptr<VectorSource<float>>> srcs;
        for (int j = 0; j < 3; j++)
        {
            // The ramps start at 0, 1000 and 2000, so the forwarded samples show which input they
            // came from. Buffers of 37 and 64 samples make the sizes recognisable at the sink.
            srcs.push_back(std::make_unique<VectorSource<float>>(ramp(c.lengths[j], 1000.0f * j), std::vector<uint32_t>{37, 64}));
            srcs[j]->end_kind = c.end_kind;
            sel.link(srcs[j].get(), 0, j, 4);
        }
        VectorSink<float> sink;
        sink.link(&sel, 0, 0, 4);
        // Started from the consumer back to the sources, so each block has its reader running
        // before data arrives.
        sink.start();
        sel.start();
        for (auto &s : srcs)
            s->start();
        // A propagating end reaches the sink by itself, so the sink can be waited for first. The
        // time limit turns a lost terminator into a failure instead of a hang.
        if (c.end_kind == TERMINATOR_PROPAGATE)
        {
            EXPECT_TRUE(finishesWithin([&]() { sink.stop(); })) << c.name;
        }
        EXPECT_TRUE(finishesWithin([&]() { sel.stop(); })) << c.name;
        for (auto &s : srcs)
            s->stop();
        if (c.end_kind != TERMINATOR_PROPAGATE)
        {
            // The silent end stopped at the selector, so the sink is still waiting. The test sends
            // it a terminator through the selector's output before stopping it.
            sel.get_outputs()[0].stream->send_terminator(TERMINATOR_NO_PROPAGATE);
            sink.stop();
        }
        // The active ramp must arrive complete, also in the case where the inactive inputs end
        // after 10 and 20 samples and the active one goes on to 5000.
        EXPECT_EQ(sink.got, ramp(c.lengths[c.active], 1000.0f * c.active)) << c.name;
        EXPECT_EQ(sink.ends.size(), 1u) << c.name;
        EXPECT_EQ(sink.sizes[0], 37u) << c.name; // sizes of the buffers copied
    }
}

// An input left unlinked cannot deliver anything and must not stop the others' end.
TEST(SelectorSwitch, SelectorWithAnUnlinkedInput)
{
    SelectorBlock<float> sel;
    sel.set_cfg("ninputs", 2);
    sel.set_cfg("active_id", 1);
    // Replaces the first input by one without a stream, so no terminator can come from it either.
    sel.set_input({"none", FLOAT, nullptr, nullptr}, 0);
    VectorSource<float> src(ramp(500), {128});
    sel.link(&src, 0, 1, 4);
    VectorSink<float> sink;
    sink.link(&sel, 0, 0, 4);
    sink.start();
    sel.start();
    src.start();
    // Returns once the end of the linked input has come through; a selector still waiting for the
    // unlinked one would run into the time limit.
    EXPECT_TRUE(finishesWithin([&]() { sink.stop(); }));
    sel.stop();
    src.stop();
    EXPECT_EQ(sink.got, ramp(500));
    EXPECT_EQ(sink.ends.size(), 1u);
}

TEST(SelectorSwitch, SwitchSendsToTheActiveOutputAndEndsEveryOutput)
{
    SwitchBlock<float> sw;
    sw.set_cfg("noutputs", 3);
    sw.set_cfg("active_id", 2);
    VectorSource<float> src(ramp(1000), {100});
    sw.link(&src, 0, 0, 4);
    std::vector<std::unique_ptr<VectorSink<float>>> sinks;
    for (int o = 0; o < 3; o++)
    {
        sinks.push_back(std::make_unique<VectorSink<float>>());
        sinks[o]->link(&sw, o, 0, 4);
        sinks[o]->start();
    }
    sw.start();
    src.start();
    // Each sink waits for a terminator of its own, so one output left without an end would fail
    // here.
    for (auto &s : sinks)
        EXPECT_TRUE(finishesWithin([&]() { s->stop(); }));
    sw.stop();
    src.stop();
    for (int o = 0; o < 3; o++)
    {
        // The inactive outputs carry no samples, yet each still gets exactly one propagating
        // terminator.
        EXPECT_EQ(sinks[o]->got, o == 2 ? ramp(1000) : std::vector<float>()) << o;
        EXPECT_EQ(sinks[o]->ends, std::vector<DSPBufferType>{TERMINATOR_PROPAGATE}) << o;
    }
}

// An idle selector sleeps on its inputs, and one that is then fed routes at once.
TEST(SelectorSwitch, IdleSelectorDoesNotSpin)
{
    Probed<SelectorBlock<float>> sel;
    sel.set_cfg("ninputs", 2);
    sel.set_cfg("active_id", 1);
    // The test makes these streams itself and has no source behind them, so the selector stays
    // idle until samples are pushed.
    auto in0 = std::make_shared<DSPStream>(4), in1 = std::make_shared<DSPStream>(4);
    sel.set_input({"a", FLOAT, in0, nullptr}, 0);
    sel.set_input({"b", FLOAT, in1, nullptr}, 1);
    CountingSink<float> sink;
    sink.link(&sel, 0, 0, 4);
    sink.start();
    sel.start();

    // The difference of two readings leaves out the cost of starting the thread. The limit of 0.3
    // s over 2 s is 15 % of one core.
    double cpu0 = sel.cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double cpu = sel.cpuSeconds() - cpu0;
    EXPECT_GE(cpu0, 0);
    EXPECT_LT(cpu, 0.3) << "CPU seconds over 2 s idle (a spinning block takes about 2)";

    // Its sleeps are capped at 10 ms: a wait that kept growing over the idle seconds would
    // take seconds here, far beyond what load adds.
    auto t0 = std::chrono::steady_clock::now();
    pushSamples<float>(*in1, {1, 2, 3});
    // This sample sits on the inactive input and must not come out; the comparison at the end of
    // the test would show it.
    pushSamples<float>(*in0, {9});
    EXPECT_TRUE(waitFor([&]() { return sink.samples == 3; }));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    // Both inputs have to end, because the selector goes on until each linked one has.
    in0->send_terminator();
    in1->send_terminator();
    EXPECT_TRUE(finishesWithin([&]() { sink.stop(); }));
    sel.stop();
    EXPECT_EQ(sink.got, std::vector<float>({1, 2, 3}));
}

// ---------------------------------------------------------------- zero fill

TEST(ZeroFill, FillsWhileIdleWithoutSpinningAndPassesInput)
{
    Probed<ZeroFillBlock<float>> zf;
    EXPECT_EQ(zf.block_id, "zero_fill_ff");
    EXPECT_EQ(ZeroFillBlock<complex_t>().block_id, "zero_fill_cc");
    EXPECT_EQ(ZeroFillBlock<int8_t>().block_id, "zero_fill_hh");
    // A stream without a source keeps the block idle, so what reaches the sink before the push
    // below is filler.
    auto in = std::make_shared<DSPStream>(4);
    zf.set_input({"in", FLOAT, in, nullptr}, 0);
    CountingSink<float> sink;
    sink.link(&zf, 0, 0, 4);
    sink.start();
    zf.start();

    double cpu0 = zf.cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double cpu = zf.cpuSeconds() - cpu0;
    EXPECT_GE(cpu0, 0);
    EXPECT_LT(cpu, 0.3) << "CPU seconds over 2 s idle (a spinning block takes about 2)";
    uint64_t fillers = sink.buffers;
    EXPECT_GT(fillers, 10u); // the stream keeps flowing: up to 200 fillers a second, 5 even on a crowded machine
    EXPECT_EQ(sink.samples, 64 * fillers);
    EXPECT_EQ(sink.nonzero, 0u);

    // The ramp starts at 1, so none of its samples is zero and the sink's nonzero count reaches
    // exactly 1000 when the whole buffer has passed.
    std::vector<float> data = ramp(1000, 1);
    pushSamples(*in, data);
    EXPECT_TRUE(waitFor([&]() { return sink.nonzero == 1000; }));
    in->send_terminator();
    EXPECT_TRUE(finishesWithin([&]() { sink.stop(); }));
    zf.stop();
    // The input buffer came out whole, between fillers.
    auto it = std::find(sink.sizes.begin(), sink.sizes.end(), 1000u);
    EXPECT_NE(it, sink.sizes.end());
    // Fillers are zeros, so the first 1 marks where the input begins. The comparison from there
    // requires the samples to follow one another with no filler between them.
    auto first = std::find(sink.got.begin(), sink.got.end(), 1.0f);
    ASSERT_NE(first, sink.got.end());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), first));
}

TEST(ZeroFill, Settings)
{
    ZeroFillBlock<complex_t> zf;
    EXPECT_EQ(zf.get_cfg_list().dump(), R"({"zero_buffer_size":{"type":"int"}})");
    EXPECT_EQ(zf.get_cfg("zero_buffer_size"), 64);
    // Fractions are cut, not rounded, and true counts as 1.
    EXPECT_EQ(zf.set_cfg("zero_buffer_size", 100.7), 0);
    EXPECT_EQ(zf.get_cfg("zero_buffer_size"), 100);
    zf.set_cfg("zero_buffer_size", true);
    EXPECT_EQ(zf.get_cfg("zero_buffer_size"), 1);
    expectTypeError([&]() { zf.set_cfg("zero_buffer_size", "100"); }, "type must be number, but is string");
    EXPECT_NE(what([&]() { zf.set_cfg("zero_buffer_size", -1); }), "");
    EXPECT_NE(what([&]() { zf.set_cfg("zero_buffer_size", 1e12); }), "");
    // The refused sizes left the last accepted value, the 1 stored from true.
    EXPECT_EQ(zf.get_cfg("zero_buffer_size"), 1);
    EXPECT_EQ(what([&]() { zf.get_cfg("size"); }), "size");
}

// ---------------------------------------------------------------- blanker, IQ correction, delay, power

TEST(SignalUtils, BlankerMutesWholeBuffers)
{
    BlankerBlock<float> bf;
    BlankerBlock<complex_t> bc;
    EXPECT_EQ(bf.block_id, "blanker_ff");
    EXPECT_EQ(bc.block_id, "blanker_cc");
    EXPECT_EQ(bf.get_cfg_list().dump(), R"({"blank":{"type":"bool","name":"Blank"}})");
    // Values that arithmetic may alter: a NaN, a negative zero and a denormal. Passing them
    // through has to be a plain copy, and the bitwise check is needed since a NaN is not equal to
    // itself.
    float in[4] = {NAN, -0.0f, 3, 1e-40f}, out[4];
    EXPECT_EQ(bf.process(in, 4, out), 4u);
    EXPECT_EQ(std::memcmp(in, out, sizeof(in)), 0); // bit for bit
    EXPECT_EQ(bf.set_cfg("blank", true), 0);
    EXPECT_EQ(bf.get_cfg("blank"), true);
    bf.process(in, 4, out);
    // Muted samples must be positive zeros. Multiplying by 0 would not do: it keeps the NaN and
    // the sign of the negative zero.
    for (float v : out)
        EXPECT_TRUE(v == 0 && !std::signbit(v));
    // This key takes a real boolean and refuses the number 1, while the numeric keys of other
    // blocks here accept true.
    expectTypeError([&]() { bf.set_cfg("blank", 1); }, "type must be boolean, but is number");
    EXPECT_EQ(bf.get_cfg("blank"), true);
    EXPECT_EQ(what([&]() { bf.set_cfg("gain", true); }), "gain");
    EXPECT_EQ(bf.process(in, 0, out), 0u);
}

TEST(SignalUtils, CorrectIqMatchesOnePoleAverage)
{
    // est[n] = est[n-1]·0.9999 + x[n]·0.0001, out = x − est: scipy's lfilter([a], [1, −b]).
    std::mt19937 rng(3);
    // The fixed seed repeats the same samples on each run. The offsets of 0.7 and -0.2 added below
    // are the constant part the block has to remove.
    std::normal_distribution<float> g(0, 1);
    // The average has a time constant of 1 / 0.0001 = 10000 samples, so 30000 take it through
    // about 95 % of its approach to the offset.
    std::vector<complex_t> x(30000);
    for (auto &v : x)
        v = complex_t(0.7f + g(rng), -0.2f + g(rng));
    std::vector<complex_t> expect(x.size());
    double er = 0, ei = 0;
    for (size_t i = 0; i < x.size(); i++)
    {
        // The average takes in the current sample before it is subtracted, which is why the very
        // first output is already slightly smaller than the input.
        er = er * 0.9999 + x[i].real * 0.0001;
        ei = ei * 0.9999 + x[i].imag * 0.0001;
        expect[i] = complex_t(x[i].real - er, x[i].imag - ei);
    }
    CorrectIQBlock<complex_t> iq;
    EXPECT_EQ(iq.block_id, "correct_iq_cc");
    EXPECT_EQ(CorrectIQBlock<float>().block_id, "correct_iq_ff");
    EXPECT_TRUE(iq.get_cfg_list().is_null());
    EXPECT_EQ(what([&]() { iq.get_cfg("alpha"); }), "alpha");
    // The uneven sizes put buffer edges at many places, where the average must carry on, and the
    // empty buffer must not disturb it.
    auto out = runChain<complex_t, complex_t>(iq, x, {1, 999, 4096, 0});
    ASSERT_EQ(out.size(), x.size());
    for (size_t i = 0; i < x.size(); i++)
    {
        ASSERT_NEAR(out[i].real, expect[i].real, 1e-4) << i;
        ASSERT_NEAR(out[i].imag, expect[i].imag, 1e-4) << i;
    }
    // A start rebuilds the average from zero: the first output is x − 0.0001·x.
    auto again = runChain<complex_t, complex_t>(iq, {complex_t(2, -4)}, {1});
    // Starting from zero gives 2 - 0.0002 = 1.9998. An average kept from the first run, about
    // 0.67, would give about 1.33.
    EXPECT_FLOAT_EQ(again[0].real, 2 - 2 * 0.0001f);
    EXPECT_FLOAT_EQ(again[0].imag, -4 + 4 * 0.0001f);
}

TEST(SignalUtils, DelayOneImagShiftsTheImaginaryPartAcrossBuffersAndRestarts)
{
    DelayOneImagBlock d;
    EXPECT_EQ(d.block_id, "delay_one_imag_cc");
    std::vector<complex_t> x(50);
    // Real parts run from 0 to 49 and imaginary parts from 100 to 149, so the two cannot be
    // confused and a shift is visible by value.
    for (size_t i = 0; i < x.size(); i++)
        x[i] = complex_t((float)i, 100.0f + i);
    auto out = runChain<complex_t, complex_t>(d, x, {1, 3, 0, 7});
    ASSERT_EQ(out.size(), x.size());
    for (size_t i = 0; i < x.size(); i++)
    {
        EXPECT_EQ(out[i].real, x[i].real);
        // The first imaginary output is 0, as no sample came before it; after that each one comes
        // from the sample before, also across a buffer edge or an empty buffer.
        EXPECT_EQ(out[i].imag, i == 0 ? 0.0f : x[i - 1].imag);
    }
    auto next = runChain<complex_t, complex_t>(d, {complex_t(1, 1)}, {1});
    // 149 is the imaginary part of the last sample of the first run. Unlike the average of the IQ
    // correction, this state survives a stop and start.
    EXPECT_EQ(next[0].imag, 149.0f); // held over the stop
}

TEST(SignalUtils, ExponentiateRaisesToThePower)
{
    ExponentiateBlock e;
    EXPECT_EQ(e.block_id, "exponantiate_cc");
    EXPECT_EQ(e.get_cfg_list().dump(), R"({"expo":{"type":"uint"}})");
    struct Case
    {
        nlohmann::json value;
        // The value is stored as given, but 0 and 1 still square the input: the power applied is
        // at least 2.
        unsigned stored, power;
    } cases[] = {{3, 3, 3}, {0, 0, 2}, {1, 1, 2}, {2, 2, 2}, {3.9, 3, 3}, {true, 1, 2}, {8, 8, 8}};
    // The magnitudes are about 0.71, 1.12 and 1, so even the eighth power stays below 2.5 and the
    // absolute tolerance remains meaningful.
    complex_t in[3] = {{0.5f, 0.5f}, {-1.1f, 0.2f}, {0, 1}}, out[3];
    for (auto &c : cases)
    {
        ASSERT_EQ(e.set_cfg("expo", c.value), 0);
        EXPECT_EQ(e.get_cfg("expo").get<unsigned>(), c.stored);
        // The value reads back as an unsigned integer whether it was set from an integer, a
        // fraction or a boolean.
        EXPECT_TRUE(e.get_cfg("expo").is_number_unsigned());
        e.process(in, 3, out);
        for (int i = 0; i < 3; i++)
        {
            std::complex<float> p = std::pow(std::complex<float>(in[i]), (int)c.power);
            EXPECT_NEAR(out[i].real, p.real(), 1e-5) << c.value;
            EXPECT_NEAR(out[i].imag, p.imag(), 1e-5) << c.value;
        }
    }
    expectTypeError([&]() { e.set_cfg("expo", "3"); }, "type must be number, but is string");
    EXPECT_NE(what([&]() { e.set_cfg("expo", -1); }), ""); // not 4294967295 passes per buffer
    EXPECT_NE(what([&]() { e.set_cfg("expo", 100000); }), "");
    // Still the 8 of the last case, since the refused values were not stored.
    EXPECT_EQ(e.get_cfg("expo"), 8);
    EXPECT_EQ(what([&]() { e.set_cfg("power", 3); }), "power");
}

TEST(SignalUtils, CyclostationaryGivesInstantaneousPower)
{
    CyclostationaryAnalysis c;
    EXPECT_EQ(c.block_id, "cyclostationary_analysis_cf");
    EXPECT_TRUE(c.get_cfg_list().is_null());
    EXPECT_EQ(what([&]() { c.set_cfg("", 1); }), "");
    // The squared magnitude with no root taken: 9 + 16 = 25, 1 + 1 = 2 and 0.25 + 4 = 4.25.
    auto out = runChain<complex_t, float>(c, {{3, 4}, {0, 0}, {1, -1}, {-0.5f, 2}}, {3, 1});
    EXPECT_EQ(out, std::vector<float>({25, 0, 2, 4.25f}));
}

// ---------------------------------------------------------------- Hilbert transform

TEST(Hilbert, TapsMatchScipyDesign)
{
    for (int n : {31, 65})
    {
        auto ref = readFixture<float>("hilbert_taps" + std::to_string(n) + ".f32");
        // Checked with an assertion that ends the test, because the loop below reads one reference
        // value per tap.
        ASSERT_EQ(ref.size(), (size_t)n);
        auto taps = dsp::firdes::hilbert(n, dsp::fft::window::WIN_HAMMING, 6.76);
        for (int i = 0; i < n; i++)
            EXPECT_NEAR(taps[i], ref[i], 2e-6) << n << " taps, tap " << i;
    }
}

TEST(Hilbert, OutputMatchesScipyInAnyBuffering)
{
    auto x = readFixture<float>("hilbert_input.f32");
    auto ref = readFixture<complex_t>("hilbert_out65.cf32");
    ASSERT_EQ(x.size(), 300u);
    ASSERT_EQ(ref.size(), 300u);
    struct Case
    {
        // A limit of 50 cuts the 300 samples into smaller buffers and a limit of 1 into single
        // samples; the filter's history has to carry over each of these edges.
        int buffer_size;
        std::vector<uint32_t> sizes;
    } cases[] = {{65536, {300}}, {65536, {1, 64, 7, 0}}, {50, {300}}, {1, {33, 200}}};
    for (auto &c : cases)
    {
        // The tap count is not set, so comparing with the 65-tap reference also pins the default.
        HilbertBlock h;
        h.set_cfg("buffer_size", c.buffer_size);
        auto out = runChain<float, complex_t>(h, x, c.sizes);
        ASSERT_EQ(out.size(), ref.size());
        for (size_t i = 0; i < ref.size(); i++)
        {
            // The real part must agree exactly, while the filtered imaginary part is allowed
            // rounding error.
            ASSERT_EQ(out[i].real, ref[i].real) << i;
            ASSERT_NEAR(out[i].imag, ref[i].imag, 2e-5) << i;
        }
    }
}

TEST(Hilbert, ToneBecomesUnitPhasorAndLargeBuffersAreCut)
{
    HilbertBlock h;
    // Longer than the default buffer size of 65536, so one input buffer has to leave as two: 65536
    // and 34464 samples.
    std::vector<float> x(100000);
    for (size_t i = 0; i < x.size(); i++)
        x[i] = std::cos(2 * M_PI * 0.05 * i);
    VectorSource<float> src(x, {100000});
    VectorSink<complex_t> sink;
    h.link(&src, 0, 0, 4);
    sink.link(&h, 0, 0, 4);
    sink.start();
    h.start();
    src.start();
    EXPECT_TRUE(finishesWithin([&]() { sink.stop(); }));
    h.stop();
    src.stop();
    EXPECT_EQ(sink.sizes, std::vector<uint32_t>({65536, 34464}));
    // Output 64 is the first computed from 65 input samples, and the phase check looks one sample
    // back, so 65 is the first index clear of the filter's start.
    for (size_t i = 65; i < 2000; i++)
    {
        std::complex<float> v(sink.got[i]), prev(sink.got[i - 1]);
        ASSERT_NEAR(std::abs(v), 1.0, 0.005) << i; // the 65-tap filter's ripple at 0.05
        // The phase advances by 2 pi * 0.05, about 0.314 rad per sample. The positive sign shows
        // that the positive frequency is the one kept.
        ASSERT_NEAR(std::arg(v * std::conj(prev)), 2 * M_PI * 0.05, 1e-3) << i;
    }
}

TEST(Hilbert, SettingsRefuseTapCountsTheFilterCannotRun)
{
    HilbertBlock h;
    EXPECT_EQ(h.block_id, "hilbert_fc");
    EXPECT_EQ(h.get_cfg_list().dump(), R"({"ntaps":{"type":"int"}})");
    // Readable and settable although the list of settings above does not mention it.
    EXPECT_EQ(h.get_cfg("buffer_size"), 65536);
    EXPECT_EQ(h.set_cfg("ntaps", 31.9), 0);
    EXPECT_EQ(h.get_cfg("ntaps"), 31);
    // 64 is even, 1 and true are too short, -3 is negative and 1e9 is too large; each is refused
    // with an error, not adjusted to a nearby valid count.
    for (nlohmann::json bad : {nlohmann::json(64), nlohmann::json(1), nlohmann::json(true), nlohmann::json(-3), nlohmann::json(1e9)})
        EXPECT_NE(what([&]() { h.set_cfg("ntaps", bad); }), "") << bad;
    EXPECT_EQ(h.get_cfg("ntaps"), 31);
    EXPECT_NE(what([&]() { h.set_cfg("buffer_size", 0); }), "");
    expectTypeError([&]() { h.set_cfg("ntaps", "65"); }, "type must be number, but is string");
    EXPECT_EQ(what([&]() { h.get_cfg("taps"); }), "taps");

    // A change of taps while running takes effect at the next buffer, from silence.
    auto x = readFixture<float>("hilbert_input.f32");
    h.set_cfg("ntaps", 65);
    auto out = runChain<float, complex_t>(h, x, {300});
    auto ref = readFixture<complex_t>("hilbert_out65.cf32");
    // The last output depends on the newest 65 inputs, so a block still running with the 31 taps
    // set earlier would not match the reference.
    EXPECT_NEAR(out[299].imag, ref[299].imag, 2e-5);
}

// ---------------------------------------------------------------- oscillator by deviation

TEST(VcoDeviation, ControlOfOneGivesTheDeviationInHertz)
{
    VCOBlockDeviation vco;
    EXPECT_EQ(vco.block_id, "vco_dev_fc");
    EXPECT_EQ(vco.get_cfg_list().dump(), R"({"samplerate":{"type":"float"},"deviation":{"type":"float"},"amp":{"type":"float"}})");
    EXPECT_EQ(vco.get_cfg("samplerate").get<double>(), 48000.0);
    EXPECT_EQ(vco.get_cfg("deviation").get<double>(), 2000.0);
    EXPECT_EQ(vco.k.load(), 1.0f); // until one of the two is set
    vco.set_cfg("deviation", 2000);
    // Phase step per unit of control, in radians per sample: 2 pi * 2000 / 48000 is about 0.262.
    // Doubling the sample rate below halves it.
    EXPECT_EQ(vco.k.load(), (float)(2 * M_PI * 2000 / 48000));
    vco.set_cfg("samplerate", 96000);
    EXPECT_EQ(vco.k.load(), (float)(2 * M_PI * 2000 / 96000));
    expectTypeError([&]() { vco.set_cfg("deviation", true); }, "type must be number, but is boolean");
    // The sample rate is the divisor of that step, so zero is refused and the previous 96000
    // stays.
    EXPECT_NE(what([&]() { vco.set_cfg("samplerate", 0); }), "");
    EXPECT_EQ(vco.get_cfg("samplerate").get<double>(), 96000.0);
    EXPECT_EQ(what([&]() { vco.get_cfg("k"); }), "k");
    // The step can be read as a member but is derived from the two settings, so it is no key of
    // its own.
    EXPECT_EQ(what([&]() { vco.set_cfg("k", 1); }), "k");
    // The amplitude accepts a boolean, while the deviation above refuses one.
    EXPECT_EQ(vco.set_cfg("amp", true), 0);

    // 48 kS/s, 3 kHz deviation, control ±1: the DFT peak sits at ±3 kHz (bin 30 of 480).
    for (float control : {1.0f, -1.0f})
    {
        VCOBlockDeviation v;
        v.set_cfg(nlohmann::json{{"samplerate", 48000}, {"deviation", 3000}, {"amp", 0.5}});
        // 480 samples at 48 kHz give bins of 100 Hz, so 3 kHz is exactly bin 30 and -3 kHz wraps
        // to 450. The tone then fills whole periods and does not leak into other bins.
        const int n = 480;
        // Buffers of 100 and 17 samples make the phase run on over several edges; a restart at one
        // of them would spread the peak.
        auto out = runChain<float, complex_t>(v, std::vector<float>(n, control), {100, 17});
        int best = 0;
        double best_power = -1;
        for (int f = 0; f < n; f++)
        {
            std::complex<double> acc = 0;
            for (int t = 0; t < n; t++)
                acc += std::complex<double>(out[t].real, out[t].imag) * std::polar(1.0, -2 * M_PI * f * t / n);
            if (std::norm(acc) > best_power)
                best_power = std::norm(acc), best = f;
        }
        EXPECT_EQ(best, control > 0 ? 30 : n - 30);
        // For a tone that falls exactly on a bin, the peak divided by the length is its amplitude.
        EXPECT_NEAR(std::sqrt(best_power) / n, 0.5, 1e-3);
    }
}

// ---------------------------------------------------------------- repeat

TEST(Repeat, RepeatsEverySampleInOneBuffer)
{
    EXPECT_EQ(RepeatBlock<int8_t>().block_id, "repeat_hh");
    EXPECT_EQ(RepeatBlock<complex_t>().block_id, "repeat_cc");
    struct Case
    {
        nlohmann::json factor;
        std::vector<float> expect;
    } cases[] = {{2, {1, 1, 2, 2, 3, 3}}, {1, {1, 2, 3}}, {0, {}}, {3.7, {1, 1, 1, 2, 2, 2, 3, 3, 3}}};
    for (auto &c : cases)
    {
        RepeatBlock<float> r;
        EXPECT_EQ(r.set_cfg("interpolation", c.factor), 0);
        VectorSource<float> src({1, 2, 3}, {3});
        VectorSink<float> sink;
        r.link(&src, 0, 0, 4);
        sink.link(&r, 0, 0, 4);
        sink.start();
        r.start();
        src.start();
        EXPECT_TRUE(finishesWithin([&]() { sink.stop(); }));
        r.stop();
        src.stop();
        EXPECT_EQ(sink.got, c.expect) << c.factor;
        // One buffer in gives one buffer out: three samples times the factor, and with factor 0 a
        // buffer of size 0 is still sent.
        EXPECT_EQ(sink.sizes, std::vector<uint32_t>{(uint32_t)c.expect.size()}) << c.factor; // also when empty
    }
    RepeatBlock<float> r;
    EXPECT_EQ(r.get_cfg_list().dump(), R"({"interpolation":{"type":"int"}})");
    r.set_cfg("interpolation", true);
    EXPECT_EQ(r.get_cfg("interpolation"), 1);
    EXPECT_NE(what([&]() { r.set_cfg("interpolation", -2); }), "");
    EXPECT_NE(what([&]() { r.set_cfg("interpolation", 1 << 30); }), "");
    expectTypeError([&]() { r.set_cfg("interpolation", nullptr); }, "type must be number, but is null");
    // The 1 stored from true has survived the three refused values.
    EXPECT_EQ(r.get_cfg("interpolation"), 1);
}

// ---------------------------------------------------------------- reshape buffer

// The output is the input concatenated, then split into buffers of buffer_size; an unfinished
// last one stays behind and the end follows the whole ones.
TEST(ReshapeBuffer, IsConcatenateThenSplit)
{
    struct Case
    {
        int buffer_size;
        size_t total;
        std::vector<uint32_t> sizes;
    } cases[] = {
        {1024, 1048, {300, 500, 248}},
        {1024, 5000, {5000}},
        {1024, 1024, {1024}},
        {7, 1000, {1, 0, 13, 64, 3}},
        {4096, 100000, {333, 9000, 17}},
        {1, 10, {3}},
    };
    for (auto &c : cases)
    {
        ReshapeBufferBlock<float> r;
        r.set_cfg("buffer_size", c.buffer_size);
        auto in = ramp(c.total);
        VectorSource<float> src(in, c.sizes);
        VectorSink<float> sink;
        r.link(&src, 0, 0, 4);
        sink.link(&r, 0, 0, 4);
        sink.start();
        r.start();
        src.start();
        EXPECT_TRUE(finishesWithin([&]() { sink.stop(); }));
        r.stop();
        src.stop();
        // The integer division drops the unfinished buffer, so the expected samples stop at the
        // last whole one.
        size_t whole = c.total / c.buffer_size;
        EXPECT_EQ(sink.sizes, std::vector<uint32_t>(whole, c.buffer_size)) << c.total;
        EXPECT_EQ(sink.got, std::vector<float>(in.begin(), in.begin() + whole * c.buffer_size)) << c.total;
        // Exactly one end, passed on even when a remainder was left behind.
        EXPECT_EQ(sink.ends, std::vector<DSPBufferType>{TERMINATOR_PROPAGATE});
    }
}

TEST(ReshapeBuffer, RestartAndSettings)
{
    ReshapeBufferBlock<complex_t> r;
    EXPECT_EQ(r.block_id, "reshape_buffer_cc");
    EXPECT_EQ(ReshapeBufferBlock<float>().block_id, "reshape_buffer_ff");
    EXPECT_EQ(ReshapeBufferBlock<int8_t>().block_id, "reshape_buffer_hh");
    EXPECT_EQ(r.get_cfg_list().dump(), R"({"buffer_size":{"type":"int"}})");
    EXPECT_EQ(r.get_cfg("buffer_size"), 1024);
    EXPECT_EQ(r.set_cfg("buffer_size", 2.9), 0);
    EXPECT_EQ(r.get_cfg("buffer_size"), 2);
    r.set_cfg("buffer_size", true);
    EXPECT_EQ(r.get_cfg("buffer_size"), 1);
    for (nlohmann::json bad : {nlohmann::json(0), nlohmann::json(-5), nlohmann::json(1e12)})
        EXPECT_NE(what([&]() { r.set_cfg("buffer_size", bad); }), "") << bad;
    expectTypeError([&]() { r.set_cfg("buffer_size", "8"); }, "type must be number, but is string");
    EXPECT_EQ(what([&]() { r.get_cfg("size"); }), "size");

    // A silent end keeps the half-filled buffer's descriptor; the next run starts clean.
    r.set_cfg("buffer_size", 4);
    // Six samples with a buffer size of 4 send one whole buffer and leave two samples in the
    // second.
    VectorSource<complex_t> src(std::vector<complex_t>(6, complex_t(1, 1)), {6});
    src.end_kind = TERMINATOR_NO_PROPAGATE;
    VectorSink<complex_t> sink;
    r.link(&src, 0, 0, 4);
    sink.link(&r, 0, 0, 4);
    sink.start();
    r.start();
    src.start();
    // The block is waited for here and not the sink: the silent end does not reach the sink, which
    // keeps running and collects both runs.
    EXPECT_TRUE(finishesWithin([&]() { r.stop(); }));
    src.stop();
    src.data = std::vector<complex_t>(4, complex_t(2, 2));
    // Rewinds the source so that its second run sends the new data from the beginning; the
    // propagating end set next is what lets the sink finish.
    src.pos = 0;
    src.end_kind = TERMINATOR_PROPAGATE;
    r.start();
    src.start();
    EXPECT_TRUE(finishesWithin([&]() { sink.stop(); }));
    r.stop();
    src.stop();
    // Four samples from each run. Had the two left over been kept, the fifth sample would still be
    // a 1.
    ASSERT_EQ(sink.got.size(), 8u);
    EXPECT_EQ(sink.got[3].real, 1.0f);
    EXPECT_EQ(sink.got[4].real, 2.0f); // nothing of the first run's leftover
}

// ---------------------------------------------------------------- sample-rate meter

TEST(SamplerateMeter, ReadsTheRateOfAThrottledStream)
{
    ClockedMeter<float> meter;
    EXPECT_EQ(meter.block_id, "samplerate_meter_ff");
    EXPECT_EQ(SamplerateMeterBlock<complex_t>().block_id, "samplerate_meter_cc");
    EXPECT_TRUE(meter.get_cfg_list().is_null());
    EXPECT_EQ(what([&]() { meter.get_cfg("samplerate"); }), "samplerate");
    EXPECT_EQ(what([&]() { meter.set_cfg("samplerate", 1); }), "samplerate");
    // Reads 0 until a first window has closed.
    EXPECT_EQ(meter.measured_samplerate.load(), 0.0);

    ThrottleBlock<float> thr;
    thr.set_cfg("samplerate", 200000);
    // At 200000 samples a second this lasts about 2.3 s, in 46 buffers of 50 ms, which is long
    // enough for windows of just over a second to close.
    auto in = ramp(460000);
    VectorSource<float> src(in, {10000});
    VectorSink<float> sink;
    thr.link(&src, 0, 0, 4);
    meter.link(&thr, 0, 0, 4);
    sink.link(&meter, 0, 0, 4);
    sink.start();
    meter.start();
    thr.start();
    src.start();
    EXPECT_TRUE(finishesWithin([&]() { sink.stop(); }));
    // The record of calls is written by the meter's thread without a lock, so the thread has to be
    // finished before the record is evaluated below.
    meter.stop();
    thr.stop();
    src.stop();
    EXPECT_EQ(sink.got, in);

    // The reading is the rate of the samples the meter saw over its last window, to the
    // precision of its clock, whatever pace a loaded machine gave the stream.
    const double measured = meter.measured_samplerate.load();
    bool explained = false;
    std::string allowed;
    for (auto [lo, hi] : meter.possibleLastRates())
    {
        // One matching history is enough. The relative slack of 1e-9 absorbs rounding in the
        // divisions, while the clock's uncertainty is already part of the ranges.
        explained = explained || (measured >= lo * (1 - 1e-9) && measured <= hi * (1 + 1e-9));
        allowed += " [" + std::to_string(lo) + ", " + std::to_string(hi) + "]";
    }
    EXPECT_TRUE(explained) << measured << " is none of" << allowed;
    // And that is the throttle's rate: never above it by more than the four buffers a stream
    // holds (0.2 s over a window of at least a second), nor far below even on a busy machine.
    EXPECT_LT(measured, 200000.0 * 1.25);
    EXPECT_GT(measured, 200000.0 * 0.25);
}
