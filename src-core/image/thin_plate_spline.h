#pragma once

// Interpolation of one or two values over control points scattered in a plane. Three or more
// points that are not nearly collinear get a thin-plate spline through every point; fewer
// points, or points nearly on a line, fall back to a constant, a straight line or a
// piecewise-linear profile along the line.
//
// Use: add every control point, solve once, then evaluate from any number of threads.

namespace corvane
{
    namespace projection
    {
        class VizGeorefSpline2D
        {
        public:
            enum Kind
            {
                KIND_EMPTY = 0,    // no points: evaluates to 0
                KIND_CONSTANT = 1, // one point: its values everywhere
                KIND_SEGMENT = 2,  // two points: linear along their line, extended
                KIND_POLYLINE = 3, // nearly collinear points: piecewise linear along the line
                KIND_SURFACE = 4,  // thin-plate spline
                KIND_UNSOLVED = 5, // points added since the last solve: evaluation refuses
            };

            // var_count: output values per control point, 1 or 2.
            explicit VizGeorefSpline2D(int var_count = 1);
            ~VizGeorefSpline2D();
            VizGeorefSpline2D(const VizGeorefSpline2D &) = delete;
            VizGeorefSpline2D &operator=(const VizGeorefSpline2D &) = delete;

            // 1 on success, 0 when the storage could not be enlarged.
            int grow_points();
            // Reads var_count values. 1 on success, 0 when out of memory.
            int add_point(double x, double y, const double *values);
            // The new kind (1 to 4), or 0 when there are no points or the fit fails.
            int solve();
            // Writes var_count values; 1 when evaluated, 0 when the spline refuses.
            int get_point(double x, double y, double *out) const;

            // The terms of a fitted surface, for evaluating it elsewhere (an OpenCL device):
            // value v at (x, y) is coefs[v][0] + coefs[v][1] dx + coefs[v][2] dy + the sum over
            // points i of coefs[v][i + 3] U(r2), with dx = x - mean_x, dy = y - mean_y,
            // r2 = (point_x[i] - dx)^2 + (point_y[i] - dy)^2 and U(s) = s ln s (0 at 0).
            struct SurfaceTerms
            {
                int points = 0;
                const double *point_x = nullptr, *point_y = nullptr;
                const double *coefs[2] = {nullptr, nullptr};
                double mean_x = 0, mean_y = 0;
            };
            // False unless the spline is a solved surface (kind 4): the other kinds do not
            // evaluate by these terms.
            bool get_surface_terms(SurfaceTerms &terms) const;

            int get_kind() const { return kind; }
            int get_var_count() const { return var_count; }
            int get_point_count() const { return point_count; }

        private:
            int kind = KIND_EMPTY;
            int var_count;
            int point_count = 0;
            int capacity = 0;
            int eq_count = 0;
            double dir_x = 0, dir_y = 0;
            double *px = nullptr, *py = nullptr; // centred after a full solve
            double *values[2] = {nullptr, nullptr}; // entries 0..2 are 0, i + 3 is point i's value
            double *coefs[2] = {nullptr, nullptr};  // constant, x, y, then one weight per point
            double *line_pos = nullptr;
            int *taken = nullptr;
            int *order = nullptr;
            bool positions_ordered = false; // every line_pos a number: order is ascending
            double mean_x = 0, mean_y = 0;

            int solve_polyline(double sum_x, double sum_y, double sxx, double syy, double sxy);
            int solve_surface(double sum_x, double sum_y);
            void eval_polyline(double x, double y, double *out) const;
            void eval_surface(double x, double y, double *out) const;
        };
    } // namespace projection
} // namespace corvane
