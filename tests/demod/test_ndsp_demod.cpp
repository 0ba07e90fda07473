// The flowgraph PSK demodulator module: what it accepts, that it runs its blocks on a live
// stream until it is stopped (however early the stream ends), writes nothing, and draws its
// window with the flags of its placement.

#include "common/dsp/stream.h"
#include "core/event_bus.h"
#include "dsp/block.h"
#include "dsp/catalogue/node_catalogue.h"
#include "pipeline/modules/demod/module_ndsp_demod.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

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

    bool waitUntil(std::function<bool()> done)
    {
        for (int i = 0; i < 500 && !done(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    }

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
        EXPECT_TRUE(waitUntil([&] { return CountingDisplay::received == (uint64_t)buffers * per_buffer; }));
    }

    module->stop();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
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
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto stopping = std::async(std::launch::async, [&] { module->stop(); });
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);

    // A stop that comes before process() has started anything still ends it.
    auto early = std::make_shared<NdspDemodModule>("", "", nullptr);
    early->setInputType(MODULE_DATA_SAMPLE_STREAM);
    early->input_stream = std::make_shared<dsp::stream<complex_t>>();
    early->init();
    early->stop();
    auto late_run = std::async(std::launch::async, [&] { early->process(); });
    ASSERT_EQ(late_run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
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
