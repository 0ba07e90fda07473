#pragma once

#include "common/dsp/filter/fft_filter.h"
#include "dsp/block.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::ndsp
{
    // Filter for long tap sets by overlap-add fast convolution (the shared dsp::FFTFilter):
    // output m = Σ taps[k] · x[m − k], counted from the last (re)build from silence, sent in
    // buffers of exactly one block (FFT size − ntaps + 1 samples, the FFT being 200 times the
    // tap count rounded up to a power of two, or with `short_blocks` the kernel's fastest size,
    // about 4 times the tap count) as soon as a sample beyond the block arrived. Samples still
    // waiting at the end of the stream are not sent.
    //
    // Needs at least two taps: start(), or the buffer after set_cfg("taps"), fails otherwise.
    template <typename IN, typename TAPS>
    class FFTFilterBlock : public Block
    {
    public:
        std::vector<TAPS> taps;
        // Set before start by owners whose tap sets run to hundreds of thousands (an audio
        // sideband filter): the default framing would then hold back seconds of signal.
        bool short_blocks = false;

        explicit FFTFilterBlock(std::string name);
        ~FFTFilterBlock() override;

        void init() override;
        bool work() override;

        // Block length of the current filter (0 before the first init()).
        int block_samples() const { return filter ? filter->block_length() : 0; }

        // What set_cfg("taps") does, from taps in hand rather than their JSON form (a design
        // hands over up to a million).
        void replace_taps(std::vector<TAPS> fresh);

    protected:
        std::mutex taps_mtx;
        std::atomic<bool> needs_reinit{false};

    private:
        // Fewer than two taps cannot be filtered (the overlap carried is ntaps − 1 samples).
        static void checkTaps(const std::vector<TAPS> &fresh);
        std::unique_ptr<dsp::FFTFilter> filter;
    };

    extern template class FFTFilterBlock<complex_t, float>;
    extern template class FFTFilterBlock<complex_t, complex_t>;
} // namespace corvane::ndsp
