#pragma once

#include "dsp/block.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace corvane::ndsp
{
    // N inputs, one output: forwards a copy of every buffer of the active input ("active_id")
    // and takes and drops the buffers of the others, so their producers never stall. The
    // active input may change while samples flow; "ninputs" rebuilds the inputs (in1 ... inN,
    // each with a stream of its own until linked) and is set before the block starts.
    //
    // The active index asked for is remembered even while it is out of range and applied once
    // the inputs exist, so a saved {"active_id": 2, "ninputs": 4}, applied in sorted key order,
    // comes back with input 2 active.
    //
    // The block ends once every input has ended, passing one terminator on when any of them
    // ended with the forwarded kind: inputs fed from one source end together, and the active
    // one's last buffers still get through after the others' ends. While no input has
    // anything, the block sleeps on its active input instead of polling.
    template <typename T>
    class SelectorBlock : public Block
    {
    public:
        static constexpr int max_ports = 256;
        // Longest sleep of an idle block between two looks at the inactive inputs.
        static constexpr std::chrono::microseconds max_idle_wait{10000};

    private:
        std::mutex cfg_mutex;
        std::atomic<int> ninputs{0};
        std::atomic<int> active_id{0};
        int requested_id = 0;
        // State of the run, touched by the worker under cfg_mutex.
        std::vector<char> ended;
        bool forward_end = false;
        std::chrono::microseconds idle_wait{50};

        // Takes one buffer of input j, `lock` on cfg_mutex held but let go of while the output
        // is written; true when it was the end of the last running input.
        bool take(int j, DSPBuffer &buf, std::unique_lock<std::mutex> &lock);
        bool all_ended();

    public:
        SelectorBlock();
        ~SelectorBlock() override;

        void init() override;
        bool work() override;

    };

    extern template class SelectorBlock<complex_t>;
    extern template class SelectorBlock<float>;
    extern template class SelectorBlock<int16_t>;
    extern template class SelectorBlock<int8_t>;
    extern template class SelectorBlock<uint8_t>;
} // namespace corvane::ndsp
