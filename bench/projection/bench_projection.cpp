// Map projections: forward and inverse of each type over a million points, ours beside
// PROJ's proj_trans_generic on the same points (radians in, metres out, no unit or axis
// conversions around it). Shapefile reading: ours beside shapelib on the same file, every
// record read into memory. Items are points (projections) or vertices (shapefiles).

#include "projection/proj/proj.h"
#include "projection/shapefile.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#ifdef TESSARY_HAVE_PROJ
#include <proj.h>
#endif
#ifdef TESSARY_HAVE_SHAPELIB
#include <shapefil.h>
#endif

namespace
{
    constexpr size_t POINTS = 1000000;
    // Pi / 180, degrees to radians.
    constexpr double DEG = 0.017453292519943295;

    // One projection described twice, for our code and for PROJ. Both descriptions must mean the
    // same projection, or the two sides do different work on the shared points.
    struct Case
    {
        const char *name;
        nlohmann::json cfg;
        const char *proj_string; // PROJ's same projection
        double lon_min, lon_max, lat_min, lat_max; // where the points lie: all visible
    };

    const std::vector<Case> &cases()
    {
        // The radius in the Equirect string is 180 / pi, so PROJ's output equals degrees: 90
        // degrees is 1.5708 radians, times 57.29578 gives 90. In the two whole-world cases +over
        // keeps PROJ from wrapping longitudes at the 180 degree edge. UTM zone 32 is centred on 9
        // degrees, so 0 to 18 reaches 9 degrees to either side. Web Mercator stops at 85 because
        // its y grows without bound towards the poles.
        static const std::vector<Case> list = {
            {"Equirect", {{"type", "equirec"}}, "+proj=eqc +R=57.29577951308232 +over", -180, 180, -90, 90},
            {"Stereo", {{"type", "stereo"}, {"lat0", 50}, {"lon0", 10}}, "+proj=stere +lat_0=50 +lon_0=10 +k_0=1 +ellps=WGS84", -30, 50, 20, 85},
            {"Utm", {{"type", "utm"}, {"zone", 32}}, "+proj=utm +zone=32 +ellps=WGS84", 0, 18, -80, 84},
            {"Geos", {{"type", "geos"}, {"altitude", 35786023.0}}, "+proj=geos +h=35786023 +sweep=y +ellps=WGS84", -60, 60, -60, 60},
            {"Tpers", {{"type", "tpers"}, {"altitude", 5000000.0}, {"tilt", 10}, {"azimuth", 30}, {"lat0", 45}, {"lon0", 10}},
             "+proj=tpers +h=5000000 +tilt=10 +azi=30 +lat_0=45 +lon_0=10 +ellps=WGS84", -5, 25, 35, 55},
            {"Webmerc", {{"type", "webmerc"}}, "+proj=webmerc +ellps=WGS84 +over", -180, 180, -85, 85},
        };
        return list;
    }

    // Compares text, not pointers. The names come from the registration macros at the end, so a
    // name there without an entry in cases() throws when its benchmark runs.
    const Case &caseNamed(const std::string &name)
    {
        for (const Case &c : cases())
            if (name == c.name)
                return c;
        throw std::runtime_error("no case " + name);
    }

    proj::projection_t setUp(const Case &c)
    {
        proj::projection_t p;
        proj::from_json(c.cfg, p);
        // A non-zero return means failure, here and in projection_perform_fwd.
        if (proj::projection_setup(&p))
            throw std::runtime_error(std::string("setup failed: ") + c.name);
        return p;
    }

    // The same million points for both sides: degrees, and their projected metres.
    struct Points
    {
        std::vector<double> lon, lat, x, y;
    };

    // Generates the points of a case on first use and keeps them by name, so forward, inverse and
    // PROJ runs share one set. Callers fetch them before their timed loop. The returned reference
    // stays valid when other cases are added, because std::map does not move its elements.
    const Points &points(const Case &c)
    {
        static std::map<std::string, Points> cache;
        auto it = cache.find(c.name);
        if (it != cache.end())
            return it->second;
        Points p;
        // A fixed seed gives the same points in every run of the program.
        std::mt19937_64 rng(42);
        std::uniform_real_distribution<double> ulon(c.lon_min, c.lon_max), ulat(c.lat_min, c.lat_max);
        const proj::projection_t record = setUp(c);
        while (p.lon.size() < POINTS)
        {
            const double lon = ulon(rng), lat = ulat(rng);
            double x, y;
            // A point that does not project is dropped and another drawn, so the four vectors end
            // with exactly POINTS matching entries. The ranges of a case must therefore contain
            // points that project, or the loop would not end.
            if (proj::projection_perform_fwd(&record, lon, lat, &x, &y))
                continue;
            p.lon.push_back(lon);
            p.lat.push_back(lat);
            p.x.push_back(x);
            p.y.push_back(y);
        }
        return cache[c.name] = std::move(p);
    }

    void forwardOurs(benchmark::State &state, const char *name)
    {
        const Case &c = caseNamed(name);
        const Points &in = points(c);
        const proj::projection_t p = setUp(c);
        std::vector<double> x(POINTS), y(POINTS);
        for (auto _ : state)
        {
            // The return code can be ignored: points() kept only inputs for which this same call
            // succeeded.
            for (size_t i = 0; i < POINTS; i++)
                proj::projection_perform_fwd(&p, in.lon[i], in.lat[i], &x[i], &y[i]);
            benchmark::DoNotOptimize(x.data());
        }
        state.SetItemsProcessed((int64_t)(state.iterations() * POINTS));
    }

    // Feeds the metres that our own forward projection produced back through the inverse. The
    // degrees that come out are not compared with the originals.
    void inverseOurs(benchmark::State &state, const char *name)
    {
        const Case &c = caseNamed(name);
        const Points &in = points(c);
        const proj::projection_t p = setUp(c);
        std::vector<double> lon(POINTS), lat(POINTS);
        for (auto _ : state)
        {
            for (size_t i = 0; i < POINTS; i++)
                proj::projection_perform_inv(&p, in.x[i], in.y[i], &lon[i], &lat[i]);
            benchmark::DoNotOptimize(lon.data());
        }
        state.SetItemsProcessed((int64_t)(state.iterations() * POINTS));
    }

#ifdef TESSARY_HAVE_PROJ
    // PROJ transforms in place: each round starts again from a fresh copy of the input,
    // made outside the timing.
    void transformProj(benchmark::State &state, const char *name, PJ_DIRECTION direction)
    {
        const Case &c = caseNamed(name);
        const Points &in = points(c);
        PJ_CONTEXT *ctx = proj_context_create();
        PJ *P = proj_create(ctx, c.proj_string);
        if (P == nullptr)
        {
            state.SkipWithError("PROJ could not create the projection");
            return;
        }
        // Input and output at once: longitude and latitude in radians or x and y in metres,
        // depending on the direction.
        std::vector<double> a(POINTS), b(POINTS);
        for (auto _ : state)
        {
            state.PauseTiming();
            for (size_t i = 0; i < POINTS; i++)
            {
                a[i] = direction == PJ_FWD ? in.lon[i] * DEG : in.x[i];
                b[i] = direction == PJ_FWD ? in.lat[i] * DEG : in.y[i];
            }
            state.ResumeTiming();
            // The strides of sizeof(double) say that the values lie next to each other; z and t
            // are absent, hence the null pointers with count 0.
            proj_trans_generic(P, direction, a.data(), sizeof(double), POINTS, b.data(), sizeof(double), POINTS, nullptr, 0, 0, nullptr, 0, 0);
            benchmark::DoNotOptimize(a.data());
        }
        // The projection was created in ctx, so it goes first.
        proj_destroy(P);
        proj_context_destroy(ctx);
        state.SetItemsProcessed((int64_t)(state.iterations() * POINTS));
    }
#endif

    // A polyline layer like a coastline: many records of two parts.
    constexpr int LINE_RECORDS = 20000, LINE_POINTS = 60;

    // The generated layers, removed when the program ends.
    struct MadeFiles
    {
        // Keyed by the lines flag of shapefilePath, path without extension, so there are at most
        // two entries.
        std::map<bool, std::string> stems;
        ~MadeFiles()
        {
            // The error_code overload of remove does not throw on a file system error, which
            // matters inside a destructor.
            std::error_code ec;
            for (auto &[lines, stem] : stems)
                for (const char *ext : {".shp", ".shx"})
                    std::filesystem::remove(stem + ext, ec);
        }
    };

    // Writes the .shp and .shx pair on the first call for each kind and returns the path without
    // extension; later calls return the stored path. Both readers thus open the same files, and
    // the writing happens before their timed loops.
    const std::string &shapefilePath(bool lines)
    {
        static MadeFiles files;
        std::map<bool, std::string> &made = files.stems;
        auto it = made.find(lines);
        if (it != made.end())
            return it->second;
        const std::string stem = "/tmp/bench_projection_" + std::to_string(getpid()) + (lines ? "_lines" : "_points");
        // Written by hand so the benchmark does not need shapelib to make it.
        auto be = [](std::string &s, int32_t v) {
            // Highest byte first: 9994 is 0x270A and becomes 00 00 27 0A. The format mixes byte
            // orders: record headers, the file code and lengths are big-endian, the rest
            // little-endian. The le helper copies memory as it is, so it relies on a little-endian
            // host.
            for (int k = 24; k >= 0; k -= 8)
                s += (char)((uint32_t)v >> k);
        };
        auto le = [](std::string &s, const void *p, size_t n) { s.append((const char *)p, n); };
        std::string body;
        const int records = lines ? LINE_RECORDS : 200000;
        for (int r = 0; r < records; r++)
        {
            std::string content;
            // Shape types of the format: 3 is a polyline, 1 a point.
            const int32_t type = lines ? 3 : 1;
            le(content, &type, 4);
            if (lines)
            {
                // One box serves every record: x reaches at most 1.9999 + 0.059 = 2.0589 and y
                // stays within -1 and 1.
                const double box[4] = {-10, -10, 10, 10};
                le(content, box, sizeof(box));
                // The parts begin at vertices 0 and 30, so each has 30 vertices.
                const int32_t parts = 2, count = LINE_POINTS, starts[2] = {0, LINE_POINTS / 2};
                le(content, &parts, 4);
                le(content, &count, 4);
                le(content, starts, 8);
                for (int i = 0; i < LINE_POINTS; i++)
                {
                    const double xy[2] = {r * 1e-4 + i * 1e-3, std::sin(i * 0.1)};
                    le(content, xy, 16);
                }
            }
            else
            {
                const double xy[2] = {r * 1e-4, -r * 1e-4};
                le(content, xy, 16);
            }
            be(body, r + 1);
            // The length counts 16-bit words and leaves out this 8-byte record header. A point
            // record holds 4 + 16 = 20 bytes, so 10 words; a line record holds 52 + 60 * 16 = 1012
            // bytes, so 506.
            be(body, (int32_t)content.size() / 2);
            body += content;
        }
        std::string header;
        be(header, 9994);
        for (int i = 0; i < 5; i++)
            be(header, 0);
        // Total file length in words, including the 100-byte header. For the points that is (100 +
        // 200000 * 28) / 2 = 2,800,050.
        be(header, (int32_t)((100 + body.size()) / 2));
        const int32_t version = 1000, type = lines ? 3 : 1;
        le(header, &version, 4);
        le(header, &type, 4);
        const double bounds[8] = {-10, -10, 10, 10, 0, 0, 0, 0};
        le(header, bounds, sizeof(bounds));
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement.
        std::ofstream(stem + ".shp", std::ios::binary) << header << body;

        // shapelib also wants the index: record offsets and lengths in words.
        std::string index, index_header = header;
        size_t offset = 100;
        for (size_t pos = 0; pos < body.size();)
        {
            // Reads back the big-endian length written after the record number. The casts to
            // uint8_t keep a byte of 0x80 or more from being sign-extended into the higher bits.
            const uint32_t words = (uint8_t)body[pos + 4] << 24 | (uint8_t)body[pos + 5] << 16 | (uint8_t)body[pos + 6] << 8 | (uint8_t)body[pos + 7];
            // Offsets count words from the start of the file. The first record is at byte 100, so
            // 50; for points the next is at byte 128, so 64.
            be(index, (int32_t)(offset / 2));
            be(index, (int32_t)words);
            offset += 8 + 2 * (size_t)words;
            pos += 8 + 2 * (size_t)words;
        }
        // The index has the same header except for its length field in bytes 24 to 27: keep what
        // precedes it, write the new length, then append the rest from byte 28. Each record adds 8
        // bytes, so the points give (100 + 1,600,000) / 2 = 800,050 words.
        index_header.resize(24);
        be(index_header, (int32_t)((100 + index.size()) / 2));
        index_header += header.substr(28);
        std::ofstream(stem + ".shx", std::ios::binary) << index_header << index;
        // Recorded only after both files are written.
        return made[lines] = stem;
    }

    void readOurs(benchmark::State &state, bool lines)
    {
        const std::string stem = shapefilePath(lines);
        size_t vertices = 0;
        for (auto _ : state)
        {
            std::ifstream in(stem + ".shp", std::ios::binary);
            shapefile::Shapefile shp(in);
            // Assigned, not added, so the count covers one pass: 200,000 for the points, 20,000 *
            // 60 = 1,200,000 for the lines.
            vertices = shp.point_records.size();
            for (const auto &r : shp.polyline_records)
                for (const auto &p : r.parts)
                    vertices += p.size();
            benchmark::DoNotOptimize(shp.polyline_records.data());
        }
        state.SetItemsProcessed((int64_t)(state.iterations() * vertices));
    }

#ifdef TESSARY_HAVE_SHAPELIB
    // Every record read into its own object, as ours keeps every record.
    void readShapelib(benchmark::State &state, bool lines)
    {
        const std::string stem = shapefilePath(lines);
        size_t vertices = 0;
        for (auto _ : state)
        {
            // Takes the stem and opens the .shp and the .shx beside it.
            SHPHandle h = SHPOpen(stem.c_str(), "rb");
            int count = 0;
            SHPGetInfo(h, &count, nullptr, nullptr, nullptr);
            std::vector<SHPObject *> objects(count);
            vertices = 0;
            for (int i = 0; i < count; i++)
            {
                objects[i] = SHPReadObject(h, i);
                vertices += objects[i]->nVertices;
            }
            benchmark::DoNotOptimize(objects.data());
            // Freeing is part of the timed work, as it is in readOurs, where shp is destroyed at
            // the end of each iteration.
            for (SHPObject *o : objects)
                SHPDestroyObject(o);
            SHPClose(h);
        }
        state.SetItemsProcessed((int64_t)(state.iterations() * vertices));
    }
#endif
} // namespace

// N serves both as part of the benchmark's name and, turned into a string, as the key for
// caseNamed: Utm registers BM_UtmForward_Ours and BM_UtmInverse_Ours.
#define PROJECTION_CASE(N)                                                                                        \
    BENCHMARK_CAPTURE(forwardOurs, N, #N)->Name("BM_" #N "Forward_Ours")->Unit(benchmark::kMillisecond);          \
    BENCHMARK_CAPTURE(inverseOurs, N, #N)->Name("BM_" #N "Inverse_Ours")->Unit(benchmark::kMillisecond);
#define PROJECTION_PEER(N)                                                                                        \
    BENCHMARK_CAPTURE(transformProj, N, #N, PJ_FWD)->Name("BM_" #N "Forward_Proj")->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(transformProj, N, #N, PJ_INV)->Name("BM_" #N "Inverse_Proj")->Unit(benchmark::kMillisecond);

PROJECTION_CASE(Equirect)
PROJECTION_CASE(Stereo)
PROJECTION_CASE(Utm)
PROJECTION_CASE(Geos)
PROJECTION_CASE(Tpers)
PROJECTION_CASE(Webmerc)
#ifdef TESSARY_HAVE_PROJ
PROJECTION_PEER(Equirect)
PROJECTION_PEER(Stereo)
PROJECTION_PEER(Utm)
PROJECTION_PEER(Geos)
PROJECTION_PEER(Tpers)
PROJECTION_PEER(Webmerc)
#endif

BENCHMARK_CAPTURE(readOurs, lines, true)->Name("BM_ShapefileLines_Ours")->Unit(benchmark::kMillisecond);
// Here points is only the label of the capture, not the function of that name; the flag false
// selects the point layer.
BENCHMARK_CAPTURE(readOurs, points, false)->Name("BM_ShapefilePoints_Ours")->Unit(benchmark::kMillisecond);
#ifdef TESSARY_HAVE_SHAPELIB
BENCHMARK_CAPTURE(readShapelib, lines, true)->Name("BM_ShapefileLines_Shapelib")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readShapelib, points, false)->Name("BM_ShapefilePoints_Shapelib")->Unit(benchmark::kMillisecond);
#endif
