#pragma once

#include "common/dsp/complex.h"
#include "dsp/block.h"
#include "dsp/outputs_in_flight.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What the two down-converters share: their settings ("frequency", "samplerate", "noutputs"
// and the per-output "output_<i>_freq", "_bw", "_dec"), the end of their input and the design
// of a channel filter.
namespace corvane::ndsp::ddc
{
    // What every output of a down-converter carries: its name, its channel's settings and the
    // rotation that brings the channel to 0 Hz.
    struct Output
    {
        std::string id; // the name the output's owner finds it by
        bool forward_terminator = true;
        double freq = 0;
        double bw = 0;
        int dec = 0;
        int dec_counter = 0;
        complex_t phase = complex_t(1, 0);
        complex_t phase_delta = complex_t(1, 0);

        // Restarts the rotation for an input centred on `frequency` at `samplerate`.
        void set_rotation(double frequency, double samplerate);
    };

    // Rotation per sample that turns a channel at `freq` down to 0 Hz when the input is
    // centred on `frequency`; a channel above the centre is turned downwards.
    complex_t rotation(double frequency, double freq, double samplerate);

    // Windowed-sinc low-pass of 2 · half_length + 1 taps passing −bw/2 … +bw/2, under a
    // Kaiser window of the given β, not normalised (its DC gain is close to 1 once the
    // filter is long against samplerate / bw).
    std::vector<float> channel_taps(int half_length, double beta, double bw, double samplerate);

    // A frequency is any finite number (a flowgraph variable may evaluate to inf or NaN).
    double read_frequency(const nlohmann::json &value);
    // A sample rate must be a finite number above 0: the rotation and the filter divide by it.
    double read_samplerate(const nlohmann::json &value);
    // A bandwidth is a finite number of 0 (no filter) or more.
    double read_bandwidth(const nlohmann::json &value);

    // An output count: a negative one counts as 0; more than MAX_OUTPUTS is refused (each
    // output brings a stream and a filter; a document or a variable may carry any number).
    constexpr int MAX_OUTPUTS = 4096;
    int read_noutputs(const nlohmann::json &value);

    // Index of the output a per-output key names, with the setting ("freq", "bw" or "dec");
    // -1 when the key is not one, or names no output among `noutputs` (a document or a
    // variable may carry any number there).
    int parse_output_key(const std::string &key, size_t noutputs, std::string &setting);
} // namespace corvane::ndsp::ddc

namespace corvane::ndsp
{
    // The block both down-converters are: one complex input, outputs made by "noutputs",
    // each with a ddc::Output record (or more) in its port_data. The settings are served here
    // for both; the subclass brings an output up to date when one of them changes.
    class DownConverterBlock : public Block
    {
    public:
        // The table's settings, then three per listed output ("output_<i>_freq", "_bw", "_dec").
        nlohmann::ordered_json get_cfg_list() override;
        nlohmann::json get_other_cfg(const std::string &key) override;
        int set_other_cfg(const std::string &key, const nlohmann::json &value) override;

    protected:
        explicit DownConverterBlock(std::string id);

        int noutputs = 0;
        double frequency = 100e6;
        double samplerate = 6e6;
        // Guards the outputs and their settings; the worker waits for an output's free
        // buffers and hands them on without it (see OutputsInFlight), so a consumer behind
        // or gone never holds a thread changing a setting or the outputs.
        std::mutex outputs_mtx;
        OutputsInFlight flight;
        std::vector<OutputInUse> in_use; // the worker's own, from take_outputs()

        // Worker: the current outputs into in_use.
        void take_outputs();

        // The record of output index, as the subclass keeps it.
        virtual ddc::Output &output_record(int index) = 0;

        // The outputs the settings list shows.
        virtual int listed_outputs() { return noutputs; }
        // The port_data record of output j (from 1) of a new "noutputs"; outputs_rebuilt()
        // follows the whole new list.
        virtual std::shared_ptr<void> new_output(int j) = 0;
        virtual void outputs_rebuilt() {}
        // An output after a new "frequency" or "samplerate" (rate_changed), its rotation restarted.
        virtual void input_changed(ddc::Output &io, bool rate_changed) = 0;
        // An output after its own "freq", "bw" or "dec" (the setting) changed.
        virtual void output_changed(ddc::Output &io, const std::string &setting) = 0;

        // Takes the next input buffer into `in` and returns true. At the end of the stream it
        // passes a propagating end on to every output that forwards ends, gives the marker
        // back and returns false.
        bool take_input(DSPStream &in_stream, DSPBuffer &in);
    };
} // namespace corvane::ndsp
