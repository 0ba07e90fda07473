#pragma once

#include "dsp/block.h"

#include <atomic>
#include <vector>

namespace corvane::ndsp
{
    // Frequency discriminator: each output sample is the phase step from the previous input
    // sample, in radians, divided by "gain". The last sample of a buffer is the reference for
    // the first of the next one, also across a stop and a restart.
    class QuadratureDemodBlock : public BlockSimple<complex_t, float>
    {
    public:
        std::atomic<float> inv_gain{1.0f}; // stored as the reciprocal, the per-sample multiplier

    private:
        complex_t last_sample = complex_t(1.0f, 0.0f);
        std::vector<complex_t> history; // last_sample, then the current buffer
        std::vector<complex_t> products;

    public:
        QuadratureDemodBlock();
        ~QuadratureDemodBlock() override;

        void init() override;
        uint32_t process(complex_t *input, uint32_t count, float *output) override;

    };
} // namespace corvane::ndsp
