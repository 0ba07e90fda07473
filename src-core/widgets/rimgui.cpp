#include "widgets/rimgui.h"
#include "widgets/imgui_utils.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <cstring>

namespace RImGui
{
    bool is_local = true;
    Instance *current_instance = nullptr;

    namespace
    {
        const char *const DEACTIVATED_LABEL = "##nolabelisitemdeactivatedafteredit";

        bool matches(const UiElem &e, uint32_t type, const std::string &label, uint32_t id) { return e.type == type && e.id == id && e.label == label; }

        // Appends the element under the next id and returns the peer's result for it.
        bool record(UiElem elem)
        {
            Instance &inst = *current_instance;
            elem.id = (uint32_t)inst.id_counter++;
            elem.result = false;
            const UiElem recorded = elem;
            inst.recorded.push_back(elem);
            for (const UiElem &f : inst.feedback)
                if (matches(f, recorded.type, recorded.label, recorded.id))
                    return f.result;
            return false;
        }
    } // namespace

    bool InputText(const char *label, std::string *text, int flags)
    {
        if (is_local)
            return ImGui::InputText(label, text, flags);
        const uint32_t id = (uint32_t)current_instance->id_counter;
        for (const UiElem &f : current_instance->feedback)
            if (matches(f, UI_ELEMENT_INPUTTEXT, label, id))
                *text = f.string_value; // the peer's edit wins
        UiElem e;
        e.type = UI_ELEMENT_INPUTTEXT;
        e.label = label;
        e.int_value = flags;
        e.string_value = *text;
        return record(e);
    }

    bool IsItemDeactivatedAfterEdit()
    {
        if (is_local)
            return ImGuiUtils_EditCommitted();
        UiElem e;
        e.type = UI_ELEMENT_ISITEMDEACTIVATEDAFTEREDIT;
        e.label = DEACTIVATED_LABEL;
        return record(e);
    }

    bool Combo(const char *label, int *current, const char *items)
    {
        if (is_local)
            return ImGui::Combo(label, current, items);
        // The whole item block, each text with its NUL, without the closing empty text.
        const char *end = items;
        int count = 0;
        while (*end)
        {
            end += std::strlen(end) + 1;
            count++;
        }
        // A selection the peer sends back outside the list is ignored: callers index their
        // values with it.
        const uint32_t id = (uint32_t)current_instance->id_counter;
        for (const UiElem &f : current_instance->feedback)
            if (matches(f, UI_ELEMENT_COMBO, label, id) && f.int_value >= 0 && f.int_value < count)
                *current = f.int_value;
        UiElem e;
        e.type = UI_ELEMENT_COMBO;
        e.label = label;
        e.int_value = *current;
        e.string_value = std::string(items, (size_t)(end - items));
        return record(e);
    }
} // namespace RImGui
