#include "widgets/imgui_utils.h"

#include <imgui.h>
#include <imgui_internal.h>

void ImGuiUtils_BringCurrentWindowToFront() { ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow()); }

void ImGuiUtils_SendCurrentWindowToBack() { ImGui::BringWindowToDisplayBack(ImGui::GetCurrentWindow()); }
