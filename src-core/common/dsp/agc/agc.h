#pragma once

#include "common/dsp/block.h"
#include "common/dsp/complex.h"
#include "common/dsp/agc/gain_loop.h"

#include <memory>

namespace dsp
{
    // Levels a stream towards a reference magnitude. The gain follows
    // gain ← gain + rate · (reference − |gain · x|), applied in closed form once per chunk of
    // 16 samples with the chunk's mean magnitude, so each sample costs one multiplication.
    // max_gain ≤ 0 leaves the gain unbounded; a gain that stops being finite restarts at 1.
    template <typename T>
    class AGCBlock : public Block<T, T>
    {
    public:
        AGCBlock(std::shared_ptr<stream<T>> input, float rate, float reference, float gain, float max_gain);

        // Levels n samples (out may be in); for owners that drive the block themselves.
        void process(const T *in, int n, T *out);
        void work() override;

        float getGain() const { return gain; }

    private:
        static constexpr int CHUNK = 16;
        float rate;
        float reference;
        float gain;
        float max_gain;
    };

    // Removes a running DC bias and scales the mean absolute deviation around it to `target`
    // (which must be positive). Zero samples pass as zeros and leave the averages alone. Only
    // real streams are levelled; the complex instance passes its input through.
    template <typename T>
    class AGC2Block : public Block<T, T>
    {
    public:
        AGC2Block(std::shared_ptr<stream<T>> input, float target, float bias_rate, float gain_rate);

        void process(const T *in, int n, T *out);
        void work() override;

    private:
        BiasLevelLoop loop;
    };

    extern template class AGCBlock<complex_t>;
    extern template class AGCBlock<float>;
    extern template class AGC2Block<complex_t>;
    extern template class AGC2Block<float>;
} // namespace dsp
