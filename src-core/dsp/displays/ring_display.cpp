/*
 * Owns the ring behind the scrolling displays and its one setting, "size". Derived blocks write at
 * `oldest` and advance it, while ordered() unrolls the ring into a plain copy for readers and for
 * resizing.
 */
#include "dsp/displays/ring_display.h"

#include "dsp/block_settings.h"

#include <string>

namespace corvane::ndsp
{
    RingDisplayBlock::RingDisplayBlock(std::string id, BlockIOType input_type)
        : Block(id, {{"in", input_type, nullptr, nullptr}}, {}), history(1024, 0.0f)
    {
        setting_table = {customSetting(
            "size", "int",
            [this]
            {
                std::lock_guard<std::mutex> lock(history_mtx);
                return history.size();
            },
            [this](const nlohmann::json &value)
            {
                int n = readIntSetting(value);
                if (n <= 1)
                    return;
                // A flowgraph file sets this: a size near 2^31 would take gigabytes before the
                // first sample arrives.
                if (n > MAX_SIZE)
                    throw TESSARY_ERROR("Display size must be at most " + std::to_string(MAX_SIZE) + ", got " + std::to_string(n));
                // ordered() takes history_mtx itself and the mutex is not recursive, so this call
                // has to come before the lock below.
                std::vector<float> window = ordered();
                window.resize((size_t)n, 0.0f);
                std::lock_guard<std::mutex> lock(history_mtx);
                history = std::move(window);
                // The unrolled window begins with its oldest value; keeping the former index could
                // point past the end of a shrunken ring.
                oldest = 0;
            })};
    }

    RingDisplayBlock::~RingDisplayBlock() = default;

    std::vector<float> RingDisplayBlock::ordered()
    {
        std::lock_guard<std::mutex> lock(history_mtx);
        // For a ring of 5, 6, 3, 4 with oldest = 2, the tail 3, 4 is copied first and then 5, 6.
        std::vector<float> window(history.begin() + oldest, history.end());
        window.insert(window.end(), history.begin(), history.begin() + oldest);
        return window;
    }
} // namespace corvane::ndsp
