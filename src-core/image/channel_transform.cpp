#include "image/channel_transform.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <nlohmann/json.hpp>

namespace corvane
{
    void ChannelTransform::throw_invalid() { throw TESSARY_ERROR("Invalid Channel Transform!\n"); }

    void ChannelTransform::throw_unfitted()
    {
        throw TESSARY_ERROR("Channel transform has no fitted interpolation for its type!");
    }

    namespace
    {
        void refusePastBound(const char *kind, size_t count, size_t bound)
        {
            if (count > bound)
                throw TESSARY_ERROR(std::string("Channel transform of type ") + kind + " holds " + std::to_string(count) +
                                    " point pairs, more than the " + std::to_string(bound) + " it may hold!");
        }

        // The correction of x is fitted along a line only while the spread of its pairs can be
        // counted: a value that is not a number, or so large its square overflows, sends every
        // pair to the surface fit, a dense system of their count (3.2 GB for 20,000 pairs).
        // Past the pairs a surface fit may hold, each must be a column position, well within
        // this many pixels (real swaths are some tens of thousands wide).
        constexpr double MAX_INTERPX_POSITION = 1e12;

        void refuseUncountedPositions(const std::vector<std::pair<double, double>> &pairs)
        {
            if (pairs.size() <= ChannelTransform::MAX_INTERP_XY_POINTS)
                return;
            for (size_t i = 0; i < pairs.size(); i++)
            {
                const auto [a, b] = pairs[i];
                if (!(std::fabs(a) <= MAX_INTERPX_POSITION && std::fabs(b) <= MAX_INTERPX_POSITION))
                {
                    char pair[80];
                    std::snprintf(pair, sizeof(pair), "(%g, %g)", a, b);
                    throw TESSARY_ERROR("Channel transform of type 4 (Affine InterpX) holds " + std::to_string(pairs.size()) +
                                        " point pairs, more than the " + std::to_string(ChannelTransform::MAX_INTERP_XY_POINTS) +
                                        " it may hold unless each is a position within " + std::to_string((long long)MAX_INTERPX_POSITION) +
                                        " pixels, and pair " + std::to_string(i + 1) + " is " + pair + "!");
                }
            }
        }
    } // namespace

    ChannelTransform &ChannelTransform::init_none()
    {
        type = TYPE_NONE;
        return *this;
    }

    ChannelTransform &ChannelTransform::init_affine(double ax, double ay, double bx, double by)
    {
        type = TYPE_AFFINE;
        this->ax = ax;
        this->ay = ay;
        this->bx = bx;
        this->by = by;
        return *this;
    }

    ChannelTransform &ChannelTransform::init_affine_slantx(double ax, double ay, double bx, double by, double slantx_center,
                                                           double slantx_ampli)
    {
        init_affine(ax, ay, bx, by);
        type = TYPE_AFFINE_SLANTX;
        this->slantx_center = slantx_center;
        this->slantx_ampli = slantx_ampli;
        return *this;
    }

    ChannelTransform &ChannelTransform::init_affine_interpx(double ax, double ay, double bx, double by,
                                                            std::vector<std::pair<double, double>> points)
    {
        init_affine(ax, ay, bx, by);
        type = TYPE_AFFINE_INTERPX;
        interpx_points = std::move(points);
        fit_interpx();
        return *this;
    }

    ChannelTransform &ChannelTransform::init_interp_xy(
        std::vector<std::pair<std::pair<double, double>, std::pair<double, double>>> points)
    {
        type = TYPE_INTERP_XY;
        interp_xy_points = std::move(points);
        fit_interp_xy(false);
        return *this;
    }

    void ChannelTransform::fit_interpx()
    {
        refusePastBound("4 (Affine InterpX)", interpx_points.size(), MAX_INTERPX_POINTS);
        refuseUncountedPositions(interpx_points);
        auto forward = std::make_shared<projection::VizGeorefSpline2D>(1);
        auto reverse = std::make_shared<projection::VizGeorefSpline2D>(1);
        forward->grow_points();
        reverse->grow_points();
        // On the diagonal x = y the spline takes its one-dimensional forms.
        for (auto &[a, b] : interpx_points)
        {
            forward->add_point(a, a, &b);
            reverse->add_point(b, b, &a);
        }
        forward->solve();
        reverse->solve();
        forward_spline = forward;
        reverse_spline = reverse;
    }

    void ChannelTransform::fit_interp_xy(bool verbose)
    {
        refusePastBound("5 (InterpXY)", interp_xy_points.size(), MAX_INTERP_XY_POINTS);
        auto forward = std::make_shared<projection::VizGeorefSpline2D>(2);
        auto reverse = std::make_shared<projection::VizGeorefSpline2D>(2);
        forward->grow_points();
        reverse->grow_points();
        for (auto &[channel, reference] : interp_xy_points)
        {
            std::printf("Point %f %f => %f %f\n", channel.first, channel.second, reference.first, reference.second);
            double to_reference[2] = {reference.first, reference.second};
            double to_channel[2] = {channel.first, channel.second};
            forward->add_point(channel.first, channel.second, to_reference);
            reverse->add_point(reference.first, reference.second, to_channel);
        }
        if (verbose)
        {
            int reverse_result = reverse->solve();
            int forward_result = forward->solve();
            std::printf("%d %d\n", forward_result, reverse_result);
        }
        else
        {
            forward->solve();
            reverse->solve();
        }
        std::fflush(stdout);
        forward_spline = forward;
        reverse_spline = reverse;
    }

    void to_json(nlohmann::json &j, const ChannelTransform &t)
    {
        j["type"] = t.type;
        if (t.type == ChannelTransform::TYPE_AFFINE || t.type == ChannelTransform::TYPE_AFFINE_SLANTX ||
            t.type == ChannelTransform::TYPE_AFFINE_INTERPX)
        {
            j["ax"] = t.ax;
            j["ay"] = t.ay;
            j["bx"] = t.bx;
            j["by"] = t.by;
        }
        if (t.type == ChannelTransform::TYPE_AFFINE_SLANTX)
        {
            j["slantx_center"] = t.slantx_center;
            j["slantx_ampli"] = t.slantx_ampli;
        }
        if (t.type == ChannelTransform::TYPE_AFFINE_INTERPX)
        {
            nlohmann::json points = nlohmann::json::array();
            for (auto &[a, b] : t.interpx_points)
                points.push_back({a, b});
            j["interpx_points"] = points;
        }
        if (t.type == ChannelTransform::TYPE_INTERP_XY)
        {
            nlohmann::json points = nlohmann::json::array();
            for (auto &[channel, reference] : t.interp_xy_points)
                points.push_back({{channel.first, channel.second}, {reference.first, reference.second}});
            j["interp_xy_points"] = points;
        }
    }

    namespace
    {
        // A member of an object; a missing key is a clear error rather than a read of nothing,
        // and a value that is not an object fails as indexing it with a key does.
        const nlohmann::json &member(const nlohmann::json &j, const char *key)
        {
            if (!j.is_object())
                return j[key]; // throws the library's type error for non-objects
            return j.at(key);
        }

        // Numbers, with booleans read as 0 or 1 as older files wrote them.
        double number(const nlohmann::json &j) { return j.is_boolean() ? (j.get<bool>() ? 1.0 : 0.0) : j.get<double>(); }
    } // namespace

    void from_json(const nlohmann::json &j, ChannelTransform &t)
    {
        const double type = number(member(j, "type"));
        if (!(type > INT_MIN - 1.0 && type < INT_MAX + 1.0))
            throw TESSARY_ERROR("Channel transform type is out of range!");
        t.type = (int)type;
        if (t.type == ChannelTransform::TYPE_AFFINE || t.type == ChannelTransform::TYPE_AFFINE_SLANTX ||
            t.type == ChannelTransform::TYPE_AFFINE_INTERPX)
        {
            t.ax = number(member(j, "ax"));
            t.ay = number(member(j, "ay"));
            t.bx = number(member(j, "bx"));
            t.by = number(member(j, "by"));
        }
        if (t.type == ChannelTransform::TYPE_AFFINE_SLANTX)
        {
            t.slantx_center = number(member(j, "slantx_center"));
            t.slantx_ampli = number(member(j, "slantx_ampli"));
        }
        if (t.type == ChannelTransform::TYPE_AFFINE_INTERPX)
        {
            t.interpx_points = member(j, "interpx_points").get<std::vector<std::pair<double, double>>>();
            t.fit_interpx();
        }
        if (t.type == ChannelTransform::TYPE_INTERP_XY)
        {
            t.interp_xy_points =
                member(j, "interp_xy_points")
                    .get<std::vector<std::pair<std::pair<double, double>, std::pair<double, double>>>>();
            t.fit_interp_xy(true);
        }
    }
} // namespace corvane
