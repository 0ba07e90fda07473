#pragma once

// Coefficients of one block in coding order ("canonical" index k): the DC value, the
// parents p0 p1 p2, the children of families 0 to 2 (four each, row-major), then the
// grandchildren of families 0 to 2, each as its quarters H_i0 to H_i3 (four each,
// row-major). This is the order of the refinement bits, and every group the coder tests
// (parents, C_i, G_i, H_ij, D_i = C_i + G_i) is a run of it. Coefficient k lives in bit
// 63 - k of the 64-bit masks, so the first coefficient of a group is its highest bit.

#include "image/ccsds122/bpe_internal.h"

#include <cstdint>

namespace ccsds122
{
    namespace layout
    {
        constexpr uint64_t bitOf(int k) { return 1ULL << (63 - k); }

        constexpr uint64_t run(int first, int count)
        {
            uint64_t mask = 0;
            for (int k = first; k < first + count; k++)
                mask |= bitOf(k);
            return mask;
        }

        constexpr uint64_t DC = bitOf(0);
        constexpr uint64_t AC = ~DC;
        constexpr uint64_t PARENTS = run(1, 3);
        inline constexpr uint64_t CHILDREN[3] = {run(4, 4), run(8, 4), run(12, 4)};
        inline constexpr uint64_t GRANDCHILDREN[3] = {run(16, 16), run(32, 16), run(48, 16)};
        inline constexpr uint64_t QUARTER[3][4] = {{run(16, 4), run(20, 4), run(24, 4), run(28, 4)},
                                                   {run(32, 4), run(36, 4), run(40, 4), run(44, 4)},
                                                   {run(48, 4), run(52, 4), run(56, 4), run(60, 4)}};
        constexpr uint64_t children(int family) { return CHILDREN[family]; }
        constexpr uint64_t grandchildren(int family) { return GRANDCHILDREN[family]; }
        constexpr uint64_t quarter(int family, int j) { return QUARTER[family][j]; }
        constexpr uint64_t descendants(int family) { return CHILDREN[family] | GRANDCHILDREN[family]; }
        constexpr uint64_t ALL_DESCENDANTS = descendants(0) | descendants(1) | descendants(2);

        // Row and column (0 to 7) in the 8 x 8 block of canonical coefficient k.
        struct Position
        {
            uint8_t row, column;
        };
        extern const Position POSITION[64];
        // Subband each canonical coefficient comes from.
        extern const Subband SUBBAND[64];

        // Coefficients that take part in plane b: with the integer transform only those
        // whose subband weight is below b (their lower bits are known zeros).
        uint64_t takingPart(const SegmentHeader &header, int plane);

        // Bit count without relying on a popcount instruction in the baseline target.
        inline int popcount(uint64_t x)
        {
            x = x - ((x >> 1) & 0x5555555555555555ULL);
            x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
            x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
            return (int)((x * 0x0101010101010101ULL) >> 56);
        }

        // gather() four bits at a time: the selected bits of a nibble, and how many there are.
        struct NibbleGather
        {
            uint8_t bits[16][16];
            uint8_t count[16];
            constexpr NibbleGather() : bits(), count()
            {
                for (int select = 0; select < 16; select++)
                {
                    int n = 0;
                    for (int b = 3; b >= 0; b--)
                        n += (select >> b) & 1;
                    count[select] = (uint8_t)n;
                    for (int value = 0; value < 16; value++)
                    {
                        int word = 0;
                        for (int b = 3; b >= 0; b--)
                            if ((select >> b) & 1)
                                word = (word << 1) | ((value >> b) & 1);
                        bits[select][value] = (uint8_t)word;
                    }
                }
            }
        };
        inline constexpr NibbleGather NIBBLE_GATHER;

        // gather() for many selected bits (refinement bits), a nibble at a time.
        inline uint64_t gatherWide(uint64_t value, uint64_t select)
        {
            uint64_t word = 0;
            for (int shift = 60; shift >= 0; shift -= 4)
            {
                const unsigned s = (unsigned)(select >> shift) & 15;
                if (s == 0)
                    continue;
                word = (word << NIBBLE_GATHER.count[s]) | NIBBLE_GATHER.bits[s][(value >> shift) & 15];
            }
            return word;
        }

        // The bits of value at the set bits of select, first (highest) selected bit first:
        // the word the coder sends for that group.
        inline uint64_t gather(uint64_t value, uint64_t select)
        {
            uint64_t word = 0;
            while (select)
            {
                int top = 63 - __builtin_clzll(select);
                word = (word << 1) | ((value >> top) & 1);
                select &= ~(1ULL << top);
            }
            return word;
        }

        // What takes part in one plane.
        struct PlaneMasks
        {
            uint64_t part;        // coefficients taking part
            bool family_part[3];  // children or grandchildren take part
            bool children_part[3];
            bool grandchildren_part[3];
            bool any_family;
        };

        inline PlaneMasks planeMasks(const SegmentHeader &header, int plane)
        {
            PlaneMasks m;
            m.part = takingPart(header, plane);
            m.any_family = false;
            for (int f = 0; f < 3; f++)
            {
                m.children_part[f] = (m.part & children(f)) != 0;
                m.grandchildren_part[f] = (m.part & grandchildren(f)) != 0;
                m.family_part[f] = m.children_part[f] || m.grandchildren_part[f];
                m.any_family |= m.family_part[f];
            }
            return m;
        }

        // Word and group flags of a block's significance state.
        enum GroupFlag : uint32_t
        {
            FLAG_B = 1u << 0,
        };
        constexpr uint32_t flagD(int family) { return 1u << (1 + family); }
        constexpr uint32_t flagG(int family) { return 1u << (4 + family); }
        constexpr uint32_t flagH(int family, int j) { return 1u << (7 + 4 * family + j); }

        // Word types and the stage that sends them.
        enum WordType : uint8_t
        {
            TYPES_P = 1,   // stage 1, signs follow
            TRAN_B = 2,    // stage 2
            TRAN_D = 3,    // stage 2
            TYPES_C = 4,   // stage 2, signs follow
            TRAN_G = 5,    // stage 3
            TRAN_H = 6,    // stage 3
            TYPES_H = 7,   // stage 3, signs follow
        };
        inline int stageOf(uint8_t type) { return type == TYPES_P ? 1 : (type <= TYPES_C ? 2 : 3); }
        inline bool hasSigns(uint8_t type) { return type == TYPES_P || type == TYPES_C || type == TYPES_H; }

        // Word value -> mapped value.
        inline constexpr uint8_t BIT2[4] = {0, 2, 1, 3};
        inline constexpr uint8_t BIT3[8] = {1, 4, 0, 5, 2, 6, 3, 7};
        inline constexpr uint8_t BIT3_TRAN_D[8] = {0, 3, 0, 4, 1, 5, 2, 6};
        inline constexpr uint8_t BIT4_TYPES_C[16] = {10, 1, 3, 6, 2, 5, 9, 12, 0, 8, 7, 13, 4, 14, 11, 15};
        inline constexpr uint8_t BIT4_TYPES_H[16] = {0, 1, 3, 6, 2, 5, 9, 11, 0, 8, 7, 12, 4, 13, 10, 14};
        // Mapped value -> word value; 255 where no word maps there. Where two words
        // share a mapped value, the one that can occur (never all zeros) is kept.
        inline constexpr uint8_t UN2[4] = {0, 2, 1, 3};
        inline constexpr uint8_t UN3[8] = {2, 0, 4, 6, 1, 3, 5, 7};
        inline constexpr uint8_t UN3_TRAN_D[8] = {2, 4, 6, 1, 3, 5, 7, 255};
        inline constexpr uint8_t UN4_TYPES_C[16] = {8, 1, 4, 2, 12, 5, 3, 10, 9, 6, 0, 14, 7, 11, 13, 15};
        inline constexpr uint8_t UN4_TYPES_H[16] = {8, 1, 4, 2, 12, 5, 3, 10, 9, 6, 14, 7, 11, 13, 15, 255};

        // Word value to mapped value, by word length and type; mapped value back to the
        // word (ErrorMsg(15) for values no word maps to).
        inline int mapWord(int value, int length, uint8_t type)
        {
            switch (length)
            {
            case 1:
                return value;
            case 2:
                return BIT2[value & 3];
            case 3:
                return type == TRAN_D ? BIT3_TRAN_D[value & 7] : BIT3[value & 7];
            case 4:
                return type == TYPES_C ? BIT4_TYPES_C[value & 15] : BIT4_TYPES_H[value & 15];
            default:
                ErrorMsg(BPE_PATTERN_CODING_ERROR);
            }
        }

        inline int unmapWord(int mapped, int length, uint8_t type)
        {
            int word = 255;
            switch (length)
            {
            case 1:
                word = mapped & 1;
                break;
            case 2:
                word = UN2[mapped & 3];
                break;
            case 3:
                word = type == TRAN_D ? UN3_TRAN_D[mapped & 7] : UN3[mapped & 7];
                break;
            case 4:
                word = type == TYPES_C ? UN4_TYPES_C[mapped & 15] : UN4_TYPES_H[mapped & 15];
                break;
            default:
                break;
            }
            if (word == 255)
                ErrorMsg(BPE_PATTERN_CODING_ERROR);
            return word;
        }
    } // namespace layout
} // namespace ccsds122
