/*
 * Replays a table of SGP4 reference states through the predict library and compares error codes,
 * positions and velocities. loadReference builds one Case per element set, with its expected
 * initialisation error and its samples. The test parses each set, propagates it to the listed
 * times and counts what it compared, so that a table lacking the harder cases fails too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libs/predict/predict.h"

// The standard SGP4 verification set (near-Earth, deep-space, resonant, decaying and the
// error cases), propagated by Debian's python3-sgp4; the table is made by
// tests/data/orbit/make_sgp4_reference.py.
namespace
{
    struct Sample
    {
        // Minutes from the epoch of the element set, passed unchanged to predict_sgp4_minutes.
        double tsince;
        int error;
        // Kilometres and kilometres per second; both stay zero when error is set, because such a
        // line is read without a state.
        double r[3], v[3];
    };

    struct Case
    {
        std::string line1, line2;
        int init_error = 0;
        std::vector<Sample> samples;
    };

    // Lines fill current until an E line closes the case, so a last case without its E is dropped.
    std::vector<Case> loadReference()
    {
        std::ifstream in(std::string(TESSARY_TEST_DATA_DIR) + "/orbit/sgp4_reference.txt");
        std::vector<Case> cases;
        std::string line;
        Case current;
        while (std::getline(in, line))
        {
            if (line.rfind("L1 ", 0) == 0)
                current.line1 = line.substr(3);
            else if (line.rfind("L2 ", 0) == 0)
                current.line2 = line.substr(3);
            else if (line.rfind("I ", 0) == 0)
                current.init_error = std::stoi(line.substr(2));
            else if (line.rfind("P ", 0) == 0)
            {
                std::istringstream fields(line.substr(2));
                Sample s{};
                fields >> s.tsince >> s.error;
                if (s.error == 0)
                    fields >> s.r[0] >> s.r[1] >> s.r[2] >> s.v[0] >> s.v[1] >> s.v[2];
                current.samples.push_back(s);
            }
            else if (line == "E")
            {
                cases.push_back(current);
                current = Case{};
            }
        }
        return cases;
    }

    TEST(OrbitSgp4, VerificationSetMatchesIndependentPropagator)
    {
        auto cases = loadReference();
        ASSERT_GE(cases.size(), 30u) << "reference table missing or truncated";

        double worst_r_m = 0.0, worst_v_mm_s = 0.0;
        int compared = 0, errors_matched = 0, deep = 0;
        for (const Case &c : cases)
        {
            predict_orbital_elements_t *el = predict_parse_tle(c.line1.c_str(), c.line2.c_str());
            ASSERT_NE(el, nullptr) << c.line1;
            // A set that fails to initialise must still parse to a non-null pointer, with the
            // failure recorded in the elements; its samples are then propagated like the others.
            EXPECT_EQ(el->initialisation_error, c.init_error) << c.line1;
            deep += predict_is_deep_space(el) ? 1 : 0;
            for (const Sample &s : c.samples)
            {
                double r[3], v[3];
                int error = predict_sgp4_minutes(el, s.tsince, r, v);
                // The codes must agree before the states are looked at, since a failed propagation
                // has no reference state to compare with.
                ASSERT_EQ(error, s.error) << c.line1 << " at " << s.tsince << " min";
                if (error != 0)
                {
                    errors_matched++;
                    continue;
                }
                // Length of the difference vector, from km to metres; the velocity below goes from
                // km/s to mm/s, so both limits are 1 in the printed unit.
                double dr = std::sqrt(std::pow(r[0] - s.r[0], 2) + std::pow(r[1] - s.r[1], 2) + std::pow(r[2] - s.r[2], 2)) * 1000.0;
                double dv = std::sqrt(std::pow(v[0] - s.v[0], 2) + std::pow(v[1] - s.v[1], 2) + std::pow(v[2] - s.v[2], 2)) * 1e6;
                EXPECT_LT(dr, 1.0) << c.line1 << " at " << s.tsince << " min: position off by " << dr << " m";
                EXPECT_LT(dv, 1.0) << c.line1 << " at " << s.tsince << " min: velocity off by " << dv << " mm/s";
                worst_r_m = std::max(worst_r_m, dr);
                worst_v_mm_s = std::max(worst_v_mm_s, dv);
                compared++;
            }
            predict_destroy_orbital_elements(el);
        }
        // Guards the coverage: without these two checks a table of plain near-Earth orbits would
        // pass.
        EXPECT_GT(deep, 10);
        EXPECT_GT(errors_matched, 3);
        std::printf("compared %d states, %d error cases: worst position %.3g m, worst velocity %.3g mm/s\n", compared,
                    errors_matched, worst_r_m, worst_v_mm_s);
    }
} // namespace
