// The SI number entry and the remote element layer it draws through, in a bare context.

#include "bare_input.h"
#include "ui_harness.h"

#include "support/log_capture.h"
#include "widgets/notated_num.h"
#include "widgets/rimgui.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using corvane::widgets::NotatedNum;

namespace
{
    template <typename T>
    T parsed(const std::string &unit, const std::string &typed, T start = 0)
    {
        NotatedNum<T> n("##n", start, unit);
        n.text = typed;
        n.parse_input();
        return n.get();
    }
} // namespace

TEST(NotatedNumber, ReadsTypedValuesInTheirNotation)
{
    struct Case
    {
        const char *unit, *typed;
        long expected;
    };
    const Case cases[] = {
        {"Hz", "1.5 kHz", 1500}, {"Hz", "1.5k", 1500}, {"Hz", "1 500 Hz", 1500}, {"Hz", "1500hz", 1500},
        {"S/s", "6M", 6000000}, {"S/s", "6 MS/s", 6000000}, {"S/s", "6ms/S", 6000000}, // the unit goes before the prefix is read
        {"sps", "2.4 Msps", 2400000}, {"", "3G", 3000000000L}, {"B", "2P", 2000000000000000L},
        {"Hz", " -2 k Hz ", -2000}, {"Hz", "1e3", 1000}, {"Hz", "0x10", 16},
        // A unit is an expression: its dot stands for any character.
        {"a.c", "5abc", 5}, {"a.c", "5aXc", 5},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parsed<long>(c.unit, c.typed), c.expected) << c.unit << " / " << c.typed;

    // Per type: int knows no T, truncates toward zero; double keeps fractions, m is mega.
    EXPECT_EQ(parsed<int>("", "5T"), 5);
    EXPECT_EQ(parsed<int>("", "1.9"), 1);
    EXPECT_EQ(parsed<int>("", "-1.9"), -1);
    EXPECT_EQ(parsed<long>("", "5T"), 5000000000000L);
    EXPECT_DOUBLE_EQ(parsed<double>("", "2.5m"), 2500000.0);
    EXPECT_DOUBLE_EQ(parsed<double>("V", "0.25"), 0.25);
    EXPECT_EQ(parsed<unsigned long>("", "-1"), ULONG_MAX); // wraps through the signed type
    EXPECT_EQ(parsed<unsigned long>("", "15000P"), 15000000000000000000UL); // above 2^63

    // Out of the integer types' range: held at their bounds, never undefined.
    EXPECT_EQ(parsed<int>("", "1e30"), INT_MAX);
    EXPECT_EQ(parsed<int>("", "-1e30"), INT_MIN);
    EXPECT_EQ(parsed<int>("", "inf"), INT_MAX);
    EXPECT_EQ(parsed<long>("", "9e30"), LONG_MAX);
    EXPECT_EQ(parsed<unsigned long>("", "1e30"), ULONG_MAX);
}

TEST(NotatedNumber, ShowsItsValueAndRestoresItOnBadInput)
{
    NotatedNum<int> rate("Samplerate", 2400000, "sps");
    EXPECT_EQ(rate.text, "2.4 Msps");
    EXPECT_EQ(rate.last_text, rate.text);
    rate.set(0);
    EXPECT_EQ(rate.text, "0 sps");

    struct Bad
    {
        const char *typed;
        bool logged;
    };
    const Bad bad[] = {
        {"abc", true}, {"k", true}, {"\xff\xfe\x80", true}, {"Hz\xc3", true}, {"nan", true}, // no whole number in a NaN
        {"sps", false}, {"   ", false}, {"", false}, {"SPS", false},
    };
    for (const Bad &b : bad)
    {
        test_support::LogCapture log;
        NotatedNum<int> n("##n", 1500, "sps");
        n.text = b.typed;
        n.parse_input();
        EXPECT_EQ(n.get(), 1500) << b.typed;
        EXPECT_EQ(n.text, "1.5 ksps") << b.typed;
        EXPECT_EQ(log.count("Ignoring bad int input - ", slog::LOG_TRACE), b.logged ? 1 : 0) << b.typed;
    }

    // An accepted entry becomes the new text, in the notation, and the new last text.
    NotatedNum<double> d("##d", 0, "Hz");
    d.text = "137.1M";
    d.parse_input();
    EXPECT_EQ(d.get(), 137100000.0);
    EXPECT_EQ(d.text, "137.1 MHz");
    EXPECT_EQ(d.last_text, "137.1 MHz");
}

TEST(NotatedNumber, DrawReportsEveryFinishedEditEvenARejectedOne)
{
    test_ui::BareContext ctx;
    NotatedNum<long> n("##entry", 1000, "Hz");
    bool reported = false;
    ImVec2 min, max;
    test_ui::BareInput input(ctx, [&]() {
        reported = n.draw() || reported;
        min = ImGui::GetItemRectMin();
        max = ImGui::GetItemRectMax();
    });
    input.frame();
    input.enter(test_ui::centre(min, max), "12.5 kHz");
    EXPECT_TRUE(reported);
    EXPECT_EQ(n.get(), 12500);
    EXPECT_EQ(n.text, "12.5 kHz");

    reported = false;
    input.enter(test_ui::centre(min, max), "twelve");
    EXPECT_TRUE(reported);
    EXPECT_EQ(n.get(), 12500);
    EXPECT_EQ(n.text, "12.5 kHz");
}

TEST(RemoteElements, LocalModeDrawsWithoutRecording)
{
    test_ui::BareContext ctx;
    ASSERT_TRUE(RImGui::is_local);
    RImGui::current_instance = nullptr; // never touched while local
    std::string text = "x";
    int current = 0;
    ctx.frame([&]() {
        ImGui::Begin("w");
        RImGui::InputText("##t", &text);
        EXPECT_FALSE(RImGui::IsItemDeactivatedAfterEdit());
        RImGui::Combo("##c", &current, "a\0b\0");
        ImGui::End();
    });
}

TEST(RemoteElements, RecordsElementsAndTakesBackThePeersValues)
{
    RImGui::Instance instance;
    RImGui::current_instance = &instance;
    RImGui::is_local = false;

    // A notated entry records a text entry and its edit query, ids 0 and 1.
    NotatedNum<long> n("##freq", 1000, "Hz");
    EXPECT_FALSE(n.draw());
    ASSERT_EQ(instance.recorded.size(), 2u);
    EXPECT_EQ(instance.recorded[0].type, 10u);
    EXPECT_EQ(instance.recorded[0].id, 0u);
    EXPECT_EQ(instance.recorded[0].label, "##freq");
    EXPECT_EQ(instance.recorded[0].string_value, "1 kHz");
    EXPECT_EQ(instance.recorded[0].int_value, (int)ImGuiInputTextFlags_AutoSelectAll);
    EXPECT_EQ(instance.recorded[1].type, 11u);
    EXPECT_EQ(instance.recorded[1].id, 1u);
    EXPECT_EQ(instance.recorded[1].label, "##nolabelisitemdeactivatedafteredit");
    EXPECT_FALSE(instance.recorded[1].result);

    // The peer's edit, at the right label and position, wins and finishes the entry.
    instance = RImGui::Instance();
    RImGui::UiElem text;
    text.type = 10;
    text.id = 0;
    text.label = "##freq";
    text.string_value = "2.5k";
    RImGui::UiElem done;
    done.type = 11;
    done.id = 1;
    done.label = "##nolabelisitemdeactivatedafteredit";
    done.result = true;
    instance.feedback = {text, done};
    EXPECT_TRUE(n.draw());
    EXPECT_EQ(n.get(), 2500);
    EXPECT_EQ(instance.id_counter, 2);

    // The same label at another position is not this element's.
    instance.recorded.clear();
    instance.id_counter = 5;
    std::string value = "mine";
    EXPECT_FALSE(RImGui::InputText("##freq", &value));
    EXPECT_EQ(value, "mine");

    // A combo sends its item list and takes the peer's choice.
    instance = RImGui::Instance();
    RImGui::UiElem choice;
    choice.type = 7;
    choice.id = 0;
    choice.label = "##c";
    choice.int_value = 2;
    choice.result = true;
    instance.feedback = {choice};
    int current = 0;
    EXPECT_TRUE(RImGui::Combo("##c", &current, "a\0bb\0c\0"));
    EXPECT_EQ(current, 2);
    EXPECT_EQ(instance.recorded[0].string_value, std::string("a\0bb\0c\0", 7));
    EXPECT_EQ(instance.recorded[0].int_value, 2);
    // Another id: nothing taken back.
    current = 0;
    EXPECT_FALSE(RImGui::Combo("##c", &current, "a\0b\0"));
    EXPECT_EQ(current, 0);

    RImGui::is_local = true;
    RImGui::current_instance = nullptr;
}
