/*
 * Runs a carrier-tracking loop over a complex stream and keeps its settings in step with it. A
 * changed setting is written to an atomic member first; then it is either applied at once, on a
 * stopped block, or flagged for process(), which applies it before it touches the next buffer.
 * Both ways, and init(), end in apply_settings().
 */
#include "dsp/pll/pll_carrier_tracking.h"

#include "dsp/block_settings.h"

#include <cmath>

namespace corvane::ndsp
{
    PLLCarrierTrackingBlock::PLLCarrierTrackingBlock()
        : BlockSimple<complex_t, complex_t>("pll_carrier_tracking_cc", {{"in", COMPLEX, nullptr, nullptr}}, {{"out", COMPLEX, nullptr, nullptr}})
    {
        // A running loop belongs to its thread: it takes the settings before its next buffer.
        auto retune = [this]
        {
            if (is_running)
                needs_reinit = true;
            else
                apply_settings();
        };
        setting_table = {
            boundSetting("loop_bw", "float", loop_bw,
                         [](const nlohmann::json &value)
                         {
                             float bw = value.get<float>();
                             // The negated comparison also catches a value that is not a number;
                             // isfinite() adds positive infinity.
                             if (!(bw >= 0) || !std::isfinite(bw))
                                 throw TESSARY_ERROR("PLL loop bandwidth must be 0 or more, got " + jsonText(value));
                             return bw;
                         })
                .then(retune),
            boundSetting("freq_max", "float", freq_max).then(retune),
            boundSetting("freq_min", "float", freq_min).then(retune),
        };
        apply_settings();
    }

    PLLCarrierTrackingBlock::~PLLCarrierTrackingBlock() = default;

    void PLLCarrierTrackingBlock::apply_settings()
    {
        // Cleared before the settings are read: a change that lands midway raises the flag again
        // and is taken at the next buffer.
        needs_reinit = false;
        loop.set_bandwidth(loop_bw);
        loop.upper_freq = freq_max;
        loop.lower_freq = freq_min;
    }

    void PLLCarrierTrackingBlock::init() { apply_settings(); }

    uint32_t PLLCarrierTrackingBlock::process(complex_t *input, uint32_t count, complex_t *output)
    {
        if (needs_reinit.load(std::memory_order_acquire))
            apply_settings();
        loop.process(input, (int)count, output);
        return count;
    }
} // namespace corvane::ndsp
