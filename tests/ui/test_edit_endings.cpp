// Fields that act when their edit ends (Quick Open's path, number entries, file selectors,
// device options, the recorder's rates) act on Enter, Tab and a click elsewhere, and never on
// Escape, which gives the field its old text back and is a change of mind.

#include "bare_input.h"
#include "ui_harness.h"

#include "support/temp_dir.h"
#include "widgets/file_select.h"
#include "widgets/imgui_utils.h"
#include "widgets/notated_num.h"

#include <gtest/gtest.h>
#include <imgui_stdlib.h>

#include <fstream>
#include <functional>
#include <memory>

namespace
{
    enum class Ending
    {
        Enter,
        Tab,
        ClickElsewhere,
        Escape,
    };

    const char *nameOf(Ending e)
    {
        switch (e)
        {
        case Ending::Enter:
            return "Enter";
        case Ending::Tab:
            return "Tab";
        case Ending::ClickElsewhere:
            return "a click elsewhere";
        case Ending::Escape:
            return "Escape";
        }
        return "";
    }

    // One kind of field: drawn first in the window, it says whether it acted this frame and
    // what it holds.
    struct Field
    {
        const char *name;
        std::function<bool()> draw;
        std::function<std::string()> held;
    };

    // Types `typed` into the field (its old text selected, so replaced) and ends the edit with
    // `ending`; how many frames the field acted in.
    int actsAfter(test_ui::BareContext &bare, Field &field, const std::string &typed, Ending ending)
    {
        int acted = 0;
        std::string other = "next";
        test_ui::BareInput input(bare, [&]() {
            acted += field.draw();
            ImGui::InputText("##next field", &other); // where Tab goes
        });
        input.frames(2);
        input.click(ImVec2(40, 8 + ImGui::GetFrameHeight() / 2));
        input.selectAll();
        input.type(typed);
        switch (ending)
        {
        case Ending::Enter:
            input.key(ImGuiKey_Enter);
            break;
        case Ending::Tab:
            input.key(ImGuiKey_Tab);
            break;
        case Ending::ClickElsewhere:
            input.click(ImVec2(900, 500));
            break;
        case Ending::Escape:
            input.key(ImGuiKey_Escape);
            break;
        }
        input.frames(2);
        return acted;
    }
} // namespace

TEST(EditEndings, EnterTabAndAClickElsewhereActEscapeGivesTheOldTextBackAndDoesNot)
{
    test_support::TempDir dir;
    const std::string file = dir.file("typed.cf32");
    std::ofstream(file) << "x";

    const Ending endings[] = {Ending::Enter, Ending::Tab, Ending::ClickElsewhere, Ending::Escape};
    for (Ending ending : endings)
    {
        const bool acts = ending != Ending::Escape;
        SCOPED_TRACE(nameOf(ending));

        // A plain field read through the shared test, as Quick Open and the device options
        // read theirs; it starts empty, as Quick Open's does.
        {
            test_ui::BareContext bare;
            std::string text;
            Field plain{"plain field", [&]() {
                            ImGui::InputText("##plain", &text);
                            return ImGuiUtils_EditCommitted();
                        },
                        [&]() { return text; }};
            EXPECT_EQ(actsAfter(bare, plain, "/tmp/some/path.png", ending), acts ? 1 : 0) << plain.name;
            EXPECT_EQ(plain.held(), acts ? "/tmp/some/path.png" : "") << plain.name;
        }
        // A number with its unit: read on commit, the old value kept on Escape.
        {
            test_ui::BareContext bare;
            corvane::widgets::NotatedNum<long> number("##rate", 100, "Hz");
            Field notated{"notated number", [&]() { return number.draw(); }, [&]() { return std::to_string(number.get()); }};
            EXPECT_EQ(actsAfter(bare, notated, "2k", ending), acts ? 1 : 0) << notated.name;
            EXPECT_EQ(notated.held(), acts ? "2000" : "100") << notated.name;
            EXPECT_EQ(number.text, number.last_text) << "the field shows the value it holds";
        }
        // A file selector's path: taken on commit, the old (empty) path kept on Escape.
        {
            test_ui::BareContext bare;
            FileSelectWidget select("edit endings", "Pick");
            Field path{"file selector", [&]() { return select.draw(""); }, [&]() { return select.getPath(); }};
            EXPECT_EQ(actsAfter(bare, path, file, ending), acts ? 1 : 0) << path.name;
            EXPECT_EQ(path.held(), acts ? file : "") << path.name;
        }
    }
}

// Nothing typed: ending the edit, however, is no edit to act on.
TEST(EditEndings, AFieldLeftUntouchedDoesNotAct)
{
    for (Ending ending : {Ending::Enter, Ending::Tab, Ending::ClickElsewhere, Ending::Escape})
    {
        SCOPED_TRACE(nameOf(ending));
        test_ui::BareContext bare;
        std::string text = "kept";
        int acted = 0;
        test_ui::BareInput input(bare, [&]() {
            ImGui::InputText("##untouched", &text);
            acted += ImGuiUtils_EditCommitted();
            std::string other;
            ImGui::InputText("##next field", &other);
        });
        input.frames(2);
        input.click(ImVec2(40, 8 + ImGui::GetFrameHeight() / 2));
        if (ending == Ending::ClickElsewhere)
            input.click(ImVec2(900, 500));
        else
            input.key(ending == Ending::Enter ? ImGuiKey_Enter : ending == Ending::Tab ? ImGuiKey_Tab : ImGuiKey_Escape);
        input.frames(2);
        EXPECT_EQ(acted, 0);
        EXPECT_EQ(text, "kept");
    }
}
