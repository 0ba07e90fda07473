#include "tracking/object_tracker.h"

#include "db/kepler/kepler_db.h"
#include "pipeline/modules/module_ui.h"
#include "tracking/tracking_ui.h"
#include "utils/strings.h"
#include "widgets/style.h"

#include <imgui.h>

#include <cmath>

namespace corvane
{
    namespace
    {
        // Plain stand-ins for the program's azimuth/elevation entry until it exists.
        bool azElField(const char *id, ObjectTracker::AtomicAzEl &pos, bool azimuth, bool editable)
        {
            ObjectTracker::SatAzEl p = pos;
            float v = azimuth ? p.az : p.el;
            ImGui::SetNextItemWidth(-1);
            bool changed = ImGui::InputFloat(id, &v, 0, 0, "%.2f", editable ? 0 : ImGuiInputTextFlags_ReadOnly) && editable;
            if (changed)
            {
                (azimuth ? p.az : p.el) = v;
                pos = p;
            }
            return changed;
        }

        template <typename T, typename F>
        bool atomicField(std::atomic<T> &value, F draw)
        {
            T v = value;
            if (!draw(&v))
                return false;
            value = v;
            return true;
        }
    } // namespace

    void ObjectTracker::renderSelectionMenu()
    {
        const bool locked = needs_update;
        if (locked)
            style::beginDisabled();

        if (ImGui::BeginTable("##trackingradiotable", 2))
        {
            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            if (ImGui::RadioButton("Satellites", tracking_mode == TRACKING_SATELLITE) && !locked)
            {
                tracking_mode = TRACKING_SATELLITE;
                needs_update = true;
            }
            ImGui::TableSetColumnIndex(1);
            if (ImGui::RadioButton("Horizons", tracking_mode == TRACKING_HORIZONS) && !locked)
            {
                fetchHorizonsListOnce();
                tracking_mode = TRACKING_HORIZONS;
                needs_update = true;
            }
            ImGui::EndTable();
        }

        const std::string search_hint = std::string(tracking_ui::SEARCH_ICON) + "   Search";
        if (tracking_mode == TRACKING_HORIZONS)
        {
            std::lock_guard<std::mutex> lock(names_mtx);
            int current = current_horizons;
            bool valid = current >= 0 && current < (int)horizons_list.size();
            ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
            if (ImGui::BeginCombo("###horizonsselectcombo", valid ? horizons_list[current].second.c_str() : ""))
            {
                ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
                tracking_ui::inputTextWithHint("##horizonssatellitetracking", search_hint.c_str(), horizons_search);
                for (int i = 0; i < (int)horizons_list.size(); i++)
                {
                    if (!horizons_search.empty() && !isStringPresent(horizons_list[i].second, horizons_search))
                        continue;
                    ImGui::PushID(i);
                    if (ImGui::Selectable(horizons_list[i].second.c_str(), i == current) && !locked)
                    {
                        current_horizons = i;
                        needs_update = true;
                    }
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
            if (valid && ImGui::IsItemHovered())
                ImGui::SetTooltip("Horizons ID %d", horizons_list[current].first);
        }
        else if (tracking_mode == TRACKING_SATELLITE)
        {
            std::vector<TLE> list = db_keplers ? *db_keplers->all_tles.snapshot() : std::vector<TLE>();
            std::lock_guard<std::mutex> lock(names_mtx);
            int current = current_satellite;
            bool valid = current >= 0 && current < (int)satellite_names.size();
            ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
            if (ImGui::BeginCombo("###satelliteselectcombo", valid ? satellite_names[current].c_str() : ""))
            {
                ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
                tracking_ui::inputTextWithHint("##searchsatellitetracking", search_hint.c_str(), satellite_search);
                for (int i = 0; i < (int)satellite_names.size(); i++)
                {
                    if (!satellite_search.empty() && !isStringPresent(satellite_names[i], satellite_search))
                        continue;
                    ImGui::PushID(i);
                    if (ImGui::Selectable(satellite_names[i].c_str(), i == current) && !locked)
                    {
                        current_satellite = i;
                        if (i < (int)list.size())
                            current_satellite_norad = list[i].norad;
                        needs_update = true;
                    }
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
            if (current >= 0 && current < (int)list.size() && ImGui::IsItemHovered())
                ImGui::SetTooltip("NORAD ID %d", list[current].norad);
        }

        if (locked)
            style::endDisabled();
    }

    void ObjectTracker::renderObjectStatus()
    {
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
            std::snprintf(buf, sizeof(buf), format, v);
            return std::string(buf);
        };
        SatAzEl pos = sat_current_pos;
        row("Azimuth", fmt("%.3f", pos.az));
        row("Elevation", fmt("%.3f", pos.el));
        const double aos = next_aos_time, los = next_los_time, now = clock();
        if (aos != 0 && los != 0)
            row("Next Event", tracking_ui::formatCountdown(aos > now ? aos - now : los - now));
        if (tracking_mode == TRACKING_SATELLITE && sat_has_elements)
        {
            row("Azimuth Rate", fmt("%.2f", sat_azimuth_rate));
            row("Elevation Rate", fmt("%.2f", sat_elevation_rate));
            row("Range (km)", fmt("%.2f", sat_current_range));
        }
        ImGui::EndTable();
    }

    void ObjectTracker::renderPolarPlot()
    {
        const float scale = pipeline::module_ui::ui_scale();
        const ImVec2 origin = ImGui::GetCursorScreenPos();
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

        const float R = 0.45f * side;
        const ImVec2 centre(origin.x + side / 2, origin.y + side / 2);
        auto toScreen = [&](SatAzEl p) {
            float r = side * 0.45f * (90.0f - p.el) / 90.0f;
            return ImVec2(centre.x + r * std::sin(p.az * 0.017453292519943295f), centre.y - r * std::cos(p.az * 0.017453292519943295f));
        };

        draw->AddRectFilled(origin, ImVec2(origin.x + side, origin.y + side), background);
        for (float r : {R / 3, R * 2 / 3, R})
            draw->AddCircle(centre, r, rings, 0, 2);
        draw->AddLine(ImVec2(centre.x, origin.y), ImVec2(centre.x, origin.y + side), rings, 2);
        draw->AddLine(ImVec2(origin.x, centre.y), ImVec2(origin.x + side, centre.y), rings, 2);

        std::vector<SatAzEl> points = getUpcomingPassPoints();
        for (size_t i = 0; i + 1 < points.size(); i++)
            draw->AddLine(toScreen(points[i]), toScreen(points[i + 1]), trajectory, 2);

        SatAzEl object = sat_current_pos;
        if (object.el > 0)
            draw->AddCircleFilled(toScreen(object), 5 * scale, object_colour);

        auto handler = currentHandler();
        if (handler && handler->is_connected())
        {
            draw->AddCircle(toScreen(rot_current_pos), 9 * scale, rotator_colour, 0, 2);
            if (rotator_engaged)
            {
                ImVec2 p = toScreen(rot_current_req_pos);
                draw->AddLine(ImVec2(p.x - 5 * scale, p.y), ImVec2(p.x - 12 * scale, p.y), rotator_colour, 2);
                draw->AddLine(ImVec2(p.x + 5 * scale, p.y), ImVec2(p.x + 12 * scale, p.y), rotator_colour, 2);
                draw->AddLine(ImVec2(p.x, p.y - 5 * scale), ImVec2(p.x, p.y - 12 * scale), rotator_colour, 2);
                draw->AddLine(ImVec2(p.x, p.y + 5 * scale), ImVec2(p.x, p.y + 12 * scale), rotator_colour, 2);
            }
        }

        const double aos = next_aos_time, los = next_los_time, now = clock();
        if (aos != 0 && los != 0)
        {
            auto label = [&](ImVec2 at, const std::string &text) {
                ImVec2 size = ImGui::CalcTextSize(text.c_str());
                draw->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), text_background);
                draw->AddText(at, text_colour, text.c_str());
                return size.y;
            };
            char buf[64];
            float y = origin.y;
            y += label(ImVec2(origin.x, y), objectName());
            std::snprintf(buf, sizeof(buf), "Az: %.1f", object.az);
            y += label(ImVec2(origin.x, y), buf);
            std::snprintf(buf, sizeof(buf), "El: %.1f", object.el);
            label(ImVec2(origin.x, y), buf);
            bool aos_next = aos > now;
            std::string next = std::string(aos_next ? "AOS" : "LOS") + " in " + tracking_ui::formatCountdown(aos_next ? aos - now : los - now);
            label(ImVec2(origin.x, origin.y + side - 20 * scale), next);
        }

        ImGui::SetCursorScreenPos(origin);
        ImGui::Dummy(ImVec2(side, side + 3 * scale));
    }

    void ObjectTracker::renderRotatorStatus()
    {
        if (!currentHandler())
            return;
        const bool tracking = rotator_tracking;
        if (ImGui::BeginTable("##trackingwidgettable", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders))
        {
            ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
            ImGui::TableSetColumnIndex(0);
            ImGui::TextUnformatted("Rotator Az");
            ImGui::TableSetColumnIndex(1);
            ImGui::TextUnformatted("Rotator El");

            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            azElField("##reqaz", rot_current_req_pos, true, !tracking);
            ImGui::TableSetColumnIndex(1);
            azElField("##reqel", rot_current_req_pos, false, !tracking);

            ImGui::TableNextRow();
            ImGui::TableSetColumnIndex(0);
            azElField("##curaz", rot_current_pos, true, false);
            ImGui::TableSetColumnIndex(1);
            azElField("##curel", rot_current_pos, false, false);
            ImGui::EndTable();
        }

        if (rotator_arrowkeys_enable && !tracking)
        {
            SatAzEl req = rot_current_req_pos;
            const float step = (float)arrowkeys_increment.load();
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_DownArrow), true))
                req.el -= step;
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_UpArrow), true))
                req.el += step;
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_RightArrow), true))
                req.az += step;
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_LeftArrow), true))
                req.az -= step;
            rot_current_req_pos = req;
        }

        atomicField(rotator_engaged, [](bool *v) { return ImGui::Checkbox("Engage", v); });
        ImGui::SameLine();
        atomicField(rotator_tracking, [](bool *v) { return ImGui::Checkbox("Track", v); });
    }

    void ObjectTracker::renderRotatorConfig()
    {
        atomicField(update_period, [](double *v) { return ImGui::InputDouble("Update Period (s)", v, 0, 0, "%.6f"); });
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();

        atomicField(meridian_flip_correction, [](bool *v) { return ImGui::Checkbox("Meridian flip correction", v); });
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("By enabling this setting, you can allow your rotator to go beyond the default 0-360° azimuth range");
        if (meridian_flip_correction)
        {
            atomicField(rotator_az_min, [](int *v) { return ImGui::InputInt("Minimum Azimuth", v, 1, 100); });
            atomicField(rotator_az_max, [](int *v) { return ImGui::InputInt("Maximum Azimuth", v, 1, 100); });
        }
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();

        atomicField(park_while_idle, [](bool *v) { return ImGui::Checkbox("Park while idle", v); });
        if (park_while_idle)
        {
            SatAzEl park = park_position;
            bool changed = ImGui::InputFloat("Park Az##Rot Az", &park.az, 0, 0, "%.3f");
            changed |= ImGui::InputFloat("Park El##Rot El", &park.el, 0, 0, "%.3f");
            if (changed)
                park_position = park;
            atomicField(unpark_at_minus, [](double *v) { return ImGui::InputDouble("Unpark Time##Rot Unpark Time", v, 0, 0, "%.6f"); });
        }

        atomicField(rounding, [](bool *v) { return ImGui::Checkbox("AZ EL Decimal rounding", v); });
        if (rounding)
        {
            int places = rounding_decimal_places;
            if (ImGui::InputInt("Decimal Place Precision", &places, 1, 3))
            {
                places = places >= 4 ? 3 : (places < 1 ? 1 : places);
                rounding_decimal_places = places;
                rounding_multiplier = (int)std::pow(10.0, (double)places);
            }
        }

        atomicField(rotator_arrowkeys_enable, [](bool *v) { return ImGui::Checkbox("Arrow Keys Control", v); });
        if (rotator_arrowkeys_enable)
            atomicField(arrowkeys_increment, [](double *v) { return ImGui::InputDouble("Arrow Keys Control Increment", v, 0, 0, "%.6f"); });

        atomicField(time_offset, [](double *v) { return ImGui::InputDouble("Time Offset", v, 0, 0, "%.6f"); });
    }
} // namespace corvane
