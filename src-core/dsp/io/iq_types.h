#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corvane::ndsp
{
    // On-disk format of a baseband (IQ) recording: how one complex sample (I then Q, floats
    // at full scale +-1.0) is stored. Samples follow each other with no framing, little-endian.
    //
    // | Code | Name    | One sample                    | Bytes | Written     | Read          |
    // |------|---------|-------------------------------|-------|-------------|---------------|
    // | 0    | "cf32"  | two 32-bit floats             | 8     | as is       | as is         |
    // | 1    | "cs32"  | two signed 32-bit integers    | 8     | x2147483520 | /2147483648   |
    // | 2    | "cs16"  | two signed 16-bit integers    | 4     | x32767      | /32767        |
    // | 3    | "cs8"   | two signed bytes              | 2     | x127        | /127          |
    // | 4    | "cu8"   | two unsigned bytes            | 2     | x127 + 127  | (v - 127)/127 |
    // | 5    | "wav16" | as cs16, behind a WAV header  | 4     | x32767      | /32767        |
    //
    // Writing rounds to the nearest integer (ties to even) and saturates at the integer range.
    // The codes equal those of the legacy dsp::BasebandType (which adds ziq as 6), but code 5
    // is spelled "wav16" here and "wav" there.
    struct IQType
    {
        enum Code : int32_t
        {
            CF_32 = 0,
            CS_32 = 1,
            CS_16 = 2,
            CS_8 = 3,
            CU_8 = 4,
            WAV_16 = 5,
        };

        int32_t type = CF_32;

        IQType() = default;
        IQType(int32_t type) : type(type) {}

        // "Invalid baseband type!" for a code outside 0..5.
        operator std::string() const;
        // Accepts the names above and "f32", "s32", "s16", "s8", "u8" exactly; anything else
        // throws "Unknown baseband type <text>" and keeps the current code.
        void from_string(const std::string &name);
        // Bytes per complex sample on disk; 0 for an invalid code.
        int bytes_per_sample() const;

        // Format combo over the playback formats; true when the user picked one this frame.
        bool draw_combo(const char *label);

        bool operator==(const IQType &o) const { return type == o.type; }
        bool operator!=(const IQType &o) const { return type != o.type; }
        bool operator<(const IQType &o) const { return type < o.type; }
    };

    // Position of each entry of a table; a repeated entry keeps its last position.
    std::map<IQType, unsigned> reverse_lut(const std::vector<IQType> &table);

    // The formats the format combo offers, in order, and their positions.
    extern const std::vector<IQType> play_fwd_lut;
    extern const std::map<IQType, unsigned> play_rev_lut;
} // namespace corvane::ndsp
