// The GFSK, PM, SDPSK and burst FSK demodulators: their rate plans, gains and soft scaling,
// and runs over numpy-made recordings (tests/data/demod/make_fsk_family_fixtures.py) whose
// bits must come back, the last partial buffer's included.

#include "demod_test_support.h"
#include "pipeline/modules/demod/module_gfsk_demod.h"
#include "pipeline/modules/demod/module_pm_demod.h"
#include "pipeline/modules/demod/module_sdpsk_demod.h"
#include "pipeline/modules/demod/module_xfsk_burst_demod.h"
#include "pipeline/modules/modules.h"
#include "support/error_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

using namespace corvane::pipeline;
using namespace corvane::pipeline::demod;
using namespace demod_test;

namespace
{
    const float NaN = std::numeric_limits<float>::quiet_NaN();

    // The bit error rate of soft bytes against the bits sent, past `settle` symbols, at the
    // best alignment within +-50 symbols and, when allowed, either sign.
    double bitErrorRate(const std::vector<int8_t> &soft, const std::vector<uint8_t> &bits, size_t settle, bool either_sign)
    {
        // Starts at the worst rate, so output too short to be compared returns 1 and fails the
        // callers' upper limits instead of passing for lack of errors.
        double best = 1;
        for (int sign : {1, -1})
        {
            // Skipping the inverted sign keeps a demodulator with swapped tones from passing: its
            // error rate stays high instead of being turned into a low one.
            if (sign < 0 && !either_sign)
                continue;
            // The filters and loops delay the output by an amount the tests do not fix, so each
            // shift is tried and the lowest rate wins.
            for (long offset = -50; offset <= 50; offset++)
            {
                size_t errors = 0, count = 0;
                for (size_t k = settle; k < soft.size(); k++)
                {
                    // The index is made signed before the offset is added. In unsigned arithmetic,
                    // symbol 10 at offset -50 would wrap to a huge value instead of giving -40,
                    // which the next test drops.
                    long e = (long)k + offset;
                    if (e < 0 || (size_t)e >= bits.size())
                        continue;
                    // A positive soft byte stands for a one. With sign 1, a byte of -40 against a
                    // sent 1 is an error; with sign -1 it is right. A byte of 0 reads as a zero
                    // bit under both signs.
                    errors += (sign * soft[k] > 0) != (bits[e] == 1);
                    count++;
                }
                // An alignment needs 200 compared symbols to count. With only a few overlapping,
                // some offset among the 101 tried would match by chance.
                if (count >= 200)
                    best = std::min(best, (double)errors / count);
            }
        }
        return best;
    }

    // The deviation is given explicitly because the module's own default is 5000 Hz, not the 2400
    // Hz used here.
    nlohmann::json gfskParams(int samplerate)
    {
        return {{"samplerate", samplerate}, {"symbolrate", 9600}, {"fsk_deviation", 2400}, {"baseband_format", "cs16"}};
    }
    nlohmann::json pmParams() { return {{"samplerate", 50000}, {"symbolrate", 5000}, {"pll_bw", 0.005}, {"rrc_alpha", 0.5}, {"baseband_format", "cs16"}}; }
    nlohmann::json sdpskParams() { return {{"samplerate", 40000}, {"symbolrate", 10000}, {"rrc_alpha", 0.5}, {"baseband_format", "cs16"}}; }
    nlohmann::json xfskParams() { return {{"samplerate", 48000}, {"symbolrate", 1200}, {"baseband_format", "cs8"}}; }

    // Lets the tests see what init() built.
    struct XFSKProbe : XFSKBurstDemodModule
    {
        using XFSKBurstDemodModule::XFSKBurstDemodModule;
        bool resamples() const { return resample; }
    };
} // namespace

TEST(GFSKDemodPlan, WholeSamplesPerSymbolAndTheResamplingRatio)
{
    // A zc_sps of 0 leaves the choice of samples per symbol to the plan; any other value here
    // forces it. The resampled rate is then sps times symbol rate, and interp / decim is its
    // reduced ratio to the input rate.
    struct Case
    {
        int64_t samplerate;
        int32_t symbolrate, zc_sps;
        int32_t sps;
        double resampled;
        int32_t interp, decim;
    };
    // In the second case 1000000 / 9600 is 104.17, rounded to 104. That asks for 104 * 9600 =
    // 998400 S/s, and dividing both rates by their common factor 1600 gives 624 / 625. In the
    // last, 10000 / 9600 rounds to 1 and is raised to 2, so the signal is interpolated to 19200
    // S/s.
    const Case cases[] = {
        {48000, 9600, 0, 5, 48000, 1, 1},        // no resampler at all
        {1000000, 9600, 0, 104, 998400, 624, 625}, // the costly near-unity ratio
        {2400000, 9600, 4, 4, 38400, 2, 125},    // forced samples per symbol
        {10000, 9600, 0, 2, 19200, 48, 25},      // rounds to 1: at least 2
    };
    for (const Case &c : cases)
    {
        auto plan = GFSKDemodModule::planRates(c.samplerate, c.symbolrate, c.zc_sps);
        EXPECT_EQ(plan.symbol_sps, c.sps) << c.samplerate;
        EXPECT_DOUBLE_EQ(plan.resampled_samplerate, c.resampled) << c.samplerate;
        EXPECT_EQ(plan.interp, c.interp) << c.samplerate;
        EXPECT_EQ(plan.decim, c.decim) << c.samplerate;
    }
}

TEST(FSKFamilyDemod, DiscriminatorGainsAndFilterSettings)
{
    // GNU Radio's quadrature_demod_cf gain for 5 kHz deviation at 48 kHz: fs / (2 pi dev).
    EXPECT_NEAR(GFSKDemodModule::discriminatorGain(48000, 5000), 1.5279, 1e-4);
    // A zero deviation would divide by zero in the formula above; the gain falls back to 1.
    EXPECT_EQ(GFSKDemodModule::discriminatorGain(48000, 0), 1.0f);
    // A transition of 0 means derive it: half the symbol rate, but at least 1000 Hz. So 1200 Bd
    // gives 1000 rather than 600, and 9600 Bd gives 4800. A width that is given, such as 300, is
    // kept even below that minimum.
    EXPECT_EQ(GFSKDemodModule::lowpassTransition(0, 1200), 1000.0f);
    EXPECT_EQ(GFSKDemodModule::lowpassTransition(0, 9600), 4800.0f);
    EXPECT_EQ(GFSKDemodModule::lowpassTransition(300, 9600), 300.0f);

    // Burst FSK at 48 kS/s and 1200 Bd: resampled to 4 x 1000 = 4000 S/s.
    XFSKProbe m(DATA + "xfsk_1200.cs8", "out", xfskParams());
    // The rates checked below are worked out in init(), so this test names a real recording and
    // sets the input type first.
    m.setInputType(MODULE_DATA_FILE);
    m.init();
    // The parameters name no deviation, so this is the default.
    EXPECT_EQ(m.deviation(), 5000.0f);
    EXPECT_TRUE(m.resamples());
    EXPECT_FLOAT_EQ(m.finalSamplerate(), 4000.0f);
    // 4000 S/s over 1200 Bd: the samples per symbol stay fractional here, unlike in the GFSK plan.
    EXPECT_NEAR(m.finalSps(), 3.3333, 1e-4);
    // The 5000 Hz deviation plus half the symbol rate, 600 Hz.
    EXPECT_FLOAT_EQ(m.prefilterCutoff(), 5600.0f);
    // 48000 / (2 pi 5000), so the gain belongs to the input rate. At the final 4000 S/s the same
    // formula would give about 0.127.
    EXPECT_NEAR(m.discriminatorGain(), 1.5279, 1e-4);
    EXPECT_EQ(m.lowpassCutoff(), 600);
    EXPECT_NEAR(m.gardnerOmegaGain(), 0.1047, 1e-4);

    auto odd = xfskParams();
    // Half of 1201 is 600.5; the cutoff is a whole number and drops the fraction.
    odd["symbolrate"] = 1201;
    EXPECT_EQ(XFSKBurstDemodModule("in", "out", odd).lowpassCutoff(), 600);
}

TEST(FSKFamilyDemod, SoftBytesRoundHalfAwayAndNeverMinus128)
{
    const float in[] = {2.25f, -2.25f, 5.0f, 20.0f, -20.0f, -0.04f, NaN, std::numeric_limits<float>::infinity()};
    int8_t out[8];
    // At a scale of 10, 2.25 becomes 22.5 and rounds away from zero to 23, and -2.25 to -23. Large
    // finite values are clamped to 127 or -127, but infinity becomes 0 like NaN: it carries no
    // usable sign or strength.
    XFSKBurstDemodModule::realSoftSymbols(in, 8, 10, out);
    EXPECT_EQ(std::vector<int8_t>(out, out + 8), (std::vector<int8_t>{23, -23, 50, 127, -127, 0, 0, 0}));

    // SDPSK: 400 per radian; PM: 100 per unit of the real part.
    const float steps[] = {0.1f, 0.5f, -0.5f, 0.00625f};
    // 0.00625 * 400 is 2.5 and rounds to 3; half a radian would be 200 and is clamped. Only the
    // first four bytes of the reused buffer are written and compared.
    XFSKBurstDemodModule::realSoftSymbols(steps, 4, SDPSKDemodModule::SOFT_SCALE, out);
    EXPECT_EQ(std::vector<int8_t>(out, out + 4), (std::vector<int8_t>{40, 127, -127, 3}));
    const complex_t symbols[] = {{1.5f, 9}, {-0.025f, 0}, {NaN, 0}, {0.125f, -1}};
    // Only the real part counts: the 9 beside 1.5 changes nothing. At a scale of 100, 1.5 is
    // clamped to 127, -0.025 gives -2.5 and then -3, and 0.125 gives 12.5 and then 13.
    PMDemodModule::softSymbols(symbols, 4, out);
    EXPECT_EQ(std::vector<int8_t>(out, out + 4), (std::vector<int8_t>{127, -3, 0, 13}));
}

TEST(GFSKDemodSNR, SmoothedAndRefreshedEvery32ndBlock)
{
    GFSKDemodModule m("in", "out", gfskParams(48000));
    // The first estimate is taken as it is, not averaged with a starting zero. The second moves
    // the average by a twentieth of the difference: 12 + 0.05 * (2 - 12) = 11.5.
    m.smoothSNR(12);
    EXPECT_FLOAT_EQ(m.smoothedSNR(), 12);
    m.smoothSNR(2);
    EXPECT_FLOAT_EQ(m.smoothedSNR(), 11.5);
    EXPECT_EQ(m.currentSNR(), 0); // not refreshed yet
    // These 29 calls bring the count to 31, one short of a refresh. Without the replacement by 0,
    // one NaN would stay in the running average for good.
    for (int i = 2; i < 31; i++)
        m.smoothSNR(NaN); // an estimate that is not finite counts as 0
    EXPECT_EQ(m.currentSNR(), 0);
    m.smoothSNR(0); // the 32nd block
    // Thirty zeros after 11.5 leave about 11.5 * 0.95^30, or 2.5, so the average has decayed but
    // is still above zero.
    EXPECT_GT(m.currentSNR(), 0);
    EXPECT_EQ(m.currentSNR(), m.smoothedSNR());
    // The peak follows the refreshed values, not the running average, so the early 12 never shows
    // up in it.
    EXPECT_EQ(m.peakSNR(), m.currentSNR());
}

TEST(FSKFamilyDemod, ParametersCheckedBeforeAnyBlockExists)
{
    // Each call constructs a module and returns the text of what it throws, or an empty string
    // when the parameters are accepted.
    auto error = [](auto make) { return test_support::error_of(make); };
    // With both settings missing, the PLL bandwidth is the one reported; the roll-off is named
    // only once that is present.
    EXPECT_EQ(error([] { PMDemodModule("in", "out", {{"samplerate", 50000}}); }), "PLL Bw parameter must be present!");
    EXPECT_EQ(error([] { PMDemodModule("in", "out", {{"samplerate", 50000}, {"pll_bw", 0.01}}); }), "RRC Alpha parameter must be present!");
    EXPECT_EQ(error([] { SDPSKDemodModule("in", "out", {{"samplerate", 40000}}); }), "RRC Alpha parameter must be present!");

    auto pm = pmParams();
    pm["resample_after_pll"] = 1;
    EXPECT_NE(error([&] { PMDemodModule("in", "out", pm); }).find("type must be boolean, but is number"), std::string::npos);
    // Put back to a valid value, so that the next construction tests pll_bw alone.
    pm["resample_after_pll"] = false;
    pm["pll_bw"] = true; // a boolean reads as 1
    EXPECT_EQ(error([&] { PMDemodModule("in", "out", pm); }), "");
    EXPECT_EQ(PMDemodModule("in", "out", pmParams()).maxSps(), 10.0f);

    auto gfsk = gfskParams(48000);
    gfsk["soft_scale"] = "ten";
    EXPECT_NE(error([&] { GFSKDemodModule("in", "out", gfsk); }).find("type must be number, but is string"), std::string::npos);
    // The parameters are built afresh before each bad value; otherwise the earlier one would be
    // reported again and hide the new check.
    gfsk = gfskParams(48000);
    gfsk["zc_sps"] = 100000; // would only make the resampler and low-pass huge
    EXPECT_NE(error([&] { GFSKDemodModule("in", "out", gfsk); }).find("zc_sps must be at most"), std::string::npos);
    gfsk = gfskParams(48000);
    // The limit is checked on a JSON floating-point number far above 65535, not only on an
    // integer.
    gfsk["rrc_taps"] = 1e9;
    EXPECT_EQ(error([&] { GFSKDemodModule("in", "out", gfsk); }), "RRC taps must be between 1 and 65535!");
    gfsk = gfskParams(48000);
    // Unknown keys must not stop a module from being built.
    gfsk["no_such_key"] = "ignored";
    EXPECT_EQ(error([&] { GFSKDemodModule("in", "out", gfsk); }), "");

    auto xfsk = xfskParams();
    xfsk["fsk_deviation"] = 0; // an infinite discriminator gain
    EXPECT_EQ(error([&] { XFSKBurstDemodModule("in", "out", xfsk); }), "FSK deviation must be above 0 Hz!");

    auto sdpsk = sdpskParams();
    sdpsk["clock_alpha"] = 0.02;
    SDPSKDemodModule a("in", "out", sdpsk);
    EXPECT_FLOAT_EQ(a.clockGainMu(), 0.02f);
    // The derived gain again: 0.02 * 0.02 / 4 = 0.0001, until clock_gain_omega is given below.
    EXPECT_NEAR(a.clockGainOmega(), 0.0001, 1e-9);
    EXPECT_EQ(a.minSps(), 1.0f);
    EXPECT_EQ(a.maxSps(), 10.0f);
    sdpsk["clock_gain_omega"] = 0.001;
    EXPECT_FLOAT_EQ(SDPSKDemodModule("in", "out", sdpsk).clockGainOmega(), 0.001f);
}

TEST(FSKFamilyDemodRun, GfskBitsComeBackWithAndWithoutResampling)
{
    // 48000 S/s is exactly 5 samples per symbol and needs no resampler. 100000 S/s is 10.42, so
    // the plan settles on 10 and resamples to 96000 S/s, a ratio of 24 / 25.
    for (int samplerate : {48000, 100000})
    {
        std::string name = "gfsk_9600_" + std::to_string(samplerate / 1000) + "k";
        auto bits = test_support::readFileBytes(DATA + name + "_bits.bin");
        DemodRun run = demodulate<GFSKDemodModule>(DATA + name + ".cs16", gfskParams(samplerate));
        EXPECT_NEAR((double)run.soft.size(), (double)bits.size(), 8) << name;
        // The upper frequency is a one: no sign ambiguity.
        EXPECT_LT(bitErrorRate(run.soft, bits, 300, false), 0.01) << name;
        // The module keeps an SNR estimate but does not put it in its statistics.
        EXPECT_FALSE(run.stats.contains("snr"));
        EXPECT_NEAR(run.stats["progress"].get<double>(), 1.0, 1e-9);
    }
}

TEST(FSKFamilyDemodRun, PmBitsAndCarrierOffsetInBothArrangements)
{
    auto bits = test_support::readFileBytes(DATA + "pm_5k_bits.bin");
    // 50000 S/s at 5000 Bd is 10 samples per symbol, just within the module's maximum of 10, so
    // neither arrangement has a resampling planned.
    for (bool after_pll : {false, true})
    {
        auto params = pmParams();
        // After the PLL without a planned resampling: the subcarrier signal feeds its AGC
        // directly rather than through a resampler nothing would start.
        params["resample_after_pll"] = after_pll;
        DemodRun run = demodulate<PMDemodModule>(DATA + "pm_5k.cs16", params);
        EXPECT_NEAR((double)run.soft.size(), (double)bits.size(), 8) << after_pll;
        // Either sign is accepted here, unlike for the frequency-keyed modules: the recovered
        // symbols may come out inverted as a whole.
        EXPECT_LT(bitErrorRate(run.soft, bits, 300, true), 0.01) << after_pll;
        // The reported carrier offset is in hertz; the recording's 50 Hz must be found to within
        // 5.
        EXPECT_NEAR(run.stats["freq"].get<double>(), 50.0, 5.0) << after_pll;
        EXPECT_GT(run.stats["snr"].get<double>(), 5.0);
    }
}

TEST(FSKFamilyDemodRun, SdpskBitsFromTheSignOfThePhaseStep)
{
    auto bits = test_support::readFileBytes(DATA + "sdpsk_10k_bits.bin");
    DemodRun run = demodulate<SDPSKDemodModule>(DATA + "sdpsk_10k.cs16", sdpskParams());
    EXPECT_NEAR((double)run.soft.size(), (double)bits.size(), 8);
    // The data lies in the phase change between symbols, so a constant phase error cancels out and
    // the sign of the bits is fixed.
    EXPECT_LT(bitErrorRate(run.soft, bits, 300, false), 0.01);
    EXPECT_FALSE(run.stats.contains("freq"));
}

TEST(FSKFamilyDemodRun, BurstFskBitsFromEightBitSamples)
{
    auto bits = test_support::readFileBytes(DATA + "xfsk_1200_bits.bin");
    // The one run over cs8 input, and at a fractional 3.33 samples per symbol, so the clock
    // recovery has to interpolate between samples.
    DemodRun run = demodulate<XFSKBurstDemodModule>(DATA + "xfsk_1200.cs8", xfskParams());
    EXPECT_NEAR((double)run.soft.size(), (double)bits.size(), 8);
    EXPECT_LT(bitErrorRate(run.soft, bits, 300, false), 0.01);
}

namespace
{
    // Writes `samples` complex floats as a cf32 recording.
    std::string writeCf32(test_support::TempDir &dir, const std::string &name, const std::vector<complex_t> &samples)
    {
        // The samples are copied as they lie in memory, so the file holds each complex_t in the
        // machine's own float layout.
        std::string bytes(samples.size() * sizeof(complex_t), '\0');
        std::memcpy(bytes.data(), samples.data(), bytes.size());
        test_support::writeFile(dir.file(name), bytes);
        return dir.file(name);
    }
} // namespace

TEST(FSKFamilyDemodRun, ShortRecordingsNaNSamplesAndLowRates)
{
    test_support::TempDir dir;
    auto gfsk = readCs16(DATA + "gfsk_9600_48k.cs16");
    auto params = gfskParams(48000);
    // Floating-point input is needed for the NaN test: 16-bit integers cannot hold a NaN.
    params["baseband_format"] = "cf32";

    // 1000 samples (about 200 symbols), far less than one 8193-sample buffer: every symbol
    // still comes out.
    std::vector<complex_t> short_run(gfsk.begin(), gfsk.begin() + 1000);
    DemodRun run = demodulate<GFSKDemodModule>(writeCf32(dir, "short.cf32", short_run), params);
    EXPECT_NEAR((double)run.soft.size(), 200, 6);

    // A stretch of NaN samples: the run ends normally, with the right number of symbols,
    // and the symbols after the stretch are still right.
    std::vector<complex_t> holed = gfsk;
    // At 5 samples per symbol, the ten bad samples cover symbols 600 and 601.
    for (size_t i = 3000; i < 3010; i++)
        holed[i] = complex_t{NaN, NaN};
    // The symbol count must stay that of the full recording, so the damaged stretch may not be
    // dropped or stall the clock recovery.
    run = demodulate<GFSKDemodModule>(writeCf32(dir, "nan.cf32", holed), params);
    EXPECT_NEAR((double)run.soft.size(), 1500, 8);
    auto bits = test_support::readFileBytes(DATA + "gfsk_9600_48k_bits.bin");
    // Both sides are cut at symbol 900, which keeps them aligned and leaves some 300 symbols after
    // the gap for the loops to recover. A NaN caught in a filter or loop would spoil everything
    // from there on. Settling is 0 because the cut has already skipped it.
    EXPECT_LT(bitErrorRate(std::vector<int8_t>(run.soft.begin() + 900, run.soft.end()), std::vector<uint8_t>(bits.begin() + 900, bits.end()), 0,
                           false),
              0.01);

    // A sample rate below the symbol rate, for each module.
    auto tooLow = [&](auto module) {
        // The module arrives already constructed, outside error_of, so the refusal must come from
        // init() and not from the constructor.
        return test_support::error_of([&] {
            module->setInputType(MODULE_DATA_FILE);
            module->init();
        });
    };
    auto low = [](nlohmann::json p) {
        // Half the symbol rate leaves 0.5 samples per symbol: 9600 Bd at 4800 S/s.
        p["samplerate"] = p["symbolrate"].get<int>() / 2;
        return p;
    };
    // One recording serves all four modules, since process() is never called and the modulation
    // does not matter.
    const std::string in = DATA + "gfsk_9600_48k.cs16";
    EXPECT_NE(tooLow(std::make_shared<GFSKDemodModule>(in, "out", low(gfskParams(48000)))).find("Your sampling rate is too low!"), std::string::npos);
    EXPECT_NE(tooLow(std::make_shared<PMDemodModule>(in, "out", low(pmParams()))).find("Your sampling rate is too low!"), std::string::npos);
    EXPECT_NE(tooLow(std::make_shared<SDPSKDemodModule>(in, "out", low(sdpskParams()))).find("Your sampling rate is too low!"), std::string::npos);
    EXPECT_NE(tooLow(std::make_shared<XFSKBurstDemodModule>(in, "out", low(xfskParams()))).find("Your sampling rate is too low!"), std::string::npos);

    // No symbol rate at all.
    auto none = gfskParams(48000);
    // The constructor accepts a missing symbol rate; init() reports it.
    none.erase("symbolrate");
    EXPECT_NE(tooLow(std::make_shared<GFSKDemodModule>(in, "out", none)).find("Symbolrate parameter must be present"), std::string::npos);
}

TEST(FSKFamilyDemodRegistry, RunsByItsId)
{
    // The registry is shared by the whole test program, so the modules are registered only if no
    // earlier test has done so.
    if (!moduleExists("gfsk_demod"))
        registerModules();
    for (std::string id : {"gfsk_demod", "pm_demod", "sdpsk_demod", "xfsk_burst_demod"})
    {
        // One set that satisfies all four constructors: PM needs pll_bw and rrc_alpha, SDPSK needs
        // rrc_alpha.
        nlohmann::json params = {{"samplerate", 48000}, {"symbolrate", 4800}, {"pll_bw", 0.01}, {"rrc_alpha", 0.5}};
        EXPECT_EQ(getModuleInstance(id, "in", "out", params)->getIDM(), id);
    }
    bool gfsk_described = false;
    // A description without a "value" entry yields null, which differs from 5000, so it fails the
    // check below instead of throwing. The flag also catches the entry being absent altogether.
    for (auto &entry : modules_registry)
        if (entry.id == "gfsk_demod")
            gfsk_described = entry.params.contains("fsk_deviation") && entry.params["fsk_deviation"].value("value", nlohmann::json()) == 5000;
    EXPECT_TRUE(gfsk_described);
}


TEST(FSKFamilyDemodRun, LiveSamplesToByteRingStoppedFromOutside)
{
    // PM hands its symbols on without a file; the others leave an empty one, as before.
    // Most symbols arrive while the input is still open (the chain may hold one buffer).
    LiveRun pm = runLive<PMDemodModule>(DATA + "pm_5k.cs16", pmParams(), 1200);
    EXPECT_GE(pm.received, 1000u);
    EXPECT_LE(pm.received, 1510u);
    EXPECT_FALSE(pm.soft_file);
    EXPECT_EQ(pm.stats["progress"].get<double>(), 0.0); // no file: no progress, never NaN
    EXPECT_NEAR(pm.stats["freq"].get<double>(), 50.0, 5.0);

    LiveRun gfsk = runLive<GFSKDemodModule>(DATA + "gfsk_9600_48k.cs16", gfskParams(48000), 1200);
    EXPECT_GE(gfsk.received, 1000u);
    // The whole recording gives about 1500 symbols, as the NaN test shows, so more than 1510 would
    // mean some were delivered twice.
    EXPECT_LE(gfsk.received, 1510u);
    EXPECT_TRUE(gfsk.soft_file);
    // The whole object is compared, so any extra statistic fails as well.
    EXPECT_EQ(gfsk.stats, nlohmann::json({{"progress", 0.0}}));
}

TEST(FSKFamilyDemodRun, AbortEndsTheRunWithWhatWasWritten)
{
    test_support::TempDir dir;
    auto module = std::make_shared<SDPSKDemodModule>(DATA + "sdpsk_10k.cs16", dir.file("out"), sdpskParams());
    module->setInputType(MODULE_DATA_FILE);
    module->setOutputType(MODULE_DATA_FILE);
    module->init();
    // The request comes before process(), which must honour it and not clear it on starting. The
    // run then happens on this thread and has to return by itself.
    module->requestStop(); // the Abort button, pressed before the first buffer
    module->process();
    EXPECT_TRUE(std::filesystem::exists(dir.file("out.soft")));
    // With one soft byte per symbol, this allows fewer than 3000 symbols. The file may hold some
    // output, since a stop does not promise an empty one.
    EXPECT_LT(std::filesystem::file_size(dir.file("out.soft")), 3000u);
}
