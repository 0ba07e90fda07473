// The spline against scipy.interpolate.RBFInterpolator(kernel='thin_plate_spline', degree=1),
// which is the same interpolant; its degenerate forms against linear interpolation along the
// principal axis (tests/data/image/make_image_references.py).

#include "image/thin_plate_spline.h"
#include "support/log_capture.h"
#include "support/timing.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using corvane::projection::VizGeorefSpline2D;

namespace
{
    int fit(VizGeorefSpline2D &spline, const std::vector<std::array<double, 2>> &points, const std::vector<std::vector<double>> &values)
    {
        for (size_t i = 0; i < points.size(); i++)
            EXPECT_EQ(spline.add_point(points[i][0], points[i][1], values[i].data()), 1);
        return spline.solve();
    }

    double at(const VizGeorefSpline2D &spline, double x, double y)
    {
        double out[2] = {NAN, NAN};
        EXPECT_EQ(spline.get_point(x, y, out), 1);
        return out[0];
    }
} // namespace

TEST(ThinPlateSpline, MatchesScipyIncludingDegenerateForms)
{
    std::ifstream in(std::string(TESSARY_TEST_DATA_DIR) + "/image/tps.json");
    for (auto &c : nlohmann::json::parse(in))
    {
        const std::string name = c["name"];
        auto points = c["points"].get<std::vector<std::array<double, 2>>>();
        auto values = c["values"].get<std::vector<std::vector<double>>>();
        const int vars = (int)values[0].size();
        VizGeorefSpline2D spline(vars);
        test_support::LogCapture log;
        int kind = fit(spline, points, values);

        if (c.value("scipy_singular", false) && c["expected"].empty())
        {
            // Both refuse the system; every evaluation then gives zeros and says why.
            EXPECT_EQ(kind, 0) << name;
            double out[1] = {5};
            EXPECT_EQ(spline.get_point(1, 1, out), 0) << name;
            EXPECT_EQ(out[0], 0) << name;
            EXPECT_NE(log.all().find("TPS : Maxtrix not invertible!"), std::string::npos) << name;
            EXPECT_NE(log.all().find("NO interpolation"), std::string::npos) << name;
            continue;
        }
        EXPECT_EQ(kind, c.value("scipy_singular", false) ? 3 : 4) << name;
        auto eval = c["eval"].get<std::vector<std::array<double, 2>>>();
        auto expected = c["expected"].get<std::vector<std::vector<double>>>();
        for (size_t i = 0; i < eval.size(); i++)
        {
            double out[2];
            ASSERT_EQ(spline.get_point(eval[i][0], eval[i][1], out), 1);
            for (int v = 0; v < vars; v++)
                EXPECT_NEAR(out[v], expected[i][v], 1e-9 * std::max(1.0, std::fabs(expected[i][v])))
                    << name << " point " << i << " value " << v;
        }
        // The fit passes through its own control points.
        if (kind == 4)
            for (size_t i = 0; i < points.size(); i++)
            {
                double out[2];
                spline.get_point(points[i][0], points[i][1], out);
                for (int v = 0; v < vars; v++)
                    EXPECT_NEAR(out[v], values[i][v], 1e-8 * std::max(1.0, std::fabs(values[i][v]))) << name;
            }
    }
}

TEST(ThinPlateSpline, SmallFormsAndRefusals)
{
    VizGeorefSpline2D none(1);
    EXPECT_EQ(none.solve(), 0);
    EXPECT_EQ(none.get_kind(), VizGeorefSpline2D::KIND_EMPTY);
    EXPECT_EQ(at(none, 4, 4), 0);

    VizGeorefSpline2D one(1);
    EXPECT_EQ(fit(one, {{2, 3}}, {{7}}), 1);
    EXPECT_EQ(at(one, -100, 55), 7);

    VizGeorefSpline2D two(1);
    EXPECT_EQ(fit(two, {{0, 0}, {10, 0}}, {{0}, {10}}), 2);
    EXPECT_DOUBLE_EQ(at(two, 5, 99), 5);
    EXPECT_DOUBLE_EQ(at(two, 20, 0), 20);
    EXPECT_DOUBLE_EQ(at(two, -10, 0), -10);

    VizGeorefSpline2D diagonal(1);
    EXPECT_EQ(fit(diagonal, {{0, 0}, {10, 10}, {20, 20}}, {{0}, {20}, {30}}), 3);
    EXPECT_DOUBLE_EQ(at(diagonal, 5, 5), 10);
    EXPECT_DOUBLE_EQ(at(diagonal, 30, 30), 40);
    EXPECT_DOUBLE_EQ(at(diagonal, -10, -10), -20);

    // A plane is reproduced exactly: the affine part fits it and the kernel weights vanish.
    VizGeorefSpline2D plane(2);
    EXPECT_EQ(fit(plane, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{0, 0}, {1, -1}, {1, 2}, {2, 1}}), 4);
    for (double x : {-3.0, 0.25, 0.5, 7.0})
        for (double y : {-1.0, 0.75, 4.0})
        {
            double out[2];
            plane.get_point(x, y, out);
            EXPECT_NEAR(out[0], x + y, 1e-9);
            EXPECT_NEAR(out[1], 2 * y - x, 1e-9); // second output, same weights
        }

    test_support::LogCapture log;
    VizGeorefSpline2D coincident(1);
    EXPECT_EQ(fit(coincident, {{3, 3}, {3, 3}}, {{1}, {2}}), 0);
    EXPECT_EQ(coincident.get_kind(), VizGeorefSpline2D::KIND_UNSOLVED);
    double out[1] = {9};
    EXPECT_EQ(coincident.get_point(0, 0, out), 0);
    EXPECT_EQ(out[0], 0);

    VizGeorefSpline2D same_x(1);
    EXPECT_EQ(fit(same_x, {{1, 0}, {1, 5}, {1, 9}}, {{1}, {2}, {3}}), 0);
    EXPECT_NE(log.all().find("TPS : Degenerate system. Computation aborted"), std::string::npos);

    // Two points at one position along a line: the zero-length segment gives finite values.
    VizGeorefSpline2D doubled(1);
    EXPECT_EQ(fit(doubled, {{0, 0}, {5, 5}, {5, 5}, {10, 10}}, {{0}, {5}, {6}, {10}}), 3);
    EXPECT_TRUE(std::isfinite(at(doubled, 5, 5)));
    EXPECT_NEAR(at(doubled, 7.5, 7.5), 8, 1e-12);

    VizGeorefSpline2D solved(1);
    fit(solved, {{0, 0}, {4, 1}, {1, 5}}, {{1}, {2}, {3}});
    double v = 1;
    solved.add_point(9, 9, &v);
    EXPECT_EQ(solved.get_point(1, 1, out), 0);

    EXPECT_THROW(VizGeorefSpline2D(3), std::exception);
    EXPECT_THROW(VizGeorefSpline2D(0), std::exception);
}

TEST(ThinPlateSpline, GrowsThroughManyPoints)
{
    VizGeorefSpline2D spline(1);
    std::vector<std::array<double, 2>> points;
    std::vector<std::vector<double>> values;
    for (int i = 0; i < 61; i++)
    {
        double x = (i * 37) % 61, y = (i * 13) % 29 + 0.5 * (i % 3);
        points.push_back({x, y});
        values.push_back({std::sin(x / 9) + y / 4});
    }
    ASSERT_EQ(fit(spline, points, values), 4);
    for (size_t i = 0; i < points.size(); i++)
        EXPECT_NEAR(at(spline, points[i][0], points[i][1]), values[i][0], 1e-8);
}

// Points along a line in no order, most of them sharing a position with others: the profile
// runs through them by ascending position, the earliest point first among those at one
// position. So at a shared position inside the line the earliest point's values hold, and
// halfway to the next position the profile is halfway from the latest point there to the
// earliest point at the next.
TEST(ThinPlateSpline, PointsAlongALineAtSharedPositionsKeepTheEarliestFirst)
{
    constexpr int POINTS = 3000, POSITIONS = 300;
    std::vector<int> position_of(POINTS);
    std::vector<double> value_of(POINTS);
    uint32_t state = 12345;
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    VizGeorefSpline2D spline(1);
    for (int i = 0; i < POINTS; i++)
    {
        // The first and the last position hold one point each: the ends are checked alone.
        position_of[i] = i == 0 ? 0 : i == 1 ? POSITIONS - 1 : 1 + (int)(next() >> 8) % (POSITIONS - 2);
        value_of[i] = (double)(next() >> 8) / 1024.0;
        const double at = position_of[i] * 0.5;
        spline.add_point(at, at, &value_of[i]);
    }
    ASSERT_EQ(spline.solve(), 3);

    std::vector<int> earliest(POSITIONS, -1), latest(POSITIONS, -1);
    for (int i = 0; i < POINTS; i++)
    {
        if (earliest[position_of[i]] < 0)
            earliest[position_of[i]] = i;
        latest[position_of[i]] = i;
    }
    for (int p = 0; p < POSITIONS; p++)
    {
        if (earliest[p] < 0)
            continue;
        EXPECT_EQ(at(spline, p * 0.5, p * 0.5), value_of[earliest[p]]) << "position " << p;
        int q = p + 1;
        while (q < POSITIONS && earliest[q] < 0)
            q++;
        if (q == POSITIONS)
            continue;
        const double middle = (p + q) * 0.25;
        EXPECT_NEAR(at(spline, middle, middle), (value_of[latest[p]] + value_of[earliest[q]]) / 2, 1e-7) << "after position " << p;
    }
    // Before the first position the first segment goes on.
    int second = 1;
    while (earliest[second] < 0)
        second++;
    const double slope = (value_of[earliest[second]] - value_of[0]) / (second * 0.5);
    EXPECT_NEAR(at(spline, -5, -5), value_of[0] - 5 * slope, 1e-6 * std::max(1.0, std::fabs(slope)));
}

// Ordering and evaluating a profile costs a sort and a search, not a pass over every point for
// each: a hundred thousand points (as many as a transform may hold), given in descending
// order, are ordered and then evaluated at as many places in a fraction of a second of this
// thread's processor time (comparing every pair took minutes).
TEST(ThinPlateSpline, ALongProfileIsOrderedAndEvaluatedInAMoment)
{
    constexpr int POINTS = 100000;
    VizGeorefSpline2D spline(1);
    for (int i = POINTS - 1; i >= 0; i--)
    {
        const double value = 3.0 * i;
        spline.add_point(i, i, &value);
    }
    test_support::ThreadCpuTimer timer;
    ASSERT_EQ(spline.solve(), 3);
    double total = 0;
    for (int k = 0; k < POINTS; k++)
        total += at(spline, k + 0.25, k + 0.25) - 3.0 * (k + 0.25);
    EXPECT_LT(timer.seconds(), 2.0);
    EXPECT_NEAR(total, 0, 1e-3);
}
