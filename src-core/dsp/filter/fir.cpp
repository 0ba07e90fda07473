#include "dsp/filter/fir.h"

#include "dsp/block_settings.h"
#include "dsp/filter/taps_json.h"

#include <algorithm>
#include <cstring>

namespace corvane::ndsp
{
    template <typename IN, typename TAPS>
    FIRBlock<IN, TAPS>::FIRBlock(std::string name)
        : BlockSimple<IN, IN>(filterBlockId<IN, TAPS>(name, "fir"), {{"in", filterPortType<IN>(), nullptr, nullptr}},
                              {{"out", filterPortType<IN>(), nullptr, nullptr}})
    {
        this->setting_table = {tapsSetting(taps, taps_mtx, needs_reinit)};
    }

    template <typename IN, typename TAPS>
    FIRBlock<IN, TAPS>::~FIRBlock() = default;

    template <typename IN, typename TAPS>
    void FIRBlock<IN, TAPS>::init()
    {
        // Built from the taps as they are now; a change asked from here on comes at the next
        // buffer (see the FFT filter's init).
        needs_reinit = false;
        std::vector<TAPS> current;
        {
            std::lock_guard<std::mutex> lock(taps_mtx);
            current = taps;
        }
        startup_left = (uint32_t)current.size();
        // The old filter goes first: both at once would take twice what the block holds.
        filter.reset();
        if (!current.empty())
            filter = std::make_unique<dsp::FIRFilter<IN, TAPS>>(std::move(current));
    }

    template <typename IN, typename TAPS>
    void FIRBlock<IN, TAPS>::replace_taps(std::vector<TAPS> fresh)
    {
        replaceTaps(taps, taps_mtx, needs_reinit, std::move(fresh));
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

    template class FIRBlock<complex_t, float>;
    template class FIRBlock<float, float>;
    template class FIRBlock<complex_t, complex_t>;
} // namespace corvane::ndsp
