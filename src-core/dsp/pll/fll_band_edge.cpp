#include "dsp/pll/fll_band_edge.h"

#include <nlohmann/json.hpp>


namespace corvane::ndsp
{
    FLLBandEdgeBlock::FLLBandEdgeBlock()
        : BlockSimple<complex_t, complex_t>("fll_band_edge_cc", {{"in", COMPLEX, nullptr, nullptr}}, {{"out", COMPLEX, nullptr, nullptr}})
    {
    }

    FLLBandEdgeBlock::~FLLBandEdgeBlock() = default;

    nlohmann::ordered_json FLLBandEdgeBlock::get_cfg_list()
    {
        nlohmann::ordered_json p;
        add_param_simple(p, "samps_per_sym", "float");
        add_param_simple(p, "rolloff", "float");
        add_param_simple(p, "filter_size", "int");
        add_param_simple(p, "loop_bw", "float");
        add_param_simple(p, "freq", "stat");
        return p;
    }

    nlohmann::json FLLBandEdgeBlock::get_cfg(std::string key)
    {
        if (key == "freq")
            return (double)published_freq.load();
        std::lock_guard<std::mutex> lock(settings_mtx);
        if (key == "samps_per_sym")
            return settings.samps_per_sym;
        if (key == "rolloff")
            return (double)settings.rolloff;
        if (key == "filter_size")
            return (int32_t)settings.filter_size;
        if (key == "loop_bw")
            return (double)settings.loop_bw;
        throw TESSARY_ERROR(key);
    }

    int FLLBandEdgeBlock::set_cfg(std::string key, nlohmann::json value)
    {
        if (key == "freq")
            return 0;
        std::lock_guard<std::mutex> lock(settings_mtx);
        Settings s = settings;
        if (key == "samps_per_sym")
            s.samps_per_sym = value.get<double>();
        else if (key == "rolloff")
            s.rolloff = value.get<float>();
        else if (key == "filter_size")
            s.filter_size = readIntSetting(value);
        else if (key == "loop_bw")
            s.loop_bw = value.get<float>();
        else
            throw TESSARY_ERROR(key);

        // Checked here, where the caller sees it, rather than when the block's thread rebuilds.
        dsp::BandEdgeFLL::check(s.samps_per_sym, s.rolloff, s.filter_size, s.loop_bw);
        settings = s;
        needs_reinit = true;
        return 0;
    }

    void FLLBandEdgeBlock::init()
    {
        needs_reinit = false;
        Settings s;
        {
            std::lock_guard<std::mutex> lock(settings_mtx);
            s = settings;
        }
        fll.design(s.samps_per_sym, s.rolloff, s.filter_size, s.loop_bw);
        published_freq = fll.freq;
    }

    uint32_t FLLBandEdgeBlock::process(complex_t *input, uint32_t count, complex_t *output)
    {
        if (needs_reinit.load(std::memory_order_acquire))
            init();
        fll.process(input, (int)count, output);
        published_freq.store(fll.freq, std::memory_order_relaxed);
        return count;
    }
} // namespace corvane::ndsp
