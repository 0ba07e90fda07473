/*
 * Checks five small bit blocks: slicing floats to bits, mapping bits to ±1, packing bits into
 * bytes, unpacking them, and differential decoding. Most tests push buffers through a Feeder and
 * compare what it collected, which makes state carried between buffers visible. One test instead
 * links the unpacker to the repacker, runs both on their own threads and drains the result from a
 * reader thread until the terminator arrives. The last test holds all five to the same answers
 * about settings. Blocks are local to each test, so no state passes from one test to another.
 */
#include "blocks_sync_harness.h"
#include "dsp/digital/bit_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace sync_test;

namespace
{
    using Bytes = std::vector<int8_t>;

    TEST(BitBlocks, SlicerAndBitToFloat)
    {
        BinarySlicerBlock s;
        Feeder<float, int8_t> fs(s);
        fs.push({0.0f, -0.0f, -0.001f, NAN, 3.0f, -INFINITY, 1e-30f});
        // The threshold is "at least zero": −0.0 compares equal to zero and gives 1, while NaN
        // fails the comparison and gives 0.
        EXPECT_EQ(fs.all(), (Bytes{1, 1, 0, 0, 1, 0, 1}));

        BitToFloatBlock b;
        Feeder<int8_t, float> fb(b);
        fb.push({0, 1, 2, -1, -128});
        // Only 0 maps to −1; any other byte here, negative ones included, maps to +1.
        EXPECT_EQ(fb.all(), (std::vector<float>{-1, 1, 1, 1, 1}));
    }

    TEST(BitBlocks, RepackGroupsAcrossBuffersFromTheFirstBitOfARun)
    {
        struct Case
        {
            const char *what;
            std::vector<Bytes> buffers;
            Bytes bytes;
            std::vector<size_t> sent; // size of each buffer that went downstream
        };
        // In "12 then 4" the first buffer yields 0xF0 and leaves 1010 pending; 0110 completes it
        // to 0xA6. In "7 then 1" and "empty buffer" the first push sends nothing at all, not even
        // an empty buffer.
        const Case cases[] = {
            {"one byte", {{1, 0, 1, 1, 0, 0, 1, 0}}, {(int8_t)0xB2}, {1}},
            {"12 then 4", {{1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0}, {0, 1, 1, 0}}, {(int8_t)0xF0, (int8_t)0xA6}, {1, 1}},
            {"7 then 1", {{0, 0, 0, 0, 0, 0, 1}, {1}}, {3}, {1}},
            {"a stray value is ORed in", {{0, 0, 0, 0, 0, 0, 0, 2}}, {2}, {1}},
            {"empty buffer", {{}, {1, 1, 1, 1, 1, 1, 1, 1}}, {-1}, {1}},
        };
        for (const Case &c : cases)
        {
            SCOPED_TRACE(c.what);
            BitsRepackBlock b;
            Feeder<int8_t, int8_t> f(b);
            for (auto &buf : c.buffers)
                f.push(buf);
            EXPECT_EQ(f.all(), c.bytes);
            std::vector<size_t> sent;
            for (auto &buf : f.buffers)
                sent.push_back(buf.size());
            EXPECT_EQ(sent, c.sent);
        }

        BitsRepackBlock b;
        Feeder<int8_t, int8_t> f(b);
        f.push({1, 1, 1});
        b.init(); // a restart drops the three pending bits
        // Had the three ones been kept, the first byte would be 11100000, not 1.
        f.push({0, 0, 0, 0, 0, 0, 0, 1});
        EXPECT_EQ(f.all(), Bytes{1});
    }

    TEST(BitBlocks, UnpackMostSignificantFirst)
    {
        UnpackBitsBlock u;
        Feeder<int8_t, int8_t> f(u);
        f.push({-1, 1, (int8_t)0x80}, 3);
        EXPECT_EQ(f.all(), (Bytes{1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
        // Room for eight output bits for each of the three input bytes.
        EXPECT_EQ(f.received[0].max_size, 24u);
    }

    // The two running on their own threads, linked: packed bytes come back unchanged.
    TEST(BitBlocks, UnpackThenRepackRunningGivesTheBytesBack)
    {
        UnpackBitsBlock u;
        BitsRepackBlock r;
        auto in = std::make_shared<DSPStream>(4);
        u.set_input({"in", INT8, in, nullptr}, 0);
        r.link(&u, 0, 0, 4);
        BlockIO out = r.get_output(0, 4);
        u.start();
        r.start();
        Bytes sent, got;
        // The reader runs before any input is fed, since the main thread waits on the queues while
        // feeding and cannot drain the output as well. Only this thread touches got until the
        // join.
        std::thread reader([&] {
            DSPBuffer b;
            while (true)
            {
                out.stream->filled_queue.wait_dequeue(b);
                if (b.is_terminator())
                {
                    // The terminator's buffer goes back to the free queue like any other before
                    // the loop ends.
                    out.stream->free_queue.wait_enqueue(b);
                    break;
                }
                got.insert(got.end(), b.samples<int8_t>(), b.samples<int8_t>() + b.size);
                out.stream->free_queue.wait_enqueue(b);
            }
        });
        for (int n = 0; n < 20; n++)
        {
            DSPBuffer d = in->alloc(257);
            for (int i = 0; i < 257; i++)
            {
                // Since 7 is odd, i·7 runs through all 256 byte values within one buffer. The n·31
                // offset makes successive buffers differ, so a lost or swapped one shows.
                d.samples<int8_t>()[i] = (int8_t)(n * 31 + i * 7);
                sent.push_back((int8_t)(n * 31 + i * 7));
            }
            d.type = SAMPLES;
            d.size = d.max_size = 257;
            in->filled_queue.wait_enqueue(d);
        }
        in->send_terminator();
        // The reader ends only on the terminator, which follows the last data through both blocks.
        // Joining before the stops therefore makes got complete and readable from here.
        reader.join();
        u.stop();
        r.stop();
        EXPECT_EQ(got, sent);
    }

    TEST(BitBlocks, DifferentialDecoderCarriesItsLastBitAcrossBuffersAndRestarts)
    {
        DifferentialDecoderBlock d;
        Feeder<int8_t, int8_t> f(d);
        f.push({1, 1, 0, 0, 1});
        // Each output is the input XOR the one before it, starting from 0: 1^0, 1^1, 0^1, 0^0,
        // 1^0.
        EXPECT_EQ(f.all(), (Bytes{1, 0, 1, 0, 1}));
        d.init(); // the state survives a restart
        f.push({1, 3});
        // The remembered bit is 1, so 1^1 = 0; a cleared state would give 1. Then 3^1 = 2 shows
        // the result is not masked to one bit.
        EXPECT_EQ(f.buffers.back(), (Bytes{0, 2}));
    }

    TEST(BitBlocks, NoneTakesAnySetting)
    {
        BinarySlicerBlock a;
        BitToFloatBlock b;
        BitsRepackBlock c;
        UnpackBitsBlock d;
        DifferentialDecoderBlock e;
        const std::pair<Block *, const char *> blocks[] = {{&a, "binary_slicer_fh"}, {&b, "bit_to_float_hf"}, {&c, "bits_repack_hh"}, {&d, "unpack_bits_hh"}, {&e, "differential_decoder_hh"}};
        for (auto [blk, id] : blocks)
        {
            EXPECT_EQ(blk->block_id, id);
            EXPECT_TRUE(blk->get_cfg_list().is_null());
            EXPECT_TRUE(blk->get_cfg().is_null());
            EXPECT_EQ(blk->set_cfg(nlohmann::json::object()), 0);
            // An unknown key inside an object is reported by the return value 3, whereas the
            // key-and-value form below throws.
            EXPECT_EQ(blk->set_cfg(nlohmann::json{{"x", 1}}), 3);
            for (const char *key : {"", "gain"})
            {
                try
                {
                    blk->set_cfg(key, 1);
                    // FAIL() returns from the test body, so the first setting wrongly accepted
                    // ends the checks for the remaining blocks too.
                    FAIL();
                }
                catch (corvane::corvane_exception_t &err)
                {
                    // rfind with position 0 tests for a prefix: the message has to begin with the
                    // key and " => ".
                    EXPECT_EQ(std::string(err.what()).rfind(std::string(key) + " => ", 0), 0u);
                }
                EXPECT_THROW(blk->get_cfg(key), corvane::corvane_exception_t);
            }
        }
    }
} // namespace
