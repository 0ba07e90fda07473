#pragma once

#include <utility>
#include <vector>

// Linear interpolation in a table of (x, y) points, extrapolating along the end segments.
class LinearInterpolator
{
private:
    std::vector<std::pair<double, double>> points; // ascending x

public:
    LinearInterpolator() = default;
    explicit LinearInterpolator(std::vector<std::pair<double, double>> points);

    void set_points(std::vector<std::pair<double, double>> points);

    // A single point gives its y everywhere; an empty table throws. A segment between two
    // points sharing one x gives the mean of their y values.
    double interpolate(double x) const;
};
