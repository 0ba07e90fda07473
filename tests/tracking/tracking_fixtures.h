#pragma once

// Shared by the tracking tests: the skyfield references of tests/data/tracking/ and an
// element database holding their satellites.

#include "db/elements/kepler_utils.h"
#include "db/elements/tle.h"
#include "support/kepler_database.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tracking_test
{
    constexpr double DEG = 0.017453292519943295;
    // The station of the reference passes and looks, in Paris.
    constexpr double PARIS_LON = 2.3522, PARIS_LAT = 48.8566, PARIS_ALT = 35.0;

    struct RefPass
    {
        double aos, los, max_el;
    };

    struct RefStation
    {
        std::string name;
        double lat, lon, alt, start, span;
        std::vector<RefPass> passes;
        double geo_elevation = 0; // geostationary satellites: elevation at the start
    };

    struct RefSatellite
    {
        std::string name, line1, line2;
        std::vector<RefStation> stations;
        int norad() const { return std::stoi(line1.substr(2, 5)); }
    };

    inline std::string dataPath(const std::string &name) { return std::string(TESSARY_TEST_DATA_DIR) + "/tracking/" + name; }

    inline std::vector<RefSatellite> loadPassesReference()
    {
        std::ifstream in(dataPath("passes_reference.txt"));
        std::vector<RefSatellite> out;
        std::string line;
        while (std::getline(in, line))
        {
            std::istringstream f(line.size() > 2 ? line.substr(2) : "");
            if (line.rfind("S ", 0) == 0)
                out.push_back(RefSatellite{line.substr(2), "", "", {}});
            else if (line.rfind("L1 ", 0) == 0)
                out.back().line1 = line.substr(3);
            else if (line.rfind("L2 ", 0) == 0)
                out.back().line2 = line.substr(3);
            else if (line.rfind("O ", 0) == 0)
            {
                RefStation s;
                f >> s.name >> s.lat >> s.lon >> s.alt >> s.start >> s.span;
                out.back().stations.push_back(s);
            }
            else if (line.rfind("P ", 0) == 0)
            {
                RefPass p{};
                f >> p.aos >> p.los >> p.max_el;
                out.back().stations.back().passes.push_back(p);
            }
            else if (line.rfind("G ", 0) == 0)
                f >> out.back().stations.back().geo_elevation;
        }
        return out;
    }

    struct LookSample
    {
        double unix, az, el, range;
    };

    struct LookReference
    {
        std::string line1, line2;
        double rise = 0, set = 0, aos = 0, los = 0;
        std::vector<LookSample> samples;
    };

    inline LookReference loadLookReference()
    {
        LookReference r;
        std::ifstream in(dataPath("look_reference.txt"));
        std::string line;
        while (std::getline(in, line))
        {
            std::istringstream f(line.size() > 2 ? line.substr(2) : "");
            if (line.rfind("L1 ", 0) == 0)
                r.line1 = line.substr(3);
            else if (line.rfind("L2 ", 0) == 0)
                r.line2 = line.substr(3);
            else if (line.rfind("PASS ", 0) == 0)
            {
                std::istringstream p(line.substr(5));
                p >> r.rise >> r.set >> r.aos >> r.los;
            }
            else if (line.rfind("T ", 0) == 0)
            {
                LookSample s{};
                f >> s.unix >> s.az >> s.el >> s.range;
                r.samples.push_back(s);
            }
        }
        return r;
    }

    // Another satellite on the orbit of an element set: catalogue number replaced, right
    // ascension of the node and mean anomaly moved (degrees), checksums recomputed.
    inline std::pair<std::string, std::string> shiftedElements(std::string line1, std::string line2, int norad, double raan_shift, double anomaly_shift)
    {
        char num[8];
        std::snprintf(num, sizeof(num), "%05d", norad);
        line1.replace(2, 5, num);
        line2.replace(2, 5, num);
        auto shifted = [](const std::string &field, double by) {
            char buf[16];
            std::snprintf(buf, sizeof(buf), "%8.4f", std::fmod(std::stod(field) + by + 360.0, 360.0));
            return std::string(buf);
        };
        line2.replace(17, 8, shifted(line2.substr(17, 8), raan_shift));
        line2.replace(43, 8, shifted(line2.substr(43, 8), anomaly_shift));
        line1.back() = (char)('0' + corvane::tleLineChecksum(line1));
        line2.back() = (char)('0' + corvane::tleLineChecksum(line2));
        return {line1, line2};
    }

    // The global element database pointed at a scratch database holding the given sets,
    // and back at the previous one afterwards.
    class ElementDatabase
    {
        test_support::TempDir dir;
        test_support::KeplerDatabase db;
        std::shared_ptr<corvane::KeplerDBHandler> saved;

    public:
        ElementDatabase()
        {
            db.openDatabase(dir.file("main.db"), false);
            saved = corvane::db_keplers;
            corvane::db_keplers = db.keplers;
        }
        ~ElementDatabase() { corvane::db_keplers = saved; }

        void add(const std::string &name, const std::string &line1, const std::string &line2, bool refresh = true)
        {
            corvane::KeplerData kd;
            ASSERT_TRUE(corvane::tleToKepler(corvane::TLE{0, name, line1, line2, 0}, kd)) << name;
            ASSERT_TRUE(db.keplers->putKepler(kd)) << name;
            if (refresh)
                this->refresh();
        }
        void refresh() { db.keplers->all_tles.replace(db.keplers->get_all_tles()); }
        void clear() { db.keplers->all_tles.replace({}); }
        // The in-memory list alone, as a database that holds `list` would have it.
        void replaceList(std::vector<corvane::TLE> list) { db.keplers->all_tles.replace(std::move(list)); }
        // The list at its 250,000 satellites: "SAT 0" to "SAT 249998" (NORAD 100000 on, no
        // elements) and the ISS, with `iss`'s elements, last.
        void fillToTheBound(const std::string &iss_line1, const std::string &iss_line2)
        {
            std::vector<corvane::TLE> list(250000);
            for (int i = 0; i < (int)list.size(); i++)
                list[i] = corvane::TLE{100000 + i, "SAT " + std::to_string(i), "", ""};
            list.back() = corvane::TLE{25544, "ISS (ZARYA)", iss_line1, iss_line2};
            replaceList(std::move(list));
        }
    };

    // A clock the test sets, for the objects that take one.
    struct FakeClock
    {
        std::atomic<double> now{0};
        std::function<double()> fn()
        {
            return [this]() { return now.load(); };
        }
    };

    // Polls `condition` until it holds or `seconds` pass; whether it held.
    inline bool waitFor(const std::function<bool()> &condition, double seconds = 20)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds((long long)(seconds * 1000));
        while (std::chrono::steady_clock::now() < end)
        {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return condition();
    }
} // namespace tracking_test
