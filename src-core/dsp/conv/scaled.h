#pragma once

#include "dsp/block.h"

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

        ScaledConversion(std::string id, std::vector<BlockIO> in, std::vector<BlockIO> out)
            : BlockSimple<IN, OUT>(std::move(id), std::move(in), std::move(out))
        {
            this->setting_table = {atomicFloatSetting("scale", scale)};
        }
    };
} // namespace corvane::ndsp
