// The theme colours that words are written in (the log's levels, the signal readings, a
// progress bar's percentage) read on the grounds they are written on, in both themes.

#include "looks.h"
#include "test_window.h"
#include "text_contrast.h"
#include "ui_harness.h"

#include "widgets/logger_sink_widget.h"
#include "widgets/style.h"
#include "widgets/value_plots.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace
{
    ImVec4 themeColour(const nlohmann::json &section, const char *key)
    {
        ImVec4 colour(0, 0, 0, 0);
        if (section.contains(key))
            style::hexToImVec4(section[key].get<std::string>(), &colour);
        return colour;
    }

    // The colour set a theme is made from, with the theme file's own colours over it.
    ImVec4 styleColour(const nlohmann::json &theme, ImGuiCol col)
    {
        ImGuiStyle set;
        if (theme.value("light", false))
            ImGui::StyleColorsLight(&set);
        else
            ImGui::StyleColorsDark(&set);
        ImVec4 colour = set.Colors[col];
        const char *key = ImGui::GetStyleColorName(col);
        if (theme["ImGuiColors"].contains(key))
            style::hexToImVec4(theme["ImGuiColors"][key].get<std::string>(), &colour);
        return colour;
    }

    // `top` laid over the opaque `under` by its alpha.
    ImVec4 laidOver(const ImVec4 &top, const ImVec4 &under)
    {
        const float a = top.w;
        return ImVec4(top.x * a + under.x * (1 - a), top.y * a + under.y * (1 - a), top.z * a + under.z * (1 - a), 1);
    }
} // namespace

// The Light theme's green, yellow, orange and cyan were about 2.7 to 3.4 to 1 on its window grey:
// an info, warning or debug line of the log and an SNR reading were hard to read. The module
// windows, drawn without a background of their own on the screen's ground, wrote fixed colours
// instead of the theme's, among them its light green (2.4 to 1 there).
TEST(ThemeTextColours, EveryColourWordsAreWrittenInReadsOnTheThemesGrounds)
{
    for (const char *theme : {"Dark", "Light"})
    {
        std::ifstream file(std::string("resources/themes/") + theme + ".json");
        ASSERT_TRUE(file) << theme;
        const nlohmann::json json = nlohmann::json::parse(file);
        const nlohmann::json &imgui = json["ImGuiColors"], &own = json["CorvaneColors"];
        const ImVec4 window = themeColour(imgui, "WindowBg");
        const std::vector<std::pair<std::string, ImVec4>> grounds = {
            {"WindowBg", window},
            {"PopupBg", themeColour(imgui, "PopupBg")},
            {"MenuBarBg", themeColour(imgui, "MenuBarBg")},
            {"frame_bg (the screen, under the module windows)", themeColour(own, "frame_bg")},
            {"notification_bg (a toast)", themeColour(own, "notification_bg")},
            {"a table's striped row", laidOver(styleColour(json, ImGuiCol_TableRowBgAlt), window)},
        };
        for (auto &[ground, behind] : grounds)
        {
            ASSERT_EQ(behind.w, 1.0f) << theme << " " << ground;
            for (const char *ink : {"red", "green", "blue", "yellow", "orange", "cyan", "magenta", "fuchsia", "light_green"})
                EXPECT_GE(style::contrastRatio(themeColour(own, ink), behind), style::READABLE_CONTRAST) << theme << ": " << ink << " on " << ground;
        }
        // A finished progress bar's percentage is written over its fill: the Dark theme's white
        // on Dear ImGui's yellow was about 1.9 to 1.
        EXPECT_GE(style::contrastRatio(styleColour(json, ImGuiCol_Text), styleColour(json, ImGuiCol_PlotHistogram)), style::READABLE_CONTRAST)
            << theme << ": text on a progress bar's fill";
    }
}

class ThemeTextColoursWindow : public ::testing::TestWithParam<test_ui::Look>
{
};

TEST_P(ThemeTextColoursWindow, TheLogsLevelsTheSignalReadingsAndAFinishedBarRead)
{
    test_ui::SeenIn look(GetParam());
    test_ui::UiHost &ui = test_ui::UiHost::get();
    const float scale = GetParam().scale;
    corvane::widgets::LoggerSinkWidget log;
    const char *texts[] = {"trace words", "debug words", "info words", "notice words", "warn words", "error words", "critical words"};
    for (int level = 0; level <= 6; level++)
        log.receive(slog::LogMsg{texts[level], (slog::LogLevel)level});
    // A reading in orange, its peak in green.
    corvane::widgets::SNRPlotViewer snr;
    const float bar_width = 300 * scale;
    test_ui::TestWindow window("colours", ImVec2(20, 40), ImVec2(700 * scale, 420 * scale), [&]() {
        ImGui::ProgressBar(1.0f, ImVec2(bar_width, 0));
        log.draw();
        snr.draw(6.25f, 20.5f);
    });
    ui.frames(2);
    const test_ui::Screenshot shot = ui.screenshot("theme_text_colours_" + GetParam().tag());
    for (const char *words : {"trace words", "debug words", "info words", "notice words", "warn words", "error words", "critical words", "6.250", "20.500", "100%"})
    {
        auto hit = ui.findText(words);
        ASSERT_TRUE(hit) << words;
        EXPECT_GE(test_ui::textContrast(shot, *hit), style::READABLE_CONTRAST) << words << " in " << shot.path;
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, ThemeTextColoursWindow, ::testing::ValuesIn(test_ui::looks), test_ui::lookName);
