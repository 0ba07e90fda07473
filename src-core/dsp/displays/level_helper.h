#pragma once

#include "dsp/block.h"

#include <imgui.h>

#include <mutex>
#include <vector>

namespace corvane::ndsp
{
    // Shows how much of full scale a complex stream uses: keeps the level
    // 20 log10(|x| + 1) of the last `size` samples and draws their peak as a bar, full at
    // magnitude 1 (20 log10 2 dB). The window is a ring, so a sample costs the same whatever
    // the size and the display keeps up with any rate its splitter sends.
    class LevelHelperDisplayBlock : public Block
    {
    public:
        std::mutex history_mtx;

    private:
        std::vector<float> history; // ring of levels; `oldest` is where the next one goes
        size_t oldest = 0;

    public:
        // The largest window "size" accepted.
        static constexpr int MAX_SIZE = 1 << 20;

        LevelHelperDisplayBlock();
        ~LevelHelperDisplayBlock() override;

        nlohmann::ordered_json get_cfg_list() override;
        nlohmann::json get_cfg(std::string key) override;
        // "size" above 1 resizes the window (growing appends zeros after the newest level,
        // shrinking keeps the oldest); 1 or less is ignored, above MAX_SIZE refused.
        int set_cfg(std::string key, nlohmann::json value) override;
        using Block::get_cfg;
        using Block::set_cfg;

        bool work() override;

        // The window, oldest first.
        std::vector<float> levels();
        // The peak as a fraction of full scale (1 for a full-scale sample).
        float peak_fraction();
        // A 200-pixel bar at the cursor; `size` is not used.
        void draw(ImVec2 size);
    };
} // namespace corvane::ndsp
