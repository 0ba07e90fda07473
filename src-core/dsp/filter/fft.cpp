#include "dsp/filter/fft.h"

#include "dsp/block_settings.h"
#include "dsp/filter/taps_json.h"
#include "dsp/take_input.h"

#include <cstring>
#include <stdexcept>

namespace corvane::ndsp
{
    template <typename IN, typename TAPS>
    FFTFilterBlock<IN, TAPS>::FFTFilterBlock(std::string name)
        : Block(filterBlockId<IN, TAPS>(name, "fft_filter_"), {{"in", COMPLEX, nullptr, nullptr}}, {{"out", COMPLEX, nullptr, nullptr}})
    {
        // "fft_filter_" + "_cc" for real taps, "fft_filter_" + "c_cc" for complex ones.
        setting_table = {tapsSetting<TAPS>(taps, taps_mtx, needs_reinit, checkTaps)};
    }

    template <typename IN, typename TAPS>
    void FFTFilterBlock<IN, TAPS>::checkTaps(const std::vector<TAPS> &fresh)
    {
        // Refused here rather than on the worker, so a running filter keeps its taps.
        if (fresh.size() < 2)
            throw std::runtime_error("Invalid DSP buffer size requested!");
    }

    template <typename IN, typename TAPS>
    void FFTFilterBlock<IN, TAPS>::replace_taps(std::vector<TAPS> fresh)
    {
        replaceTaps<TAPS>(taps, taps_mtx, needs_reinit, std::move(fresh), checkTaps);
    }

    template <typename IN, typename TAPS>
    FFTFilterBlock<IN, TAPS>::~FFTFilterBlock() = default;

    template <typename IN, typename TAPS>
    void FFTFilterBlock<IN, TAPS>::init()
    {
        // Built here from the taps as they are now: a change asked before, at a start, needs no
        // second build at the first buffer (whose filter and the one before would be held
        // together until the allocator gives the first back, 79 MB for a default notch bank).
        // One asked from here on is taken at the next buffer.
        needs_reinit = false;
        std::vector<TAPS> current;
        {
            std::lock_guard<std::mutex> lock(taps_mtx);
            current = taps;
        }
        // The overlap carried between blocks is ntaps − 1 samples: one tap leaves none.
        if (current.size() < 2)
            throw std::runtime_error("Invalid DSP buffer size requested!");
        int fft_size = short_blocks ? 0 : dsp::FFTFilter::legacy_block_fft_size((int)current.size());
        // The old filter goes first: both at once would take twice what the block holds.
        filter.reset();
        filter = std::make_unique<dsp::FFTFilter>(current, fft_size);
    }

    template <typename IN, typename TAPS>
    bool FFTFilterBlock<IN, TAPS>::work()
    {
        DSPStream &in_stream = *inputs[0].stream;
        DSPStream &out_stream = *outputs[0].stream;
        DSPBuffer in;
        if (!takeInput(in_stream, out_stream, in))
            return true;

        if (needs_reinit.exchange(false))
        {
            try
            {
                init();
            }
            catch (...)
            {
                in_stream.free_queue.wait_enqueue(in);
                throw;
            }
        }

        // Each block goes straight from the transform into its output buffer.
        const uint32_t block = (uint32_t)filter->block_length();
        try
        {
            filter->process(in.samples<complex_t>(), (int)in.size, [&](const complex_t *samples) {
                DSPBuffer out = out_stream.alloc((size_t)block * sizeof(complex_t));
                std::memcpy(out.data, samples, (size_t)block * sizeof(complex_t));
                out.type = SAMPLES;
                out.max_size = block;
                out.size = block;
                out_stream.filled_queue.wait_enqueue(out);
            });
        }
        catch (...)
        {
            in_stream.free_queue.wait_enqueue(in);
            throw;
        }
        in_stream.free_queue.wait_enqueue(in);
        return false;
    }

    template class FFTFilterBlock<complex_t, float>;
    template class FFTFilterBlock<complex_t, complex_t>;
} // namespace corvane::ndsp
