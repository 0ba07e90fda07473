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
            series.newFrame();
            ImGui::InputText("##quickvieweropen", &path);
            if (ImGui::IsItemActivated())
                series.end();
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

            const bool rest_of_a_series = go_opens && !edited && path.empty() && series.pressIsRestOfSeries();
            if (!(go_opens || edited) || rest_of_a_series)
                return std::nullopt;
            std::string asked = path;
            path.clear();
            series.acted();
            return asked;
        }
    } // namespace explorer
} // namespace corvane
