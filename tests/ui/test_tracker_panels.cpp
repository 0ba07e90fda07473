// The object tracker's panels and the satellite finder: what they say with nothing to
// follow, no pass or no element sets (logic, in a bare context, read back from the glyphs
// drawn), and in the program's window the rotator row driving hamlib's dummy rotator and the
// panels at several UI scales.

#include "harness/test_window.h"
#include "harness/ui_harness.h"
#include "harness/ui_harness_input.h"
#include "window_text.h"

#include "core/config.h"
#include "tracking/object_tracker.h"
#include "tracking/rotator/rotctl.h"
#include "tracking/rotator_fixtures.h"
#include "tracking/sat_finder.h"
#include "tracking/tracking_fixtures.h"
#include "tracking/tracking_ui.h"
#include "widgets/style.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cfloat>
#include <cstdio>

using namespace corvane;
using namespace tracking_test;

namespace
{
    class TrackerPanels : public ::testing::Test
    {
    protected:
        // Started before the test's element database takes the program's place: a program
        // started inside a test lost its own when the test gave back the one it had found
        // (none), while the element update its start-up had planned still called it.
        test_ui::UiHost &ui = test_ui::UiHost::get();
        ElementDatabase elements;
        LookReference look = loadLookReference();
        FakeClock clock;

        void SetUp() override
        {
            clock.now = look.aos - 600;
            elements.add("ISS (ZARYA)", look.line1, look.line2);
        }

        // One frame of `draw` in a window of its own; all the text drawn, one line each.
        static std::string textOf(test_ui::BareContext &ctx, const std::function<void()> &draw) { return test_ui::drawnTextOf(ctx, ImVec2(420, 600), draw); }

        static bool countsDown(const std::string &text)
        {
            return text.find("AOS in") != std::string::npos || text.find("LOS in") != std::string::npos || text.find("Next Event") != std::string::npos;
        }
    };

    TEST_F(TrackerPanels, CountDownOnlyToAPassOfTheFollowedObject)
    {
        const RefSatellite geo = [] {
            for (auto &s : loadPassesReference())
                if (!s.stations.empty() && s.stations[0].passes.empty() && s.stations[0].geo_elevation > 0)
                    return s;
            return RefSatellite{};
        }();
        ASSERT_FALSE(geo.line1.empty());
        elements.add(geo.name, geo.line1, geo.line2);

        test_ui::BareContext ctx;
        ObjectTracker tracker(true, clock.fn());
        tracker.setQTH(PARIS_LON, PARIS_LAT, PARIS_ALT);
        auto panels = [&]() {
            tracker.renderPolarPlot();
            tracker.renderObjectStatus();
        };
        auto select = [&](int norad) {
            tracker.setObject(ObjectTracker::TRACKING_SATELLITE, norad);
            ASSERT_TRUE(waitFor([&]() { return !tracker.updatePending(); }));
        };

        // Nothing followed yet: AOS and LOS are still -1, which once counted to "LOS in
        // -499248:-49:-29".
        ASSERT_TRUE(waitFor([&]() { return !tracker.updatePending(); }));
        ASSERT_EQ(tracker.getStatus()["next_los_time"], -1.0);
        std::string text = textOf(ctx, panels);
        EXPECT_FALSE(countsDown(text)) << text;
        EXPECT_NE(text.find("Azimuth"), std::string::npos) << text;

        // The ISS, ten minutes before its pass: both count down to its AOS.
        select(25544);
        text = textOf(ctx, panels);
        EXPECT_NE(text.find("AOS in 00:"), std::string::npos) << text;
        EXPECT_NE(text.find("Next Event"), std::string::npos) << text;
        EXPECT_NE(text.find("Range (km)"), std::string::npos) << text;

        // A geostationary satellite never sets: no pass, no countdown.
        select(geo.norad());
        EXPECT_EQ(tracker.getStatus()["next_aos_time"], 0.0);
        text = textOf(ctx, panels);
        EXPECT_FALSE(countsDown(text)) << text;

        // Back to the ISS, then to a number the database does not hold: the tracker follows
        // nothing, and the pass left from the ISS is not counted down to.
        select(25544);
        ASSERT_TRUE(countsDown(textOf(ctx, panels)));
        select(99999);
        EXPECT_EQ(tracker.getStatus()["object_name"], "None");
        text = textOf(ctx, panels);
        EXPECT_FALSE(countsDown(text)) << text;
    }

    TEST_F(TrackerPanels, SatelliteChoiceAndFinderSayWhenThereAreNoElementSets)
    {
        test_ui::BareContext ctx;
        const std::string empty = tracking_ui::NO_ELEMENTS_TEXT;
        auto panels = [](ObjectTracker &tracker, SatFinder &finder) {
            return [&]() {
                tracker.renderSelectionMenu();
                finder.render();
            };
        };
        auto count = [](const std::string &text, const std::string &what) {
            int n = 0;
            for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
                n++;
            return n;
        };

        elements.clear();
        {
            ObjectTracker tracker(true, clock.fn());
            SatFinder finder(clock.fn());
            std::string text = textOf(ctx, panels(tracker, finder));
            EXPECT_EQ(count(text, empty), 2) << text;
            EXPECT_EQ(text.find("Distance(km)"), std::string::npos) << text;
            // Horizons bodies are offered all the same, with their own list.
            tracker.setHorizonsEndpoint("http://127.0.0.1:" + std::to_string(test_support::freeLoopbackPort()) + "/api");
            tracker.setObject(ObjectTracker::TRACKING_HORIZONS, -234);
            text = textOf(ctx, panels(tracker, finder));
            EXPECT_EQ(count(text, empty), 1) << text;
            EXPECT_NE(text.find("STEREO-A"), std::string::npos) << text;
        }

        elements.refresh();
        ObjectTracker tracker(true, clock.fn());
        SatFinder finder(clock.fn());
        tracker.setObject(ObjectTracker::TRACKING_SATELLITE, 25544);
        const std::string text = textOf(ctx, panels(tracker, finder));
        EXPECT_EQ(count(text, empty), 0) << text;
        EXPECT_NE(text.find("ISS (ZARYA)"), std::string::npos) << text;
        EXPECT_NE(text.find("Distance(km)"), std::string::npos) << text;
    }

    // The position hamlib's own client reads from the daemon.
    bool rotctlPosition(int port, double &az, double &el)
    {
        const std::string command = "rotctl -m 2 -r 127.0.0.1:" + std::to_string(port) + " p 2>/dev/null";
        FILE *pipe = popen(command.c_str(), "r");
        if (!pipe)
            return false;
        const bool read = std::fscanf(pipe, "%lf %lf", &az, &el) == 2;
        return pclose(pipe) == 0 && read;
    }

    void setUiScale(float scale)
    {
        {
            auto lock = corvane_cfg.lockForEdit();
            corvane_cfg.main_cfg["user_interface"]["manual_dpi_scaling"]["value"] = scale;
        }
        update_ui = true;
    }

    TEST_F(TrackerPanels, RequestedPositionTypedInTheWindowReachesHamlibsDummyRotator)
    {
        if (!haveRotctld())
            GTEST_SKIP() << "rotctld (libhamlib-utils) is not installed";
        Rotctld daemon;
        ASSERT_TRUE(daemon.start());

        auto handler = std::make_shared<rotator::RotctlHandler>();
        handler->set_settings({{"address", "127.0.0.1"}, {"port", daemon.port}});
        handler->connect();
        ASSERT_TRUE(handler->is_connected());
        ObjectTracker tracker(true, clock.fn());
        tracker.setRotatorConfig({{"update_period", 0.05}});
        tracker.setRotator(handler);

        const ImVec2 pos(20, 40), size(460, 260);
        test_ui::WindowText text(ui, pos, size);
        test_ui::TestWindow window("Rotator status", pos, size, [&]() { tracker.renderRotatorStatus(); });
        ui.frames(3);
        ASSERT_TRUE(text.click("Engage"));
        ui.frames(1);
        ASSERT_TRUE(tracker.getStatus()["rotator_engaged"].get<bool>());
        ASSERT_FALSE(tracker.getStatus()["rotator_tracking"].get<bool>());

        // Each angle reads "+000.000". The requested row is the upper one, azimuth the column
        // left of the "Rotator El" header: found by where they are, not by the order of
        // drawing, which the table's draw channels decide.
        std::vector<test_ui::TextHit> angles = text.findAll("+000.000");
        ASSERT_EQ(angles.size(), 4u) << ::testing::PrintToString(ui.textLines());
        const auto el_header = text.find("Rotator El");
        ASSERT_TRUE(el_header);
        float top_row = FLT_MAX;
        for (const test_ui::TextHit &hit : angles)
            top_row = std::min(top_row, hit.min.y);
        auto requested = [&](bool elevation) {
            for (const test_ui::TextHit &hit : angles)
                if (hit.min.y < top_row + 1 && (hit.min.x >= el_header->min.x) == elevation)
                    return hit;
            ADD_FAILURE() << "no requested " << (elevation ? "elevation" : "azimuth");
            return angles.front();
        };
        const test_ui::TextHit az_shown = requested(false), el_shown = requested(true);
        ASSERT_LT(az_shown.max.x, el_header->min.x);
        ui.screenshot("tracker_rotator_row_before");
        auto away = [&]() { ui.moveMouse(pos.x + size.x + 50, pos.y + size.y + 50); };

        // Azimuth digit by digit: a digit typed over the units of the whole degrees replaces it.
        // The sign and the digits each take one digit's width and the dot less: the units,
        // fourth of them, sit a little left of the middle.
        ui.moveMouse(az_shown.min.x + 0.47f * (az_shown.max.x - az_shown.min.x), az_shown.centre().y);
        ui.frames(1);
        test_ui::typeText(ui, "7");
        away();
        ui.frames(1);
        EXPECT_FLOAT_EQ(tracker.getStatus()["rot_current_req_pos"]["az"].get<float>(), 7.0f);

        // Elevation through the text entry Ctrl+click on a digit opens.
        test_ui::holdModifiers(ui, false, true);
        ui.clickAt(el_shown.centre().x, el_shown.centre().y);
        test_ui::holdModifiers(ui, false, false);
        ui.frames(1);
        test_ui::selectAll(ui);
        test_ui::typeText(ui, "4.5");
        test_ui::pressKey(ui, ImGuiKey_Enter);
        away();
        ui.frames(2);
        EXPECT_FLOAT_EQ(tracker.getStatus()["rot_current_req_pos"]["el"].get<float>(), 4.5f);
        ui.screenshot("tracker_rotator_row_typed");

        // The dummy rotator turns there (6 degrees a second) and says so to hamlib's client.
        double az = -1, el = -1;
        EXPECT_TRUE(waitFor([&]() { return rotctlPosition(daemon.port, az, el) && std::abs(az - 7.0) < 0.01 && std::abs(el - 4.5) < 0.01; }, 15))
            << "rotctl p: " << az << " " << el;
        // The tracker reads it back, and the current row shows it under the request.
        EXPECT_TRUE(waitFor([&]() { return std::abs(tracker.getStatus()["rot_current_pos"]["az"].get<double>() - 7.0) < 0.01; }));
        ui.frames(2);
        EXPECT_EQ(text.findAll("+007.000").size(), 2u) << ::testing::PrintToString(ui.textLines());
        EXPECT_EQ(text.findAll("+004.500").size(), 2u);
        ui.screenshot("tracker_rotator_row_reached");
        handler->disconnect();
    }

    TEST_F(TrackerPanels, PlotAndRowsFitTheWindowAtEveryScale)
    {
        ObjectTracker tracker(true, clock.fn());
        tracker.setQTH(PARIS_LON, PARIS_LAT, PARIS_ALT);
        tracker.setObject(ObjectTracker::TRACKING_SATELLITE, 25544);
        ASSERT_TRUE(waitFor([&]() { return !tracker.updatePending() && tracker.getStatus()["next_aos_time"].get<double>() > 0; }));
        clock.now = look.samples[look.samples.size() / 2].unix; // mid-pass: the object on the plot
        ASSERT_TRUE(waitFor([&]() { return tracker.getStatus()["sat_current_pos"]["el"].get<double>() > 1; }));
        auto memory = std::make_shared<FakeRotator>();
        tracker.setRotator(memory);

        for (float scale : {1.0f, 1.5f, 2.0f})
        {
            SCOPED_TRACE(scale);
            setUiScale(scale);
            ui.frames(2);
            ASSERT_FLOAT_EQ(ui_scale, scale);
            const ImVec2 pos(10, 30), size(240 * scale, 560); // the program's window is 1000 x 600
            test_ui::WindowText text(ui, pos, size);
            ImVec2 plot_min, plot_max;
            test_ui::TestWindow window("Tracking panels", pos, size, [&]() {
                const ImVec2 at = ImGui::GetCursorScreenPos();
                tracker.renderPolarPlot();
                plot_min = at;
                plot_max = ImGui::GetItemRectMax();
                tracker.renderSelectionMenu();
                tracker.renderObjectStatus();
                tracker.renderRotatorStatus();
            });
            ui.frames(3);
            char name[64];
            std::snprintf(name, sizeof(name), "tracker_panels_scale_%.1f", scale);
            ui.screenshot(name);
            // The whole plot lies inside the window, the countdown inside the plot.
            EXPECT_GE(plot_min.x, pos.x);
            EXPECT_LE(plot_max.x, pos.x + size.x);
            EXPECT_LE(plot_max.y, pos.y + size.y);
            auto countdown = text.find("LOS");
            ASSERT_TRUE(countdown) << ::testing::PrintToString(ui.textLines());
            EXPECT_LE(countdown->max.y, plot_max.y);
            EXPECT_TRUE(text.find("ISS (ZARYA)"));
            if (scale == 1.0f) // larger, the rows are scrolled below the window
                EXPECT_TRUE(text.find("Rotator Az"));
        }
        setUiScale(1.0f);
        ui.frames(2);
    }
} // namespace
