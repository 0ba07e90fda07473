#include "widgets/graph_editor.h"

#include "core/exception.h"
#include "core/logger.h"
#include "libs/imnodes/imnodes.h"
#include "utils/strings.h"
#include "widgets/style.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <unordered_map>

namespace corvane
{
    namespace widgets
    {
        float gridScale() { return ui_scale > 0 ? ui_scale : 1.0f; }

        float nodeFieldWidth() { return fixedNodeFieldWidth() * gridScale(); }

        float fixedNodeFieldWidth() { return 200; }

        float checkedPosition(const nlohmann::json &value, const std::string &key)
        {
            const double at = value.get<double>();
            if (!(std::fabs(at) <= MAX_NODE_POSITION))
                throw TESSARY_ERROR(key + " is not a number within a billion of the origin");
            return (float)at;
        }

        void checkTextLength(const std::string &text, size_t most, const std::string &what)
        {
            if (text.size() > most)
                throw TESSARY_ERROR(what + " \"" + shownText(text, QUOTED_TEXT_BYTES, 1) + "\" is " + std::to_string(text.size()) + " bytes long, more than the " +
                                    std::to_string(most) + " it may be");
        }

        std::string checkedName(const nlohmann::json &value, const std::string &what)
        {
            if (!value.is_string())
                return value.get<std::string>(); // the library's type error
            const std::string &name = value.get_ref<const std::string &>();
            checkTextLength(name, MAX_NAME_BYTES, what);
            return name;
        }

        void checkSettingTexts(const nlohmann::json &settings, const std::string &what)
        {
            if (settings.is_string())
                checkTextLength(settings.get_ref<const std::string &>(), MAX_SETTING_TEXT_BYTES, what);
            else if (settings.is_object())
                for (auto &item : settings.items())
                {
                    checkTextLength(item.key(), MAX_SETTING_TEXT_BYTES, what);
                    checkSettingTexts(item.value(), what);
                }
            else if (settings.is_array())
                for (auto &item : settings)
                    checkSettingTexts(item, what);
        }

        void GraphEditor::begin(const std::vector<GraphNode> &nodes)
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
            // A new scale: every node is placed again from the position it keeps.
            if (rescaled)
                for (const GraphNode &node : nodes)
                    *node.placed = false;
            ImNodes::PushStyleVar(ImNodesStyleVar_PinCircleRadius, 6.0f);
            ImNodes::PushStyleVar(ImNodesStyleVar_LinkThickness, 4.0f);
            ImNodes::PushAttributeFlag(ImNodesAttributeFlags_EnableLinkDetachWithDragClick);
            ImNodes::BeginNodeEditor();
            ImNodes::MiniMap(0.2f, ImNodesMiniMapLocation_TopLeft);
        }

        void GraphEditor::end()
        {
            ImNodes::EndNodeEditor();
            ImNodes::PopAttributeFlag();
            ImNodes::PopStyleVar(2);
            ImVec2 min, max, canvas_min, canvas_max, map_min, map_max;
            ImNodes::EditorContextGetView(&min, &max);
            ImNodes::EditorContextGetCanvas(&canvas_min, &canvas_max);
            {
                // The editor's window may reach beyond the display (a panel hides its edges):
                // only what the display shows is in view.
                const ImGuiViewport *display = ImGui::GetMainViewport();
                const ImVec2 shown_min = ImNodes::ScreenSpaceToGridSpace(display->Pos),
                             shown_max = ImNodes::ScreenSpaceToGridSpace(ImVec2(display->Pos.x + display->Size.x, display->Pos.y + display->Size.y));
                min = ImMax(min, shown_min);
                max = ImMin(max, shown_max);
                canvas_min = ImMax(canvas_min, shown_min);
                canvas_max = ImMin(canvas_max, shown_max);
            }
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
            // A graph opened where its nodes lie out of sight (positions scaled up with the
            // interface scale, or far from the origin) would show an empty canvas.
            if (placer.showOpened())
                ImNodes::EditorContextShowAllNodes();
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
                    // A node that fits only without the margins is centred all the same: at
                    // the margin it would reach past the far edge.
                    auto into = [margin](float lo, float hi, float extent, float now) {
                        return (extent <= hi - lo ? (lo + hi - extent) / 2 : lo + margin) - now;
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
            // Dear ImGui's own dimming of disabled items.
            constexpr float DISABLED_ALPHA = 0.6f;
            using style::contrastRatio;
            using style::READABLE_CONTRAST;

            // Dear ImGui's dark and light colour sets: the themes are made from one of them.
            const ImGuiStyle &colourSet(bool dark)
            {
                static const ImGuiStyle sets[2] = {[]() {
                                                       ImGuiStyle s;
                                                       ImGui::StyleColorsLight(&s);
                                                       return s;
                                                   }(),
                                                   []() {
                                                       ImGuiStyle s;
                                                       ImGui::StyleColorsDark(&s);
                                                       return s;
                                                   }()};
                return sets[dark ? 1 : 0];
            }

            // The colour set to draw on `under` with: none (the current style's) when its text
            // reads there, else the dark or the light set, whichever text reads better. The
            // node colours are the node editor's own, not the theme's: its dark set in the
            // Light theme, under which the theme's dark text would not read.
            const ImGuiStyle *colourSetFor(unsigned int under)
            {
                const ImVec4 bg = ImGui::ColorConvertU32ToFloat4(under);
                const float now = contrastRatio(ImGui::GetStyle().Colors[ImGuiCol_Text], bg);
                if (now >= READABLE_CONTRAST)
                    return nullptr;
                const ImGuiStyle &dark = colourSet(true), &light = colourSet(false);
                const float on_dark = contrastRatio(dark.Colors[ImGuiCol_Text], bg), on_light = contrastRatio(light.Colors[ImGuiCol_Text], bg);
                if (std::max(on_dark, on_light) <= now)
                    return nullptr;
                return on_dark >= on_light ? &dark : &light;
            }

            // The content width of the node being drawn, as it was last drawn: negative outside
            // a node, 0 on a node's first frame.
            float node_content_width = -1;
        } // namespace

        void GraphEditor::beginNode(const GraphNode &node, const NodeLook &look)
        {
            if (!*node.placed)
            {
                // Set before the node's first frame, so it is never drawn anywhere else.
                const float scale = gridScale();
                ImNodes::SetNodeGridSpacePos(node.id, ImVec2(*node.x * scale, *node.y * scale));
                *node.placed = true;
            }
            if (look.body)
                ImNodes::PushColorStyle(ImNodesCol_NodeBackground, *look.body);
            // The node is drawn as it was found last frame: selected, hovered or neither.
            int hovered = -1;
            ImNodes::IsNodeHovered(&hovered);
            const int state = ImNodes::IsNodeSelected(node.id) ? 2 : (hovered == node.id ? 1 : 0);
            const ImNodesStyle &node_style = ImNodes::GetStyle();
            const unsigned int body = node_style.Colors[ImNodesCol_NodeBackground + state], title = node_style.Colors[ImNodesCol_TitleBar + state];

            colours_pushed = 0;
            if (const ImGuiStyle *set = colourSetFor(body))
            {
                // Every colour, not only the text's: fields, buttons and their pop-ups are to
                // go with the text drawn in and over them.
                // The windows they open (a choice's list, a tooltip) stay as opaque as the
                // theme makes them: Dear ImGui's sets let what is beneath show through.
                const ImGuiStyle &theme = ImGui::GetStyle();
                for (int col = 0; col < ImGuiCol_COUNT; col++)
                {
                    ImVec4 colour = set->Colors[col];
                    if (col == ImGuiCol_WindowBg || col == ImGuiCol_PopupBg)
                        colour.w = theme.Colors[col].w;
                    ImGui::PushStyleColor(col, colour);
                }
                colours_pushed = ImGuiCol_COUNT;
            }
            // Fields and boxes are framed in an edge seen on the body: the theme's fill for
            // them was the body's grey (about 1.0 to 1 in the Dark theme).
            ImGui::PushStyleColor(ImGuiCol_Border, style::frameEdgeOn(ImGui::ColorConvertU32ToFloat4(body)));
            colours_pushed++;
            // The title reads on the title bar, which turns light blue when the node is
            // selected or under the mouse. A disabled node's text is dimmed as Dear ImGui
            // dims disabled items, the title's and its contents' alike: the disabled look's
            // fixed grey would vanish on that blue, and on the lighter grey a selected or
            // hovered node's body takes.
            ImVec4 title_text = ImGui::GetStyle().Colors[ImGuiCol_Text], body_text = title_text;
            if (const ImGuiStyle *set = colourSetFor(title))
                title_text = set->Colors[ImGuiCol_Text];
            if (look.disabled)
                title_text.w *= DISABLED_ALPHA, body_text.w *= DISABLED_ALPHA;

            current_disabled = look.disabled;
            if (current_disabled)
            {
                style::beginDisabled();
                ImGui::PushStyleColor(ImGuiCol_Text, body_text);
            }
            current_node = node.id;
            ImNodes::BeginNode(node.id);
            if (look.body)
                ImNodes::PopColorStyle(); // the node took its colours at its beginning
            ImGui::PushItemWidth(nodeFieldWidth());

            ImNodes::BeginNodeTitleBar();
            ImGui::PushStyleColor(ImGuiCol_Text, title_text);
            ImGui::TextUnformatted(shownText(*node.title, MAX_NAME_BYTES, 1).c_str());
            ImGui::PopStyleColor();
            ImNodes::EndNodeTitleBar();
            node_content_width = std::max(0.0f, ImNodes::GetNodeDimensions(node.id).x - 2 * node_style.NodePadding.x);
        }

        void GraphEditor::port(int id, bool is_out, const std::string &name, std::optional<unsigned int> pin_colour, bool name_at_right,
                               const std::function<void()> &beside_name)
        {
            if (pin_colour)
                ImNodes::PushColorStyle(ImNodesCol_Pin, *pin_colour);
            if (is_out)
                ImNodes::BeginOutputAttribute(id, ImNodesPinShape_CircleFilled);
            else
                ImNodes::BeginInputAttribute(id, ImNodesPinShape_CircleFilled);
            const std::string shown = shownText(name, MAX_NAME_BYTES, 1);
            // Against the right edge as the node was last drawn.
            const float indent =
                is_out && name_at_right ? ImNodes::GetNodeDimensions(current_node).x - ImGui::CalcTextSize(shown.c_str()).x - 20 * ui_scale : 0;
            if (indent > 0)
                ImGui::Indent(indent);
            ImGui::TextUnformatted(shown.c_str());
            if (indent > 0)
                ImGui::Unindent(indent);
            if (beside_name)
                beside_name();
            if (is_out)
                ImNodes::EndOutputAttribute();
            else
                ImNodes::EndInputAttribute();
            if (pin_colour)
                ImNodes::PopColorStyle();
        }

        void GraphEditor::endNode(const GraphNode &node)
        {
            ImGui::PopItemWidth();
            ImNodes::EndNode();
            node_content_width = -1;
            current_node = -1;
            if (current_disabled)
            {
                ImGui::PopStyleColor();
                style::endDisabled();
            }
            ImGui::PopStyleColor(colours_pushed);
            colours_pushed = 0;

            const float scale = gridScale();
            ImVec2 pos = ImNodes::GetNodeGridSpacePos(node.id);
            const ImVec2 size = ImNodes::GetNodeDimensions(node.id);
            // A node dragged or placed beyond what a file holds stops at the edge: a graph
            // saved with it could not be opened again.
            const float x = std::clamp(pos.x / scale, -MAX_NODE_POSITION, MAX_NODE_POSITION), y = std::clamp(pos.y / scale, -MAX_NODE_POSITION, MAX_NODE_POSITION);
            if (x != pos.x / scale || y != pos.y / scale)
            {
                pos = ImVec2(x * scale, y * scale);
                ImNodes::SetNodeGridSpacePos(node.id, pos);
            }
            *node.x = x;
            *node.y = y;
            placer.nodeDrawn(node.id, {pos.x, pos.y}, {size.x, size.y});
        }

        void GraphEditor::link(int id, int start, int end, std::optional<unsigned int> colour)
        {
            if (colour)
                ImNodes::PushColorStyle(ImNodesCol_Link, *colour);
            ImNodes::Link(id, start, end);
            if (colour)
                ImNodes::PopColorStyle();
        }

        bool GraphEditor::linkCreated(int &start, int &end) const { return ImNodes::IsLinkCreated(&start, &end); }

        bool GraphEditor::linkDestroyed(int &link) const { return ImNodes::IsLinkDestroyed(&link); }

        namespace
        {
            std::vector<int> selectedNodes()
            {
                const int count = ImNodes::NumSelectedNodes();
                std::vector<int> selected(std::max(count, 0));
                if (count > 0)
                    ImNodes::GetSelectedNodes(selected.data());
                return selected;
            }
        } // namespace

        std::vector<int> GraphEditor::selectedOnDelete() const
        {
            if (ImGui::IsAnyItemActive() || !ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Delete)))
                return {};
            return selectedNodes();
        }

        std::vector<int> GraphEditor::selectedOnLetter(char letter) const
        {
            // Letter keys are reported under their upper-case character.
            if (letter >= 'a' && letter <= 'z')
                letter = (char)(letter - 'a' + 'A');
            if (ImGui::IsAnyItemActive() || !ImGui::IsKeyPressed((int)letter))
                return {};
            return selectedNodes();
        }

        int GraphEditor::nodeDoubleClicked() const
        {
            int hovered = -1;
            if (ImNodes::IsNodeHovered(&hovered) && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
                return hovered;
            return -1;
        }

        bool GraphEditor::menuEntry(const std::vector<std::string> &parts, int depth) { return nodeTypeMenuEntry(parts, depth); }

        void GraphEditor::typeList(const TypeTitles &titles, const std::string &search, bool running, const std::function<void(NodeTypeCategory &, bool)> &draw_level)
        {
            drawNodeTypeList(titles, search, running, draw_level);
        }

        void GraphEditor::typeTree(const NodeTypeCategory &level, bool open_all, bool running, const std::function<void(const std::string &)> &add)
        {
            drawNodeTypeTree(level, open_all, [&](const std::string &type) {
                if (!running)
                    add(type);
            });
        }

        void GraphEditor::addPlacedNode(const std::string &type, const std::vector<GraphNode> &nodes, const std::function<GraphNode()> &make, bool from_menu)
        {
            // Nodes added in this frame are not drawn yet: their rooms are taken too.
            std::vector<NewNodePlacer::Point> not_drawn;
            for (const GraphNode &n : nodes)
                if (!*n.placed)
                    not_drawn.push_back({*n.x, *n.y});
            std::optional<GraphNode> made;
            try
            {
                made = make();
            }
            catch (std::exception &e)
            {
                // Logged, so a failing factory never leaves the frame's menus half open.
                logger->error("Could not add node %s : %s", type.c_str(), e.what());
                return;
            }
            const NewNodePlacer::Point at = placer.nextKept(made->id, not_drawn, from_menu);
            *made->x = at.x;
            *made->y = at.y;
        }

        void GraphEditor::graphOpened() { placer.layoutOpened(); }

        void nodeSeparator()
        {
            if (node_content_width < 0)
            {
                ImGui::Separator();
                return;
            }
            ImGuiWindow *window = ImGui::GetCurrentWindow();
            if (window->SkipItems)
                return;
            // Laid out as Dear ImGui's separator; drawn only once the node's width is known.
            const ImVec2 at = window->DC.CursorPos;
            ImGui::ItemSize(ImVec2(0, 0));
            if (node_content_width > 0)
                window->DrawList->AddLine(at, ImVec2(at.x + node_content_width, at.y), ImGui::GetColorU32(ImGuiCol_Separator));
        }

        namespace
        {
            using Point = NewNodePlacer::Point;
            using Box = NewNodePlacer::Box;

            Box boxAt(Point at, Point size) { return {at, {at.x + size.x, at.y + size.y}}; }

            bool isFree(const Box &b, const std::vector<Box> &taken, float gap = NewNodePlacer::gap())
            {
                for (const Box &t : taken)
                    if (b.min.x < t.max.x + gap && b.max.x + gap > t.min.x && b.min.y < t.max.y + gap && b.max.y + gap > t.min.y)
                        return false;
                return true;
            }

            // Calls `pair` for each pair of `nodes` whose boxes, each grown by `margin`, may
            // overlap (the caller tests): those whose top-left corners lie in neighbouring
            // cells of a grid as wide as the largest node. A layout of thousands of nodes so
            // costs about as many tests as it has nodes, not the square of that.
            template <typename F>
            void forEachPairWithin(const std::vector<std::pair<int, Box>> &nodes, float margin, F pair)
            {
                float cell = 1;
                for (const auto &[id, b] : nodes)
                    cell = std::max({cell, b.max.x - b.min.x + margin, b.max.y - b.min.y + margin});
                auto cellOf = [cell](float v) { return (int64_t)std::floor(v / cell); };
                std::unordered_map<int64_t, std::unordered_map<int64_t, std::vector<size_t>>> grid;
                for (size_t i = 0; i < nodes.size(); i++)
                {
                    const int64_t cx = cellOf(nodes[i].second.min.x), cy = cellOf(nodes[i].second.min.y);
                    for (int64_t x = cx - 1; x <= cx + 1; x++)
                    {
                        auto column = grid.find(x);
                        if (column == grid.end())
                            continue;
                        for (int64_t y = cy - 1; y <= cy + 1; y++)
                            if (auto c = column->second.find(y); c != column->second.end())
                                for (size_t j : c->second)
                                    pair(nodes[j], nodes[i]);
                    }
                    grid[cx][cy].push_back(i);
                }
            }

            bool isInside(const Box &b, const Box &view) { return b.min.x >= view.min.x && b.min.y >= view.min.y && b.max.x <= view.max.x && b.max.y <= view.max.y; }
        } // namespace

        float NewNodePlacer::gap()
        {
            // Pins stand out of their node's edge: at 10 units two pins of nodes side by side
            // touched. At 20 their hover circles just meet at scale 1.
            return 20 * gridScale();
        }

        void NewNodePlacer::nodeDrawn(int id, Point at, Point size) { drawing.push_back({id, boxAt(at, size)}); }

        void NewNodePlacer::scaleChanged()
        {
            // Nodes the user left on one another stay so: only pairs apart now are kept apart.
            spread_nodes.clear();
            for (auto &[id, b] : drawn)
                spread_nodes.insert(id);
            left_together.clear();
            forEachPairWithin(drawn, 0, [&](const std::pair<int, Box> &a, const std::pair<int, Box> &b) {
                // Boxes that only touch are apart.
                if (a.second.min.x < b.second.max.x && b.second.min.x < a.second.max.x && a.second.min.y < b.second.max.y && b.second.min.y < a.second.max.y)
                    left_together.insert(std::minmax(a.first, b.first));
            });
            // The frame of the new scale and the next, in which the nodes take their new
            // sizes; whatever the user does later is left as it is.
            spread_frames = 2;
            spread_limit = 0;
        }

        void NewNodePlacer::layoutOpened() { opening = true; }

        bool NewNodePlacer::showOpened() const { return show_opened_frames > 0; }

        float NewNodePlacer::spreadNeeded(Point &origin)
        {
            if (spread_frames <= 0)
                return 1;
            spread_frames--;
            const float gap = NewNodePlacer::gap();
            origin = {0, 0};
            bool first = true;
            for (auto &[id, b] : drawn)
            {
                origin = first ? b.min : Point{std::min(origin.x, b.min.x), std::min(origin.y, b.min.y)};
                first = false;
            }
            // The largest spread that keeps every node within what a file holds: a layout far
            // from the origin can be spread only a little, or not at all.
            const float limit = MAX_NODE_POSITION * gridScale();
            float allowed = spread_limit > 0 ? spread_limit : INFINITY;
            for (auto &[id, b] : drawn)
            {
                // Nodes move away from the origin, to the right and down only.
                if (b.min.x > origin.x)
                    allowed = std::min(allowed, (limit - origin.x) / (b.min.x - origin.x));
                if (b.min.y > origin.y)
                    allowed = std::min(allowed, (limit - origin.y) / (b.min.y - origin.y));
            }
            // Spreading from the top-left corner moves every pair apart in proportion: the
            // smallest factor that clears, along x or along y, each pair that must be apart.
            float spread = 1;
            // A pair a unit or two short of the gap (a node settled a little wider after it was
            // placed) is apart: spreading the whole layout for it would only blur it.
            forEachPairWithin(drawn, gap - 2, [&](const std::pair<int, Box> &pa, const std::pair<int, Box> &pb) {
                if (isFree(pa.second, {pb.second}, gap - 2) || !spread_nodes.count(pa.first) || !spread_nodes.count(pb.first) ||
                    left_together.count(std::minmax(pa.first, pb.first)))
                    return;
                const Box &p = pa.second, &q = pb.second;
                const Box &left = p.min.x <= q.min.x ? p : q, &right = p.min.x <= q.min.x ? q : p;
                const Box &top = p.min.y <= q.min.y ? p : q, &bottom = p.min.y <= q.min.y ? q : p;
                const float dx = right.min.x - left.min.x, dy = bottom.min.y - top.min.y;
                float need = 0;
                if (dx > 0)
                    need = (left.max.x - left.min.x + gap + 1) / dx;
                if (dy > 0 && (need == 0 || (top.max.y - top.min.y + gap + 1) / dy < need))
                    need = (top.max.y - top.min.y + gap + 1) / dy;
                if (need > allowed)
                    return;
                spread = std::max(spread, need);
            });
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
            if (show_opened_frames > 0)
                show_opened_frames--;
            if (opening)
            {
                // Every pair of the document's nodes: which of them were apart where it was
                // saved is not known, only that a spread within the limit parts them.
                opening = false;
                spread_nodes.clear();
                for (auto &[id, b] : drawn)
                    spread_nodes.insert(id);
                left_together.clear();
                spread_frames = 2;
                spread_limit = MAX_OPENED_SPREAD;
                show_opened_frames = 2;
            }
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
            const float gap = NewNodePlacer::gap();
            for (const Box &t : taken)
                for (const Point p : {Point{t.max.x + gap, t.min.y}, Point{t.min.x, t.max.y + gap}, Point{t.min.x - gap - size.x, t.min.y},
                                      Point{t.min.x, t.min.y - gap - size.y}})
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

        void GraphEditor::addNodePopup(const std::function<TypeTitles()> &titles,
                                       const std::function<void(const std::string &type, std::vector<std::string> parts)> &entry)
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
                    const TypeTitles by_type = titles();
                    for (const std::string &type : nodeTypesInListOrder(by_type))
                        entry(type, splitString(by_type.at(type), '/'));
                    ImGui::EndMenu();
                }
                ImGui::EndPopup();
            }
        }
    } // namespace widgets
} // namespace corvane
