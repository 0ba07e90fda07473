/*
 * Measures the speed of the orbit library at three levels: bare propagation, propagation with the
 * full position record, and a search for the next pass over a ground station. Element sets are
 * parsed before the timed loops and freed after them, so parsing is not counted. The propagation
 * benchmarks step through one shared grid of times, and their items are single propagations. The
 * pass search instead moves its start time forward from one iteration to the next.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "libs/predict/predict.h"

// Propagations per second of the orbit kit on the element sets and time grid that
// bench_python_sgp4.py gives python3-sgp4's array propagation.
namespace
{
    // Holds pointers to string literals, so nothing here owns or frees memory.
    struct Set
    {
        const char *line1, *line2;
    };
    // 15.72 revolutions a day is a period of about 92 minutes, well below the 225 minutes at which
    // the SGP4 model switches to its deep-space terms.
    const Set kNearEarth = {"1 25544U 98067A   24001.50000000  .00016717  00000-0  10270-3 0  9997",
                            "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537"};
    // About 2.005 revolutions a day, a period near 718 minutes, so the deep-space terms apply. The
    // eccentricity field has an implied decimal point and reads 0.6877146, a very elongated orbit.
    const Set kDeepSpace = {"1 08195U 75081A   06176.33215444  .00000099  00000-0  11873-3 0   813",
                            "2 08195  64.1586 279.0717 6877146 264.7651  20.2257  2.00491383225656"};
    // Nearly the same period as the set above but almost circular, with an eccentricity of
    // 0.0048506, so the two exercise the deep-space code on different orbit shapes.
    const Set kGps = {"1 28129U 03058A   06175.57071136 -.00000104  00000-0  10000-3 0   459",
                      "2 28129  54.7298 324.8098 0048506 266.2640  93.1663  2.00562768 18443"};

    // 1000 times over the first day after epoch, as in the python script.
    std::vector<double> minutesGrid()
    {
        std::vector<double> t(1000);
        // Steps of 1.44 minutes from 0 to 1438.56; the end of the day itself is not included.
        for (size_t i = 0; i < t.size(); i++)
            t[i] = 1440.0 * (double)i / (double)t.size();
        return t;
    }

    void propagate(benchmark::State &state, const Set &set)
    {
        predict_orbital_elements_t *el = predict_parse_tle(set.line1, set.line2);
        auto times = minutesGrid();
        double r[3], v[3];
        for (auto _ : state)
        {
            for (double t : times)
            {
                predict_sgp4_minutes(el, t, r, v);
                benchmark::DoNotOptimize(r);
                benchmark::DoNotOptimize(v);
            }
        }
        state.SetItemsProcessed(state.iterations() * (int64_t)times.size());
        predict_destroy_orbital_elements(el);
    }

    void BM_Sgp4NearEarth(benchmark::State &state) { propagate(state, kNearEarth); }
    void BM_Sdp4Molniya(benchmark::State &state) { propagate(state, kDeepSpace); }
    void BM_Sdp4Gps(benchmark::State &state) { propagate(state, kGps); }

    // The whole orbit record: propagation plus the geodetic sub-satellite point.
    void BM_OrbitWithGeodetic(benchmark::State &state)
    {
        predict_orbital_elements_t *el = predict_parse_tle(kNearEarth.line1, kNearEarth.line2);
        auto times = minutesGrid();
        predict_position pos{};
        for (auto _ : state)
        {
            for (double t : times)
            {
                // This call takes an absolute time in days, so the minutes are divided by 1440:
                // 720 minutes is epoch + 0.5.
                predict_orbit(el, &pos, el->epoch + t / 1440.0);
                benchmark::DoNotOptimize(pos);
            }
        }
        state.SetItemsProcessed(state.iterations() * (int64_t)times.size());
        predict_destroy_orbital_elements(el);
    }

    // One pass search (next rise and its set) from a station at mid latitude.
    void BM_NextPass(benchmark::State &state)
    {
        predict_orbital_elements_t *el = predict_parse_tle(kNearEarth.line1, kNearEarth.line2);
        // The observer takes radians, so 48.8566 degrees is passed as about 0.8527.
        predict_observer_t *obs = predict_create_observer("Main", 48.8566 * M_PI / 180, 2.3522 * M_PI / 180, 35);
        double start = el->epoch;
        for (auto _ : state)
        {
            predict_observation aos = predict_next_aos(obs, el, start);
            // Starting from the rise just found makes this the set of the same pass. It also
            // depends on that result, so keeping los alive keeps both searches.
            predict_observation los = predict_next_los(obs, el, aos.time);
            benchmark::DoNotOptimize(los);
            // Moves on by 14.4 minutes, so successive searches start at different points of the
            // roughly 92-minute orbit and the figure averages short and long waits.
            start += 0.01;
        }
        predict_destroy_observer(obs);
        predict_destroy_orbital_elements(el);
    }
} // namespace

BENCHMARK(BM_Sgp4NearEarth);
BENCHMARK(BM_Sdp4Molniya);
BENCHMARK(BM_Sdp4Gps);
BENCHMARK(BM_OrbitWithGeodetic);
BENCHMARK(BM_NextPass);
