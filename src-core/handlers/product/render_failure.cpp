/*
 * Keeps the reason of a failed render as text behind a mutex, with empty text meaning no failure.
 * The drawing methods take a copy through get and draw from it, so the lock is not held while
 * ImGui runs and a render that changes the text cannot alter a half-drawn widget.
 */
#include "handlers/product/render_failure.h"

#include "core/i18n.h"
#include "widgets/style.h"

#include <algorithm>

namespace corvane
{
    namespace handlers
    {
        void RenderFailure::set(const std::string &text)
        {
            std::lock_guard<std::mutex> lock(mtx);
            why = text;
        }

        std::string RenderFailure::get()
        {
            std::lock_guard<std::mutex> lock(mtx);
            return why;
        }

        void RenderFailure::drawBar(float progress, ImVec2 size, const char *overlay)
        {
            const std::string failed = get();
            if (failed.empty())
            {
                ImGui::ProgressBar(progress, size, overlay);
                return;
            }
            // ImGui fills a progress bar with the histogram colour.
            ImGui::PushStyleColor(ImGuiCol_PlotHistogram, style::theme.red.Value);
            ImGui::ProgressBar(1.0f, size, tr("Failed"));
            ImGui::PopStyleColor();
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("%s", failed.c_str());
        }

        ImVec2 RenderFailure::drawNotice(const char *heading, ImVec2 size)
        {
            const std::string failed = get();
            if (failed.empty())
                return size;
            const float top = ImGui::GetCursorPosY();
            ImGui::PushStyleColor(ImGuiCol_Text, style::theme.red.Value);
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + size.x);
            ImGui::TextWrapped(heading, failed.c_str());
            ImGui::PopTextWrapPos();
            ImGui::PopStyleColor();
            ImGui::TextDisabled("%s", tr("Below is the previous image."));
            // The height the notice took is subtracted: 600 with a notice of 40 leaves 560. The
            // floor of 1 keeps the height positive in a panel smaller than the notice.
            size.y = std::max(size.y - (ImGui::GetCursorPosY() - top), 1.0f);
            return size;
        }
    } // namespace handlers
} // namespace corvane
