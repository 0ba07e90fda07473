/*
 * Checks the predict library's observer geometry, pass search and Doppler formula, and the
 * satellite tracker's ground point, mostly against a text table of reference values. loadReference
 * turns the table into satellites, each holding its stations, which in turn hold samples and rise
 * and set times. The tests parse the element lines, create an observer where one is needed,
 * propagate to a sample's time and compare. Angles are degrees in the table and radians in the
 * library, and times are UNIX seconds in the table and days in the library, so conversions
 * surround the calls. Elements and observers come as raw pointers that the tests destroy
 * themselves.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db/elements/tle.h"
#include "db/tracker/satellite_tracker.h"
#include "libs/predict/predict.h"

// Observer geometry and pass search against python3-skyfield; the table is made by
// tests/data/orbit/make_observer_reference.py. Rise and set times there are skyfield's
// find_events results refined with skyfield's own altitude, since find_events alone places
// them only to a few seconds.
namespace
{
    // Pi / 180: multiplying turns degrees into radians for the library, dividing turns its results
    // back into degrees.
    constexpr double kDeg = 0.017453292519943295;

    struct Sample
    {
        // Angles are in degrees, range and alt in km, range_rate in km/s; lat, lon and alt
        // describe the point below the satellite, not the station.
        double unix, az, el, range, range_rate, lat, lon, alt;
    };

    struct Station
    {
        std::string name;
        // Degrees and metres, unlike the kilometres used for the satellite's altitude in Sample.
        double lat, lon, alt_m;
        std::vector<Sample> samples;
        std::vector<double> rises, sets;
    };

    struct Satellite
    {
        std::string name, line1, line2;
        std::vector<Station> stations;
    };

    // The tag at the start of a line decides where its values go, and they are attached to the
    // latest satellite or station through back(). The table must therefore give S before L1, L2
    // and O, and O before A, R and D. Lines with another tag are skipped, and a file that cannot
    // be opened yields an empty list.
    std::vector<Satellite> loadReference()
    {
        std::ifstream in(std::string(TESSARY_TEST_DATA_DIR) + "/orbit/observer_reference.txt");
        std::vector<Satellite> out;
        std::string line;
        while (std::getline(in, line))
        {
            // Drops a one-letter tag and its space so the O and A branches can read plain fields;
            // the length check keeps substr from throwing on an empty line.
            std::istringstream f(line.size() > 2 ? line.substr(2) : "");
            if (line.rfind("S ", 0) == 0)
                out.push_back(Satellite{line.substr(2), "", "", {}});
            else if (line.rfind("L1 ", 0) == 0)
                out.back().line1 = line.substr(3);
            else if (line.rfind("L2 ", 0) == 0)
                out.back().line2 = line.substr(3);
            else if (line.rfind("O ", 0) == 0)
            {
                Station s;
                f >> s.name >> s.lat >> s.lon >> s.alt_m;
                out.back().stations.push_back(s);
            }
            else if (line.rfind("A ", 0) == 0)
            {
                // Zeroed first, so a line with too few fields leaves no indeterminate numbers
                // behind.
                Sample a{};
                f >> a.unix >> a.az >> a.el >> a.range >> a.range_rate >> a.lat >> a.lon >> a.alt;
                out.back().stations.back().samples.push_back(a);
            }
            else if (line.rfind("R ", 0) == 0)
                out.back().stations.back().rises.push_back(std::stod(line.substr(2)));
            else if (line.rfind("D ", 0) == 0)
                out.back().stations.back().sets.push_back(std::stod(line.substr(2)));
        }
        return out;
    }

    // Takes the short way round the circle: 359.9 against 0.1 differs by 359.8, whose remainder is
    // -0.2, giving 0.2 degrees.
    double angleDiffDeg(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

    TEST(OrbitObserver, AzimuthElevationAndRangeRateMatchSkyfield)
    {
        auto sats = loadReference();
        // Also stops the test when the table is missing, since the loops below would otherwise
        // pass without comparing anything.
        ASSERT_EQ(sats.size(), 4u);
        double worst_az = 0, worst_el = 0, worst_rr = 0, worst_range = 0;
        for (const auto &sat : sats)
        {
            predict_orbital_elements_t *el = predict_parse_tle(sat.line1.c_str(), sat.line2.c_str());
            ASSERT_NE(el, nullptr) << sat.name;
            for (const auto &st : sat.stations)
            {
                predict_observer_t *obs = predict_create_observer("Main", st.lat * kDeg, st.lon * kDeg, st.alt_m);
                ASSERT_NE(obs, nullptr);
                for (const auto &s : st.samples)
                {
                    predict_position pos{};
                    ASSERT_EQ(predict_orbit(el, &pos, predict_to_julian_double(s.unix)), 0);
                    predict_observation o{};
                    predict_observe_orbit(obs, &pos, &o);
                    // Names the satellite, station and time in the message of a failed check
                    // further down in this iteration.
                    SCOPED_TRACE(sat.name + " from " + st.name + " at " + std::to_string(s.unix));
                    double daz = angleDiffDeg(o.azimuth / kDeg, s.az);
                    // Azimuth is ill-defined straight overhead; weigh it by the horizontal part.
                    double daz_weighted = daz * std::cos(s.el * kDeg);
                    double del = std::fabs(o.elevation / kDeg - s.el);
                    // Both rates are in km/s, so the factor gives m/s and the limit below is 1
                    // m/s. The range difference becomes metres in the same way, but goes only into
                    // the printed summary.
                    double drr = std::fabs(o.range_rate - s.range_rate) * 1000.0;
                    double drange = std::fabs(o.range - s.range) * 1000.0;
                    // With the satellite 89 degrees up, an azimuth 0.5 degrees off weighs 0.5 *
                    // 0.0175 = 0.0087 and passes; near the horizon the same error counts almost in
                    // full and fails.
                    EXPECT_LT(daz_weighted, 0.01);
                    EXPECT_LT(del, 0.01);
                    EXPECT_LT(drr, 1.0);
                    worst_az = std::max(worst_az, daz_weighted);
                    worst_el = std::max(worst_el, del);
                    worst_rr = std::max(worst_rr, drr);
                    worst_range = std::max(worst_range, drange);
                    // The flag must be exactly 1 above the horizon and 0 otherwise; an elevation
                    // of exactly zero counts as not visible.
                    EXPECT_EQ(o.visible, o.elevation > 0 ? 1 : 0);
                }
                predict_destroy_observer(obs);
            }
            predict_destroy_orbital_elements(el);
        }
        std::printf("worst azimuth %.2g deg, elevation %.2g deg, range %.3g m, range rate %.3g m/s\n", worst_az, worst_el,
                    worst_range, worst_rr);
    }

    // Checks the analytic rates against central differences of the library's own angles and range,
    // so the table supplies just the elements and the sample times. The station is therefore free
    // to be a fixed place.
    TEST(OrbitObserver, RatesAgreeWithDifferencesOfTheAngles)
    {
        auto sats = loadReference();
        predict_orbital_elements_t *el = predict_parse_tle(sats[0].line1.c_str(), sats[0].line2.c_str());
        predict_observer_t *obs = predict_create_observer("Main", 48.8566 * kDeg, 2.3522 * kDeg, 35.0);
        for (const auto &s : sats[0].stations[0].samples)
        {
            predict_position p0{}, p1{};
            predict_observation o0{}, o1{}, om{};
            // Half a second on either side gives a baseline of 2 * h = 1 s; dividing by 86400
            // turns it into the days predict_orbit expects.
            const double h = 0.5;
            double t = predict_to_julian_double(s.unix);
            predict_orbit(el, &p0, t - h / 86400.0);
            predict_orbit(el, &p1, t + h / 86400.0);
            predict_observe_orbit(obs, &p0, &o0);
            predict_observe_orbit(obs, &p1, &o1);
            predict_position pm{};
            predict_orbit(el, &pm, t);
            predict_observe_orbit(obs, &pm, &om);
            EXPECT_NEAR(om.elevation_rate, (o1.elevation - o0.elevation) / (2 * h), 1e-6);
            // Near the zenith azimuth swings so fast that a difference over one second no longer
            // approximates the momentary rate.
            if (std::fabs(om.elevation) < 80 * kDeg)
            {
                // The remainder removes the jump at north: from 6.27 to 0.01 rad the raw
                // difference is -6.26, which becomes about +0.023.
                EXPECT_NEAR(om.azimuth_rate, std::remainder(o1.azimuth - o0.azimuth, 2 * M_PI) / (2 * h), 1e-5);
            }
            // Approaching (range shrinking) is received above the nominal frequency.
            double doppler = predict_doppler_shift(&om, 137.1e6);
            // The shift is -f * v / c with the range rate brought to m/s: closing at 3 km/s on
            // 137.1 MHz gives about +1372 Hz.
            EXPECT_NEAR(doppler, -137.1e6 * om.range_rate * 1000.0 / 299792458.0, 1e-9);
            EXPECT_EQ(doppler > 0, om.range_rate < 0);
            // SGP4's velocity is not exactly the derivative of its position (a few cm/s).
            EXPECT_NEAR(om.range_rate, (o1.range - o0.range) / (2 * h), 5e-5);
        }
        predict_destroy_observer(obs);
        predict_destroy_orbital_elements(el);
    }

    TEST(OrbitObserver, RiseAndSetTimesMatchSkyfieldEvents)
    {
        double worst = 0;
        int compared = 0;
        // The returned vector is a temporary, but the range-based for keeps it alive until the
        // loop ends, so the references into it stay valid.
        for (const auto &sat : loadReference())
        {
            predict_orbital_elements_t *el = predict_parse_tle(sat.line1.c_str(), sat.line2.c_str());
            for (const auto &st : sat.stations)
            {
                SCOPED_TRACE(sat.name + " from " + st.name);
                predict_observer_t *obs = predict_create_observer("Main", st.lat * kDeg, st.lon * kDeg, st.alt_m);
                ASSERT_FALSE(st.rises.empty());
                // Taken as two days from the first sample; the walk stops once a found set lies
                // beyond it.
                double window_end = st.samples.front().unix + 2 * 86400.0;
                // Walk pass by pass from the first reference rise, as the schedulers do.
                double t = st.rises.front() - 60.0;
                size_t k = 0;
                // The k-th pass found is paired with the k-th reference rise, so a pass that is
                // missed or invented shifts the pairing and fails the time checks. The first
                // search starts a minute before the first rise, which puts that rise ahead of it.
                while (k < st.rises.size())
                {
                    predict_observation aos = predict_next_aos(obs, el, predict_to_julian_double(t));
                    // Searching from the rise just found makes this the end of the same pass.
                    predict_observation los = predict_next_los(obs, el, aos.time);
                    // Adding the offset gives a full Julian date; 2440587.5 is the Julian date of
                    // the UNIX epoch, and the remaining days become seconds.
                    double aos_unix = (aos.time + PREDICT_JULIAN_OFFSET - 2440587.5) * 86400.0;
                    double los_unix = (los.time + PREDICT_JULIAN_OFFSET - 2440587.5) * 86400.0;
                    ASSERT_LT(k, st.rises.size());
                    EXPECT_NEAR(aos_unix, st.rises[k], 1.0) << "rise " << k;
                    // The set of the last pass may lie beyond the reference window.
                    auto set = std::lower_bound(st.sets.begin(), st.sets.end(), st.rises[k]);
                    // The first set at or after this rise is its partner, which relies on the sets
                    // being in ascending order. Pairing by index would go wrong if the table began
                    // in the middle of a pass with a lone set.
                    if (set != st.sets.end())
                    {
                        EXPECT_NEAR(los_unix, *set, 1.0) << "set " << k;
                        worst = std::max(worst, std::fabs(los_unix - *set));
                    }
                    worst = std::max(worst, std::fabs(aos_unix - st.rises[k]));
                    // In radians, so the search must end within about 0.006 degrees of the
                    // horizon.
                    EXPECT_LE(std::fabs(aos.elevation), 1e-4);
                    EXPECT_LE(std::fabs(los.elevation), 1e-4);
                    compared++;
                    k++;
                    // One second past the set, so the next search begins after this pass instead
                    // of on its boundary.
                    t = los_unix + 1.0;
                    if (t > window_end)
                        break;
                }
                // Leaving the loop early at the window's end must not leave reference rises
                // unvisited.
                EXPECT_EQ(k, st.rises.size());
                predict_destroy_observer(obs);
            }
            predict_destroy_orbital_elements(el);
        }
        std::printf("%d passes: worst rise/set difference %.3g s\n", compared, worst);
    }

    TEST(OrbitObserver, PassUnderWaySkippedForRiseAndEndedForSet)
    {
        auto sats = loadReference();
        const auto &st = sats[0].stations[0];
        predict_orbital_elements_t *el = predict_parse_tle(sats[0].line1.c_str(), sats[0].line2.c_str());
        predict_observer_t *obs = predict_create_observer("Main", st.lat * kDeg, st.lon * kDeg, st.alt_m);
        // Halfway between the first rise and the set that follows it, hence inside a pass: a rise
        // at 1000 and a set at 1600 give 1300.
        double mid = 0.5 * (st.rises[0] + *std::lower_bound(st.sets.begin(), st.sets.end(), st.rises[0]));
        predict_observation aos = predict_next_aos(obs, el, predict_to_julian_double(mid));
        predict_observation los = predict_next_los(obs, el, predict_to_julian_double(mid));
        double to_unix = 86400.0;
        // Asked during a pass, the rise search must move on to the next pass instead of returning
        // the rise already behind it.
        EXPECT_NEAR((aos.time + PREDICT_JULIAN_OFFSET - 2440587.5) * to_unix, st.rises[1], 1.0);
        // If the first listed set comes before the first rise, it belongs to an earlier pass and
        // the second one ends this pass.
        EXPECT_NEAR((los.time + PREDICT_JULIAN_OFFSET - 2440587.5) * to_unix, st.sets[0] > st.rises[0] ? st.sets[0] : st.sets[1], 1.0);
        predict_destroy_observer(obs);
        predict_destroy_orbital_elements(el);
    }

    TEST(OrbitObserver, OrbitsWithoutPassesReturnTheStartObservation)
    {
        // Geostationary (one day resonance) and an equatorial low orbit never seen from 80 N.
        const char *geo1 = "1 26900U 01039A   06106.74503247  .00000045  00000-0  10000-3 0  8290";
        const char *geo2 = "2 26900   0.0164 266.5378 0003319  86.1794 182.2590  1.00273847 16981";
        const char *leo1 = "1 11111U 98067A   24001.50000000  .00000000  00000-0  00000-0 0  9990";
        const char *leo2 = "2 11111   5.0000 247.4627 0006703 130.5360 325.0288 15.50000000  0000";
        predict_observer_t *north = predict_create_observer("Main", 80.0 * kDeg, 10.0 * kDeg, 0.0);
        for (auto lines : {std::pair{geo1, geo2}, std::pair{leo1, leo2}})
        {
            predict_orbital_elements_t *el = predict_parse_tle(lines.first, lines.second);
            ASSERT_NE(el, nullptr);
            // A quarter of a day after the epoch. The exact comparison below works because the
            // start time must come back unchanged; that is how a caller can tell no pass was
            // found.
            double start = el->epoch + 0.25;
            EXPECT_EQ(predict_next_aos(north, el, start).time, start);
            EXPECT_EQ(predict_next_los(north, el, start).time, start);
            predict_destroy_orbital_elements(el);
        }
        predict_orbital_elements_t *geo = predict_parse_tle(geo1, geo2);
        EXPECT_TRUE(predict_is_geosynchronous(geo));
        predict_destroy_orbital_elements(geo);
        EXPECT_EQ(predict_create_observer("Main", NAN, 0, 0), nullptr);
        // Latitude is in radians, so 2.0 lies beyond the pole at about 1.571 and must be refused
        // with a null pointer, as NaN is.
        EXPECT_EQ(predict_create_observer("Main", 2.0, 0, 0), nullptr);
        predict_destroy_observer(north);
    }

    TEST(OrbitTracker, SubSatellitePointMatchesSkyfieldAndTheKit)
    {
        double worst_deg = 0, worst_alt = 0;
        for (const auto &sat : loadReference())
        {
            corvane::SatelliteTracker tracker(corvane::TLE{0, sat.name, sat.line1, sat.line2, 0});
            predict_orbital_elements_t *el = predict_parse_tle(sat.line1.c_str(), sat.line2.c_str());
            for (const auto &s : sat.stations[0].samples)
            {
                geodetic::geodetic_coords_t g = tracker.get_sat_position_at(s.unix);
                EXPECT_FALSE(g.is_radians);
                // The tracker reports longitude in 0 to 360 while the table may use negative
                // values for west: -10 there corresponds to 350 here. This is why angleDiffDeg
                // does the comparison.
                EXPECT_GE(g.lon, 0.0);
                EXPECT_LT(g.lon, 360.0);
                double dlat = std::fabs(g.lat - s.lat);
                // Meridians converge towards the poles, so the difference is scaled to a true
                // angle on the ground; at 60 degrees latitude it counts half.
                double dlon = angleDiffDeg(g.lon, s.lon) * std::cos(s.lat * kDeg);
                EXPECT_LT(dlat, 1e-3) << sat.name;
                EXPECT_LT(dlon, 1e-3) << sat.name;
                EXPECT_NEAR(g.alt, s.alt, 0.05) << sat.name;
                worst_deg = std::max({worst_deg, dlat, dlon});
                worst_alt = std::max(worst_alt, std::fabs(g.alt - s.alt));
                if (s.lon < 0)
                {
                    EXPECT_GT(g.lon, 180.0);
                }

                // Identical to the kit's own answer.
                predict_position p{};
                predict_orbit(el, &p, predict_to_julian_double(s.unix));
                // Exact equality needs the same arithmetic as the tracker: multiplying by this
                // constant can differ in the last bit from dividing by kDeg.
                EXPECT_EQ(g.lat, p.latitude * 57.29577951308232);
                EXPECT_EQ(g.alt, p.altitude);
                predict_position raw = tracker.get_sat_position_at_raw(s.unix);
                EXPECT_EQ(raw.position[0], p.position[0]);
                EXPECT_EQ(raw.velocity[2], p.velocity[2]);
            }
            predict_destroy_orbital_elements(el);
        }
        std::printf("worst sub-satellite point %.2g deg, altitude %.3g km\n", worst_deg, worst_alt);
    }
} // namespace
