#pragma once

#include "dsp/block.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>
#include <volk/volk_alloc.hh>

namespace corvane::ndsp
{
    // The FIR block's filter (same windows, same start-up after a rebuild) keeping one output
    // of every `decimation`: filter positions are counted across buffers, rebuilds and tap
    // changes, and output number decimation − 1, 2·decimation − 1, ... is emitted. Only the
    // emitted outputs are computed, with the shared FIR dot-product kernels.
    //
    // The down-converter drives process() itself without starting the block, so process()
    // rebuilds the filter on its own after new taps.
    template <typename IN, typename TAPS>
    class DecimatingFIRBlock : public BlockSimple<IN, IN>
    {
    public:
        std::vector<TAPS> taps;
        std::atomic<int> decimation{1}; // never below 1

        explicit DecimatingFIRBlock(std::string name);
        ~DecimatingFIRBlock() override;

        void init() override;
        uint32_t process(IN *input, uint32_t n, IN *output) override;

        // What set_cfg("taps") does, from taps in hand rather than their JSON form.
        void replace_taps(std::vector<TAPS> fresh);

    protected:
        std::mutex taps_mtx;
        std::atomic<bool> needs_reinit{false};

    private:
        int phase = 0; // filter positions passed since the last emitted output
        int tap_count = 0;
        // Reversed taps in the layout of the kernels: each tap once per float of a sample;
        // complex taps as (re, re) and (−im, im) pairs.
        volk::vector<float> kernel_taps;
        volk::vector<float> kernel_taps_imag;
        volk::vector<IN> history; // held samples, then the buffer being processed
        size_t held = 0;

        IN window(const IN *start) const;
    };

    extern template class DecimatingFIRBlock<complex_t, float>;
    extern template class DecimatingFIRBlock<float, float>;
    extern template class DecimatingFIRBlock<complex_t, complex_t>;
} // namespace corvane::ndsp
