// The turbo decoder module on frames whose CRC Python's binascii.crc_hqx made
// (tests/data/modules/make_turbo_frames.py), encoded by the project's turbo encoder: found
// at an offset and inverted, decoded, and only frames whose CRC holds written.

#include "common/codings/randomization.h"
#include "common/codings/turbo/ccsds_turbo.h"
#include "modules_fixture.h"
#include "pipeline/modules/ccsds/ccsds_turbo_decoder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

using corvane::pipeline::ccsds::CCSDSTurboDecoderModule;
using test_support::TempDir;

namespace
{
    // Appends one int per bit, most significant first, so 0x03 gives six zeros and two ones. The
    // count is in bits, not bytes.
    void push_bits(std::vector<int> &bits, const uint8_t *bytes, int count)
    {
        for (int i = 0; i < count; i++)
            bits.push_back((bytes[i / 8] >> (7 - i % 8)) & 1);
    }
} // namespace

TEST(TurboDecoder, FramesWithAGoodCrcComeOut)
{
    auto info = test_support::readFileBytes(test_modules::data("turbo_frames_223.bin"));
    ASSERT_EQ(info.size(), 4u * 223);
    // Frame 2 is spoiled after its CRC was made: it must not come out.
    info[2 * 223 + 17] ^= 0x40;

    codings::turbo::CCSDSTurbo encoder(codings::turbo::BASE_223, codings::turbo::RATE_1_2);
    const uint8_t marker[8] = {0x03, 0x47, 0x76, 0xC7, 0x27, 0x28, 0x95, 0xB0};
    std::mt19937 rng(7);
    std::vector<int> bits;
    for (int i = 0; i < 300; i++) // the first marker lies 300 values into the stream
        bits.push_back(rng() & 1);
    // Each frame takes 3640 values: 64 of marker and 3576 of codeword, which is (223 * 8 + 4) * 2
    // at rate 1/2.
    for (int f = 0; f < 4; f++)
    {
        std::vector<uint8_t> coded((encoder.codeword_length + 7) / 8);
        encoder.encode(info.data() + f * 223, coded.data());
        // The randomizer is an exclusive-or with a fixed sequence, so the derandomizing call also
        // applies it. It must run after encoding and leave out the marker, which is sent as it
        // stands.
        derand_ccsds(coded.data(), (int)coded.size());
        push_bits(bits, marker, 64);
        push_bits(bits, coded.data(), encoder.codeword_length);
    }
    // The last frame ends 300 values past a multiple of the 3640-value block, so the stream has to
    // run on beyond it. This tail holds no frame and must add nothing to the output.
    for (int i = 0; i < 3640; i++)
        bits.push_back(rng() & 1);

    // Drawn from the same seeded generator as the filler bits, so adding or removing a draw above
    // changes all the noise.
    std::normal_distribution<double> noise(0, 0.5);
    std::vector<int8_t> soft;
    // Bit 0 becomes about +60 and bit 1 about -60, with a noise deviation of 30. The clamp
    // matters: 1 + 1.2 scales to 132, which would wrap to -124 and turn a strong symbol into its
    // opposite.
    for (int b : bits) // inverted: a 180-degree ambiguity
        soft.push_back((int8_t)std::clamp(std::lround(((b ? -1.0 : 1.0) + noise(rng)) * 60), -127L, 127L));
    TempDir dir;
    std::ofstream(dir.path + "/in.s8", std::ios::binary).write((const char *)soft.data(), (std::streamsize)soft.size());

    auto module = test_modules::runOnFile<CCSDSTurboDecoderModule>(dir.path + "/in.s8", dir.path + "/out", {{"turbo_rate", "1/2"}, {"turbo_base", 223}, {"turbo_iters", 8}});
    EXPECT_EQ(module->getOutput(), dir.path + "/out.cadu");
    // An output frame is 227 bytes: a 4-byte marker and the 223 information bytes.
    auto frames = test_modules::frames(test_support::readFileBytes(dir.path + "/out.cadu"), 227);
    ASSERT_EQ(frames.size(), 3u);
    int expected_index[3] = {0, 1, 3};
    for (int i = 0; i < 3; i++)
    {
        // The output carries this 32-bit marker in place of the 64-bit one that was sent.
        std::vector<uint8_t> want = {0x1A, 0xCF, 0xFC, 0x1D};
        want.insert(want.end(), info.begin() + expected_index[i] * 223, info.begin() + (expected_index[i] + 1) * 223);
        EXPECT_EQ(frames[i], want) << "frame " << i;
    }
}

TEST(TurboDecoder, Settings)
{
    struct Case
    {
        nlohmann::json p;
        std::string message;
    };
    // The first three cases add one setting at a time, which fixes the order of the checks: rate,
    // base, then iterations. The last message comes from the JSON library, as the rate must be a
    // string.
    const std::vector<Case> cases = {
        {nlohmann::json::object(), "Turbo Rate is required!"},
        {{{"turbo_rate", "1/2"}}, "Turbo Base is required!"},
        {{{"turbo_rate", "1/2"}, {"turbo_base", 223}}, "Turbo Iters is required!"},
        {{{"turbo_rate", "1/2"}, {"turbo_base", 1024}, {"turbo_iters", 4}}, "Turbo Base must be 223, 446, 892 or 1115!"},
        {{{"turbo_rate", "1/5"}, {"turbo_base", 223}, {"turbo_iters", 4}}, "Invalid Turbo Rate!"},
        {{{"turbo_rate", 2}, {"turbo_base", 223}, {"turbo_iters", 4}}, "type must be string, but is number"},
    };
    for (const auto &c : cases)
    {
        try
        {
            CCSDSTurboDecoderModule module("", "/tmp/x", c.p);
            ADD_FAILURE() << "accepted " << c.p.dump();
        }
        catch (std::exception &e)
        {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.p.dump() << ": " << e.what();
        }
    }
    struct Shape
    {
        const char *rate;
        double base;
        int block;
    };
    // For rate 1/n a block is n * 32 marker bits plus n * (base * 8 + 4) coded bits: 1/3 with 446
    // gives 96 + 10716 = 10812. The base is a double here, so a whole number written as 892.0 must
    // be accepted.
    for (const Shape &s : std::vector<Shape>{{"1/2", 223, 3640}, {"1/3", 446, 10812}, {"1/4", 892.0, 28688}, {"1/6", 1115, 53736}})
    {
        CCSDSTurboDecoderModule module("", "/tmp/x", {{"turbo_rate", s.rate}, {"turbo_base", s.base}, {"turbo_iters", 4}});
        EXPECT_EQ(module.getBlockLength(), s.block) << s.rate;
    }
    EXPECT_EQ(CCSDSTurboDecoderModule("", "/tmp/x", {{"turbo_rate", "1/3"}, {"turbo_base", 223}, {"turbo_iters", 4}}).getName(),
              "CCSDS Turbo r=1/3 b=223 Decoder");
}
