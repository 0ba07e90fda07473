#include "common/dsp/splitter/splitter.h"
#include "common/dsp/splitter/fan_out.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <volk/volk.h>

namespace dsp
{
    SplitterBlock::SplitterBlock(std::shared_ptr<stream<complex_t>> input) : Block<complex_t, complex_t>(std::move(input)) {}

    void SplitterBlock::set_main_enabled(bool enabled)
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        main_enabled = enabled;
    }

    void SplitterBlock::add_output(std::string name)
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        if (outputs.count(name))
            return;
        outputs.emplace(name, OutputCFG{std::make_shared<stream<complex_t>>(), false});
    }

    void SplitterBlock::set_enabled(std::string name, bool enabled)
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        splitter_detail::set_entry_enabled(outputs, name, enabled);
    }

    std::shared_ptr<stream<complex_t>> SplitterBlock::get_output(std::string name)
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        auto it = outputs.find(name);
        return it == outputs.end() ? nullptr : it->second.output_stream;
    }

    void SplitterBlock::del_output(std::string name)
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        outputs.erase(name);
    }

    void SplitterBlock::reset_output(std::string name)
    {
        auto fresh = std::make_shared<stream<complex_t>>(); // allocated outside the lock
        std::lock_guard<std::mutex> lock(state_mutex);
        auto it = outputs.find(name);
        if (it == outputs.end())
            return;
        it->second.output_stream = fresh;
        it->second.enabled = false;
    }

    void SplitterBlock::add_vfo(std::string name, double samplerate, double freq)
    {
        double w = hz_to_rad(freq, samplerate);
        if (!std::isfinite(w))
            throw std::invalid_argument("VFO " + name + " has no finite step at " + std::to_string(samplerate) + " Hz");
        std::lock_guard<std::mutex> lock(state_mutex);
        if (vfos.count(name))
            return;
        VfoCFG cfg;
        cfg.output_stream = std::make_shared<stream<complex_t>>();
        cfg.freq = (float)freq;
        cfg.phase_delta = complex_t((float)std::cos(w), (float)std::sin(w));
        vfos.emplace(name, cfg);
    }

    void SplitterBlock::set_vfo_enabled(std::string name, bool enabled)
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        splitter_detail::set_entry_enabled(vfos, name, enabled);
    }

    std::shared_ptr<stream<complex_t>> SplitterBlock::get_vfo_output(std::string name)
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        auto it = vfos.find(name);
        return it == vfos.end() ? nullptr : it->second.output_stream;
    }

    void SplitterBlock::del_vfo(std::string name)
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        vfos.erase(name);
    }

    void SplitterBlock::reset_vfo(std::string name)
    {
        auto fresh = std::make_shared<stream<complex_t>>();
        std::lock_guard<std::mutex> lock(state_mutex);
        auto it = vfos.find(name);
        if (it == vfos.end())
            return;
        it->second.output_stream = fresh;
        it->second.enabled = false;
    }

    void SplitterBlock::work()
    {
        auto output_of = [](auto &entry) { return entry.output_stream.get(); };
        splitter_detail::split_one_buffer(
            *input_stream, *output_stream, state_mutex, main_enabled,
            [&](const complex_t *in, int n)
            {
                splitter_detail::copy_to_enabled(in, n, outputs, output_of);
                for (auto &[name, vfo] : vfos)
                {
                    if (!vfo.enabled)
                        continue;
                    if (vfo.freq != 0) // NaN included
                    {
                        lv_32fc_t delta = lv_cmake(vfo.phase_delta.real, vfo.phase_delta.imag);
                        volk_32fc_s32fc_x2_rotator_32fc((lv_32fc_t *)vfo.output_stream->writeBuffer, (const lv_32fc_t *)in,
                                                        delta, (lv_32fc_t *)&vfo.phase, n);
                    }
                    else
                        std::memcpy(vfo.output_stream->writeBuffer, in, sizeof(complex_t) * (size_t)n);
                }
            },
            [&](int n)
            {
                splitter_detail::commit_enabled(n, outputs, output_of);
                splitter_detail::commit_enabled(n, vfos, output_of);
            });
    }
} // namespace dsp
