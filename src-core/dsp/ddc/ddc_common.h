#pragma once

#include "common/dsp/complex.h"
#include "dsp/block.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// What the two down-converters share: their settings ("frequency", "samplerate", "noutputs"
// and the per-output "output_<i>_freq", "_bw", "_dec") and the design of a channel filter.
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

    // The i-th output of a block; the block's output lock is held while it is used.
    using OutputAt = std::function<Output &(int)>;

    // Takes the next input buffer into `in` and returns true. At the end of the stream it
    // passes a propagating end on to every output that forwards ends, gives the marker back
    // and returns false.
    bool take_input(DSPStream &in_stream, DSPBuffer &in, std::vector<BlockIO> &outputs, std::mutex &outputs_mtx, const OutputAt &output);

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

    // The settings list: the three block settings, then three per output for `noutputs`
    // outputs. "noutputs" is disabled while the block runs.
    void add_settings(nlohmann::ordered_json &list, int noutputs, bool running);

    // The value of a per-output setting among `count` outputs; an unknown key is an error
    // naming the key.
    nlohmann::json get_output_setting(const std::string &key, size_t count, const OutputAt &output);

    // Stores a per-output setting among `count` outputs: "freq" and "bw" checked as above,
    // "dec" as given. Returns the output's index and its setting's name in `setting`, for the
    // block to bring the rest of the output up to date; an unknown key is an error naming it.
    int set_output_setting(const std::string &key, const nlohmann::json &value, size_t count, const OutputAt &output,
                           std::string &setting);
} // namespace corvane::ndsp::ddc
