// The concatenated decoder module on streams that numpy and libfec built
// (tests/data/modules/make_concat_streams.py): frames bit-exact, Reed-Solomon failures
// counted and kept from the output when asked, the rate found by itself, and the
// parameter checks.

#include "common/codings/randomization.h"
#include "common/dsp/demod/constellation.h"
#include "common/dsp/ring_buffer.h"
#include "modules_fixture.h"
#include "pipeline/modules/ccsds/ccsds_conv_concat_decoder.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <future>

using corvane::pipeline::ccsds::CCSDSConvConcatDecoderModule;
using test_support::TempDir;

namespace
{
    nlohmann::json params(nlohmann::json extra = nlohmann::json::object())
    {
        nlohmann::json p = {{"constellation", "qpsk"}, {"cadu_size", 8192}, {"viterbi_outsync_after", 5}, {"viterbi_ber_thresold", 0.3},
                            {"rs_i", 4},           {"rs_type", "rs223"}};
        p.update(extra);
        return p;
    }

    struct Decoded
    {
        std::shared_ptr<CCSDSConvConcatDecoderModule> module;
        std::vector<std::vector<uint8_t>> frames;
        std::vector<std::vector<uint8_t>> expected;
    };

    Decoded decode(const std::string &stream, nlohmann::json p)
    {
        TempDir dir;
        Decoded d;
        d.module = test_modules::runOnFile<CCSDSConvConcatDecoderModule>(test_modules::data(stream + ".soft"), dir.path + "/out", p);
        EXPECT_EQ(d.module->getOutput(), dir.path + "/out.cadu");
        d.frames = test_modules::frames(test_support::readFileBytes(dir.path + "/out.cadu"), 1024);
        d.expected = test_modules::frames(test_support::readFileBytes(test_modules::data(stream + ".cadu")), 1024);
        return d;
    }
} // namespace

// Every frame of the stream comes out once and bit-exact, the two damaged ones too: the
// correctable one corrected, the other as received (no duplicate from the short last read).
TEST(ConcatDecoder, QpskRate12FramesComeOutBitExact)
{
    Decoded d = decode("qpsk_r12_rs4", params());
    ASSERT_EQ(d.expected.size(), 8u);
    ASSERT_EQ(d.frames.size(), d.expected.size());
    for (size_t i = 0; i < d.frames.size(); i++)
        EXPECT_EQ(d.frames[i], d.expected[i]) << "frame " << i;
    // The stream ends in random filler, so the end state says little about the lock; the
    // last frame's codewords were all clean.
    auto stats = d.module->getModuleStats();
    EXPECT_EQ(stats["viterbi_rate"], "1/2");
    EXPECT_EQ(stats["rs_avg"], 0);
    EXPECT_DOUBLE_EQ(stats["progress"].get<double>(), 100.0);
}

// A frame Reed-Solomon cannot correct is never passed on with the check on.
TEST(ConcatDecoder, UncorrectableFrameIsDroppedWithTheCheck)
{
    Decoded d = decode("qpsk_r12_rs4", params({{"rs_usecheck", true}}));
    ASSERT_EQ(d.frames.size(), 7u);
    for (size_t i = 0, e = 0; i < d.frames.size(); i++, e++)
    {
        if (e == 5)
            e++;
        EXPECT_EQ(d.frames[i], d.expected[e]) << "frame " << i;
    }
}

// "auto" finds the punctured rate by itself; the frames are those sent.
TEST(ConcatDecoder, AutoRateFindsPuncturedRates)
{
    for (auto [stream, rate] : {std::pair{"bpsk_r34_rs4", "3/4"}, std::pair{"bpsk_r78_rs4", "7/8"}})
    {
        SCOPED_TRACE(stream);
        test_support::LogCapture log;
        Decoded d = decode(stream, params({{"constellation", "bpsk"}, {"conv_rate", "auto"}, {"rs_dualbasis", false}, {"viterbi_ber_thresold", 0.2}}));
        EXPECT_EQ(d.module->getRateName(), rate);
        EXPECT_TRUE(log.contains(std::string("Puncture rate switch: 1/2 -> ") + rate));
        ASSERT_GE(d.frames.size(), d.expected.size() - 1); // the first may fall into the search
        size_t offset = d.expected.size() - d.frames.size();
        for (size_t i = 0; i < d.frames.size(); i++)
            EXPECT_EQ(d.frames[i], d.expected[i + offset]) << "frame " << i;
    }
}

// The wrong Reed-Solomon basis fails every codeword: the frames still come out (sync is
// good) unless the check is on, and the statistics show the failure.
TEST(ConcatDecoder, WrongBasisShowsAsFailedCodewords)
{
    Decoded loose = decode("qpsk_r12_rs4", params({{"rs_dualbasis", false}}));
    EXPECT_EQ(loose.frames.size(), 8u);
    EXPECT_EQ(loose.module->getModuleStats()["rs_avg"], -1);
    Decoded strict = decode("qpsk_r12_rs4", params({{"rs_dualbasis", false}, {"rs_usecheck", true}}));
    EXPECT_TRUE(strict.frames.empty());
}

TEST(ConcatDecoder, ParameterErrors)
{
    struct Case
    {
        nlohmann::json change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{"conv_rate", "4/5"}}, "CCSDS Concatenated Decoder : invalid conv_rate!"},
        {{{"rs_i", 11}, {"constellation", "nonsense"}}, "CCSDS Concatenated Decoder : rs_i must be <= 10!"},
        {{{"constellation", "8PSK"}}, "CCSDS Concatenated 1/2 Decoder : invalid constellation type!"},
        {{{"rs_type", "none"}}, "CCSDS Concatenated 1/2 Decoder : invalid Reed-Solomon type!"},
        {{{"viterbi_ber_thresold", nullptr}}, "Parameter viterbi_ber_thresold must be given"},
        {{{"constellation", nullptr}}, "Parameter constellation must be given"},
        {{{"viterbi_ber_thresold", "high"}}, "Parameter viterbi_ber_thresold must be a number from 0 to 1, not \"high\""},
        {{{"cadu_size", 1e30}}, "Parameter cadu_size must be a whole number from -2147483648 to 8388608, not 1e+30"},
        // Sizes that would take the frame handling past the frame.
        {{{"cadu_size", 4096}}, "CCSDS Concatenated Decoder : the Reed-Solomon codewords do not fit in the frame!"},
        {{{"rs_i", 5}}, "CCSDS Concatenated Decoder : the Reed-Solomon codewords do not fit in the frame!"},
        {{{"rs_fill_bytes", 255}}, "CCSDS Concatenated Decoder : rs_fill_bytes must be from -1 to 254!"},
        {{{"derand_start", -3}}, "CCSDS Concatenated Decoder : derand_start must be >= 0!"},
        {{{"cadu_size", 32}, {"rs_i", 0}}, "CCSDS Concatenated Decoder : cadu_size must be above 32!"},
    };
    for (const auto &c : cases)
    {
        nlohmann::json p = params(c.change);
        for (auto &[key, value] : c.change.items())
            if (value.is_null())
                p.erase(key);
        try
        {
            CCSDSConvConcatDecoderModule module("", "/tmp/unused", p);
            ADD_FAILURE() << "accepted " << c.change.dump();
        }
        catch (std::exception &e)
        {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.change.dump() << ": " << e.what();
        }
    }
}

TEST(ConcatDecoder, SizesSlotsAndOutputName)
{
    struct Case
    {
        int cadu_size, buffer, frame;
        bool padded;
    };
    for (const Case &c : std::vector<Case>{{8192, 8192, 1024, false}, {10200, 10200, 1275, false}, {8100, 8192, 1013, true}, {4096, 8192, 512, false}})
    {
        test_support::LogCapture log;
        CCSDSConvConcatDecoderModule module("", "/tmp/x", params({{"cadu_size", c.cadu_size}, {"rs_i", 0}}));
        EXPECT_EQ(module.getBufferSize(), c.buffer) << c.cadu_size;
        EXPECT_EQ(module.getFrameBytes(), c.frame) << c.cadu_size;
        EXPECT_EQ(log.contains("Frames will be padded!"), c.padded) << c.cadu_size;
    }

    CCSDSConvConcatDecoderModule automatic("", "/tmp/x", params({{"conv_rate", "auto"}}));
    std::vector<std::string> names;
    for (auto &slot : automatic.getSlots())
        names.push_back(slot.name);
    EXPECT_EQ(names, (std::vector<std::string>{"1/2", "2/3", "3/4", "5/6", "7/8"}));
    EXPECT_EQ(automatic.windowTitle(), "CCSDS Auto-Rate Concatenated Decoder");
    CCSDSConvConcatDecoderModule two_thirds("", "/tmp/x", params({{"conv_rate", "2/3"}}));
    ASSERT_EQ(two_thirds.getSlots().size(), 1u);
    EXPECT_EQ(two_thirds.windowTitle(), "CCSDS r=2/3 Concatenated Decoder");

    // Statistics before any data: no lock, no MER, the average of the results.
    auto stats = two_thirds.getModuleStats();
    EXPECT_EQ(stats["viterbi_state"], "NOSYNC");
    EXPECT_FALSE(stats.contains("mer_db"));
    EXPECT_EQ(stats["rs_avg"], 0);
    CCSDSConvConcatDecoderModule no_rs("", "/tmp/x", params({{"rs_i", 0}}));
    EXPECT_FALSE(no_rs.getModuleStats().contains("rs_avg"));

    TempDir dir;
    auto frm = std::make_shared<CCSDSConvConcatDecoderModule>("", dir.path + "/o", params({{"ccsds", false}}));
    frm->setInputType(corvane::pipeline::MODULE_DATA_BYTE_STREAM);
    frm->setOutputType(corvane::pipeline::MODULE_DATA_FILE);
    frm->init();
    EXPECT_EQ(frm->getOutput(), dir.path + "/o.frm");
}

// From the byte stream of a module before it, as a live pipeline runs it: the frames come out
// on the output stream, and a stop ends process() even while the input waits for data.
TEST(ConcatDecoder, ByteStreamInAndOutWithALiveStop)
{
    auto input = std::make_shared<dsp::RingBuffer<uint8_t>>(1 << 20);
    auto output = std::make_shared<dsp::RingBuffer<uint8_t>>(1 << 20);
    auto module = std::make_shared<CCSDSConvConcatDecoderModule>("", "", params());
    module->setInputType(corvane::pipeline::MODULE_DATA_BYTE_STREAM);
    module->setOutputType(corvane::pipeline::MODULE_DATA_BYTE_STREAM);
    module->input_ring = input;
    module->output_ring = output;
    module->input_open = true;
    module->init();
    auto task = std::async(std::launch::async, [module] { module->process(); });

    auto soft = test_support::readFileBytes(test_modules::data("qpsk_r12_rs4.soft"));
    input->write(soft.data(), (int)soft.size());
    auto expected = test_support::readFileBytes(test_modules::data("qpsk_r12_rs4.cadu"));
    // The last frame needs symbols after it to leave the decoder: all but it arrive now.
    std::vector<uint8_t> got(7 * 1024);
    ASSERT_EQ(output->read(got.data(), (int)got.size()), (int)got.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
    EXPECT_TRUE(module->getModuleStats().is_object());
    EXPECT_FALSE(module->getModuleStats().contains("progress"));

    module->input_open = false;
    input->stopReader();
    input->stopWriter();
    ASSERT_EQ(task.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    task.get();
}

// The demapped kinds decode as many soft bits per buffer as the symbols carry (three or four
// per pair), so their decoders are sized for that: noise of any length runs through cleanly.
TEST(ConcatDecoder, DemappedKindsRunOnNoise)
{
    for (const char *kind : {"8psk", "16apsk"})
    {
        SCOPED_TRACE(kind);
        TempDir dir;
        std::vector<int8_t> noise(3 * 8192 + 1000);
        uint32_t x = 12345;
        for (auto &v : noise)
            v = (int8_t)((x = x * 1103515245u + 12345u) >> 24);
        std::ofstream(dir.path + "/n.s8", std::ios::binary).write((const char *)noise.data(), (std::streamsize)noise.size());
        test_modules::runOnFile<CCSDSConvConcatDecoderModule>(dir.path + "/n.s8", dir.path + "/o", params({{"constellation", kind}}));
        EXPECT_TRUE(test_support::readFileBytes(dir.path + "/o.cadu").empty());
    }
}

// 8PSK: the frames of the QPSK stream sent again, three coded bits per symbol (first bit the
// most significant of the point index), turned by an unknown multiple of 45 degrees.
TEST(ConcatDecoder, EightPskFramesAfterTheRotationSearch)
{
    auto cadus = test_support::readFileBytes(test_modules::data("qpsk_r12_rs4.cadu"));
    std::vector<uint8_t> bytes(600, 0x55);
    for (size_t f = 0; f < cadus.size() / 1024; f++)
    {
        std::vector<uint8_t> frame(cadus.begin() + f * 1024, cadus.begin() + (f + 1) * 1024);
        derand_ccsds(frame.data() + 4, 1020); // randomising is its own inverse
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    bytes.insert(bytes.end(), 1200, 0xA7);
    std::vector<uint8_t> coded;
    int state = 0;
    for (uint8_t b : bytes)
        for (int k = 7; k >= 0; k--)
        {
            state = ((state << 1) | ((b >> k) & 1)) & 0x7F;
            coded.push_back((uint8_t)__builtin_parity(state & 0x4F));
            coded.push_back((uint8_t)__builtin_parity(state & 0x6D));
        }
    dsp::constellation_t psk8(dsp::PSK8);
    const float turn = 3 * (float)M_PI / 4;
    std::vector<int8_t> soft;
    for (size_t i = 0; i + 3 <= coded.size(); i += 3)
    {
        complex_t p = psk8.mod((uint8_t)(coded[i] << 2 | coded[i + 1] << 1 | coded[i + 2]));
        float re = p.real * std::cos(turn) - p.imag * std::sin(turn), im = p.real * std::sin(turn) + p.imag * std::cos(turn);
        soft.push_back((int8_t)std::lround(re * 50));
        soft.push_back((int8_t)std::lround(im * 50));
    }
    TempDir dir;
    std::ofstream(dir.path + "/in.s8", std::ios::binary).write((const char *)soft.data(), (std::streamsize)soft.size());
    test_modules::runOnFile<CCSDSConvConcatDecoderModule>(dir.path + "/in.s8", dir.path + "/o", params({{"constellation", "8psk"}}));
    auto got = test_modules::frames(test_support::readFileBytes(dir.path + "/o.cadu"), 1024);
    auto expected = test_modules::frames(cadus, 1024);
    ASSERT_GE(got.size(), expected.size() - 1); // the first may fall into the search
    const size_t offset = expected.size() - got.size();
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(got[i], expected[i + offset]) << "frame " << i;
}

// A coded stream without any frame in it: the decoder locks, the deframer never does, and
// the watchdog forces the search again with growing cooldowns.
TEST(ConcatDecoder, WatchdogForcesOutsyncWhenNoFrameComes)
{
    std::vector<int8_t> soft;
    uint32_t x = 99;
    int state = 0;
    for (int i = 0; i < 40 * 8192; i++)
    {
        state = ((state << 1) | ((x = x * 1103515245u + 12345u) >> 31)) & 0x7F;
        soft.push_back(__builtin_parity(state & 0x4F) ? 60 : -60);
        soft.push_back(__builtin_parity(state & 0x6D) ? 60 : -60);
    }
    TempDir dir;
    std::ofstream(dir.path + "/in.s8", std::ios::binary).write((const char *)soft.data(), (std::streamsize)soft.size());
    test_support::LogCapture log;
    test_modules::runOnFile<CCSDSConvConcatDecoderModule>(dir.path + "/in.s8", dir.path + "/o", params({{"deframer_nosync_timeout", 1e-9}}));
    EXPECT_TRUE(log.contains("Deframer failed to sync for 0.0 s — forcing outsync (attempt 1, cooldown 0.0 s)")) << log.all();
    EXPECT_TRUE(log.contains("(attempt 2, cooldown 0.0 s)"));
    EXPECT_TRUE(test_support::readFileBytes(dir.path + "/o.cadu").empty());
}
