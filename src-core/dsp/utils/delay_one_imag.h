#pragma once

#include "common/dsp/demod/building_blocks.h"
#include "dsp/block.h"

namespace corvane::ndsp
{
    // Delays the imaginary part of a complex stream by one sample, continuously across buffers
    // and restarts, lining up the two arms of an offset-QPSK signal.
    class DelayOneImagBlock : public BlockSimple<complex_t, complex_t>
    {
    private:
        dsp::DelayOneImag delay;

    public:
        DelayOneImagBlock();
        ~DelayOneImagBlock() override;

        void init() override;
        uint32_t process(complex_t *input, uint32_t count, complex_t *output) override;

    };
} // namespace corvane::ndsp
