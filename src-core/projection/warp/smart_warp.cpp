/*
 * Warps a georeferenced image in pieces and pastes them into one crop of the world grid.
 * performSmartWarp drops unusable GCPs, settles the grid size, gets a band count and has the image
 * divided into segments holding their rows, rebased GCPs and frame shifts. A parallel loop then
 * fits the splines, and a serial loop warps the pieces with ImageWarper and copies the drawn
 * pixels. The grid must have its final size before a piece is warped, because pieces and output
 * share its scale. The median row spacing found with the band count also decides where bands are
 * cut.
 */
#include "projection/warp/smart_warp.h"

#include "common/geodetic/geodetic.h"
#include "core/exception.h"
#include "core/logger.h"
#include "projection/equirectangular_projection.h"
#include "projection/tps_helpers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <omp.h>

namespace corvane
{
    namespace warp
    {
        namespace
        {
            constexpr unsigned long MEMORY_BUDGET = 4000000000UL;
            constexpr double SEGMENT_GROUND_KM = 3000;
            constexpr double GCP_DISTANCE_FILTER_KM = 6000;
            // Multiple of the median row spacing beyond which two successive row starts count as a
            // jump: at a median of 100 km, 900 km cuts the band and 700 km does not.
            constexpr double CUT_FACTOR = 8;

            double distance_km(const projection::GCP &a, const projection::GCP &b)
            {
                return geodetic::vincentys_inverse(geodetic::geodetic_coords_t(a.lat, a.lon, 0), geodetic::geodetic_coords_t(b.lat, b.lon, 0), 1e-13)
                    .distance;
            }

            // The first GCP of every row after the first, in row order.
            std::vector<projection::GCP> row_starts(std::vector<projection::GCP> gcps, double image_width)
            {
                // The key sorts row by row, then by x, as long as x stays below image_width. The
                // loop below needs this order, as it recognises a new row by comparing y with the
                // previous point.
                std::sort(gcps.begin(), gcps.end(),
                          [&](const projection::GCP &a, const projection::GCP &b) { return a.y * image_width + a.x < b.y * image_width + b.x; });
                std::vector<projection::GCP> starts;
                // Rows 0, 0, 50, 50, 100 yield the points opening rows 50 and 100. The number of
                // starts therefore equals the number of gaps between rows, which the track length
                // estimate relies on.
                for (size_t i = 1; i < gcps.size(); i++)
                    if (gcps[i - 1].y != gcps[i].y)
                        starts.push_back(gcps[i]);
                return starts;
            }

            // Builds one segment from a row range. The range is widened first so that the GCPs
            // gathered next include neighbouring rows; the frame comes last because it depends on
            // the points that pass the distance filter.
            SegmentConfig make_segment(WarpOperation &op, int y_start, int y_end, bool extend_up, bool extend_down)
            {
                SegmentConfig segment;
                segment.y_start = y_start;
                segment.y_end = y_end;
                updateGCPOverlap(op, segment, extend_up, extend_down);
                // y is rebased because the warper later receives a crop of the image that begins
                // at y_start: with y_start 300, a point at y 350 becomes 50.
                std::vector<projection::GCP> inside;
                for (const auto &g : op.ground_control_points)
                    if (g.y >= segment.y_start && g.y < segment.y_end)
                        inside.push_back({g.x, g.y - segment.y_start, g.lon, g.lat});
                segment.gcps = filter_gcps_position(inside, GCP_DISTANCE_FILTER_KM);
                double shift_lon, shift_lat;
                projection::gcp_frame(segment.gcps, shift_lon, shift_lat);
                // Truncating to whole degrees moves the frame by less than a degree. The mapping
                // stays consistent because the fit and the warp both read these same integers.
                segment.shift_lon = (int)shift_lon;
                segment.shift_lat = (int)shift_lat;
                return segment;
            }
        } // namespace

        // Shrinks both grid sides by a tenth per pass, which leaves about 81 % of the bytes. A
        // 30000 x 20000 crop with 4 channels needs 4.8e9 bytes; one pass gives about 27000 x 18000
        // and 3.9e9. The crop is in grid pixels, so it is chosen anew each time.
        void ensureMemoryLimit(WarpCropSettings &crop, WarpOperation &op, int channels, unsigned long max_bytes)
        {
            auto bytes = [&]()
            { return (unsigned long long)std::llabs((long long)crop.x_min - crop.x_max) * (unsigned long long)(channels * 2) *
                     (unsigned long long)std::llabs((long long)crop.y_min - crop.y_max); };
            while (bytes() > max_bytes)
            {
                op.output_width = (int)(op.output_width * 0.9);
                op.output_height = (int)(op.output_height * 0.9);
                crop = choseCropArea(op);
            }
        }

        // Measures from the mean position of the whole list, outliers included. A distance that is
        // not a number compares false, so its point is dropped. Input order is kept, and the
        // result can be empty.
        std::vector<projection::GCP> filter_gcps_position(std::vector<projection::GCP> gcps, double max_distance_km)
        {
            double lon, lat;
            computeGCPCenter(gcps, lon, lat);
            const projection::GCP center{0, 0, lon, lat};
            std::vector<projection::GCP> kept;
            for (const auto &g : gcps)
                if (distance_km(center, g) < max_distance_km)
                    kept.push_back(g);
            return kept;
        }

        // Estimates the ground track as the median row spacing times the number of gaps, then
        // divides by 3000 km and rounds down, with a minimum of one. 95 gaps of 100 km make 9500
        // km and 3 bands. Fewer than two row starts leave median_km at 0 and give one band.
        int calculateSegmentNumberToSplitInto(WarpOperation &op, double &median_km)
        {
            const std::vector<projection::GCP> starts = row_starts(op.ground_control_points, (double)op.input_image->width());
            median_km = 0;
            if (starts.size() >= 2)
            {
                std::vector<double> distances;
                for (size_t i = 1; i < starts.size(); i++)
                    distances.push_back(distance_km(starts[i - 1], starts[i]));
                std::sort(distances.begin(), distances.end());
                // A median is hardly moved by a single large jump, so it can serve as the
                // yardstick for finding such jumps. Of 4 distances this picks index 2, the upper
                // middle one.
                median_km = distances[(size_t)(distances.size() * 0.5)];
            }
            const double total = median_km * (double)starts.size();
            const double count = total / SEGMENT_GROUND_KM;
            // Not a number or beyond an int (a damaged distance) gives one band.
            int segments = std::isfinite(count) && count < 1e6 ? (int)count : 1;
            if (segments < 1)
                segments = 1;
            logger->trace("We will split into %d segments. Median distance is %f km and total (avg) distance is %f km", segments, median_km, total);
            return segments;
        }

        // Widens a segment so that splines on either side of a border share GCPs. Each pass moves
        // a border just past the nearest GCP row outside it: from y_start 100 with rows at 90 and
        // 80, the first pass gives 89 and the second 79. A side with no GCP beyond it stays put.
        void updateGCPOverlap(WarpOperation &op, SegmentConfig &segment, bool extend_up, bool extend_down)
        {
            for (int pass = 0; pass < 2; pass++)
            {
                long long above = LLONG_MAX, below = LLONG_MAX;
                for (const auto &g : op.ground_control_points)
                {
                    const long long up = (long long)(segment.y_start - g.y), down = (long long)(g.y - segment.y_end);
                    if (up > 0)
                        above = std::min(above, up);
                    if (down > 0)
                        below = std::min(below, down);
                }
                if (extend_up && above != LLONG_MAX)
                    segment.y_start = (int)std::max<long long>(segment.y_start - (above + 1), INT_MIN);
                // y_end is exclusive, so the extra 1 brings the found row inside: 200 with a row
                // at 210 becomes 211.
                if (extend_down && below != LLONG_MAX)
                    segment.y_end = (int)std::min<long long>(segment.y_end + below + 1, INT_MAX);
            }
            segment.y_start = std::max(segment.y_start, 0);
            segment.y_end = std::min<long long>(segment.y_end, (long long)op.input_image->height());
        }

        std::vector<SegmentConfig> prepareSegmentsAndSplitCuts(double segments, WarpOperation &op, double median_km)
        {
            std::vector<SegmentConfig> list;
            const double H = (double)op.input_image->height();
            for (int k = 0; k < segments; k++)
            {
                // A band's end uses the same expression as the next band's start, so they meet
                // without a gap: 3 bands over 1000 rows are 0-333, 333-666 and 666-1000.
                const int y0 = (int)(k / segments * H), y1 = (int)((k + 1) / segments * H);
                std::vector<projection::GCP> band;
                for (const auto &g : op.ground_control_points)
                    if (g.y >= y0 && g.y < y1)
                        band.push_back(g);
                const std::vector<projection::GCP> starts =
                    row_starts(filter_gcps_position(band, GCP_DISTANCE_FILTER_KM), (double)op.input_image->width());

                std::vector<int> cuts;
                if (starts.size() >= 2)
                    for (size_t i = 1; i < starts.size(); i++)
                        if (distance_km(starts[i - 1], starts[i]) > CUT_FACTOR * median_km)
                            cuts.push_back((int)starts[i].y);
                if (cuts.empty())
                {
                    list.push_back(make_segment(op, y0, y1, true, true));
                    continue;
                }
                // Segments are widened at the band's outer borders but not across a cut, where
                // points beyond the jump would distort the spline. Cuts at 300 and 700 in a band
                // 0-1000 give 0-300, 300-700 and 700-1000 before widening.
                list.push_back(make_segment(op, y0, cuts.front(), true, false));
                for (size_t c = 1; c < cuts.size(); c++)
                    list.push_back(make_segment(op, cuts[c - 1], cuts[c], false, false));
                list.push_back(make_segment(op, cuts.back(), y1, false, true));
            }
            return list;
        }

        WarpResult performSmartWarp(WarpOperation op, float *progress)
        {
            checkWarpOperation(op, "warp");
            // GCPs that are not numbers would poison every distance and centre below.
            std::vector<projection::GCP> usable;
            for (const auto &g : op.ground_control_points)
                if (std::isfinite(g.x) && std::isfinite(g.y) && std::isfinite(g.lon) && std::isfinite(g.lat))
                    usable.push_back(g);
            if (usable.size() != op.ground_control_points.size())
                logger->warn("Skipping %d ground control points that are not numbers", (int)(op.ground_control_points.size() - usable.size()));
            op.ground_control_points = std::move(usable);

            WarpCropSettings crop = choseCropArea(op);
            const int channels = op.output_rgba ? 4 : op.input_image->channels();
            ensureMemoryLimit(crop, op, channels, MEMORY_BUDGET);
            if (op.output_width < 1 || op.output_height < 1)
                throw TESSARY_ERROR("Can't warp onto a grid shrunk to nothing!");
            logger->trace("Smart Warp using %d %d, full size %d %d", crop.x_max - crop.x_min, crop.y_max - crop.y_min, op.output_width,
                          op.output_height);

            WarpResult result;
            const int width = std::max(0, crop.x_max - crop.x_min), height = std::max(0, crop.y_max - crop.y_min);
            result.output_image = image::Image(16, width, height, channels);
            result.top_left = {0, 0, crop.lon_min, crop.lat_max};
            result.top_right = {(double)width - 1, 0, crop.lon_max, crop.lat_max};
            result.bottom_right = {(double)width - 1, (double)height - 1, crop.lon_max, crop.lat_min};
            result.bottom_left = {0, (double)height - 1, crop.lon_min, crop.lat_min};

            projection::EquirectangularProjection grid;
            grid.init(width, height, crop.lon_min, crop.lat_max, crop.lon_max, crop.lat_min);

            double median_km = 0;
            const int segment_count = calculateSegmentNumberToSplitInto(op, median_km);
            std::vector<SegmentConfig> segments = prepareSegmentsAndSplitCuts(segment_count, op, median_km);

            // Parallel regions nested inside a fit then run on one thread, leaving the threads to
            // the segment loop. The setting outlives this function, so the old value is put back
            // afterwards.
            const int saved_levels = omp_get_max_active_levels();
            omp_set_max_active_levels(1);
#pragma omp parallel for schedule(dynamic, 1)
            for (int s = 0; s < (int)segments.size(); s++)
            {
                // An exception must not escape an OpenMP iteration. The null spline left by the
                // handler makes the drawing loop pass over this segment while the others are still
                // drawn.
                try
                {
                    segments[s].tps = initTPSTransform(segments[s].gcps, segments[s].shift_lon, segments[s].shift_lat);
                }
                catch (std::exception &e)
                {
                    logger->error("Error solving TPS for segment %d : %s", s, e.what());
                    segments[s].tps.reset();
                }
            }
            omp_set_max_active_levels(saved_levels);

            image::Image &out = result.output_image;
            int done = 0;
            std::string backend;
            for (auto &segment : segments)
            {
                // Without GCPs update() would throw, and nothing in this loop catches it, so one
                // empty segment would cost the whole output.
                if (!segment.tps || segment.gcps.empty() || segment.y_end <= segment.y_start)
                    continue;
                image::Image part = op.input_image->crop_to(0, segment.y_start, (int)op.input_image->width(), segment.y_end);
                ImageWarper warper;
                warper.op.input_image = &part;
                warper.op.ground_control_points = segment.gcps;
                warper.op.output_width = op.output_width;
                warper.op.output_height = op.output_height;
                warper.op.output_rgba = op.output_rgba;
                warper.op.shift_lon = segment.shift_lon;
                warper.op.shift_lat = segment.shift_lat;
                warper.tps = segment.tps;
                // Keeps the spline fitted above and chooses the piece's crop from op, so it has to
                // follow the assignments.
                warper.update(true);
                WarpResult piece = warper.warp(false);
                backend = piece.backend;

                int x0, y0;
                grid.forward((float)piece.top_left.lon, (float)piece.top_left.lat, x0, y0, true);
                const image::Image &src = piece.output_image;
                if (src.channels() == 4 && out.channels() == 4)
                {
                    // Counts the piece's columns left of the output's right edge: x0 900, a width
                    // of 200 and an output of 1000 give 100. A negative count means no loop at
                    // all.
                    const long long cols = std::min<long long>((long long)x0 + src.width(), out.width()) - x0;
                    const long long rows = std::min<long long>((long long)y0 + src.height(), out.height()) - y0;
#pragma omp parallel for schedule(static)
                    for (long long c = 0; c < cols; c++)
                    {
                        if (x0 + c < 0)
                            continue;
                        for (long long r = 0; r < rows; r++)
                        {
                            // A segment stretched to a pole can start above the common crop, so y0
                            // may be negative. Zero alpha marks a pixel that was not drawn;
                            // skipping it keeps what earlier segments left there. Where two
                            // segments both drew, the later one wins.
                            if (y0 + r < 0 || src.get(3, (size_t)c, (size_t)r) == 0)
                                continue;
                            for (int k = 0; k < 4; k++)
                                out.set(k, (size_t)(x0 + c), (size_t)(y0 + r), src.get(k, (size_t)c, (size_t)r));
                        }
                    }
                }
                done++;
                if (progress != nullptr)
                    *progress = (float)done / (float)segments.size();
            }
            if (!backend.empty())
            {
                const std::string where = backend == "cpu" ? "the CPU" : "the OpenCL device (" + backend + ")";
                logger->info("Warped %d segment(s) on %s", done, where.c_str());
            }
            return result;
        }
    } // namespace warp
} // namespace corvane
