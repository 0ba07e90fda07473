#pragma once

// Blocks between soft symbols, single bits and packed bytes. A bit travels as one int8
// sample holding 0 or 1; a packed byte as one int8 sample, its first bit the most significant.

#include "common/codings/differential.h"
#include "dsp/block.h"

namespace corvane::ndsp
{
    // Base of the blocks that take no setting: their empty table refuses every key with the key
    // as message.
    template <typename IN, typename OUT>
    class UnconfiguredBlock : public BlockSimple<IN, OUT>
    {
    public:
        using BlockSimple<IN, OUT>::BlockSimple;
    };

    extern template class UnconfiguredBlock<float, int8_t>;
    extern template class UnconfiguredBlock<int8_t, float>;
    extern template class UnconfiguredBlock<int8_t, int8_t>;

    // Float soft symbol to hard bit: 1 at or above zero (−0 included), 0 below and for NaN.
    class BinarySlicerBlock : public UnconfiguredBlock<float, int8_t>
    {
    public:
        BinarySlicerBlock();
        uint32_t process(float *input, uint32_t count, int8_t *output) override;
    };

    // Bit to antipodal symbol: any non-zero byte gives +1, zero gives −1.
    class BitToFloatBlock : public UnconfiguredBlock<int8_t, float>
    {
    public:
        BitToFloatBlock();
        uint32_t process(int8_t *input, uint32_t count, float *output) override;
    };

    // Eight bits to one byte, first bit most significant; bits of an unfinished byte wait for
    // the next buffer. Each start aligns the grouping on the first bit it receives.
    class BitsRepackBlock : public UnconfiguredBlock<int8_t, int8_t>
    {
    public:
        uint8_t shifter = 0;
        int32_t shifter_bits = 0;

        BitsRepackBlock();
        void init() override;
        uint32_t process(int8_t *input, uint32_t count, int8_t *output) override;
    };

    // One byte to eight bits, most significant first.
    class UnpackBitsBlock : public UnconfiguredBlock<int8_t, int8_t>
    {
    public:
        UnpackBitsBlock();
        uint32_t process(int8_t *input, uint32_t count, int8_t *output) override;
    };

    // NRZ-M decoding: 1 where the level changed. The previous bit carries over buffers and
    // restarts; only a new block begins from 0.
    class DifferentialDecoderBlock : public UnconfiguredBlock<int8_t, int8_t>
    {
    public:
        diff::NRZMDiff decoder;

        DifferentialDecoderBlock();
        uint32_t process(int8_t *input, uint32_t count, int8_t *output) override;
    };
} // namespace corvane::ndsp
