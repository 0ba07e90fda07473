#pragma once

#include "common/dsp/block.h"
#include "common/dsp/complex.h"
#include "common/dsp/splitter/fan_out.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace dsp
{
    // Feeds one complex stream to a main output, to named outputs that get exact copies and to
    // named VFO outputs that get the input moved in frequency by a fixed offset. Each output
    // can be switched while the block runs; a new or reset output starts switched off.
    //
    // Every enabled output receives every input buffer, so a consumer that stops reading
    // holds the whole splitter back: switch its output off before stopping it, and on restart
    // reset the output, start the consumer on the new stream, then switch it on. Switching
    // off waits for a commit into that output under way (its consumer taking a buffer),
    // never for one into another output. A consumer that may have stopped reading by
    // itself (ended on an error) is let go of by deleting or resetting its output instead:
    // that ends the stream the splitter leaves, for its consumer too, and never waits.
    // Outputs are served main first, then in ascending name order, copies before VFOs.
    // Only the main output sees the end of the input; the owners of the others stop their
    // consumers themselves.
    class SplitterBlock : public Block<complex_t, complex_t>
    {
    public:
        struct OutputCFG
        {
            std::shared_ptr<stream<complex_t>> output_stream;
            bool enabled = false;
        };

        struct VfoCFG
        {
            std::shared_ptr<stream<complex_t>> output_stream;
            bool enabled = false;
            float freq = 0; // Hz
            complex_t phase_delta{1, 0};
            complex_t phase{1, 0};
        };

        explicit SplitterBlock(std::shared_ptr<stream<complex_t>> input);

        void set_main_enabled(bool enabled);

        // Adding an existing name, or touching an unknown one, does nothing. Once switching off,
        // deleting or resetting has returned, the splitter commits nothing more into the
        // output's stream; deleting and resetting also end that stream.
        void add_output(std::string name);
        void set_enabled(std::string name, bool enabled);
        std::shared_ptr<stream<complex_t>> get_output(std::string name); // empty when unknown
        void del_output(std::string name);
        void reset_output(std::string name); // a new stream, switched off

        // Throws std::invalid_argument when freq / samplerate is not finite.
        void add_vfo(std::string name, double samplerate, double freq);
        void set_vfo_enabled(std::string name, bool enabled);
        std::shared_ptr<stream<complex_t>> get_vfo_output(std::string name);
        void del_vfo(std::string name);
        void reset_vfo(std::string name); // a new stream, switched off; the oscillator keeps running

        void work() override;

    private:
        template <typename Map>
        void drop_entry(Map &targets, const std::string &name);
        template <typename Map>
        void renew_entry(Map &targets, const std::string &name);

        splitter_detail::FanOut fan;
        bool main_enabled = true; // under fan.mutex
        std::map<std::string, OutputCFG> outputs;
        std::map<std::string, VfoCFG> vfos;
    };
} // namespace dsp
