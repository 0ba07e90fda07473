#pragma once

#include "common/dsp/filter/fir.h"
#include "dsp/block.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::ndsp
{
    // FIR filter over a stream: output k is Σ taps[j] · x[k + ntaps − j] counting inputs from
    // the last (re)build, i.e. each output needs a full window of inputs that arrived since
    // then, so a build swallows the first ntaps inputs. With no taps every input gives a 0.
    //
    // Taps come from set_cfg("taps", [...]) (also while running: the next buffer starts a
    // fresh history with them) or, before start(), by filling `taps` directly. The filtering
    // itself is the shared dsp::FIRFilter kernel.
    template <typename IN, typename TAPS>
    class FIRBlock : public BlockSimple<IN, IN>
    {
    public:
        std::vector<TAPS> taps;

        explicit FIRBlock(std::string name);
        ~FIRBlock() override;

        void init() override;
        uint32_t process(IN *input, uint32_t n, IN *output) override;

        // What set_cfg("taps") does, from taps in hand rather than their JSON form (a design
        // hands over up to a million).
        void replace_taps(std::vector<TAPS> fresh);

    protected:
        // Guards `taps` between set_cfg on the caller's thread and the rebuild on the worker.
        std::mutex taps_mtx;
        std::atomic<bool> needs_reinit{false};

    private:
        std::unique_ptr<dsp::FIRFilter<IN, TAPS>> filter;
        uint32_t startup_left = 0; // outputs of the kernel still inside the first window
    };

    extern template class FIRBlock<complex_t, float>;
    extern template class FIRBlock<float, float>;
    extern template class FIRBlock<complex_t, complex_t>;
} // namespace corvane::ndsp
