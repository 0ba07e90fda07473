/*
 * Runs a band-edge frequency-locked loop over complex buffers. Its four design values live
 * together in one struct: a setter replaces them under check and raises a flag, and process() sees
 * the flag before its next buffer and has init() redesign the loop there. The frequency estimate
 * goes out through an atomic, so reading it never touches the loop.
 */
#include "dsp/pll/fll_band_edge.h"

#include "dsp/block_settings.h"

namespace corvane::ndsp
{
    FLLBandEdgeBlock::FLLBandEdgeBlock()
        : BlockSimple<complex_t, complex_t>("fll_band_edge_cc", {{"in", COMPLEX, nullptr, nullptr}}, {{"out", COMPLEX, nullptr, nullptr}})
    {
        // Checked here, where the caller sees it, rather than when the block's thread
        // rebuilds: a refused value leaves every setting as it was.
        auto checked = [this](auto edit)
        {
            return [this, edit](const nlohmann::json &value)
            {
                // The new value is checked together with the other three as they currently stand,
                // so when two settings change one after the other, the combination in between must
                // pass too.
                Settings s = settings;
                edit(s, value);
                dsp::BandEdgeFLL::check(s.samps_per_sym, s.rolloff, s.filter_size, s.loop_bw);
                settings = s;
            };
        };
        // Only marks the design as stale, so several changes between two buffers cost a single
        // redesign.
        auto restart = [this] { needs_reinit = true; };
        setting_mutex = &settings_mtx;
        setting_table = {
            customSetting("samps_per_sym", "float", [this] { return settings.samps_per_sym; },
                          checked([](Settings &s, const nlohmann::json &v) { s.samps_per_sym = v.get<double>(); }))
                .then(restart),
            customSetting("rolloff", "float", [this] { return (double)settings.rolloff; },
                          checked([](Settings &s, const nlohmann::json &v) { s.rolloff = v.get<float>(); }))
                .then(restart),
            customSetting("filter_size", "int", [this] { return (int32_t)settings.filter_size; },
                          checked([](Settings &s, const nlohmann::json &v) { s.filter_size = readIntSetting(v); }))
                .then(restart),
            customSetting("loop_bw", "float", [this] { return (double)settings.loop_bw; },
                          checked([](Settings &s, const nlohmann::json &v) { s.loop_bw = v.get<float>(); }))
                .then(restart),
            statSetting("freq", [this] { return (double)published_freq.load(); }),
        };
    }

    FLLBandEdgeBlock::~FLLBandEdgeBlock() = default;

    void FLLBandEdgeBlock::init()
    {
        // Cleared before the copy is taken: a change landing after the copy raises the flag again
        // and is designed in at the next buffer, where clearing it last would lose that change.
        needs_reinit = false;
        Settings s;
        {
            // Held for the copy alone, so the design below runs without the lock.
            std::lock_guard<std::mutex> lock(settings_mtx);
            s = settings;
        }
        fll.design(s.samps_per_sym, s.rolloff, s.filter_size, s.loop_bw);
        published_freq = fll.freq;
    }

    uint32_t FLLBandEdgeBlock::process(complex_t *input, uint32_t count, complex_t *output)
    {
        if (needs_reinit.load(std::memory_order_acquire))
            init();
        fll.process(input, (int)count, output);
        published_freq.store(fll.freq, std::memory_order_relaxed);
        return count;
    }
} // namespace corvane::ndsp
