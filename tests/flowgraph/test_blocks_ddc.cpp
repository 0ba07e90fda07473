// Down-converter block: a channel brought to DC with its neighbours rejected, the filter's
// delay, the unfiltered decimation across buffers, outputs and settings.

#include "stream_harness.h"

#include "dsp/ddc/ddc.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <complex>

using namespace corvane::ndsp;
using namespace flowgraph_test;

namespace
{
    // Returns the part of the exception's message before " => ", or the whole message when that
    // separator is absent. An empty result means that nothing was thrown.
    std::string what(std::function<void()> f)
    {
        try
        {
            f();
        }
        catch (std::exception &e)
        {
            std::string w = e.what();
            return w.substr(0, w.find(" => "));
        }
        return "";
    }

    // Runs one configured output (index 0) of the block over the input.
    std::vector<complex_t> runOutput(DDC_Block &ddc, const std::vector<std::vector<complex_t>> &input)
    {
        return runThrough<complex_t, complex_t>(ddc, input).all();
    }

    // Sums complex tones given as pairs of offset from the centre in Hz and amplitude. A negative
    // offset rotates the other way, and each tone starts at phase zero.
    std::vector<complex_t> tones(size_t n, double fs, std::vector<std::pair<double, double>> freqAmp)
    {
        std::vector<complex_t> x(n);
        for (size_t i = 0; i < n; i++)
        {
            std::complex<double> acc = 0;
            for (auto [f, a] : freqAmp)
                acc += a * std::polar(1.0, 2 * M_PI * f * i / fs);
            x[i] = complex_t((float)acc.real(), (float)acc.imag());
        }
        return x;
    }
} // namespace

TEST(DdcBlock, ChannelAtDcNeighboursRejectedBeyond100Db)
{
    // The wanted tone 100 kHz above the centre; neighbours twice the bandwidth above and
    // below it, as strong, run separately so their leakage is measured on its own.
    auto power = [](std::vector<std::pair<double, double>> freqAmp, std::complex<double> *mean_out) {
        DDC_Block ddc;
        // The outputs must exist before their settings: an output_N key with N beyond the count is
        // refused.
        EXPECT_EQ(ddc.set_cfg("noutputs", 1), 2);
        // The output lies 100.1 MHz - 100 MHz = 100 kHz above the centre, so a tone at that offset
        // lands on DC. Decimating 1 MS/s by 10 leaves 100 kS/s.
        ddc.set_cfg(nlohmann::json{{"frequency", 100e6}, {"output_0_freq", 100.1e6}, {"output_0_bw", 20e3}, {"output_0_dec", 10}, {"samplerate", 1e6}});
        auto out = runThrough<complex_t, complex_t>(ddc, split(tones(20000, 1e6, freqAmp), {4096})).all();
        // Whole decimation steps only: (20000 - 601) / 10 = 1939 in integer division.
        EXPECT_EQ(out.size(), (20000u - 601u) / 10u);
        double p = 0;
        std::complex<double> mean = 0;
        for (auto &v : out)
        {
            p += std::norm(std::complex<double>(v.real, v.imag));
            // The complex mean tells DC from mere power: a tone left at another frequency would
            // keep its power but average out towards zero.
            mean += std::complex<double>(v.real, v.imag);
        }
        if (mean_out)
            *mean_out = mean / (double)out.size();
        return p / out.size();
    };
    std::complex<double> mean;
    double wanted = power({{100e3, 1.0}}, &mean);
    // The offsets of 140 and 60 kHz are 40 kHz either side of the wanted tone, twice the 20 kHz
    // bandwidth.
    double neighbours = power({{140e3, 1.0}, {60e3, 1.0}}, nullptr);
    EXPECT_NEAR(std::abs(mean), 1.0, 0.01); // at DC with unit gain
    EXPECT_NEAR(wanted, 1.0, 0.02);
    EXPECT_LT(10 * std::log10(neighbours / wanted), -100.0);
}

TEST(DdcBlock, FilterDelayAndUnfilteredDecimation)
{
    // An impulse at input 1000 peaks at output 1000 − 301: the 601 inputs of the first window
    // give no output, and the filter's centre lies 300 samples back.
    DDC_Block ddc;
    ddc.set_cfg("noutputs", 1);
    ddc.set_cfg("output_0_bw", 100e3);
    std::vector<complex_t> x(3000);
    x[1000] = complex_t(1, 0);
    auto out = runOutput(ddc, {x});
    // One output per input after the first window, 3000 - 601 = 2399, as no decimation is set
    // here.
    ASSERT_EQ(out.size(), 3000u - 601u);
    size_t peak = 0;
    for (size_t i = 0; i < out.size(); i++)
        if (std::abs(out[i].real) > std::abs(out[peak].real))
            peak = i;
    EXPECT_EQ(peak, 699u);

    // No filter, decimation 4: inputs 4, 8, 12, 16 (from 1), across buffers of 10 and 6.
    DDC_Block dec;
    dec.set_cfg("noutputs", 2);
    // Only the second output is changed, so the first shows what a new output does with the same
    // input.
    dec.set_cfg("output_1_dec", 4);
    std::vector<complex_t> ramp(16);
    for (int i = 0; i < 16; i++)
        ramp[i] = complex_t((float)i + 1, 0);
    auto in_stream = std::make_shared<DSPStream>(4);
    BlockIO io = dec.get_inputs()[0];
    io.stream = in_stream;
    dec.set_input(io, 0);
    auto s1 = dec.get_output(0, 0).stream, s2 = dec.get_output(1, 0).stream;
    dec.start();
    for (auto chunk : split(ramp, {10, 6}))
    {
        // Each buffer has room for 16 samples, while size carries the 10 or 6 in use.
        DSPBuffer b = in_stream->alloc(16 * sizeof(complex_t));
        std::memcpy(b.data, chunk.data(), chunk.size() * sizeof(complex_t));
        b.type = SAMPLES;
        b.max_size = 16;
        b.size = (uint32_t)chunk.size();
        in_stream->filled_queue.wait_enqueue(b);
    }
    in_stream->send_terminator();
    // Keeps one inner vector per buffer, so the checks see where buffers end and not just the
    // joined samples. The real parts are copied before the buffer goes back to the free queue.
    auto drain = [](std::shared_ptr<DSPStream> s) {
        std::vector<std::vector<float>> got;
        while (true)
        {
            DSPBuffer b;
            s->filled_queue.wait_dequeue(b);
            bool end = b.is_terminator();
            if (!end)
            {
                got.push_back({});
                for (uint32_t i = 0; i < b.size; i++)
                    got.back().push_back(b.samples<complex_t>()[i].real);
            }
            s->free_queue.wait_enqueue(b);
            if (end)
                return got;
        }
    };
    // The first stream is emptied before the second is read, so the decimated buffers wait in
    // their queue until then.
    auto copied = drain(s1), decimated = drain(s2);
    dec.stop();
    EXPECT_EQ(copied.size(), 2u);
    EXPECT_EQ(copied[0].size(), 10u); // a new output copies its input unchanged
    // The decimation count carries over the buffer edge: 9 and 10 are left from the first buffer,
    // so 12 is next. Restarting with each buffer would give 14 instead.
    EXPECT_EQ(decimated, (std::vector<std::vector<float>>{{4, 8}, {12, 16}}));
}

TEST(DdcBlock, OutputsAndSettings)
{
    DDC_Block ddc;
    EXPECT_EQ(ddc.block_id, "ddc_c");
    EXPECT_EQ(ddc.set_cfg("noutputs", 2), 2);
    ASSERT_EQ(ddc.get_outputs().size(), 2u);
    EXPECT_EQ(ddc.get_outputs()[1].name, "out2");
    ddc.set_cfg("output_1_freq", 99e6);
    EXPECT_EQ(ddc.set_cfg("noutputs", 2.7), 2); // same count: settings kept
    EXPECT_EQ(ddc.get_cfg("output_1_freq"), 99e6);
    auto list = ddc.get_cfg_list();
    // Three block settings (noutputs, frequency, samplerate) plus freq, bw and dec for each of the
    // two outputs.
    EXPECT_EQ(list.size(), 9u);
    EXPECT_EQ(list["noutputs"]["disable"], false);
    EXPECT_EQ(list["output_1_dec"]["type"], "int");

    struct Case
    {
        nlohmann::json value;
        int stored;
    };
    // Decimation is stored as an int: fractions are cut off, true becomes 1, and 1e20 is held at
    // the largest int. Storing does not reject a negative value.
    for (auto cs : std::vector<Case>{{2.9, 2}, {true, 1}, {-3, -3}, {1e20, 2147483647}})
    {
        ddc.set_cfg("output_0_dec", cs.value);
        EXPECT_EQ(ddc.get_cfg("output_0_dec"), cs.stored);
    }
    // In turn: trailing text, a missing index, an index past the two outputs, a negative index and
    // an unknown name. Reading and writing both put the key at the start of the message.
    for (std::string key : {"output_0_freqx", "output__freq", "output_2_bw", "output_-1_bw", "gain"})
    {
        EXPECT_EQ(what([&]() { ddc.set_cfg(key, 1); }), key);
        EXPECT_EQ(what([&]() { ddc.get_cfg(key); }), key);
    }
    EXPECT_NE(what([&]() { ddc.set_cfg("frequency", "1"); }).find("type must be number, but is string"), std::string::npos);
    for (double bad : {0.0, -1e6})
        EXPECT_NE(what([&]() { ddc.set_cfg("samplerate", bad); }).find("Sample rate must be a positive number"), std::string::npos);
    // The refused rates leave the default in place.
    EXPECT_EQ(ddc.get_cfg("samplerate"), 6e6);
    EXPECT_NE(what([&]() { ddc.set_cfg("output_0_bw", -5); }), "");

    // A negative count is taken as zero, which removes the existing outputs.
    EXPECT_EQ(ddc.set_cfg("noutputs", -1), 2);
    EXPECT_EQ(ddc.get_cfg("noutputs"), 0);
    EXPECT_TRUE(ddc.get_outputs().empty());
}
