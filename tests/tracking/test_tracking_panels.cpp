#include "db/db_handler.h"
#include "panel_harness.h"
#include "rotator_fixtures.h"
#include "support/timing.h"
#include "tracking/autotrack_scheduler.h"
#include "tracking/object_tracker.h"
#include "tracking/sat_finder.h"
#include "tracking/tracking_ui.h"
#include "tracking_fixtures.h"
#include "widgets/backend_hooks.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <algorithm>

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
        db.fillToTheBound(look.line1, look.line2);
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

    // The object tracker's satellite choice with the database at its 250,000 satellites: while
    // its list is open, a frame that changes nothing walks none of the names and costs the rows
    // on screen; each typed character filters once; a row found by the search is chosen.
    TEST_F(TrackingPanels, SatelliteChoiceIsFilteredOncePerChangeNotPerFrame)
    {
        db.fillToTheBound(look.line1, look.line2);
        ObjectTracker tracker(false, clock.fn());
        tracker.setObject(ObjectTracker::TRACKING_SATELLITE, 25544);
        ASSERT_TRUE(waitFor([&]() { return !tracker.updatePending(); }));
        auto draw = [&]() { tracker.renderSelectionMenu(); };
        ImVec2 combo = ui.locate(ui.id("###satelliteselectcombo"), draw);
        ASSERT_GE(combo.x, 0);
        EXPECT_EQ(tracker.satelliteChoiceFilterings(), 0u) << "a closed choice walks nothing";
        ui.click(combo, draw);
        ImGuiWindow *popup = ImGui::FindWindowByName("##Combo_00");
        ASSERT_NE(popup, nullptr);
        ASSERT_TRUE(popup->Active);
        EXPECT_EQ(tracker.satelliteChoiceFilterings(), 1u);

        // 30 open frames: no walk, and well under the 17 ms a frame took with every name
        // searched and every row submitted (each frame here submits about ten rows).
        const int FRAMES = 30;
        test_support::ThreadCpuTimer cpu;
        for (int i = 0; i < FRAMES; i++)
            ui.frame(draw);
        const double per_frame = cpu.seconds() / FRAMES;
        RecordProperty("open_frame_microseconds", (int)(per_frame * 1e6));
        EXPECT_EQ(tracker.satelliteChoiceFilterings(), 1u) << "frames that change nothing filter nothing";
        EXPECT_LT(per_frame, 0.003) << "processor seconds per open frame";
        ASSERT_TRUE(popup->Active);

        // The search field heads the popup.
        const ImGuiStyle &style = ImGui::GetStyle();
        const ImVec2 field(popup->DC.CursorStartPos.x + 20, popup->DC.CursorStartPos.y + style.FramePadding.y + ImGui::GetFontSize() / 2);
        ui.click(field, draw);
        ASSERT_EQ(ui.ctx->ActiveId, ImHashStr("##searchsatellitetracking", 0, popup->ID));
        ui.type("24999", draw);
        EXPECT_EQ(tracker.satelliteChoiceFilterings(), 1u + 5u) << "a filtering per character";
        for (int i = 0; i < FRAMES; i++)
            ui.frame(draw);
        EXPECT_EQ(tracker.satelliteChoiceFilterings(), 1u + 5u);

        // The first row under the field: "SAT 24999", entry 24999, letter case aside as before.
        ImGuiID field_id = ui.ctx->ActiveId;
        ImGui::GetIO().MousePos = ImVec2(field.x, field.y + ImGui::GetFrameHeightWithSpacing());
        ui.frame(draw);
        ASSERT_NE(ui.ctx->HoveredId, 0u);
        ASSERT_NE(ui.ctx->HoveredId, field_id);
        ui.click(ImGui::GetIO().MousePos, draw);
        ui.frame(draw);
        EXPECT_FALSE(popup->Active) << "a choice closes the list";
        EXPECT_EQ(tracker.getStatus()["object_name"], "SAT 24999");
        ASSERT_TRUE(waitFor([&]() { return !tracker.updatePending(); }));
        EXPECT_EQ(tracker.getStatus()["object_name"], "SAT 24999");
    }

    // The shared filter: a name is shown in the view whose search text it holds, letter case
    // aside; an empty text shows every name; the names are walked only when an input changed.
    TEST(TrackingNameFilter, ShowsTheNamesHoldingEachViewsTextAndWalksOnlyOnChange)
    {
        const std::vector<std::string> names = {"NOAA 15", "noaa 18", "METEOR-M 2", "ISS (ZARYA)", ""};
        auto name = [&](int i) -> const std::string & { return names[i]; };
        struct Case
        {
            std::string search;
            std::vector<int> shown;
        };
        const std::vector<Case> cases = {
            {"", {0, 1, 2, 3, 4}}, {"noaa", {0, 1}}, {"NOAA 1", {0, 1}}, {"a 18", {1}}, {"(zarya)", {3}}, {"m-m", {}}, {"GOES", {}},
        };
        tracking_ui::NameFilter<1> one;
        uint64_t walks = 0;
        for (auto &c : cases)
        {
            SCOPED_TRACE(c.search);
            tracking_ui::NameFilter<1>::Inputs in;
            in.searches = {c.search};
            in.count = names.size();
            one.update(in, name);
            EXPECT_EQ(one.entries(), c.shown);
            EXPECT_EQ(one.walks(), ++walks);
            one.update(in, name);
            EXPECT_EQ(one.walks(), walks) << "unchanged inputs";
        }

        // Two views: each entry goes to the view `view_of` names, searched with that view's text;
        // a change in the grouping, the names' version or the list walks again.
        tracking_ui::NameFilter<2> two;
        auto inputs = [&](std::vector<int> grouping, uint64_t version, std::shared_ptr<const void> list) {
            tracking_ui::NameFilter<2>::Inputs in;
            in.searches = {"noaa", ""};
            in.count = names.size();
            in.names_version = version;
            in.elements = std::move(list);
            in.grouping = std::move(grouping);
            return in;
        };
        auto right = [](const std::vector<int> &g) { return [g](int i) { return std::count(g.begin(), g.end(), i) ? 1 : 0; }; };
        auto list = std::make_shared<int>(0);
        two.update(inputs({1, 2}, 0, list), name, right({1, 2}));
        EXPECT_EQ(two.entries(0), (std::vector<int>{0}));
        EXPECT_EQ(two.entries(1), (std::vector<int>{1, 2}));
        two.update(inputs({1, 2}, 0, list), name, right({1, 2}));
        EXPECT_EQ(two.walks(), 1u);
        two.update(inputs({2}, 0, list), name, right({2}));
        EXPECT_EQ(two.entries(0), (std::vector<int>{0, 1}));
        EXPECT_EQ(two.walks(), 2u);
        two.update(inputs({2}, 1, list), name, right({2}));
        EXPECT_EQ(two.walks(), 3u);
        two.update(inputs({2}, 1, std::make_shared<int>(0)), name, right({2}));
        EXPECT_EQ(two.walks(), 4u);
        two.update(inputs({2}, 1, list), name, [](int) { return -1; });
        EXPECT_EQ(two.walks(), 5u);
        EXPECT_TRUE(two.entries(0).empty() && two.entries(1).empty()) << "entries in no view";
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
