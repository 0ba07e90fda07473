#pragma once

#include <cstdint>
#include <vector>

namespace corvane
{
    // Bit 0 becomes the top bit.
    uint8_t reverseBits(uint8_t byte);
    uint16_t reverse16Bits(uint16_t word);

    // Bitwise majority vote over copies of one byte sequence (repeated transmissions of a
    // frame); a tie gives 1. The length is the first copy's; copies shorter than that
    // count as missing votes for the bytes they lack. An empty input logs an error and
    // gives an empty result.
    std::vector<uint8_t> majority_law_vec(std::vector<std::vector<uint8_t>> copies);
} // namespace corvane
