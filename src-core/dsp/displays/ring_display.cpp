#include "dsp/displays/ring_display.h"

#include <string>

#include <nlohmann/json.hpp>

namespace corvane::ndsp
{
    RingDisplayBlock::RingDisplayBlock(std::string id, BlockIOType input_type)
        : Block(id, {{"in", input_type, nullptr, nullptr}}, {}), history(1024, 0.0f)
    {
    }

    RingDisplayBlock::~RingDisplayBlock() = default;

    nlohmann::ordered_json RingDisplayBlock::get_cfg_list()
    {
        nlohmann::ordered_json p;
        add_param_simple(p, "size", "int");
        return p;
    }

    nlohmann::json RingDisplayBlock::get_cfg(std::string key)
    {
        if (key == "size")
        {
            std::lock_guard<std::mutex> lock(history_mtx);
            return history.size();
        }
        throw TESSARY_ERROR(key);
    }

    int RingDisplayBlock::set_cfg(std::string key, nlohmann::json value)
    {
        if (key != "size")
            throw TESSARY_ERROR(key);
        int n = readIntSetting(value);
        if (n <= 1)
            return 0;
        // A flowgraph file sets this: a size near 2^31 would take gigabytes before the first
        // sample arrives.
        if (n > MAX_SIZE)
            throw TESSARY_ERROR("Display size must be at most " + std::to_string(MAX_SIZE) + ", got " + std::to_string(n));
        std::vector<float> window = ordered();
        window.resize((size_t)n, 0.0f);
        std::lock_guard<std::mutex> lock(history_mtx);
        history = std::move(window);
        oldest = 0;
        return 0;
    }

    std::vector<float> RingDisplayBlock::ordered()
    {
        std::lock_guard<std::mutex> lock(history_mtx);
        std::vector<float> window(history.begin() + oldest, history.end());
        window.insert(window.end(), history.begin(), history.begin() + oldest);
        return window;
    }
} // namespace corvane::ndsp
