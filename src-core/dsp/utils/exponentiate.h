#pragma once

#include "dsp/block.h"

#include <atomic>

namespace corvane::ndsp
{
    // Raises every complex sample to the power "expo" by repeated products (((x·x)·x)·…);
    // exponents below 2 give the square. A change applies from the next buffer on.
    class ExponentiateBlock : public BlockSimple<complex_t, complex_t>
    {
    public:
        // Each unit of exponent costs one pass over the buffer.
        static constexpr int max_expo = 1024;

    private:
        // Raised last by set_cfg and cleared before expo is read, so a change landing
        // meanwhile is taken up at the following buffer.
        std::atomic<uint32_t> expo{2};
        std::atomic<bool> needs_reinit{false};
        uint32_t current_expo = 2;

    public:
        ExponentiateBlock();
        ~ExponentiateBlock() override;

        void init() override;
        uint32_t process(complex_t *input, uint32_t count, complex_t *output) override;

    };
} // namespace corvane::ndsp
