/*
 * Maps sample formats between their integer codes, names, raw sizes and positions in the selection
 * lists. Each list is a pair of parallel vectors, types and labels, joined by index alone, so an
 * entry must be added to both at the same place. Lookups go the other way through maps built from
 * the type vectors; their ordering compares type and depth, so a format is found only when both
 * match.
 */
#include "common/dsp/baseband_type.h"
#include "core/exception.h"

namespace dsp
{
    void BasebandType::from_string(std::string name)
    {
        // A local, so an unknown name throws with type and ziq_depth untouched.
        int code;
        if (name == "cs32" || name == "s32")
            code = CS_32;
        else if (name == "cs16" || name == "s16")
            code = CS_16;
        else if (name == "cs8" || name == "s8")
            code = CS_8;
        else if (name == "cf32" || name == "f32")
            code = CF_32;
        else if (name == "cu8" || name == "u8")
            code = CU_8;
        else if (name == "w16" || name == "wav")
            code = WAV_16;
        else if (name == "ziq")
            code = ZIQ;
        else
            throw TESSARY_ERROR("Unknown baseband type " + name);
        type = code;
        // Equality and map lookups include the depth: a cs16 still carrying 16 from an earlier ZIQ
        // choice would miss its table entry and get index 0, cf32.
        if (type != ZIQ)
            ziq_depth = 8;
    }

    BasebandType::operator std::string() const
    {
        switch (type)
        {
        case CF_32:
            return "cf32";
        case CS_32:
            return "cs32";
        case CS_16:
            return "cs16";
        case CS_8:
            return "cs8";
        case CU_8:
            return "cu8";
        case WAV_16:
            return "wav";
        // The width is not part of the name: a 16-bit ZIQ gives "ziq", which a default-constructed
        // value reads back with depth 8.
        case ZIQ:
            return "ziq";
        default:
            throw TESSARY_ERROR("Invalid baseband type!");
        }
    }

    int BasebandType::bytes_per_sample() const
    {
        switch (type)
        {
        case CF_32:
        case CS_32:
            return 8;
        case CS_16:
        case WAV_16:
            return 4;
        case CS_8:
        case CU_8:
            return 2;
        // ZIQ and unknown codes land here, so check for 0 before dividing a file size by the
        // result.
        default:
            return 0;
        }
    }

    std::map<BasebandType, size_t> reverse_lut(const std::vector<BasebandType> &table)
    {
        std::map<BasebandType, size_t> lut;
        for (size_t i = 0; i < table.size(); i++)
            lut[table[i]] = i;
        return lut;
    }

    const std::vector<BasebandType> BASEBAND_TYPES_PLAYBACK = {
        {BasebandType::CF_32}, {BasebandType::CS_32}, {BasebandType::CS_16},
        {BasebandType::CS_8}, {BasebandType::CU_8}, {BasebandType::ZIQ, 8},
    };
    const std::vector<std::string> BASEBAND_LABELS_PLAYBACK = {"cf32", "cs32", "cs16", "cs8", "cu8", "ziq"};

    const std::vector<BasebandType> BASEBAND_TYPES_RECORD = {
        {BasebandType::CF_32}, {BasebandType::CS_32}, {BasebandType::CS_16}, {BasebandType::CS_8},
        {BasebandType::WAV_16}, {BasebandType::ZIQ, 32}, {BasebandType::ZIQ, 16}, {BasebandType::ZIQ, 8},
    };
    // Display text, not names for from_string(), which throws on "wav16" or "ziq cs16".
    const std::vector<std::string> BASEBAND_LABELS_RECORD = {"cf32", "cs32", "cs16", "cs8", "wav16", "ziq cf32", "ziq cs16", "ziq cs8"};

    namespace
    {
        size_t indexIn(const std::vector<BasebandType> &table, const BasebandType &type)
        {
            // Built on first use rather than at load time, so the order in which the library's
            // static tables are initialised does not matter.
            static const std::map<BasebandType, size_t> playback = reverse_lut(BASEBAND_TYPES_PLAYBACK);
            static const std::map<BasebandType, size_t> record = reverse_lut(BASEBAND_TYPES_RECORD);
            // The table is recognised by its address, so a copy of the playback table would be
            // searched as the record table.
            const auto &lut = &table == &BASEBAND_TYPES_PLAYBACK ? playback : record;
            auto it = lut.find(type);
            return it == lut.end() ? 0 : it->second;
        }
    } // namespace

    size_t playback_index(const BasebandType &type) { return indexIn(BASEBAND_TYPES_PLAYBACK, type); }
    size_t record_index(const BasebandType &type) { return indexIn(BASEBAND_TYPES_RECORD, type); }
} // namespace dsp
