/*
 * Tracks the carrier of a complex stream buffer by buffer, with the loop itself supplied as the
 * template parameter. While the block runs, setters touch only atomics; process() picks the
 * changes up on the block's own thread, runs the loop and publishes its frequency for the "freq"
 * setting to read.
 */
#include "dsp/pll/costas.h"

#include "dsp/block_settings.h"

namespace corvane::ndsp
{
    template <typename Loop>
    CostasBlockBase<Loop>::CostasBlockBase(std::string id)
        : BlockSimple<complex_t, complex_t>(id, {{"in", COMPLEX, nullptr, nullptr}}, {{"out", COMPLEX, nullptr, nullptr}})
    {
        auto reinit = [this] { request_reinit(); };
        setting_table = {
            boundSetting("loop_bw", "float", loop_bw).then(reinit),
            // Any other order has no phase detector: the plain loop would run its frequency
            // to the limit and the fast one would drop every buffer.
            boundSetting("order", "int", order,
                         [](const nlohmann::json &value)
                         {
                             int32_t o = value.get<int32_t>();
                             if (o != 2 && o != 4 && o != 8)
                                 throw TESSARY_ERROR("Costas loop order must be 2, 4 or 8, got " + jsonText(value));
                             return o;
                         }),
            boundSetting("freq_limit", "float", freq_limit).then(reinit),
            statSetting("freq", [this] { return (double)(is_running ? published_freq.load() : loop.freq); }),
        };
    }

    template <typename Loop>
    void CostasBlockBase<Loop>::request_reinit()
    {
        // A running loop belongs to its thread: it restarts itself before its next buffer.
        if (is_running)
            needs_reinit = true;
        else
            init();
    }

    template <typename Loop>
    void CostasBlockBase<Loop>::init()
    {
        needs_reinit = false;
        loop.reset(loop_bw, freq_limit);
        published_freq = loop.freq;
    }

    template <typename Loop>
    uint32_t CostasBlockBase<Loop>::process(complex_t *input, uint32_t count, complex_t *output)
    {
        // The flag is cleared before the two settings are read, so a request arriving during the
        // reset stays set and restarts the loop once more at the next buffer.
        if (needs_reinit.exchange(false))
            loop.reset(loop_bw, freq_limit);
        // Read once per buffer: a new order applies from the next buffer on and, unlike the
        // bandwidth or the limit, requests no restart.
        loop.order = order.load(std::memory_order_relaxed);
        uint32_t n;
        // The plain loop's output count is taken to be the input count; the fast one returns its
        // own, which is passed on unchanged.
        if constexpr (std::is_same_v<Loop, dsp::CostasLoop>)
        {
            loop.process(input, count, output);
            n = count;
        }
        else
            n = loop.process(input, count, output);
        published_freq.store(loop.freq, std::memory_order_relaxed);
        return n;
    }

    template class CostasBlockBase<dsp::CostasLoop>;
    template class CostasBlockBase<dsp::CostasLoopPhasor>;
} // namespace corvane::ndsp
