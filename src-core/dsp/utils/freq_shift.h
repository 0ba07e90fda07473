#pragma once

#include "dsp/block.h"

#include <atomic>

namespace corvane::ndsp
{
    // Moves a complex stream in frequency by a rotation whose phase runs on from buffer to
    // buffer. The shift is in hertz at "samplerate", or in radians per sample with "raw_shift".
    // Any change of setting restarts the rotation at phase 0 from the next buffer on.
    class FreqShiftBlock : public BlockSimple<complex_t, complex_t>
    {
    private:
        // Raised last by set_cfg, cleared before the settings are read, so a change landing
        // while they are read is applied at the following buffer.
        std::atomic<bool> needs_reinit{false};
        std::atomic<bool> raw_shift{false};
        std::atomic<double> freq_shift{0.0};
        std::atomic<double> samplerate{6e6};
        complex_t phase_delta = complex_t(0, 0);
        complex_t phase = complex_t(0, 0);

    public:
        FreqShiftBlock();
        ~FreqShiftBlock() override;

        void init() override;
        uint32_t process(complex_t *input, uint32_t count, complex_t *output) override;

    };
} // namespace corvane::ndsp
