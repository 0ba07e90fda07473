/*
 * Turns a projection's pixel-to-ground mapping into a list of ground control points. The settings
 * come from the projection's own JSON description, and the size and spacing are checked before the
 * projection is set up. The walk down the image samples whole grid lines and jumps over the lines
 * between them. It tries those lines one by one only while the last column sampled on a grid line
 * is still without a position.
 */
#include "projection/raytrace/gcp_compute.h"
#include "projection/raytrace/description_numbers.h"

#include "core/exception.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace corvane
{
    namespace projection
    {
        namespace
        {
            // Most grid points one computation may make (32 bytes each): a spline over more
            // could not be solved anyway, and a spacing of 1 on a huge image must fail clearly
            // rather than exhaust memory.
            constexpr long long MAX_GRID_POINTS = 4000000;
            // Largest image side sampled: lines without a position are tried one by one.
            constexpr int MAX_SIDE = 1 << 24;
        } // namespace

        std::vector<GCP> compute_gcps(Projection projection)
        {
            nlohmann::json desc;
            projection.to_json(desc);
            auto required = [&](const char *key, const char *message)
            {
                if (!desc.is_object() || !desc.contains(key))
                    throw TESSARY_ERROR(message);
                // Clamping comes before the cast because converting a double outside int's range
                // is undefined. A width of 1e12 becomes 2147483647 and is then refused by the
                // MAX_SIDE check, and a spacing of 0.5 truncates to 0 and is refused as below 1.
                return (int)std::clamp(desc[key].get<double>(), -2147483648.0, 2147483647.0);
            };
            const int width = required("width", "Image width must be present!");
            const int height = required("height", "Image height must be present!");
            const int spacing_x = required("gcp_spacing_x", "GCP Spacing X must be present!");
            const int spacing_y = required("gcp_spacing_y", "GCP Spacing Y must be present!");
            if (spacing_x < 1 || spacing_y < 1)
                throw TESSARY_ERROR("GCP Spacing X and Y must be at least 1!");
            if (width > MAX_SIDE || height > MAX_SIDE)
                throw TESSARY_ERROR("An image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels is too large for GCPs!");

            std::vector<int> cols;
            if (desc.contains("forced_gcps_x"))
                cols = description_ints(desc["forced_gcps_x"], "forced_gcps_x");
            // The column count is the stepped columns plus the separate last one: width 10 with
            // spacing 4 gives 13 / 4 + 1 = 4, for 0, 4, 8 and 9. The line count is an upper bound:
            // height 10 gives 10 / 4 + 2 = 4, while height 8 also gives 4 but samples only 0, 4
            // and 7.
            const long long grid_columns = width > 0 ? ((long long)width + spacing_x - 1) / spacing_x + 1 : 1;
            const long long grid_lines = height > 0 ? (long long)height / spacing_y + 2 : 0;
            // The column total is tested on its own first, so the product after it stays far below
            // the long long limit.
            if ((long long)cols.size() + grid_columns > MAX_GRID_POINTS ||
                ((long long)cols.size() + grid_columns) * grid_lines > MAX_GRID_POINTS)
                throw TESSARY_ERROR("A GCP grid of " + std::to_string(width) + "x" + std::to_string(height) + " pixels every " +
                                    std::to_string(spacing_x) + "x" + std::to_string(spacing_y) + " is too large!");
            for (int x = 0; x < width; x += spacing_x)
                cols.push_back(x);
            cols.push_back(width - 1);

            if (desc.contains("type") && desc["type"] == "manual_single_line_old")
            {
                // The table's columns replace the grid's. The JSON object hands out its keys in
                // text order, so "10" comes before "2", and the last entry of cols need not be the
                // rightmost column.
                cols.clear();
                if (desc.contains("points"))
                    for (auto &[key, value] : desc["points"].items())
                        cols.push_back(std::stoi(key));
            }

            if (!projection.init(false, true))
                throw TESSARY_ERROR("Could not setup projection to calculate GCPs!");

            std::vector<GCP> gcps;
            bool pending = false;
            geodetic::geodetic_coords_t pos;
            auto sample = [&](int x, int y) -> int
            {
                // 1: a GCP, 0: no position, -1: a position that is not a number
                if (projection.inverse(x, y, pos, nullptr, true))
                    return 0;
                // A non-finite position would otherwise enter the list as a point.
                if (!std::isfinite(pos.lon) || !std::isfinite(pos.lat))
                    return -1;
                gcps.push_back({(double)x, (double)y, pos.lon, pos.lat});
                return 1;
            };
            for (int y = 0; y < height; y++)
            {
                if (y % spacing_y == 0)
                {
                    // Each sample overwrites pending, so after the loop it tells only whether the
                    // last entry of cols failed.
                    for (int x : cols)
                        pending = sample(x, y) != 1;
                    continue;
                }
                const bool last_line = y == height - 1;
                if (!pending && !last_line)
                {
                    // Nothing to do until the next grid line or the last line.
                    const long long next_grid = ((long long)y / spacing_y + 1) * spacing_y;
                    // The loop's own increment adds the 1 taken off here. With height 10 and
                    // spacing 4, y = 1 becomes 3 and continues at 4, while y = 9 is reached from
                    // the grid line at 8 without a jump.
                    y = (int)std::min<long long>(next_grid, height - 1) - 1;
                    continue;
                }
                for (int x : cols)
                {
                    // Setting the flag again for each column makes the last line sample all of
                    // them, where other lines stop at their first hit.
                    if (last_line)
                        pending = true;
                    if (!pending)
                        continue;
                    const int result = sample(x, y);
                    if (result == 1)
                        pending = false;
                }
            }
            return gcps;
        }
    } // namespace projection
} // namespace corvane
