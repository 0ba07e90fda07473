// Element table figures: nearest-epoch look-ups with and without the (satellite, epoch)
// index, and stored sets per second when a whole document is written in one transaction.
#include "core/logger.h"
#include "core/task_scheduler.h"
#include "db/kepler/kepler_db.h"
#include "db/sql_statement.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

using namespace corvane;

namespace
{
    KeplerData sampleSet(int norad, double epoch)
    {
        KeplerData kd;
        kd.satellite_number = norad;
        kd.element_number = 999;
        kd.name = "SAT " + std::to_string(norad);
        kd.designator = "2010-001A";
        kd.epoch = epoch;
        kd.inclination = 98.7;
        kd.right_ascension = 120.5;
        kd.eccentricity = 0.0012;
        kd.argument_of_perigee = 90.25;
        kd.mean_anomaly = 270.75;
        kd.mean_motion = 14.2;
        kd.derivative_mean_motion = 0.00000123;
        kd.second_derivative_mean_motion = 0;
        kd.bstar_drag_term = 0.00012345;
        kd.revolutions_at_epoch = 12345;
        return kd;
    }

    struct Table
    {
        std::string path;
        std::shared_ptr<DBHandler> db;
        std::shared_ptr<KeplerDBHandler> keplers;

        Table(const std::string &name, int satellites, int epochs, bool indexed)
        {
            if (!logger)
                initLogger();
            logger->set_level(slog::LOG_ERROR);
            tle_do_update_on_init = false;
            path = (std::filesystem::temp_directory_path() / name).string();
            std::filesystem::remove(path);
            db = std::make_shared<DBHandler>(path);
            keplers = std::make_shared<KeplerDBHandler>(db);
            db->handlers.push_back(keplers);
            db->init();
            db->tr_begin();
            for (int s = 0; s < satellites; s++)
                for (int e = 0; e < epochs; e++)
                    keplers->putKepler(sampleSet(10000 + s, 1.6e9 + e * 43200.0));
            db->tr_end();
            if (!indexed)
                sql::exec(db->sqlite_db, "DROP INDEX IF EXISTS kepler_satellite_epoch;");
        }
        ~Table() { std::filesystem::remove(path); }
    };

    void lookups(benchmark::State &state, bool indexed)
    {
        const int satellites = 200, epochs = (int)state.range(0);
        Table table(indexed ? "bench_kepler_idx.db" : "bench_kepler_noidx.db", satellites, epochs, indexed);
        std::mt19937 rng(1);
        std::uniform_int_distribution<int> sat(0, satellites - 1);
        std::uniform_real_distribution<double> when(1.6e9, 1.6e9 + epochs * 43200.0);
        KeplerData out;
        for (auto _ : state)
            benchmark::DoNotOptimize(table.keplers->getKepler(out, 10000 + sat(rng), (long)when(rng)));
        state.counters["rows"] = satellites * epochs;
    }
} // namespace

static void BM_GetKeplerIndexed(benchmark::State &state) { lookups(state, true); }
static void BM_GetKeplerFullScan(benchmark::State &state) { lookups(state, false); }
BENCHMARK(BM_GetKeplerIndexed)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetKeplerFullScan)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

static void BM_StoreDocumentInOneTransaction(benchmark::State &state)
{
    Table table("bench_kepler_store.db", 0, 0, true);
    const int sets = (int)state.range(0);
    double epoch = 1.7e9;
    for (auto _ : state)
    {
        epoch += 60;
        table.db->tr_begin();
        for (int s = 0; s < sets; s++)
            table.keplers->putKepler(sampleSet(10000 + s, epoch));
        table.db->tr_end();
    }
    state.SetItemsProcessed(state.iterations() * sets);
}
BENCHMARK(BM_StoreDocumentInOneTransaction)->Arg(5000)->Unit(benchmark::kMillisecond);
