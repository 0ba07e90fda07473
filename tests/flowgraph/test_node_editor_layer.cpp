// The node-editor layer in a bare Dear ImGui context: frames are built from simulated mouse
// input, and what the editor reports (links drawn, taken off, dropped; selection; positions;
// panning; the minimap) is checked against the gestures.

#include "libs/imnodes/imnodes.h"

#include <imgui.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace
{
    // Local vector arithmetic for the gesture coordinates below; the unnamed namespace keeps these
    // overloads private to this translation unit.
    ImVec2 operator+(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }
    ImVec2 operator-(ImVec2 a, ImVec2 b) { return ImVec2(a.x - b.x, a.y - b.y); }
    ImVec2 operator*(ImVec2 a, float f) { return ImVec2(a.x * f, a.y * f); }

    // What one frame, or a whole merged gesture, reported. An id stays -1 while its event has not
    // happened, so a test can tell "nothing reported" from a real id. The two vectors hold the
    // full selection at the end of the frame, not the changes to it.
    struct Reports
    {
        bool created = false, destroyed = false, dropped = false, started = false;
        int created_start = -1, created_end = -1, destroyed_id = -1, dropped_pin = -1, started_pin = -1;
        int hovered_node = -1, hovered_pin = -1, hovered_link = -1;
        std::vector<int> selected_nodes, selected_links;
        bool button_pressed = false;
    };

    // Three nodes: 10 (output 1), 20 (input 2, output 3, a button), 30 (input 4, input 5).
    class Editor
    {
    public:
        // Both contexts belong to this object: the constructor creates them and the destructor
        // destroys them, the node editor's before Dear ImGui's.
        ImGuiContext *imgui;
        ImNodesContext *nodes;
        // Drawn as they stand on every frame. Reports of created or destroyed links are never
        // applied to this list, so a link reported as taken off is drawn again on the next frame
        // unless the test edits the list itself.
        std::vector<std::array<int, 3>> links; // id, start, end
        bool detach = false, minimap = false;
        std::map<int, ImVec2> pin_pos;                       // screen, from the last frame
        std::map<int, std::pair<ImVec2, ImVec2>> node_rects; // screen, from the last frame
        // Guards the one-time placement in frame(). Setting the positions on every frame would
        // undo what a drag or a Set call had moved.
        bool placed = false;
        ImVec2 button_centre;

        Editor()
        {
            imgui = ImGui::CreateContext();
            ImGui::SetCurrentContext(imgui);
            ImGuiIO &io = ImGui::GetIO();
            io.DisplaySize = ImVec2(1000, 700);
            io.DeltaTime = 1.0f / 60.0f;
            // No settings file is read or written, so window state cannot pass from one run to
            // another.
            io.IniFilename = nullptr;
            unsigned char *pixels;
            int w, h;
            // Asking for the pixels builds the font atlas, which Dear ImGui needs before the first
            // NewFrame() when no rendering backend does it. The pixels themselves are not used.
            io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
            nodes = ImNodes::CreateContext();
            ImNodes::SetCurrentContext(nodes);
        }
        ~Editor()
        {
            ImNodes::DestroyContext(nodes);
            ImGui::DestroyContext(imgui);
        }

        // The library calls act on whichever contexts are current, and another Editor may have
        // changed them. Call this before using ImNodes directly in a test; frame() does so itself.
        void makeCurrent()
        {
            ImGui::SetCurrentContext(imgui);
            ImNodes::SetCurrentContext(nodes);
        }

        void attribute(bool out, int id, const char *label)
        {
            if (out)
                ImNodes::BeginOutputAttribute(id);
            else
                ImNodes::BeginInputAttribute(id);
            ImGui::TextUnformatted(label);
            if (out)
                ImNodes::EndOutputAttribute();
            else
                ImNodes::EndInputAttribute();
            // Only the height is known here: the vertical middle of the label just drawn. The zero
            // x is a placeholder that frame() replaces once the node's width is known, so read
            // pin_pos only after frame() has returned.
            pin_pos[id] = ImVec2(0, (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
        }

        // Runs one complete frame with the given mouse and Ctrl state and returns what the editor
        // says at its end. It also refreshes pin_pos, node_rects and button_centre, which the next
        // gesture aims at; they are therefore one frame old when used. The contexts stay current
        // on return.
        Reports frame(ImVec2 mouse, bool left = false, bool middle = false, bool ctrl = false)
        {
            makeCurrent();
            ImGuiIO &io = ImGui::GetIO();
            // Input has to be in place before NewFrame(), which turns the raw button state into
            // clicks, drags and releases by comparing it with the previous frame.
            io.MousePos = mouse;
            io.MouseDown[0] = left;
            io.MouseDown[2] = middle;
            io.KeyCtrl = ctrl;
            Reports r;
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1000, 700));
            // Without a title bar and fixed at (0, 0), the window puts the canvas at a known
            // place, so the literal screen coordinates in the tests keep their meaning. Fixing it
            // also keeps a drag on the canvas from moving the window.
            ImGui::Begin("graph", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize);
            // The flag has to be pushed before the pins are declared, as it applies to attributes
            // begun while it is on the stack. The matching pop below depends on the same field, so
            // detach must not change in mid-frame.
            if (detach)
                ImNodes::PushAttributeFlag(ImNodesAttributeFlags_EnableLinkDetachWithDragClick);
            ImNodes::BeginNodeEditor();
            if (!placed)
            {
                ImNodes::SetNodeGridSpacePos(10, ImVec2(50, 50));
                ImNodes::SetNodeGridSpacePos(20, ImVec2(350, 60));
                ImNodes::SetNodeGridSpacePos(30, ImVec2(650, 300));
                placed = true;
            }
            for (int id : {10, 20, 30})
            {
                ImNodes::BeginNode(id);
                ImNodes::BeginNodeTitleBar();
                ImGui::Text("node %d", id);
                ImNodes::EndNodeTitleBar();
                if (id == 10)
                    attribute(true, 1, "out");
                if (id == 20)
                {
                    attribute(false, 2, "in");
                    r.button_pressed = ImGui::Button("Press");
                    // The item rectangle belongs to the last widget drawn, so this must directly
                    // follow the button.
                    button_centre = (ImGui::GetItemRectMin() + ImGui::GetItemRectMax()) * 0.5f;
                    attribute(true, 3, "out");
                }
                if (id == 30)
                {
                    attribute(false, 4, "first");
                    attribute(false, 5, "second");
                }
                ImNodes::EndNode();
                // The size is final only after EndNode(), which is why the rectangles are gathered
                // here and the pins' x is filled in after the loop.
                ImVec2 pos = ImNodes::GetNodeScreenSpacePos(id), size = ImNodes::GetNodeDimensions(id);
                node_rects[id] = {pos, pos + size};
            }
            // Pins sit on the node's edges: inputs left, outputs right.
            for (auto &[pin, p] : pin_pos)
            {
                // Mirrors the layout above: pin 1 is on node 10, pins 2 and 3 on node 20, pins 4
                // and 5 on node 30. A new pin or node needs this line, and the output test below
                // it, changed as well.
                int node = pin == 1 ? 10 : (pin <= 3 ? 20 : 30);
                bool out = pin == 1 || pin == 3;
                p.x = out ? node_rects[node].second.x : node_rects[node].first.x;
            }
            for (auto &l : links)
                ImNodes::Link(l[0], l[1], l[2]);
            if (minimap)
                ImNodes::MiniMap(0.2f, ImNodesMiniMapLocation_TopLeft);
            ImNodes::EndNodeEditor();
            if (detach)
                ImNodes::PopAttributeFlag();

            // Link events and hovering are settled by EndNodeEditor(), so they are queried after
            // it and before the next frame replaces them.
            r.created = ImNodes::IsLinkCreated(&r.created_start, &r.created_end);
            r.destroyed = ImNodes::IsLinkDestroyed(&r.destroyed_id);
            r.dropped = ImNodes::IsLinkDropped(&r.dropped_pin);
            r.started = ImNodes::IsLinkStarted(&r.started_pin);
            ImNodes::IsNodeHovered(&r.hovered_node);
            ImNodes::IsPinHovered(&r.hovered_pin);
            ImNodes::IsLinkHovered(&r.hovered_link);
            // GetSelectedNodes() fills a buffer supplied by the caller, so the vector takes its
            // size from the count first. An empty selection skips the call, since data() may then
            // be null.
            r.selected_nodes.resize(ImNodes::NumSelectedNodes());
            if (!r.selected_nodes.empty())
                ImNodes::GetSelectedNodes(r.selected_nodes.data());
            r.selected_links.resize(ImNodes::NumSelectedLinks());
            if (!r.selected_links.empty())
                ImNodes::GetSelectedLinks(r.selected_links.data());
            ImGui::End();
            ImGui::Render();
            return r;
        }

        // Press at `from`, move to `to` over a few frames, release there; the reports of every
        // frame merged (the last one of each kind wins).
        Reports drag(ImVec2 from, ImVec2 to, int button = 0, bool ctrl = false)
        {
            // A gesture is seven frames: one hovering at the start, one pressing there, four
            // moving in quarters of the way, one releasing at the end. A drag by (-50, -20), for
            // instance, is held at offsets (-12.5, -5), (-25, -10), (-37.5, -15) and (-50, -20).
            Reports all;
            auto merge = [&](const Reports &r)
            {
                if (r.created)
                    all.created = true, all.created_start = r.created_start, all.created_end = r.created_end;
                if (r.destroyed)
                    all.destroyed = true, all.destroyed_id = r.destroyed_id;
                if (r.dropped)
                    all.dropped = true, all.dropped_pin = r.dropped_pin;
                if (r.started)
                    all.started = true, all.started_pin = r.started_pin;
                // A button reports its press on a single frame, so the flag is accumulated.
                // Selection and hovered node are states rather than events: they are overwritten
                // each time and end up as the release frame left them.
                all.button_pressed |= r.button_pressed;
                all.selected_nodes = r.selected_nodes;
                all.selected_links = r.selected_links;
                all.hovered_node = r.hovered_node;
            };
            // The pointer arrives before the button goes down, so the press lands on something
            // already hovered.
            merge(frame(from, false, false, ctrl));
            merge(frame(from, button == 0, button == 2, ctrl));
            for (int k = 1; k <= 4; k++)
                merge(frame(from + (to - from) * (k / 4.0f), button == 0, button == 2, ctrl));
            merge(frame(to, false, false, ctrl));
            return all;
        }

        // A drag of no length: the button is held for five frames without moving, then released.
        Reports click(ImVec2 at, bool ctrl = false) { return drag(at, at, 0, ctrl); }

        // A point just inside the node's top-left corner, on its title bar and clear of pins and
        // widgets. It uses the last frame's rectangle, so it follows a node that has moved.
        ImVec2 nodeTitle(int id) { return node_rects[id].first + ImVec2(12, 10); }
    };

    // For selections whose order is not part of what is checked.
    std::set<int> asSet(const std::vector<int> &v) { return std::set<int>(v.begin(), v.end()); }
} // namespace

TEST(NodeEditorLayer, DrawnLinksComeOutputFirstBetweenAllowedPins)
{
    Editor e;
    // Gestures need a frame before them: until one has been drawn, pin_pos and node_rects are
    // empty and looking up an id would yield (0, 0).
    e.frame(ImVec2(0, 0));
    e.frame(ImVec2(0, 0));
    struct Case
    {
        std::string name;
        int from, to;
        bool created;
    };
    const std::vector<Case> cases = {
        {"output to input", 1, 2, true},
        {"input to output", 4, 3, true},
        {"two outputs", 1, 3, false},
        {"two inputs", 2, 4, false},
        {"within one node", 3, 2, false},
    };
    // The cases do not affect one another, because a created link is only reported and e.links
    // stays empty.
    for (auto &c : cases)
    {
        Reports r = e.drag(e.pin_pos[c.from], e.pin_pos[c.to]);
        EXPECT_TRUE(r.started) << c.name;
        EXPECT_EQ(r.started_pin, c.from) << c.name;
        EXPECT_EQ(r.created, c.created) << c.name;
        EXPECT_EQ(r.dropped, !c.created) << c.name;
        if (c.created)
        {
            // Whichever end the drag began at, the output is reported as the start. Dragging from
            // input 4 to output 3 must give start 3 and end 4.
            const bool from_output = c.from == 1 || c.from == 3;
            EXPECT_EQ(r.created_start, from_output ? c.from : c.to) << c.name;
            EXPECT_EQ(r.created_end, from_output ? c.to : c.from) << c.name;
        }
    }

    // A pair already joined is not joined again.
    e.links = {{7, 1, 2}};
    // Drawn from the input this time, against the direction of the stored link, so the duplicate
    // has to be recognised whichever way round the pair is given.
    Reports again = e.drag(e.pin_pos[2], e.pin_pos[1]);
    EXPECT_FALSE(again.created);
    EXPECT_TRUE(again.dropped);
    // Let go on empty canvas: dropped.
    Reports loose = e.drag(e.pin_pos[3], ImVec2(500, 600));
    EXPECT_TRUE(loose.dropped);
    EXPECT_EQ(loose.dropped_pin, 3);
}

TEST(NodeEditorLayer, DetachingDragTakesALinkOffItsInput)
{
    Editor e;
    e.links = {{7, 1, 2}, {8, 3, 4}};
    e.frame(ImVec2(0, 0));
    e.frame(ImVec2(0, 0));

    // Without the flag, dragging from a linked input draws a further link.
    Reports plain = e.drag(e.pin_pos[2], ImVec2(500, 600));
    EXPECT_FALSE(plain.destroyed);
    // The pin reported is the one the drag began at, here the input itself. Compare the detaching
    // drag below, where it is the far end.
    EXPECT_EQ(plain.dropped_pin, 2);

    e.detach = true;
    // Link 7 runs from 1 to 2. Pulling it off input 2 leaves the drag anchored at output 1, so two
    // events come from one gesture: the link destroyed, then the loose end dropped from pin 1.
    Reports off = e.drag(e.pin_pos[2], ImVec2(500, 600));
    EXPECT_TRUE(off.destroyed);
    EXPECT_EQ(off.destroyed_id, 7);
    EXPECT_TRUE(off.dropped) << "its free end let go on nothing";
    EXPECT_EQ(off.dropped_pin, 1) << "the end that stayed";

    // Moved onto another input: the old link goes, a new one comes.
    Reports moved = e.drag(e.pin_pos[4], e.pin_pos[5]);
    // Link 8 runs from 3 to 4, so the drag continues from output 3 and ends on input 5: 8 is
    // destroyed and a link from 3 to 5 is created.
    EXPECT_TRUE(moved.destroyed);
    EXPECT_EQ(moved.destroyed_id, 8);
    EXPECT_TRUE(moved.created);
    EXPECT_EQ(moved.created_start, 3);
    EXPECT_EQ(moved.created_end, 5);

    // Outputs keep their links: dragging from one draws a further link.
    Reports fan = e.drag(e.pin_pos[1], e.pin_pos[4]);
    // Input 4 is still occupied by link 8, which stays in e.links, yet the new link is accepted:
    // an input may hold several links, and only a repeated pair is refused.
    EXPECT_FALSE(fan.destroyed);
    EXPECT_TRUE(fan.created);
}

TEST(NodeEditorLayer, SelectionByClickCtrlAndBox)
{
    Editor e;
    e.links = {{7, 1, 2}};
    e.frame(ImVec2(0, 0));
    e.frame(ImVec2(0, 0));

    // These five clicks build on one another: {10}, then {20}, then {10, 20}, then {10}, then
    // nothing. Reordering them changes what each should find.
    EXPECT_EQ(e.click(e.nodeTitle(10)).selected_nodes, std::vector<int>{10});
    EXPECT_EQ(e.click(e.nodeTitle(20)).selected_nodes, std::vector<int>{20}) << "a click replaces the selection";
    EXPECT_EQ(asSet(e.click(e.nodeTitle(10), true).selected_nodes), (std::set<int>{10, 20})) << "Ctrl adds";
    EXPECT_EQ(e.click(e.nodeTitle(20), true).selected_nodes, std::vector<int>{10}) << "Ctrl removes";
    EXPECT_TRUE(e.click(ImVec2(500, 650)).selected_nodes.empty()) << "a click on empty canvas clears";

    // A box around the first two nodes selects them and the link between them.
    Reports box = e.drag(ImVec2(20, 20), ImVec2(e.node_rects[20].second.x + 10, e.node_rects[20].second.y + 10));
    EXPECT_EQ(asSet(box.selected_nodes), (std::set<int>{10, 20}));
    EXPECT_EQ(box.selected_links, std::vector<int>{7});

    // A click on a link selects it alone.
    ImVec2 middle = (e.pin_pos[1] + e.pin_pos[2]) * 0.5f;
    Reports link = e.click(middle);
    EXPECT_TRUE(link.selected_nodes.empty());
    EXPECT_EQ(link.selected_links, std::vector<int>{7});
    EXPECT_EQ(e.frame(middle).hovered_link, 7);

    // The caller deletes the selected node: the editor forgets it, and a new node under the
    // same id starts unselected at the origin.
    e.click(e.nodeTitle(30));
    ASSERT_TRUE(ImNodes::IsNodeSelected(30));
    e.makeCurrent();
    ImNodes::SelectNode(30);
    e.placed = true;
    // One frame without node 30 (as after a deletion).
    ImGui::NewFrame();
    // Drawn by hand because Editor::frame() submits the three nodes every time, and here node 30
    // must be absent for a frame.
    ImGui::Begin("graph");
    ImNodes::BeginNodeEditor();
    ImNodes::EndNodeEditor();
    ImGui::End();
    ImGui::Render();
    EXPECT_FALSE(ImNodes::IsNodeSelected(30));
    EXPECT_EQ(ImNodes::GetNodeGridSpacePos(30).x, 0.0f);
}

TEST(NodeEditorLayer, WidgetsInsideNodesKeepTheirClicks)
{
    Editor e;
    e.frame(ImVec2(0, 0));
    e.frame(ImVec2(0, 0));
    // Copied because each further frame writes button_centre again.
    const ImVec2 button = e.button_centre;
    Reports r = e.click(button);
    EXPECT_TRUE(r.button_pressed);
    EXPECT_TRUE(r.selected_nodes.empty()) << "the node is neither selected nor dragged";
    EXPECT_EQ(e.frame(button).hovered_node, 20) << "yet the node counts as hovered";
}

TEST(NodeEditorLayer, NodesMoveWithTheMouseAndTheViewPans)
{
    Editor e;
    e.frame(ImVec2(0, 0));
    e.frame(ImVec2(0, 0));
    e.makeCurrent();
    const ImVec2 before = ImNodes::GetNodeGridSpacePos(10);
    // Select 20, then add 10 with Ctrl, so that both are selected before the drag. Grabbing a node
    // that is already selected keeps the rest of the selection, and that is what moves node 20
    // along.
    e.click(e.nodeTitle(20));
    e.click(e.nodeTitle(10), true);
    e.drag(e.nodeTitle(10), e.nodeTitle(10) + ImVec2(40, 25));
    e.makeCurrent();
    // The drag advances by (10, 6.25) a frame, values a float holds exactly, so the end positions
    // can be compared for equality.
    EXPECT_EQ(ImNodes::GetNodeGridSpacePos(10).x, before.x + 40);
    EXPECT_EQ(ImNodes::GetNodeGridSpacePos(10).y, before.y + 25);
    EXPECT_EQ(ImNodes::GetNodeGridSpacePos(20).x, 350 + 40) << "every selected node moves";
    EXPECT_EQ(ImNodes::GetNodeGridSpacePos(30).x, 650) << "the others stay";

    // Middle-button panning moves the view, not the nodes.
    const ImVec2 grid = ImNodes::GetNodeGridSpacePos(30), screen = ImNodes::GetNodeScreenSpacePos(30);
    e.drag(ImVec2(500, 600), ImVec2(450, 580), 2);
    e.makeCurrent();
    // The pan equals the mouse movement, (450, 580) minus (500, 600). Grid positions ignore it,
    // while screen and editor positions include it: node 30's editor y goes from 300 to 280.
    EXPECT_EQ(ImNodes::EditorContextGetPanning().x, -50);
    EXPECT_EQ(ImNodes::EditorContextGetPanning().y, -20);
    EXPECT_EQ(ImNodes::GetNodeGridSpacePos(30).x, grid.x);
    EXPECT_EQ(ImNodes::GetNodeScreenSpacePos(30).x, screen.x - 50);
    EXPECT_EQ(ImNodes::GetNodeEditorSpacePos(30).y, grid.y - 20);

    // Placing by screen position honours the panning.
    ImNodes::SetNodeScreenSpacePos(30, ImVec2(300, 400));
    EXPECT_EQ(ImNodes::GetNodeScreenSpacePos(30).x, 300);
    EXPECT_EQ(ImNodes::GetNodeScreenSpacePos(30).y, 400);
    // Set once, between frames, and not repeated by frame(): the setting stays with the node.
    ImNodes::SetNodeDraggable(10, false);
    e.click(e.nodeTitle(10));
    const ImVec2 fixed = ImNodes::GetNodeGridSpacePos(10);
    e.drag(e.nodeTitle(10), e.nodeTitle(10) + ImVec2(30, 30));
    e.makeCurrent();
    EXPECT_EQ(ImNodes::GetNodeGridSpacePos(10).x, fixed.x) << "a node made not draggable stays";
}

TEST(NodeEditorLayer, MiniMapMovesTheViewAndTakesItsClicks)
{
    Editor e;
    e.minimap = true;
    e.frame(ImVec2(0, 0));
    e.frame(ImVec2(0, 0));
    e.makeCurrent();
    const ImVec2 panning = ImNodes::EditorContextGetPanning();
    // The minimap sits in the top-left corner, a fifth of the canvas in size; a click in it
    // centres the view there and selects nothing.
    Reports r = e.click(ImVec2(150, 100));
    EXPECT_TRUE(r.selected_nodes.empty());
    e.makeCurrent();
    // Either axis is enough, as the click need not shift the view along both.
    EXPECT_TRUE(ImNodes::EditorContextGetPanning().x != panning.x || ImNodes::EditorContextGetPanning().y != panning.y);
    // Moving the view to a node puts it in the middle.
    ImNodes::EditorContextMoveToNode(30);
    // The move alters the panning; a frame is drawn so that the node's screen position is measured
    // with the new view in effect.
    e.frame(ImVec2(0, 0));
    e.makeCurrent();
    const ImVec2 centre = ImNodes::GetNodeScreenSpacePos(30) + ImNodes::GetNodeDimensions(30) * 0.5f;
    // The canvas spans 8 to 992 across and 8 to 692 down, inside the window's padding, so its
    // middle is (500, 350). The tolerance leaves room for rounding.
    EXPECT_NEAR(centre.x, 500, 1);
    EXPECT_NEAR(centre.y, 350, 1);
}

TEST(NodeEditorLayer, StylesAndFlagsArePushedAndPopped)
{
    Editor e;
    // A reference into the current context, so the pushes and pops below show through it without
    // fetching the style again. No frame is needed, since the constructor has left the contexts
    // current.
    ImNodesStyle &s = ImNodes::GetStyle();
    const float radius = s.PinCircleRadius, thickness = s.LinkThickness;
    const ImVec2 padding = s.NodePadding;
    const unsigned int link_colour = s.Colors[ImNodesCol_Link];
    ImNodes::PushStyleVar(ImNodesStyleVar_PinCircleRadius, 6.0f);
    ImNodes::PushStyleVar(ImNodesStyleVar_LinkThickness, 4.0f);
    ImNodes::PushStyleVar(ImNodesStyleVar_NodePadding, ImVec2(2, 3));
    ImNodes::PushColorStyle(ImNodesCol_Link, IM_COL32(1, 2, 3, 255));
    EXPECT_EQ(s.PinCircleRadius, 6.0f);
    EXPECT_EQ(s.LinkThickness, 4.0f);
    EXPECT_EQ(s.NodePadding.y, 3.0f);
    EXPECT_EQ(s.Colors[ImNodesCol_Link], IM_COL32(1, 2, 3, 255));
    // Colours and style variables are kept on separate stacks: one colour and three variables were
    // pushed, and each is popped by its own call.
    ImNodes::PopColorStyle();
    ImNodes::PopStyleVar(3);
    EXPECT_EQ(s.PinCircleRadius, radius);
    EXPECT_EQ(s.LinkThickness, thickness);
    EXPECT_EQ(s.NodePadding.x, padding.x);
    EXPECT_EQ(s.Colors[ImNodesCol_Link], link_colour);

    // A theme's style copied in whole, as the editors do.
    ImNodesStyle theme;
    ImNodes::StyleColorsLight(&theme);
    theme.GridSpacing = 32;
    // Assigning through the reference replaces the context's whole style, colours and sizes
    // together.
    ImNodes::GetStyle() = theme;
    EXPECT_EQ(ImNodes::GetStyle().GridSpacing, 32);
    EXPECT_EQ(ImNodes::GetStyle().Colors[ImNodesCol_GridBackground], IM_COL32(225, 225, 225, 255));
}

TEST(NodeEditorLayer, EachEditorUnderItsOwnImGuiContext)
{
    // Two editors, each with its Dear ImGui and node-editor contexts, drawn in turn.
    Editor a, b;
    // Constructing b left its contexts current, so a's frames work only because frame() switches
    // back first.
    for (Editor *e : {&a, &b})
    {
        e->frame(ImVec2(0, 0));
        e->frame(ImVec2(0, 0));
    }
    a.click(a.nodeTitle(10));
    b.click(b.nodeTitle(30));
    // Frames with no button held leave a selection as it was. The two editors hold different ids,
    // so a selection leaking from one to the other would show.
    EXPECT_EQ(a.frame(ImVec2(0, 0)).selected_nodes, std::vector<int>{10});
    EXPECT_EQ(b.frame(ImVec2(0, 0)).selected_nodes, std::vector<int>{30});
}

namespace
{
    // A screen rectangle tested against a box given by its upper left corner a and lower right
    // corner b. inside() accepts shared edges, while overlaps() does not count them: a node
    // starting exactly at max.x does not overlap.
    struct Rect
    {
        ImVec2 min, max;
        bool inside(ImVec2 a, ImVec2 b) const { return a.x >= min.x && a.y >= min.y && b.x <= max.x && b.y <= max.y; }
        bool overlaps(ImVec2 a, ImVec2 b) const { return a.x < max.x && b.x > min.x && a.y < max.y && b.y > min.y; }
    };

    // Reads the minimap's screen rectangle as last drawn, so a frame with minimap set must come
    // first. Makes e's contexts current, and they stay so for the calls that follow.
    Rect miniMap(Editor &e)
    {
        e.makeCurrent();
        Rect r;
        EXPECT_TRUE(ImNodes::GetMiniMapRect(&r.min, &r.max));
        return r;
    }
} // namespace

TEST(NodeEditorLayer, APinBesideTheMiniMapKeepsItsDrag)
{
    Editor e;
    e.minimap = true;
    e.frame(ImVec2(0, 0));
    e.frame(ImVec2(0, 0));
    const Rect map = miniMap(e);
    // Node 20's input just right of the minimap: its hover circle reaches into it. Node 10,
    // whose output it is linked to, well away from it.
    ImNodes::SetNodeScreenSpacePos(20, ImVec2(map.max.x + 3, 60));
    ImNodes::SetNodeScreenSpacePos(10, ImVec2(450, 400));
    e.frame(ImVec2(0, 0));
    e.frame(ImVec2(0, 0));
    e.makeCurrent();
    const ImVec2 panning = ImNodes::EditorContextGetPanning();
    // Four pixels inside the minimap's right edge, while the pin sits three pixels outside it:
    // seven apart, so both could claim the press.
    const ImVec2 grab(map.max.x - 4, e.pin_pos[2].y);
    // Guards the setup: with a hover radius of seven or less the press would miss the pin, and the
    // test would no longer pose the question.
    ASSERT_LT(std::fabs(grab.x - e.pin_pos[2].x), ImNodes::GetStyle().PinHoverRadius);

    Reports r = e.drag(grab, e.pin_pos[1]);
    EXPECT_TRUE(r.created);
    EXPECT_EQ(r.created_start, 1);
    EXPECT_EQ(r.created_end, 2);
    e.makeCurrent();
    EXPECT_EQ(ImNodes::EditorContextGetPanning().x, panning.x) << "the view stayed";
    EXPECT_EQ(ImNodes::EditorContextGetPanning().y, panning.y);

    // A pin fully under the minimap is the minimap's: a press there moves the view.
    ImNodes::SetNodeScreenSpacePos(20, ImVec2(map.min.x + 60, map.min.y + 30));
    e.frame(ImVec2(0, 0));
    e.frame(ImVec2(0, 0));
    // The pointer moves slightly, so a link would have had the chance to start if the pin had
    // received the press.
    r = e.drag(e.pin_pos[2], e.pin_pos[2] + ImVec2(2, 2));
    EXPECT_FALSE(r.started);
    e.makeCurrent();
    EXPECT_TRUE(ImNodes::EditorContextGetPanning().x != panning.x || ImNodes::EditorContextGetPanning().y != panning.y);
}

TEST(NodeEditorLayer, AMiniMapHeldStillHoldsTheView)
{
    // The mapping is fixed while the button is down: the view it set does not move it again.
    Editor e;
    e.minimap = true;
    e.frame(ImVec2(0, 0));
    e.frame(ImVec2(0, 0));
    const Rect map = miniMap(e);
    // Points close to two opposite corners, where the view is sent furthest from where it was.
    for (ImVec2 at : {map.min + ImVec2(5, 5), map.max - ImVec2(5, 5)})
    {
        e.frame(at);
        e.frame(at, true);
        e.makeCurrent();
        // The view as the first held frame set it. If the mapping were worked out anew from that
        // view, the same mouse point would mean another place each frame and the view would creep
        // during the ten frames below.
        const ImVec2 first = ImNodes::EditorContextGetPanning();
        for (int k = 0; k < 10; k++)
            e.frame(at, true);
        e.makeCurrent();
        EXPECT_EQ(ImNodes::EditorContextGetPanning().x, first.x) << at.x;
        EXPECT_EQ(ImNodes::EditorContextGetPanning().y, first.y) << at.y;
        // Releases the button, so the next corner begins with a fresh press and a fresh mapping.
        e.frame(at);
    }
}

TEST(NodeEditorLayer, ShowAllNodesBringsThemBackBesideTheMiniMap)
{
    Editor e;
    e.minimap = true;
    e.frame(ImVec2(0, 0));
    e.frame(ImVec2(0, 0));
    const Rect map = miniMap(e);
    const Rect canvas{ImVec2(0, 0), ImVec2(1000, 700)};
    // Whatever the panning, far off in any direction.
    for (ImVec2 panning : {ImVec2(-20000, -9000), ImVec2(30000, 500), ImVec2(0, 0)})
    {
        // Sets the starting view outright, so no round depends on where the one before it ended.
        ImNodes::EditorContextResetPanning(panning);
        e.frame(ImVec2(0, 0));
        e.makeCurrent();
        ImNodes::EditorContextShowAllNodes();
        // node_rects still describes the old view until another frame is drawn.
        e.frame(ImVec2(0, 0));
        for (int id : {10, 20, 30})
        {
            auto [a, b] = e.node_rects[id];
            EXPECT_TRUE(canvas.inside(a, b)) << id << " at " << a.x << ", " << a.y;
            EXPECT_FALSE(map.overlaps(a, b)) << id << " at " << a.x << ", " << a.y;
        }
    }

    // The view, where nodes without a mouse position go: the canvas beside the minimap.
    e.makeCurrent();
    ImNodes::EditorContextResetPanning(ImVec2(-300, 120));
    e.frame(ImVec2(0, 0));
    e.makeCurrent();
    ImVec2 min, max;
    ImNodes::EditorContextGetView(&min, &max);
    // The view is given in grid coordinates, so its corner can be passed on as a node position.
    // With a panning of 120 down, the top is at grid y -120, which comes to 8 on screen once the
    // panning and the window padding are added.
    ImNodes::SetNodeGridSpacePos(30, min);
    e.frame(ImVec2(0, 0));
    EXPECT_NEAR(e.node_rects[30].first.x, map.max.x, 0.5);
    EXPECT_NEAR(e.node_rects[30].first.y, 8, 0.5);
    // Grid and screen differ by an offset alone, so lengths agree: the free width runs from the
    // minimap's right edge to 992, and the height is 700 less 8 of padding at top and bottom, 684.
    EXPECT_NEAR(max.x - min.x, 992 - map.max.x, 0.5);
    EXPECT_NEAR(max.y - min.y, 684, 0.5);
}
