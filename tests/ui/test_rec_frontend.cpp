// The recording front end: stream events, the read-back of a backend's state, VFOs, and a
// recorder on the built-in file source driven over HTTP on 127.0.0.1 from the real window.

#include "fake_textures.h"
#include "scoped_recording_path.h"
#include "test_window.h"
#include "ui_harness.h"
#include "window_text.h"

#include "flowgraph/remote/remote_fixture.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/timing.h"

#include "core/config.h"
#include "handlers/experimental/decoupled/experimental_panels.h"
#include "handlers/experimental/decoupled/http_backend.h"
#include "handlers/experimental/decoupled/rec_backend.h"
#include "handlers/experimental/decoupled/rec_frontend.h"
#include "utils/units.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>

using corvane::handlers::RecFrontendHandler;
using remote_test::TableBackend;

namespace
{
    using O = nlohmann::ordered_json;

    // A front end over a table of keys, its side menu and contents drawn in a bare context.
    struct Bare
    {
        // Members are destroyed in reverse order, so the panel goes first, then the table it
        // reads, and the textures and the ImGui context last.
        test_ui::BareContext ctx;
        test_ui::FakeTextures textures;
        std::shared_ptr<TableBackend> backend = std::make_shared<TableBackend>();
        std::shared_ptr<RecFrontendHandler> panel;

        // The panel shares the backend with the test, so a test can change the table or emit an
        // event and see how this panel reacts.
        Bare() { panel = std::make_shared<RecFrontendHandler>(backend); }
        void frame()
        {
            // Draws menu bar, side menu and contents in one window, as a host would. BeginMenuBar
            // only succeeds on a window with the MenuBar flag, and EndMenuBar may only follow a
            // success, while EndChild and End are called whatever their Begin returned.
            ctx.frame([&]() {
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(1000, 600));
                ImGui::Begin("bare", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_MenuBar);
                if (ImGui::BeginMenuBar())
                {
                    panel->drawMenuBar();
                    ImGui::EndMenuBar();
                }
                ImGui::BeginChild("menu", ImVec2(300, 560));
                panel->drawMenu();
                ImGui::EndChild();
                ImGui::SameLine();
                panel->drawContents(ImVec2(650, 500));
                ImGui::End();
            });
        }
        // A frame (which queues the refresh when one is wanted), then waits for the jobs.
        void settle()
        {
            // Both frames are needed: the first queues the jobs, and the second lets the panel
            // take over on the drawing side what the jobs brought back, such as a new VFO list.
            frame();
            panel->wait_for_jobs();
            frame();
        }
        // An empty payload goes out as a null pointer with size 0, which is how "upd" is sent,
        // since that event carries no data.
        void emit(const std::string &name, const std::vector<uint8_t> &payload) { backend->emit(name, payload.empty() ? nullptr : payload.data(), payload.size()); }
    };

    // Works on raw bytes rather than whole values, so a test can send a cut-off payload: n = 4 on
    // a uint64_t gives the first half of it.
    std::vector<uint8_t> bytesOf(const void *p, size_t n) { return std::vector<uint8_t>((const uint8_t *)p, (const uint8_t *)p + n); }

    O device(const std::string &name) { return O{{"cfg", {{"x", 1}}}, {"name", name}, {"params", nullptr}, {"type", "file"}}; }

    void fillRecorderKeys(TableBackend &b)
    {
        // Assigns the whole table, so a key that a test erased is back after the next call. The
        // values differ from what a new panel holds (fft/size is 4096 against 0, frequency 137.5e6
        // against 100e6), so a check on them can't pass unless the read happened. The gain is
        // split over two keys: "dev/list" describes the option and "dev/cfg" holds its value.
        b.values = O{{"available_devices", O::array({device("alpha"), device("beta")})},
                     {"current_device", device("beta")},
                     {"dev/list", O{{"gain", {{"type", "float"}, {"name", "Gain"}}}}},
                     {"dev/cfg", O{{"gain", 12.5}}},
                     {"fft/size", 4096},
                     {"fft/rate", 25},
                     {"fft/avg_num", 3},
                     {"started", true},
                     {"buffer_usage", 0.25},
                     {"recording", false},
                     {"rec_size", 777},
                     {"frequency", 137.5e6},
                     {"bandwidth", 2.4e6},
                     {"avfos", O::array({O{{"id", "a"}, {"freq", 137.1e6}, {"band", 0}}, O{{"id", "b"}, {"freq", 137.9e6}, {"band", 50e3}}})},
                     {"refresh", false},
                     {"add_audio", 0},
                     {"rec_type", "cf32"},
                     {"set_audio_vfo_freq", nullptr},
                     {"set_audio_vfo_bw", nullptr}};
    }
} // namespace

// Events are emitted straight into a panel that hasn't been drawn yet, so what changes comes from
// the event handler and not from a refresh.
TEST(RecFrontend, StreamEventsUpdateWhatTheyCarryAndNothingElse)
{
    Bare t;
    // A new panel starts out wanting a refresh. The flag is cleared here so that the later checks
    // can tell "upd", which sets it, from the other events, which must leave it alone.
    EXPECT_TRUE(t.panel->refresh_wanted);
    t.panel->refresh_wanted = false;

    std::vector<float> spectrum(4096);
    for (size_t i = 0; i < spectrum.size(); i++)
        spectrum[i] = -(float)i;
    // 16384 bytes are 4096 floats of 4 bytes, which is the size expected below.
    t.emit("fft", bytesOf(spectrum.data(), 16384));
    ASSERT_EQ(t.panel->fft_values.size(), 4096u);
    EXPECT_EQ(t.panel->fft_panel.fft_size, 4096);
    // The drawing panel holds a bare pointer and a length into fft_values, so both must follow
    // whenever a spectrum of another length makes the vector move its storage.
    EXPECT_EQ(t.panel->fft_panel.fft_buffer, t.panel->fft_values.data());
    EXPECT_EQ(t.panel->fft_values[4095], -4095.0f);
    const float *buffer = t.panel->fft_values.data();
    spectrum[7] = 42;
    t.emit("fft", bytesOf(spectrum.data(), 16384));
    EXPECT_EQ(t.panel->fft_values.data(), buffer) << "same length: copied in place";
    EXPECT_EQ(t.panel->fft_values[7], 42.0f);

    // Ignored: a spectrum under 32 bytes, meters of the wrong size, unknown names.
    t.emit("fft", bytesOf(spectrum.data(), 16));
    // Had the 16 bytes been taken, the size would now be 4.
    EXPECT_EQ(t.panel->fft_values.size(), 4096u);
    // The number doesn't fit in 32 bits, so this also shows that the size is kept in full width.
    uint64_t size = 123456789012ull;
    t.emit("rec_size", bytesOf(&size, 4));
    EXPECT_EQ(t.panel->rec_size, 0u);
    t.emit("rec_size", bytesOf(&size, 8));
    EXPECT_EQ(t.panel->rec_size, size);
    float usage = 0.75f;
    t.emit("buffer_usage", bytesOf(&usage, 8));
    EXPECT_EQ(t.panel->buffer_usage, 0.0f);
    t.emit("buffer_usage", bytesOf(&usage, 4));
    // 0.75 has an exact binary form, so comparing the floats for equality is sound. The same goes
    // for 0.25 and 12.5 in the next test.
    EXPECT_EQ(t.panel->buffer_usage, 0.75f);
    t.emit("what", bytesOf(&usage, 4));
    EXPECT_FALSE(t.panel->refresh_wanted);

    // A partial trailing value is dropped; "upd" asks for a refresh.
    t.emit("fft", bytesOf(spectrum.data(), 42));
    // 42 / 4 gives 10 whole floats and 2 bytes left over. 42 is also above the 32-byte minimum, so
    // the event is accepted.
    EXPECT_EQ(t.panel->fft_values.size(), 10u);
    t.emit("upd", {});
    EXPECT_TRUE(t.panel->refresh_wanted);

    // Once the panel was drawn, spectra become waterfall lines (one each at 30 / 20).
    t.frame();
    // The previous spectrum had 10 values, so the length changes once more here, this time with a
    // drawn panel that has to turn the spectrum into a waterfall line.
    t.emit("fft", bytesOf(spectrum.data(), 16384));
    EXPECT_TRUE(t.panel->fft_panel.image_dirty);
}

// Runs two refreshes on the same panel, first without and then with "avfos", to show that a
// missing key leaves the old VFO list in place while the other values checked here still arrive.
TEST(RecFrontend, TheFirstDrawReadsTheBackendBackAndStopsAtAMissingKey)
{
    Bare t;
    fillRecorderKeys(*t.backend);
    t.backend->values.erase("avfos");
    t.settle();
    {
        // The refresh jobs fill these fields from another thread, so they are read under the
        // mutex. The block ends the lock before the next settle() draws and waits for jobs again.
        std::lock_guard<std::mutex> lock(t.panel->mirror_mtx);
        ASSERT_EQ(t.panel->available_devices.size(), 2u);
        EXPECT_EQ(t.panel->available_devices[1].name, "beta");
        EXPECT_EQ(t.panel->current_device.name, "beta");
        EXPECT_EQ(t.panel->fft_size_input, 4096);
        EXPECT_EQ(t.panel->fft_rate_input, 25);
        EXPECT_EQ(t.panel->fft_avg_num_input, 3);
        EXPECT_TRUE(t.panel->started);
        EXPECT_FALSE(t.panel->recording);
        EXPECT_FALSE(t.panel->vfos_changed) << "no avfos: the VFO list stays";
    }
    EXPECT_EQ(t.panel->rec_size, 777u);
    EXPECT_EQ(t.panel->buffer_usage, 0.25f);
    EXPECT_EQ(t.panel->fft_panel.center_frequency, 137.5e6);
    EXPECT_EQ(t.panel->fft_panel.frequency_span, 2.4e6);
    ASSERT_EQ(t.panel->device_options.opts.size(), 1u);
    // The value from "dev/cfg" has been joined to the option that "dev/list" describes.
    EXPECT_EQ(t.panel->device_options.opts[0].float_val, 12.5);
    EXPECT_EQ(t.panel->fft_panel.vfos.size(), 3u) << "the panel's own until the backend gives some";
    EXPECT_TRUE(t.backend->writes.empty()) << "a refresh only reads";

    // With VFOs: band 0 becomes "no bandwidth"; a rebuild waits for the end of a drag.
    fillRecorderKeys(*t.backend);
    // Pretends that the user is holding a VFO. Replacing the list now would take away the entry
    // being dragged, so the new one must wait although the refresh itself is complete.
    t.panel->fft_panel.freq_drag_active = true;
    t.emit("upd", {});
    t.settle();
    EXPECT_EQ(t.panel->fft_panel.vfos.size(), 3u);
    t.panel->fft_panel.freq_drag_active = false;
    // No new "upd" is sent: this one frame has to apply the list that has been waiting since the
    // refresh.
    t.frame();
    ASSERT_EQ(t.panel->fft_panel.vfos.size(), 2u);
    // The backend says 0 for a channel without a bandwidth and the spectrum panel says -1. Other
    // widths, like the 50e3 of the second VFO, pass unchanged.
    EXPECT_EQ(t.panel->fft_panel.vfos[0].bandwidth, -1);
    EXPECT_EQ(t.panel->fft_panel.vfos[1].bandwidth, 50e3);
    EXPECT_EQ(t.panel->fft_panel.vfos[1].freq, 137.9e6);

    // Each step of a VFO drag on the spectrum becomes a write of its frequency or bandwidth.
    t.backend->writes.clear();
    auto &panel = t.panel->fft_panel;
    // Calls the hooks that the spectrum panel would call during a drag, with the VFOs as they are,
    // so the values written must equal those that were read.
    panel.freq_callback(panel.vfos[0]);
    panel.band_callback(panel.vfos[1]);
    // The hooks leave the writing to jobs, so the table can only be checked once those are done.
    t.panel->wait_for_jobs();
    // Fatal on failure, because the next line indexes into the list.
    ASSERT_GE(t.backend->writes.size(), 2u);
    EXPECT_EQ(t.backend->writes[0], "set_audio_vfo_freq");
    // The extra parentheses keep the preprocessor from splitting the braced list into several
    // macro arguments at its commas.
    EXPECT_EQ(t.backend->values["set_audio_vfo_freq"], (O{{"id", "a"}, {"f", 137.1e6}}));
    EXPECT_EQ(t.backend->values["set_audio_vfo_bw"], (O{{"id", "b"}, {"b", 50e3}}));
}

TEST(RecFrontend, TheWaterfallFollowsEveryValidSpectrumRange)
{
    Bare t;
    // Without this the frames below would also queue a refresh, which has no part in this test.
    t.panel->refresh_wanted = false;
    auto &p = t.panel->fft_panel;
    p.fft_min = -120;
    p.fft_max = -20;
    // The range is passed on to the waterfall during the draw, so nothing is expected to change
    // before a frame has run.
    t.frame();
    EXPECT_EQ(p.waterfall_min, -120);
    EXPECT_EQ(p.waterfall_max, -20);
    // A minimum dragged above the maximum: both snap back to the last valid pair at once.
    p.fft_min = -10;
    t.frame();
    EXPECT_EQ(p.fft_min, -120);
    EXPECT_EQ(p.fft_max, -20);
}

TEST(RecFrontend, WithoutAServerEveryReadIsNullAndThePanelKeepsItsState)
{
    Bare t;
    // The port was free when asked for and no server is started on it, so the requests of this
    // client fail.
    auto client = std::make_shared<corvane::handlers::TestHttpClientBackend>("127.0.0.1:" + std::to_string(test_support::freeLoopbackPort()));
    auto panel = std::make_shared<RecFrontendHandler>(client);
    // Puts the HTTP panel where frame() and settle() look for it. The table-backed panel ends up
    // in the local pointer and is released before anything is drawn.
    std::swap(t.panel, panel);
    panel.reset();
    t.settle();
    // Declared after t, so the lock is released before the panel that owns the mutex is destroyed.
    std::lock_guard<std::mutex> lock(t.panel->mirror_mtx);
    EXPECT_TRUE(t.panel->available_devices.empty());
    EXPECT_EQ(t.panel->fft_size_input, 0);
    EXPECT_FALSE(t.panel->started);
    // The centre frequency a new panel starts with, left alone by the failed reads.
    EXPECT_EQ(t.panel->fft_panel.center_frequency, 100e6);
}

namespace
{
    // Where the recorder's audio channels start (98.4 MHz): the device is tuned there.
    constexpr double CENTRE = 98.4e6;

    // A recorder on the file source behind the HTTP server, and a front end on a client of it.
    struct OverHttp
    {
        // Member initialisers run in the order of declaration, and the paths below are built from
        // this folder, so it has to stay first. It is also destroyed last, after everything that
        // may have files open in it.
        test_support::TempDir dir;
        std::string tone_path = dir.file("tone.cf32");
        std::string recordings = dir.path + "/recordings";
        test_ui::ScopedRecordingPath recording_path{recordings};
        // Both providers come before the recorder so that they are there when it is made and
        // outlive it.
        remote_test::DeviceProvider devices;
        remote_test::AudioBlockProvider audio; // answers "portaudio_sink_f" for the audio VFOs
        // Picked once and kept, because server and client must agree on the port.
        std::string address = "127.0.0.1:" + std::to_string(test_support::freeLoopbackPort());
        std::shared_ptr<corvane::handlers::RecBackend> recorder;
        std::shared_ptr<corvane::handlers::TestHttpBackend> server;
        std::shared_ptr<corvane::handlers::TestHttpClientBackend> client;
        std::shared_ptr<RecFrontendHandler> panel;

        OverHttp(double tone)
        {
            // The tone file, the recordings folder and the offered device are ready before the
            // recorder exists. The chain is then built from the far end: recorder, server, client
            // and last the panel, so the panel's first request finds a server.
            remote_test::writeToneFile(tone_path, 1e6, tone, 4);
            std::filesystem::create_directories(recordings);
            devices.offered = {remote_test::fileDeviceInfo(tone_path, 1e6, CENTRE)};
            recorder = std::make_shared<corvane::handlers::RecBackend>();
            server = std::make_shared<corvane::handlers::TestHttpBackend>(recorder, address);
            client = std::make_shared<corvane::handlers::TestHttpClientBackend>(address);
            panel = std::make_shared<RecFrontendHandler>(client);
        }
        ~OverHttp()
        {
            // Takes the chain down from the near end: the panel uses the client, the client talks
            // to the server, and the server passes requests to the recorder. Releasing them the
            // other way round would leave requests without anyone to answer them.
            panel.reset();
            client.reset();
            server.reset();
            recorder.reset();
        }
        template <typename T>
        T mirrored(T RecFrontendHandler::*field)
        {
            // Returns a copy taken under the lock, so the caller can compare or keep it while the
            // jobs go on updating the panel.
            std::lock_guard<std::mutex> lock(panel->mirror_mtx);
            return (*panel).*field;
        }
    };
} // namespace

// Each action is checked on both sides where possible: in the panel's mirror, which proves the way
// back, and in the recorder's own state, which proves that the request arrived. Since everything
// passes through HTTP and jobs, results are waited for and not expected at once.
TEST(RecFrontendWindow, DrivesARecorderOverHttpOnTheLoopback)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    const double tone = 250e3; // 98.65 MHz on a 1 MHz span around 98.4 MHz
    OverHttp rig(tone);
    auto &panel = rig.panel;
    ASSERT_TRUE(rig.server->serving());

    ImVec2 contents_origin;
    const ImVec2 contents_size(620, 460);
    // Declared after rig and contents_origin, so the window closes before the things its callback
    // refers to are gone.
    test_ui::TestWindow window("Remote recorder", ImVec2(20, 30), ImVec2(960, 540), [&]() {
        ImGui::BeginChild("with_bar", ImVec2(0, 0), false, ImGuiWindowFlags_MenuBar);
        if (ImGui::BeginMenuBar())
        {
            panel->drawMenuBar();
            ImGui::EndMenuBar();
        }
        ImGui::BeginChild("side", ImVec2(300, 0), true);
        panel->drawMenu();
        ImGui::EndChild();
        ImGui::SameLine();
        // Noted on each draw, because the pixel checks and mouse positions below are relative to
        // the top left corner of the contents.
        contents_origin = ImGui::GetCursorScreenPos();
        panel->drawContents(contents_size);
        ImGui::EndChild();
    });
    test_ui::WindowText texts(ui, ImVec2(20, 30), ImVec2(960, 540));

    // The first draw reads the device list through /get.
    ASSERT_TRUE(ui.waitFor([&] { return rig.mirrored(&RecFrontendHandler::available_devices).size() == 1; }, 600));
    ASSERT_TRUE(texts.click("D"));
    // Gives what the click opened time to be drawn, since the next click looks for its target
    // among the text on screen.
    ui.frames(2);
    const std::string name = rig.devices.offered[0].name;
    ASSERT_TRUE(texts.click(name)) << name;
    ASSERT_TRUE(ui.waitFor([&] { return rig.mirrored(&RecFrontendHandler::current_device).name == name; }));
    EXPECT_EQ(rig.recorder->get_cfg("current_device")["name"], name);

    // Start: the spectrum arrives over the bus, with the tone where the axis puts it.
    ASSERT_TRUE(texts.click("\xef\x81\x8b")) << "the start symbol";
    ASSERT_TRUE(ui.waitFor([&] { return rig.mirrored(&RecFrontendHandler::started); }));
    // A running recorder isn't enough for the pixel check: a real spectrum must have come in, and
    // the axis must have left its initial 100 MHz for the device's frequency.
    ASSERT_TRUE(ui.waitFor([&] {
        std::lock_guard<std::mutex> lock(panel->fft_panel.fft_mutex);
        return panel->last_fft_bytes > 32 && panel->fft_panel.center_frequency == CENTRE;
    }));
    ui.frames(20);
    test_ui::Screenshot shot = ui.screenshot("rec_frontend_running");

    const int x0 = (int)contents_origin.x, y0 = (int)contents_origin.y; // a child without border has no padding
    const double span = panel->fft_panel.frequency_span;
    EXPECT_EQ(span, 1e6);
    // Only the upper part of the contents is the spectrum. Stopping there keeps the waterfall's
    // colours out of the search.
    const int fft_h = (int)(contents_size.y * panel->fft_panel.fft_height_ratio);
    auto isTrace = [](test_ui::Rgba p) { return p.g > 200 && p.r < 80 && p.b < 130; };
    int peak_x = -1, peak_y = 1 << 30;
    // Scans each column from the top and stops at the first trace pixel, which is the top of the
    // trace there. As y grows downwards, the smallest y over all columns is the peak.
    for (int x = 2; x < (int)contents_size.x - 2; x++)
        for (int y = 0; y < fft_h; y++)
            if (isTrace(shot.pixel(x0 + x, y0 + y)))
            {
                if (y < peak_y)
                    peak_y = y, peak_x = x;
                break;
            }
    ASSERT_GE(peak_x, 0);
    // The tone is 250 kHz above the centre of a 1 MHz span, so three quarters along the 620
    // pixels: x = 465. Three pixels of tolerance are about 4.8 kHz.
    EXPECT_NEAR(peak_x, panel->fft_panel.frequencyToX(CENTRE + tone, 0, contents_size.x), 3);

    // Record a little: the size grows through "rec_size" and the file lands in the folder.
    ASSERT_TRUE(texts.click("Rec Start"));
    ASSERT_TRUE(ui.waitFor([&] { return rig.mirrored(&RecFrontendHandler::recording) && panel->rec_size > 100000; }));
    ui.frames(2);
    ASSERT_TRUE(texts.find("Rec Stop"));
    test_ui::Screenshot recording = ui.screenshot("rec_frontend_recording");
    ASSERT_TRUE(texts.click("Rec Stop"));
    // Waits for the recorder to report the end before the files are measured.
    ASSERT_TRUE(ui.waitFor([&] { return !rig.mirrored(&RecFrontendHandler::recording); }));
    size_t files = 0;
    for (auto &e : std::filesystem::directory_iterator(rig.recordings))
        files += std::filesystem::file_size(e.path()) > 100000;
    EXPECT_EQ(files, 1u);

    // An audio channel: its VFO appears on the spectrum, and dragging its red line onto the
    // axis label a quarter from the left retunes the recorder's channel to that label.
    ASSERT_TRUE(texts.click("Add Audio"));
    ASSERT_TRUE(ui.waitFor([&] { return panel->fft_panel.vfos.size() == 1 && panel->fft_panel.vfos[0].id == "avfo_test"; }));
    // 98.4 MHz less 250 kHz is 98.15 MHz. The text is made with the same formatter as the axis
    // label, because it has to match what is on screen.
    const std::string quarter = format_notated<double>(CENTRE - span / 4, "Hz", -1, true);
    auto label = texts.find(quarter);
    ASSERT_TRUE(label) << quarter;
    // The new channel sits at the centre frequency, so its line is in the middle, 310 pixels from
    // the left.
    const float vfo_x = x0 + (float)panel->fft_panel.frequencyToX(CENTRE, 0, contents_size.x);
    // The pointer rests on the line for a frame before the button goes down, so that the press is
    // seen as starting there.
    ui.moveMouse(vfo_x, y0 + 40);
    ui.frames(1);
    ui.holdMouse(true);
    ui.frames(1);
    // Moves 20 pixels per frame, as a hand would. From 310 towards a label at about 155 the loop
    // ends at 170, and the move after it covers the rest.
    for (float x = vfo_x; x > label->centre().x; x -= 20)
    {
        ui.moveMouse(x, y0 + 40);
        ui.frames(1);
    }
    ui.moveMouse(label->centre().x, y0 + 40);
    ui.frames(1);
    ui.holdMouse(false);
    // Turns the pixel back into a frequency: 155 / 620 of the 1 MHz span is 250 kHz above the left
    // edge at 97.9 MHz, so 98.15 MHz.
    const double wanted = CENTRE - span / 2 + (label->centre().x - x0) / contents_size.x * span;
    EXPECT_NEAR(wanted, CENTRE - span / 4, 2 * span / contents_size.x) << "the label sits a quarter from the left";
    // Asks the recorder itself, as the panel's own VFO moves with the mouse whether or not the
    // write arrived. One pixel, about 1.6 kHz, is the finest step a drag can make.
    ASSERT_TRUE(ui.waitFor([&] {
        nlohmann::json vfos = rig.recorder->get_cfg("avfos");
        return vfos.size() == 1 && std::fabs(vfos[0]["freq"].get<double>() - wanted) < span / contents_size.x;
    })) << rig.recorder->get_cfg("avfos").dump();
    // A refresh asked before the drag may still come back with the old frequency on a loaded
    // machine; the ones after it must bring the new one and keep it.
    EXPECT_TRUE(ui.waitFor([&] { return std::fabs(panel->fft_panel.vfos[0].freq - wanted) < span / contents_size.x; }))
        << "the refresh after the drag keeps it there";
    ui.frames(5);
    EXPECT_NEAR(panel->fft_panel.vfos[0].freq, wanted, span / contents_size.x);
    ui.screenshot("rec_frontend_vfo");

    ASSERT_TRUE(texts.click("\xef\x81\x8d")) << "the stop symbol";
    ASSERT_TRUE(ui.waitFor([&] { return !rig.mirrored(&RecFrontendHandler::started); }));
    EXPECT_FALSE(rig.recorder->get_cfg("started").get<bool>());
}

TEST(RecFrontend, PanelsComeAndGoWhileTheBackendStreams)
{
    // A backend already streaming from its own thread while front ends are made and closed
    // on it: no event may reach a panel before it is built or after it started going.
    auto backend = std::make_shared<TableBackend>();
    // Shared between the streaming thread and the test, hence atomic.
    std::atomic<bool> run{true};
    std::atomic<int> sent{0};
    std::thread streamer([&] {
        std::vector<float> spectrum(1024, -50.0f);
        while (run)
        {
            backend->emit("fft", spectrum.data(), spectrum.size() * 4);
            // Eight bytes, the length that "rec_size" needs to be accepted. The value doesn't
            // matter here.
            backend->emit("rec_size", "12345678", 8);
            // Counted after both events, so one step means a complete round.
            sent++;
        }
    });
    int received = 0;
    for (int i = 0; i < 40; i++)
    {
        // Built and, at the end of each pass, destroyed while the other thread keeps emitting.
        auto panel = std::make_shared<RecFrontendHandler>(backend);
        const int from = sent;
        // The round under way when the count was read may have sent its spectrum before the panel
        // was there. Three more rounds include some that began after it was built. This is EXPECT
        // and not ASSERT because an early return would destroy a thread that hasn't been joined,
        // which ends the whole program.
        EXPECT_TRUE(test_support::waitUntil([&] { return sent >= from + 3; }));
        // 1024 floats are 4096 bytes, so this adds 1 for each panel that got a full spectrum.
        received += panel->last_fft_bytes == 4096;
    }
    run = false;
    streamer.join();
    EXPECT_EQ(received, 40);
}

TEST(ExperimentalPanels, EachLabelMakesItsPanel)
{
    test_ui::BareContext ctx;
    // Both remote panels share one ID, so an ID alone doesn't tell which label made a panel.
    const std::map<std::string, std::string> ids = {{"NewRec TEST", "newrec_test_handler"},
                                                    {"CycloHelper TEST", "cyclo_helper_handler"},
                                                    {"TestRemoteRec", "remote_test_handler"},
                                                    {"TestRemoteClient", "remote_test_handler"}};
    for (const std::string &label : corvane::handlers::experimentalPanelLabels())
    {
        if (label == "FM Test")
        {
            EXPECT_THROW(corvane::handlers::makeExperimentalPanel(label), std::exception) << "no audio plugin here";
            continue;
        }
        auto panel = corvane::handlers::makeExperimentalPanel(label);
        ASSERT_TRUE(panel) << label;
        // at() throws for a label that isn't in the map, so a newly added label fails here until
        // its ID is entered above.
        EXPECT_EQ(panel->getID(), ids.at(label));
    }
    // An unknown label gives a null pointer, unlike a known one whose panel can't be built, which
    // throws.
    EXPECT_EQ(corvane::handlers::makeExperimentalPanel("Nothing"), nullptr);
}
