#pragma once

// Corrections for cross-track scanning radiometers, in the image domain: Earth curvature
// (equal scan-angle steps resampled to equal ground distance) and the bow-tie repetition of
// multi-detector scans towards the swath edges.

#include "image/image.h"

#include <vector>

namespace corvane
{
    namespace image
    {
        namespace earth_curvature
        {
            // Resamples every row to round(swath / resolution) columns equally spaced on a
            // spherical Earth seen from `altitude` km. forward (one entry per source column)
            // receives the output column each source column lands in, unused ones taking the
            // entry to their left; reverse (one per output column) the source column it comes
            // from. Throws corvane_exception_t unless altitude, swath and resolution are
            // positive and finite; source positions are kept inside the source row.
            Image correct_earth_curvature(const Image &source, float altitude, float swath, float resolution,
                                          std::vector<float> *forward = nullptr, std::vector<float> *reverse = nullptr);

            // Reads "corr_swath", "corr_resol", "corr_altit" (and "corr_width", the width the
            // resolution holds for) from the image's "proj_cfg", corrects the image and records
            // the column mapping there as the "transform2" channel transform. Without that
            // geometry, the image comes back unchanged and `success` is false. The other metadata
            // is kept.
            Image perform_geometric_correction(Image image, bool &success, std::vector<float> *forward = nullptr,
                                               std::vector<float> *reverse = nullptr);
        } // namespace earth_curvature

        namespace bowtie
        {
            // Rebuilds each scan of `scan_height` rows, keeping at column l the middle
            // A = ((c - |l - c|) / c × alpha + beta) × scan_height rows (c = width / 2) stretched
            // over the scan. Rows after the last whole scan stay 0. table[l][m], when given, is
            // the source row of output row m. Throws corvane_exception_t when the source has
            // fewer than `channels` channels or the scan height is below 1; an image narrower
            // than 2 columns is copied unchanged.
            Image correctGenericBowTie(const Image &source, int channels, long scan_height, float alpha, float beta,
                                       std::vector<std::vector<int>> *table = nullptr);
        } // namespace bowtie
    } // namespace image
} // namespace corvane
