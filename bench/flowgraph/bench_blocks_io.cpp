// Sample I/O blocks beside the bare work they wrap: the IQ recorder and the IQ file player
// beside a plain VOLK conversion and file access on the same tmpfs file, and the tone
// generator beside liquid-dsp's NCO.

#include "core/logger.h"
#include "dsp/io/iq_sink.h"
#include "dsp/io/iq_source.h"
#include "dsp/io/waveform.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <volk/volk.h>
#include <volk/volk_alloc.hh>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef TESSARY_HAVE_LIQUID
#include <complex>
#include <liquid/liquid.h>
#endif

using namespace corvane::ndsp;

namespace
{
    // Counts complex samples, not bytes: one buffer is 8192 × 8 = 65536 bytes as complex floats.
    constexpr uint32_t BUFFER = 8192;
    constexpr int BUFFERS = 512; // 4 Mi samples per iteration

    // The process id in the name keeps two runs at the same time from sharing a file. Without
    // /dev/shm the path falls back to the system's temporary directory, and the figures then
    // include whatever storage lies behind it.
    std::string tmpfsPath(const std::string &name)
    {
        if (!console_sink)
            initLogger(); // the blocks log what they open
        // Blocks are built and started inside the timed loops, so messages below warning level
        // would add logging to the measurement.
        logger->set_level(slog::LOG_WARN);
        std::string dir = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
        return dir + "/tessary-bench-" + std::to_string(getpid()) + "-" + name;
    }

    // Both parts stay within ±0.7, so scaling by 32767 peaks near 22937 and the 16-bit conversion
    // never saturates.
    volk::vector<complex_t> testSignal()
    {
        volk::vector<complex_t> s(BUFFER);
        for (uint32_t i = 0; i < BUFFER; i++)
            s[i] = complex_t(std::sin(i * 0.01f) * 0.7f, std::cos(i * 0.013f) * 0.7f);
        return s;
    }

    // Times the block's whole life in each iteration: construction, opening the file, 512 buffers
    // and the stop. This thread plays the upstream block, and the stream joins it to the sink.
    void BM_RecordCs16_Ours(benchmark::State &state)
    {
        std::string path = tmpfsPath("rec.cs16");
        volk::vector<complex_t> signal = testSignal();
        for (auto _ : state)
        {
            IQSinkBlock sink;
            sink.set_cfg("file", path);
            sink.set_cfg("type", "cs16");
            auto stream = std::make_shared<DSPStream>(8);
            sink.set_input({"in", COMPLEX, stream, nullptr}, 0);
            sink.start();
            for (int b = 0; b < BUFFERS; b++)
            {
                DSPBuffer buf = stream->alloc(BUFFER * sizeof(complex_t));
                std::memcpy(buf.data, signal.data(), BUFFER * sizeof(complex_t));
                buf.type = SAMPLES;
                // alloc() takes bytes, while size and max_size count samples: 65536 against 8192
                // here.
                buf.max_size = buf.size = BUFFER;
                stream->filled_queue.wait_enqueue(buf);
            }
            // The terminator queues behind the last samples, so the sink meets it only after all
            // 512 buffers.
            stream->send_terminator();
            sink.stop();
        }
        std::filesystem::remove(path);
        state.SetItemsProcessed(state.iterations() * BUFFERS * BUFFER);
    }

    // Does the same work on one thread with no queue. Mode "wb" truncates the file in each
    // iteration, so it stays at 16 MiB however many iterations run.
    void BM_RecordCs16_Volk(benchmark::State &state)
    {
        std::string path = tmpfsPath("bare.cs16");
        volk::vector<complex_t> signal = testSignal();
        volk::vector<int16_t> converted(2 * BUFFER);
        volk::vector<complex_t> copy(BUFFER);
        for (auto _ : state)
        {
            FILE *f = std::fopen(path.c_str(), "wb");
            for (int b = 0; b < BUFFERS; b++)
            {
                std::memcpy(copy.data(), signal.data(), BUFFER * sizeof(complex_t)); // the producer's fill
                volk_32f_s32f_convert_16i(converted.data(), (const float *)copy.data(), 32767.0f, 2 * BUFFER);
                std::fwrite(converted.data(), 4, BUFFER, f);
            }
            std::fclose(f);
        }
        std::filesystem::remove(path);
        state.SetItemsProcessed(state.iterations() * BUFFERS * BUFFER);
    }

    // A tmpfs file of BUFFERS x BUFFER samples in a format, made once per case.
    std::string playFile(const std::string &format)
    {
        std::string path = tmpfsPath("play." + format);
        if (!std::filesystem::exists(path))
        {
            // The recorder block writes the file, so the player is fed what its counterpart
            // produces. Callers do this before their timed loop, which keeps the writing out of
            // the figures.
            IQSinkBlock sink;
            sink.set_cfg("file", path);
            sink.set_cfg("type", format);
            auto stream = std::make_shared<DSPStream>(4);
            sink.set_input({"in", COMPLEX, stream, nullptr}, 0);
            sink.start();
            volk::vector<complex_t> signal = testSignal();
            for (int b = 0; b < BUFFERS; b++)
            {
                DSPBuffer buf = stream->alloc(BUFFER * sizeof(complex_t));
                std::memcpy(buf.data, signal.data(), BUFFER * sizeof(complex_t));
                buf.type = SAMPLES;
                buf.max_size = buf.size = BUFFER;
                stream->filled_queue.wait_enqueue(buf);
            }
            stream->send_terminator();
            // Stop comes before the path is returned, since the callers go on to open the file for
            // reading.
            sink.stop();
        }
        return path;
    }

    // Indexed by the benchmark argument, so DenseRange(0, 2) below must match its length. A new
    // format also needs a case in BM_PlayIQ_Volk, which takes anything but cf32 and cs16 as 2
    // bytes per sample.
    const char *const PLAY_FORMATS[] = {"cf32", "cs16", "cs8"};

    void BM_PlayIQ_Ours(benchmark::State &state)
    {
        std::string format = PLAY_FORMATS[state.range(0)];
        std::string path = playFile(format);
        state.SetLabel(format);
        for (auto _ : state)
        {
            IQSourceBlock source;
            source.set_cfg("file", path);
            source.set_cfg("type", format);
            source.set_cfg("buffer_size", (int)BUFFER);
            // The output stream is taken before start(), so this thread holds the consuming end
            // when the first buffer arrives.
            BlockIO out = source.get_output(0, 8);
            source.start();
            while (true)
            {
                DSPBuffer b;
                out.stream->filled_queue.wait_dequeue(b);
                bool end = b.is_terminator();
                benchmark::DoNotOptimize(b.data);
                // The terminator goes back through free_queue like any other buffer, which is why
                // the loop tests for the end only afterwards.
                out.stream->free_queue.wait_enqueue(b);
                if (end)
                    break;
            }
            source.stop(true);
        }
        // The library may call this function again with more iterations; playFile() then writes
        // the file anew, outside the timing.
        std::filesystem::remove(path);
        state.SetItemsProcessed(state.iterations() * BUFFERS * BUFFER);
    }

    void BM_PlayIQ_Volk(benchmark::State &state)
    {
        std::string format = PLAY_FORMATS[state.range(0)];
        std::string path = playFile(format);
        state.SetLabel(format);
        // Bytes per I/Q pair: two 32-bit floats, two 16-bit or two 8-bit integers.
        int width = format == "cf32" ? 8 : format == "cs16" ? 4 : 2;
        volk::vector<uint8_t> raw((size_t)BUFFER * width);
        volk::vector<complex_t> out(BUFFER);
        for (auto _ : state)
        {
            FILE *f = std::fopen(path.c_str(), "rb");
            size_t n;
            // fread returns whole samples, and the conversions use n so that a short last read
            // would still be right. A full file gives 512 reads of 8192, then 0 ends the loop.
            while ((n = std::fread(raw.data(), width, BUFFER, f)) > 0)
            {
                // cf32 is already in the output's layout and is only copied. The integer formats
                // are divided by full scale, so a stored 22937 returns to about 0.7.
                if (width == 8)
                    std::memcpy(out.data(), raw.data(), n * 8);
                else if (width == 4)
                    volk_16i_s32f_convert_32f((float *)out.data(), (const int16_t *)raw.data(), 32767.0f, 2 * n);
                else
                    volk_8i_s32f_convert_32f((float *)out.data(), (const int8_t *)raw.data(), 127.0f, 2 * n);
                benchmark::DoNotOptimize(out.data());
            }
            std::fclose(f);
        }
        std::filesystem::remove(path);
        state.SetItemsProcessed(state.iterations() * BUFFERS * BUFFER);
    }

    // Unlike the file player, the generator is given no length, so this thread takes the 512
    // buffers it counts and then asks for the stop.
    void BM_Tone_Ours(benchmark::State &state)
    {
        for (auto _ : state)
        {
            WaveformBlock<complex_t> gen;
            gen.set_cfg("samprate", 2.4e6);
            gen.set_cfg("freq", 137e3);
            gen.set_cfg("bufs", (int)BUFFER);
            BlockIO out = gen.get_output(0, 8);
            gen.start();
            for (int b = 0; b < BUFFERS; b++)
            {
                DSPBuffer buf;
                out.stream->filled_queue.wait_dequeue(buf);
                benchmark::DoNotOptimize(buf.data);
                out.stream->free_queue.wait_enqueue(buf);
            }
            // Stopping runs on a second thread while this one keeps emptying the stream. A
            // generator held up on a full output could not get to its terminator, and a stop
            // waiting for it would not return. Buffers drained here are timed but not counted as
            // items.
            std::thread stopper([&] { gen.stop(true); });
            while (true)
            {
                DSPBuffer buf;
                out.stream->filled_queue.wait_dequeue(buf);
                bool end = buf.is_terminator();
                out.stream->free_queue.wait_enqueue(buf);
                if (end)
                    break;
            }
            // The lambda holds gen by reference, so the thread must be joined before gen goes out
            // of scope.
            stopper.join();
        }
        state.SetItemsProcessed(state.iterations() * BUFFERS * BUFFER);
    }

#ifdef TESSARY_HAVE_LIQUID
    void BM_Tone_Liquid(benchmark::State &state)
    {
        nco_crcf nco = nco_crcf_create(LIQUID_NCO);
        // liquid takes radians per sample: 2π × 137000 / 2400000 is about 0.3587.
        nco_crcf_set_frequency(nco, 2 * M_PI * 137e3 / 2.4e6);
        std::vector<std::complex<float>> out(BUFFER);
        for (auto _ : state)
            for (int b = 0; b < BUFFERS; b++)
            {
                for (uint32_t i = 0; i < BUFFER; i++)
                {
                    // Reads the current phase without moving it; the step that follows advances it
                    // by one sample.
                    nco_crcf_cexpf(nco, &out[i]);
                    nco_crcf_step(nco);
                }
                benchmark::DoNotOptimize(out.data());
            }
        nco_crcf_destroy(nco);
        state.SetItemsProcessed(state.iterations() * BUFFERS * BUFFER);
    }
    BENCHMARK(BM_Tone_Liquid)->Unit(benchmark::kMillisecond);
#endif
} // namespace

// The block cases work on other threads, which the calling thread's CPU time would miss, so rates
// use wall-clock time. The bare cases do the same to stay comparable.
BENCHMARK(BM_RecordCs16_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecordCs16_Volk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlayIQ_Ours)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlayIQ_Volk)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tone_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
