#pragma once

// The widget layer through which a widget is drawn either directly with Dear ImGui or, for a
// remote user interface, recorded as element descriptions whose values the peer sends back.
//
// Each wrapper has the signature of the Dear ImGui call it stands for. While `is_local` is
// true (always, in this system's programs) it just calls Dear ImGui. A host that clears it
// points `current_instance` at its own Instance: each wrapper call then appends one element
// to `recorded` and takes back what the peer returned in `feedback`. Elements are matched by
// kind, label and position in the frame (the instance's element counter), so two entries
// with the same label are told apart by their order.

#include <cstdint>
#include <string>
#include <vector>

namespace RImGui
{
    // Element kinds known to the core's wrappers.
    enum UiElemType : uint32_t
    {
        UI_ELEMENT_COMBO = 7,
        UI_ELEMENT_INPUTTEXT = 10,
        UI_ELEMENT_ISITEMDEACTIVATEDAFTEREDIT = 11,
    };

    struct UiElem
    {
        uint32_t type = 0;
        uint32_t id = 0; // the element's position in the frame
        uint64_t u64_value = 0;
        std::string label;
        // Text entry: its flags; combo box: the selected index.
        int32_t int_value = 0;
        bool bool_value = false;
        uint32_t u32_value = 0;
        uint8_t bytes16[16] = {};
        // Text entry: the text; combo box: its items, NUL-separated, without the final NUL.
        std::string string_value;
        // False when recorded; in an element the peer sent back, the call's result there.
        bool result = false;
    };

    struct Instance
    {
        int32_t id_counter = 0;       // the id the next recorded element gets
        std::vector<UiElem> recorded; // for the peer, in drawing order
        std::vector<UiElem> feedback; // sent back by the peer; only read here
    };

    // True: draw with Dear ImGui. False: record into *current_instance.
    extern bool is_local;
    extern Instance *current_instance;

    bool InputText(const char *label, std::string *text, int flags = 0);
    // Drawn here: an edit ended to be acted on, not one cancelled with Escape
    // (ImGuiUtils_EditCommitted).
    bool IsItemDeactivatedAfterEdit();
    // `items`: texts each ended by NUL, the list ended by an empty text.
    bool Combo(const char *label, int *current, const char *items);
} // namespace RImGui
