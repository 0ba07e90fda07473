#include "dsp/utils/psk_snr_estimator.h"

#include "dsp/take_input.h"

#include <nlohmann/json.hpp>

namespace corvane::ndsp
{
    PSKSnrEstimatorBlock::PSKSnrEstimatorBlock()
        : Block("psk_snr_estimator_c", {{"in", COMPLEX, nullptr, nullptr}}, {})
    {
    }

    PSKSnrEstimatorBlock::~PSKSnrEstimatorBlock() = default;

    bool PSKSnrEstimatorBlock::work()
    {
        DSPStream &in_stream = *inputs[0].stream;
        DSPBuffer in;
        if (!takeInput(in_stream, in))
            return true;
        {
            std::lock_guard<std::mutex> lock(estimator_mtx);
            estimator.update(in.samples<complex_t>(), (int)std::min(in.size, in.max_size));
        }
        in_stream.free_queue.wait_enqueue(in);
        return false;
    }

    float PSKSnrEstimatorBlock::snr()
    {
        std::lock_guard<std::mutex> lock(estimator_mtx);
        return estimator.snr();
    }

    nlohmann::ordered_json PSKSnrEstimatorBlock::get_cfg_list()
    {
        nlohmann::ordered_json list;
        add_param_simple(list, "snr", "stat");
        add_param_simple(list, "noise", "stat");
        add_param_simple(list, "signal", "stat");
        return list;
    }

    nlohmann::json PSKSnrEstimatorBlock::get_cfg(std::string key)
    {
        std::lock_guard<std::mutex> lock(estimator_mtx);
        if (key == "snr")
            return (double)estimator.snr();
        if (key == "noise")
            return (double)estimator.noise();
        if (key == "signal")
            return (double)estimator.signal();
        throw TESSARY_ERROR(key);
    }

    int PSKSnrEstimatorBlock::set_cfg(std::string key, nlohmann::json)
    {
        if (key == "snr" || key == "noise" || key == "signal")
            return 0;
        throw TESSARY_ERROR(key);
    }
} // namespace corvane::ndsp
