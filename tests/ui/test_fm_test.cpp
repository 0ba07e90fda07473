// The FM loop test panel on a loopback radio (what it transmits comes back as received) and
// audio blocks as a plugin would offer them: a 1 kHz tone goes out only while T is held and
// comes back demodulated.

#include "test_window.h"
#include "ui_harness.h"
#include "window_text.h"
#include "ui_harness_input.h"

#include "core/event_bus.h"
#include "core/exception.h"
#include "dsp/device/dev.h"
#include "dsp/agc/agc.h"
#include "dsp/resampling/rational_resampler.h"
#include "dsp/utils/blanker.h"
#include "dsp/utils/quadrature_demod.h"
#include "dsp/utils/vco.h"
#include "handlers/experimental/dsp/block_lookup.h"
#include "handlers/experimental/dsp/fm_test.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <deque>
#include <thread>

using corvane::handlers::FMTestHandler;
using namespace corvane::ndsp;

namespace
{
    // 1 kHz at 48 kHz, 480 samples a buffer, about ten times faster than real time.
    class ToneAudioSource : public Block
    {
        // Carried from one work() call to the next, so the sine runs on without a jump at buffer
        // edges. It is not wrapped: a buffer adds ten full turns, about 62.8 radians.
        double phase = 0;

    public:
        // Only stored for get_cfg(). The tone is computed for 48000 whatever is set here.
        double samplerate = 0;
        bool refuse_start = false; // as a microphone another program holds
        ToneAudioSource() : Block("tone_source_f", {}, {{"out", FLOAT, nullptr, nullptr}}) {}
        // Throws ahead of Block::start(), so a refused start leaves the base class untouched and
        // the test can expect running() to be false.
        void start() override
        {
            if (refuse_start)
                throw std::runtime_error("microphone busy");
            Block::start();
        }
        // Stopped here and not left to the base destructor: work() is virtual and uses phase, and
        // both are gone by the time the base is destroyed.
        ~ToneAudioSource() override { stop(true, false); }
        bool work() override
        {
            // With no input, no terminator can reach this block, so stop_requested is its only way
            // to end. It sends the terminator that the blocks behind it wait for: the radio and
            // the sink below end on nothing else.
            if (stop_requested)
            {
                outputs[0].stream->send_terminator();
                return true;
            }
            // alloc() takes bytes, 480 * 4 = 1920 here, while size and max_size below count
            // samples.
            DSPBuffer b = outputs[0].stream->alloc(480 * sizeof(float));
            // A step is 2 * pi / 48, so a cycle takes 48 samples and a buffer holds exactly ten
            // cycles.
            for (int i = 0; i < 480; i++, phase += 2 * M_PI * 1000 / 48000)
                b.samples<float>()[i] = (float)std::sin(phase);
            b.type = SAMPLES;
            b.max_size = 480;
            b.size = 480;
            outputs[0].stream->filled_queue.wait_enqueue(b);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return false;
        }
        nlohmann::json get_cfg(std::string key) override { return samplerate; }
        // The key is ignored: whatever number is set last, under any key, becomes the sample rate.
        // A value that is not a number makes get<double>() throw.
        int set_cfg(std::string key, nlohmann::json v) override
        {
            samplerate = v.get<double>();
            return 0;
        }
        using Block::get_cfg;
        using Block::set_cfg;
    };

    // Keeps the last 4800 samples it was given.
    class KeepingAudioSink : public Block
    {
    public:
        // Guards `last`, which work() fills on the block's thread while the test reads it through
        // share().
        std::mutex mtx;
        std::deque<float> last;
        // Counts on over the block's whole life and is not cut back with `last`. Tests therefore
        // note its value and wait for it to grow by some amount.
        std::atomic<uint64_t> received{0}; // read by the test while the block runs
        double samplerate = 0;
        bool refuse_start = false; // as a sound card another program holds
        KeepingAudioSink() : Block("keeping_sink_f", {{"in", FLOAT, nullptr, nullptr}}, {}) {}
        void start() override
        {
            if (refuse_start)
                throw std::runtime_error("audio device busy");
            Block::start();
        }
        ~KeepingAudioSink() override { stop(false, true); }
        bool work() override
        {
            DSPStream &in = *inputs[0].stream;
            DSPBuffer b;
            in.filled_queue.wait_dequeue(b);
            // Read before the buffer goes back to the free queue, after which the sender may use
            // it again.
            const bool end = b.is_terminator();
            if (!end)
            {
                std::lock_guard<std::mutex> lock(mtx);
                for (uint32_t i = 0; i < b.size; i++)
                    last.push_back(b.samples<float>()[i]);
                // Trimmed under the same lock as the appending, so share() sees at most 4800
                // samples: 0.1 s, or 100 cycles of the tone.
                while (last.size() > 4800)
                    last.pop_front();
                // Raised only after the samples are in `last`, so a test that sees the new count
                // also finds them in share(). A terminator is not counted.
                received += b.size;
            }
            // Terminators go back as well as sample buffers.
            in.free_queue.wait_enqueue(b);
            return end;
        }
        nlohmann::json get_cfg(std::string key) override { return samplerate; }
        int set_cfg(std::string key, nlohmann::json v) override
        {
            samplerate = v.get<double>();
            return 0;
        }
        using Block::get_cfg;
        using Block::set_cfg;

        // Power of the kept audio at `hz` against its whole power (a single-bin DFT).
        double share(double hz)
        {
            std::lock_guard<std::mutex> lock(mtx);
            double re = 0, im = 0, total = 0;
            // The phase at which the kept samples begin does not matter, because the cosine and
            // sine sums are squared and added.
            for (size_t i = 0; i < last.size(); i++)
            {
                re += last[i] * std::cos(2 * M_PI * hz * i / 48000);
                im += last[i] * std::sin(2 * M_PI * hz * i / 48000);
                total += last[i] * last[i];
            }
            // A pure sine at `hz` gives 1: with amplitude 1 and 4800 samples, re * re + im * im is
            // 2400 squared and total is 2400, so 2 * 5760000 / 4800 / 2400 = 1. Other frequencies
            // and a constant offset add to total only and lower the share. Silence or no samples
            // gives 0 instead of dividing by zero.
            return total > 0 ? 2 * (re * re + im * im) / last.size() / total : 0;
        }
    };

    // What it is given to transmit comes out as received.
    class LoopbackRadio : public DeviceBlock
    {
    public:
        // Kept apart so the test can see that both directions were set. set_cfg() reaches only
        // rx_rate; tx_rate changes through setSamplerate() alone.
        double rx_rate = 0, tx_rate = 0;
        bool refuse_start = false; // as a radio that is unplugged
        LoopbackRadio() : DeviceBlock("loopback_radio", {{"tx", COMPLEX, nullptr, nullptr}}, {{"rx", COMPLEX, nullptr, nullptr}}) {}
        ~LoopbackRadio() override { stop(true, true); }
        void start() override
        {
            if (refuse_start)
                throw std::runtime_error("radio unplugged");
            DeviceBlock::start();
        }
        bool work() override
        {
            DSPBuffer in;
            inputs[0].stream->filled_queue.wait_dequeue(in);
            // The radio does not look at stop_requested: it ends when the terminator from the
            // transmit side arrives, and passes one on so that the receive side ends too.
            if (in.is_terminator())
            {
                inputs[0].stream->free_queue.wait_enqueue(in);
                outputs[0].stream->send_terminator();
                return true;
            }
            // Copied and not passed through, since a buffer has to return to the free queue of the
            // stream it came from.
            DSPBuffer out = outputs[0].stream->alloc(in.size * sizeof(complex_t));
            std::memcpy(out.samples<complex_t>(), in.samples<complex_t>(), in.size * sizeof(complex_t));
            out.type = SAMPLES;
            out.max_size = in.size;
            out.size = in.size;
            // Only after the memcpy: once returned, the buffer may be overwritten by the transmit
            // side.
            inputs[0].stream->free_queue.wait_enqueue(in);
            outputs[0].stream->filled_queue.wait_enqueue(out);
            return false;
        }
        nlohmann::ordered_json get_cfg_list() override
        {
            nlohmann::ordered_json list;
            add_param_simple(list, "samplerate", "float");
            return list;
        }
        nlohmann::json get_cfg(std::string) override { return rx_rate; }
        int set_cfg(std::string, nlohmann::json v) override
        {
            rx_rate = v.get<double>();
            return 0;
        }
        using Block::get_cfg;
        using Block::set_cfg;
        double getSamplerate(int, bool tx) override { return tx ? tx_rate : rx_rate; }
        // The conditional yields the member itself, not a copy, so the assignment lands in the
        // chosen rate.
        void setSamplerate(int, bool tx, double rate) override { (tx ? tx_rate : rx_rate) = rate; }
        double getFrequency(int, bool) override { return 433e6; }
    };

    // Answers the event bus in place of the audio and device plugins, and keeps a pointer to the
    // newest block of each kind so tests can reach it. Make it before the panel, whose constructor
    // already asks for the audio blocks. The handlers capture `this`, so it must not be copied or
    // moved.
    struct Plugin
    {
        std::vector<uint64_t> ids;
        std::shared_ptr<KeepingAudioSink> sink;
        std::shared_ptr<ToneAudioSource> source;
        std::shared_ptr<LoopbackRadio> radio;
        Plugin(bool audio = true)
        {
            // The condition covers this one handler. The loopback device is offered even without
            // audio.
            if (audio)
                ids.push_back(corvane::eventBus->register_handler<RequestBlockEvent>([this](RequestBlockEvent e) {
                    if (e.id == "portaudio_source_f")
                        e.blocks.push_back(source = std::make_shared<ToneAudioSource>());
                    if (e.id == "portaudio_sink_f")
                        e.blocks.push_back(sink = std::make_shared<KeepingAudioSink>());
                }));
            ids.push_back(corvane::eventBus->register_handler<RequestDeviceListEvent>([](RequestDeviceListEvent e) {
                if (e.mode == DeviceBlock::MODE_RX_TX)
                    e.devices.push_back(DeviceInfo("loopback", "Loopback radio", nlohmann::json::object(), nullptr));
            }));
            // Runs when a device is opened, so `radio` stays null until one is picked in the
            // panel.
            ids.push_back(corvane::eventBus->register_handler<RequestDeviceInstanceEvent>([this](RequestDeviceInstanceEvent e) {
                if (e.info.type == "loopback")
                    e.instances.push_back(radio = std::make_shared<LoopbackRadio>());
            }));
        }
        ~Plugin()
        {
            // The bus outlives this object, and a handler left on it would write through a
            // dangling `this` at the next request.
            for (auto id : ids)
                corvane::eventBus->unregister_handler(id);
        }
    };
} // namespace

TEST(FMTest, WithoutAnAudioPluginNoPanelIsMade)
{
    Plugin plugin(false);
    try
    {
        FMTestHandler panel;
        // Reached only if the constructor did not throw. FAIL() records the failure and returns,
        // so the catch below is not involved.
        FAIL() << "made without audio blocks";
    }
    catch (std::exception &e)
    {
        EXPECT_NE(std::string(e.what()).find("Couldn't get block portaudio_source_f"), std::string::npos) << e.what();
    }
}

TEST(FMTestWindow, TheToneGoesOutOnlyWhileTIsHeldAndComesBackDemodulated)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    Plugin plugin;
    auto panel = std::make_shared<FMTestHandler>();
    EXPECT_EQ(panel->getName(), "FM Test");
    EXPECT_EQ(panel->getID(), "fm_test_handler");
    ASSERT_EQ(panel->device_list.size(), 1u);
    ASSERT_TRUE(plugin.sink);
    // Nothing has been started yet, so the rate was set while the panel was being made.
    EXPECT_EQ(plugin.sink->samplerate, 48000);

    test_ui::TestWindow window("FM", ImVec2(20, 40), ImVec2(400, 300), [&]() { panel->drawMenu(); });
    test_ui::WindowText texts(ui, ImVec2(20, 40), ImVec2(400, 300));
    ui.frames(2);
    EXPECT_FALSE(texts.find("Start")) << "no Start before a device is chosen";
    auto labels = texts.findAll("Device");
    ASSERT_GE(labels.size(), 2u); // the header, then the combo
    // ImGui draws a combo's label to the right of its box, so 60 units left of the label lands on
    // the box.
    ui.clickAt(labels.back().min.x - 60, labels.back().centre().y);
    ui.frames(2);
    ASSERT_TRUE(texts.click("Loopback radio"));
    ui.frames(2);
    ASSERT_TRUE(plugin.radio);
    EXPECT_EQ(plugin.radio->rx_rate, 1e6);
    EXPECT_EQ(plugin.radio->tx_rate, 1e6);

    // A radio that refuses to start: Start comes back, nothing runs.
    plugin.radio->refuse_start = true;
    ASSERT_TRUE(texts.click("Start"));
    // The click only sets the start going; its result can be checked once the panel's pending
    // actions are done.
    panel->wait_for_actions();
    ui.frames(2);
    EXPECT_FALSE(panel->is_started);
    EXPECT_TRUE(texts.find("Start"));
    EXPECT_FALSE(panel->audio_source->running());
    plugin.radio->refuse_start = false;
    ui.frames(1);

    ASSERT_TRUE(texts.click("Start"));
    // 9600 is twice what the sink keeps, so whatever came out as the chain started has been pushed
    // out of `last` before the share is measured.
    ASSERT_TRUE(ui.waitFor([&] { return plugin.sink->received > 9600; }, 900));

    // Not held: the radio carries zeros, nothing like the tone comes back.
    EXPECT_TRUE(panel->blanker->get_cfg("blank").get<bool>());
    const double idle = plugin.sink->share(1000);
    EXPECT_LT(idle, 0.2);

    test_ui::holdKey(ui, 'T', true);
    ui.frames(1);
    EXPECT_FALSE(panel->blanker->get_cfg("blank").get<bool>());
    // The count includes the idle stretch, so the wait below is measured from here.
    const uint64_t at_press = plugin.sink->received;
    // What was past the blanker when T went down still comes first, and how much that is
    // depends on how full the chain's queues were: wait for the tone itself.
    ASSERT_TRUE(ui.waitFor([&] { return plugin.sink->received > at_press + 9600 && plugin.sink->share(1000) > 0.8; }, 900))
        << "the 1 kHz tone, demodulated: " << plugin.sink->share(1000);
    test_ui::holdKey(ui, 'T', false);
    ui.frames(1);
    EXPECT_TRUE(panel->blanker->get_cfg("blank").get<bool>());

    ASSERT_TRUE(texts.click("Stop"));
    panel->wait_for_actions();
    EXPECT_FALSE(plugin.radio->running());
    ui.frames(2);
    // Start again: the device is linked afresh and the loop runs once more.
    ASSERT_TRUE(texts.click("Start"));
    panel->wait_for_actions();
    // Taken afresh, as the count from the first run already exceeds 4800 and would satisfy the
    // wait at once.
    const uint64_t again = plugin.sink->received;
    ASSERT_TRUE(ui.waitFor([&] { return plugin.sink->received > again + 4800; }, 900));
    // The window's callback dereferences `panel`, so no frame may be drawn after this.
    panel.reset(); // closing while running stops the chain first
}

TEST(FMTestWindow, AnAudioBlockThatFailsToStartLeavesNothingRunningAndStartBack)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    // The speaker's block starts first and the microphone's last: what runs when either
    // fails differs most.
    for (const char *busy : {"speaker", "microphone"})
    {
        SCOPED_TRACE(busy);
        Plugin plugin;
        auto panel = std::make_shared<FMTestHandler>();
        ASSERT_TRUE(plugin.sink);
        ASSERT_TRUE(plugin.source);
        test_ui::TestWindow window("FM", ImVec2(20, 40), ImVec2(400, 300), [&]() { panel->drawMenu(); });
        test_ui::WindowText texts(ui, ImVec2(20, 40), ImVec2(400, 300));
        ui.frames(2);
        auto labels = texts.findAll("Device");
        ASSERT_GE(labels.size(), 2u);
        ui.clickAt(labels.back().min.x - 60, labels.back().centre().y);
        ui.frames(2);
        ASSERT_TRUE(texts.click("Loopback radio"));
        ui.frames(2);
        ASSERT_TRUE(plugin.radio);

        // A reference to the block's own flag, so clearing it further down frees the same block
        // for the second Start.
        bool &refuse = std::string(busy) == "speaker" ? plugin.sink->refuse_start : plugin.source->refuse_start;
        refuse = true;
        ASSERT_TRUE(texts.click("Start"));
        panel->wait_for_actions();
        ui.frames(2);
        EXPECT_FALSE(panel->is_started);
        EXPECT_TRUE(texts.find("Start"));
        EXPECT_FALSE(texts.find("Stop"));
        ui.screenshot(std::string("fm_test_start_failed_") + busy);
        // With the microphone busy, the blocks started ahead of it have to be stopped again, so
        // the whole chain is checked and not just the block that refused.
        for (const std::shared_ptr<Block> &block : std::vector<std::shared_ptr<Block>>{plugin.radio, panel->audio_source, panel->tx_resampler, panel->vco,
                                                                                       panel->blanker, panel->agc, panel->rx_resampler, panel->quad_demod,
                                                                                       plugin.sink})
            EXPECT_FALSE(block->running()) << block->block_id;

        // Once it is free, the loop runs as usual.
        refuse = false;
        // The same panel and blocks are used again, which shows that the failed start left nothing
        // behind to block a new one.
        ASSERT_TRUE(texts.click("Start"));
        panel->wait_for_actions();
        EXPECT_TRUE(panel->is_started);
        ASSERT_TRUE(ui.waitFor([&] { return plugin.sink->received > 4800; }, 900));
        // A frame drawn since the chain started: on a loaded machine the samples can be
        // there before any frame showed Stop in place of Start.
        ui.frames(1);
        ASSERT_TRUE(texts.click("Stop"));
        panel->wait_for_actions();
        EXPECT_FALSE(plugin.radio->running());
        ui.frames(1);
    }
}
