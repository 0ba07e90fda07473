#include "pipeline/modules/panel_layout.h"

#include "pipeline/modules/module_ui.h"

#include <algorithm>

namespace corvane
{
    namespace pipeline
    {
        namespace module_ui
        {
            namespace
            {
                // Below these a plot or a square shows nothing a user could read.
                float leastPlot() { return ImGui::GetTextLineHeight() / 2; }
                float leastSquare() { return 2 * ImGui::GetFrameHeight(); }
                float headingHeight() { return 20 * ui_scale(); }

                float rowWidth(const std::vector<int> &row, const std::vector<float> &widths)
                {
                    float sum = 0;
                    for (int i : row)
                        sum += widths[i];
                    return sum + std::max(0, (int)row.size() - 1) * ImGui::GetStyle().ItemSpacing.x;
                }

                // Room for rounding: a layout that fits to the half pixel fits.
                constexpr float SLACK = 0.5f;
            } // namespace

            PanelColumn &PanelColumn::heading(std::string label)
            {
                parts.push_back({Part::HEADING, std::move(label)});
                return *this;
            }

            PanelColumn &PanelColumn::line(std::string label, std::vector<Reading> readings)
            {
                parts.push_back({Part::LINE, std::move(label), std::move(readings)});
                return *this;
            }

            PanelColumn &PanelColumn::plot(std::string id, const float *values, int count, float lo, float hi, float height)
            {
                Part part{Part::PLOT, std::move(id)};
                part.values = values;
                part.count = count;
                part.lo = lo;
                part.hi = hi;
                part.size = ImVec2(0, height);
                parts.push_back(std::move(part));
                return *this;
            }

            PanelColumn &PanelColumn::gap()
            {
                parts.push_back({Part::GAP});
                return *this;
            }

            PanelColumn &PanelColumn::item(ImVec2 size, std::function<void()> draw)
            {
                Part part{Part::ITEM};
                part.size = size;
                part.draw = std::move(draw);
                parts.push_back(std::move(part));
                return *this;
            }

            float PanelColumn::plotHeight(const Part &plot, float plot_share)
            {
                const float h = plot.size.y * plot_share;
                return h >= leastPlot() ? h : 0;
            }

            float PanelColumn::neededWidth() const
            {
                const ImGuiStyle &style = ImGui::GetStyle();
                float widest = 0;
                for (const Part &part : parts)
                {
                    float w = 0;
                    if (part.kind == Part::HEADING)
                        w = ImGui::CalcTextSize(part.text.c_str(), nullptr, true).x + 2 * style.FramePadding.x;
                    else if (part.kind == Part::LINE)
                    {
                        w = ImGui::CalcTextSize(part.text.c_str()).x;
                        for (const Reading &r : part.readings)
                            w += style.ItemSpacing.x + ImGui::CalcTextSize(r.text.c_str()).x;
                    }
                    else if (part.kind == Part::ITEM)
                        w = part.size.x;
                    widest = std::max(widest, w);
                }
                return widest;
            }

            float PanelColumn::height(float plot_share) const
            {
                float sum = 0;
                int items = 0;
                for (const Part &part : parts)
                {
                    if (part.kind == Part::PLOT && plotHeight(part, plot_share) == 0)
                        continue;
                    if (part.kind == Part::HEADING)
                        sum += headingHeight();
                    else if (part.kind == Part::LINE)
                        sum += ImGui::GetTextLineHeight();
                    else if (part.kind == Part::PLOT)
                        sum += plotHeight(part, plot_share);
                    else if (part.kind == Part::ITEM)
                        sum += part.size.y;
                    items++;
                }
                return sum + std::max(0, items - 1) * ImGui::GetStyle().ItemSpacing.y;
            }

            void PanelColumn::draw(float width, float plot_share) const
            {
                for (const Part &part : parts)
                    switch (part.kind)
                    {
                    case Part::HEADING:
                        ImGui::Button(part.text.c_str(), ImVec2(width, headingHeight()));
                        break;
                    case Part::LINE:
                        ImGui::TextUnformatted(part.text.c_str());
                        for (const Reading &r : part.readings)
                        {
                            ImGui::SameLine();
                            if (r.look == Reading::GREYED)
                                ImGui::TextDisabled("%s", r.text.c_str());
                            else if (r.look == Reading::COLOURED)
                                ImGui::TextColored(r.colour, "%s", r.text.c_str());
                            else
                                ImGui::TextUnformatted(r.text.c_str());
                        }
                        break;
                    case Part::PLOT:
                        if (const float h = plotHeight(part, plot_share); h > 0)
                            ImGui::PlotLines(part.text.c_str(), part.values, part.count, 0, nullptr, part.lo, part.hi, ImVec2(width, h));
                        break;
                    case Part::GAP:
                        ImGui::Spacing();
                        break;
                    case Part::ITEM:
                        part.draw();
                        break;
                    }
            }

            void drawPanelColumns(const PanelShape &shape, const std::vector<PanelColumn> &columns)
            {
                const ImGuiStyle &style = ImGui::GetStyle();
                const int n = (int)columns.size();
                std::vector<float> need(n), width(n);
                for (int i = 0; i < n; i++)
                {
                    need[i] = columns[i].neededWidth();
                    width[i] = std::max(shape.column_width, need[i]);
                }
                const bool has_square = shape.square && shape.square_side > 0;
                float side = has_square ? shape.square_side : 0;
                std::vector<std::vector<int>> rows(1);
                for (int i = 0; i < n; i++)
                    rows[0].push_back(i);
                float plot_share = 1;

                if (shape.fit)
                {
                    const ImVec2 avail = ImGui::GetContentRegionAvail();
                    const float room_w = avail.x, room_h = avail.y - shape.below;

                    // Narrower: the columns down to what their texts need, wrapped into rows
                    // where even that is too wide; the room a row has left widens its columns
                    // again, after the square took its part of the first row's.
                    if (rowWidth(rows[0], width) + (has_square ? side + style.ItemSpacing.x : 0) > room_w + SLACK)
                    {
                        rows.clear();
                        float x = 0;
                        for (int i = 0; i < n; i++)
                        {
                            if (!rows.empty() && x + style.ItemSpacing.x + need[i] <= room_w + SLACK)
                            {
                                rows.back().push_back(i);
                                x += style.ItemSpacing.x + need[i];
                            }
                            else
                            {
                                rows.push_back({i});
                                x = need[i];
                            }
                        }
                        if (rows.empty())
                            rows.emplace_back();
                        for (size_t r = 0; r < rows.size(); r++)
                        {
                            float left = room_w - rowWidth(rows[r], need);
                            if (r == 0 && has_square)
                            {
                                side = std::clamp(left - (rows[r].empty() ? 0 : style.ItemSpacing.x), 0.0f, shape.square_side);
                                if (side < leastSquare())
                                    side = 0;
                                if (side > 0)
                                    left -= side + (rows[r].empty() ? 0 : style.ItemSpacing.x);
                            }
                            for (int i : rows[r])
                                width[i] = std::min(std::max(shape.column_width, need[i]), need[i] + std::max(0.0f, left) / rows[r].size());
                        }
                    }

                    // Lower: the plots give up their height first, so that every line keeps
                    // its place; then the square.
                    auto rowsHeight = [&](float share, size_t from) {
                        float sum = 0;
                        for (size_t r = from; r < rows.size(); r++)
                        {
                            float tallest = 0;
                            for (int i : rows[r])
                                tallest = std::max(tallest, columns[i].height(share));
                            sum += tallest + (r > from ? style.ItemSpacing.y : 0);
                        }
                        return sum;
                    };
                    if (rowsHeight(1, 0) > room_h + SLACK)
                    {
                        float lo = 0, hi = 1;
                        for (int step = 0; step < 20; step++)
                        {
                            const float mid = (lo + hi) / 2;
                            (rowsHeight(mid, 0) <= room_h + SLACK ? lo : hi) = mid;
                        }
                        plot_share = lo;
                    }
                    if (side > 0)
                    {
                        const float below_first = rows.size() > 1 ? rowsHeight(plot_share, 1) + style.ItemSpacing.y : 0;
                        side = std::min(side, room_h - below_first);
                        if (side < leastSquare())
                            side = 0;
                    }
                }

                for (size_t r = 0; r < rows.size(); r++)
                {
                    bool first = true;
                    if (r == 0 && side > 0)
                    {
                        ImGui::BeginGroup();
                        shape.square(side);
                        ImGui::EndGroup();
                        first = false;
                    }
                    for (int i : rows[r])
                    {
                        if (!first)
                            ImGui::SameLine();
                        first = false;
                        ImGui::BeginGroup();
                        columns[i].draw(width[i], plot_share);
                        ImGui::EndGroup();
                    }
                }
            }
        } // namespace module_ui
    } // namespace pipeline
} // namespace corvane
