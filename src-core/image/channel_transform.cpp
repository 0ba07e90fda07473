#include "image/channel_transform.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <initializer_list>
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

        std::string pairText(double a, double b)
        {
            char text[80];
            std::snprintf(text, sizeof(text), "(%g, %g)", a, b);
            return text;
        }

        void refuseUncountedPositions(const std::vector<std::pair<double, double>> &pairs)
        {
            if (pairs.size() <= ChannelTransform::MAX_INTERP_XY_POINTS)
                return;
            for (size_t i = 0; i < pairs.size(); i++)
            {
                const auto [a, b] = pairs[i];
                if (!(std::fabs(a) <= MAX_INTERPX_POSITION && std::fabs(b) <= MAX_INTERPX_POSITION))
                {
                    throw TESSARY_ERROR("Channel transform of type 4 (Affine InterpX) holds " + std::to_string(pairs.size()) +
                                        " point pairs, more than the " + std::to_string(ChannelTransform::MAX_INTERP_XY_POINTS) +
                                        " it may hold unless each is a position within " + std::to_string((long long)MAX_INTERPX_POSITION) +
                                        " pixels, and pair " + std::to_string(i + 1) + " is " + pairText(a, b) + "!");
                }
            }
        }

        constexpr const char *KIND_4 = "4 (Affine InterpX)";
        constexpr const char *KIND_5 = "5 (InterpXY)";

        bool allFinite(std::initializer_list<double> values)
        {
            for (double v : values)
                if (!std::isfinite(v))
                    return false;
            return true;
        }

        // A pair that is not a position fits no mapping: refused where it is read, naming it,
        // rather than fitted into a transform that maps every position to nothing.
        [[noreturn]] void refuseNotAPosition(const char *kind, size_t index, const std::string &shown)
        {
            throw TESSARY_ERROR(std::string("Channel transform of type ") + kind + ": pair " + std::to_string(index + 1) + " is " + shown +
                                ", not a position!");
        }

        void addOrRefuse(projection::VizGeorefSpline2D &spline, double x, double y, const double *values, const char *kind, size_t index)
        {
            if (!spline.add_point(x, y, values))
                throw TESSARY_ERROR(std::string("Channel transform of type ") + kind + ": no memory for pair " + std::to_string(index + 1) + "!");
        }

        // A spline that did not solve maps every position to 0, and says so at each of them:
        // a transform whose fit failed is refused rather than used.
        void refuseUnsolved(const projection::VizGeorefSpline2D &spline, const char *kind, size_t pairs, const char *direction)
        {
            if (spline.get_kind() == projection::VizGeorefSpline2D::KIND_UNSOLVED)
                throw ChannelTransformUnfitted(std::string("Channel transform of type ") + kind + " cannot be fitted: its " + std::to_string(pairs) +
                                                   " point pairs map no position " + direction +
                                                   " (they repeat one point, share one coordinate, or fit no surface)!",
                                               __FILE__, __LINE__);
        }

        constexpr const char *TO_REFERENCE = "of the channel into reference coordinates";
        constexpr const char *TO_CHANNEL = "of the reference coordinates into the channel";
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
        refusePastBound(KIND_4, interpx_points.size(), MAX_INTERPX_POINTS);
        for (size_t i = 0; i < interpx_points.size(); i++)
        {
            const auto [a, b] = interpx_points[i];
            if (!allFinite({a, b}))
                refuseNotAPosition(KIND_4, i, pairText(a, b));
        }
        refuseUncountedPositions(interpx_points);
        auto forward = std::make_shared<projection::VizGeorefSpline2D>(1);
        auto reverse = std::make_shared<projection::VizGeorefSpline2D>(1);
        forward->grow_points();
        reverse->grow_points();
        // On the diagonal x = y the spline takes its one-dimensional forms.
        for (size_t i = 0; i < interpx_points.size(); i++)
        {
            const auto &[a, b] = interpx_points[i];
            addOrRefuse(*forward, a, a, &b, KIND_4, i);
            addOrRefuse(*reverse, b, b, &a, KIND_4, i);
        }
        forward->solve();
        reverse->solve();
        refuseUnsolved(*forward, KIND_4, interpx_points.size(), TO_REFERENCE);
        refuseUnsolved(*reverse, KIND_4, interpx_points.size(), TO_CHANNEL);
        forward_spline = forward;
        reverse_spline = reverse;
    }

    void ChannelTransform::fit_interp_xy(bool verbose)
    {
        refusePastBound(KIND_5, interp_xy_points.size(), MAX_INTERP_XY_POINTS);
        for (size_t i = 0; i < interp_xy_points.size(); i++)
        {
            const auto &[channel, reference] = interp_xy_points[i];
            if (!allFinite({channel.first, channel.second, reference.first, reference.second}))
                refuseNotAPosition(KIND_5, i, "(" + pairText(channel.first, channel.second) + ", " + pairText(reference.first, reference.second) + ")");
        }
        auto forward = std::make_shared<projection::VizGeorefSpline2D>(2);
        auto reverse = std::make_shared<projection::VizGeorefSpline2D>(2);
        forward->grow_points();
        reverse->grow_points();
        for (size_t i = 0; i < interp_xy_points.size(); i++)
        {
            const auto &[channel, reference] = interp_xy_points[i];
            std::printf("Point %f %f => %f %f\n", channel.first, channel.second, reference.first, reference.second);
            double to_reference[2] = {reference.first, reference.second};
            double to_channel[2] = {channel.first, channel.second};
            addOrRefuse(*forward, channel.first, channel.second, to_reference, KIND_5, i);
            addOrRefuse(*reverse, reference.first, reference.second, to_channel, KIND_5, i);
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
        refuseUnsolved(*forward, KIND_5, interp_xy_points.size(), TO_REFERENCE);
        refuseUnsolved(*reverse, KIND_5, interp_xy_points.size(), TO_CHANNEL);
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

        // A coefficient that is not finite (a product's CBOR can hold one) maps every position
        // to nothing: refused as it is read, as a pair that is not a position is.
        double coefficient(const nlohmann::json &j, const char *key)
        {
            const double value = number(member(j, key));
            if (!std::isfinite(value))
            {
                char shown[32];
                std::snprintf(shown, sizeof(shown), "%g", value);
                throw TESSARY_ERROR(std::string("Channel transform's ") + key + " is " + shown + ", not a number it can map with!");
            }
            return value;
        }

        // A scale whose inverse is not finite (0, or as small as 1e-310) maps every reference
        // position back to nothing, and the channel would render as zeros.
        double scale(const nlohmann::json &j, const char *key)
        {
            const double value = coefficient(j, key);
            if (!std::isfinite(1.0 / value))
            {
                char shown[32];
                std::snprintf(shown, sizeof(shown), "%g", value);
                throw TESSARY_ERROR(std::string("Channel transform's ") + key + " is " + shown + ": no position maps back through it!");
            }
            return value;
        }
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
            t.ax = scale(j, "ax");
            t.ay = scale(j, "ay");
            t.bx = coefficient(j, "bx");
            t.by = coefficient(j, "by");
        }
        if (t.type == ChannelTransform::TYPE_AFFINE_SLANTX)
        {
            t.slantx_center = coefficient(j, "slantx_center");
            t.slantx_ampli = coefficient(j, "slantx_ampli");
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
