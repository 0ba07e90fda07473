#pragma once

#include "dsp/conv/no_settings.h"

#include <atomic>

namespace corvane::ndsp
{
    // An integer conversion's one setting, "scale" (1 by default), read afresh for every
    // buffer; an atomic so the configuring thread may change it while samples flow.
    template <typename IN, typename OUT>
    class ScaledConversion : public BlockSimple<IN, OUT>
    {
    public:
        std::atomic<float> scale{1.0f};

        using BlockSimple<IN, OUT>::BlockSimple;

        nlohmann::ordered_json get_cfg_list() override
        {
            nlohmann::ordered_json list;
            add_param_simple(list, "scale", "float");
            return list;
        }
        nlohmann::json get_cfg(std::string key) override
        {
            if (key == "scale")
                return (double)scale.load();
            throw TESSARY_ERROR(key);
        }
        int set_cfg(std::string key, nlohmann::json value) override
        {
            if (key != "scale")
                throw TESSARY_ERROR(key);
            scale = value.get<float>();
            return 0;
        }
        using Block::get_cfg;
        using Block::set_cfg;
    };
} // namespace corvane::ndsp
