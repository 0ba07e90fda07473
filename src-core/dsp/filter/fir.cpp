#include "dsp/filter/fir.h"

#include "dsp/filter/taps_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

namespace corvane::ndsp
{
    template <typename IN, typename TAPS>
    FIRBlock<IN, TAPS>::FIRBlock(std::string name)
        : BlockSimple<IN, IN>(filterBlockId<IN, TAPS>(name, "fir"), {{"in", filterPortType<IN>(), nullptr, nullptr}},
                              {{"out", filterPortType<IN>(), nullptr, nullptr}})
    {
    }

    template <typename IN, typename TAPS>
    FIRBlock<IN, TAPS>::~FIRBlock() = default;

    template <typename IN, typename TAPS>
    void FIRBlock<IN, TAPS>::init()
    {
        std::vector<TAPS> current;
        {
            std::lock_guard<std::mutex> lock(taps_mtx);
            current = taps;
        }
        startup_left = (uint32_t)current.size();
        filter = current.empty() ? nullptr : std::make_unique<dsp::FIRFilter<IN, TAPS>>(std::move(current));
    }

    template <typename IN, typename TAPS>
    uint32_t FIRBlock<IN, TAPS>::process(IN *input, uint32_t n, IN *output)
    {
        if (needs_reinit.exchange(false))
            init();
        if (!filter)
        {
            std::fill(output, output + n, IN{});
            return n;
        }
        filter->filter(input, output, (int)n);
        // The kernel starts from a zeroed history; the outputs that still see it are dropped.
        uint32_t drop = std::min(startup_left, n);
        if (drop > 0)
        {
            startup_left -= drop;
            std::memmove((void *)output, output + drop, sizeof(IN) * (n - drop));
        }
        return n - drop;
    }

    template <typename IN, typename TAPS>
    nlohmann::json FIRBlock<IN, TAPS>::get_cfg(std::string key)
    {
        if (key == "taps")
        {
            std::lock_guard<std::mutex> lock(taps_mtx);
            return tapsToJson(taps);
        }
        throw TESSARY_ERROR(key);
    }

    template <typename IN, typename TAPS>
    int FIRBlock<IN, TAPS>::set_cfg(std::string key, nlohmann::json value)
    {
        if (key != "taps")
            throw TESSARY_ERROR(key);
        auto fresh = tapsFromJson<TAPS>(value);
        {
            std::lock_guard<std::mutex> lock(taps_mtx);
            taps = std::move(fresh);
        }
        needs_reinit = true;
        return 0;
    }

    template class FIRBlock<complex_t, float>;
    template class FIRBlock<float, float>;
    template class FIRBlock<complex_t, complex_t>;
} // namespace corvane::ndsp
