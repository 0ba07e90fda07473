#pragma once

#include "dsp/block.h"

#include <atomic>

namespace corvane::ndsp
{
    // Light clock recoveries without a filter bank: a fractional symbol clock stepped once per
    // input sample, each output interpolated linearly between two input samples. Settings
    // apply from the next sample; nothing but a new block resets the clock.

    // Complex input: strobes every half symbol, alternately mid-symbol and on-time; on-time
    // samples go out, and the Gardner error shortens or lengthens the next wait.
    class SimpleGardnerRecoveryBlock : public BlockSimple<complex_t, complex_t>
    {
    public:
        std::atomic<float> sps{4.0f};
        std::atomic<float> alpha{0.02f};
        complex_t last_sample{0, 0};
        complex_t prev_symbol{0, 0};
        complex_t mid_symbol{0, 0};
        bool next_is_mid = true;
        float countdown = 0;

        SimpleGardnerRecoveryBlock();
        void init() override {}
        uint32_t process(complex_t *input, uint32_t count, complex_t *output) override;

        bool clock_recovery(complex_t x, complex_t &out, float sps_now, float alpha_now);
    };

    // Real input: counts samples since the last symbol, emits one each time the count reaches
    // the period, and pulls the count so zero crossings fall half a symbol after a symbol.
    class SimpleZeroCrossingRecoveryBlock : public BlockSimple<float, float>
    {
    public:
        float last_sample = 0;
        float symbol_clock = 0;
        std::atomic<float> sps{5.0f};
        std::atomic<float> alpha{0.1f};

        SimpleZeroCrossingRecoveryBlock();
        void init() override {}
        uint32_t process(float *input, uint32_t count, float *output) override;

        bool clock_recovery(float x, float &out, float sps_now, float alpha_now);
    };
} // namespace corvane::ndsp
