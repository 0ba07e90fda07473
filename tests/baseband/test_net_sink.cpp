// The network sink, received by a Python UDP socket and by nngcat.

#include "common/dsp/io/net_sink.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace dsp;

namespace
{
    std::vector<complex_t> ramp_samples(int n)
    {
        std::vector<complex_t> v(n);
        for (int i = 0; i < n; i++)
            v[i] = complex_t((float)i * 0.25f, -(float)i);
        return v;
    }
} // namespace

// A Python UDP socket on 127.0.0.1 receives 1000 samples as datagrams of 5888 and 2112
// bytes, byte for byte.
TEST(NetSink, UdpDatagramsReachAPythonSocketByteExact)
{
    const char *script =
        "import socket,sys\n"
        "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
        "s.bind((\"127.0.0.1\",0)); s.settimeout(10)\n"
        "print(s.getsockname()[1],flush=True)\n"
        "for _ in range(4):\n"
        "  d=s.recv(65536); print(len(d),d.hex(),flush=True)\n";
    FILE *py = popen(("/usr/bin/python3 -c '" + std::string(script) + "'").c_str(), "r");
    ASSERT_NE(py, nullptr);
    int port = 0;
    ASSERT_EQ(fscanf(py, "%d", &port), 1);

    NetSinkBlock sink(nullptr, "udp", "127.0.0.1", port);
    auto x = ramp_samples(1000);
    sink.send(x.data(), 1000); // 736 + 264
    sink.send(x.data(), 736);  // exactly one
    sink.send(x.data(), 0);    // nothing
    sink.send(x.data(), 1);

    const unsigned char *bytes = (const unsigned char *)x.data();
    struct Expect
    {
        size_t offset, length;
    } expected[] = {{0, 5888}, {5888, 2112}, {0, 5888}, {0, 8}};
    for (auto &e : expected)
    {
        size_t len = 0;
        char hex[20000];
        ASSERT_EQ(fscanf(py, "%zu %19999s", &len, hex), 2);
        EXPECT_EQ(len, e.length);
        std::string want;
        char h[3];
        for (size_t i = 0; i < e.length; i++)
        {
            std::snprintf(h, sizeof(h), "%02x", bytes[e.offset + i]);
            want += h;
        }
        EXPECT_EQ(std::string(hex), want);
    }
    pclose(py);
}

TEST(NetSink, RefusesWhatItCannotUse)
{
    try
    {
        NetSinkBlock sink(nullptr, "tcp", "localhost", 5000); // other modes are UDP: no name resolution
        ADD_FAILURE();
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_STREQ(e.what(), "Couldn't connect to UDP socket!");
    }
    EXPECT_THROW(NetSinkBlock(nullptr, "udp", "127.0.0.1", 70000), std::runtime_error);
    // Port 0 would send nowhere, or publish on a port the system picks and nobody is told of.
    EXPECT_THROW(NetSinkBlock(nullptr, "udp", "127.0.0.1", 0), std::runtime_error);
    EXPECT_THROW(NetSinkBlock(nullptr, "nng_pub", "127.0.0.1", 0), std::runtime_error);
    EXPECT_THROW(NetSinkBlock(nullptr, "nng_pub", "256.1.1.1", 5000), std::runtime_error);
}

// nngcat --sub on 127.0.0.1 receives one buffer as one message, byte for byte.
TEST(NetSink, NngMessagesReachNngcatByteExact)
{
    const int port = 20000 + (int)(std::chrono::steady_clock::now().time_since_epoch().count() % 20000);
    NetSinkBlock sink(nullptr, "nng_pub", "127.0.0.1", port);
    std::string cmd = "nngcat --sub --dial tcp://127.0.0.1:" + std::to_string(port) +
                      " --subscribe '' --raw --count 1 --recv-timeout 10 2>/dev/null";
    std::atomic<bool> done{false};
    std::string received;
    std::thread reader([&] {
        FILE *p = popen(cmd.c_str(), "r");
        char buf[4096];
        size_t n;
        while (p && (n = fread(buf, 1, sizeof(buf), p)) > 0)
            received.append(buf, n);
        if (p)
            pclose(p);
        done = true;
    });
    auto x = ramp_samples(300);
    // Publishers drop what arrives before a subscriber is connected: send until one is heard.
    for (int i = 0; i < 200 && !done; i++)
    {
        sink.send(x.data(), 300);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    reader.join();
    ASSERT_EQ(received.size(), 300 * sizeof(complex_t));
    EXPECT_EQ(std::memcmp(received.data(), x.data(), received.size()), 0);
}
