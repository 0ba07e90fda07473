/*
 * Draws the ImGui editor of a channel transform, once per frame. The number fields write straight
 * into the transform's members through pointers, so an edit takes effect without a confirm step.
 * Only "Solve" goes further: it passes the transform through its JSON form to refit it from the
 * edited pairs, and replaces the object only if that succeeds.
 */
#include "image/channel_transform.h"

#include "core/logger.h"
#include "widgets/style.h"

#include <imgui.h>

#include <nlohmann/json.hpp>

#include <exception>
#include <string>

namespace corvane
{
    namespace
    {
        // render indexes this by the kind's number, so the texts must follow the order of the
        // TYPE_ constants; a kind added without a text would make its loop read past the end.
        const char *const KIND_LABELS[] = {"Invalid", "None", "Affine", "Affine SlantX", "Affine InterpX", "InterpXY"};

        void numberField(const std::string &label, double *value, float width = 0)
        {
            // A width of 0 leaves ImGui's default. The setting applies to the next item only, so
            // it has to be repeated for each field.
            if (width > 0)
                ImGui::SetNextItemWidth(width);
            ImGui::InputDouble(label.c_str(), value, 0, 0, "%.6f");
        }
    } // namespace

    void ChannelTransform::render()
    {
        // The object's address scopes the widget ids, so several transforms drawn in one window do
        // not react to each other's fields.
        ImGui::PushID(this);
        ImGui::BeginGroup();

        ImGui::TextUnformatted("Type :");
        // Picking a kind changes only the type. Coefficients and pairs of the other kinds stay in
        // memory and reappear on switching back, until a successful solve resets them.
        for (int kind = TYPE_INVALID; kind <= TYPE_INTERP_XY; kind++)
            if (ImGui::RadioButton(KIND_LABELS[kind], type == kind))
                type = kind;
        ImGui::Spacing();

        if (type == TYPE_AFFINE || type == TYPE_AFFINE_SLANTX || type == TYPE_AFFINE_INTERPX)
        {
            numberField("affine_a_x", &ax);
            numberField("affine_a_y", &ay);
            numberField("affine_b_x", &bx);
            numberField("affine_b_y", &by);
        }
        if (type == TYPE_AFFINE_SLANTX)
        {
            numberField("slantx_center", &slantx_center);
            numberField("slantx_ampli", &slantx_ampli);
        }

        // The click is only noted while drawing and acted on after the lists, so the pairs are not
        // replaced while their rows are still being drawn.
        bool solve = false;
        const float width = 100 * ui_scale;
        if (type == TYPE_AFFINE_INTERPX)
        {
            ImGui::Separator();
            for (size_t i = 0; i < interpx_points.size(); i++)
            {
                // ImGui hides the text after "##" but counts it in the id, so the index keeps rows
                // apart: row 0 has " =>##none0x1" and "##none0x2". The visible " =>" stands
                // between the two fields because labels are drawn to the right of them.
                const std::string id = "##none" + std::to_string(i);
                numberField(" =>" + id + "x1", &interpx_points[i].first, width);
                ImGui::SameLine();
                numberField(id + "x2", &interpx_points[i].second, width);
                ImGui::Separator();
            }
            if (ImGui::Button("Add"))
                interpx_points.push_back({0, 0});
            solve = ImGui::Button("Solve");
        }
        else if (type == TYPE_INTERP_XY)
        {
            ImGui::Separator();
            for (size_t i = 0; i < interp_xy_points.size(); i++)
            {
                const std::string id = "##none" + std::to_string(i);
                numberField(id + "x1", &interp_xy_points[i].first.first, width);
                ImGui::SameLine();
                numberField(id + "y1", &interp_xy_points[i].first.second, width);
                numberField(id + "x2", &interp_xy_points[i].second.first, width);
                ImGui::SameLine();
                numberField(id + "y2", &interp_xy_points[i].second.second, width);
                ImGui::Separator();
            }
            if (ImGui::Button("Add"))
                interp_xy_points.push_back({{0, 0}, {0, 0}});
            solve = ImGui::Button("Solve");
        }

        if (solve)
        {
            // Through the JSON form: the kind's own fields are refitted, everything else reset.
            nlohmann::json form;
            to_json(form, *this);
            // Refitting into a separate object means that an exception halfway through leaves the
            // edited transform whole.
            ChannelTransform refitted{};
            try
            {
                from_json(form, refitted);
                *this = std::move(refitted);
            }
            catch (const std::exception &e)
            {
                // Pairs that cannot be fitted (too many, not positions, repeated): the
                // transform stays as it was, its pairs kept to edit.
                logger->error("Could not solve the channel transform: %s", e.what());
            }
        }

        // ImGui needs each group and id closed in the same frame, so an exception from the refit
        // must not leave render before these calls.
        ImGui::EndGroup();
        ImGui::PopID();
    }
} // namespace corvane
