/*
 * Turns symbol values into a frequency-modulated signal by feeding a pulse-shaping resampler into
 * an oscillator. Checked settings are kept under settings_mtx, and each change runs init(), which
 * hands all four on to the two inner blocks. start() does the same again, then links the blocks
 * and starts them, since the resampler takes its taps and rates only at that point.
 */
#include "dsp/hier/gfsk_mod.h"

#include "common/dsp/demod/gfsk_mod.h"
#include "dsp/block_settings.h"
#include "dsp/hier/inner_blocks.h"

#include <cmath>

namespace corvane::ndsp
{
    GFSKModHierBlock::GFSKModHierBlock()
        : Block("gfsk_mod_cc", {}, {}), vco("vco_fc")
    {
        auto finite = [](const char *key)
        {
            return [key](const nlohmann::json &value)
            {
                float v = value.get<float>();
                if (!std::isfinite(v))
                    throw TESSARY_ERROR("GFSK " + std::string(key) + " must be a finite number, got " + jsonText(value));
                return v;
            };
        };
        // Both ends are accepted, so 1 and the upper limit pass while 0 and one above the limit
        // are refused.
        auto within = [](const char *key, int most)
        {
            return [key, most](const nlohmann::json &value)
            {
                int v = readIntSetting(value);
                if (v < 1 || v > most)
                    throw TESSARY_ERROR("GFSK " + std::string(key) + " must be within 1 and " + std::to_string(most) + ", got " +
                                        jsonText(value));
                return v;
            };
        };
        // init() locks settings_mtx itself, so it must be called after the setter has let go of
        // that mutex.
        auto apply = [this] { init(); };
        setting_mutex = &settings_mtx;
        setting_table = {
            boundSetting("sensitivity", "float", sensitivity, finite("sensitivity")).then(apply),
            boundSetting("alpha", "float", alpha, finite("alpha")).then(apply),
            boundSetting("ntaps", "int", ntaps, within("ntaps", MAX_NTAPS)).then(apply),
            boundSetting("interpolation", "int", interpolation, within("interpolation", MAX_INTERPOLATION)).then(apply),
        };
    }

    nlohmann::json GFSKModHierBlock::get_other_cfg(const std::string &) { return nullptr; }

    int GFSKModHierBlock::set_other_cfg(const std::string &, const nlohmann::json &) { return 3; }

    GFSKModHierBlock::~GFSKModHierBlock() = default;

    std::vector<BlockIO> GFSKModHierBlock::get_inputs() { return resampler.get_inputs(); }
    std::vector<BlockIO> GFSKModHierBlock::get_outputs() { return vco.get_outputs(); }
    void GFSKModHierBlock::set_input(BlockIO io, int index) { resampler.set_input(io, index); }
    BlockIO GFSKModHierBlock::get_output(int index, int depth) { return vco.get_output(index, depth); }
    bool GFSKModHierBlock::work() { return false; }

    void GFSKModHierBlock::init()
    {
        float k, bt;
        int n, sps;
        {
            // A consistent copy is taken so that the tap design runs without the lock.
            std::lock_guard<std::mutex> lock(settings_mtx);
            k = sensitivity;
            bt = alpha;
            n = ntaps;
            sps = interpolation;
        }
        // The resampler reads these only when it starts; the oscillator's gain is live.
        nlohmann::json taps = nlohmann::json::array();
        // The pulse depends on the interpolation too, so a change of that alone needs new taps.
        for (float t : dsp::gfsk_pulse_taps(bt, n, sps))
            taps.push_back(t);
        resampler.set_cfg("taps", taps);
        resampler.set_cfg("interpolation", sps);
        // With no decimation each symbol gives as many samples as the interpolation says, 2 by
        // default.
        resampler.set_cfg("decimation", 1);
        vco.set_cfg("k", k);
        vco.set_cfg("amp", 1.0);
    }

    void GFSKModHierBlock::start()
    {
        checkInnerBlocksStopped({&resampler, &vco});
        init();
        vco.link(&resampler, 0, 0, 4);
        startInnerBlocks({&resampler, &vco});
    }

    void GFSKModHierBlock::stop(bool stop_proper, bool force)
    {
        // The upstream block goes first so that the end of its stream reaches the oscillator,
        // which is then stopped in turn.
        resampler.stop(stop_proper, force);
        vco.stop(stop_proper, force);
    }
} // namespace corvane::ndsp
