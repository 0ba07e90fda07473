#pragma once

#include "dsp/block.h"

#include <imgui.h>

#include <mutex>
#include <vector>

namespace corvane::ndsp
{
    // Keeps the last `size` samples of a float stream and draws them as a scatter against
    // their index, oldest on the left. The window is a ring written once per buffer under
    // the lock, so the display keeps up with any rate its splitter sends.
    class TimeDisplayBlock : public Block
    {
    public:
        std::mutex history_mtx;

    private:
        std::vector<float> history; // ring of samples; `oldest` is where the next one goes
        size_t oldest = 0;

    public:
        // The largest window "size" accepted.
        static constexpr int MAX_SIZE = 1 << 20;

        TimeDisplayBlock();
        ~TimeDisplayBlock() override;

        nlohmann::ordered_json get_cfg_list() override;
        nlohmann::json get_cfg(std::string key) override;
        // "size" above 1 resizes the window (growing appends zeros after the newest sample,
        // shrinking keeps the oldest); 1 or less is ignored, above MAX_SIZE refused.
        int set_cfg(std::string key, nlohmann::json value) override;
        using Block::get_cfg;
        using Block::set_cfg;

        bool work() override;

        // The window, oldest first.
        std::vector<float> values();
        // The plot "TimeSeries" of the given size at the cursor.
        void draw(ImVec2 size);
    };
} // namespace corvane::ndsp
