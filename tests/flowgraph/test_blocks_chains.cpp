/*
 * Runs whole receive and transmit chains as single blocks and compares what they send with
 * recordings made beforehand. Three PSK demodulators share their tests through a table of
 * factories: recorded IQ goes in through runThrough() in uneven pieces, and the symbols that come
 * out are judged by their distance from the ideal points, the carrier loop's frequency and the SNR
 * estimate. The GFSK modulator is judged by the phase step between neighbouring samples. Settings
 * are made on the chain and read back from its inner blocks; they have to be in place before a
 * run, because filter taps are computed from them.
 */
#include "dsp/hier/gfsk_mod.h"
#include "dsp/hier/psk_demod.h"
#include "stream_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

using namespace corvane::ndsp;
using namespace flowgraph_test;

namespace
{
    // Made with numpy by tests/data/flowgraph/chains/make_chain_reference.py.
    std::string chainData(const std::string &name) { return std::string(TESSARY_TEST_DATA_DIR) + "/flowgraph/chains/" + name; }

    // The file is copied byte for byte into T, so it has to be in the machine's own byte order. A
    // rest too short for a whole T is dropped. A file that can't be opened gives an empty vector,
    // not an error, so it is up to the callers' size checks to notice.
    template <typename T>
    std::vector<T> readRaw(const std::string &name)
    {
        std::ifstream f(chainData(name), std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
        std::vector<T> v(bytes.size() / sizeof(T));
        std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
        return v;
    }

    struct PskReference
    {
        double samplerate, symbolrate, offset_hz, snr_db;
        std::vector<complex_t> input;
    };

    PskReference pskReference()
    {
        PskReference r;
        std::ifstream f(chainData("psk_reference.txt"));
        std::string line;
        std::getline(f, line); // column names
        f >> r.samplerate >> r.symbolrate >> r.offset_hz >> r.snr_db;
        auto iq = readRaw<int16_t>("psk_qpsk.ci16");
        // Real and imaginary parts alternate, so two integers make one sample, and 8192 becomes
        // 1.0: the pair 4096, -8192 turns into 0.5 - 1j. An odd value at the end is ignored.
        for (size_t i = 0; i + 1 < iq.size(); i += 2)
            r.input.push_back(complex_t(iq[i] / 8192.0f, iq[i + 1] / 8192.0f));
        return r;
    }

    // RMS error against the nearest point of a QPSK constellation on the diagonals (where
    // a Costas loop puts it), scaled to the RMS magnitude.
    double qpskEvm(const std::vector<complex_t> &y)
    {
        double power = 0;
        for (auto &s : y)
            power += s.norm();
        // For points on the diagonals both coordinates have the size RMS / √2: an RMS magnitude of
        // 1 gives r = 0.707. Taking r from the data itself makes the result independent of the
        // chain's gain.
        double r = std::sqrt(power / y.size()) / std::sqrt(2.0);
        double err = 0;
        for (auto &s : y)
        {
            // The sign of each part picks the nearest of the four points, so a symbol that landed
            // in a wrong quadrant is measured against the wrong point. The figure shows scatter,
            // not symbol errors.
            double dr = s.real - (s.real > 0 ? r : -r), di = s.imag - (s.imag > 0 ? r : -r);
            err += dr * dr + di * di;
        }
        return std::sqrt(err / y.size()) / (r * std::sqrt(2.0));
    }

    std::vector<std::string> keysOf(const nlohmann::ordered_json &list)
    {
        std::vector<std::string> keys;
        for (auto &item : list.items())
            keys.push_back(item.key());
        return keys;
    }

    struct ChainCase
    {
        const char *id;
        std::function<std::unique_ptr<Block>()> make;
        size_t advanced_entries;
    };

    const std::vector<ChainCase> &chainCases()
    {
        static const std::vector<ChainCase> cases = {
            {"psk_demod_cc", [] { return std::make_unique<PSKDemodHierBlock>(); }, 25},
            {"psk_demod_fast_cc", [] { return std::make_unique<PSKDemodFastHierBlock>(); }, 25},
            {"psk_demod_superfast_cc", [] { return std::make_unique<PSKDemodSuperFastHierBlock>(); }, 23},
        };
        return cases;
    }

    // RRC QPSK with a carrier offset and noise, end to end: the constellation, the carrier
    // loop's frequency in Hz and the SNR estimate against what was injected.
    TEST(PSKDemodChains, DemodulateRrcQpskWithOffsetAndNoise)
    {
        PskReference ref = pskReference();
        ASSERT_EQ(ref.input.size(), 36000u);
        for (const ChainCase &c : chainCases())
        {
            SCOPED_TRACE(c.id);
            auto chain = c.make();
            EXPECT_EQ(chain->set_cfg("constellation", "qpsk"), 0);
            EXPECT_EQ(chain->set_cfg("samplerate", ref.samplerate), 0);
            EXPECT_EQ(chain->set_cfg("symbolrate", ref.symbolrate), 0);
            std::vector<complex_t> input = ref.input;
            if (std::string(c.id) == "psk_demod_cc")
            {
                // The loop's default bandwidth at the sample rate pulls in 30 kHz slowly: the
                // recording twice over (a jump of carrier phase and symbol timing between).
                input.insert(input.end(), ref.input.begin(), ref.input.end());
            }
            else
            {
                // Behind the clock recovery the loop runs 2.58 times slower: the same time
                // constant asks for 2.5 times the bandwidth per symbol.
                EXPECT_EQ(chain->set_cfg("pll_loop_bw", 0.01), 0);
            }
            auto got = runThrough<complex_t, complex_t>(*chain, split(input, {4096, 1000, 3000}));
            EXPECT_EQ(got.terminators, 1);
            auto symbols = got.all();
            // One symbol comes per samplerate / symbolrate samples: at about 2.58, 36000 samples
            // give some 13950 symbols, and the doubled recording twice that.
            double expected = input.size() * ref.symbolrate / ref.samplerate;
            // The FFT filter of the lightest chain holds back its last partial block.
            EXPECT_LT((double)symbols.size(), 1.005 * expected);
            EXPECT_GT((double)symbols.size(), (std::string(c.id) == "psk_demod_superfast_cc" ? 0.85 : 0.995) * expected);
            ASSERT_GT(symbols.size(), 3000u);
            // The loops need time to settle, so the last 3000 symbols are judged and the start is
            // left out. The size check before this keeps the iterator inside the vector.
            std::vector<complex_t> tail(symbols.end() - 3000, symbols.end());
            EXPECT_LT(qpskEvm(tail), 0.25);
            EXPECT_NEAR(chain->get_cfg("pll_freq").get<double>(), ref.offset_hz, 0.01 * ref.offset_hz);
            EXPECT_NEAR(chain->get_cfg("snr").get<double>(), ref.snr_db, 1.0);
        }
    }

    TEST(PSKDemodChains, ConfigurationRoutingAndCodes)
    {
        for (const ChainCase &c : chainCases())
        {
            SCOPED_TRACE(c.id);
            auto chain = c.make();
            Block &b = *chain;
            EXPECT_EQ(b.block_id, c.id);
            EXPECT_TRUE(b.is_async());
            ASSERT_EQ(b.get_inputs().size(), 1u);
            EXPECT_EQ(b.get_inputs()[0].type, COMPLEX);
            ASSERT_EQ(b.get_outputs().size(), 1u);
            EXPECT_EQ(b.get_outputs()[0].name, "main");

            EXPECT_EQ(keysOf(b.get_cfg_list()), (std::vector<std::string>{"constellation", "samplerate", "symbolrate", "advanced", "pll_freq", "snr"}));
            EXPECT_EQ(b.get_cfg_list()["constellation"]["list"], nlohmann::json({"bpsk", "qpsk"}));
            EXPECT_EQ(b.set_cfg("advanced", true), 1);
            auto advanced = b.get_cfg_list();
            EXPECT_EQ(advanced.size(), c.advanced_entries);
            EXPECT_EQ(keysOf(advanced)[4], "pll_freq");
            // An inner block's setting appears with a prefix on both key and name, so Max Gain of
            // the AGC becomes agc_max_gain and AGC Max Gain. rec_omega shows that an entry may
            // also come without a name.
            EXPECT_EQ(advanced["rrc_gain"]["name"], "RRC Gain");
            EXPECT_EQ(advanced["agc_max_gain"]["name"], "AGC Max Gain");
            EXPECT_FALSE(advanced["rec_omega"].contains("name"));
            EXPECT_EQ(advanced.contains("rec_nfilt"), c.advanced_entries == 25);
            EXPECT_EQ(b.set_cfg("advanced", false), 1);
            EXPECT_EQ(b.get_cfg_list().size(), 6u);

            struct KeyCase
            {
                const char *key;
                nlohmann::json value;
                int code;
            };
            // 0 means taken and 3 refused. Refused are a constellation that isn't in the list or
            // isn't a string, the measured snr, and a key the chain doesn't know. The order counts
            // at the end: 6e6 samples over 1e6 symbols per second leave rec_omega at 6 for the
            // checks below.
            const KeyCase keys[] = {
                {"constellation", "qpsk", 0}, {"constellation", "oqpsk", 3}, {"constellation", 4, 3}, {"snr", 1.0, 3},
                {"bogus", 1, 3},              {"rrc_alpha", 0.5, 0},        {"agc_rate", 0.001, 0},  {"pll_loop_bw", 0.01, 0},
                {"pll_freq", 1.0, 0},         {"samplerate", 6e6, 0},       {"symbolrate", 1e6, 0},
            };
            for (const KeyCase &k : keys)
                EXPECT_EQ(b.set_cfg(k.key, k.value), k.code) << k.key;
            EXPECT_EQ(b.get_cfg("constellation"), "qpsk");
            EXPECT_EQ(b.get_cfg("pll_order"), 4);
            EXPECT_EQ(b.get_cfg("rrc_alpha").get<double>(), 0.5);
            EXPECT_FLOAT_EQ(b.get_cfg("rec_omega").get<float>(), 6.0f);
            EXPECT_EQ(b.get_cfg("rrc_symbolrate").get<double>(), 1e6);
            // A key without a known prefix reads as null, while one that starts with agc_ is
            // passed to the inner block, which throws.
            EXPECT_TRUE(b.get_cfg("bogus").is_null());
            EXPECT_THROW(b.get_cfg("agc_bogus"), corvane::corvane_exception_t);

            // Rates the clock recovery cannot follow are refused and the old ones kept.
            for (nlohmann::json bad : {nlohmann::json(0), nlohmann::json(-2e6), nlohmann::json("fast")})
                EXPECT_THROW(b.set_cfg("symbolrate", bad), std::exception) << bad;
            EXPECT_EQ(b.get_cfg("symbolrate").get<double>(), 1e6);
            EXPECT_EQ(b.set_cfg(nlohmann::json{{"symbolrate", 0}}), 3);
        }
    }

    TEST(PSKDemodChains, CarrierFrequencyInHzAtTheRateTheLoopRunsAt)
    {
        PSKDemodHierBlock plain;
        // The loop counts in radians per sample, so this is a thousandth of a turn per sample. At
        // the default 6e6 samples per second that is 6000 Hz. In the superfast chain the loop sits
        // behind the clock recovery and runs at the symbol rate, 2e6 by default, so the same value
        // means 2000 Hz.
        plain.pll.loop.freq = (float)(2 * M_PI * 0.001);
        EXPECT_NEAR(plain.get_cfg("pll_freq").get<double>(), 6000.0, 1e-3);
        PSKDemodSuperFastHierBlock superfast;
        superfast.pll.loop.freq = (float)(2 * M_PI * 0.001);
        EXPECT_NEAR(superfast.get_cfg("pll_freq").get<double>(), 2000.0, 1e-3);
        superfast.set_cfg("constellation", "qpsk");
        EXPECT_EQ(superfast.pll.get_cfg("order"), 4);
    }

    TEST(PSKDemodChains, RestartsWithFreshLinksAndRefusesAStartWhileRunning)
    {
        PskReference ref = pskReference();
        std::vector<complex_t> part(ref.input.begin(), ref.input.begin() + 6000);
        PSKDemodHierBlock chain;
        chain.set_cfg("constellation", "qpsk");
        chain.set_cfg("samplerate", ref.samplerate);
        chain.set_cfg("symbolrate", ref.symbolrate);
        auto first = runThrough<complex_t, complex_t>(chain, split(part, {2048}));
        // The same object runs again, with new outer streams from runThrough(). Inner links left
        // over from the first run, such as one still holding a terminator, could end this one
        // early or hang it.
        auto second = runThrough<complex_t, complex_t>(chain, split(part, {2048}));
        EXPECT_GT(first.all().size(), 2000u);
        EXPECT_EQ(second.terminators, 1);
        EXPECT_NEAR((double)second.all().size(), (double)first.all().size(), 10.0);

        auto in = std::make_shared<DSPStream>(4);
        chain.set_input({"in", COMPLEX, in, nullptr}, 0);
        auto out = chain.get_output(0, 4);
        EXPECT_EQ(chain.get_output(3, 0).stream, out.stream);
        chain.start();
        try
        {
            chain.start();
            ADD_FAILURE() << "a second start was accepted";
        }
        catch (std::exception &e)
        {
            EXPECT_NE(std::string(e.what()).find("Block wasn't properly stopped before start() was called again!"), std::string::npos);
        }
        // The refused start must not have disturbed the running chain: this terminator still has
        // to pass through it and come out at the end. The wait below blocks, so a chain cut in two
        // would hang there.
        in->send_terminator();
        DSPBuffer end;
        out.stream->filled_queue.wait_dequeue(end);
        EXPECT_TRUE(end.is_terminator());
        out.stream->free_queue.wait_enqueue(end);
        chain.stop(true, true);
    }

    TEST(PSKDemodChains, SuperfastChainThatCannotStartLeavesNothingRunning)
    {
        // Without a rate set the filter has no taps, which the FFT filter refuses.
        PSKDemodSuperFastHierBlock chain;
        auto in = std::make_shared<DSPStream>(4);
        chain.set_input({"in", COMPLEX, in, nullptr}, 0);
        auto out = chain.get_output(0, 4);
        EXPECT_THROW(chain.start(), std::exception);
        // All six inner blocks are asked, because some may already be running when the filter
        // refuses to start.
        EXPECT_FALSE(chain.rrc.running() || chain.agc.running() || chain.rec.running() || chain.pll.running() || chain.splitter.running() ||
                     chain.snr_est.running());
        chain.set_cfg("samplerate", 6e6);
        auto got = runThrough<complex_t, complex_t>(chain, {std::vector<complex_t>(50000, complex_t(0.5f, 0.5f))});
        EXPECT_EQ(got.terminators, 1);
    }

    // GNU Radio's gmsk_mod(sps, 0.35) as numpy makes it: Gaussian over 4 symbols, sensitivity
    // giving π/2 per symbol. The chain's outputs are taken before each phase step, so its
    // phase steps run one sample later.
    TEST(GFSKModChain, PhaseStepsMatchGmsk)
    {
        auto symbols = readRaw<float>("gmsk_symbols.f32");
        for (int sps : {2, 4})
        {
            SCOPED_TRACE(sps);
            auto ref = readRaw<float>("gmsk" + std::to_string(sps) + "_phase.f32");
            GFSKModHierBlock b;
            EXPECT_EQ(b.set_cfg("interpolation", sps), 0);
            EXPECT_EQ(b.set_cfg("ntaps", 4 * sps), 0);
            auto got = runThrough<float, complex_t>(b, split(symbols, {64, 7, 100}));
            auto y = got.all();
            ASSERT_GT(y.size(), 200u * sps);
            std::vector<double> steps;
            for (size_t i = 0; i + 1 < y.size(); i++)
            {
                ASSERT_NEAR(y[i].abs(), 1.0, 1e-5);
                // The angle of y[i + 1] times the conjugate of y[i] is the phase advance between
                // the two. No unwrapping is needed, as a step is at most about π/4 here, far from
                // the ±π where the angle would jump.
                steps.push_back(std::arg(std::complex<float>(y[i + 1]) * std::conj(std::complex<float>(y[i]))));
            }
            // The resampler's first outputs wait for a full window: find where the two line up.
            int lag = -1;
            // Tries shifts of 0 to 8 · sps - 1 and keeps the first at which steps 50 to 149 agree
            // to 1e-4. That window lies past the start, where the filter isn't full yet.
            for (int l = 0; l < 8 * sps && lag < 0; l++)
            {
                double worst = 0;
                for (size_t i = 50; i < 150; i++)
                    worst = std::max(worst, std::fabs(steps[i] - ref[i + l]));
                if (worst < 1e-4)
                    lag = l;
            }
            ASSERT_GE(lag, 0);
            double worst = 0;
            for (size_t i = 0; i + lag < ref.size() && i < steps.size(); i++)
                if (i > 4u * sps)
                    worst = std::max(worst, std::fabs(steps[i] - ref[i + lag]));
            EXPECT_LT(worst, 1e-4);
        }
    }

    TEST(GFSKModChain, ConfigurationAndWhatReachesTheInnerBlocks)
    {
        GFSKModHierBlock b;
        EXPECT_EQ(b.block_id, "gfsk_mod_cc");
        EXPECT_TRUE(b.is_async());
        EXPECT_EQ(b.get_inputs()[0].type, FLOAT);
        EXPECT_EQ(b.get_outputs()[0].type, COMPLEX);
        EXPECT_EQ(b.get_cfg_list().dump(),
                  R"({"sensitivity":{"type":"float"},"alpha":{"type":"float"},"ntaps":{"type":"int"},"interpolation":{"type":"int"}})");
        b.init();
        EXPECT_EQ(b.resampler.get_cfg("taps").size(), 32u);
        EXPECT_EQ(b.resampler.get_cfg("interpolation"), 2.0);
        EXPECT_EQ(b.resampler.get_cfg("decimation"), 1.0);
        EXPECT_FLOAT_EQ(b.vco.get_cfg("k").get<float>(), 0.78539819f);
        EXPECT_EQ(b.vco.get_cfg("amp"), 1.0);

        EXPECT_EQ(b.set_cfg("ntaps", 64.9), 0);
        EXPECT_EQ(b.get_cfg("ntaps"), 64);
        // The count follows ntaps + interpolation - 1, as for a filter convolved with a pulse one
        // symbol long: 64 + 2 - 1 = 65 here, and 64 + 4 - 1 = 67 once interpolation is 4.
        EXPECT_EQ(b.resampler.get_cfg("taps").size(), 65u);
        EXPECT_EQ(b.set_cfg("interpolation", 4), 0);
        EXPECT_TRUE(b.get_cfg("interpolation").is_number_integer());
        EXPECT_EQ(b.resampler.get_cfg("taps").size(), 67u);
        EXPECT_EQ(b.resampler.get_cfg("interpolation"), 4.0);

        EXPECT_EQ(b.set_cfg("samplerate", 1), 3);
        EXPECT_TRUE(b.get_cfg("samplerate").is_null());
        for (auto &[key, bad] : std::vector<std::pair<std::string, nlohmann::json>>{
                 {"ntaps", 0}, {"ntaps", -5}, {"interpolation", 0}, {"interpolation", 100000}, {"ntaps", "many"}})
            EXPECT_THROW(b.set_cfg(key, bad), std::exception) << key << " " << bad;
        EXPECT_EQ(b.get_cfg("ntaps"), 64);
        EXPECT_EQ(b.get_cfg("interpolation"), 4);

        // A long run of +1: π/4 per output sample once the filter has filled.
        b.set_cfg("interpolation", 2);
        auto got = runThrough<float, complex_t>(b, {std::vector<float>(200, 1.0f)});
        auto y = got.all();
        ASSERT_GT(y.size(), 300u);
        // Steps from 100 on are looked at, because the 65 taps have to be filled with ones before
        // the frequency is constant. 200 symbols give about 400 outputs, so the check for more
        // than 300 leaves room for those held back at the start.
        for (size_t i = 100; i + 1 < y.size(); i++)
            ASSERT_NEAR(std::arg(std::complex<float>(y[i + 1]) * std::conj(std::complex<float>(y[i]))), M_PI / 4, 1e-4);
    }
} // namespace
