#pragma once

#include "projection/gcp.h"
#include "projection/projection.h"

#include <vector>

namespace corvane
{
    namespace projection
    {
        // Samples the projection's pixel-to-ground mapping on a grid of ground control points:
        // every "gcp_spacing_y"-th line and the last line, at the columns "forced_gcps_x",
        // 0, "gcp_spacing_x", 2 * "gcp_spacing_x" ... and width - 1 (or, for
        // "manual_single_line_old", the columns of its "points"). When the last column of a
        // grid line has no position, the lines below are tried until one column maps. Pixels
        // without a position are left out; a projection that maps nothing gives an empty list.
        // Throws for a missing size or spacing, a spacing below 1, a grid too large to hold,
        // or a description that cannot be set up.
        std::vector<GCP> compute_gcps(Projection projection);
    } // namespace projection
} // namespace corvane
