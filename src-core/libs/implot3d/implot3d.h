#pragma once

// 3-D plots on Dear ImGui. Only the context and the demo window exist so far; no panel draws
// 3-D plots yet.

#include <imgui.h>

struct ImPlot3DContext;

namespace ImPlot3D
{
    // The first context created becomes current when none is.
    ImPlot3DContext *CreateContext();
    void DestroyContext(ImPlot3DContext *ctx = nullptr);
    ImPlot3DContext *GetCurrentContext();

    // A window about the 3-D plots.
    void ShowDemoWindow(bool *p_open = nullptr);
} // namespace ImPlot3D
