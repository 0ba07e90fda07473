/*
 * Turns a list of notches around a centre frequency into one complex tap set, which the FFT filter
 * base applies in a single pass however many notches there are. set_cfg() stores a value and then
 * asks pacing whether to design at once or leave it to end_settings(), which designs once for a
 * whole configuration. Both hand the result of design() to replace_taps(), and the base rebuilds
 * its filter from it.
 */
#include "dsp/filter/notch_bank.h"

#include "common/dsp/filter/firdes.h"
#include "dsp/filter/taps_json.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace corvane::ndsp
{
    NotchBankBlock::NotchBankBlock() : FFTFilterBlock<complex_t, complex_t>("notch_bank") {}

    // Returns the notch number counted from 1 and sets field, or returns 0 and leaves field alone
    // when the key names no notch.
    int NotchBankBlock::parseNotchKey(const std::string &key, std::string &field)
    {
        for (const char *name : {"freq", "bw", "tr"})
        {
            int i = 0, consumed = -1;
            // sscanf does not count %n in its result, so consumed is what shows that the suffix
            // matched: "notch_12_bw" gives 11, the key's full length, while a wrong suffix leaves
            // it at −1.
            std::string pattern = std::string("notch_%d_") + name + "%n";
            // Only the plain decimal form counts: no sign, no leading zeros.
            if (std::sscanf(key.c_str(), pattern.c_str(), &i, &consumed) == 1 && consumed == (int)key.size() && i >= 1 &&
                key == "notch_" + std::to_string(i) + "_" + name)
            {
                field = name;
                return i;
            }
        }
        return 0;
    }

    nlohmann::ordered_json NotchBankBlock::get_cfg_list()
    {
        nlohmann::ordered_json list;
        add_param_simple(list, "frequency", "float", "Frequency");
        add_param_simple(list, "samplerate", "float", "Samplerate");
        add_param_simple(list, "notch_cnt", "int", "Notch Count");
        for (int i = 1; i <= (int)notches.size(); i++)
        {
            std::string n = std::to_string(i);
            add_param_simple(list, "notch_" + n + "_freq", "float", "Notch " + n + " Freq");
            add_param_simple(list, "notch_" + n + "_bw", "float", "Notch " + n + " Bw");
            add_param_simple(list, "notch_" + n + "_tr", "float", "Notch " + n + " Tra");
        }
        return list;
    }

    nlohmann::json NotchBankBlock::get_cfg(std::string key)
    {
        if (key == "frequency")
            return frequency;
        if (key == "samplerate")
            return samplerate;
        if (key == "notch_cnt")
            return notch_cnt;
        std::string field;
        int i = parseNotchKey(key, field);
        if (i >= 1 && i <= (int)notches.size())
        {
            const NotchCfg &n = notches[i - 1];
            return field == "freq" ? n.freq : field == "bw" ? n.bw : n.tr;
        }
        return FFTFilterBlock::get_cfg(key);
    }

    int NotchBankBlock::set_cfg(std::string key, nlohmann::json value)
    {
        int result = 0;
        if (key == "frequency")
            frequency = readDoubleSetting(value);
        else if (key == "samplerate")
            samplerate = readDoubleSetting(value);
        else if (key == "notch_cnt")
        {
            notch_cnt = std::clamp(readIntSetting(value), 1, MAX_NOTCHES);
            notches.resize(notch_cnt);
            result = 1;
        }
        else
        {
            std::string field;
            int i = parseNotchKey(key, field);
            // Naming a notch past the end grows the bank, so notch_5_freq on two notches makes
            // five. Numbers above MAX_NOTCHES store nothing.
            if (i > (int)notches.size() && i <= MAX_NOTCHES)
            {
                notch_cnt = i;
                notches.resize(i);
                result = 1;
            }
            if (i >= 1 && i <= (int)notches.size())
            {
                NotchCfg &n = notches[i - 1];
                (field == "freq" ? n.freq : field == "bw" ? n.bw : n.tr) = readDoubleSetting(value);
            }
        }
        if (key == "buffer_size")
            return FFTFilterBlock::set_cfg(key, value);
        // Keys that matched nothing above, "taps" among them, also end here and just redesign from
        // the stored settings. If design() throws, replace_taps() is not reached and the current
        // taps stay.
        if (pacing.now())
            replace_taps(design());
        return result;
    }

    int NotchBankBlock::end_settings(bool abandoned)
    {
        if (pacing.end(abandoned))
            replace_taps(design());
        return 0;
    }

    // Sums one shifted high-pass per notch, then takes N − 1 off the centre tap, which lowers the
    // response equally at all frequencies. With three notches the sum is 3 in the open band and
    // about 2 inside a notch; less 2, that leaves 1 and 0.
    std::vector<complex_t> NotchBankBlock::design() const
    {
        // Every notch's length is known before anything is designed, so a bank past the
        // bounds costs nothing.
        double all = 0;
        int longest = 0;
        for (const NotchCfg &n : notches)
        {
            // The rate, transition, window and attenuation must match those given to high_pass
            // below: a filter longer than longest would make lead wrap around.
            const int k = dsp::firdes::windowed_tap_count(samplerate, n.tr, dsp::fft::window::WIN_HAMMING, 6.76);
            checkDesignLength(k);
            all += k;
            longest = std::max(longest, k);
        }
        if (all > MAX_DESIGN_TAPS)
            throw std::invalid_argument("Notch bank design of " + std::to_string((long long)all) + " taps over " + std::to_string(notches.size()) +
                                        " notches is too long (at most " + std::to_string((long long)MAX_DESIGN_TAPS) + " in all)");

        // Each notch is moved and added into the bank as it is designed, centred on the
        // longest: only one notch's taps are held besides the bank's.
        std::vector<complex_t> taps((size_t)longest, complex_t(0, 0));
        for (size_t i = 0; i < notches.size(); i++)
        {
            const NotchCfg &n = notches[i];
            // The cutoff is n.bw on either side of zero, so the stopped band is about twice n.bw
            // wide.
            std::vector<float> h = dsp::firdes::high_pass(1.0, samplerate, n.bw, n.tr, dsp::fft::window::WIN_HAMMING, 6.76);
            // Radians per sample: a notch 100 kHz above the centre at 1 MHz turns by 0.1 · 2π,
            // about 0.628, per tap.
            const double omega = (n.freq - frequency) / samplerate * 6.283185307179586;
            const int half = ((int)h.size() - 1) / 2;
            // Lines up the middle taps: 41 taps in a bank of 101 start at 30, and their middle, 30
            // + 20, is the bank's tap 50. Phase is zero there for each notch, so they add up in
            // step.
            const size_t lead = ((size_t)longest - h.size()) / 2;
            for (size_t j = 0; j < h.size(); j++)
            {
                float phi = (float)(((int)j - half) * omega);
                taps[lead + j] += complex_t(h[j] * std::cos(phi), h[j] * std::sin(phi));
            }
        }
        // Each band-stop passes everything else with gain 1: N of them add to N there.
        taps[(longest - 1) / 2].real -= (float)(notches.size() - 1);
        return taps;
    }
} // namespace corvane::ndsp
