// LDPC decoding speed of the generic decoder beside IT++'s belief-propagation decoder, on
// the same noisy frames of the same codes (IT++ reads the matrix from our AList text).
#include "common/codings/ldpc/alist.h"
#include "common/codings/ldpc/ccsds_ar4ja.h"
#include "common/codings/ldpc/ldpc_decoder_generic.h"

#include "../../tests/codings/ldpc_fixtures/channel.h"
#include "../../tests/codings/ldpc_fixtures/gf2_codewords.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <random>
#include <unistd.h>

#if __has_include(<itpp/comm/ldpc.h>)
#include <itpp/comm/ldpc.h>
#define TESSARY_BENCH_WITH_ITPP 1
#endif

using namespace codings::ldpc;

namespace
{
    constexpr int kFrames = 48;

    // One code and a set of noisy frames at its operating point.
    struct Workload
    {
        Sparse_matrix H;
        int info_bits;
        int shortened;   // leading codeword bits known to be zero (not transmitted)
        int transmitted; // bits on the channel after the shortened ones
        std::vector<std::vector<uint8_t>> codewords;
        std::vector<std::vector<double>> llrs; // per codeword bit; 0 for punctured bits
        std::vector<std::vector<int8_t>> soft;  // the generic decoder's input

        Workload(Sparse_matrix h, int info_bits, int shortened, int transmitted, double ebn0_db)
            : H(std::move(h)), info_bits(info_bits), shortened(shortened), transmitted(transmitted)
        {
            ldpc_fixtures::NullSpace space(H, true);
            std::mt19937 rng(7);
            ldpc_fixtures::AwgnChannel channel(ebn0_db, (double)(info_bits - shortened) / transmitted, 2.0);
            const size_t n = H.get_n_cols();
            for (int f = 0; f < kFrames; f++)
            {
                auto cw = space.random_codeword(rng, shortened);
                std::vector<double> llr(n, 0.0);
                std::vector<int8_t> s(n, 0);
                for (int i = 0; i < shortened; i++)
                    llr[i] = -60.0, s[i] = -127;
                for (int i = shortened; i < shortened + transmitted; i++)
                {
                    llr[i] = channel.receive(cw[i], rng);
                    s[i] = channel.quantize(llr[i]);
                }
                codewords.push_back(cw);
                llrs.push_back(llr);
                soft.push_back(s);
            }
        }

        bool frame_ok(int f, const uint8_t *bits) const
        {
            for (int i = 0; i < info_bits; i++)
                if (bits[i] != codewords[f][i])
                    return false;
            return true;
        }
    };

    Workload &workload(int code)
    {
        static std::map<int, std::unique_ptr<Workload>> cache;
        auto &w = cache[code];
        if (!w)
        {
            if (code == 0) // AR4JA rate 1/2, k = 1024, at 2.5 dB
                w.reset(new Workload(ccsds_ar4ja::make_ar4ja_code(ccsds_ar4ja::AR4JA_RATE_1_2, ccsds_ar4ja::AR4JA_BLOCK_1024), 1024, 0, 2048, 2.5));
            else // (8160, 7136) at 4.0 dB: 7154 information columns, 18 shortened
                w.reset(new Workload(ccsds_78::make_r78_code(), 7154, 18, 8158, 4.0));
        }
        return *w;
    }

    const char *code_name(int code) { return code == 0 ? "AR4JA_1/2_k1024" : "C2_8160_7136"; }

    void report(benchmark::State &state, int64_t frames, int64_t bad, int64_t iterations, const Workload &w)
    {
        const double info = (double)(w.info_bits - w.shortened);
        state.counters["info_Mbit/s"] = benchmark::Counter(frames * info / 1e6, benchmark::Counter::kIsRate);
        state.counters["FER"] = frames ? (double)bad / frames : 0.0;
        state.counters["avg_iter"] = frames ? (double)iterations / frames : 0.0;
        state.SetLabel(code_name((int)state.range(0)));
    }
} // namespace

// Args: code (0 AR4JA 1/2 k1024, 1 (8160,7136)), maximum iterations, early termination.
static void BM_LdpcGeneric(benchmark::State &state)
{
    Workload &w = workload((int)state.range(0));
    LDPCDecoderGeneric dec(w.H);
    dec.set_algorithm(LDPC_LAYERED_NORMALIZED_MIN_SUM);
    dec.d_early_termination = state.range(2) != 0;
    std::vector<uint8_t> bits(w.H.get_n_cols());
    int64_t frames = 0, bad = 0, iterations = 0;
    for (auto _ : state)
    {
        const int f = frames % kFrames;
        dec.decode(bits.data(), w.soft[f].data(), (int)state.range(1));
        bad += !w.frame_ok(f, bits.data());
        iterations += dec.last_iterations();
        frames++;
    }
    report(state, frames, bad, iterations, w);
}
BENCHMARK(BM_LdpcGeneric)->ArgsProduct({{0, 1}, {10, 50}, {1, 0}})->Unit(benchmark::kMicrosecond);

#ifdef TESSARY_BENCH_WITH_ITPP
static void BM_LdpcItpp(benchmark::State &state)
{
    Workload &w = workload((int)state.range(0));

    // IT++ loads the matrix from the AList text our writer produces, in the column-first
    // orientation of MacKay's files (the transposed matrix) and without the blank separator
    // lines, which its line reader does not accept.
    char path[] = "/tmp/tessary_bench_alist_XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    {
        std::stringstream text;
        AList::write(w.H.transpose(), text, true);
        std::ofstream out(path);
        std::string line;
        while (std::getline(text, line))
            if (!line.empty())
                out << line << "\n";
    }
    itpp::LDPC_Parity parity(path, "alist");
    std::remove(path);
    itpp::LDPC_Code code(&parity, nullptr, false);
    code.set_exit_conditions((int)state.range(1), state.range(2) != 0, false);
    itpp::LLR_calc_unit llrcalc;
    code.set_llrcalc(llrcalc);

    // IT++ counts a positive ratio as bit 0.
    std::vector<itpp::QLLRvec> inputs;
    for (int f = 0; f < kFrames; f++)
    {
        itpp::vec v(w.H.get_n_cols());
        for (int i = 0; i < v.size(); i++)
            v[i] = -w.llrs[f][i];
        inputs.push_back(llrcalc.to_qllr(v));
    }

    itpp::QLLRvec out;
    std::vector<uint8_t> bits(w.H.get_n_cols());
    int64_t frames = 0, bad = 0, iterations = 0;
    for (auto _ : state)
    {
        const int f = frames % kFrames;
        int it = code.bp_decode(inputs[f], out);
        for (int i = 0; i < w.info_bits; i++)
            bits[i] = out[i] < 0;
        bad += !w.frame_ok(f, bits.data());
        iterations += it < 0 ? -it : it;
        frames++;
    }
    report(state, frames, bad, iterations, w);
}
BENCHMARK(BM_LdpcItpp)->ArgsProduct({{0, 1}, {10, 50}, {1, 0}})->Unit(benchmark::kMicrosecond);
#endif
