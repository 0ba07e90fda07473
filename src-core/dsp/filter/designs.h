#pragma once

// Designed filters: low-pass, high-pass, root-raised-cosine and Gaussian taps computed from
// settings and handed to a FIR or FFT filter block (the base B), which does the filtering.
// Every accepted set_cfg redesigns from all current settings; "taps" itself cannot be set
// from outside, and "buffer_size" goes to the base, which refuses it.

#include "common/dsp/filter/firdes.h"
#include "dsp/block_settings.h"
#include "dsp/filter/fft.h"
#include "dsp/filter/fir.h"
#include "dsp/filter/taps_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::ndsp
{
    // Longest design a block accepts: a transition width typed a thousand times too narrow
    // would otherwise ask for gigabytes of taps on the configuring thread.
    constexpr double MAX_DESIGNED_TAPS = 1 << 20;
    inline void checkDesignLength(double taps)
    {
        if (!(taps <= MAX_DESIGNED_TAPS))
            throw std::invalid_argument("Filter design of " + std::to_string(taps) + " taps is too long (at most " +
                                        std::to_string((int)MAX_DESIGNED_TAPS) + ")");
    }

    // When a block whose every accepted setting redesigns its taps designs: at once for a
    // setting on its own, once after the last member when a whole configuration is applied
    // (Block::begin_settings and end_settings). Only the design after the last member ever
    // counted, and a bank of 500 notches loaded one design per member took minutes.
    class DesignPacing
    {
    public:
        void begin()
        {
            gathering = true;
            pending = false;
        }
        // Whether to design now; if not, the design is noted for end().
        bool now()
        {
            pending = pending || gathering;
            return !gathering;
        }
        // Whether the design noted meanwhile is to be made now.
        bool end(bool abandoned)
        {
            const bool due = pending && !abandoned;
            gathering = pending = false;
            return due;
        }

    private:
        bool gathering = false, pending = false;
    };

    // Shared behaviour of the design templates: D declares its settings in the table and
    // supplies the design. A change of one redesigns (see DesignPacing); a failing design
    // leaves the base's taps as they were. Any other key but "buffer_size" also redesigns.
    template <typename B, typename D>
    class DesignedFilter : public B
    {
    public:
        explicit DesignedFilter(std::string name) : B(name) {}

        int set_cfg(std::string key, nlohmann::json value) override
        {
            if (key == "buffer_size" || is_design_setting(key))
                return Block::set_cfg(key, value);
            return redesign();
        }
        using Block::set_cfg;

    protected:
        void begin_settings() override { pacing.begin(); }
        int end_settings(bool abandoned) override
        {
            if (pacing.end(abandoned))
                design_now();
            return 0;
        }

        // The design settings, listed in this order after the base's own (unlisted) ones.
        void declare(std::vector<BlockSetting> settings)
        {
            for (auto &s : settings)
            {
                design_keys.push_back(s.key);
                s.then([this] { redesign(); });
                this->setting_table.push_back(std::move(s));
            }
        }

        // A design setting stored as a double: numbers only.
        static BlockSetting number(std::string key, std::string name, double &member)
        {
            return boundSetting(std::move(key), "float", member, readDoubleSetting).named(std::move(name));
        }
        static BlockSetting count(std::string key, std::string name, int &member)
        {
            return boundSetting(std::move(key), "int", member, readIntSetting).named(std::move(name));
        }

    private:
        std::vector<std::string> design_keys;
        DesignPacing pacing;

        bool is_design_setting(const std::string &key) const
        {
            return std::find(design_keys.begin(), design_keys.end(), key) != design_keys.end();
        }
        int redesign()
        {
            if (pacing.now())
                design_now();
            return 0;
        }
        // The taps go to the base as they are: their JSON form took some twenty times their
        // size, and a teardown of it that failed for want of memory ended the program.
        void design_now() { this->replace_taps(static_cast<D *>(this)->design()); }
    };

    enum class PassBand
    {
        Low,  // taps summing to gain
        High, // gain at half the sample rate
    };

    // Low-pass or high-pass (Hamming window): the same settings, only the design differs.
    template <typename B, PassBand P>
    class EdgeFilterBlock : public DesignedFilter<B, EdgeFilterBlock<B, P>>
    {
        using Base = DesignedFilter<B, EdgeFilterBlock<B, P>>;

    public:
        double gain = 1.0;
        double samplerate = 6e6;
        double cutoff = 2e6;
        double transition_width = 100e3;

        EdgeFilterBlock() : Base(P == PassBand::Low ? "lpf" : "hpf")
        {
            this->declare({
                Base::number("gain", "Gain", gain),
                Base::number("samplerate", "Samplerate", samplerate),
                Base::number("cutoff", "Cutoff", cutoff),
                Base::number("transition_width", "Transition Width", transition_width),
            });
        }

        std::vector<float> design()
        {
            checkDesignLength(53.0 * samplerate / (22.0 * transition_width));
            if constexpr (P == PassBand::Low)
                return dsp::firdes::low_pass(gain, samplerate, cutoff, transition_width, dsp::fft::window::WIN_HAMMING, 6.76);
            else
                return dsp::firdes::high_pass(gain, samplerate, cutoff, transition_width, dsp::fft::window::WIN_HAMMING, 6.76);
        }
    };

    template <typename B>
    using LPF_Block = EdgeFilterBlock<B, PassBand::Low>;
    template <typename B>
    using HPF_Block = EdgeFilterBlock<B, PassBand::High>;

    // Root-raised-cosine pulse, odd tap count (an even ntaps gains one), taps summing to gain.
    template <typename B>
    class RRC_Block : public DesignedFilter<B, RRC_Block<B>>
    {
        using Base = DesignedFilter<B, RRC_Block<B>>;

    public:
        double gain = 1.0;
        double samplerate = 6e6;
        double symbolrate = 2e6;
        double alpha = 0.35;
        int ntaps = 31;

        RRC_Block() : Base("rrc")
        {
            this->declare({
                Base::number("gain", "Gain", gain),
                Base::number("samplerate", "Samplerate", samplerate),
                Base::number("symbolrate", "Symbolrate", symbolrate),
                Base::number("alpha", "Alpha", alpha),
                Base::count("ntaps", "NTaps", ntaps),
            });
        }

        std::vector<float> design()
        {
            checkDesignLength(ntaps);
            return dsp::firdes::root_raised_cosine(gain, samplerate, symbolrate, alpha, ntaps);
        }
    };

    // Gaussian pulse; "symbolrate" is the design's samples per symbol, "alpha" its
    // bandwidth-time product.
    template <typename B>
    class Gaussian_Block : public DesignedFilter<B, Gaussian_Block<B>>
    {
        using Base = DesignedFilter<B, Gaussian_Block<B>>;

    public:
        double gain = 1.0;
        double symbolrate = 4800;
        double alpha = 0.5;
        int ntaps = 30;

        Gaussian_Block() : Base("gaussian")
        {
            this->declare({
                Base::number("gain", "Gain", gain),
                Base::number("symbolrate", "Symbolrate", symbolrate),
                Base::number("alpha", "Alpha", alpha),
                Base::count("ntaps", "NTaps", ntaps),
            });
        }

        std::vector<float> design()
        {
            checkDesignLength(ntaps);
            return dsp::firdes::gaussian(gain, symbolrate, alpha, ntaps);
        }
    };
} // namespace corvane::ndsp
