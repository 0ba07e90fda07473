#include "dsp/displays/level_helper.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace corvane::ndsp
{
    namespace
    {
        constexpr double FULL_SCALE_LEVEL = 6.020599913279624; // 20 log10(2)
    }

    LevelHelperDisplayBlock::LevelHelperDisplayBlock()
        : Block("level_helper_disp_f", {{"in", COMPLEX, nullptr, nullptr}}, {}), history(1024, 0.0f)
    {
    }

    LevelHelperDisplayBlock::~LevelHelperDisplayBlock() = default;

    nlohmann::ordered_json LevelHelperDisplayBlock::get_cfg_list()
    {
        nlohmann::ordered_json p;
        add_param_simple(p, "size", "int");
        return p;
    }

    nlohmann::json LevelHelperDisplayBlock::get_cfg(std::string key)
    {
        if (key == "size")
        {
            std::lock_guard<std::mutex> lock(history_mtx);
            return history.size();
        }
        throw TESSARY_ERROR(key);
    }

    int LevelHelperDisplayBlock::set_cfg(std::string key, nlohmann::json value)
    {
        if (key != "size")
            throw TESSARY_ERROR(key);
        int n = readIntSetting(value);
        if (n <= 1)
            return 0;
        // A flowgraph file sets this: a size near 2^31 would take gigabytes before the first
        // sample arrives.
        if (n > MAX_SIZE)
            throw TESSARY_ERROR("Level helper display size must be at most " + std::to_string(MAX_SIZE) + ", got " + std::to_string(n));
        std::vector<float> ordered = levels(); // oldest first
        ordered.resize((size_t)n, 0.0f);
        std::lock_guard<std::mutex> lock(history_mtx);
        history = std::move(ordered);
        oldest = 0;
        return 0;
    }

    bool LevelHelperDisplayBlock::work()
    {
        DSPStream &in_stream = *inputs[0].stream;
        DSPBuffer in;
        in_stream.filled_queue.wait_dequeue(in);
        if (in.is_terminator())
        {
            in_stream.free_queue.wait_enqueue(in);
            return true;
        }
        const complex_t *x = in.samples<complex_t>();
        {
            // One lock per buffer: the draw waits at most one buffer's worth of work.
            std::lock_guard<std::mutex> lock(history_mtx);
            size_t n = history.size();
            // Only the last n samples of a buffer can remain in the window.
            uint32_t first = in.size > n ? in.size - (uint32_t)n : 0;
            for (uint32_t i = first; i < in.size; i++)
            {
                history[oldest] = 20.0f * std::log10(std::sqrt(x[i].real * x[i].real + x[i].imag * x[i].imag) + 1.0f);
                oldest = oldest + 1 == n ? 0 : oldest + 1;
            }
        }
        in_stream.free_queue.wait_enqueue(in);
        return false;
    }

    std::vector<float> LevelHelperDisplayBlock::levels()
    {
        std::lock_guard<std::mutex> lock(history_mtx);
        std::vector<float> ordered(history.begin() + oldest, history.end());
        ordered.insert(ordered.end(), history.begin(), history.begin() + oldest);
        return ordered;
    }

    float LevelHelperDisplayBlock::peak_fraction()
    {
        std::lock_guard<std::mutex> lock(history_mtx);
        float peak = *std::max_element(history.begin(), history.end());
        return (float)(peak / FULL_SCALE_LEVEL);
    }

    void LevelHelperDisplayBlock::draw(ImVec2)
    {
        ImGui::ProgressBar(peak_fraction(), ImVec2(200, 0));
    }
} // namespace corvane::ndsp
