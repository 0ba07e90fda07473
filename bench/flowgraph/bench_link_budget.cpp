/*
 * Times two propagation calculations while the elevation sweeps from 5 to 85 degrees in steps of
 * one and wraps, so that successive evaluations never see the same angle. One case asks the gas
 * attenuation model alone; the other updates a whole LEO channel model with two ends sharing one
 * antenna object. Models are built before the loops, so only the re-evaluation is measured.
 */
#include <benchmark/benchmark.h>

#include "dsp/channel_model/atmospheric_gases_itu.h"
#include "dsp/channel_model/channel_model_leo.h"
#include "dsp/channel_model/quadrafilar_helix.h"
#include "core/logger.h"

#include <cmath>
#include <memory>

// Evaluations per second of the link budget at a changing geometry. No packaged peer
// implements the same line-by-line model, so these stand alone.
namespace
{
    void BM_ItuSlantPath_Ours(benchmark::State &state)
    {
        AtmosphericGasesITU model(7.5);
        model.set_frequency(8.2e9);
        double elevation = 5;
        for (auto _ : state)
        {
            // The sweep is kept in degrees and converted here to radians.
            model.set_elevation_angle(elevation * 0.017453292519943295);
            benchmark::DoNotOptimize(model.get_attenuation());
            elevation = elevation >= 85 ? 5 : elevation + 1;
        }
        state.SetItemsProcessed(state.iterations());
    }

    void BM_LeoBudgetUpdate_Ours(benchmark::State &state)
    {
        if (!console_sink)
            initLogger(); // antennas trace their figures when built
        logger->set_level(slog::LOG_WARN);
        auto antenna = std::make_shared<antenna::QuadrifilarHelixAntenna>(0, 137.1e6, 0, 0, 0);
        ChannelModelLEO model(false, FREE_SPACE_PATH_LOSS, IMPAIRMENT_NONE, DOPPLER_SHIFT, ATMOSPHERIC_GASES_REGRESSION, IMPAIRMENT_NONE, true,
                              7.5, 15, 0, antenna, antenna, 137.1e6, 37, 2, 290, 40e3);
        double elevation = 5;
        for (auto _ : state)
        {
            model.elevation = elevation;
            // Flat-ground geometry for height 850: 1700 at 30 degrees, about 9753 at 5. The range
            // thus changes along with the elevation.
            model.slant_range = 850 / std::sin(elevation * 0.017453292519943295);
            model.range_rate = -3;
            benchmark::DoNotOptimize(model.update());
            elevation = elevation >= 85 ? 5 : elevation + 1;
        }
        state.SetItemsProcessed(state.iterations());
    }
} // namespace

BENCHMARK(BM_ItuSlantPath_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LeoBudgetUpdate_Ours);
