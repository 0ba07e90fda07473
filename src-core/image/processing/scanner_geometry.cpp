/*
 * Resamples an image into a new one, along rows for Earth curvature and down columns for the
 * bow-tie. perform_geometric_correction reads the geometry from the metadata, has
 * correct_earth_curvature stretch the rows, then uses the reverse column map it gets back to write
 * a new transform into the result's metadata. correctGenericBowTie stands apart from these two: it
 * treats whole scans and picks source rows without blending them. Each correction works out source
 * positions first and then applies the same positions to every channel it processes.
 */
#include "image/processing/scanner_geometry.h"

#include "core/exception.h"
#include "core/logger.h"
#include "image/channel_transform.h"
#include "image/meta.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace corvane
{
    namespace image
    {
        namespace earth_curvature
        {
            namespace
            {
                constexpr float EARTH_RADIUS = 6371.0f; // km
            }

            Image correct_earth_curvature(const Image &source, float altitude, float swath, float resolution,
                                          std::vector<float> *forward, std::vector<float> *reverse)
            {
                // The negated comparisons also reject NaN, which a plain "<= 0" would let through.
                // The limit on the ratio keeps the column count well inside an int.
                if (!(altitude > 0) || !(swath > 0) || !(resolution > 0) || !std::isfinite(altitude) || !std::isfinite(swath) ||
                    !std::isfinite(resolution) || swath / resolution > 1e7f)
                    throw TESSARY_ERROR("Invalid scanner geometry: altitude, swath and resolution must be positive");

                const float orbit_radius = altitude + EARTH_RADIUS;
                const int out_width = (int)std::round(swath / resolution);
                // Angle at the Earth's centre, arc over radius in radians: 2800 km gives about
                // 0.44.
                const float swath_angle = swath / EARTH_RADIUS;
                // The divisor is negative because the satellite is above the surface, so this
                // angle is negative too. view below has the same sign flip, and dividing one by
                // the other cancels it. A swath of 2800 km seen from 820 km gives about -55
                // degrees.
                const float edge_angle = std::atan(EARTH_RADIUS * std::sin(swath_angle / 2) /
                                                   (EARTH_RADIUS * std::cos(swath_angle / 2) - orbit_radius));
                const int src_width = (int)source.width(), height = (int)source.height();

                // Source position of each output column. Geometry where the swath's edge is not
                // seen from the satellite would land outside the row: keep it inside.
                std::vector<float> position(out_width);
                for (int j = 0; j < out_width; j++)
                {
                    // Runs from minus half the swath angle at column 0 to one step short of plus
                    // half.
                    const float theta = ((float)j / (float)out_width - 0.5f) * swath_angle;
                    const float view = std::atan(EARTH_RADIUS * std::sin(theta) / (EARTH_RADIUS * std::cos(theta) - orbit_radius));
                    // The ratio goes from -1 at the left edge through 0 at nadir, so a 2048-column
                    // source gives position 0 for the first output column and 1024 for the middle
                    // one.
                    float s = (view / edge_angle + 1) * 0.5f * (float)src_width;
                    if (!std::isfinite(s) || s < 0)
                        s = 0;
                    position[j] = std::min(s, (float)std::max(src_width - 1, 0));
                }

                Image out(source.depth(), out_width, source.height(), source.channels());
                // The -1 marks a source column that no output column has landed in; the loop
                // before the final return looks for it.
                if (forward != nullptr)
                    forward->resize(src_width, -1);
                if (reverse != nullptr)
                    reverse->resize(out_width, -1);
                // Must come before the loops below, which would index column 0 and column -1 of an
                // empty row.
                if (src_width == 0)
                    return out;

                for (int k = 0; k < out_width; k++)
                {
                    // k ascends, so when several output columns share a source column the
                    // rightmost one stays in forward. The reverse map holds whole columns, without
                    // the fraction used for blending.
                    const int i0 = (int)position[k];
                    if (forward != nullptr)
                        (*forward)[i0] = (float)k;
                    if (reverse != nullptr)
                        (*reverse)[k] = (float)i0;
                }
                for (int c = 0; c < source.channels(); c++)
                {
#pragma omp parallel for schedule(static)
                    for (int y = 0; y < height; y++)
                        for (int k = 0; k < out_width; k++)
                        {
                            // Linear blend of two neighbours: position 10.25 takes 0.75 of column
                            // 10 and 0.25 of column 11, so samples 100 and 200 give 125. The
                            // result is truncated. At the last column both neighbours are the same
                            // one.
                            const float x = position[k];
                            const float f = std::fmod(x, 1.0f);
                            const int i0 = (int)x;
                            const int i1 = std::min((int)(x + 1), src_width - 1);
                            const float a = (float)source.get(c, i0, y), b = (float)source.get(c, i1, y);
                            out.set(c, k, y, (int)(a * (1 - f) + b * f));
                        }
                }
                if (forward != nullptr)
                {
                    // Fills the gaps left when the output has fewer columns than the source: 0,
                    // -1, 1, -1 becomes 0, 0, 1, 1. Gaps before the first hit get 0.
                    float last = 0;
                    for (float &v : *forward)
                        if (v == -1)
                            v = last;
                        else
                            last = v;
                }
                return out;
            }

            Image perform_geometric_correction(Image image, bool &success, std::vector<float> *forward, std::vector<float> *reverse)
            {
                // Set first, so it is also false when reading the configuration or the correction
                // throws.
                success = false;
                if (image.width() == 0 || !has_metadata_proj_cfg(image))
                    return image;
                nlohmann::json cfg = get_metadata_proj_cfg(image);
                if (!cfg.is_object() || !cfg.contains("corr_swath") || !cfg.contains("corr_resol") || !cfg.contains("corr_altit"))
                    return image;

                const float swath = cfg["corr_swath"].get<float>();
                float resolution = cfg["corr_resol"].get<float>();
                const float altitude = cfg["corr_altit"].get<float>();
                // The swath is fixed, so a different image width means a different pixel size: a
                // resolution of 1 km stated for 2048 columns becomes 0.5 km for an image of 4096.
                if (cfg.contains("corr_width"))
                {
                    const int corr_width = cfg["corr_width"].get<int>();
                    if (corr_width != (int)image.width())
                    {
                        logger->debug("Image width mistmatch %d %d => RES %f/%f", corr_width, (int)image.width(), resolution, swath);
                        resolution = resolution * (float)corr_width / (float)image.width();
                    }
                }

                // The transform below needs the reverse map even when the caller did not ask for
                // it.
                std::vector<float> own_reverse;
                if (reverse == nullptr)
                    reverse = &own_reverse;
                Image corrected = correct_earth_curvature(image, altitude, swath, resolution, forward, reverse);

                std::vector<std::pair<double, double>> points;
                points.reserve(reverse->size());
                for (size_t j = 0; j < reverse->size(); j++)
                    points.emplace_back((double)j, (double)(*reverse)[j]);
                double bx = 0, by = 0;
                // Only bx and by survive from an earlier transform2; the rest of it is replaced.
                if (cfg.contains("transform2"))
                {
                    bx = cfg["transform2"]["bx"].get<double>();
                    by = cfg["transform2"]["by"].get<double>();
                }
                ChannelTransform transform;
                transform.init_affine_interpx(1, 1, bx, by, points);
                cfg["transform2"] = transform;

                // The calibration and anything else the image carried still hold for it.
                corrected.copy_meta(image);
                // Comes after copy_meta so that the updated configuration is the one that remains.
                set_metadata_proj_cfg(corrected, cfg);
                success = true;
                return corrected;
            }
        } // namespace earth_curvature

        namespace bowtie
        {
            Image correctGenericBowTie(const Image &source, int channels, long scan_height, float alpha, float beta,
                                       std::vector<std::vector<int>> *table)
            {
                if (channels < 0 || channels > source.channels())
                    throw TESSARY_ERROR("Bow-tie correction asks for more channels than the image has");
                if (scan_height < 1)
                    throw TESSARY_ERROR("Bow-tie correction needs a scan height of at least 1");

                const int width = (int)source.width(), height = (int)source.height();
                Image out(source.depth(), width, height, channels);
                // One column would make half 0 and the division below undefined. The table is left
                // untouched on this path.
                if (width < 2)
                {
                    for (int c = 0; c < channels; c++)
                        imemcpy(out, (size_t)c * width * height, source, (size_t)c * width * height, (size_t)width * height);
                    return out;
                }
                if (table != nullptr)
                {
                    table->resize(width);
                    for (auto &column : *table)
                        column.resize(scan_height);
                }

                const long scans = height / scan_height;
                const int half = width / 2;
                std::vector<long> rows_kept(width), first_kept(width);
                for (int l = 0; l < width; l++)
                {
                    // With alpha and beta 0.5 and scans of 10 rows, the centre column keeps 10
                    // rows, the first column 5, and one halfway between them 7 (7.5 truncated).
                    long kept = (long)(((float)(half - std::abs(l - half)) / (float)half * alpha + beta) * (float)scan_height);
                    // Without the limit, alpha + beta above 1 would make first_kept negative and
                    // read rows of the neighbouring scan.
                    kept = std::clamp(kept, 0L, scan_height);
                    rows_kept[l] = kept;
                    first_kept[l] = (scan_height - kept) / 2;
                }

                std::vector<long> source_row(scan_height);
                for (int l = 0; l < width; l++)
                {
                    for (long m = 0; m < scan_height; m++)
                    {
                        // Keeping 5 rows of 10 starts at row 2, so the output rows take source
                        // rows 2, 2, 3, 3 and so on up to 6.
                        source_row[m] = first_kept[l] + (long)((float)m / (float)scan_height * (float)rows_kept[l]);
                        // Float rounding can lift the product to rows_kept itself, one row past
                        // the scan when all rows are kept.
                        source_row[m] = std::min(source_row[m], scan_height - 1);
                        if (table != nullptr)
                            (*table)[l][m] = (int)source_row[m];
                    }
                    for (int c = 0; c < channels; c++)
                        for (long s = 0; s < scans; s++)
                            for (long m = 0; m < scan_height; m++)
                                out.set(c, l, s * scan_height + m, source.get(c, l, s * scan_height + source_row[m]));
                }
                return out;
            }
        } // namespace bowtie
    } // namespace image
} // namespace corvane
