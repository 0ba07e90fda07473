#pragma once

// Designed filters: low-pass, high-pass, root-raised-cosine and Gaussian taps computed from
// settings and handed to a FIR or FFT filter block (the base B), which does the filtering.
// Every accepted set_cfg redesigns from all current settings; "taps" itself cannot be set
// from outside, and "buffer_size" goes to the base, which refuses it.

#include "common/dsp/filter/firdes.h"
#include "dsp/filter/fft.h"
#include "dsp/filter/fir.h"
#include "dsp/filter/taps_json.h"

#include <nlohmann/json.hpp>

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

    // Shared behaviour of the design templates: D supplies the settings (get/set one key,
    // list) and the design.
    template <typename B, typename D>
    class DesignedFilter : public B
    {
    public:
        explicit DesignedFilter(std::string name) : B(name) {}

        nlohmann::json get_cfg(std::string key) override
        {
            nlohmann::json v;
            if (static_cast<D *>(this)->read_setting(key, v))
                return v;
            return B::get_cfg(key);
        }

        int set_cfg(std::string key, nlohmann::json value) override
        {
            static_cast<D *>(this)->write_setting(key, value);
            if (key == "buffer_size")
                return B::set_cfg(key, value);
            // A failing design leaves the base's taps as they were.
            std::vector<float> designed = static_cast<D *>(this)->design();
            return B::set_cfg("taps", tapsToJson(designed));
        }
        using Block::get_cfg;
        using Block::set_cfg;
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
    public:
        double gain = 1.0;
        double samplerate = 6e6;
        double cutoff = 2e6;
        double transition_width = 100e3;

        EdgeFilterBlock() : DesignedFilter<B, EdgeFilterBlock<B, P>>(P == PassBand::Low ? "lpf" : "hpf") {}

        nlohmann::ordered_json get_cfg_list() override
        {
            nlohmann::ordered_json list;
            add_param_simple(list, "gain", "float", "Gain");
            add_param_simple(list, "samplerate", "float", "Samplerate");
            add_param_simple(list, "cutoff", "float", "Cutoff");
            add_param_simple(list, "transition_width", "float", "Transition Width");
            return list;
        }
        bool read_setting(const std::string &key, nlohmann::json &v)
        {
            for (auto &[k, field] : fields())
                if (key == k)
                    return (v = *field, true);
            return false;
        }
        void write_setting(const std::string &key, const nlohmann::json &v)
        {
            for (auto &[k, field] : fields())
                if (key == k)
                    *field = readDoubleSetting(v);
        }
        std::vector<float> design()
        {
            checkDesignLength(53.0 * samplerate / (22.0 * transition_width));
            if constexpr (P == PassBand::Low)
                return dsp::firdes::low_pass(gain, samplerate, cutoff, transition_width, dsp::fft::window::WIN_HAMMING, 6.76);
            else
                return dsp::firdes::high_pass(gain, samplerate, cutoff, transition_width, dsp::fft::window::WIN_HAMMING, 6.76);
        }

    private:
        std::vector<std::pair<std::string, double *>> fields()
        {
            return {{"gain", &gain}, {"samplerate", &samplerate}, {"cutoff", &cutoff}, {"transition_width", &transition_width}};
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
    public:
        double gain = 1.0;
        double samplerate = 6e6;
        double symbolrate = 2e6;
        double alpha = 0.35;
        int ntaps = 31;

        RRC_Block() : DesignedFilter<B, RRC_Block<B>>("rrc") {}

        nlohmann::ordered_json get_cfg_list() override
        {
            nlohmann::ordered_json list;
            add_param_simple(list, "gain", "float", "Gain");
            add_param_simple(list, "samplerate", "float", "Samplerate");
            add_param_simple(list, "symbolrate", "float", "Symbolrate");
            add_param_simple(list, "alpha", "float", "Alpha");
            add_param_simple(list, "ntaps", "int", "NTaps");
            return list;
        }
        bool read_setting(const std::string &key, nlohmann::json &v)
        {
            if (key == "ntaps")
                return (v = ntaps, true);
            for (auto &[k, field] : fields())
                if (key == k)
                    return (v = *field, true);
            return false;
        }
        void write_setting(const std::string &key, const nlohmann::json &v)
        {
            if (key == "ntaps")
                ntaps = readIntSetting(v);
            for (auto &[k, field] : fields())
                if (key == k)
                    *field = readDoubleSetting(v);
        }
        std::vector<float> design()
        {
            checkDesignLength(ntaps);
            return dsp::firdes::root_raised_cosine(gain, samplerate, symbolrate, alpha, ntaps);
        }

    private:
        std::vector<std::pair<std::string, double *>> fields()
        {
            return {{"gain", &gain}, {"samplerate", &samplerate}, {"symbolrate", &symbolrate}, {"alpha", &alpha}};
        }
    };

    // Gaussian pulse; "symbolrate" is the design's samples per symbol, "alpha" its
    // bandwidth-time product.
    template <typename B>
    class Gaussian_Block : public DesignedFilter<B, Gaussian_Block<B>>
    {
    public:
        double gain = 1.0;
        double symbolrate = 4800;
        double alpha = 0.5;
        int ntaps = 30;

        Gaussian_Block() : DesignedFilter<B, Gaussian_Block<B>>("gaussian") {}

        nlohmann::ordered_json get_cfg_list() override
        {
            nlohmann::ordered_json list;
            add_param_simple(list, "gain", "float", "Gain");
            add_param_simple(list, "symbolrate", "float", "Symbolrate");
            add_param_simple(list, "alpha", "float", "Alpha");
            add_param_simple(list, "ntaps", "int", "NTaps");
            return list;
        }
        bool read_setting(const std::string &key, nlohmann::json &v)
        {
            if (key == "ntaps")
                return (v = ntaps, true);
            for (auto &[k, field] : fields())
                if (key == k)
                    return (v = *field, true);
            return false;
        }
        void write_setting(const std::string &key, const nlohmann::json &v)
        {
            if (key == "ntaps")
                ntaps = readIntSetting(v);
            for (auto &[k, field] : fields())
                if (key == k)
                    *field = readDoubleSetting(v);
        }
        std::vector<float> design()
        {
            checkDesignLength(ntaps);
            return dsp::firdes::gaussian(gain, symbolrate, alpha, ntaps);
        }

    private:
        std::vector<std::pair<std::string, double *>> fields() { return {{"gain", &gain}, {"symbolrate", &symbolrate}, {"alpha", &alpha}}; }
    };
} // namespace corvane::ndsp
