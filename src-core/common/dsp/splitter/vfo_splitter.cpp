#include "common/dsp/splitter/vfo_splitter.h"

namespace dsp
{
    namespace
    {
        auto shifter_input_of = [](const auto &vfo) -> const std::shared_ptr<stream<complex_t>> & { return vfo.input_stream; };
    } // namespace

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
        std::unique_lock<std::mutex> lock(fan.mutex);
        main_enabled = enabled;
        if (!enabled)
            fan.wait_for_commit_into(lock, output_stream.get());
    }

    void VFOSplitterBlock::add_vfo(std::string name, double samplerate, double freq)
    {
        std::lock_guard<std::mutex> lock(fan.mutex);
        if (vfos.count(name))
            return;
        vfos.emplace(name, make_vfo(samplerate, freq));
    }

    void VFOSplitterBlock::set_vfo_enabled(std::string name, bool enabled)
    {
        splitter_detail::set_entry_enabled(vfos, name, enabled, fan, shifter_input_of);
    }

    std::shared_ptr<stream<complex_t>> VFOSplitterBlock::get_vfo_output(std::string name)
    {
        std::lock_guard<std::mutex> lock(fan.mutex);
        auto it = vfos.find(name);
        return it == vfos.end() ? nullptr : it->second.shifter->output_stream;
    }

    void VFOSplitterBlock::del_vfo(std::string name)
    {
        VfoCFG gone; // stops its shifter as it goes, outside the lock
        std::unique_lock<std::mutex> lock(fan.mutex);
        auto it = vfos.find(name);
        if (it == vfos.end())
            return;
        gone = std::move(it->second);
        vfos.erase(it);
        fan.abandon(lock, *gone.input_stream);
        lock.unlock();
    }

    void VFOSplitterBlock::reset_vfo(std::string name)
    {
        double samplerate, freq;
        {
            std::lock_guard<std::mutex> lock(fan.mutex);
            auto it = vfos.find(name);
            if (it == vfos.end())
                return;
            samplerate = it->second.samplerate;
            freq = it->second.freq;
        }
        // A new input stream alone would leave the old shifter reading the old one and the
        // splitter stalled after four buffers: build the shifter again on the new stream.
        VfoCFG fresh = make_vfo(samplerate, freq);
        std::unique_lock<std::mutex> lock(fan.mutex);
        auto it = vfos.find(name);
        if (it == vfos.end())
            return; // removed meanwhile: `fresh` goes again
        std::swap(it->second, fresh); // `fresh` now holds the old VFO and stops it as it goes
        fan.abandon(lock, *fresh.input_stream);
        lock.unlock();
    }

    void VFOSplitterBlock::work()
    {
        splitter_detail::split_one_buffer(
            *input_stream, output_stream, main_enabled, fan,
            [&](const complex_t *in, int n) { splitter_detail::copy_to_enabled(in, n, vfos, shifter_input_of, fan); },
            [&](const stream<complex_t> *target) { return splitter_detail::enabled_into(vfos, target, shifter_input_of); });
    }
} // namespace dsp
