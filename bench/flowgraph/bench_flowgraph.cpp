// Throughput of the flowgraph runtime: buffers through a chain of four copy blocks, beside the
// same chain built on bare readerwriterqueue hand-offs, and the splitter beside memcpy.
// GNU Radio's null_source -> copy x4 -> null_sink moving the same amount comes from
// gnuradio_copy_chain.py in this folder.

#include "dsp/block.h"
#include "dsp/path/splitter.h"
#include "null_blocks.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <readerwriterqueue/readerwritercircularbuffer.h>
#include <volk/volk_alloc.hh>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace corvane::ndsp;
using namespace bench_flowgraph;

namespace
{
    // Every case moves the same 32 Mi floats per iteration, in buffers of the size given as
    // the benchmark's argument: 8192 samples as most blocks use them, and 65536, where copying
    // rather than waking the next thread sets the pace.
    constexpr int64_t SAMPLES_PER_ITERATION = 4000 * 8192;
    uint32_t BUFFER_SAMPLES = 8192;
    int BUFFERS = 4000;

    void setBufferSize(benchmark::State &state)
    {
        BUFFER_SAMPLES = (uint32_t)state.range(0);
        BUFFERS = (int)(SAMPLES_PER_ITERATION / BUFFER_SAMPLES);
    }
    constexpr int STREAM_DEPTH = 16;          // as a flowgraph run makes them

    class Copy : public BlockSimple<float, float>
    {
    public:
        Copy() : BlockSimple("copy_ff", {{"in", FLOAT, nullptr, nullptr}}, {{"out", FLOAT, nullptr, nullptr}}) {}
        uint32_t process(float *in, uint32_t n, float *out) override
        {
            std::memcpy(out, in, n * sizeof(float));
            return n;
        }
        nlohmann::json get_cfg(std::string key) override { throw corvane::corvane_exception_t(key, __FILE__, __LINE__); }
        int set_cfg(std::string key, nlohmann::json) override { throw corvane::corvane_exception_t(key, __FILE__, __LINE__); }
    };

    void report(benchmark::State &state, int64_t buffers, int64_t samples_per_buffer)
    {
        state.SetItemsProcessed(state.iterations() * buffers * samples_per_buffer);
        state.SetBytesProcessed(state.iterations() * buffers * samples_per_buffer * (int64_t)sizeof(float));
        state.counters["buffers/s"] = benchmark::Counter((double)state.iterations() * buffers, benchmark::Counter::kIsRate);
    }
} // namespace

static void BM_CopyChain4_Ours(benchmark::State &state)
{
    setBufferSize(state);
    for (auto _ : state)
    {
        NullSource<float> src(BUFFERS, BUFFER_SAMPLES);
        Copy copies[4];
        NullSink<float> sink;
        copies[0].link(&src, 0, 0, STREAM_DEPTH);
        for (int i = 1; i < 4; i++)
            copies[i].link(&copies[i - 1], 0, 0, STREAM_DEPTH);
        sink.link(&copies[3], 0, 0, STREAM_DEPTH);
        sink.start();
        for (auto &c : copies)
            c.start();
        src.start();
        src.stop();
        for (auto &c : copies)
            c.stop();
        sink.stop();
    }
    report(state, BUFFERS, BUFFER_SAMPLES);
}
BENCHMARK(BM_CopyChain4_Ours)->Arg(8192)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same four copies on bare single-producer single-consumer queues: the floor the
// runtime's own bookkeeping adds to.
static void BM_CopyChain4_RwQueue(benchmark::State &state)
{
    setBufferSize(state);
    using Queue = moodycamel::BlockingReaderWriterCircularBuffer<float *>;
    for (auto _ : state)
    {
        // Hop k carries buffers from stage k to stage k+1; free[k] brings them back.
        std::vector<std::unique_ptr<Queue>> filled, free;
        std::vector<volk::vector<float>> memory;
        memory.reserve(5 * STREAM_DEPTH);
        for (int hop = 0; hop < 5; hop++)
        {
            filled.push_back(std::make_unique<Queue>(STREAM_DEPTH));
            free.push_back(std::make_unique<Queue>(STREAM_DEPTH));
            for (int i = 0; i < STREAM_DEPTH; i++)
            {
                memory.emplace_back(BUFFER_SAMPLES);
                free[hop]->try_enqueue(memory.back().data());
            }
        }
        std::vector<std::thread> threads;
        threads.emplace_back([&]() {
            for (int n = 0; n < BUFFERS; n++)
            {
                float *b;
                free[0]->wait_dequeue(b);
                filled[0]->wait_enqueue(b);
            }
            filled[0]->wait_enqueue(nullptr);
        });
        for (int stage = 0; stage < 4; stage++)
            threads.emplace_back([&, stage]() {
                while (true)
                {
                    float *in, *out;
                    filled[stage]->wait_dequeue(in);
                    free[stage + 1]->wait_dequeue(out);
                    if (in == nullptr)
                    {
                        free[stage + 1]->wait_enqueue(out);
                        filled[stage + 1]->wait_enqueue(nullptr);
                        return;
                    }
                    std::memcpy(out, in, BUFFER_SAMPLES * sizeof(float));
                    free[stage]->wait_enqueue(in);
                    filled[stage + 1]->wait_enqueue(out);
                }
            });
        threads.emplace_back([&]() {
            while (true)
            {
                float *b;
                filled[4]->wait_dequeue(b);
                if (b == nullptr)
                    return;
                free[4]->wait_enqueue(b);
            }
        });
        for (auto &t : threads)
            t.join();
    }
    report(state, BUFFERS, BUFFER_SAMPLES);
}
BENCHMARK(BM_CopyChain4_RwQueue)->Arg(8192)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

// Bytes per output: each of the two outputs receives every byte of the input.
static void BM_Splitter2_Ours(benchmark::State &state)
{
    setBufferSize(state);
    for (auto _ : state)
    {
        NullSource<float> src(BUFFERS, BUFFER_SAMPLES);
        SplitterBlock<float> split;
        split.set_cfg("noutputs", 2);
        NullSink<float> sinks[2];
        split.link(&src, 0, 0, STREAM_DEPTH);
        for (int i = 0; i < 2; i++)
        {
            sinks[i].link(&split, i, 0, STREAM_DEPTH);
            sinks[i].start();
        }
        split.start();
        src.start();
        src.stop();
        split.stop();
        for (auto &s : sinks)
            s.stop();
    }
    report(state, BUFFERS, BUFFER_SAMPLES);
}
BENCHMARK(BM_Splitter2_Ours)->Arg(8192)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_Splitter2_Memcpy(benchmark::State &state)
{
    setBufferSize(state);
    volk::vector<float> in(BUFFER_SAMPLES);
    std::vector<volk::vector<float>> outs;
    for (int i = 0; i < 2 * STREAM_DEPTH; i++)
        outs.emplace_back(BUFFER_SAMPLES);
    for (auto _ : state)
    {
        for (int n = 0; n < BUFFERS; n++)
            for (int o = 0; o < 2; o++)
            {
                float *dst = outs[(n % STREAM_DEPTH) * 2 + o].data();
                std::memcpy(dst, in.data(), BUFFER_SAMPLES * sizeof(float));
                benchmark::DoNotOptimize(dst);
            }
        benchmark::ClobberMemory();
    }
    report(state, BUFFERS, BUFFER_SAMPLES);
}
BENCHMARK(BM_Splitter2_Memcpy)->Arg(8192)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();
