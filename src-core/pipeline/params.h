#pragma once

// One typed value a user edits in a two-column table row, built from its JSON description:
//   {"type": ..., "name": ..., "description": ..., "value": ..., kind-specific keys}
// Kinds and what they hold:
//   "string", "password"   text                       "int"       32-bit integer
//   "float"                double                     "bool"      boolean
//   "options"              one of "options" (texts)   "path"      a path ("is_directory")
//   "timestamp"            UNIX seconds, -1 for now   "notated_int" integer in SI notation ("units")
//   "color"                three floats 0..1          "baseband_type" a baseband format name (cf32 when none is given)
//   "labeled_options"      one of "options" ([value, label] pairs), or any text when "manual"
// A required key that is missing or of the wrong JSON type throws the JSON library's type
// error (302) from the constructor and from setValue, before anything is stored.

#include "common/dsp/baseband_type.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class FileSelectWidget;

namespace corvane
{
    namespace widgets
    {
        template <typename T>
        class NotatedNum;
        class DateTimePicker;
    }

    namespace params
    {
        enum ParameterType : uint32_t
        {
            STRING = 0,
            PASSWORD = 1,
            INT = 2,
            FLOAT = 3,
            BOOL = 4,
            OPTIONS = 5,
            PATH = 6,
            TIMESTAMP = 7,
            NOTATED_INT = 8,
            COLOR = 9,
            BASEBAND_TYPE = 10,
            LABELED_OPTIONS = 11,
        };

        class EditableParameter
        {
        public:
            ParameterType param_type = STRING;
            bool known_type = false; // false for a "type" that is none of the kinds
            std::string name;
            int32_t id_seed;
            std::string imgui_id; // "##" + id_seed: the hidden label of the value's widget
            std::string description;
            std::string string_value;
            int32_t int_value = 0;
            double float_value = 0;
            bool bool_value = false; // labeled_options: whether any text may be typed
            float color_value[3] = {0, 0, 0};
            dsp::BasebandType baseband_value;
            std::shared_ptr<FileSelectWidget> file_select;
            std::shared_ptr<widgets::DateTimePicker> date_time; // timestamp: -1 stands for the time of the run
            std::shared_ptr<widgets::NotatedNum<long>> notated_int;
            int32_t selected_option = 0;
            std::string combo_items; // each entry followed by NUL
            std::vector<std::string> options;
            std::vector<std::pair<std::string, std::string>> labeled_options; // (value, label)

        public:
            explicit EditableParameter(nlohmann::json description);

            // One row of a two-column table the caller has begun.
            void draw();
            // The value by kind; null for an unknown kind.
            nlohmann::json getValue() const;
            // Sets the value; returns what it was given. An unknown kind ignores it.
            nlohmann::json setValue(nlohmann::json value);

        private:
            void selectLabeledOption();
        };
    } // namespace params
} // namespace corvane
