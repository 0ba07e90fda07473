// Baseband file throughput: reading and converting integer recordings to complex floats
// beside the bare VOLK kernel on the same bytes, a pass-sized cf32 recording read by the
// reading thread or by a helper process (as the file source reads), ZIQ 16-bit compression beside one-shot
// zstd at the same level and thread count, and the file source's pacing accuracy.

#include "common/dsp/block.h"
#include "common/dsp/io/baseband_reader.h"
#include "common/dsp/io/ziq.h"
#include "common/dsp/volk_buffer.h"
#include "common/dsp_source_sink/file_source.h"
#include "core/logger.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <volk/volk.h>
#include <zstd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
    constexpr int BLOCK = 1 << 18; // samples per read, as a demodulator's file source asks
    constexpr int FILE_SAMPLES = 1 << 18;

    // Noise-like baseband as a receiver records it: Gaussian at a moderate level.
    std::vector<complex_t> signal(size_t n)
    {
        std::mt19937 rng(15);
        std::normal_distribution<float> g(0.0f, 0.12f);
        std::vector<complex_t> v(n);
        for (auto &s : v)
            s = complex_t(g(rng), g(rng));
        return v;
    }

    // A recording in page cache, as a just-recorded file is.
    std::string recording(dsp::BasebandType type)
    {
        std::string path = test_support::processScratchFile("recording." + std::string(type));
        auto v = signal(FILE_SAMPLES);
        std::vector<uint8_t> bytes((size_t)FILE_SAMPLES * type.bytes_per_sample());
        for (size_t i = 0; i < 2 * (size_t)FILE_SAMPLES; i++)
        {
            float x = ((float *)v.data())[i];
            if (type.type == dsp::BasebandType::CS_16)
                ((int16_t *)bytes.data())[i] = (int16_t)std::lrint(x * 32767);
            else if (type.type == dsp::BasebandType::CS_8)
                ((int8_t *)bytes.data())[i] = (int8_t)std::lrint(std::clamp(x * 127, -127.f, 127.f));
            else
                bytes[i] = (uint8_t)std::lrint(std::clamp(x * 127 + 127, 0.f, 255.f));
        }
        std::ofstream(path, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
        return path;
    }

    void readOurs(benchmark::State &state, dsp::BasebandType type)
    {
        std::string path = recording(type);
        dsp::BasebandReader reader;
        reader.set_file(path, type);
        reader.should_repeat = true;
        complex_t *out = dsp::create_volk_buffer<complex_t>(BLOCK);
        for (auto _ : state)
            benchmark::DoNotOptimize(reader.read_samples(out, BLOCK));
        state.SetItemsProcessed(state.iterations() * BLOCK);
        state.SetBytesProcessed(state.iterations() * BLOCK * type.bytes_per_sample());
        volk_free(out);
        std::remove(path.c_str());
    }

    // The conversion alone, on bytes already in memory: what a file layer could at best match.
    void convertVolk(benchmark::State &state, dsp::BasebandType type)
    {
        const size_t values = 2 * (size_t)BLOCK;
        auto *in = dsp::create_volk_buffer<uint8_t>((int)(values * 2), true);
        float *out = dsp::create_volk_buffer<float>((int)values);
        for (auto _ : state)
        {
            if (type.type == dsp::BasebandType::CS_16)
                volk_16i_s32f_convert_32f(out, (const int16_t *)in, 32767.0f, (unsigned)values);
            else
                volk_8i_s32f_convert_32f(out, (const int8_t *)in, 127.0f, (unsigned)values);
            benchmark::DoNotOptimize(out[0]);
        }
        state.SetItemsProcessed(state.iterations() * BLOCK);
        state.SetBytesProcessed(state.iterations() * BLOCK * type.bytes_per_sample());
        volk_free(in);
        volk_free(out);
    }
} // namespace

namespace
{
    // A cf32 recording of noise the size of a real pass's (1 GiB), in page cache; made once.
    const std::string &passSizedCf32()
    {
        static const std::string path = [] {
            std::string made = test_support::processScratchFile("pass.cf32");
            std::ofstream file(made, std::ios::binary);
            for (uint32_t part = 0; part < 64; part++)
            {
                std::mt19937 rng(part);
                std::normal_distribution<float> g(0.0f, 0.12f);
                std::vector<float> values((16u << 20) / sizeof(float));
                for (float &v : values)
                    v = g(rng);
                file.write((const char *)values.data(), (std::streamsize)(values.size() * sizeof(float)));
            }
            return made;
        }();
        return path;
    }

    // The whole file read in blocks of range(1) samples (the file source's block at 1.6 MS/s
    // and less, or at 10 MS/s), its reads made here (range(0) 0) or by a helper (1).
    void readPassSized(benchmark::State &state)
    {
        const std::string &path = passSizedCf32();
        const dsp::FileReads reads = state.range(0) == 0 ? dsp::FileReads::HERE : dsp::FileReads::BY_A_HELPER;
        const int block = (int)state.range(1);
        complex_t *out = dsp::create_volk_buffer<complex_t>(block);
        uint64_t samples = 0;
        for (auto _ : state)
        {
            dsp::BasebandReader reader;
            reader.set_file(path, dsp::BasebandType(dsp::BasebandType::CF_32), nullptr, reads);
            for (int got; (got = reader.read_samples(out, block)) > 0;)
                samples += (uint64_t)got;
        }
        state.SetItemsProcessed((int64_t)samples);
        state.SetBytesProcessed((int64_t)samples * 8);
        volk_free(out);
    }
} // namespace

BENCHMARK(readPassSized)->Name("BM_ReadPassSizedCf32")->ArgNames({"helper", "block"})->ArgsProduct({{0, 1}, {8193, 50000}})->UseRealTime()->Unit(benchmark::kMillisecond);

static void BM_ReadCs16_Ours(benchmark::State &s) { readOurs(s, dsp::BasebandType(dsp::BasebandType::CS_16)); }
static void BM_ReadCs16_Volk(benchmark::State &s) { convertVolk(s, dsp::BasebandType(dsp::BasebandType::CS_16)); }
static void BM_ReadCs8_Ours(benchmark::State &s) { readOurs(s, dsp::BasebandType(dsp::BasebandType::CS_8)); }
static void BM_ReadCs8_Volk(benchmark::State &s) { convertVolk(s, dsp::BasebandType(dsp::BasebandType::CS_8)); }
// cu8 has no VOLK kernel of its own: the signed-byte kernel is the anchor.
static void BM_ReadCu8_Ours(benchmark::State &s) { readOurs(s, dsp::BasebandType(dsp::BasebandType::CU_8)); }
static void BM_ReadCu8_Volk(benchmark::State &s) { convertVolk(s, dsp::BasebandType(dsp::BasebandType::CS_8)); }
BENCHMARK(BM_ReadCs16_Ours);
BENCHMARK(BM_ReadCs16_Volk);
BENCHMARK(BM_ReadCs8_Ours);
BENCHMARK(BM_ReadCs8_Volk);
BENCHMARK(BM_ReadCu8_Ours);
BENCHMARK(BM_ReadCu8_Volk);

// ZIQ recording at 16 bits: conversion and streamed compression into a file.
static void BM_Ziq16Compress_Ours(benchmark::State &state)
{
    auto samples = signal(BLOCK * 8);
    std::ofstream out("/dev/null", std::ios::binary);
    ziq::ziq_writer writer({true, 16, 20000000, ""}, out);
    size_t next = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(writer.write(samples.data() + next, BLOCK));
        next = (next + BLOCK) % samples.size();
    }
    writer.close();
    state.SetItemsProcessed(state.iterations() * BLOCK);
    state.SetBytesProcessed(state.iterations() * BLOCK * 4);
}
BENCHMARK(BM_Ziq16Compress_Ours)->UseRealTime();

// The same conversion, then ZSTD_compress2 at level 1 with 8 workers and a checksum.
static void BM_Ziq16Compress_Zstd(benchmark::State &state)
{
    auto samples = signal(BLOCK * 8);
    std::vector<int16_t> converted(2 * (size_t)BLOCK);
    std::vector<uint8_t> compressed(ZSTD_compressBound(converted.size() * 2));
    ZSTD_CCtx *ctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, 1);
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_nbWorkers, 8);
    size_t next = 0;
    for (auto _ : state)
    {
        volk_32f_s32f_convert_16i(converted.data(), (const float *)(samples.data() + next), 32767.0f, 2 * BLOCK);
        benchmark::DoNotOptimize(ZSTD_compress2(ctx, compressed.data(), compressed.size(), converted.data(), converted.size() * 2));
        next = (next + BLOCK) % samples.size();
    }
    ZSTD_freeCCtx(ctx);
    state.SetItemsProcessed(state.iterations() * BLOCK);
    state.SetBytesProcessed(state.iterations() * BLOCK * 4);
}
BENCHMARK(BM_Ziq16Compress_Zstd)->UseRealTime();

// Playback paced at 2 MS/s for 10 s: items are samples delivered; "rate_error_ppm" is how
// far the delivered rate is from the asked one.
static void BM_FilePacing_Ours(benchmark::State &state)
{
    initLogger();
    logger->set_level(slog::LOG_WARN);
    const uint64_t rate = 2000000;
    std::string path = recording(dsp::BasebandType(dsp::BasebandType::CS_16));
    dsp::FileSource src({"file", "File Source", "0", false});
    src.set_settings({{"file_path", path}, {"baseband_type", "cs16"}});
    src.set_samplerate(rate);
    double error_ppm = 0;
    uint64_t delivered = 0;
    for (auto _ : state)
    {
        src.start();
        auto &out = *src.output_stream;
        auto t0 = std::chrono::steady_clock::now();
        uint64_t n = 0;
        while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
        {
            int c = out.read();
            if (c < 0)
                break;
            n += (uint64_t)c;
            out.flush();
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        src.stop();
        while (out.read() >= 0)
            out.flush();
        error_ppm = ((double)n / seconds / (double)rate - 1.0) * 1e6;
        delivered += n;
    }
    state.SetItemsProcessed((int64_t)delivered);
    state.counters["rate_error_ppm"] = error_ppm;
    std::remove(path.c_str());
}
BENCHMARK(BM_FilePacing_Ours)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
