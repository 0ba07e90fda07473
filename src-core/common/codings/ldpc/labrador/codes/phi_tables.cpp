#include "common/codings/ldpc/ccsds_ar4ja.h"
#include "common/codings/ldpc/labrador/codes/tables.h"

namespace corvane::labrador
{
    namespace
    {
        // The AR4JA permutation constants are kept once, with the CCSDS construction; the
        // short codes take them in their own layout.
        struct PhiTables
        {
            uint16_t m[5][4][26];
            PhiTables()
            {
                using codings::ldpc::ccsds_ar4ja::PHI_K;
                for (int l = 0; l < 5; l++) // M = 128 << l
                    for (int j = 0; j < 4; j++)
                        for (int k = 0; k < 26; k++)
                            m[l][j][k] = (uint16_t)PHI_K[j * 182 + k * 7 + l];
            }
        };
    } // namespace

    const uint16_t *phi_table(uint64_t m_size)
    {
        static const PhiTables tables; // built once, on first use, from any thread
        for (int l = 0; l < 5; l++)
            if (m_size == (uint64_t)128 << l)
                return &tables.m[l][0][0];
        return nullptr;
    }

    // Binding a reference to a constant array is constant initialisation: usable from any
    // static initialiser.
    const uint8_t (&THETA_K)[26] = codings::ldpc::ccsds_ar4ja::THETA_K;
} // namespace corvane::labrador
