/*
 * Keeps each handler's ordered list of children and draws it as a tree that the user edits with
 * the mouse. The list is guarded by a recursive mutex, which drawTreeMenu holds for its whole pass
 * while it descends into the children. "Delete" and a drop only queue a removal in
 * subhandlers_to_remove; delSubHandlersNow carries it out once the loop is over. A dropped child
 * therefore joins its new parent at once and leaves the old one afterwards.
 */
#include "handlers/handler.h"

#include "core/i18n.h"
#include "core/logger.h"
#include "core/net/http.h"
#include "utils/strings.h"
#include "widgets/style.h"

#include <cstring>

namespace corvane
{
    namespace handlers
    {
        void Handler::addSubHandler(std::shared_ptr<Handler> handler, bool at_front)
        {
            std::lock_guard<std::recursive_mutex> lock(subhandlers_mtx);
            if (at_front)
                subhandlers.insert(subhandlers.begin(), handler);
            else
                subhandlers.push_back(handler);
        }

        void Handler::delSubHandler(std::shared_ptr<Handler> handler, bool now)
        {
            std::lock_guard<std::recursive_mutex> lock(subhandlers_mtx);
            subhandlers_to_remove.push_back(handler);
            if (now)
                delSubHandlersNow();
        }

        // Returns a copy, so the caller can walk it without the lock while handlers are added or
        // removed; the handlers themselves are shared.
        std::vector<std::shared_ptr<Handler>> Handler::getAllSubHandlers()
        {
            std::lock_guard<std::recursive_mutex> lock(subhandlers_mtx);
            return subhandlers;
        }

        bool Handler::hasSubhandlers()
        {
            std::lock_guard<std::recursive_mutex> lock(subhandlers_mtx);
            return !subhandlers.empty();
        }

        // Searches depth first, holding each level's lock on the way down. The starting node
        // itself does not count, so isParent(A, A) is false in a proper tree. The search ends only
        // if the tree has no loop, which the drop code below checks for.
        bool Handler::isParent(const std::shared_ptr<Handler> &parent, const std::shared_ptr<Handler> &child)
        {
            std::lock_guard<std::recursive_mutex> lock(parent->subhandlers_mtx);
            for (auto &h : parent->subhandlers)
                if (h == child || isParent(h, child))
                    return true;
            return false;
        }

        // Looks the handler up by address alone and returns shared ownership from the list, or
        // null when it is not a direct child.
        std::shared_ptr<Handler> Handler::findSubHandler(const Handler *child)
        {
            std::lock_guard<std::recursive_mutex> lock(subhandlers_mtx);
            for (auto &h : subhandlers)
                if (h.get() == child)
                    return h;
            return nullptr;
        }

        void Handler::delSubHandlersNow()
        {
            std::lock_guard<std::recursive_mutex> lock(subhandlers_mtx);
            for (auto &gone : subhandlers_to_remove)
                for (auto it = subhandlers.begin(); it != subhandlers.end(); ++it)
                    if (*it == gone)
                    {
                        subhandlers.erase(it);
                        // The erase has invalidated the iterator, so the inner loop must end here.
                        // One queued request thus removes one occurrence, the first.
                        break;
                    }
            // The queue has held a reference to each removed handler until now, so one that nobody
            // else owns is destroyed here and not in the erase.
            subhandlers_to_remove.clear();
        }

        bool Handler::drawTreeMenu(std::shared_ptr<Handler> &selected)
        {
            std::lock_guard<std::recursive_mutex> lock(subhandlers_mtx);
            const float scale = ui_scale;
            const ImU32 colour = ImGui::GetColorU32(style::theme.treeview_icon.Value);
            tree_draw_list = ImGui::GetWindowDrawList();
            tree_line_start = ImGui::GetCursorScreenPos();
            tree_line_start.x += tree_line_offset * scale;
            tree_line_end = tree_line_start;
            bool result = false;

            for (size_t i = 0; i < subhandlers.size(); i++)
            {
                // A copy of the pointer, so the row keeps its handler even when a reorder click
                // below swaps the list slots.
                std::shared_ptr<Handler> entry = subhandlers[i];
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                const bool is_selected = entry == selected;
                // ImGui takes the row's identity from the whole label but shows only what precedes
                // "##", so with the address appended two children of equal name stay separate
                // rows.
                std::string label = shownText(entry->getName(), SHOWN_TEXT_BYTES, 1) + "##" + std::to_string((uintptr_t)entry.get());
                ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_Leaf | (is_selected ? ImGuiTreeNodeFlags_Selected : 0);
                bool open = ImGui::TreeNodeEx(label.c_str(), flags);
                result |= is_selected;

                const float s = 8 * scale;
                ImVec2 p = ImGui::GetCursorScreenPos();
                // The cursor already stands below the row, so the offsets go back up: at scale 1
                // with p.y at 120, the icon is placed at y 100 and the tick, 8 pixels long, at y
                // 108.
                float text_y = p.y - 20 * scale, tick_y = text_y + s;
                tree_draw_list->AddLine({tree_line_start.x, tick_y}, {tree_line_start.x + s, tick_y}, colour, 1.0f);
                tree_draw_list->AddText({tree_line_start.x + 2 * s, text_y}, colour, entry->tree_icon.c_str());
                tree_line_end.y = tick_y;

                if (entry->deletable && ImGui::BeginPopupContextItem())
                {
                    entry->drawContextMenu();
                    if (ImGui::MenuItem(tr("Delete")))
                        subhandlers_to_remove.push_back(entry);
                    ImGui::EndPopup();
                }

                if (open)
                {
                    if (subhandlers_selectable && ImGui::IsItemClicked(ImGuiMouseButton_Left))
                    {
                        selected = entry;
                        result = true;
                    }
                    if (ImGui::IsItemHovered())
                        ImGui::SetTooltip("%s", entry->getName().c_str());
                    if (subhandlers_draggable && entry->deletable && ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID))
                    {
                        HandlerDragPayload payload{entry.get(), this};
                        ImGui::SetDragDropPayload("EXPLORER_HANDLER", &payload, sizeof(payload));
                        ImGui::Text("%s", entry->getName().c_str());
                        ImGui::EndDragDropSource();
                    }
                    if (entry->accepts_drops && ImGui::BeginDragDropTarget())
                    {
                        if (const ImGuiPayload *dropped = ImGui::AcceptDragDropPayload("EXPLORER_HANDLER"))
                        {
                            HandlerDragPayload raw;
                            std::memcpy((void *)&raw, dropped->Data, sizeof(raw));
                            Handler *from = raw.parent;
                            std::shared_ptr<Handler> moved = from->findSubHandler(raw.handler);
                            if (moved)
                            {
                                logger->log(slog::LOG_INFO, "Handler " + printable_for_log(entry->getName()) + " got drag of " + printable_for_log(moved->getName()));
                                // isParent is asked first because a handler moved under its own
                                // descendant would close a loop, and isParent and the drawing
                                // would then recurse without end. With B under A, dropping A on B
                                // makes isParent(A, B) true and the move is refused.
                                const std::string refusal = isParent(moved, entry) ? "" : entry->cannotTake(*moved);
                                if (isParent(moved, entry))
                                    logger->error("%s", tr("Can't drag parent onto child handler!"));
                                else if (!refusal.empty())
                                    logger->error("%s", refusal.c_str());
                                else
                                {
                                    entry->addSubHandler(moved, false);
                                    // Only queued, since the old parent may be this handler, whose
                                    // loop is still running. Dropping A on its own parent moves it
                                    // to the end: [A, B, C] becomes [A, B, C, A], and erasing the
                                    // first match leaves [B, C, A].
                                    from->delSubHandler(moved, false);
                                }
                            }
                        }
                        ImGui::EndDragDropTarget();
                    }
                    if (subhandlers_reorderable)
                    {
                        const float w = ImGui::GetWindowWidth();
                        if (i > 0)
                        {
                            ImGui::SameLine(w - 35 * scale);
                            ImGui::TextUnformatted("\xee\xab\xb4"); // U+EAF4
                            if (ImGui::IsItemClicked(ImGuiMouseButton_Left))
                                std::swap(subhandlers[i - 1], subhandlers[i]);
                        }
                        if (i + 1 < subhandlers.size())
                        {
                            ImGui::SameLine(w - 55 * scale);
                            ImGui::TextUnformatted("\xee\xab\xb3"); // U+EAF3
                            if (ImGui::IsItemClicked(ImGuiMouseButton_Left))
                                std::swap(subhandlers[i], subhandlers[i + 1]);
                        }
                    }
                    result |= subhandlers[i]->drawTreeMenu(selected);
                    ImGui::TreePop();
                }
            }

            tree_draw_list->AddLine(tree_line_start, tree_line_end, colour, 1.0f);
            // Must follow the loop: an erase inside it would shift the later indices and skip a
            // row.
            delSubHandlersNow();
            return result;
        }
    } // namespace handlers
} // namespace corvane
