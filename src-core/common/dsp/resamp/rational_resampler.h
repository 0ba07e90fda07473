#pragma once

#include "common/dsp/block.h"
#include "common/dsp/complex.h"
#include "common/dsp/resamp/polyphase_resampler.h"

#include <memory>
#include <vector>

namespace dsp
{
    // Changes the sample rate by interpolation / decimation (reduced by their greatest common
    // divisor) with a polyphase filter: each output is one dot product of a branch with the
    // input history, so no zero-stuffed stream is ever formed. Without taps a windowed-sinc
    // prototype is designed for the ratio. Over a long stream exactly L outputs come out per M
    // inputs, whatever the buffer sizes.
    //
    // The maths is PolyphaseResampler's, run zero-primed: the history starts as zeros, so the
    // first input already gives outputs.
    //
    // Caller taps are applied last to first (the bank numbers its branches backwards and the
    // window runs oldest sample first); designed prototypes are symmetric.
    template <typename T>
    class RationalResamplerBlock : public Block<T, T>
    {
    public:
        // Largest reduced interpolation a prototype is designed for.
        static constexpr unsigned int MAX_DESIGNED_INTERPOLATION = 65536;

        // Throws corvane_exception_t "Rational resampler ratio must be non-zero!" when either
        // factor is 0, and when a prototype would have to be designed for a reduced
        // interpolation above MAX_DESIGNED_INTERPOLATION. `input` may be null for a resampler
        // driven through process().
        RationalResamplerBlock(std::shared_ptr<stream<T>> input, unsigned int interpolation, unsigned int decimation,
                               std::vector<float> taps = {});

        void set_ratio(unsigned int interpolation, unsigned int decimation, std::vector<float> taps = {});

        // Resamples count samples into out, which must hold ⌈(count + 1) · L / M⌉ samples.
        // out may be in when that is no more than count (a decimation). Any count is
        // accepted: calls longer than the history are worked through in pieces.
        int process(const T *in, int count, T *out);
        void work() override;

        int getInterpolation() const { return kernel.interpolation(); }
        int getDecimation() const { return kernel.decimation(); }
        int getPhase() const { return kernel.phase(); }
        // Where the next window starts, counted from the next call's first input.
        int getOffset() const { return kernel.branch_length() - 1 - (int)kernel.held() + (int)kernel.pending_skip(); }
        const PolyphaseBank &getBank() const { return kernel.bank(); }

        // Most outputs one call of `count` inputs can give.
        long long max_outputs(int count) const { return kernel.max_outputs(count); }

    private:
        PolyphaseResampler<T> kernel;
    };

    extern template class RationalResamplerBlock<complex_t>;
    extern template class RationalResamplerBlock<float>;
} // namespace dsp
