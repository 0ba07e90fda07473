/*
 * Builds an interactive node graph editor on Dear ImGui, with state kept in the current
 * ImNodesContext. Between BeginNodeEditor() and EndNodeEditor() the caller submits nodes, their
 * pins and the links; node contents are drawn at once, while links are just recorded, because
 * their ends are known once the pins are placed. EndNodeEditor() then finds what is under the
 * mouse, advances the one interaction in progress, draws links and overlays, and drops the state
 * of nodes and links that were not submitted. The query functions read the results it leaves, and
 * link events last until the next BeginNodeEditor(). Positions are stored in grid space; adding
 * the panning and the canvas origin gives screen space.
 */
#include "libs/imnodes/imnodes.h"

#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <set>
#include <vector>

// What lives in a context:
// - between frames: node states (grid position, size last drawn, selection), the selected
//   links, the panning, the interaction in progress, the canvas placement of the last frame;
// - within a frame: the nodes, pins and links submitted, drawn and hit-tested at the end.
// Draw order inside the canvas: grid, links, nodes (each node's background under its
// contents, later nodes over earlier ones, pins over their node), then the link being drawn,
// the selection box and the minimap.

namespace
{
    // Input pins are placed at the node's left edge and output pins at its right edge. A static
    // pin gets no place there, is not drawn or hit-tested, and cannot be joined.
    enum PinKind
    {
        PIN_INPUT,
        PIN_OUTPUT,
        PIN_STATIC
    };

    // At most one of these runs at a time. It starts on a mouse press in EndNodeEditor() and
    // normally ends when that button is released.
    enum Interaction
    {
        INTERACTION_NONE,
        INTERACTION_DRAG_NODES,
        INTERACTION_DRAG_LINK,
        INTERACTION_BOX_SELECT,
        INTERACTION_PAN,
        INTERACTION_MINIMAP
    };

    // The numeric order is the drawing order, since the splitter merges its channels by index;
    // CHANNEL_COUNT must stay last because it is the number passed to Split().
    enum Channel
    {
        CHANNEL_GRID,
        CHANNEL_LINKS,
        CHANNEL_NODES,
        CHANNEL_OVERLAY,
        CHANNEL_COUNT
    };

    // What is remembered about a node, keyed by its id. The size is the one measured by the latest
    // EndNode(), so it is zero for a node that has not been drawn yet.
    struct NodeState
    {
        ImVec2 grid_pos = ImVec2(0, 0);
        ImVec2 size = ImVec2(0, 0);
        bool selected = false;
        bool draggable = true;
        // Set by BeginNode() and cleared by BeginNodeEditor(); EndNodeEditor() erases the states
        // where it is still false.
        bool drawn = false; // in the current frame
        ImRect rect;        // screen rectangle of the current frame
    };

    // An attribute submitted in this frame. The list is rebuilt each frame, so a pin must be kept
    // by id across frames and not by pointer.
    struct Pin
    {
        int id;
        int node;
        PinKind kind;
        ImNodesPinShape shape;
        ImNodesAttributeFlags flags;
        unsigned int color, hovered_color;
        // The y is set when the attribute ends and the x when its node ends; a static pin keeps x
        // at 0.
        ImVec2 pos; // screen
    };

    // A link as the caller gave it, its pin ids in either order. The colours are copied at
    // submission, so colours pushed around one Link() call hold for that link even though it is
    // drawn later.
    struct LinkSubmission
    {
        int id, start, end;
        unsigned int color, hovered_color, selected_color;
    };

    // Locates one style variable inside ImNodesStyle: its byte offset, and whether it is a single
    // float or the two floats of an ImVec2.
    struct StyleVarInfo
    {
        int components;
        size_t offset;
    };

    // Indexed directly by the ImNodesStyleVar value, so the entries have to follow the order of
    // that enum.
    const StyleVarInfo STYLE_VARS[ImNodesStyleVar_COUNT] = {
        {1, offsetof(ImNodesStyle, GridSpacing)},
        {1, offsetof(ImNodesStyle, NodeCornerRounding)},
        {2, offsetof(ImNodesStyle, NodePadding)},
        {1, offsetof(ImNodesStyle, NodeBorderThickness)},
        {1, offsetof(ImNodesStyle, LinkThickness)},
        {1, offsetof(ImNodesStyle, LinkLineSegmentsPerLength)},
        {1, offsetof(ImNodesStyle, LinkHoverDistance)},
        {1, offsetof(ImNodesStyle, PinCircleRadius)},
        {1, offsetof(ImNodesStyle, PinQuadSideLength)},
        {1, offsetof(ImNodesStyle, PinTriangleSideLength)},
        {1, offsetof(ImNodesStyle, PinLineThickness)},
        {1, offsetof(ImNodesStyle, PinHoverRadius)},
        {1, offsetof(ImNodesStyle, PinOffset)},
        {2, offsetof(ImNodesStyle, MiniMapPadding)},
        {2, offsetof(ImNodesStyle, MiniMapOffset)},
    };
} // namespace

struct ImNodesContext
{
    ImNodesStyle style;
    // The values that pushes replaced, with their slots; the style itself holds the value in
    // force.
    std::vector<std::pair<ImNodesCol, unsigned int>> color_stack;
    // Replaced values again; a one-component variable uses x alone.
    std::vector<std::pair<ImNodesStyleVar, ImVec2>> style_stack;
    // The bottom entry is never popped, so back() is valid at all times and means "no flags"
    // outside a push.
    std::vector<ImNodesAttributeFlags> attribute_flags = {ImNodesAttributeFlags_None};

    // Ordered by id, which is also the order in which selected nodes are returned.
    std::map<int, NodeState> nodes;
    std::set<int> selected_links;
    // Editor space is grid space plus this offset; dragging the canvas changes it and leaves the
    // nodes' grid positions alone.
    ImVec2 panning = ImVec2(0, 0);
    ImVec2 canvas_origin = ImVec2(0, 0); // screen position of editor-space (0, 0)
    ImRect canvas;
    bool in_editor = false;

    // The frame being built.
    std::vector<int> node_order;
    // In submission order. Pointers from findPin() hold until the next attribute is added or the
    // list is cleared.
    std::vector<Pin> pins;
    std::vector<LinkSubmission> links;
    ImDrawList *draw_list = nullptr;
    // Two splitters because they nest: each node is split into background and contents while the
    // canvas split is in its node channel.
    ImDrawListSplitter canvas_splitter, node_splitter;
    // -1 means that no node is open, which is why node ids must not be negative; the same goes for
    // attribute ids below.
    int current_node = -1;
    ImVec2 node_origin;
    float title_bar_bottom = -1; // screen y; negative when the node has no title bar
    int current_attribute = -1;
    PinKind current_kind = PIN_STATIC;
    ImNodesPinShape current_shape = ImNodesPinShape_CircleFilled;
    unsigned int node_colors[3] = {}; // background, hovered, selected, as pushed at BeginNode
    unsigned int title_colors[3] = {};

    // The interaction in progress.
    Interaction interaction = INTERACTION_NONE;
    int drag_pin = -1; // the pin a link is drawn from
    // The drag began by pulling an existing link off an input, which IsLinkDropped() reports on
    // request only.
    bool drag_detached = false;
    ImVec2 box_start;
    std::set<int> box_kept_nodes, box_kept_links; // selected before a Ctrl box selection

    // What the last EndNodeEditor() found.
    bool editor_hovered = false;
    // Nodes and pins are drawn before the hit test of their own frame, so their highlight uses the
    // values found in the previous one.
    int hovered_node = -1, hovered_pin = -1, hovered_link = -1;
    int active_attribute = -1;
    // Events of one frame, cleared by BeginNodeEditor(); the ids on the lines below mean something
    // when their flag is set.
    bool link_started = false, link_dropped = false, dropped_detached = false, link_created = false, created_snap = false,
         link_destroyed = false;
    int started_pin = -1, dropped_pin = -1, created_start = -1, created_end = -1, destroyed_link = -1;

    bool minimap = false;
    float minimap_fraction = 0.2f;
    ImNodesMiniMapLocation minimap_location = ImNodesMiniMapLocation_TopLeft;
    ImNodesMiniMapNodeHoveringCallback minimap_callback = nullptr;
    void *minimap_callback_data = nullptr;
    ImRect minimap_rect;
    ImVec2 minimap_origin; // grid position of the minimap's top-left corner
    // Screen pixels per grid unit; layoutMiniMap() keeps it above zero, and miniMapToGrid()
    // divides by it.
    float minimap_scale = 1;

    ImNodesContext() { ImNodes::StyleColorsDark(&style); }
};

namespace
{
    ImNodesContext *current_context = nullptr;

    // The public functions reach their state through this, so a context has to be created or made
    // current before them.
    ImNodesContext &ctx()
    {
        IM_ASSERT(current_context != nullptr && "No current node-editor context");
        return *current_context;
    }

    // The id is hashed with the current window's id stack. It matches between calls because they
    // are made inside the editor's child window with no node or attribute id pushed.
    ImGuiID canvasId() { return ImGui::GetID("##node_editor_canvas"); }

    // With the canvas at (100, 50) and a panning of (5, 0), grid (10, 20) is at screen (115, 70);
    // screenToGrid() takes the same sums back. There is no zoom, so one grid unit is one pixel.
    ImVec2 gridToScreen(const ImNodesContext &c, ImVec2 grid) { return grid + c.panning + c.canvas_origin; }
    ImVec2 screenToGrid(const ImNodesContext &c, ImVec2 screen) { return screen - c.canvas_origin - c.panning; }

    // A linear search in which the first of several pins with the same id wins. Null means the pin
    // was not submitted in this frame, so far at least.
    const Pin *findPin(const ImNodesContext &c, int id)
    {
        for (auto &p : c.pins)
            if (p.id == id)
                return &p;
        return nullptr;
    }

    float distance(ImVec2 a, ImVec2 b) { return std::sqrt(ImLengthSqr(a - b)); }

    // The curve of a link from an output to an input: leaving rightwards, arriving from the left.
    void linkCurve(ImVec2 from, ImVec2 to, ImVec2 out[4])
    {
        // The control points sit half the horizontal distance away, but at least 30 pixels: ends
        // 100 apart give 50, ends 20 apart give 30. The minimum keeps the curve leaving and
        // arriving horizontally when the pins are nearly above each other.
        const float reach = std::max(std::fabs(to.x - from.x) * 0.5f, 30.0f);
        out[0] = from;
        out[1] = from + ImVec2(reach, 0);
        out[2] = to - ImVec2(reach, 0);
        out[3] = to;
    }

    // The length of the control polygon stands in for the curve's, which it is never shorter than.
    // For ends 200 pixels apart on a level it is 100 + 0 + 100, so 0.1 segments per pixel make 20;
    // the limits of 4 and 64 hold for very short and very long links.
    int curveSegments(const ImNodesStyle &s, const ImVec2 p[4])
    {
        const float length = distance(p[0], p[1]) + distance(p[1], p[2]) + distance(p[2], p[3]);
        return std::clamp((int)(length * s.LinkLineSegmentsPerLength), 4, 64);
    }

    // Returns segments + 1 points, both ends included. The count is a divisor and must be
    // positive, which curveSegments() ensures.
    std::vector<ImVec2> curvePoints(const ImVec2 p[4], int segments)
    {
        std::vector<ImVec2> points;
        for (int k = 0; k <= segments; k++)
            points.push_back(ImBezierCubicCalc(p[0], p[1], p[2], p[3], (float)k / segments));
        return points;
    }

    // Measures to the nearest point of each segment, not just to the sample points. A line of
    // fewer than two points is infinitely far for the callers, since FLT_MAX is returned.
    float distanceToPolyline(ImVec2 point, const std::vector<ImVec2> &line)
    {
        float best = FLT_MAX;
        for (size_t k = 1; k < line.size(); k++)
            best = std::min(best, distance(point, ImLineClosestPoint(line[k - 1], line[k], point)));
        return best;
    }

    // The two ends of a link as drawn: the output first.
    bool linkEnds(const ImNodesContext &c, const LinkSubmission &l, ImVec2 &from, ImVec2 &to)
    {
        // A link may name a pin whose node was not submitted; callers then skip the link for
        // drawing and hit-testing.
        const Pin *a = findPin(c, l.start), *b = findPin(c, l.end);
        if (a == nullptr || b == nullptr)
            return false;
        // Swaps the ends when the caller gave the input first, because linkCurve() bends by
        // direction. Two pins of the same kind stay in the order given.
        if (a->kind == PIN_INPUT && b->kind == PIN_OUTPUT)
            std::swap(a, b);
        from = a->pos;
        to = b->pos;
        return true;
    }

    void drawPin(ImDrawList *dl, const ImNodesStyle &s, const Pin &p, bool hovered)
    {
        const ImU32 col = hovered ? p.hovered_color : p.color;
        const float r = s.PinCircleRadius, q = s.PinQuadSideLength * 0.5f, t = s.PinTriangleSideLength;
        switch (p.shape)
        {
        case ImNodesPinShape_Circle:
            // A segment count of 0 lets ImGui choose one from the radius.
            dl->AddCircle(p.pos, r, col, 0, s.PinLineThickness);
            break;
        case ImNodesPinShape_CircleFilled:
            dl->AddCircleFilled(p.pos, r, col);
            break;
        case ImNodesPinShape_Quad:
            dl->AddRect(p.pos - ImVec2(q, q), p.pos + ImVec2(q, q), col, 0, 0, s.PinLineThickness);
            break;
        case ImNodesPinShape_QuadFilled:
            dl->AddRectFilled(p.pos - ImVec2(q, q), p.pos + ImVec2(q, q), col);
            break;
        case ImNodesPinShape_Triangle:
        case ImNodesPinShape_TriangleFilled:
        {
            // Points right, with its centre of gravity on the pin: for t = 9 the corners are at x
            // -3, -3 and +6, which add up to zero.
            const ImVec2 a = p.pos + ImVec2(-t / 3, -t / 2), b = p.pos + ImVec2(-t / 3, t / 2), tip = p.pos + ImVec2(2 * t / 3, 0);
            if (p.shape == ImNodesPinShape_Triangle)
                dl->AddTriangle(a, b, tip, col, s.PinLineThickness);
            else
                dl->AddTriangleFilled(a, b, tip, col);
            break;
        }
        // A shape value without a case of its own still gives a visible pin.
        default:
            dl->AddCircleFilled(p.pos, r, col);
        }
    }

    void drawGrid(ImNodesContext &c)
    {
        const ImNodesStyle &s = c.style;
        ImDrawList *dl = c.draw_list;
        dl->AddRectFilled(c.canvas.Min, c.canvas.Max, s.Colors[ImNodesCol_GridBackground]);
        // A spacing below 2 draws no lines; zero or a negative one would keep the loops below from
        // ever reaching the far edge.
        if (!(s.Flags & ImNodesStyleFlags_GridLines) || s.GridSpacing < 2)
            return;
        const ImVec2 zero = c.canvas_origin + c.panning; // screen position of grid (0, 0)
        // Finds a line of the grid at or up to one spacing before the left edge. std::fmod keeps
        // the sign of its first argument, hence the two cases: with the edge at 100 and a spacing
        // of 24, zero at 150 gives 100 + 2 - 24 = 78, then 102, 126 and 150, while zero at 90
        // gives 100 - 10 = 90.
        const float first_x = c.canvas.Min.x + std::fmod(zero.x - c.canvas.Min.x, s.GridSpacing) - (zero.x < c.canvas.Min.x ? 0 : s.GridSpacing);
        const float first_y = c.canvas.Min.y + std::fmod(zero.y - c.canvas.Min.y, s.GridSpacing) - (zero.y < c.canvas.Min.y ? 0 : s.GridSpacing);
        const bool primary = s.Flags & ImNodesStyleFlags_GridLinesPrimary;
        for (float x = first_x; x < c.canvas.Max.x; x += s.GridSpacing)
        {
            // Compared within half a pixel because x is reached by repeated float additions and
            // need not equal zero.x exactly.
            const bool is_primary = primary && std::fabs(x - zero.x) < 0.5f;
            dl->AddLine(ImVec2(x, c.canvas.Min.y), ImVec2(x, c.canvas.Max.y), s.Colors[is_primary ? ImNodesCol_GridLinePrimary : ImNodesCol_GridLine]);
        }
        for (float y = first_y; y < c.canvas.Max.y; y += s.GridSpacing)
        {
            const bool is_primary = primary && std::fabs(y - zero.y) < 0.5f;
            dl->AddLine(ImVec2(c.canvas.Min.x, y), ImVec2(c.canvas.Max.x, y), s.Colors[is_primary ? ImNodesCol_GridLinePrimary : ImNodesCol_GridLine]);
        }
    }

    // Opens an attribute for all three kinds and remembers its id, kind and shape for
    // endAttribute(). It must be inside a node and cannot be nested. The group makes the contents
    // one item whose rectangle can be measured, and the pushed id separates equal widget labels in
    // different attributes.
    void beginAttribute(int id, PinKind kind, ImNodesPinShape shape)
    {
        ImNodesContext &c = ctx();
        IM_ASSERT(c.current_node >= 0 && c.current_attribute < 0);
        c.current_attribute = id;
        c.current_kind = kind;
        c.current_shape = shape;
        ImGui::PushID(id);
        ImGui::BeginGroup();
    }

    void endAttribute()
    {
        ImNodesContext &c = ctx();
        IM_ASSERT(c.current_attribute >= 0);
        ImGui::EndGroup();
        ImGui::PopID();
        // After EndGroup() the last item is the whole group, which counts as active when a widget
        // in it is. The test therefore has to come before another item is submitted.
        if (ImGui::IsItemActive())
            c.active_attribute = c.current_attribute;
        // The pin sits at half the height of the contents. Its colours and flags are read here, so
        // whatever was pushed for it must still be in force when the attribute ends.
        const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        // The pin's x is known once the node's width is: EndNode places it.
        c.pins.push_back({c.current_attribute, c.current_node, c.current_kind, c.current_shape, c.attribute_flags.back(),
                          c.style.Colors[ImNodesCol_Pin], c.style.Colors[ImNodesCol_PinHovered], ImVec2(0, (rect.Min.y + rect.Max.y) * 0.5f)});
        c.current_attribute = -1;
    }

    // Whether a link may join the pins (either order): an output and an input of two nodes,
    // not joined yet.
    bool canJoin(const ImNodesContext &c, const Pin &a, const Pin &b)
    {
        if (a.node == b.node || a.kind == PIN_STATIC || b.kind == PIN_STATIC || a.kind == b.kind)
            return false;
        // A link detached earlier in this frame has already left the list, so its pins may be
        // joined again. In later frames it counts once more if the caller still submits it.
        for (auto &l : c.links)
            if ((l.start == a.id && l.end == b.id) || (l.start == b.id && l.end == a.id))
                return false;
        return true;
    }

    // Returns the nearest pin strictly within the hover radius, or -1; at equal distances the one
    // submitted first wins. Static pins are passed over because their x was never placed.
    int pinUnderMouse(const ImNodesContext &c, ImVec2 mouse)
    {
        int best = -1;
        float best_distance = c.style.PinHoverRadius;
        for (auto &p : c.pins)
        {
            if (p.kind == PIN_STATIC)
                continue;
            const float d = distance(mouse, p.pos);
            if (d < best_distance)
            {
                best_distance = d;
                best = p.id;
            }
        }
        return best;
    }

    // Uses the rectangles measured in this frame. The lookup by at() finds each id because
    // BeginNode() creates the state before it records the order, and states are erased at the very
    // end of the frame.
    int nodeUnderMouse(const ImNodesContext &c, ImVec2 mouse)
    {
        // The one drawn last is on top.
        for (auto it = c.node_order.rbegin(); it != c.node_order.rend(); ++it)
            if (c.nodes.at(*it).rect.Contains(mouse))
                return *it;
        return -1;
    }

    // Returns the nearest link strictly within the hover distance, or -1. It samples the curve
    // with the same segment count as the drawing, so what is tested follows what is seen.
    int linkUnderMouse(const ImNodesContext &c, ImVec2 mouse)
    {
        int best = -1;
        float best_distance = c.style.LinkHoverDistance;
        for (auto &l : c.links)
        {
            ImVec2 from, to, p[4];
            if (!linkEnds(c, l, from, to))
                continue;
            linkCurve(from, to, p);
            const float d = distanceToPolyline(mouse, curvePoints(p, curveSegments(c.style, p)));
            if (d < best_distance)
            {
                best_distance = d;
                best = l.id;
            }
        }
        return best;
    }

    // Clears nodes and links together, as a plain click replaces the whole selection.
    void clearSelection(ImNodesContext &c)
    {
        for (auto &[id, n] : c.nodes)
            n.selected = false;
        c.selected_links.clear();
    }

    void beginInteraction(ImNodesContext &c, Interaction interaction)
    {
        c.interaction = interaction;
        // Owning the mouse keeps the widgets inside nodes, and the window, from reacting to it.
        ImGui::SetActiveID(canvasId(), ImGui::GetCurrentWindow());
    }

    // Also drops the drag data, so code that reports a link must copy the pin and the detached
    // flag before calling this.
    void endInteraction(ImNodesContext &c)
    {
        c.interaction = INTERACTION_NONE;
        c.drag_pin = -1;
        c.drag_detached = false;
        // The active id is released only while it is still the canvas's own. When a widget has
        // taken the mouse, which is one reason to end up here, clearing it would cut off that
        // widget.
        if (GImGui->ActiveId == canvasId())
            ImGui::ClearActiveID();
    }

    // Begins drawing a link from a pin. On an input with the detach flag, an existing link is
    // picked up instead, and the drag then runs from its other end.
    void startLinkDrag(ImNodesContext &c, const Pin &pin)
    {
        if (pin.kind == PIN_INPUT && (pin.flags & ImNodesAttributeFlags_EnableLinkDetachWithDragClick))
        {
            // The link drawn last onto this input comes off it; its other end stays.
            for (auto it = c.links.rbegin(); it != c.links.rend(); ++it)
            {
                if (it->start != pin.id && it->end != pin.id)
                    continue;
                const int anchor = it->start == pin.id ? it->end : it->start;
                // A link whose other pin is absent gives nothing to draw from, so the search goes
                // on to an earlier link.
                if (findPin(c, anchor) == nullptr)
                    continue;
                // Reports the link as destroyed at once, not when the drag ends. Links come from
                // the caller each frame, so this one stays away only if the caller stops
                // submitting it.
                c.link_destroyed = true;
                c.destroyed_link = it->id;
                c.selected_links.erase(it->id);
                // The base of a reverse iterator points one past its element, so the base of the
                // next one is the element itself: for the last of three links base() is index 3
                // and std::next(it).base() is index 2. Erasing invalidates the iterator, which is
                // why its ids are read before and the function returns afterwards.
                c.links.erase(std::next(it).base());
                c.drag_pin = anchor;
                c.drag_detached = true;
                c.link_started = true;
                c.started_pin = anchor;
                beginInteraction(c, INTERACTION_DRAG_LINK);
                return;
            }
        }
        c.drag_pin = pin.id;
        c.drag_detached = false;
        c.link_started = true;
        c.started_pin = pin.id;
        beginInteraction(c, INTERACTION_DRAG_LINK);
    }

    // Expects a pair that canJoin() accepted, so exactly one pin is an output, and reports that
    // one as the start whichever way the user dragged. Dragging from input 5 to output 2 gives
    // start 2 and end 5.
    void reportCreated(ImNodesContext &c, const Pin &a, const Pin &b, bool snap)
    {
        const Pin &out = a.kind == PIN_OUTPUT ? a : b;
        const Pin &in = a.kind == PIN_OUTPUT ? b : a;
        c.link_created = true;
        c.created_start = out.id;
        c.created_end = in.id;
        c.created_snap = snap;
    }

    // Acts on a left press that neither a widget nor the minimap takes. The order of the cases is
    // pin, node, link, empty canvas; what is selected here is already visible to the interaction
    // step of the same frame.
    void handleClick(ImNodesContext &c, ImVec2 mouse)
    {
        const bool ctrl = ImGui::GetIO().KeyCtrl;
        if (c.hovered_pin >= 0)
        {
            startLinkDrag(c, *findPin(c, c.hovered_pin));
        }
        else if (c.hovered_node >= 0)
        {
            NodeState &n = c.nodes[c.hovered_node];
            // Ctrl toggles the one node. A plain press on a node that is already selected leaves
            // the selection as it is, so that a group can be dragged by any of its nodes.
            if (ctrl)
                n.selected = !n.selected;
            else if (!n.selected)
            {
                clearSelection(c);
                n.selected = true;
            }
            // A Ctrl press that has just deselected the node starts no drag.
            if (n.selected)
                beginInteraction(c, INTERACTION_DRAG_NODES);
        }
        else if (c.hovered_link >= 0)
        {
            if (ctrl)
            {
                // erase() returns how many entries it removed, so 0 means the link was not
                // selected and is to be added.
                if (!c.selected_links.erase(c.hovered_link))
                    c.selected_links.insert(c.hovered_link);
            }
            else
            {
                clearSelection(c);
                c.selected_links.insert(c.hovered_link);
            }
        }
        else
        {
            // The kept sets must be emptied even without Ctrl, or the items of an earlier box
            // would come back in updateBoxSelection().
            c.box_kept_nodes.clear();
            c.box_kept_links.clear();
            if (ctrl)
            {
                for (auto &[id, n] : c.nodes)
                    if (n.selected)
                        c.box_kept_nodes.insert(id);
                c.box_kept_links = c.selected_links;
            }
            else
                clearSelection(c);
            c.box_start = mouse;
            beginInteraction(c, INTERACTION_BOX_SELECT);
        }
    }

    // Works the selection out afresh each frame from the kept sets and the present box, so an item
    // is deselected again when the box shrinks away from it.
    void updateBoxSelection(ImNodesContext &c, ImVec2 mouse)
    {
        // The corners are ordered here because the user may drag up or to the left of the start.
        ImRect box(ImMin(c.box_start, mouse), ImMax(c.box_start, mouse));
        // A node only has to touch the box. The drawn test leaves out states whose rectangle does
        // not belong to this frame.
        for (auto &[id, n] : c.nodes)
            n.selected = c.box_kept_nodes.count(id) || (n.drawn && box.Overlaps(n.rect));
        c.selected_links = c.box_kept_links;
        for (auto &l : c.links)
        {
            ImVec2 from, to, p[4];
            if (!linkEnds(c, l, from, to))
                continue;
            linkCurve(from, to, p);
            // One sampled point inside the box is enough to select the link.
            for (auto &point : curvePoints(p, curveSegments(c.style, p)))
                if (box.Contains(point))
                {
                    c.selected_links.insert(l.id);
                    break;
                }
        }
        // Goes to the overlay channel, which EndNodeEditor() has made current before running the
        // interaction.
        c.draw_list->AddRectFilled(box.Min, box.Max, c.style.Colors[ImNodesCol_BoxSelector]);
        c.draw_list->AddRect(box.Min, box.Max, c.style.Colors[ImNodesCol_BoxSelectorOutline]);
    }

    // The minimap's placement and scale: every node and the view, fitted into its rectangle.
    void layoutMiniMap(ImNodesContext &c)
    {
        const ImNodesStyle &s = c.style;
        // A fraction of both canvas dimensions: 0.2 of a canvas of 1000 by 600 is 200 by 120.
        const ImVec2 size = c.canvas.GetSize() * c.minimap_fraction;
        ImVec2 min;
        switch (c.minimap_location)
        {
        case ImNodesMiniMapLocation_BottomLeft:
            min = ImVec2(c.canvas.Min.x + s.MiniMapOffset.x, c.canvas.Max.y - s.MiniMapOffset.y - size.y);
            break;
        case ImNodesMiniMapLocation_BottomRight:
            min = c.canvas.Max - s.MiniMapOffset - size;
            break;
        case ImNodesMiniMapLocation_TopRight:
            min = ImVec2(c.canvas.Max.x - s.MiniMapOffset.x - size.x, c.canvas.Min.y + s.MiniMapOffset.y);
            break;
        default:
            min = c.canvas.Min + s.MiniMapOffset;
        }
        c.minimap_rect = ImRect(min, min + size);
        // While the user drags in it, the minimap keeps the mapping it had when the drag
        // began: recomputed from a view that the drag itself moves, it would run away with
        // the view for as long as the button is held.
        if (c.interaction == INTERACTION_MINIMAP)
            return;

        // Starts from the visible part of the grid, so the view's outline fits in the minimap even
        // when the nodes are elsewhere or there are none.
        ImRect bounds(screenToGrid(c, c.canvas.Min), screenToGrid(c, c.canvas.Max));
        for (auto &id : c.node_order)
        {
            const NodeState &n = c.nodes.at(id);
            bounds.Add(ImRect(n.grid_pos, n.grid_pos + n.size));
        }
        const ImVec2 inner = size - s.MiniMapPadding * 2;
        const ImVec2 extent = bounds.GetSize();
        // The smaller ratio makes both dimensions fit: 190 by 110 pixels for 1900 by 2200 units
        // give min(0.1, 0.05) = 0.05. Padding that uses up the minimap, or an empty extent, falls
        // back to 1 and avoids a zero or negative scale.
        c.minimap_scale = (inner.x > 0 && inner.y > 0 && extent.x > 0 && extent.y > 0) ? std::min(inner.x / extent.x, inner.y / extent.y) : 1;
        // Centred in the minimap.
        c.minimap_origin = bounds.GetCenter() - (size * 0.5f) / c.minimap_scale;
    }

    // With the minimap's corner at (10, 10), its origin at grid (0, 0) and a scale of 0.1, grid
    // (100, 50) is drawn at (20, 15). miniMapToGrid() is the inverse and turns the mouse into the
    // place to centre on.
    ImVec2 miniMapToScreen(const ImNodesContext &c, ImVec2 grid) { return c.minimap_rect.Min + (grid - c.minimap_origin) * c.minimap_scale; }
    ImVec2 miniMapToGrid(const ImNodesContext &c, ImVec2 screen) { return c.minimap_origin + (screen - c.minimap_rect.Min) / c.minimap_scale; }

    // Needs the layout of this frame. Link ends are pin positions in screen space, so they go back
    // through the grid before being scaled, and links are drawn as straight lines.
    void drawMiniMap(ImNodesContext &c, ImVec2 mouse, bool hovered)
    {
        const ImNodesStyle &s = c.style;
        ImDrawList *dl = c.draw_list;
        // Keeps the contents inside the minimap, which matters during a drag in it: the mapping is
        // then frozen and the view may reach outside. It must be popped before the channels are
        // merged.
        dl->PushClipRect(c.minimap_rect.Min, c.minimap_rect.Max, true);
        dl->AddRectFilled(c.minimap_rect.Min, c.minimap_rect.Max, s.Colors[hovered ? ImNodesCol_MiniMapBackgroundHovered : ImNodesCol_MiniMapBackground]);
        for (auto &l : c.links)
        {
            ImVec2 from, to;
            if (!linkEnds(c, l, from, to))
                continue;
            const bool selected = c.selected_links.count(l.id) > 0;
            dl->AddLine(miniMapToScreen(c, screenToGrid(c, from)), miniMapToScreen(c, screenToGrid(c, to)),
                        s.Colors[selected ? ImNodesCol_MiniMapLinkSelected : ImNodesCol_MiniMapLink]);
        }
        for (auto &id : c.node_order)
        {
            const NodeState &n = c.nodes.at(id);
            const ImRect r(miniMapToScreen(c, n.grid_pos), miniMapToScreen(c, n.grid_pos + n.size));
            const bool over = hovered && r.Contains(mouse);
            ImNodesCol fill = n.selected ? ImNodesCol_MiniMapNodeBackgroundSelected : (over ? ImNodesCol_MiniMapNodeBackgroundHovered : ImNodesCol_MiniMapNodeBackground);
            dl->AddRectFilled(r.Min, r.Max, s.Colors[fill], s.NodeCornerRounding * c.minimap_scale);
            dl->AddRect(r.Min, r.Max, s.Colors[ImNodesCol_MiniMapNodeOutline], s.NodeCornerRounding * c.minimap_scale);
            // Called in each frame for each node under the mouse, so overlapping nodes give
            // several calls. It runs inside EndNodeEditor(), with the editor's window current and
            // the clip rectangle still pushed.
            if (over && c.minimap_callback != nullptr)
                c.minimap_callback(id, c.minimap_callback_data);
        }
        const ImRect view(miniMapToScreen(c, screenToGrid(c, c.canvas.Min)), miniMapToScreen(c, screenToGrid(c, c.canvas.Max)));
        dl->AddRectFilled(view.Min, view.Max, s.Colors[ImNodesCol_MiniMapCanvas]);
        dl->AddRect(view.Min, view.Max, s.Colors[ImNodesCol_MiniMapCanvasOutline]);
        dl->AddRect(c.minimap_rect.Min, c.minimap_rect.Max, s.Colors[hovered ? ImNodesCol_MiniMapOutlineHovered : ImNodesCol_MiniMapOutline]);
        dl->PopClipRect();
    }

    // Pans so that a grid position is in the middle of the canvas.
    void centreOn(ImNodesContext &c, ImVec2 grid) { c.panning = c.canvas.GetSize() * 0.5f - grid; }

    // Whether a pin shows at least partly beside the minimap drawn over it: such a pin is
    // what the user aims at, and takes the click before the minimap does.
    bool showsBesideMiniMap(const ImNodesContext &c, const Pin &p)
    {
        // Shrinks the minimap by the pin radius; a centre inside what remains is taken as covered.
        // With a right edge at 200 and a radius of 4 the limit is 196, so a pin at x 198 shows and
        // one at x 190, well inside vertically, does not.
        const ImVec2 r(c.style.PinCircleRadius, c.style.PinCircleRadius);
        return !ImRect(c.minimap_rect.Min + r, c.minimap_rect.Max - r).Contains(p.pos);
    }

    // The part of the canvas, in screen space, that the minimap leaves free: the canvas less
    // the column the minimap stands in.
    ImRect viewBesideMiniMap(const ImNodesContext &c)
    {
        ImRect view = c.canvas;
        if (!c.minimap)
            return view;
        const bool left = c.minimap_location == ImNodesMiniMapLocation_TopLeft || c.minimap_location == ImNodesMiniMapLocation_BottomLeft;
        // The outer limit stops the free part at the canvas edge: a minimap as wide as the canvas
        // leaves a view of zero width, not one with its sides swapped.
        if (left)
            view.Min.x = std::min(std::max(view.Min.x, c.minimap_rect.Max.x), view.Max.x);
        else
            view.Max.x = std::max(std::min(view.Max.x, c.minimap_rect.Min.x), view.Min.x);
        return view;
    }

    // Steps by bytes from the start of the style. Callers check the item first, as the index is
    // not checked here, and a two-component variable has its second float right behind the first.
    float *styleFloat(ImNodesStyle &s, ImNodesStyleVar item) { return (float *)((char *)&s + STYLE_VARS[item].offset); }
} // namespace

namespace ImNodes
{
    // The new context becomes current only when there is none, so creating a second one does not
    // disturb the first. It lives until it is given to DestroyContext().
    ImNodesContext *CreateContext()
    {
        ImNodesContext *c = IM_NEW(ImNodesContext)();
        if (current_context == nullptr)
            current_context = c;
        return c;
    }

    // Null stands for the current context.
    void DestroyContext(ImNodesContext *c)
    {
        if (c == nullptr)
            c = current_context;
        // Cleared before the deletion so that the global does not keep pointing at freed memory.
        // Destroying another context leaves the current one in place.
        if (c == current_context)
            current_context = nullptr;
        IM_DELETE(c);
    }

    ImNodesContext *GetCurrentContext() { return current_context; }
    void SetCurrentContext(ImNodesContext *c) { current_context = c; }

    ImNodesStyle &GetStyle() { return ctx().style; }

    // The new colour counts where a colour is read: BeginNode() for the node and its title bar,
    // the end of the attribute for pins, Link() for links. The grid, the box and the minimap use
    // what is in force in BeginNodeEditor() or EndNodeEditor().
    void PushColorStyle(ImNodesCol item, unsigned int color)
    {
        ImNodesContext &c = ctx();
        c.color_stack.push_back({item, c.style.Colors[item]});
        c.style.Colors[item] = color;
    }

    // Restores the latest push, whatever its slot, so pushes and pops must pair up.
    void PopColorStyle()
    {
        ImNodesContext &c = ctx();
        IM_ASSERT(!c.color_stack.empty());
        c.style.Colors[c.color_stack.back().first] = c.color_stack.back().second;
        c.color_stack.pop_back();
    }

    // For variables of one float; the assertion turns away the ImVec2 ones, of which this would
    // set just the first half.
    void PushStyleVar(ImNodesStyleVar item, float value)
    {
        ImNodesContext &c = ctx();
        IM_ASSERT(item >= 0 && item < ImNodesStyleVar_COUNT && STYLE_VARS[item].components == 1);
        float *v = styleFloat(c.style, item);
        c.style_stack.push_back({item, ImVec2(*v, 0)});
        *v = value;
    }

    // For variables of two floats. On a one-float variable the second write would land on the
    // field behind it, hence the component check.
    void PushStyleVar(ImNodesStyleVar item, const ImVec2 &value)
    {
        ImNodesContext &c = ctx();
        IM_ASSERT(item >= 0 && item < ImNodesStyleVar_COUNT && STYLE_VARS[item].components == 2);
        float *v = styleFloat(c.style, item);
        c.style_stack.push_back({item, ImVec2(v[0], v[1])});
        v[0] = value.x;
        v[1] = value.y;
    }

    // Undoes the latest pushes first, so a variable pushed twice goes back through both values. A
    // count larger than the stack stops when it is empty, and zero or less does nothing.
    void PopStyleVar(int count)
    {
        ImNodesContext &c = ctx();
        for (; count > 0 && !c.style_stack.empty(); count--)
        {
            auto [item, old] = c.style_stack.back();
            float *v = styleFloat(c.style, item);
            v[0] = old.x;
            if (STYLE_VARS[item].components == 2)
                v[1] = old.y;
            c.style_stack.pop_back();
        }
    }

    void PushAttributeFlag(ImNodesAttributeFlags flag)
    {
        ImNodesContext &c = ctx();
        // Each entry includes the flags below it, so nested pushes add up: after pushing A and
        // then B the top is A | B, and one pop gives A again.
        c.attribute_flags.push_back(c.attribute_flags.back() | flag);
    }

    void PopAttributeFlag()
    {
        ImNodesContext &c = ctx();
        IM_ASSERT(c.attribute_flags.size() > 1);
        // Repeats the condition so that the bottom entry survives where assertions are compiled
        // out; endAttribute() and PushAttributeFlag() read back() without a test.
        if (c.attribute_flags.size() > 1)
            c.attribute_flags.pop_back();
    }

    // Empties the lists of the frame, opens the child window that serves as canvas, and draws the
    // grid. Must be paired with EndNodeEditor(), without nesting.
    void BeginNodeEditor()
    {
        ImNodesContext &c = ctx();
        IM_ASSERT(!c.in_editor);
        c.in_editor = true;
        c.node_order.clear();
        c.pins.clear();
        c.links.clear();
        for (auto &[id, n] : c.nodes)
            n.drawn = false;
        // The minimap lasts one frame and has to be asked for again with MiniMap().
        c.minimap = false;
        c.active_attribute = -1;
        // From here on the events of the last frame are gone, so the caller has to query them
        // before this call.
        c.link_started = c.link_dropped = c.dropped_detached = c.link_created = c.created_snap = c.link_destroyed = false;
        c.started_pin = c.dropped_pin = c.created_start = c.created_end = c.destroyed_link = -1;

        // Padding and background matter while the child window begins and are popped right after,
        // so they do not reach the widgets inside nodes. Without padding, editor-space (0, 0) is
        // the corner of the canvas.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleColor(ImGuiCol_ChildBg, c.style.Colors[ImNodesCol_GridBackground]);
        // A size of (0, 0) fills the space that is left. ImGui's own scrolling and window moving
        // are turned off, because dragging in the canvas belongs to the interactions here.
        ImGui::BeginChild("##node_editor", ImVec2(0, 0), false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollWithMouse);
        ImGui::PopStyleColor();
        ImGui::PopStyleVar();

        // Has to follow BeginChild(), since the cursor, the window rectangle and the draw list are
        // those of the current window.
        c.canvas_origin = ImGui::GetCursorScreenPos();
        c.canvas = ImRect(ImGui::GetWindowPos(), ImGui::GetWindowPos() + ImGui::GetWindowSize());
        c.draw_list = ImGui::GetWindowDrawList();

        // An interaction lasts while the editor owns the mouse; a widget taking it ends one.
        if (c.interaction != INTERACTION_NONE)
        {
            // ImGui drops an active id that nobody claims during a frame. No widget submits the
            // canvas id, so it is renewed here for as long as the interaction runs.
            if (GImGui->ActiveId == canvasId())
                ImGui::KeepAliveID(canvasId());
            else
                endInteraction(c);
        }

        c.canvas_splitter.Split(c.draw_list, CHANNEL_COUNT);
        c.canvas_splitter.SetCurrentChannel(c.draw_list, CHANNEL_GRID);
        drawGrid(c);
        // Left current for the caller, so that node contents end up above the links, which are
        // drawn later but into a lower channel.
        c.canvas_splitter.SetCurrentChannel(c.draw_list, CHANNEL_NODES);
    }

    // Finishes the frame in a fixed order: hit test, start of an interaction, its step, links,
    // minimap, merge, clean-up. Nodes are already drawn by now, so a drag or a pan shows on them
    // in the next frame.
    void EndNodeEditor()
    {
        ImNodesContext &c = ctx();
        IM_ASSERT(c.in_editor && c.current_node < 0);
        const ImGuiIO &io = ImGui::GetIO();
        const ImVec2 mouse = io.MousePos;
        ImGuiContext &g = *GImGui;

        // What is under the mouse, when nothing else takes it: another window, a widget
        // inside a node, the minimap.
        const bool owner = g.ActiveId == 0 || g.ActiveId == canvasId();
        // During an interaction the canvas is the active item, which would make the plain hover
        // test fail; the flag allows for that.
        c.editor_hovered = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) && c.canvas.Contains(mouse);
        // Comes before the hit tests, which need the minimap's rectangle.
        if (c.minimap)
            layoutMiniMap(c);
        const bool in_minimap = c.minimap && c.editor_hovered && c.minimap_rect.Contains(mouse);
        const bool over_widget = g.HoveredId != 0 && g.HoveredId != canvasId();
        const bool reachable = c.editor_hovered && !over_widget && owner;
        // While a link is dragged, the target pin is looked for even over a widget or outside the
        // canvas, so that it can still snap to the pin.
        c.hovered_pin = (reachable || c.interaction == INTERACTION_DRAG_LINK) ? pinUnderMouse(c, mouse) : -1;
        // A pin whose hover circle reaches into the minimap stays the pin while it shows
        // beside it: a drag that starts on it draws a link, never moves the view.
        if (c.hovered_pin >= 0 && in_minimap && c.interaction != INTERACTION_DRAG_LINK && !showsBesideMiniMap(c, *findPin(c, c.hovered_pin)))
            c.hovered_pin = -1;
        const bool over_minimap = in_minimap && c.hovered_pin < 0;
        const bool free = reachable && !over_minimap;
        // Widgets are left out of this test on purpose of the result: a node stays hovered while
        // the mouse is over a widget in it. Presses there do not reach handleClick(), because that
        // needs the stricter condition above.
        c.hovered_node = (c.editor_hovered && !over_minimap && c.hovered_pin < 0 && c.interaction != INTERACTION_DRAG_LINK) ? nodeUnderMouse(c, mouse) : -1;
        c.hovered_link = (free && c.hovered_pin < 0 && c.hovered_node < 0) ? linkUnderMouse(c, mouse) : -1;

        // The link being dragged and the selection box are drawn during the steps below and belong
        // on top.
        c.canvas_splitter.SetCurrentChannel(c.draw_list, CHANNEL_OVERLAY);
        // A press can start something only when nothing is in progress, and the switch below runs
        // its first step in the same frame. The middle button pans over the minimap as well, as
        // its condition does not exclude it.
        if (c.interaction == INTERACTION_NONE)
        {
            if (free && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
                handleClick(c, mouse);
            else if (over_minimap && owner && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
                beginInteraction(c, INTERACTION_MINIMAP);
            else if (c.editor_hovered && !over_widget && owner && ImGui::IsMouseClicked(ImGuiMouseButton_Middle))
                beginInteraction(c, INTERACTION_PAN);
        }

        switch (c.interaction)
        {
        case INTERACTION_DRAG_NODES:
            // One pixel of mouse movement is one grid unit. Selected nodes that are not draggable
            // stay where they are while the others move.
            for (auto &[id, n] : c.nodes)
                if (n.selected && n.draggable)
                    n.grid_pos += io.MouseDelta;
            if (!ImGui::IsMouseDown(ImGuiMouseButton_Left))
                endInteraction(c);
            break;
        case INTERACTION_DRAG_LINK:
        {
            // Looked up again each frame, because the pins are submitted anew and the one the drag
            // began on may be missing.
            const Pin *from = findPin(c, c.drag_pin);
            const Pin *target = c.hovered_pin >= 0 ? findPin(c, c.hovered_pin) : nullptr;
            const bool joinable = from != nullptr && target != nullptr && canJoin(c, *from, *target);
            // The pin has disappeared together with its node or attribute; the drag ends without
            // reporting a drop.
            if (from == nullptr)
            {
                endInteraction(c);
                break;
            }
            ImVec2 p[4];
            // The curve runs from output to input, so a drag that began on an input has the mouse
            // at the output end. Over a pin it can join, the free end jumps to that pin.
            if (from->kind == PIN_OUTPUT)
                linkCurve(from->pos, joinable ? target->pos : mouse, p);
            else
                linkCurve(joinable ? target->pos : mouse, from->pos, p);
            c.draw_list->AddBezierCubic(p[0], p[1], p[2], p[3], c.style.Colors[ImNodesCol_Link], c.style.LinkThickness, curveSegments(c.style, p));
            // The flag of the pin the drag began on decides. The link is created while the button
            // is still down, and ending the interaction keeps it from being reported again until a
            // new press.
            if (joinable && (from->flags & ImNodesAttributeFlags_EnableLinkCreationOnSnap))
            {
                reportCreated(c, *from, *target, true);
                endInteraction(c);
            }
            else if (!ImGui::IsMouseDown(ImGuiMouseButton_Left))
            {
                // Released over a pin that can be joined, the link is created; anywhere else it
                // counts as dropped, with the pin it was drawn from.
                if (joinable)
                    reportCreated(c, *from, *target, false);
                else
                {
                    c.link_dropped = true;
                    c.dropped_pin = c.drag_pin;
                    c.dropped_detached = c.drag_detached;
                }
                endInteraction(c);
            }
            break;
        }
        case INTERACTION_BOX_SELECT:
            updateBoxSelection(c, mouse);
            if (!ImGui::IsMouseDown(ImGuiMouseButton_Left))
                endInteraction(c);
            break;
        case INTERACTION_PAN:
            c.panning += io.MouseDelta;
            if (!ImGui::IsMouseDown(ImGuiMouseButton_Middle))
                endInteraction(c);
            break;
        case INTERACTION_MINIMAP:
            // The mouse is clamped to the minimap, so dragging past its edge holds the view at
            // that edge. If the caller stops submitting the minimap, the view rests and the
            // interaction still waits for the release.
            if (c.minimap)
                centreOn(c, miniMapToGrid(c, ImClamp(mouse, c.minimap_rect.Min, c.minimap_rect.Max)));
            if (!ImGui::IsMouseDown(ImGuiMouseButton_Left))
                endInteraction(c);
            break;
        default:
            break;
        }

        // Drawn after the interaction step, so a link selected or detached in this frame already
        // looks it.
        c.canvas_splitter.SetCurrentChannel(c.draw_list, CHANNEL_LINKS);
        for (auto &l : c.links)
        {
            ImVec2 from, to, p[4];
            if (!linkEnds(c, l, from, to))
                continue;
            linkCurve(from, to, p);
            // Selection outranks hovering.
            const ImU32 col = c.selected_links.count(l.id) ? l.selected_color : (l.id == c.hovered_link ? l.hovered_color : l.color);
            c.draw_list->AddBezierCubic(p[0], p[1], p[2], p[3], col, c.style.LinkThickness, curveSegments(c.style, p));
        }

        // Added after the dragged link and the selection box in the same channel, so the minimap
        // covers them.
        c.canvas_splitter.SetCurrentChannel(c.draw_list, CHANNEL_OVERLAY);
        if (c.minimap)
            drawMiniMap(c, mouse, over_minimap);
        // Puts the channels back into one list in their order; this has to happen before the child
        // window is closed.
        c.canvas_splitter.Merge(c.draw_list);

        // Forget what was not drawn: ids are reused for other nodes and links.
        for (auto it = c.nodes.begin(); it != c.nodes.end();)
            it = it->second.drawn ? std::next(it) : c.nodes.erase(it);
        // Holds what was submitted, whether or not both pins were found, so a link that could not
        // be drawn keeps its selection.
        std::set<int> drawn_links;
        for (auto &l : c.links)
            drawn_links.insert(l.id);
        std::erase_if(c.selected_links, [&](int id) { return !drawn_links.count(id); });

        ImGui::EndChild();
        c.in_editor = false;
    }

    // Records the request; layout, input and drawing follow in EndNodeEditor(), so it does not
    // matter where between the two editor calls it stands. With several calls in a frame the last
    // one wins.
    void MiniMap(float size_fraction, ImNodesMiniMapLocation location, ImNodesMiniMapNodeHoveringCallback callback, void *data)
    {
        ImNodesContext &c = ctx();
        IM_ASSERT(c.in_editor);
        c.minimap = true;
        // Keeps the minimap from having no size or outgrowing the canvas.
        c.minimap_fraction = std::clamp(size_fraction, 0.01f, 1.0f);
        c.minimap_location = location;
        c.minimap_callback = callback;
        c.minimap_callback_data = data;
    }

    void BeginNode(int node_id)
    {
        ImNodesContext &c = ctx();
        IM_ASSERT(c.in_editor && c.current_node < 0);
        // Creates the state of a new node at grid (0, 0), unless a position was set for this id
        // beforehand.
        NodeState &n = c.nodes[node_id];
        n.drawn = true;
        c.node_order.push_back(node_id);
        c.current_node = node_id;
        c.title_bar_bottom = -1;
        // Fixed here for the whole frame: moving the node between BeginNode() and EndNode() shows
        // in the next frame.
        c.node_origin = gridToScreen(c, n.grid_pos);
        for (int k = 0; k < 3; k++)
        {
            // Relies on the normal, hovered and selected colours being neighbours in the enum, in
            // that order; EndNode() picks one by the same index.
            c.node_colors[k] = c.style.Colors[ImNodesCol_NodeBackground + k];
            c.title_colors[k] = c.style.Colors[ImNodesCol_TitleBar + k];
        }
        // The background needs the size of the contents, which is known at the end. The contents
        // therefore go to channel 1 and EndNode() fills channel 0 beneath them.
        c.node_splitter.Split(c.draw_list, 2);
        c.node_splitter.SetCurrentChannel(c.draw_list, 1);
        ImGui::SetCursorScreenPos(c.node_origin + c.style.NodePadding);
        ImGui::PushID(node_id);
        ImGui::BeginGroup();
    }

    // Measures the node, draws its background under the contents, then places and draws its pins.
    // The rectangle and pin positions set here are what links and hit tests use in
    // EndNodeEditor().
    void EndNode()
    {
        ImNodesContext &c = ctx();
        IM_ASSERT(c.current_node >= 0 && c.current_attribute < 0);
        ImGui::EndGroup();
        ImGui::PopID();
        NodeState &n = c.nodes[c.current_node];
        const ImNodesStyle &s = c.style;
        // From the node's origin to the end of the group, plus the padding that BeginNode() left
        // on the other two sides.
        n.rect = ImRect(c.node_origin, ImGui::GetItemRectMax() + s.NodePadding);
        n.size = n.rect.GetSize();

        c.node_splitter.SetCurrentChannel(c.draw_list, 0);
        // The hovered node is the one found at the end of the last frame, since this frame's hit
        // test is still to come.
        const int look = n.selected ? 2 : (c.hovered_node == c.current_node ? 1 : 0);
        c.draw_list->AddRectFilled(n.rect.Min, n.rect.Max, c.node_colors[look], s.NodeCornerRounding);
        if (c.title_bar_bottom >= 0)
        {
            // The title's background reaches one padding below its text: with the text ending at
            // 40 and a padding of 8 it stops at 48, and EndNodeTitleBar() starts the contents at
            // 56.
            const ImRect title(n.rect.Min, ImVec2(n.rect.Max.x, c.title_bar_bottom + s.NodePadding.y));
            c.draw_list->AddRectFilled(title.Min, title.Max, c.title_colors[look], s.NodeCornerRounding, ImDrawFlags_RoundCornersTop);
        }
        if (s.Flags & ImNodesStyleFlags_NodeOutline)
            c.draw_list->AddRect(n.rect.Min, n.rect.Max, s.Colors[ImNodesCol_NodeOutline], s.NodeCornerRounding, 0, s.NodeBorderThickness);
        // Merged before the pins are drawn, so they lie over this node while a node submitted
        // later still covers them.
        c.node_splitter.Merge(c.draw_list);

        for (auto &p : c.pins)
        {
            if (p.node != c.current_node || p.kind == PIN_STATIC)
                continue;
            // A positive offset moves pins away from the node: with its sides at 100 and 200 and
            // an offset of 3, inputs are at 97 and outputs at 203.
            p.pos.x = p.kind == PIN_INPUT ? n.rect.Min.x - s.PinOffset : n.rect.Max.x + s.PinOffset;
            drawPin(c.draw_list, s, p, p.id == c.hovered_pin);
        }
        c.current_node = -1;
    }

    // The size from the latest EndNode(), or (0, 0) for an unknown node and for one not drawn yet.
    ImVec2 GetNodeDimensions(int node_id)
    {
        ImNodesContext &c = ctx();
        auto it = c.nodes.find(node_id);
        return it == c.nodes.end() ? ImVec2(0, 0) : it->second.size;
    }

    void BeginNodeTitleBar()
    {
        IM_ASSERT(ctx().current_node >= 0);
        ImGui::BeginGroup();
    }

    void EndNodeTitleBar()
    {
        ImNodesContext &c = ctx();
        ImGui::EndGroup();
        // Read right after EndGroup(), while the title is still the last item. EndNode() takes a
        // value of 0 or more as the sign that there is a title bar to draw.
        c.title_bar_bottom = ImGui::GetItemRectMax().y;
        // The contents start below the title bar's background.
        ImGui::SetCursorScreenPos(ImVec2(c.node_origin.x + c.style.NodePadding.x, c.title_bar_bottom + 2 * c.style.NodePadding.y));
    }

    // The kinds differ in what is remembered at the beginning, so the three End functions do the
    // same thing.
    void BeginInputAttribute(int id, ImNodesPinShape shape) { beginAttribute(id, PIN_INPUT, shape); }
    void EndInputAttribute() { endAttribute(); }
    void BeginOutputAttribute(int id, ImNodesPinShape shape) { beginAttribute(id, PIN_OUTPUT, shape); }
    void EndOutputAttribute() { endAttribute(); }
    void BeginStaticAttribute(int id) { beginAttribute(id, PIN_STATIC, ImNodesPinShape_CircleFilled); }
    void EndStaticAttribute() { endAttribute(); }

    // Only records the link, so it may come before or after the nodes it joins. The caller submits
    // its links again in each frame.
    void Link(int link_id, int start_attribute_id, int end_attribute_id)
    {
        ImNodesContext &c = ctx();
        IM_ASSERT(c.in_editor);
        c.links.push_back({link_id, start_attribute_id, end_attribute_id, c.style.Colors[ImNodesCol_Link], c.style.Colors[ImNodesCol_LinkHovered],
                           c.style.Colors[ImNodesCol_LinkSelected]});
    }

    // Uses the panning and the canvas position of the latest BeginNodeEditor(). Like the other
    // setters it creates the state of an unknown node, which is lost if that node is not begun
    // before the next EndNodeEditor() finishes.
    void SetNodeScreenSpacePos(int node_id, const ImVec2 &pos)
    {
        ImNodesContext &c = ctx();
        c.nodes[node_id].grid_pos = screenToGrid(c, pos);
    }

    // Editor space is measured from the canvas corner, so the same position means another grid
    // position after panning.
    void SetNodeEditorSpacePos(int node_id, const ImVec2 &pos)
    {
        ImNodesContext &c = ctx();
        c.nodes[node_id].grid_pos = pos - c.panning;
    }

    // Independent of panning and of where the canvas is, hence usable before the first frame and
    // for positions to be stored.
    void SetNodeGridSpacePos(int node_id, const ImVec2 &pos) { ctx().nodes[node_id].grid_pos = pos; }

    // Looks up without creating a state; an unknown node gives (0, 0), the same as a node placed
    // there.
    ImVec2 GetNodeGridSpacePos(int node_id)
    {
        ImNodesContext &c = ctx();
        auto it = c.nodes.find(node_id);
        return it == c.nodes.end() ? ImVec2(0, 0) : it->second.grid_pos;
    }

    ImVec2 GetNodeEditorSpacePos(int node_id) { return GetNodeGridSpacePos(node_id) + ctx().panning; }
    ImVec2 GetNodeScreenSpacePos(int node_id) { return gridToScreen(ctx(), GetNodeGridSpacePos(node_id)); }

    // Affects dragging alone: the node can still be selected, and the position setters still move
    // it.
    void SetNodeDraggable(int node_id, bool draggable) { ctx().nodes[node_id].draggable = draggable; }

    ImVec2 ScreenSpaceToGridSpace(const ImVec2 &screen_space_pos) { return screenToGrid(ctx(), screen_space_pos); }

    ImVec2 EditorContextGetPanning() { return ctx().panning; }
    // Sets the panning to the given value; it does not add to it.
    void EditorContextResetPanning(const ImVec2 &pos) { ctx().panning = pos; }

    // Works from the size and canvas last measured. A node that was not drawn yet has no size, so
    // its top-left corner is centred, and an unknown id changes nothing.
    void EditorContextMoveToNode(int node_id)
    {
        ImNodesContext &c = ctx();
        auto it = c.nodes.find(node_id);
        if (it != c.nodes.end())
            centreOn(c, it->second.grid_pos + it->second.size * 0.5f);
    }

    // Both pointers are written without a test. BeginNodeEditor() clears the minimap request, so
    // until MiniMap() is called again in that frame this returns the whole canvas.
    void EditorContextGetView(ImVec2 *grid_min, ImVec2 *grid_max)
    {
        const ImNodesContext &c = ctx();
        const ImRect view = viewBesideMiniMap(c);
        *grid_min = screenToGrid(c, view.Min);
        *grid_max = screenToGrid(c, view.Max);
    }

    // The whole canvas, including what the minimap covers; both pointers must be valid.
    void EditorContextGetCanvas(ImVec2 *grid_min, ImVec2 *grid_max)
    {
        const ImNodesContext &c = ctx();
        *grid_min = screenToGrid(c, c.canvas.Min);
        *grid_max = screenToGrid(c, c.canvas.Max);
    }

    void EditorContextShowAllNodes()
    {
        ImNodesContext &c = ctx();
        if (c.nodes.empty())
            return;
        // Inside out on purpose: the first rectangle added replaces all four sides.
        ImRect box(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
        for (auto &[id, n] : c.nodes)
            box.Add(ImRect(n.grid_pos, n.grid_pos + n.size));
        const ImRect view = viewBesideMiniMap(c);
        const float margin = c.style.GridSpacing;
        // All of them in the middle when they fit, else their top-left corner in view.
        ImVec2 at; // screen position for the box's top-left corner
        // With a margin of 24 and a view from 0 to 1000, a box 400 wide needs 448 and is centred
        // at 500 - 200 = 300. One 980 wide would need 1028 and starts at 24. Each axis is decided
        // separately.
        at.x = box.GetWidth() + 2 * margin <= view.GetWidth() ? view.GetCenter().x - box.GetWidth() * 0.5f : view.Min.x + margin;
        at.y = box.GetHeight() + 2 * margin <= view.GetHeight() ? view.GetCenter().y - box.GetHeight() * 0.5f : view.Min.y + margin;
        // gridToScreen() solved for the panning, so that the box's corner lands exactly at that
        // position.
        c.panning = at - c.canvas_origin - box.Min;
    }

    bool IsEditorHovered() { return ctx().editor_hovered; }

    // Gives the rectangle laid out by the latest EndNodeEditor(). Without a minimap it returns
    // false and leaves both outputs untouched.
    bool GetMiniMapRect(ImVec2 *min, ImVec2 *max)
    {
        const ImNodesContext &c = ctx();
        if (!c.minimap)
            return false;
        *min = c.minimap_rect.Min;
        *max = c.minimap_rect.Max;
        return true;
    }

    namespace
    {
        // Shared by the queries below: the output is written only when the answer is yes, and may
        // be null.
        bool report(bool happened, int value, int *out)
        {
            if (happened && out != nullptr)
                *out = value;
            return happened;
        }
    } // namespace

    // The three hover queries answer from the latest EndNodeEditor(); at most one of them is true,
    // as a pin rules out a node and either rules out a link.
    bool IsNodeHovered(int *node_id) { return report(ctx().hovered_node >= 0, ctx().hovered_node, node_id); }
    bool IsLinkHovered(int *link_id) { return report(ctx().hovered_link >= 0, ctx().hovered_link, link_id); }
    bool IsPinHovered(int *attribute_id) { return report(ctx().hovered_pin >= 0, ctx().hovered_pin, attribute_id); }

    // Gives the number of ids that GetSelectedNodes() will write.
    int NumSelectedNodes()
    {
        int n = 0;
        for (auto &[id, node] : ctx().nodes)
            n += node.selected;
        return n;
    }

    int NumSelectedLinks() { return (int)ctx().selected_links.size(); }

    // Writes the ids in ascending order without a bound, so the array must hold at least
    // NumSelectedNodes() entries.
    void GetSelectedNodes(int *node_ids)
    {
        for (auto &[id, node] : ctx().nodes)
            if (node.selected)
                *node_ids++ = id;
    }

    // Likewise in ascending order, for an array of at least NumSelectedLinks() entries.
    void GetSelectedLinks(int *link_ids)
    {
        for (int id : ctx().selected_links)
            *link_ids++ = id;
    }

    void ClearNodeSelection()
    {
        for (auto &[id, node] : ctx().nodes)
            node.selected = false;
    }

    void ClearLinkSelection() { ctx().selected_links.clear(); }
    // Creates the state if the node is unknown, so a node can be selected just before it is first
    // submitted.
    void SelectNode(int node_id) { ctx().nodes[node_id].selected = true; }

    // Uses find() so that asking to deselect an unknown node does not create a state for it.
    void ClearNodeSelection(int node_id)
    {
        auto it = ctx().nodes.find(node_id);
        if (it != ctx().nodes.end())
            it->second.selected = false;
    }

    bool IsNodeSelected(int node_id)
    {
        auto it = ctx().nodes.find(node_id);
        return it != ctx().nodes.end() && it->second.selected;
    }

    // The id need not have been submitted yet, but EndNodeEditor() removes it again if no link
    // with that id was part of the frame.
    void SelectLink(int link_id) { ctx().selected_links.insert(link_id); }
    void ClearLinkSelection(int link_id) { ctx().selected_links.erase(link_id); }
    bool IsLinkSelected(int link_id) { return ctx().selected_links.count(link_id) > 0; }

    // Set as each attribute ends, so unlike the hover queries it can already be true inside the
    // frame, after the attribute in question.
    bool IsAnyAttributeActive(int *attribute_id) { return report(ctx().active_attribute >= 0, ctx().active_attribute, attribute_id); }
    // True in the frame the drag began. For a detached link the pin is the end that stayed joined,
    // not the one that was pressed.
    bool IsLinkStarted(int *started_at_attribute_id) { return report(ctx().link_started, ctx().started_pin, started_at_attribute_id); }

    // A drag that began by detaching a link is reported only when the caller asks for it. The
    // detaching itself has already been reported by IsLinkDestroyed().
    bool IsLinkDropped(int *started_at_attribute_id, bool including_detached_links)
    {
        ImNodesContext &c = ctx();
        return report(c.link_dropped && (including_detached_links || !c.dropped_detached), c.dropped_pin, started_at_attribute_id);
    }

    // The first id is the output pin and the second the input. Both pointers are needed, while the
    // snap flag may be null; nothing is written when no link was created.
    bool IsLinkCreated(int *started_at_attribute_id, int *ended_at_attribute_id, bool *created_from_snap)
    {
        ImNodesContext &c = ctx();
        if (!c.link_created)
            return false;
        *started_at_attribute_id = c.created_start;
        *ended_at_attribute_id = c.created_end;
        if (created_from_snap != nullptr)
            *created_from_snap = c.created_snap;
        return true;
    }

    // True in the frame a link was pulled off its input, while the drag goes on. Putting it back
    // on the same pin is reported as a new link.
    bool IsLinkDestroyed(int *link_id) { return report(ctx().link_destroyed, ctx().destroyed_link, link_id); }
} // namespace ImNodes
