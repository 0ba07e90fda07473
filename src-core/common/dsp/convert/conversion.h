#pragma once

#include "common/dsp/block.h"
#include "common/dsp/complex.h"
#include "common/dsp/convert/dc_remover.h"

#include <memory>

namespace dsp
{
    // Magnitude of every complex sample.
    class ComplexToMagBlock : public Block<complex_t, float>
    {
    public:
        explicit ComplexToMagBlock(std::shared_ptr<stream<complex_t>> input);
        void process(const complex_t *in, int n, float *out);
        void work() override;
    };

    // Every real sample as a complex one with a zero imaginary part.
    class RealToComplexBlock : public Block<float, complex_t>
    {
    public:
        explicit RealToComplexBlock(std::shared_ptr<stream<float>> input);
        void process(const float *in, int n, complex_t *out);
        void work() override;
    };

    // Removes the DC component (DCRemover) from a stream.
    template <typename T>
    class CorrectIQBlock : public Block<T, T>
    {
    public:
        CorrectIQBlock(std::shared_ptr<stream<T>> input, float rate);
        void process(const T *in, int n, T *out);
        void work() override;
        T getEstimate() const { return remover.estimate(); }

    private:
        DCRemover<T> remover;
    };

    extern template class CorrectIQBlock<complex_t>;
    extern template class CorrectIQBlock<float>;
} // namespace dsp
