/*
 * Finds frames in a bit stream and removes the randomization from packed frames. The deframer
 * block runs its own work loop because a buffer may complete no frame or several, while the
 * derandomizer maps each buffer to one of equal length. Their cadu_size settings differ in unit:
 * the first counts bits, the second bytes.
 */
#include "dsp/digital/cadu_blocks.h"

#include "common/codings/randomization.h"
#include "dsp/block_settings.h"

#include <algorithm>
#include <cstring>

namespace corvane::ndsp
{
    CADUDeframerBlock::CADUDeframerBlock()
        : Block("cadu_deframer_hh", {{"in", INT8, nullptr, nullptr}}, {{"out", INT8, nullptr, nullptr}})
    {
        // A new size only raises a flag here; work rebuilds the deframer between buffers, never
        // while it is in use.
        setting_table = {
            boundSetting("cadu_size", "int", cadu_size).then([this] { needs_reinit = true; }),
            statSetting("state", [this] { return state.load(); }),
        };
    }

    CADUDeframerBlock::~CADUDeframerBlock() = default;

    void CADUDeframerBlock::init()
    {
        // Cleared first, so a failed construction leaves a null pointer, which work takes as the
        // sign to discard input.
        deframer.reset();
        // A copy of the size in use, so output_capacity agrees with the current deframer even
        // after cadu_size changes.
        frame_bits = cadu_size;
        try
        {
            deframer = std::make_shared<deframing::BPSK_CCSDS_Deframer>(frame_bits, 0x1ACFFC1D);
        }
        catch (std::exception &)
        {
            // A frame no longer than its marker can never complete: report it and pass no data.
            block_error = "cadu_size must exceed the 32 bits of the sync marker";
        }
    }

    uint32_t CADUDeframerBlock::output_capacity(uint32_t input_max_size) const
    {
        // The sum is done in 64 bits and capped at the end. With 8192-bit frames and 8192 input
        // samples, the rule gives max(81920, 16384) = 81920. The division below is reached only
        // with a deframer, hence with a non-zero frame_bits.
        uint64_t rule = std::max<uint64_t>(10ull * (uint64_t)std::max(frame_bits, 0), 2ull * input_max_size);
        if (!deframer)
            return (uint32_t)std::min<uint64_t>(rule, UINT32_MAX);
        // The synchroniser may release up to two frames beyond those whole in the buffer.
        uint64_t exact = ((uint64_t)input_max_size / frame_bits + 2) * (uint64_t)deframer->frame_bytes();
        return (uint32_t)std::min<uint64_t>(std::max(rule, exact), UINT32_MAX);
    }

    bool CADUDeframerBlock::work()
    {
        DSPStream &in_stream = *inputs[0].stream;
        DSPStream &out_stream = *outputs[0].stream;
        DSPBuffer in;
        if (!held.next_input(in_stream, outputs[0].stream, in))
            return true;
        // exchange reads and clears the flag in one step, so a change made during init raises it
        // again for the next buffer.
        if (needs_reinit.exchange(false))
            init();

        int frames = 0;
        DSPBuffer out;
        if (deframer)
        {
            // Sized from the buffer's maximum, not its present fill.
            uint32_t capacity = output_capacity(in.max_size);
            out = held.take(outputs[0].stream, capacity);
            frames = deframer->work((uint8_t *)in.data, (int)in.size, (uint8_t *)out.data);
            state = deframer->getState();
            out.max_size = capacity;
        }
        if (frames > 0)
        {
            out.type = SAMPLES;
            out.size = (uint32_t)frames * deframer->frame_bytes();
            out_stream.filled_queue.wait_enqueue(out);
        }
        else if (deframer)
        {
            // Nothing completed: the descriptor stays here for the next buffer.
            out.size = 0;
            held.hold(out, outputs[0].stream);
        }
        // Returned on every path, even without a deframer, and only after the data has been read,
        // since the sender may then refill it.
        in_stream.free_queue.wait_enqueue(in);
        return false;
    }

    CADUDerandBlock::CADUDerandBlock()
        : BlockSimple<int8_t, int8_t>("cadu_derand_hh", {{"in", INT8, nullptr, nullptr}}, {{"out", INT8, nullptr, nullptr}})
    {
        setting_table = {boundSetting("cadu_size", "int", cadu_size), boundSetting("offset", "int", offset)};
    }

    uint32_t CADUDerandBlock::process(int8_t *input, uint32_t count, int8_t *output)
    {
        // Read once, so the checks and the loop use the same numbers.
        const int32_t size = cadu_size, skip = offset;
        // Sizes that cannot describe a frame drop the buffer rather than reach past it.
        if (count == 0 || size <= 0 || skip < 0 || skip >= size || count % (uint32_t)size != 0)
            return 0;
        for (uint32_t p = 0; p < count; p += (uint32_t)size)
        {
            // With size 1024 and offset 4, bytes 4 to 1023 of each frame are derandomized in the
            // input buffer, then the whole frame is copied, its first 4 bytes unchanged.
            derand_ccsds((uint8_t *)input + p + skip, size - skip);
            std::memcpy(output + p, input + p, (size_t)size);
        }
        return count;
    }
} // namespace corvane::ndsp
