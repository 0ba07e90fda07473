/*
 * Drives the tracker's rotator loop from outside and checks which positions it commands, when it
 * repeats them and how it survives a failing rotator. Most tests share one path: follow() fixes
 * the clock, builds the tracker, waits for a computed pass and then hands over the fake rotator.
 * The test then engages the rotator, and cycles() lets the loop run before the fake's list of sent
 * positions is compared. Configuration and azimuth unwrapping are tested without that loop. The
 * last test puts a real rotctld and then a silent daemon in the fake's place.
 */
#include "tracking/object_tracker.h"

#include "rotator_fixtures.h"
#include "support/log_capture.h"
#include "tracking/rotator/rotctl.h"
#include "tracking_fixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

using namespace corvane;
using namespace tracking_test;

namespace
{
    class RotatorControl : public ::testing::Test
    {
    protected:
        ElementDatabase db;
        LookReference look = loadLookReference();
        FakeClock clock;
        std::shared_ptr<FakeRotator> rotator = std::make_shared<FakeRotator>();
        // Declared last and so destroyed first, while the clock and the other members its threads
        // may use still exist.
        std::unique_ptr<ObjectTracker> tracker;

        void SetUp() override { db.add("ISS (ZARYA)", look.line1, look.line2); }

        // The tracker following the ISS from Paris at a fixed time, its pass found.
        void follow(double now, nlohmann::json config)
        {
            // Set before the tracker exists, so nothing in it is computed for an earlier time.
            clock.now = now;
            tracker = std::make_unique<ObjectTracker>(false, clock.fn());
            tracker->setQTH(2.3522, 48.8566, 35.0);
            // Overrides whatever the test passed. It is a hundredth of the default 1.0, so waiting
            // for 20 or 200 cycles stays short. The {} some tests pass is a null json, which this
            // first keyed access turns into an object.
            config["update_period"] = 0.01;
            tracker->setRotatorConfig(config);
            tracker->setObject(ObjectTracker::TRACKING_SATELLITE, 25544);
            // The 51 points show that the pass was computed, the non-zero azimuth that a current
            // position was. ASSERT_TRUE leaves only this helper when it fails, which is also why
            // the helper must return void.
            ASSERT_TRUE(waitFor([&]() { return tracker->getUpcomingPassPoints().size() == 51 && tracker->getStatus()["sat_current_pos"]["az"] != 0.0; }));
            tracker->setRotator(rotator);
        }

        // Lets the rotator thread run a good number of cycles.
        void cycles(int n = 20)
        {
            // Counted from the present value, so a second call in the same test waits for new
            // cycles: with 35 reads done, it returns at 55 or more.
            int start = rotator->reads;
            ASSERT_TRUE(waitFor([&]() { return rotator->reads >= start + n; }));
        }
    };

    TEST(RotatorConfig, DefaultsAndKeyByKeyReading)
    {
        ObjectTracker tracker(false);
        nlohmann::json defaults = {{"update_period", 1.0}, {"park_while_idle", false}, {"park_position", {{"az", 0.0}, {"el", 0.0}}},
                                   {"unpark_at_minus", 60.0}, {"rounding", false}, {"rounding_decimal_places", 3},
                                   {"meridian_flip_correction", false}, {"rotator_az_min", 0}, {"rotator_az_max", 360},
                                   {"rotator_arrowkeys_enable", false}};
        // The whole object is compared, so a key added or dropped fails here too. Numbers compare
        // by value, whether stored as integer or floating.
        EXPECT_EQ(tracker.getRotatorConfig(), defaults);
        tracker.setRotatorConfig(nlohmann::json::object());
        EXPECT_EQ(tracker.getRotatorConfig(), defaults);

        // Wrong types keep the current value; integers take a floating value truncated.
        tracker.setRotatorConfig({{"update_period", "2"}, {"park_while_idle", 1}, {"rotator_az_max", 450.7}, {"park_position", {{"az", 5}}}});
        auto cfg = tracker.getRotatorConfig();
        EXPECT_EQ(cfg["update_period"], 1.0);
        EXPECT_EQ(cfg["park_while_idle"], false);
        EXPECT_EQ(cfg["rotator_az_max"], 450);
        // The position given had an azimuth but no elevation. It is taken as a pair or not at all,
        // so the 5 is not applied on its own.
        EXPECT_EQ(cfg["park_position"], defaults["park_position"]);

        tracker.setRotatorConfig({{"park_position", {{"az", 5.5}, {"el", 6}}}, {"rounding_decimal_places", 2}, {"meridian_flip_correction", true}});
        cfg = tracker.getRotatorConfig();
        EXPECT_EQ(cfg["park_position"], (nlohmann::json{{"az", 5.5}, {"el", 6.0}}));
        EXPECT_EQ(cfg["rounding_decimal_places"], 2);
        EXPECT_EQ(cfg["meridian_flip_correction"], true);
        // Read back through its own form, the configuration is unchanged.
        tracker.setRotatorConfig(cfg);
        EXPECT_EQ(tracker.getRotatorConfig(), cfg);
    }

    // Each row gives one azimuth of a pass and the value to command for it. A pass from 30 down
    // through north to 200 reads 30, 0, 300, 200, which would force a full turn back at north.
    // With travel up to 450 it becomes 390, 360, 300, 200, one steady movement.
    TEST(RotatorUnwrap, TableOfPassesCrossingNorth)
    {
        struct Case
        {
            const char *name;
            float az;
            int az_min, az_max;
            bool ends_north, ends_south;
            float aos_az, los_az, expected;
        };
        // A turn is added or taken away only if the result fits the travel: 90 + 360 = 450 exceeds
        // 440 and stays 90, while 300 - 360 = -60 is within a minimum of -90.
        std::vector<Case> cases = {
            // 0-450 degrees, a pass from 30 through north ending at 200.
            {"start side moves up a turn", 30, 0, 450, false, true, 30, 200, 390},
            {"north itself", 0, 0, 450, false, true, 30, 200, 360},
            {"after the crossing, unchanged", 300, 0, 450, false, true, 30, 200, 300},
            {"south end, unchanged", 200, 0, 450, false, true, 30, 200, 200},
            {"beyond the travel: unchanged", 90, 0, 440, false, true, 30, 200, 90},
            {"exactly 360 of travel: never", 30, 0, 360, false, true, 30, 200, 30},
            {"from the west, ending south: the west side moves down", 300, -90, 360, false, true, 200, 150, -60},
            {"ending north, LOS below 90", 10, 0, 450, true, false, 250, 40, 370},
            {"ending north, LOS beyond 270", 280, -180, 360, true, false, 100, 300, -80},
            {"no crossing", 30, 0, 450, false, false, 30, 200, 30},
        };
        for (auto &c : cases)
            EXPECT_FLOAT_EQ(unwrapRotatorAzimuth(c.az, c.az_min, c.az_max, c.ends_north, c.ends_south, c.aos_az, c.los_az), c.expected) << c.name;
    }

    // The time is the middle of the pass, with the satellite up, and the clock stands still. Every
    // cycle therefore arrives at the same rounded position, and 20 of them may send it only once.
    TEST_F(RotatorControl, RoundedPositionIsSentOnceWhileItStaysTheSame)
    {
        std::vector<std::pair<double, double>> told;
        std::mutex told_mtx;
        follow(std::floor(0.5 * (look.aos + look.los)), {{"rounding", true}, {"rounding_decimal_places", 1}});
        tracker->rotator_pos_callback = [&](double az, double el) {
            std::lock_guard<std::mutex> lock(told_mtx);
            told.push_back({az, el});
        };
        tracker->setRotator(rotator);
        tracker->setRotatorTracking(true);
        tracker->setRotatorEngaged(true);
        cycles();
        auto sent = rotator->sentSoFar();
        ASSERT_EQ(sent.size(), 1u);
        auto st = tracker->getStatus();
        float az = st["sat_current_pos"]["az"], el = st["sat_current_pos"]["el"];
        // One decimal place: an azimuth of 123.456 gives 1234.56, rounds to 1235 and is sent as
        // 123.5.
        EXPECT_FLOAT_EQ(sent[0].first, (float)(std::round(az * 10.0f) / 10.0));
        EXPECT_FLOAT_EQ(sent[0].second, (float)(std::round(el * 10.0f) / 10.0));
        // Makes sure that the true azimuth has further decimals; without this the checks above
        // would also pass with rounding not applied.
        EXPECT_NE(sent[0].first, az);
        EXPECT_EQ(st["rot_current_req_pos"]["az"].get<float>(), sent[0].first);
        EXPECT_EQ(st["rot_current_pos"]["az"].get<float>(), sent[0].first);
        std::lock_guard<std::mutex> lock(told_mtx);
        ASSERT_FALSE(told.empty());
        EXPECT_FLOAT_EQ((float)told.back().first, sent[0].first);
    }

    // With unparking 60 s before AOS, 90 s before is still idle time and 30 s before is not. The
    // clock is moved under the running tracker, so the same loop must make the change by itself.
    TEST_F(RotatorControl, ParkedUntilShortlyBeforeAos)
    {
        follow(look.aos - 90, {{"park_while_idle", true}, {"unpark_at_minus", 60.0}, {"park_position", {{"az", 10}, {"el", 20}}}});
        tracker->setRotatorTracking(true);
        tracker->setRotatorEngaged(true);
        cycles();
        auto sent = rotator->sentSoFar();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], std::make_pair(10.0f, 20.0f));

        // 30 s before AOS: off to where the satellite rises.
        clock.now = look.aos - 30;
        ASSERT_TRUE(waitFor([&]() { return rotator->sentSoFar().size() == 2; }));
        sent = rotator->sentSoFar();
        // The target is the first point of the upcoming pass, on the horizon, so the elevation is
        // exactly 0.
        EXPECT_NEAR(sent[1].first, tracker->getUpcomingPassPoints().front().az, 0.5);
        EXPECT_EQ(sent[1].second, 0.0f);
    }

    // Parking is off by default, so even 3000 s ahead of the pass the rotator goes to the rising
    // point, and goes there once.
    TEST_F(RotatorControl, WithoutParkingItWaitsAtTheAosPosition)
    {
        follow(look.aos - 3000, {});
        tracker->setRotatorTracking(true);
        tracker->setRotatorEngaged(true);
        cycles();
        auto sent = rotator->sentSoFar();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NEAR(sent[0].first, tracker->getUpcomingPassPoints().front().az, 0.5);
    }

    TEST_F(RotatorControl, HandSetPositionIsSentAgainAfterTheLinkReturns)
    {
        follow(look.aos - 3000, {});
        // Tracking stays off in this test, so the request set by hand remains the target.
        tracker->setRotatorReqPos(100, 30);
        tracker->setRotatorEngaged(true);
        cycles();
        ASSERT_EQ(rotator->sentSoFar().size(), 1u);
        EXPECT_EQ(rotator->sentSoFar()[0], std::make_pair(100.0f, 30.0f));

        rotator->connected = false;
        const int found = rotator->found_disconnected;
        // Waits until the loop has met the broken link. If the link came back between two cycles,
        // nobody would have noticed the loss and there would be no reason to send again.
        ASSERT_TRUE(waitFor([&]() { return rotator->found_disconnected > found; })) << "the tracker never saw the link go";
        rotator->connected = true;
        ASSERT_TRUE(waitFor([&]() { return rotator->sentSoFar().size() == 2; }));
        // The request never changed, so this second command comes from the reconnection alone.
        EXPECT_EQ(rotator->sentSoFar()[1], std::make_pair(100.0f, 30.0f));
    }

    TEST_F(RotatorControl, CommandThatNeverArrivedIsRetriedOneRefusedIsNot)
    {
        follow(look.aos - 3000, {});
        tracker->setRotatorReqPos(100, 95);
        rotator->set_status = rotator::ROTATOR_REFUSED;
        test_support::LogCapture log;
        tracker->setRotatorEngaged(true);
        cycles();
        // The fake lists attempts, refused ones included. A refusal is a final answer for that
        // position, so 20 cycles make one attempt.
        EXPECT_EQ(rotator->sentSoFar().size(), 1u);
        EXPECT_TRUE(log.contains("Error setting rotator position 100.000000 95.000000!"));

        rotator->set_status = rotator::ROTATOR_NO_LINK;
        // A new position is needed here, since the refused one would not be tried again. Without a
        // link the command counts as not delivered and goes out again in later cycles.
        tracker->setRotatorReqPos(100, 50);
        cycles();
        EXPECT_GT(rotator->sentSoFar().size(), 5u);
    }

    TEST_F(RotatorControl, FailingHandlerDoesNotStopTheRotatorThread)
    {
        follow(look.aos - 3000, {});
        rotator->throw_on_set = true;
        test_support::LogCapture log;
        tracker->setRotatorReqPos(1, 2);
        tracker->setRotatorEngaged(true);
        // The reads go on only if the loop outlives the exception; had it ended the thread, this
        // wait would fail.
        cycles(30);
        EXPECT_TRUE(log.contains("Rotator cycle failed: the fake rotator fails"));
    }

    TEST_F(RotatorControl, PeriodsOfZeroOrLessRunCyclesBackToBack)
    {
        for (double period : {0.0, -1.0, 0.0004})
        {
            follow(look.aos - 3000, {});
            // Set after follow(), which forces its own period of 0.01.
            tracker->setRotatorConfig({{"update_period", period}});
            cycles(200);
            // Ends this tracker before the next round. Otherwise follow() would build the new one
            // while the old one still ran on the same fake and clock.
            tracker.reset();
        }
    }

    TEST_F(RotatorControl, ParksARealRotatorAndNeverHangsOnAStalledOne)
    {
        if (!haveRotctld())
            GTEST_SKIP() << "rotctld (libhamlib-utils) is not installed";
        Rotctld daemon;
        ASSERT_TRUE(daemon.start());
        auto handler = std::make_shared<rotator::RotctlHandler>();
        handler->set_settings({{"port", daemon.port}});
        handler->connect();
        ASSERT_TRUE(handler->is_connected());

        follow(look.aos - 3000, {{"park_while_idle", true}, {"park_position", {{"az", 9}, {"el", 6}}}});
        // Only the period changes; the parking settings from follow() stay, as absent keys keep
        // their values.
        tracker->setRotatorConfig({{"update_period", 0.1}});
        tracker->setRotator(handler);
        tracker->setRotatorTracking(true);
        tracker->setRotatorEngaged(true);
        ASSERT_TRUE(waitFor([&]() {
            auto pos = tracker->getStatus()["rot_current_pos"];
            return pos["az"] == 9.0 && pos["el"] == 6.0;
        }, 20));

        // Beyond 360 degrees (a rotator with more travel): the dummy takes it.
        tracker->setRotatorTracking(false);
        tracker->setRotatorReqPos(380, 6);
        // Leaving 9 degrees upwards is proof enough that 380 was accepted; the test need not wait
        // for the whole turn.
        ASSERT_TRUE(waitFor([&]() { return tracker->getStatus()["rot_current_pos"]["az"].get<float>() > 9.5f; }, 10));

        // A daemon that accepts and never answers: the setters and the destructor come back.
        ScriptedDaemon stalled({});
        auto slow = std::make_shared<rotator::RotctlHandler>();
        slow->set_settings({{"port", stalled.port}});
        slow->io_timeout_ms = 300;
        slow->connect();
        tracker->setRotator(slow);
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 5; i++)
            tracker->setRotatorReqPos((float)i, 1);
        // Its first read times out and drops the link, which idles the rotator thread.
        EXPECT_TRUE(waitFor([&]() { return !slow->is_connected(); }, 10));
        tracker.reset();
        // Measured from before the setters, so it bounds them, the wait for the time-out and the
        // tracker's destruction together.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    }
} // namespace
