/*
 * Draws the tracker's panels with ImGui on the user-interface thread. The status table and the
 * polar plot work from a snapshot and draw without holding state_mtx, while the selection and
 * rotator panels let the widgets edit the shared state in place under it. A choice of object does
 * no tracking work here: it changes the selection and marks it for update, and the panel stays
 * inert until the backend has taken it up. Edits of the rotator's state and settings reach the
 * rotator thread with its next copy.
 */
#include "tracking/object_tracker.h"

#include "db/kepler/kepler_db.h"
#include "pipeline/modules/module_ui.h"
#include "tracking/tracking_ui.h"
#include "utils/strings.h"
#include "widgets/frequency_input.h"
#include "widgets/style.h"

#include <imgui.h>

#include <cmath>

namespace corvane
{
    void ObjectTracker::renderSelectionMenu()
    {
        // Read once for the whole frame, so that beginDisabled and endDisabled stay paired even
        // when needs_update changes while the panel is being drawn.
        bool locked;
        {
            std::lock_guard<std::mutex> lock(state_mtx);
            locked = state.selection.needs_update;
        }
        if (locked)
            style::beginDisabled();

        bool choose_satellites = false, choose_horizons = false;
        if (ImGui::BeginTable("##trackingradiotable", 2))
        {
            // Copied under a short lock of its own: state_mtx must be free again for the network
            // request below, and it cannot be locked twice by one thread.
            TrackingMode mode;
            {
                std::lock_guard<std::mutex> lock(state_mtx);
                mode = state.selection.mode;
            }
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            // The button stands before `!locked` on purpose: the other way round, a locked panel
            // would skip the call and not draw the button at all.
            choose_satellites = ImGui::RadioButton("Satellites", mode == TRACKING_SATELLITE) && !locked;
            ImGui::TableSetColumnIndex(1);
            choose_horizons = ImGui::RadioButton("Horizons", mode == TRACKING_HORIZONS) && !locked;
            ImGui::EndTable();
        }
        if (choose_horizons)
            fetchHorizonsListOnce(); // a network request: made before the state is locked

        // Held for the tooltip's number; the list itself is not copied.
        const TLEList::snapshot_t elements = db_keplers ? db_keplers->all_tles.snapshot() : nullptr;
        const std::string search_hint = std::string(tracking_ui::SEARCH_ICON) + "   Search";
        // Held to the end of the function, because the name lookups, the row callbacks and
        // markForUpdate use the shared state without locking it. Nothing called from here on may
        // lock state_mtx again.
        std::lock_guard<std::mutex> lock(state_mtx);
        Selection &sel = state.selection;
        // A click on the mode already chosen counts too, and makes the backend take the object up
        // anew.
        if (choose_satellites || choose_horizons)
        {
            sel.mode = choose_horizons ? TRACKING_HORIZONS : TRACKING_SATELLITE;
            markForUpdate(state);
        }

        if (sel.mode == TRACKING_HORIZONS)
        {
            // The choice as it was before this frame's clicks, so the combo's label and the
            // tooltip speak of the same body. An index outside the list gives an empty label and
            // no tooltip.
            const int current = sel.horizons;
            const bool valid = current >= 0 && current < (int)horizons_list.size();
            ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
            if (ImGui::BeginCombo("###horizonsselectcombo", valid ? horizons_list[current].second.c_str() : ""))
            {
                ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
                tracking_ui::inputTextWithHint("##horizonssatellitetracking", search_hint.c_str(), horizons_search);
                tracking_ui::NameFilter<1>::Inputs inputs;
                inputs.searches = {horizons_search};
                inputs.count = horizons_list.size();
                // The version stands for the contents of the list, so a new list of the same
                // length is noticed without comparing names.
                inputs.names_version = horizons_version;
                // The return type is written out so that the lambda hands over a reference; a
                // deduced one would copy each name looked at.
                horizons_filter.update(std::move(inputs), [this](int i) -> const std::string & { return horizons_list[i].second; });
                tracking_ui::clippedRows(
                    horizons_filter.entries(), [this](int i) { return horizons_list[i].second.c_str(); }, current, 0, [&](int i) {
                        // Until the backend has taken up the last change, a further choice is
                        // dropped.
                        if (locked)
                            return;
                        // The row's index in the whole list, not its place among the filtered
                        // entries.
                        sel.horizons = i;
                        markForUpdate(state);
                    });
                ImGui::EndCombo();
            }
            if (valid && ImGui::IsItemHovered())
                ImGui::SetTooltip("Horizons ID %d", horizons_list[current].first);
        }
        else if (satellite_names.empty())
            tracking_ui::noElementsNote(); // nothing to choose from, nor to follow
        else if (sel.mode == TRACKING_SATELLITE)
        {
            // The names and the element snapshot are separate lists, taken at different moments,
            // and may differ in length. An index is therefore checked against each list it is used
            // on; without a database the snapshot is null and counts as 0 elements.
            const size_t known = elements ? elements->size() : 0;
            const int current = sel.satellite;
            const bool valid = current >= 0 && current < (int)satellite_names.size();
            ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
            if (ImGui::BeginCombo("###satelliteselectcombo", valid ? satellite_names[current].c_str() : ""))
            {
                ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
                tracking_ui::inputTextWithHint("##searchsatellitetracking", search_hint.c_str(), satellite_search);
                // Filtered when the text or the names change; only the rows in view are drawn.
                tracking_ui::NameFilter<1>::Inputs inputs;
                inputs.searches = {satellite_search};
                inputs.count = satellite_names.size();
                inputs.names_version = names_version;
                satellite_filter.update(std::move(inputs), [this](int i) -> const std::string & { return satellite_names[i]; });
                tracking_ui::clippedRows(
                    satellite_filter.entries(), [this](int i) { return satellite_names[i].c_str(); }, current, 0, [&](int i) {
                        if (locked)
                            return;
                        // Changed together with the NORAD number under one lock, so the backend
                        // cannot copy the new index with the number of the satellite before it.
                        sel.satellite = i;
                        if (i < (int)known)
                            sel.satellite_norad = (*elements)[i].norad;
                        markForUpdate(state);
                    });
                ImGui::EndCombo();
            }
            if (current >= 0 && current < (int)known && ImGui::IsItemHovered())
                ImGui::SetTooltip("NORAD ID %d", (*elements)[current].norad);
        }

        if (locked)
            style::endDisabled();
    }

    void ObjectTracker::renderObjectStatus()
    {
        // EndTable belongs to a BeginTable that returned true, so a table that is not drawn leaves
        // at once.
        if (!ImGui::BeginTable("##trackingwidgettable", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders))
            return;
        auto row = [](const char *label, const std::string &value) {
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            ImGui::TextUnformatted(label);
            ImGui::TableSetColumnIndex(1);
            ImGui::TextUnformatted(value.c_str());
        };
        auto fmt = [](const char *format, double v) {
            char buf[64];
            // Output longer than the buffer is cut to 63 characters and still terminated.
            std::snprintf(buf, sizeof(buf), format, v);
            return std::string(buf);
        };
        // One copy serves all the rows: position, rates and countdown belong to the same moment,
        // and the drawing holds up no thread.
        const SharedState s = snapshot();
        row("Azimuth", fmt("%.3f", s.object.pos.az));
        row("Elevation", fmt("%.3f", s.object.pos.el));
        const double aos = s.pass.aos_time, los = s.pass.los_time, now = clock();
        // Counts down to AOS before the pass and to LOS during it. With AOS at 1000 and LOS at
        // 1600, a clock of 940 shows 60 seconds and one of 1200 shows 400.
        if (hasPass(s))
            row("Next Event", tracking_ui::formatCountdown(aos > now ? aos - now : los - now));
        if (s.selection.mode == TRACKING_SATELLITE && s.object.has_elements)
        {
            row("Azimuth Rate", fmt("%.2f", s.object.azimuth_rate));
            row("Elevation Rate", fmt("%.2f", s.object.elevation_rate));
            row("Range (km)", fmt("%.2f", s.object.range));
        }
        ImGui::EndTable();
    }

    void ObjectTracker::renderPolarPlot()
    {
        const float scale = pipeline::module_ui::ui_scale();
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        // The plot is a square as wide as the space left in the panel; its height follows from the
        // width.
        const float side = ImGui::GetContentRegionAvail().x;
        ImDrawList *draw = ImGui::GetWindowDrawList();
        const ImGuiStyle &st = ImGui::GetStyle();
        const ImU32 background = ImGui::GetColorU32(st.Colors[ImGuiCol_FrameBg]);
        const ImU32 rings = ImGui::GetColorU32(st.Colors[ImGuiCol_PlotLines]);
        const ImU32 trajectory = ImGui::GetColorU32(st.Colors[ImGuiCol_PlotHistogram]);
        const ImU32 object_colour = ImGui::GetColorU32(st.Colors[ImGuiCol_PlotLinesHovered]);
        const ImU32 rotator_colour = ImGui::GetColorU32(st.Colors[ImGuiCol_CheckMark]);
        const ImU32 text_colour = ImGui::GetColorU32(st.Colors[ImGuiCol_Text]);
        const ImU32 text_background = ImGui::GetColorU32(st.Colors[ImGuiCol_WindowBg]);

        std::string name;
        // The name comes from the same lock as the state, so the label cannot name one object
        // while the plot shows another.
        const SharedState s = snapshot(&name);
        // Leaves a margin round the horizon ring: a side of 200 pixels gives a radius of 90 and 10
        // pixels free at each edge.
        const float R = 0.45f * side;
        const ImVec2 centre(origin.x + side / 2, origin.y + side / 2);
        // The zenith is in the centre and the horizon on the outer ring, linear in between: with a
        // side of 200, elevation 0 lies 90 pixels out, 30 lies 60 out and 90 lies at 0. A negative
        // elevation falls outside the ring. The cosine is subtracted because screen y grows
        // downwards, which puts north up and azimuth 90 to the right.
        auto toScreen = [&](SatAzEl p) {
            float r = side * 0.45f * (90.0f - p.el) / 90.0f;
            return ImVec2(centre.x + r * std::sin(p.az * 0.017453292519943295f), centre.y - r * std::cos(p.az * 0.017453292519943295f));
        };

        draw->AddRectFilled(origin, ImVec2(origin.x + side, origin.y + side), background);
        // By the scale of toScreen these are the circles of 60, 30 and 0 degrees of elevation.
        // They use the same factor of 0.45, so changing one means changing the other.
        for (float r : {R / 3, R * 2 / 3, R})
            draw->AddCircle(centre, r, rings, 0, 2);
        draw->AddLine(ImVec2(centre.x, origin.y), ImVec2(centre.x, origin.y + side), rings, 2);
        draw->AddLine(ImVec2(origin.x, centre.y), ImVec2(origin.x + side, centre.y), rings, 2);

        const std::vector<SatAzEl> &points = s.pass_points;
        // Written as i + 1 because the size is unsigned: size() - 1 would wrap to a huge number
        // for an empty trajectory.
        for (size_t i = 0; i + 1 < points.size(); i++)
            draw->AddLine(toScreen(points[i]), toScreen(points[i + 1]), trajectory, 2);

        const SatAzEl object = s.object.pos;
        if (object.el > 0)
            draw->AddCircleFilled(toScreen(object), 5 * scale, object_colour);

        // A shared pointer of its own keeps the handler alive for this frame, even if setRotator
        // replaces it meanwhile.
        auto handler = currentHandler();
        if (handler && handler->is_connected())
        {
            draw->AddCircle(toScreen(s.rotator.current_pos), 9 * scale, rotator_colour, 0, 2);
            if (s.rotator.engaged)
            {
                // The circle shows where the rotator is, the cross where it is sent. The strokes
                // start 5 units from the middle and end at 12, so the object's dot, of radius 5,
                // stays visible inside the cross when the two coincide.
                ImVec2 p = toScreen(s.rotator.requested_pos);
                draw->AddLine(ImVec2(p.x - 5 * scale, p.y), ImVec2(p.x - 12 * scale, p.y), rotator_colour, 2);
                draw->AddLine(ImVec2(p.x + 5 * scale, p.y), ImVec2(p.x + 12 * scale, p.y), rotator_colour, 2);
                draw->AddLine(ImVec2(p.x, p.y - 5 * scale), ImVec2(p.x, p.y - 12 * scale), rotator_colour, 2);
                draw->AddLine(ImVec2(p.x, p.y + 5 * scale), ImVec2(p.x, p.y + 12 * scale), rotator_colour, 2);
            }
        }

        const double aos = s.pass.aos_time, los = s.pass.los_time, now = clock();
        // A time of 0 means that the search found no pass, and the labels are left out. The -1
        // from before any search gets through, so the name and position can show already; whether
        // a countdown is added is up to hasPass.
        if (aos != 0 && los != 0)
        {
            // The box is filled before the text is added, since later shapes cover earlier ones.
            // The height returned places the next label right below.
            auto label = [&](ImVec2 at, const std::string &text) {
                ImVec2 size = ImGui::CalcTextSize(text.c_str());
                draw->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), text_background);
                draw->AddText(at, text_colour, text.c_str());
                return size.y;
            };
            char buf[64];
            float y = origin.y;
            y += label(ImVec2(origin.x, y), name);
            std::snprintf(buf, sizeof(buf), "Az: %.1f", object.az);
            y += label(ImVec2(origin.x, y), buf);
            std::snprintf(buf, sizeof(buf), "El: %.1f", object.el);
            label(ImVec2(origin.x, y), buf);
            if (hasPass(s))
            {
                // Decided once, so that the word and the time shown with it refer to the same
                // event.
                const bool aos_next = aos > now;
                std::string next = std::string(aos_next ? "AOS" : "LOS") + " in " + tracking_ui::formatCountdown(aos_next ? aos - now : los - now);
                label(ImVec2(origin.x, origin.y + side - 20 * scale), next);
            }
        }

        // Drawing into the draw list does not move the layout cursor. The dummy item claims the
        // square and a small gap, so that what follows starts below the plot instead of on top of
        // it.
        ImGui::SetCursorScreenPos(origin);
        ImGui::Dummy(ImVec2(side, side + 3 * scale));
    }

    void ObjectTracker::renderRotatorStatus()
    {
        // Comes before the lock below, because the pointer it reads is itself guarded by
        // state_mtx.
        if (!currentHandler())
            return;
        std::lock_guard<std::mutex> lock(state_mtx);
        RotatorState &rot = state.rotator;
        const bool tracking = rot.tracking;
        if (ImGui::BeginTable("##trackingwidgettable", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders))
        {
            ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
            ImGui::TableSetColumnIndex(0);
            ImGui::TextUnformatted("Rotator Az");
            ImGui::TableSetColumnIndex(1);
            ImGui::TextUnformatted("Rotator El");

            // While tracking the rotator thread sets the request: it is shown, not edited.
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            widgets::AzElInput("##reqaz", &rot.requested_pos.az, !tracking);
            ImGui::TableSetColumnIndex(1);
            widgets::AzElInput("##reqel", &rot.requested_pos.el, !tracking);

            // A copy, since the widget wants a pointer but the position read from the rotator is
            // for the rotator thread to write.
            SatAzEl current = rot.current_pos;
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            widgets::AzElInput("##curaz", &current.az, false);
            ImGui::TableSetColumnIndex(1);
            widgets::AzElInput("##curel", &current.el, false);
            ImGui::EndTable();
        }

        // Left out while tracking, when the rotator thread would overwrite each step with the
        // followed position.
        if (state.settings.rotator_arrowkeys_enable && !tracking)
        {
            SatAzEl &req = rot.requested_pos;
            const float step = (float)state.settings.arrowkeys_increment;
            // The last argument lets a held key repeat: with an increment of 0.1, ten repeats move
            // the request by one degree.
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_DownArrow), true))
                req.el -= step;
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_UpArrow), true))
                req.el += step;
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_RightArrow), true))
                req.az += step;
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_LeftArrow), true))
                req.az -= step;
        }

        ImGui::Checkbox("Engage", &rot.engaged);
        ImGui::SameLine();
        // Switching this off leaves requested_pos at the last position followed, so the rotator
        // stays there until a new one is entered.
        ImGui::Checkbox("Track", &rot.tracking);
    }

    void ObjectTracker::renderRotatorConfig()
    {
        // Edited in place under the lock, so a rotator cycle takes all of a change or none.
        std::lock_guard<std::mutex> lock(state_mtx);
        Settings &s = state.settings;
        // The rotator thread reads the period after each cycle, so a new value counts once the
        // wait already under way is over.
        ImGui::InputDouble("Update Period (s)", &s.update_period, 0, 0, "%.6f");
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();

        ImGui::Checkbox("Meridian flip correction", &s.meridian_flip_correction);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("By enabling this setting, you can allow your rotator to go beyond the default 0-360° azimuth range");
        if (s.meridian_flip_correction)
        {
            // The correction needs more than 360 degrees between the two limits. With 0 and 360 it
            // changes nothing; a maximum of 450 lets azimuth 10 be sent as 370.
            ImGui::InputInt("Minimum Azimuth", &s.rotator_az_min, 1, 100);
            ImGui::InputInt("Maximum Azimuth", &s.rotator_az_max, 1, 100);
        }
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();

        ImGui::Checkbox("Park while idle", &s.park_while_idle);
        if (s.park_while_idle)
        {
            ImGui::InputFloat("Park Az##Rot Az", &s.park_position.az, 0, 0, "%.3f");
            ImGui::InputFloat("Park El##Rot El", &s.park_position.el, 0, 0, "%.3f");
            ImGui::InputDouble("Unpark Time##Rot Unpark Time", &s.unpark_at_minus, 0, 0, "%.6f");
        }

        ImGui::Checkbox("AZ EL Decimal rounding", &s.rounding);
        if (s.rounding)
        {
            // Edited in a copy, so the setting takes a new value only after it has been brought
            // into the range 1 to 3: 7 becomes 3 and 0 becomes 1.
            int places = s.rounding_decimal_places;
            if (ImGui::InputInt("Decimal Place Precision", &places, 1, 3))
            {
                places = places >= 4 ? 3 : (places < 1 ? 1 : places);
                s.rounding_decimal_places = places;
                // The rounding itself uses the multiplier alone, so it must change along with the
                // places: 2 places give 100.
                s.rounding_multiplier = (int)std::pow(10.0, (double)places);
            }
        }

        ImGui::Checkbox("Arrow Keys Control", &s.rotator_arrowkeys_enable);
        if (s.rotator_arrowkeys_enable)
            ImGui::InputDouble("Arrow Keys Control Increment", &s.arrowkeys_increment, 0, 0, "%.6f");

        // A positive offset puts the backend ahead of the clock: with 10 it works out the object's
        // position ten seconds from now.
        ImGui::InputDouble("Time Offset", &s.time_offset, 0, 0, "%.6f");
    }
} // namespace corvane
