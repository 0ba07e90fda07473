// Complex-to-other conversion blocks: values, output sizing and the refused settings.

#include "stream_harness.h"

#include "dsp/conv/complex_conjugate.h"
#include "dsp/conv/complex_to_float.h"
#include "dsp/conv/complex_to_ifloat.h"
#include "dsp/conv/complex_to_imag.h"
#include "dsp/conv/complex_to_mag.h"
#include "dsp/conv/complex_to_mag_squared.h"
#include "dsp/conv/complex_to_real.h"
#include "dsp/conv/char_to_float.h"
#include "dsp/conv/float_to_char.h"
#include "dsp/conv/float_to_complex.h"
#include "dsp/conv/ifloat_to_complex.h"
#include "dsp/conv/real_to_complex.h"
#include "dsp/conv/short_to_float.h"
#include "dsp/conv/uchar_to_float.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>

using namespace corvane::ndsp;
using namespace flowgraph_test;

namespace
{
    // Shared by several tests and passed through const_cast, so a block run on it must leave its
    // input untouched: writing to a const object is undefined behaviour.
    const std::vector<complex_t> input = {complex_t(1, 2), complex_t(3, 4), complex_t(5, 6)};

    // Calls process once on a fresh block. The buffer holds two floats per sample, the most a
    // block here writes, plus one so that it is not empty for empty input. It is then cut to the
    // returned count, so comparing the vector checks the count too: 3 samples allocate 7 floats,
    // of which interleaving keeps 6 and the real part 3.
    template <typename B>
    std::vector<float> toFloats(const std::vector<complex_t> &x)
    {
        B b;
        std::vector<float> out(2 * x.size() + 1);
        out.resize(b.process(const_cast<complex_t *>(x.data()), (uint32_t)x.size(), out.data()));
        return out;
    }

    // Comparing with == would fail for NaN against itself and would accept 0.0 for -0.0, so the
    // raw bytes are compared.
    bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }
} // namespace

TEST(ComplexConversions, ValuesIdsAndPorts)
{
    EXPECT_EQ(toFloats<ComplexToIFloatBlock>(input), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(toFloats<ComplexToRealBlock>(input), (std::vector<float>{1, 3, 5}));
    EXPECT_EQ(toFloats<ComplexToImagBlock>(input), (std::vector<float>{2, 4, 6}));
    // The 3-4-5 triangle gives a known magnitude, and the negative real part must come out
    // positive. Zero is compared exactly, the other two within a tolerance.
    auto mag = toFloats<ComplexToMagBlock>({complex_t(3, 4), complex_t(0, 0), complex_t(-1e-3f, 0)});
    EXPECT_NEAR(mag[0], 5, 1e-5);
    EXPECT_EQ(mag[1], 0);
    EXPECT_NEAR(mag[2], 1e-3, 1e-8);
    EXPECT_NEAR(toFloats<ComplexToMagSquaredBlock>({complex_t(3, 4)})[0], 25, 1e-4);

    ComplexConjugateBlock conj;
    std::vector<complex_t> c(3);
    EXPECT_EQ(conj.process(const_cast<complex_t *>(input.data()), 3, c.data()), 3u);
    EXPECT_EQ(c, (std::vector<complex_t>{complex_t(1, -2), complex_t(3, -4), complex_t(5, -6)}));

    // Copies keep NaN, infinities and negative zero bit for bit.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Interleaving puts NaN, -0.0, -inf and inf at indices 0 to 3. The infinities can be compared
    // with ==, the first two need their bits.
    auto special = toFloats<ComplexToIFloatBlock>({complex_t(nan, -0.0f), complex_t(-inf, inf)});
    EXPECT_TRUE(sameBits(special[0], nan) && sameBits(special[1], -0.0f) && special[2] == -inf && special[3] == inf);
    EXPECT_TRUE(sameBits(toFloats<ComplexToImagBlock>({complex_t(1, -0.0f)})[0], -0.0f));

    struct Case
    {
        std::unique_ptr<Block> block;
        const char *id;
        std::vector<std::string> outputs;
    };
    // Filled by push_back because an initializer list copies its elements, and a Case holding a
    // unique_ptr can only be moved.
    std::vector<Case> cases;
    cases.push_back({std::make_unique<ComplexToIFloatBlock>(), "complex_to_ifloat_cf", {"out"}});
    cases.push_back({std::make_unique<ComplexConjugateBlock>(), "complex_conjugate_cc", {"out"}});
    cases.push_back({std::make_unique<ComplexToFloatBlock>(), "complex_to_float_cf", {"real", "imag"}});
    cases.push_back({std::make_unique<ComplexToImagBlock>(), "complex_to_imag_cf", {"out"}});
    cases.push_back({std::make_unique<ComplexToRealBlock>(), "complex_to_real_cf", {"out"}});
    cases.push_back({std::make_unique<ComplexToMagBlock>(), "complex_to_mag_cf", {"out"}});
    cases.push_back({std::make_unique<ComplexToMagSquaredBlock>(), "complex_to_mag_squared_cf", {"out"}});
    for (auto &cs : cases)
    {
        EXPECT_EQ(cs.block->block_id, cs.id);
        EXPECT_EQ(cs.block->get_inputs()[0].type, COMPLEX);
        std::vector<std::string> names;
        for (auto &o : cs.block->get_outputs())
            names.push_back(o.name);
        EXPECT_EQ(names, cs.outputs);
        // These blocks have no settings: both queries give a null JSON value, an object with an
        // unknown key returns 3, and an empty object returns 0.
        EXPECT_TRUE(cs.block->get_cfg_list().is_null());
        EXPECT_TRUE(cs.block->get_cfg().is_null());
        EXPECT_EQ(cs.block->set_cfg(nlohmann::json{{"out", 1}}), 3);
        EXPECT_EQ(cs.block->set_cfg(nlohmann::json::object()), 0);
        // Caught by hand instead of with EXPECT_THROW because the start of the message is checked
        // as well. ADD_FAILURE covers the case where nothing is thrown.
        try
        {
            cs.block->get_cfg("in");
            ADD_FAILURE() << cs.id;
        }
        catch (std::exception &e)
        {
            EXPECT_EQ(std::string(e.what()).substr(0, 6), "in => ");
        }
    }
}

// Running: the interleaving block's buffers are sized for twice the input's, the split
// block sends both parts and an empty buffer for an empty input.
TEST(ComplexConversions, RunningBlocksSizeTheirOutputs)
{
    std::vector<complex_t> big(5000);
    for (size_t i = 0; i < big.size(); i++)
        big[i] = complex_t((float)i, -(float)i);
    ComplexToIFloatBlock ifl;
    auto got = runThrough<complex_t, float>(ifl, {big, {}, input});
    // The empty middle buffer leaves no output buffer behind, so 5000, 0 and 3 samples give just
    // two sizes, 10000 and 6.
    EXPECT_EQ(got.sizes(), (std::vector<size_t>{10000, 6}));
    // Index 9999 is the imaginary part of sample 4999, so this also shows that the end of a large
    // buffer is written.
    EXPECT_EQ(got.buffers[0][9999], -4999.0f);

    // This block has two outputs to collect, so the streams are connected, fed and drained by hand
    // here.
    ComplexToFloatBlock split;
    auto in_stream = std::make_shared<DSPStream>(4);
    BlockIO io = split.get_inputs()[0];
    io.stream = in_stream;
    split.set_input(io, 0);
    auto re = split.get_output(0, 4).stream, im = split.get_output(1, 4).stream;
    split.start();
    for (auto &chunk : std::vector<std::vector<complex_t>>{input, {}})
    {
        DSPBuffer b = in_stream->alloc(64);
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!chunk.empty())
            std::memcpy(b.data, chunk.data(), chunk.size() * sizeof(complex_t));
        b.type = SAMPLES;
        b.max_size = b.size = (uint32_t)chunk.size();
        in_stream->filled_queue.wait_enqueue(b);
    }
    // The drain loops below end only on a terminator, so without this they would wait forever.
    in_stream->send_terminator();
    std::vector<std::vector<float>> reals, imags;
    // The real stream is read to its end before the imaginary one is touched, so the imaginary
    // output has to wait in its queue meanwhile. Keep the input short if you extend this.
    for (auto [stream, dest] : {std::pair{re, &reals}, std::pair{im, &imags}})
        while (true)
        {
            DSPBuffer b;
            stream->filled_queue.wait_dequeue(b);
            bool end = b.is_terminator();
            // Samples are copied out before the buffer returns to the free queue, from where it
            // can be reused. The terminator carries no samples but is returned as well.
            if (!end)
                dest->emplace_back(b.samples<float>(), b.samples<float>() + b.size);
            stream->free_queue.wait_enqueue(b);
            if (end)
                break;
        }
    split.stop();
    EXPECT_EQ(reals, (std::vector<std::vector<float>>{{1, 3, 5}, {}}));
    EXPECT_EQ(imags, (std::vector<std::vector<float>>{{2, 4, 6}, {}}));
}

namespace
{
    // Sets the scale and converts the whole vector in one call, expecting one output per input.
    // The input is taken by value because process wants a non-const pointer. Callers wrap the call
    // in an extra pair of parentheses, since the macro would otherwise split its arguments at the
    // template commas.
    template <typename B, typename IN, typename OUT>
    std::vector<OUT> convert(float scale, std::vector<IN> in)
    {
        B b;
        b.set_cfg("scale", scale);
        std::vector<OUT> out(in.size());
        EXPECT_EQ(b.process(in.data(), (uint32_t)in.size(), out.data()), in.size());
        return out;
    }
} // namespace

TEST(IntegerConversions, ScalesAsEachKernelMeansIt)
{
    // Unsigned bytes multiply, signed bytes and shorts divide (VOLK's convention).
    EXPECT_EQ((convert<UCharToFloatBlock, unsigned char, float>(1, {0, 128, 255})), (std::vector<float>{0, 128, 255}));
    // The unsigned kernel multiplies: 255 * 0.5 = 127.5.
    EXPECT_EQ((convert<UCharToFloatBlock, unsigned char, float>(0.5f, {255})), (std::vector<float>{127.5f}));
    EXPECT_EQ((convert<CharToFloatBlock, signed char, float>(1, {-128, 127})), (std::vector<float>{-128, 127}));
    // The signed kernel divides: -128 / 128 = -1 and 64 / 128 = 0.5, so a scale of 128 maps the
    // byte range onto -1 to just under 1.
    EXPECT_EQ((convert<CharToFloatBlock, signed char, float>(128, {-128, 64})), (std::vector<float>{-1, 0.5f}));
    EXPECT_EQ((convert<ShortToFloatBlock, short, float>(1, {-32768})), (std::vector<float>{-32768}));
    EXPECT_EQ((convert<ShortToFloatBlock, short, float>(32768, {-32768, 16384})), (std::vector<float>{-1, 0.5f}));
    // Values outside the signed byte range saturate instead of wrapping: 200 becomes 127 and -300
    // becomes -128.
    EXPECT_EQ((convert<FloatToCharBlock, float, signed char>(1, {200, -300})), (std::vector<signed char>{127, -128}));
    // This direction multiplies and rounds to nearest: 0.25 * 127 = 31.75 gives 32, while 2 * 127
    // = 254 saturates at 127. Full scale is symmetric, so -1 gives -127 and not -128.
    EXPECT_EQ((convert<FloatToCharBlock, float, signed char>(127, {1, -1, 0.25f, 2})), (std::vector<signed char>{127, -127, 32, 127}));

    ShortToFloatBlock b;
    EXPECT_EQ(b.get_cfg("scale"), 1.0);
    EXPECT_EQ(b.set_cfg("scale", 2), 0);
    EXPECT_EQ(b.get_cfg("scale"), 2.0);
    // A JSON boolean is accepted as a number, true being 1.
    b.set_cfg("scale", true);
    EXPECT_EQ(b.get_cfg("scale"), 1.0);
    // The scale is kept as a float, so 0.1 reads back as the nearest float widened to double.
    b.set_cfg("scale", 0.1);
    EXPECT_EQ(b.get_cfg("scale"), 0.10000000149011612);
    // A numeric string is not converted. The type error leaves the earlier scale in place, as the
    // next check shows.
    EXPECT_THROW(b.set_cfg("scale", "2"), nlohmann::json::type_error);
    EXPECT_EQ(b.get_cfg("scale"), 0.10000000149011612);
    EXPECT_EQ(b.get_cfg_list().dump(), R"({"scale":{"type":"float"}})");
    // The unknown key makes the whole call return 3, yet the valid scale in the same object is
    // still stored.
    EXPECT_EQ(b.set_cfg(nlohmann::json{{"gain", 1}, {"scale", 4}}), 3);
    EXPECT_EQ(b.get_cfg("scale"), 4.0);

    struct Case
    {
        std::unique_ptr<Block> block;
        const char *id;
        BlockIOType in, out;
    };
    std::vector<Case> cases;
    cases.push_back({std::make_unique<UCharToFloatBlock>(), "uchar_to_float_bf", UINT8, FLOAT});
    cases.push_back({std::make_unique<CharToFloatBlock>(), "char_to_float_hf", INT8, FLOAT});
    cases.push_back({std::make_unique<ShortToFloatBlock>(), "short_to_float_hf", INT16, FLOAT});
    cases.push_back({std::make_unique<FloatToCharBlock>(), "float_to_char_fh", FLOAT, INT8});
    cases.push_back({std::make_unique<IFloatToComplexBlock>(), "ifloat_to_complex_fc", FLOAT, COMPLEX});
    cases.push_back({std::make_unique<RealToComplexBlock>(), "real_to_complex_fc", FLOAT, COMPLEX});
    cases.push_back({std::make_unique<FloatToComplexBlock>(), "float_to_complex_fc", FLOAT, COMPLEX});
    for (auto &cs : cases)
    {
        EXPECT_EQ(cs.block->block_id, cs.id);
        EXPECT_EQ(cs.block->get_inputs()[0].type, cs.in);
        EXPECT_EQ(cs.block->get_outputs()[0].type, cs.out);
        // Setting an unknown key by name throws, whereas the object form above reports it by
        // returning 3.
        EXPECT_THROW(cs.block->set_cfg("gain", 1), corvane::corvane_exception_t);
    }
}

TEST(IntegerConversions, ComplexFromRealStreams)
{
    RealToComplexBlock r;
    std::vector<float> x = {1, 2, 3};
    std::vector<complex_t> out(3);
    EXPECT_EQ(r.process(x.data(), 3, out.data()), 3u);
    EXPECT_EQ(out, (std::vector<complex_t>{complex_t(1, 0), complex_t(2, 0), complex_t(3, 0)}));
    // Comparing with == treats -0.0 as equal to 0.0, so the sign of the filled-in imaginary part
    // is checked separately.
    EXPECT_FALSE(std::signbit(out[0].imag));
    EXPECT_THROW(r.get_cfg("scale"), corvane::corvane_exception_t);

    // Pairs carry across buffers; a lone float waits for the next buffer.
    IFloatToComplexBlock i;
    // The calls depend on each other. The first emits (1, 2) and holds 3, the second emits (3, 4)
    // and holds 5, the empty one must not drop the 5, and the last completes (5, 6).
    std::vector<float> a = {1, 2, 3}, b = {4, 5}, c = {}, d = {6};
    EXPECT_EQ(i.process(a.data(), 3, out.data()), 1u);
    EXPECT_EQ(out[0], complex_t(1, 2));
    EXPECT_EQ(i.process(b.data(), 2, out.data()), 1u);
    EXPECT_EQ(out[0], complex_t(3, 4));
    EXPECT_EQ(i.process(c.data(), 0, out.data()), 0u);
    EXPECT_EQ(i.process(d.data(), 1, out.data()), 1u);
    EXPECT_EQ(out[0], complex_t(5, 6));

    FloatToComplexBlock f;
    std::vector<float> re = {1, 2, 3}, im = {4, 5, 6};
    float *ins[2] = {re.data(), im.data()};
    complex_t *outs[1] = {out.data()};
    // The output count starts at 99 so that the 3 checked below must have been written by process.
    uint32_t counts[2] = {3, 3}, out_count[1] = {99};
    f.process(ins, counts, outs, out_count);
    EXPECT_EQ(out_count[0], 3u);
    EXPECT_EQ(out[2], complex_t(3, 6));
    // Inputs of unequal length give no output at all: 2 against 3 yields 0, not the 2 pairs that
    // could be formed.
    for (auto [n0, n1] : std::vector<std::pair<uint32_t, uint32_t>>{{2, 3}, {0, 0}})
    {
        counts[0] = n0;
        counts[1] = n1;
        f.process(ins, counts, outs, out_count);
        EXPECT_EQ(out_count[0], 0u);
    }
}
