/*
 * Draws editors for a JSON value and writes each change straight into it during the frame. The
 * table editor lays out the first level in two columns and hands nested containers to the tree
 * editor, which calls itself for deeper levels. Both walk a level through eachMember, whose row
 * callback draws one member and returns whether to erase it, so removal happens in one place,
 * after the row is drawn. New members come from a modal popup whose typed key and chosen type are
 * shared by all containers of the same JSON type.
 */
#include "widgets/json_editor.h"
#include "widgets/imgui_utils.h"

#include "core/logger.h"
#include "widgets/style.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace corvane
{
    namespace widgets
    {
        namespace
        {
            constexpr const char *DELETE_ICON = "\xef\x80\x8d"; // U+F00D of the merged icon font

            // The editor of one scalar member (boolean, integer, floating point, string);
            // false for the other kinds, which have none.
            template <typename T>
            bool scalarEditor(T &member, const std::string &key)
            {
                // The "##" hides the key as a label but keeps it as the field's id.
                const std::string id = "##" + key;
                if (member.is_boolean())
                {
                    bool b = member.template get<bool>();
                    if (ImGui::Checkbox(id.c_str(), &b))
                        member = b;
                    return true;
                }
                if (member.is_number_integer())
                {
                    // 64 bits, so frequencies in hertz and other large counts edit intact.
                    if (member.is_number_unsigned() && member.template get<uint64_t>() > (uint64_t)std::numeric_limits<int64_t>::max())
                    {
                        // From 2^63 up the value does not fit a signed 64-bit integer and would
                        // show as negative, so it is edited unsigned.
                        uint64_t v = member.template get<uint64_t>();
                        const uint64_t step = 1, fast = 100;
                        if (ImGui::InputScalar(id.c_str(), ImGuiDataType_U64, &v, &step, &fast))
                            member = v;
                    }
                    else
                    {
                        // Smaller unsigned values come here too, so a 0 can be stepped down to -1;
                        // an edit stores the member as a signed integer.
                        int64_t v = member.template get<int64_t>();
                        const int64_t step = 1, fast = 100;
                        if (ImGui::InputScalar(id.c_str(), ImGuiDataType_S64, &v, &step, &fast))
                            member = v;
                    }
                    return true;
                }
                if (member.is_number_float())
                {
                    double d = member.template get<double>();
                    // Steps of 0 leave out the plus and minus buttons. The member is written only
                    // on a change, so showing six decimals does not round a value nobody touched.
                    if (ImGui::InputDouble(id.c_str(), &d, 0, 0, "%.6f"))
                        member = d;
                    return true;
                }
                if (member.is_string())
                {
                    std::string text = member.template get<std::string>();
                    // Chosen anew each frame from the text itself: one with a line break gets the
                    // multi-line box, any other the single-line field.
                    const bool edited = text.find('\n') != std::string::npos ? ImGui::InputTextMultiline(id.c_str(), &text) : ImGui::InputText(id.c_str(), &text);
                    if (edited)
                        member = text;
                    return true;
                }
                // A null ends up here. Callers join this result to DeleteButton() with &&, so a
                // member without an editor gets no delete button either.
                return false;
            }

            template <typename T>
            void containerSummary(const T &member)
            {
                if (member.is_object())
                    ImGui::TextDisabled("[Object]");
                else
                    ImGui::TextDisabled("%s", member.dump().c_str());
            }

            // Visits the members of an object or array in order; `row(key, member)` returns
            // true to erase the member, and the visit goes on with the following one.
            template <typename T, typename Row>
            void eachMember(T &value, Row row)
            {
                // The library iterates a scalar as a single element, itself, so it has to be
                // turned away before the loop.
                if (!value.is_object() && !value.is_array())
                    return;
                size_t index = 0;
                // The index also advances past an erased member, so the rest keep their ids for
                // this frame: after erasing entry 1 of three, the last is still drawn as "2" and
                // becomes "1" in the next frame.
                for (auto it = value.begin(); it != value.end(); index++)
                {
                    const std::string key = value.is_object() ? it.key() : std::to_string(index);
                    ImGui::PushID(key.c_str());
                    const bool erase = row(key, it.value());
                    ImGui::PopID();
                    // Erasing invalidates the iterator; the one returned already stands on the
                    // following member, so it must not be advanced again.
                    if (erase)
                        it = value.erase(it);
                    else
                        ++it;
                }
            }
        } // namespace

        // Continues the line of the item just drawn, so one must come before it. The icon is the
        // same for every row, and only the id the caller has pushed tells the buttons apart.
        bool DeleteButton()
        {
            ImGui::SameLine();
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() - 2 * ui_scale);
            ImGui::PushStyleColor(ImGuiCol_Text, style::theme.red.Value);
            ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
            ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
            const bool clicked = ImGui::Button(DELETE_ICON);
            ImGui::PopStyleVar();
            ImGui::PopStyleColor(2);
            return clicked;
        }

        // The popup's id depends on the id stack, so callers push their own id first to give each
        // container its own popup. The popup is begun every frame, not just on the click, because
        // it has to be drawn for as long as it is open.
        template <typename T>
        void AddButton(T &container, bool show_button)
        {
            static std::string new_key = "new_item";
            static int selected = 0;

            if (show_button && ImGui::Button("Add..."))
                ImGui::OpenPopup("Add Item");
            ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
            // Set inside the popup but acted on after EndPopup(), so no early return or change to
            // the container falls between begin and end.
            bool add = false;
            if (ImGui::BeginPopupModal("Add Item", nullptr, ImGuiWindowFlags_AlwaysAutoResize))
            {
                if (container.is_object())
                {
                    ImGui::TextUnformatted("Key:");
                    ImGui::InputText("##label", &new_key, ImGuiInputTextFlags_AutoSelectAll);
                }
                ImGui::TextUnformatted("Type:");
                // The order of the entries is the order of the cases in the switch below; change
                // both together.
                ImGui::Combo("##Type", &selected, "Object\0Array\0String\0Integer\0Double\0Boolean\0\0");

                const ImGuiStyle &st = ImGui::GetStyle();
                // Two labels, the gap between them and the padding on both sides of both buttons:
                // labels of 20 and 40, spacing 8 and padding 4 give 20 + 40 + 8 + 16 = 84.
                const float buttons = ImGui::CalcTextSize("Add").x + ImGui::CalcTextSize("Cancel").x + st.ItemSpacing.x + 4 * st.FramePadding.x;
                ImGui::SetCursorPos(ImVec2(ImGui::GetContentRegionAvail().x / 2 - buttons / 2, ImGui::GetCursorPosY() + 5 * ui_scale));
                if (ImGui::Button("Add"))
                {
                    add = true;
                    ImGui::CloseCurrentPopup();
                }
                ImGui::SameLine();
                if (ImGui::Button("Cancel"))
                    ImGui::CloseCurrentPopup();
                ImGui::EndPopup();
            }
            if (!add)
                return;

            T item;
            switch (selected)
            {
            case 0:
                item = T::object();
                break;
            case 1:
                item = T::array();
                break;
            case 2:
                item = "";
                break;
            case 3:
                item = 0;
                break;
            // The literal's type decides the stored kind: 0.0 makes a floating-point member and 0
            // an integer one, and scalarEditor picks its field by that.
            case 4:
                item = 0.0;
                break;
            default:
                item = false;
                break;
            }
            // A key already present takes the new item in place of its old value. A null container
            // becomes an array with its first push_back.
            if (container.is_object())
                container[new_key] = item;
            else if (container.is_array() || container.is_null())
                container.push_back(item);
            else
                // A scalar has nowhere to put it; refused here rather than thrown through the
                // frame being drawn.
                logger->error("Cannot add an item to a JSON %s", container.type_name());
        }

        // Returns whether Reset was pressed and leaves the resetting to the caller; other edits
        // are already in `value` by then.
        bool JSONTableEditor(nlohmann::json &value, const char *name)
        {
            ImGui::PushID(name);
            const ImVec2 at = ImGui::GetCursorPos();
            ImGui::SetCursorPos(ImVec2(at.x + 3 * ui_scale, at.y + 10 * ui_scale));
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(name);
            ImGui::SameLine();
            AddButton(value, true);
            ImGui::SameLine();
            const bool reset = ImGui::Button((std::string("Reset##") + name).c_str());

            // Tested after the add button is drawn, so an empty or null value can still be given
            // its first member.
            if ((!value.is_object() && !value.is_array()) || value.empty())
            {
                ImGui::Separator();
                ImGui::PopID();
                return reset;
            }

            if (ImGui::BeginTable((std::string(name) + "##table").c_str(), 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders))
            {
                const bool is_object = value.is_object();
                eachMember(value, [&](const std::string &key, nlohmann::json &member) {
                    ImGuiUtils_TableRowLabel(is_object ? key.c_str() : "");
                    ImGui::SetNextItemWidth(200);
                    if (member.is_object() || member.is_array())
                    {
                        containerSummary(member);
                        // Returns before the subtree is drawn, since the member is about to be
                        // erased.
                        if (DeleteButton())
                            return true;
                        JSONTreeEditor(member, key.c_str(), true);
                        return false;
                    }
                    // The order matters: the delete button places itself beside the editor, so the
                    // editor is drawn first.
                    return scalarEditor(member, key) && DeleteButton();
                });
                ImGui::EndTable();
            }
            ImGui::PopID();
            return reset;
        }

        // `show_add` governs the outermost level alone; nested levels are always drawn with their
        // add button.
        template <typename T>
        void JSONTreeEditor(T &value, const char *name, bool show_add)
        {
            ImGui::PushID(name);
            const float x0 = ImGui::GetCursorPosX();
            const bool is_object = value.is_object();
            eachMember(value, [&](const std::string &key, T &member) {
                if (member.is_object() || member.is_array())
                {
                    const bool open = ImGui::TreeNode(is_object ? key.c_str() : ("##" + key).c_str());
                    ImGui::SameLine();
                    containerSummary(member);
                    // Drawn before the children so that it stays on the node's own line.
                    const bool erase = DeleteButton();
                    if (open)
                    {
                        // An erased node skips its children, but an open one still needs its
                        // TreePop() to keep the tree stack balanced.
                        if (!erase)
                            JSONTreeEditor(member, key.c_str(), true);
                        ImGui::TreePop();
                    }
                    return erase;
                }
                if (is_object)
                {
                    ImGui::BulletText("%s", key.c_str());
                    // These kinds have no editor, so the row ends with the name.
                    if (member.is_null() || member.is_binary() || member.is_discarded())
                        return false;
                    ImGui::SameLine();
                }
                // All entries of one level end at the same x, 400 scaled pixels in, or sooner
                // where the room (a table column) leaves no space for their delete buttons.
                if (member.is_number() || member.is_string())
                {
                    // With a scale of 1 and x0 = 20 the limit is 420; in a column ending at 300,
                    // with frame height 20 and spacing 8, it is 272. A field starting at 100 is
                    // then 172 wide.
                    const float right = std::min(x0 + 400 * ui_scale, ImGui::GetContentRegionMax().x - ImGui::GetFrameHeight() - ImGui::GetStyle().ItemSpacing.x);
                    ImGui::SetNextItemWidth(right - ImGui::GetCursorPosX());
                }
                return scalarEditor(member, key) && DeleteButton();
            });
            // Still inside this level's id, which keeps its popup apart from those of the nested
            // levels.
            AddButton(value, show_add);
            ImGui::PopID();
        }

        // The template bodies are in this source file, so other sources can link only against the
        // types instantiated here; a further JSON type needs its own lines.
        template void AddButton<nlohmann::json>(nlohmann::json &, bool);
        template void AddButton<nlohmann::ordered_json>(nlohmann::ordered_json &, bool);
        template void JSONTreeEditor<nlohmann::json>(nlohmann::json &, const char *, bool);
        template void JSONTreeEditor<nlohmann::ordered_json>(nlohmann::ordered_json &, const char *, bool);
    } // namespace widgets
} // namespace corvane
