/*
 * Turns a JSON description of a parameter into an editable ImGui field and its content back into
 * JSON. The constructor finds the kind from the "type" text and fills the members that kind uses;
 * draw(), getValue() and setValue() then switch on the same kind and work on the same members. For
 * both kinds of option list, the combo text is built once and selected_option indexes it, so the
 * lists must not change afterwards. An unknown type leaves an inert parameter: it draws just its
 * label, gives null and ignores new values.
 */
#include "pipeline/params.h"
#include "core/logger.h"
#include "widgets/file_select.h"
#include "widgets/imgui_utils.h"
#include "widgets/datetime.h"
#include "widgets/field_fit.h"
#include "widgets/notated_num.h"
#include "widgets/style.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <cstdlib>
#include <ctime>

namespace corvane
{
    namespace params
    {
        namespace
        {
            // The order must match ParameterType, because the constructor casts the index: "float"
            // at index 3 becomes (ParameterType)3. A new kind needs its name at the right place
            // here and a case in each of the four switches below.
            const char *const KIND_NAMES[] = {"string", "password", "int", "float", "bool", "options",
                                              "path", "timestamp", "notated_int", "color", "baseband_type", "labeled_options"};

            // Any JSON number, but not a boolean (which the JSON library would convert).
            double numberOnly(const nlohmann::json &v)
            {
                // Uses the JSON library's own exception type and number for a type mismatch, so a
                // caller handles both alike.
                if (!v.is_number())
                    throw nlohmann::json::type_error::create(302, "type must be number, but is " + std::string(v.type_name()), &v);
                return v.get<double>();
            }

            // The first three numbers; missing ones are 0.
            void readColor(const nlohmann::json &v, float out[3])
            {
                // Everything is converted before out is written, so a bad element throws and
                // leaves out untouched. [0.5, 1] gives 0.5, 1, 0; a fourth number is ignored.
                const std::vector<float> values = v.get<std::vector<float>>();
                for (size_t i = 0; i < 3; i++)
                    out[i] = i < values.size() ? values[i] : 0.0f;
            }
        } // namespace

        EditableParameter::EditableParameter(nlohmann::json p)
        {
            id_seed = std::rand();
            // "type" and "name" are required: a missing key reads as null here, and converting
            // null to a string throws.
            const std::string type = p["type"].get<std::string>();
            // Tested before p["value"] is used, since operator[] on a non-const object adds a
            // missing key as null.
            const bool has_value = p.contains("value");
            name = p["name"].get<std::string>();
            // ImGui does not display what follows "##" but uses it for the widget's id, so the
            // number, not the name, tells the fields apart.
            imgui_id = "##" + std::to_string(id_seed);
            if (p.contains("description"))
                description = p["description"].get<std::string>();

            for (uint32_t k = 0; k < sizeof(KIND_NAMES) / sizeof(KIND_NAMES[0]); k++)
                if (type == KIND_NAMES[k])
                {
                    param_type = (ParameterType)k;
                    known_type = true;
                    break;
                }
            if (!known_type)
            {
                logger->error("Invalid options on EditableParameter!");
                return;
            }

            // Most kinds can do without a "value" and then keep a default. "path" and "color" read
            // it unconditionally, so leaving it out throws, as does leaving out "is_directory" for
            // a path.
            switch (param_type)
            {
            case STRING:
            case PASSWORD:
                if (has_value)
                    string_value = p["value"].get<std::string>();
                break;
            case INT:
                if (has_value)
                    int_value = p["value"].get<int32_t>();
                break;
            case FLOAT:
                if (has_value)
                    float_value = numberOnly(p["value"]);
                break;
            case BOOL:
                if (has_value)
                    bool_value = p["value"].get<bool>();
                break;
            case OPTIONS:
                options = p["options"].get<std::vector<std::string>>();
                // ImGui expects each item to end in a null and the list in one more, which c_str()
                // supplies: "a" and "b" become a, null, b, null, null. An empty option would
                // therefore end the list early.
                for (auto &o : options)
                    combo_items += o + '\0';
                if (has_value)
                {
                    const std::string v = p["value"].get<std::string>();
                    // Text that matches no option leaves the initial selection; among equal
                    // options the last one wins.
                    for (size_t i = 0; i < options.size(); i++)
                        if (options[i] == v)
                            selected_option = (int32_t)i;
                }
                break;
            case PATH:
                file_select = std::make_shared<FileSelectWidget>(name, name, p["is_directory"].get<bool>(), false);
                file_select->setPath(p["value"].get<std::string>());
                break;
            case TIMESTAMP:
                date_time = std::make_shared<widgets::DateTimePicker>(imgui_id, has_value ? p["value"].get<double>() : -1, false);
                break;
            case NOTATED_INT:
                notated_int = std::make_shared<widgets::NotatedNum<long>>(imgui_id, has_value ? p["value"].get<int64_t>() : 0,
                                                                           p.contains("units") ? p["units"].get<std::string>() : "");
                break;
            case COLOR:
                readColor(p["value"], color_value);
                break;
            case BASEBAND_TYPE:
                // Without a value the format is the default one: pipelines declare the format
                // of a recording without one, to be read from the file.
                if (has_value)
                    baseband_value.from_string(p["value"].get<std::string>());
                break;
            case LABELED_OPTIONS:
                // Each entry is a pair of stored value and shown label: ["a", "First"] appears as
                // "First" and getValue() returns "a".
                labeled_options = p["options"].get<std::vector<std::pair<std::string, std::string>>>();
                // For this kind bool_value is no checkbox state: it tells whether free text is
                // allowed, which adds "Custom" after the listed entries.
                if (p.contains("manual"))
                    bool_value = p["manual"].get<bool>();
                for (auto &o : labeled_options)
                    combo_items += o.second + '\0';
                if (bool_value)
                    combo_items += std::string("Custom") + '\0';
                if (has_value)
                {
                    string_value = p["value"].get<std::string>();
                    // The fallback for a value that is not listed. With three entries that is
                    // index 3, "Custom", if free text is allowed, and otherwise 0; string_value
                    // keeps the given text either way.
                    selected_option = bool_value ? (int32_t)labeled_options.size() : 0;
                    selectLabeledOption();
                }
                else if (!labeled_options.empty())
                    string_value = labeled_options[0].first;
                break;
            }
        }

        // Moves the combo to the first entry whose stored value equals string_value, so
        // string_value has to be set beforehand. Without a match it selects "Custom" if free text
        // is allowed, and otherwise leaves the selection alone.
        void EditableParameter::selectLabeledOption()
        {
            for (size_t i = 0; i < labeled_options.size(); i++)
                if (labeled_options[i].first == string_value)
                {
                    selected_option = (int32_t)i;
                    return;
                }
            if (bool_value)
                selected_option = (int32_t)labeled_options.size();
        }

        void EditableParameter::draw()
        {
            // Drawn before the type check, so a parameter of unknown type still shows its name and
            // description.
            ImGuiUtils_TableRowLabel(name.c_str(), description.c_str());
            if (!known_type)
                return;

            const char *id = imgui_id.c_str();
            switch (param_type)
            {
            case STRING:
                ImGui::InputText(id, &string_value);
                break;
            case PASSWORD:
                ImGui::InputText(id, &string_value, ImGuiInputTextFlags_Password);
                break;
            case INT:
                widgets::InputIntShowingCut(id, &int_value);
                break;
            case FLOAT:
                widgets::InputDoubleShowingCut(id, &float_value, "%.6f");
                break;
            case BOOL:
                ImGui::Checkbox(id, &bool_value);
                break;
            case OPTIONS:
                ImGui::Combo(id, &selected_option, combo_items.c_str());
                break;
            case PATH:
                file_select->draw("");
                break;
            case TIMESTAMP:
                date_time->draw();
                break;
            case NOTATED_INT:
                notated_int->draw();
                break;
            case COLOR:
                ImGui::ColorEdit3(id, color_value, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel);
                break;
            case BASEBAND_TYPE:
                baseband_value.draw_playback_combo(id);
                break;
            case LABELED_OPTIONS:
            {
                // One past the last listed entry, which is where the constructor put "Custom".
                const int32_t custom = (int32_t)labeled_options.size();
                // Picking a listed entry copies its stored value. Picking "Custom" leaves
                // string_value alone, so typing starts from the previous value.
                if (ImGui::Combo(id, &selected_option, combo_items.c_str()) && selected_option != custom && selected_option < custom)
                    string_value = labeled_options[(size_t)selected_option].first;
                if (bool_value)
                {
                    // A listed entry's value is visible in the text box but cannot be edited. The
                    // constant keeps the disable and enable calls paired.
                    const bool locked = selected_option != custom;
                    if (locked)
                        style::beginDisabled();
                    // The suffix gives the box an id of its own, as the combo already uses
                    // imgui_id.
                    ImGui::InputText((imgui_id + "_custom").c_str(), &string_value);
                    if (locked)
                        style::endDisabled();
                }
                break;
            }
            }
        }

        nlohmann::json EditableParameter::getValue() const
        {
            if (!known_type)
                return nullptr;
            switch (param_type)
            {
            case STRING:
            case PASSWORD:
            case LABELED_OPTIONS:
                return string_value;
            case INT:
                return int_value;
            case FLOAT:
                return float_value;
            case BOOL:
                return bool_value;
            case OPTIONS:
                // An index outside the list, as with no options at all, gives an empty string.
                return selected_option >= 0 && (size_t)selected_option < options.size() ? options[(size_t)selected_option] : std::string();
            case PATH:
                return file_select->getPath();
            case TIMESTAMP:
                return date_time->get();
            case NOTATED_INT:
                return notated_int->get();
            case COLOR:
                // The components are stored as floats, so 0.1 comes back as about 0.1000000015.
                return nlohmann::json::array({(double)color_value[0], (double)color_value[1], (double)color_value[2]});
            case BASEBAND_TYPE:
                return std::string(baseband_value);
            }
            return nullptr;
        }

        // Returns v as it was passed, not what was stored: a color of four numbers comes back
        // whole, while getValue() gives three. A value of the wrong JSON type throws before the
        // field changes.
        nlohmann::json EditableParameter::setValue(nlohmann::json v)
        {
            if (!known_type)
                return v;
            switch (param_type)
            {
            case STRING:
            case PASSWORD:
                string_value = v.get<std::string>();
                break;
            case LABELED_OPTIONS:
                string_value = v.get<std::string>();
                selectLabeledOption();
                break;
            case INT:
                // The JSON library converts here, so 3.7 is stored as 3 and true as 1.
                int_value = v.get<int32_t>();
                break;
            case FLOAT:
                float_value = numberOnly(v);
                break;
            case BOOL:
                bool_value = v.get<bool>();
                break;
            case OPTIONS:
            {
                // With no options v is not even read, so its type does not matter.
                if (options.empty())
                    break;
                // Text that is not among the options keeps the current selection.
                const std::string text = v.get<std::string>();
                for (size_t i = 0; i < options.size(); i++)
                    if (options[i] == text)
                        selected_option = (int32_t)i;
                break;
            }
            case PATH:
                file_select->setPath(v.get<std::string>());
                break;
            case TIMESTAMP:
                date_time->set(numberOnly(v));
                break;
            case NOTATED_INT:
                notated_int->set((long)v.get<int64_t>());
                break;
            case COLOR:
            {
                float c[3];
                readColor(v, c);
                std::copy(c, c + 3, color_value);
                break;
            }
            case BASEBAND_TYPE:
            {
                // Parsed into a copy, so the field keeps its format if from_string() throws.
                dsp::BasebandType type = baseband_value;
                type.from_string(v.get<std::string>());
                baseband_value = type;
                break;
            }
            }
            return v;
        }
    } // namespace params
} // namespace corvane
