// NNG streams against nngcat on loopback, and our sink feeding our source.

#include "dsp/io/nng_sink.h"
#include "dsp/io/nng_source.h"
#include "support/error_text.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <time.h>

using namespace corvane::ndsp;
using namespace std::chrono_literals;

namespace
{
    bool haveNngcat() { return std::system("command -v nngcat >/dev/null 2>&1") == 0; }

    // Sends buffer k of 1024 samples (k, -k) into the sink's input.
    void sendNumbered(DSPStream &stream, int k)
    {
        DSPBuffer b = stream.alloc(1024 * sizeof(complex_t));
        for (int i = 0; i < 1024; i++)
            b.samples<complex_t>()[i] = complex_t((float)k, -(float)k);
        b.type = SAMPLES;
        b.max_size = 1024;
        b.size = 1024;
        stream.filled_queue.wait_enqueue(b);
    }

    // The next buffer of a source, or nothing within the time limit.
    bool nextBuffer(DSPStream &stream, DSPBuffer &b, std::chrono::milliseconds limit = 10s)
    {
        return stream.filled_queue.wait_dequeue_timed(b, limit);
    }

    double processCpuSeconds()
    {
        timespec ts;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return ts.tv_sec + ts.tv_nsec * 1e-9;
    }
} // namespace

// 1024 complex samples make one 8192-byte message, read by nngcat as a subscriber.
TEST(NNGSinkBlock, NngcatReceivesOneMessagePerBuffer)
{
    if (!haveNngcat())
        GTEST_SKIP() << "nngcat not installed";
    test_support::TempDir dir;
    int port = test_support::freeLoopbackPort();
    NNGSinkBlock<complex_t> sink;
    sink.set_cfg("address", "127.0.0.1");
    sink.set_cfg("port", port);
    auto stream = std::make_shared<DSPStream>(4);
    sink.set_input({"in", COMPLEX, stream, nullptr}, 0);
    sink.start();
    EXPECT_TRUE(sink.block_error.empty()) << sink.block_error;

    std::string out = dir.file("received.bin");
    std::string url = "tcp://127.0.0.1:" + std::to_string(port);
    auto subscriber = std::async(std::launch::async, [&] {
        return std::system(("nngcat --sub0 --dial " + url + " --subscribe '' --raw --count 3 --recv-timeout 10 > " + out).c_str());
    });
    // A publisher drops what nobody has subscribed to yet: send until nngcat has its three.
    int k = 0;
    while (subscriber.wait_for(20ms) != std::future_status::ready && k < 1000)
        sendNumbered(*stream, k++);
    EXPECT_EQ(subscriber.get(), 0);
    stream->send_terminator();
    sink.stop();

    std::string bytes = test_support::readFile(out);
    ASSERT_EQ(bytes.size(), 3u * 8192);
    std::vector<complex_t> got(3 * 1024);
    std::memcpy(got.data(), bytes.data(), bytes.size());
    float first = got[0].real;
    for (int m = 0; m < 3; m++)
        for (int i = 0; i < 1024; i++)
        {
            ASSERT_EQ(got[m * 1024 + i].real, first + m) << "message " << m << " sample " << i;
            ASSERT_EQ(got[m * 1024 + i].imag, -(first + m));
        }
    sink.stop(); // a second stop closes nothing more
}

// nngcat publishes a 2 MiB message plus three stray bytes: one buffer of the whole samples,
// beyond NNG's default 1 MiB receive limit. Idle, the source hardly uses the processor.
TEST(NNGSourceBlock, TakesNngcatMessagesLargeAndIdle)
{
    if (!haveNngcat())
        GTEST_SKIP() << "nngcat not installed";
    test_support::TempDir dir;
    int port = test_support::freeLoopbackPort();
    std::string url = "tcp://127.0.0.1:" + std::to_string(port);

    // The source starts first: its dialer must keep trying until the publisher is up.
    NNGSourceBlock<float> source;
    source.set_cfg("address", "127.0.0.1");
    source.set_cfg("port", port);
    BlockIO out = source.get_output(0, 4);
    source.start();
    EXPECT_TRUE(source.block_error.empty()) << source.block_error;

    // Idle: no publisher, nothing to receive.
    std::this_thread::sleep_for(200ms);
    double cpu0 = processCpuSeconds();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(processCpuSeconds() - cpu0, 0.2) << "an idle source must not spin (a spinning one takes about 1 s)";

    const size_t samples = (2u << 20) / 4;
    std::string message(samples * 4 + 3, '\0');
    for (size_t i = 0; i < samples; i++)
    {
        float v = (float)i;
        std::memcpy(&message[i * 4], &v, 4);
    }
    test_support::writeFile(dir.file("big.bin"), message);
    test_support::ChildProcess publisher({"nngcat", "--pub0", "--listen", url, "--file", dir.file("big.bin"), "--interval", "1"}, false);

    DSPBuffer b;
    ASSERT_TRUE(nextBuffer(*out.stream, b));
    EXPECT_EQ(b.type, SAMPLES);
    EXPECT_EQ(b.size, samples);
    EXPECT_EQ(b.max_size, samples);
    EXPECT_EQ(b.samples<float>()[0], 0.0f);
    EXPECT_EQ(b.samples<float>()[samples - 1], (float)(samples - 1));
    out.stream->free_queue.wait_enqueue(b);
    publisher.stop();

    // A proper stop ends the stream with one terminator, promptly.
    auto t0 = std::chrono::steady_clock::now();
    std::thread stopper([&] { source.stop(true); });
    bool ended = false;
    while (!ended && nextBuffer(*out.stream, b))
    {
        ended = b.is_terminator();
        out.stream->free_queue.wait_enqueue(b);
    }
    stopper.join();
    EXPECT_TRUE(ended);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s); // an unheard stop would wait for good
}

TEST(NNGBlocks, SinkFeedsSourceAndSettings)
{
    int port = test_support::freeLoopbackPort();
    NNGSinkBlock<complex_t> sink;
    sink.set_cfg("address", "127.0.0.1");
    sink.set_cfg("port", port);
    auto in = std::make_shared<DSPStream>(4);
    sink.set_input({"in", COMPLEX, in, nullptr}, 0);
    sink.start();

    NNGSourceBlock<complex_t> source;
    source.set_cfg("address", "127.0.0.1");
    source.set_cfg("port", port);
    BlockIO out = source.get_output(0, 4);
    source.start();

    DSPBuffer b;
    bool got = false;
    for (int k = 0; k < 500 && !got; k++)
    {
        sendNumbered(*in, 7);
        got = out.stream->filled_queue.wait_dequeue_timed(b, 20ms);
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(b.size, 1024u);
    EXPECT_EQ(b.samples<complex_t>()[1023].imag, -7.0f);
    out.stream->free_queue.wait_enqueue(b);

    // A second sink cannot bind the same port: start() succeeds but reports it.
    NNGSinkBlock<complex_t> second;
    second.set_cfg("address", "127.0.0.1");
    second.set_cfg("port", port);
    auto in2 = std::make_shared<DSPStream>(2);
    second.set_input({"in", COMPLEX, in2, nullptr}, 0);
    second.start();
    EXPECT_NE(second.block_error.find("Could not listen on tcp://127.0.0.1:" + std::to_string(port)), std::string::npos) << second.block_error;
    // and a running block refuses a second start without touching its socket.
    EXPECT_THROW(sink.start(), corvane::corvane_exception_t);
    in2->send_terminator();
    second.stop();

    in->send_terminator();
    sink.stop();
    std::thread stopper([&] { source.stop(true); });
    while (true)
    {
        ASSERT_TRUE(nextBuffer(*out.stream, b));
        bool end = b.is_terminator();
        out.stream->free_queue.wait_enqueue(b);
        if (end)
            break;
    }
    stopper.join();

    EXPECT_EQ(sink.block_id, "nng_sink_c");
    EXPECT_EQ(NNGSourceBlock<signed char>().block_id, "nng_source_h");
    sink.set_cfg("port", 9000.9);
    EXPECT_EQ(sink.get_cfg("port"), 9000);
    sink.set_cfg("port", true);
    EXPECT_EQ(sink.get_cfg("port"), 1);
    EXPECT_THROW(sink.set_cfg("address", 5), nlohmann::json::type_error);
    EXPECT_EQ(sink.get_cfg("address"), "127.0.0.1");
    EXPECT_EQ(test_support::error_of([&] { source.get_cfg("rate"); }), "rate");
}
