#include "dsp/pll/costas.h"

#include <nlohmann/json.hpp>

namespace corvane::ndsp
{
    template <typename Loop>
    CostasBlockBase<Loop>::CostasBlockBase(std::string id)
        : BlockSimple<complex_t, complex_t>(id, {{"in", COMPLEX, nullptr, nullptr}}, {{"out", COMPLEX, nullptr, nullptr}})
    {
    }

    template <typename Loop>
    nlohmann::ordered_json CostasBlockBase<Loop>::get_cfg_list()
    {
        nlohmann::ordered_json p;
        add_param_simple(p, "loop_bw", "float");
        add_param_simple(p, "order", "int");
        add_param_simple(p, "freq_limit", "float");
        add_param_simple(p, "freq", "stat");
        return p;
    }

    template <typename Loop>
    nlohmann::json CostasBlockBase<Loop>::get_cfg(std::string key)
    {
        if (key == "loop_bw")
            return (double)loop_bw.load();
        if (key == "order")
            return (int32_t)order.load();
        if (key == "freq_limit")
            return (double)freq_limit.load();
        if (key == "freq")
            return (double)(is_running ? published_freq.load() : loop.freq);
        throw TESSARY_ERROR(key);
    }

    template <typename Loop>
    int CostasBlockBase<Loop>::set_cfg(std::string key, nlohmann::json value)
    {
        if (key == "loop_bw")
        {
            loop_bw = value.get<float>();
            request_reinit();
        }
        else if (key == "freq_limit")
        {
            freq_limit = value.get<float>();
            request_reinit();
        }
        else if (key == "order")
        {
            // Any other order has no phase detector: the plain loop would run its frequency
            // to the limit and the fast one would drop every buffer.
            int32_t o = value.get<int32_t>();
            if (o != 2 && o != 4 && o != 8)
                throw TESSARY_ERROR("Costas loop order must be 2, 4 or 8, got " + jsonText(value));
            order = o;
        }
        else if (key != "freq")
            throw TESSARY_ERROR(key);
        return 0;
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
        if (needs_reinit.exchange(false))
            loop.reset(loop_bw, freq_limit);
        loop.order = order.load(std::memory_order_relaxed);
        uint32_t n;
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
