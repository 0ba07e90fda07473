#include "widgets/rimgui.h"

#include <imgui.h>

#include <cstring>

namespace RImGui
{
    bool is_local = true;
    Instance *current_instance = nullptr;

    namespace
    {
        // The feedback element of that kind and label at position `id`, or null.
        const UiElem *feedbackFor(uint32_t type, const char *label, int32_t id)
        {
            for (const UiElem &e : current_instance->feedback)
                if (e.type == type && e.id == (uint32_t)id && e.label == label)
                    return &e;
            return nullptr;
        }
    } // namespace

    bool Combo(const char *label, int *current, const char *items)
    {
        if (is_local || current_instance == nullptr)
            return ImGui::Combo(label, current, items, -1);

        // The item block without its closing empty text, and how many items it holds.
        size_t length = 0;
        int count = 0;
        while (items[length] != '\0')
        {
            length += std::strlen(items + length) + 1;
            count++;
        }

        const int32_t id = current_instance->id_counter;
        for (const UiElem &e : current_instance->feedback)
            if (e.type == UI_ELEMENT_COMBO && e.id == (uint32_t)id && e.label == label && e.int_value >= 0 && e.int_value < count)
                *current = e.int_value;

        UiElem elem;
        elem.type = UI_ELEMENT_COMBO;
        elem.id = (uint32_t)id;
        elem.label = label;
        elem.int_value = *current;
        elem.string_value.assign(items, length);
        current_instance->recorded.push_back(std::move(elem));
        current_instance->id_counter = id + 1;

        const UiElem *answer = feedbackFor(UI_ELEMENT_COMBO, label, id);
        return answer != nullptr && answer->result;
    }
} // namespace RImGui
