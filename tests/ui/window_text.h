#pragma once

// Text on screen inside one rectangle (a test's own window): the main window drawn under it
// may show the same labels, and the harness's findText/click take the first match anywhere.
// Windows in front are drawn last, so the last match inside the rectangle is the visible one.

#include "ui_harness.h"

#include <optional>
#include <string>

namespace test_ui
{
    class WindowText
    {
    public:
        WindowText(UiHost &ui, ImVec2 pos, ImVec2 size) : ui(ui), min(pos), max(pos.x + size.x, pos.y + size.y) {}

        std::optional<TextHit> find(const std::string &label)
        {
            std::vector<TextHit> inside = findAll(label);
            if (inside.empty())
                return std::nullopt;
            return inside.back();
        }
        std::vector<TextHit> findAll(const std::string &label)
        {
            std::vector<TextHit> inside;
            for (const TextHit &hit : ui.findAllText(label))
                if (hit.min.x >= min.x && hit.max.x <= max.x && hit.min.y >= min.y && hit.max.y <= max.y)
                    inside.push_back(hit);
            return inside;
        }
        // Hovers the label for a frame, then clicks it; false when it is not inside.
        bool click(const std::string &label)
        {
            auto hit = find(label);
            if (!hit)
                return false;
            ui.moveMouse(hit->centre().x, hit->centre().y);
            ui.frames(1);
            ui.clickAt(hit->centre().x, hit->centre().y);
            return true;
        }

    private:
        UiHost &ui;
        ImVec2 min, max;
    };
} // namespace test_ui
