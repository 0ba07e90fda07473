/*
 * Multiplies a stream by a running complex oscillator, or synthesises a sinusoid steered by a
 * control signal. In the first block the setters and process share the oscillator state through a
 * mutex, because retuning may come from another thread than the worker. The second block takes no
 * lock: its gain and amplitude are fixed at construction.
 */
#include "common/dsp/shift/freq_shift.h"

#include "common/dsp/sample_for_sample.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <volk/volk.h>

namespace dsp
{
    FreqShiftBlock::FreqShiftBlock(std::shared_ptr<stream<complex_t>> input, double samplerate, double freq)
        : Block<complex_t, complex_t>(std::move(input))
    {
        set_freq(samplerate, freq);
    }

    void FreqShiftBlock::set_freq(double samplerate, double freq)
    {
        // Computed and checked before the lock, so a rejected retune leaves the running oscillator
        // as it was. A shift of a quarter of the sample rate gives π/2, and successive samples are
        // multiplied by 1, j, −1, −j.
        double delta = hz_to_rad(freq, samplerate);
        // A zero or missing rate would turn every later sample into NaN.
        if (!std::isfinite(delta))
            throw std::invalid_argument("Frequency shift of " + std::to_string(freq) + " Hz at " + std::to_string(samplerate) +
                                        " Hz is not a number of radians per sample");
        std::lock_guard<std::mutex> lock(state_mutex);
        phase = complex_t(1, 0);
        phase_delta = complex_t((float)std::cos(delta), (float)std::sin(delta));
    }

    void FreqShiftBlock::set_freq_raw(double step)
    {
        if (!std::isfinite(step))
            throw std::invalid_argument("Frequency shift step must be a finite number of radians per sample");
        std::lock_guard<std::mutex> lock(state_mutex);
        float s = (float)step;
        phase_delta = complex_t(std::cos(s), std::sin(s));
    }

    void FreqShiftBlock::process(const complex_t *in, int n, complex_t *out)
    {
        if (n <= 0)
            return;
        // Held for the whole buffer, so a retune cannot land in the middle of one. The rotator
        // writes the advanced phase back through its pointer, which is what the next call starts
        // from.
        std::lock_guard<std::mutex> lock(state_mutex);
        lv_32fc_t delta = lv_cmake(phase_delta.real, phase_delta.imag);
        volk_32fc_s32fc_x2_rotator_32fc((lv_32fc_t *)out, (const lv_32fc_t *)in, delta, (lv_32fc_t *)&phase, n);
    }

    void FreqShiftBlock::work()
    {
        work_sample_for_sample(*this, [this](const auto *in, int n, auto *out) { process(in, n, out); });
    }

    VCOBlock::VCOBlock(std::shared_ptr<stream<float>> input, float k, float amp) : Block<float, complex_t>(std::move(input)), k(k), amp(amp) {}

    void VCOBlock::process(const float *in, int n, complex_t *out)
    {
        oscillator.run(in, n, k, amp, out);
    }

    void VCOBlock::work()
    {
        work_sample_for_sample(*this, [this](const auto *in, int n, auto *out) { process(in, n, out); });
    }
} // namespace dsp
