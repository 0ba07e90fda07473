// Hand-off throughput between two threads: the byte ring that joins modules and the sample
// stream that joins blocks, beside readerwriterqueue's blocking circular buffer doing the
// same job and a plain memcpy of the same bytes on one thread (the bandwidth ceiling).
// Every case moves 64 MiB per iteration in 1 MiB transfers: the writer copies each transfer
// in, the reader copies it out.

#include "common/dsp/ring_buffer.h"
#include "common/dsp/stream.h"

#include <benchmark/benchmark.h>
#include <readerwriterqueue/readerwritercircularbuffer.h>

#include <cstring>
#include <thread>
#include <vector>

namespace
{
    constexpr size_t TRANSFER = 1 << 20;
    constexpr int TRANSFERS = 64;

    std::vector<uint8_t> source(TRANSFER, 0x5a), sink(TRANSFER);

    void report(benchmark::State &state)
    {
        state.SetItemsProcessed(state.iterations() * TRANSFERS * (int64_t)TRANSFER);
        state.SetBytesProcessed(state.iterations() * TRANSFERS * (int64_t)TRANSFER);
    }

    void BM_Memcpy(benchmark::State &state)
    {
        for (auto _ : state)
            for (int i = 0; i < TRANSFERS; i++)
            {
                std::memcpy(sink.data(), source.data(), TRANSFER);
                benchmark::ClobberMemory();
            }
        report(state);
    }

    void BM_RingTransfer_Ours(benchmark::State &state)
    {
        dsp::RingBuffer<uint8_t> ring(dsp::RingBuffer<uint8_t>::DEFAULT_FILL_LIMIT);
        for (auto _ : state)
        {
            std::thread writer([&] {
                for (int i = 0; i < TRANSFERS; i++)
                    ring.write(source.data(), (int)TRANSFER);
            });
            for (int i = 0; i < TRANSFERS; i++)
                ring.read(sink.data(), (int)TRANSFER);
            writer.join();
        }
        report(state);
    }

    // The same bytes through the peer's element ring, one byte per element (it has no bulk
    // calls).
    void BM_RingTransfer_RwQueue(benchmark::State &state)
    {
        moodycamel::BlockingReaderWriterCircularBuffer<uint8_t> ring(1000000);
        for (auto _ : state)
        {
            std::thread writer([&] {
                for (int i = 0; i < TRANSFERS; i++)
                    for (size_t b = 0; b < TRANSFER; b++)
                        ring.wait_enqueue(source[b]);
            });
            for (int i = 0; i < TRANSFERS; i++)
                for (size_t b = 0; b < TRANSFER; b++)
                    ring.wait_dequeue(sink[b]);
            writer.join();
        }
        report(state);
    }

    void BM_StreamHandOff_Ours(benchmark::State &state)
    {
        int saved = dsp::STREAM_BUFFER_SIZE;
        dsp::STREAM_BUFFER_SIZE = (int)TRANSFER;
        auto stream = std::make_shared<dsp::stream<uint8_t>>();
        dsp::STREAM_BUFFER_SIZE = saved;
        for (auto _ : state)
        {
            std::thread writer([&] {
                for (int i = 0; i < TRANSFERS; i++)
                {
                    std::memcpy(stream->writeBuffer, source.data(), TRANSFER);
                    stream->commit((int)TRANSFER);
                }
            });
            for (int i = 0; i < TRANSFERS; i++)
            {
                int n = stream->read();
                std::memcpy(sink.data(), stream->readBuffer, (size_t)n);
                stream->flush();
            }
            writer.join();
        }
        report(state);
    }

    // Four buffers circulating through two of the peer's rings of pointers: the stream's
    // scheme built from the peer's parts.
    void BM_StreamHandOff_RwQueue(benchmark::State &state)
    {
        std::vector<std::vector<uint8_t>> buffers(4, std::vector<uint8_t>(TRANSFER));
        moodycamel::BlockingReaderWriterCircularBuffer<uint8_t *> ready(4), free_buffers(4);
        for (auto &b : buffers)
            free_buffers.try_enqueue(b.data());
        for (auto _ : state)
        {
            std::thread writer([&] {
                for (int i = 0; i < TRANSFERS; i++)
                {
                    uint8_t *buf;
                    free_buffers.wait_dequeue(buf);
                    std::memcpy(buf, source.data(), TRANSFER);
                    ready.wait_enqueue(buf);
                }
            });
            for (int i = 0; i < TRANSFERS; i++)
            {
                uint8_t *buf;
                ready.wait_dequeue(buf);
                std::memcpy(sink.data(), buf, TRANSFER);
                free_buffers.wait_enqueue(buf);
            }
            writer.join();
        }
        report(state);
    }
} // namespace

BENCHMARK(BM_Memcpy)->Name("BM_RingTransfer_Memcpy")->UseRealTime();
BENCHMARK(BM_RingTransfer_Ours)->UseRealTime();
BENCHMARK(BM_RingTransfer_RwQueue)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Memcpy)->Name("BM_StreamHandOff_Memcpy")->UseRealTime();
BENCHMARK(BM_StreamHandOff_Ours)->UseRealTime();
BENCHMARK(BM_StreamHandOff_RwQueue)->UseRealTime();
