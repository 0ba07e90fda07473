/*
 * Registers the source and sink types, then logs the devices found of both kinds, with names at
 * info level and types and ids at debug level.
 */
#include "legacy/legacy.h"

#include "common/dsp_source_sink/dsp_sample_sink.h"
#include "common/dsp_source_sink/dsp_sample_source.h"
#include "core/logger.h"

void sdr_probe()
{
    // Registration runs before either query.
    dsp::registerAllSources();
    dsp::registerAllSinks();

    std::vector<dsp::SourceDescriptor> sources = dsp::getAllAvailableSources(false);
    std::vector<dsp::SinkDescriptor> sinks = dsp::getAllAvailableSinks();

    // With no device found, the heading stands alone.
    logger->info("Found devices (sources) :");
    for (auto &src : sources)
    {
        logger->info("- %s", src.name.c_str());
        logger->debug("    - type : %s", src.type.c_str());
        logger->debug("    - id : %s", src.id.c_str());
    }

    logger->info("Found devices (sinks) :");
    for (auto &sink : sinks)
    {
        logger->info("- %s", sink.name.c_str());
        logger->debug("    - type : %s", sink.type.c_str());
        logger->debug("    - id : %s", sink.id.c_str());
    }
}
