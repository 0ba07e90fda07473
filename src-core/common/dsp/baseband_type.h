#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace dsp
{
    // Sample format of a baseband file. The codes are stored in settings and passed between
    // modules, so they must never be renumbered.
    //
    // | Code | Name   | Stored, per sample (I then Q, little-endian)                        |
    // |------|--------|---------------------------------------------------------------------|
    // | 0    | "cf32" | two 32-bit IEEE floats, unscaled                                     |
    // | 1    | "cs32" | two signed 32-bit integers; written x 2147483520, read / 2147483648  |
    // | 2    | "cs16" | two signed 16-bit integers, scaled by 32767 both ways                |
    // | 3    | "cs8"  | two signed bytes, scaled by 127 both ways                            |
    // | 4    | "cu8"  | two unsigned bytes, read as (value - 127) / 127                      |
    // | 5    | "wav"  | WAV or RF64 header, then samples as cs16 (I left, Q right)           |
    // | 6    | "ziq"  | ZIQ container; its samples are 8-bit, 16-bit or float (`ziq_depth`) |
    struct BasebandType
    {
        enum Code : int
        {
            CF_32 = 0,
            CS_32 = 1,
            CS_16 = 2,
            CS_8 = 3,
            CU_8 = 4,
            WAV_16 = 5,
            ZIQ = 6,
        };

        int type = CF_32;
        // Sample width inside a ZIQ file (8, 16 or 32 bits). It means nothing for the other
        // formats, which always carry 8 so that every value has exactly one spelling.
        int ziq_depth = 8;

        BasebandType() = default;
        BasebandType(int type, int ziq_depth = 8) : type(type), ziq_depth(ziq_depth) {}

        // Accepts "cf32"/"f32", "cs32"/"s32", "cs16"/"s16", "cs8"/"s8", "cu8"/"u8",
        // "wav"/"w16" and "ziq" (exactly, case-sensitive); anything else throws
        // corvane_exception_t "Unknown baseband type <name>". Choosing ZIQ keeps the depth;
        // choosing any other format resets it to 8.
        void from_string(std::string name);

        // The format's name; a code outside 0..6 throws corvane_exception_t
        // "Invalid baseband type!".
        operator std::string() const;

        // Bytes one complex sample takes in a raw file of this format; 0 for ZIQ, whose
        // size depends on the container's compression.
        int bytes_per_sample() const;

        // Combos over the formats a user may play back (a ZIQ file of any width is one
        // entry) and over the recordable formats, showing this one; the choice replaces type
        // and depth. True when the user changed it.
        bool draw_playback_combo(const char *label);
        bool draw_record_combo(const char *label);

        bool operator==(const BasebandType &b) const { return type == b.type && ziq_depth == b.ziq_depth; }
        bool operator!=(const BasebandType &b) const { return !(*this == b); }
        bool operator<(const BasebandType &b) const { return type != b.type ? type < b.type : ziq_depth < b.ziq_depth; }
    };

    // Position of every entry of a table, for finding the current choice in a list.
    std::map<BasebandType, size_t> reverse_lut(const std::vector<BasebandType> &table);

    // The formats a user may play back (cu8 yes, WAV no: a WAV file plays as cs16 behind its
    // header) and record (WAV and the three ZIQ widths, not cu8), with their list labels.
    extern const std::vector<BasebandType> BASEBAND_TYPES_PLAYBACK;
    extern const std::vector<std::string> BASEBAND_LABELS_PLAYBACK;
    extern const std::vector<BasebandType> BASEBAND_TYPES_RECORD;
    extern const std::vector<std::string> BASEBAND_LABELS_RECORD;

    // Position of `type` in the playback or record table; 0 (the first entry) for a value
    // the table does not hold, so a list never fails to show a choice.
    size_t playback_index(const BasebandType &type);
    size_t record_index(const BasebandType &type);
} // namespace dsp
