#include "../quiet_logger.h"
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/logger.h"
#include "db/elements/kepler_utils.h"
#include "db/elements/tle.h"
#include "db/kepler/kepler_db.h"
#include "libs/predict/predict.h"
#include "support/kepler_database.h"
#include "support/temp_dir.h"
#include "tracking/pass_prediction.h"
#include "tracking/sat_finder.h"

// The satellite finder sweeping a catalogue of 10,000 element sets, and the passes of 1,000
// satellites over a day, in states per second, beside the peers in tracking_peers.py on the
// same catalogue: python3-sgp4's array propagation with numpy for the sweep
// (BM_SatFinderSweep_Sgp4), and for the passes skyfield's find_events
// (BM_PassPrediction_Skyfield) and the same propagation on a one-minute grid with the
// crossings refined (BM_PassPrediction_Sgp4). Peers and ours run on one thread and count
// processor time.
//
// A state is one satellite at one time. The finder computes one per satellite per sweep; the
// pass search of either side is counted as the 1000 x 1440 states of a one-minute grid over
// the day, so that equal work gets equal items. Both report the passes found ("passes"): the
// passes of the day, those under way at its start included.
namespace
{
    // The catalogue: five kinds of orbit (low, sun-synchronous, GPS, Molniya, geostationary),
    // each spread over the node and the mean anomaly. The python script builds the same.
    const char *BASES[5][2] = {
        {"1 25544U 98067A   24001.50000000  .00016717  00000-0  10270-3 0  9997", "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537"},
        {"1 28057U 03049A   24001.50000000  .00000060  00000-0  35940-4 0  1836", "2 28057  98.4283 247.6961 0000884  88.1964 271.9322 14.35478080140550"},
        {"1 28129U 03058A   24001.50000000 -.00000104  00000-0  10000-3 0   459", "2 28129  54.7298 324.8098 0048506 266.2640  93.1663  2.00562768 18443"},
        {"1 08195U 75081A   24001.50000000  .00000099  00000-0  11873-3 0   813", "2 08195  64.1586 279.0717 6877146 264.7651  20.2257  2.00491383225656"},
        {"1 26900U 01039A   24001.50000000  .00000045  00000-0  10000-3 0  8290", "2 26900   0.0164 266.5378 0003319  86.1794 182.2590  1.00273847 16981"},
    };
    const double START = 1704110400 + 3600; // an hour after the catalogue's epoch
    const double LAT = 48.8566, LON = 2.3522, ALT = 35;


    std::string field(double v)
    {
        char buf[16];
        std::snprintf(buf, sizeof(buf), "%8.4f", std::fmod(v, 360.0));
        return buf;
    }

    corvane::TLE catalogueEntry(int i)
    {
        std::string l1 = BASES[i % 5][0], l2 = BASES[i % 5][1];
        char num[8];
        std::snprintf(num, sizeof(num), "%05d", 10000 + i);
        l1.replace(2, 5, num);
        l2.replace(2, 5, num);
        l2.replace(17, 8, field(std::stod(l2.substr(17, 8)) + i * 7.31));
        l2.replace(43, 8, field(std::stod(l2.substr(43, 8)) + i * 13.7));
        l1.back() = (char)('0' + corvane::tleLineChecksum(l1));
        l2.back() = (char)('0' + corvane::tleLineChecksum(l2));
        return corvane::TLE{10000 + i, "SAT " + std::to_string(i), l1, l2, 0};
    }

    void BM_SatFinderSweep_Ours(benchmark::State &state)
    {
        bench_support::quietLogger();
        test_support::TempDir dir;
        test_support::KeplerDatabase db;
        db.openDatabase(dir.file("main.db"), false);
        std::vector<corvane::TLE> list;
        for (int i = 0; i < 10000; i++)
            list.push_back(catalogueEntry(i));
        db.keplers->all_tles.replace(list);
        auto saved = corvane::db_keplers;
        corvane::db_keplers = db.keplers;
        {
            corvane::SatFinder finder([]() { return START; });
            finder.setQTH(LON, LAT, ALT);
            finder.setTarget(180, 45);
            finder.sweep(START); // parses the catalogue once
            for (auto _ : state)
                finder.sweep(START);
        }
        corvane::db_keplers = saved;
        state.SetItemsProcessed(state.iterations() * 10000);
    }

    void BM_PassPrediction_Ours(benchmark::State &state)
    {
        bench_support::quietLogger(); // pass prediction reports geostationary satellites
        predict_observer_t *observer = predict_create_observer("Main", LAT * M_PI / 180, LON * M_PI / 180, ALT);
        std::vector<predict_orbital_elements_t *> sats;
        for (int i = 0; i < 1000; i++)
        {
            corvane::TLE t = catalogueEntry(i);
            sats.push_back(predict_parse_tle(t.line1.c_str(), t.line2.c_str()));
        }
        size_t passes = 0;
        for (auto _ : state)
        {
            passes = 0;
            for (int i = 0; i < 1000; i++)
                for (const corvane::SatellitePass &p : corvane::predictPasses(observer, sats[i], 10000 + i, START, 86400))
                    passes += p.aos_time < START + 86400; // the search also returns the next pass after the day
            benchmark::DoNotOptimize(passes);
        }
        state.counters["passes"] = (double)passes;
        state.SetItemsProcessed(state.iterations() * 1000 * 1440);
        for (auto *s : sats)
            predict_destroy_orbital_elements(s);
        predict_destroy_observer(observer);
    }

    // Runs `tracking_peers.py <job>` once per iteration: its first figure is the seconds of
    // the job, the second (when there is one) the passes it found.
    void runPeer(benchmark::State &state, const char *job, int64_t items)
    {
        const std::string command = "/usr/bin/python3 " + std::string(TESSARY_SOURCE_DIR) + "/bench/orbit/tracking_peers.py " + job;
        double passes = -1;
        for (auto _ : state)
        {
            FILE *pipe = popen(command.c_str(), "r");
            double seconds = -1;
            const bool read = pipe != nullptr && std::fscanf(pipe, "%lf %lf", &seconds, &passes) >= 1;
            if (pipe == nullptr || pclose(pipe) != 0 || !read || seconds <= 0)
            {
                state.SkipWithError("tracking_peers.py failed (python3-sgp4, python3-skyfield missing?)");
                return;
            }
            state.SetIterationTime(seconds);
        }
        if (passes >= 0)
            state.counters["passes"] = passes;
        state.SetItemsProcessed(state.iterations() * items);
    }

    void BM_SatFinderSweep_Sgp4(benchmark::State &state) { runPeer(state, "finder", 10000); }
    void BM_PassPrediction_Skyfield(benchmark::State &state) { runPeer(state, "passes", 1000 * 1440); }
    void BM_PassPrediction_Sgp4(benchmark::State &state) { runPeer(state, "passes-grid", 1000 * 1440); }
} // namespace

BENCHMARK(BM_SatFinderSweep_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SatFinderSweep_Sgp4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_PassPrediction_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassPrediction_Skyfield)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_PassPrediction_Sgp4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
