/*
 * Converts recording format codes to and from their names, gives their sample sizes and draws the
 * combo in which a user picks one. Names and sizes come from two arrays indexed by the code, so
 * both have to stay in step with the enum and with its last code, WAV_16. The combo walks the
 * forward table and finds the current format through the reverse one.
 */
#include "dsp/io/iq_types.h"

#include "core/exception.h"

#include <imgui.h>

namespace corvane::ndsp
{
    const std::vector<IQType> play_fwd_lut = {IQType::CF_32, IQType::CS_32, IQType::CS_16, IQType::CS_8, IQType::CU_8};
    // Has to stay below the table it is built from: globals of one file are initialised in their
    // order of definition.
    const std::map<IQType, unsigned> play_rev_lut = reverse_lut(play_fwd_lut);

    namespace
    {
        const char *const NAMES[] = {"cf32", "cs32", "cs16", "cs8", "cu8", "wav16"};
        const int BYTES[] = {8, 8, 4, 2, 2, 4};
    } // namespace

    IQType::operator std::string() const
    {
        if (type < 0 || type > WAV_16)
            throw TESSARY_ERROR("Invalid baseband type!");
        return NAMES[type];
    }

    void IQType::from_string(const std::string &name)
    {
        if (name == "cs32" || name == "s32")
            type = CS_32;
        else if (name == "cs16" || name == "s16")
            type = CS_16;
        else if (name == "cs8" || name == "s8")
            type = CS_8;
        else if (name == "cf32" || name == "f32")
            type = CF_32;
        else if (name == "cu8" || name == "u8")
            type = CU_8;
        else if (name == "wav16")
            type = WAV_16;
        else
            throw TESSARY_ERROR("Unknown baseband type " + name);
    }

    int IQType::bytes_per_sample() const
    {
        // Keeps a code such as 6 or -1 from reading outside the table.
        if (type < 0 || type > WAV_16)
            return 0;
        return BYTES[type];
    }

    bool IQType::draw_combo(const char *label)
    {
        // The combo lists the five playback formats; a wav16 recorder setting (which has no
        // entry) is shown by name until the user picks another format.
        auto it = play_rev_lut.find(*this);
        std::string preview = (type >= 0 && type <= WAV_16) ? NAMES[type] : "";
        bool picked = false;
        if (ImGui::BeginCombo(label, preview.c_str()))
        {
            for (unsigned i = 0; i < play_fwd_lut.size(); i++)
            {
                // The lookup was made before the loop, so a pick made in this frame moves the mark
                // only in the next one.
                bool selected = it != play_rev_lut.end() && it->second == i;
                if (ImGui::Selectable(NAMES[play_fwd_lut[i].type], selected))
                {
                    *this = play_fwd_lut[i];
                    picked = true;
                }
                if (selected)
                    ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }
        return picked;
    }

    std::map<IQType, unsigned> reverse_lut(const std::vector<IQType> &table)
    {
        std::map<IQType, unsigned> positions;
        // A table of CF_32, CS_16, CF_32 gives CF_32 position 2 and CS_16 position 1.
        for (unsigned i = 0; i < table.size(); i++)
            positions[table[i]] = i;
        return positions;
    }
} // namespace corvane::ndsp
