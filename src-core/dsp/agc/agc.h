#pragma once

#include "common/dsp/agc/gain_loop.h"
#include "dsp/block.h"

#include <mutex>

namespace corvane::ndsp
{
    // Settings shared by the two gain-control blocks; the running loop restarts from them on
    // every start and every change of setting.
    template <typename T>
    class AGCBlockBase : public BlockSimple<T, T>
    {
    public:
        float rate = 1e-4f;
        float reference = 1.0f;
        float gain = 1.0f;
        float max_gain = 65536.0f;

        explicit AGCBlockBase(std::string id);

        void init() override;

        // The adapting gain (for displays and tests).
        float current_gain();

    protected:
        // A change of setting resets the loop between two buffers, never inside one.
        std::mutex loop_mtx;
        dsp::GainLoop loop;
    };

    // Gain control driving |output| towards the reference, one sample at a time.
    template <typename T>
    class AGCBlock : public AGCBlockBase<T>
    {
    public:
        AGCBlock();
        uint32_t process(T *input, uint32_t n, T *output) override;
    };

    extern template class AGCBlockBase<complex_t>;
    extern template class AGCBlockBase<float>;
    extern template class AGCBlock<complex_t>;
    extern template class AGCBlock<float>;
} // namespace corvane::ndsp
