#pragma once

// Relates one channel's own pixel grid to the reference coordinates of its product.
// forward: channel position -> reference coordinates; reverse: reference -> channel.
// Both run in per-pixel loops: they take no lock and allocate nothing, and a solved
// transform may be evaluated from many threads at once.

#include "core/exception.h"
#include "image/thin_plate_spline.h"

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <utility>
#include <vector>

namespace corvane
{
    class ChannelTransform
    {
    public:
        enum TransformType
        {
            TYPE_INVALID = 0,
            TYPE_NONE = 1,
            TYPE_AFFINE = 2,          // scale and offset per axis
            TYPE_AFFINE_SLANTX = 3,   // shear of y proportional to x, then affine
            TYPE_AFFINE_INTERPX = 4,  // affine, then x through a one-dimensional interpolation
            TYPE_INTERP_XY = 5,       // both coordinates through a thin-plate spline
        };

        // The point pairs a fit takes at most. A thin-plate fit solves a dense system of the
        // pairs' count, twice (cubic time, quadratic memory): instruments and hand-made
        // alignments place tens of pairs, and a thousand fit in a fraction of a second.
        // The one-dimensional correction of x costs a sort; instruments write one pair per
        // column of a curvature-corrected swath, some 12,000 at the widest.
        static constexpr size_t MAX_INTERP_XY_POINTS = 1000;
        static constexpr size_t MAX_INTERPX_POINTS = 100000;

        int type = TYPE_INVALID;
        double ax = 0, ay = 0, bx = 0, by = 0;
        double slantx_center = 0, slantx_ampli = 0;
        // (x after the affine step, x in reference coordinates)
        std::vector<std::pair<double, double>> interpx_points;
        // ((x, y) in the channel, (x, y) in reference coordinates)
        std::vector<std::pair<std::pair<double, double>, std::pair<double, double>>> interp_xy_points;
        // Shared between copies; never changed once solved.
        std::shared_ptr<projection::VizGeorefSpline2D> forward_spline, reverse_spline;

        int getType() const { return type; }

        ChannelTransform &init_none();
        ChannelTransform &init_affine(double ax, double ay, double bx, double by);
        ChannelTransform &init_affine_slantx(double ax, double ay, double bx, double by, double slantx_center,
                                             double slantx_ampli);
        ChannelTransform &init_affine_interpx(double ax, double ay, double bx, double by,
                                              std::vector<std::pair<double, double>> points);
        ChannelTransform &init_interp_xy(std::vector<std::pair<std::pair<double, double>, std::pair<double, double>>> points);

        // An editor of this transform in the current window (user-interface thread): the kind,
        // the coefficients, the point pairs with "Add", and "Solve", which refits through the
        // JSON form and so resets every field the kind does not use. A kind chosen without
        // "Solve" maps nothing until solved (forward and reverse throw).
        void render();

        // Refits the splines of kinds 4 and 5 from their point lists (the JSON reader and
        // editors use this after changing the points). A list longer than its kind's bound,
        // or holding a pair that is not a position (not finite), is refused before anything
        // is fitted; a fit that maps nothing (pairs that repeat one point, or whose points all
        // share one x or one y) is refused after it. Either way the splines
        // are left as they were, and no transform maps through a spline that did not solve.
        void fit_interpx();
        void fit_interp_xy(bool verbose);

        inline void forward(double &x, double &y) const
        {
            switch (type)
            {
            case TYPE_INVALID:
                throw_invalid();
            case TYPE_NONE:
                return;
            case TYPE_AFFINE:
                x = x * ax + bx;
                y = y * ay + by;
                return;
            case TYPE_AFFINE_SLANTX:
                y = y - (x - slantx_center) * slantx_ampli;
                x = x * ax + bx;
                y = y * ay + by;
                return;
            case TYPE_AFFINE_INTERPX:
            {
                double u = x * ax + bx;
                check_spline(forward_spline.get(), 1);
                forward_spline->get_point(u, u, &x);
                y = y * ay + by;
                return;
            }
            case TYPE_INTERP_XY:
            {
                double out[2];
                check_spline(forward_spline.get(), 2);
                forward_spline->get_point(x, y, out);
                x = out[0];
                y = out[1];
                return;
            }
            default:
                return;
            }
        }

        inline void reverse(double &x, double &y) const
        {
            switch (type)
            {
            case TYPE_INVALID:
                throw_invalid();
            case TYPE_NONE:
                return;
            case TYPE_AFFINE:
                x = (x - bx) / ax;
                y = (y - by) / ay;
                return;
            case TYPE_AFFINE_SLANTX:
                x = (x - bx) / ax;
                y = (y - by) / ay + (x - slantx_center) * slantx_ampli;
                return;
            case TYPE_AFFINE_INTERPX:
            {
                double u;
                check_spline(reverse_spline.get(), 1);
                reverse_spline->get_point(x, x, &u);
                x = (u - bx) / ax;
                y = (y - by) / ay;
                return;
            }
            case TYPE_INTERP_XY:
            {
                double out[2];
                check_spline(reverse_spline.get(), 2);
                reverse_spline->get_point(x, y, out);
                x = out[0];
                y = out[1];
                return;
            }
            default:
                return;
            }
        }

    private:
        [[noreturn]] static void throw_invalid();
        // A kind switched without a refit has no splines, or those of the other kind.
        static inline void check_spline(const projection::VizGeorefSpline2D *spline, int var_count)
        {
            if (spline == nullptr || spline->get_var_count() != var_count)
                throw_unfitted();
        }
        [[noreturn]] static void throw_unfitted();
    };

    // A transform read whole whose point pairs no fit maps through (they repeat one point, or
    // share one coordinate): it is kept as read, unfitted, for what needs it to refuse.
    class ChannelTransformUnfitted : public corvane_exception_t
    {
    public:
        using corvane_exception_t::corvane_exception_t;
    };

    void to_json(nlohmann::json &j, const ChannelTransform &transform);
    void from_json(const nlohmann::json &j, ChannelTransform &transform);
} // namespace corvane
