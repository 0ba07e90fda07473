/*
 * Offers a registry of sink types to event handlers, lists the sinks that the registered types
 * report, and creates the one a descriptor selects. Listing and creating see only what the
 * registry holds at the time of the call, so registration comes first.
 */
#include "common/dsp_source_sink/dsp_sample_sink.h"
#include "core/event_bus.h"
#include "core/exception.h"

namespace dsp
{
    std::map<std::string, RegisteredSink> dsp_sinks_registry;

    void registerAllSinks() { corvane::eventBus->fire_event<RegisterDSPSampleSinksEvent>({dsp_sinks_registry}); }

    std::vector<SinkDescriptor> getAllAvailableSinks()
    {
        std::vector<SinkDescriptor> all;
        for (auto &[type, entry] : dsp_sinks_registry)
        {
            std::vector<SinkDescriptor> found = entry.getSinks();
            all.insert(all.end(), found.begin(), found.end());
        }
        return all;
    }

    // The type alone picks the handler; an unregistered type throws.
    std::shared_ptr<DSPSampleSink> getSinkFromDescriptor(SinkDescriptor sink)
    {
        auto it = dsp_sinks_registry.find(sink.type);
        if (it == dsp_sinks_registry.end())
            throw TESSARY_ERROR("Could not find a handler for device " + sink.name);
        return it->second.getInstance(sink);
    }
} // namespace dsp
