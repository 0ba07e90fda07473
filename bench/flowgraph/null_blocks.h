#pragma once

// The two ends of a benchmarked chain, costing as little as a block can: a source of
// buffers of `samples` (contents left as allocated) as fast as its stream takes them, then a
// terminator; and a sink that hands every buffer straight back.

#include "dsp/block.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <type_traits>

namespace bench_flowgraph
{
    using namespace corvane::ndsp;

    template <typename T>
    constexpr BlockIOType ioType = std::is_same_v<T, float> ? FLOAT : COMPLEX;

    template <typename T>
    class NullSource : public Block
    {
    public:
        NullSource(int buffers, uint32_t samples) : Block("null_source", {}, {{"out", ioType<T>, nullptr, nullptr}}), buffers(buffers), samples(samples) {}
        void init() override { left = buffers; }
        bool work() override
        {
            if (left-- <= 0)
            {
                outputs[0].stream->send_terminator();
                return true;
            }
            DSPBuffer b = outputs[0].stream->alloc(samples * sizeof(T));
            b.type = SAMPLES;
            b.max_size = samples;
            b.size = samples;
            outputs[0].stream->filled_queue.wait_enqueue(b);
            return false;
        }
        nlohmann::json get_cfg(std::string key) override { throw corvane::corvane_exception_t(key, __FILE__, __LINE__); }
        int set_cfg(std::string key, nlohmann::json) override { throw corvane::corvane_exception_t(key, __FILE__, __LINE__); }

    private:
        int buffers;
        uint32_t samples;
        int left = 0;
    };

    template <typename T>
    class NullSink : public Block
    {
    public:
        NullSink() : Block("null_sink", {{"in", ioType<T>, nullptr, nullptr}}, {}) {}
        bool work() override
        {
            DSPBuffer b;
            inputs[0].stream->filled_queue.wait_dequeue(b);
            inputs[0].stream->free_queue.wait_enqueue(b);
            return b.is_terminator();
        }
        nlohmann::json get_cfg(std::string key) override { throw corvane::corvane_exception_t(key, __FILE__, __LINE__); }
        int set_cfg(std::string key, nlohmann::json) override { throw corvane::corvane_exception_t(key, __FILE__, __LINE__); }
    };
} // namespace bench_flowgraph
