#pragma once

// The node editor's style: sizes and the colour table that themes set and node editors copy
// into their editor context. The colour table holds packed 32-bit colours as Dear ImGui packs
// them (IM_COL32).
//
// The node editor itself (after the style): a canvas inside the current Dear ImGui window on
// which nodes, their attributes (pins) and links are drawn every frame, immediate-mode, each
// under an integer id of the caller's. Attribute ids are unique over all nodes of an editor.
// The editor keeps only what must outlive a frame (node positions, selection, panning, the
// interaction in progress) in its context; the caller keeps the graph and applies the edits
// the editor reports after EndNodeEditor():
//
//   ImNodes::BeginNodeEditor();
//   for each node: BeginNode(id); BeginNodeTitleBar(); ...; EndNodeTitleBar();
//                  BeginInputAttribute(pin) ... EndInputAttribute(); ...; EndNode();
//   for each link: Link(id, output pin, input pin);
//   ImNodes::MiniMap();                    (optional)
//   ImNodes::EndNodeEditor();
//   if (ImNodes::IsLinkCreated(&out, &in)) ...   if (ImNodes::IsLinkDestroyed(&id)) ...
//
// Coordinates: screen space is Dear ImGui's; editor space is relative to the canvas's top-left
// corner; grid space is editor space less the panning (where nodes live).
// Mouse: left button on a node selects and drags it (Ctrl adds to or removes from the
// selection), on a pin draws a link, on empty canvas draws a selection box; the middle button
// pans; a click or drag in the minimap moves the view there (a pin showing beside the minimap
// keeps its clicks, even where its hover circle reaches into it).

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

struct ImNodesContext;

typedef int ImNodesCol;             // ImNodesCol_
typedef int ImNodesStyleVar;        // ImNodesStyleVar_
typedef int ImNodesPinShape;        // ImNodesPinShape_
typedef int ImNodesAttributeFlags;  // ImNodesAttributeFlags_
typedef int ImNodesMiniMapLocation; // ImNodesMiniMapLocation_

// The members of ImNodesStyle that PushStyleVar changes.
enum ImNodesStyleVar_
{
    ImNodesStyleVar_GridSpacing = 0,
    ImNodesStyleVar_NodeCornerRounding,
    ImNodesStyleVar_NodePadding,
    ImNodesStyleVar_NodeBorderThickness,
    ImNodesStyleVar_LinkThickness,
    ImNodesStyleVar_LinkLineSegmentsPerLength,
    ImNodesStyleVar_LinkHoverDistance,
    ImNodesStyleVar_PinCircleRadius,
    ImNodesStyleVar_PinQuadSideLength,
    ImNodesStyleVar_PinTriangleSideLength,
    ImNodesStyleVar_PinLineThickness,
    ImNodesStyleVar_PinHoverRadius,
    ImNodesStyleVar_PinOffset,
    ImNodesStyleVar_MiniMapPadding,
    ImNodesStyleVar_MiniMapOffset,
    ImNodesStyleVar_COUNT
};

enum ImNodesPinShape_
{
    ImNodesPinShape_Circle,
    ImNodesPinShape_CircleFilled,
    ImNodesPinShape_Triangle,
    ImNodesPinShape_TriangleFilled,
    ImNodesPinShape_Quad,
    ImNodesPinShape_QuadFilled
};

enum ImNodesAttributeFlags_
{
    ImNodesAttributeFlags_None = 0,
    // Dragging from an input pin that a link ends on takes that link off the pin: the link is
    // reported destroyed and its free end follows the mouse, to be dropped or joined anew.
    ImNodesAttributeFlags_EnableLinkDetachWithDragClick = 1 << 0,
    // A link being drawn from such a pin is created as soon as it snaps onto a pin that can
    // take it, without waiting for the button to be released.
    ImNodesAttributeFlags_EnableLinkCreationOnSnap = 1 << 1
};

enum ImNodesMiniMapLocation_
{
    ImNodesMiniMapLocation_BottomLeft,
    ImNodesMiniMapLocation_BottomRight,
    ImNodesMiniMapLocation_TopLeft,
    ImNodesMiniMapLocation_TopRight
};

// Called while the mouse is over a node of the minimap, with the node's id.
typedef void (*ImNodesMiniMapNodeHoveringCallback)(int node_id, void *user_data);

namespace ImNodes
{
    // Contexts: one per editor. A new context holds the dark colours and default sizes. Drawing
    // works under whichever Dear ImGui context is current.
    ImNodesContext *CreateContext();
    void DestroyContext(ImNodesContext *ctx = nullptr); // null: the current one
    ImNodesContext *GetCurrentContext();
    void SetCurrentContext(ImNodesContext *ctx);

    ImNodesStyle &GetStyle();
    // Temporary changes, undone in reverse order by the pops.
    void PushColorStyle(ImNodesCol item, unsigned int color);
    void PopColorStyle();
    void PushStyleVar(ImNodesStyleVar item, float value);
    void PushStyleVar(ImNodesStyleVar item, const ImVec2 &value);
    void PopStyleVar(int count = 1);
    // Flags given to the attributes begun while pushed.
    void PushAttributeFlag(ImNodesAttributeFlags flag);
    void PopAttributeFlag();

    // The canvas fills the rest of the current window's content region.
    void BeginNodeEditor();
    void EndNodeEditor();
    // A map of every node and of the view in a corner, `size_fraction` of the canvas wide and high.
    void MiniMap(float size_fraction = 0.2f, ImNodesMiniMapLocation location = ImNodesMiniMapLocation_TopLeft,
                 ImNodesMiniMapNodeHoveringCallback node_hovering_callback = nullptr, void *node_hovering_callback_data = nullptr);

    // A node sizes itself to what is drawn between these calls.
    void BeginNode(int node_id);
    void EndNode();
    // Width and height of the node as last drawn; (0, 0) before it ever was.
    ImVec2 GetNodeDimensions(int node_id);
    void BeginNodeTitleBar();
    void EndNodeTitleBar();

    // Attributes: what is drawn between the calls, with a pin on the node's left edge
    // (inputs) or right edge (outputs); static attributes have no pin.
    void BeginInputAttribute(int attribute_id, ImNodesPinShape shape = ImNodesPinShape_CircleFilled);
    void EndInputAttribute();
    void BeginOutputAttribute(int attribute_id, ImNodesPinShape shape = ImNodesPinShape_CircleFilled);
    void EndOutputAttribute();
    void BeginStaticAttribute(int attribute_id);
    void EndStaticAttribute();

    // A link between two attributes; links whose attributes were not drawn this frame are not shown.
    void Link(int link_id, int start_attribute_id, int end_attribute_id);

    // Node positions (their top-left corner). Setting one of a node not drawn yet keeps it
    // for the node's first frame.
    void SetNodeScreenSpacePos(int node_id, const ImVec2 &screen_space_pos);
    void SetNodeEditorSpacePos(int node_id, const ImVec2 &editor_space_pos);
    void SetNodeGridSpacePos(int node_id, const ImVec2 &grid_pos);
    ImVec2 GetNodeScreenSpacePos(int node_id);
    ImVec2 GetNodeEditorSpacePos(int node_id);
    ImVec2 GetNodeGridSpacePos(int node_id);
    void SetNodeDraggable(int node_id, bool draggable);
    // The grid position under a screen position, as the last frame placed the canvas.
    ImVec2 ScreenSpaceToGridSpace(const ImVec2 &screen_space_pos);

    ImVec2 EditorContextGetPanning();
    void EditorContextResetPanning(const ImVec2 &pos);
    // Pans so that the node sits in the middle of the canvas.
    void EditorContextMoveToNode(int node_id);
    // The part of the canvas the minimap leaves free, in grid space, as the last frame showed
    // it: where a node added without a mouse position is seen.
    void EditorContextGetView(ImVec2 *grid_min, ImVec2 *grid_max);
    // The whole canvas, minimap included, in grid space, as the last frame showed it.
    void EditorContextGetCanvas(ImVec2 *grid_min, ImVec2 *grid_max);
    // Pans so that every node of the last frame is in view beside the minimap: centred when
    // they fit, else from their top-left corner. The way back after panning them out of sight.
    void EditorContextShowAllNodes();

    // What the last EndNodeEditor() saw and did; valid until the next BeginNodeEditor().
    bool IsEditorHovered();
    // Where the minimap was drawn, in screen space; false when it was not.
    bool GetMiniMapRect(ImVec2 *min, ImVec2 *max);
    bool IsNodeHovered(int *node_id);
    bool IsLinkHovered(int *link_id);
    bool IsPinHovered(int *attribute_id);

    int NumSelectedNodes();
    int NumSelectedLinks();
    // The ids, into arrays of at least NumSelected...() entries.
    void GetSelectedNodes(int *node_ids);
    void GetSelectedLinks(int *link_ids);
    void ClearNodeSelection();
    void ClearLinkSelection();
    void SelectNode(int node_id);
    void ClearNodeSelection(int node_id);
    bool IsNodeSelected(int node_id);
    void SelectLink(int link_id);
    void ClearLinkSelection(int link_id);
    bool IsLinkSelected(int link_id);

    // Whether a widget inside an attribute is in use (its id when so).
    bool IsAnyAttributeActive(int *attribute_id = nullptr);
    // A link began to be drawn from this pin.
    bool IsLinkStarted(int *started_at_attribute_id);
    // A link being drawn was let go where no pin could take it; with `including_detached_links`
    // false, links taken off a pin by a detaching drag are not reported.
    bool IsLinkDropped(int *started_at_attribute_id = nullptr, bool including_detached_links = true);
    // A new link was drawn: the output pin first, the input pin second, whichever end the user
    // started from. Only an output and an input of two different nodes that no link joins yet
    // are joined.
    bool IsLinkCreated(int *started_at_attribute_id, int *ended_at_attribute_id, bool *created_from_snap = nullptr);
    // A link was taken off its pin by a detaching drag.
    bool IsLinkDestroyed(int *link_id);
} // namespace ImNodes
