#pragma once

#include "dsp/block.h"
#include "widgets/constellation.h"

namespace corvane::ndsp
{
    // Keeps the last 2048 complex samples of a branch for a constellation view; the user
    // interface draws `widget` whenever it likes. No settings.
    class ConstellationDisplayBlock : public Block
    {
    public:
        widgets::ConstellationViewer widget{1.0f, 1.0f, 200};

        ConstellationDisplayBlock();
        ~ConstellationDisplayBlock() override;

        nlohmann::json get_cfg(std::string key) override;
        int set_cfg(std::string key, nlohmann::json value) override;
        using Block::get_cfg;
        using Block::set_cfg;

        bool work() override;
    };
} // namespace corvane::ndsp
