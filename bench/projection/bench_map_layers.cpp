// Drawing a vector layer into a map: the latitude/longitude grid (54 lines, 259,200 vertices)
// onto a 4096 x 2048 equirectangular RGB image, one projection call per vertex, as the image
// and projection views draw their overlays; beside GDAL rasterizing the same lines into an
// image of the same size and geotransform. Items are vertices.

#include "handlers/projection/projection_handler.h"
#include "handlers/vector/vector_overlay.h"
#include "image/image.h"
#include "projection/projection.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#ifdef TESSARY_HAVE_GDAL
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogr_api.h>
#endif

namespace
{
    // Two to one, like the world in degrees, so a pixel is square: 360 / 4096 and 180 / 2048 are
    // both 0.087890625 degrees.
    constexpr int W = 4096, H = 2048;

    // Counts the vertices of the first polyline record only, the same record the GDAL case takes
    // its lines from. The layer must have at least one such record, since the index is not
    // checked.
    size_t vertexCount(const corvane::handlers::ShapefileHandler &layer)
    {
        size_t n = 0;
        for (auto &part : layer.shapefile->polyline_records[0].parts)
            n += part.size();
        return n;
    }

    void BM_GridOverlay_Ours(benchmark::State &state)
    {
        auto grid = corvane::handlers::makeLatLonGridLayer();
        auto proj = std::make_shared<corvane::projection::Projection>();
        // The origin is the top left corner at -180, 90, and the negative scalar_y makes rows run
        // south. Column 2048 lies at -180 + 2048 * 0.087890625 = 0 degrees. The constants are
        // written 360.0 and -180.0 because integer division by W or H would give 0.
        nlohmann::json cfg = {{"type", "equirec"}, {"offset_x", -180}, {"offset_y", 90}, {"scalar_x", 360.0 / W}, {"scalar_y", -180.0 / H}, {"width", W}, {"height", H}};
        if (!proj->from_json(cfg) || !proj->init(true, false))
        {
            state.SkipWithError("projection setup failed");
            return;
        }
        // Made once and not cleared between iterations: every pass draws the same lines over the
        // previous ones.
        corvane::image::Image img(8, W, H, 3);
        auto place = corvane::handlers::mapLayerProjection(proj);
        for (auto _ : state)
        {
            grid->draw_to_image(img, place);
            benchmark::DoNotOptimize(img.sample_buffer());
        }
        state.SetItemsProcessed(state.iterations() * vertexCount(*grid));
    }
    BENCHMARK(BM_GridOverlay_Ours)->Unit(benchmark::kMillisecond);

#ifdef TESSARY_HAVE_GDAL
    void BM_GridOverlay_Gdal(benchmark::State &state)
    {
        auto grid = corvane::handlers::makeLatLonGridLayer();
        // Drivers must be registered before the lookup of "MEM" by name can find one.
        GDALAllRegister();
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("MEM"), "", W, H, 3, GDT_Byte, nullptr);
        // GDAL's order is origin x, pixel width, row rotation, origin y, column rotation, pixel
        // height: the same mapping as cfg in the case above.
        double transform[6] = {-180, 360.0 / W, 0, 90, 0, -180.0 / H};
        GDALSetGeoTransform(ds, transform);
        std::vector<OGRGeometryH> lines;
        for (auto &part : grid->shapefile->polyline_records[0].parts)
        {
            OGRGeometryH line = OGR_G_CreateGeometry(wkbLineString);
            for (auto &p : part)
                OGR_G_AddPoint_2D(line, p.x, p.y);
            lines.push_back(line);
        }
        int bands[3] = {1, 2, 3};
        std::vector<double> burn;
        // GDAL reads one value per band for each geometry, so the 54 lines need 162 values; a
        // shorter array would be read past its end.
        for (size_t i = 0; i < lines.size(); i++)
            burn.insert(burn.end(), {0, 255, 0});
        for (auto _ : state)
        {
            // With no transformer given, GDAL derives one from the dataset's geotransform, which
            // is why the vertices can stay in degrees.
            if (GDALRasterizeGeometries(ds, 3, bands, (int)lines.size(), lines.data(), nullptr, nullptr, burn.data(), nullptr, nullptr, nullptr) != CE_None)
            {
                state.SkipWithError("GDALRasterizeGeometries failed");
                // Leaves the loop rather than the function, so the geometries and the dataset are
                // still released below.
                break;
            }
        }
        state.SetItemsProcessed(state.iterations() * vertexCount(*grid));
        for (auto line : lines)
            OGR_G_DestroyGeometry(line);
        GDALClose(ds);
    }
    BENCHMARK(BM_GridOverlay_Gdal)->Unit(benchmark::kMillisecond);
#endif
} // namespace
