/*
 * Builds panel columns as lists of parts, measures them, and draws them in the room the window has
 * left. The chained builder calls only store parts; drawPanelColumns then settles the widths, rows
 * and folds, next the plot share and the square's side, and draws last. Width comes first because
 * folding a line or wrapping a column changes the height. The measuring methods and draw take the
 * same fold and plot_share, and they must make the same choices from them, or the panel drawn
 * differs from the one that was fitted.
 */
#include "pipeline/modules/panel_layout.h"

#include "pipeline/modules/module_ui.h"

#include <imgui_internal.h>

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

                // Spacing goes between columns only: widths 100 and 80 with a spacing of 8 give
                // 188. The size is cast to int before 1 is taken off, since an empty row's
                // unsigned size would wrap round; an empty row is 0 wide.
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

            // Fields other than the kind and the text keep their defaults, and the builder method
            // that asked for the part fills in those its kind uses.
            PanelColumn::Part PanelColumn::made(Part::Kind kind, std::string text)
            {
                Part part;
                part.kind = kind;
                part.text = std::move(text);
                return part;
            }

            // Like the other builder methods it returns the column itself, so calls chain, and the
            // order of the calls is the order from top to bottom.
            PanelColumn &PanelColumn::heading(std::string label)
            {
                parts.push_back(made(Part::HEADING, std::move(label)));
                return *this;
            }

            PanelColumn &PanelColumn::line(std::string label, std::vector<Reading> readings)
            {
                Part part = made(Part::LINE, std::move(label));
                part.readings = std::move(readings);
                parts.push_back(std::move(part));
                return *this;
            }

            // Only the pointer to the values is kept, so the array must outlive the last draw of
            // this column. The width in size stays 0 because a plot takes whatever width the
            // column gets.
            PanelColumn &PanelColumn::plot(std::string id, const float *values, int count, float lo, float hi, float height)
            {
                Part part = made(Part::PLOT, std::move(id));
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
                parts.push_back(made(Part::GAP));
                return *this;
            }

            // The layout counts with size alone and does not check what draw puts on screen, so
            // the two must agree. The function runs later, from PanelColumn::draw: it must not be
            // empty, and what it captured by reference must still exist then.
            PanelColumn &PanelColumn::item(ImVec2 size, std::function<void()> draw)
            {
                Part part = made(Part::ITEM);
                part.size = size;
                part.draw = std::move(draw);
                parts.push_back(std::move(part));
                return *this;
            }

            // A plot lower than half a text line is dropped by returning 0. With text 13 high, a
            // plot of 50 at a share of 0.1 would be 5, under 6.5, and goes; at 0.2 it is 10 and
            // stays.
            float PanelColumn::plotHeight(const Part &plot, float plot_share)
            {
                const float h = plot.size.y * plot_share;
                return h >= leastPlot() ? h : 0;
            }

            // The label and the row of readings stand one above the other, so the wider one
            // counts. A label of 90 with readings of 40 and 30 and a spacing of 8 needs max(90,
            // 78) = 90 folded, against 176 whole.
            float PanelColumn::foldedWidth(const Part &line)
            {
                float readings = 0;
                for (const Reading &r : line.readings)
                    readings += (readings > 0 ? ImGui::GetStyle().ItemSpacing.x : 0) + ImGui::CalcTextSize(r.text.c_str()).x;
                return std::max(ImGui::CalcTextSize(line.text.c_str()).x, readings);
            }

            float PanelColumn::wholeWidth(const Part &line)
            {
                float w = ImGui::CalcTextSize(line.text.c_str()).x;
                for (const Reading &r : line.readings)
                    w += ImGui::GetStyle().ItemSpacing.x + ImGui::CalcTextSize(r.text.c_str()).x;
                return w;
            }

            // Takes the widest part. A line is folded only if it is wider than fold and has
            // readings to move; a bare label keeps its whole width whatever the fold.
            float PanelColumn::neededWidth(float fold) const
            {
                const ImGuiStyle &style = ImGui::GetStyle();
                float widest = 0;
                for (const Part &part : parts)
                {
                    // Plots and gaps leave this at 0, as they ask for no width of their own. For a
                    // heading, text after a double hash is left out of the measure, because the
                    // button does not show it.
                    float w = 0;
                    if (part.kind == Part::HEADING)
                        w = ImGui::CalcTextSize(part.text.c_str(), nullptr, true).x + 2 * style.FramePadding.x;
                    else if (part.kind == Part::LINE)
                        w = wholeWidth(part) > fold && !part.readings.empty() ? foldedWidth(part) : wholeWidth(part);
                    else if (part.kind == Part::ITEM)
                        w = part.size.x;
                    widest = std::max(widest, w);
                }
                return widest;
            }

            // Tells drawPanelColumns which line to fold next: a fold just below the result folds
            // that line and leaves clearly shorter ones whole.
            float PanelColumn::widestWholeLine(float fold) const
            {
                float widest = 0;
                for (const Part &part : parts)
                    if (part.kind == Part::LINE && !part.readings.empty() && wholeWidth(part) <= fold)
                        widest = std::max(widest, wholeWidth(part));
                return widest;
            }

            // Adds up what draw will use, so a change to one needs the same change in the other.
            // With a heading of 20, text 13 high and a spacing of 4, a heading and a whole line
            // take 20 + 13 + 4 = 37; with the line folded they take 20 + 13 + 13 + 8 = 54.
            float PanelColumn::height(float plot_share, float fold) const
            {
                float sum = 0;
                int items = 0;
                for (const Part &part : parts)
                {
                    // A dropped plot is not drawn at all, so it must not count for a spacing
                    // either.
                    if (part.kind == Part::PLOT && plotHeight(part, plot_share) == 0)
                        continue;
                    if (part.kind == Part::HEADING)
                        sum += headingHeight();
                    else if (part.kind == Part::LINE)
                    {
                        sum += ImGui::GetTextLineHeight();
                        if (!part.readings.empty() && wholeWidth(part) > fold)
                        {
                            // The readings of a folded line are a second row of text, with a
                            // spacing of its own.
                            sum += ImGui::GetTextLineHeight();
                            items++;
                        }
                    }
                    else if (part.kind == Part::PLOT)
                        sum += plotHeight(part, plot_share);
                    else if (part.kind == Part::ITEM)
                        sum += part.size.y;
                    // A gap adds no height above but is counted here, which gives it the one extra
                    // spacing that ImGui::Spacing takes.
                    items++;
                }
                return sum + std::max(0, items - 1) * ImGui::GetStyle().ItemSpacing.y;
            }

            void PanelColumn::draw(float width, float plot_share, float fold) const
            {
                for (const Part &part : parts)
                    switch (part.kind)
                    {
                    case Part::HEADING:
                        ImGui::Button(part.text.c_str(), ImVec2(width, headingHeight()));
                        break;
                    case Part::LINE:
                    {
                        // The same test as in height; if they differed, the panel would be taller
                        // or lower than planned.
                        const bool folded = !part.readings.empty() && wholeWidth(part) > fold;
                        ImGui::TextUnformatted(part.text.c_str());
                        for (size_t k = 0; k < part.readings.size(); k++)
                        {
                            const Reading &r = part.readings[k];
                            // Leaving out SameLine before the first reading of a folded line is
                            // what moves it under the label; the later readings follow beside it.
                            if (!folded || k > 0)
                                ImGui::SameLine();
                            // Texts go through "%s" because these calls take a format string, and
                            // a reading such as "95%" must not be parsed as one.
                            if (r.look == Reading::GREYED)
                                ImGui::TextDisabled("%s", r.text.c_str());
                            else if (r.look == Reading::COLOURED)
                                ImGui::TextColored(r.colour, "%s", r.text.c_str());
                            else
                                ImGui::TextUnformatted(r.text.c_str());
                        }
                        break;
                    }
                    case Part::PLOT:
                        // A dropped plot has to be skipped, since Dear ImGui takes a height of 0
                        // as a request for its default height.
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
                std::vector<float> width(n);
                // Full width is the starting point, but a column whose texts need more than
                // column_width gets what they need, even when fit is false.
                for (int i = 0; i < n; i++)
                    width[i] = std::max(shape.column_width, columns[i].neededWidth());
                const bool has_square = shape.square && shape.square_side > 0;
                float side = has_square ? shape.square_side : 0;
                // One row with all the columns, unfolded and with full plots, is the layout used
                // when fit is false or nothing is short. The row exists even without columns, so a
                // lone square still has a row to be drawn in.
                std::vector<std::vector<int>> rows(1);
                for (int i = 0; i < n; i++)
                    rows[0].push_back(i);
                std::vector<float> fold(n, PanelColumn::NO_FOLD);
                float plot_share = 1;

                if (shape.fit)
                {
                    // The room without the scrollbar a taller layout of an earlier frame brought:
                    // a layout that fits has none.
                    const ImVec2 avail = ImGui::GetContentRegionAvail();
                    const float room_w = avail.x + ImGui::GetCurrentWindow()->ScrollbarSizes.x, room_h = avail.y - shape.below;
                    // A row is as high as its tallest column, and the square is not counted. Rows
                    // before from are left out: tallest columns of 120 and 80 with a spacing of 4
                    // give 204 from row 0 and 80 from row 1.
                    auto rowsHeight = [&](const std::vector<std::vector<int>> &in, const std::vector<float> &folds, float share, size_t from) {
                        float sum = 0;
                        for (size_t r = from; r < in.size(); r++)
                        {
                            float tallest = 0;
                            for (int i : in[r])
                                tallest = std::max(tallest, columns[i].height(share, folds[i]));
                            sum += tallest + (r > from ? style.ItemSpacing.y : 0);
                        }
                        return sum;
                    };

                    // Plans are made only when the full layout is too wide. Three columns of 200
                    // and a square of 200 with a spacing of 8 take 616 + 208 = 824, too much for a
                    // room of 700.
                    if (rowWidth(rows[0], width) + (has_square ? side + style.ItemSpacing.x : 0) > room_w + SLACK)
                    {
                        // The ways to lay the columns out, in the order they are preferred: side
                        // by side; side by side with the readings of the widest lines under
                        // their labels; wrapped into rows; wrapped with every reading under its
                        // label. The first that fits the width and, its plots aside, the height
                        // is taken; else the one that fits the width and is lowest.
                        struct Plan
                        {
                            // Rows hold column indices; fold and need are indexed by column, need
                            // being the width the column's texts take under that fold. The square
                            // has no place in a plan: it gets what the chosen one leaves.
                            std::vector<std::vector<int>> rows;
                            std::vector<float> fold;
                            std::vector<float> need;
                        };
                        auto planOf = [&](std::vector<float> fold, bool wrap) {
                            Plan plan{{}, std::move(fold), std::vector<float>(n)};
                            // Reads plan.fold, as the parameter of the same name has been moved
                            // from.
                            for (int i = 0; i < n; i++)
                                plan.need[i] = columns[i].neededWidth(plan.fold[i]);
                            float x = 0;
                            for (int i = 0; i < n; i++)
                            {
                                // Columns fill a row greedily in their given order. Needs of 140,
                                // 120 and 100 in a room of 300 with a spacing of 8 put the first
                                // two together at 268; the third would make 376 and opens a new
                                // row. Without wrap they all join the first row.
                                if (!plan.rows.empty() && (!wrap || x + style.ItemSpacing.x + plan.need[i] <= room_w + SLACK))
                                {
                                    plan.rows.back().push_back(i);
                                    x += style.ItemSpacing.x + plan.need[i];
                                }
                                else
                                {
                                    plan.rows.push_back({i});
                                    x = plan.need[i];
                                }
                            }
                            // Without columns the loop opens no row, yet the code below reads
                            // rows[0].
                            if (plan.rows.empty())
                                plan.rows.emplace_back();
                            return plan;
                        };
                        std::vector<Plan> plans;
                        // Side by side, folding the widest line of the widest column at a time.
                        std::vector<float> f(n, PanelColumn::NO_FOLD);
                        // Each turn records a plan and then folds a little more, so the plans run
                        // from least to most folded. It stops once the row fits, once the widest
                        // column has no line left to fold, or at the guard's limit.
                        for (int guard = 0; guard < 64; guard++)
                        {
                            plans.push_back(planOf(f, false));
                            const Plan &last = plans.back();
                            if (rowWidth(last.rows[0], last.need) <= room_w + SLACK)
                                break;
                            const int widest = (int)(std::max_element(last.need.begin(), last.need.end()) - last.need.begin());
                            const float line = columns[widest].widestWholeLine(f[widest]);
                            if (line <= 0)
                                break;
                            // A line folds when it is wider than the fold, so one less than its
                            // width folds it. With lines of 180 and 150 the fold becomes 179 and
                            // only the first folds; if this column is widest again, the next fold
                            // is 149.
                            f[widest] = line - 1;
                        }
                        plans.push_back(planOf(std::vector<float>(n, PanelColumn::NO_FOLD), true));
                        // A fold of 0 puts the readings of every line under its label.
                        plans.push_back(planOf(std::vector<float>(n, 0.0f), true));

                        // Both point into plans, which must not grow from here on.
                        const Plan *chosen = nullptr, *lowest = nullptr;
                        for (const Plan &plan : plans)
                        {
                            bool fits_width = true;
                            for (const auto &row : plan.rows)
                                fits_width &= rowWidth(row, plan.need) <= room_w + SLACK || row.size() == 1;
                            if (!fits_width)
                                continue;
                            // A share of 0 drops the plots, so this is the least height the plan
                            // can have.
                            const float least = rowsHeight(plan.rows, plan.fold, 0, 0);
                            if (least <= room_h + SLACK)
                            {
                                chosen = &plan;
                                break;
                            }
                            // The strict comparison leaves a tie to the earlier plan, which is the
                            // preferred one.
                            if (lowest == nullptr || least < rowsHeight(lowest->rows, lowest->fold, 0, 0))
                                lowest = &plan;
                        }
                        if (chosen == nullptr)
                            chosen = lowest != nullptr ? lowest : &plans.back();
                        rows = chosen->rows;
                        fold = chosen->fold;

                        // The room a row has left widens its columns again, after the square
                        // took its part of the first row's.
                        for (size_t r = 0; r < rows.size(); r++)
                        {
                            // The square is served before the columns widen. In a room of 700,
                            // three needs of 150 with a spacing of 8 take 466 and leave 234; a
                            // square of 200 with its spacing takes 208, and the last 26 are shared
                            // by the columns.
                            float left = room_w - rowWidth(rows[r], chosen->need);
                            if (r == 0 && has_square)
                            {
                                side = std::clamp(left - (rows[r].empty() ? 0 : style.ItemSpacing.x), 0.0f, shape.square_side);
                                // A square too small to read is dropped, and its room goes to the
                                // columns.
                                if (side < leastSquare())
                                    side = 0;
                                if (side > 0)
                                    left -= side + (rows[r].empty() ? 0 : style.ItemSpacing.x);
                            }
                            // The room left is split equally, and a column stays between its need
                            // and its full width. With 26 left, three columns that need 150 and
                            // have a full width of 200 become about 158.7 each.
                            for (int i : rows[r])
                                width[i] = std::min(std::max(shape.column_width, chosen->need[i]), chosen->need[i] + std::max(0.0f, left) / rows[r].size());
                        }
                    }

                    // Lower: the plots give up their height first, so that every line keeps
                    // its place; then the square.
                    if (rowsHeight(rows, fold, 1, 0) > room_h + SLACK)
                    {
                        // Halves the interval to find the largest share that fits. hi is known to
                        // be too tall, and lo moves only to shares that fit, so lo is the one to
                        // keep. With 100 of text and spacing, a plot of 60 and a room of 130, 0.5
                        // fits and 0.75 does not, and lo ends near 0.508, SLACK included. If even
                        // the bare text is too high, lo stays 0 and the plots go.
                        float lo = 0, hi = 1;
                        for (int step = 0; step < 20; step++)
                        {
                            const float mid = (lo + hi) / 2;
                            (rowsHeight(rows, fold, mid, 0) <= room_h + SLACK ? lo : hi) = mid;
                        }
                        plot_share = lo;
                    }
                    if (side > 0)
                    {
                        // The square stands in the first row, so the rows under it limit its
                        // height. With a room of 250, a second row of 90 and a spacing of 4, it
                        // may be at most 156. The columns keep the widths set above.
                        const float below_first = rows.size() > 1 ? rowsHeight(rows, fold, plot_share, 1) + style.ItemSpacing.y : 0;
                        side = std::min(side, room_h - below_first);
                        if (side < leastSquare())
                            side = 0;
                    }
                }

                for (size_t r = 0; r < rows.size(); r++)
                {
                    bool first = true;
                    // side is above 0 only when shape.square is set, so the call below has a
                    // function to run.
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
                        // The group makes the whole column one item, so that SameLine places the
                        // next column beside its top rather than beside its last line.
                        ImGui::BeginGroup();
                        columns[i].draw(width[i], plot_share, fold[i]);
                        ImGui::EndGroup();
                    }
                }
            }
        } // namespace module_ui
    } // namespace pipeline
} // namespace corvane
