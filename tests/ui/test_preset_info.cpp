// A preset's description: chosen from the Presets section, its Markdown file is drawn as
// Markdown (headings, emphasis, lists, not their marks) in the "Preset Info" window, which
// opens at 400 x 400 scaled units in the middle of the display each time.

#include "bare_input.h"
#include "test_window.h"
#include "ui_harness.h"

#include "handlers/product/image_product_handler.h"
#include "products/products_fixture.h"
#include "support/temp_dir.h"
#include "widgets/style.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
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

TEST(PresetInfo, TheWindowOpensAtFourHundredScaledUnitsInTheMiddleEachTime)
{
    DescribedPresets world;
    auto handler = world.handler();
    handler->preset_info_md.set_md("# Title\n\nText.\n");
    handler->has_preset_description = true;
    for (float scale : {1.0f, 1.25f, 2.0f})
    {
        ScaleForTest scaled(scale);
        test_ui::BareContext ctx;
        test_ui::BareInput input(ctx, [&]() { handler->renderPresetMenu(); });
        handler->show_preset_info = true;
        input.frames(2);
        ImGuiWindow *info = ImGui::FindWindowByName("Preset Info");
        ASSERT_TRUE(info) << scale;
        EXPECT_EQ(sizeOf(info), std::make_pair(400 * scale, 400 * scale)) << scale;
        const ImVec2 middle(info->Pos.x + info->Size.x / 2, info->Pos.y + info->Size.y / 2);
        EXPECT_NEAR(middle.x, 500, 1) << scale;
        EXPECT_NEAR(middle.y, 300, 1) << scale;

        // Resized by the user, closed and opened again: the size it opens with.
        ImGui::SetWindowSize("Preset Info", ImVec2(150, 120));
        input.frames(1);
        EXPECT_EQ(sizeOf(info), std::make_pair(150.0f, 120.0f));
        handler->show_preset_info = false;
        input.frames(2);
        handler->show_preset_info = true;
        input.frames(2);
        EXPECT_EQ(sizeOf(info), std::make_pair(400 * scale, 400 * scale)) << scale;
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
