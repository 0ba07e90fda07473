/*
 * Derives where each of a block's 64 coefficients lies and which subband it belongs to, and
 * selects those coded in a given bit plane. The tables are computed at compile time from the
 * parent, child and grandchild structure, then copied into the two exported arrays. The plane mask
 * looks up each coefficient's subband there and compares its weight with the plane.
 */
#include "image/ccsds122/block_layout.h"

namespace ccsds122
{
    namespace layout
    {
        namespace
        {
            // Treats a 4 x 4 area as four 2 x 2 quarters: j picks the quarter and n the cell
            // inside it, both row by row. With origin (0, 4), j = 2 and n = 3 give row 0 + 2 + 1 =
            // 3 and column 4 + 0 + 1 = 5.
            constexpr Position quarterCell(int row0, int col0, int j, int n)
            {
                return Position{(uint8_t)(row0 + 2 * (j / 2) + n / 2), (uint8_t)(col0 + 2 * (j % 2) + n % 2)};
            }

            struct Tables
            {
                Position position[64];
                Subband subband[64];
                constexpr Tables() : position(), subband()
                {
                    position[0] = {0, 0};
                    subband[0] = LL3;
                    position[1] = {0, 1};
                    subband[1] = HL3;
                    position[2] = {1, 0};
                    subband[2] = LH3;
                    position[3] = {1, 1};
                    subband[3] = HH3;
                    // Entry f in these arrays describes family f, in the order of the parents at k
                    // = 1 to 3: right, below, diagonal. Origins and bands must be reordered
                    // together.
                    const int child_row[3] = {0, 2, 2}, child_col[3] = {2, 0, 2};
                    const Subband child_band[3] = {HL2, LH2, HH2};
                    const int grand_row[3] = {0, 4, 4}, grand_col[3] = {4, 0, 4};
                    const Subband grand_band[3] = {HL1, LH1, HH1};
                    for (int f = 0; f < 3; f++)
                    {
                        for (int n = 0; n < 4; n++)
                        {
                            // For f = 1 and n = 2 this fills k = 10 with row 2 + 1 = 3 and column
                            // 0 + 0 = 0.
                            position[4 + 4 * f + n] = {(uint8_t)(child_row[f] + n / 2), (uint8_t)(child_col[f] + n % 2)};
                            subband[4 + 4 * f + n] = child_band[f];
                        }
                        for (int j = 0; j < 4; j++)
                            for (int n = 0; n < 4; n++)
                            {
                                position[16 + 16 * f + 4 * j + n] = quarterCell(grand_row[f], grand_col[f], j, n);
                                subband[16 + 16 * f + 4 * j + n] = grand_band[f];
                            }
                    }
                }
            };
            constexpr Tables TABLES;

        } // namespace

        // An array cannot be initialised from another array, hence the element list. All entries
        // are constant expressions, so the table is ready before any dynamic initialiser runs.
        const Position POSITION[64] = {
#define P(k) TABLES.position[k]
            P(0), P(1), P(2), P(3), P(4), P(5), P(6), P(7), P(8), P(9), P(10), P(11), P(12), P(13), P(14), P(15),
            P(16), P(17), P(18), P(19), P(20), P(21), P(22), P(23), P(24), P(25), P(26), P(27), P(28), P(29), P(30), P(31),
            P(32), P(33), P(34), P(35), P(36), P(37), P(38), P(39), P(40), P(41), P(42), P(43), P(44), P(45), P(46), P(47),
            P(48), P(49), P(50), P(51), P(52), P(53), P(54), P(55), P(56), P(57), P(58), P(59), P(60), P(61), P(62), P(63),
#undef P
        };

        const Subband SUBBAND[64] = {
#define B(k) TABLES.subband[k]
            B(0), B(1), B(2), B(3), B(4), B(5), B(6), B(7), B(8), B(9), B(10), B(11), B(12), B(13), B(14), B(15),
            B(16), B(17), B(18), B(19), B(20), B(21), B(22), B(23), B(24), B(25), B(26), B(27), B(28), B(29), B(30), B(31),
            B(32), B(33), B(34), B(35), B(36), B(37), B(38), B(39), B(40), B(41), B(42), B(43), B(44), B(45), B(46), B(47),
            B(48), B(49), B(50), B(51), B(52), B(53), B(54), B(55), B(56), B(57), B(58), B(59), B(60), B(61), B(62), B(63),
#undef B
        };

        uint64_t takingPart(const SegmentHeader &header, int plane)
        {
            if (header.DWTtype == 0)
                return ~0ULL;
            // The comparison is strict: with the default weights, plane 2 admits weights 0 and 1,
            // which are HH2 and the three level 1 bands. That is k = 12 to 63, the low 52 bits of
            // the mask.
            uint64_t mask = 0;
            for (int k = 0; k < 64; k++)
                if (subbandWeight(header, SUBBAND[k]) < plane)
                    mask |= bitOf(k);
            return mask;
        }

    } // namespace layout
} // namespace ccsds122
