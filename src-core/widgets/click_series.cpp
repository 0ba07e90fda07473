#include "widgets/click_series.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace corvane
{
    namespace widgets
    {
        void ClickSeries::newFrame()
        {
            const ImGuiIO &io = ImGui::GetIO();
            const int frame = ImGui::GetFrameCount();
            if (drawn_in_frame != frame - 1)
            {
                acted_in_frame = -1;
                press_in_series = false;
            }
            drawn_in_frame = frame;
            if (acted_in_frame < 0)
            {
                if (ImGui::IsMouseClicked(ImGuiMouseButton_Left))
                    press_in_series = false;
                return;
            }
            // The frame after the action's was on screen from the start of the one after it.
            if (on_screen_for >= 0)
                on_screen_for += io.DeltaTime;
            else if (frame >= acted_in_frame + 2)
                on_screen_for = 0;
            // A press seen now was made in the last DeltaTime, at the earliest at its start.
            const bool within = on_screen_for < 0 || on_screen_for - io.DeltaTime <= io.MouseDoubleClickTime;
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left))
            {
                press_in_series = within;
                // The next click of the series is timed from this one, made by now at the latest.
                if (press_in_series && on_screen_for > 0)
                    on_screen_for = 0;
            }
            else if (!within)
                acted_in_frame = -1; // no later press can be within the series
        }

        namespace
        {
            ImGuiID keyOf(ImGuiID id, char field) { return ImHashData(&field, 1, id); }
        } // namespace

        ClickSeries ClickSeries::load(unsigned int id)
        {
            const ImGuiStorage *storage = ImGui::GetStateStorage();
            ClickSeries series;
            series.drawn_in_frame = storage->GetInt(keyOf(id, 'd'), -1);
            series.acted_in_frame = storage->GetInt(keyOf(id, 'a'), -1);
            series.on_screen_for = storage->GetFloat(keyOf(id, 's'), -1);
            series.press_in_series = storage->GetBool(keyOf(id, 'p'), false);
            return series;
        }

        void ClickSeries::store(unsigned int id) const
        {
            ImGuiStorage *storage = ImGui::GetStateStorage();
            storage->SetInt(keyOf(id, 'd'), drawn_in_frame);
            storage->SetInt(keyOf(id, 'a'), acted_in_frame);
            storage->SetFloat(keyOf(id, 's'), on_screen_for);
            storage->SetBool(keyOf(id, 'p'), press_in_series);
        }

        void ClickSeries::acted()
        {
            acted_in_frame = ImGui::GetFrameCount();
            on_screen_for = -1;
        }
    } // namespace widgets
} // namespace corvane
