/*
 * Shifts a complex stream in frequency by multiplying it with a rotating phasor. init() turns the
 * settings into the step per sample and sets the phasor to 1; without it the phasor is 0 and the
 * output silent. Setting changes only raise a flag, so the phasor is rewritten between buffers.
 */
#include "dsp/utils/freq_shift.h"

#include "dsp/block_settings.h"

#include <volk/volk.h>

#include <cmath>

namespace corvane::ndsp
{
    FreqShiftBlock::FreqShiftBlock()
        : BlockSimple("freq_shift_cc", {{"in", COMPLEX, nullptr, nullptr}}, {{"out", COMPLEX, nullptr, nullptr}})
    {
        auto retune = [this] { needs_reinit = true; };
        setting_table = {
            boundSetting("freq_shift", "float", freq_shift).named("Frequency Shift").then(retune),
            boundSetting("samplerate", "float", samplerate).named("Samplerate").then(retune),
            boundSetting("raw_shift", "bool", raw_shift).named("Raw Shift").then(retune),
        };
    }

    FreqShiftBlock::~FreqShiftBlock() = default;

    void FreqShiftBlock::init()
    {
        phase = complex_t(1, 0);
        if (raw_shift)
        {
            float w = (float)freq_shift.load();
            phase_delta = complex_t(std::cos(w), std::sin(w));
        }
        else
        {
            // A shift of 1.5e6 at 6e6 gives w = π/2, a step of about 0 + 1j.
            double w = freq_shift.load() / samplerate.load() * 2.0 * M_PI;
            phase_delta = complex_t((float)std::cos(w), (float)std::sin(w));
        }
    }

    uint32_t FreqShiftBlock::process(complex_t *input, uint32_t count, complex_t *output)
    {
        if (needs_reinit.exchange(false))
            init();
        lv_32fc_t delta = lv_cmake(phase_delta.real, phase_delta.imag);
        // The rotator writes the advanced phase back, which makes the next buffer continue
        // seamlessly.
        volk_32fc_s32fc_x2_rotator_32fc((lv_32fc_t *)output, (const lv_32fc_t *)input, delta, (lv_32fc_t *)&phase, count);
        return count;
    }

} // namespace corvane::ndsp
