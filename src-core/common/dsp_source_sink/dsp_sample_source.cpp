/*
 * Keeps the map from a type's name to its factory and lister, and gives sources their default
 * stream, settings and frequency handling. Listing and creation only look types up in that map, so
 * registerAllSources has to run first. A listed descriptor leads back through its type to the
 * factory that creates the source.
 */
#include "common/dsp_source_sink/dsp_sample_source.h"
#include "common/dsp_source_sink/file_source.h"
#include "core/event_bus.h"
#include "core/exception.h"
#include "core/logger.h"

namespace dsp
{
    std::map<std::string, RegisteredSource> dsp_sources_registry;

    // Whoever still holds the previous stream keeps that one, so a consumer must take
    // output_stream after the start.
    void DSPSampleSource::start() { output_stream = std::make_shared<stream<complex_t>>(); }

    void DSPSampleSource::set_settings(nlohmann::json s) { settings = s; }
    nlohmann::json DSPSampleSource::get_settings() { return settings; }
    void DSPSampleSource::set_frequency(uint64_t f) { frequency = f; }
    uint64_t DSPSampleSource::get_frequency() { return frequency; }

    void registerAllSources()
    {
        // insert leaves an existing "file" entry alone, so a repeated call changes nothing here.
        dsp_sources_registry.insert({"file", {FileSource::getInstance, FileSource::getAvailableSources}});
        // The event holds a reference to the map, so what handlers add lands in it directly.
        corvane::eventBus->fire_event<RegisterDSPSampleSourcesEvent>({dsp_sources_registry});
    }

    std::vector<SourceDescriptor> getAllAvailableSources(bool skip_remote)
    {
        std::vector<SourceDescriptor> all;
        for (auto &[type, entry] : dsp_sources_registry)
        {
            if (skip_remote && type == "remote")
                continue;
            // Caught per type, so one failing lister doesn't cost the others their sources.
            try
            {
                std::vector<SourceDescriptor> found = entry.getSources();
                all.insert(all.end(), found.begin(), found.end());
            }
            catch (std::exception &e)
            {
                // The type's name comes from a plugin: an argument, never part of the format.
                logger->error("Error trying to list %s sources! %s", type.c_str(), e.what());
            }
        }
        return all;
    }

    std::shared_ptr<DSPSampleSource> getSourceFromDescriptor(SourceDescriptor source)
    {
        // find, because operator[] would add an empty entry for an unknown type.
        auto it = dsp_sources_registry.find(source.type);
        if (it == dsp_sources_registry.end())
            throw TESSARY_ERROR("Could not find a handler for device " + source.name);
        return it->second.getInstance(source);
    }
} // namespace dsp
