#pragma once

#include "common/dsp/pll/costas_loop.h"
#include "dsp/block.h"

#include <atomic>

namespace corvane::ndsp
{
    // Carrier recovery for BPSK, QPSK and 8PSK ("order" 2, 4, 8; any other is refused with
    // corvane_exception_t and the old order kept). "freq" is the live
    // frequency estimate in radians per sample. A new "loop_bw" or "freq_limit" restarts the
    // loop: at once on a stopped block, at the next buffer on a running one.
    template <typename Loop>
    class CostasBlockBase : public BlockSimple<complex_t, complex_t>
    {
    public:
        explicit CostasBlockBase(std::string id);

        void init() override;
        uint32_t process(complex_t *input, uint32_t count, complex_t *output) override;

        // The loop itself; touched only by the block's thread while it runs.
        Loop loop;

    protected:
        std::atomic<int> order{2};
        std::atomic<float> loop_bw{0.004f};
        std::atomic<float> freq_limit{1.0f};
        std::atomic<float> published_freq{0};
        std::atomic<bool> needs_reinit{false};

        void request_reinit();
    };

    class CostasBlock : public CostasBlockBase<dsp::CostasLoop>
    {
    public:
        CostasBlock() : CostasBlockBase("costas_cc") {}
    };

    // Same settings; no trigonometry per sample, the choice of the fastest chains.
    class CostasFastBlock : public CostasBlockBase<dsp::CostasLoopPhasor>
    {
    public:
        CostasFastBlock() : CostasBlockBase("costas_fast_cc") {}
    };

    extern template class CostasBlockBase<dsp::CostasLoop>;
    extern template class CostasBlockBase<dsp::CostasLoopPhasor>;
} // namespace corvane::ndsp
