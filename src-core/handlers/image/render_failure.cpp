/*
 * Holds the outcome of the last render as a heading and a reason, and shows it to the user or
 * turns it into an exception. Both strings sit behind one mutex, and readers work on copies, so
 * the lock is not held while drawing. An empty reason stands for "no failure": the bar then shows
 * plain progress, the notice takes no room and requireCurrentImage returns quietly.
 */
#include "handlers/image/render_failure.h"

#include "core/exception.h"
#include "core/i18n.h"
#include "widgets/style.h"

#include <algorithm>

namespace corvane
{
    namespace handlers
    {
        void RenderFailure::set(const std::string &new_heading, const std::string &new_why)
        {
            std::lock_guard<std::mutex> lock(mtx);
            heading = new_heading;
            why = new_why;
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
            // "Failed" is written over the red: in the theme's text colour only where it reads
            // there (the Dark theme's light text does not on its bright red).
            ImGui::PushStyleColor(ImGuiCol_PlotHistogram, style::theme.red.Value);
            ImGui::PushStyleColor(ImGuiCol_Text, style::textColourOn(style::theme.red.Value));
            ImGui::ProgressBar(1.0f, size, tr("Failed"));
            ImGui::PopStyleColor(2);
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("%s", failed.c_str());
        }

        ImVec2 RenderFailure::drawNotice(ImVec2 size, bool previous_shown)
        {
            std::string format, failed;
            {
                // Both strings are copied under one lock, so a set() from the rendering thread
                // cannot pair a new heading with an old reason.
                std::lock_guard<std::mutex> lock(mtx);
                format = heading, failed = why;
            }
            if (failed.empty())
                return size;
            const float top = ImGui::GetCursorPosY();
            ImGui::PushStyleColor(ImGuiCol_Text, style::theme.red.Value);
            // TextWrapped keeps a wrap position already pushed, so the text breaks at size.x.
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + size.x);
            ImGui::TextWrapped(format.c_str(), failed.c_str());
            ImGui::PopTextWrapPos();
            ImGui::PopStyleColor();
            if (previous_shown)
                ImGui::TextUnformatted(tr("Below is the previous image."));
            // With 400 high and a notice of 40, 360 is left; a notice taller than the panel leaves
            // 1, never zero or less.
            size.y = std::max(size.y - (ImGui::GetCursorPosY() - top), 1.0f);
            return size;
        }

        void RenderFailure::requireCurrentImage(const char *action)
        {
            const std::string failed = get();
            if (!failed.empty())
                throw TESSARY_ERROR(std::string(action) + ": the render failed (" + failed + "), and the image held is the previous one");
        }
    } // namespace handlers
} // namespace corvane
