/*
 * Keeps a pointer to the current context, which creating and destroying contexts update; the demo
 * window shows only text and uses no context.
 */
#include "libs/implot3d/implot3d.h"

struct ImPlot3DContext
{
    int frames_shown = 0;
};

namespace ImPlot3D
{
    namespace
    {
        ImPlot3DContext *current = nullptr;
    }

    ImPlot3DContext *CreateContext()
    {
        ImPlot3DContext *ctx = new ImPlot3DContext();
        if (current == nullptr)
            current = ctx;
        return ctx;
    }

    void DestroyContext(ImPlot3DContext *ctx)
    {
        if (ctx == nullptr)
            ctx = current;
        // Cleared before the delete so the pointer does not dangle; with no context at all, both
        // are null and delete does nothing.
        if (ctx == current)
            current = nullptr;
        delete ctx;
    }

    ImPlot3DContext *GetCurrentContext() { return current; }

    void ShowDemoWindow(bool *p_open)
    {
        ImGui::SetNextWindowSize(ImVec2(400, 150), ImGuiCond_FirstUseEver);
        if (ImGui::Begin("ImPlot3D Demo", p_open))
            ImGui::TextWrapped("No panel draws 3-D plots yet, so there is nothing to show here.");
        ImGui::End();
    }
} // namespace ImPlot3D
