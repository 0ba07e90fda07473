/*
 * Copies one input stream to a main output, to named outputs and to named VFOs, which also shift
 * it in frequency. The worker fills the enabled buffers under the lock of `fan`, then asks again
 * before each commit whether that stream is still switched on. The control methods change the maps
 * and flags under the same lock, so a change made between filling and committing is noticed.
 */
#include "common/dsp/splitter/splitter.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <volk/volk.h>

namespace dsp
{
    namespace
    {
        // The explicit return type keeps this a reference; plain deduction would copy the shared
        // pointer on every call.
        auto stream_of = [](const auto &entry) -> const std::shared_ptr<stream<complex_t>> & { return entry.output_stream; };
    } // namespace

    SplitterBlock::SplitterBlock(std::shared_ptr<stream<complex_t>> input) : Block<complex_t, complex_t>(std::move(input)) {}

    void SplitterBlock::set_main_enabled(bool enabled)
    {
        std::unique_lock<std::mutex> lock(fan.mutex);
        // The flag must change before the wait: the wait releases the lock, and the worker would
        // otherwise be free to begin another commit.
        main_enabled = enabled;
        if (!enabled)
            fan.wait_for_commit_into(lock, output_stream.get());
    }

    void SplitterBlock::add_output(std::string name)
    {
        std::lock_guard<std::mutex> lock(fan.mutex);
        // An existing name keeps its stream and its switch, so a consumer already attached is not
        // cut off.
        if (outputs.count(name))
            return;
        outputs.emplace(name, OutputCFG{std::make_shared<stream<complex_t>>(), false});
    }

    void SplitterBlock::set_enabled(std::string name, bool enabled) { splitter_detail::set_entry_enabled(outputs, name, enabled, fan, stream_of); }

    std::shared_ptr<stream<complex_t>> SplitterBlock::get_output(std::string name)
    {
        std::lock_guard<std::mutex> lock(fan.mutex);
        auto it = outputs.find(name);
        return it == outputs.end() ? nullptr : it->second.output_stream;
    }

    template <typename Map>
    void SplitterBlock::drop_entry(Map &targets, const std::string &name)
    {
        std::unique_lock<std::mutex> lock(fan.mutex);
        auto it = targets.find(name);
        if (it == targets.end())
            return;
        // Keeps the stream alive once its entry is erased, as abandon still uses it. Erasing first
        // means the worker's check no longer finds the stream, so no new commit can start during
        // the wait.
        std::shared_ptr<stream<complex_t>> gone = it->second.output_stream;
        targets.erase(it);
        fan.abandon(lock, *gone);
    }

    template <typename Map>
    void SplitterBlock::renew_entry(Map &targets, const std::string &name)
    {
        auto fresh = std::make_shared<stream<complex_t>>(); // allocated outside the lock
        std::unique_lock<std::mutex> lock(fan.mutex);
        auto it = targets.find(name);
        if (it == targets.end())
            return;
        // Only the stream and the switch change; a VFO keeps its frequency and phase. Consumers
        // must fetch the new stream, and the entry has to be enabled again.
        std::shared_ptr<stream<complex_t>> old = std::move(it->second.output_stream);
        it->second.output_stream = std::move(fresh);
        it->second.enabled = false;
        fan.abandon(lock, *old);
    }

    void SplitterBlock::del_output(std::string name) { drop_entry(outputs, name); }

    void SplitterBlock::reset_output(std::string name) { renew_entry(outputs, name); }

    void SplitterBlock::add_vfo(std::string name, double samplerate, double freq)
    {
        // The rotation is by +freq, so a signal at +25 kHz is brought to the centre with −25000.
        // The check precedes the name lookup, so a bad rate throws even for a name already
        // present.
        double w = hz_to_rad(freq, samplerate);
        if (!std::isfinite(w))
            throw std::invalid_argument("VFO " + name + " has no finite step at " + std::to_string(samplerate) + " Hz");
        std::lock_guard<std::mutex> lock(fan.mutex);
        // A second call with the same name does not retune the VFO.
        if (vfos.count(name))
            return;
        VfoCFG cfg;
        cfg.output_stream = std::make_shared<stream<complex_t>>();
        cfg.freq = (float)freq;
        cfg.phase_delta = complex_t((float)std::cos(w), (float)std::sin(w));
        vfos.emplace(name, cfg);
    }

    void SplitterBlock::set_vfo_enabled(std::string name, bool enabled) { splitter_detail::set_entry_enabled(vfos, name, enabled, fan, stream_of); }

    std::shared_ptr<stream<complex_t>> SplitterBlock::get_vfo_output(std::string name)
    {
        std::lock_guard<std::mutex> lock(fan.mutex);
        auto it = vfos.find(name);
        return it == vfos.end() ? nullptr : it->second.output_stream;
    }

    void SplitterBlock::del_vfo(std::string name) { drop_entry(vfos, name); }

    void SplitterBlock::reset_vfo(std::string name) { renew_entry(vfos, name); }

    void SplitterBlock::work()
    {
        // Both callbacks run with the lock of `fan` held, so they may walk the maps but must not
        // take it again. main_enabled goes in by reference, which lets the check before the commit
        // see a later switch-off.
        splitter_detail::split_one_buffer(
            *input_stream, output_stream, main_enabled, fan,
            [&](const complex_t *in, int n)
            {
                splitter_detail::copy_to_enabled(in, n, outputs, stream_of, fan);
                // Iterating by reference matters: the rotator stores the advanced phase in the
                // entry, and a copy would restart it on every buffer. A disabled VFO's phase
                // stands still.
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
                    // Without this registration the buffer just written would never be committed.
                    fan.filled(vfo.output_stream);
                }
            },
            [&](const stream<complex_t> *target)
            { return splitter_detail::enabled_into(outputs, target, stream_of) || splitter_detail::enabled_into(vfos, target, stream_of); });
    }
} // namespace dsp
