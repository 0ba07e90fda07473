// The flowgraph PSK demodulator module: what it accepts, that it runs its blocks on a live
// stream until it is stopped (however early the stream ends), writes nothing, and draws its
// window with the flags of its placement; and, with the real blocks of the node catalogue,
// that the symbols it shows from a QPSK recording (tests/data/demod/make_ndsp_fixture.py,
// scipy) are right and decode with libfec's Viterbi decoder.

#include "common/dsp/stream.h"
#include "core/event_bus.h"
#include "demod_test_support.h"
#include "dsp/block.h"
#include "dsp/catalogue/node_catalogue.h"
#include "dsp/displays/const_disp.h"
#include "dsp/hier/psk_demod.h"
#include "pipeline/modules/demod/module_ndsp_demod.h"
#include "support/error_text.h"
#include "support/temp_dir.h"
#include "support/thread_state.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

using namespace corvane::pipeline;
using namespace corvane::pipeline::demod;
using corvane::ndsp::flowgraph::RegisterNodesEvent;

namespace
{
    using namespace corvane::ndsp;

    // Stand-ins for the demodulator chain and the constellation display, registered under
    // their node type ids; the real blocks, when built in, take precedence.
    struct PassThrough : Block
    {
        std::map<std::string, nlohmann::json> cfg;
        PassThrough() : Block(NdspDemodModule::DEMODULATOR_TYPE, {{"in", COMPLEX, nullptr, nullptr}}, {{"main", COMPLEX, nullptr, nullptr}}) {}
        bool work() override
        {
            DSPBuffer in;
            inputs[0].stream->filled_queue.wait_dequeue(in);
            if (in.is_terminator())
            {
                outputs[0].stream->send_terminator();
                inputs[0].stream->free_queue.wait_enqueue(in);
                return true;
            }
            DSPBuffer out = outputs[0].stream->alloc(in.size * sizeof(complex_t) + 8);
            std::copy(in.samples<complex_t>(), in.samples<complex_t>() + in.size, out.samples<complex_t>());
            out.type = SAMPLES;
            out.max_size = out.size = in.size;
            outputs[0].stream->filled_queue.wait_enqueue(out);
            inputs[0].stream->free_queue.wait_enqueue(in);
            return false;
        }
        nlohmann::json get_cfg(std::string key) override { return cfg.at(key); }
        int set_cfg(std::string key, nlohmann::json v) override
        {
            cfg[key] = v;
            return 0;
        }
        using Block::get_cfg;
        using Block::set_cfg;
    };

    struct CountingDisplay : Block
    {
        static inline std::atomic<uint64_t> received{0};
        CountingDisplay() : Block(NdspDemodModule::DISPLAY_TYPE, {{"in", COMPLEX, nullptr, nullptr}}, {}) {}
        bool work() override
        {
            DSPBuffer in;
            inputs[0].stream->filled_queue.wait_dequeue(in);
            bool end = in.is_terminator();
            if (!end)
                received += in.size;
            inputs[0].stream->free_queue.wait_enqueue(in);
            return end;
        }
        nlohmann::json get_cfg(std::string key) override { throw TESSARY_ERROR(key); }
        int set_cfg(std::string key, nlohmann::json) override { throw TESSARY_ERROR(key); }
        using Block::get_cfg;
        using Block::set_cfg;
    };

    struct StandIns
    {
        uint64_t handler;
        StandIns()
        {
            handler = corvane::eventBus->register_handler<RegisterNodesEvent>([](RegisterNodesEvent e) {
                corvane::ndsp::flowgraph::registerNodeSimple<PassThrough>(e.flowgraph, "Test/PSK Demod");
                corvane::ndsp::flowgraph::registerNodeSimple<CountingDisplay>(e.flowgraph, "Test/Constellation");
            });
        }
        ~StandIns() { corvane::eventBus->unregister_handler(handler); }
    };

    struct Exposed : NdspDemodModule
    {
        using NdspDemodModule::NdspDemodModule;
        using NdspDemodModule::constellation_display;
        using NdspDemodModule::demodulator;
    };
} // namespace

TEST(NdspDemod, TypesIdAndRefusedInputs)
{
    auto module = NdspDemodModule::getInstance("in.cs16", "/tmp/out", {{"anything", 1}});
    EXPECT_EQ(module->getIDM(), "ndsp_demod");
    EXPECT_EQ(module->getInputTypes(), std::vector<ModuleDataType>({MODULE_DATA_SAMPLE_STREAM}));
    EXPECT_EQ(module->getOutputTypes(), std::vector<ModuleDataType>({MODULE_DATA_FILE, MODULE_DATA_BYTE_STREAM}));
    // A file would leave the bridge without a stream to read.
    EXPECT_THROW(module->setInputType(MODULE_DATA_FILE), corvane::corvane_exception_t);
    module->setInputType(MODULE_DATA_SAMPLE_STREAM);
    EXPECT_EQ(test_support::without_position(test_support::error_of([&] { module->init(); })),
              "ndsp_demod needs a live sample stream as its input");
    module->stop(); // harmless before init
}

TEST(NdspDemod, RunsUntilStoppedAndWritesNothing)
{
    StandIns stand_ins;
    test_support::TempDir dir;
    auto module = std::make_shared<Exposed>("", dir.file("out"), nlohmann::json{{"samplerate", 48000}, {"unknown", true}});
    module->setInputType(MODULE_DATA_SAMPLE_STREAM);
    module->setOutputType(MODULE_DATA_FILE);
    module->input_stream = std::make_shared<dsp::stream<complex_t>>();
    module->init();
    // Fixed settings, whatever the parameters say.
    EXPECT_EQ(module->demodulator->get_cfg("constellation"), "qpsk");
    EXPECT_EQ(module->demodulator->get_cfg("samplerate"), 6000000.0);
    EXPECT_EQ(module->demodulator->get_cfg("symbolrate"), 2330000.0);

    CountingDisplay::received = 0;
    auto run = std::async(std::launch::async, [&] { module->process(); });
    const int buffers = 20, per_buffer = 4096;
    for (int b = 0; b < buffers; b++)
    {
        for (int i = 0; i < per_buffer; i++)
            module->input_stream->writeBuffer[i] = complex_t((i & 1) ? 0.7f : -0.7f, (i & 2) ? 0.7f : -0.7f);
        module->input_stream->commit(per_buffer);
    }
    module->input_stream->stopWriter(); // the live input ends
    // The module has no end of its own: it runs on until stopped.
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    if (std::dynamic_pointer_cast<CountingDisplay>(module->constellation_display))
    {
        EXPECT_TRUE(test_support::waitUntil([&] { return CountingDisplay::received == (uint64_t)buffers * per_buffer; }));
    }

    module->stop();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    run.get();
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.soft")));
}

// A live input that stalls (its writer never ends) does not keep stop() waiting.
TEST(NdspDemod, StopsWhileTheInputStalls)
{
    StandIns stand_ins;
    auto module = std::make_shared<NdspDemodModule>("", "", nullptr);
    module->setInputType(MODULE_DATA_SAMPLE_STREAM);
    module->input_stream = std::make_shared<dsp::stream<complex_t>>();
    module->init();
    auto run = std::async(std::launch::async, [&] { module->process(); });
    // Stopped once the run has started its blocks and they all wait for samples.
    EXPECT_TRUE(test_support::waitUntil([&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::timeout && test_support::otherThreadsAsleep(); }));
    auto stopping = std::async(std::launch::async, [&] { module->stop(); });
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);

    // A stop that comes before process() has started anything still ends it.
    auto early = std::make_shared<NdspDemodModule>("", "", nullptr);
    early->setInputType(MODULE_DATA_SAMPLE_STREAM);
    early->input_stream = std::make_shared<dsp::stream<complex_t>>();
    early->init();
    early->stop();
    auto late_run = std::async(std::launch::async, [&] { early->process(); });
    ASSERT_EQ(late_run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

TEST(NdspDemod, WindowFlagsFollowPlacement)
{
    ImGuiContext *ctx = ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800, 600);
    io.IniFilename = nullptr;
    unsigned char *pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

    StandIns stand_ins;
    auto module = std::make_shared<NdspDemodModule>("", "", nullptr);
    module->setInputType(MODULE_DATA_SAMPLE_STREAM);
    module->input_stream = std::make_shared<dsp::stream<complex_t>>();
    module->init();
    for (bool window : {true, false})
    {
        ImGui::NewFrame();
        module->drawUI(window);
        ImGuiWindow *win = ImGui::FindWindowByName("NDSP Demod");
        ASSERT_NE(win, nullptr);
        EXPECT_EQ(win->Flags & 0x3FFFF, window ? 0 : 0x20A6) << window;
        ImGui::Render();
    }
    ImGui::DestroyContext(ctx);
}

// With no stand-ins the node catalogue supplies the real demodulator chain and display. The
// recording (600/233 samples per symbol, the module's fixed 6 MS/s over 2.33 Msym/s) goes in
// through the live stream; the display then holds 2048 symbols of its last buffer, which
// must carry the recording's code bits with the error rate of theory and decode without
// errors.
TEST(NdspDemod, DemodulatesAQpskRecording)
{
    using demod_test::DATA;
    auto info = test_support::readFileBytes(DATA + "qpsk_cc_6db_bits.bin");
    ASSERT_EQ(info.size(), 8000u);
    auto code = demod_test::ccsdsEncode(info);
    auto raw = test_support::readFileBytes(DATA + "qpsk_cc_6db_2575sps.cs16");
    const size_t nsamples = raw.size() / 4;
    const int REPEATS = 3;
    ASSERT_GT(nsamples, 20000u);

    auto module = std::make_shared<Exposed>("", "", nullptr);
    module->setInputType(MODULE_DATA_SAMPLE_STREAM);
    module->input_stream = std::make_shared<dsp::stream<complex_t>>();
    module->init();
    ASSERT_TRUE(std::dynamic_pointer_cast<PSKDemodHierBlock>(module->demodulator));
    auto display = std::dynamic_pointer_cast<ConstellationDisplayBlock>(module->constellation_display);
    ASSERT_TRUE(display);

    auto run = std::async(std::launch::async, [&] { module->process(); });
    // The recording peaks near 0.2; the chain's gain control aims at 0.6 and climbs slowly,
    // so it is given the level it aims at.
    const float level = 3.0f / 32767.0f;
    // The carrier loop runs at the sample rate with its default bandwidth and pulls the
    // recording's offset in slowly: the recording goes in three times over (the carrier
    // phase and the symbol timing jump between copies). The display keeps the first 2048
    // symbols of the last buffer it gets, in order, when that buffer holds more than 2048:
    // the last 6000 samples go in as one buffer, long after the last jump.
    const size_t tail = 6000, chunk = 8192;
    auto commit = [&](size_t from, size_t n) {
        for (size_t i = 0; i < n; i++)
        {
            int16_t iq[2];
            std::memcpy(iq, raw.data() + 4 * (from + i), 4);
            module->input_stream->writeBuffer[i] = complex_t(iq[0] * level, iq[1] * level);
        }
        module->input_stream->commit((int)n);
    };
    for (int copy = 0; copy < REPEATS; copy++)
    {
        for (size_t at = 0; at < nsamples - tail; at += chunk)
            commit(at, std::min(chunk, nsamples - tail - at));
        commit(nsamples - tail, tail);
    }
    module->input_stream->stopWriter();

    // Nothing tells when the chain has drained: wait until the kept symbols have stopped
    // changing, seen many times with every other thread of the program asleep (a thread
    // starved on a loaded machine is ready to run, not asleep). A look while some thread is
    // awake counts for nothing, but does not start the count again: the program's own timers
    // wake now and then, and on a loaded machine they may wait long to run.
    auto kept = [&] {
        std::lock_guard<std::mutex> lock(display->widget.mtx);
        return std::vector<complex_t>(display->widget.samples, display->widget.samples + corvane::widgets::SymbolHistory::HISTORY);
    };
    auto same = [](const std::vector<complex_t> &a, const std::vector<complex_t> &b) {
        return std::equal(a.begin(), a.end(), b.begin(), [](complex_t x, complex_t y) { return x.real == y.real && x.imag == y.imag; });
    };
    std::vector<complex_t> last = kept();
    int quiet = 0;
    for (int i = 0; quiet < 50 && i < 2000; i++)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<complex_t> now = kept();
        if (!same(now, last) || now[0].real == 0)
            quiet = 0;
        else if (test_support::otherThreadsAsleep())
            quiet++;
        last = now;
    }
    EXPECT_EQ(quiet, 50) << "the chain never came to rest";
    module->stop();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    run.get();

    // Soft values as the PSK module scales them (about 100 for a unit symbol axis).
    std::vector<complex_t> symbols = kept();
    std::vector<int8_t> soft;
    for (complex_t s : symbols)
        for (float v : {s.real, s.imag})
        {
            ASSERT_TRUE(std::isfinite(v));
            soft.push_back((int8_t)std::clamp(std::lround(v * 100.0f), -127L, 127L));
        }

    // The symbols of the last buffer: from about (20642 - 6000) / 2.575 on.
    demod_test::Aligned a = demod_test::align(soft, code, 2, 0, 5000, 6500);
    double theory = demod_test::qfunc(std::sqrt(2 * std::pow(10, 0.3)));
    double one_db_worse = demod_test::qfunc(std::sqrt(2 * std::pow(10, 0.2)));
    EXPECT_LT(a.ber, one_db_worse) << "theory " << theory;
    EXPECT_GT(a.ber, 0.5 * theory);
    EXPECT_NEAR((double)a.first_bit / 2, (double)(nsamples - tail) * 233 / 600, 30) << "the symbols kept are not those of the last buffer";

    size_t checked = 0;
    EXPECT_EQ(demod_test::viterbiErrors(a, info, 48, &checked), 0u);
    EXPECT_GT(checked, 1800u);
}
