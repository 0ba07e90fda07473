// FIR, decimating FIR, FFT filter and the designed filters as flowgraph blocks: outputs
// against SciPy's lfilter and GNU Radio's firdes (tests/data/dsp/make_reference.py), the
// framing after a rebuild, and the settings' errors.

#include "stream_harness.h"

#include "dsp/filter/decimating_fir.h"
#include "dsp/filter/designs.h"
#include "dsp/filter/fft.h"
#include "dsp/filter/fir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <cmath>
#include <fstream>
#include <numeric>

using namespace corvane::ndsp;
using namespace flowgraph_test;

namespace
{
    // Parses the reference file on the first call and hands the same constant object to later
    // callers. Tests may therefore keep references into it for their whole run, and a missing or
    // malformed file surfaces as a JSON exception in the first test that asks for it.
    const nlohmann::json &reference()
    {
        static nlohmann::json ref = nlohmann::json::parse(std::ifstream(std::string(TESSARY_TEST_DATA_DIR) + "/dsp/reference.json"));
        return ref;
    }

    // Reads an array of [real, imaginary] pairs, the form in which the reference file holds
    // complex samples.
    std::vector<complex_t> complexes(const nlohmann::json &v)
    {
        std::vector<complex_t> out;
        for (auto &p : v)
            out.push_back(complex_t(p[0].get<float>(), p[1].get<float>()));
        return out;
    }

    // Runs f and returns the text of the exception it threw, or an empty string when it returned
    // normally, so comparing with "" tells refusal from acceptance. Exceptions not derived from
    // std::exception pass through to the test framework.
    std::string what(std::function<void()> f)
    {
        try
        {
            f();
        }
        catch (std::exception &e)
        {
            std::string w = e.what();
            // Only the part before " => " is compared. When the marker is absent, find() gives
            // npos and substr() keeps the whole message.
            return w.substr(0, w.find(" => "));
        }
        return "";
    }

    // Plain convolution in double precision: y[m] = Σ taps[k] · x[m − k], x = 0 before 0.
    template <typename TAPS>
    std::vector<complex_t> convolve(const std::vector<complex_t> &x, const std::vector<TAPS> &taps)
    {
        std::vector<complex_t> y(x.size());
        for (size_t m = 0; m < x.size(); m++)
        {
            double re = 0, im = 0;
            // The bound k <= m stands in for the zeros before the signal: y[0] uses one tap, y[1]
            // two, and the full set is in use from m = ntaps − 1.
            for (size_t k = 0; k < taps.size() && k <= m; k++)
            {
                // Real taps become complex here, so one formula serves both kinds of taps.
                complex_t t = complex_t(taps[k]);
                re += (double)t.real * x[m - k].real - (double)t.imag * x[m - k].imag;
                im += (double)t.real * x[m - k].imag + (double)t.imag * x[m - k].real;
            }
            y[m] = complex_t((float)re, (float)im);
        }
        return y;
    }

    // A repeatable signal without random numbers. Its real and imaginary parts follow different
    // formulas, so a filter that swapped or mixed them would not match the reference.
    std::vector<complex_t> testSignal(size_t n)
    {
        std::vector<complex_t> x(n);
        for (size_t i = 0; i < n; i++)
            x[i] = complex_t(std::cos(0.013 * i * i / (1 + i % 7)), std::sin(0.7 * i) * 0.5f);
        return x;
    }

    // Feeds the chunks through process() and concatenates the outputs.
    template <typename B, typename T>
    std::vector<T> processAll(B &block, const std::vector<std::vector<T>> &chunks)
    {
        std::vector<T> out;
        // The chunk is copied because process() is given a pointer to writable samples while the
        // caller's chunks are const.
        for (auto c : chunks)
        {
            // One element more than the input gives an empty chunk a real output buffer as well.
            std::vector<T> o(c.size() + 1);
            uint32_t n = block.process(c.data(), (uint32_t)c.size(), o.data());
            // A filter or decimator puts out at most one sample per input sample. The output
            // buffer is sized on that rule.
            EXPECT_LE(n, c.size());
            out.insert(out.end(), o.begin(), o.begin() + n);
        }
        return out;
    }

    // Compares the parts separately with an absolute tolerance. The ASSERT macros leave only this
    // helper, at the first mismatch, and the calling test goes on.
    void expectNear(const std::vector<complex_t> &got, const std::vector<complex_t> &want, float tol, const std::string &what)
    {
        // Must come before the loop, which indexes both vectors by the size of got.
        ASSERT_EQ(got.size(), want.size()) << what;
        for (size_t i = 0; i < got.size(); i++)
        {
            ASSERT_NEAR(got[i].real, want[i].real, tol) << what << " at " << i;
            ASSERT_NEAR(got[i].imag, want[i].imag, tol) << what << " at " << i;
        }
    }
} // namespace

// Block ids are built from the optional prefix, the filter's base name and letters for the sample
// and tap types. Flowgraph documents may refer to blocks by such ids, so the odd forms, like the
// double underscore of the FFT filter with real taps, are pinned as they stand.
TEST(FilterBlocks, IdsAndPorts)
{
    EXPECT_EQ((FIRBlock<complex_t, float>("").block_id), "fir_cc");
    EXPECT_EQ((FIRBlock<float, float>("").block_id), "fir_ff");
    EXPECT_EQ((FIRBlock<complex_t, complex_t>("").block_id), "firc_cc");
    EXPECT_EQ((FIRBlock<complex_t, float>("rrc").block_id), "rrcfir_cc");
    EXPECT_EQ((DecimatingFIRBlock<complex_t, float>("").block_id), "decimating_fir_cc");
    EXPECT_EQ((DecimatingFIRBlock<float, float>("").block_id), "decimating_fir_ff");
    EXPECT_EQ((DecimatingFIRBlock<complex_t, complex_t>("").block_id), "decimating_firc_cc");
    EXPECT_EQ((FFTFilterBlock<complex_t, float>("").block_id), "fft_filter__cc");
    EXPECT_EQ((FFTFilterBlock<complex_t, complex_t>("notch_bank").block_id), "notch_bankfft_filter_c_cc");
    // A design block gets the same id as its base filter constructed with the matching prefix:
    // compare the rrc case built by hand above.
    EXPECT_EQ((RRC_Block<FIRBlock<complex_t, float>>().block_id), "rrcfir_cc");
    EXPECT_EQ((RRC_Block<FFTFilterBlock<complex_t, float>>().block_id), "rrcfft_filter__cc");
    EXPECT_EQ((LPF_Block<FIRBlock<float, float>>().block_id), "lpffir_ff");
    EXPECT_EQ((HPF_Block<FFTFilterBlock<complex_t, float>>().block_id), "hpffft_filter__cc");
    EXPECT_EQ((Gaussian_Block<FIRBlock<complex_t, float>>().block_id), "gaussianfir_cc");
    EXPECT_EQ((FIRBlock<float, float>("").get_inputs()[0].type), FLOAT);
    EXPECT_EQ((FIRBlock<complex_t, complex_t>("").get_outputs()[0].type), COMPLEX);
    EXPECT_TRUE((FIRBlock<float, float>("").get_cfg_list().is_null()));
}

// After a (re)build the block emits lfilter's output from sample ntaps on, whatever the
// buffer sizes.
TEST(FirBlock, MatchesScipyFromTheFirstFullWindow)
{
    auto &ref = reference()["fir"];
    auto taps = ref["taps"].get<std::vector<float>>();
    auto x = complexes(ref["input"]);
    auto want = complexes(ref["output"]);
    // The real-valued input has its own reference output, since the complex one cannot be reused
    // for it.
    auto xr = ref["input_real"].get<std::vector<float>>();
    auto want_r = ref["output_real"].get<std::vector<float>>();
    // With 37 taps the first expected sample is lfilter's y[37]. The window is already full at
    // y[36], but the block holds back exactly ntaps samples after a build.
    want.erase(want.begin(), want.begin() + taps.size());
    want_r.erase(want_r.begin(), want_r.begin() + taps.size());

    // The sizes cover one large buffer, single samples, mixed lengths, and lengths at or just
    // below the tap count of 37, where the history is longer than or as long as the new data.
    for (auto sizes : std::vector<std::vector<size_t>>{{1500}, {1}, {7, 1, 64}, {37}, {36, 2}})
    {
        FIRBlock<complex_t, float> c("");
        c.set_cfg("taps", taps);
        expectNear(processAll(c, split(x, sizes)), want, 2e-4f, "ccf");

        FIRBlock<float, float> f("");
        f.taps = taps; // filled directly, as owners do before start()
        // These taps did not go through set_cfg(), so init() has to build the filter before
        // process() is called.
        f.init();
        auto got = processAll(f, split(xr, sizes));
        ASSERT_EQ(got.size(), want_r.size());
        for (size_t i = 0; i < got.size(); i++)
            ASSERT_NEAR(got[i], want_r[i], 2e-4f) << i;
    }

    // Complex taps: a rotated copy of the same taps against a plain convolution.
    std::vector<complex_t> ctaps;
    // Each tap is turned 0.4 rad further than the one before, which gives complex taps of
    // unchanged magnitude. The reference file's outputs are for the real taps, hence the plain
    // convolution as the expected result.
    for (size_t k = 0; k < taps.size(); k++)
        ctaps.push_back(complex_t(taps[k] * std::cos(0.4f * k), taps[k] * std::sin(0.4f * k)));
    auto want_c = convolve(x, ctaps);
    want_c.erase(want_c.begin(), want_c.begin() + ctaps.size());
    FIRBlock<complex_t, complex_t> cc("");
    cc.set_cfg("taps", tapsToJson(ctaps));
    expectNear(processAll(cc, split(x, {100, 3})), want_c, 2e-4f, "ccc");
}

TEST(FirBlock, StartupEmptyTapsOneTapAndGrowth)
{
    // No taps: one zero per input, nothing held.
    FIRBlock<float, float> none("");
    // Building without taps is allowed for this block, and it then answers zeros instead of
    // failing.
    none.init();
    EXPECT_EQ(processAll(none, std::vector<std::vector<float>>{{1, 2, 3}, {4}}), (std::vector<float>{0, 0, 0, 0}));

    // One tap: a gain, less the first sample after a build.
    FIRBlock<float, float> one("");
    one.set_cfg("taps", nlohmann::json::array({2}));
    // The 1 fills the history and gives nothing, then 2, 3 and 4 come out doubled as 4, 6 and 8.
    // The empty buffer in between neither emits nor disturbs the history.
    EXPECT_EQ(processAll(one, std::vector<std::vector<float>>{{1, 2, 3}, {}, {4}}), (std::vector<float>{4, 6, 8}));

    // Complex tap 1: a copy, less the first sample.
    FIRBlock<complex_t, complex_t> copy("");
    copy.set_cfg("taps", nlohmann::json::parse(R"([{"real": 1, "imag": 0}])"));
    auto got = processAll(copy, std::vector<std::vector<complex_t>>{{complex_t(1, 2), complex_t(3, 4), complex_t(5, 6)}});
    EXPECT_EQ(got, (std::vector<complex_t>{complex_t(3, 4), complex_t(5, 6)}));

    // Up to ntaps samples give nothing; the next ones the difference. A buffer larger than
    // the 8192 samples of a fresh build grows the history and gives the same result.
    auto x = testSignal(20000);
    std::vector<float> taps(5, 0.2f);
    auto want = convolve(x, taps);
    FIRBlock<complex_t, float> f("");
    f.set_cfg("taps", taps);
    std::vector<complex_t> out(20000);
    // Five taps need five samples of history: 3 + 2 samples give nothing, and the sixth sample
    // gives the first output, which is the full convolution at index 5.
    EXPECT_EQ(f.process(x.data(), 3, out.data()), 0u);
    EXPECT_EQ(f.process(x.data() + 3, 2, out.data()), 0u);
    EXPECT_EQ(f.process(x.data() + 5, 1, out.data()), 1u);
    EXPECT_NEAR(out[0].real, want[5].real, 1e-5);
    // 6 samples have been consumed, so the remaining 19994 make up the 20000. Each yields an
    // output because the history is already full.
    uint32_t n = f.process(x.data() + 6, 19994, out.data());
    ASSERT_EQ(n, 19994u);
    out.resize(n);
    expectNear(out, std::vector<complex_t>(want.begin() + 6, want.end()), 1e-4f, "grown");

    // New taps while running: the next buffer starts from an empty history.
    f.set_cfg("taps", std::vector<float>{1, 1});
    EXPECT_EQ(f.process(x.data(), 2, out.data()), 0u);
    EXPECT_EQ(f.process(x.data() + 2, 1, out.data()), 1u);
    // With taps {1, 1} the third sample gives x[1] + x[2]. Anything left from the earlier run
    // would change the count or the sum.
    EXPECT_NEAR(out[0].real, x[1].real + x[2].real, 1e-6);
}

TEST(FirBlock, TapsSettingAndItsErrors)
{
    FIRBlock<float, float> f("");
    EXPECT_EQ(f.get_cfg("taps"), nlohmann::json::array());
    // The boolean is accepted as a number here and reads back as 1.0.
    EXPECT_EQ(f.set_cfg("taps", {1, 2, true}), 0);
    auto back = f.get_cfg("taps");
    // The type is checked on its own because JSON comparison treats 1 and 1.0 as equal, so the
    // next check alone would not notice integers.
    EXPECT_TRUE(back[0].is_number_float());
    EXPECT_EQ(back, nlohmann::json::parse("[1.0, 2.0, 1.0]"));

    FIRBlock<complex_t, complex_t> c("");
    c.set_cfg("taps", nlohmann::json::parse(R"([{"real": 0.5, "imag": -1}])"));
    // The text has imag before real because nlohmann::json keeps object keys sorted.
    EXPECT_EQ(c.get_cfg("taps").dump(), R"([{"imag":-1.0,"real":0.5}])");

    struct Case
    {
        const char *value;
        const char *error;
    };
    for (auto cs : std::vector<Case>{{"3", "type must be array, but is number"}, {R"(["a"])", "type must be number, but is string"}})
    {
        EXPECT_NE(what([&]() { f.set_cfg("taps", nlohmann::json::parse(cs.value)); }).find(cs.error), std::string::npos) << cs.value;
        // A refused value leaves the taps that were set before, so a bad setting does not leave
        // the filter half configured.
        EXPECT_EQ(f.get_cfg("taps"), nlohmann::json::parse("[1.0, 2.0, 1.0]"));
    }
    // For complex taps each element must be an object with both parts as numbers. The cases fail
    // in turn on the container, the element, a missing part and a part of the wrong type.
    for (auto cs : std::vector<Case>{{"{}", "type must be array, but is object"},
                                     {"[1]", "cannot use at() with number"},
                                     {R"([{"real": 1}])", "key 'imag' not found"},
                                     {R"([{"real": 1, "imag": null}])", "type must be number, but is null"}})
    {
        EXPECT_NE(what([&]() { c.set_cfg("taps", nlohmann::json::parse(cs.value)); }).find(cs.error), std::string::npos) << cs.value;
        EXPECT_EQ(c.get_cfg("taps").size(), 1u);
    }
    EXPECT_EQ(what([&]() { f.get_cfg("gain"); }), "gain");
    EXPECT_EQ(what([&]() { f.set_cfg("gain", 1); }), "gain");
    // Setting several keys at once reports the unknown one through the return value 3 instead of
    // throwing. Since gain sorts before taps, this also shows that the failure does not stop the
    // keys after it.
    EXPECT_EQ(f.set_cfg(nlohmann::json{{"gain", 1}, {"taps", nlohmann::json::array({1})}}), 3);
    EXPECT_EQ(f.get_cfg("taps"), nlohmann::json::parse("[1.0]"));
}

// A decimator must give the plain filter's output with only every d-th sample kept, for whatever
// buffer sizes. The expected list is therefore picked from the same reference output.
TEST(DecimatingFirBlock, KeepsEveryDthOutputOfTheFirBlock)
{
    auto &ref = reference()["fir"];
    auto taps = ref["taps"].get<std::vector<float>>();
    auto x = complexes(ref["input"]);
    auto full = complexes(ref["output"]);
    full.erase(full.begin(), full.begin() + taps.size());

    for (int d : {1, 3, ref["decimation"].get<int>()})
        for (auto sizes : std::vector<std::vector<size_t>>{{1500}, {1}, {2, 9}, {38}})
        {
            std::vector<complex_t> want;
            // The first kept sample is the d-th, not the first: decimation 3 takes full[2],
            // full[5], full[8] and so on.
            for (size_t i = d - 1; i < full.size(); i += d)
                want.push_back(full[i]);
            DecimatingFIRBlock<complex_t, float> b("");
            b.set_cfg("taps", taps);
            b.set_cfg("decimation", d);
            expectNear(processAll(b, split(x, sizes)), want, 2e-4f, "decimation " + std::to_string(d));
        }

    // Real samples and complex taps follow the same kernels' layouts.
    auto xr = ref["input_real"].get<std::vector<float>>();
    auto want_r = ref["output_real"].get<std::vector<float>>();
    DecimatingFIRBlock<float, float> r("");
    r.set_cfg("taps", taps);
    r.set_cfg("decimation", 4);
    auto got_r = processAll(r, split(xr, {100}));
    // The first ntaps samples only fill the history. Of the positions left, a final group of fewer
    // than 4 gives nothing, so the division rounds down.
    ASSERT_EQ(got_r.size(), (xr.size() - taps.size()) / 4);
    for (size_t i = 0; i < got_r.size(); i++)
        ASSERT_NEAR(got_r[i], want_r[taps.size() + 3 + 4 * i], 2e-4f);

    // The three taps differ from one another and are not symmetric, so a reversed order or a
    // conjugated tap would change the result.
    std::vector<complex_t> ctaps = {complex_t(1, 2), complex_t(0, -1), complex_t(0.5, 0.25)};
    auto want_c = convolve(x, ctaps);
    DecimatingFIRBlock<complex_t, complex_t> c("");
    c.set_cfg("taps", tapsToJson(ctaps));
    c.set_cfg("decimation", 2);
    auto got_c = processAll(c, split(x, {10}));
    // 3 is the tap count and 2 the decimation. The index in the loop follows the same rule: skip 3
    // samples, then 1 more to reach the second position, then step by 2.
    ASSERT_EQ(got_c.size(), (x.size() - 3) / 2);
    for (size_t i = 0; i < got_c.size(); i++)
        ASSERT_NEAR(got_c[i].imag, want_c[3 + 1 + 2 * i].imag, 1e-4f);
}

TEST(DecimatingFirBlock, DecimationSettingAndPhaseAcrossChanges)
{
    // Values are cut towards zero and then held between 1 and INT_MAX: 0.5 becomes 0 and is raised
    // to 1, 2.9 becomes 2, and 1e20 ends at INT_MAX.
    struct Case
    {
        nlohmann::json value;
        int stored;
    };
    for (auto cs : std::vector<Case>{{0, 1}, {-5, 1}, {0.5, 1}, {2.9, 2}, {true, 1}, {false, 1}, {4.7, 4}, {1e20, INT_MAX}, {-1e20, 1}})
    {
        DecimatingFIRBlock<float, float> b("");
        EXPECT_EQ(b.set_cfg("decimation", cs.value), 0);
        EXPECT_EQ(b.get_cfg("decimation"), cs.stored) << cs.value;
    }
    DecimatingFIRBlock<float, float> b("");
    b.set_cfg("decimation", 3);
    // A string is refused even when it spells a number, and the earlier 3 stays in force.
    EXPECT_NE(what([&]() { b.set_cfg("decimation", "4"); }).find("type must be number, but is string"), std::string::npos);
    EXPECT_EQ(b.get_cfg("decimation"), 3);
    EXPECT_EQ(what([&]() { b.get_cfg("taps2"); }), "taps2");

    // No taps: every emitted position is 0; positions counted across buffers.
    b.init();
    std::vector<float> ones(4, 1.0f), out(8);
    EXPECT_EQ(b.process(ones.data(), 2, out.data()), 0u);
    // Two positions passed in the first call, so this buffer holds positions 3 to 6. Numbers 3 and
    // 6 are emitted, which makes two outputs.
    EXPECT_EQ(b.process(ones.data(), 4, out.data()), 2u);
    EXPECT_EQ(out[0], 0.0f);

    // The count of positions survives new taps: with one position passed, decimation 3,
    // the new filter's output number 1 is the first emitted.
    DecimatingFIRBlock<float, float> p("");
    p.set_cfg("taps", nlohmann::json::array({1}));
    p.set_cfg("decimation", 3);
    std::vector<float> ramp = {10, 11, 12, 13, 14, 15, 16, 17};
    EXPECT_EQ(p.process(ramp.data(), 2, out.data()), 0u); // one position (11)
    p.set_cfg("taps", nlohmann::json::array({1}));
    // 12 refills the one-tap history. 13 is then the second position counted and 14 the third,
    // which is emitted, and 15 starts the next group.
    EXPECT_EQ(p.process(ramp.data() + 2, 4, out.data()), 1u); // positions 13, 14, 15 → 14
    EXPECT_EQ(out[0], 14.0f);
    // Lowering the decimation to the current phase emits the next position at once.
    p.set_cfg("decimation", 1);
    // 15 left the count at 1, which the new decimation of 1 already reaches. Both 16 and 17
    // therefore come out.
    EXPECT_EQ(p.process(ramp.data() + 6, 2, out.data()), 2u);
    EXPECT_EQ(out[0], 16.0f);
}

TEST(FftFilterBlock, MatchesConvolutionInWholeBlocks)
{
    auto &ref = reference()["fir"];
    auto taps = ref["taps"].get<std::vector<float>>(); // 37 taps: FFT 12800, blocks of 12764
    // Three whole blocks and 5 samples more. The extra samples let the third block go out, and
    // they do not appear in the output themselves.
    auto x = testSignal(3 * 12764 + 5);
    // Nothing is erased from the front here: unlike the FIR blocks, the FFT filter emits from the
    // first input sample, with zeros assumed before it.
    auto want = convolve(x, taps);
    for (auto sizes : std::vector<std::vector<size_t>>{{100000}, {1, 4096, 333}})
    {
        FFTFilterBlock<complex_t, float> f("");
        f.taps = taps;
        auto got = runThrough<complex_t, complex_t>(f, split(x, sizes));
        // Output buffers have the block length whatever the input sizes were: 12800 − 37 + 1 =
        // 12764.
        EXPECT_EQ(got.sizes(), (std::vector<size_t>{12764, 12764, 12764}));
        EXPECT_EQ(got.terminators, 1);
        want.resize(3 * 12764);
        expectNear(got.all(), want, 1e-4f, "fft ccf");
    }

    // Complex taps, not reversed: an impulse gives them back.
    std::vector<complex_t> ctaps = {complex_t(1, -1), complex_t(0.5, 2), complex_t(0, 0.25)};
    std::vector<complex_t> impulse(799); // 3 taps: FFT 800, blocks of 798
    // The 799 samples are one block of 798 and the one further sample that releases it.
    impulse[0] = complex_t(1, 0);
    FFTFilterBlock<complex_t, complex_t> c("");
    c.set_cfg("taps", tapsToJson(ctaps));
    auto got = runThrough<complex_t, complex_t>(c, {impulse});
    ASSERT_EQ(got.sizes(), (std::vector<size_t>{798}));
    for (int k = 0; k < 3; k++)
    {
        EXPECT_NEAR(got.buffers[0][k].real, ctaps[k].real, 1e-6);
        EXPECT_NEAR(got.buffers[0][k].imag, ctaps[k].imag, 1e-6);
    }
    // The sample after the last tap must be zero again, which shows that the response ends where
    // the taps do.
    EXPECT_NEAR(got.buffers[0][3].real, 0, 1e-6);
}

TEST(FftFilterBlock, FramingTerminatorsAndTooFewTaps)
{
    struct Case
    {
        // The block length is the FFT size less ntaps plus 1, and a block goes out only when one
        // more sample has arrived. With 31 taps that is 6400 − 31 + 1 = 6370, so 6370 inputs give
        // nothing and 6371 give one block. At 33 taps the FFT size goes up to 12800, for blocks of
        // 12768.
        int ntaps;
        size_t inputs;
        std::vector<size_t> sizes;
    };
    // Two taps: blocks of 399 once a 400th sample arrived; 31 and 32 taps share FFT 6400.
    for (auto cs : std::vector<Case>{{2, 400, {399}}, {2, 399, {}}, {31, 6370, {}}, {31, 6371, {6370}}, {32, 6370, {6369}}, {33, 12769, {12768}}})
    {
        FFTFilterBlock<complex_t, float> f("");
        // A leading 1 followed by zeros leaves the signal unchanged, so the first block can be
        // compared with the input itself.
        f.taps.assign(cs.ntaps, 0.0f);
        f.taps[0] = 1;
        auto x = testSignal(cs.inputs);
        // The empty buffer after the data must not release a waiting block or add one of its own.
        auto got = runThrough<complex_t, complex_t>(f, {x, {}});
        EXPECT_EQ(got.sizes(), cs.sizes) << cs.ntaps << " taps, " << cs.inputs;
        if (!got.buffers.empty())
            expectNear(got.buffers[0], std::vector<complex_t>(x.begin(), x.begin() + cs.sizes[0]), 1e-5f, "identity");
    }

    // A silent terminator ends the block without passing anything on.
    FFTFilterBlock<complex_t, float> quiet("");
    quiet.taps = {1, 0};
    auto got = runThrough<complex_t, complex_t>(quiet, {testSignal(1000)}, TERMINATOR_NO_PROPAGATE);
    EXPECT_EQ(got.terminators, 0);
    // 1000 samples hold two blocks of 399. The other 202 are dropped at the end instead of being
    // padded to a full block.
    EXPECT_EQ(got.sizes(), (std::vector<size_t>{399, 399}));

    for (int n : {0, 1})
    {
        FFTFilterBlock<complex_t, complex_t> f("");
        f.taps.assign(n, complex_t(1, 0));
        // Taps assigned directly are not checked until start(), which refuses them and leaves the
        // block stopped.
        EXPECT_EQ(what([&]() { f.start(); }), "Invalid DSP buffer size requested!");
        EXPECT_FALSE(f.running());
    }

    // Fewer than two taps are refused when set, so a running filter keeps the taps it has.
    FFTFilterBlock<complex_t, float> later("");
    later.taps = {1, 0};
    std::string refused;
    // The setting is attempted from a callback given to the harness. Its message is kept in a
    // variable and checked once the run is over.
    auto kept = runThrough<complex_t, complex_t>(later, {testSignal(500)}, TERMINATOR_PROPAGATE,
                                                 [&]() { refused = what([&]() { later.set_cfg("taps", nlohmann::json::array({1})); }); });
    EXPECT_EQ(refused, "Invalid DSP buffer size requested!");
    EXPECT_EQ(kept.work_error, "");
    // One block of 399 from 500 samples is the framing of the two original taps, so the refused
    // change had no effect on it.
    EXPECT_EQ(kept.sizes(), (std::vector<size_t>{399}));
    EXPECT_EQ(later.get_cfg("taps").size(), 2u);
    RRC_Block<FFTFilterBlock<complex_t, float>> rrc;
    rrc.set_cfg("ntaps", 31);
    EXPECT_EQ(what([&]() { rrc.set_cfg("ntaps", 0); }), "Invalid DSP buffer size requested!");
    // The refused design did not replace the 31 taps made before it.
    EXPECT_EQ(rrc.get_cfg("taps").size(), 31u);

    EXPECT_EQ(what([&]() { later.set_cfg("gain", 2); }), "gain");
    EXPECT_EQ(what([&]() { later.get_cfg("gain"); }), "gain");
}

// Builds a block for each supported reference design and compares the taps it reads back. The
// designs are spread over FIR and FFT bases, with complex and real samples, so the design step is
// exercised on more than one kind of filter.
TEST(DesignBlocks, TapsMatchGnuRadioFirdes)
{
    int checked = 0;
    for (auto &d : reference()["designs"])
    {
        auto a = d["args"];
        // Each branch sets up the concrete type first and then moves it into this base pointer,
        // which lets one comparison below serve the different designs.
        std::unique_ptr<Block> block;
        std::string kind = d["kind"];
        // Only entries whose fifth argument is 0 are used: the block has four settings and no key
        // to carry another value. The rest reach the continue below.
        if (kind == "low_pass" && a[4] == 0)
        {
            auto b = std::make_unique<LPF_Block<FIRBlock<complex_t, float>>>();
            b->set_cfg(nlohmann::json{{"gain", a[0]}, {"samplerate", a[1]}, {"cutoff", a[2]}, {"transition_width", a[3]}});
            block = std::move(b);
        }
        else if (kind == "high_pass" && a[4] == 0)
        {
            auto b = std::make_unique<HPF_Block<FFTFilterBlock<complex_t, float>>>();
            b->set_cfg(nlohmann::json{{"gain", a[0]}, {"samplerate", a[1]}, {"cutoff", a[2]}, {"transition_width", a[3]}});
            block = std::move(b);
        }
        else if (kind == "root_raised_cosine")
        {
            auto b = std::make_unique<RRC_Block<FIRBlock<complex_t, float>>>();
            b->set_cfg(nlohmann::json{{"gain", a[0]}, {"samplerate", a[1]}, {"symbolrate", a[2]}, {"alpha", a[3]}, {"ntaps", a[4]}});
            block = std::move(b);
        }
        else if (kind == "gaussian")
        {
            auto b = std::make_unique<Gaussian_Block<FIRBlock<float, float>>>();
            b->set_cfg(nlohmann::json{{"gain", a[0]}, {"symbolrate", a[1]}, {"alpha", a[2]}, {"ntaps", a[3]}});
            block = std::move(b);
        }
        else
            continue;
        // The taps are read through the settings, as a user of the block would see them, not from
        // a member.
        auto got = block->get_cfg("taps").get<std::vector<float>>();
        auto want = d["taps"].get<std::vector<float>>();
        // Must hold before the loop, which indexes both lists.
        ASSERT_EQ(got.size(), want.size()) << d["kind"] << " " << a;
        for (size_t i = 0; i < got.size(); i++)
            ASSERT_NEAR(got[i], want[i], 1e-6 + 1e-5 * std::fabs(want[i])) << d["kind"] << " " << a << " tap " << i;
        // Counts the designs really compared, since entries without a matching block are skipped.
        checked++;
    }
    // Without this floor the test would also pass if no entry matched a branch.
    EXPECT_GE(checked, 11);
}

TEST(DesignBlocks, SettingsRedesignAndRefuse)
{
    LPF_Block<FIRBlock<complex_t, float>> lpf;
    EXPECT_EQ(lpf.get_cfg("taps").size(), 0u); // nothing designed before the first setting
    // Loading the block's own settings back is enough to start the first design from the default
    // values.
    EXPECT_EQ(lpf.set_cfg(lpf.get_cfg()), 0);
    auto taps = lpf.get_cfg("taps").get<std::vector<float>>();
    EXPECT_EQ(taps.size(), 145u);
    // The sum of the taps is the filter's gain at DC, which is 1 for the default gain.
    EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0), 1.0, 1e-5);
    lpf.set_cfg("transition_width", 50000);
    // A narrower transition needs a longer filter: 289 taps against the 145 of the default width.
    EXPECT_EQ(lpf.get_cfg("taps").size(), 289u);
    // Comparing the text pins the order of the settings as well as their types and names.
    EXPECT_EQ(lpf.get_cfg_list().dump(),
              R"({"gain":{"type":"float","name":"Gain"},"samplerate":{"type":"float","name":"Samplerate"},)"
              R"("cutoff":{"type":"float","name":"Cutoff"},"transition_width":{"type":"float","name":"Transition Width"}})");

    // A failing design keeps the member it stored but not the base's taps.
    EXPECT_NE(what([&]() { lpf.set_cfg("transition_width", 0); }), "");
    EXPECT_EQ(lpf.get_cfg("taps").size(), 289u);
    // The failed call left a width of 0 stored. It is put back here because later settings design
    // again from the stored values.
    lpf.set_cfg("transition_width", 50000);
    EXPECT_EQ(what([&]() { lpf.set_cfg("buffer_size", 1000); }), "buffer_size");
    EXPECT_EQ(lpf.set_cfg("taps", nlohmann::json::array({1, 2, 3})), 0);
    // Taps given by hand do not last in a design block: the three values are accepted, yet the
    // designed 289 are what reads back.
    EXPECT_EQ(lpf.get_cfg("taps").size(), 289u);
    // A single unknown key is accepted silently when set but throws when read, unlike in the plain
    // filters.
    EXPECT_EQ(lpf.set_cfg("unknown", 1), 0);
    EXPECT_EQ(what([&]() { lpf.get_cfg("unknown"); }), "unknown");

    RRC_Block<FIRBlock<complex_t, float>> rrc;
    rrc.set_cfg("ntaps", 30);
    // The design uses an odd number of taps, so 30 gives 31, while the setting still reads back as
    // it was given.
    EXPECT_EQ(rrc.get_cfg("taps").size(), 31u);
    EXPECT_EQ(rrc.get_cfg("ntaps"), 30);
    rrc.set_cfg("ntaps", 12.9);
    EXPECT_EQ(rrc.get_cfg("ntaps"), 12);
    rrc.set_cfg("ntaps", true);
    EXPECT_EQ(rrc.get_cfg("ntaps"), 1);
    // Brings back a known design, so the final size check can show that the refusals below changed
    // nothing.
    rrc.set_cfg("ntaps", 31);
    // A boolean is accepted for the integer ntaps but refused for the floating-point gain.
    EXPECT_NE(what([&]() { rrc.set_cfg("gain", true); }).find("type must be number, but is boolean"), std::string::npos);
    EXPECT_EQ(rrc.get_cfg("gain"), 1.0);
    EXPECT_NE(what([&]() { rrc.set_cfg("ntaps", -3); }), "");
    // Oversized designs are refused by length, whether asked for directly through ntaps or through
    // a very narrow transition width.
    EXPECT_NE(what([&]() { rrc.set_cfg("ntaps", 1e20); }).find("too long"), std::string::npos);
    EXPECT_NE(what([&]() { lpf.set_cfg("transition_width", 1e-6); }).find("too long"), std::string::npos);
    // These lengths come from the last designs that succeeded, not from the refused requests in
    // between.
    EXPECT_EQ(lpf.get_cfg("taps").size(), 289u);
    EXPECT_EQ(rrc.get_cfg("taps").size(), 31u);

    Gaussian_Block<FIRBlock<float, float>> g;
    // Giving the gain triggers the design; the other settings keep their defaults.
    g.set_cfg("gain", 1.0);
    for (float t : g.get_cfg("taps").get<std::vector<float>>())
        EXPECT_NEAR(t, 1.0 / 30, 1e-4);
}

TEST(DesignBlocks, HighPassRemovesDcAndPassesNyquistWithItsGain)
{
    HPF_Block<FIRBlock<float, float>> hpf;
    hpf.set_cfg(nlohmann::json{{"gain", 2.5}, {"samplerate", 48000}, {"cutoff", 6000}, {"transition_width", 4000}});
    size_t ntaps = hpf.get_cfg("taps").size();
    // The two ends of the band: a constant for 0 Hz and alternating signs for half the sample
    // rate, 24 kHz at 48000 samples per second.
    std::vector<float> dc(400, 1.0f), alt(400);
    for (size_t i = 0; i < alt.size(); i++)
        alt[i] = i % 2 ? -1.0f : 1.0f;
    hpf.init();
    auto y = processAll(hpf, split(dc, {64}));
    // The samples that fill the history are not put out, so there is no start-up transient and
    // each output can be checked.
    ASSERT_EQ(y.size(), dc.size() - ntaps);
    for (float v : y)
        EXPECT_NEAR(v, 0.0f, 1e-2);
    // Starts again from an empty history. Otherwise the first windows would mix the constant
    // signal with the alternating one.
    hpf.init();
    y = processAll(hpf, split(alt, {64}));
    // The output alternates in sign as the input does, so only its magnitude is compared with the
    // gain of 2.5.
    for (float v : y)
        EXPECT_NEAR(std::fabs(v), 2.5f, 1e-3);
}
