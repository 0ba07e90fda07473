// UDP input: datagrams sent by socat on loopback, one buffer each.

#include "dsp/io/udp_source.h"
#include "support/error_text.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"


#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace corvane::ndsp;
using namespace std::chrono_literals;

namespace
{
    // Sends `payload` as one datagram with socat (its block size set to the payload's).
    void socatSend(const test_support::TempDir &dir, const std::string &payload, int port)
    {
        // The datagram travels through a file of one fixed name, so a second call in the same
        // directory replaces the payload of the first.
        std::string file = dir.file("dgram.bin");
        test_support::writeFile(file, payload);
        // With a block as large as the file, socat reads it in one piece and sends one datagram.
        // The maximum with 1 keeps the block size positive for an empty payload, and -u ends the
        // transfer at the end of the file.
        std::string cmd = "socat -u -b " + std::to_string(std::max<size_t>(payload.size(), 1)) + " OPEN:" + file + " UDP-SENDTO:127.0.0.1:" + std::to_string(port);
        // A failed assertion leaves this helper but not the test that called it, which carries on
        // to its own timed wait for a buffer.
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
} // namespace

// Datagram sizes against sample widths: whole samples only, nothing for a runt.
TEST(UDPSourceBlock, SocatDatagramsBecomeBuffers)
{
    if (std::system("command -v socat >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "socat not installed";
    test_support::TempDir dir;

    // As long as the largest case; the shorter datagrams are prefixes of it.
    std::string payload(8003, '\0');
    // 7 is odd, so the byte pattern repeats after 256 bytes and no sooner, and data shifted by a
    // few bytes fails the comparison.
    for (size_t i = 0; i < payload.size(); i++)
        payload[i] = (char)(i * 7);

    struct Case
    {
        size_t bytes;
        int sample_size;
        // Bytes divided by sample size, rounded down: 8003 / 4 gives 2000 and drops 3 bytes, 1 / 4
        // gives 0.
        uint32_t expected;
    } cases[] = {{8000, 8, 1000}, {8000, 1, 8000}, {8003, 4, 2000}, {1, 4, 0}};
    for (const auto &c : cases)
    {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes, samples of " + std::to_string(c.sample_size));
        int port = test_support::freeLoopbackPort(SOCK_DGRAM);
        std::unique_ptr<Block> block;
        if (c.sample_size == 8)
            block = std::make_unique<UDPSourceBlock<complex_t>>();
        else if (c.sample_size == 4)
            block = std::make_unique<UDPSourceBlock<float>>();
        else
            block = std::make_unique<UDPSourceBlock<unsigned char>>();
        block->set_cfg("port", port);
        BlockIO out = block->get_output(0, 4);
        // The block must be listening before socat runs, since UDP keeps nothing for a port that
        // is not bound yet.
        block->start();

        socatSend(dir, payload.substr(0, c.bytes), port);
        if (c.bytes >= 8)
        {
            // A second, full datagram proves the runt before it produced nothing.
            DSPBuffer b;
            ASSERT_TRUE(out.stream->filled_queue.wait_dequeue_timed(b, 5s));
            EXPECT_EQ(b.size, c.expected);
            EXPECT_EQ(b.max_size, 65536u);
            // Compares whole samples: for 8003 bytes of 4-byte samples, the first 8000.
            EXPECT_EQ(std::memcmp(b.data, payload.data(), c.expected * c.sample_size), 0);
            out.stream->free_queue.wait_enqueue(b);
        }
        else
        {
            // Eight bytes make two floats. Had the runt produced a buffer, it would leave the
            // queue first and its size would not be 2.
            socatSend(dir, payload.substr(0, 8), port);
            DSPBuffer b;
            ASSERT_TRUE(out.stream->filled_queue.wait_dequeue_timed(b, 5s));
            EXPECT_EQ(b.size, 2u) << "the 1-byte datagram must give no buffer";
            out.stream->free_queue.wait_enqueue(b);
        }
        // After stop(true) the next buffer must be the terminator; it is handed back before the
        // final stop().
        block->stop(true);
        DSPBuffer b;
        ASSERT_TRUE(out.stream->filled_queue.wait_dequeue_timed(b, 5s));
        EXPECT_TRUE(b.is_terminator());
        out.stream->free_queue.wait_enqueue(b);
        block->stop();
    }
}

TEST(UDPSourceBlock, BindFailuresAndSettings)
{
    int port = test_support::freeLoopbackPort(SOCK_DGRAM);
    // A port held by a socket without address reuse cannot be bound: start() throws.
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    // Holding the port on all interfaces makes it collide with the source's bind whichever local
    // address that uses.
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder, (sockaddr *)&a, sizeof(a)), 0);
    UDPSourceBlock<float> source;
    source.set_cfg("port", port);
    source.get_output(0, 2);
    EXPECT_EQ(test_support::error_of([&] { source.start(); }), "Couldn't connect to UDP socket!");
    EXPECT_FALSE(source.running());
    close(holder);

    // Ranges: no silent wrap of a port, no datagram size beyond what UDP carries.
    for (int bad : {0, -1, 70000})
        EXPECT_THROW(source.set_cfg("port", bad), corvane::corvane_exception_t) << bad;
    for (int bad : {0, 65537})
        EXPECT_THROW(source.set_cfg("max_pkt_size", bad), corvane::corvane_exception_t) << bad;
    // The refused ports left the earlier value in place.
    EXPECT_EQ(source.get_cfg("port"), port);
    source.set_cfg("max_pkt_size", 1500.5);
    EXPECT_EQ(source.get_cfg("max_pkt_size"), 1500);
    EXPECT_THROW(source.set_cfg("port", "8888"), nlohmann::json::type_error);
    EXPECT_EQ(test_support::error_of([&] { source.get_cfg("address"); }), "address");
    EXPECT_EQ(source.block_id, "udp_source_f");
    EXPECT_EQ(UDPSourceBlock<short>().block_id, "udp_source_s");
}
