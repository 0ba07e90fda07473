#pragma once

// The remote widget layer: each wrapper has the signature of the Dear ImGui call it stands
// for. While `is_local` is set (always, in our own programs) it simply draws; a host that
// clears it and points `current_instance` at its own instance gets the elements recorded
// instead, with the values its peer sent back applied.
//
// A remote call with n = the instance's counter on entry takes back the peer's value from
// an element of its kind, label and id n in `feedback`, records one element with id n
// (the counter then moves on by one) and returns the `result` of that feedback element,
// false without one. Kind, label and position in the frame together tell elements apart.
//
// User-interface thread only; the instance is not locked.

#include <cstdint>
#include <string>
#include <vector>

namespace RImGui
{
    // Element kinds met in the core library.
    enum UiElemType : uint32_t
    {
        UI_ELEMENT_COMBO = 7,
        UI_ELEMENT_INPUTTEXT = 10,
        UI_ELEMENT_ISITEMDEACTIVATEDAFTEREDIT = 11,
    };

    struct UiElem
    {
        uint32_t type = 0;
        uint32_t id = 0; // position in the frame, from the instance's counter
        uint64_t u64_value = 0;
        std::string label; // "##" part included
        int32_t int_value = 0; // combo: the selected index; text entry: its flags
        bool bool_value = false;
        uint32_t u32_value = 0;
        uint8_t raw[16] = {};
        std::string string_value; // combo: the items; text entry: the text
        bool result = false; // from the peer: the call's result there
    };

    struct Instance
    {
        int32_t id_counter = 0;
        std::vector<UiElem> recorded; // for the peer, in drawing order
        std::vector<UiElem> feedback; // sent back by the peer; read only
    };

    extern bool is_local;
    extern Instance *current_instance;

    // Dear ImGui's combo over `items`: texts each ended by a NUL, the list by an empty one;
    // recorded with the texts and their NULs, without the closing empty text.
    // Remotely, a selected index the peer sends back outside the list is ignored.
    bool Combo(const char *label, int *current, const char *items);
} // namespace RImGui
