/*
 * Checks which passes the auto-track scheduler plans, what it announces and when, and the schedule
 * image it draws. The announcement tests set the tracked objects, engage at a chosen time and step
 * processAutotrack() through simulated time, so a day of passes needs no waiting; one test lets
 * the scheduler's own thread follow a fake clock instead. Callbacks and bus events land in one
 * journal in the order they arrive, to be compared with reference passes. The image tests sample
 * single pixels and count coloured ones in small areas.
 */
#include "tracking/autotrack_scheduler.h"

#include "core/event_bus.h"
#include "core/resources.h"
#include "support/log_capture.h"
#include "tracking_fixtures.h"
#include "utils/color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

using namespace corvane;
using namespace tracking_test;

namespace
{
    // What the scheduler announced, in order: "ENG n", "AOS n", "LOS n" for the callbacks and
    // "aos-event n", "los-event n" for the bus.
    struct Journal
    {
        // Needed when the scheduler runs its own thread: the callbacks then come from there while
        // the test reads.
        std::mutex mtx;
        // `entries` and `passes` grow together and share an index. `objects` grows only for the
        // callbacks, as the bus events bring none, so a whole pass adds five entries but three
        // objects.
        std::vector<std::string> entries;
        std::vector<SatellitePass> passes;
        std::vector<TrackedObject> objects;
        uint64_t aos_id = 0, los_id = 0;

        void add(const std::string &what, const SatellitePass &p, const TrackedObject *obj = nullptr)
        {
            std::lock_guard<std::mutex> lock(mtx);
            entries.push_back(what + " " + std::to_string(p.norad));
            passes.push_back(p);
            if (obj)
                objects.push_back(*obj);
        }
        // The lambdas hold `this`, so the journal must stay where it is while the scheduler can
        // still call them.
        void attach(AutoTrackScheduler &s)
        {
            s.eng_callback = [this](AutoTrackCfg, SatellitePass p, TrackedObject o) { add("ENG", p, &o); };
            s.aos_callback = [this](AutoTrackCfg, SatellitePass p, TrackedObject o) { add("AOS", p, &o); };
            s.los_callback = [this](AutoTrackCfg, SatellitePass p, TrackedObject o) { add("LOS", p, &o); };
            aos_id = eventBus->register_handler<events::TrackingSchedulerAOSEvent>([this](events::TrackingSchedulerAOSEvent e) { add("aos-event", e.pass); });
            los_id = eventBus->register_handler<events::TrackingSchedulerLOSEvent>([this](events::TrackingSchedulerLOSEvent e) { add("los-event", e.pass); });
        }
        ~Journal()
        {
            // The bus outlives the test, and a handler left on it would write to a destroyed
            // journal.
            eventBus->unregister_handler(aos_id);
            eventBus->unregister_handler(los_id);
        }
        std::vector<std::string> list()
        {
            std::lock_guard<std::mutex> lock(mtx);
            return entries;
        }
        int count(const std::string &entry)
        {
            auto l = list();
            return (int)std::count(l.begin(), l.end(), entry);
        }
    };

    TrackedObject tracked(int norad, float min_elevation = 0)
    {
        TrackedObject t;
        t.norad = norad;
        t.min_elevation = min_elevation;
        return t;
    }

    class Scheduler : public ::testing::Test
    {
    protected:
        ElementDatabase db;
        std::vector<RefSatellite> ref = loadPassesReference();
        const RefStation &paris = ref[0].stations[0]; // the ISS from Paris
        FakeClock clock;
        std::unique_ptr<AutoTrackScheduler> s;
        Journal journal;

        std::string saved_resources = RESPATH;

        void TearDown() override { RESPATH = saved_resources; }

        void SetUp() override
        {
            // The schedule image draws its labels with the shipped font.
            RESPATH = std::string(TESSARY_SOURCE_DIR) + "/";
            db.add("ISS (ZARYA)", ref[0].line1, ref[0].line2);
            s = std::make_unique<AutoTrackScheduler>(clock.fn());
            s->setQTH(PARIS_LON, PARIS_LAT, PARIS_ALT);
            journal.attach(*s);
        }

        // Satellites on the ISS orbit a little ahead of it, so their passes overlap its own.
        void addCompanions()
        {
            // The numbers lie on either side of 25544, so a test can tell ordering by number from
            // the order of the tracked list.
            auto a = shiftedElements(ref[0].line1, ref[0].line2, 25543, 0, 1.0);
            auto b = shiftedElements(ref[0].line1, ref[0].line2, 25545, 0, 2.0);
            db.add("COMPANION A", a.first, a.second);
            db.add("COMPANION B", b.first, b.second);
        }

        // `to` itself is not run. With the default step an announcement comes up to 10 seconds
        // after its time.
        void run(double from, double to, double step = 10)
        {
            for (double t = from; t < to; t += step)
                s->processAutotrack(t);
        }
    };

    // Three ways to have no pass to schedule: nothing tracked, an elevation limit of 89.9 on the
    // object, and 89.9 as the first value of the configuration. Each time the scheduler stays
    // disengaged after setEngaged(true), and nothing is announced.
    TEST_F(Scheduler, EmptyScheduleLeavesItDisengaged)
    {
        s->setEngaged(true, paris.start);
        EXPECT_FALSE(s->getEngaged());
        s->setTracked({tracked(25544, 89.9f)});
        s->setEngaged(true, paris.start);
        EXPECT_FALSE(s->getEngaged());
        s->setTracked({tracked(25544)});
        s->setAutoTrackCfg({89.9f, false, false, false});
        s->setEngaged(true, paris.start);
        EXPECT_FALSE(s->getEngaged());
        EXPECT_TRUE(journal.list().empty());
    }

    TEST_F(Scheduler, DayOfPassesAnnouncedInOrderAndOnce)
    {
        s->setTracked({tracked(25544)});
        const double t0 = paris.start, day = 86400;
        s->setEngaged(true, t0);
        ASSERT_TRUE(s->getEngaged());
        run(t0, t0 + day);

        std::vector<std::string> expected;
        std::vector<const RefPass *> passes;
        // Whole passes only. The last cycle runs at t0 + 86390, so a pass ending later than that
        // gets no LOS within the run and is not expected.
        for (auto &p : paris.passes)
            if (p.aos > t0 && p.los + 10 < t0 + day)
                passes.push_back(&p);
        ASSERT_GE(passes.size(), 5u);
        for (size_t i = 0; i < passes.size(); i++)
            for (const char *e : {"ENG", "aos-event", "AOS", "los-event", "LOS"})
                expected.push_back(std::string(e) + " 25544");
        // After the last LOS the scheduler already plans the next pass, whose AOS lies beyond the
        // run.
        expected.push_back("ENG 25544");
        EXPECT_EQ(journal.list(), expected);

        // Each announcement at the first cycle after its time, for the pass that was planned.
        std::lock_guard<std::mutex> lock(journal.mtx);
        // Of the five entries of pass i, offset 2 is the AOS callback and offset 4 the LOS
        // callback: entries 7 and 9 for the second pass.
        for (size_t i = 0; i < passes.size(); i++)
        {
            const SatellitePass &aos = journal.passes[5 * i + 2], &los = journal.passes[5 * i + 4];
            EXPECT_LT(std::fabs(aos.aos_time - passes[i]->aos), 1.0);
            EXPECT_LT(std::fabs(los.los_time - passes[i]->los), 1.0);
            EXPECT_NEAR(aos.max_elevation, passes[i]->max_el, 0.01);
        }
        // The objects handed out share the pipeline selectors of the scheduler's list.
        ASSERT_FALSE(journal.objects.empty());
        EXPECT_EQ(journal.objects[0].norad, 25544);
        // Object 0 came with ENG and object 1 with AOS, since the bus event between them records
        // no object.
        EXPECT_EQ(journal.objects[1].downlinks[0].pipeline_selector, s->getTracked()[0].downlinks[0].pipeline_selector);
    }

    // A pass that began before engaging is still announced: one cycle, 0.1 seconds later, brings
    // its AOS without waiting for another pass.
    TEST_F(Scheduler, EngagedDuringAPassAnnouncesItsAosAtOnce)
    {
        s->setTracked({tracked(25544)});
        const RefPass &p = paris.passes[1];
        double mid = std::floor(0.5 * (p.aos + p.los));
        s->setEngaged(true, mid);
        s->processAutotrack(mid + 0.1);
        EXPECT_EQ(journal.list(), (std::vector<std::string>{"ENG 25544", "aos-event 25544", "AOS 25544"}));
    }

    // The only cycle runs 60 seconds after the pass has ended. It has to report start and end in
    // order rather than drop the pass, then plan the next one, which the last journal entry must
    // carry.
    TEST_F(Scheduler, PassOverBeforeTheFirstCycleGetsAosAndLosTogether)
    {
        s->setTracked({tracked(25544)});
        const RefPass &p = paris.passes[0], &next = paris.passes[1];
        s->setEngaged(true, p.aos - 600);
        s->processAutotrack(p.los + 60);
        EXPECT_EQ(journal.list(), (std::vector<std::string>{"ENG 25544", "aos-event 25544", "AOS 25544", "los-event 25544", "LOS 25544", "ENG 25544"}));
        std::lock_guard<std::mutex> lock(journal.mtx);
        EXPECT_LT(std::fabs(journal.passes.back().aos_time - next.aos), 1.0);
    }

    TEST_F(Scheduler, SingleModeFollowsTheHigherOfOverlappingPasses)
    {
        addCompanions();
        s->setTracked({tracked(25543), tracked(25544), tracked(25545)});
        s->setEngaged(true, paris.start);
        auto all = s->getAllPasses();
        auto selected = s->getSelectedPasses();
        // The companions nearly triple the passes, with a slack of three: 8 selected passes call
        // for at least 21 in all.
        EXPECT_GE(all.size(), 3 * selected.size() - 3);
        for (size_t i = 1; i < all.size(); i++)
            EXPECT_LE(all[i - 1].aos_time, all[i].aos_time);
        for (size_t i = 1; i < selected.size(); i++)
            EXPECT_GT(selected[i].aos_time, selected[i - 1].los_time - 1200);
        run(paris.start, paris.start + 43200, 10);
        // One pass followed at a time: AOS and LOS alternate.
        std::string last;
        for (auto &e : journal.list())
            if (e.rfind("AOS", 0) == 0 || e.rfind("LOS", 0) == 0)
            {
                EXPECT_NE(e.substr(0, 3), last) << e;
                last = e.substr(0, 3);
            }
    }

    TEST_F(Scheduler, MultiModeAnnouncesOverlappingPassesAndEndsThemByNumber)
    {
        addCompanions();
        // Listed in descending order, so the ascending order of the LOS below cannot come from
        // this list.
        s->setTracked({tracked(25545), tracked(25544), tracked(25543)});
        s->setAutoTrackCfg({0, false, true, false});
        const RefPass &p = paris.passes[1], &next = paris.passes[2];
        s->setEngaged(true, p.aos - 600);
        ASSERT_EQ(s->getSelectedPasses().size(), s->getAllPasses().size());
        // Well inside the pass: all three are up.
        s->processAutotrack(std::floor(0.5 * (p.aos + p.los)));
        EXPECT_EQ(journal.count("AOS 25543") + journal.count("AOS 25544") + journal.count("AOS 25545"), 3);

        // After the three have set and the ISS's next pass has begun: the LOS in ascending
        // number, one re-planning, and no second AOS of a satellite whose LOS was still due.
        journal.entries.clear();
        // One cycle jumps past three ends and 30 seconds into the next ISS pass. The ends are
        // settled and the new plan is made once; its AOS waits for the following cycle.
        s->processAutotrack(next.aos + 30);
        auto l = journal.list();
        std::vector<std::string> los;
        for (auto &e : l)
            if (e.rfind("LOS", 0) == 0)
                los.push_back(e);
        EXPECT_EQ(los, (std::vector<std::string>{"LOS 25543", "LOS 25544", "LOS 25545"}));
        EXPECT_EQ(journal.count("AOS 25544"), 0);
        EXPECT_EQ(journal.count("ENG 25543") + journal.count("ENG 25544") + journal.count("ENG 25545"), 1);
        // The next cycle takes up the passes under way.
        s->processAutotrack(next.aos + 31);
        EXPECT_EQ(journal.count("AOS 25544"), 1);
    }

    // The journal's AOS callback is replaced by one that throws, and a throwing handler is added
    // beside the journal's own on the LOS event. Both failures must be logged with their text, and
    // the LOS callback must still run.
    TEST_F(Scheduler, ThrowingCallbacksAndHandlersAreLoggedAndTheScheduleGoesOn)
    {
        s->setTracked({tracked(25544)});
        s->aos_callback = [](AutoTrackCfg, SatellitePass, TrackedObject) { throw std::runtime_error("boom"); };
        auto bad = eventBus->register_handler<events::TrackingSchedulerLOSEvent>([](events::TrackingSchedulerLOSEvent) { throw std::runtime_error("handler boom"); });
        test_support::LogCapture log;
        const RefPass &p = paris.passes[0];
        s->setEngaged(true, p.aos - 60);
        run(p.aos - 60, p.los + 60);
        // Taken off before the checks: `bad` sits on the shared bus and would throw in later tests
        // as well.
        eventBus->unregister_handler(bad);
        EXPECT_TRUE(log.contains("Auto-track AOS callback for NORAD #25544 failed: boom"));
        EXPECT_TRUE(log.contains("Auto-track LOS event for NORAD #25544 failed: handler boom"));
        EXPECT_TRUE(log.hasLine("AOS!!!!!!!!!!!!!! 25544", slog::LOG_CRIT));
        EXPECT_TRUE(log.hasLine("LOS!!!!!!!!!!!!!! 25544", slog::LOG_CRIT));
        EXPECT_EQ(journal.count("LOS 25544"), 1);
        EXPECT_EQ(journal.count("ENG 25544"), 2);
    }

    // ENG comes while the object is still tracked and carries its limit of 1.0. Emptying the list
    // keeps the planned pass, so its AOS still comes, but with an object whose number is -1 and
    // which has one downlink.
    TEST_F(Scheduler, PassOfARemovedObjectGetsADefaultObject)
    {
        s->setTracked({tracked(25544, 1.0f)});
        const RefPass &p = paris.passes[0];
        s->setEngaged(true, p.aos - 60);
        s->setTracked({});
        run(p.aos - 60, p.aos + 30);
        std::lock_guard<std::mutex> lock(journal.mtx);
        // Exactly two, as the run stops within 30 seconds of AOS, before the LOS callback could
        // add a third.
        ASSERT_EQ(journal.objects.size(), 2u);
        EXPECT_EQ(journal.objects[0].norad, 25544);
        EXPECT_EQ(journal.objects[0].min_elevation, 1.0f);
        EXPECT_EQ(journal.objects[1].norad, -1);
        EXPECT_EQ(journal.objects[1].downlinks.size(), 1u);
    }

    TEST_F(Scheduler, DisengagingDuringAPassEndsIt)
    {
        s->setTracked({tracked(25544)});
        const RefPass &p = paris.passes[0];
        s->setEngaged(true, p.aos - 60);
        run(p.aos - 60, p.aos + 30);
        ASSERT_EQ(journal.count("AOS 25544"), 1);
        // setEngaged(false) itself announces the LOS: no cycle runs between this call and the
        // checks.
        s->setEngaged(false, p.aos + 30);
        EXPECT_FALSE(s->getEngaged());
        EXPECT_EQ(journal.count("LOS 25544"), 1);
        EXPECT_EQ(journal.count("los-event 25544"), 1);
        run(p.aos + 30, p.los + 600);
        EXPECT_EQ(journal.count("LOS 25544"), 1);
        EXPECT_EQ(journal.count("AOS 25544"), 1);
    }

    TEST_F(Scheduler, ThreadFollowsTheClock)
    {
        s->setTracked({tracked(25544)});
        const RefPass &p = paris.passes[0];
        clock.now = p.aos - 60;
        s->start();
        s->setEngaged(true, clock.now);
        clock.now = p.aos + 5;
        EXPECT_TRUE(waitFor([&]() { return journal.count("AOS 25544") == 1; }));
        clock.now = p.los + 5;
        EXPECT_TRUE(waitFor([&]() { return journal.count("LOS 25544") == 1; }));
        // Destroyed here by hand: `journal` is declared after `s` and would otherwise go first,
        // while the scheduler still holds callbacks into it.
        s.reset();
    }

    // The inner block runs only construction and destruction. The bound of 20 seconds is wide, and
    // catches a destructor that waits long for a thread nobody started.
    TEST(SchedulerLifetime, NeverStartedSchedulerIsDestroyedAtOnce)
    {
        auto t0 = std::chrono::steady_clock::now();
        {
            AutoTrackScheduler s;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    }

    // Schedule image --------------------------------------------------------------------------

    // Pixels with a colour, not black, white or grey: satellite labels, not hour labels.
    int countTinted(image::Image &img, int x0, int x1, int y0, int y1)
    {
        int n = 0;
        // Planar layout: all reds, then all greens, then all blues, so green and blue of pixel i
        // lie one and two planes further.
        size_t plane = img.width() * img.height();
        for (int y = std::max(0, y0); y < std::min((int)img.height(), y1); y++)
            for (int x = std::max(0, x0); x < std::min((int)img.width(), x1); x++)
            {
                size_t i = (size_t)y * img.width() + x;
                int r = img.get(i), g = img.get(plane + i), b = img.get(2 * plane + i);
                // Spread between strongest and weakest channel: a grey line of 100, 100, 100 gives
                // 0, pure red 255. The comparison binds last, so this adds 0 or 1.
                n += std::max({r, g, b}) - std::min({r, g, b}) > 20;
            }
        return n;
    }

    // Colours pass through 0..1 fractions, truncated back to bytes: within one step.
    bool pixelIs(image::Image &img, int x, int y, std::vector<int> rgb)
    {
        size_t plane = img.width() * img.height(), i = (size_t)y * img.width() + x;
        return std::abs(img.get(i) - rgb[0]) <= 1 && std::abs(img.get(plane + i) - rgb[1]) <= 1 && std::abs(img.get(2 * plane + i) - rgb[2]) <= 1;
    }

    // Pixels that are not black (text is drawn anti-aliased, in shades of its colour).
    int countLit(image::Image &img, int x0, int x1, int y0, int y1)
    {
        int n = 0;
        for (int y = std::max(0, y0); y < std::min((int)img.height(), y1); y++)
            for (int x = std::max(0, x0); x < std::min((int)img.width(), x1); x++)
                n += !pixelIs(img, x, y, {0, 0, 0});
        return n;
    }

    std::vector<int> colourOf(int norad)
    {
        uint8_t rgb[3];
        // The last digit of the number sets the hue: 25544 gives 0.4 and 99999 gives 0.9, at full
        // saturation and value.
        hsv_to_rgb((float)(std::fmod((double)norad, 10.0) / 10.0), 1, 1, rgb);
        return {rgb[0], rgb[1], rgb[2]};
    }

    TEST_F(Scheduler, ScheduleImageRowsPassesAndLabels)
    {
        EXPECT_EQ(s->getScheduleImage(512, paris.start).height(), 0u);

        s->setTracked({tracked(25544), tracked(99999)});
        const RefPass &p = paris.passes[0];
        double now = std::floor(0.5 * (p.aos + p.los)); // the first pass is under way
        s->setEngaged(true, now);
        image::Image img = s->getScheduleImage(512, now);
        ASSERT_EQ(img.width(), 512u);
        // Twenty pixels for each tracked object, whether it has passes or not.
        ASSERT_EQ(img.height(), 40u);
        ASSERT_EQ(img.channels(), 3);
        const auto iss = colourOf(25544);
        // A pass under way starts at the left edge (outlined: it is selected).
        EXPECT_TRUE(pixelIs(img, 0, 10, {255, 255, 255}));
        EXPECT_TRUE(pixelIs(img, 1, 10, iss));
        // Rows bounded by grey lines; selected passes outlined in white while engaged.
        EXPECT_TRUE(pixelIs(img, 510, 20, {100, 100, 100}));
        auto passes = s->getAllPasses();
        ASSERT_GE(passes.size(), 3u);
        // 512 pixels cover 43200 seconds, 84.375 seconds each, so a pass of 600 seconds is about 7
        // pixels wide.
        int x_end = (int)((passes[1].los_time - now) / 43200 * 512);
        int x_start = (int)((passes[1].aos_time - now) / 43200 * 512);
        EXPECT_TRUE(pixelIs(img, (x_start + x_end) / 2, 0, {255, 255, 255}) || pixelIs(img, (x_start + x_end) / 2, 0, {100, 100, 100}));
        EXPECT_TRUE(pixelIs(img, (x_start + x_end) / 2, 19, {255, 255, 255}));
        EXPECT_TRUE(pixelIs(img, (x_start + x_end) / 2, 10, iss));
        // Only the first pass of the row carries the label, right of its end.
        int x_first = (int)((passes[0].los_time - now) / 43200 * 512);
        EXPECT_GT(countTinted(img, x_first + 5, x_first + 60, 4, 16), 10);
        int x_next = (int)((passes[2].aos_time - now) / 43200 * 512);
        // The area stops at the next pass, whose own coloured bar would be counted as a label.
        EXPECT_EQ(countTinted(img, x_end + 5, std::min(x_end + 60, x_next), 4, 16), 0);
        // The satellite without elements has an empty row.
        EXPECT_EQ(countLit(img, 0, 512, 22, 39), 0);
    }

    TEST_F(Scheduler, ScheduleImageHourLabelsAndAPassBeyondTwelveHours)
    {
        s->setTracked({tracked(99999)});
        // 10:29 UTC: labels from the next hour; 10:30: the current hour's label starts left of the image.
        double at_29 = 1704104940, at_30 = 1704105000;
        // One minute apart, on either side of the half hour. At 10:30 the mark for 10:00 lies 1800
        // / 84.375, about 21 pixels, left of the edge, yet its label reaches into the image.
        image::Image a = s->getScheduleImage(512, at_29), b = s->getScheduleImage(512, at_30);
        EXPECT_EQ(countLit(a, 0, 12, 2, 12), 0);
        EXPECT_GT(countLit(b, 0, 12, 2, 12), 0);

        // A geostationary satellite in view: one pass from now to now + 12 h, the whole row.
        const RefSatellite &geo = ref.back();
        const RefStation &st = geo.stations[0];
        ASSERT_GT(st.geo_elevation, 0);
        db.add("GEO", geo.line1, geo.line2);
        s->setQTH(st.lon, st.lat, st.alt);
        s->setTracked({tracked(geo.norad())});
        s->setEngaged(true, st.start);
        image::Image g = s->getScheduleImage(512, st.start);
        // Sampled one pixel in from each edge: column 0 belongs to the white outline, as the test
        // above shows.
        EXPECT_TRUE(pixelIs(g, 1, 10, colourOf(geo.norad())));
        EXPECT_TRUE(pixelIs(g, 510, 10, colourOf(geo.norad())));
    }
} // namespace
