#include "dsp/pll/pll_carrier_tracking.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace corvane::ndsp
{
    PLLCarrierTrackingBlock::PLLCarrierTrackingBlock()
        : BlockSimple<complex_t, complex_t>("pll_carrier_tracking_cc", {{"in", COMPLEX, nullptr, nullptr}}, {{"out", COMPLEX, nullptr, nullptr}})
    {
        apply_settings();
    }

    PLLCarrierTrackingBlock::~PLLCarrierTrackingBlock() = default;

    nlohmann::ordered_json PLLCarrierTrackingBlock::get_cfg_list()
    {
        nlohmann::ordered_json p;
        add_param_simple(p, "loop_bw", "float");
        add_param_simple(p, "freq_max", "float");
        add_param_simple(p, "freq_min", "float");
        return p;
    }

    nlohmann::json PLLCarrierTrackingBlock::get_cfg(std::string key)
    {
        if (key == "loop_bw")
            return (double)loop_bw.load();
        if (key == "freq_max")
            return (double)freq_max.load();
        if (key == "freq_min")
            return (double)freq_min.load();
        throw TESSARY_ERROR(key);
    }

    int PLLCarrierTrackingBlock::set_cfg(std::string key, nlohmann::json value)
    {
        if (key == "loop_bw")
        {
            float bw = value.get<float>();
            if (!(bw >= 0) || !std::isfinite(bw))
                throw TESSARY_ERROR("PLL loop bandwidth must be 0 or more, got " + jsonText(value));
            loop_bw = bw;
        }
        else if (key == "freq_max")
            freq_max = value.get<float>();
        else if (key == "freq_min")
            freq_min = value.get<float>();
        else
            throw TESSARY_ERROR(key);

        // A running loop belongs to its thread: it takes the settings before its next buffer.
        if (is_running)
            needs_reinit = true;
        else
            apply_settings();
        return 0;
    }

    void PLLCarrierTrackingBlock::apply_settings()
    {
        needs_reinit = false;
        loop.set_bandwidth(loop_bw);
        loop.upper_freq = freq_max;
        loop.lower_freq = freq_min;
    }

    void PLLCarrierTrackingBlock::init() { apply_settings(); }

    uint32_t PLLCarrierTrackingBlock::process(complex_t *input, uint32_t count, complex_t *output)
    {
        if (needs_reinit.load(std::memory_order_acquire))
            apply_settings();
        loop.process(input, (int)count, output);
        return count;
    }
} // namespace corvane::ndsp
