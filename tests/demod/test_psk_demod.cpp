// The PSK demodulator: its rate plan, parameters and soft scaling, then whole runs over
// recordings made by tests/data/demod/make_demod_fixtures.py (numpy), checked for bit errors
// against theory and decoded with libfec's Viterbi decoder.

#include "common/dsp/buffer_size.h"
#include "common/dsp/complex.h"
#include "core/exception.h"
#include "pipeline/module.h"
#include "pipeline/modules/demod/module_psk_demod.h"
#include "pipeline/modules/modules.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "demod_test_support.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

using namespace corvane::pipeline;
using namespace corvane::pipeline::demod;
using namespace demod_test;

namespace
{
    nlohmann::json fixtureParams(const std::string &constellation, int samplerate, int symbolrate)
    {
        return {{"samplerate", samplerate}, {"symbolrate", symbolrate}, {"constellation", constellation}, {"rrc_alpha", 0.35},
                {"pll_bw", 0.005}, {"baseband_format", "cs16"}};
    }
} // namespace

TEST(DemodRatePlan, MatchesTheWorkedExamples)
{
    struct Case
    {
        int64_t samplerate;
        int32_t symbolrate;
        float min_sps, max_sps;
        int64_t custom;
        bool resample;
        float final_samplerate;
        int buffer_size;
    };
    const int big = std::min(MAX_DEMOD_BUFFER, dsp::STREAM_BUFFER_SIZE);
    const Case cases[] = {
        {6000000, 72000, 1.1f, 4.0f, -1, true, 280000, std::min(660000, big)}, // 70000 x 4, buffer x22 then capped
        {6000000, 2000000, 1.1f, 4.0f, -1, false, 6000000, 30000},
        {1000000, 665400, 1.1f, 4.0f, -1, false, 1000000, 8193},
        {6000000, 1200, 4.0f, 4.0f, -1, true, 4800, big},
        {1050000, 1000000, 1.1f, 4.0f, -1, true, 1100000, 8193}, // interpolates: the buffer stays
        {6000000, 2000000, 1.1f, 4.0f, 5000000, false, 5000000, 30000},
        {6000000, 2080, 1.1f, 4.0f, -1, true, 8000, big}, // 2080 rounds down to 2000
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::to_string(c.samplerate) + " / " + std::to_string(c.symbolrate));
        SampleratePlan plan = planSamplerate(c.samplerate, c.symbolrate, c.min_sps, c.max_sps, c.custom, defaultDemodBufferSize(c.samplerate));
        EXPECT_EQ(plan.resample, c.resample);
        EXPECT_FLOAT_EQ(plan.final_samplerate, c.final_samplerate);
        EXPECT_EQ(plan.buffer_size, c.buffer_size);
        EXPECT_FLOAT_EQ(plan.final_sps, c.final_samplerate / c.symbolrate);
    }
    EXPECT_EQ(defaultDemodBufferSize(250000000), dsp::STREAM_BUFFER_SIZE);
}

TEST(DemodRatePlan, RefusesRatesThatCannotWork)
{
    EXPECT_EQ(test_support::error_of([] { planSamplerate(1000000, 2000000, 1.1f, 4.0f, -1, 8193); }),
              "Your sampling rate is too low! Minimum: 2.000000 Msps");
    EXPECT_EQ(test_support::error_of([] { planSamplerate(100000, 172000, 1.1f, 4.0f, -1, 8193); }),
              "Your sampling rate is too low! Minimum: 172.000000 ksps");
    // A missing symbol rate or sample rate would divide by zero.
    EXPECT_NE(test_support::error_of([] { planSamplerate(6000000, 0, 1.1f, 4.0f, -1, 8193); }), "");
    EXPECT_NE(test_support::error_of([] { planSamplerate(0, 1000, 1.1f, 4.0f, -1, 8193); }), "");
}

TEST(PSKDemodParameters, ErrorsAndDefaults)
{
    struct Case
    {
        nlohmann::json params;
        std::string error; // substring; empty: constructs
    };
    const Case cases[] = {
        {nlohmann::json::object(), "Samplerate parameter must be present!"},
        {{{"samplerate", 6000000}}, "Constellation type parameter must be present!"},
        {{{"samplerate", 6000000}, {"constellation", "bpsk"}}, "RRC Alpha parameter must be present!"},
        {{{"samplerate", 6000000}, {"constellation", "bpsk"}, {"rrc_alpha", 0.5}}, "PLL BW parameter must be present!"},
        {{{"samplerate", 6000000}, {"constellation", "16apsk"}, {"rrc_alpha", 0.5}, {"pll_bw", 0.004}}, "Unknown constellation type 16apsk"},
        {{{"samplerate", 6000000}, {"constellation", 4}, {"rrc_alpha", 0.5}, {"pll_bw", 0.004}}, "Parameter constellation must be a text, not 4"},
        {{{"samplerate", 6000000}, {"constellation", "qpsk"}, {"rrc_alpha", "x"}, {"pll_bw", 0.004}}, "Parameter rrc_alpha must be a number from 0 to 1, not \"x\""},
        {{{"samplerate", 6000000}, {"constellation", "qpsk"}, {"rrc_alpha", 0.5}, {"pll_bw", 0.004}, {"buffer_size", -5}}, "Buffer size"},
        {{{"samplerate", 6000000}, {"constellation", "qpsk"}, {"rrc_alpha", 0.5}, {"pll_bw", 0.004}, {"rrc_taps", 1e9}}, "RRC taps"},
        {{{"samplerate", 6000000}, {"constellation", "qpsk"}, {"rrc_alpha", 0.5}, {"costas_bw", 0.004}}, ""},
        // The registry's default, which help shows, is taken as it is shown: no recording.
        {{{"samplerate", 6000000}, {"constellation", "qpsk"}, {"rrc_alpha", 0.5}, {"costas_bw", 0.004}, {"dump_intermediate", false}}, ""},
        {{{"samplerate", 6000000}, {"constellation", "qpsk"}, {"rrc_alpha", 0.5}, {"costas_bw", 0.004}, {"dump_intermediate", true}},
         "Parameter dump_intermediate must be a text, not true"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.params.dump());
        std::string error = test_support::error_of([&] { PSKDemodModule m("in", "out", c.params); });
        if (c.error.empty())
            EXPECT_EQ(error, "");
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }

    nlohmann::json p = {{"samplerate", 6000000}, {"constellation", "qpsk"}, {"rrc_alpha", 0.5}, {"costas_bw", 0.004}, {"clock_alpha", 0.02}};
    EXPECT_FLOAT_EQ(PSKDemodModule("in", "out", p).pllBandwidth(), 0.004f);
    EXPECT_FLOAT_EQ(PSKDemodModule("in", "out", p).clockGainOmega(), 0.0001f);
    p["pll_bw"] = 0.006;
    p["clock_gain_mu"] = 0.01;
    PSKDemodModule m("in", "out", p);
    EXPECT_FLOAT_EQ(m.pllBandwidth(), 0.006f);
    EXPECT_FLOAT_EQ(m.clockGainMu(), 0.01f);
    EXPECT_FLOAT_EQ(m.clockGainOmega(), 0.0001f);

    p["constellation"] = "oqpsk";
    PSKDemodModule oqpsk("in", "out", p);
    EXPECT_FLOAT_EQ(oqpsk.minSps(), 1.6f);
    EXPECT_FLOAT_EQ(oqpsk.maxSps(), 2.4f);
}

TEST(PSKDemodParameters, WarnsOnlyAboutUnknownKeys)
{
    test_support::LogCapture log;
    nlohmann::json p = {{"samplerate", 6000000}, {"constellation", "qpsk"}, {"rrc_alpha", 0.5}, {"pll_bw", 0.004}, {"dc_block", true}, {"foo", 1}};
    PSKDemodModule m("in", "out", p);
    EXPECT_TRUE(log.contains("PSKDemod : unknown/ignored parameter \"foo\""));
    EXPECT_FALSE(log.contains("\"dc_block\""));

    // A pipeline hands its run's keys to every step: the decoder's are not the demodulator's
    // mistakes.
    if (corvane::pipeline::modules_registry.empty())
        corvane::pipeline::registerModules();
    p["viterbi_outsync_after"] = 1;
    PSKDemodModule in_a_pipeline("in", "out", p);
    EXPECT_FALSE(log.contains("\"viterbi_outsync_after\""));
    EXPECT_EQ(log.count("PSKDemod : unknown/ignored parameter \"foo\""), 2);
}

TEST(PSKSoftNormaliser, FirstBufferScaleRoundingAndBadValues)
{
    struct Case
    {
        bool bpsk;
        complex_t symbol;
        std::vector<int8_t> bytes;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {true, {1.0f, 0.3f}, {50}},   {true, {0.25f, 0}, {13}},   {true, {-0.25f, 0}, {-13}}, {true, {3.0f, 0}, {127}},
        {true, {-3.0f, 0}, {-127}},   {false, {0.5f, -0.5f}, {50, -50}}, {false, {nan, 1.0f}, {0, 100}},
        {false, {-2.0f, 1e9f}, {-127, 127}},
    };
    for (const Case &c : cases)
    {
        PSKSoftNormaliser norm(c.bpsk);
        int8_t out[2];
        ASSERT_EQ(norm.convert(&c.symbol, 1, out), (int)c.bytes.size());
        for (size_t i = 0; i < c.bytes.size(); i++)
            EXPECT_EQ(out[i], c.bytes[i]) << "symbol " << c.symbol.real << "," << c.symbol.imag << " byte " << i;
    }

    // One NaN must not silence everything after it, and silence must stay zero.
    PSKSoftNormaliser norm(false);
    std::vector<complex_t> buffer(100, complex_t{0.7f, -0.7f});
    buffer[3] = complex_t{nan, nan};
    std::vector<int8_t> out(200);
    for (int i = 0; i < 50; i++)
        norm.convert(buffer.data(), 100, out.data());
    EXPECT_TRUE(std::isfinite(norm.power()));
    EXPECT_EQ(out[6], 0);
    EXPECT_NEAR(out[0], 71, 2); // 0.7 x 100 / sqrt(0.98)
    std::vector<complex_t> zeros(100, complex_t{0, 0});
    for (int i = 0; i < 3000; i++)
        norm.convert(zeros.data(), 100, out.data());
    EXPECT_EQ(out[0], 0);
}

// The QPSK and BPSK recordings of one convolutional code at Eb/N0 6 dB (8000 symbols each):
// every symbol comes out, the coded bit errors are within a dB of theory and Viterbi decodes
// without an error.
TEST(PSKDemodRun, RecordingsBerAndViterbi)
{
    struct Case
    {
        const char *name, *constellation;
        int samplerate;
        double rrc_alpha; // 0: the fixture's
        size_t info_bytes;
        int bits_per_symbol;
        size_t min_checked;
        bool check_stats;
    } cases[] = {
        {"qpsk_cc_6db", "qpsk", 100000, 0, 8000, 2, 6000, true},
        {"bpsk_cc_6db", "bpsk", 75000, 0.5, 4000, 1, 2500, false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        auto info = test_support::readFileBytes(DATA + c.name + "_bits.bin");
        ASSERT_EQ(info.size(), c.info_bytes);
        auto code = ccsdsEncode(info);

        auto params = fixtureParams(c.constellation, c.samplerate, 25000);
        if (c.rrc_alpha > 0)
            params["rrc_alpha"] = c.rrc_alpha;
        DemodRun run = demodulate(DATA + c.name + ".cs16", params);
        // All 8000 symbols (and the filter tails), none lost at the end of the file.
        EXPECT_NEAR((double)run.soft.size() / c.bits_per_symbol, 8000 + 8, 20);

        Aligned a = align(run.soft, code, c.bits_per_symbol);
        // Coded bits at Eb/N0 6 dB, rate 1/2: Ec/N0 3 dB. The loops may cost up to 1 dB.
        double theory = qfunc(std::sqrt(2 * std::pow(10, 0.3)));
        double one_db_worse = qfunc(std::sqrt(2 * std::pow(10, 0.2)));
        EXPECT_LT(a.ber, one_db_worse) << "theory " << theory;
        EXPECT_GT(a.ber, 0.8 * theory);

        // Viterbi needs pairs starting on an even code bit; a BPSK symbol is one code bit.
        if (c.bits_per_symbol == 1 && a.first_bit % 2)
        {
            a.soft.erase(a.soft.begin());
            a.first_bit++;
        }
        size_t checked = 0;
        EXPECT_EQ(viterbiErrors(a, info, 48, &checked), 0u);
        EXPECT_GT(checked, c.min_checked);

        if (c.check_stats)
        {
            EXPECT_NEAR(run.stats["progress"].get<double>(), 1.0, 1e-9);
            EXPECT_NEAR(run.stats["freq"].get<double>(), 100, 30);
            EXPECT_NEAR(run.stats["snr"].get<double>(), 6.0, 2.0);
        }
    }
}

TEST(PSKDemodRun, OqpskRecordingBitErrors)
{
    auto bits = test_support::readFileBytes(DATA + "oqpsk_10db_bits.bin");
    ASSERT_EQ(bits.size(), 12000u);
    std::vector<uint8_t> sent_i, sent_q;
    for (size_t i = 0; i < bits.size(); i += 2)
        sent_i.push_back(bits[i]), sent_q.push_back(bits[i + 1]);

    DemodRun run = demodulate(DATA + "oqpsk_10db.cs16", fixtureParams("oqpsk", 50000, 25000));
    ASSERT_NEAR((double)run.soft.size() / 2, 6000 + 8, 20);
    std::vector<float> out_i, out_q;
    for (size_t k = 0; k + 1 < run.soft.size(); k += 2)
        out_i.push_back(run.soft[k]), out_q.push_back(run.soft[k + 1]);

    // Each axis carries one of the two streams whole, whatever the carrier phase settled on.
    // Bits at Eb/N0 7 dB; the half-symbol offset costs the loops more than in QPSK: allow 2 dB.
    double limit = qfunc(std::sqrt(2 * std::pow(10, 0.5)));
    EXPECT_LT(axisErrorRate(out_i, {sent_i, sent_q}, 1000), limit);
    EXPECT_LT(axisErrorRate(out_q, {sent_i, sent_q}, 1000), limit);
}

TEST(PSKDemodRun, ShortRecordingKeepsItsSymbols)
{
    // 2000 samples: far less than one buffer; all 500 symbols must come out.
    test_support::TempDir dir;
    auto bytes = test_support::readFileBytes(DATA + "qpsk_cc_6db.cs16");
    bytes.resize(2000 * 4);
    test_support::writeFile(dir.file("short.cs16"), std::string(bytes.begin(), bytes.end()));
    DemodRun run = demodulate(dir.file("short.cs16"), fixtureParams("qpsk", 100000, 25000));
    EXPECT_NEAR((double)run.soft.size() / 2, 500, 10);

    // One without a sample is refused, naming it, rather than demodulated to nothing.
    test_support::writeFile(dir.file("empty.cs16"), "");
    const std::string refused = test_support::error_of([&] { demodulate(dir.file("empty.cs16"), fixtureParams("qpsk", 100000, 25000)); });
    EXPECT_NE(refused.find(dir.file("empty.cs16") + " holds no samples: it is empty"), std::string::npos) << refused;
}

TEST(PSKDemodRun, LiveSamplesToByteRingStoppedFromOutside)
{
    // Most symbols arrive while the input is still open (the chain may hold its last buffer).
    LiveRun run = runLive<PSKDemodModule>(DATA + "qpsk_cc_6db.cs16", fixtureParams("qpsk", 100000, 25000), 2 * 6000);
    EXPECT_GE(run.received, 2u * 6000);
    EXPECT_LE(run.received, 2u * 8100);
    EXPECT_FALSE(run.soft_file);
    EXPECT_EQ(run.stats["progress"].get<double>(), 0.0); // no file: no progress, and never NaN
    EXPECT_GT(run.stats["snr"].get<double>(), 3.0);
}

TEST(PSKDemodRun, BadInputsFailBeforeRunning)
{
    test_support::TempDir dir;
    auto params = fixtureParams("qpsk", 100000, 25000);
    auto initWith = [&](const std::string &input, nlohmann::json p) {
        return test_support::error_of([&] {
            PSKDemodModule m(input, dir.file("out"), p);
            m.setInputType(MODULE_DATA_FILE);
            m.init();
        });
    };
    EXPECT_NE(initWith(dir.file("missing.cs16"), params).find("Cannot read baseband"), std::string::npos);

    auto slow = params;
    slow["symbolrate"] = 200000;
    EXPECT_NE(initWith(DATA + "qpsk_cc_6db.cs16", slow).find("Your sampling rate is too low!"), std::string::npos);

    auto carrier = params;
    carrier["has_carrier"] = true;
    EXPECT_EQ(initWith(DATA + "qpsk_cc_6db.cs16", carrier), "For carrier mode, constellation must be BPSK!");

    auto format = params;
    format["baseband_format"] = "cs12";
    EXPECT_NE(initWith(DATA + "qpsk_cc_6db.cs16", format).find("Unknown baseband type"), std::string::npos);
}

TEST(PSKDemodRegistry, RunsByItsId)
{
    if (!moduleExists("psk_demod"))
        registerModules();
    ASSERT_TRUE(moduleExists("psk_demod"));
    auto module = getModuleInstance("psk_demod", "in", "out", fixtureParams("8psk", 100000, 25000));
    EXPECT_EQ(module->getIDM(), "psk_demod");
}
