#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dsp
{
    struct SinkDescriptor
    {
        std::string type;
        std::string name;
        std::string id;
    };

    // Devices that take samples (transmitters). Every type comes from a plugin, which
    // defines what its sinks do; this system only lists and creates them.
    class DSPSampleSink
    {
    public:
        explicit DSPSampleSink(SinkDescriptor sink) : sink_id(sink.id) {}

    protected:
        std::string sink_id;
    };

    struct RegisteredSink
    {
        std::function<std::shared_ptr<DSPSampleSink>(SinkDescriptor)> getInstance;
        std::function<std::vector<SinkDescriptor>()> getSinks;
    };

    extern std::map<std::string, RegisteredSink> dsp_sinks_registry;

    struct RegisterDSPSampleSinksEvent
    {
        std::map<std::string, RegisteredSink> &registry;
    };

    // Asks plugins for their sink types; may be called again.
    void registerAllSinks();
    // Every sink available now, in type order. A lister's exception reaches the caller.
    std::vector<SinkDescriptor> getAllAvailableSinks();
    // Throws corvane_exception_t "Could not find a handler for device <name>" for a type
    // nobody registered.
    std::shared_ptr<DSPSampleSink> getSinkFromDescriptor(SinkDescriptor sink);
} // namespace dsp
