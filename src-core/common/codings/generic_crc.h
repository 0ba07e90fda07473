#pragma once

#include <cstdint>

namespace codings
{
    namespace crc
    {
        // Any CRC of 8 to 64 bits in the parameter model of the CRC catalogue (width,
        // polynomial, initial value, final XOR, input and output reflection), one table
        // lookup per byte. Build one object per CRC kind and reuse it: compute() keeps
        // no state between calls.
        //
        // init is the register's starting value as the table walks it: for a reflected
        // input it is used unreflected, so a catalogue entry with refin set and an init
        // that is not its own mirror image (neither 0 nor all ones) needs reflect(init)
        // here to give the catalogue's check value.
        class GenericCRC
        {
        public:
            uint64_t table[256];
            uint32_t width;
            uint64_t mask;
            uint64_t init;
            uint64_t xorout;
            bool refin;
            bool refout;

            // Throws std::invalid_argument for a width outside 8..64: the table reads the
            // top eight bits of the register, and wider registers do not fit.
            GenericCRC(uint32_t width, uint64_t poly, uint64_t init, uint64_t xorout, bool refin, bool refout);
            uint64_t compute(const uint8_t *data, uint32_t length) const;
            // The CRC of a message whose first part gave previous (a result of compute()
            // or of this call) followed by length more bytes: what compute() gives over
            // both parts at once, for messages that are not in one piece of memory.
            uint64_t compute_more(uint64_t previous, const uint8_t *data, uint32_t length) const;
            // The low width bits of value in reverse order.
            uint64_t reflect(uint64_t value) const;

        private:
            uint64_t run(uint64_t reg, const uint8_t *data, uint32_t length) const;
            uint64_t finish(uint64_t reg) const;
        };
    } // namespace crc
} // namespace codings
