#include "dsp/utils/freq_shift.h"

#include <nlohmann/json.hpp>
#include <volk/volk.h>

#include <cmath>

namespace corvane::ndsp
{
    FreqShiftBlock::FreqShiftBlock()
        : BlockSimple("freq_shift_cc", {{"in", COMPLEX, nullptr, nullptr}}, {{"out", COMPLEX, nullptr, nullptr}})
    {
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
            double w = freq_shift.load() / samplerate.load() * 2.0 * M_PI;
            phase_delta = complex_t((float)std::cos(w), (float)std::sin(w));
        }
    }

    uint32_t FreqShiftBlock::process(complex_t *input, uint32_t count, complex_t *output)
    {
        if (needs_reinit.exchange(false))
            init();
        lv_32fc_t delta = lv_cmake(phase_delta.real, phase_delta.imag);
        volk_32fc_s32fc_x2_rotator_32fc((lv_32fc_t *)output, (const lv_32fc_t *)input, delta, (lv_32fc_t *)&phase, count);
        return count;
    }

    nlohmann::ordered_json FreqShiftBlock::get_cfg_list()
    {
        nlohmann::ordered_json list;
        add_param_simple(list, "freq_shift", "float", "Frequency Shift");
        add_param_simple(list, "samplerate", "float", "Samplerate");
        add_param_simple(list, "raw_shift", "bool", "Raw Shift");
        return list;
    }

    nlohmann::json FreqShiftBlock::get_cfg(std::string key)
    {
        if (key == "raw_shift")
            return raw_shift.load();
        if (key == "freq_shift")
            return freq_shift.load();
        if (key == "samplerate")
            return samplerate.load();
        throw TESSARY_ERROR(key);
    }

    int FreqShiftBlock::set_cfg(std::string key, nlohmann::json value)
    {
        if (key == "raw_shift")
            raw_shift = value.get<bool>();
        else if (key == "freq_shift")
            freq_shift = value.get<double>();
        else if (key == "samplerate")
            samplerate = value.get<double>();
        else
            throw TESSARY_ERROR(key);
        needs_reinit = true;
        return 0;
    }
} // namespace corvane::ndsp
