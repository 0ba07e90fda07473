#pragma once

#include "common/dsp/convert/dc_remover.h"
#include "dsp/block.h"

namespace corvane::ndsp
{
    // Removes the DC offset of a stream (of I and Q apart) with a slow running average of
    // 10000 samples' time constant. The average restarts from zero at every start.
    template <typename T>
    class CorrectIQBlock : public BlockSimple<T, T>
    {
    private:
        dsp::DCRemover<T> remover{0.0001f};

    public:
        CorrectIQBlock();
        ~CorrectIQBlock() override;

        void init() override;
        uint32_t process(T *input, uint32_t count, T *output) override;

    };

    extern template class CorrectIQBlock<complex_t>;
    extern template class CorrectIQBlock<float>;
} // namespace corvane::ndsp
