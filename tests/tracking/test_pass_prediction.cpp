/*
 * Checks pass prediction against reference passes for five satellites and several stations. The
 * fixture loads the satellites into the shared element database, and getPassesForSatellite looks
 * them up there by NORAD number. Its last argument decides what it does: an empty list makes it
 * search the time window, a filled one makes it keep the given times and compute only the
 * elevations. The remaining tests need no database and cover the helpers that sample a pass,
 * filter passes by elevation and choose among overlapping ones.
 */
#include "tracking/pass_prediction.h"

#include "support/log_capture.h"
#include "tracking_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace corvane;
using namespace tracking_test;

namespace
{
    class PassPrediction : public ::testing::Test
    {
    protected:
        ElementDatabase db;
        std::vector<RefSatellite> ref = loadPassesReference();

        void SetUp() override
        {
            // The count is fixed because tests address satellites by position: the first two as
            // ordinary orbits and the last as the geostationary one.
            ASSERT_EQ(ref.size(), 5u);
            for (auto &sat : ref)
                db.add(sat.name, sat.line1, sat.line2, false);
            db.refresh();
        }
    };

    // AOS, LOS and the highest elevation of every pass over a week, for low, sun-synchronous,
    // GPS and Molniya orbits from three stations, against skyfield's find_events.
    TEST_F(PassPrediction, WeekOfPassesMatchesSkyfield)
    {
        int compared = 0;
        double worst_time = 0, worst_el = 0;
        for (auto &sat : ref)
        {
            // A geostationary satellite has no rise or set to compare; the next test deals with
            // it.
            if (sat.name.rfind("GEO", 0) == 0)
                continue;
            for (auto &st : sat.stations)
            {
                SCOPED_TRACE(sat.name + " from " + st.name);
                auto passes = getPassesForSatellite(sat.norad(), st.start, st.span, st.lon, st.lat, st.alt, {});
                // Stops the test if a pass is missing or extra, since from there on every index
                // would pair the wrong passes.
                ASSERT_EQ(passes.size(), st.passes.size());
                for (size_t i = 0; i < passes.size(); i++)
                {
                    SCOPED_TRACE("pass " + std::to_string(i));
                    EXPECT_EQ(passes[i].norad, sat.norad());
                    // Whole seconds, truncated: within a second of the exact crossings.
                    EXPECT_EQ(passes[i].aos_time, std::floor(passes[i].aos_time));
                    EXPECT_LT(std::fabs(passes[i].aos_time - st.passes[i].aos), 1.0);
                    EXPECT_LT(std::fabs(passes[i].los_time - st.passes[i].los), 1.0);
                    EXPECT_NEAR(passes[i].max_elevation, st.passes[i].max_el, 0.01);
                    worst_time = std::max({worst_time, std::fabs(passes[i].aos_time - st.passes[i].aos), std::fabs(passes[i].los_time - st.passes[i].los)});
                    worst_el = std::max(worst_el, std::fabs(passes[i].max_elevation - st.passes[i].max_el));
                    compared++;
                }
            }
        }
        // Guards against a reference that holds few or no passes, with which the loops above would
        // succeed without comparing anything.
        EXPECT_GT(compared, 300);
        std::printf("%d passes: worst AOS/LOS difference %.3f s, worst maximum elevation %.4f deg\n", compared, worst_time, worst_el);
    }

    // With no crossing to find, a satellite in view counts as one pass that fills the window, from
    // its start to its start plus 43200 s. From a station that has it below the horizon there is
    // no pass.
    TEST_F(PassPrediction, GeostationarySatelliteIsOnePassWhileVisible)
    {
        const RefSatellite &geo = ref.back();
        for (auto &st : geo.stations)
        {
            SCOPED_TRACE(st.name);
            auto passes = getPassesForSatellite(geo.norad(), st.start, 43200, st.lon, st.lat, st.alt, {});
            if (st.geo_elevation > 0)
            {
                ASSERT_EQ(passes.size(), 1u);
                EXPECT_EQ(passes[0].aos_time, st.start);
                EXPECT_EQ(passes[0].los_time, st.start + 43200);
                EXPECT_NEAR(passes[0].max_elevation, st.geo_elevation, 0.01);
                // A window of no length still gives the pass, ending where it starts.
                auto none = getPassesForSatellite(geo.norad(), st.start, 0, st.lon, st.lat, st.alt, {});
                ASSERT_EQ(none.size(), 1u);
                EXPECT_EQ(none[0].los_time, st.start);
            }
            else
                EXPECT_TRUE(passes.empty());
        }
    }

    TEST_F(PassPrediction, PassUnderWayAtTheStartKeepsItsEarlierAos)
    {
        // Starts halfway through a known pass. The AOS then lies before the window and must be
        // searched backwards; cutting it off at the start of the window would fail the first
        // check.
        const RefStation &st = ref[0].stations[0];
        const RefPass &p = st.passes[3];
        double mid = std::floor(0.5 * (p.aos + p.los));
        auto passes = getPassesForSatellite(ref[0].norad(), mid, 3600, st.lon, st.lat, st.alt, {});
        ASSERT_FALSE(passes.empty());
        EXPECT_LT(passes[0].aos_time, mid);
        EXPECT_LT(std::fabs(passes[0].aos_time - p.aos), 1.0);
        EXPECT_LT(std::fabs(passes[0].los_time - p.los), 1.0);
    }

    // At the start of this window no pass is under way, so a length of zero gives nothing, unlike
    // for the geostationary satellite. A negative length and an unknown number also give an empty
    // list, the latter with a warning.
    TEST_F(PassPrediction, WindowsWithoutLengthOrSatellitesGiveNoPass)
    {
        const RefStation &st = ref[0].stations[0];
        EXPECT_TRUE(getPassesForSatellite(ref[0].norad(), st.start, 0, st.lon, st.lat, st.alt, {}).empty());
        EXPECT_TRUE(getPassesForSatellite(ref[0].norad(), st.start, -3600, st.lon, st.lat, st.alt, {}).empty());

        test_support::LogCapture log;
        EXPECT_TRUE(getPassesForSatellite(99999, st.start, 86400, st.lon, st.lat, st.alt, {}).empty());
        EXPECT_TRUE(log.hasLine("NORAD #99999 is not available! Skipping pass calculation", slog::LOG_WARN));
    }

    TEST_F(PassPrediction, SatelliteThatNeverRisesEndsTheSearch)
    {
        // An equatorial low orbit is never above the horizon at 80 degrees north.
        db.add("EQUATORIAL", "1 11111U 98067A   24001.50000000  .00000000  00000-0  00000-0 0  9990",
               "2 11111   5.0000 247.4627 0006703 130.5360 325.0288 15.50000000  0000");
        // At 15.5 turns a day the satellite is some 420 km up and visible to about 20 degrees from
        // the point below it. With an inclination of 5 degrees it is seen up to a latitude of
        // about 25, so the search must end without a result, not go on for a first rise.
        EXPECT_TRUE(getPassesForSatellite(11111, 1704110400, 7 * 86400, 10, 80, 0, {}).empty());
    }

    TEST_F(PassPrediction, GivenPassesGetTheirMaximumElevationRecomputed)
    {
        const RefStation &st = ref[1].stations[0];
        std::vector<SatellitePass> given;
        for (int i = 0; i < 3; i++)
            given.push_back({12345, std::floor(st.passes[i].aos) + 1, std::floor(st.passes[i].los), -5});
        // Start and length are 0 because given passes bring their own times.
        auto out = getPassesForSatellite(ref[1].norad(), 0, 0, st.lon, st.lat, st.alt, given);
        ASSERT_EQ(out.size(), 3u);
        for (int i = 0; i < 3; i++)
        {
            EXPECT_EQ(out[i].norad, ref[1].norad());
            EXPECT_EQ(out[i].aos_time, given[i].aos_time);
            EXPECT_EQ(out[i].los_time, given[i].los_time);
            EXPECT_NEAR(out[i].max_elevation, st.passes[i].max_el, 0.01);
        }
    }

    // Fifty steps make 51 points, as both ends count: 600 s / 50 = 12 s, so the second sample is
    // 1012. A pass of no length has a single sample and one that ends before it starts has none. A
    // length that does not divide evenly, 610.7 s, still gives 51.
    TEST(PassSampling, FiftyStepsFromAosToLos)
    {
        auto t = passSampleTimes(1000, 1600);
        ASSERT_EQ(t.size(), 51u);
        EXPECT_EQ(t[1], 1012);
        EXPECT_EQ(t.back(), 1600);
        EXPECT_EQ(passSampleTimes(1000, 1000).size(), 1u);
        EXPECT_TRUE(passSampleTimes(1000, 900).empty());
        EXPECT_EQ(passSampleTimes(1000, 1610.7).size(), 51u);
    }

    TEST(PassFilter, KeepsTheClosedRangeAndDropsNotANumber)
    {
        // The values stand just outside and exactly on both limits. Every comparison with NaN is
        // false, so a filter that rejects only what is below 10 or above 90 would let the last one
        // through.
        std::vector<SatellitePass> in = {{1, 0, 1, 9.99f}, {2, 0, 1, 10.0f}, {3, 0, 1, 45}, {4, 0, 1, 90}, {5, 0, 1, 90.01f},
                                         {6, 0, 1, std::numeric_limits<float>::quiet_NaN()}};
        auto out = filterPassesByElevation(in, 10, 90);
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[0].norad, 2);
        EXPECT_EQ(out[1].norad, 3);
        EXPECT_EQ(out[2].norad, 4);
    }

    // Each pass is written as NORAD number, AOS, LOS and maximum elevation.
    struct SelectionCase
    {
        const char *name;
        std::vector<SatellitePass> passes;
        std::vector<int> chosen; // NORAD numbers of the result, in order
    };

    // Where two passes overlap, the one with the higher maximum is kept whole and the other
    // dropped, never shortened. With 30 degrees from 0 to 100 and 60 degrees from 50 to 150, only
    // the second is chosen, though the first rises earlier.
    TEST(PassSelection, TableOfOverlaps)
    {
        std::vector<SelectionCase> cases = {
            {"empty", {}, {}},
            {"no overlaps: all, in AOS order", {{1, 0, 100, 10}, {2, 200, 300, 20}, {3, 400, 500, 5}}, {1, 2, 3}},
            {"a higher pass overlapping the visible one wins before its AOS", {{1, 0, 100, 30}, {2, 50, 150, 60}}, {2}},
            {"a lower pass overlapping a higher one is never chosen", {{1, 0, 100, 60}, {2, 50, 150, 30}}, {1}},
            {"equal maxima: the earlier in the list", {{1, 0, 100, 40}, {2, 0, 100, 40}}, {1}},
            {"touching passes do not overlap", {{1, 0, 100, 20}, {2, 100, 200, 50}}, {1, 2}},
            {"the last pass ends the walk", {{1, 0, 1000, 20}, {2, 10, 20, 10}}, {1}},
        };
        for (auto &c : cases)
        {
            SCOPED_TRACE(c.name);
            auto out = selectPassesForAutotrack(c.passes);
            // Comparing the numbers as a list checks the choice, its order and its length at once.
            std::vector<int> got;
            for (auto &p : out)
                got.push_back(p.norad);
            EXPECT_EQ(got, c.chosen);
        }
    }
} // namespace
