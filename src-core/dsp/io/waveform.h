#pragma once

#include "common/platform/random.h"
#include "dsp/block.h"

#include <atomic>
#include <string>

#include <volk/volk_alloc.hh>

namespace corvane::ndsp
{
    // Test tone source: a cosine or sine of set frequency, amplitude and phase at a set
    // sample rate, with a faint Gaussian noise floor (sigma 7.07e-7 per part), as fast as
    // downstream takes it. The complex instance gives the analytic tone for either kind.
    //
    // The phase runs on from buffer to buffer (kept in double precision, so there is no
    // jump at buffer edges however long it runs); tone settings apply from the next buffer
    // and keep the phase running, a start begins again at the set phase.
    template <typename T>
    class WaveformBlock : public Block
    {
    private:
        std::string kind = "cosine";
        float samplerate = 48000;
        float frequency = 10000;
        float amplitude = 1.0;
        float phase = 0;
        int buffer_length = 8192;
        std::atomic<bool> needs_reinit{false};

        bool run_sine = false;
        double run_step = 0;  // radians per sample
        float run_amplitude = 1;
        int run_length = 8192;
        double run_phase = 0; // phase of the next sample, in [0, 2 pi)
        volk::vector<complex_t> tone;    // constant 1: what the rotator turns
        volk::vector<complex_t> scratch; // the complex tone of a real output
        dsp::Random random;
        // Gaussian deviates drawn once per start and read from a random place per buffer:
        // a fresh draw per sample would cost more than the tone itself, and a floor at
        // -120 dB needs no more than being white and Gaussian.
        volk::vector<float> noise_table;
        static constexpr uint32_t NOISE_TABLE_SIZE = 1 << 16;

        void apply_tone_settings();

    public:
        WaveformBlock();
        ~WaveformBlock() override;

        void init() override;
        bool work() override;
    };

    extern template class WaveformBlock<complex_t>;
    extern template class WaveformBlock<float>;
} // namespace corvane::ndsp
