// Element table figures: nearest-epoch look-ups with and without the (satellite, epoch)
// index, and stored sets per second when a whole document is written in one transaction.
#include "core/logger.h"
#include "core/task_scheduler.h"
#include "db/kepler/kepler_db.h"
#include "db/sql_statement.h"
#include "support/kepler_database.h"
#include "support/kepler_samples.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <random>

using namespace corvane;

namespace
{
    KeplerData sampleSet(int norad, double epoch) { return test_support::keplerSample(norad, epoch, "SAT " + std::to_string(norad)); }

    // A filled element database in its own temporary directory. The benchmarks build it before
    // their timing loops, so filling it is not measured.
    struct Table : test_support::KeplerDatabase
    {
        test_support::TempDir dir;

        Table(int satellites, int epochs, bool indexed)
        {
            // Several tables are built in one process, so the logger is initialised only if no
            // earlier one did it.
            if (!console_sink)
                initLogger();
            logger->set_level(slog::LOG_ERROR);
            openDatabase(dir.file("elements.db"), false);
            // One transaction covers the whole fill; otherwise SQLite would commit each of up to
            // 20000 rows separately.
            database->tr_begin();
            for (int s = 0; s < satellites; s++)
                for (int e = 0; e < epochs; e++)
                    keplers->putKepler(sampleSet(10000 + s, 1.6e9 + e * 43200.0));
            database->tr_end();
            // The index goes only after filling, so both variants hold the same rows and differ in
            // the look-up alone.
            if (!indexed)
                sql::exec(database->sqlite_db, "DROP INDEX IF EXISTS kepler_satellite_epoch;");
        }
        // A destructor body runs before the members are destroyed, so the database is closed while
        // its directory still exists.
        ~Table() { closeDatabase(); }
    };

    void lookups(benchmark::State &state, bool indexed)
    {
        const int satellites = 200, epochs = (int)state.range(0);
        Table table(satellites, epochs, indexed);
        std::mt19937 rng(1);
        std::uniform_int_distribution<int> sat(0, satellites - 1);
        // Times reach half a day past the last epoch: with 10 epochs the last is at +388800 s and
        // the range ends at +432000 s, so some queries have only an earlier neighbour.
        std::uniform_real_distribution<double> when(1.6e9, 1.6e9 + epochs * 43200.0);
        KeplerData out;
        for (auto _ : state)
            benchmark::DoNotOptimize(table.keplers->getKepler(out, 10000 + sat(rng), (long)when(rng)));
        state.counters["rows"] = satellites * epochs;
    }
} // namespace

static void BM_GetKeplerIndexed(benchmark::State &state) { lookups(state, true); }
static void BM_GetKeplerFullScan(benchmark::State &state) { lookups(state, false); }
// The argument is epochs per satellite: 10 and 100 give tables of 2000 and 20000 rows.
BENCHMARK(BM_GetKeplerIndexed)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetKeplerFullScan)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

static void BM_StoreDocumentInOneTransaction(benchmark::State &state)
{
    Table table(0, 0, true);
    const int sets = (int)state.range(0);
    double epoch = 1.7e9;
    for (auto _ : state)
    {
        // A new epoch for each document keeps every (satellite, epoch) pair new, so no pass writes
        // over stored sets. The table therefore grows by one document per iteration.
        epoch += 60;
        table.database->tr_begin();
        for (int s = 0; s < sets; s++)
            table.keplers->putKepler(sampleSet(10000 + s, epoch));
        table.database->tr_end();
    }
    state.SetItemsProcessed(state.iterations() * sets);
}
BENCHMARK(BM_StoreDocumentInOneTransaction)->Arg(5000)->Unit(benchmark::kMillisecond);
