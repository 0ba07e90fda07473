// The Settings and About windows as a person reads them at the window's start size (1000 x 600),
// at scales 1 and 2, in both themes: every label of Settings shows whole, About has no
// scrollbar with nothing to scroll, and the windows hide what lies beneath them.

#include "hand_on_actions.h"
#include "looks.h"
#include "main_ui.h"
#include "scoped_setting.h"
#include "scrolled_into_view.h"
#include "settings.h"
#include "test_window.h"
#include "ui_harness.h"

#include "core/logger.h"
#include "pipeline/params.h"
#include "widgets/imgui_utils.h"
#include "widgets/json_editor.h"

#include <nlohmann/json.hpp>
#include "widgets/style.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using test_ui::UiHost;

class SettingsWindowLook : public ::testing::TestWithParam<test_ui::Look>
{
};
class AboutWindowLook : public ::testing::TestWithParam<test_ui::Look>
{
};
class WindowBackgrounds : public ::testing::TestWithParam<test_ui::Look>
{
};

namespace
{
    // Every line of text the window shows as it is scrolled from its top to its end, half a
    // window at a time. The pages that show one of `looked_at` are kept as screenshots.
    std::string textThroughout(UiHost &ui, const char *window_name, const std::string &shot, const std::vector<std::string> &looked_at)
    {
        std::string all;
        ImGuiWindow *w = ImGui::FindWindowByName(window_name);
        if (w == nullptr)
            return all;
        int page = 0;
        for (float y = 0;; y += w->InnerRect.GetHeight() / 2)
        {
            ImGui::SetScrollY(w, y);
            ui.frames(1);
            const std::string shown = test_ui::shownText(ui);
            all += shown + "\n";
            for (const std::string &label : looked_at)
                if (shown.find(label) != std::string::npos)
                {
                    ui.screenshot(shot + "_" + std::to_string(page));
                    break;
                }
            page++;
            if (y >= w->ScrollMax.y || page > 30)
                break;
        }
        ImGui::SetScrollY(w, 0);
        ui.frames(1);
        return all;
    }
} // namespace

// At scale 2 the label column is half a 1000-unit window: long labels wrap at its edge instead
// of being cut by the value column ("Show a waterfall below demodulator s…").
TEST_P(SettingsWindowLook, EveryLabelShowsWhole)
{
    UiHost &ui = UiHost::get();
    std::vector<std::string> labels = {"Theme", "Language", "OpenCL Device", "Update Keplers Now", "Update IERS Bulletin Now", "Clear Tile Map (OSM) Cache"};
    for (auto *rows : {&corvane::settings::settings_user_interface, &corvane::settings::settings_general, &corvane::settings::settings_output_directories})
        for (auto &row : *rows)
            labels.push_back(row.second.name);
    ASSERT_GT(labels.size(), 20u);
    const char *sections[] = {"User Interface", "General Tessary", "File Input/Output"};
    // The labels that were cut at scale 2.
    const std::vector<std::string> long_labels = {"Show a waterfall below demodulator spectra", "Show remaining disk space as recording time",
                                                  "Open products in the explorer after processing"};

    const test_ui::Look look = GetParam();
    test_ui::SeenIn seen(look);
    struct Open
    {
        Open() { corvane::settings_en = true; }
        ~Open()
        {
            corvane::settings_en = false;
            UiHost::get().frames(2);
        }
    } settings_open;
    ui.frames(3);
    // One section open at a time, each read from its top to its end, then closed again
    // (as the window opens for others).
    std::string shown;
    for (const char *section : sections)
    {
        SCOPED_TRACE(section);
        ASSERT_TRUE(test_ui::scrollWindowTo(ui, ImGui::FindWindowByName("Settings"), section));
        ASSERT_TRUE(ui.click(section));
        ui.frames(2);
        shown += textThroughout(ui, "Settings", "settings_labels_" + look.tag() + "_" + std::string(section).substr(0, 4), long_labels);
        ASSERT_TRUE(test_ui::scrollWindowTo(ui, ImGui::FindWindowByName("Settings"), section));
        ASSERT_TRUE(ui.click(section));
        ui.frames(2);
    }
    for (const std::string &label : labels)
        EXPECT_NE(shown.find(label), std::string::npos) << "\"" << label << "\" is not shown whole";
}

// The credits fit: no scrollbar with nothing to scroll.
TEST_P(AboutWindowLook, ShowsNoScrollbarWhenTheTextFits)
{
    UiHost &ui = UiHost::get();
    const test_ui::Look look = GetParam();
    test_ui::SeenIn seen(look);
    struct Closed
    {
        ~Closed()
        {
            corvane::about_en = false;
            UiHost::get().frames(2);
        }
    } closed_at_the_end;
    ASSERT_TRUE(ui.click("?"));
    ui.frames(1);
    ASSERT_TRUE(ui.click("About"));
    ui.frames(3);
    ui.screenshot("about_" + look.tag());
    ImGuiWindow *about = ImGui::FindWindowByName("About");
    ASSERT_TRUE(about != nullptr && about->Active);
    EXPECT_LE(about->ContentSize.y, about->InnerRect.GetHeight()) << "the text fits";
    EXPECT_FALSE(about->ScrollbarY) << "a scrollbar with nothing to scroll";
    EXPECT_TRUE(ui.findText("Satellite reception and processing workstation."));
}

// A window, a tooltip (as popups, menus and the modal windows, in the popup background) and a
// toast drawn over text in the theme's red: inside them nothing of that text shows, only their
// own background.
TEST_P(WindowBackgrounds, HideTheTextBeneath)
{
    UiHost &ui = UiHost::get();
    const test_ui::Look look = GetParam();
    test_ui::SeenIn seen(look);
    test_ui::TestWindow beneath("Text beneath", ImVec2(0, 20), ImVec2(1000, 560), [&]() {
        // Red all over, as the densest text would be: any of it showing through is seen.
        const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
        ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), ImGui::GetColorU32(style::theme.red.Value));
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
        ImGui::TextUnformatted("Text beneath the windows");
        ImGui::PopStyleColor();
        // Over it, a tooltip of nothing but its background.
        ImGui::SetNextWindowPos(ImVec2(520, 80));
        ImGui::BeginTooltip();
        ImGui::Dummy(ImVec2(200, 120));
        ImGui::EndTooltip();
    });
    ui.frames(2);
    test_ui::TestWindow above("Window above", ImVec2(80, 80), ImVec2(300, 200), []() {}, ImGuiWindowFlags_NoResize);
    {
        std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
        ImGui::notifications.clear();
    }
    logger->warn("Window backgrounds: a toast over the text");
    {
        // Past its fade-in.
        std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
        for (auto &toast : ImGui::notifications)
            toast.creation_time = ImGui::NotificationClockNow() - (int64_t)1e9;
    }
    ui.frames(3);
    const test_ui::Screenshot shot = ui.screenshot("window_backgrounds_" + look.tag());

    struct Kind
    {
        const char *window; // Dear ImGui's name of it
        ImVec4 colour;
    };
    const ImGuiStyle &st = ImGui::GetStyle();
    const Kind kinds[] = {
        {"Window above", st.Colors[ImGuiCol_WindowBg]},
        {"##Tooltip_00", st.Colors[ImGuiCol_PopupBg]},
        {"##TOAST0", style::theme.notification_bg.Value},
    };
    for (const Kind &kind : kinds)
    {
        SCOPED_TRACE(kind.window);
        ImGuiWindow *w = ImGui::FindWindowByName(kind.window);
        ASSERT_TRUE(w != nullptr && w->WasActive);
        // Its bottom padding, below anything it draws, inside its border and rounded corners.
        const float inset = 8 * look.scale;
        const int x0 = (int)(w->Pos.x + inset), x1 = (int)(w->Pos.x + w->Size.x - inset);
        const int y0 = (int)(w->Pos.y + w->Size.y - w->WindowPadding.y + 1), y1 = (int)(w->Pos.y + w->Size.y - 3 * look.scale);
        ASSERT_GT(y1, y0);
        const test_ui::Rgba own{(uint8_t)(kind.colour.x * 255 + 0.5f), (uint8_t)(kind.colour.y * 255 + 0.5f), (uint8_t)(kind.colour.z * 255 + 0.5f), 255};
        const int other = shot.count(x0, y0, x1, y1, [&](test_ui::Rgba c) {
            return std::abs(c.r - own.r) > 2 || std::abs(c.g - own.g) > 2 || std::abs(c.b - own.b) > 2;
        });
        EXPECT_EQ(other, 0) << "pixels of " << (x1 - x0) * (y1 - y0) << " show something else than the background";
    }
    {
        std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
        ImGui::notifications.clear();
    }
}

// Every table that labels its values (the settings' own rows, the configuration's rows and a
// pipeline's parameters, a pipeline step's JSON table) shows a long label whole in a narrow
// label column, on as many lines as it needs, and each label's tooltip on hover.
TEST(TableRowLabels, ALongLabelWrapsInANarrowColumnAndShowsWhole)
{
    const std::string label = "Open products in the explorer after processing";
    corvane::params::EditableParameter parameter({{"type", "bool"}, {"value", true}, {"name", label}});
    nlohmann::json step = {{label, 5}};
    struct Case
    {
        const char *name;
        std::function<void()> draw;
    };
    auto inTable = [](const std::function<void()> &row) {
        return [row]() {
            if (ImGui::BeginTable("labelled", 2, ImGuiTableFlags_Borders))
            {
                row();
                ImGui::EndTable();
            }
        };
    };
    const Case cases[] = {
        {"a settings row", inTable([&]() {
             ImGuiUtils_TableRowLabel(label.c_str(), "its tooltip");
             ImGui::TextUnformatted("value");
         })},
        {"a configuration row or pipeline parameter", inTable([&]() { parameter.draw(); })},
        {"a pipeline step's JSON table", [&]() { corvane::widgets::JSONTableEditor(step, "step"); }},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        test_ui::BareContext bare;
        const std::string text = test_ui::drawnTextOf(bare, ImVec2(360, 400), c.draw);
        std::string joined = text;
        std::replace(joined.begin(), joined.end(), '\n', ' ');
        EXPECT_NE(joined.find(label), std::string::npos) << text;
        EXPECT_EQ(text.find(label), std::string::npos) << "one line would not fit the column: " << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, SettingsWindowLook, ::testing::ValuesIn(test_ui::looks), test_ui::lookName);
INSTANTIATE_TEST_SUITE_P(Looks, AboutWindowLook, ::testing::ValuesIn(test_ui::looks), test_ui::lookName);
INSTANTIATE_TEST_SUITE_P(Looks, WindowBackgrounds, ::testing::ValuesIn(test_ui::looks), test_ui::lookName);
