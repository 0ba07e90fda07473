#include "dsp/ddc/ddc.h"

#include "common/dsp/filter/window.h"
#include "dsp/filter/taps_json.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <volk/volk.h>

namespace corvane::ndsp
{
    namespace
    {
        constexpr double TWO_PI = 6.283185307179586;
        // β of an 80 dB Kaiser design, times π as the channel filters have always used it.
        constexpr double KAISER_BETA = 24.68431029334494;

        double positiveRate(const nlohmann::json &value)
        {
            double r = readDoubleSetting(value);
            if (!(r > 0) || !std::isfinite(r))
                throw std::invalid_argument("Sample rate must be a positive number, got " + value.dump());
            return r;
        }
    } // namespace

    void DDC_Block::IOInfo::set_rotation(double frequency, double samplerate)
    {
        double theta = TWO_PI * (frequency - freq) / samplerate;
        phase_delta = complex_t((float)std::cos(theta), (float)std::sin(theta));
        phase = complex_t(1, 0);
    }

    void DDC_Block::IOInfo::recalc_bw(double samplerate)
    {
        if (bw == 0)
            return;
        const int ntaps = 2 * FILTER_HALF_LENGTH + 1;
        const double fc = 0.5 * bw;
        std::vector<float> window = dsp::fft::window::kaiser(ntaps, KAISER_BETA);
        std::vector<float> taps(ntaps);
        for (int n = 0; n < ntaps; n++)
        {
            int m = n - FILTER_HALF_LENGTH;
            taps[n] = m == 0 ? 2 * fc / samplerate : std::sin(TWO_PI * m * fc / samplerate) / (M_PI * m) * window[n];
        }
        fir.set_cfg("taps", tapsToJson(taps));
        fir.set_cfg("decimation", dec);
    }

    DDC_Block::DDC_Block() : Block("ddc_c", {{"in", COMPLEX, nullptr, nullptr}}, {}) {}

    DDC_Block::~DDC_Block() = default;

    DDC_Block::IOInfo &DDC_Block::info(int index) { return *std::static_pointer_cast<IOInfo>(outputs.at(index).port_data); }

    bool DDC_Block::work()
    {
        DSPStream &in_stream = *inputs[0].stream;
        DSPBuffer in;
        in_stream.filled_queue.wait_dequeue(in);
        if (in.is_terminator())
        {
            if (in.type == TERMINATOR_PROPAGATE)
            {
                std::lock_guard<std::mutex> lock(outputs_mtx);
                for (size_t o = 0; o < outputs.size(); o++)
                    if (info((int)o).forward_terminator)
                        outputs[o].stream->send_terminator();
            }
            in_stream.free_queue.wait_enqueue(in);
            return true;
        }

        const uint32_t n = in.size;
        {
            std::lock_guard<std::mutex> lock(outputs_mtx);
            for (size_t o = 0; o < outputs.size(); o++)
            {
                IOInfo &io = info((int)o);
                DSPBuffer out = outputs[o].stream->alloc((size_t)std::max(in.max_size, n) * sizeof(complex_t));
                complex_t *dst = out.samples<complex_t>();
                const complex_t *src = in.samples<complex_t>();
                if (io.freq != 0 && n > 0)
                    volk_32fc_s32fc_x2_rotator_32fc((lv_32fc_t *)dst, (const lv_32fc_t *)src, *(lv_32fc_t *)&io.phase_delta,
                                                    (lv_32fc_t *)&io.phase, n);
                else if (n > 0)
                    std::memcpy((void *)dst, src, sizeof(complex_t) * n);

                uint32_t size = n;
                if (io.bw != 0)
                    size = io.fir.process(dst, n, dst);
                else if (io.dec > 1 && n > 0)
                {
                    size = 0;
                    for (uint32_t i = 0; i < n; i++)
                        if (++io.dec_counter >= io.dec)
                        {
                            dst[size++] = dst[i];
                            io.dec_counter = 0;
                        }
                }
                out.type = SAMPLES;
                out.max_size = std::max(in.max_size, n);
                out.size = size;
                outputs[o].stream->filled_queue.wait_enqueue(out);
            }
        }
        in_stream.free_queue.wait_enqueue(in);
        return false;
    }

    int DDC_Block::parseOutputKey(const std::string &key, std::string &setting)
    {
        for (const char *name : {"freq", "bw", "dec"})
        {
            int index = -1, consumed = -1;
            std::string pattern = std::string("output_%d_") + name + "%n";
            if (std::sscanf(key.c_str(), pattern.c_str(), &index, &consumed) == 1 && consumed == (int)key.size())
            {
                if (index < 0 || index >= (int)outputs.size())
                    return -1;
                setting = name;
                return index;
            }
        }
        return -1;
    }

    nlohmann::ordered_json DDC_Block::get_cfg_list()
    {
        nlohmann::ordered_json list;
        add_param_simple(list, "frequency", "freq");
        add_param_simple(list, "samplerate", "float");
        add_param_simple(list, "noutputs", "int");
        list["noutputs"]["disable"] = is_running.load();
        for (int i = 0; i < noutputs; i++)
        {
            add_param_simple(list, "output_" + std::to_string(i) + "_freq", "freq");
            add_param_simple(list, "output_" + std::to_string(i) + "_bw", "float");
            add_param_simple(list, "output_" + std::to_string(i) + "_dec", "int");
        }
        return list;
    }

    nlohmann::json DDC_Block::get_cfg(std::string key)
    {
        if (key == "frequency")
            return frequency;
        if (key == "samplerate")
            return samplerate;
        if (key == "noutputs")
            return noutputs;
        std::lock_guard<std::mutex> lock(outputs_mtx);
        std::string setting;
        int i = parseOutputKey(key, setting);
        if (i < 0)
            throw TESSARY_ERROR(key);
        IOInfo &io = info(i);
        if (setting == "freq")
            return io.freq;
        if (setting == "bw")
            return io.bw;
        return io.dec;
    }

    int DDC_Block::set_cfg(std::string key, nlohmann::json value)
    {
        std::lock_guard<std::mutex> lock(outputs_mtx);
        if (key == "frequency")
        {
            frequency = readDoubleSetting(value);
            for (size_t o = 0; o < outputs.size(); o++)
                info((int)o).set_rotation(frequency, samplerate);
            return 0;
        }
        if (key == "samplerate")
        {
            samplerate = positiveRate(value);
            for (size_t o = 0; o < outputs.size(); o++)
            {
                info((int)o).set_rotation(frequency, samplerate);
                info((int)o).recalc_bw(samplerate);
            }
            return 0;
        }
        if (key == "noutputs")
        {
            int count = std::max(0, readIntSetting(value));
            if (count > 4096)
                throw std::invalid_argument("At most 4096 outputs, got " + std::to_string(count));
            if (count == noutputs)
                return 2;
            noutputs = count;
            outputs.clear();
            for (int j = 1; j <= count; j++)
            {
                auto io = std::make_shared<IOInfo>();
                io->id = std::to_string(j);
                outputs.push_back({"out" + std::to_string(j), COMPLEX, std::make_shared<DSPStream>(4), io});
            }
            return 2;
        }
        std::string setting;
        int i = parseOutputKey(key, setting);
        if (i < 0)
            throw TESSARY_ERROR(key);
        IOInfo &io = info(i);
        if (setting == "freq")
        {
            io.freq = readDoubleSetting(value);
            io.set_rotation(frequency, samplerate);
        }
        else if (setting == "bw")
        {
            double bw = readDoubleSetting(value);
            if (bw < 0 || !std::isfinite(bw))
                throw std::invalid_argument("Bandwidth must be a finite number of 0 or more, got " + value.dump());
            io.bw = bw;
            io.recalc_bw(samplerate);
        }
        else
        {
            io.dec = readIntSetting(value);
            // A filtered output takes its new decimation at once, as an unfiltered one does.
            if (io.bw != 0)
                io.fir.set_cfg("decimation", io.dec);
        }
        return 0;
    }
} // namespace corvane::ndsp
