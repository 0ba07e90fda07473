#pragma once

// Runs one started block over a list of input buffers and collects what it sends, buffer by
// buffer, so tests can look at both the samples and how they were framed.

#include "dsp/block.h"

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace flowgraph_test
{
    template <typename OUT>
    struct Collected
    {
        std::vector<std::vector<OUT>> buffers;
        int terminators = 0;
        std::string work_error;

        std::vector<OUT> all() const
        {
            std::vector<OUT> out;
            for (auto &b : buffers)
                out.insert(out.end(), b.begin(), b.end());
            return out;
        }
        std::vector<size_t> sizes() const
        {
            std::vector<size_t> s;
            for (auto &b : buffers)
                s.push_back(b.size());
            return s;
        }
    };

    // Starts the block (start() errors propagate), feeds every buffer, then a terminator of
    // the given kind, and returns what came out once the block has ended.
    template <typename IN, typename OUT>
    Collected<OUT> runThrough(corvane::ndsp::Block &block, const std::vector<std::vector<IN>> &input,
                              corvane::ndsp::DSPBufferType end = corvane::ndsp::TERMINATOR_PROPAGATE,
                              std::function<void()> after_start = {})
    {
        using namespace corvane::ndsp;
        auto in_stream = std::make_shared<DSPStream>(16);
        BlockIO io = block.get_inputs()[0];
        io.stream = in_stream;
        block.set_input(io, 0);
        auto out_stream = block.get_output(0, 16).stream;
        block.start();
        if (after_start)
            after_start();

        Collected<OUT> got;
        std::thread collector([&]() {
            while (true)
            {
                DSPBuffer b;
                out_stream->filled_queue.wait_dequeue(b);
                if (b.is_terminator())
                {
                    got.terminators++;
                    out_stream->free_queue.wait_enqueue(b);
                    return;
                }
                got.buffers.emplace_back(b.samples<OUT>(), b.samples<OUT>() + b.size);
                out_stream->free_queue.wait_enqueue(b);
            }
        });

        for (auto &chunk : input)
        {
            DSPBuffer b = in_stream->alloc(std::max<size_t>(1, chunk.size()) * sizeof(IN));
            if (!chunk.empty())
                std::memcpy(b.data, chunk.data(), chunk.size() * sizeof(IN));
            b.type = SAMPLES;
            b.max_size = (uint32_t)chunk.size();
            b.size = (uint32_t)chunk.size();
            in_stream->filled_queue.wait_enqueue(b);
        }
        in_stream->send_terminator(end);
        block.stop();
        if (end != TERMINATOR_PROPAGATE && block.get_work_error().empty())
            out_stream->send_terminator(); // the block ends silently: release the collector here
        collector.join();
        got.work_error = block.get_work_error();
        if (end != TERMINATOR_PROPAGATE && got.work_error.empty())
            got.terminators--;
        return got;
    }

    // Cuts v into consecutive pieces of the given sizes, repeated until v is used up.
    template <typename T>
    std::vector<std::vector<T>> split(const std::vector<T> &v, std::vector<size_t> sizes)
    {
        std::vector<std::vector<T>> out;
        size_t pos = 0;
        for (size_t i = 0; pos < v.size(); i++)
        {
            size_t n = std::min(sizes[i % sizes.size()], v.size() - pos);
            out.emplace_back(v.begin() + pos, v.begin() + pos + n);
            pos += n;
        }
        return out;
    }
} // namespace flowgraph_test
