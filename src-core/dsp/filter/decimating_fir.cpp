/*
 * Filters a stream with FIR taps and computes just the outputs that decimation keeps. process()
 * appends each buffer to the samples held from earlier calls, takes a dot product at every kept
 * position through window(), then moves the unfinished tail to the front. init() lays the taps out
 * for the kernels and empties the history; process() runs it before touching the buffer when
 * needs_reinit is set, so one buffer never mixes two tap sets.
 */
#include "dsp/filter/decimating_fir.h"

#include "common/dsp/filter/fir_kernels.h"
#include "dsp/block_settings.h"
#include "dsp/filter/taps_json.h"

#include <cstring>

namespace corvane::ndsp
{
    template <typename IN, typename TAPS>
    DecimatingFIRBlock<IN, TAPS>::DecimatingFIRBlock(std::string name)
        : BlockSimple<IN, IN>(filterBlockId<IN, TAPS>(name, "decimating_fir"), {{"in", filterPortType<IN>(), nullptr, nullptr}},
                              {{"out", filterPortType<IN>(), nullptr, nullptr}})
    {
        this->setting_table = {
            tapsSetting(taps, taps_mtx, needs_reinit),
            boundSetting("decimation", "int", decimation, [](const nlohmann::json &value) { return std::max(1, readIntSetting(value)); })
                .unlisted(),
        };
    }

    template <typename IN, typename TAPS>
    DecimatingFIRBlock<IN, TAPS>::~DecimatingFIRBlock() = default;

    template <typename IN, typename TAPS>
    void DecimatingFIRBlock<IN, TAPS>::replace_taps(std::vector<TAPS> fresh)
    {
        replaceTaps(taps, taps_mtx, needs_reinit, std::move(fresh));
    }

    template <typename IN, typename TAPS>
    void DecimatingFIRBlock<IN, TAPS>::init()
    {
        // Built from the taps as they are now; a change asked from here on comes at the next
        // buffer (see the FFT filter's init).
        needs_reinit = false;
        std::vector<TAPS> current;
        {
            std::lock_guard<std::mutex> lock(taps_mtx);
            current = taps;
        }
        tap_count = (int)current.size();
        kernel_taps.clear();
        kernel_taps_imag.clear();
        // Reversed because window() walks forward in time, while the first tap belongs to the
        // newest sample.
        for (auto it = current.rbegin(); it != current.rend(); ++it)
        {
            if constexpr (std::is_same_v<TAPS, complex_t>)
            {
                // A complex product is re·x.re − im·x.im and re·x.im + im·x.re, hence the minus on
                // the first of each imaginary pair.
                kernel_taps.insert(kernel_taps.end(), {it->real, it->real});
                kernel_taps_imag.insert(kernel_taps_imag.end(), {-it->imag, it->imag});
            }
            else if constexpr (std::is_same_v<IN, complex_t>)
                kernel_taps.insert(kernel_taps.end(), {*it, *it});
            else
                kernel_taps.push_back(*it);
        }
        history.assign(8192, IN{});
        // Dropping the held samples makes new taps wait for a full window; phase stays, so the
        // decimation count runs on.
        held = 0;
    }

    template <typename IN, typename TAPS>
    IN DecimatingFIRBlock<IN, TAPS>::window(const IN *start) const
    {
        const float *x = (const float *)start;
        const int len = (int)kernel_taps.size();
        if (tap_count == 0)
            return IN{};
        if constexpr (std::is_same_v<TAPS, complex_t>)
        {
            complex_t y;
            dsp::fir_kernels::dot2_complex(x, kernel_taps.data(), kernel_taps_imag.data(), len, &y.real, &y.imag);
            return y;
        }
        else if constexpr (std::is_same_v<IN, complex_t>)
        {
            complex_t y;
            dsp::fir_kernels::dot2(x, kernel_taps.data(), len, &y.real, &y.imag);
            return y;
        }
        else
            return dsp::fir_kernels::dot(x, kernel_taps.data(), len);
    }

    template <typename IN, typename TAPS>
    uint32_t DecimatingFIRBlock<IN, TAPS>::process(IN *input, uint32_t n, IN *output)
    {
        if (needs_reinit.exchange(false))
            init();
        if (history.size() < held + n)
            history.resize(2 * (history.size() + n));
        std::memcpy((void *)(history.data() + held), input, sizeof(IN) * n);
        held += n;

        // Position k filters history[k + 1 ... k + tap_count]; held ≤ tap_count before this
        // call, so there are at most n positions.
        const int64_t positions = held > (size_t)tap_count ? (int64_t)(held - tap_count) : 0;
        const int d = std::max(1, decimation.load(std::memory_order_relaxed));
        // With d = 4, phase 0 and 10 positions, k is 3 and 7 and phase becomes 10 − 1 − 7 = 2; the
        // next call starts at 4 − 1 − 2 = 1, four positions after the last output. The bound at 0
        // matters once decimation is lowered to phase or less: the next position is then emitted
        // at once.
        int64_t k = std::max<int64_t>(0, d - 1 - phase);
        uint32_t count = 0;
        int64_t last = -1;
        for (; k < positions; k += d)
        {
            output[count++] = window(history.data() + k + 1);
            last = k;
        }
        phase = last < 0 ? phase + (int)positions : (int)(positions - 1 - last);

        // Keeps the last tap_count samples, or all of them while fewer have arrived, which is the
        // bound on held that the next call relies on.
        std::memmove((void *)history.data(), history.data() + positions, sizeof(IN) * (held - positions));
        held -= positions;
        return count;
    }

    template class DecimatingFIRBlock<complex_t, float>;
    template class DecimatingFIRBlock<float, float>;
    template class DecimatingFIRBlock<complex_t, complex_t>;
} // namespace corvane::ndsp
