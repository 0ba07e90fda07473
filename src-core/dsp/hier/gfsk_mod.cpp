#include "dsp/hier/gfsk_mod.h"

#include "common/dsp/demod/gfsk_mod.h"
#include "dsp/hier/inner_blocks.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace corvane::ndsp
{
    GFSKModHierBlock::GFSKModHierBlock()
        : Block("gfsk_mod_cc", {}, {}), vco("vco_fc")
    {
    }

    GFSKModHierBlock::~GFSKModHierBlock() = default;

    std::vector<BlockIO> GFSKModHierBlock::get_inputs() { return resampler.get_inputs(); }
    std::vector<BlockIO> GFSKModHierBlock::get_outputs() { return vco.get_outputs(); }
    void GFSKModHierBlock::set_input(BlockIO io, int index) { resampler.set_input(io, index); }
    BlockIO GFSKModHierBlock::get_output(int index, int depth) { return vco.get_output(index, depth); }
    bool GFSKModHierBlock::work() { return false; }

    nlohmann::ordered_json GFSKModHierBlock::get_cfg_list()
    {
        nlohmann::ordered_json list;
        add_param_simple(list, "sensitivity", "float");
        add_param_simple(list, "alpha", "float");
        add_param_simple(list, "ntaps", "int");
        add_param_simple(list, "interpolation", "int");
        return list;
    }

    nlohmann::json GFSKModHierBlock::get_cfg(std::string key)
    {
        std::lock_guard<std::mutex> lock(settings_mtx);
        if (key == "sensitivity")
            return (double)sensitivity;
        if (key == "alpha")
            return (double)alpha;
        if (key == "ntaps")
            return ntaps;
        if (key == "interpolation")
            return interpolation;
        return nullptr;
    }

    int GFSKModHierBlock::set_cfg(std::string key, nlohmann::json value)
    {
        {
            std::lock_guard<std::mutex> lock(settings_mtx);
            if (key == "sensitivity" || key == "alpha")
            {
                float v = value.get<float>();
                if (!std::isfinite(v))
                    throw TESSARY_ERROR("GFSK " + key + " must be a finite number, got " + jsonText(value));
                (key == "sensitivity" ? sensitivity : alpha) = v;
            }
            else if (key == "ntaps" || key == "interpolation")
            {
                int v = readIntSetting(value);
                int most = key == "ntaps" ? MAX_NTAPS : MAX_INTERPOLATION;
                if (v < 1 || v > most)
                    throw TESSARY_ERROR("GFSK " + key + " must be within 1 and " + std::to_string(most) + ", got " + jsonText(value));
                (key == "ntaps" ? ntaps : interpolation) = v;
            }
            else
                return 3;
        }
        init();
        return 0;
    }

    void GFSKModHierBlock::init()
    {
        float k, bt;
        int n, sps;
        {
            std::lock_guard<std::mutex> lock(settings_mtx);
            k = sensitivity;
            bt = alpha;
            n = ntaps;
            sps = interpolation;
        }
        // The resampler reads these only when it starts; the oscillator's gain is live.
        nlohmann::json taps = nlohmann::json::array();
        for (float t : dsp::gfsk_pulse_taps(bt, n, sps))
            taps.push_back(t);
        resampler.set_cfg("taps", taps);
        resampler.set_cfg("interpolation", sps);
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
        resampler.stop(stop_proper, force);
        vco.stop(stop_proper, force);
    }
} // namespace corvane::ndsp
