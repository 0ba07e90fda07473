/*
 * Checks how an LDPC decoder is named, chosen and run. Selection is tested first as a plain choice
 * by name from given features and an environment value, then through the event bus, where a scoped
 * object offers factories and marker decoders show by dynamic_cast which factory was used. The
 * other tests run the generic decoder directly on the rate-1/2 AR4JA code or on one small check;
 * positive soft values mean one, negative ones zero. Bus handlers and environment settings affect
 * the whole process, so they are tied to a block's lifetime.
 */
#include "common/codings/ldpc/ccsds_ar4ja.h"
#include "common/codings/ldpc/ldpc_decoder.h"
#include "common/codings/ldpc/ldpc_decoder_generic.h"
#include "common/platform/cpu_features.h"
#include "core/event_bus.h"
#include "core/logger.h"
#include "ldpc_fixtures/channel.h"
#include "ldpc_fixtures/gf2_codewords.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace codings::ldpc;

namespace
{
    // A decoder that only records that it was chosen.
    class MarkerDecoder : public LDPCDecoder
    {
    public:
        std::string name;
        MarkerDecoder(Sparse_matrix H, std::string name) : LDPCDecoder(H), name(name) {}
        int32_t decode(uint8_t *, const int8_t *, int) override { return 0; }
        int32_t simd() override { return 1; }
    };

    LDPCDecoderFactory marker(const std::string &name)
    {
        // The name is captured by value because the factory outlives the reference passed in. The
        // caller owns the decoder it gets.
        return [name](Sparse_matrix H) -> LDPCDecoder * { return new MarkerDecoder(H, name); };
    }

    // Offers decoders through the event for the lifetime of the object.
    struct OfferedDecoders
    {
        uint64_t id;
        explicit OfferedDecoders(std::map<std::string, LDPCDecoderFactory> offers)
        {
            // Assignment through [] overwrites an entry already in the map, which is how an
            // offered "generic" takes the place of the built-in one. The handler keeps its own
            // copy of the offers.
            id = corvane::eventBus->register_handler<GetLDPCDecodersEvent>([offers](GetLDPCDecodersEvent evt)
                                                                           { for (auto &[k, v] : offers) evt.decoders[k] = v; });
        }
        ~OfferedDecoders() { corvane::eventBus->unregister_handler(id); }
    };

    using test_support::ScopedEnv;

    Sparse_matrix small_code() { return ccsds_ar4ja::make_ar4ja_code(ccsds_ar4ja::AR4JA_RATE_1_2, ccsds_ar4ja::AR4JA_BLOCK_1024); }
} // namespace

TEST(LdpcDecoder, AlgorithmNames)
{
    const std::pair<const char *, ldpc_algorithm_t> accepted[] = {
        {"min_sum", LDPC_MIN_SUM}, {"ms", LDPC_MIN_SUM}, {"normalized_min_sum", LDPC_NORMALIZED_MIN_SUM}, {"nms", LDPC_NORMALIZED_MIN_SUM},
        {"self_corrected_min_sum", LDPC_SELF_CORRECTED_MIN_SUM}, {"scms", LDPC_SELF_CORRECTED_MIN_SUM}, {"sum_product", LDPC_SUM_PRODUCT},
        {"belief_propagation", LDPC_SUM_PRODUCT}, {"bp", LDPC_SUM_PRODUCT}, {"layered_min_sum", LDPC_LAYERED_MIN_SUM}, {"lms", LDPC_LAYERED_MIN_SUM},
        {"layered_normalized_min_sum", LDPC_LAYERED_NORMALIZED_MIN_SUM}, {"lnms", LDPC_LAYERED_NORMALIZED_MIN_SUM},
        {"layered_nms", LDPC_LAYERED_NORMALIZED_MIN_SUM}};
    for (auto &[name, value] : accepted)
        EXPECT_EQ(ldpc_algorithm_from_string(name), value) << name;
    // Matching is exact and case-sensitive, and the empty string is an error, not a default.
    for (const char *bad : {"MIN_SUM", "Min_Sum", "", "minsum"})
    {
        try
        {
            ldpc_algorithm_from_string(bad);
            FAIL() << bad;
        }
        catch (const std::runtime_error &e)
        {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid LDPC algorithm ") + bad);
        }
    }
    EXPECT_EQ(ldpc_algorithm_to_string(LDPC_SUM_PRODUCT), "sum_product");
    EXPECT_EQ(ldpc_algorithm_to_string(LDPC_LAYERED_NORMALIZED_MIN_SUM), "layered_normalized_min_sum");
    // Unlike parsing, turning a value into a name does not throw: 9 lies outside the algorithms 0
    // to 5 and gives "min_sum".
    EXPECT_EQ(ldpc_algorithm_to_string((ldpc_algorithm_t)9), "min_sum");
}

TEST(LdpcDecoder, SelectionByFeaturesAndEnvironment)
{
    std::map<std::string, LDPCDecoderFactory> offered = {{"generic", marker("generic")}, {"avx2", marker("avx2")}, {"sse41", marker("sse41")}};
    cpu_features::cpu_features_t avx2_machine = cpu_features::features_from_machine_name("avx2_64_mmx_orc");
    cpu_features::cpu_features_t sse41_machine = cpu_features::features_from_machine_name("sse4_1_64_orc");
    cpu_features::cpu_features_t plain_machine{};

    struct Case
    {
        const cpu_features::cpu_features_t *features;
        const char *env;
        const char *expected;
    };
    // Both "1" and "10" force the generic decoder, while unset, "0", empty and "true" leave the
    // choice to the features. The value is therefore neither compared with "1" as a whole nor
    // merely tested for being set.
    const Case cases[] = {
        {&avx2_machine, nullptr, "avx2"},
        {&avx2_machine, "1", "generic"},
        {&avx2_machine, "10", "generic"},
        {&avx2_machine, "0", "avx2"},
        {&avx2_machine, "", "avx2"},
        {&avx2_machine, "true", "avx2"},
        {&sse41_machine, nullptr, "sse41"},
        {&plain_machine, nullptr, "generic"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(choose_ldpc_decoder_name(offered, *c.features, c.env), c.expected) << (c.env ? c.env : "(unset)");

    // "avx2" offered without the CPU feature falls through to the next offered one.
    offered.erase("sse41");
    // The map now holds only avx2 and generic, and an SSE4.1 machine cannot use the first.
    EXPECT_EQ(choose_ldpc_decoder_name(offered, sse41_machine, nullptr), "generic");
}

TEST(LdpcDecoder, SelectionThroughTheEventBus)
{
    test_support::LogCapture log;
    {
        ScopedEnv env("TESSARY_LDPC_GENERIC", nullptr);
        std::unique_ptr<LDPCDecoder> d(get_best_ldpc_decoder(small_code()));
        // Without plugins this machine's features may be anything; only generic is offered.
        EXPECT_NE(dynamic_cast<LDPCDecoderGeneric *>(d.get()), nullptr);
        EXPECT_TRUE(log.hasLine("LDPC: using generic decoder", slog::LOG_DEBUG));
    }
    {
        // A handler's "generic" replaces the built-in one, forced or not.
        OfferedDecoders offers({{"generic", marker("plugin-generic")}});
        // The cast gives both list elements the type const char *, without which the list's type
        // could not be deduced. The first pass reaches "generic" by ordinary selection, the second
        // by force.
        for (const char *value : {(const char *)nullptr, "1"})
        {
            ScopedEnv env("TESSARY_LDPC_GENERIC", value);
            std::unique_ptr<LDPCDecoder> d(get_best_ldpc_decoder(small_code()));
            auto *m = dynamic_cast<MarkerDecoder *>(d.get());
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->name, "plugin-generic");
        }
        EXPECT_TRUE(log.hasLine("LDPC: forcing generic decoder (TESSARY_LDPC_GENERIC=1)", slog::LOG_INFO));
    }
    {
        // Every vector decoder offered: the one the CPU's features allow wins.
        ScopedEnv env("TESSARY_LDPC_GENERIC", nullptr);
        OfferedDecoders offers({{"avx2", marker("avx2")}, {"sse41", marker("sse41")}, {"neon", marker("neon")}});
        const auto features = cpu_features::get_cpu_features();
        // Written in the order of preference the selection must follow, and taken from the running
        // CPU so that the test holds on any machine. The built-in decoder is no MarkerDecoder, so
        // a null cast below counts as "generic".
        const std::string expected = features.avx2 ? "avx2" : features.sse4_1 ? "sse41" : features.neon ? "neon" : "generic";
        std::unique_ptr<LDPCDecoder> d(get_best_ldpc_decoder(small_code()));
        auto *m = dynamic_cast<MarkerDecoder *>(d.get());
        EXPECT_EQ(m ? m->name : "generic", expected);
    }
    {
        // Plugin factories are outside code: no decoder or an impossible width is refused.
        OfferedDecoders offers({{"generic", [](Sparse_matrix) -> LDPCDecoder * { return nullptr; }}});
        EXPECT_THROW(delete get_best_ldpc_decoder(small_code()), std::runtime_error);
    }
}

TEST(LdpcDecoder, ZeroIterationsGivesHardDecisions)
{
    Sparse_matrix H = small_code();
    LDPCDecoderGeneric dec(H);
    std::vector<int8_t> soft(H.get_n_cols(), -20);
    // The code has k = 1024, so index 3 is an information bit and 2000 a parity bit. A zero
    // decides to 1 in both places, but only the one at 3 adds to the returned count; the 9 at
    // index 5 is already a one and adds nothing. Hence the result 1.
    soft[3] = 0;    // erasure in the information part: decides to 1, counted
    soft[5] = 9;    // a one
    soft[2000] = 0; // erasure in the parity part: not counted
    std::vector<uint8_t> bits(H.get_n_cols());
    EXPECT_EQ(dec.decode(bits.data(), soft.data(), 0), 1);
    EXPECT_EQ(dec.last_iterations(), 0);
    EXPECT_FALSE(dec.converged());
    EXPECT_EQ(bits[3], 1);
    EXPECT_EQ(bits[5], 1);
    EXPECT_EQ(bits[2000], 1);
    EXPECT_EQ(bits[0], 0);
}

TEST(LdpcDecoder, CodewordStopsEarlyUnlessTerminationIsOff)
{
    Sparse_matrix H = small_code();
    ldpc_fixtures::NullSpace space(H);
    std::mt19937 rng(5);
    auto cw = space.random_codeword(rng);
    std::vector<int8_t> soft(cw.size());
    for (size_t i = 0; i < cw.size(); i++)
        soft[i] = cw[i] ? 40 : -40;
    std::vector<uint8_t> bits(cw.size());

    for (int alg = 0; alg <= 5; alg++)
    {
        LDPCDecoderGeneric dec(H);
        dec.set_algorithm((ldpc_algorithm_t)alg);
        EXPECT_EQ(dec.decode(bits.data(), soft.data(), 20), 0);
        // Even an error-free codeword takes one iteration before the decoder stops, not zero.
        EXPECT_EQ(dec.last_iterations(), 1) << alg;
        EXPECT_TRUE(dec.converged());
        EXPECT_EQ(bits, cw);

        // Convergence is still reported when it no longer stops the loop, so the full limit of 7
        // iterations runs and converged() stays true.
        dec.d_early_termination = false;
        dec.decode(bits.data(), soft.data(), 7);
        EXPECT_EQ(dec.last_iterations(), 7);
        EXPECT_TRUE(dec.converged());
        EXPECT_EQ(bits, cw);

        dec.d_early_termination = true;
        // The minimum holds back early termination: this word would stop after 1 iteration, but
        // now stops after 3, still below the limit of 7.
        dec.d_min_iterations = 3;
        dec.decode(bits.data(), soft.data(), 7);
        EXPECT_EQ(dec.last_iterations(), 3);
    }
}

TEST(LdpcDecoder, WeightThreeCheckConfirmsZeros)
{
    // One check over three bits: the message to a bit comes from the other two. Their two negative
    // signs multiply to a positive one, which would mean a one, so a check of odd weight needs an
    // extra sign flip. In plain min-sum, edge 0 gets -min(90, 80) = -80, which supports the zero.
    Sparse_matrix H(1, 3);
    for (int c = 0; c < 3; c++)
        H.add_connection(0, c);
    for (int alg = 0; alg <= 5; alg++)
    {
        LDPCDecoderGeneric dec(H);
        dec.set_algorithm((ldpc_algorithm_t)alg);
        dec.d_early_termination = false;
        const int8_t soft[3] = {-100, -90, -80};
        uint8_t bits[3];
        dec.decode(bits, soft, 1);
        for (int i = 0; i < 3; i++)
        {
            EXPECT_LT(dec.d_r[i], 0) << "algorithm " << alg << " edge " << i;
            EXPECT_EQ(bits[i], 0);
        }
    }

    LDPCDecoderGeneric dec(H);
    dec.set_algorithm(LDPC_SELF_CORRECTED_MIN_SUM);
    // Choosing the same algorithm again must keep the history buffer it already has, hence the
    // pointer comparison. The buffer exists once the algorithm is set, before any decode.
    int16_t *first = dec.d_scms_prev;
    dec.set_algorithm(LDPC_SELF_CORRECTED_MIN_SUM);
    EXPECT_EQ(dec.d_scms_prev, first);
    EXPECT_NE(first, nullptr);
}

TEST(LdpcDecoder, PhiTable)
{
    LDPCDecoderGeneric dec(small_code());
    ASSERT_TRUE(LDPCDecoderGeneric::d_phi_lut_ready);
    // Index i stands for a magnitude of i/16, and values are scaled by 1024. At 0 the logarithm is
    // infinite, so the entry is the cap 8192; index 16, magnitude 1, gives -1024 * ln(tanh(0.5)),
    // rounded to 790.
    EXPECT_EQ(LDPCDecoderGeneric::d_phi_lut[0], 8192);
    for (int i : {1, 16, 100, 2047})
        EXPECT_EQ(LDPCDecoderGeneric::d_phi_lut[i], (int16_t)std::lround(std::min(8192.0, -1024.0 * std::log(std::tanh(i / 32.0)))));
    // Decreasing: a larger magnitude carries less uncertainty.
    for (int i = 1; i < 2048; i++)
        ASSERT_LE(LDPCDecoderGeneric::d_phi_lut[i], LDPCDecoderGeneric::d_phi_lut[i - 1]);
}

// All six algorithms correct the same noisy frames of the rate-1/2, k = 1024 code. The
// sum-product table works in whole log-likelihood units, so its input is the plain ratio;
// the min-sum kernels get a finer scale.
TEST(LdpcDecoder, AllAlgorithmsConvergeOnTheSameFrames)
{
    Sparse_matrix H = small_code();
    // The columns beyond the first 2048 are not sent. Their soft values stay 0 below, so the
    // decoder must recover them from the checks alone.
    const size_t n = H.get_n_cols(), transmitted = 2048;
    ldpc_fixtures::NullSpace space(H);
    std::mt19937 rng(2024);
    ldpc_fixtures::AwgnChannel channel(3.0, 0.5, 2.0);

    std::vector<std::unique_ptr<LDPCDecoderGeneric>> decoders;
    for (int alg = 0; alg <= 5; alg++)
    {
        decoders.emplace_back(new LDPCDecoderGeneric(H));
        decoders.back()->set_algorithm((ldpc_algorithm_t)alg);
    }
    decoders[4]->d_beta_q8 = 1; // layered min-sum with a small offset

    for (int frame = 0; frame < 12; frame++)
    {
        auto cw = space.random_codeword(rng);
        std::vector<double> llr(transmitted);
        int channel_errors = 0;
        for (size_t i = 0; i < transmitted; i++)
        {
            llr[i] = channel.receive(cw[i], rng);
            channel_errors += (llr[i] > 0) != (cw[i] != 0);
        }
        // A frame that arrived without errors would prove nothing about correction.
        ASSERT_GT(channel_errors, 0);
        for (int alg = 0; alg <= 5; alg++)
        {
            std::vector<int8_t> soft(n, 0);
            for (size_t i = 0; i < transmitted; i++)
                soft[i] = ldpc_fixtures::AwgnChannel::quantize(llr[i], alg == LDPC_SUM_PRODUCT ? 1.0 : 4.0);
            std::vector<uint8_t> bits(n);
            int corrected = decoders[alg]->decode(bits.data(), soft.data(), 50);
            EXPECT_TRUE(decoders[alg]->converged()) << "algorithm " << alg << " frame " << frame;
            EXPECT_EQ(bits, cw) << "algorithm " << alg << " frame " << frame;
            EXPECT_GT(corrected, 0);
        }
    }
}
