#pragma once

#include "common/dsp/resamp/polyphase_resampler.h"
#include "dsp/block.h"

#include <string>
#include <vector>

namespace corvane::ndsp
{
    // Changes the rate by interpolation / decimation, entered as numbers that may be two
    // sample rates (interpolation = output rate, decimation = input rate): they are truncated
    // and reduced when the block starts. Without "taps" the anti-aliasing filter is designed.
    // Settings take effect at the next start. The resampling is the shared
    // dsp::PolyphaseResampler.
    template <typename T>
    class RationalResamplerBlock : public BlockSimple<T, T>
    {
    public:
        float interpolation = 1;
        float decimation = 2;
        std::vector<float> taps;

        // A buffer that would grow the history beyond this many samples is dropped (logged).
        static constexpr size_t HISTORY_CEILING = 1 << 26;

        RationalResamplerBlock();

        // Throws std::invalid_argument for factors below 1 after truncation, or taps too
        // short for one step (see the kernel); start() then fails with that message.
        void init() override;
        uint32_t process(T *input, uint32_t n, T *output) override;

        const dsp::PolyphaseResampler<T> &resampler() const { return kernel; }

    private:
        dsp::PolyphaseResampler<T> kernel;
    };

    extern template class RationalResamplerBlock<complex_t>;
    extern template class RationalResamplerBlock<float>;
} // namespace corvane::ndsp
