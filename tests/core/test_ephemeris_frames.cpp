/*
 * Compares the conversion of Earth-fixed positions and velocities into the inertial frame with a
 * reference that Skyfield computes in a Python process. The states go to that script through a
 * temporary directory, its output is parsed back into one row per state, and the same states are
 * then converted by ecef_epehem_to_eci. Inputs are in metres and metres per second, both results
 * in kilometres and kilometres per second.
 */
#include "common/geodetic/geodetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
    // Skyfield's ITRS-to-TEME rotation (UT1 taken as UTC and no polar motion, as the orbit
    // kit does), its time derivative by central differences for the velocity.
    const char *SKYFIELD_TEME = R"(
import sys
import numpy as np
from skyfield.api import load
from skyfield.framelib import itrs
from skyfield.sgp4lib import TEME
ts = load.timescale(builtin=True)
def rotation(u):
    t = ts.ut1(1970, 1, 1, 0, 0, u)
    return TEME.rotation_at(t) @ itrs.rotation_at(t).T
for line in sys.stdin:
    f = [float(v) for v in line.split()]
    u, r, v = f[0], np.array(f[1:4]) / 1000.0, np.array(f[4:7]) / 1000.0
    rot = rotation(u)
    drot = (rotation(u + 5.0) - rotation(u - 5.0)) / 10.0
    p, w = rot @ r, rot @ v + drot @ r
    print("%.9f %.9f %.9f %.12f %.12f %.12f" % (p[0], p[1], p[2], w[0], w[1], w[2]))
)";

    // Returns x, y, z and the three velocity components for each state, in input order. If Python
    // or Skyfield is missing, nothing is printed and the result is empty.
    std::vector<std::vector<double>> skyfieldReference(const std::vector<std::vector<double>> &states)
    {
        // The process id keeps test processes running at the same time out of each other's files.
        std::string dir = std::filesystem::temp_directory_path() / ("tessary-teme-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/teme.py") << SKYFIELD_TEME;
        {
            std::ofstream in(dir + "/in.txt");
            // Seventeen significant digits carry a double through text unchanged. The default of
            // six would turn the time 1600000123.5 into 1.6e+09.
            in.precision(17);
            for (auto &s : states)
            {
                for (double v : s)
                    in << v << " ";
                in << "\n";
            }
        }
        std::string command = "/usr/bin/python3 " + dir + "/teme.py < " + dir + "/in.txt";
        std::vector<std::vector<double>> out;
        if (FILE *p = popen(command.c_str(), "r"))
        {
            double v[6];
            // Stops at the end of the output or at the first text that is not a number.
            while (std::fscanf(p, "%lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6)
                out.push_back(std::vector<double>(v, v + 6));
            pclose(p);
        }
        std::filesystem::remove_all(dir);
        return out;
    }
} // namespace

// Earth-fixed ephemeris states (UNIX s, m, m/s) turned into the kit's inertial frame agree
// with Skyfield's rotation to millimetres at every height, ground to geostationary.
TEST(EphemerisFrames, EarthFixedStatesMatchSkyfieldToMillimetres)
{
    // Three states stand still on the turning Earth, so their inertial velocity comes from the
    // rotation's derivative alone: at the equator about 7.292e-5 rad/s times 6378137 m, or 465
    // m/s.
    const std::vector<std::vector<double>> states = {
        {1700000000.0, 6378137, 0, 0, 0, 0, 0},
        {1700000000.0, 4517590.9, 0, 4487348.4, 0, 0, 0},             // 45 degrees north on the ground
        {1700000000.0, 7000e3, 100e3, -200e3, 10, 7400, 1200},
        {1600000123.5, -1e6, 2e6, 6.9e6, -7000, 200, 1000},
        {1650000000.25, 3600e3, 1200e3, 5600e3, -5000, 4000, 2500}, // low orbit at mid latitude
        {1893456000.0, 25298.4e3, 33731.2e3, 1000e3, 0, 0, 0},      // geostationary
        {946728000.0, 4e6, -3e6, 4.5e6, 1500, 6000, -3000},
        {1750000000.0, 15000e3, -9000e3, 18000e3, 1200, 2500, -800}, // navigation-satellite height
    };
    auto ref = skyfieldReference(states);
    // Has to be fatal, since the loop below indexes ref by the state's number.
    ASSERT_EQ(ref.size(), states.size()) << "Skyfield (python3-skyfield) did not answer";
    for (size_t i = 0; i < states.size(); i++)
    {
        auto &s = states[i];
        // Copies, because the conversion overwrites its arguments with the result.
        double x = s[1], y = s[2], z = s[3], vx = s[4], vy = s[5], vz = s[6];
        ecef_epehem_to_eci(s[0], x, y, z, vx, vy, vz);
        double dp = std::sqrt(std::pow(x - ref[i][0], 2) + std::pow(y - ref[i][1], 2) + std::pow(z - ref[i][2], 2));
        double dv = std::sqrt(std::pow(vx - ref[i][3], 2) + std::pow(vy - ref[i][4], 2) + std::pow(vz - ref[i][5], 2));
        // The difference is in kilometres: 0.00001 becomes 0.01 m and passes the limit of 0.02 m.
        EXPECT_LT(dp * 1000, 0.02) << "case " << i << ": position off by " << dp * 1000 << " m";
        EXPECT_LT(dv * 1000, 0.02) << "case " << i << ": velocity off by " << dv * 1000 << " m/s";
    }
}
