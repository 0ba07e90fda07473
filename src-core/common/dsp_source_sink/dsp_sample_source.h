#pragma once

#include "common/dsp/stream.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dsp
{
    // One source available right now: its type (the registry key), a display name, and an
    // identifier within the type.
    struct SourceDescriptor
    {
        std::string type;
        std::string name;
        std::string id;
        // Set by callers that create a source only to draw its controls and read its settings.
        bool flag = false;
    };

    // Anything that delivers complex baseband into a stream: a radio, a recording. Created
    // with make_shared of the concrete class by its type's factory (there is no virtual
    // destructor).
    class DSPSampleSource
    {
    public:
        std::shared_ptr<stream<complex_t>> output_stream;

    protected:
        nlohmann::json settings;
        uint64_t frequency = 0;
        std::string source_id;

    public:
        explicit DSPSampleSource(SourceDescriptor source) : source_id(source.id) {}

        virtual void open() = 0;
        // Makes a fresh output stream; a derived start calls it before producing samples.
        virtual void start();
        // Ends production and stops the writer side of output_stream.
        virtual void stop() = 0;
        virtual void close() = 0;

        // The source's own controls, drawn once per frame while the recorder shows it.
        virtual void drawControlUI() = 0;

        virtual void set_settings(nlohmann::json settings);
        virtual nlohmann::json get_settings();

        virtual void set_frequency(uint64_t frequency);
        virtual uint64_t get_frequency();

        virtual void set_samplerate(uint64_t samplerate) = 0;
        virtual uint64_t get_samplerate() = 0;

        // Why the running source can deliver no more samples (a recording that could not be
        // read), naming what failed; empty while it can. A command that runs on the source
        // ends with it rather than wait for samples that will not come.
        virtual std::string failure() { return ""; }
        // Whether this start's failure() came before it delivered a single sample: its input
        // held none, so nothing made of its stream is a result. False while it has not failed.
        virtual bool failed_without_a_sample() { return false; }
    };

    struct RegisteredSource
    {
        std::function<std::shared_ptr<DSPSampleSource>(SourceDescriptor)> getInstance;
        std::function<std::vector<SourceDescriptor>()> getSources;
    };

    // Source types by name: "file" built in, the rest from plugins.
    extern std::map<std::string, RegisteredSource> dsp_sources_registry;

    // Fired by registerAllSources so plugins add their types.
    struct RegisterDSPSampleSourcesEvent
    {
        std::map<std::string, RegisteredSource> &registry;
    };

    // Adds the file source and asks plugins for theirs; may be called again.
    void registerAllSources();
    // Every source available now, in type order. A type whose lister fails is logged and
    // left out. With `skip_remote`, the type "remote" is not asked.
    std::vector<SourceDescriptor> getAllAvailableSources(bool skip_remote = false);
    // Creates the source of a descriptor; throws corvane_exception_t "Could not find a
    // handler for device <name>" for a type nobody registered.
    std::shared_ptr<DSPSampleSource> getSourceFromDescriptor(SourceDescriptor source);
} // namespace dsp
