/*
 * Runs a block with no flowgraph and no second thread around it. A Feeder wires one input and one
 * output stream to the block and calls init(); push() and end() then queue one buffer, call work()
 * once and collect what reached the output queue. Since queueing and work share one thread, a
 * block whose work() waits for a second buffer would never return.
 */
#pragma once

// Drives one block on the test's own thread: each input vector becomes one buffer, work()
// runs once per buffer, and every buffer the block sent is collected.

#include "dsp/block.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sync_test
{
    using namespace corvane::ndsp;

    // Any type other than float and int8_t is taken as COMPLEX, so another sample type needs a
    // branch of its own here.
    template <typename T>
    constexpr BlockIOType io_type()
    {
        if constexpr (std::is_same_v<T, float>)
            return FLOAT;
        else if constexpr (std::is_same_v<T, int8_t>)
            return INT8;
        else
            return COMPLEX;
    }

    template <typename IN, typename OUT>
    class Feeder
    {
    public:
        Block &block;
        std::shared_ptr<DSPStream> in = std::make_shared<DSPStream>(4);
        BlockIO out;
        std::vector<DSPBuffer> received; // descriptors as the block sent them (data copied)
        // Terminators get no entry here, so an index matches the one in received only up to the
        // first terminator.
        std::vector<std::vector<OUT>> buffers;

        explicit Feeder(Block &b) : block(b)
        {
            block.set_input({"in", io_type<IN>(), in, nullptr}, 0);
            out = block.get_output(0, 4);
            block.init();
        }

        // Sends one buffer of samples (max_size at least its length) and runs work() once.
        bool push(const std::vector<IN> &samples, uint32_t max_size = 0)
        {
            // Three samples with max_size 8 give room for 8: the buffer goes out with size 3 and
            // max_size 8.
            uint32_t room = std::max<uint32_t>((uint32_t)samples.size(), max_size);
            DSPBuffer d = in->alloc((uint64_t)room * sizeof(IN));
            if (!samples.empty())
                std::memcpy(d.data, samples.data(), samples.size() * sizeof(IN));
            d.type = SAMPLES;
            d.size = (uint32_t)samples.size();
            d.max_size = room;
            in->filled_queue.wait_enqueue(d);
            bool ended = block.work();
            drain();
            return ended;
        }

        bool end(DSPBufferType kind = TERMINATOR_PROPAGATE)
        {
            in->send_terminator(kind);
            bool ended = block.work();
            drain();
            return ended;
        }

        std::vector<OUT> all() const
        {
            std::vector<OUT> r;
            for (auto &b : buffers)
                r.insert(r.end(), b.begin(), b.end());
            return r;
        }

    private:
        // The samples are copied before the buffer goes back to the free queue, where the block
        // may take it and refill it; the kept descriptor loses its data pointer for the same
        // reason.
        void drain()
        {
            DSPBuffer o;
            while (out.stream->filled_queue.try_dequeue(o))
            {
                DSPBuffer copy = o;
                copy.data = nullptr;
                received.push_back(copy);
                if (!o.is_terminator())
                    buffers.emplace_back(o.samples<OUT>(), o.samples<OUT>() + o.size);
                out.stream->free_queue.wait_enqueue(o);
            }
        }
    };

    template <typename T>
    std::vector<T> read_file(const std::string &name)
    {
        std::ifstream f(std::string(TESSARY_TEST_DATA_DIR) + "/flowgraph/sync/" + name, std::ios::binary);
        if (!f)
            throw std::runtime_error("missing test data " + name);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // Bytes after the last whole T are dropped: 10 bytes read as float give 2 values.
        std::vector<T> r(bytes.size() / sizeof(T));
        std::memcpy(r.data(), bytes.data(), r.size() * sizeof(T));
        return r;
    }
} // namespace sync_test
