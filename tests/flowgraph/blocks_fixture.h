#pragma once

// Small blocks for driving the runtime in tests: a source of counted floats, a sink that
// records what arrives, and a copy block on the one-input template.

#include "dsp/block.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace flowgraph_test
{
    using namespace corvane::ndsp;

    // A block of a test, set up by its constructor alone: a setting asked of it or given to it
    // is a fault of the test.
    class TestBlock : public Block
    {
    public:
        using Block::Block;
        nlohmann::json get_cfg(std::string key) override { throw corvane::corvane_exception_t(key, __FILE__, __LINE__); }
        int set_cfg(std::string key, nlohmann::json) override { throw corvane::corvane_exception_t(key, __FILE__, __LINE__); }
        using Block::get_cfg;
        using Block::set_cfg;
    };

    // Sends `buffers` buffers of `per_buffer` consecutive float values (0, 1, 2, ...), or runs
    // until a proper stop when buffers is negative; then a terminator.
    class CountingSource : public TestBlock
    {
    public:
        int buffers;
        uint32_t per_buffer;
        uint32_t last_size = 0; // when set, the last buffer holds only this many samples
        int sent = 0;
        float next = 0;
        std::atomic<int> work_calls{0};

        CountingSource(int buffers = 4, uint32_t per_buffer = 256, std::string id = "counting_source_f")
            : TestBlock(id, {}, {{"out", FLOAT, nullptr, nullptr}}), buffers(buffers), per_buffer(per_buffer)
        {
        }

        void init() override
        {
            sent = 0;
            next = 0;
        }

        bool work() override
        {
            work_calls++;
            if (stop_requested || (buffers >= 0 && sent >= buffers))
            {
                outputs[0].stream->send_terminator();
                return true;
            }
            uint32_t n = (last_size > 0 && sent == buffers - 1) ? last_size : per_buffer;
            DSPBuffer b = outputs[0].stream->alloc(per_buffer * sizeof(float));
            for (uint32_t i = 0; i < n; i++)
                b.samples<float>()[i] = next++;
            b.type = SAMPLES;
            b.max_size = per_buffer;
            b.size = n;
            outputs[0].stream->filled_queue.wait_enqueue(b);
            sent++;
            return false;
        }

    };

    // Records every sample and the kind of end it saw; can be slowed down, or made to throw.
    class RecordingSink : public TestBlock
    {
    public:
        std::mutex mtx;
        std::vector<float> samples;
        std::vector<uint32_t> sizes;
        int terminators = 0;
        std::chrono::microseconds delay{0};
        int throw_after = -1; // buffers before work() throws
        // A run stopped while it starts its blocks never starts those it had not reached.
        std::atomic<bool> started{false};

        RecordingSink(BlockIOType type = FLOAT, std::string id = "recording_sink_f")
            : TestBlock(id, {{"in", type, nullptr, nullptr}}, {})
        {
        }

        void start() override
        {
            started = true;
            TestBlock::start();
        }

        bool work() override
        {
            DSPBuffer b;
            inputs[0].stream->filled_queue.wait_dequeue(b);
            if (b.is_terminator())
            {
                std::lock_guard<std::mutex> lock(mtx);
                terminators++;
                inputs[0].stream->free_queue.wait_enqueue(b);
                return true;
            }
            if (delay.count() > 0)
                std::this_thread::sleep_for(delay);
            {
                std::lock_guard<std::mutex> lock(mtx);
                if (throw_after >= 0 && (int)sizes.size() >= throw_after)
                {
                    inputs[0].stream->free_queue.wait_enqueue(b);
                    throw std::runtime_error("sink broke");
                }
                if (inputs[0].type == FLOAT)
                    samples.insert(samples.end(), b.samples<float>(), b.samples<float>() + b.size);
                sizes.push_back(b.size);
            }
            inputs[0].stream->free_queue.wait_enqueue(b);
            return false;
        }

        size_t buffers()
        {
            std::lock_guard<std::mutex> lock(mtx);
            return sizes.size();
        }

        std::vector<float> got()
        {
            std::lock_guard<std::mutex> lock(mtx);
            return samples;
        }

    };

    // Copies its input, with a "gain" setting so configuration paths have something to act on.
    class CopyBlock : public BlockSimple<float, float>
    {
    public:
        float gain = 1;

        CopyBlock() : BlockSimple("copy_ff", {{"in", FLOAT, nullptr, nullptr}}, {{"out", FLOAT, nullptr, nullptr}}) {}

        uint32_t process(float *in, uint32_t n, float *out) override
        {
            for (uint32_t i = 0; i < n; i++)
                out[i] = in[i] * gain;
            return n;
        }

        nlohmann::ordered_json get_cfg_list() override
        {
            nlohmann::ordered_json list;
            add_param_simple(list, "gain", "float", "Gain");
            return list;
        }
        nlohmann::json get_cfg(std::string key) override
        {
            if (key == "gain")
                return gain;
            throw corvane::corvane_exception_t(key, __FILE__, __LINE__);
        }
        int set_cfg(std::string key, nlohmann::json v) override
        {
            if (key == "gain")
            {
                gain = v.get<float>();
                return 0;
            }
            throw corvane::corvane_exception_t(key, __FILE__, __LINE__);
        }
        using Block::get_cfg;
        using Block::set_cfg;
    };

    // Polls until pred holds; false when it still does not after the timeout. Tests wait for
    // what they need to have happened instead of sleeping for a guessed time.
    inline bool waitFor(std::function<bool()> pred, std::chrono::milliseconds timeout = std::chrono::milliseconds(20000))
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!pred())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    // Runs f on a thread of its own; false when it has not returned within the timeout (the
    // thread is then left behind, so a hang shows as a failed check rather than a stuck test).
    inline bool finishesWithin(std::function<void()> f, std::chrono::milliseconds timeout = std::chrono::milliseconds(20000))
    {
        auto task = std::make_shared<std::packaged_task<void()>>(f);
        auto fut = task->get_future();
        std::thread([task]() { (*task)(); }).detach();
        return fut.wait_for(timeout) == std::future_status::ready;
    }
} // namespace flowgraph_test
