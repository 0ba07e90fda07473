#pragma once

#include "common/dsp/block.h"
#include "common/dsp/complex.h"
#include "common/dsp/shift/freq_shift.h"
#include "common/dsp/splitter/fan_out.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace dsp
{
    // Feeds one complex stream to a main output and to named VFOs. The splitter only copies:
    // each VFO runs its own frequency shifter on a thread of its own, so several VFOs use
    // several cores. A VFO's output keeps the input's sample rate. VFOs run from add_vfo to
    // del_vfo; start() and stop() of the splitter do not touch them. Switching a VFO off
    // waits only for a commit into that VFO under way; deleting or resetting one never
    // waits on a consumer (see SplitterBlock).
    class VFOSplitterBlock : public Block<complex_t, complex_t>
    {
    public:
        struct VfoCFG
        {
            std::shared_ptr<stream<complex_t>> input_stream; // filled by the splitter
            bool enabled = false;
            std::shared_ptr<FreqShiftBlock> shifter;
            double samplerate = 0;
            double freq = 0;

            VfoCFG() = default;
            VfoCFG(VfoCFG &&) = default;
            VfoCFG &operator=(VfoCFG &&) = default;
            ~VfoCFG(); // stops the shifter, then lets go of it before the stream
        };

        explicit VFOSplitterBlock(std::shared_ptr<stream<complex_t>> input);
        ~VFOSplitterBlock();

        void set_main_enabled(bool enabled);

        // Adding an existing name, or touching an unknown one, does nothing.
        void add_vfo(std::string name, double samplerate, double freq);
        void set_vfo_enabled(std::string name, bool enabled);
        std::shared_ptr<stream<complex_t>> get_vfo_output(std::string name); // empty when unknown
        // Stops the VFO's shifter (its consumer then reads to the end) and removes it.
        void del_vfo(std::string name);
        // Gives the VFO a new input stream and a new shifter on it, switched off; its old
        // consumer sees the end of its stream. Fetch the new output with get_vfo_output.
        void reset_vfo(std::string name);

        void work() override;

    private:
        static VfoCFG make_vfo(double samplerate, double freq);

        splitter_detail::FanOut fan;
        std::map<std::string, VfoCFG> vfos; // under fan.mutex
        bool main_enabled = true;           // under fan.mutex
    };
} // namespace dsp
