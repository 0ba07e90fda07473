/*
 * Draws a georeferenced image into another map projection by working backwards from the result:
 * each output pixel is turned into a ground position by the target, and that position into a
 * source pixel to sample. The main function checks the request, sets up the target, widens the
 * source to 16 bits and picks one of two routes. Either the source projection answers the second
 * step directly, or the source is first warped through ground control points into an
 * equirectangular crop that answers it instead. Both routes end in the same resampling loop.
 */
#include "projection/reprojector.h"

#include "core/exception.h"
#include "core/logger.h"
#include "image/meta.h"
#include "projection/projection.h"
#include "projection/raytrace/gcp_compute.h"
#include "projection/warp/smart_warp.h"

#include <atomic>
#include <algorithm>
#include <cmath>
#include <vector>

namespace corvane
{
    namespace projection
    {
        namespace
        {
            // Largest result (16-bit RGBA) a reprojection allocates: the warp's budget.
            constexpr unsigned long long MAX_OUTPUT_BYTES = 4000000000ULL;
            constexpr int MAX_WARP_GRID_WIDTH = 1 << 24;

            // The source at 16 bits on the full scale: its white stays white (8-bit 255 becomes
            // 65535, each step 257), as a 16-bit product of the same channel would show it.
            image::Image widenTo16(const image::Image &source)
            {
                if (source.depth() < 1 || source.depth() > 15)
                    return source.to16bits(); // its error for a depth no image has
                // A table with one entry per source value replaces a division per pixel. Adding
                // top / 2 rounds to nearest: with a top of 1023, the value 512 becomes 32800. At
                // no more than 15 bits the product with 65535 still fits in 32 unsigned bits,
                // which is why deeper images are turned away above.
                const uint32_t top = (uint32_t)source.maxval();
                std::vector<uint16_t> scale(top + 1);
                for (uint32_t v = 0; v <= top; v++)
                    scale[v] = (uint16_t)((v * 65535u + top / 2) / top);
                image::Image wide(16, source.width(), source.height(), source.channels());
                const size_t count = source.size();
                // The table has top + 1 entries, so the lookup relies on clamp to bring the value
                // into that range.
                for (size_t i = 0; i < count; i++)
                    wide.set(i, scale[(size_t)source.clamp(source.get(i))]);
                return wide;
            }

            // Resamples `source` (16 bits) into every result pixel whose target position maps
            // into it. `to_source` turns a position into source pixel coordinates.
            template <typename ToSource>
            void resample(image::Image &result, const Projection &target, const image::Image &source, ToSource to_source, float *progress)
            {
                const int width = (int)result.width(), height = (int)result.height();
                if (width == 0 || height == 0)
                    return;
                const int channels = source.channels();
                const double src_w = (double)source.width(), src_h = (double)source.height();
                // Shared by the worker threads, which finish rows out of order. Rows also differ
                // in cost, since pixels without a position are skipped early, so they are handed
                // out in small groups on demand.
                std::atomic<int> rows_done{0};
#pragma omp parallel for schedule(dynamic, 4)
                for (int y = 0; y < height; y++)
                {
                    for (int x = 0; x < width; x++)
                    {
                        geodetic::geodetic_coords_t position;
                        // Here and in to_source, true means failure. The pixel is then left as the
                        // new image had it, which is what keeps unmapped areas transparent.
                        if (target.inverse(x, y, position, nullptr, true))
                            continue;
                        double sx, sy;
                        if (to_source(position, sx, sy))
                            continue;
                        // The upper bounds are exclusive: in a source 100 pixels wide, 99.5 is
                        // sampled and 100 is not. NaN would pass all four comparisons, hence the
                        // separate finite test.
                        if (!std::isfinite(sx) || !std::isfinite(sy) || sx < 0 || sx >= src_w || sy < 0 || sy >= src_h)
                            continue;
                        const size_t i = (size_t)y * width + x;
                        // A four-channel source brings its own alpha, which is sampled like a
                        // colour. This branch therefore leaves before the line below that makes
                        // the pixel opaque.
                        if (channels == 4)
                        {
                            for (int c = 0; c < 4; c++)
                                result.set(c, i, source.get_pixel_bilinear(c, sx, sy));
                            continue;
                        }
                        if (channels == 3)
                            for (int c = 0; c < 3; c++)
                                result.set(c, i, source.get_pixel_bilinear(c, sx, sy));
                        else if (channels == 1)
                        {
                            const int v = source.get_pixel_bilinear(0, sx, sy);
                            result.set(0, i, v);
                            result.set(1, i, v);
                            result.set(2, i, v);
                        }
                        else if (channels == 2)
                        {
                            const int v = source.get_pixel_bilinear(0, sx, sy);
                            result.set(0, i, v);
                            result.set(1, i, v);
                        }
                        result.set(3, i, 65535);
                    }
                    const int done = ++rows_done;
                    // The caller's plain float is written by several threads, so the store goes
                    // through an atomic_ref. For 100 rows the values run from 0 to 0.99.
                    if (progress != nullptr)
                        std::atomic_ref<float>(*progress).store((float)(done - 1) / (float)height);
                }
            }
        } // namespace

        image::Image reproject(ReprojectionOperation &op, float *progress)
        {
            if (op.source_image == nullptr || op.source_image->size() == 0)
                throw TESSARY_ERROR("Can't reproject an empty image!");
            if (!image::has_metadata_proj_cfg(*op.source_image))
                throw TESSARY_ERROR("Can't reproject an image with no proj config!");
            const std::string size = std::to_string(op.output_width) + "x" + std::to_string(op.output_height);
            // Negative sizes have to be refused before the casts to unsigned below, which would
            // turn them into huge numbers.
            if (op.output_width < 0 || op.output_height < 0)
                throw TESSARY_ERROR("Reprojection target size " + size + " is invalid!");
            if ((unsigned long long)op.output_width * (unsigned long long)op.output_height * 8 > MAX_OUTPUT_BYTES)
                throw TESSARY_ERROR("Reprojection target of " + size + " pixels is too large!");

            // A target that cannot be set up would give a blank map that looks like a result.
            Projection target;
            std::string problem;
            try
            {
                target.from_json(op.target_projection);
                // The target is only asked for inverse and the source further down only for
                // forward, hence the opposite flags in the two init calls.
                if (!target.init(false, true))
                    problem = target.problem;
            }
            catch (const std::exception &e)
            {
                problem = reasonOf(e);
            }
            // Both ways of failing, an exception or a false return with a reason, meet here in one
            // error. The replace handler lets the description be printed even if it holds invalid
            // UTF-8, where dump would otherwise throw.
            if (!problem.empty())
                throw TESSARY_ERROR("Invalid target projection " + op.target_projection.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ": " + problem);

            // Must outlive the if block, because source may point to it until the end of the
            // function. The metadata is copied along since the projection is read from *source
            // later.
            image::Image converted;
            image::Image *source = op.source_image;
            if (source->depth() != 16)
            {
                converted = widenTo16(*source);
                image::set_metadata(converted, image::get_metadata(*source));
                source = &converted;
            }

            image::Image result(16, op.output_width, op.output_height, 4);

            Projection source_proj;
            try
            {
                // A description that cannot be read is not refused yet. The warp route reads it
                // again with the size added and outside any try, so an error that persists reaches
                // the caller there.
                source_proj.from_json(image::get_metadata_proj_cfg(*source));
            }
            catch (std::exception &)
            {
            }
            // A raytracer answers which ground position a pixel shows, while resample needs the
            // pixel for a position, so such a source has to go through the warp.
            bool warp_route = source_proj.inverse_kind == Projection::KIND_RAYTRACER;
            if (!warp_route)
            {
                // A description without a size cannot be set up here: the warp route, which
                // writes the size in, takes it.
                try
                {
                    warp_route = !source_proj.init(true, false);
                }
                catch (std::exception &)
                {
                    warp_route = true;
                }
            }

            if (!warp_route)
                resample(result, target, *source,
                         [&](const geodetic::geodetic_coords_t &pos, double &sx, double &sy) { return source_proj.forward(pos, sx, sy, true); },
                         progress);
            else if (!op.skip_gcp_warp)
            {
                nlohmann::json cfg = image::get_metadata_proj_cfg(*source);
                cfg["width"] = source->width();
                cfg["height"] = source->height();
                Projection gcp_proj;
                gcp_proj.from_json(cfg);
                std::vector<GCP> gcps = compute_gcps(gcp_proj);

                int grid_width;
                if (cfg.is_object() && cfg.contains("f_width"))
                {
                    const double requested = cfg["f_width"].get<double>();
                    // Written as a negated range so that NaN is refused too. The lower bound of 2
                    // leaves a height of at least 1 after halving, and the upper one keeps the
                    // cast to int in range.
                    if (!(requested >= 2 && requested <= MAX_WARP_GRID_WIDTH))
                        throw TESSARY_ERROR("Warp grid width " + cfg["f_width"].dump() + " is out of range!");
                    grid_width = (int)requested;
                }
                else
                    grid_width = 10 * std::max((int)std::min<size_t>(source->width(), MAX_WARP_GRID_WIDTH / 10), 512);
                const int grid_height = grid_width / 2;
                logger->trace("Warping size %dx%d", grid_width, grid_height);

                warp::WarpOperation warp_op;
                warp_op.input_image = source;
                warp_op.ground_control_points = gcps;
                warp_op.output_width = grid_width;
                warp_op.output_height = grid_height;
                warp_op.output_rgba = 1;
                warp_op.shift_lon = 0;
                warp_op.shift_lat = 0;
                // The warp reports to the same progress value first; resample then starts it again
                // from 0.
                warp::WarpResult warped = warp::performSmartWarp(warp_op, progress);

                ::proj::projection_t crop;
                crop.type = ::proj::ProjType_Equirectangular;
                crop.offset_x = warped.top_left.lon;
                crop.offset_y = warped.top_left.lat;
                // The scalars are degrees per pixel. A crop from 10 to 30 degrees of longitude
                // over 2000 columns gives 0.01, and one from 50 down to 40 degrees of latitude
                // over 1000 rows gives -0.01, negative because rows run southward.
                crop.scalar_x = (warped.bottom_right.lon - warped.top_left.lon) / (double)warped.output_image.width();
                crop.scalar_y = (warped.bottom_right.lat - warped.top_left.lat) / (double)warped.output_image.height();
                if (!::proj::projection_setup(&crop))
                {
                    resample(
                        result, target, warped.output_image,
                        [&](const geodetic::geodetic_coords_t &pos, double &sx, double &sy)
                        {
                            // The target's inverse hands out radians while the crop is laid out in
                            // degrees. The conversion works in place, so it needs a copy of the
                            // const position.
                            geodetic::geodetic_coords_t degrees = pos;
                            degrees.toDegs();
                            return ::proj::projection_perform_fwd(&crop, degrees.lon, degrees.lat, &sx, &sy);
                        },
                        progress);
                    ::proj::projection_free(&crop);
                }
            }

            // The result carries the target's description, so it can serve as the source of
            // another reprojection.
            nlohmann::json target_cfg;
            target.to_json(target_cfg);
            image::set_metadata_proj_cfg(result, target_cfg);
            return result;
        }

        image::Image reprojectImage(image::Image &image, nlohmann::json target, float *progress)
        {
            Projection projection;
            // Parsed here to learn the output size, then written back out as the operation's
            // target.
            projection.from_json(target);
            ReprojectionOperation op;
            op.source_image = &image;
            op.output_width = projection.width;
            op.output_height = projection.height;
            projection.to_json(op.target_projection);
            op.skip_gcp_warp = false;
            if (image::has_metadata_proj_cfg(image))
            {
                // With the size in its description, a standard projection can be set up directly
                // in reproject instead of falling back to the warp. An image without a description
                // is left alone and gets its error there.
                nlohmann::json cfg = image::get_metadata_proj_cfg(image);
                cfg["width"] = image.width();
                cfg["height"] = image.height();
                image::set_metadata_proj_cfg(image, cfg);
            }
            return reproject(op, progress);
        }
    } // namespace projection
} // namespace corvane
