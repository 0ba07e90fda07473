/*
 * Edits, exports and stores the settings of a target projection, all held in the public members of
 * one object. drawUI lets the ImGui widgets write into those members, get_proj reads them afresh
 * to build a description, and the two JSON functions walk them through forEachMember, so that
 * saving and restoring share one list of keys. selected_proj ties the parts together: it is the
 * index in the combo box and picks the case in both drawUI and get_proj. Parameters of the types
 * not selected keep their values.
 */
#include "projection/projection_config_ui.h"
#include "core/i18n.h"

#include <imgui.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace corvane
{
    namespace proj
    {
        namespace
        {
            // A step of 0 makes ImGui leave out the plus and minus buttons. The part of a label
            // after ## is not shown but counts for the widget's ID, which keeps "Lat##tl" and
            // "Lat##br" apart.
            bool floatField(const char *label, float *value) { return ImGui::InputFloat(tr(label), value, 0, 0, "%.3f"); }

            // Each stored member: its key, how to write it and how to read it back.
            template <typename F>
            void forEachMember(ProjectionConfigUI &ui, F visit)
            {
                // The visitor meets int32_t, bool, double and float members, so it has to be a
                // generic callable. A member added to the class is saved and restored only once it
                // has a line here.
                visit("projections_image_width", ui.image_width);
                visit("projections_image_height", ui.image_height);
                visit("projections_mode_radio", ui.mode_radio);
                // This key and the next three start with projection_, not projections_. Keys are
                // the stored format: after a renaming, the value saved under the old key is
                // ignored and the default is used.
                visit("projection_auto_mode", ui.auto_mode);
                visit("projection_auto_scale_mode", ui.auto_scale_mode);
                visit("projection_autoscale_x_m", ui.autoscale_x_m);
                visit("projection_autoscale_y_m", ui.autoscale_y_m);
                visit("projections_current_selected_proj", ui.selected_proj);
                visit("projections_equirectangular_tl_lon", ui.equirect_tl_lon);
                visit("projections_equirectangular_tl_lat", ui.equirect_tl_lat);
                visit("projections_equirectangular_br_lon", ui.equirect_br_lon);
                visit("projections_equirectangular_br_lat", ui.equirect_br_lat);
                visit("projections_utm_center_lon", ui.utm_center_lon);
                visit("projections_utm_offset_y", ui.utm_offset_y);
                visit("projections_utm_scale", ui.utm_scale);
                visit("projections_utm_zone", ui.utm_zone);
                visit("projections_utm_south", ui.utm_south);
                visit("projections_stereo_center_lon", ui.stereo_center_lon);
                visit("projections_stereo_center_lat", ui.stereo_center_lat);
                visit("projections_stereo_scale", ui.stereo_scale);
                visit("projections_tpers_lon", ui.tpers_lon);
                visit("projections_tpers_lat", ui.tpers_lat);
                visit("projections_tpers_alt", ui.tpers_alt);
                visit("projections_tpers_ang", ui.tpers_ang);
                visit("projections_tpers_azi", ui.tpers_azi);
                visit("projections_tpers_scale", ui.tpers_scale);
                visit("projections_azeq_lon", ui.azeq_lon);
                visit("projections_azeq_lat", ui.azeq_lat);
            }
        } // namespace

        void ProjectionConfigUI::drawUI()
        {
            ImGui::TextUnformatted(tr("Output image : "));
            const float width = ImGui::GetWindowWidth();
            ImGui::SetNextItemWidth(width * 0.4f);
            ImGui::InputInt("##width", &image_width, 0, 100);
            ImGui::SameLine();
            ImGui::TextUnformatted("\xef\x80\x8d"); // the icon font's multiplication cross
            ImGui::SameLine();
            ImGui::SetNextItemWidth(width * 0.4f);
            ImGui::InputInt("##height", &image_height, 0, 100);

            ImGui::Spacing();
            ImGui::Separator();
            ImGui::Spacing();

            ImGui::SetNextItemWidth(width * 0.96f);
            // The entries are separated by null characters, and their order fixes the meaning of
            // selected_proj in both switches and in saved state, so a new type belongs at the end.
            ImGui::Combo("##targetproj", &selected_proj, "Equirectangular\0UTM (Mercator)\0Stereo\0Satellite (TPERS)\0");

            switch (selected_proj)
            {
            case 0:
                // Auto mode only hides the corner fields; get_proj goes on using the values they
                // hold.
                if (!auto_mode)
                {
                    ImGui::TextUnformatted(tr("Top Left Coordinates :"));
                    floatField("Lat##tl", &equirect_tl_lat);
                    floatField("Lon##tl", &equirect_tl_lon);
                    ImGui::Spacing();
                    ImGui::TextUnformatted(tr("Bottom Right Coordinates :"));
                    floatField("Lat##br", &equirect_br_lat);
                    floatField("Lon##br", &equirect_br_lon);
                }
                break;
            case 1:
                // With ### ImGui builds the ID from the suffix alone, so it survives a change of
                // language as long as the translation keeps the suffix. Ctrl-clicking a step
                // button moves by 100, so from 30 it ends at 1 or 60.
                if (ImGui::InputInt(tr("UTM Zone###projutmzone"), &utm_zone, 1, 100))
                    utm_zone = std::clamp(utm_zone, 1, 60);
                ImGui::Checkbox(tr("South###projutmsouth"), &utm_south);
                floatField("Northing (m)##utm", &utm_offset_y);
                ImGui::Spacing();
                floatField("Scale (m/px)##utm", &utm_scale);
                break;
            case 2:
                ImGui::TextUnformatted(tr("Center Coordinates :"));
                floatField("Lat##stereo", &stereo_center_lat);
                floatField("Lon##stereo", &stereo_center_lon);
                ImGui::Spacing();
                floatField("Scale (m/px)##stereo", &stereo_scale);
                break;
            case 3:
                ImGui::TextUnformatted(tr("Center Coordinates :"));
                floatField("Lat##tpers", &tpers_lat);
                floatField("Lon##tpers", &tpers_lon);
                ImGui::Spacing();
                floatField("Altitude (m)##tpers", &tpers_alt);
                floatField("Angle##tpers", &tpers_ang);
                floatField("Azimuth##tpers", &tpers_azi);
                ImGui::Spacing();
                floatField("Scale##tpers", &tpers_scale);
                break;
            default:
                break;
            }

            if (selected_proj == 0 || selected_proj == 2)
            {
                ImGui::Checkbox(tr("Auto Mode###pojautomode"), &auto_mode);
                ImGui::Checkbox(tr("Auto Scale Mode##projautoscalemode"), &auto_scale_mode);
                if (auto_scale_mode)
                {
                    // Tested only when the field was edited: zero or a negative scale becomes 1
                    // metre per pixel.
                    if (ImGui::InputDouble("Scale X (m/px)##projscalexauto", &autoscale_x_m, 0, 0, "%.6f") && autoscale_x_m <= 0)
                        autoscale_x_m = 1;
                    if (ImGui::InputDouble("Scale Y (m/px)##projscaleyauto", &autoscale_y_m, 0, 0, "%.6f") && autoscale_y_m <= 0)
                        autoscale_y_m = 1;
                }
            }
        }

        nlohmann::json ProjectionConfigUI::get_proj()
        {
            nlohmann::json cfg = nlohmann::json::object();
            switch (selected_proj)
            {
            case 0:
                cfg["type"] = "equirec";
                cfg["offset_x"] = equirect_tl_lon;
                cfg["offset_y"] = equirect_tl_lat;
                // Degrees per pixel from the top-left corner to the bottom-right one. With the
                // defaults x gives 360 / 2048 = 0.17578125 and y gives -180 / 1024 = -0.17578125,
                // negative because rows run from north to south.
                cfg["scalar_x"] = (double)(equirect_br_lon - equirect_tl_lon) / (double)image_width;
                cfg["scalar_y"] = (double)(equirect_br_lat - equirect_tl_lat) / (double)image_height;
                break;
            case 1:
                cfg["type"] = "utm";
                cfg["scale"] = utm_scale;
                cfg["zone"] = utm_zone;
                cfg["south"] = utm_south;
                cfg["offset_y"] = utm_offset_y;
                break;
            case 2:
                cfg["type"] = "stereo";
                cfg["center_lon"] = stereo_center_lon;
                cfg["center_lat"] = stereo_center_lat;
                cfg["scale"] = stereo_scale;
                cfg["width"] = image_width;
                cfg["height"] = image_height;
                break;
            case 3:
                cfg["type"] = "tpers";
                cfg["center_lon"] = tpers_lon;
                cfg["center_lat"] = tpers_lat;
                cfg["altitude"] = tpers_alt;
                cfg["tilt"] = tpers_ang;
                cfg["azimuth"] = tpers_azi;
                cfg["scale"] = tpers_scale;
                cfg["width"] = image_width;
                cfg["height"] = image_height;
                break;
            default:
                break;
            }

            if (auto_scale_mode)
            {
                // Degrees per pixel for the equirectangular map, metres for the others.
                const double per = selected_proj == 0 ? 111320.0 : 1.0;
                // For the equirectangular map 1780 m becomes 1780 / 111320, about 0.01599 degrees.
                // This branch adds no width or height, and Projection::init throws without them,
                // so the user of an equirectangular description has to supply them; the
                // stereographic case has already set its own.
                cfg["scale_x"] = autoscale_x_m / per;
                cfg["scale_y"] = autoscale_y_m / per;
            }
            else
            {
                cfg["width"] = image_width;
                cfg["height"] = image_height;
            }
            return cfg;
        }

        void to_json(nlohmann::json &out, const ProjectionConfigUI &ui)
        {
            // forEachMember takes a non-const reference, hence the copy. Keys already in out that
            // are not on the list stay as they are.
            ProjectionConfigUI copy = ui;
            forEachMember(copy, [&](const char *key, auto &member) {
                using T = std::decay_t<decltype(member)>;
                // decay_t strips the reference from the member's type; without it the comparison
                // would never match. Widening to double is exact, so reading back gives the same
                // float.
                if constexpr (std::is_same_v<T, float>)
                    out[key] = (double)member;
                else
                    out[key] = member;
            });
        }

        void from_json(const nlohmann::json &in, ProjectionConfigUI &ui)
        {
            // Starts from the defaults: keys that are absent do not keep the current values.
            ProjectionConfigUI restored;
            // value() gives the default for an absent key but throws when the stored value has an
            // unsuitable type. As restored is a separate object, a throw leaves ui unchanged.
            if (!in.is_null())
                forEachMember(restored, [&](const char *key, auto &member) { member = in.value(key, member); });
            ui = restored;
        }
    } // namespace proj
} // namespace corvane
