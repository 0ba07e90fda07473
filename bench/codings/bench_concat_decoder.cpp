// The concatenated CCSDS chain (QPSK, r=1/2 K=7 Viterbi, derandomiser, RS(255,223) I=4) as the
// decoder module runs it, beside libfec's viterbi27 + decode_rs_ccsds doing the same work
// on the same symbols; and the cost of the automatic rate search on a buffer it cannot lock.

#include "../quiet_logger.h"
#include "common/codings/randomization.h"
#include "core/logger.h"
#include "pipeline/modules/ccsds/ccsds_conv_concat_decoder.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

extern "C"
{
#include <fec.h>
}

namespace
{
    constexpr int FRAMES = 200;
    constexpr int FRAME_BYTES = 1024;


    struct Link
    {
        std::vector<uint8_t> frames;  // sent CADUs, randomised
        std::vector<int8_t> soft;     // signed soft symbols, I then Q
        std::vector<uint8_t> symbols; // the same as libfec's offset-binary symbols
        std::string path;             // the soft symbols as a file
    };

    const Link &link()
    {
        static Link l = [] {
            Link l;
            std::mt19937 rng(3);
            std::normal_distribution<double> noise(0, 0.4);
            for (int f = 0; f < FRAMES; f++)
            {
                uint8_t block[1020];
                for (int j = 0; j < 4; j++)
                {
                    uint8_t cw[255];
                    for (int i = 0; i < 223; i++)
                        cw[i] = (uint8_t)rng();
                    encode_rs_ccsds(cw, cw + 223, 0);
                    for (int i = 0; i < 255; i++)
                        block[i * 4 + j] = cw[i];
                }
                derand_ccsds(block, 1020);
                const uint8_t marker[4] = {0x1A, 0xCF, 0xFC, 0x1D};
                l.frames.insert(l.frames.end(), marker, marker + 4);
                l.frames.insert(l.frames.end(), block, block + 1020);
            }
            int state = 0;
            for (uint8_t byte : l.frames)
                for (int b = 7; b >= 0; b--)
                {
                    state = (state << 1) | ((byte >> b) & 1);
                    for (int poly : {0x4F, 0x6D})
                    {
                        double v = ((parity(state & poly) ? 1 : -1) + noise(rng)) * 60;
                        int s = (int)std::lround(std::fmax(-127, std::fmin(127, v)));
                        l.soft.push_back((int8_t)s);
                        l.symbols.push_back((uint8_t)(s + 128));
                    }
                }
            l.path = test_support::processScratchFile("concat.s8");
            std::ofstream(l.path, std::ios::binary).write((const char *)l.soft.data(), (std::streamsize)l.soft.size());
            return l;
        }();
        return l;
    }

    void rate(benchmark::State &state, double bits)
    {
        state.SetItemsProcessed((int64_t)(bits * (double)state.iterations()));
        state.counters["Mbit/s"] = benchmark::Counter(bits * (double)state.iterations() / 1e6, benchmark::Counter::kIsRate);
    }

    nlohmann::json params(const char *rate_name)
    {
        return {{"constellation", "qpsk"}, {"cadu_size", 8192}, {"viterbi_outsync_after", 5}, {"viterbi_ber_thresold", 0.3},
                {"rs_i", 4},               {"rs_type", "rs223"},  {"conv_rate", rate_name}};
    }
} // namespace

// The whole module over the file, lock acquisition included; decoded bits per second.
static void BM_ConcatChain_Ours(benchmark::State &state)
{
    bench_support::quietLogger();
    const Link &l = link();
    const std::string out = l.path + ".out";
    for (auto _ : state)
    {
        corvane::pipeline::ccsds::CCSDSConvConcatDecoderModule module(l.path, out, params("1/2"));
        module.setInputType(corvane::pipeline::MODULE_DATA_FILE);
        module.setOutputType(corvane::pipeline::MODULE_DATA_FILE);
        module.init();
        module.process();
    }
    std::remove((out + ".cadu").c_str());
    rate(state, (double)l.frames.size() * 8);
}
BENCHMARK(BM_ConcatChain_Ours)->Unit(benchmark::kMillisecond);

// libfec with the frame alignment known in advance (no search, no sync): per frame one
// viterbi27 block, derandomisation and four decode_rs_ccsds.
static void BM_ConcatChain_Libfec(benchmark::State &state)
{
    const Link &l = link();
    void *vp = create_viterbi27(FRAME_BYTES * 8);
    std::vector<uint8_t> frame(FRAME_BYTES);
    uint8_t cw[255];
    for (auto _ : state)
    {
        for (int f = 0; f < FRAMES; f++)
        {
            init_viterbi27(vp, 0);
            update_viterbi27_blk(vp, const_cast<uint8_t *>(l.symbols.data()) + (size_t)f * FRAME_BYTES * 16, FRAME_BYTES * 8);
            chainback_viterbi27(vp, frame.data(), FRAME_BYTES * 8 - 8, 0);
            derand_ccsds(frame.data() + 4, FRAME_BYTES - 4);
            for (int j = 0; j < 4; j++)
            {
                for (int i = 0; i < 255; i++)
                    cw[i] = frame[4 + i * 4 + j];
                int r = decode_rs_ccsds(cw, nullptr, 0, 0);
                benchmark::DoNotOptimize(r);
            }
        }
    }
    delete_viterbi27(vp);
    rate(state, (double)l.frames.size() * 8);
}
BENCHMARK(BM_ConcatChain_Libfec)->Unit(benchmark::kMillisecond);

// "auto" on noise: all five decoders search every buffer; time per 8192-symbol buffer.
static void BM_AutoRateSearchUnlocked_Ours(benchmark::State &state)
{
    bench_support::quietLogger();
    std::mt19937 rng(9);
    std::vector<int8_t> noise(8192 * 16);
    for (auto &v : noise)
        v = (int8_t)(rng() % 255 - 127);
    const std::string path = test_support::processScratchFile("noise.s8");
    std::ofstream(path, std::ios::binary).write((const char *)noise.data(), (std::streamsize)noise.size());
    for (auto _ : state)
    {
        corvane::pipeline::ccsds::CCSDSConvConcatDecoderModule module(path, path + ".out", params("auto"));
        module.setInputType(corvane::pipeline::MODULE_DATA_FILE);
        module.setOutputType(corvane::pipeline::MODULE_DATA_FILE);
        module.init();
        module.process();
    }
    std::remove((path + ".out.cadu").c_str());
    state.SetItemsProcessed(state.iterations() * 16); // buffers
}
BENCHMARK(BM_AutoRateSearchUnlocked_Ours)->Unit(benchmark::kMillisecond);
