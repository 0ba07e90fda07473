#include "widgets/node_type_menus.h"

#include "core/exception.h"
#include "libs/imnodes/imnodes.h"
#include "utils/strings.h"
#include "widgets/style.h"

#include <imgui.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <cmath>

namespace corvane
{
    namespace widgets
    {
        bool nodeTypeMenuEntry(const std::vector<std::string> &parts, int depth)
        {
            if (depth < 0 || depth >= (int)parts.size())
                return false;
            if (depth + 1 == (int)parts.size())
                return ImGui::MenuItem(parts[depth].c_str());
            bool chosen = false;
            if (ImGui::BeginMenu(parts[depth].c_str()))
            {
                chosen = nodeTypeMenuEntry(parts, depth + 1);
                ImGui::EndMenu();
            }
            return chosen;
        }

        NodeTypeCategory buildNodeTypeTree(const std::map<std::string, std::string> &titles_by_type, const std::string &search)
        {
            NodeTypeCategory root;
            for (auto &[type, title] : titles_by_type)
            {
                if (!search.empty() && !isStringPresent(title, search))
                    continue;
                std::vector<std::string> parts = splitString(title, '/');
                if (parts.empty())
                    continue;
                NodeTypeCategory *level = &root;
                for (size_t i = 0; i + 1 < parts.size(); i++)
                    level = &level->categories[parts[i]];
                level->types[type] = parts.back();
            }
            return root;
        }

        void drawNodeTypeTree(const NodeTypeCategory &level, bool open_all, const std::function<void(const std::string &)> &clicked)
        {
            for (auto &[name, sub] : level.categories)
            {
                if (open_all)
                    ImGui::SetNextItemOpen(true);
                if (ImGui::TreeNode(name.c_str()))
                {
                    drawNodeTypeTree(sub, open_all, clicked);
                    ImGui::TreePop();
                }
            }
            for (auto &[type, label] : level.types)
            {
                ImGui::PushID(type.c_str());
                ImGui::TreeNodeEx(label.c_str(), ImGuiTreeNodeFlags_Leaf | ImGuiTreeNodeFlags_NoTreePushOnOpen);
                if (ImGui::IsItemClicked(ImGuiMouseButton_Left))
                    clicked(type);
                ImGui::PopID();
            }
        }

        void drawNodeTypeList(const std::map<std::string, std::string> &titles_by_type, const std::string &search, bool running,
                              const std::function<void(NodeTypeCategory &, bool)> &draw_level)
        {
            if (running)
                style::beginDisabled();
            NodeTypeCategory root = buildNodeTypeTree(titles_by_type, search);
            draw_level(root, !search.empty());
            if (running)
                style::endDisabled();
        }

        std::vector<std::string> nodeTypesInListOrder(const std::map<std::string, std::string> &titles_by_type)
        {
            std::vector<std::string> order;
            std::function<void(const NodeTypeCategory &)> walk = [&](const NodeTypeCategory &level) {
                for (auto &[name, sub] : level.categories)
                    walk(sub);
                for (auto &[type, label] : level.types)
                    order.push_back(type);
            };
            walk(buildNodeTypeTree(titles_by_type, ""));
            return order;
        }

        float gridScale() { return ui_scale > 0 ? ui_scale : 1.0f; }

        float checkedPosition(const nlohmann::json &value, const std::string &key)
        {
            const double at = value.get<double>();
            if (!(std::fabs(at) <= 1e9))
                throw TESSARY_ERROR(key + " is not a number within a billion of the origin");
            return (float)at;
        }

        bool beginGraphEditor(float &placed_scale, NewNodePlacer &placer)
        {
            const float scale = gridScale();
            const bool rescaled = placed_scale > 0 && placed_scale != scale;
            if (rescaled)
            {
                placer.scaleChanged();
                // The nodes move away from the grid's origin with the scale: the view follows,
                // so that what was in its middle stays there.
                ImVec2 min, max;
                ImNodes::EditorContextGetView(&min, &max);
                const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2), panning = ImNodes::EditorContextGetPanning();
                const float k = scale / placed_scale;
                ImNodes::EditorContextResetPanning(ImVec2(panning.x - (k - 1) * centre.x, panning.y - (k - 1) * centre.y));
            }
            placed_scale = scale;
            ImNodes::PushStyleVar(ImNodesStyleVar_PinCircleRadius, 6.0f);
            ImNodes::PushStyleVar(ImNodesStyleVar_LinkThickness, 4.0f);
            ImNodes::PushAttributeFlag(ImNodesAttributeFlags_EnableLinkDetachWithDragClick);
            ImNodes::BeginNodeEditor();
            ImNodes::MiniMap(0.2f, ImNodesMiniMapLocation_TopLeft);
            return rescaled;
        }

        void endGraphEditor(NewNodePlacer &placer)
        {
            ImNodes::EndNodeEditor();
            ImNodes::PopAttributeFlag();
            ImNodes::PopStyleVar(2);
            ImVec2 min, max, canvas_min, canvas_max, map_min, map_max;
            ImNodes::EditorContextGetView(&min, &max);
            ImNodes::EditorContextGetCanvas(&canvas_min, &canvas_max);
            if (ImNodes::GetMiniMapRect(&map_min, &map_max))
            {
                map_min = ImNodes::ScreenSpaceToGridSpace(map_min);
                map_max = ImNodes::ScreenSpaceToGridSpace(map_max);
                placer.viewIs({{min.x, min.y}, {max.x, max.y}}, {{canvas_min.x, canvas_min.y}, {canvas_max.x, canvas_max.y}},
                              {{map_min.x, map_min.y}, {map_max.x, map_max.y}});
            }
            else
                placer.viewIs({{min.x, min.y}, {max.x, max.y}});
            NewNodePlacer::Point origin;
            if (const float spread = placer.spreadNeeded(origin); spread > 1)
                for (auto &[id, box] : placer.drawnNodes())
                    ImNodes::SetNodeGridSpacePos(id, ImVec2(origin.x + (box.min.x - origin.x) * spread, origin.y + (box.min.y - origin.y) * spread));
            for (auto &[id, at] : placer.settle())
            {
                ImNodes::SetNodeGridSpacePos(id, ImVec2(at.x, at.y));
                // A node that found room only out of sight is brought into the middle of the
                // view (its top-left corner, when larger than the view): the user sees what
                // the click added.
                const ImVec2 size = ImNodes::GetNodeDimensions(id);
                if (!placer.inSight(id, {at, {at.x + size.x, at.y + size.y}}))
                {
                    const float margin = 10;
                    auto into = [margin](float lo, float hi, float extent, float now) {
                        return (extent + 2 * margin <= hi - lo ? (lo + hi - extent) / 2 : lo + margin) - now;
                    };
                    const ImVec2 shift(into(min.x, max.x, size.x, at.x), into(min.y, max.y, size.y, at.y));
                    const ImVec2 panning = ImNodes::EditorContextGetPanning();
                    ImNodes::EditorContextResetPanning(ImVec2(panning.x + shift.x, panning.y + shift.y));
                }
            }
            if (ImNodes::IsEditorHovered() && !ImGui::IsAnyItemActive() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Home), false))
                ImNodes::EditorContextShowAllNodes();
        }

        namespace
        {
            using Point = NewNodePlacer::Point;
            using Box = NewNodePlacer::Box;

            // Nodes are kept this far apart, in grid units.
            constexpr float GAP = 10;

            Box boxAt(Point at, Point size) { return {at, {at.x + size.x, at.y + size.y}}; }

            bool isFree(const Box &b, const std::vector<Box> &taken)
            {
                for (const Box &t : taken)
                    if (b.min.x < t.max.x + GAP && b.max.x + GAP > t.min.x && b.min.y < t.max.y + GAP && b.max.y + GAP > t.min.y)
                        return false;
                return true;
            }

            bool isInside(const Box &b, const Box &view) { return b.min.x >= view.min.x && b.min.y >= view.min.y && b.max.x <= view.max.x && b.max.y <= view.max.y; }
        } // namespace

        void NewNodePlacer::nodeDrawn(int id, Point at, Point size) { drawing.push_back({id, boxAt(at, size)}); }

        void NewNodePlacer::scaleChanged()
        {
            // Nodes the user left on one another stay so: only pairs apart now are kept apart.
            kept_apart.clear();
            for (size_t i = 0; i < drawn.size(); i++)
                for (size_t j = i + 1; j < drawn.size(); j++)
                {
                    const Box &a = drawn[i].second, &b = drawn[j].second;
                    if (a.min.x >= b.max.x || b.min.x >= a.max.x || a.min.y >= b.max.y || b.min.y >= a.max.y)
                        kept_apart.push_back({drawn[i].first, drawn[j].first});
                }
            // The frame of the new scale and the next, in which the nodes take their new
            // sizes; whatever the user does later is left as it is.
            spread_frames = 2;
        }

        float NewNodePlacer::spreadNeeded(Point &origin)
        {
            if (spread_frames <= 0)
                return 1;
            spread_frames--;
            std::map<int, Box> at;
            origin = {0, 0};
            bool first = true;
            for (auto &[id, b] : drawn)
            {
                at[id] = b;
                origin = first ? b.min : Point{std::min(origin.x, b.min.x), std::min(origin.y, b.min.y)};
                first = false;
            }
            // Spreading from the top-left corner moves every pair apart in proportion: the
            // smallest factor that clears, along x or along y, each pair that must be apart.
            float spread = 1;
            for (auto &[a, b] : kept_apart)
            {
                auto ia = at.find(a), ib = at.find(b);
                if (ia == at.end() || ib == at.end() || isFree(ia->second, {ib->second}))
                    continue;
                const Box &p = ia->second, &q = ib->second;
                const Box &left = p.min.x <= q.min.x ? p : q, &right = p.min.x <= q.min.x ? q : p;
                const Box &top = p.min.y <= q.min.y ? p : q, &bottom = p.min.y <= q.min.y ? q : p;
                const float dx = right.min.x - left.min.x, dy = bottom.min.y - top.min.y;
                float need = 0;
                if (dx > 0)
                    need = (left.max.x - left.min.x + GAP + 1) / dx;
                if (dy > 0 && (need == 0 || (top.max.y - top.min.y + GAP + 1) / dy < need))
                    need = (top.max.y - top.min.y + GAP + 1) / dy;
                spread = std::max(spread, need);
            }
            return spread;
        }

        const std::vector<std::pair<int, NewNodePlacer::Box>> &NewNodePlacer::drawnNodes() const { return drawn; }

        void NewNodePlacer::viewIs(Box grid_view)
        {
            view = grid_view;
            canvas = grid_view;
            minimap.clear();
            drawn.swap(drawing);
            drawing.clear();
        }

        void NewNodePlacer::viewIs(Box grid_view, Box whole, Box map)
        {
            viewIs(grid_view);
            canvas = whole;
            minimap = {map};
        }

        bool NewNodePlacer::inSight(int id, const Box &box) const
        {
            if (std::find(settled_from_menu.begin(), settled_from_menu.end(), id) == settled_from_menu.end())
                return isInside(box, view);
            // A menu's node: its top-left corner on the canvas, the node clear of the minimap.
            for (const Box &map : minimap)
                if (box.min.x < map.max.x && box.max.x > map.min.x && box.min.y < map.max.y && box.max.y > map.min.y)
                    return false;
            return box.min.x >= canvas.min.x && box.min.y >= canvas.min.y && box.min.x < canvas.max.x && box.min.y < canvas.max.y;
        }

        NewNodePlacer::Point NewNodePlacer::room() const
        {
            // About what a small node takes, until larger ones were drawn.
            Point r{220, 110};
            for (auto &[id, b] : drawn)
            {
                r.x = std::max(r.x, b.max.x - b.min.x);
                r.y = std::max(r.y, b.max.y - b.min.y);
            }
            return r;
        }

        NewNodePlacer::Point NewNodePlacer::centred(Point size) const
        {
            return {(view.min.x + view.max.x) / 2 - size.x / 2, (view.min.y + view.max.y) / 2 - size.y / 2};
        }

        NewNodePlacer::Point NewNodePlacer::freeSpot(Point size, const std::vector<Box> &taken, Point start, const Box &bounds) const
        {
            const float step = 20;
            // Rings of growing distance around the start, nearest first, kept inside the
            // bounds: enough of them to reach every corner of the bounds.
            const float reach = std::max({std::abs(start.x - bounds.min.x), std::abs(bounds.max.x - start.x), std::abs(start.y - bounds.min.y),
                                          std::abs(bounds.max.y - start.y)});
            const int rings = (int)(reach / step) + 1;
            for (int r = 0; r <= rings; r++)
            {
                Point best;
                float best_d = -1;
                for (int i = -r; i <= r; i++)
                    for (int j = -r; j <= r; j++)
                    {
                        if (std::max(std::abs(i), std::abs(j)) != r)
                            continue;
                        const Box b = boxAt({start.x + i * step, start.y + j * step}, size);
                        if (!isInside(b, bounds) || !isFree(b, taken))
                            continue;
                        const float d = (float)(i * i + j * j);
                        if (best_d < 0 || d < best_d)
                            best = b.min, best_d = d;
                    }
                if (best_d >= 0)
                    return best;
            }
            // No room inside: beside one of the nodes, nearest to the start. Right of the
            // rightmost node is always free.
            Point best = start;
            float best_d = -1;
            for (const Box &t : taken)
                for (const Point p : {Point{t.max.x + GAP, t.min.y}, Point{t.min.x, t.max.y + GAP}, Point{t.min.x - GAP - size.x, t.min.y},
                                      Point{t.min.x, t.min.y - GAP - size.y}})
                {
                    if (!isFree(boxAt(p, size), taken))
                        continue;
                    const float d = (p.x - start.x) * (p.x - start.x) + (p.y - start.y) * (p.y - start.y);
                    if (best_d < 0 || d < best_d)
                        best = p, best_d = d;
                }
            return best;
        }

        NewNodePlacer::Point NewNodePlacer::menuSpot(Point size, const std::vector<Box> &taken, Point opened) const
        {
            // Where the user asked, even when the node reaches beyond the canvas's edge: only
            // another node (or the minimap) there sends it elsewhere.
            if (isFree(boxAt(opened, size), taken))
                return opened;
            return freeSpot(size, taken, opened, canvas);
        }

        std::vector<NewNodePlacer::Box> NewNodePlacer::takenFor(bool from_menu, int except, const std::vector<Point> &added, Point added_size) const
        {
            std::vector<Box> taken;
            for (auto &[other, b] : drawn)
                if (other != except)
                    taken.push_back(b);
            for (const Placed &p : placed)
                if (p.id != except)
                    taken.push_back(p.box);
            for (const Point &p : added)
                taken.push_back(boxAt(p, added_size));
            if (from_menu)
                taken.insert(taken.end(), minimap.begin(), minimap.end());
            return taken;
        }

        NewNodePlacer::Point NewNodePlacer::next(int id, const std::vector<Point> &added) { return placeNew(id, added, false); }

        void NewNodePlacer::menuOpenedAt(Point grid) { menu_at = grid; }

        NewNodePlacer::Point NewNodePlacer::nextFromMenu(int id, const std::vector<Point> &added) { return placeNew(id, added, true); }

        NewNodePlacer::Point NewNodePlacer::nextKept(int id, std::vector<Point> added, bool from_menu)
        {
            const float scale = gridScale();
            for (Point &p : added)
                p = {p.x * scale, p.y * scale};
            const Point at = placeNew(id, added, from_menu);
            return {at.x / scale, at.y / scale};
        }

        NewNodePlacer::Point NewNodePlacer::placeNew(int id, const std::vector<Point> &added, bool from_menu)
        {
            const Point size = room();
            const std::vector<Box> taken = takenFor(from_menu, -1, added, size);
            const Point at = from_menu ? menuSpot(size, taken, menu_at) : freeSpot(size, taken, centred(size), view);
            std::erase_if(placed, [id](const Placed &p) { return p.id == id; });
            placed.push_back({id, boxAt(at, size), 0, from_menu, menu_at});
            return at;
        }

        std::vector<std::pair<int, NewNodePlacer::Point>> NewNodePlacer::settle()
        {
            std::vector<std::pair<int, Point>> settled;
            settled_from_menu.clear();
            for (size_t k = 0; k < placed.size();)
            {
                const int id = placed[k].id;
                auto it = std::find_if(drawn.begin(), drawn.end(), [id](const std::pair<int, Box> &d) { return d.first == id; });
                if (it == drawn.end())
                {
                    // One never drawn (removed again) stops holding its room.
                    if (++placed[k].frames > 2)
                        placed.erase(placed.begin() + k);
                    else
                        k++;
                    continue;
                }
                const Placed mine = placed[k];
                placed.erase(placed.begin() + k);
                const std::vector<Box> taken = takenFor(mine.from_menu, id, {}, {});
                Box &box = it->second;
                const Point size{box.max.x - box.min.x, box.max.y - box.min.y};
                if (mine.from_menu)
                {
                    // At its real size, as near to where the menu was opened as it fits.
                    box = boxAt(menuSpot(size, taken, mine.menu_at), size);
                    settled_from_menu.push_back(id);
                }
                else if (!isFree(box, taken) || !isInside(box, view))
                {
                    const Box spot = boxAt(freeSpot(size, taken, centred(size), view), size);
                    // Out of view either way: a free spot is kept.
                    if (!isFree(box, taken) || isInside(spot, view))
                        box = spot;
                }
                settled.push_back({id, box.min});
            }
            return settled;
        }

        void drawAddNodePopup(NewNodePlacer &placer, const std::function<void()> &entries)
        {
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Right))
                ImGui::OpenPopup("##popuprightclickflowgraph");
            if (ImGui::BeginPopup("##popuprightclickflowgraph"))
            {
                const ImVec2 opened = ImNodes::ScreenSpaceToGridSpace(ImGui::GetMousePosOnOpeningCurrentPopup());
                placer.menuOpenedAt({opened.x, opened.y});
                if (ImGui::MenuItem("Show All Nodes", "Home"))
                    ImNodes::EditorContextShowAllNodes();
                if (ImGui::BeginMenu("Add Node"))
                {
                    entries();
                    ImGui::EndMenu();
                }
                ImGui::EndPopup();
            }
        }
    } // namespace widgets
} // namespace corvane
