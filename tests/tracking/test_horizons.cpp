/*
 * Checks the Horizons support in two layers. The first tests cover pure functions: building query
 * strings, converting between Unix time and Julian dates, and parsing ephemeris and body list
 * replies from fixture files or inline text. The last two run a whole ObjectTracker against a
 * loopback HTTP server, so that a selected body passes through body list, ephemeris request,
 * parser and status. The tracker works in the background, so these tests poll its status or the
 * log before they compare values, and the element database must be filled before a tracker is
 * made.
 */
#include "tracking/horizons.h"

#include "db/fixtures/http_test_server.h"
#include "support/log_capture.h"
#include "tracking/object_tracker.h"
#include "tracking_fixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <sstream>

using namespace corvane;
using namespace tracking_test;

namespace
{
    // Reads the whole file through its stream buffer, so line ends and padding blanks reach the
    // parser unchanged. A file that cannot be opened gives an empty string, not an exception.
    std::string readFixture(const std::string &name)
    {
        std::ifstream in(dataPath("horizons/" + name));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Compares the complete string, so the order of parameters, the quotes and the number of
    // decimals all count. The altitude goes in as metres and is written in kilometres (100 becomes
    // 0.100000), longitude comes before latitude, and the blank between JD and the date is written
    // as %20.
    TEST(HorizonsQuery, EphemerisRequestAsTheServiceExpectsIt)
    {
        std::string q = horizonsEphemerisQuery(-234, 0, 86400, 17280, -1.5, 51.25, 100);
        EXPECT_EQ(q, "?format=text&OBJ_DATA=NO&MAKE_EPHEM=YES&COMMAND=-234&CAL_FORMAT=JD&EPHEM_TYPE=OBSERVER&CENTER='coord@399'"
                     "&COORD_TYPE=GEODETIC&SITE_COORD='-1.500000,+51.250000,0.100000'&START_TIME='JD%202440587.500000'"
                     "&STOP_TIME='JD%202440588.500000'&STEP_SIZE='17280'&QUANTITIES='4,20'");
        // Both signs written: a plus before a longitude of 0 or more, the minus of a southern latitude.
        EXPECT_NE(horizonsEphemerisQuery(301, 0, 1, 1, 0, -33.5, 0).find("SITE_COORD='+0.000000,-33.500000,0.000000'"), std::string::npos);
        EXPECT_EQ(horizonsBodyListQuery(), "?format=text&COMMAND='*'");
        // Unix time 0 is Julian date 2440587.5 and a day is 86400 s. Back from 2460401.5: the
        // difference is 19814 days, times 86400 gives 1711929600.
        EXPECT_DOUBLE_EQ(julianDateFromUnix(0), 2440587.5);
        EXPECT_DOUBLE_EQ(unixFromJulianDate(2460401.5), 1711929600.0);
    }

    TEST(HorizonsParse, EphemerisWithMarkerColumnStopsAtTheEndMarker)
    {
        auto points = parseHorizonsEphemeris(readFixture("ephemeris_marker.txt"));
        ASSERT_EQ(points.size(), 5u);
        EXPECT_DOUBLE_EQ(points[0].timestamp, 1711929600.0);
        // One minute is a small fraction of a day in a number above two million, so converting the
        // date back to seconds leaves a rounding error. The tolerance is a millisecond, not
        // equality.
        EXPECT_NEAR(points[1].timestamp, 1711929660.0, 1e-3);
        EXPECT_FLOAT_EQ(points[0].az, 110.123456f);
        EXPECT_FLOAT_EQ(points[0].el, -2.5f);
        EXPECT_FLOAT_EQ(points[4].az, 110.923456f);
        EXPECT_FLOAT_EQ(points[4].el, 2.5f);
    }

    TEST(HorizonsParse, EphemerisWithoutMarkerColumn)
    {
        auto points = parseHorizonsEphemeris(readFixture("ephemeris_plain.txt"));
        ASSERT_EQ(points.size(), 3u);
        EXPECT_FLOAT_EQ(points[2].az, 220.0f);
        EXPECT_FLOAT_EQ(points[2].el, 35.0f);
        EXPECT_NEAR(points[1].timestamp - points[0].timestamp, 3600.0, 1e-3);
    }

    // Covers how the columns are told apart when the marker column may be missing: the same
    // azimuth and elevation must come out whether or not a marker stands between the date and the
    // numbers, and extra numbers at the end do no harm.
    TEST(HorizonsParse, LineLayoutsOneByOne)
    {
        // One line of an ephemeris and what must become of it; az and el are compared only where
        // read is true.
        struct Case
        {
            const char *line;
            bool read;
            float az, el;
        };
        std::vector<Case> cases = {
            {" 2460401.5 m  10.5  20.5 1.0  2.0", true, 10.5f, 20.5f},   // marker, four numbers
            {" 2460401.5 *m 10.5  20.5 1.0  2.0  3.0", true, 10.5f, 20.5f}, // marker, five numbers
            {" 2460401.5  10.5  20.5 1.0  2.0", true, 10.5f, 20.5f},      // no marker, four numbers
            {" 2460401.5  10.5  20.5 1.0", false, 0, 0},                  // too few values
            {" nan  10.5  20.5 1.0  2.0", false, 0, 0},                   // not a date
            {"garbage", false, 0, 0},
            {"", false, 0, 0},
        };
        for (auto &c : cases)
        {
            // Each line is wrapped in its own start and end markers, because the parser takes
            // nothing as data outside them.
            auto points = parseHorizonsEphemeris(std::string("$$SOE\n") + c.line + "\n$$EOE\n");
            // Must stop the test on a mismatch, since points[0] is read below.
            ASSERT_EQ(points.size(), c.read ? 1u : 0u) << c.line;
            if (c.read)
            {
                EXPECT_FLOAT_EQ(points[0].az, c.az) << c.line;
                EXPECT_FLOAT_EQ(points[0].el, c.el) << c.line;
            }
        }
    }

    TEST(HorizonsParse, ErrorEmptyAndTruncatedReplies)
    {
        EXPECT_TRUE(parseHorizonsEphemeris(readFixture("error.txt")).empty());
        EXPECT_TRUE(parseHorizonsEphemeris("").empty());
        // Without its start marker nothing is data, however it looks.
        EXPECT_TRUE(parseHorizonsEphemeris(" 2460401.5 m  10.5  20.5 1.0  2.0\n").empty());
        // Cut in the middle: the whole lines before the cut.
        EXPECT_EQ(parseHorizonsEphemeris(readFixture("truncated.txt")).size(), 2u);
    }

    // The ids must come out in the order of the list, with zero and negative numbers kept, as
    // spacecraft have negative ids.
    TEST(HorizonsParse, BodyListAfterTheRuler)
    {
        auto bodies = parseHorizonsBodyList(readFixture("bodies.txt"));
        std::vector<int> ids;
        for (auto &b : bodies)
            ids.push_back(b.first);
        EXPECT_EQ(ids, (std::vector<int>{0, 10, 301, 399, -234, -96}));
        // The name column whole, blanks kept.
        EXPECT_EQ(bodies[4].second, "STEREO-A (spacecraft)              ");
        EXPECT_EQ(bodies[4].second.size(), 35u);
        EXPECT_TRUE(parseHorizonsBodyList(readFixture("error.txt")).empty());
        EXPECT_TRUE(parseHorizonsBodyList("").empty());
    }

    // A body that rises before `now` and sets after it, every 60 s over three days.
    std::string syntheticEphemeris(double now)
    {
        std::string text = "header\n$$SOE\n";
        char line[160];
        // From one day before to two days after, both ends included: 259200 / 60 + 1 = 4321 lines.
        // The rise and the set both fall exactly on one of these points.
        for (double t = now - 86400; t <= now + 172800; t += 60)
        {
            // One sine wave a day, with phase 0 at now - 3600. The elevation is therefore 0 there,
            // positive for the next 43200 s and 0 again at now + 39600.
            double phase = (t - (now - 3600)) / 86400.0 * 2 * M_PI;
            // The azimuth turns 360 degrees a day and is 90 at now. Adding 720 keeps the argument
            // of fmod positive, which would otherwise return a negative angle: a day before now it
            // is 90 - 360 + 720 = 450, which gives 90.
            std::snprintf(line, sizeof(line), " %.9f *m  %.6f %10.6f 0.97012345678901  -0.1234567\n", julianDateFromUnix(t),
                          std::fmod(90 + (t - now) / 240.0 + 720, 360.0), 30 * std::sin(phase));
            text += line;
        }
        return text + "$$EOE\n";
    }

    TEST(HorizonsTracking, FollowsABodyThroughTheLoopbackService)
    {
        ElementDatabase db;
        // The tracker runs only while the element database holds something.
        LookReference look = loadLookReference();
        db.add("ISS (ZARYA)", look.line1, look.line2);

        test_support::TempDir dir;
        const double now = 1711929600;
        std::ofstream(dir.file("ephemeris.txt")) << syntheticEphemeris(now);
        // Locals are destroyed in reverse order, so the tracker declared below goes first, then
        // the server, then the directory with the file it serves.
        tessary_test::HttpTestServer server(
            {{"routes",
              {{"/api/horizons.api?format=text&COMMAND='*", {{{"body_file", dataPath("horizons/bodies.txt")}}}},
               {"/api/horizons.api?format=text&OBJ_DATA=NO*", {{{"body_file", dir.file("ephemeris.txt")}}}}}}},
            dir.path);

        FakeClock clock;
        clock.now = now;
        ObjectTracker tracker(false, clock.fn());
        tracker.setHorizonsEndpoint(server.url("/api/horizons.api"));
        tracker.setQTH(-1.5, 51.25, 100);
        tracker.setObject(ObjectTracker::TRACKING_HORIZONS, 301);
        // Read without waiting: the body list must have been fetched by the time setObject
        // returns. The ephemeris arrives later, hence the wait on the next line.
        EXPECT_EQ(tracker.getStatus()["object_name"], "Moon                               ");
        ASSERT_TRUE(waitFor([&]() { return tracker.getStatus()["next_los_time"].get<double>() > 0; }));

        auto st = tracker.getStatus();
        // Up since the last point at or below the horizon before now, down at the first after.
        EXPECT_NEAR(st["next_aos_time"].get<double>(), now - 3600, 1e-3);
        EXPECT_NEAR(st["next_los_time"].get<double>(), now - 3600 + 43200, 1e-3);
        EXPECT_FALSE(st["next_event_is_aos"].get<bool>());
        EXPECT_FALSE(st.contains("sat_current_range"));
        // Interpolated in the ephemeris at the current time.
        EXPECT_NEAR(st["sat_current_pos"]["az"].get<double>(), 90.0, 1e-3);
        // An hour after the rise the phase is 15 degrees, so the elevation is 30 * sin(15°), about
        // 7.76.
        EXPECT_NEAR(st["sat_current_pos"]["el"].get<double>(), 30 * std::sin(3600 / 86400.0 * 2 * M_PI), 1e-3);
        EXPECT_EQ(tracker.getUpcomingPassPoints().size(), 51u);

        auto requests = server.requests();
        ASSERT_GE(requests.size(), 2u);
        EXPECT_EQ(requests[0]["path"], "/api/horizons.api?format=text&COMMAND='*'");
        std::string q = requests[1]["path"];
        EXPECT_NE(q.find("COMMAND=301&"), std::string::npos);
        EXPECT_NE(q.find("SITE_COORD='-1.500000,+51.250000,0.100000'"), std::string::npos);
        EXPECT_NE(q.find("STEP_SIZE='17280'"), std::string::npos);
        // The ephemeris must start a day before now, so that the rise of a body already up lies
        // inside it. The date is 2460400.500000, 14 characters long.
        EXPECT_NE(q.find("START_TIME='JD%20" + std::to_string(julianDateFromUnix(now - 86400)).substr(0, 14)), std::string::npos);
        // The body list is asked once only.
        tracker.setObject(ObjectTracker::TRACKING_HORIZONS, -234);
        // Ephemeris requests have OBJ_DATA right after the format, so this prefix counts body list
        // requests alone.
        EXPECT_EQ(server.count("GET", "/api/horizons.api?format=text&COMMAND="), 1);
        EXPECT_EQ(tracker.getStatus()["object_name"], "STEREO-A (spacecraft)              ");
    }

    // With every request answered by status 500, the name comes from the tracker's own default
    // entry, which has no padding, unlike the names of a fetched list.
    TEST(HorizonsTracking, FailedServiceKeepsTheDefaultBody)
    {
        ElementDatabase db;
        LookReference look = loadLookReference();
        db.add("ISS (ZARYA)", look.line1, look.line2);
        test_support::TempDir dir;
        tessary_test::HttpTestServer server({{"routes", {{"/api/*", {{{"status", 500}, {"body", "busy"}}}}}}}, dir.path);

        // Set up before the tracker, so that messages from its background work are caught from the
        // start.
        test_support::LogCapture log;
        ObjectTracker tracker(false);
        tracker.setHorizonsEndpoint(server.url("/api/horizons.api"));
        tracker.setObject(ObjectTracker::TRACKING_HORIZONS, -234);
        EXPECT_EQ(tracker.getStatus()["object_name"], "STEREO-A");
        ASSERT_TRUE(waitFor([&]() { return log.contains("Could not fetch data from Horizons!"); }));
        EXPECT_TRUE(log.contains("Could not fetch object list from Horizons!"));
        // A failed pull is not repeated on every 50 ms cycle.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Half a second holds about ten cycles, so a pull on each of them would go well past two
        // requests.
        EXPECT_LE(server.count("GET", "/api/horizons.api?format=text&OBJ_DATA"), 2);
        EXPECT_EQ(tracker.getStatus()["next_aos_time"].get<double>(), 0);
    }
} // namespace
