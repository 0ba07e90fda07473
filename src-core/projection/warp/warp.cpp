/*
 * Turns an operation (image, GCPs, grid size, shifts) into a drawn crop of the world grid.
 * update() validates the operation, fits the spline unless told not to, and chooses the crop;
 * warp() validates again, allocates the output and hands it to the device or to warpOnCPU. Drawing
 * runs backwards, from output pixel to position to source pixel, so the spline is fitted from
 * geodetic to pixel coordinates. The shifts used for the fit must still be in the operation when
 * drawing, because positions are moved into that frame before the spline is evaluated.
 */
#include "projection/warp/warp.h"

#include "core/exception.h"
#include "core/logger.h"
#include "core/opencl.h"
#include "projection/tps_helpers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <omp.h>

namespace corvane
{
    namespace warp
    {
        namespace
        {
            // Largest whole-world grid side: 2.4 m per pixel at the equator, and every crop
            // bound (up to 1.5 grid widths for longitudes a turn out) still fits an int.
            constexpr int MAX_GRID_SIDE = 1 << 24;
            // Largest output one warp may allocate (the smart warp's budget).
            constexpr unsigned long long MAX_OUTPUT_BYTES = 4000000000ULL;

            bool finite_gcp(const projection::GCP &g)
            {
                return std::isfinite(g.x) && std::isfinite(g.y) && std::isfinite(g.lon) && std::isfinite(g.lat);
            }
        } // namespace

        // The verb in what completes the messages, as in "Can't warp an empty image!". The GCP
        // test also throws for an empty list, since none_of is true there; one finite GCP is
        // enough to pass.
        void checkWarpOperation(const WarpOperation &op, const char *what)
        {
            if (op.input_image == nullptr || op.input_image->size() == 0)
                throw TESSARY_ERROR(std::string("Can't ") + what + " an empty image!");
            if (op.output_width < 1 || op.output_height < 1 || op.output_width > MAX_GRID_SIDE || op.output_height > MAX_GRID_SIDE)
                throw TESSARY_ERROR(std::string("Can't ") + what + " onto a grid of " + std::to_string(op.output_width) + "x" +
                                    std::to_string(op.output_height) + " pixels!");
            if (std::none_of(op.ground_control_points.begin(), op.ground_control_points.end(), finite_gcp))
                throw TESSARY_ERROR(std::string("Can't ") + what + " without ground control points!");
        }

        // Latitudes 0.3 to 44.2 and longitudes -44.6 to 89.1 round outwards to 0, 45, -45 and 90.
        // On a 3600 x 1800 grid that gives y 450 to 900, counted down from the north pole, and x
        // 1350 to 2700, counted from 180 W.
        WarpCropSettings choseCropArea(WarpOperation &op)
        {
            double lat_min = 0, lat_max = 0, lon_min = 0, lon_max = 0;
            // The extent is seeded from the first finite GCP; starting from the zeros above would
            // pull the point (0, 0) into every crop.
            bool first = true;
            for (const auto &g : op.ground_control_points)
            {
                if (!finite_gcp(g))
                    continue;
                if (first)
                {
                    lat_min = lat_max = g.lat;
                    lon_min = lon_max = g.lon;
                    first = false;
                }
                lat_min = std::min(lat_min, g.lat);
                lat_max = std::max(lat_max, g.lat);
                lon_min = std::min(lon_min, g.lon);
                lon_max = std::max(lon_max, g.lon);
            }
            // Positions beyond the poles or more than a turn out are no places; they must not
            // push the bounds past what an int holds.
            auto clampd = [](double v, double lo, double hi) { return std::min(std::max(v, lo), hi); };
            const float flat_min = (float)clampd(std::floor(lat_min), -90, 90), flat_max = (float)clampd(std::ceil(lat_max), -90, 90);
            const float flon_min = (float)clampd(std::floor(lon_min), -540, 540), flon_max = (float)clampd(std::ceil(lon_max), -540, 540);

            float top = (flat_max + 90) / 180, bottom = (flat_min + 90) / 180;
            // A swath over a pole can cover ground at higher latitudes than its highest GCP, so
            // the crop is carried to the grid's edge: y_min becomes 0 for 90, and y_max becomes
            // output_height for -90.
            if (op.shift_lat == 90)
                top = 1;
            if (op.shift_lat == -90)
                bottom = 0;
            const float W = (float)op.output_width, H = (float)op.output_height;
            const int half_w = op.output_width / 2;

            WarpCropSettings crop;
            crop.y_min = (int)(H - H * top);
            crop.y_max = (int)(H - H * bottom);
            crop.x_min = (int)((float)half_w + W * (flon_min / 360));
            crop.x_max = (int)((float)half_w + W * (flon_max / 360));
            // The integer bounds were truncated, so the edges are derived from them and not from
            // the rounded degrees. On a grid 100 wide, longitude 10 falls at 52.8, is cut to 52,
            // and the edge becomes 7.2.
            crop.lat_min = (float)((double)(op.output_height - crop.y_max) / op.output_height * 180 - 90);
            crop.lat_max = (float)((double)(op.output_height - crop.y_min) / op.output_height * 180 - 90);
            crop.lon_min = (float)((double)crop.x_min / op.output_width * 360 - 180);
            crop.lon_max = (float)((double)crop.x_max / op.output_width * 360 - 180);
            return crop;
        }

        std::shared_ptr<projection::VizGeorefSpline2D> initTPSTransform(std::vector<projection::GCP> gcps, int shift_lon, int shift_lat)
        {
            return projection::fit_gcp_spline(gcps, shift_lon, shift_lat, true);
        }

        std::shared_ptr<projection::VizGeorefSpline2D> initTPSTransform(WarpOperation &op)
        {
            return initTPSTransform(op.ground_control_points, op.shift_lon, op.shift_lat);
        }

        // Has to run after op is filled and before warp(), which reads crop_set and tps. With
        // skip_tps the caller's spline must have been fitted with the same shift_lon and shift_lat
        // that op holds.
        void ImageWarper::update(bool skip_tps)
        {
            checkWarpOperation(op, "warp");
            if (!skip_tps)
                tps = initTPSTransform(op);
            crop_set = choseCropArea(op);
        }

        WarpResult ImageWarper::warp(bool double_precision)
        {
            checkWarpOperation(op, "warp");
            if (!tps)
                throw TESSARY_ERROR("Can't warp without a fitted spline!");
            const int channels = op.output_rgba ? 4 : op.input_image->channels();
            const long long width = (long long)crop_set.x_max - crop_set.x_min, height = (long long)crop_set.y_max - crop_set.y_min;
            // The sign is tested first because a negative size cast to unsigned would turn into a
            // huge one. A crop of zero width or height passes and gives an empty output.
            if (width < 0 || height < 0 || (unsigned long long)(width * height) * channels * 2 > MAX_OUTPUT_BYTES)
                throw TESSARY_ERROR("A warp output of " + std::to_string(width) + "x" + std::to_string(height) + " pixels is too large!");

            WarpResult result;
            result.output_image = image::Image(16, width, height, channels);
            result.top_left = {0, 0, crop_set.lon_min, crop_set.lat_max};
            result.top_right = {(double)width - 1, 0, crop_set.lon_max, crop_set.lat_max};
            result.bottom_right = {(double)width - 1, (double)height - 1, crop_set.lon_max, crop_set.lat_min};
            result.bottom_left = {0, (double)height - 1, crop_set.lon_min, crop_set.lat_min};

            // The device kernels evaluate a solved thin-plate surface over 16-bit samples; a
            // spline of fewer or collinear points, or 8-bit samples, are the CPU's.
            projection::VizGeorefSpline2D::SurfaceTerms terms;
            const bool device_can_draw = tps->get_surface_terms(terms) && op.input_image->depth() == 16;
            if (opencl::useCL() && device_can_draw)
            {
                logger->debug("Using GPU! Double precision requested %d", (int)double_precision);
                // A std::runtime_error from the device path is logged and control falls through to
                // the CPU below; exceptions of other types leave warp().
                try
                {
                    if (double_precision)
                        warpOnGPU_fp64(result);
                    else
                        warpOnGPU_fp32(result);
                    return result;
                }
                catch (std::runtime_error &e)
                {
                    logger->error("Error warping on GPU : %s", e.what());
                }
            }
            logger->debug("Using CPU!");
            warpOnCPU(result);
            return result;
        }

        void ImageWarper::warpOnCPU(WarpResult &result)
        {
            const auto start = std::chrono::steady_clock::now();
            image::Image &out = result.output_image;
            const image::Image &src = *op.input_image;
            const size_t width = out.width(), height = out.height();
            const long long pixels = (long long)width * (long long)height;
            const int src_channels = src.channels(), out_channels = out.channels();
            const double src_width = (double)src.width(), src_height = (double)src.height();
            const int full_scale = out.depth() > 8 ? 65535 : 255;
            const projection::VizGeorefSpline2D &spline = *tps;

#pragma omp parallel for schedule(static)
            // Each iteration writes its own output pixel and the spline is only read, so the
            // threads need no locking. With a width of 100, index 250 is column 50 of row 2. An
            // empty output runs no iteration, so the division by width is not reached.
            for (long long i = 0; i < pixels; i++)
            {
                const size_t c = (size_t)(i % (long long)width), r = (size_t)(i / (long long)width);
                double lat = 90.0 - (double)(crop_set.y_min + (long long)r) / (double)op.output_height * 180.0;
                double lon = (double)((long long)c + crop_set.x_min) / (double)op.output_width * 360.0 - 180.0;
                // Moves the position into the frame the spline was fitted in. With shift_lon -170,
                // longitude 175 becomes 5 and -175 becomes -345, then 15 after the wrap, so
                // neighbours across the antimeridian stay 10 degrees apart.
                shift_latlon_by_lat(&lat, &lon, op.shift_lat);
                lon = lon_shift(lon, op.shift_lon);
                double xy[2];
                spline.get_point(lon, lat, xy);
                const double sx = xy[0], sy = xy[1];
                // NaN fails every range comparison and would slip past them, hence the explicit
                // finite tests. Skipped pixels keep their zeros, including the zero alpha by which
                // performSmartWarp recognises undrawn ones.
                if (!std::isfinite(sx) || !std::isfinite(sy) || sx < 0 || sy < 0 || sx >= src_width || sy >= src_height)
                    continue;
                if (out_channels == 4 && op.output_rgba)
                {
                    if (src_channels == 1)
                    {
                        const int v = src.get_pixel_bilinear(0, sx, sy);
                        out.set(0, (size_t)i, v);
                        out.set(1, (size_t)i, v);
                        out.set(2, (size_t)i, v);
                    }
                    else if (src_channels == 3 || src_channels == 4)
                        for (int k = 0; k < 3; k++)
                            out.set(k, (size_t)i, src.get_pixel_bilinear(k, sx, sy));
                    // A source with its own alpha has it interpolated like a colour; other sources
                    // count as fully opaque wherever they are hit.
                    out.set(3, (size_t)i, src_channels == 4 ? src.get_pixel_bilinear(3, sx, sy) : full_scale);
                }
                else
                    for (int k = 0; k < out_channels; k++)
                        out.set(k, (size_t)i, src.get_pixel_bilinear(k, sx, sy));
            }
            // performSmartWarp compares this exact string to word its log line.
            result.backend = "cpu";
            logger->debug("CPU Processing Time %f", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    } // namespace warp
} // namespace corvane
