#include "common/platform/linear_interpolator.h"

#include "core/exception.h"

#include <algorithm>

LinearInterpolator::LinearInterpolator(std::vector<std::pair<double, double>> pts) { set_points(std::move(pts)); }

void LinearInterpolator::set_points(std::vector<std::pair<double, double>> pts)
{
    // Points sharing an x are ordered by y so the same set of points always gives the same
    // table, whatever order it came in.
    std::sort(pts.begin(), pts.end());
    points = std::move(pts);
}

double LinearInterpolator::interpolate(double x) const
{
    const size_t n = points.size();
    if (n == 0)
        throw TESSARY_ERROR("Cannot interpolate in an empty table");
    if (n == 1)
        return points[0].second;

    // Index of the first point whose x is not below the argument; the table is sorted,
    // so a binary search finds what a scan from the start would.
    size_t j = std::lower_bound(points.begin(), points.end(), x,
                                [](const std::pair<double, double> &p, double v) { return p.first < v; }) -
               points.begin();
    size_t i = j == 0 ? 0 : j - 1;
    if (i > n - 2)
        i = n - 2;

    const auto &[x0, y0] = points[i];
    const auto &[x1, y1] = points[i + 1];
    if (x1 == x0)
        return (y0 + y1) / 2;
    return y0 + (x - x0) / (x1 - x0) * (y1 - y0);
}
