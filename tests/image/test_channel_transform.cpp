#include "image/channel_transform.h"
#include "support/address_limit.h"
#include "support/child_peak.h"
#include "support/error_text.h"
#include "support/log_capture.h"
#include "support/timing.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using corvane::ChannelTransform;
using test_support::error_of;

namespace
{
    std::pair<double, double> forward(const ChannelTransform &t, double x, double y)
    {
        t.forward(x, y);
        return {x, y};
    }
    std::pair<double, double> reverse(const ChannelTransform &t, double x, double y)
    {
        t.reverse(x, y);
        return {x, y};
    }
    using XYPairs = std::vector<std::pair<std::pair<double, double>, std::pair<double, double>>>;
} // namespace

TEST(ChannelTransform, InvalidThrowsAndNoneIsIdentity)
{
    ChannelTransform t{};
    try
    {
        forward(t, 1, 2);
        FAIL();
    }
    catch (const std::exception &e)
    {
        EXPECT_EQ(std::string(e.what()).rfind("Invalid Channel Transform!\n", 0), 0u);
    }
    EXPECT_THROW(reverse(t, 1, 2), std::exception);
    t.init_none();
    EXPECT_EQ(forward(t, 1, 2), std::make_pair(1.0, 2.0));
    EXPECT_EQ(reverse(t, 1, 2), std::make_pair(1.0, 2.0));
}

TEST(ChannelTransform, EveryKindRoundTrips)
{
    ChannelTransform kinds[5];
    kinds[0].init_none();
    kinds[1].init_affine(2, 2, 10, -4);
    kinds[2].init_affine_slantx(1.5, 0.75, 3, 8, 100, 0.5);
    kinds[3].init_affine_interpx(1.2, 0.9, -5, 2, {{0, 0}, {10, 20}, {20, 30}, {35, 41}});
    kinds[4].init_interp_xy(XYPairs{{{0, 0}, {1, 2}}, {{100, 0}, {103, 1}}, {{0, 80}, {-2, 83}}, {{100, 80}, {99, 84}},
                                    {{50, 40}, {52, 41}}});
    ASSERT_EQ(kinds[0].getType(), ChannelTransform::TYPE_NONE);
    for (auto &t : kinds)
        for (auto [x, y] : std::vector<std::pair<double, double>>{{3, 5}, {40, 12.5}, {77.25, 60}})
        {
            auto [rx, ry] = forward(t, x, y);
            auto [bx, by] = reverse(t, rx, ry);
            // The spline kinds fit each direction separately: they agree near, not exactly.
            const double tolerance = t.getType() == ChannelTransform::TYPE_INTERP_XY ? 0.05 : 1e-9;
            EXPECT_NEAR(bx, x, tolerance) << "kind " << t.getType();
            EXPECT_NEAR(by, y, tolerance) << "kind " << t.getType();
        }

    EXPECT_EQ(forward(kinds[1], 3, 5), std::make_pair(16.0, 6.0));
    EXPECT_EQ(reverse(kinds[1], 16, 6), std::make_pair(3.0, 5.0));
    ChannelTransform slant;
    slant.init_affine_slantx(1, 1, 0, 0, 100, 0.5);
    EXPECT_EQ(forward(slant, 120, 50), std::make_pair(120.0, 40.0));
    EXPECT_EQ(reverse(slant, 120, 40), std::make_pair(120.0, 50.0));

    // Kind 5 maps each pair's first point onto its second exactly.
    auto [px, py] = forward(kinds[4], 100, 0);
    EXPECT_NEAR(px, 103, 1e-9);
    EXPECT_NEAR(py, 1, 1e-9);
    auto [qx, qy] = reverse(kinds[4], -2, 83);
    EXPECT_NEAR(qx, 0, 1e-9);
    EXPECT_NEAR(qy, 80, 1e-9);
}

TEST(ChannelTransform, InterpolatedXAlongPairs)
{
    ChannelTransform t;
    t.init_affine_interpx(1, 1, 0, 0, {{0, 0}, {10, 20}, {20, 30}});
    EXPECT_NEAR(forward(t, 5, 7).first, 10, 1e-12);
    EXPECT_NEAR(forward(t, 15, 7).first, 25, 1e-12);
    EXPECT_NEAR(forward(t, 30, 7).first, 40, 1e-12);
    EXPECT_NEAR(forward(t, -10, 7).first, -20, 1e-12);
    EXPECT_NEAR(reverse(t, 25, 7).first, 15, 1e-12);

    ChannelTransform empty, single;
    empty.init_affine_interpx(1, 2, 0, 1, {});
    EXPECT_EQ(forward(empty, 123, 3), std::make_pair(0.0, 7.0));
    single.init_affine_interpx(1, 1, 0, 0, {{5, 7}});
    EXPECT_EQ(forward(single, -40, 0).first, 7);

    // A kind switched by hand without a refit must not evaluate missing or mismatched splines.
    ChannelTransform switched;
    switched.init_affine(1, 1, 0, 0);
    switched.type = ChannelTransform::TYPE_INTERP_XY;
    EXPECT_THROW(forward(switched, 1, 1), std::exception);
    switched.init_affine_interpx(1, 1, 0, 0, {{0, 0}, {1, 1}});
    switched.type = ChannelTransform::TYPE_INTERP_XY;
    EXPECT_THROW(reverse(switched, 1, 1), std::exception);
}

TEST(ChannelTransform, JsonForm)
{
    ChannelTransform none;
    none.init_affine(2, 3, 4, 5).init_none();
    nlohmann::json j = none;
    EXPECT_EQ(j, nlohmann::json({{"type", 1}}));

    ChannelTransform interp;
    interp.init_affine_interpx(1, 1, 0, 0, {{0, 1}, {2, 5}});
    nlohmann::json ji = interp;
    EXPECT_EQ(ji["interpx_points"], nlohmann::json::parse("[[0.0,1.0],[2.0,5.0]]"));
    ChannelTransform back = ji.get<ChannelTransform>();
    EXPECT_EQ(forward(back, 1, 0).first, 3);

    ChannelTransform xy;
    xy.init_interp_xy(XYPairs{{{0, 0}, {1, 1}}, {{9, 0}, {10, 2}}, {{0, 9}, {0, 10}}});
    nlohmann::json jxy = xy;
    EXPECT_EQ(jxy["interp_xy_points"][1], nlohmann::json::parse("[[9.0,0.0],[10.0,2.0]]"));
    testing::internal::CaptureStdout();
    ChannelTransform xy_back = jxy.get<ChannelTransform>();
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "Point 0.000000 0.000000 => 1.000000 1.000000\n"
                       "Point 9.000000 0.000000 => 10.000000 2.000000\n"
                       "Point 0.000000 9.000000 => 0.000000 10.000000\n"
                       "4 4\n");
    EXPECT_NEAR(forward(xy_back, 9, 0).second, 2, 1e-9);

    // Keys the kind does not use are ignored, and so are the target's other fields.
    ChannelTransform keep;
    keep.init_affine_interpx(1, 1, 0, 0, {{0, 0}, {1, 2}});
    auto spline = keep.forward_spline;
    corvane::from_json(nlohmann::json::parse(R"({"type": 2.9, "ax": 1, "ay": true, "bx": 0, "by": 0, "interpx_points": []})"), keep);
    EXPECT_EQ(keep.getType(), 2);
    EXPECT_EQ(keep.ay, 1);
    EXPECT_EQ(keep.forward_spline, spline);

    // Output into something that is not an object, and malformed input, are clear errors.
    nlohmann::json array = nlohmann::json::array();
    EXPECT_THROW(corvane::to_json(array, none), nlohmann::json::type_error);
    struct Bad
    {
        const char *text;
        const char *message;
    };
    const Bad bad[] = {
        {"[]", "cannot use operator[] with a string argument with array"},
        {R"({"type": "2"})", "type must be number, but is string"},
        {R"({"type": 2, "ax": 1, "ay": 1, "bx": 0})", "key 'by' not found"},
        {R"({"type": 4, "ax": 1, "ay": 1, "bx": 0, "by": 0, "interpx_points": {}})", "type must be array, but is object"},
        {R"({"type": 4, "ax": 1, "ay": 1, "bx": 0, "by": 0, "interpx_points": [[1]]})", "array index 1 is out of range"},
        {R"({"type": 5, "interp_xy_points": [[[1, 2]]]})", "array index 1 is out of range"},
    };
    for (auto &b : bad)
    {
        ChannelTransform t;
        try
        {
            corvane::from_json(nlohmann::json::parse(b.text), t);
            ADD_FAILURE() << b.text;
        }
        catch (const nlohmann::json::exception &e)
        {
            EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << b.text << ": " << e.what();
        }
    }
}

namespace
{
    // The JSON form of a transform of `count` pairs of the given kind, mapping x to 1.01 x + 3
    // and y to 0.99 y - 2 (through x alone for kind 4) at points spread over a plane.
    nlohmann::json pairsForm(int type, size_t count)
    {
        nlohmann::json points = nlohmann::json::array();
        for (size_t i = 0; i < count; i++)
        {
            const double x = (double)(i % 40) * 25 + (double)(i % 7), y = (double)(i / 40) * 30 + (double)(i % 5);
            if (type == ChannelTransform::TYPE_AFFINE_INTERPX)
                points.push_back({(double)i, 1.01 * (double)i + 3});
            else
                points.push_back({{x, y}, {1.01 * x + 3, 0.99 * y - 2}});
        }
        if (type == ChannelTransform::TYPE_AFFINE_INTERPX)
            return {{"type", type}, {"ax", 1}, {"ay", 1}, {"bx", 0}, {"by", 0}, {"interpx_points", points}};
        return {{"type", type}, {"interp_xy_points", points}};
    }

    // What reading `form` into `t` throws ("" when it does not); what it prints is dropped.
    std::string readError(const nlohmann::json &form, ChannelTransform &t)
    {
        testing::internal::CaptureStdout();
        std::string error;
        try
        {
            corvane::from_json(form, t);
        }
        catch (const std::exception &e)
        {
            error = e.what();
        }
        testing::internal::GetCapturedStdout();
        return error.substr(0, error.find(" => "));
    }
} // namespace

// A transform holds at most its kind's bound of point pairs, read from JSON or given in code.
// At the bound it fits within seconds of this thread's processor time; one pair more is
// refused, naming the count and the bound, before anything is fitted (the splines it had
// stay).
TEST(ChannelTransform, PointPairsUpToTheirKindsBound)
{
    struct Case
    {
        int type;
        size_t bound;
        const char *refusal;
    };
    const Case cases[] = {
        {ChannelTransform::TYPE_AFFINE_INTERPX, ChannelTransform::MAX_INTERPX_POINTS,
         "Channel transform of type 4 (Affine InterpX) holds 100001 point pairs, more than the 100000 it may hold!"},
        {ChannelTransform::TYPE_INTERP_XY, ChannelTransform::MAX_INTERP_XY_POINTS,
         "Channel transform of type 5 (InterpXY) holds 1001 point pairs, more than the 1000 it may hold!"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.type);
        ChannelTransform t;
        test_support::ThreadCpuTimer timer;
        ASSERT_EQ(readError(pairsForm(c.type, c.bound), t), "");
        EXPECT_LT(timer.seconds(), 8.0);
        const auto fitted = t.forward_spline;
        auto [x, y] = forward(t, 510.5, 300.25);
        EXPECT_NEAR(x, 1.01 * 510.5 + 3, 1e-6);
        if (c.type == ChannelTransform::TYPE_INTERP_XY)
            EXPECT_NEAR(y, 0.99 * 300.25 - 2, 1e-6);

        test_support::ThreadCpuTimer refusal_timer;
        EXPECT_EQ(readError(pairsForm(c.type, c.bound + 1), t), c.refusal);
        EXPECT_LT(refusal_timer.seconds(), 2.0);
        EXPECT_EQ(t.forward_spline.get(), fitted.get());
    }

    ChannelTransform given;
    std::vector<std::pair<double, double>> line(ChannelTransform::MAX_INTERPX_POINTS + 1);
    EXPECT_NE(std::string(error_of([&] { given.init_affine_interpx(1, 1, 0, 0, line); })).find("holds 100001 point pairs"), std::string::npos);
    XYPairs plane(ChannelTransform::MAX_INTERP_XY_POINTS + 1);
    EXPECT_NE(std::string(error_of([&] { given.init_interp_xy(plane); })).find("holds 1001 point pairs"), std::string::npos);
    EXPECT_EQ(given.forward_spline.get(), nullptr);
}

// The transform of a product that held twenty thousand pairs took gigabytes and minutes in
// its fit: refused, it costs what its pairs take. Measured in a child process whose address
// space is limited, so that a fit that went ahead would fail there at once.
TEST(ChannelTransform, TwentyThousandPairsAreRefusedWithoutTheirFit)
{
    const nlohmann::json form = pairsForm(ChannelTransform::TYPE_INTERP_XY, 20000);
    struct Report
    {
        char error[200];
    };
    const auto peak = test_support::peakOfChild<Report>([&](Report &report) {
        test_support::limitAddressSpace(size_t(1) << 30);
        ChannelTransform t;
        const std::string error = readError(form, t);
        std::snprintf(report.error, sizeof report.error, "%s", error.c_str());
    });
    ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
    EXPECT_STREQ(peak.report.error, "Channel transform of type 5 (InterpXY) holds 20000 point pairs, more than the 1000 it may hold!");
    EXPECT_LT(peak.grew_kib, 64 << 10);
}

// Pairs that fit no mapping are refused where they are read, from a product's JSON or given in
// code, naming the pair, or the direction no fit reaches: a pair that is not a position (among
// as few pairs as a surface fit takes), pairs that repeat one point, a correction whose
// channel positions, or reference positions, are all one; and so is a coefficient that is not
// a number, or a scale no position maps back through (0, 1e-310). Before, such a transform was used, mapping every position to 0 (logging a line at
// each) or to nothing. The transform keeps the splines it had, and the refusal takes a line or
// two of log.
TEST(ChannelTransform, PairsThatFitNoMappingAreRefused)
{
    const double nan = std::nan("");
    nlohmann::json correction = nlohmann::json::array();
    for (int k = 0; k < 1000; k++)
        correction.push_back({k * 32.768, k * 32.768 + 0.5});
    correction[500] = {nan, 1.0};
    auto kind4 = [](const nlohmann::json &pairs) {
        return nlohmann::json{{"type", 4}, {"ax", 1}, {"ay", 1}, {"bx", 0}, {"by", 0}, {"interpx_points", pairs}};
    };
    auto kind5 = [](const nlohmann::json &pairs) { return nlohmann::json{{"type", 5}, {"interp_xy_points", pairs}}; };
    nlohmann::json repeated = nlohmann::json::array();
    for (int k = 0; k < 3; k++)
        repeated.push_back(nlohmann::json::parse("[[10, 20], [11, 22]]"));
    nlohmann::json reference_nan = nlohmann::json::parse("[[[0, 0], [1, 1]], [[5, 0], [0, 2]], [[0, 5], [1, 6]]]");
    reference_nan[1][1][0] = nan;
    nlohmann::json nan_offset = kind4(nlohmann::json::parse("[[0, 0], [1, 1]]"));
    nan_offset["bx"] = nan;
    const std::string unfit = " (they repeat one point, share one coordinate, or fit no surface)!";
    const std::string to_reference = "map no position of the channel into reference coordinates" + unfit;
    const std::string to_channel = "map no position of the reference coordinates into the channel" + unfit;
    struct Case
    {
        nlohmann::json form;
        std::string refusal;
    };
    const Case cases[] = {
        {kind4(correction), "Channel transform of type 4 (Affine InterpX): pair 501 is (nan, 1), not a position!"},
        {kind4({{0, 0}, {1, std::numeric_limits<double>::infinity()}}), "Channel transform of type 4 (Affine InterpX): pair 2 is (1, inf), not a position!"},
        {kind5(reference_nan), "Channel transform of type 5 (InterpXY): pair 2 is ((5, 0), (nan, 2)), not a position!"},
        {kind4(nlohmann::json::parse("[[7, 1], [7, 5]]")), "Channel transform of type 4 (Affine InterpX) cannot be fitted: its 2 point pairs " + to_reference},
        {kind4(nlohmann::json::parse("[[1, 5], [2, 5], [3, 5]]")), "Channel transform of type 4 (Affine InterpX) cannot be fitted: its 3 point pairs " + to_channel},
        {kind5(repeated), "Channel transform of type 5 (InterpXY) cannot be fitted: its 3 point pairs " + to_reference},
        {kind5(nlohmann::json::parse("[[[0, 0], [1, 1]], [[0, 0], [2, 2]]]")), "Channel transform of type 5 (InterpXY) cannot be fitted: its 2 point pairs " + to_reference},
        {{{"type", 2}, {"ax", 1}, {"ay", nan}, {"bx", 0}, {"by", 0}}, "Channel transform's ay is nan, not a number it can map with!"},
        {{{"type", 3}, {"ax", 1}, {"ay", 1}, {"bx", 0}, {"by", 0}, {"slantx_center", 0}, {"slantx_ampli", -std::numeric_limits<double>::infinity()}},
         "Channel transform's slantx_ampli is -inf, not a number it can map with!"},
        {nan_offset, "Channel transform's bx is nan, not a number it can map with!"},
        // Finite, but no position maps back through a scale of 0, or one whose inverse is not
        // finite: every reference position would come out of the channel as nothing.
        {{{"type", 2}, {"ax", 0}, {"ay", 1}, {"bx", 0}, {"by", 0}}, "Channel transform's ax is 0: no position maps back through it!"},
        {{{"type", 3}, {"ax", 1}, {"ay", 1e-310}, {"bx", 0}, {"by", 0}, {"slantx_center", 0}, {"slantx_ampli", 0}},
         "Channel transform's ay is 1e-310: no position maps back through it!"},
        {{{"type", 4}, {"ax", -1e-309}, {"ay", 1}, {"bx", 0}, {"by", 0}, {"interpx_points", {{0, 0}, {1, 1}}}},
         "Channel transform's ax is -1e-309: no position maps back through it!"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.refusal);
        ChannelTransform t;
        t.init_affine_interpx(1, 1, 0, 0, {{0, 0}, {10, 20}});
        const auto forward_before = t.forward_spline, reverse_before = t.reverse_spline;
        test_support::LogCapture log;
        EXPECT_EQ(readError(c.form, t), c.refusal);
        EXPECT_EQ(t.forward_spline, forward_before);
        EXPECT_EQ(t.reverse_spline, reverse_before);
        EXPECT_LE(log.messages().size(), 3u) << log.all();

        // Pairs given in code, the same.
        if (c.refusal.rfind("Channel transform's ", 0) == 0)
            continue;
        testing::internal::CaptureStdout();
        ChannelTransform given;
        std::string error;
        if (c.form["type"] == 4)
            error = error_of([&] { given.init_affine_interpx(1, 1, 0, 0, c.form["interpx_points"].get<std::vector<std::pair<double, double>>>()); });
        else
            error = error_of([&] { given.init_interp_xy(c.form["interp_xy_points"].get<XYPairs>()); });
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(error.substr(0, error.find(" => ")), c.refusal);
    }
}
