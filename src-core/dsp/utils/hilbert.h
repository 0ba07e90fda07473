#pragma once

#include "dsp/block.h"

#include <volk/volk_alloc.hh>

#include <atomic>

namespace corvane::ndsp
{
    // Real stream to analytic signal: the real part is the input delayed to the centre of a
    // Hilbert FIR of "ntaps" (odd) taps, the imaginary part the input through that filter;
    // with 65 taps the output is the analytic signal delayed by 33 samples. Input buffers
    // larger than "buffer_size" leave as several output buffers.
    //
    // The worker filters with the tap count and chunk size of its last init(): a new
    // "ntaps" is taken up at the next input buffer (the filter restarts from silence), a new
    // "buffer_size" at the next init(). Values the filter cannot run with are refused by
    // set_cfg, so a re-initialisation on the worker cannot fail.
    class HilbertBlock : public Block
    {
    public:
        static constexpr int max_ntaps = 65535;
        static constexpr int max_buffer_size = 1 << 24;

    private:
        std::atomic<bool> needs_reinit{false};
        std::atomic<int> ntaps{65};
        std::atomic<int> buffer_size{65536};
        // In use by the worker, set by init().
        int active_ntaps = 0;
        int active_buffer_size = 0;
        // Every other tap of a Hilbert filter is zero: only the others, reversed, from
        // history position tap_offset on in steps of 2.
        volk::vector<float> reversed_taps;
        int tap_offset = 0;
        volk::vector<float> history; // the last active_ntaps inputs, then room for one chunk
        volk::vector<float> filtered;

    public:
        HilbertBlock();
        ~HilbertBlock() override;

        void init() override;
        bool work() override;

    };
} // namespace corvane::ndsp
