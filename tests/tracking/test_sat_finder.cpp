/*
 * Checks which satellites are listed near a pointing direction, and how the finder's settings are
 * read and stored. The tests call sweep() themselves with the time of a reference sample, so
 * getFound() can be compared at once with known angles. Position and target have to be set before
 * a sweep can find anything. Tests that touch stored settings put a temporary database in the
 * global corvane::db and restore the old one at the end.
 */
#include "tracking/sat_finder.h"

#include "db/db_handler.h"
#include "tracking_fixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

using namespace corvane;
using namespace tracking_test;

namespace
{
    class SatFinderTest : public ::testing::Test
    {
    protected:
        ElementDatabase db;
        LookReference look = loadLookReference();
        FakeClock clock;
        LookSample at;

        void SetUp() override
        {
            db.add("ISS (ZARYA)", look.line1, look.line2, false);
            // The same orbit under another name and number. It stands where the ISS stands, so
            // direction cannot be what keeps it out of the list.
            auto starlink = shiftedElements(look.line1, look.line2, 44713, 0, 0);
            db.add("STARLINK-1007", starlink.first, starlink.second, false);
            db.refresh();
            at = look.samples[9]; // high in the sky over Paris
            clock.now = at.unix;
        }

        std::vector<std::string> namesFound(SatFinder &f)
        {
            std::vector<std::string> names;
            for (auto &s : f.getFound())
                names.push_back(s.name);
            return names;
        }
    };

    TEST_F(SatFinderTest, ListsWhatIsNearTheTargetAndSkipsLargeConstellations)
    {
        SatFinder finder(clock.fn());
        finder.setQTH(2.3522, 48.8566, 35.0);
        finder.sweep(at.unix);
        EXPECT_TRUE(finder.getFound().empty()); // no target yet

        // Off by 1 and 2 degrees, inside the default tolerance of 3.0; the 4 degrees of azimuth
        // tried further down are outside it.
        finder.setTarget(at.az + 1.0, at.el - 2.0);
        finder.sweep(at.unix);
        auto found = finder.getFound();
        // The constellation member flies on the same orbit, yet is never examined.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].name, "ISS (ZARYA)");
        EXPECT_NEAR(found[0].azimuth, at.az, 0.01);
        EXPECT_NEAR(found[0].elevation, at.el, 0.01);
        EXPECT_NEAR(found[0].distance, at.range, 0.01);

        finder.setTarget(at.az + 4.0, at.el);
        finder.sweep(at.unix);
        EXPECT_TRUE(finder.getFound().empty());
        // A negative azimuth means no target, so the matching elevation does not help.
        finder.setTarget(-1, at.el);
        finder.sweep(at.unix);
        EXPECT_TRUE(finder.getFound().empty());
    }

    TEST_F(SatFinderTest, AzimuthComparedAroundTheCircle)
    {
        SatFinder finder(clock.fn());
        finder.setQTH(2.3522, 48.8566, 35.0);
        // A rotator commanded beyond 360 degrees, and a target just across north.
        for (double target : {at.az + 360.0, at.az + 358.5, at.az - 358.5})
        {
            // Negative values count as no target, so the last one is tried only if the satellite
            // stands at 358.5 or beyond.
            if (target < 0)
                continue;
            finder.setTarget(target, at.el);
            finder.sweep(at.unix);
            EXPECT_EQ(namesFound(finder), (std::vector<std::string>{"ISS (ZARYA)"})) << target;
        }
    }

    TEST_F(SatFinderTest, ZeroToleranceFindsOnlyTheExactDirection)
    {
        SatFinder finder(clock.fn());
        finder.setQTH(2.3522, 48.8566, 35.0);
        finder.setTarget(at.az, at.el);
        finder.sweep(at.unix);
        ASSERT_EQ(finder.getFound().size(), 1u);
        // The finder's own result serves as the target, because the reference sample agrees only
        // to about 0.01 degrees. The same time gives the same numbers again, so a zero tolerance
        // can match.
        auto exact = finder.getFound()[0];
        nlohmann::json zero = {{"tolerance", 0.0}};
        // Through the stored settings, as the panel would leave them.
        auto saved_db = corvane::db;
        test_support::TempDir dir;
        corvane::db = std::make_shared<DBHandler>(dir.file("user.db"));
        // Stored before the finder is built, since it takes its settings from the database at that
        // point.
        corvane::db->set_user_json("satellite_finder", zero);
        {
            SatFinder strict(clock.fn());
            strict.setQTH(2.3522, 48.8566, 35.0);
            strict.setTarget(exact.azimuth, exact.elevation);
            strict.sweep(at.unix);
            EXPECT_EQ(strict.getFound().size(), 1u);
            strict.setTarget(exact.azimuth + 1e-6, exact.elevation);
            strict.sweep(at.unix);
            EXPECT_TRUE(strict.getFound().empty());
        }
        corvane::db = saved_db;
    }

    TEST_F(SatFinderTest, SettingsAreKeptAndTheUpdatePeriodHasAFloor)
    {
        auto saved_db = corvane::db;
        test_support::TempDir dir;
        corvane::db = std::make_shared<DBHandler>(dir.file("user.db"));
        corvane::db->set_user_json("satellite_finder", {{"update_rate", 0.2}, {"tolerance", 1.5}});
        {
            // Creating and destroying a finder is enough to write the settings back: 0.2 is raised
            // to the floor of 0.5, and the valid tolerance is kept.
            SatFinder finder(clock.fn());
        }
        nlohmann::json stored = corvane::db->get_user_json("satellite_finder", nullptr);
        EXPECT_EQ(stored, (nlohmann::json{{"update_rate", 0.5}, {"tolerance", 1.5}}));
        // A stored value of the wrong kind is replaced by the full set of defaults.
        corvane::db->set_user_json("satellite_finder", "not an object");
        {
            SatFinder finder(clock.fn());
        }
        EXPECT_EQ(corvane::db->get_user_json("satellite_finder", nullptr), (nlohmann::json{{"update_rate", 1.0}, {"tolerance", 3.0}}));
        corvane::db = saved_db;
    }
} // namespace
