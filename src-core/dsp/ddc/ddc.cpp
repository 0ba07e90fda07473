#include "dsp/ddc/ddc.h"

#include "dsp/ddc/ddc_common.h"
#include "dsp/filter/taps_json.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <volk/volk.h>

namespace corvane::ndsp
{
    namespace
    {
        // β of an 80 dB Kaiser design, times π as the channel filters have always used it.
        constexpr double KAISER_BETA = 24.68431029334494;
    } // namespace

    void DDC_Block::IOInfo::recalc_bw(double samplerate)
    {
        if (bw == 0)
            return;
        fir.set_cfg("taps", tapsToJson(ddc::channel_taps(FILTER_HALF_LENGTH, KAISER_BETA, bw, samplerate)));
        fir.set_cfg("decimation", dec);
    }

    DDC_Block::DDC_Block() : Block("ddc_c", {{"in", COMPLEX, nullptr, nullptr}}, {}) {}

    DDC_Block::~DDC_Block() = default;

    DDC_Block::IOInfo &DDC_Block::info(int index) { return *std::static_pointer_cast<IOInfo>(outputs.at(index).port_data); }

    bool DDC_Block::work()
    {
        DSPStream &in_stream = *inputs[0].stream;
        DSPBuffer in;
        if (!ddc::take_input(in_stream, in, outputs, outputs_mtx, [this](int o) -> ddc::Output & { return info(o); }))
            return true;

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

    nlohmann::ordered_json DDC_Block::get_cfg_list()
    {
        nlohmann::ordered_json list;
        ddc::add_settings(list, noutputs, is_running.load());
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
        return ddc::get_output_setting(key, outputs.size(), [this](int i) -> ddc::Output & { return info(i); });
    }

    int DDC_Block::set_cfg(std::string key, nlohmann::json value)
    {
        std::lock_guard<std::mutex> lock(outputs_mtx);
        if (key == "frequency")
        {
            frequency = ddc::read_frequency(value);
            for (size_t o = 0; o < outputs.size(); o++)
                info((int)o).set_rotation(frequency, samplerate);
            return 0;
        }
        if (key == "samplerate")
        {
            samplerate = ddc::read_samplerate(value);
            for (size_t o = 0; o < outputs.size(); o++)
            {
                info((int)o).set_rotation(frequency, samplerate);
                info((int)o).recalc_bw(samplerate);
            }
            return 0;
        }
        if (key == "noutputs")
        {
            int count = ddc::read_noutputs(value);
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
        IOInfo &io = info(ddc::set_output_setting(key, value, outputs.size(), [this](int i) -> ddc::Output & { return info(i); },
                                                  setting));
        if (setting == "freq")
            io.set_rotation(frequency, samplerate);
        else if (setting == "bw")
            io.recalc_bw(samplerate);
        else if (io.bw != 0) // a filtered output takes its new decimation at once, as an unfiltered one does
            io.fir.set_cfg("decimation", io.dec);
        return 0;
    }
} // namespace corvane::ndsp
