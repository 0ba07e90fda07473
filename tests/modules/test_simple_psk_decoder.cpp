// The simple PSK decoder on uncoded streams that numpy and libfec built: inverted BPSK and
// QPSK frames come out bit-exact, and the settings that would reach past a frame are refused.

#include "modules_fixture.h"
#include "pipeline/modules/ccsds/ccsds_simple_psk_decoder.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using corvane::pipeline::ccsds::CCSDSSimplePSKDecoderModule;
using test_support::TempDir;

namespace
{
    // Keys in extra replace the same keys here, so a case names only what it changes. The defaults
    // fit exactly: 8192 bits are 1024 bytes, a 4-byte marker and four interleaved codewords of 255
    // bytes.
    nlohmann::json params(nlohmann::json extra = nlohmann::json::object())
    {
        nlohmann::json p = {{"constellation", "bpsk"}, {"cadu_size", 8192}, {"rs_i", 4}, {"rs_type", "rs223"}, {"rs_usecheck", true}};
        p.update(extra);
        return p;
    }
} // namespace

TEST(SimplePskDecoder, UncodedFramesComeOutBitExact)
{
    struct Case
    {
        const char *stream;
        nlohmann::json extra;
    };
    for (const Case &c : std::vector<Case>{{"bpsk_uncoded_inverted", nlohmann::json::object()}, {"qpsk_uncoded", {{"constellation", "qpsk"}}}})
    {
        SCOPED_TRACE(c.stream);
        TempDir dir;
        auto module = test_modules::runOnFile<CCSDSSimplePSKDecoderModule>(test_modules::data(std::string(c.stream) + ".soft"), dir.path + "/o", params(c.extra));
        auto got = test_modules::frames(test_support::readFileBytes(dir.path + "/o.cadu"), 1024);
        auto expected = test_modules::frames(test_support::readFileBytes(test_modules::data(std::string(c.stream) + ".cadu")), 1024);
        // An ASSERT, because the loop below indexes both lists by the length of the first.
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_EQ(got[i], expected[i]) << "frame " << i;
        auto stats = module->getModuleStats();
        EXPECT_EQ(stats["rs_avg"], 0);
    }
}

// Hard bits packed eight per byte give the same frames as the soft stream.
TEST(SimplePskDecoder, HardSymbolInput)
{
    TempDir dir;
    auto soft = test_support::readFileBytes(test_modules::data("bpsk_uncoded_inverted.soft"));
    std::vector<uint8_t> packed(soft.size() / 8);
    // A positive symbol sets its bit, the first of each eight at bit 7: signs + - + + - - - + give
    // 0xB1. Up to seven symbols left at the end are dropped, as packed's size rounds down.
    for (size_t i = 0; i < packed.size() * 8; i++)
        packed[i / 8] |= (uint8_t)(((int8_t)soft[i] > 0) << (7 - i % 8));
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the module opens it.
    std::ofstream(dir.path + "/hard.bin", std::ios::binary).write((const char *)packed.data(), (std::streamsize)packed.size());
    // With ccsds false the output is read from .frm, yet its bytes must still equal the .cadu
    // reference.
    test_modules::runOnFile<CCSDSSimplePSKDecoderModule>(dir.path + "/hard.bin", dir.path + "/o", params({{"hard_symbols", true}, {"ccsds", false}}));
    EXPECT_EQ(test_support::readFileBytes(dir.path + "/o.frm"), test_support::readFileBytes(test_modules::data("bpsk_uncoded_inverted.cadu")));
}

TEST(SimplePskDecoder, ConfigurationChecks)
{
    struct Case
    {
        nlohmann::json change;
        std::string message;
    };
    // Each change is laid over valid settings, so it alone causes the refusal. The 16-bit frame
    // also sets rs_i to 0, leaving no codewords whose fit could be refused instead. "stoul" is the
    // standard library's own error text, for a marker with no leading hex digit.
    const std::vector<Case> cases = {
        {{{"rs_i", 11}}, "CCSDS Simple PSK Decoder : rs_i must be <= 10!"},
        {{{"constellation", "8psk"}}, "CCSDS Simple PSK Decoder : invalid constellation type!"},
        {{{"rs_i", 2}, {"rs_type", "none"}}, "CCSDS Simple PSK Decoder : invalid Reed-Solomon type!"},
        {{{"rs_i", -1}}, "CCSDS Simple PSK Decoder : rs_i must be >= 0!"},
        {{{"cadu_size", 2048}}, "CCSDS Simple PSK Decoder : the Reed-Solomon codewords do not fit in the frame!"},
        {{{"cadu_size", 16}, {"rs_i", 0}}, "CCSDS Simple PSK Decoder : cadu_size must be above 32"},
        {{{"asm", "xyz"}}, "stoul"},
    };
    for (const auto &c : cases)
    {
        try
        {
            CCSDSSimplePSKDecoderModule module("", "/tmp/x", params(c.change));
            // Reached only if the constructor did not throw; the failure is recorded and the
            // remaining cases still run.
            ADD_FAILURE() << "accepted " << c.change.dump();
        }
        catch (std::exception &e)
        {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.change.dump() << ": " << e.what();
        }
    }

    struct Size
    {
        int cadu_size, frame;
        bool padded;
    };
    // Frame bytes round up: 8188 bits are 1023.5 bytes and give 1024, 8193 give 1025. Only sizes
    // that are not a multiple of 8 log the padding message.
    for (const Size &s : std::vector<Size>{{8192, 1024, false}, {8188, 1024, true}, {8193, 1025, true}})
    {
        // A new capture for each size, so a message logged for one cannot satisfy the next.
        test_support::LogCapture log;
        CCSDSSimplePSKDecoderModule module("", "/tmp/x", params({{"cadu_size", s.cadu_size}}));
        EXPECT_EQ(module.getFrameBytes(), s.frame);
        EXPECT_EQ(log.contains("Frames will be padded!"), s.padded);
    }
    // Hex is read with or without 0x and in either case; leading spaces are skipped and reading
    // stops at the first character that is not a hex digit.
    for (const char *text : {"0x1ACFFC1D", "1acffc1d", "  0x1acffc1dzz"})
        EXPECT_EQ(CCSDSSimplePSKDecoderModule("", "/tmp/x", params({{"asm", text}})).getAsm(), 0x1ACFFC1Du) << text;
}
