// The LDPC decoder module on codewords from the project's AR4JA encoder (checked against
// labrador-ldpc in the codings tests): marker found at any offset, derandomised, decoded
// bit-exact by both decoders, and the settings checks.

#include "common/codings/ldpc/labrador/labrador.h"
#include "common/codings/randomization.h"
#include "modules_fixture.h"
#include "pipeline/modules/ccsds/ccsds_ldpc_decoder.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

using corvane::pipeline::ccsds::CCSDSLDPCDecoderModule;
using test_support::TempDir;

namespace
{
    // The marker goes out as it stands, since make_stream randomises only the codeword behind it.
    // It also heads each expected frame, which makes a frame 8 + 256 = 264 bytes.
    const std::vector<uint8_t> MARKER = {0x03, 0x47, 0x76, 0xC7, 0x27, 0x28, 0x95, 0xB0};

    struct Stream
    {
        // One signed byte per symbol, positive for a 1 bit and negative for a 0 bit, with a
        // nominal level of 50.
        std::vector<int8_t> soft;
        std::vector<uint8_t> expected; // marker and codeword per frame
    };

    // BPSK soft symbols of `frames` randomised rate-1/2 k=1024 codewords behind the 64-bit
    // marker, after `offset` symbols of noise, with AWGN of the given sigma (1 = symbol).
    Stream make_stream(int frames, int offset, double sigma, uint32_t seed)
    {
        auto params = corvane::labrador::get_code_params(corvane::labrador::TM2048);
        // One generator feeds the leading noise bits, the data, the filler and the symbol noise,
        // so a draw added or moved anywhere changes everything drawn after it.
        std::mt19937 rng(seed);
        std::normal_distribution<double> noise(0, sigma);
        Stream s;
        std::vector<uint8_t> bits;
        for (int i = 0; i < offset; i++)
            bits.push_back(rng() & 1);
        for (int f = 0; f < frames; f++)
        {
            // For this code that is 256 bytes: random data goes in the first 128 and the encoder
            // fills the parity behind it.
            std::vector<uint8_t> cw(params.n_bits / 8);
            for (size_t i = 0; i < params.k_bits / 8; i++)
                cw[i] = (uint8_t)rng();
            corvane::labrador::encode_parity_u8(params, cw.data());
            s.expected.insert(s.expected.end(), MARKER.begin(), MARKER.end());
            s.expected.insert(s.expected.end(), cw.begin(), cw.end());
            // Randomising works in place, so it is done on a copy: the expected bytes must stay
            // the plain codeword the module gives back after derandomising.
            std::vector<uint8_t> sent = cw;
            derand_ccsds(sent.data(), (int)sent.size());
            // Bits leave most significant first, so the marker's opening 0x03 becomes
            // 0,0,0,0,0,0,1,1.
            for (auto &bytes : {MARKER, sent})
                for (uint8_t b : bytes)
                    for (int k = 7; k >= 0; k--)
                        bits.push_back((b >> k) & 1);
        }
        // A whole frame is 64 + 2048 = 2112 symbols, so 2200 is more than one.
        for (int i = 0; i < 2200; i++) // one block of filler so the last frame is read whole
            bits.push_back(rng() & 1);
        // A 1 bit with noise of +1.6 gives 2.6 * 50 = 130 and is held at 127, where a plain cast
        // to int8_t would wrap to a negative value and flip the symbol. The limits are long
        // because std::lround returns long and std::clamp needs one type.
        for (uint8_t b : bits)
            s.soft.push_back((int8_t)std::clamp(std::lround(((b ? 1.0 : -1.0) + noise(rng)) * 50), -127L, 127L));
        return s;
    }

    // Keys in `extra` replace the defaults of the same name and others are added, so a case states
    // just what it changes.
    nlohmann::json params(nlohmann::json extra = nlohmann::json::object())
    {
        nlohmann::json p = {{"constellation", "bpsk"}, {"ldpc_rate", "1/2"}, {"ldpc_block_size", 1024}, {"ldpc_iterations", 20}};
        p.update(extra);
        return p;
    }
} // namespace

// The offset of 777 is 97 * 8 + 1, so the first marker does not start on a multiple of eight
// symbols.
TEST(LdpcDecoder, FramesFoundAtAnOffsetAndDecodedBitExact)
{
    Stream s = make_stream(6, 777, 0.55, 5);
    TempDir dir;
    std::ofstream(dir.path + "/in.s8", std::ios::binary).write((const char *)s.soft.data(), (std::streamsize)s.soft.size());
    for (bool small : {false, true})
    {
        SCOPED_TRACE(small ? "ldpc2" : "ccsds decoder");
        auto module = test_modules::runOnFile<CCSDSLDPCDecoderModule>(dir.path + "/in.s8", dir.path + "/out", params({{"ldpc2", small}}));
        auto got = test_support::readFileBytes(dir.path + "/out.cadu");
        // Frames come out one per block, the first behind the noise in front and the last
        // block (filler) as whatever it decodes to.
        ASSERT_GE(got.size(), s.expected.size());
        auto frames = test_modules::frames(got, 264), expected = test_modules::frames(s.expected, 264);
        int matched = 0;
        // Each expected frame may match anywhere in the output, so extra frames from noise or
        // filler do no harm, but one wrong bit in marker, data or parity loses the match. Order is
        // not checked.
        for (auto &e : expected)
            matched += std::find(frames.begin(), frames.end(), e) != frames.end();
        EXPECT_EQ(matched, (int)expected.size());
        auto stats = module->getModuleStats();
        EXPECT_GT(stats["llr_snr"].get<double>(), 2.0);
        EXPECT_EQ(stats["llr_scaling"], "calibrated");
    }
}

TEST(LdpcDecoder, Settings)
{
    struct Case
    {
        nlohmann::json change;
        std::string message; // empty: accepted
    };
    // The values sit on the edges of the ranges: alpha 0 is refused and 1 accepted, while beta is
    // accepted at 1 and refused just below 0.
    const std::vector<Case> cases = {
        {{{"constellation", "8psk"}}, "CCSDS LDPC Decoder : invalid constellation type!"},
        {{{"ldpc_nms_alpha", 0}}, "CCSDS LDPC Decoder : ldpc_nms_alpha must be in (0, 1]!"},
        {{{"ldpc_nms_alpha", 1.5}}, "CCSDS LDPC Decoder : ldpc_nms_alpha must be in (0, 1]!"},
        {{{"ldpc_nms_alpha", 1}}, ""},
        {{{"ldpc_offset_beta", 1}}, ""},
        {{{"ldpc_offset_beta", -0.1}}, "CCSDS LDPC Decoder : ldpc_offset_beta must be in [0, 1]!"},
        {{{"internal_stream", false}}, "Parameter internal_cadu_size must be given"},
        {{{"internal_stream", true}, {"internal_cadu_size", 16}}, "CCSDS LDPC Decoder : internal_cadu_size must be above 32!"},
        {{{"ldpc2", true}, {"ldpc_rate", "7/8"}}, "Invalid LDPC Option for LDPC2!"},
        {{{"ldpc_rate", "3/4"}}, "Invalid LDPC code rate 3/4"},
        {{{"ldpc_iterations", "many"}}, "Parameter ldpc_iterations must be a whole number from -2147483648 to 2147483647, not \"many\""},
    };
    for (const auto &c : cases)
    {
        try
        {
            // The settings must be refused by the constructor itself, as nothing here calls init
            // or process.
            CCSDSLDPCDecoderModule module("", "/tmp/x", params(c.change));
            EXPECT_TRUE(c.message.empty()) << "accepted " << c.change.dump();
        }
        catch (std::exception &e)
        {
            // An empty string is found in any text, so a case meant to be accepted searches for
            // "<accepted>" instead, which makes an unexpected exception fail the test.
            EXPECT_NE(std::string(e.what()).find(c.message.empty() ? "<accepted>" : c.message), std::string::npos) << c.change.dump() << ": " << e.what();
        }
    }

    struct Shape
    {
        const char *rate;
        int block, codeword;
    };
    // The codeword is the block divided by the rate, such as 4096 * 3 / 2 = 6144. For 7/8 the
    // block size is given as 0 and the length is still 8160.
    for (const Shape &s : std::vector<Shape>{{"1/2", 1024, 2048}, {"2/3", 4096, 6144}, {"4/5", 1024, 1280}, {"7/8", 0, 8160}})
    {
        CCSDSLDPCDecoderModule module("", "/tmp/x", params({{"ldpc_rate", s.rate}, {"ldpc_block_size", s.block}}));
        EXPECT_EQ(module.getCodewordSize(), s.codeword) << s.rate;
        // The frame adds the marker, which is 32 bits for rate 7/8 and 64 for the others: 8160 +
        // 32 = 8192, but 2048 + 64 = 2112.
        EXPECT_EQ(module.getFrameSize(), s.codeword + (std::string(s.rate) == "7/8" ? 32 : 64)) << s.rate;
    }

    // The capture has to exist before the module does, because the padding warning is expected
    // from the constructor.
    test_support::LogCapture log;
    CCSDSLDPCDecoderModule padded("", "/tmp/x", params({{"internal_stream", true}, {"internal_cadu_size", 8188}}));
    // 8188 bits are 1023.5 bytes, so the size is rounded up to 1024 and four bits are padding.
    EXPECT_EQ(padded.getInternalCaduBytes(), 1024);
    EXPECT_TRUE(log.contains("Frames will be padded!"));
    EXPECT_EQ(CCSDSLDPCDecoderModule("", "/tmp/x", params({{"ldpc_algorithm", "nms"}, {"ldpc_nms_alpha", 0.75}})).windowTitle(),
              "CCSDS LDPC Decoder (NMS a=0.75)");
    auto heuristic = CCSDSLDPCDecoderModule("", "/tmp/x", params({{"llr_scaling", "heuristc"}})).getModuleStats();
    EXPECT_EQ(heuristic["llr_scaling"], "heuristic");
    EXPECT_EQ(heuristic["llr_sigma2"], 0.0);
}
