#pragma once

// The menu-bar actions that hand a panel's image on (Save, Image To Handler, Crop, Add to
// projection), as a window test finds and hovers them. Before a panel's first render and after
// a failed one they wait for a render that gives an image, and say so on hover.

#include "explorer/explorer.h"
#include "main_ui.h"
#include "ui_harness.h"
#include "widgets/backend_hooks.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <atomic>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <string>

namespace test_ui
{
    struct HandOnAction
    {
        const char *glyph;
        const char *tooltip;
    };
    inline const HandOnAction hand_on_actions[] = {
        {"\xee\xad\x8b", "Save Image"},        // U+EB4B
        {"\xef\x9c\x86", "Image To Handler"},  // U+F706
        {"\xef\x9a\x9d", "Crop"},              // U+F69D
        {"\xef\x92\x84", "Add to projection"}, // U+F484
    };
    inline const char *const waits_for_a_render = "Waits for a render that succeeds: the image shown is the previous one.";
    // Before a panel's first render, or after one that gave nothing.
    inline const char *const waits_for_an_image = "Waits for a render that gives an image: there is none yet.";

    // While the object lives the save dialog is not shown: it answers at once as if cancelled,
    // and counts how often it was asked for (a Save that should have waited opens it).
    class SaveDialogCounted
    {
        decltype(backend::saveFileDialog) saved = backend::saveFileDialog;
        std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);

    public:
        SaveDialogCounted()
        {
            auto count = asked;
            backend::saveFileDialog = [count](backend::DialogFilters, std::string, std::string) {
                (*count)++;
                return std::string();
            };
        }
        ~SaveDialogCounted() { backend::saveFileDialog = saved; }
        int times() const { return *asked; }
        SaveDialogCounted(const SaveDialogCounted &) = delete;
        SaveDialogCounted &operator=(const SaveDialogCounted &) = delete;
    };

    // A panel added to the explorer and selected while the object lives; taken out again, and
    // the welcome page shown, whatever ends the test.
    class ShownInExplorer
    {
        std::shared_ptr<corvane::handlers::Handler> panel;

    public:
        explicit ShownInExplorer(std::shared_ptr<corvane::handlers::Handler> panel) : panel(std::move(panel))
        {
            corvane::explorer_app->addHandler(this->panel, true, false);
            UiHost::get().frames(2);
        }
        ~ShownInExplorer()
        {
            UiHost::get().moveMouse(990, 590);
            // Under the root of its category, or the tree's own.
            std::vector<std::shared_ptr<corvane::handlers::Handler>> parents;
            corvane::explorer_app->forEachInTree([&](const auto &parent, const auto &child) {
                if (child == panel)
                    parents.push_back(parent);
            });
            for (auto &parent : parents)
                parent->delSubHandler(panel, true);
            corvane::explorer_app->selectHandler(nullptr);
            UiHost::get().frames(2);
        }
        ShownInExplorer(const ShownInExplorer &) = delete;
        ShownInExplorer &operator=(const ShownInExplorer &) = delete;
    };

    // Every line drawn in the last frame, joined by single spaces: a wrapped text reads whole.
    inline std::string shownText(UiHost &ui)
    {
        std::string all;
        for (const std::string &line : ui.textLines())
            all += line + " ";
        return all;
    }

    // Where the glyph was drawn in the last frame. The icon font draws some icons for two code
    // points with one picture, and the screen is read back as either: each is looked for.
    inline std::vector<TextHit> findGlyph(UiHost &ui, const char *glyph)
    {
        unsigned int c = 0;
        const char *end = glyph + std::strlen(glyph);
        ImTextCharFromUtf8(&c, glyph, end);
        std::vector<const ImFontGlyph *> drawn;
        for (ImFont *font : ImGui::GetIO().Fonts->Fonts)
            if (const ImFontGlyph *g = font->FindGlyphNoFallback((ImWchar)c))
                drawn.push_back(g);
        for (const ImFontGlyph *d : drawn)
            for (ImFont *font : ImGui::GetIO().Fonts->Fonts)
                for (const ImFontGlyph &g : font->Glyphs)
                    if (g.U0 == d->U0 && g.V0 == d->V0)
                    {
                        char text[8] = {};
                        ImTextCharToUtf8(text, g.Codepoint);
                        std::vector<TextHit> hits = ui.findAllText(text);
                        if (!hits.empty())
                            return hits;
                    }
        return {};
    }

    // Hovers the action's glyph in the menu bar at the top (the tree may show the same picture
    // for its images) and lets its tooltip show; its centre, or nothing when the menu bar does
    // not show it.
    inline std::optional<ImVec2> hover(UiHost &ui, const HandOnAction &action)
    {
        ui.moveMouse(990, 590);
        ui.frames(1);
        std::optional<ImVec2> found;
        for (const TextHit &hit : findGlyph(ui, action.glyph))
            if (hit.centre().y < ImGui::GetFrameHeight())
                found = hit.centre();
        if (!found)
            return std::nullopt;
        const ImVec2 centre = *found;
        ui.moveMouse(centre.x, centre.y);
        ui.frames(2);
        return centre;
    }

    // hover() on a panel whose image is not to be handed on: the tooltip names the action and
    // says what it waits for (`why`: by default, after a failed render, for one that
    // succeeds). Its centre, or nothing when the menu bar does not show it, which only a scale
    // above 1 excuses (the menu bar is then wider than the window, and its last items are past
    // the edge).
    inline std::optional<ImVec2> hoverWaiting(UiHost &ui, const HandOnAction &action, float scale, const char *why = waits_for_a_render)
    {
        std::optional<ImVec2> at = hover(ui, action);
        if (!at)
        {
            EXPECT_GT(scale, 1.0f) << "not in the menu bar";
            return std::nullopt;
        }
        const std::string shown = shownText(ui);
        EXPECT_NE(shown.find(action.tooltip), std::string::npos) << shown;
        EXPECT_NE(shown.find(why), std::string::npos) << shown;
        return at;
    }
} // namespace test_ui
