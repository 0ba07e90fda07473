// FFT down-converter block: the channel against a direct convolution made by numpy, a tone
// brought to DC with its neighbours rejected, the filter's delay and framing, pass-through
// and added outputs, and its settings.

#include "stream_harness.h"
#include "support/error_text.h"

#include "dsp/ddc/fft_ddc.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

using namespace corvane::ndsp;
using namespace flowgraph_test;
using test_support::error_of;

namespace
{
    constexpr size_t BLOCK = 18368; // input samples per FFT block

    // What one output received, and the kind of end it saw: TERMINATOR_PROPAGATE from the
    // block, TERMINATOR_NO_PROPAGATE when the test had to end it after the block stopped.
    struct Received
    {
        std::vector<std::vector<complex_t>> buffers;
        std::vector<uint32_t> max_sizes;
        DSPBufferType end = NONE;

        std::vector<complex_t> all() const
        {
            std::vector<complex_t> v;
            for (auto &b : buffers)
                v.insert(v.end(), b.begin(), b.end());
            return v;
        }
    };

    // Feeds the input buffers to a started-here block, collects every output on a thread of
    // its own, and returns what each received once the block has ended.
    std::vector<Received> runAll(FFTDDCBlock &ddc, const std::vector<std::vector<complex_t>> &input)
    {
        auto in_stream = std::make_shared<DSPStream>(16);
        BlockIO io = ddc.get_inputs()[0];
        io.stream = in_stream;
        ddc.set_input(io, 0);
        std::vector<std::shared_ptr<DSPStream>> streams;
        for (auto &o : ddc.get_outputs())
            streams.push_back(o.stream);
        ddc.start();

        std::vector<Received> got(streams.size());
        std::vector<std::thread> collectors;
        for (size_t o = 0; o < streams.size(); o++)
            collectors.emplace_back([&, o]() {
                while (true)
                {
                    DSPBuffer b;
                    streams[o]->filled_queue.wait_dequeue(b);
                    if (b.is_terminator())
                    {
                        got[o].end = b.type;
                        streams[o]->free_queue.wait_enqueue(b);
                        return;
                    }
                    got[o].buffers.emplace_back(b.samples<complex_t>(), b.samples<complex_t>() + b.size);
                    got[o].max_sizes.push_back(b.max_size);
                    streams[o]->free_queue.wait_enqueue(b);
                }
            });
        for (auto &chunk : input)
        {
            DSPBuffer b = in_stream->alloc(std::max<size_t>(1, chunk.size()) * sizeof(complex_t));
            if (!chunk.empty())
                std::memcpy(b.data, chunk.data(), chunk.size() * sizeof(complex_t));
            b.type = SAMPLES;
            b.max_size = b.size = (uint32_t)chunk.size();
            in_stream->filled_queue.wait_enqueue(b);
        }
        in_stream->send_terminator();
        ddc.stop();
        for (size_t o = 0; o < streams.size(); o++)
        {
            // Outputs that do not forward the end are released here; the block has stopped,
            // so the test is the only producer left.
            if (!ddc.info((int)o).forward_terminator)
                streams[o]->send_terminator(TERMINATOR_NO_PROPAGATE);
            collectors[o].join();
        }
        return got;
    }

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

    // One output set up through its keys, as a flowgraph document would.
    void configure(FFTDDCBlock &ddc, double freq, double bw, int dec)
    {
        ASSERT_EQ(ddc.set_cfg("noutputs", 1), 2);
        ddc.set_cfg(nlohmann::json{{"frequency", 100e6}, {"output_0_bw", bw}, {"output_0_dec", dec}, {"output_0_freq", freq}, {"samplerate", 1e6}});
    }
} // namespace

TEST(FftDdcBlock, ChannelMatchesDirectConvolution)
{
    // The formula of make_fft_ddc_reference.py, which convolved it with numpy.
    std::vector<complex_t> x(2 * BLOCK + 1);
    for (size_t i = 0; i < x.size(); i++)
    {
        double n = (double)i;
        std::complex<double> v = std::polar(1.0, 2 * M_PI * 0.1 * n) * (1 + 0.3 * std::cos(2 * M_PI * 0.0007 * n)) +
                                 0.5 * std::polar(1.0, -2 * M_PI * 0.23 * n) + 0.2 * std::polar(1.0, M_PI * 1e-6 * n * n);
        x[i] = complex_t((float)v.real(), (float)v.imag());
    }
    std::ifstream f(std::string(TESSARY_TEST_DATA_DIR) + "/flowgraph/fft_ddc_output.cf32", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<complex_t> expected(bytes.size() / sizeof(complex_t));
    std::memcpy(expected.data(), bytes.data(), expected.size() * sizeof(complex_t));
    ASSERT_EQ(expected.size(), 2 * BLOCK / 12);

    FFTDDCBlock ddc;
    configure(ddc, 100.1e6, 30e3, 12);
    // Buffers that do not line up with the blocks nor with the decimation.
    auto got = runAll(ddc, split(x, {5000, 7919}));
    ASSERT_EQ(got.size(), 1u);
    // 18368 is not a multiple of 12: the decimation counter carries into the second block.
    EXPECT_EQ(got[0].buffers.size(), 2u);
    auto y = got[0].all();
    ASSERT_EQ(y.size(), expected.size());
    // The filter itself matches to single-precision FFT accuracy (magnitudes); the rotator's
    // running phase, a product of single-precision factors, drifts by about 3e-9 rad per
    // sample, which dominates the complex error after two blocks.
    double err = 0, mag_err = 0, ref = 0;
    for (size_t i = 0; i < y.size(); i++)
    {
        std::complex<double> a(y[i].real, y[i].imag), e(expected[i].real, expected[i].imag);
        err += std::norm(a - e);
        mag_err += std::pow(std::abs(a) - std::abs(e), 2);
        ref += std::norm(e);
    }
    EXPECT_LT(std::sqrt(mag_err / ref), 1e-5);
    EXPECT_LT(std::sqrt(err / ref), 1e-4);
}

TEST(FftDdcBlock, ToneAtDcNeighboursRejectedBeyond100Db)
{
    // A channel 400 kHz off the centre (taps whose phase turns through thousands of radians)
    // and neighbours as strong, twice the bandwidth above and below it, run separately so
    // their leakage is measured on its own once the filter has filled.
    auto power = [](std::vector<std::pair<double, double>> freqAmp, std::complex<double> *mean_out) {
        FFTDDCBlock ddc;
        configure(ddc, 100.4e6, 20e3, 10);
        auto out = runAll(ddc, split(tones(2 * BLOCK + 1, 1e6, freqAmp), {8192}))[0].all();
        EXPECT_EQ(out.size(), 2 * BLOCK / 10);
        double p = 0;
        std::complex<double> mean = 0;
        size_t settled = 14401 / 10 + 1, count = 0;
        for (size_t i = settled; i < out.size(); i++, count++)
        {
            p += std::norm(std::complex<double>(out[i].real, out[i].imag));
            mean += std::complex<double>(out[i].real, out[i].imag);
        }
        if (mean_out)
            *mean_out = mean / (double)count;
        return p / count;
    };
    std::complex<double> mean;
    double wanted = power({{400e3, 1.0}}, &mean);
    double neighbours = power({{440e3, 1.0}, {360e3, 1.0}}, nullptr);
    EXPECT_NEAR(std::abs(mean), 1.0, 0.001); // at DC with unit gain
    EXPECT_NEAR(wanted, std::norm(mean), 1e-5); // and nothing else
    EXPECT_LT(10 * std::log10(neighbours / wanted), -100.0);
}

TEST(FftDdcBlock, DelayAndFraming)
{
    // An impulse at input 1000 peaks at output 8200: the filter's centre is 7200 samples back.
    // Buffers of exactly one block: the first is filtered once the second arrives.
    testing::internal::CaptureStdout();
    FFTDDCBlock ddc;
    configure(ddc, 100e6, 200e3, 1);
    std::vector<complex_t> x(3 * BLOCK);
    x[1000] = complex_t(1, 0);
    auto got = runAll(ddc, split(x, {BLOCK}))[0];
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "TAPS 14401 FFT 32768 SAMP 18368\n");
    EXPECT_EQ(ddc.get_samples_per_fft(), (int)BLOCK);
    ASSERT_EQ(got.buffers.size(), 2u);
    EXPECT_EQ(got.max_sizes, (std::vector<uint32_t>{BLOCK, BLOCK}));
    auto y = got.all();
    size_t peak = 0;
    for (size_t i = 0; i < y.size(); i++)
        if (std::norm(std::complex<float>(y[i].real, y[i].imag)) > std::norm(std::complex<float>(y[peak].real, y[peak].imag)))
            peak = i;
    EXPECT_EQ(peak, 8200u);
    EXPECT_NEAR(y[peak].real, 0.2, 1e-4); // 2 · fc / samplerate
}

TEST(FftDdcBlock, PassThroughAddedAndRemovedOutputs)
{
    FFTDDCBlock ddc;
    ddc.set_cfg("noutputs", 1);
    // The recording handler's channels: a spectrum feed, and an audio channel that does not
    // end with the input.
    ddc.add_output("main_fft", 0, 0, 0, true);
    BlockIO vfo = ddc.add_output("vfo", 100.1e6, 20e3, 20, false);
    EXPECT_EQ(vfo.name, "vfo");
    EXPECT_EQ(ddc.get_cfg("noutputs"), 1);
    EXPECT_EQ(ddc.get_cfg("output_2_freq"), 100.1e6);
    EXPECT_EQ(ddc.get_cfg("output_1_dec"), 0); // add_output keeps what it was given
    EXPECT_EQ(ddc.get_cfg_list().size(), 3u + 3 * 3);

    auto x = tones(BLOCK + 100, 6e6, {{100e3, 1.0}});
    auto in = split(x, {1000, 3000});
    in.insert(in.begin() + 1, std::vector<complex_t>());
    auto got = runAll(ddc, in);
    ASSERT_EQ(got.size(), 3u);
    for (int o : {0, 1})
    {
        // Every buffer unchanged, as it came, sized to itself; then the end.
        ASSERT_EQ(got[o].buffers.size(), in.size());
        for (size_t b = 0; b < in.size(); b++)
        {
            EXPECT_EQ(got[o].max_sizes[b], in[b].size());
            EXPECT_EQ(got[o].buffers[b], in[b]);
        }
        EXPECT_EQ(got[o].end, TERMINATOR_PROPAGATE);
    }
    EXPECT_EQ(got[2].buffers.size(), 1u);
    EXPECT_EQ(got[2].all().size(), BLOCK / 20); // 18368 = 20 · 918 + 8
    EXPECT_EQ(got[2].end, TERMINATOR_NO_PROPAGATE);  // the block sent it none

    // Removal by name ends the output's stream first.
    ddc.add_output("vfo", 0, 0, 0, true);
    auto stream = ddc.get_outputs()[2].stream;
    EXPECT_EQ(ddc.remove_output("vfo"), 2);
    EXPECT_EQ(ddc.get_outputs().size(), 2u);
    DSPBuffer b;
    ASSERT_TRUE(stream->filled_queue.try_dequeue(b));
    EXPECT_TRUE(b.is_terminator());
    stream->free_queue.wait_enqueue(b); // given back, for the stream to free
    // Another count rebuilds the list and so discards added outputs too.
    EXPECT_EQ(ddc.set_cfg("noutputs", 1), 2);
    EXPECT_EQ(ddc.get_outputs().size(), 2u);
    EXPECT_EQ(ddc.set_cfg("noutputs", 3), 2);
    EXPECT_EQ(ddc.get_outputs()[2].name, "out3");
}

TEST(FftDdcBlock, OutputAddedWhileRunningIsFilteredFromTheNextBuffer)
{
    // While only a pass-through output exists no input is collected; a channel added to the
    // running block is served from the next buffer on.
    FFTDDCBlock ddc;
    ddc.set_cfg("noutputs", 1);
    auto in_stream = std::make_shared<DSPStream>(4);
    BlockIO io = ddc.get_inputs()[0];
    io.stream = in_stream;
    ddc.set_input(io, 0);
    auto copy_stream = ddc.get_outputs()[0].stream;
    ddc.start();
    auto send = [&](size_t n) {
        DSPBuffer b = in_stream->alloc(n * sizeof(complex_t));
        std::fill(b.samples<complex_t>(), b.samples<complex_t>() + n, complex_t(1, 0));
        b.type = SAMPLES;
        b.max_size = b.size = (uint32_t)n;
        in_stream->filled_queue.wait_enqueue(b);
    };
    auto take = [](std::shared_ptr<DSPStream> s) {
        DSPBuffer b;
        s->filled_queue.wait_dequeue(b);
        s->free_queue.wait_enqueue(b);
        return b.is_terminator() ? -1 : (int)b.size;
    };
    send(BLOCK);
    EXPECT_EQ(take(copy_stream), (int)BLOCK); // the block is done with the first buffer

    BlockIO added = ddc.add_output("vfo", 100e6, 50e3, 4, true);
    EXPECT_TRUE(ddc.running());
    EXPECT_EQ(ddc.get_cfg_list().size(), 3u + 2 * 3);
    for (int i = 0; i < 2; i++)
    {
        send(BLOCK);
        EXPECT_EQ(take(copy_stream), (int)BLOCK);
    }
    send(1);
    EXPECT_EQ(take(copy_stream), 1);
    in_stream->send_terminator();
    // Two whole blocks arrived after the channel was added, so two blocks come out of it.
    EXPECT_EQ(take(added.stream), (int)BLOCK / 4);
    EXPECT_EQ(take(added.stream), (int)BLOCK / 4);
    EXPECT_EQ(take(added.stream), -1);
    EXPECT_EQ(take(copy_stream), -1);
    ddc.stop();
}

TEST(FftDdcBlock, SettingsAndBadConfiguration)
{
    FFTDDCBlock ddc;
    EXPECT_EQ(ddc.block_id, "fft_ddc_c");
    EXPECT_TRUE(ddc.get_outputs().empty());
    ddc.set_cfg("noutputs", 2);
    auto list = ddc.get_cfg_list();
    EXPECT_EQ(list.size(), 9u);
    EXPECT_EQ(list["noutputs"]["disable"], false);
    EXPECT_EQ(list["output_1_freq"]["type"], "freq");
    // Saved settings load back unchanged, untouched outputs included.
    ddc.set_cfg("output_1_bw", 25e3);
    FFTDDCBlock copy;
    EXPECT_EQ(copy.set_cfg(ddc.get_cfg()), 2);
    EXPECT_EQ(copy.get_cfg(), ddc.get_cfg());
    EXPECT_EQ(ddc.get_cfg("output_0_dec"), 1);

    struct Case
    {
        nlohmann::json value;
        int stored;
    };
    for (auto cs : std::vector<Case>{{2.9, 2}, {true, 1}, {0, 1}, {-3, 1}, {1e20, 2147483647}})
    {
        ddc.set_cfg("output_0_dec", cs.value);
        EXPECT_EQ(ddc.get_cfg("output_0_dec"), cs.stored) << cs.value;
    }

    // A key that names no output is refused with the key, whatever number it carries.
    for (std::string key : {"output_0_freqx", "output__freq", "output_2_bw", "output_-1_bw", "output_99999999999999999999_dec", "gain"})
    {
        EXPECT_EQ(error_of([&]() { ddc.set_cfg(key, 1); }), key);
        EXPECT_EQ(error_of([&]() { ddc.get_cfg(key); }), key);
    }
    struct Bad
    {
        std::string key;
        nlohmann::json value;
        std::string message;
    };
    for (auto bad : std::vector<Bad>{
             {"frequency", "1", "[json.exception.type_error.302] type must be number, but is string"},
             {"output_0_dec", nullptr, "[json.exception.type_error.302] type must be number, but is null"},
             {"output_0_freq", std::nan(""), "Frequency must be a finite number, got null"},
             {"samplerate", 0, "Sample rate must be a positive number, got 0"},
             {"samplerate", -1e6, "Sample rate must be a positive number, got -1000000.0"},
             {"output_1_bw", -5, "Bandwidth must be a finite number of 0 or more, got -5"},
             {"noutputs", 5000, "At most 4096 outputs, got 5000"},
         })
        EXPECT_EQ(error_of([&]() { ddc.set_cfg(bad.key, bad.value); }), bad.message) << bad.key;
    EXPECT_EQ(ddc.get_cfg("samplerate"), 6e6);
    EXPECT_EQ(ddc.get_cfg("output_1_bw"), 25e3);
    EXPECT_EQ(ddc.get_outputs().size(), 2u);
    EXPECT_EQ(ddc.set_cfg(nlohmann::json{{"gain", 1}, {"frequency", 1e6}}), 3);
    EXPECT_EQ(ddc.get_cfg("frequency"), 1e6);

    EXPECT_EQ(ddc.set_cfg("noutputs", -1), 2);
    EXPECT_EQ(ddc.get_cfg("noutputs"), 0);
    EXPECT_TRUE(ddc.get_outputs().empty());
}
