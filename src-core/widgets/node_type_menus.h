#pragma once

// The two ways both flowgraph editors offer their registered node types: the right-click
// "Add Node" menu and the searchable tree of the side panel. A type's menu title is split at
// '/': every part but the last is a menu level (a category), the last is the item.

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
    } // namespace widgets
} // namespace corvane
