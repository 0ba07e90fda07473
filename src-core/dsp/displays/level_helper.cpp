/*
 * Turns complex samples into levels in the ring owned by the base class and reduces that ring to a
 * single bar. work() writes and levels() and peak_fraction() read under the same history_mtx, so a
 * reader never sees a half-written buffer.
 */
#include "dsp/displays/level_helper.h"

#include "dsp/take_input.h"

#include <algorithm>
#include <cmath>

namespace corvane::ndsp
{
    namespace
    {
        constexpr double FULL_SCALE_LEVEL = 6.020599913279624; // 20 log10(2)
    }

    LevelHelperDisplayBlock::LevelHelperDisplayBlock() : RingDisplayBlock("level_helper_disp_f", COMPLEX) {}

    LevelHelperDisplayBlock::~LevelHelperDisplayBlock() = default;

    bool LevelHelperDisplayBlock::work()
    {
        DSPStream &in_stream = *inputs[0].stream;
        DSPBuffer in;
        if (!takeInput(in_stream, in))
            return true;
        const complex_t *x = in.samples<complex_t>();
        {
            // One lock per buffer: the draw waits at most one buffer's worth of work.
            std::lock_guard<std::mutex> lock(history_mtx);
            // Read under the lock, because a change of "size" can replace the ring between two
            // buffers.
            size_t n = history.size();
            // Only the last n samples of a buffer can remain in the window.
            uint32_t first = in.size > n ? in.size - (uint32_t)n : 0;
            // With 5000 samples and n = 1024, first is 3976, so exactly 1024 values are stored.
            for (uint32_t i = first; i < in.size; i++)
            {
                // Adding 1 keeps the logarithm finite: magnitude 0 gives 0 dB, magnitude 1 about
                // 6.02 dB.
                history[oldest] = 20.0f * std::log10(std::sqrt(x[i].real * x[i].real + x[i].imag * x[i].imag) + 1.0f);
                oldest = oldest + 1 == n ? 0 : oldest + 1;
            }
        }
        in_stream.free_queue.wait_enqueue(in);
        return false;
    }

    std::vector<float> LevelHelperDisplayBlock::levels() { return ordered(); }

    float LevelHelperDisplayBlock::peak_fraction()
    {
        std::lock_guard<std::mutex> lock(history_mtx);
        // The ring is never empty, since sizes of 1 or less are ignored, so the dereference is
        // valid.
        float peak = *std::max_element(history.begin(), history.end());
        return (float)(peak / FULL_SCALE_LEVEL);
    }

    void LevelHelperDisplayBlock::draw(ImVec2)
    {
        ImGui::ProgressBar(peak_fraction(), ImVec2(200, 0));
    }
} // namespace corvane::ndsp
