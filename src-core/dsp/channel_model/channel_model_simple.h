#pragma once

#include "common/platform/random.h"
#include "dsp/block.h"

#include <atomic>

namespace corvane::ndsp
{
    // A simple radio channel: shifts the spectrum up by freq_shift Hz (gliding to a new shift
    // with the one-pole factor alpha per sample), scales the signal so that a unit-power
    // input arrives at signal_level and adds complex white Gaussian noise of noise_level
    // (both dBm, same reference), so the output SNR of a unit-power input is
    // signal_level - noise_level. Settings may change while the block runs.
    class ChannelModelSimpleBlock : public BlockSimple<complex_t, complex_t>
    {
    private:
        std::atomic<double> samplerate{1e6};
        std::atomic<double> noise_level{-150};
        std::atomic<double> signal_level{-120};
        std::atomic<double> freq_shift{0};
        std::atomic<float> alpha{0.1f};

        float phase = 0;
        float phase_delta = 0;
        dsp::Random noise_rng{0, 0, 2};

    public:
        ChannelModelSimpleBlock();
        ~ChannelModelSimpleBlock() override;

        uint32_t process(complex_t *in, uint32_t count, complex_t *out) override;
    };
} // namespace corvane::ndsp
