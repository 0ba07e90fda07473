#pragma once

#include "dsp/block.h"
#include "dsp/outputs_in_flight.h"

#include <mutex>
#include <string>

namespace corvane::ndsp
{
    // Copies every input buffer, byte for byte, to each of its outputs, one output after the
    // other. Outputs come from "noutputs" (out1 ... outN, ids "1" ... "N") or one at a time by
    // name with add_output, also while samples flow; an output added meanwhile gets the
    // buffers from the next round on, and removing one waits only while the block is writing
    // that very output.
    template <typename T>
    class SplitterBlock : public Block
    {
    public:
        struct IOInfo
        {
            std::string id;
            bool forward_terminator = true;
        };

    private:
        int noutputs = 0;
        // Guards the output list only: the worker writes the outputs without it (see
        // OutputsInFlight), so a consumer behind or gone never holds add_output/del_output.
        std::mutex outputs_mtx;
        OutputsInFlight flight;
        std::vector<OutputInUse> in_use; // the worker's own
        void take_outputs();

    public:
        static constexpr int max_outputs = 4096;
        // Input buffers already waiting that one round copies out together.
        static constexpr int MAX_BATCH = 8;

        SplitterBlock();
        ~SplitterBlock() override;

        // Appends an output with its own stream of depth 4. The reference is valid until the
        // output list changes again.
        BlockIO &add_output(std::string id, bool forward_terminator);
        // Removes every output bearing id and returns once the block no longer writes it,
        // without waiting on its consumer; then ends its stream when asked to (which waits
        // for the consumer to give a buffer back).
        void del_output(std::string id, bool send_terminator);
        // The first output bearing id (not the port name).
        BlockIO &get_output_by_id(std::string id);

        bool work() override;
        void init() override;
    };

    extern template class SplitterBlock<complex_t>;
    extern template class SplitterBlock<float>;
    extern template class SplitterBlock<short>;
    extern template class SplitterBlock<signed char>;
    extern template class SplitterBlock<unsigned char>;
} // namespace corvane::ndsp
