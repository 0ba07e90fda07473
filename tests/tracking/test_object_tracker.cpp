/*
 * Runs ObjectTracker on satellites and compares its status, upcoming pass and polar plot with
 * reference data. Most tests take the fixture, which puts the ISS into the shared element database
 * and lends the tracker a clock that the test moves by hand. The tracker computes in the
 * background, so a test sets the time or the object, waits until the status shows the result and
 * only then checks numbers. The plot tests compare pixels by colour instead.
 */
#include "tracking/object_tracker.h"

#include "core/event_bus.h"
#include "db/kepler/kepler_db.h"
#include "image/io/image_io.h"
#include "tracking_fixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cfloat>
#include <cmath>

using namespace corvane;
using namespace tracking_test;

namespace
{
    // The members are built before the test body and destroyed after it, so the database and the
    // clock outlive a tracker held in a local variable of the test. That matters because the
    // tracker goes on reading the clock while it runs.
    class ObjectTrackerTest : public ::testing::Test
    {
    protected:
        ElementDatabase db;
        LookReference look = loadLookReference();
        FakeClock clock;

        void SetUp() override
        {
            // Tests index samples[0], so an empty reference must stop them here.
            ASSERT_FALSE(look.samples.empty());
            db.add("ISS (ZARYA)", look.line1, look.line2);
        }

        // Sets the clock before the tracker exists, so that its first cycle already sees the
        // wanted time. The station is given as longitude, latitude, altitude, in that order. The
        // pass is not yet computed on return; callers wait for it.
        std::unique_ptr<ObjectTracker> trackIss(double now)
        {
            clock.now = now;
            auto tracker = std::make_unique<ObjectTracker>(false, clock.fn());
            tracker->setQTH(PARIS_LON, PARIS_LAT, PARIS_ALT);
            tracker->setObject(ObjectTracker::TRACKING_SATELLITE, 25544);
            return tracker;
        }
    };

    // Takes the shorter way round the circle: for 359.5 and 0.5 the difference 359 has the
    // remainder -1, which gives 1 degree and not 359.
    double azDiff(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

    TEST_F(ObjectTrackerTest, LookAnglesAndRangeOverAPassMatchSkyfield)
    {
        auto tracker = trackIss(look.samples[0].unix);
        double worst_angle = 0, worst_range = 0;
        for (auto &s : look.samples)
        {
            SCOPED_TRACE("at " + std::to_string(s.unix));
            clock.now = s.unix;
            // The backend takes the new time up on its next cycle: recognised by the range.
            ASSERT_TRUE(waitFor([&]() {
                auto st = tracker->getStatus();
                // The range is absent from the status until a position is known, so its presence
                // is tested before it is read. One kilometre is enough to recognise the new
                // sample; the strict limit of 10 m follows below.
                return st.contains("sat_current_range") && std::fabs(st["sat_current_range"].get<double>() - s.range) < 1.0;
            }));
            auto st = tracker->getStatus();
            double az = st["sat_current_pos"]["az"], el = st["sat_current_pos"]["el"], range = st["sat_current_range"];
            // Degrees as 32-bit floats: about 1e-5 of rounding on top of the model's agreement.
            EXPECT_LT(azDiff(az, s.az) * std::cos(s.el * DEG), 0.01);
            EXPECT_LT(std::fabs(el - s.el), 0.01);
            // Ranges are in kilometres; times 1000 makes the limit 10 metres.
            EXPECT_LT(std::fabs(range - s.range) * 1000, 10.0);
            worst_angle = std::max({worst_angle, azDiff(az, s.az) * std::cos(s.el * DEG), std::fabs(el - s.el)});
            worst_range = std::max(worst_range, std::fabs(range - s.range) * 1000);
        }
        std::printf("worst angle %.4f deg, worst range %.2f m\n", worst_angle, worst_range);
    }

    // Starts ten minutes ahead of the pass, so the next event is the AOS and the countdown runs to
    // it. The clock stands still, which is why next_event_in can be compared to a microsecond.
    TEST_F(ObjectTrackerTest, NextPassAndItsTrajectory)
    {
        auto tracker = trackIss(look.aos - 600);
        ASSERT_TRUE(waitFor([&]() { return tracker->getStatus()["next_aos_time"].get<double>() > 0; }));
        auto st = tracker->getStatus();
        EXPECT_LT(std::fabs(st["next_aos_time"].get<double>() - look.rise), 1.0);
        EXPECT_LT(std::fabs(st["next_los_time"].get<double>() - look.set), 1.0);
        EXPECT_TRUE(st["next_event_is_aos"].get<bool>());
        EXPECT_NEAR(st["next_event_in"].get<double>(), st["next_aos_time"].get<double>() - clock.now, 1e-6);
        EXPECT_EQ(st["object_name"], "ISS (ZARYA)");
        auto points = tracker->getUpcomingPassPoints();
        ASSERT_EQ(points.size(), 51u);
        // Whole seconds: up to a second of climb after the rise and before the set.
        EXPECT_NEAR(points.front().el, 0.0, 0.1);
        EXPECT_NEAR(points.back().el, 0.0, 0.1);
    }

    // With the satellite already up, the tracker must report the AOS that has gone by, not that of
    // the following pass. The 51 trajectory points also begin at that earlier rise, so the first
    // has an elevation near 0.
    TEST_F(ObjectTrackerTest, MidPassCountsDownToLosFromAPastAos)
    {
        double mid = std::floor(0.5 * (look.aos + look.los));
        auto tracker = trackIss(mid);
        ASSERT_TRUE(waitFor([&]() { return tracker->getStatus()["next_los_time"].get<double>() > 0; }));
        auto st = tracker->getStatus();
        EXPECT_LT(st["next_aos_time"].get<double>(), mid);
        EXPECT_LT(std::fabs(st["next_aos_time"].get<double>() - look.rise), 1.0);
        EXPECT_FALSE(st["next_event_is_aos"].get<bool>());
        EXPECT_NEAR(st["next_event_in"].get<double>(), st["next_los_time"].get<double>() - mid, 1e-6);
        auto points = tracker->getUpcomingPassPoints();
        ASSERT_EQ(points.size(), 51u);
        EXPECT_NEAR(points.front().el, 0.0, 0.1);
    }

    // An orbit of 1.0027 turns a day keeps pace with the Earth, so there is no crossing of the
    // horizon to look for. The tracker marks this with an AOS of 0 and an LOS of DBL_MAX and
    // leaves the trajectory empty, while the current position is still computed.
    TEST_F(ObjectTrackerTest, GeostationarySatelliteHasNoPassToSearch)
    {
        db.add("GEO", "1 26900U 01039A   06106.74503247  .00000045  00000-0  10000-3 0  8290",
               "2 26900   0.0164 266.5378 0003319  86.1794 182.2590  1.00273847 16981");
        // About an hour after the epoch of these elements: day 106.745 of 2006 is 1145209971 in
        // Unix time.
        clock.now = 1145213570;
        ObjectTracker tracker(false, clock.fn());
        tracker.setQTH(PARIS_LON, PARIS_LAT, PARIS_ALT);
        tracker.setObject(ObjectTracker::TRACKING_SATELLITE, 26900);
        ASSERT_TRUE(waitFor([&]() { return tracker.getStatus()["next_los_time"].get<double>() == DBL_MAX; }));
        auto st = tracker.getStatus();
        EXPECT_EQ(st["next_aos_time"].get<double>(), 0);
        EXPECT_TRUE(tracker.getUpcomingPassPoints().empty());
        EXPECT_TRUE(st.contains("sat_current_range"));
    }

    // Selecting a missing number must also drop the satellite followed until then. The status is
    // read at once, so the old name and position must be gone when setObject returns.
    TEST_F(ObjectTrackerTest, UnknownSatelliteLeavesNothingFollowed)
    {
        auto tracker = trackIss(look.aos);
        tracker->setObject(ObjectTracker::TRACKING_SATELLITE, 99999);
        auto st = tracker->getStatus();
        EXPECT_EQ(st["object_name"], "None");
        EXPECT_FALSE(st.contains("sat_azimuth_rate"));
        EXPECT_FALSE(st.contains("sat_current_range"));
    }

    TEST_F(ObjectTrackerTest, EmptyDatabaseKeepsTheTrackerIdleUntilElementsArrive)
    {
        db.clear();
        clock.now = look.aos - 600;
        ObjectTracker tracker(false, clock.fn());
        tracker.setQTH(PARIS_LON, PARIS_LAT, PARIS_ALT);
        tracker.setObject(ObjectTracker::TRACKING_SATELLITE, 25544);
        // Gives the background work time for a few cycles, so that the values below show an idle
        // tracker and not one that has yet to start.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto st = tracker.getStatus();
        EXPECT_EQ(st["object_name"], "None");
        // -1 means that no pass was ever computed, unlike the 0 of a geostationary satellite.
        EXPECT_EQ(st["next_aos_time"].get<double>(), -1);
        EXPECT_EQ(st["next_los_time"].get<double>(), -1);

        // Brings back the elements added in SetUp, and the event then tells the tracker of them.
        // The satellite is selected again because the first request found nothing to follow.
        db.refresh();
        eventBus->fire_event<TLEsUpdatedEvent>({});
        tracker.setObject(ObjectTracker::TRACKING_SATELLITE, 25544);
        ASSERT_TRUE(waitFor([&]() { return tracker.getStatus()["next_aos_time"].get<double>() > 0; }));
        EXPECT_EQ(tracker.getStatus()["object_name"], "ISS (ZARYA)");
    }

    TEST_F(ObjectTrackerTest, ElementUpdateThatReordersTheListKeepsTheSatellite)
    {
        auto tracker = trackIss(look.aos - 600);
        ASSERT_TRUE(waitFor([&]() { return tracker->getStatus()["next_aos_time"].get<double>() > 0; }));
        // A satellite listed before the followed one: the list index of the ISS moves.
        db.add("MOLNIYA 2-14", "1 08195U 75081A   06176.33215444  .00000099  00000-0  11873-3 0   813",
               "2 08195  64.1586 279.0717 6877146 264.7651  20.2257  2.00491383225656");
        // Makes sure the new satellite really took the first place; otherwise the index of the ISS
        // would not move and the test would show nothing.
        ASSERT_EQ(db_keplers->all_tles[0].norad, 8195);
        eventBus->fire_event<TLEsUpdatedEvent>({});
        EXPECT_EQ(tracker->getStatus()["object_name"], "ISS (ZARYA)");
        // A reload (a new station marks one) loads the same satellite again.
        double aos = tracker->getStatus()["next_aos_time"];
        tracker->setQTH(PARIS_LON, PARIS_LAT, PARIS_ALT);
        ASSERT_TRUE(waitFor([&]() { return tracker->getStatus()["next_aos_time"].get<double>() > 0; }));
        // Elements, station and clock are unchanged, so the reloaded pass must have exactly the
        // same AOS.
        EXPECT_EQ(tracker->getStatus()["next_aos_time"].get<double>(), aos);
        EXPECT_EQ(tracker->getStatus()["object_name"], "ISS (ZARYA)");
    }

    // Pixels of one colour in `a` that have no pixel of that colour in `b` within `reach`.
    int strayPixels(image::Image &a, image::Image &b, std::vector<int> rgb, int reach, int &total)
    {
        // The image is stored plane by plane: all reds, then all greens, then all blues, so the
        // three values of one pixel lie a whole plane apart.
        auto is = [&](image::Image &img, int x, int y) {
            size_t plane = img.width() * img.height();
            size_t i = (size_t)y * img.width() + x;
            return img.get(i) == rgb[0] && img.get(plane + i) == rgb[1] && img.get(2 * plane + i) == rgb[2];
        };
        int stray = 0;
        total = 0;
        for (int y = 0; y < (int)a.height(); y++)
            for (int x = 0; x < (int)a.width(); x++)
            {
                if (!is(a, x, y))
                    continue;
                total++;
                bool near = false;
                // Searches a square around the pixel, 5 by 5 for a reach of 2, and both loops end
                // at the first match.
                for (int dy = -reach; dy <= reach && !near; dy++)
                    for (int dx = -reach; dx <= reach && !near; dx++)
                    {
                        int xx = x + dx, yy = y + dy;
                        // The bounds come first, so that is() never gets a position outside b.
                        near = xx >= 0 && yy >= 0 && xx < (int)b.width() && yy < (int)b.height() && is(b, xx, yy);
                    }
                if (!near)
                    stray++;
            }
        return stray;
    }

    TEST_F(ObjectTrackerTest, PolarPlotOfAPassMatchesAReferenceDrawing)
    {
        auto tracker = trackIss(look.aos - 600);
        // The trajectory must be complete before the plot is asked for, or the drawing would lack
        // the pass.
        ASSERT_TRUE(waitFor([&]() { return tracker->getUpcomingPassPoints().size() == 51; }));
        image::Image ours = tracker->getPolarPlotImg(256);
        ASSERT_EQ(ours.width(), 256u);
        ASSERT_EQ(ours.channels(), 3);
        image::Image ref;
        image::load_img(ref, dataPath("polar_reference.png"));
        ASSERT_EQ(ref.width(), 256u);
        for (auto colour : {std::vector<int>{0, 255, 0}, std::vector<int>{255, 165, 0}})
        {
            // The check runs in both directions, since each call finds only what the second image
            // lacks: one shows lines drawn in excess, the other lines left out.
            int total_ours, total_ref;
            int stray_ours = strayPixels(ours, ref, colour, 2, total_ours);
            int stray_ref = strayPixels(ref, ours, colour, 2, total_ref);
            SCOPED_TRACE("colour " + std::to_string(colour[0]) + "," + std::to_string(colour[1]));
            // A blank drawing would have no stray pixels at all, so enough coloured pixels are
            // required first.
            EXPECT_GT(total_ours, 100);
            // Within two pixels of the reference both ways, but where a line of one colour
            // crosses another, whose pixels the other drawing kept.
            EXPECT_LE(stray_ours, total_ours / 100 + 3);
            EXPECT_LE(stray_ref, total_ref / 100 + 3);
        }
        // Below the horizon at that time: no object marker.
        int red_total;
        // An image compared with itself has no strays; the call serves only to count the red
        // pixels.
        strayPixels(ours, ours, {255, 0, 0}, 0, red_total);
        EXPECT_EQ(red_total, 0);
    }

    // No object is selected here, so whatever is drawn belongs to the background of the plot.
    TEST(ObjectTrackerPlot, EmptyPlotHasRingsAndAxesOnly)
    {
        ObjectTracker tracker(false);
        image::Image img = tracker.getPolarPlotImg(256);
        ASSERT_EQ(img.width(), 256u);
        ASSERT_EQ(img.height(), 256u);
        const size_t plane = 256 * 256;
        auto green = [&](int x, int y) {
            size_t i = (size_t)y * 256 + x;
            return img.get(i) == 0 && img.get(plane + i) == 255 && img.get(2 * plane + i) == 0;
        };
        for (int r : {38, 76, 115})
        {
            // On the ring along both axes away from them, e.g. at 45 degrees.
            int d = (int)std::lround(r / std::sqrt(2.0));
            bool on_ring = false;
            for (int dx = -1; dx <= 1; dx++)
                for (int dy = -1; dy <= 1; dy++)
                    on_ring |= green(128 + d + dx, 128 - d + dy);
            EXPECT_TRUE(on_ring) << r;
        }
        EXPECT_TRUE(green(128, 0));
        EXPECT_TRUE(green(128, 254)); // lines end one pixel short of their end point
        EXPECT_TRUE(green(0, 128));
        EXPECT_TRUE(green(254, 128));
        // Between the rings, off the axes: black.
        EXPECT_EQ(img.get(100 * 256 + 100 + 3), 0);
        int lit = 0;
        for (size_t i = 0; i < plane; i++)
            lit += img.get(i) != 0 || img.get(2 * plane + i) != 0;
        EXPECT_EQ(lit, 0); // nothing but green
        // A size of zero must give an empty image.
        EXPECT_EQ(tracker.getPolarPlotImg(0).width(), 0u);
    }
} // namespace
