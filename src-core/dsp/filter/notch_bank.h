#pragma once

#include "dsp/filter/designs.h"
#include "dsp/filter/fft.h"

#include <string>
#include <vector>

namespace corvane::ndsp
{
    // Removes narrow bands from a complex stream: each notch is a Hamming high-pass of cut-off
    // "notch_<i>_bw" (the half-width) and transition "notch_<i>_tr", moved to the notch's
    // offset from the stream's centre "frequency"; the moved filters are centred on each
    // other, added, and the sum corrected at its centre tap into one band-stop filter, run by
    // the FFT filter. Setting a field of notch i beyond the count (up to 500) grows the bank.
    // Every accepted setting redesigns the bank, once for a whole configuration applied at
    // once (see DesignPacing).
    class NotchBankBlock : public FFTFilterBlock<complex_t, complex_t>
    {
    public:
        struct NotchCfg
        {
            double freq = 101e6;
            double bw = 5000;
            double tr = 2000;
        };

        static constexpr int MAX_NOTCHES = 500;
        // The most taps a design computes over all its notches together: each costs a sine,
        // a cosine and the high-pass's own work. Every bank whose filter fits a flowgraph's
        // blocks (16,384 taps at the most) designs within this with all 500 notches, in about
        // a second.
        static constexpr double MAX_DESIGN_TAPS = 1 << 23;

        double frequency = 100e6;
        double samplerate = 6e6;
        int notch_cnt = 1;
        std::vector<NotchCfg> notches{NotchCfg()};

        NotchBankBlock();

        nlohmann::ordered_json get_cfg_list() override;
        nlohmann::json get_cfg(std::string key) override;
        // 1 when the number of notches was set or grew (the list changed), else 0.
        int set_cfg(std::string key, nlohmann::json value) override;
        using Block::get_cfg;
        using Block::set_cfg;

        // The bank's taps for the current settings. Throws, designing nothing, when a notch
        // would have more taps than a filter design may, or all of them more than
        // MAX_DESIGN_TAPS.
        std::vector<complex_t> design() const;

    protected:
        void begin_settings() override { pacing.begin(); }
        int end_settings(bool abandoned) override;

    private:
        DesignPacing pacing;

        // Notch number (from 1) and field of a notch key, 0 when the key is none.
        static int parseNotchKey(const std::string &key, std::string &field);
    };
} // namespace corvane::ndsp
