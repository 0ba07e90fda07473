#pragma once

#include "common/dsp/agc/gain_loop.h"
#include "dsp/block.h"

#include <mutex>

namespace corvane::ndsp
{
    // Removes a running bias from a real stream and levels its mean absolute value to
    // "target"; "bias" and "gain" are the smoothing rates of the two estimates.
    class AGCBiasBlock : public BlockSimple<float, float>
    {
    public:
        float target = 5.0f;
        float bias_rate = 0.01f;
        float gain_rate = 0.001f;

        AGCBiasBlock();

        void init() override;
        uint32_t process(float *input, uint32_t n, float *output) override;

        float bias_estimate();
        float level_estimate();

    private:
        std::mutex loop_mtx;
        dsp::BiasLevelLoop loop;
    };
} // namespace corvane::ndsp
