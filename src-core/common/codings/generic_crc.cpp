/*
 * Computes CRCs byte by byte from a 256-entry table that the constructor fills for either bit
 * order. compute() runs the register from init over the data, then finish() brings it to output
 * order and applies the final XOR. compute_more() turns those last steps back to recover the
 * register, so a change to finish() needs the matching change there.
 */
#include "generic_crc.h"

#include <stdexcept>
#include <string>

namespace codings
{
    namespace crc
    {
        GenericCRC::GenericCRC(uint32_t width, uint64_t poly, uint64_t init, uint64_t xorout, bool refin, bool refout)
            : width(width), refin(refin), refout(refout)
        {
            if (width < 8 || width > 64)
                throw std::invalid_argument("CRC width must be 8 to 64 bits, not " + std::to_string(width));
            // Shifting a 64-bit value by 64 is undefined, so the full width gets its own mask.
            mask = width >= 64 ? ~0ULL : ((1ULL << width) - 1);
            this->init = init & mask;
            this->xorout = xorout & mask;
            poly &= mask;

            table[0] = 0;
            if (!refin)
            {
                // h is stepped once for each single-bit index; the other entries follow because
                // the table is linear under XOR, as in table[3] = table[2] ^ table[1]. With width
                // 16 and poly 0x1021, table[1] is 0x1021.
                const uint64_t top = 1ULL << (width - 1);
                uint64_t h = top;
                for (int l = 1; l < 256; l <<= 1)
                {
                    h = (h & top) ? ((h << 1) ^ poly) : (h << 1);
                    for (int j = 0; j < l; j++)
                        table[l + j] = (h ^ table[j]) & mask;
                }
            }
            else
            {
                // In mirrored order the single-bit indexes are filled from 128 downwards, so
                // table[128] is the reflected poly: 0x8408 for 0x1021 at width 16.
                const uint64_t r = reflect(poly);
                uint64_t m = 1;
                for (int o = 128; o >= 1; o >>= 1)
                {
                    m = (m & 1) ? (r ^ (m >> 1)) : (m >> 1);
                    for (int i = 0; i < 256; i += 2 * o)
                        table[i + o] = (m ^ table[i]) & mask;
                }
            }
        }

        uint64_t GenericCRC::reflect(uint64_t value) const
        {
            uint64_t out = 0;
            for (uint32_t i = 0; i < width; i++)
            {
                out = (out << 1) | (value & 1);
                value >>= 1;
            }
            return out;
        }

        uint64_t GenericCRC::run(uint64_t reg, const uint8_t *data, uint32_t length) const
        {
            if (refin)
            {
                for (uint32_t i = 0; i < length; i++)
                    reg = (reg >> 8) ^ table[(data[i] ^ reg) & 0xFF];
            }
            else
            {
                // Lines up the register's top byte with the data byte; a width below 8 would make
                // this wrap.
                const uint32_t top_shift = width - 8;
                for (uint32_t i = 0; i < length; i++)
                    reg = mask & ((reg << 8) ^ table[((reg >> top_shift) ^ data[i]) & 0xFF]);
            }
            return reg;
        }

        uint64_t GenericCRC::finish(uint64_t reg) const
        {
            // run() leaves the register in input bit order, so it is reversed just when the output
            // order differs.
            if (refin != refout)
                reg = reflect(reg);
            return (reg ^ xorout) & mask;
        }

        uint64_t GenericCRC::compute(const uint8_t *data, uint32_t length) const { return finish(run(init, data, length)); }

        uint64_t GenericCRC::compute_more(uint64_t previous, const uint8_t *data, uint32_t length) const
        {
            // Undo the final steps to get the register back, then go on from it.
            uint64_t reg = (previous ^ xorout) & mask;
            if (refin != refout)
                reg = reflect(reg);
            return finish(run(reg, data, length));
        }
    } // namespace crc
} // namespace codings
