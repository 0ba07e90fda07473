/*
 * Drives the CADU deframer and derandomiser through the Feeder harness and checks what comes out.
 * Packed reference bytes are spread to one bit per int8_t for the deframer, its output buffers go
 * one by one into the derandomiser, and the joined result is compared with the reference frames.
 * The other tests push small hand-made buffers to pin output room, settings, terminators and the
 * conditions under which a buffer is dropped.
 */
#include "blocks_sync_harness.h"
#include "dsp/digital/cadu_blocks.h"

#include <gtest/gtest.h>

using namespace sync_test;

namespace
{
    using Bytes = std::vector<int8_t>;

    // Gives eight entries of 0 or 1 per byte, most significant bit first: 0x1A becomes 0, 0, 0, 1,
    // 1, 0, 1, 0.
    Bytes unpack(const std::vector<uint8_t> &packed)
    {
        Bytes bits;
        for (uint8_t b : packed)
            for (int k = 7; k >= 0; k--)
                bits.push_back((b >> k) & 1);
        return bits;
    }

    // Streams made with numpy (make_sync_reference.py): five randomised CADUs behind 77 noise
    // bits, as they are, inverted, and with bit errors in payloads and in a marker. Through the
    // deframer and the derandomiser they must give the frames byte for byte.
    TEST(CaduBlocks, NumpyStreamsGiveTheFramesByteForByte)
    {
        struct Case
        {
            const char *what;
            const char *stream;
            const char *frames;
            bool invert;
        };
        const Case cases[] = {
            {"clean", "cadu_stream.bin", "cadu_frames.bin", false},
            {"inverted", "cadu_stream.bin", "cadu_frames.bin", true},
            {"bit errors", "cadu_stream_errors.bin", "cadu_frames_errors.bin", false},
        };
        for (const Case &c : cases)
        {
            SCOPED_TRACE(c.what);
            Bytes bits = unpack(read_file<uint8_t>(c.stream));
            // XOR with 1 swaps 0 and 1 in the stream while the expected frames stay as they are,
            // so this case passes only if the chain undoes the inversion.
            if (c.invert)
                for (auto &b : bits)
                    b ^= 1;
            auto expected = read_file<int8_t>(c.frames);

            CADUDeframerBlock deframer;
            Feeder<int8_t, int8_t> fd(deframer);
            EXPECT_EQ(deframer.get_cfg("state"), 0);
            // A frame of 1024 bytes is 8192 bits, so pieces of 3000 bits split frames across
            // pushes and the deframer must carry its state over. std::min shortens the last piece.
            for (size_t at = 0; at < bits.size(); at += 3000)
                fd.push(Bytes(bits.begin() + at, bits.begin() + std::min(bits.size(), at + 3000)), 3000);
            EXPECT_GE(deframer.get_cfg("state").get<int>(), 6);
            // Each buffer has to hold whole frames, because the derandomiser drops a buffer that
            // ends in a partial one.
            for (auto &buf : fd.buffers)
                EXPECT_EQ(buf.size() % 1024, 0u);

            CADUDerandBlock derand;
            Feeder<int8_t, int8_t> fr(derand);
            for (auto &buf : fd.buffers)
                fr.push(buf);
            Bytes got = fr.all();
            ASSERT_EQ(got.size(), expected.size());
            EXPECT_TRUE(got == expected);
        }
    }

    TEST(CaduBlocks, DeframerOutputRoomStatesAndTerminators)
    {
        CADUDeframerBlock d;
        d.init();
        // A large input needs exactly twice its size, but for a small one doubling is not enough:
        // 4096 must get at least 81920, not 8192.
        EXPECT_EQ(d.output_capacity(1000000), 2000000u);
        EXPECT_GE(d.output_capacity(4096), 81920u);

        Feeder<int8_t, int8_t> f(d);
        f.push(Bytes(500, 0));
        EXPECT_TRUE(f.received.empty()); // no frame, nothing downstream
        EXPECT_EQ(d.get_cfg("state"), 2);
        // The write is accepted with 0 but has no effect: the state still reads 2 afterwards.
        EXPECT_EQ(d.set_cfg("state", 5), 0);
        EXPECT_EQ(d.get_cfg("state"), 2);
        EXPECT_THROW(d.get_cfg("size"), corvane::corvane_exception_t);
        EXPECT_THROW(d.set_cfg("cadu_size", "big"), nlohmann::json::type_error);
        EXPECT_TRUE(f.end(TERMINATOR_PROPAGATE));
        ASSERT_EQ(f.received.size(), 1u);
        EXPECT_EQ(f.received[0].type, TERMINATOR_PROPAGATE);
    }

    TEST(CaduBlocks, DeframerFollowsANewSizeAndRefusesOneShorterThanTheMarker)
    {
        Bytes bits = unpack(read_file<uint8_t>("cadu_stream.bin"));
        CADUDeframerBlock d;
        // The size counts bits, so 2048 gives frames of 256 bytes. Each still starts on the
        // marker, whose first byte is 0x1A.
        d.set_cfg("cadu_size", 2048);
        Feeder<int8_t, int8_t> f(d);
        f.push(bits, (uint32_t)bits.size());
        ASSERT_FALSE(f.buffers.empty());
        EXPECT_EQ(f.buffers[0].size() % 256, 0u);
        EXPECT_EQ((uint8_t)f.buffers[0][0], 0x1A);

        CADUDeframerBlock tiny;
        // 16 bits cannot hold the 32-bit marker. The block reports this in block_error instead of
        // throwing, sends nothing for the pushed bits, and must still end normally.
        tiny.set_cfg("cadu_size", 16);
        Feeder<int8_t, int8_t> g(tiny);
        EXPECT_FALSE(tiny.block_error.empty());
        g.push(bits);
        EXPECT_TRUE(g.received.empty());
        EXPECT_TRUE(g.end());
    }

    TEST(CaduBlocks, DerandomiserKeepsTheMarkerAndDropsPartialBuffers)
    {
        CADUDerandBlock d;
        Feeder<int8_t, int8_t> f(d);
        // Derandomising zeros yields the sequence itself, so the expected bytes can be read
        // straight from the output: the marker bytes stay 0 and the sequence starts at byte 4 with
        // 0xFF, 0x48.
        f.push(Bytes(2048, 0));
        ASSERT_EQ(f.buffers.size(), 1u);
        const Bytes &out = f.buffers[0];
        for (int frame : {0, 1024})
        {
            EXPECT_EQ(out[frame + 3], 0);
            EXPECT_EQ((uint8_t)out[frame + 4], 0xFF);
            EXPECT_EQ((uint8_t)out[frame + 5], 0x48);
            EXPECT_EQ((uint8_t)out[frame + 259], 0xFF); // the sequence repeats every 255 bytes
        }
        struct Case
        {
            int cadu_size, offset;
            size_t count;
            bool passes;
        };
        // The dropped rows are a buffer shorter than its frame, an offset equal to the frame size,
        // a size of 0 and a negative offset. They are dropped silently, and the same block must
        // pass the good row in between.
        const Case cases[] = {{1024, 4, 1000, false}, {1024, 1024, 1024, false}, {1024, 0, 1024, true}, {0, 0, 16, false}, {16, -1, 16, false}};
        for (const Case &c : cases)
        {
            d.set_cfg("cadu_size", c.cadu_size);
            d.set_cfg("offset", c.offset);
            size_t before = f.buffers.size();
            f.push(Bytes(c.count, 0));
            EXPECT_EQ(f.buffers.size() - before, c.passes ? 1u : 0u) << c.cadu_size << " " << c.offset;
            if (c.passes)
            {
                // With offset 0 no marker is skipped, so the sequence already covers the first
                // byte.
                EXPECT_EQ((uint8_t)f.buffers.back()[0], 0xFF);
            }
        }
    }
} // namespace
