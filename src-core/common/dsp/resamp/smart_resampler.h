#pragma once

#include "common/dsp/block.h"
#include "common/dsp/complex.h"
#include "common/dsp/resamp/power_decim.h"
#include "common/dsp/resamp/rational_resampler.h"

#include <memory>

namespace dsp
{
    // Converts a stream from one rate to another given as interpolation / decimation (often
    // the output and input rates in Hz). A large decimation runs a power-of-two decimator
    // first and a rational resampler for what remains, whose polyphase filter then runs at
    // the reduced rate; an interpolation runs the rational resampler alone; equal rates pass.
    template <typename T>
    class SmartResamplerBlock : public Block<T, T>
    {
    public:
        // Throws corvane_exception_t "Rational resampler ratio must be non-zero!" when exactly
        // one of the two is 0.
        SmartResamplerBlock(std::shared_ptr<stream<T>> input, unsigned int interpolation, unsigned int decimation);

        // Converts count samples; out must hold every output (at most count for a
        // decimation) and may be in for a decimation.
        int process(const T *in, int count, T *out);
        void work() override;

        bool usesDecimator() const { return use_decimator; }
        bool usesResampler() const { return use_resampler; }
        const PowerDecimatorBlock<T> *decimatorStage() const { return decimator.get(); }
        const RationalResamplerBlock<T> *resamplerStage() const { return resampler.get(); }

    private:
        int interpolation;
        int decimation;
        bool use_decimator = false;
        bool use_resampler = false;
        std::unique_ptr<PowerDecimatorBlock<T>> decimator;
        std::unique_ptr<RationalResamplerBlock<T>> resampler;
    };

    extern template class SmartResamplerBlock<complex_t>;
    extern template class SmartResamplerBlock<float>;
} // namespace dsp
