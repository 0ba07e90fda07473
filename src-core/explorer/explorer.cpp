/*
 * Builds the explorer's tree of handlers, keeps its selection and draws both each frame. Events
 * reach it through the handlers registered in the constructor and end in addHandler,
 * selectHandler, a walk of the tree or a queued file opening. addHandler picks the roots a handler
 * goes under; draw then shows the tree through drawPanel on the left and the selected handler on
 * the right. Category roots and the selection are shared between threads under tree_mtx, which is
 * released before a handler draws, so the drawing code works on copies of the pointers.
 */
#include "explorer/explorer.h"

#include "core/event_bus.h"
#include "core/i18n.h"
#include "core/resources.h"
#include "widgets/file_select.h"
#include "widgets/imgui_compat.h"
#include "widgets/imgui_utils.h"
#include "widgets/style.h"

#include <imgui_internal.h>

#include <algorithm>
#include <ctime>

namespace corvane
{
    namespace explorer
    {
        ExplorerApplication::ExplorerApplication()
        {
            // The wiring belongs to the process, so a second explorer does not repeat it. It comes
            // before the event registrations below, so a file that arrives by event finds the
            // loaders already wired.
            static std::once_flag wired;
            std::call_once(wired, wireExplorerHandlers);

            // The translated labels are the map's keys, so the sections are drawn in the sort
            // order of the translated text, not in the order written here.
            handler_categories[tr("Recorders")] = {"recorder", "newrec_test_handler"};
            handler_categories[tr("Products")] = {"dataset_handler", "image_product_handler", "punctiform_product_handler"};

            // Both roots must exist before the first event is registered: addHandler and
            // forEachInTree use them without a check for null and without tree_mtx.
            master_handler = std::make_shared<handlers::DummyHandler>("MasterHandlerExplorer");
            processing_handler = std::make_shared<handlers::DummyHandler>("ProcessingHandlerExplorer");

            // The callbacks capture this, so each ID is kept for the destructor to undo. Every
            // dropped file becomes a task of its own, so one that fails to open does not hold back
            // the others.
            event_handler_ids.push_back(eventBus->register_handler<imgui_utils::FileDropEvent>([this](const imgui_utils::FileDropEvent &evt) {
                for (const std::string &path : evt.files)
                    tryOpenFileInExplorer(path);
            }));
            event_handler_ids.push_back(eventBus->register_handler<ExplorerAddHandlerEvent>(
                [this](const ExplorerAddHandlerEvent &evt) { addHandler(evt.handler, evt.open, evt.is_processing); }));
            event_handler_ids.push_back(
                eventBus->register_handler<ExplorerSelectHandlerEvent>([this](const ExplorerSelectHandlerEvent &evt) { selectHandler(evt.handler); }));
            event_handler_ids.push_back(eventBus->register_handler<GetAllOfTypeEvent>([this](GetAllOfTypeEvent evt) {
                // The walk reports a handler only as the child of some parent, so the roots
                // themselves are not collected.
                forEachInTree([&](const std::shared_ptr<handlers::Handler> &, const std::shared_ptr<handlers::Handler> &child) {
                    if (child->getID() == evt.type)
                        evt.handlers.push_back(child);
                });
            }));
            event_handler_ids.push_back(eventBus->register_handler<GetParentOfHandlerEvent>([this](GetParentOfHandlerEvent evt) {
                // Cleared first, so a root, or a handler outside the tree, ends with no parent.
                // The walk does not stop at a match: of two parents holding the same handler, the
                // one visited last is kept.
                evt.parent = nullptr;
                forEachInTree([&](const std::shared_ptr<handlers::Handler> &parent, const std::shared_ptr<handlers::Handler> &child) {
                    if (child.get() == evt.handler.get())
                        evt.parent = parent;
                });
            }));
            event_handler_ids.push_back(
                eventBus->register_handler<ExplorerLoadFileEvent>([this](const ExplorerLoadFileEvent &evt) { tryOpenFileInExplorer(evt.path); }));

            if (resources::resourceExists("tod.txt"))
                tip_of_the_day = pickTipOfTheDay(resources::getResourcePath("tod.txt"), (long long)std::time(nullptr));
            // The member's default text is not enough here: a tip file without a usable line has
            // just overwritten it with an empty string.
            if (tip_of_the_day.empty())
                tip_of_the_day = "The tip of the day is that this tip failed to load... Sorry about that.";
        }

        // Unregistering comes first, while all members still exist, so no later event calls into a
        // half-destroyed explorer. Only then are the members destroyed, beginning with those
        // declared last; the task queue goes before the tree its tasks work on.
        ExplorerApplication::~ExplorerApplication()
        {
            for (size_t id : event_handler_ids)
                eventBus->unregister_handler(id);
        }

        // Returns a shared_ptr by value, so the caller can draw the handler after the lock is
        // gone, even if another thread selects something else or the tree drops it meanwhile.
        std::shared_ptr<handlers::Handler> ExplorerApplication::getSelectedHandler()
        {
            std::lock_guard<std::mutex> lock(tree_mtx);
            return curr_handler;
        }

        void ExplorerApplication::selectHandler(std::shared_ptr<handlers::Handler> handler)
        {
            std::lock_guard<std::mutex> lock(tree_mtx);
            curr_handler = handler;
        }

        // A snapshot: the caller can walk the roots without tree_mtx while addHandler creates
        // another category. A root made after the copy shows up at the next call.
        std::vector<std::pair<std::string, std::shared_ptr<handlers::Handler>>> ExplorerApplication::categoryRoots()
        {
            std::lock_guard<std::mutex> lock(tree_mtx);
            return {category_handlers.begin(), category_handlers.end()};
        }

        void ExplorerApplication::addHandler(std::shared_ptr<handlers::Handler> handler, bool open, bool is_processing)
        {
            if (is_processing)
                processing_handler->addSubHandler(handler, false);
            else
            {
                // The categories this ID belongs to; their roots are made on first use.
                std::vector<std::shared_ptr<handlers::Handler>> roots;
                {
                    // The lock covers the lookup and creation of roots only; the handler is
                    // attached after it is released, which is why the roots are gathered in a list
                    // first.
                    std::lock_guard<std::mutex> lock(tree_mtx);
                    for (auto &[label, ids] : handler_categories)
                        for (const std::string &id : ids)
                        {
                            if (handler->getID() != id)
                                continue;
                            // operator[] leaves an empty pointer under a new label. It is filled
                            // before the lock is released, so categoryRoots does not hand out a
                            // null root.
                            std::shared_ptr<handlers::Handler> &root = category_handlers[label];
                            if (!root)
                                root = std::make_shared<handlers::DummyHandler>(label + "HandlerExplorer");
                            roots.push_back(root);
                        }
                }
                for (auto &root : roots)
                    root->addSubHandler(handler, false);
                // Only an ID listed in no category lands here. With the lists set in the
                // constructor, "recorder" goes under "Recorders", while "dummy" matches nothing
                // and goes under the master root.
                if (roots.empty())
                    master_handler->addSubHandler(handler, false);
            }
            // Selecting comes after attaching: a frame drawn in between would find the new
            // selection in no tree, and drawPanel would clear it.
            if (open)
                selectHandler(handler);
        }

        // A handler attached under two parents is visited once for each. The recursion has no
        // guard against cycles, so a handler must not end up below itself. The visitor runs
        // without tree_mtx held, so it may call methods that take it.
        void ExplorerApplication::forEachInTree(
            const std::function<void(const std::shared_ptr<handlers::Handler> &, const std::shared_ptr<handlers::Handler> &)> &visit)
        {
            std::function<void(const std::shared_ptr<handlers::Handler> &)> walk = [&](const std::shared_ptr<handlers::Handler> &node) {
                for (const std::shared_ptr<handlers::Handler> &child : node->getAllSubHandlers())
                {
                    visit(node, child);
                    walk(child);
                }
            };
            walk(processing_handler);
            for (auto &[label, root] : categoryRoots())
                walk(root);
            walk(master_handler);
        }

        void ExplorerApplication::draw()
        {
            // Offline runs that have ended leave the processing branch. Nothing walks the
            // branch at this point of the frame, so they go at once: queued removals would
            // pile up while the tree is hidden.
            for (auto &child : processing_handler->getAllSubHandlers())
                if (child->getName() == "PROCESSING_DONE")
                    processing_handler->delSubHandler(child, true);

            drawMenuBar();

            const ImVec2 avail = ImGui::GetContentRegionAvail();
            const float width = avail.x, height = avail.y;
            if (width < 0 || height < 0)
                return;

            // Without the panel the trees are not drawn, so the selection is not checked against
            // them and stays as it is.
            if (!show_panel)
            {
                ImGui::BeginGroup();
                if (std::shared_ptr<handlers::Handler> selected = getSelectedHandler())
                    selected->drawContents(ImVec2(width, height));
                else
                    drawContents();
                ImGui::EndGroup();
                return;
            }

            // The scale is compared here rather than on the hidden-panel path, so a change made
            // while the panel was hidden takes effect on the first frame that shows it again.
            const bool rescaled = panel_scale != ui_scale && panel_scale > 0 && ui_scale > 0;
            if (rescaled)
            {
                // The share grows with the scale: 0.23 at scale 1 becomes 0.46 at scale 2. At
                // scale 4 it would be 0.92 and is held at 0.8, which leaves the view some room.
                panel_ratio = std::clamp(panel_ratio * ui_scale / panel_scale, 0.05f, 0.8f);
                panel_scale = ui_scale;
            }
            if (!ImGui::BeginTable("##explorer_table", 2, ImGuiTableFlags_Resizable | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingStretchProp,
                                   ImVec2(0, 0)))
                return;
            ImGui::TableSetupColumn("##panel_v", ImGuiTableColumnFlags_None, width * panel_ratio);
            ImGui::TableSetupColumn("##view", ImGuiTableColumnFlags_None, width * (1.0f - panel_ratio));
            // The weights given above count only when the table is made; later the table keeps
            // its own, so a new scale sets them. Not through TableSetColumnWidth: Dear ImGui
            // has already scaled both columns with the font, and that call shares a change
            // with the neighbour in the proportion they have, so the panel kept its share.
            ImGuiTable *table = ImGui::GetCurrentTable();
            // These writes must come before TableNextColumn, where Dear ImGui fixes the layout for
            // the frame. A table still initializing takes the weights from TableSetupColumn.
            if (rescaled && !table->IsInitializing)
            {
                table->Columns[0].StretchWeight = panel_ratio;
                table->Columns[1].StretchWeight = 1.0f - panel_ratio;
            }
            ImGui::TableNextColumn();
            const float panel_width = ImGui::GetColumnWidth();
            // A width that changed without a new scale: the user dragged the divider.
            if (!rescaled && last_panel_width != panel_width && last_panel_width != -1.0f && width > 0)
                panel_ratio = panel_width / width;
            // Stored on rescaled frames too; otherwise the next frame would take the jump in width
            // for a drag. The initial -1 keeps the first frame from counting as one.
            last_panel_width = panel_width;

            // EndChild is due whatever BeginChild returns, unlike EndTable, which may only follow
            // a BeginTable that returned true.
            ImGui::BeginChild("ExplorerChildPanel", ImVec2(panel_width, height));
            drawPanel();
            ImGui::EndChild();

            ImGui::TableNextColumn();
            ImGui::BeginGroup();
            if (std::shared_ptr<handlers::Handler> selected = getSelectedHandler())
                selected->drawContents(ImVec2(width - panel_width - 9 * ui_scale, height));
            else
                drawContents();
            ImGui::EndGroup();
            ImGui::EndTable();
        }

        void ExplorerApplication::drawPanel()
        {
            // The trees select into a copy; it is stored back unless another thread chose a
            // handler meanwhile (that choice wins and is checked on the next frame).
            const std::shared_ptr<handlers::Handler> before = getSelectedHandler();
            std::shared_ptr<handlers::Handler> selected = before;
            auto store = [&]() {
                std::lock_guard<std::mutex> lock(tree_mtx);
                if (curr_handler == before)
                    curr_handler = selected;
            };

            ImGui::SetNextItemWidth(ImGui::GetWindowWidth() / 2);
            if (!ImGui::CollapsingHeader(tr("Root"), ImGuiTreeNodeFlags_DefaultOpen))
            {
                // Folding the tree away also deselects, so the welcome page takes the right side
                // from the same frame on.
                selected = nullptr;
                store();
                return;
            }
            if (!ImGui::BeginTable("##masterhandlertable", 1, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders, ImVec2(0, 0)))
            {
                selected = nullptr;
                store();
                return;
            }
            ImGui::TableSetupColumn("##masterhandlertable_col");
            ImGui::TableNextColumn();

            bool found = false, drawn = false;
            auto section = [&](const char *label) {
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                imgui_compat::SeparatorText(label);
            };

            if (processing_handler->hasSubhandlers())
            {
                section(tr("Processing"));
                // The |= does not short-circuit, so each tree is drawn even after the selection
                // was found in an earlier one.
                found |= processing_handler->drawTreeMenu(selected);
                drawn = true;
            }
            const auto roots = categoryRoots();
            for (auto &[label, root] : roots)
            {
                if (!root->hasSubhandlers())
                    continue;
                section(label.c_str());
                found |= root->drawTreeMenu(selected);
                drawn = true;
            }
            // With no section above it, the master tree needs no heading to set it apart.
            if (drawn)
                section(tr("Others"));
            found |= master_handler->drawTreeMenu(selected);
            // No tree reported the selection, for instance because its handler was removed, so it
            // is let go here.
            if (!found)
                selected = nullptr;

            if (!master_handler->hasSubhandlers() && roots.empty())
            {
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                ImGui::TextDisabled("%s", tr("Handlers will appear here..."));
            }
            ImGui::EndTable();

            // Stored before the menu is drawn, so a click made in this frame already shows the
            // menu of the newly chosen handler.
            store();
            // Read again instead of using the local copy, because store may have left another
            // thread's choice in place. The table is closed by now, so the menu appears below the
            // tree.
            if (std::shared_ptr<handlers::Handler> current = getSelectedHandler())
                current->drawMenu();
        }
    } // namespace explorer
} // namespace corvane

namespace corvane
{
    namespace explorer
    {
        // Counts places in the tree, not distinct handlers: one that sits under two categories
        // counts twice. The roots are not counted, so an empty tree gives 0.
        size_t ExplorerApplication::countHandlers()
        {
            size_t count = 0;
            forEachInTree([&](const std::shared_ptr<handlers::Handler> &, const std::shared_ptr<handlers::Handler> &) { count++; });
            return count;
        }
    } // namespace explorer
} // namespace corvane
