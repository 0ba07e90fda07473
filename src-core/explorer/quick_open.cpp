#include "explorer/quick_open.h"

#include "core/i18n.h"
#include "widgets/imgui_utils.h"

#include <imgui.h>
#include <imgui_stdlib.h>

namespace corvane
{
    namespace explorer
    {
        std::optional<std::string> QuickOpenEntry::draw()
        {
            const int frame = ImGui::GetFrameCount();
            // Clicks on Go with the menu closed between them are no series.
            if (drawn_in_frame != frame - 1)
                emptied_by_open = false;
            drawn_in_frame = frame;
            if (emptied_by_open && emptied_shown_at < 0 && frame >= opened_in_frame + 2)
                emptied_shown_at = ImGui::GetTime();
            // A press is seen at the start of the frame after it was made: it may have been
            // made at any moment of the frame before, however long that took.
            const ImGuiIO &io = ImGui::GetIO();
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left))
                pressed_from = ImGui::GetTime() - io.DeltaTime;

            ImGui::InputText("##quickvieweropen", &path);
            if (ImGui::IsItemActivated())
                emptied_by_open = false;
            const bool edited = ImGuiUtils_EditCommitted();
            ImGui::SameLine();
            const bool go = ImGuiUtils_ButtonOnce(tr("Go##loadfromhttpgo"));
            // Pressing the mouse on Go ends the entry's edit, which opens the path and empties
            // the entry at once; the button fires when that same press is released, and must
            // not open the emptied entry a second time. The second click of a double-click is
            // the first one's too.
            if (edited && ImGui::IsItemActive())
                go_opened = true;
            const bool go_opens = go && !go_opened;
            if (!ImGui::IsItemActive())
                go_opened = false;

            // A press that may have been made before the emptied entry was on screen, or within
            // the double-click time of it, is the rest of the series that emptied it.
            const bool rest_of_a_series = go_opens && !edited && path.empty() && emptied_by_open &&
                                          (emptied_shown_at < 0 || pressed_from <= emptied_shown_at + io.MouseDoubleClickTime);
            if (!(go_opens || edited) || rest_of_a_series)
                return std::nullopt;
            std::string asked = path;
            path.clear();
            emptied_by_open = true;
            opened_in_frame = frame;
            emptied_shown_at = -1;
            return asked;
        }
    } // namespace explorer
} // namespace corvane
