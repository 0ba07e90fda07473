// Logic of the digit-wise frequency and angle entries, the date and time picker, the progress
// ring and the window-order helpers, driven in a bare Dear ImGui context.

#include "bare_input.h"

#include <imgui_internal.h>

#include "pipeline/params.h"
#include "widgets/backend_hooks.h"
#include "widgets/datetime.h"
#include "widgets/double_list.h"
#include "widgets/frequency_input.h"
#include "widgets/imgui_utils.h"
#include "widgets/rimgui.h"
#include "widgets/style.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using corvane::widgets::AzElInput;
using corvane::widgets::DateTimePicker;
using corvane::widgets::FrequencyInput;

namespace
{
    // Where the digits of an entry drawn first in the driver's window lie: the row starts at
    // the window padding plus one scaled pixel; dots follow the thousands.
    struct DigitRow
    {
        int leftmost;
        bool angle;
        ImVec2 digit;
        float dot;

        DigitRow(bool angle) : leftmost(angle ? 6 : 11), angle(angle)
        {
            ImFont *font = ImGui::GetIO().Fonts->Fonts[0];
            digit = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, "0");
            dot = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, ".").x;
        }

        float left(int position) const
        {
            const ImVec2 pad = ImGui::GetStyle().WindowPadding;
            int dots = 0;
            const std::vector<int> dotted = angle ? std::vector<int>{3} : std::vector<int>{9, 6, 3};
            for (int d : dotted)
                dots += d > position;
            return pad.x + ui_scale + (leftmost - position) * digit.x + dots * dot;
        }
        ImVec2 halfTopLeft(int position, bool upper) const
        {
            const ImVec2 pad = ImGui::GetStyle().WindowPadding;
            return ImVec2(left(position), pad.y + (upper ? 0 : digit.y / 2));
        }
        ImVec2 centre(int position, bool upper) const
        {
            ImVec2 p = halfTopLeft(position, upper);
            return ImVec2(p.x + digit.x / 2, p.y + digit.y / 4);
        }
    };

    // Records the pointer moves the entries ask for and, as the program's back end does,
    // tells Dear ImGui at once, within the frame that asked.
    struct PointerMoves
    {
        std::optional<ImVec2> last;
        PointerMoves()
        {
            backend::setMousePos = [this](int x, int y) {
                last = ImVec2((float)x, (float)y);
                ImGui::GetIO().MousePos = *last;
            };
        }
        ~PointerMoves() { backend::setMousePos = nullptr; }
    };
} // namespace

TEST(FrequencyInput, ClicksStepADigitAndRefuseWhatLeavesTheRange)
{
    struct Case
    {
        uint64_t start;
        int position;
        bool upper;
        int button;
        uint64_t expected;
    } cases[] = {
        {137100000, 6, true, 0, 138100000},
        {137100000, 6, false, 0, 136100000},
        {137100000, 6, true, 1, 130000000}, // right click clears it and what is right of it
        {0, 11, true, 0, 100000000000ULL},
        {999999999999ULL, 0, true, 0, 999999999999ULL}, // a thirteenth digit
        {5, 1, false, 0, 5},                             // below zero
    };
    for (const Case &c : cases)
    {
        test_ui::BareContext ctx;
        DigitRow row(false);
        uint64_t f = c.start;
        int changes = 0;
        test_ui::BareInput ui(ctx, [&]() { changes += FrequencyInput("Hz##click", &f, 1.0f, false); });
        ui.click(row.centre(c.position, c.upper), c.button);
        EXPECT_EQ(f, c.expected) << c.start << " position " << c.position;
        EXPECT_EQ(changes, c.expected != c.start ? 1 : 0) << c.start;
    }
}

TEST(FrequencyInput, KeysWheelAndTypedDigitsActOnTheHoveredDigit)
{
    test_ui::BareContext ctx;
    PointerMoves pointer;
    DigitRow row(false);
    uint64_t f = 137100000;
    bool wheel = true;
    test_ui::BareInput ui(ctx, [&]() { FrequencyInput("Hz##keys", &f, 1.0f, wheel); });
    auto scroll = [&](float notches) {
        ImGui::GetIO().MouseWheel = notches;
        ui.frame();
        ImGui::GetIO().MouseWheel = 0;
    };

    ui.moveTo(row.centre(3, true));
    ui.key(ImGuiKey_UpArrow);
    EXPECT_EQ(f, 137101000u);
    ui.key(ImGuiKey_DownArrow);
    ui.key(ImGuiKey_DownArrow);
    EXPECT_EQ(f, 137099000u);

    // One notch of the wheel steps the kilohertz digit, half a notch half a step.
    scroll(1);
    EXPECT_EQ(f, 137100000u);
    scroll(0.5f);
    EXPECT_EQ(f, 137100500u);
    wheel = false;
    scroll(1);
    EXPECT_EQ(f, 137100500u);

    // Enter clears the digit and those right of it.
    ui.key(ImGuiKey_Enter);
    EXPECT_EQ(f, 137100000u);

    // Typing 4 over the hundreds of megahertz: 437.1 MHz, the pointer moves one digit right.
    ui.moveTo(row.centre(8, true));
    ui.type("4");
    EXPECT_EQ(f, 437100000u);
    ASSERT_TRUE(pointer.last);
    const ImVec2 half = row.halfTopLeft(8, true);
    EXPECT_EQ(pointer.last->x, (int)(half.x + 1.5f * row.digit.x));
    EXPECT_EQ(pointer.last->y, (int)(half.y + row.digit.y * 0.75f));

    // Left from the hundreds of megahertz crosses the dot after the gigahertz.
    ui.moveTo(row.centre(8, true));
    pointer.last.reset();
    ui.key(ImGuiKey_LeftArrow);
    ASSERT_TRUE(pointer.last);
    EXPECT_EQ(pointer.last->x, (int)(half.x - row.digit.x / 2 - row.dot));

    // At the last digit typing replaces it and the pointer stays.
    pointer.last.reset();
    ui.moveTo(row.centre(0, false));
    ui.type("9");
    EXPECT_EQ(f, 437100009u);
    EXPECT_FALSE(pointer.last);
}

TEST(FrequencyInput, TheTextEntryTakesMegahertzAndRefusesWhatTheDigitsCannotShow)
{
    test_ui::BareContext ctx;
    DigitRow row(false);
    uint64_t f = 137100000;
    test_ui::BareInput ui(ctx, [&]() { FrequencyInput("Hz##text", &f, 1.0f, false); });

    // Ctrl+click opens the entry with its text selected; typing replaces it, a character a
    // frame.
    auto typeInEntry = [&](const std::string &text) {
        ui.click(row.centre(5, true), 0, true);
        ui.frames(2);
        for (char c : text)
            ui.type(std::string(1, c));
        ui.click(ImVec2(900, 500));
    };
    typeInEntry("145.8");
    EXPECT_EQ(f, 145800000u);
    // Below zero, or beyond twelve digits: the digits could not show it, so it is refused.
    typeInEntry("-1");
    EXPECT_EQ(f, 145800000u);
    typeInEntry("9999999"); // each digit is taken while typed, up to the seventh
    EXPECT_EQ(f, 999999000000u);
    typeInEntry("145.8");

    // Focus elsewhere ends the text entry: the digits are back and step again.
    ui.click(row.centre(6, true));
    EXPECT_EQ(f, 146800000u);
}

TEST(AzElInput, HoldsThousandthsOfADegreeAndReplacesTypedDigits)
{
    test_ui::BareContext ctx;
    PointerMoves pointer;
    DigitRow row(true);
    float angle = -12.3456f;
    float shown = 45.5f;
    bool display_only = false;
    test_ui::BareInput ui(ctx, [&]() {
        if (display_only)
            EXPECT_FALSE(AzElInput("##el", &shown, false));
        else
            AzElInput("##az", &angle, true);
    });

    ui.moveTo(row.centre(0, true));
    ui.type("7");
    EXPECT_FLOAT_EQ(angle, -12.347f);

    // The lower half of the tenths steps the value down: away from zero when negative.
    ui.click(row.centre(2, false));
    EXPECT_FLOAT_EQ(angle, -12.447f);

    angle = 999.999f;
    ui.click(row.centre(0, true));
    EXPECT_FLOAT_EQ(angle, 999.999f);

    // A digit typed over the whole degrees replaces that one alone: the pointer moves on to
    // the next digit, which does not take it again.
    angle = 12.0f;
    pointer.last.reset();
    ui.moveTo(row.centre(3, true));
    ui.type("7");
    EXPECT_FLOAT_EQ(angle, 17.0f);
    EXPECT_TRUE(pointer.last);

    // Display only: nothing reacts.
    display_only = true;
    ui.click(row.centre(3, true));
    EXPECT_FLOAT_EQ(shown, 45.5f);
}

TEST(DateTimePicker, ReadsBackWhatItWasGiven)
{
    struct Case
    {
        double in, out;
        int fraction;
    } cases[] = {
        {1700000000.5, 1700000000.5, 500000},
        {1700000000.05, 1700000000.05, 50000}, // a leading zero of the fraction is kept
        {1709210096, 1709210096, 0},
        {-0.25, -0.25, 750000}, // before 1970: whole seconds downward, the fraction positive
    };
    for (const Case &c : cases)
    {
        DateTimePicker p("##t", c.in);
        EXPECT_NEAR(p.get(), c.out, 1e-6) << c.in;
        EXPECT_EQ(p.fraction, c.fraction) << c.in;
        EXPECT_FALSE(p.auto_now);
    }

    DateTimePicker now("##n", -1);
    EXPECT_EQ(now.get(), -1);
    now.auto_now = false;
    EXPECT_NEAR(now.get(), (double)std::time(nullptr), 5);
    EXPECT_EQ(now.get(), std::floor(now.get()));

    // timegm's normalisation: February 31 of a common year is March 3.
    DateTimePicker feb("##f", 1677628800); // 2023-03-01
    feb.time_utc.tm_mon = 1;
    feb.time_utc.tm_mday = 31;
    EXPECT_EQ(feb.get(), 1677801600);

    // What the C library cannot break down leaves the picker as it was.
    DateTimePicker kept("##k", 1709210096);
    for (double bad : {(double)NAN, (double)INFINITY, -(double)INFINITY, 1e300})
    {
        kept.set(bad);
        EXPECT_EQ(kept.get(), 1709210096) << bad;
    }
    kept.set(-1);
    EXPECT_EQ(kept.get(), -1);
}

TEST(DateTimePicker, TwoDigitFieldsMoveOnAndCorrectWhenLeft)
{
    struct Case
    {
        const char *typed;
        bool advances;
        int month_after_leaving;
    } cases[] = {{"05", true, 5}, {"12", true, 12}, {"7", false, 7}, {"13", true, 12}, {"0", false, 1}};
    for (const Case &c : cases)
    {
        test_ui::BareContext ctx;
        DateTimePicker p("##dt", 1709210096); // 2024-02-29 12:34:56
        ImGuiID month = 0, day = 0;
        test_ui::BareInput ui(ctx, [&]() {
            ImGui::PushID(p.label.c_str());
            month = ImGui::GetID(("/" + p.label + "month").c_str());
            day = ImGui::GetID((p.label + "day").c_str());
            ImGui::PopID();
            p.draw();
        });
        ui.frame();
        // Tab to the year, then to the month, each with its text selected.
        ui.key(ImGuiKey_Tab);
        ui.key(ImGuiKey_Tab);
        ASSERT_EQ(GImGui->ActiveId, month) << c.typed;
        for (const char *ch = c.typed; *ch; ch++)
            ui.type(std::string(1, *ch));
        ui.frame();
        EXPECT_EQ(GImGui->ActiveId == day, c.advances) << c.typed;
        // Leave the fields.
        ui.click(ImVec2(900, 500));
        EXPECT_EQ(p.month, c.month_after_leaving) << c.typed;
        EXPECT_EQ(p.time_utc.tm_mon, c.month_after_leaving - 1) << c.typed;
        EXPECT_FALSE(p.zero_typed) << c.typed;
    }
}

// Escape in a field gives its old value back and the focus stays there: the old value was
// taken as typed, moved the focus on (a year of four digits, two digits, a leading 0), and
// the next key went into the next field.
TEST(DateTimePicker, EscapeGivesTheOldValueBackAndTheFocusStays)
{
    // The fields' ids, under the picker's label "##dt".
    struct Case
    {
        const char *field;
        int tabs; // from the first field
        const char *typed;
        const char *next; // the field the focus moved on to
        int DateTimePicker::*member;
        int std::tm::*part;
        int old_value;
    } cases[] = {
        {"/##dtyear", 1, "2", "/##dtmonth", &DateTimePicker::year, nullptr, 2024},
        {"/##dtmonth", 2, "0", "##dtday", &DateTimePicker::month, nullptr, 2}, // a leading 0 waits for its digit
        {"##dtday", 3, "1", ":##dthour", nullptr, &std::tm::tm_mday, 29},
        {":##dthour", 4, "0", ":##dtmin", nullptr, &std::tm::tm_hour, 12},
        {":##dtmin", 5, "1", ".##dtsec", nullptr, &std::tm::tm_min, 34},
        {".##dtsec", 6, "2", "##dtdsec", nullptr, &std::tm::tm_sec, 56},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.field);
        test_ui::BareContext ctx;
        DateTimePicker p("##dt", 1709210096); // 2024-02-29 12:34:56
        ImGuiID field = 0, next = 0;
        test_ui::BareInput ui(ctx, [&]() {
            ImGui::PushID(p.label.c_str());
            field = ImGui::GetID(c.field);
            next = ImGui::GetID(c.next);
            ImGui::PopID();
            p.draw();
        });
        ui.frame();
        for (int t = 0; t < c.tabs; t++)
            ui.key(ImGuiKey_Tab);
        ASSERT_EQ(GImGui->ActiveId, field);
        ui.type(c.typed);
        ASSERT_EQ(GImGui->ActiveId, field) << "one digit does not move on";
        ui.key(ImGuiKey_Escape);
        ui.frames(2);
        EXPECT_EQ(c.member ? p.*(c.member) : p.time_utc.*(c.part), c.old_value);
        EXPECT_NE(GImGui->ActiveId, next) << "the focus moved to the next field";
        EXPECT_EQ(GImGui->NavId, field) << "the focus stays with the field";
        // The next key goes into no other field.
        ui.type("7");
        ui.frames(2);
        EXPECT_EQ(p.get(), 1709210096);
    }
}

TEST(WindowHelpers, TheBackHelperLeavesTheBottomWindowWhereItIs)
{
    test_ui::BareContext bare;
    auto window_order = [&](bool send_b_back, bool send_a_back) {
        bare.frame([&]() {
            ImGui::Begin("A");
            if (send_a_back)
                ImGuiUtils_SendCurrentWindowToBack();
            ImGui::End();
            ImGui::Begin("B");
            if (send_b_back)
                ImGuiUtils_SendCurrentWindowToBack();
            ImGui::End();
        });
        std::vector<std::string> names;
        for (ImGuiWindow *w : GImGui->Windows)
            if (!(w->Flags & ImGuiWindowFlags_ChildWindow) && std::string(w->Name) != "Debug##Default")
                names.push_back(w->Name);
        return names;
    };
    window_order(false, false);
    EXPECT_EQ(window_order(false, false), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(window_order(true, false), (std::vector<std::string>{"B", "A"}));
    const int before = (int)GImGui->Windows.size();
    EXPECT_EQ(window_order(true, false), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ((int)GImGui->Windows.size(), before);
}

namespace
{
    // Frames of the remote widget layer: each records afresh and gets `feedback` back.
    struct RemoteFrames
    {
        RImGui::Instance instance;
        RemoteFrames()
        {
            RImGui::is_local = false;
            RImGui::current_instance = &instance;
        }
        ~RemoteFrames()
        {
            RImGui::is_local = true;
            RImGui::current_instance = nullptr;
        }
        template <typename F>
        bool frame(F draw, std::vector<RImGui::UiElem> feedback = {})
        {
            instance.id_counter = 0;
            instance.recorded.clear();
            instance.feedback = std::move(feedback);
            return draw();
        }
        RImGui::UiElem answer(uint32_t type, uint32_t id, const std::string &label, int index, const std::string &text, bool result)
        {
            RImGui::UiElem e;
            e.type = type;
            e.id = id;
            e.label = label;
            e.int_value = index;
            e.string_value = text;
            e.result = result;
            return e;
        }
    };
} // namespace

TEST(DoubleList, ListsValuesInTheirNotationAndTakesOthersOnlyByHand)
{
    using corvane::widgets::DoubleList;
    DoubleList rates("Samplerate");
    // Before any list: only the entry, its value 0, nothing selectable.
    EXPECT_EQ(rates.get_value(), 0);
    EXPECT_FALSE(rates.set_value(2e6));

    rates.set_list({1e6, 2e6, 2.4e6}, false, "sps");
    EXPECT_EQ(rates.items, std::string("1 Msps\0" "2 Msps\0" "2.4 Msps\0", 23));
    EXPECT_EQ(rates.get_value(), 1e6);
    EXPECT_FALSE(rates.set_value(3e6));
    EXPECT_EQ(rates.selected, 0);
    EXPECT_TRUE(rates.set_value(2.4e6));
    EXPECT_EQ(rates.get_value(), 2.4e6);

    DoubleList manual("Rate");
    manual.set_list({1e6, 2e6}, true, "sps");
    EXPECT_EQ(manual.values.back(), -1);
    EXPECT_TRUE(manual.set_value(3e6)); // not listed: the Manual choice takes it
    EXPECT_EQ(manual.selected, 2);
    EXPECT_EQ(manual.get_value(), 3e6);
    EXPECT_TRUE(manual.set_value(2e6)); // listed, but Manual stays chosen
    EXPECT_EQ(manual.selected, 2);
    EXPECT_EQ(manual.get_value(), 2e6);

    // An empty list without a Manual choice keeps the value it had.
    manual.set_list({}, false, "sps");
    EXPECT_EQ(manual.get_value(), 2e6);
}

TEST(DoubleList, TheComboAndTheManualEntryChangeTheValue)
{
    using corvane::widgets::DoubleList;
    test_ui::BareContext ctx;
    RemoteFrames remote;
    DoubleList list("Rate");
    list.set_list({1e6, 2e6}, true, "sps");
    auto render = [&]() { return list.render(); };
    const std::string combo = list.combo_id, entry = list.manual_input->label;

    EXPECT_FALSE(remote.frame(render));
    ASSERT_EQ(remote.instance.recorded.size(), 1u);
    EXPECT_EQ(remote.instance.recorded[0].type, RImGui::UI_ELEMENT_COMBO);
    EXPECT_EQ(remote.instance.recorded[0].string_value, std::string("1 Msps\0" "2 Msps\0" "Manual\0", 21));

    // The peer chooses the second value, then an index outside the list (ignored).
    EXPECT_TRUE(remote.frame(render, {remote.answer(RImGui::UI_ELEMENT_COMBO, 0, combo, 1, "", true)}));
    EXPECT_EQ(list.get_value(), 2e6);
    EXPECT_FALSE(remote.frame(render, {remote.answer(RImGui::UI_ELEMENT_COMBO, 0, combo, 7, "", false)}));
    EXPECT_EQ(list.selected, 1);

    // Manual: the choice is the change; the entry, holding the previous value, shows from the
    // next frame, and a typed value ends its edit.
    EXPECT_TRUE(remote.frame(render, {remote.answer(RImGui::UI_ELEMENT_COMBO, 0, combo, 2, "", true)}));
    EXPECT_EQ(remote.instance.recorded.size(), 1u);
    EXPECT_EQ(list.get_value(), 2e6);
    EXPECT_FALSE(remote.frame(render));
    ASSERT_EQ(remote.instance.recorded.size(), 3u);
    EXPECT_EQ(remote.instance.recorded[1].label, entry);
    EXPECT_TRUE(remote.frame(render, {remote.answer(RImGui::UI_ELEMENT_INPUTTEXT, 1, entry, 0, "5M", false),
                                      remote.answer(RImGui::UI_ELEMENT_ISITEMDEACTIVATEDAFTEREDIT, 2, "##nolabelisitemdeactivatedafteredit", 0, "", true)}));
    EXPECT_EQ(list.get_value(), 5e6);
}

TEST(DateTimePicker, EditsTimestampParametersOfPipelines)
{
    corvane::params::EditableParameter at(nlohmann::json{{"type", "timestamp"}, {"name", "Start"}, {"value", 1700000000.5}});
    EXPECT_EQ(at.getValue(), 1700000000.5);
    at.setValue(-1);
    EXPECT_EQ(at.getValue(), -1);
    corvane::params::EditableParameter now(nlohmann::json{{"type", "timestamp"}, {"name", "Start"}});
    EXPECT_EQ(now.getValue(), -1);

    // Drawn in a table row: the Auto box while "now", the fields once it is cleared.
    test_ui::BareContext ctx;
    at.setValue(1709210096);
    test_ui::BareInput ui(ctx, [&]() {
        if (ImGui::BeginTable("params", 2))
        {
            at.draw();
            ImGui::EndTable();
        }
    });
    ui.frames(2);
    EXPECT_EQ(at.getValue(), 1709210096);
}
