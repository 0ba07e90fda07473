/*
 * Feeds in-memory samples through a block on real worker threads and collects what comes out. A
 * source cuts its vector into buffers and ends with a terminator, and the block under test carries
 * both on to a sink, which stores the samples, the buffer sizes and the terminator kinds. The
 * source and sink ports have no stream until they are linked, so linking comes before starting.
 * The run helpers start the sink first and read its results only after it has stopped.
 */
#pragma once

// Vector sources and sinks for driving one block or a small chain to its end, with the
// checks of settings errors the utility blocks' tests share.

#include "blocks_fixture.h"

#include "dsp/utils/sample_type.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace flowgraph_test
{
    // Returns the exception text up to " => ", so "bad value => detail" gives "bad value". Without
    // that marker the whole text is kept, and an empty result means that nothing was thrown.
    inline std::string what(std::function<void()> f)
    {
        try
        {
            f();
        }
        catch (std::exception &e)
        {
            std::string w = e.what();
            return w.substr(0, w.find(" => "));
        }
        return "";
    }

    // Reads raw values in the machine's own byte order. Leftover bytes are dropped, so 10 bytes
    // read as float give 2 values, and a file that cannot be opened gives an empty vector.
    template <typename T>
    std::vector<T> readFixture(std::string name)
    {
        std::ifstream f(std::string(TESSARY_TEST_DATA_DIR) + "/flowgraph/" + name, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::vector<T> v(bytes.size() / sizeof(T));
        std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
        return v;
    }

    // Sends a vector cut into buffers of the given sizes (cycled), then a terminator of the
    // given kind.
    template <typename T>
    class VectorSource : public TestBlock
    {
    public:
        std::vector<T> data;
        std::vector<uint32_t> sizes;
        // Set this before start, since work() reads it on the worker thread.
        DSPBufferType end_kind = TERMINATOR_PROPAGATE;
        size_t pos = 0, turn = 0;

        VectorSource(std::vector<T> data, std::vector<uint32_t> sizes)
            : TestBlock("vector_source", {}, {{"out", sampleIOType<T>(), nullptr, nullptr}}), data(data), sizes(sizes)
        {
        }

        bool work() override
        {
            if (pos >= data.size())
            {
                outputs[0].stream->send_terminator(end_kind);
                return true;
            }
            // Ten samples with sizes {4, 3} go out as 4, 3 and 3, the last cut to what is left.
            // The list must not be empty, because the remainder divides by its length, and needs a
            // nonzero entry for pos to advance.
            uint32_t n = std::min<size_t>(sizes[turn++ % sizes.size()], data.size() - pos);
            // A size of 0 sends an empty buffer, which still gets room for one element.
            DSPBuffer b = outputs[0].stream->alloc(std::max<size_t>(n, 1) * sizeof(T));
            std::copy(data.begin() + pos, data.begin() + pos + n, b.samples<T>());
            b.type = SAMPLES;
            b.max_size = n;
            b.size = n;
            pos += n;
            outputs[0].stream->filled_queue.wait_enqueue(b);
            return false;
        }
    };

    template <typename T>
    class VectorSink : public TestBlock
    {
    public:
        std::vector<T> got;
        std::vector<uint32_t> sizes;
        std::vector<DSPBufferType> ends;

        VectorSink() : TestBlock("vector_sink", {{"in", sampleIOType<T>(), nullptr, nullptr}}, {}) {}

        bool work() override
        {
            DSPBuffer b;
            inputs[0].stream->filled_queue.wait_dequeue(b);
            if (b.is_terminator())
                ends.push_back(b.type);
            else
            {
                got.insert(got.end(), b.samples<T>(), b.samples<T>() + b.size);
                sizes.push_back(b.size);
            }
            // The samples are copied out first, because the producer may refill the buffer once it
            // is back in the free queue. Terminators are returned as well.
            inputs[0].stream->free_queue.wait_enqueue(b);
            return b.is_terminator();
        }
    };

    // Runs source -> block -> sink to the end; the sink's result.
    template <typename IN, typename OUT>
    std::vector<OUT> runChain(Block &block, std::vector<IN> input, std::vector<uint32_t> sizes)
    {
        VectorSource<IN> src(input, sizes);
        VectorSink<OUT> sink;
        block.link(&src, 0, 0, 4);
        sink.link(&block, 0, 0, 4);
        sink.start();
        block.start();
        src.start();
        // The sink stops first: its worker ends only on a terminator, so by then the whole input
        // has passed through the block.
        EXPECT_TRUE(finishesWithin([&]() { sink.stop(); }));
        block.stop();
        src.stop();
        return sink.got;
    }

    // Two sources into a two-input block; the sink.
    template <typename T>
    std::unique_ptr<VectorSink<T>> runTwoInputs(Block &block, VectorSource<T> &a, VectorSource<T> &b)
    {
        // The caller gets the whole sink and so can check sizes and ends too, where runChain
        // returns just the samples.
        auto sink = std::make_unique<VectorSink<T>>();
        block.link(&a, 0, 0, 4);
        block.link(&b, 0, 1, 4);
        sink->link(&block, 0, 0, 4);
        sink->start();
        block.start();
        a.start();
        b.start();
        EXPECT_TRUE(finishesWithin([&]() { sink->stop(); }));
        block.stop();
        a.stop();
        b.stop();
        return sink;
    }

    inline void expectTypeError(std::function<void()> f, std::string tail)
    {
        // Only type_error is caught, so an exception of another kind leaves this helper. The end
        // of the message is compared because the library puts its own prefix with the id in front.
        try
        {
            f();
            ADD_FAILURE() << "no type error";
        }
        catch (nlohmann::json::type_error &e)
        {
            EXPECT_EQ(e.id, 302);
            EXPECT_TRUE(std::string(e.what()).ends_with(tail)) << e.what();
        }
    }
} // namespace flowgraph_test
