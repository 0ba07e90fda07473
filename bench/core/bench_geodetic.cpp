// Geodesic and coordinate conversions against GeographicLib on the same point pairs.

#include "common/geodetic/geodetic.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#ifdef TESSARY_HAVE_GEOGRAPHICLIB
#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/Geodesic.hpp>
#endif

namespace
{
    // Angles are in degrees, which GeographicLib takes directly. The fields also serve as plain
    // varied numbers: the direct problems derive their azimuth from lon2.
    struct PointPair
    {
        double lat1, lon1, lat2, lon2;
    };

    // Pairs at up to a few thousand kilometres, as between ground control points and along
    // scan lines.
    const std::vector<PointPair> &pairs()
    {
        // Built once from a fixed seed, so both libraries see the same pairs in the same order.
        // Adding or reordering draws below changes every later pair.
        static std::vector<PointPair> p = [] {
            std::mt19937 rng(42);
            std::uniform_real_distribution<double> lat(-80, 80), lon(-180, 180), step(-20, 20);
            // The benchmarks wrap their index with & 4095, which works only because the size is a
            // power of two; change the two together.
            std::vector<PointPair> v(4096);
            for (auto &x : v)
            {
                x.lat1 = lat(rng);
                x.lon1 = lon(rng);
                // A start at 80 with a step of 20 would give latitude 100, so the end point is
                // held to 89 degrees, just short of the pole.
                x.lat2 = std::clamp(x.lat1 + step(rng), -89.0, 89.0);
                // The longitude is not wrapped: a start at 175 with a step of 10 gives 185, so
                // pairs can cross the antimeridian and the routines must accept values up to about
                // 200 either way.
                x.lon2 = x.lon1 + step(rng);
            }
            return v;
        }();
        return p;
    }

    void BM_VincentyInverse(benchmark::State &state)
    {
        auto &p = pairs();
        size_t i = 0;
        for (auto _ : state)
        {
            auto &q = p[i++ & 4095];
            // Both coordinate objects are built inside the loop, so their construction counts in
            // the time. The last argument is the convergence tolerance of the iteration.
            benchmark::DoNotOptimize(geodetic::vincentys_inverse(geodetic::geodetic_coords_t(q.lat1, q.lon1, 0),
                                                                 geodetic::geodetic_coords_t(q.lat2, q.lon2, 0), 1e-13));
        }
        state.SetItemsProcessed(state.iterations());
    }
    BENCHMARK(BM_VincentyInverse);

    void BM_VincentyForward(benchmark::State &state)
    {
        auto &p = pairs();
        size_t i = 0;
        double rev;
        for (auto _ : state)
        {
            auto &q = p[i++ & 4095];
            // lon2 · 0.01 turns a longitude within ±200 into an azimuth within ±2 radians, and the
            // distance is 1500 km. The direct benchmark for GeographicLib uses the same values in
            // degrees and metres.
            benchmark::DoNotOptimize(geodetic::vincentys_forward(geodetic::geodetic_coords_t(q.lat1, q.lon1, 0), q.lon2 * 0.01, 1500, rev, 1e-13));
        }
        state.SetItemsProcessed(state.iterations());
    }
    BENCHMARK(BM_VincentyForward);

    void BM_CartesianRoundTrip(benchmark::State &state)
    {
        auto &p = pairs();
        size_t i = 0;
        for (auto _ : state)
        {
            auto &q = p[i++ & 4095];
            geodetic::vector v;
            // The conversion takes radians, hence toRads() first. The height 0.5 is in kilometres,
            // matching the 500 metres given to GeographicLib.
            geodetic::lla2xyz(geodetic::geodetic_coords_t(q.lat1, q.lon1, 0.5).toRads(), v);
            geodetic::geodetic_coords_t back;
            geodetic::xyz2lla(v, back);
            benchmark::DoNotOptimize(back);
        }
        state.SetItemsProcessed(state.iterations());
    }
    BENCHMARK(BM_CartesianRoundTrip);

#ifdef TESSARY_HAVE_GEOGRAPHICLIB
    void BM_GeographicLibInverse(benchmark::State &state)
    {
        // WGS84() returns a shared object, so setting up the ellipsoid is not repeated per pair.
        const auto &g = GeographicLib::Geodesic::WGS84();
        auto &p = pairs();
        size_t i = 0;
        for (auto _ : state)
        {
            auto &q = p[i++ & 4095];
            double s12, azi1, azi2;
            // This overload returns the distance in metres and the azimuths at both ends. All
            // three are kept below, so none of the work can be dropped as unused.
            g.Inverse(q.lat1, q.lon1, q.lat2, q.lon2, s12, azi1, azi2);
            benchmark::DoNotOptimize(s12);
            benchmark::DoNotOptimize(azi1);
            benchmark::DoNotOptimize(azi2);
        }
        state.SetItemsProcessed(state.iterations());
    }
    BENCHMARK(BM_GeographicLibInverse);

    void BM_GeographicLibDirect(benchmark::State &state)
    {
        const auto &g = GeographicLib::Geodesic::WGS84();
        auto &p = pairs();
        size_t i = 0;
        for (auto _ : state)
        {
            auto &q = p[i++ & 4095];
            double lat2, lon2, azi2;
            // Direct takes degrees and metres, so the radian azimuth is multiplied by 180/π: lon2
            // = 100 gives 1 rad, or 57.3 degrees. The distance 1500e3 m equals the 1500 km of
            // BM_VincentyForward.
            g.Direct(q.lat1, q.lon1, q.lon2 * 0.01 * 57.29577951308232, 1500e3, lat2, lon2, azi2);
            benchmark::DoNotOptimize(lat2);
            benchmark::DoNotOptimize(lon2);
        }
        state.SetItemsProcessed(state.iterations());
    }
    BENCHMARK(BM_GeographicLibDirect);

    void BM_GeographicLibCartesianRoundTrip(benchmark::State &state)
    {
        const auto &e = GeographicLib::Geocentric::WGS84();
        auto &p = pairs();
        size_t i = 0;
        for (auto _ : state)
        {
            auto &q = p[i++ & 4095];
            double x, y, z, lat, lon, h;
            e.Forward(q.lat1, q.lon1, 500, x, y, z);
            // Feeds the Cartesian result straight back, so one item is a forward and a reverse
            // conversion together.
            e.Reverse(x, y, z, lat, lon, h);
            benchmark::DoNotOptimize(lat);
        }
        state.SetItemsProcessed(state.iterations());
    }
    BENCHMARK(BM_GeographicLibCartesianRoundTrip);
#endif
} // namespace
