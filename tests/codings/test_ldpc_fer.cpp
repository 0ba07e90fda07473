#include "common/codings/ldpc/ccsds_ar4ja.h"
#include "common/codings/ldpc/ccsds_ldpc.h"
#include "ldpc_fixtures/channel.h"
#include "ldpc_fixtures/gf2_codewords.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <memory>

using namespace codings::ldpc;

namespace
{
    struct ErrorRates
    {
        int frames = 0, frame_errors = 0;
        long bits = 0, bit_errors = 0;
        double fer() const { return (double)frame_errors / frames; }
        double ber() const { return (double)bit_errors / bits; }
    };

    // Random codewords through BPSK/AWGN at ebn0_db into the codec; errors are counted on
    // the information bits.
    class FerRun
    {
    public:
        // The k = 16384 codes are too large for dense elimination: they send the all-zero
        // codeword, which tells the same for a linear code under a symmetric decoder.
        FerRun(ldpc_rate_t rate, int k)
            : rate(rate), codec(rate, k),
              H(rate == RATE_7_8 ? ccsds_78::make_r78_code()
                                 : ccsds_ar4ja::make_ar4ja_code((ccsds_ar4ja::ar4ja_rate_t)rate, k == 1024   ? ccsds_ar4ja::AR4JA_BLOCK_1024
                                                                                                  : k == 4096 ? ccsds_ar4ja::AR4JA_BLOCK_4096
                                                                                                              : ccsds_ar4ja::AR4JA_BLOCK_16384))
        {
            if (k != 16384)
                space = std::make_unique<ldpc_fixtures::NullSpace>(H, true);
            codec.d_decoder->set_algorithm(LDPC_LAYERED_NORMALIZED_MIN_SUM);
        }

        ErrorRates run(double ebn0_db, int frames, int iterations, unsigned seed)
        {
            std::mt19937 rng(seed);
            const int shortened = rate == RATE_7_8 ? 18 : 0;
            const double code_rate = (double)codec.d_data_size / codec.d_frame_size;
            ldpc_fixtures::AwgnChannel channel(ebn0_db, code_rate, 2.0);
            ErrorRates out;
            std::vector<int8_t> soft(codec.d_frame_size);
            std::vector<uint8_t> bits(codec.d_frame_size);
            for (int f = 0; f < frames; f++)
            {
                auto cw = space ? space->random_codeword(rng, shortened) : std::vector<uint8_t>(H.get_n_cols(), 0);
                for (int i = 0; i < codec.d_frame_size; i++)
                    soft[i] = channel.transmit(i + shortened < (int)cw.size() ? cw[i + shortened] : 0, rng);
                codec.decode(soft.data(), bits.data(), iterations);
                int errors = 0;
                for (int i = 0; i < codec.d_data_size; i++)
                    errors += bits[i] != cw[i + shortened];
                out.frames++;
                out.frame_errors += errors != 0;
                out.bits += codec.d_data_size;
                out.bit_errors += errors;
            }
            return out;
        }

    private:
        ldpc_rate_t rate;
        CCSDSLDPC codec;
        Sparse_matrix H;
        std::unique_ptr<ldpc_fixtures::NullSpace> space;
    };

    struct Point
    {
        ldpc_rate_t rate;
        int k;
        double ebn0;
        int frames;
    };

    // Prints the error rates of each point at each iteration limit, for reports.
    void measure(std::initializer_list<Point> points, std::initializer_list<int> iteration_limits)
    {
        for (const auto &p : points)
        {
            FerRun run(p.rate, p.k);
            for (int iterations : iteration_limits)
            {
                ErrorRates r = run.run(p.ebn0, p.frames, iterations, 77);
                std::printf("rate %d k %d Eb/N0 %.2f dB iterations %d: FER %.2e (%d/%d) BER %.2e\n", p.rate, p.k, p.ebn0, iterations, r.fer(),
                            r.frame_errors, r.frames, r.ber());
                std::fflush(stdout);
            }
        }
    }
} // namespace

// At Eb/N0 = 2.5 dB the CCSDS 130.1-G curves put this code's frame error rate near 1e-4
// (belief propagation); layered normalised min-sum stays well below 1e-2.
TEST(LdpcFer, Ar4jaHalfRate1024)
{
    FerRun run(RATE_1_2, 1024);
    ErrorRates r = run.run(2.5, 300, 50, 1234);
    RecordProperty("fer", std::to_string(r.fer()));
    EXPECT_LT(r.fer(), 1e-2) << r.frame_errors << " of " << r.frames;
}

// The (8160, 7136) code at Eb/N0 = 4.3 dB: CCSDS 130.1-G puts the frame error rate there
// far below 1e-2.
TEST(LdpcFer, Rate78)
{
    FerRun run(RATE_7_8, 0);
    ErrorRates r = run.run(4.3, 200, 50, 4321);
    EXPECT_LT(r.fer(), 1e-2) << r.frame_errors << " of " << r.frames;
}

// Measurement sweep for reports (run with --gtest_also_run_disabled_tests).
TEST(LdpcFer, DISABLED_Sweep)
{
    measure({{RATE_1_2, 1024, 1.5, 1000}, {RATE_1_2, 1024, 1.75, 2000}, {RATE_1_2, 1024, 2.0, 3000}, {RATE_1_2, 1024, 2.5, 3000},
             {RATE_7_8, 0, 3.6, 500},     {RATE_7_8, 0, 3.75, 1000},    {RATE_7_8, 0, 3.9, 2000},   {RATE_7_8, 0, 4.3, 2000},
             {RATE_2_3, 1024, 2.5, 1000}, {RATE_2_3, 1024, 3.0, 2000},  {RATE_4_5, 1024, 3.0, 1000}, {RATE_4_5, 1024, 3.5, 2000},
             {RATE_2_3, 4096, 2.0, 500},  {RATE_4_5, 4096, 3.0, 500}},
            {10, 50});
}

// Measurement of the codes whose permutations were corrected: every rate-4/5 code and
// k = 16384 at rate 1/2 (run with --gtest_also_run_disabled_tests).
TEST(LdpcFer, DISABLED_CorrectedCodes)
{
    measure({{RATE_4_5, 1024, 3.0, 1000},  {RATE_4_5, 1024, 3.5, 2000},  {RATE_4_5, 1024, 4.0, 2000},  {RATE_4_5, 4096, 2.75, 500},
             {RATE_4_5, 4096, 3.0, 1000},  {RATE_4_5, 4096, 3.25, 1000}, {RATE_4_5, 16384, 2.5, 200},  {RATE_4_5, 16384, 2.75, 300},
             {RATE_4_5, 16384, 3.0, 300},  {RATE_1_2, 16384, 1.0, 200},  {RATE_1_2, 16384, 1.25, 300}, {RATE_1_2, 16384, 1.5, 300}},
            {50});
}
