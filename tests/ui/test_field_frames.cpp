// Fields and boxes as a new user sees them: each stands out from what lies around it (its edge
// or its fill by at least 3 to 1, measured on the screenshot's pixels) in the Settings window's
// striped table and inside both flowgraph editors' nodes, empty or unticked, in both themes at
// scales 1 and 2; a node's number field shows its whole value; and the pieces that make it so:
// the themes' edges, the colour taken until it is seen, the field that says it is cut.

#include "flowgraph_editor_window.h"
#include "looks.h"
#include "notify_logger_sink.h"
#include "offline.h"
#include "scrolled_into_view.h"
#include "settings.h"
#include "ui_harness.h"

#include "core/config.h"
#include "dsp/flowgraph/flowgraph.h"
#include "dsp/flowgraph/node_int.h"
#include "handlers/dataset/flowgraph/processing_flowgraph_handler.h"
#include "handlers/dsp_flowgraph/dsp_flowgraph_handler.h"
#include "libs/imnodes/imnodes.h"
#include "main_ui.h"
#include "pipeline/params.h"
#include "widgets/field_fit.h"
#include "widgets/style.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace
{
    ImVec4 frameColourOf(test_ui::Rgba p) { return ImVec4(p.r / 255.0f, p.g / 255.0f, p.b / 255.0f, 1); }

    float framePixelContrast(test_ui::Rgba a, test_ui::Rgba b) { return style::contrastRatio(frameColourOf(a), frameColourOf(b)); }

    // How much a frame stands out where it begins, going from (x, y), on its ground, by `step`
    // (1 rightwards, -1 leftwards): the first pixel unlike the ground begins it; its edge (that
    // pixel and the next) or its fill (`inset` further in) against the ground, whichever
    // stands out more. 1 when nothing begins within `reach`.
    float frameStandsOut(const test_ui::Screenshot &shot, int x, int y, int step, int reach, int inset, std::string &seen)
    {
        const test_ui::Rgba ground = shot.pixel(x, y);
        char text[96];
        for (int k = 1; k <= reach; k++)
        {
            const int at = x + step * k;
            if (at < 0 || at >= shot.width || shot.pixel(at, y) == ground)
                continue;
            const float edge = std::max(framePixelContrast(shot.pixel(at, y), ground), framePixelContrast(shot.pixel(at + step, y), ground));
            const float fill = framePixelContrast(shot.pixel(at + step * inset, y), ground);
            const test_ui::Rgba e = shot.pixel(at, y), f = shot.pixel(at + step * inset, y);
            std::snprintf(text, sizeof(text), "edge #%02X%02X%02X, fill #%02X%02X%02X on #%02X%02X%02X at %d, %d", e.r, e.g, e.b, f.r, f.g, f.b, ground.r, ground.g,
                          ground.b, at, y);
            seen = text;
            return std::max(edge, fill);
        }
        seen = "no frame within reach of " + std::to_string(x) + ", " + std::to_string(y);
        return 1;
    }

    // The table of `window` drawn in the last frame whose rows cover `y`.
    ImGuiTable *tableAt(ImGuiWindow *window, float y)
    {
        ImGuiContext &g = *GImGui;
        for (int n = 0; n < g.Tables.GetMapSize(); n++)
            if (ImGuiTable *t = g.Tables.TryGetMapData(n))
                if (t->LastFrameActive == g.FrameCount && t->OuterWindow && t->OuterWindow->RootWindow == window && t->OuterRect.Min.y <= y &&
                    y <= t->OuterRect.Max.y)
                    return t;
        return nullptr;
    }

    void clearFrameTestToasts()
    {
        std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
        ImGui::notifications.clear();
    }

    // Pans the editor so that the node's top-left corner is just inside the view, beside the
    // minimap.
    template <typename Editor>
    void bringNodeIntoView(test_ui::Shown<Editor> &shown, int id)
    {
        ImNodes::SetCurrentContext(shown.editor.nodeEditor());
        ImVec2 view_min, view_max;
        ImNodes::EditorContextGetView(&view_min, &view_max);
        const ImVec2 at = ImNodes::GetNodeGridSpacePos(id), panning = ImNodes::EditorContextGetPanning();
        ImNodes::EditorContextResetPanning(ImVec2(panning.x + view_min.x + 20 - at.x, panning.y + view_min.y + 20 - at.y));
    }

    // The frame of the field or box whose label `label` stands at its right, inside `node`:
    // how much it stands out from the node's body around it.
    float fieldOfLabelStandsOut(test_ui::UiHost &ui, const test_ui::Screenshot &shot, const ImRect &node, const std::string &label, std::string &seen)
    {
        const float s = ui_scale;
        for (const test_ui::TextHit &hit : ui.findAllText(label))
            if (node.Contains(ImRect(hit.min, hit.max)))
                return frameStandsOut(shot, (int)std::floor(hit.min.x - 2 * s), (int)hit.centre().y, -1, (int)(12 * s), (int)(4 * s), seen);
        seen = "\"" + label + "\" is not in the node";
        return 1;
    }
} // namespace

// A theme frames its fields and boxes (fills of the window's grey or near it) in an edge seen
// on every ground it draws them on: the Light theme's empty field was #FAFAFC on a #FFFFFF
// row, the Dark theme's box #313137 on a #30303A striped row.
TEST(FieldFrames, EveryThemeEdgesItsFieldsSoTheyAreSeenOnEveryGround)
{
    for (const char *theme : {"Dark", "Light"})
    {
        std::ifstream file(std::string("resources/themes/") + theme + ".json");
        ASSERT_TRUE(file) << theme;
        const nlohmann::json json = nlohmann::json::parse(file);
        EXPECT_GE(json["ImGuiStyle"].value("FrameBorderSize", 0.0), 1.0) << theme << ": frames have an edge";
        ImGuiStyle set;
        if (json.value("light", false))
            ImGui::StyleColorsLight(&set);
        else
            ImGui::StyleColorsDark(&set);
        for (auto &[key, value] : json["ImGuiColors"].items())
            for (int col = 0; col < ImGuiCol_COUNT; col++)
                if (key == ImGui::GetStyleColorName(col))
                    style::hexToImVec4(value.get<std::string>(), &set.Colors[col]);
        ImVec4 screen, toast;
        style::hexToImVec4(json["CorvaneColors"]["frame_bg"].get<std::string>(), &screen);
        style::hexToImVec4(json["CorvaneColors"]["notification_bg"].get<std::string>(), &toast);
        auto over = [](const ImVec4 &top, const ImVec4 &under) {
            const float a = top.w;
            return ImVec4(top.x * a + under.x * (1 - a), top.y * a + under.y * (1 - a), top.z * a + under.z * (1 - a), 1);
        };
        const ImVec4 window = set.Colors[ImGuiCol_WindowBg], popup = set.Colors[ImGuiCol_PopupBg];
        const std::vector<std::pair<const char *, ImVec4>> grounds = {
            {"a window", window},
            {"a child region", over(set.Colors[ImGuiCol_ChildBg], window)},
            {"a pop-up", popup},
            {"the menu bar", set.Colors[ImGuiCol_MenuBarBg]},
            {"the screen", screen},
            {"a toast", toast},
            {"a table's header", over(set.Colors[ImGuiCol_TableHeaderBg], window)},
            {"a table's row", over(set.Colors[ImGuiCol_TableRowBg], window)},
            {"a table's striped row", over(set.Colors[ImGuiCol_TableRowBgAlt], window)},
            {"a pop-up's striped row", over(set.Colors[ImGuiCol_TableRowBgAlt], popup)},
        };
        for (auto &[name, ground] : grounds)
            EXPECT_GE(style::contrastRatio(over(set.Colors[ImGuiCol_Border], ground), ground), style::VISIBLE_CONTRAST) << theme << ": a frame's edge on " << name;
    }
}

// A colour taken toward black or white only as far as it must: a hue that tells satellites
// apart keeps telling them apart, and an edge stays as near the theme's as it can.
TEST(FieldFrames, AColourIsTakenOnlyAsFarAsItMustToBeSeen)
{
    const ImVec4 white(1, 1, 1, 1), dark(0.2f, 0.2f, 0.2f, 1), mid(0.45f, 0.45f, 0.45f, 1);
    const struct
    {
        const char *name;
        ImVec4 ink, ground;
        float level;
    } cases[] = {
        {"yellow on white", ImVec4(1, 1, 0, 1), white, style::READABLE_CONTRAST},
        {"blue on a dark grey", ImVec4(0, 0, 1, 1), dark, style::READABLE_CONTRAST},
        {"a grey on a grey just lighter", ImVec4(0.4f, 0.4f, 0.4f, 1), mid, style::READABLE_CONTRAST},
        {"a grey on a grey just darker, to be seen", ImVec4(0.5f, 0.5f, 0.5f, 1), mid, style::VISIBLE_CONTRAST},
        {"an edge on full red", ImVec4(0.43f, 0.43f, 0.5f, 1), ImVec4(1, 0, 0, 1), style::VISIBLE_CONTRAST},
    };
    for (const auto &c : cases)
    {
        const ImVec4 got = style::inkOn(c.ink, c.ground, c.level);
        EXPECT_GE(style::contrastRatio(got, c.ground), c.level) << c.name;
        // The least change that does it: a step less does not.
        EXPECT_LT(style::contrastRatio(got, c.ground), c.level * 1.02f) << c.name;
        // The hue's order of components is kept.
        EXPECT_EQ(got.x >= got.y, c.ink.x >= c.ink.y) << c.name;
        EXPECT_EQ(got.y >= got.z, c.ink.y >= c.ink.z) << c.name;
    }
    // What is seen already is kept as it is.
    const ImVec4 kept = style::inkOn(ImVec4(0, 0, 0, 1), white);
    EXPECT_EQ(kept.x, 0.0f);

    // An edge on a node's body: the style's when it is seen there, else taken until it is.
    test_ui::BareContext ctx;
    ImGui::GetStyle().Colors[ImGuiCol_Border] = ImVec4(0.43f, 0.43f, 0.50f, 0.50f); // Dear ImGui's dark set
    for (const ImVec4 &body : {ImVec4(50 / 255.0f, 50 / 255.0f, 50 / 255.0f, 1), ImVec4(75 / 255.0f, 75 / 255.0f, 75 / 255.0f, 1), ImVec4(1, 0, 0, 1), white})
        EXPECT_GE(style::contrastRatio(style::frameEdgeOn(body), body), style::VISIBLE_CONTRAST) << body.x << ", " << body.y << ", " << body.z;
    ImGui::GetStyle().Colors[ImGuiCol_Border] = ImVec4(0, 0, 0, 1);
    const ImVec4 black_edge = style::frameEdgeOn(white);
    EXPECT_EQ(black_edge.x, 0.0f);
    EXPECT_EQ(black_edge.w, 1.0f);
}

// Fields that keep the width they were given and say when they are cut: an ellipsis ends what
// they show, and the whole value shows while the field is hovered. A number with its step
// buttons is cut in the box left of them; the label and the buttons of a cut field are drawn
// as ever; a value that fits is shown as it is.
TEST(FieldFrames, AFieldShowsItsWholeValueOrThatItIsCut)
{
    test_ui::BareContext ctx;
    const std::string path = "/AAAA/BBBB/CCCC/DDDD/EEEE/FFFF/GGGG/HHHH/IIII/JJJJ/KKKK/LLLL.CF32";
    uint64_t large = 18446744073709551615ull, small = 12;
    const uint64_t step = 1, step_fast = 100;
    std::string ellipsis = "...";
    ImVec2 field_min, field_max, buttons_at;
    float label_width = 0;
    auto draw = [&]() {
        // The font's own ellipsis, else three dots.
        char bytes[5];
        if (ImGui::GetFont()->EllipsisChar != (ImWchar)-1)
            ellipsis = ImTextCharToUtf8(bytes, ImGui::GetFont()->EllipsisChar);
        ImGui::PushItemWidth(150);
        std::string text = path;
        corvane::widgets::InputTextShowingCut("Path", &text);
        std::string fits = "SHORT";
        corvane::widgets::InputTextShowingCut("##short", &fits);
        corvane::widgets::InputScalarShowingCut("Large", ImGuiDataType_U64, &large, &step, &step_fast);
        // The field with its label after it.
        field_min = ImGui::GetItemRectMin(), field_max = ImGui::GetItemRectMax();
        label_width = ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize("Large").x;
        buttons_at = ImVec2(field_min.x + 150 - 2 * ImGui::GetFrameHeight() - ImGui::GetStyle().ItemInnerSpacing.x, field_min.y);
        corvane::widgets::InputScalarShowingCut("##small", ImGuiDataType_U64, &small, &step, &step_fast);
        ImGui::PopItemWidth();
    };
    const std::string drawn = test_ui::drawnTextOf(ctx, ImVec2(900, 300), draw);
    auto lineStarting = [&](const std::string &start) {
        const size_t at = drawn.find(start);
        return at == std::string::npos ? std::string() : drawn.substr(at, drawn.find('\n', at) - at);
    };
    const std::string shown = lineStarting("/AAAA/");
    ASSERT_FALSE(shown.empty()) << drawn;
    EXPECT_NE(shown.find(ellipsis), std::string::npos) << "the cut field ends with an ellipsis: " << shown;
    EXPECT_EQ(shown.find("LLLL.CF32"), std::string::npos) << shown;
    EXPECT_NE(drawn.find("\nSHORT\n"), std::string::npos) << "a text that fits is shown as it is: " << drawn;
    const std::vector<std::string> lines = test_ui::drawnTextLines(ImGui::GetDrawData());
    for (const char *word : {"Path", "Large", "-", "+"})
    {
        int seen = 0;
        for (const std::string &line : lines)
            for (size_t at = line.find(word); at != std::string::npos; at = line.find(word, at + 1))
                seen += (at == 0 || line[at - 1] == ' ') && (at + std::strlen(word) == line.size() || line[at + std::strlen(word)] == ' ');
        EXPECT_GE(seen, 1) << "\"" << word << "\" of a cut field is drawn: " << drawn;
    }

    EXPECT_FLOAT_EQ(field_max.x - field_min.x - label_width, 150) << "the number keeps the width it was given";
    const std::string number = lineStarting("1844");
    ASSERT_FALSE(number.empty()) << drawn;
    EXPECT_EQ(number.find("18446744073709551615"), std::string::npos) << number;
    EXPECT_NE(number.find(ellipsis), std::string::npos) << "the cut number ends with an ellipsis: " << number;
    EXPECT_NE(drawn.find("\n12\n"), std::string::npos) << "a number that fits is shown as it is: " << drawn;

    // Hovered, the whole number shows; over its step buttons, it does not.
    for (const auto &[at, whole] : {std::pair{ImVec2(field_min.x + 5, field_min.y + 5), true}, std::pair{ImVec2(buttons_at.x + 5, buttons_at.y + 5), false}})
    {
        ImGui::GetIO().MousePos = at;
        (void)test_ui::drawnTextOf(ctx, ImVec2(900, 300), draw);
        const std::string hovered = test_ui::drawnTextOf(ctx, ImVec2(900, 300), draw);
        EXPECT_EQ(hovered.find("18446744073709551615") != std::string::npos, whole) << hovered;
    }
}

// A pipeline's number parameters in a column too narrow for them (the Processing table at
// scale 2): each says it is cut, and shows whole what fits.
TEST(FieldFrames, AParameterNumberTooWideForItsColumnSaysItIsCut)
{
    test_ui::BareContext ctx;
    corvane::params::EditableParameter frequency({{"type", "int"}, {"value", 1701300000}, {"name", "Satellite frequency"}});
    corvane::params::EditableParameter bandwidth({{"type", "float"}, {"value", 0.003}, {"name", "Costas bandwidth"}});
    corvane::params::EditableParameter taps({{"type", "int"}, {"value", 31}, {"name", "Taps"}});
    std::string ellipsis = "...";
    auto table = [&]() {
        char bytes[5];
        if (ImGui::GetFont()->EllipsisChar != (ImWchar)-1)
            ellipsis = ImTextCharToUtf8(bytes, ImGui::GetFont()->EllipsisChar);
        if (ImGui::BeginTable("##params", 2))
        {
            ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthFixed, 200);
            ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthFixed, 60);
            ImGui::PushItemWidth(-1);
            for (auto *p : {&frequency, &bandwidth, &taps})
                p->draw();
            ImGui::PopItemWidth();
            ImGui::EndTable();
        }
    };
    (void)test_ui::drawnTextOf(ctx, ImVec2(900, 300), table); // a table lays its columns out in its first frame
    const std::string drawn = test_ui::drawnTextOf(ctx, ImVec2(900, 300), table);
    // The value column is drawn after the labels': each value is a line of its own.
    auto lineStarting = [&](const std::string &start) {
        const size_t at = drawn.find("\n" + start);
        return at == std::string::npos ? std::string() : drawn.substr(at + 1, drawn.find('\n', at + 1) - at - 1);
    };
    for (const std::string whole : {"1701300000", "0.003000"})
    {
        const std::string line = lineStarting(whole.substr(0, 3));
        ASSERT_FALSE(line.empty()) << drawn;
        EXPECT_EQ(line.find(whole), std::string::npos) << whole << " cannot be shown whole in 60 pixels: " << line;
        EXPECT_NE(line.find(ellipsis), std::string::npos) << "the cut number ends with an ellipsis: " << line;
    }
    EXPECT_EQ(lineStarting("31"), "31") << "a number that fits is shown as it is: " << drawn;
}

class FieldFramesWindow : public ::testing::TestWithParam<test_ui::Look>
{
protected:
    FieldFramesWindow() : look(GetParam()) { clearFrameTestToasts(); }
    test_ui::SeenIn look;
    test_ui::UiHost &ui = test_ui::UiHost::get();
};

// Settings' fresh start: the unticked boxes of User Interface on striped rows, the unticked
// log-file box of General Tessary, the empty folders of File Input/Output; and every other
// field and box of those sections.
TEST_P(FieldFramesWindow, EmptyFieldsAndUntickedBoxesStandOutInTheSettingsTable)
{
    struct Open
    {
        Open() { corvane::settings_en = true; }
        ~Open()
        {
            corvane::settings_en = false;
            test_ui::UiHost::get().frames(2);
        }
    } settings_open;
    ui.frames(3);
    struct Section
    {
        const char *title;
        corvane::settings::SettingRows *rows;
        std::vector<std::string> required;
    };
    const Section sections[] = {
        {"User Interface", &corvane::settings::settings_user_interface, {}},
        {"General Tessary", &corvane::settings::settings_general, {"Write a log file in the user directory"}},
        {"File Input/Output",
         &corvane::settings::settings_output_directories,
         {"Default input directory", "Recording directory", "Default image output directory"}},
    };
    const float s = GetParam().scale;
    ImGuiWindow *window = ImGui::FindWindowByName("Settings");
    ASSERT_NE(window, nullptr);
    int unticked = 0;
    for (const Section &section : sections)
    {
        SCOPED_TRACE(section.title);
        // A section stays open or closed as an earlier test left it: clicked until it is as
        // wanted, its first row shown or not.
        auto setOpen = [&](bool open) {
            for (int attempt = 0; attempt < 2; attempt++)
            {
                if (test_ui::scrollWindowTo(ui, window, section.rows->front().second.name) == open)
                    return true;
                if (!test_ui::scrollWindowTo(ui, window, section.title) || !ui.click(section.title))
                    return false;
                // Away from the rows: a label's tooltip would cover the next rows.
                ui.moveMouse(20, ui.windowSize().y / 2);
                ui.frames(2);
            }
            return test_ui::scrollWindowTo(ui, window, section.rows->front().second.name) == open;
        };
        ASSERT_TRUE(setOpen(true));
        std::set<std::string> measured;
        for (int page = 0;; page++)
        {
            ImGui::SetScrollY(window, page * window->InnerRect.GetHeight() / 2);
            ui.frames(1);
            const test_ui::Screenshot shot = ui.screenshot("field_frames_settings_" + GetParam().tag() + "_" + std::string(section.title).substr(0, 4) + "_" + std::to_string(page));
            for (auto &[key, row] : *section.rows)
            {
                if (measured.count(row.name))
                    continue;
                for (const test_ui::TextHit &hit : ui.findAllText(row.name))
                {
                    const ImRect inside = window->InnerRect;
                    if (!inside.Contains(ImRect(hit.min, hit.max)))
                        continue;
                    ImGuiTable *table = tableAt(window, hit.centre().y);
                    if (table == nullptr || table->ColumnsCount < 2)
                        continue;
                    // The value's cell begins with its field or box.
                    const float cell = table->Columns[1].WorkMinX;
                    std::string seen;
                    const float c = frameStandsOut(shot, (int)std::floor(cell - 2 * s), (int)hit.centre().y, 1, (int)(8 * s), (int)(4 * s), seen);
                    EXPECT_GE(c, style::VISIBLE_CONTRAST) << "\"" << row.name << "\": " << seen << " in " << shot.path;
                    measured.insert(row.name);
                    if (row.getValue().is_boolean() && !row.getValue().get<bool>())
                        unticked++;
                    break;
                }
            }
            if (window->Scroll.y >= window->ScrollMax.y || page > 30)
                break;
        }
        for (const std::string &label : section.required)
            EXPECT_TRUE(measured.count(label)) << "\"" << label << "\" was measured";
        ASSERT_TRUE(setOpen(false));
    }
    EXPECT_GT(unticked, 0) << "an unticked box was measured";
}

// File > Processing: the unticked DC Block, IQ Swap and Doppler boxes of its table.
TEST_P(FieldFramesWindow, UntickedBoxesStandOutInTheProcessingWindow)
{
    corvane::offline::setup();
    corvane::offline::pipeline_selector->select_pipeline("ccsds_qpsk_generic");
    corvane::showProcessing();
    struct Closed
    {
        ~Closed()
        {
            corvane::offline_en = false;
            test_ui::UiHost::get().frames(1);
        }
    } closed;
    ui.moveMouse(20, ui.windowSize().y - 40);
    ui.frames(3);
    ImGuiWindow *window = ImGui::FindWindowByName("Start Processing");
    ASSERT_NE(window, nullptr);
    const float s = GetParam().scale;
    for (const char *label : {"DC Block", "IQ Swap", "Doppler correction"})
    {
        ASSERT_TRUE(test_ui::scrollWindowTo(ui, window, label)) << label;
        const test_ui::Screenshot shot = ui.screenshot(std::string("field_frames_processing_window_") + GetParam().tag());
        std::optional<test_ui::TextHit> row;
        for (const test_ui::TextHit &hit : ui.findAllText(label))
            if (window->InnerRect.Contains(ImRect(hit.min, hit.max)))
                row = hit;
        ASSERT_TRUE(row) << label;
        ImGuiTable *table = tableAt(window, row->centre().y);
        ASSERT_TRUE(table && table->ColumnsCount >= 2) << label << " in a table";
        std::string seen;
        const float c = frameStandsOut(shot, (int)std::floor(table->Columns[1].WorkMinX - 2 * s), (int)row->centre().y, 1, (int)(8 * s), (int)(4 * s), seen);
        EXPECT_GE(c, style::VISIBLE_CONTRAST) << label << ": " << seen << " in " << shot.path;
    }
}

// Inside a node of each editor: the empty path of an image source, an expression's box, an IQ
// sink's empty file field and its unticked box.
TEST_P(FieldFramesWindow, EmptyFieldsAndUntickedBoxesStandOutInNodes)
{
    {
        const std::string title = "Field frames DSP " + GetParam().tag();
        test_ui::Shown<test_ui::OpenEditor<corvane::handlers::DSPFlowGraphHandler>> shown(title.c_str());
        auto &fg = shown.editor.flowgraph;
        {
            std::lock_guard<std::mutex> lock(fg.flow_mtx);
            for (auto &[type, reg] : fg.node_internal_registry)
                if (reg.menu_name == "IO/IQ Sink")
                    fg.addNode(type, reg.factory(&fg));
        }
        ASSERT_EQ(fg.nodes.size(), 1u);
        fg.nodes[0]->internal->setP({{"file", ""}, {"autogen", false}});
        ui.frames(2);
        bringNodeIntoView(shown, fg.nodes[0]->id);
        ui.moveMouse(100, 400); // on the side panel
        ui.frames(3);
        const test_ui::Screenshot shot = ui.screenshot("field_frames_dsp_node_" + GetParam().tag());
        for (const char *label : {"file", "autogen"})
        {
            std::string seen;
            EXPECT_GE(fieldOfLabelStandsOut(ui, shot, shown.probe.nodes.at(fg.nodes[0]->id), label, seen), style::VISIBLE_CONTRAST) << label << ": " << seen << " in " << shot.path;
        }
    }
    {
        const std::string title = "Field frames processing " + GetParam().tag();
        test_ui::Shown<test_ui::OpenEditor<corvane::handlers::ProcessingFlowGraphHandler>> shown(title.c_str());
        auto &fg = shown.editor.flowgraph;
        {
            std::lock_guard<std::mutex> lock(fg.flow_mtx);
            const char *types[] = {"image_source", "image_equation"};
            for (int k = 0; k < 2; k++)
            {
                auto node = std::make_shared<corvane::Flowgraph::Node>(&fg, std::string(types[k]), fg.node_internal_registry.at(types[k]).make());
                node->pos[0] = 500.0f * k;
                fg.nodes.push_back(node);
            }
        }
        ui.frames(2);
        const struct
        {
            int node;
            const char *label;
        } fields[] = {{0, "Path"}, {1, "Expression"}};
        for (const auto &f : fields)
        {
            bringNodeIntoView(shown, fg.nodes[f.node]->id);
            ui.moveMouse(100, 400);
            ui.frames(3);
            const test_ui::Screenshot shot = ui.screenshot("field_frames_processing_node_" + std::string(f.label) + "_" + GetParam().tag());
            std::string seen;
            EXPECT_GE(fieldOfLabelStandsOut(ui, shot, shown.probe.nodes.at(fg.nodes[f.node]->id), f.label, seen), style::VISIBLE_CONTRAST)
                << f.label << ": " << seen << " in " << shot.path;
        }
    }
}

// At scale 2 a node's number field, 200 pixels wide at every scale, holds half the digits it
// holds at scale 1: buffer_size showed "104857" for 1048576. A number shows whole, or ends with
// an ellipsis and shows whole while its field is hovered.
TEST_P(FieldFramesWindow, ANodesNumberFieldShowsItsWholeValueOrThatItIsCut)
{
    const std::string title = "Node number field " + GetParam().tag();
    test_ui::Shown<test_ui::OpenEditor<corvane::handlers::DSPFlowGraphHandler>> shown(title.c_str());
    auto &fg = shown.editor.flowgraph;
    {
        std::lock_guard<std::mutex> lock(fg.flow_mtx);
        for (auto &[type, reg] : fg.node_internal_registry)
            if (reg.menu_name == "IO/IQ Sink")
                fg.addNode(type, reg.factory(&fg));
    }
    ASSERT_EQ(fg.nodes.size(), 1u);
    fg.nodes[0]->internal->setP({{"buffer_size", 1048576}, {"samplerate", 61440000.0}});
    ui.frames(2);
    bringNodeIntoView(shown, fg.nodes[0]->id);
    ui.moveMouse(100, 400);
    ui.frames(3);
    const test_ui::Screenshot shot = ui.screenshot("node_number_field_" + GetParam().tag());
    const ImRect node = shown.probe.nodes.at(fg.nodes[0]->id);
    std::string ellipsis = "...";
    {
        char bytes[5];
        if (ImGui::GetFont()->EllipsisChar != (ImWchar)-1)
            ellipsis = ImTextCharToUtf8(bytes, ImGui::GetFont()->EllipsisChar);
    }
    auto inNode = [&](const std::string &text) {
        std::optional<test_ui::TextHit> found;
        for (const test_ui::TextHit &hit : ui.findAllText(text))
            if (node.Contains(ImRect(hit.min, hit.max)))
                found = hit;
        return found;
    };
    int cut = 0;
    for (const std::string value : {"1048576", "61440000.000000"})
    {
        SCOPED_TRACE(value);
        if (std::optional<test_ui::TextHit> whole = inNode(value))
        {
            if (value != "1048576")
                continue;
            // Its step buttons begin after it.
            std::optional<test_ui::TextHit> minus;
            for (const test_ui::TextHit &hit : ui.findAllText("-"))
                if (node.Contains(ImRect(hit.min, hit.max)) && std::fabs(hit.centre().y - whole->centre().y) < 4 * GetParam().scale)
                    minus = hit;
            ASSERT_TRUE(minus) << "its step button in " << shot.path;
            EXPECT_GE(minus->min.x, whole->max.x) << shot.path;
            continue;
        }
        // Cut: the line in the node that begins as the value does ends with an ellipsis.
        std::optional<test_ui::TextHit> start;
        std::string line;
        for (const std::string &text : ui.textLines())
            if (text.rfind(value.substr(0, 3), 0) == 0 && text.size() < value.size() + ellipsis.size() + 1)
                if (std::optional<test_ui::TextHit> hit = inNode(text))
                    start = hit, line = text;
        ASSERT_TRUE(start) << value << " shows whole or cut in " << shot.path;
        EXPECT_NE(line.find(ellipsis), std::string::npos) << "\"" << line << "\" says it is cut, in " << shot.path;
        cut++;
        ui.moveMouse(start->min.x + 2, start->centre().y);
        ui.frames(2);
        const test_ui::Screenshot hovered = ui.screenshot("node_number_field_hovered_" + std::to_string(cut) + "_" + GetParam().tag());
        EXPECT_TRUE(ui.findText(value)) << "hovered, " << value << " shows whole in " << hovered.path;
        ui.moveMouse(100, 400);
        ui.frames(2);
    }
    // At scale 1 both fit; at scale 2 neither does.
    EXPECT_EQ(cut, GetParam().scale > 1.5f ? 2 : 0) << shot.path;
}

INSTANTIATE_TEST_SUITE_P(Looks, FieldFramesWindow, ::testing::ValuesIn(test_ui::looks), test_ui::lookName);
