// Thin-plate-spline warping: a 2048 x 2048 16-bit RGB image georeferenced by 100 ground
// control points (a 10 x 10 grid over a gently curved swath spanning 80 x 40 degrees) warped
// onto a 4096 x 2048 equirectangular crop, bilinear sampling, every thread (or as many as
// OMP_NUM_THREADS says, for both). Ours (the spline fitted, then the warp on the CPU, or on
// the OpenCL device in single or double precision) evaluates the spline at every output
// pixel. Beside it, GDAL's TPS warper in-process on the same image, GCPs and output pixels,
// both ways its users run it: the spline at every output pixel as ours
// (BM_WarpTps_GdalExact, gdalwarp -tps -et 0), and its default, which evaluates the spline
// only every so often along each row and interpolates linearly in between while the error
// stays under 0.125 pixel (BM_WarpTps_GdalApprox, gdalwarp -tps). Our exact warp compares
// with the first; the second does less work for a result that is not the same. Items are
// output pixels.

#include "../quiet_logger.h"
#include "core/logger.h"
#include "core/opencl.h"
#include "core/resources.h"
#include "projection/warp/warp.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#ifdef TESSARY_HAVE_GDAL
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <gdalwarper.h>
#include <ogr_srs_api.h>
#endif

namespace
{
    constexpr int SRC = 2048, OUT_W = 4096, OUT_H = 2048;
    // The whole-world grid on which the swath's 80 x 40 degrees make 4096 x 2048 pixels.
    constexpr int GRID_W = OUT_W * 360 / 80, GRID_H = GRID_W / 2;
    constexpr double LON_MIN = -40, LAT_MAX = 50, STEP = 360.0 / GRID_W;

    // The swath: 80 degrees across, 40 along, bowed a little; its extremes at the edges.
    void swath(double x, double y, double &lon, double &lat)
    {
        const double u = x / (SRC - 1), v = y / (SRC - 1);
        lon = -40 + 80 * u - 2 * u * (1 - u) * std::sin(M_PI * v);
        lat = 50 - 40 * v + 2 * v * (1 - v) * std::cos(M_PI * u);
    }

    std::vector<corvane::projection::GCP> gcps()
    {
        std::vector<corvane::projection::GCP> list;
        for (int j = 0; j < 10; j++)
            for (int i = 0; i < 10; i++)
            {
                const double x = i * (SRC - 1) / 9.0, y = j * (SRC - 1) / 9.0;
                double lon, lat;
                swath(x, y, lon, lat);
                list.push_back({x, y, lon, lat});
            }
        return list;
    }

    const corvane::image::Image &source()
    {
        static corvane::image::Image img = []
        {
            corvane::image::Image i(16, SRC, SRC, 3);
            for (size_t y = 0; y < SRC; y++)
                for (size_t x = 0; x < SRC; x++)
                {
                    i.set(0, x, y, (int)(x * 32));
                    i.set(1, x, y, (int)(y * 32));
                    i.set(2, x, y, ((x / 64 + y / 64) % 2) ? 50000 : 10000);
                }
            return i;
        }();
        return img;
    }


    // device: -1 the CPU, else OpenCL (1 double precision, 0 single).
    void warpOurs(benchmark::State &state, int device)
    {
        bench_support::quietLogger();
        const int saved_platform = corvane::opencl::platform_id, saved_device = corvane::opencl::device_id;
        const std::string saved_resources = corvane::RESPATH;
        corvane::opencl::platform_id = corvane::opencl::device_id = -1;
        if (device >= 0)
        {
            std::vector<corvane::opencl::OCLDevice> devices = corvane::opencl::getAllDevices();
            if (devices.empty())
            {
                state.SkipWithError("no OpenCL device");
                return;
            }
            corvane::opencl::platform_id = devices[0].platform_id;
            corvane::opencl::device_id = devices[0].device_id;
            corvane::RESPATH = std::string(TESSARY_SOURCE_DIR) + "/";
        }
        corvane::image::Image src = source();
        std::string backend;
        auto warp = [&]()
        {
            corvane::warp::ImageWarper warper;
            warper.op.input_image = &src;
            warper.op.ground_control_points = gcps();
            warper.op.output_width = GRID_W;
            warper.op.output_height = GRID_H;
            warper.op.output_rgba = 1;
            warper.update(false);
            corvane::warp::WarpResult r = warper.warp(device == 1);
            backend = r.backend;
            benchmark::DoNotOptimize(r.output_image.sample_buffer());
            if (r.output_image.width() != OUT_W || r.output_image.height() != OUT_H)
                state.SkipWithError("unexpected crop");
        };
        // Once untimed: the device compiles its kernel on first use.
        warp();
        for (auto _ : state)
            warp();
        if (device >= 0 && backend.rfind("opencl", 0) != 0)
            state.SkipWithError("the device did not warp");
        state.SetLabel(backend);
        state.SetItemsProcessed((int64_t)state.iterations() * OUT_W * OUT_H);
        corvane::opencl::platform_id = saved_platform;
        corvane::opencl::device_id = saved_device;
        corvane::RESPATH = saved_resources;
    }

#ifdef TESSARY_HAVE_GDAL
    // approximate: GDAL's linear approximation of the transformer (its default), else the
    // spline at every output pixel.
    void warpGdal(benchmark::State &state, bool approximate)
    {
        GDALAllRegister();
        // As many threads as ours: all, or OMP_NUM_THREADS when that is set.
        const char *omp_threads = std::getenv("OMP_NUM_THREADS");
        const char *threads = omp_threads != nullptr ? omp_threads : "ALL_CPUS";
        CPLSetConfigOption("GDAL_NUM_THREADS", threads);
        GDALDriverH mem = GDALGetDriverByName("MEM");
        GDALDatasetH src = GDALCreate(mem, "", SRC, SRC, 3, GDT_UInt16, nullptr);
        const corvane::image::Image &img = source();
        for (int b = 0; b < 3; b++)
            if (GDALRasterIO(GDALGetRasterBand(src, b + 1), GF_Write, 0, 0, SRC, SRC, (uint16_t *)img.sample_buffer() + (size_t)b * SRC * SRC, SRC, SRC,
                             GDT_UInt16, 0, 0) != CE_None)
                state.SkipWithError("GDAL could not take the source");
        // GDAL puts pixel centres at i + 0.5 and samples output pixels at their centres: the
        // GCPs move by half a pixel and the output by half a grid step, so that both look at
        // the same positions as ours.
        const std::vector<corvane::projection::GCP> points = gcps();
        std::vector<GDAL_GCP> list;
        std::vector<std::string> ids;
        for (size_t i = 0; i < points.size(); i++)
            ids.push_back(std::to_string(i));
        for (size_t i = 0; i < points.size(); i++)
        {
            const corvane::projection::GCP &g = points[i];
            GDAL_GCP c;
            c.pszId = (char *)ids[i].c_str();
            c.pszInfo = (char *)"";
            c.dfGCPPixel = g.x + 0.5;
            c.dfGCPLine = g.y + 0.5;
            c.dfGCPX = g.lon;
            c.dfGCPY = g.lat;
            c.dfGCPZ = 0;
            list.push_back(c);
        }
        OGRSpatialReferenceH wgs84 = OSRNewSpatialReference(nullptr);
        OSRImportFromEPSG(wgs84, 4326);
        OSRSetAxisMappingStrategy(wgs84, OAMS_TRADITIONAL_GIS_ORDER);
        GDALSetGCPs2(src, (int)list.size(), list.data(), wgs84);

        GDALDatasetH dst = GDALCreate(mem, "", OUT_W, OUT_H, 4, GDT_UInt16, nullptr);
        double transform[6] = {LON_MIN - 0.5 * STEP, STEP, 0, LAT_MAX + 0.5 * STEP, 0, -STEP};
        GDALSetGeoTransform(dst, transform);
        GDALSetSpatialRef(dst, wgs84);

        const char *options[] = {"METHOD=GCP_TPS", nullptr};
        for (auto _ : state)
        {
            void *transformer = GDALCreateGenImgProjTransformer2(src, dst, (char **)options);
            void *approx = approximate ? GDALCreateApproxTransformer(GDALGenImgProjTransform, transformer, 0.125) : nullptr;
            GDALWarpOptions *wo = GDALCreateWarpOptions();
            wo->hSrcDS = src;
            wo->hDstDS = dst;
            wo->nBandCount = 3;
            wo->panSrcBands = (int *)CPLMalloc(sizeof(int) * 3);
            wo->panDstBands = (int *)CPLMalloc(sizeof(int) * 3);
            for (int b = 0; b < 3; b++)
                wo->panSrcBands[b] = wo->panDstBands[b] = b + 1;
            wo->nDstAlphaBand = 4;
            wo->eResampleAlg = GRA_Bilinear;
            wo->papszWarpOptions = CSLSetNameValue(wo->papszWarpOptions, "NUM_THREADS", threads);
            wo->pfnTransformer = approximate ? GDALApproxTransform : GDALGenImgProjTransform;
            wo->pTransformerArg = approximate ? approx : transformer;
            GDALWarpOperation op;
            if (op.Initialize(wo) != CE_None || op.ChunkAndWarpImage(0, 0, OUT_W, OUT_H) != CE_None)
                state.SkipWithError("GDAL could not warp");
            GDALDestroyWarpOptions(wo);
            if (approx != nullptr)
                GDALDestroyApproxTransformer(approx);
            GDALDestroyGenImgProjTransformer(transformer);
        }
        state.SetItemsProcessed((int64_t)state.iterations() * OUT_W * OUT_H);
        GDALClose(dst);
        GDALClose(src);
        OSRDestroySpatialReference(wgs84);
    }
#endif
} // namespace

BENCHMARK_CAPTURE(warpOurs, cpu, -1)->Name("BM_WarpTps_Ours")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(warpOurs, opencl_fp32, 0)->Name("BM_WarpTpsOpenClFp32_Ours")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(warpOurs, opencl_fp64, 1)->Name("BM_WarpTpsOpenClFp64_Ours")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
#ifdef TESSARY_HAVE_GDAL
BENCHMARK_CAPTURE(warpGdal, exact, false)->Name("BM_WarpTps_GdalExact")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_CAPTURE(warpGdal, approximate, true)->Name("BM_WarpTps_GdalApprox")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
#endif
