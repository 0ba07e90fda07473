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
        constexpr uint64_t children(int family) { return run(4 + 4 * family, 4); }
        constexpr uint64_t grandchildren(int family) { return run(16 + 16 * family, 16); }
        constexpr uint64_t quarter(int family, int j) { return run(16 + 16 * family + 4 * j, 4); }
        constexpr uint64_t descendants(int family) { return children(family) | grandchildren(family); }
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

        // Word value to mapped value, by word length and type.
        int mapWord(int value, int length, uint8_t type);
        // Mapped value back to the word; ErrorMsg(15) for values no word maps to.
        int unmapWord(int mapped, int length, uint8_t type);
    } // namespace layout
} // namespace ccsds122
