#pragma once

#include "common/dsp/block.h"
#include "common/dsp/complex.h"
#include "common/dsp/math/phase_accumulator.h"

#include <memory>
#include <mutex>

namespace dsp
{
    // Moves a complex stream in frequency by a fixed amount with one vector rotation per
    // buffer; the oscillator carries over from buffer to buffer, so joins have no phase jump.
    class FreqShiftBlock : public Block<complex_t, complex_t>
    {
    public:
        // A positive freq moves the spectrum up.
        FreqShiftBlock(std::shared_ptr<stream<complex_t>> input, double samplerate, double freq);

        // Retunes and restarts the oscillator at phase 0. Any thread; applies from the next buffer.
        // Throws std::invalid_argument when the step is not finite (a zero sample rate).
        void set_freq(double samplerate, double freq);
        // Retunes to `step` radians per sample, keeping the running phase.
        void set_freq_raw(double step);

        void process(const complex_t *in, int n, complex_t *out);
        void work() override;

    private:
        std::mutex state_mutex;
        complex_t phase_delta{1, 0};
        complex_t phase{1, 0};
    };

    // Voltage-controlled oscillator: each input sample x advances the phase of a complex
    // sinusoid of amplitude `amp` by k · x radians. The first output uses phase 0.
    class VCOBlock : public Block<float, complex_t>
    {
    public:
        VCOBlock(std::shared_ptr<stream<float>> input, float k, float amp);

        void process(const float *in, int n, complex_t *out);
        void work() override;

        float getPhase() const { return oscillator.phase; }

    private:
        float k;
        float amp;
        PhaseAccumulator oscillator;
    };
} // namespace dsp
