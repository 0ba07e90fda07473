#include "db/db_handler.h"
#include "panel_harness.h"
#include "rotator_fixtures.h"
#include "tracking/autotrack_scheduler.h"
#include "tracking/object_tracker.h"
#include "tracking/sat_finder.h"
#include "tracking/tracking_ui.h"
#include "tracking_fixtures.h"
#include "widgets/backend_hooks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvane;
using namespace tracking_test;

namespace
{
    class TrackingPanels : public ::testing::Test
    {
    protected:
        ElementDatabase db;
        LookReference look = loadLookReference();
        PanelHarness ui;
        FakeClock clock;

        void SetUp() override
        {
            clock.now = look.aos - 600;
            db.add("ISS (ZARYA)", look.line1, look.line2);
        }
    };

    TEST_F(TrackingPanels, SelectionMenuIsInertUntilTheBackendTookUpTheLastChange)
    {
        ObjectTracker tracker(false, clock.fn());
        auto draw = [&]() { tracker.renderSelectionMenu(); };
        ASSERT_TRUE(waitFor([&]() { return !tracker.updatePending(); }));
        ImGuiID satellites = ui.id("Satellites", {"##trackingradiotable"});
        ImVec2 at = ui.locate(satellites, draw);
        ASSERT_GE(at.x, 0);
        ui.click(at, draw);
        EXPECT_EQ(tracker.getStatus()["object_name"], "ISS (ZARYA)");
        // Horizons: the body list is asked for first (here from nowhere: the default stays).
        const std::string nowhere = "http://127.0.0.1:" + std::to_string(test_support::freeLoopbackPort()) + "/api";
        tracker.setHorizonsEndpoint(nowhere);
        ASSERT_TRUE(waitFor([&]() { return !tracker.updatePending(); }));
        ImVec2 horizons = ui.locate(ui.id("Horizons", {"##trackingradiotable"}), draw);
        ASSERT_GE(horizons.x, 0);
        ui.click(horizons, draw);
        EXPECT_EQ(tracker.getStatus()["object_name"], "STEREO-A");

        // A tracker that never ran its backend (no elements) keeps its selection locked.
        db.clear();
        ObjectTracker idle(false, clock.fn());
        idle.setHorizonsEndpoint(nowhere);
        auto draw_idle = [&]() { idle.renderSelectionMenu(); };
        EXPECT_TRUE(idle.updatePending());
        ui.click(horizons, draw_idle);
        EXPECT_EQ(idle.getStatus()["object_name"], "None");
    }

    TEST_F(TrackingPanels, RotatorStatusNeedsAHandlerAndLocksTheRequestWhileTracking)
    {
        // A typed digit moves the pointer on to the next one, through the front end's hook.
        std::vector<ImVec2> pointer_moves;
        backend::setMousePos = [&](int x, int y) { pointer_moves.push_back(ImVec2((float)x, (float)y)); };
        struct Unbind
        {
            ~Unbind() { backend::setMousePos = nullptr; }
        } unbind;
        ObjectTracker tracker(false, clock.fn());
        auto draw = [&]() { tracker.renderRotatorStatus(); };
        int empty = ui.frame([]() {});
        EXPECT_EQ(ui.frame(draw), empty); // no handler: not even Engage and Track

        auto rotator = std::make_shared<FakeRotator>();
        tracker.setRotator(rotator);
        EXPECT_GT(ui.frame(draw), empty);

        ImVec2 engage = ui.locate(ui.id("Engage"), draw);
        ASSERT_GE(engage.x, 0);
        ui.click(engage, draw);
        EXPECT_TRUE(tracker.getStatus()["rotator_engaged"].get<bool>());

        // The requested azimuth takes typing while tracking is off, and not while it is on:
        // the pointer over its units digit, a digit typed.
        ImVec2 req = ui.locate(ui.id("topbutton3", {"##trackingwidgettable"}, "##reqaz"), draw);
        ASSERT_GE(req.x, 0);
        ui.click(req, draw);
        ui.type("7", draw);
        ui.release(draw);
        float typed = tracker.getStatus()["rot_current_req_pos"]["az"];
        EXPECT_FLOAT_EQ(typed, 7.0f);
        EXPECT_EQ(pointer_moves.size(), 1u);

        ui.click(ui.locate(ui.id("Track"), draw), draw);
        EXPECT_TRUE(tracker.getStatus()["rotator_tracking"].get<bool>());
        ui.click(req, draw);
        ui.type("9", draw);
        ui.release(draw);
        EXPECT_EQ(tracker.getStatus()["rot_current_req_pos"]["az"].get<float>(), typed);
    }

    TEST_F(TrackingPanels, DecimalPlacesAreHeldBetweenOneAndThree)
    {
        ObjectTracker tracker(false, clock.fn());
        tracker.setRotatorConfig({{"rounding", true}});
        auto draw = [&]() { tracker.renderRotatorConfig(); };
        ImVec2 field = ui.locate(ui.numberFieldId("Decimal Place Precision"), draw);
        ASSERT_GE(field.x, 0);
        for (auto [text, expected] : {std::pair{"7", 3}, std::pair{"0", 1}, std::pair{"2", 2}})
        {
            ui.click(field, draw);
            for (int i = 0; i < 3; i++)
                ui.key(PanelHarness::BACKSPACE, draw);
            ui.type(text, draw);
            ui.release(draw);
            EXPECT_EQ(tracker.getRotatorConfig()["rounding_decimal_places"], expected) << text;
        }
    }

    TEST_F(TrackingPanels, SchedulerPanelAddsRemovesAndSpringsBackWhenNothingToEngage)
    {
        AutoTrackScheduler scheduler(clock.fn());
        auto draw = [&]() { scheduler.renderAutotrackConfig(clock.now); };
        ImVec2 engage = ui.locate(ui.id("Engage Autotrack"), draw);
        ASSERT_GE(engage.x, 0);
        ui.click(engage, draw);
        EXPECT_FALSE(scheduler.getEngaged()); // nothing tracked

        ImVec2 add = ui.locate(ui.id(">>>"), draw);
        ImVec2 remove = ui.locate(ui.id("<<<"), draw);
        ASSERT_GE(add.x, 0);
        ASSERT_GE(remove.x, 0);
        ui.click(add, draw);
        ASSERT_EQ(scheduler.getTracked().size(), 1u);
        EXPECT_EQ(scheduler.getTracked()[0].norad, 25544);
        EXPECT_EQ(scheduler.getTracked()[0].downlinks.size(), 1u);
        ui.click(add, draw); // already tracked: not twice
        EXPECT_EQ(scheduler.getTracked().size(), 1u);

        scheduler.setQTH(2.3522, 48.8566, 35.0);
        ui.click(engage, draw);
        EXPECT_TRUE(scheduler.getEngaged());
        // While engaged the lists are inert.
        ui.click(remove, draw);
        EXPECT_EQ(scheduler.getTracked().size(), 1u);
        ui.click(engage, draw);
        EXPECT_FALSE(scheduler.getEngaged());
        ui.click(remove, draw);
        EXPECT_TRUE(scheduler.getTracked().empty());
    }

    // A database at its 250,000 satellites: the lists are filtered when their search text or
    // the tracked list changes, once, and a frame that changes nothing walks none of them.
    TEST_F(TrackingPanels, SchedulerListsAreFilteredOncePerChangeNotPerFrame)
    {
        std::vector<TLE> list(250000);
        for (int i = 0; i < (int)list.size(); i++)
            list[i] = TLE{100000 + i, "SAT " + std::to_string(i), "", ""};
        db.replaceList(std::move(list));
        AutoTrackScheduler scheduler(clock.fn());
        auto draw = [&]() { scheduler.renderAutotrackConfig(clock.now); };
        ui.frame(draw);
        const uint64_t first = scheduler.satelliteListFilterings();
        EXPECT_EQ(first, 1u);
        for (int i = 0; i < 30; i++)
            ui.frame(draw);
        EXPECT_EQ(scheduler.satelliteListFilterings(), first) << "frames that change nothing filter nothing";

        ImVec2 add = ui.locate(ui.id(">>>"), draw);
        ASSERT_GE(add.x, 0);
        ui.click(add, draw); // the entry selected at the start: the first one
        ASSERT_EQ(scheduler.getTracked().size(), 1u);
        EXPECT_EQ(scheduler.getTracked()[0].norad, 100000);
        const uint64_t after_add = scheduler.satelliteListFilterings();
        EXPECT_GT(after_add, first);
        EXPECT_LE(after_add, first + 2) << "one change, one filtering (the click's frames may hold one more)";

        ImVec2 search = ui.locate(ui.id("##trackingavailablesatssearch"), draw);
        ASSERT_GE(search.x, 0);
        ui.click(search, draw);
        const uint64_t before_typing = scheduler.satelliteListFilterings();
        ui.type("12", draw);
        EXPECT_EQ(scheduler.satelliteListFilterings(), before_typing + 2) << "a filtering per character";
        ui.release(draw);
        for (int i = 0; i < 30; i++)
            ui.frame(draw);
        EXPECT_EQ(scheduler.satelliteListFilterings(), before_typing + 2);

        // A new element list is a change too.
        db.replaceList({TLE{25544, "ISS (ZARYA)", look.line1, look.line2}});
        ui.frame(draw);
        ui.frame(draw);
        EXPECT_EQ(scheduler.satelliteListFilterings(), before_typing + 3);
    }

    TEST_F(TrackingPanels, SchedulerPanelDrawsNothingWithoutElements)
    {
        db.clear();
        AutoTrackScheduler scheduler(clock.fn());
        int empty = ui.frame([]() {});
        EXPECT_EQ(ui.frame([&]() { scheduler.renderAutotrackConfig(clock.now); }), empty);
    }

    TEST_F(TrackingPanels, FinderPeriodTypedBelowHalfASecondIsUsedAsHalf)
    {
        auto saved_db = corvane::db;
        test_support::TempDir dir;
        corvane::db = std::make_shared<DBHandler>(dir.file("user.db"));
        {
            SatFinder finder(clock.fn());
            auto draw = [&]() { finder.render(); };
            ImVec2 field = ui.locate(ui.numberFieldId("Update Period (s)"), draw);
            ASSERT_GE(field.x, 0);
            ui.click(field, draw);
            for (int i = 0; i < 4; i++)
                ui.key(PanelHarness::BACKSPACE, draw);
            ui.type("0.2", draw);
            ui.release(draw);
        }
        EXPECT_EQ(corvane::db->get_user_json("satellite_finder", nullptr)["update_rate"], 0.5);
        corvane::db = saved_db;
    }

    TEST(TrackingUi, CountdownText)
    {
        EXPECT_EQ(tracking_ui::formatCountdown(3909), "01:05:09");
        EXPECT_EQ(tracking_ui::formatCountdown(0), "00:00:00");
        EXPECT_EQ(tracking_ui::formatCountdown(36000 + 600 + 10), "10:10:10");
        EXPECT_EQ(tracking_ui::formatCountdown(-65), "00:-1:-5");
        EXPECT_EQ(tracking_ui::formatCountdown(1e300), "--:--:--");
    }
} // namespace
