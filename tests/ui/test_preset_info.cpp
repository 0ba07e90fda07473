// A preset's description: chosen from the Presets section, its Markdown file is drawn as
// Markdown (headings, emphasis, lists, not their marks) in the "Preset Info" window, which
// opens at 400 x 400 scaled units in the middle of the display each time.

#include "bare_input.h"
#include "scoped_setting.h"
#include "test_window.h"
#include "ui_harness.h"

#include "handlers/product/image_product_handler.h"
#include "products/products_fixture.h"
#include "support/temp_dir.h"
#include "widgets/style.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

using corvane::handlers::ImageProductHandler;

namespace
{
    // The fixture's imager with two presets of our own, one with a description file.
    struct DescribedPresets
    {
        test_support::TempDir cfgs;
        std::unique_ptr<products_test::ScopedResources> resources;
        products_test::ScopedSettings settings;

        DescribedPresets()
        {
            std::filesystem::create_directories(cfgs.file("common"));
            std::ofstream(cfgs.file("testimager.json")) << R"({
                "name": "Test Imager",
                "presets": [
                    {"name": "Described", "expression": "ch1, ch2, ch3", "description": "preset_notes/described.md"},
                    {"name": "Plain", "expression": "ch2"}
                ]
            })";
            resources = std::make_unique<products_test::ScopedResources>(cfgs.path);
            const std::string notes = resources->dir.path + "/resources/preset_notes";
            std::filesystem::create_directories(notes);
            std::ofstream(notes + "/described.md") << "# Composite\n\nThe **three** visible channels.\n\n* first item\n* second item\n";
        }

        std::shared_ptr<ImageProductHandler> handler() { return std::make_shared<ImageProductHandler>(products_test::fixtureProduct(), false); }
    };

    // Sets the interface scale for a test in a context of its own, and puts it back.
    struct ScaleForTest
    {
        float saved = ui_scale;
        explicit ScaleForTest(float s) { ui_scale = s; }
        ~ScaleForTest() { ui_scale = saved; }
    };

    std::pair<float, float> sizeOf(const ImGuiWindow *window) { return {window->Size.x, window->Size.y}; }
} // namespace

// In a display too small for it, within the display less its margins, its close button in
// reach.
TEST(PresetInfo, TheWindowOpensAtFourHundredScaledUnitsInTheMiddleEachTime)
{
    DescribedPresets world;
    auto handler = world.handler();
    handler->preset_info_md.set_md("# Title\n\nText.\n");
    handler->has_preset_description = true;
    for (ImVec2 display : {ImVec2(1600, 1000), ImVec2(1000, 600)})
        for (float scale : {1.0f, 1.25f, 2.0f})
        {
            const std::string where = std::to_string((int)display.x) + "x" + std::to_string((int)display.y) + " at scale " + std::to_string(scale);
            ScaleForTest scaled(scale);
            test_ui::BareContext ctx;
            ImGui::GetIO().DisplaySize = display;
            const ImVec2 margin = ImGui::GetStyle().DisplaySafeAreaPadding;
            const std::pair<float, float> opens(std::min(400 * scale, display.x - 2 * margin.x), std::min(400 * scale, display.y - 2 * margin.y));
            test_ui::BareInput input(ctx, [&]() { handler->renderPresetMenu(); });
            handler->show_preset_info = true;
            input.frames(2);
            ImGuiWindow *info = ImGui::FindWindowByName("Preset Info");
            ASSERT_TRUE(info) << where;
            EXPECT_EQ(sizeOf(info), opens) << where;
            const ImVec2 middle(info->Pos.x + info->Size.x / 2, info->Pos.y + info->Size.y / 2);
            EXPECT_NEAR(middle.x, display.x / 2, 1) << where;
            EXPECT_NEAR(middle.y, display.y / 2, 1) << where;

            // Resized by the user, closed and opened again: the size it opens with.
            ImGui::SetWindowSize("Preset Info", ImVec2(150, 120));
            input.frames(1);
            EXPECT_EQ(sizeOf(info), std::make_pair(150.0f, 120.0f));
            handler->show_preset_info = false;
            input.frames(2);
            handler->show_preset_info = true;
            input.frames(2);
            EXPECT_EQ(sizeOf(info), opens) << where;

            // Closed from the right end of its title bar.
            const ImRect bar = info->TitleBarRect();
            input.click(ImVec2(bar.Max.x - ImGui::GetStyle().FramePadding.x - ImGui::GetFontSize() / 2, (bar.Min.y + bar.Max.y) / 2));
            EXPECT_FALSE(handler->show_preset_info) << where << ": its close button missed";
        }
}

TEST(PresetInfoWindow, AChosenPresetsDescriptionIsDrawnAsMarkdownAndOutlivesTheNextChoice)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    DescribedPresets world;
    auto handler = world.handler();
    ASSERT_EQ(handler->preset_names, (std::vector<std::string>{"Described", "Plain"}));
    test_ui::TestWindow window("Presets", ImVec2(20, 40), ImVec2(360, 300), [&]() { handler->renderPresetMenu(); });
    ui.frames(2);
    EXPECT_FALSE(handler->has_preset_description) << "no description before a choice";

    ASSERT_TRUE(ui.click("Select Preset..."));
    ui.frames(1);
    ASSERT_TRUE(ui.click("Described"));
    ui.frames(2);
    EXPECT_TRUE(handler->has_preset_description);
    // The info button, just after "Default" on its row.
    auto default_button = ui.findText("Default");
    ASSERT_TRUE(default_button);
    ui.clickAt(default_button->max.x + ImGui::GetStyle().FramePadding.x * 3 + ImGui::GetStyle().ItemSpacing.x + 4, default_button->centre().y);
    ui.frames(2);
    ui.screenshot("preset_info_markdown");
    ASSERT_TRUE(handler->show_preset_info);
    for (const char *shown : {"Composite", "three", "visible channels.", "first item", "second item"})
        EXPECT_TRUE(ui.findText(shown)) << shown;
    for (const char *mark : {"#", "**three**", "# Composite", "* first item"})
        EXPECT_FALSE(ui.findText(mark)) << "the Markdown mark " << mark << " is drawn as text";
    // The heading in the large font, the body in the normal one.
    auto heading = ui.findText("Composite"), body = ui.findText("first item");
    ASSERT_TRUE(heading && body);
    EXPECT_GT(heading->max.y - heading->min.y, (body->max.y - body->min.y) * 1.2f);

    // A preset without a description hides the button; the open window keeps its text. (The
    // image product keeps its choice, so the combo shows it.)
    ASSERT_TRUE(ui.click("Described"));
    ui.frames(1);
    ASSERT_TRUE(ui.click("Plain"));
    ui.frames(2);
    EXPECT_FALSE(handler->has_preset_description);
    EXPECT_TRUE(ui.findText("Composite"));
    handler->show_preset_info = false;
    ui.frames(1);
    EXPECT_FALSE(ui.findText("Composite"));
}

namespace
{
    // Where the glyph a font draws for `codepoint` sits in the atlas.
    ImVec2 atlasCorner(const ImFontGlyph *glyph) { return glyph != nullptr ? ImVec2(glyph->U0, glyph->V0) : ImVec2(-1, -1); }

    // How many glyph quads of the last frame start at that atlas corner, within the rectangle.
    int quadsAt(ImVec2 uv, ImVec2 min, ImVec2 max)
    {
        int n = 0;
        ImDrawData *data = ImGui::GetDrawData();
        for (int l = 0; data != nullptr && l < data->CmdListsCount; l++)
            for (const ImDrawVert &v : data->CmdLists[l]->VtxBuffer)
                if (v.uv.x == uv.x && v.uv.y == uv.y && v.pos.x >= min.x && v.pos.x <= max.x && v.pos.y >= min.y && v.pos.y <= max.y)
                    n++;
        return n;
    }

    // The shipped icon font's own magnifier (U+F002 of Font Awesome 4.7) at `size` pixels, read
    // from the font file into an atlas of the test's own.
    ImFontGlyph shippedMagnifier(float size)
    {
        static const ImWchar range[] = {0xF002, 0xF002, 0};
        ImFontAtlas atlas;
        ImFont *font = atlas.AddFontFromFileTTF((std::string(TESSARY_SOURCE_DIR) + "/resources/fonts/icons.ttf").c_str(), size, nullptr, range);
        atlas.Build();
        const ImFontGlyph *glyph = font != nullptr ? font->FindGlyphNoFallback(0xF002) : nullptr;
        return glyph != nullptr ? *glyph : ImFontGlyph();
    }
} // namespace

// The preset list's search hint begins with the icon font's magnifier, not the glyph the text
// fonts have at its code points (two empty boxes), at scales 1 and 2.
TEST(PresetInfoWindow, TheSearchHintShowsTheMagnifier)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    for (float scale : {1.0f, 2.0f})
    {
        // The fonts are made again for the scale before the fixture's resources stand in.
        test_ui::ScopedScale scaled(scale);
        DescribedPresets world;
        auto handler = world.handler();
        test_ui::TestWindow window("Presets", ImVec2(20, 40), ImVec2(360 * scale, 300 * scale), [&]() { handler->renderPresetMenu(); });
        ui.frames(2);
        ASSERT_TRUE(ui.click("Select Preset..."));
        ui.frames(2);
        ui.screenshot("preset_search_hint_scale_" + std::to_string((int)scale));
        auto hint = ui.findText("Search");
        ASSERT_TRUE(hint) << "the list is open at scale " << scale;
        ImFont *font = ImGui::GetFont();
        const ImFontGlyph *drawn = font->FindGlyph(0xF422);
        const ImFontGlyph shipped = shippedMagnifier(font->FontSize);
        ASSERT_GT(shipped.AdvanceX, 0.0f) << "the icon font has its magnifier";
        // The row of the hint, left of its word: the glyph at U+F422 is drawn there ...
        const float line = hint->max.y - hint->min.y;
        const ImVec2 row_min(0, hint->min.y - line), row_max(hint->min.x, hint->max.y + line);
        EXPECT_EQ(quadsAt(atlasCorner(drawn), row_min, row_max), 1) << "scale " << scale;
        EXPECT_EQ(quadsAt(atlasCorner(font->FindGlyph(font->FallbackChar)), row_min, row_max), 0) << "scale " << scale;
        // ... and it is the icon font's magnifier, in shape and size.
        EXPECT_FLOAT_EQ(drawn->AdvanceX, shipped.AdvanceX) << "scale " << scale;
        EXPECT_FLOAT_EQ(drawn->X1 - drawn->X0, shipped.X1 - shipped.X0) << "scale " << scale;
        EXPECT_FLOAT_EQ(drawn->Y1 - drawn->Y0, shipped.Y1 - shipped.Y0) << "scale " << scale;
        ui.key(ImGuiKey_Escape);
    }
}
