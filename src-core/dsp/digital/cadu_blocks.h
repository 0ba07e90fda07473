#pragma once

#include "common/codings/deframing.h"
#include "dsp/block.h"

#include <atomic>
#include <memory>

namespace corvane::ndsp
{
    // Hard bits in, whole CADUs out (packed, the 0x1ACFFC1D marker first, a phase-inverted
    // stream turned back). "cadu_size" is in bits; "state" shows the synchroniser: 0 before
    // the first buffer, then 2 searching, 6 confirming, 12 locked.
    class CADUDeframerBlock : public Block
    {
    public:
        CADUDeframerBlock();
        ~CADUDeframerBlock() override;

        void init() override;
        bool work() override;

        // Bytes of output room for one input buffer: every frame it can complete fits.
        uint32_t output_capacity(uint32_t input_max_size) const;

    private:
        std::atomic<int32_t> cadu_size{8192};
        std::atomic<int32_t> state{0};
        std::atomic<bool> needs_reinit{false};
        std::shared_ptr<deframing::BPSK_CCSDS_Deframer> deframer;
        int frame_bits = 0; // of the running synchroniser
        // An output descriptor that carried no frame.
        HeldOutput held;
    };

    // Removes the CCSDS pseudo-random sequence from every frame of a buffer of whole frames,
    // leaving the first "offset" bytes (the marker) of each. A buffer that is not whole frames
    // of "cadu_size" bytes is dropped.
    class CADUDerandBlock : public BlockSimple<int8_t, int8_t>
    {
    public:
        CADUDerandBlock();

        uint32_t process(int8_t *input, uint32_t count, int8_t *output) override;

    private:
        std::atomic<int32_t> cadu_size{1024};
        std::atomic<int32_t> offset{4};
    };
} // namespace corvane::ndsp
