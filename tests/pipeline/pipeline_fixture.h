#pragma once

// A baseband file, the test modules in the registry and a pipeline that chains them, for the
// offline and live run tests.

#include "pipeline/test_modules.h"
#include "support/temp_dir.h"

#include "core/event_bus.h"
#include "pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace test_pipeline
{
    inline void ensureTestModulesRegistered()
    {
        if (!moduleExists(SampleDemodModule::getID()))
            registerTestModules(modules_registry);
    }

    // Noise-like samples, some beyond the soft-symbol range so clipping shows.
    inline std::vector<complex_t> makeSamples(int count, unsigned seed = 7)
    {
        std::mt19937 rng(seed);
        std::normal_distribution<float> noise(0.0f, 0.6f);
        std::vector<complex_t> samples(count);
        for (auto &s : samples)
            s = complex_t(noise(rng), noise(rng));
        return samples;
    }

    inline std::vector<uint8_t> expectedSoft(const std::vector<complex_t> &samples, double gain = 100)
    {
        std::vector<int8_t> soft;
        samplesToSoft(samples.data(), (int)samples.size(), gain, soft);
        return std::vector<uint8_t>(soft.begin(), soft.end());
    }

    inline void writeSamples(const std::string &path, const std::vector<complex_t> &samples)
    {
        std::ofstream(path, std::ios::binary).write((const char *)samples.data(), (std::streamsize)(samples.size() * sizeof(complex_t)));
    }

    // baseband -> soft (demodulator) -> frames (byte copy) -> frames2 (byte copy again)
    inline Pipeline makeTestPipeline(int block_size = 1000)
    {
        Pipeline p;
        p.id = "test_link";
        p.name = "Test link";
        p.steps.push_back({"baseband", "", nullptr, ""});
        p.steps.push_back({"soft", SampleDemodModule::getID(), nlohmann::json{{"gain", 100}}, ""});
        p.steps.push_back({"frames", ByteCopyModule::getID(), nlohmann::json{{"block_size", block_size}}, ""});
        p.steps.push_back({"frames2", ByteCopyModule::getID(), nlohmann::json{{"block_size", 777}, {"extension", ".copy2"}}, ""});
        p.live = true;
        p.live_steps = {1, 2};
        return p;
    }

    // Counts one event type for as long as it lives.
    template <typename Event>
    class EventCounter
    {
        uint64_t handler;

    public:
        std::shared_ptr<std::vector<Event>> seen = std::make_shared<std::vector<Event>>();
        EventCounter()
        {
            handler = corvane::eventBus->register_handler<Event>([s = seen](Event e) { s->push_back(e); });
        }
        ~EventCounter() { corvane::eventBus->unregister_handler(handler); }
    };
} // namespace test_pipeline
