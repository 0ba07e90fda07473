#pragma once

// The node editor's style: sizes and the colour table that themes set and node editors copy
// into their editor context. The colour table holds packed 32-bit colours as Dear ImGui packs
// them (IM_COL32).

#include <imgui.h>

enum ImNodesCol_
{
    ImNodesCol_NodeBackground = 0,
    ImNodesCol_NodeBackgroundHovered,
    ImNodesCol_NodeBackgroundSelected,
    ImNodesCol_NodeOutline,
    ImNodesCol_TitleBar,
    ImNodesCol_TitleBarHovered,
    ImNodesCol_TitleBarSelected,
    ImNodesCol_Link,
    ImNodesCol_LinkHovered,
    ImNodesCol_LinkSelected,
    ImNodesCol_Pin,
    ImNodesCol_PinHovered,
    ImNodesCol_BoxSelector,
    ImNodesCol_BoxSelectorOutline,
    ImNodesCol_GridBackground,
    ImNodesCol_GridLine,
    ImNodesCol_GridLinePrimary,
    ImNodesCol_MiniMapBackground,
    ImNodesCol_MiniMapBackgroundHovered,
    ImNodesCol_MiniMapOutline,
    ImNodesCol_MiniMapOutlineHovered,
    ImNodesCol_MiniMapNodeBackground,
    ImNodesCol_MiniMapNodeBackgroundHovered,
    ImNodesCol_MiniMapNodeBackgroundSelected,
    ImNodesCol_MiniMapNodeOutline,
    ImNodesCol_MiniMapLink,
    ImNodesCol_MiniMapLinkSelected,
    ImNodesCol_MiniMapCanvas,
    ImNodesCol_MiniMapCanvasOutline,
    ImNodesCol_COUNT
};

enum ImNodesStyleFlags_
{
    ImNodesStyleFlags_None = 0,
    ImNodesStyleFlags_NodeOutline = 1 << 0,
    ImNodesStyleFlags_GridLines = 1 << 2,
    ImNodesStyleFlags_GridLinesPrimary = 1 << 3,
    ImNodesStyleFlags_GridSnapping = 1 << 4,
};
typedef int ImNodesStyleFlags;

struct ImNodesStyle
{
    float GridSpacing = 24.0f;

    float NodeCornerRounding = 4.0f;
    ImVec2 NodePadding = ImVec2(8.0f, 8.0f);
    float NodeBorderThickness = 1.0f;

    float LinkThickness = 3.0f;
    float LinkLineSegmentsPerLength = 0.1f;
    float LinkHoverDistance = 10.0f;

    float PinCircleRadius = 4.0f;
    float PinQuadSideLength = 7.0f;
    float PinTriangleSideLength = 9.5f;
    float PinLineThickness = 1.0f;
    float PinHoverRadius = 10.0f;
    float PinOffset = 0.0f;

    ImVec2 MiniMapPadding = ImVec2(8.0f, 8.0f);
    ImVec2 MiniMapOffset = ImVec2(4.0f, 4.0f);

    ImNodesStyleFlags Flags = ImNodesStyleFlags_NodeOutline | ImNodesStyleFlags_GridLines;
    unsigned int Colors[ImNodesCol_COUNT] = {};
};

namespace ImNodes
{
    // The dark and light colour sets of the node editor, written into a style.
    void StyleColorsDark(ImNodesStyle *dest);
    void StyleColorsLight(ImNodesStyle *dest);
} // namespace ImNodes
