#pragma once

// The two ways both flowgraph editors offer their registered node types: the right-click
// "Add Node" menu and the searchable tree of the side panel. A type's menu title is split at
// '/': every part but the last is a menu level (a category), the last is the item.

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace corvane
{
    namespace widgets
    {
        // One entry in the popup: sub-menus for parts[depth .. n-2], then the item parts[n-1].
        // Entries sharing leading parts land in the same sub-menus, because a menu drawn again
        // under the same label adds to it. True when the item was chosen this frame.
        bool nodeTypeMenuEntry(const std::vector<std::string> &parts, int depth);

        // One level of the side panel's tree: categories by name, then types by type id.
        struct NodeTypeCategory
        {
            std::map<std::string, NodeTypeCategory> categories;
            std::map<std::string, std::string> types; // type id -> item label
        };

        // The tree of the types whose title contains `search` (ASCII case ignored; everything
        // when it is empty). Types with an empty title are left out.
        NodeTypeCategory buildNodeTypeTree(const std::map<std::string, std::string> &titles_by_type, const std::string &search);

        // Draws a level; categories are forced open when `open_all`. `clicked` is called with
        // the type id of a leaf clicked with the left button.
        void drawNodeTypeTree(const NodeTypeCategory &level, bool open_all, const std::function<void(const std::string &)> &clicked);

        // The side panel's list: the tree of `titles_by_type` matching `search` (every
        // category open while searching), greyed when `running`; `draw_level` draws the root.
        void drawNodeTypeList(const std::map<std::string, std::string> &titles_by_type, const std::string &search, bool running,
                              const std::function<void(NodeTypeCategory &, bool)> &draw_level);

        // The type ids of `titles_by_type` in the order the side panel's list shows them
        // (each level's categories by name, then its types): the "Add Node" menu draws its
        // entries in this order, so that both show the same order.
        std::vector<std::string> nodeTypesInListOrder(const std::map<std::string, std::string> &titles_by_type);

        // Where new nodes go. The side panel's list has no mouse position to go to: its nodes
        // go in the middle of what the editor showed last, clear of the minimap, on a spot
        // no node covers. The canvas's "Add Node" menu puts its node where the menu was
        // opened when the node fits there, else on the nearest free spot around that point.
        // A new node's size is known only once it is drawn: it is given the room of the
        // largest node drawn so far, and moved on its first frame when it turns out larger
        // than that room. Each flowgraph keeps one; its render() reports every node drawn,
        // endGraphEditor the view and drawAddNodePopup where the menu was opened.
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
            // stay apart. Their contents do not all grow and shrink with the scale (some fields
            // keep their width), so positions scaled with the scale can bring them onto one
            // another at a smaller scale.
            void scaleChanged();
            // After viewIs, for a few frames after scaleChanged: the factor (1 when none is
            // needed) by which the layout is to be spread from `origin`, its top-left corner,
            // so that the nodes apart at the old scale are apart again, with the layout's shape.
            float spreadNeeded(Point &origin);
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
            std::vector<std::pair<int, int>> kept_apart; // node pairs apart before the scale changed
            int spread_frames = 0; // frames left in which they are checked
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

        // A node position as a graph's file holds it (`key` names it in messages): a number
        // within a billion of the origin. A non-number throws the JSON library's type error,
        // a number farther away (or not finite) throws saying so: the editor could not draw a
        // node out there, nor scale its position.
        float checkedPosition(const nlohmann::json &value, const std::string &key);

        // The node editor with the look both flowgraph editors share (pin radius 6, link
        // thickness 4, links detached by dragging their end, minimap at the top left).
        // `placed_scale` is the graph's: the grid scale its nodes were placed at (0 before its
        // first frame). When the scale changed since, it is updated, the view is moved with the
        // layout so that what was in its middle stays there, `placer` is told, and true is
        // returned: the caller places every node again from the position it keeps.
        bool beginGraphEditor(float &placed_scale, NewNodePlacer &placer);
        // Ends it, tells `placer` where the view is and moves the nodes it settles (the view
        // follows a node settled out of sight), spreads the layout where the new scale brought
        // nodes onto one another, and brings every node back into view on the Home key while
        // the mouse is over the editor.
        void endGraphEditor(NewNodePlacer &placer);

        // After endGraphEditor: a right click opens the canvas's popup, with "Show All Nodes"
        // (the Home key) and the "Add Node" menu, whose entries `entries` draws (with
        // nodeTypeMenuEntry, in nodeTypesInListOrder); `placer` learns where it was opened.
        void drawAddNodePopup(NewNodePlacer &placer, const std::function<void()> &entries);
    } // namespace widgets
} // namespace corvane
