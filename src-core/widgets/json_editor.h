#pragma once

// Editors of free-form JSON values, changed in place while they are drawn:
// - JSONTableEditor: a titled two-column table of the members of an object or array, with
//   "Add..." and "Reset" buttons; true in the frame Reset is clicked (the caller resets);
// - JSONTreeEditor: a recursive tree, for `json` (sorted keys) and `ordered_json`;
// - AddButton: the "Add..." button and its dialog (a key for objects, a type among Object,
//   Array, String, Integer, Double and Boolean); the dialog is processed either way;
// - DeleteButton: the small red cross after each member; true when clicked.
// Booleans get a check box, integers a 64-bit entry, floating-point numbers "%.6f", strings
// a single- or (with a line feed) multi-line entry; null members show no editor.
// User-interface thread only; nobody else may change the value during the call.

#include <nlohmann/json_fwd.hpp>

namespace corvane
{
    namespace widgets
    {
        bool DeleteButton();

        template <typename T>
        void AddButton(T &container, bool show_button);

        bool JSONTableEditor(nlohmann::json &value, const char *name);

        template <typename T>
        void JSONTreeEditor(T &value, const char *name, bool show_add);
    } // namespace widgets
} // namespace corvane
