#pragma once

// The node editor both flowgraph editors draw, with everything in it that does not depend on
// what a node does: the editor's look, each node placed from the position its graph keeps, its
// title and its ports, its contents in colours that read on its body, where new nodes go, the
// canvas's "Add Node" menu, the side panel's list of node types, and the user's edits it
// reports. Each graph keeps one GraphEditor; the nodes, links and what they do are the graph's.

#include "widgets/node_type_menus.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace corvane
{
    namespace widgets
    {
        // Where new nodes go. The side panel's list has no mouse position to go to: its nodes
        // go in the middle of what the editor showed last, clear of the minimap, on a spot
        // no node covers. The canvas's "Add Node" menu puts its node where the menu was
        // opened when the node fits there, else on the nearest free spot around that point.
        // A new node's size is known only once it is drawn: it is given the room of the
        // largest node drawn so far, and moved on its first frame when it turns out larger
        // than that room. Each GraphEditor keeps one: endNode reports every node drawn, end
        // the view, and the canvas's popup where the menu was opened.
        class NewNodePlacer
        {
        public:
            struct Point
            {
                float x = 0, y = 0;
            };
            struct Box
            {
                Point min, max;
            };

            // A node drawn in this frame, in grid space.
            void nodeDrawn(int id, Point at, Point size);
            // The part of the grid in view beside the minimap; ends the frame's report.
            void viewIs(Box grid_view);
            // The same with the whole canvas in view and the minimap on it: the menu's nodes
            // may go anywhere on the canvas the minimap leaves free.
            void viewIs(Box grid_view, Box canvas, Box minimap);
            // The grid position for the node `id`, added now: the view's centre when free,
            // else the nearest free spot around it in view, else the nearest free spot beside
            // the nodes outside the view. `added` are other nodes added since the last frame,
            // not drawn yet (their grid positions).
            Point next(int id, const std::vector<Point> &added);
            // Where the canvas's menu was opened, in grid space.
            void menuOpenedAt(Point grid);
            // The grid position for the node `id`, added now from the canvas's menu: where the
            // menu was opened when no node (nor the minimap) lies there, else the nearest free
            // spot around it on the canvas.
            Point nextFromMenu(int id, const std::vector<Point> &added);
            // next() or nextFromMenu() for a graph that keeps its positions at scale 1 (see
            // gridScale): `added` and the position returned are at scale 1.
            Point nextKept(int id, std::vector<Point> added, bool from_menu);
            // After viewIs: the nodes given their spot by next() or nextFromMenu() that were
            // drawn for the first time this frame, each with its spot at its real size: for the
            // list's, the one it was given, or a new one when there it covers another node, or
            // leaves the view while the view has room for it; for the menu's, the one
            // nextFromMenu would give at that size (the frame's report follows the move).
            std::vector<std::pair<int, Point>> settle();
            // Whether the box of a node settled in this frame is where its kind goes: a list's
            // node in the view beside the minimap, a menu's with its top-left corner on the
            // canvas and clear of the minimap.
            bool inSight(int id, const Box &box) const;

            // The interface scale changed: the nodes drawn last, apart at the old scale, are to
            // stay apart. Their contents do not all grow and shrink with the scale (a plot, a
            // stream's fill ring and a field widened for its value keep their size), so
            // positions scaled with the scale can bring them onto one another at a smaller
            // scale.
            void scaleChanged();
            // The graph's nodes were replaced by a document's. The nodes of the next frame's
            // report are to be apart: a document holds positions at scale 1, and one saved at
            // a larger scale, where fixed-width contents took less of the layout, crowds at a
            // smaller one. Only nodes that a spread such as a change of scale needs (see
            // MAX_OPENED_SPREAD) can part are parted: nodes saved on one another stay so.
            void layoutOpened();
            // After viewIs, for a few frames after scaleChanged or layoutOpened: the factor (1
            // when none is needed) by which the layout is to be spread from `origin`, its
            // top-left corner, so that the nodes to be apart are apart again, with the
            // layout's shape, at least gap() from one another. Never so much that a node goes
            // beyond MAX_NODE_POSITION: pairs only a larger spread would part stay as they are.
            float spreadNeeded(Point &origin);
            // After viewIs: whether the view is to be brought onto the nodes of a graph just
            // opened (on the frames that draw it first and spread it).
            bool showOpened() const;
            // Nodes are kept this far apart, in grid units: enough that the pins of two nodes
            // side by side stay clear of one another, at every interface scale.
            static float gap();
            // The largest spread a just opened layout is given: that of a document saved at
            // four times the interface scale it is opened at.
            static constexpr float MAX_OPENED_SPREAD = 4;
            // The nodes of the frame's report, in grid space.
            const std::vector<std::pair<int, Box>> &drawnNodes() const;

        private:
            struct Placed
            {
                int id;
                Box box; // the room it was given
                int frames = 0; // frames ended without it being drawn
                bool from_menu = false; // goes as near to `menu_at` as it can
                Point menu_at;
            };
            Point room() const;
            Point placeNew(int id, const std::vector<Point> &added, bool from_menu);
            // The spot for a node of `size` among the `taken` boxes, nearest to `start` (the
            // top-left corner it would best have): inside `bounds` when there is room, else
            // beside a node.
            Point freeSpot(Point size, const std::vector<Box> &taken, Point start, const Box &bounds) const;
            // A menu's node: where the menu was `opened` when nothing lies there, else the
            // nearest free spot on the canvas.
            Point menuSpot(Point size, const std::vector<Box> &taken, Point opened) const;
            // What a node must keep clear of: the other nodes, for a menu's node the minimap too.
            std::vector<Box> takenFor(bool from_menu, int except, const std::vector<Point> &added, Point added_size) const;
            // The top-left corner that puts a node of `size` in the middle of the view.
            Point centred(Point size) const;

            std::vector<std::pair<int, Box>> drawing, drawn;
            std::vector<Placed> placed; // by next() and nextFromMenu(), not drawn yet
            std::vector<int> settled_from_menu; // by the last settle()
            // The pairs of nodes to be apart: every pair of `spread_nodes` but those in
            // `left_together`. Kept so rather than as the list of pairs, which for a graph of
            // thousands of nodes would be millions long.
            std::set<int> spread_nodes;
            std::set<std::pair<int, int>> left_together; // (lower id, higher id)
            int spread_frames = 0; // frames left in which they are checked
            float spread_limit = 0; // the largest spread a pair may need to be parted; 0: any
            bool opening = false; // layoutOpened, until the next viewIs
            int show_opened_frames = 0; // frames left in which an opened graph is brought into view
            Box view{{0, 0}, {800, 600}};
            Box canvas = view;
            std::vector<Box> minimap; // none, or the one
            Point menu_at;
        };

        // The node editor's grid is at the interface scale: nodes are drawn with the scaled
        // fonts and spacing. The positions a graph keeps, and writes to its file, are those of
        // scale 1 (grid position / gridScale()), so that its layout keeps its shape at every
        // scale, and in a file saved at one scale and opened at another.
        float gridScale();

        // The width of a field in a node, 200 at scale 1. Every node's fields have it at the
        // interface scale, like the text in them, unless they ask for the fixed one.
        float nodeFieldWidth();

        // The same 200 in pixels at every scale: the fields a DSP block's settings draw, the
        // FFT's scale sliders, the alpha slider. At scale 2 they hold half the digits; a value
        // wider than its field says that it is cut (widgets/field_fit.h).
        float fixedNodeFieldWidth();

        // How far from the origin, along each axis and at scale 1, a graph keeps its nodes and
        // its file holds them: the editor could not draw a node much farther out, nor scale
        // its position. Nothing the editor does (a spread, a drag) takes a node beyond it, so
        // every file it saves opens again.
        constexpr float MAX_NODE_POSITION = 1e9f;

        // A node position as a graph's file holds it (`key` names it in messages): a number
        // within a billion of the origin (MAX_NODE_POSITION). A non-number throws the JSON library's type error,
        // a number farther away (or not finite) throws saying so: the editor could not draw a
        // node out there, nor scale its position.
        float checkedPosition(const nlohmann::json &value, const std::string &key);

        // The longest name a graph's file may give a node type, a port or a variable: four
        // times the longest the node catalogues have (31 bytes, a block id; port names and
        // setting keys are shorter), and above the 100 characters the expression library
        // takes a variable's name to be. Nodes, ports and variables show their names whole.
        constexpr size_t MAX_NAME_BYTES = 128;
        // The longest text a node's settings (and a DSP node's variables) may hold in a
        // graph's file: the expression library evaluates none longer (20,000 characters), and
        // a path is at most 4,096 bytes. A field shows the part of it in view.
        constexpr size_t MAX_SETTING_TEXT_BYTES = 20000;

        // What a message quotes of a name or a text too long for a graph's file: enough of its
        // beginning to know it by.
        constexpr size_t QUOTED_TEXT_BYTES = 32;
        // Throws, naming `what` and quoting its beginning, when `text` is longer than `most`.
        void checkTextLength(const std::string &text, size_t most, const std::string &what);
        // A name as a graph's file holds it (`what` says which, in messages): a text of at most
        // MAX_NAME_BYTES bytes. A non-text throws the JSON library's type error; a longer text
        // throws saying so, quoting its beginning.
        std::string checkedName(const nlohmann::json &value, const std::string &what);
        // Throws, naming `what` and quoting its beginning, when `settings` holds a text longer
        // than MAX_SETTING_TEXT_BYTES, at any depth (keys are texts too).
        void checkSettingTexts(const nlohmann::json &settings, const std::string &what);

        // A node of either graph as its editor sees it: its id and title, and what the graph
        // keeps of its place: its position at scale 1 and whether the editor was given it.
        struct GraphNode
        {
            int id;
            const std::string *title;
            bool *placed;
            float *x, *y;
        };

        // How a node looks beyond the theme's node colours.
        struct NodeLook
        {
            bool disabled = false;            // greyed and not editable
            std::optional<unsigned int> body; // its body colour (packed RGBA) instead of the theme's
        };

        class GraphEditor
        {
        public:
            // Node types: type id -> menu title, '/' separating the menu levels.
            using TypeTitles = std::map<std::string, std::string>;

            // A frame of the editor, on the interface thread with the graph's node-editor
            // context current, in this order: begin, each node (beginNode, its contents and
            // ports, endNode), each link, end; then, unless a run is in progress, the edits.

            // The node editor with the look both editors share (pin radius 6, link thickness
            // 4, links detached by dragging their end, minimap at the top left). When the
            // interface scale changed since the last frame, every node of `nodes` is placed
            // again from the position it keeps, the view moves with the layout so that what
            // was in its middle stays there, and nodes apart before stay apart.
            void begin(const std::vector<GraphNode> &nodes);
            // Begins a node: put where the graph keeps it when the editor was not given that
            // place yet, with its title in the title bar. Until endNode, what the node draws
            // is in colours that read on its body (its own text colour on a body the theme's
            // text does not read on).
            void beginNode(const GraphNode &node, const NodeLook &look = {});
            // A port of the node begun: its pin (in `pin_colour` when given) and its name; an
            // output's name stands against the node's right edge when `name_at_right`.
            // `beside_name` draws on the name's line, after it.
            void port(int id, bool is_out, const std::string &name, std::optional<unsigned int> pin_colour = {}, bool name_at_right = false,
                      const std::function<void()> &beside_name = nullptr);
            // Ends the node; the graph keeps where it now is (at scale 1), brought back within
            // MAX_NODE_POSITION when it was moved beyond.
            void endNode(const GraphNode &node);
            void link(int id, int start, int end, std::optional<unsigned int> colour = {});
            // Ends the editor: moves the nodes the placer settles (the view follows a node
            // settled out of sight), spreads the layout where a new scale or an opened file
            // brought nodes onto one another, shows an opened graph's nodes, and brings every
            // node back into view on the Home key while the mouse is over the editor.
            void end();

            // The edits of the frame, after end().
            bool linkCreated(int &start, int &end) const;
            bool linkDestroyed(int &link) const;
            // The selected nodes when Delete, or the letter key, was pressed (key repeat
            // counts) while no widget is active; empty otherwise.
            std::vector<int> selectedOnDelete() const;
            std::vector<int> selectedOnLetter(char letter) const;
            // The node double-clicked with the left button, or -1.
            int nodeDoubleClicked() const;

            // A right click opens the canvas's popup "##popuprightclickflowgraph": "Show All
            // Nodes" (the Home key) and the "Add Node" menu, in which `entry` is called for
            // each type of `titles()` (asked for only while the menu is open), in the side
            // panel's order, with its title split at '/'.
            void addNodePopup(const std::function<TypeTitles()> &titles,
                              const std::function<void(const std::string &type, std::vector<std::string> parts)> &entry);
            // One entry of "Add Node": sub-menus for parts[depth .. n-2], then the item
            // parts[n-1]; true when the item was chosen.
            static bool menuEntry(const std::vector<std::string> &parts, int depth);
            // The side panel's list of `titles` matching `search`, greyed while `running`;
            // `draw_level` draws the root (with typeTree).
            static void typeList(const TypeTitles &titles, const std::string &search, bool running, const std::function<void(NodeTypeCategory &, bool)> &draw_level);
            // One level of that list; `add` is called with the type id of a leaf clicked
            // while not `running`.
            static void typeTree(const NodeTypeCategory &level, bool open_all, bool running, const std::function<void(const std::string &)> &add);

            // A node of `type` made by `make` (which adds it to the graph), placed: from the
            // canvas's menu where it was opened, else in the middle of the view, on a spot no
            // node of `nodes` covers. A factory that throws costs only that node (logged).
            void addPlacedNode(const std::string &type, const std::vector<GraphNode> &nodes, const std::function<GraphNode()> &make, bool from_menu);

            // The graph's nodes were replaced by an opened document: on the frames that first
            // draw them, nodes on one another are spread apart as after a scale change (a
            // document saved at a larger scale holds positions that crowd at a smaller one),
            // and the view is brought onto them.
            void graphOpened();

            // Where the list's and the menu's nodes go; kept up to date with the view.
            NewNodePlacer placer;
            // The grid scale the nodes were placed at (0 before the first frame).
            float placed_scale = 0;

        private:
            int current_node = -1;
            bool current_disabled = false;
            int colours_pushed = 0;
        };

        // What each graph hands its editor, made the same way whatever the graph's node and
        // registry types are: the editor's view of each of `nodes` (held by pointer) through
        // `view`, and the titles of a registry's types (type id -> entry) through `title`
        // (a function or a pointer to the entry's member).
        template <typename Nodes, typename View>
        std::vector<GraphNode> graphNodes(Nodes &nodes, View view)
        {
            std::vector<GraphNode> list;
            list.reserve(nodes.size());
            for (auto &node : nodes)
                list.push_back(std::invoke(view, *node));
            return list;
        }

        template <typename Registry, typename Title>
        GraphEditor::TypeTitles typeTitles(const Registry &registry, Title title)
        {
            GraphEditor::TypeTitles titles;
            for (auto &[type, entry] : registry)
                titles[type] = std::invoke(title, entry);
            return titles;
        }

        // A horizontal line across the body of the node being drawn (as wide as it was last
        // drawn), for node contents: Dear ImGui's separator runs to the edge of the window,
        // which in a node editor is the canvas, across every node beside it.
        void nodeSeparator();
    } // namespace widgets
} // namespace corvane
