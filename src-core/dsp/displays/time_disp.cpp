#include "dsp/displays/time_disp.h"

#include "libs/implot/implot.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <string>

namespace corvane::ndsp
{
    TimeDisplayBlock::TimeDisplayBlock() : Block("time_disp_f", {{"in", FLOAT, nullptr, nullptr}}, {}), history(1024, 0.0f) {}

    TimeDisplayBlock::~TimeDisplayBlock() = default;

    nlohmann::ordered_json TimeDisplayBlock::get_cfg_list()
    {
        nlohmann::ordered_json p;
        add_param_simple(p, "size", "int");
        return p;
    }

    nlohmann::json TimeDisplayBlock::get_cfg(std::string key)
    {
        if (key == "size")
        {
            std::lock_guard<std::mutex> lock(history_mtx);
            return history.size();
        }
        throw TESSARY_ERROR(key);
    }

    int TimeDisplayBlock::set_cfg(std::string key, nlohmann::json value)
    {
        if (key != "size")
            throw TESSARY_ERROR(key);
        int n = readIntSetting(value);
        if (n <= 1)
            return 0;
        // A flowgraph file sets this: a size near 2^31 would take gigabytes before the first
        // sample arrives.
        if (n > MAX_SIZE)
            throw TESSARY_ERROR("Time display size must be at most " + std::to_string(MAX_SIZE) + ", got " + std::to_string(n));
        std::vector<float> ordered = values(); // oldest first
        ordered.resize((size_t)n, 0.0f);
        std::lock_guard<std::mutex> lock(history_mtx);
        history = std::move(ordered);
        oldest = 0;
        return 0;
    }

    bool TimeDisplayBlock::work()
    {
        DSPStream &in_stream = *inputs[0].stream;
        DSPBuffer in;
        in_stream.filled_queue.wait_dequeue(in);
        if (in.is_terminator())
        {
            in_stream.free_queue.wait_enqueue(in);
            return true;
        }
        const float *x = in.samples<float>();
        {
            // One lock per buffer: the draw waits at most one buffer's worth of copying.
            std::lock_guard<std::mutex> lock(history_mtx);
            const size_t n = history.size();
            // Only the last n samples of a buffer can remain in the window.
            size_t count = in.size, first = count > n ? count - n : 0;
            x += first;
            count -= first;
            while (count > 0)
            {
                size_t run = std::min(count, n - oldest);
                std::memcpy(history.data() + oldest, x, run * sizeof(float));
                oldest = (oldest + run) % n;
                x += run;
                count -= run;
            }
        }
        in_stream.free_queue.wait_enqueue(in);
        return false;
    }

    std::vector<float> TimeDisplayBlock::values()
    {
        std::lock_guard<std::mutex> lock(history_mtx);
        std::vector<float> ordered(history.begin() + oldest, history.end());
        ordered.insert(ordered.end(), history.begin(), history.begin() + oldest);
        return ordered;
    }

    void TimeDisplayBlock::draw(ImVec2 size)
    {
        std::lock_guard<std::mutex> lock(history_mtx);
        if (ImPlot::BeginPlot("TimeSeries", size, 0))
        {
            // The ring's oldest sample is plotted first, at x = 0.
            ImPlot::PlotScatter("Real", history.data(), (int)history.size(), 1.0, 0.0, 0, (int)oldest, sizeof(float));
            ImPlot::EndPlot();
        }
    }
} // namespace corvane::ndsp
