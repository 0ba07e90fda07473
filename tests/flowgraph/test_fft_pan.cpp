// The flowgraph FFT pan block: its rate arithmetic, the settings it refuses, and its spectra
// against numpy (tests/data/dsp/make_reference.py), however the input is cut into buffers.

#include "dsp/fft/fft_pan.h"
#include "dsp/reference.h"
#include "support/error_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <mutex>

using namespace corvane::ndsp;

namespace
{
    struct Spectra
    {
        std::mutex mtx;
        std::vector<std::vector<float>> got;
        std::vector<const float *> pointers;
    };

    // Runs the block over the buffers, then a terminator; returns every spectrum it handed out.
    void run(FFTPanBlock &pan, Spectra &out, const std::vector<std::vector<complex_t>> &buffers)
    {
        pan.on_fft = [&](float *v, int n) {
            std::lock_guard<std::mutex> lock(out.mtx);
            out.got.emplace_back(v, v + n);
            out.pointers.push_back(v);
        };
        auto stream = std::make_shared<DSPStream>(4);
        pan.set_input({"in", COMPLEX, stream, nullptr}, 0);
        pan.start();
        for (auto &samples : buffers)
        {
            DSPBuffer b = stream->alloc(samples.size() * sizeof(complex_t) + 8);
            std::copy(samples.begin(), samples.end(), b.samples<complex_t>());
            b.type = SAMPLES;
            b.max_size = b.size = (uint32_t)samples.size();
            stream->filled_queue.wait_enqueue(b);
        }
        stream->send_terminator();
        pan.stop();
        ASSERT_EQ(pan.get_work_error(), "");
    }
} // namespace

TEST(FFTPan, RateArithmetic)
{
    struct Case
    {
        int size;
        uint64_t samplerate;
        int rate;
        int samples_per_fft, final_size, stored_rate;
    } cases[] = {
        {65536, 10000000, 20, 500000, 65536, 20}, // the defaults: 65536 of every 500000 samples
        {8192, 10000000, 20, 500000, 8192, 20},
        {65536, 48000, 20, 2400, 2400, 20}, // fewer samples than points: zero-padded
        {1024, 48000, 0, 48000, 1024, 1},   // a rate below 1 counts as 1
        {1024, 48000, -7, 48000, 1024, 1},
    };
    for (const auto &c : cases)
    {
        FFTPanBlock pan;
        pan.set_fft_settings(c.size, c.samplerate, c.rate);
        EXPECT_EQ(pan.samples_per_fft(), c.samples_per_fft) << c.samplerate << "/" << c.rate;
        EXPECT_EQ(pan.final_size(), c.final_size);
        EXPECT_EQ(pan.get_cfg("rate"), c.stored_rate);
        EXPECT_EQ(pan.get_cfg("size"), c.size);
    }

    FFTPanBlock pan;
    EXPECT_EQ(pan.get_cfg(), nlohmann::json({{"size", 65536}, {"samplerate", 10000000}, {"rate", 20}, {"avg_num", 10.0}}));
    EXPECT_EQ(pan.set_cfg("samplerate", 2400000.7), 0);
    EXPECT_EQ(pan.get_cfg("samplerate"), 2400000u);
    EXPECT_EQ(pan.set_cfg("size", true), 0); // a boolean is 0 or 1
    EXPECT_EQ(pan.get_cfg("size"), 1);
    nlohmann::ordered_json list = pan.get_cfg_list();
    std::vector<std::string> keys;
    for (auto &item : list.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, std::vector<std::string>({"size", "samplerate", "rate", "avg_num"}));
    EXPECT_EQ(list["size"]["name"], "FFT Size");
}

// Settings that would write past the output, plan nothing or never advance are refused and
// leave the block as it was; that is what a flowgraph file or a remote client may send.
TEST(FFTPan, RefusesSettingsItCannotRun)
{
    FFTPanBlock pan;
    pan.set_fft_settings(8192, 48000, 20);
    const nlohmann::json before = pan.get_cfg();
    struct Case
    {
        std::string key;
        nlohmann::json value;
        std::string message; // empty: the JSON library's type error
    } cases[] = {
        {"size", 0, "FFT size must lie between 1 and"},
        {"size", -4096, "FFT size must lie between 1 and"},
        {"size", pan.output_capacity() + 1, "FFT size must lie between 1 and"},
        {"rate", 48000, "is too low for 48000 spectra per second"},
        {"samplerate", 39, "is too low for 20 spectra per second"},
        {"samplerate", -48000, "FFT sample rate must be a positive number"},
        {"samplerate", 1e300, "FFT sample rate must be a positive number"},
        {"samplerate", 1e18, "is too high for 20 spectra per second"},
        {"size", "big", ""},
        {"avg_num", "ten", ""},
        {"colour", 1, "colour"},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.key + " = " + c.value.dump());
        try
        {
            pan.set_cfg(c.key, c.value);
            ADD_FAILURE() << "accepted";
        }
        catch (const nlohmann::json::type_error &e)
        {
            EXPECT_TRUE(c.message.empty()) << e.what();
            EXPECT_EQ(e.id, 302);
            EXPECT_NE(std::string(e.what()).find("type must be number, but is string"), std::string::npos);
        }
        catch (const corvane::corvane_exception_t &e)
        {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(pan.get_cfg(), before);
    }
    EXPECT_THROW(pan.get_cfg("colour"), corvane::corvane_exception_t);
    // Through the whole-object form a refused key is passed over and reported as not applied.
    EXPECT_EQ(pan.set_cfg(nlohmann::json{{"size", 0}, {"avg_num", 4}}), 3);
    EXPECT_EQ(pan.get_cfg("avg_num"), 4.0);
    EXPECT_EQ(pan.get_cfg("size"), 8192);
}

TEST(FFTPan, SpectraMatchNumpyWhateverTheBuffers)
{
    const auto &ref = dsp_test::reference()["spectrum"];
    const auto input = dsp_test::complexes(ref["input"]);
    const int size = ref["size"];
    std::vector<std::vector<float>> expected;
    for (auto &s : ref["spectra"])
        expected.push_back(dsp_test::floats(s));

    // One buffer far beyond the gathering capacity, odd pieces, single samples.
    for (size_t piece : {input.size(), (size_t)333, (size_t)1})
    {
        SCOPED_TRACE(piece);
        FFTPanBlock pan;
        pan.set_cfg(nlohmann::json{{"size", size}, {"samplerate", ref["samplerate"]}, {"rate", ref["rate"]}, {"avg_num", 1}});
        std::vector<std::vector<complex_t>> buffers;
        for (size_t pos = 0; pos < input.size(); pos += piece)
            buffers.emplace_back(input.begin() + pos, input.begin() + std::min(input.size(), pos + piece));
        Spectra out;
        run(pan, out, buffers);
        // 1000 samples, 200 per spectrum: a spectrum needs strictly more than 200 waiting, so
        // the fifth never comes, and the terminator does not force it.
        ASSERT_EQ(out.got.size(), 4u);
        for (size_t s = 0; s < out.got.size(); s++)
        {
            ASSERT_EQ(out.got[s].size(), (size_t)size);
            EXPECT_EQ(out.pointers[s], pan.output_buffer()); // always the same buffer
            for (int i = 0; i < size; i++)
                if (expected[s][i] > -100) // below: rounding noise of the window's sidelobes
                {
                    EXPECT_NEAR(out.got[s][i], expected[s][i], 0.02) << s << " " << i;
                }
        }
        // The tone at a tenth of the rate sits 0.1 N above the middle bin.
        int peak = (int)(std::max_element(out.got[0].begin(), out.got[0].end()) - out.got[0].begin());
        EXPECT_NEAR(peak, size / 2 + size / 10, 1);
    }
}

TEST(FFTPan, SpectrumDueOnlyBeyondOneStepAndAveraged)
{
    // 48000 samples per second, 100 spectra per second: a step of 480 samples.
    const std::vector<complex_t> dc(480, complex_t(1, 0));
    for (int extra : {0, 1})
    {
        FFTPanBlock pan;
        pan.set_fft_settings(1024, 48000, 100);
        pan.set_cfg("avg_num", 0.5); // raised to 1 at the next spectrum
        std::vector<complex_t> input = dc;
        input.resize(480 + extra, complex_t(1, 0));
        Spectra out;
        run(pan, out, {input});
        ASSERT_EQ(out.got.size(), (size_t)extra);
        if (extra)
        {
            int peak = (int)(std::max_element(out.got[0].begin(), out.got[0].end()) - out.got[0].begin());
            EXPECT_EQ(peak, 512); // zero frequency in the middle bin
            EXPECT_EQ(pan.avg_num(), 1.0f);
        }
    }

    // With "avg_num" 10 the second spectrum of a constant signal is 0.1 + 0.9 * 0.1 of it in dB.
    FFTPanBlock pan;
    pan.set_fft_settings(1024, 48000, 100);
    Spectra out;
    run(pan, out, {std::vector<complex_t>(961, complex_t(1, 0))});
    ASSERT_EQ(out.got.size(), 2u);
    EXPECT_NEAR(out.got[1][512], out.got[0][512] * 1.9f, 1e-3);
}

// A buffer at least as large as the gathering capacity (a flowgraph buffer has no size limit)
// is used whole, not dropped: every spectrum due inside it comes out.
TEST(FFTPan, LargeBuffersAreNotDropped)
{
    FFTPanBlock pan;
    pan.set_fft_settings(1024, 48000, 20); // a step of 2400 samples
    const size_t n = std::max<size_t>(1000001, (size_t)pan.output_capacity() + 1);
    Spectra out;
    std::vector<complex_t> big(n, complex_t(0.5f, 0));
    run(pan, out, {big});
    EXPECT_EQ(out.got.size(), (n - 1) / 2400);
}
