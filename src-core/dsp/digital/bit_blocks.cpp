/*
 * Converts sample buffers between soft symbols, single bits and packed bytes. Each process call
 * handles a whole buffer and returns the number of samples written, which differs from the input
 * count when packing or unpacking. Only the packer and the differential decoder carry state from
 * one buffer to the next.
 */
#include "dsp/digital/bit_blocks.h"

#include <nlohmann/json.hpp>
#include <volk/volk.h>

#include <cstring>

namespace corvane::ndsp
{
    // These match the extern template declarations in the header; another type pair needs a line
    // in both places.
    template class UnconfiguredBlock<float, int8_t>;
    template class UnconfiguredBlock<int8_t, float>;
    template class UnconfiguredBlock<int8_t, int8_t>;

    BinarySlicerBlock::BinarySlicerBlock()
        : UnconfiguredBlock("binary_slicer_fh", {{"in", FLOAT, nullptr, nullptr}}, {{"out", INT8, nullptr, nullptr}})
    {
    }

    uint32_t BinarySlicerBlock::process(float *input, uint32_t count, int8_t *output)
    {
        volk_32f_binary_slicer_8i(output, input, count);
        return count;
    }

    BitToFloatBlock::BitToFloatBlock()
        : UnconfiguredBlock("bit_to_float_hf", {{"in", INT8, nullptr, nullptr}}, {{"out", FLOAT, nullptr, nullptr}})
    {
    }

    uint32_t BitToFloatBlock::process(int8_t *input, uint32_t count, float *output)
    {
        for (uint32_t i = 0; i < count; i++)
            output[i] = input[i] != 0 ? 1.0f : -1.0f;
        return count;
    }

    BitsRepackBlock::BitsRepackBlock()
        : UnconfiguredBlock("bits_repack_hh", {{"in", INT8, nullptr, nullptr}}, {{"out", INT8, nullptr, nullptr}})
    {
    }

    void BitsRepackBlock::init()
    {
        // Drops a partly filled byte, so grouping restarts at the next bit.
        shifter = 0;
        shifter_bits = 0;
    }

    uint32_t BitsRepackBlock::process(int8_t *input, uint32_t count, int8_t *output)
    {
        uint32_t written = 0;
        for (uint32_t i = 0; i < count; i++)
        {
            // The whole byte is ORed in: a stray value shows in the output rather than vanish.
            shifter = (uint8_t)((shifter << 1) | (uint8_t)input[i]);
            // Counts across calls: 20 bits from a fresh start give two bytes and leave four bits
            // waiting. The shifter needs no clearing, as eight further shifts push the old bits
            // out. Bits 1,0,1,1,0,0,0,1 give 0xB1.
            if (++shifter_bits > 7)
            {
                output[written++] = (int8_t)shifter;
                shifter_bits = 0;
            }
        }
        return written;
    }

    UnpackBitsBlock::UnpackBitsBlock()
        : UnconfiguredBlock("unpack_bits_hh", {{"in", INT8, nullptr, nullptr}}, {{"out", INT8, nullptr, nullptr}})
    {
        // Matches process, which writes eight samples for each one it reads.
        output_ratio = 8;
    }

    uint32_t UnpackBitsBlock::process(int8_t *input, uint32_t count, int8_t *output)
    {
        for (uint32_t i = 0; i < count; i++)
        {
            uint8_t b = (uint8_t)input[i];
            // k = 0 takes bit 7, so 0xA0 becomes 1,0,1,0,0,0,0,0.
            for (int k = 0; k < 8; k++)
                output[8 * i + k] = (b >> (7 - k)) & 1;
        }
        return count * 8;
    }

    DifferentialDecoderBlock::DifferentialDecoderBlock()
        : UnconfiguredBlock("differential_decoder_hh", {{"in", INT8, nullptr, nullptr}}, {{"out", INT8, nullptr, nullptr}})
    {
        decoder.last_bit = 0;
    }

    uint32_t DifferentialDecoderBlock::process(int8_t *input, uint32_t count, int8_t *output)
    {
        // Decodes in place, so the input buffer is overwritten before being copied out. After a
        // last bit of 0, the levels 0,1,1,0 decode to 0,1,0,1.
        decoder.decode_bits((uint8_t *)input, (int)count);
        std::memcpy(output, input, count);
        return count;
    }
} // namespace corvane::ndsp
