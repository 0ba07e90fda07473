/*
 * Holds the work common to blocks that cut several channels out of one complex input. A new
 * setting is stored under outputs_mtx and then passed to a subclass hook under the same lock, so
 * the worker finds an output's values and its filter in step. On the worker's side take_input()
 * comes first, then take_outputs(), and the worker goes on from in_use rather than from the live
 * list. Per-output keys go through parse_output_key(), which checks the index before a record is
 * touched.
 */
#include "dsp/ddc/ddc_common.h"

#include "common/dsp/filter/window.h"
#include "core/exception.h"
#include "dsp/block.h"
#include "dsp/block_settings.h"
#include "dsp/filter/taps_json.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <algorithm>
#include <cctype>
#include <cstdint>

namespace corvane::ndsp::ddc
{
    namespace
    {
        constexpr double TWO_PI = 6.283185307179586;
    }

    complex_t rotation(double frequency, double freq, double samplerate)
    {
        // With frequency 100e6, freq 101e6 and samplerate 6e6 the angle is 2π · (−1e6) / 6e6, or
        // −60 degrees a sample. The difference is taken in double: near 100e6 a float resolves
        // only steps of 8 Hz.
        double theta = TWO_PI * (frequency - freq) / samplerate;
        return complex_t((float)std::cos(theta), (float)std::sin(theta));
    }

    void Output::set_rotation(double frequency, double samplerate)
    {
        // Uses the freq held in the record, so a new one must be stored before this call. Setting
        // the phase back to 1 may make the output's phase jump at this point.
        phase_delta = rotation(frequency, freq, samplerate);
        phase = complex_t(1, 0);
    }

    std::vector<float> channel_taps(int half_length, double beta, double bw, double samplerate)
    {
        const int ntaps = 2 * half_length + 1;
        const double fc = 0.5 * bw;
        std::vector<float> window = dsp::fft::window::kaiser(ntaps, beta);
        std::vector<float> taps(ntaps);
        for (int n = 0; n < ntaps; n++)
        {
            // m runs from −half_length to +half_length, so the taps are symmetric and delay the
            // signal by half_length samples. The centre tap is the sinc's limit, since the general
            // form would divide 0 by 0 there. For a bw of 1.5e6 at 6e6, fc is 0.75e6: the centre
            // tap is 0.25, the tap at m = 1 is sin(π/4)/π, about 0.225 before the window, and the
            // first zero falls at m = 4.
            int m = n - half_length;
            taps[n] = m == 0 ? 2 * fc / samplerate : std::sin(TWO_PI * m * fc / samplerate) / (M_PI * m) * window[n];
        }
        return taps;
    }

    double read_frequency(const nlohmann::json &value)
    {
        double f = readDoubleSetting(value);
        if (!std::isfinite(f))
            throw TESSARY_ERROR("Frequency must be a finite number, got " + jsonText(value));
        return f;
    }

    double read_samplerate(const nlohmann::json &value)
    {
        double r = readDoubleSetting(value);
        // Written as !(r > 0) so that NaN is refused too; r <= 0 would be false for it.
        if (!(r > 0) || !std::isfinite(r))
            throw TESSARY_ERROR("Sample rate must be a positive number, got " + jsonText(value));
        return r;
    }

    double read_bandwidth(const nlohmann::json &value)
    {
        double bw = readDoubleSetting(value);
        if (bw < 0 || !std::isfinite(bw))
            throw TESSARY_ERROR("Bandwidth must be a finite number of 0 or more, got " + jsonText(value));
        return bw;
    }

    int read_noutputs(const nlohmann::json &value)
    {
        int count = std::max(0, readIntSetting(value));
        if (count > MAX_OUTPUTS)
            throw TESSARY_ERROR("At most " + std::to_string(MAX_OUTPUTS) + " outputs, got " + std::to_string(count));
        return count;
    }

    int parse_output_key(const std::string &key, size_t noutputs, std::string &setting)
    {
        // "output_" i "_" setting, i in decimal, with nothing left over. Read by hand rather
        // than by sscanf("%d"), whose behaviour on a number out of int range is undefined.
        const std::string prefix = "output_";
        if (key.compare(0, prefix.size(), prefix) != 0)
            return -1;
        size_t pos = prefix.size();
        // A sign is accepted: "+3" means 3 and "-0" means 0. Other negative numbers are refused
        // below, once the index is known.
        bool negative = pos < key.size() && key[pos] == '-';
        if (pos < key.size() && (key[pos] == '-' || key[pos] == '+'))
            pos++;
        size_t digits = pos;
        uint64_t index = 0;
        while (pos < key.size() && std::isdigit((unsigned char)key[pos]))
        {
            // Once index exceeds noutputs the key is bound to be refused, so further digits are
            // skipped and index cannot overflow. With 4 outputs, "99999" stays at 9 after its
            // first digit, while pos still moves on to the setting name.
            if (index <= noutputs)
                index = index * 10 + (uint64_t)(key[pos] - '0');
            pos++;
        }
        if (pos == digits)
            return -1;
        for (const char *name : {"freq", "bw", "dec"})
        {
            // Compares through to the end of the key, so "output_2_freqs" matches nothing.
            if (key.compare(pos, std::string::npos, std::string("_") + name) != 0)
                continue;
            if ((negative && index != 0) || index >= noutputs)
                return -1;
            setting = name;
            return (int)index;
        }
        return -1;
    }
} // namespace corvane::ndsp::ddc

namespace corvane::ndsp
{
    DownConverterBlock::DownConverterBlock(std::string id) : Block(std::move(id), {{"in", COMPLEX, nullptr, nullptr}}, {})
    {
        // A new centre or rate restarts every output's rotation.
        auto input_setting = [this](const char *key, const char *type, double &member, double (*read)(const nlohmann::json &), bool rate_changed)
        {
            return customSetting(key, type, [&member] { return member; },
                                 [this, &member, read, rate_changed](const nlohmann::json &value)
                                 {
                                     std::lock_guard<std::mutex> lock(outputs_mtx);
                                     // read() throws before the assignment, so a refused value
                                     // leaves the member and the rotations as they were.
                                     member = read(value);
                                     for (size_t o = 0; o < outputs.size(); o++)
                                     {
                                         ddc::Output &io = output_record((int)o);
                                         io.set_rotation(frequency, samplerate);
                                         input_changed(io, rate_changed);
                                     }
                                     return 0;
                                 });
        };
        setting_table = {
            input_setting("frequency", "freq", frequency, ddc::read_frequency, false),
            input_setting("samplerate", "float", samplerate, ddc::read_samplerate, true),
            customSetting("noutputs", "int", [this] { return noutputs; },
                          [this](const nlohmann::json &value)
                          {
                              std::lock_guard<std::mutex> lock(outputs_mtx);
                              int count = ddc::read_noutputs(value);
                              // Without this test, setting the same count again would replace the
                              // outputs. A different count discards them all: going from 2 to 3
                              // also resets the first two, so per-output settings must be applied
                              // after "noutputs".
                              if (count == noutputs)
                                  return 2;
                              noutputs = count;
                              outputs.clear();
                              // Ports count from 1 but setting keys from 0: "out1" is tuned by
                              // "output_0_freq".
                              for (int j = 1; j <= count; j++)
                                  outputs.push_back({"out" + std::to_string(j), COMPLEX, std::make_shared<DSPStream>(4), new_output(j)});
                              outputs_rebuilt();
                              return 2;
                          })
                .fixedWhileRunning(),
        };
    }

    void DownConverterBlock::take_outputs()
    {
        std::lock_guard<std::mutex> lock(outputs_mtx);
        in_use.clear();
        for (auto &out : outputs)
            if (out.stream)
                in_use.push_back({out.stream, out.port_data});
    }

    bool DownConverterBlock::take_input(DSPStream &in_stream, DSPBuffer &in)
    {
        // Waits without outputs_mtx, so settings can still change while no input arrives. After a
        // return of true the caller must give the buffer back to free_queue.
        in_stream.filled_queue.wait_dequeue(in);
        if (!in.is_terminator())
            return true;
        if (in.type == TERMINATOR_PROPAGATE)
        {
            // The shared pointers keep these streams alive if the list changes once the lock is
            // released. endOutput() is handed the mutex itself, so it is called with the lock
            // free.
            std::vector<std::shared_ptr<DSPStream>> ending;
            {
                std::lock_guard<std::mutex> lock(outputs_mtx);
                for (size_t o = 0; o < outputs.size(); o++)
                    if (outputs[o].stream && output_record((int)o).forward_terminator)
                        ending.push_back(outputs[o].stream);
            }
            for (auto &stream : ending)
                endOutput(outputs_mtx, flight, *stream);
        }
        in_stream.free_queue.wait_enqueue(in);
        return false;
    }

    nlohmann::ordered_json DownConverterBlock::get_cfg_list()
    {
        nlohmann::ordered_json list = Block::get_cfg_list();
        for (int i = 0, n = listed_outputs(); i < n; i++)
        {
            add_param_simple(list, "output_" + std::to_string(i) + "_freq", "freq");
            add_param_simple(list, "output_" + std::to_string(i) + "_bw", "float");
            add_param_simple(list, "output_" + std::to_string(i) + "_dec", "int");
        }
        return list;
    }

    nlohmann::json DownConverterBlock::get_other_cfg(const std::string &key)
    {
        std::lock_guard<std::mutex> lock(outputs_mtx);
        std::string setting;
        int i = ddc::parse_output_key(key, outputs.size(), setting);
        if (i < 0)
            throw TESSARY_ERROR(key);
        ddc::Output &io = output_record(i);
        if (setting == "freq")
            return io.freq;
        if (setting == "bw")
            return io.bw;
        return io.dec;
    }

    int DownConverterBlock::set_other_cfg(const std::string &key, const nlohmann::json &value)
    {
        std::lock_guard<std::mutex> lock(outputs_mtx);
        std::string setting;
        int i = ddc::parse_output_key(key, outputs.size(), setting);
        if (i < 0)
            throw TESSARY_ERROR(key);
        ddc::Output &io = output_record(i);
        if (setting == "freq")
            io.freq = ddc::read_frequency(value);
        else if (setting == "bw")
            io.bw = ddc::read_bandwidth(value);
        else
            io.dec = readIntSetting(value);
        // Runs with outputs_mtx held, so the hook must not lock it again. The decimation arrives
        // as it was read, and the hook may bring it into range, as FFTDDCBlock does by raising 0
        // to 1.
        output_changed(io, setting);
        return 0;
    }
} // namespace corvane::ndsp
