// Bridges between flowgraph streams and legacy streams, both directions.

#include "blocks_fixture.h"
#include "dsp/legacy/new2old.h"
#include "dsp/legacy/old2new.h"
#include "support/error_text.h"

#include <gtest/gtest.h>

#include <thread>

using namespace corvane::ndsp;
using flowgraph_test::CountingSource;

// Every flowgraph buffer reaches the legacy reader in order, one legacy buffer each; one
// larger than the legacy buffer length is split instead of overrunning it.
TEST(LegacyBridges, New2OldCarriesEverySampleInOrder)
{
    struct Case
    {
        uint32_t per_buffer;
        int legacy_length;
        std::vector<int> counts;
    } cases[] = {{50, 100, {50, 50, 50}}, {256, 100, {100, 100, 56, 100, 100, 56, 100, 100, 56}}};
    for (const auto &c : cases)
    {
        auto legacy = std::make_shared<dsp::stream<float>>();
        legacy->bufferSize = c.legacy_length; // its buffers are larger: the split is what is tested
        CountingSource source(3, c.per_buffer);
        New2OldBlock<float> bridge;
        bridge.legacy_stream = legacy;
        bridge.link(&source, 0, 0, 4);

        std::vector<int> counts;
        std::vector<float> samples;
        std::thread reader([&] {
            int n;
            while ((n = legacy->read()) >= 0)
            {
                counts.push_back(n);
                samples.insert(samples.end(), legacy->readBuffer, legacy->readBuffer + n);
                legacy->flush();
            }
        });
        bridge.start();
        source.start();
        bridge.stop();
        source.stop();
        legacy->stopWriter(); // the owner ends the legacy side
        reader.join();

        EXPECT_EQ(counts, c.counts) << c.per_buffer;
        ASSERT_EQ(samples.size(), 3 * c.per_buffer);
        for (size_t i = 0; i < samples.size(); i++)
            ASSERT_EQ(samples[i], (float)i);
    }
}

// Legacy buffers come out unchanged and in order; the owner's stop, or a proper stop of
// the flowgraph, ends the bridge with one terminator even while no data flows.
TEST(LegacyBridges, Old2NewEmitsLegacyBuffersAndStops)
{
    for (bool engine_stop : {false, true})
    {
        auto legacy = std::make_shared<dsp::stream<complex_t>>();
        Old2NewBlock<complex_t> bridge;
        bridge.legacy_stream = legacy;
        BlockIO out = bridge.get_output(0, 4);
        bridge.start();

        std::thread writer([&] {
            for (int k = 1; k <= 5; k++)
            {
                for (int i = 0; i < k; i++)
                    legacy->writeBuffer[i] = complex_t((float)k, (float)i);
                legacy->commit(k);
            }
        });
        for (int k = 1; k <= 5; k++)
        {
            DSPBuffer b;
            out.stream->filled_queue.wait_dequeue(b);
            ASSERT_EQ(b.type, SAMPLES);
            ASSERT_EQ(b.size, (uint32_t)k);
            EXPECT_EQ(b.samples<complex_t>()[k - 1].real, (float)k);
            EXPECT_EQ(b.samples<complex_t>()[k - 1].imag, (float)(k - 1));
            out.stream->free_queue.wait_enqueue(b);
        }
        writer.join();

        // Idle now: the bridge waits in read(); stopping the legacy stream releases it.
        std::thread stopper([&] {
            if (!engine_stop)
                bridge.stop_requested = true;
            legacy->stopWriter();
            bridge.stop(engine_stop, false);
        });
        DSPBuffer b;
        ASSERT_TRUE(out.stream->filled_queue.wait_dequeue_timed(b, std::chrono::seconds(5)));
        EXPECT_TRUE(b.is_terminator());
        out.stream->free_queue.wait_enqueue(b);
        stopper.join();
    }

    Old2NewBlock<float> bridge;
    EXPECT_EQ(bridge.block_id, "old2new_f");
    EXPECT_TRUE(bridge.get_cfg_list().is_null());
    EXPECT_EQ(test_support::error_of([&] { bridge.get_cfg("x"); }), "x");
    EXPECT_EQ(New2OldBlock<signed char>().block_id, "new2old_h");
}
