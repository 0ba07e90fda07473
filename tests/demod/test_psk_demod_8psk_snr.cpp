// The PSK demodulator on 8PSK, and the SNR it reports on every PSK recording against the M2M4
// estimate (GNU Radio's digital.mpsk_snr_est_cc) of the ideally synchronised symbols, both
// computed by tests/data/demod/make_psk_snr_reference.py with numpy.

#include "demod_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <complex>
#include <fstream>

using namespace demod_test;

namespace
{
    nlohmann::json pskParams(const std::string &constellation, int samplerate, int symbolrate, double alpha)
    {
        return {{"samplerate", samplerate}, {"symbolrate", symbolrate}, {"constellation", constellation}, {"rrc_alpha", alpha},
                {"pll_bw", 0.005}, {"baseband_format", "cs16"}};
    }

    // Symbol error rate of 8PSK soft pairs against the sent symbol indices (symbol k at
    // k x 45 degrees), under whichever of the constellation's eight rotations, a mirror image
    // and symbol offset the demodulator settled on.
    double symbolErrorRate(const std::vector<int8_t> &soft, const std::vector<uint8_t> &sent, size_t settle)
    {
        // Where the loop put the eight points: the angle of the mean eighth power, over eight.
        std::complex<double> eighth = 0;
        for (size_t k = 2 * settle; k + 1 < soft.size(); k += 2)
            eighth += std::pow(std::complex<double>(soft[k], soft[k + 1]), 8) / std::pow(std::abs(std::complex<double>(soft[k], soft[k + 1])) + 1e-9, 8);
        const double base = std::arg(eighth) / 8;
        std::vector<int> decided;
        for (size_t k = 0; k + 1 < soft.size(); k += 2)
        {
            double angle = std::atan2((double)soft[k + 1], (double)soft[k]) - base;
            decided.push_back(((int)std::lround(angle / (M_PI / 4)) % 8 + 8) % 8);
        }
        auto sentAt = [&](long e, int rot, bool mirror) { return ((mirror ? 8 - sent[e] : sent[e]) + rot) % 8; };
        double best = 1;
        for (bool mirror : {false, true})
            for (int rot = 0; rot < 8; rot++)
                for (long offset = -300; offset <= 300; offset++)
                {
                    size_t errors = 0, count = 0;
                    for (size_t k = settle; k < decided.size(); k++)
                    {
                        long e = (long)k + offset;
                        if (e < 0 || (size_t)e >= sent.size())
                            continue;
                        errors += decided[k] != sentAt(e, rot, mirror);
                        count++;
                        if (count == 300 && errors > 150) // clearly not this alignment
                            break;
                    }
                    if (count > 1000)
                        best = std::min(best, (double)errors / count);
                }
        return best;
    }

    double referenceSnr(const std::string &name)
    {
        std::ifstream file(DATA + "psk_snr_reference.json");
        return nlohmann::json::parse(file).at(name).get<double>();
    }
} // namespace

TEST(PSKDemodRun, EightPskRecordingSymbolErrors)
{
    auto sent = test_support::readFileBytes(DATA + "8psk_14db_symbols.bin");
    ASSERT_EQ(sent.size(), 4000u);
    DemodRun run = demodulate(DATA + "8psk_14db.cs16", pskParams("8psk", 100000, 25000, 0.35));
    // Two bytes a symbol, every symbol of the file (and the filter tails).
    EXPECT_NEAR((double)run.soft.size() / 2, 4000 + 8, 20);

    double ser = symbolErrorRate(run.soft, sent, 1500);
    // 8PSK at Es/N0 14 dB: 2 Q(sqrt(2 Es/N0) sin(pi/8)). The generator's interpolated timing
    // offset already costs 0.4 dB (13.6 dB measured on the ideal symbols); the loops may cost
    // up to 1 dB more.
    auto theory = [](double esn0_db) { return 2 * qfunc(std::sqrt(2 * std::pow(10, esn0_db / 10)) * std::sin(M_PI / 8)); };
    EXPECT_LT(ser, theory(12.5)) << "theory " << theory(14.0);
    EXPECT_GT(ser, 0.8 * theory(14.0));
    EXPECT_NEAR(run.stats["freq"].get<double>(), 25, 10);
}

TEST(PSKDemodRun, SnrWithinOneDbOfTheM2M4Reference)
{
    struct Case
    {
        std::string name, constellation;
        int samplerate, symbolrate;
        double alpha;
    } cases[] = {
        {"qpsk_cc_6db", "qpsk", 100000, 25000, 0.35},
        {"bpsk_cc_6db", "bpsk", 75000, 25000, 0.5},
        {"8psk_14db", "8psk", 100000, 25000, 0.35},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        DemodRun run = demodulate(DATA + c.name + ".cs16", pskParams(c.constellation, c.samplerate, c.symbolrate, c.alpha));
        EXPECT_NEAR(run.stats["snr"].get<double>(), referenceSnr(c.name), 1.0);
    }
}
