#include "dsp/displays/time_disp.h"

#include "dsp/take_input.h"
#include "libs/implot/implot.h"

#include <algorithm>
#include <cstring>

namespace corvane::ndsp
{
    TimeDisplayBlock::TimeDisplayBlock() : RingDisplayBlock("time_disp_f", FLOAT) {}

    TimeDisplayBlock::~TimeDisplayBlock() = default;

    bool TimeDisplayBlock::work()
    {
        DSPStream &in_stream = *inputs[0].stream;
        DSPBuffer in;
        if (!takeInput(in_stream, in))
            return true;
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

    std::vector<float> TimeDisplayBlock::values() { return ordered(); }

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
