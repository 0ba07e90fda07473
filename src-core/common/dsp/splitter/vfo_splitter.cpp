#include "common/dsp/splitter/vfo_splitter.h"
#include "common/dsp/splitter/fan_out.h"

namespace dsp
{
    VFOSplitterBlock::VfoCFG::~VfoCFG()
    {
        if (shifter)
            shifter->stop();
        shifter.reset();
        input_stream.reset();
    }

    VFOSplitterBlock::VFOSplitterBlock(std::shared_ptr<stream<complex_t>> input) : Block<complex_t, complex_t>(std::move(input)) {}

    VFOSplitterBlock::~VFOSplitterBlock()
    {
        // The shifters read streams this thread fills: end the splitter first.
        if (should_run)
        {
            logBlockDestroyedRunning();
            stop();
        }
        vfos.clear();
    }

    VFOSplitterBlock::VfoCFG VFOSplitterBlock::make_vfo(double samplerate, double freq)
    {
        VfoCFG cfg;
        cfg.input_stream = std::make_shared<stream<complex_t>>();
        cfg.shifter = std::make_shared<FreqShiftBlock>(cfg.input_stream, samplerate, freq);
        cfg.samplerate = samplerate;
        cfg.freq = freq;
        cfg.shifter->start();
        return cfg;
    }

    void VFOSplitterBlock::set_main_enabled(bool enabled)
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        main_enabled = enabled;
    }

    void VFOSplitterBlock::add_vfo(std::string name, double samplerate, double freq)
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        if (vfos.count(name))
            return;
        vfos.emplace(name, make_vfo(samplerate, freq));
    }

    void VFOSplitterBlock::set_vfo_enabled(std::string name, bool enabled)
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        splitter_detail::set_entry_enabled(vfos, name, enabled);
    }

    std::shared_ptr<stream<complex_t>> VFOSplitterBlock::get_vfo_output(std::string name)
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        auto it = vfos.find(name);
        return it == vfos.end() ? nullptr : it->second.shifter->output_stream;
    }

    void VFOSplitterBlock::del_vfo(std::string name)
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        vfos.erase(name); // the record's destructor stops the shifter
    }

    void VFOSplitterBlock::reset_vfo(std::string name)
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        auto it = vfos.find(name);
        if (it == vfos.end())
            return;
        // A new input stream alone would leave the old shifter reading the old one and the
        // splitter stalled after four buffers: build the shifter again on the new stream.
        VfoCFG fresh = make_vfo(it->second.samplerate, it->second.freq);
        std::swap(it->second, fresh); // `fresh` now holds the old VFO and stops it as it goes
    }

    void VFOSplitterBlock::work()
    {
        auto shifter_input_of = [](auto &vfo) { return vfo.input_stream.get(); };
        splitter_detail::split_one_buffer(
            *input_stream, *output_stream, state_mutex, main_enabled,
            [&](const complex_t *in, int n) { splitter_detail::copy_to_enabled(in, n, vfos, shifter_input_of); },
            [&](int n) { splitter_detail::commit_enabled(n, vfos, shifter_input_of); });
    }
} // namespace dsp
