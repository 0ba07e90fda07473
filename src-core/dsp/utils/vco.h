#pragma once

#include "dsp/block.h"

#include <atomic>

namespace corvane::ndsp
{
    // Voltage-controlled oscillator: a complex signal of amplitude "amp" whose phase advances
    // by the control value times "k" per sample. The phase runs on across buffers, restarts
    // and setting changes.
    class VCOBlock : public BlockSimple<float, complex_t>
    {
    public:
        std::atomic<float> k{1.0f};
        std::atomic<float> amp{1.0f};
        float phase = 0.0f;

        VCOBlock(std::string id);
        ~VCOBlock() override;

        void init() override;
        uint32_t process(float *input, uint32_t count, complex_t *output) override;

    };

    // The oscillator set by a sample rate and a peak deviation instead of "k": a control value
    // of 1.0 gives a tone of "deviation" hertz at "samplerate" samples per second, k being
    // 2π · deviation / samplerate. k stays 1.0 until one of the two is set.
    class VCOBlockDeviation : public VCOBlock
    {
    private:
        std::atomic<double> samplerate{48000};
        std::atomic<double> deviation{2000};

    public:
        VCOBlockDeviation();
        ~VCOBlockDeviation() override;

    };
} // namespace corvane::ndsp
