// Module parameters that count things (taps, ports, sizes, iterations): a fraction was cut
// and the module ran with a count nobody gave. Refused naming the parameter, whether it comes
// from the command line, a pipeline's definition or a parameters file, while whole numbers
// written with a point or an exponent (31.0, 1e3) stay whole.

#include "pipeline/module.h"
#include "pipeline/module_parameters.h"
#include "pipeline/modules/modules.h"
#include "support/log_capture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using nlohmann::json;

namespace
{
    std::string refusalOf(const std::function<void()> &f)
    {
        try
        {
            f();
        }
        catch (std::exception &e)
        {
            // Without the place in the source the error names after " => ".
            const std::string what = e.what();
            return what.substr(0, what.find(" => "));
        }
        return "";
    }

    // The modules as pipelines make them, through the registry, for the length of a test.
    struct ModulesRegistered
    {
        ModulesRegistered()
        {
            corvane::pipeline::modules_registry.clear();
            corvane::pipeline::registerModules();
        }
        ~ModulesRegistered() { corvane::pipeline::modules_registry.clear(); }
    };

    // A module's parameters at the values its registry entry gives.
    json defaults(const std::string &id)
    {
        json p = json::object();
        for (auto &entry : corvane::pipeline::modules_registry)
            if (entry.id == id)
                for (auto &[name, description] : entry.params.items())
                    p[name] = description.is_object() && description.contains("value") ? description["value"] : description;
        return p;
    }
} // namespace

TEST(WholeNumberParameters, AFractionIsRefusedNamingTheParameter)
{
    struct Case
    {
        json value;
        int64_t min, max;
        std::optional<int64_t> taken; // empty: refused
        std::string refusal = "";
    };
    const std::string taps = "Parameter rrc_taps must be a whole number from -2147483648 to 2147483647, not ";
    const Case cases[] = {
        {31.5, INT32_MIN, INT32_MAX, std::nullopt, taps + "31.5"},
        {2.9, INT32_MIN, INT32_MAX, std::nullopt, taps + "2.9"},
        {8888.5, INT32_MIN, INT32_MAX, std::nullopt, taps + "8888.5"},
        {-0.5, INT32_MIN, INT32_MAX, std::nullopt, taps + "-0.5"},
        {1e-300, INT32_MIN, INT32_MAX, std::nullopt, taps + "1e-300"},
        {31, INT32_MIN, INT32_MAX, 31},
        {31.0, INT32_MIN, INT32_MAX, 31},
        {json::parse("1e3"), INT32_MIN, INT32_MAX, 1000},
        {-31.0, INT32_MIN, INT32_MAX, -31},
        {-5, INT32_MIN, INT32_MAX, -5},
        {2147483647.0, INT32_MIN, INT32_MAX, 2147483647},
        // Large and below the range: refused as before.
        {1e30, INT32_MIN, INT32_MAX, std::nullopt, taps + "1e+30"},
        {2147483648.0, INT32_MIN, INT32_MAX, std::nullopt, taps + "2147483648.0"},
        {4294967297LL, INT32_MIN, INT32_MAX, std::nullopt, taps + "4294967297"},
        {-5, 1, 65535, std::nullopt, "Parameter rrc_taps must be a whole number from 1 to 65535, not -5"},
        {"abc", INT32_MIN, INT32_MAX, std::nullopt, taps + "\"abc\""},
        {9007199254740993ULL, INT64_MIN, INT64_MAX, 9007199254740993LL},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.value.dump());
        const json parameters = {{"rrc_taps", c.value}};
        if (c.taken)
            EXPECT_EQ(corvane::pipeline::params::integer(parameters, "rrc_taps", c.min, c.max), *c.taken);
        else
            EXPECT_EQ(refusalOf([&] { corvane::pipeline::params::integer(parameters, "rrc_taps", c.min, c.max); }), c.refusal);
    }
}

// Every module that reads a count, made as pipelines make it (through the registry): a
// fraction is refused naming the parameter, and the same count written as 31.0 is taken.
TEST(WholeNumberParameters, EveryModuleRefusesAFractionalCount)
{
    ModulesRegistered modules;
    const json demod = {{"samplerate", 1000000}, {"symbolrate", 100000}, {"baseband_format", "cf32"}, {"buffer_size", 8192}};
    struct Case
    {
        std::string module, parameter;
        double fraction, whole;
        json extra = json::object();
    };
    const Case cases[] = {
        {"psk_demod", "rrc_taps", 31.5, 31.0, demod},
        {"psk_demod", "samplerate", 1000000.5, 1000000.0, demod},
        {"gfsk_demod", "zc_sps", 4.5, 4.0, demod},
        {"pm_demod", "subcarrier_offset", 0.5, 5000.0, demod},
        {"network_server", "server_port", 8888.5, 8888.0},
        {"network_server", "pkt_size", 1024.5, 1024.0},
        {"network_client", "server_port", 8888.5, 8888.0},
        {"xrit_goesrecv_publisher", "nanomsg_port", 5004.5, 5004.0},
        {"s2_udp_cadu_extractor", "pid", 1000.5, 1000.0},
        {"s2_udp_cadu_extractor", "bb_size", 38688.5, 38688.0},
        {"ccsds_conv_concat_decoder", "cadu_size", 8192.5, 8192.0},
        {"ccsds_simple_psk_decoder", "cadu_size", 8192.5, 8192.0},
        {"ccsds_simple_psk_decoder", "asm_good_frames", 2.9, 2.0},
        {"ccsds_ldpc_decoder", "ldpc_iterations", 10.5, 10.0},
        {"ccsds_ldpc_decoder", "ldpc_llr_clamp", 126.5, 127.0},
        {"ccsds_turbo_decoder", "turbo_base", 223.5, 223.0},
        {"ccsds_turbo_decoder", "turbo_iters", 2.9, 2.0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.module + " " + c.parameter);
        json p = defaults(c.module);
        ASSERT_FALSE(p.empty());
        p.update(c.extra);
        p[c.parameter] = c.fraction;
        const std::string error = refusalOf([&] { corvane::pipeline::getModuleInstance(c.module, "", "/tmp/unused", p); });
        EXPECT_NE(error.find("Parameter " + c.parameter + " must be a whole number"), std::string::npos) << error;
        EXPECT_NE(error.find(", not " + json(c.fraction).dump()), std::string::npos) << error;
        p[c.parameter] = c.whole;
        EXPECT_EQ(refusalOf([&] { corvane::pipeline::getModuleInstance(c.module, "", "/tmp/unused", p); }), "");
    }
}

// A boolean given for a whole number: read as 1 or 0 where the reader takes it so, within the
// same range as any other value; refused, naming it, where it does not. Whatever the choice, a
// fraction and every other kind stay refused.
TEST(WholeNumberParameters, ABooleanIsZeroOrOneWhereTakenSo)
{
    using corvane::pipeline::params::Booleans;
    struct Case
    {
        json value;
        Booleans booleans;
        int64_t min, max;
        std::optional<int64_t> taken; // empty: refused
        std::string refusal = "";
    };
    const std::string any = "Parameter count must be a whole number, not ";
    const Case cases[] = {
        {true, Booleans::AsZeroOrOne, INT64_MIN, INT64_MAX, 1},
        {false, Booleans::AsZeroOrOne, INT64_MIN, INT64_MAX, 0},
        {true, Booleans::AsZeroOrOne, 1, 65535, 1},
        // 0 is below the range as any 0 would be.
        {false, Booleans::AsZeroOrOne, 1, 65535, std::nullopt, "Parameter count must be a whole number from 1 to 65535, not false"},
        {true, Booleans::AsZeroOrOne, 2, 10, std::nullopt, "Parameter count must be a whole number from 2 to 10, not true"},
        {true, Booleans::Refused, INT64_MIN, INT64_MAX, std::nullopt, any + "true"},
        {false, Booleans::Refused, INT64_MIN, INT64_MAX, std::nullopt, any + "false"},
        // Nothing else changes with the choice.
        {31.5, Booleans::AsZeroOrOne, INT64_MIN, INT64_MAX, std::nullopt, any + "31.5"},
        {0.5, Booleans::AsZeroOrOne, INT64_MIN, INT64_MAX, std::nullopt, any + "0.5"},
        {"1", Booleans::AsZeroOrOne, INT64_MIN, INT64_MAX, std::nullopt, any + "\"1\""},
        {"true", Booleans::AsZeroOrOne, INT64_MIN, INT64_MAX, std::nullopt, any + "\"true\""},
        {nullptr, Booleans::AsZeroOrOne, INT64_MIN, INT64_MAX, std::nullopt, any + "null"},
        {json::array({true}), Booleans::AsZeroOrOne, INT64_MIN, INT64_MAX, std::nullopt, any + "[true]"},
        {json::object({{"a", 1}}), Booleans::AsZeroOrOne, INT64_MIN, INT64_MAX, std::nullopt, any + "{\"a\":1}"},
        {1e30, Booleans::AsZeroOrOne, INT64_MIN, INT64_MAX, std::nullopt, any + "1e+30"},
        {31.0, Booleans::AsZeroOrOne, INT64_MIN, INT64_MAX, 31},
        {7, Booleans::Refused, INT64_MIN, INT64_MAX, 7},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.value.dump() + (c.booleans == Booleans::AsZeroOrOne ? " as 0 or 1" : " refused"));
        const json parameters = {{"count", c.value}};
        if (c.taken)
        {
            EXPECT_EQ(corvane::pipeline::params::integer(parameters, "count", c.min, c.max, c.booleans), *c.taken);
            // The optional form reads a given value the same way.
            EXPECT_EQ(corvane::pipeline::params::integer(parameters, "count", c.min, c.max, -7, c.booleans), *c.taken);
        }
        else
        {
            EXPECT_EQ(refusalOf([&] { corvane::pipeline::params::integer(parameters, "count", c.min, c.max, c.booleans); }), c.refusal);
            EXPECT_EQ(refusalOf([&] { corvane::pipeline::params::integer(parameters, "count", c.min, c.max, -7, c.booleans); }), c.refusal);
        }
    }
    // Absent, the fallback; and refused unless taken so is the default.
    EXPECT_EQ(corvane::pipeline::params::integer(json::object(), "count", 0, 9, 4, Booleans::AsZeroOrOne), 4);
    EXPECT_EQ(refusalOf([] { corvane::pipeline::params::integer(json{{"count", true}}, "count"); }), any + "true");
    EXPECT_EQ(refusalOf([] { corvane::pipeline::params::integer(json{{"count", true}}, "count", 0, 9, 4); }),
              "Parameter count must be a whole number from 0 to 9, not true");
}

// The modules whose counts were always read as the JSON library converts numbers take a
// boolean for one as 1 or 0, made as pipelines make them (through the registry); the others
// still refuse it naming the parameter.
TEST(WholeNumberParameters, ModulesReadingBooleanCountsAsZeroOrOne)
{
    ModulesRegistered modules;
    const json demod = {{"samplerate", 1000000}, {"symbolrate", 100000}, {"baseband_format", "cf32"}, {"buffer_size", 8192}};
    const json concat = {{"constellation", "qpsk"}, {"cadu_size", 8192}, {"viterbi_outsync_after", 20}, {"viterbi_ber_thresold", 0.3}, {"rs_i", 4}, {"rs_type", "rs223"}};
    const json ldpc = {{"constellation", "bpsk"}, {"ldpc_rate", "1/2"}, {"ldpc_block_size", 1024}, {"ldpc_iterations", 20}};
    const json turbo = {{"turbo_rate", "1/2"}, {"turbo_base", 223}, {"turbo_iters", 8}};
    const json simple = {{"constellation", "bpsk"}, {"cadu_size", 8192}, {"rs_i", 4}, {"rs_type", "rs223"}};
    struct Case
    {
        std::string module, parameter;
        json value;
        json extra = json::object();
        bool taken = true;
    };
    const Case cases[] = {
        // Demodulators: the common parameters and each one's own counts.
        {"psk_demod", "rrc_taps", true, demod},
        {"psk_demod", "buffer_size", true, demod},
        {"psk_demod", "symbolrate", true, demod},
        {"psk_demod", "freq_shift", false, demod},
        {"psk_demod", "samplerate", true, demod},
        {"gfsk_demod", "zc_sps", true, demod},
        {"gfsk_demod", "rrc_taps", true, demod},
        {"pm_demod", "subcarrier_offset", true, demod},
        {"pm_demod", "rrc_taps", true, demod},
        // Decoders.
        {"ccsds_conv_concat_decoder", "viterbi_outsync_after", true, concat},
        {"ccsds_conv_concat_decoder", "rs_i", false, concat},
        {"ccsds_conv_concat_decoder", "derand_start", false, concat},
        {"ccsds_conv_concat_decoder", "rs_fill_bytes", false, concat},
        {"ccsds_ldpc_decoder", "ldpc_iterations", true, ldpc},
        {"ccsds_ldpc_decoder", "ldpc_max_iterations", true, ldpc},
        {"ccsds_ldpc_decoder", "ldpc_min_iterations", true, ldpc},
        {"ccsds_ldpc_decoder", "ldpc_llr_clamp", true, ldpc},
        {"ccsds_ldpc_decoder", "correlator_lock_after", true, ldpc},
        {"ccsds_ldpc_decoder", "correlator_drop_after", true, ldpc},
        {"ccsds_ldpc_decoder", "correlator_search_window", false, ldpc},
        {"ccsds_turbo_decoder", "turbo_iters", true, turbo},
        // Network and transport modules.
        {"network_server", "server_port", true},
        {"network_server", "pkt_size", true},
        {"network_client", "server_port", true},
        {"network_client", "pkt_size", true},
        {"xrit_goesrecv_publisher", "nanomsg_port", true},
        {"s2_udp_cadu_extractor", "pid", true},
        {"s2_udp_cadu_extractor", "bb_size", true},
        // Modules that never took one.
        {"ccsds_simple_psk_decoder", "cadu_size", true, simple, false},
        {"ccsds_simple_psk_decoder", "asm_good_frames", true, simple, false},
        {"ccsds_simple_psk_decoder", "rs_i", false, simple, false},
        {"ccsds_simple_psk_decoder", "derand_start", true, simple, false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.module + " " + c.parameter + " " + c.value.dump());
        json p = defaults(c.module);
        ASSERT_FALSE(p.empty());
        p.update(c.extra);
        p[c.parameter] = c.value;
        const std::string error = refusalOf([&] { corvane::pipeline::getModuleInstance(c.module, "", "/tmp/unused", p); });
        if (c.taken)
            EXPECT_EQ(error, "");
        else
        {
            EXPECT_NE(error.find("Parameter " + c.parameter + " must be a whole number"), std::string::npos) << error;
            EXPECT_NE(error.find(", not " + c.value.dump()), std::string::npos) << error;
        }
    }

    // The value taken is the one the boolean stands for: one iteration, and a turbo base of
    // 1, which is then refused as any other base outside the code's.
    {
        test_support::LogCapture log;
        json p = ldpc;
        p["ldpc_iterations"] = true;
        EXPECT_EQ(refusalOf([&] { corvane::pipeline::getModuleInstance("ccsds_ldpc_decoder", "", "/tmp/unused", p); }), "");
        EXPECT_NE(log.all().find("), 1 iterations"), std::string::npos) << log.all();
    }
    {
        json p = turbo;
        p["turbo_base"] = true;
        EXPECT_EQ(refusalOf([&] { corvane::pipeline::getModuleInstance("ccsds_turbo_decoder", "", "/tmp/unused", p); }), "Turbo Base must be 223, 446, 892 or 1115!");
    }
}
