#pragma once

// The base of every explorer panel: a node of the explorer's handler tree with its ordered
// sub-handlers, drawn as a tree (selection, context menu with "Delete", drag and drop between
// parents, optional reordering), and the panel's menu, contents, name, id and configuration.

#include <imgui.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane
{
    namespace handlers
    {
        class Handler
        {
        protected:
            std::vector<std::shared_ptr<Handler>> subhandlers;
            // Recursive: drawing re-enters the handler's own operations while holding it.
            std::recursive_mutex subhandlers_mtx;

        public:
            std::string tree_icon = "N";
            float tree_line_offset = -11.0f;
            ImDrawList *tree_draw_list = nullptr;
            ImVec2 tree_line_start = {0, 0};
            ImVec2 tree_line_end = {0, 0};
            std::vector<std::shared_ptr<Handler>> subhandlers_to_remove;
            bool subhandlers_selectable = true;
            bool deletable = true;
            bool accepts_drops = true;
            bool subhandlers_draggable = true;
            bool subhandlers_reorderable = false;

        public:
            virtual ~Handler() = default;

            virtual void drawMenu() = 0;
            virtual void drawContents(ImVec2 size) = 0;
            virtual void drawMenuBar() {}
            virtual void drawContextMenu() {}
            // Draws the sub-handlers as tree rows inside a table the caller opened; true when
            // `selected` is one of them or lies below them, or was just set by a click.
            virtual bool drawTreeMenu(std::shared_ptr<Handler> &selected);
            virtual std::string getName() { return "!!!Invalid!!!"; }
            virtual void addSubHandler(std::shared_ptr<Handler> handler, bool at_front = false);
            // Queues the removal; `now` performs every queued removal at once.
            virtual void delSubHandler(std::shared_ptr<Handler> handler, bool now = false);
            virtual std::vector<std::shared_ptr<Handler>> getAllSubHandlers();
            virtual void setConfig(nlohmann::json config) {}
            virtual nlohmann::json getConfig() { return nullptr; }
            virtual void resetConfig() {}
            virtual std::string getID() = 0;
            // Why `child` cannot become one of this handler's sub-handlers, in the user's
            // words; empty when it can. Asked before a layer made in a menu is added, and
            // before one dropped in the tree is moved here (it then stays where it was).
            virtual std::string cannotTake(Handler &child) { return ""; }

            bool hasSubhandlers();
            // Whether `child` lies anywhere below `parent` (compared by identity).
            bool isParent(const std::shared_ptr<Handler> &parent, const std::shared_ptr<Handler> &child);
            void delSubHandlersNow();

        protected:
            // The owning pointer of `child` when it is one of this handler's sub-handlers.
            std::shared_ptr<Handler> findSubHandler(const Handler *child);
        };

        // The payload of a handler being dragged in the tree ("EXPLORER_HANDLER"). Dear ImGui
        // copies it bytewise and never destroys it, so it holds no reference: the parent's
        // list owns the child, and the drop takes its owning pointer from that list (a child
        // removed during the drag is no longer there, and the drop does nothing).
        struct HandlerDragPayload
        {
            Handler *handler;
            Handler *parent;
        };
    } // namespace handlers
} // namespace corvane
