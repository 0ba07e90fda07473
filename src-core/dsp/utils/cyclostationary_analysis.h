#pragma once

#include "dsp/block.h"

namespace corvane::ndsp
{
    // The instantaneous power |x|² of every complex sample, the zero-lag term of the stream's
    // autocorrelation, as a real stream.
    class CyclostationaryAnalysis : public BlockSimple<complex_t, float>
    {
    public:
        CyclostationaryAnalysis();
        ~CyclostationaryAnalysis() override;

        void init() override;
        uint32_t process(complex_t *input, uint32_t count, float *output) override;

    };
} // namespace corvane::ndsp
