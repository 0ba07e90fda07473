// Network server and client against peers we did not write: nngcat for NNG, a Python
// socket and socat for UDP, all on 127.0.0.1.

#include "common/dsp/ring_buffer.h"
#include "pipeline/modules/network/network_client.h"
#include "pipeline/modules/network/network_server.h"
#include "support/bound_sockets.h"
#include "support/loopback_server.h"
#include "support/error_text.h"
#include "support/failing_reads.h"
#include "support/log_capture.h"
#include "support/paced_feed.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/timing.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using corvane::pipeline::MODULE_DATA_BYTE_STREAM;
using corvane::pipeline::MODULE_DATA_FILE;
using corvane::pipeline::network::NetworkClientModule;
using corvane::pipeline::network::NetworkServerModule;
using test_support::ChildProcess;
using test_support::TempDir;

namespace
{
    bool tcpListening(int port)
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(s, (sockaddr *)&a, sizeof(a)) == 0;
        close(s);
        return ok;
    }

    std::vector<uint8_t> pattern(size_t size, int seed)
    {
        std::vector<uint8_t> v(size);
        for (size_t i = 0; i < size; i++)
            v[i] = (uint8_t)(i * 7 + seed * 31 + (i >> 8));
        return v;
    }

    std::vector<uint8_t> drain(dsp::RingBuffer<uint8_t> &ring, size_t want, int timeout_ms)
    {
        std::vector<uint8_t> out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (out.size() < want && std::chrono::steady_clock::now() < end)
        {
            int n = ring.readableCount();
            if (n <= 0)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            size_t old = out.size();
            out.resize(old + n);
            ring.read(out.data() + old, n);
        }
        return out;
    }

    void writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
    {
        std::ofstream(path, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
    }

    // Runs a client that writes into `ring` until `stop` is called.
    struct RunningClient
    {
        std::shared_ptr<NetworkClientModule> module;
        std::future<void> task;
        RunningClient(nlohmann::json p, dsp::RingBuffer<uint8_t> &ring, std::shared_ptr<dsp::RingBuffer<uint8_t>> holder)
        {
            module = std::make_shared<NetworkClientModule>("", "", p);
            // As a live pipeline runs it: a byte-stream input that is the network.
            module->setInputType(MODULE_DATA_BYTE_STREAM);
            module->setOutputType(MODULE_DATA_BYTE_STREAM);
            module->output_ring = holder;
            module->input_open = true;
            module->init();
            task = std::async(std::launch::async, [m = module] { m->process(); });
            (void)ring;
        }
        // The receive time-out lets a stop end a client whose sender went silent.
        void stop()
        {
            module->input_open = false;
            ASSERT_EQ(task.wait_for(std::chrono::seconds(20)), std::future_status::ready);
            task.get();
        }
    };
} // namespace

TEST(NetworkServer, UdpDatagramsReachAPythonSocketInOrder)
{
    TempDir dir;
    const int pkt = 1000;
    auto bytes = pattern(5 * pkt + 123, 1);
    writeFile(dir.path + "/frames.bin", bytes);
    ChildProcess python({"/usr/bin/python3", "-c",
                         "import socket,sys\n"
                         "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); s.bind(('127.0.0.1',0)); s.settimeout(10)\n"
                         "print(s.getsockname()[1], flush=True)\n"
                         "for i in range(6):\n"
                         "  d=s.recv(65536); print(d.hex(), flush=True)\n"});
    int port = std::stoi(python.readLine());
    NetworkServerModule server(dir.path + "/frames.bin", "", {{"server_mode", "udp_send"}, {"pkt_size", pkt}, {"server_address", "127.0.0.1"}, {"server_port", port}});
    server.setInputType(MODULE_DATA_FILE);
    server.init();
    server.process();
    std::vector<uint8_t> received;
    for (int i = 0; i < 6; i++)
    {
        std::string hex = python.readLine();
        // Whole packets, then the file's remainder alone: never stale bytes after it.
        ASSERT_EQ(hex.size(), 2u * (i < 5 ? pkt : 123)) << "datagram " << i;
        for (size_t k = 0; k < hex.size(); k += 2)
            received.push_back((uint8_t)std::stoul(hex.substr(k, 2), nullptr, 16));
    }
    EXPECT_EQ(received, bytes);
}

// A frames file whose reads fail (Input/output error, from the kernel) is not one that ended:
// the run fails, naming the file and the reason, rather than pass for a file sent whole.
TEST(NetworkServer, AFramesFileThatCannotBeReadFailsTheRunNamingIt)
{
    if (!test_support::readsCanBeFailed())
        GTEST_SKIP() << "this kernel does not let a process filter its own reads (seccomp), which the failing disk is made of";
    TempDir dir;
    writeFile(dir.path + "/frames.bin", pattern(5000, 3));
    const int port = test_support::freeLoopbackPort(SOCK_DGRAM);
    const test_support::ChildReport report = test_support::reportOfChild([&]() -> std::string {
        NetworkServerModule server(dir.path + "/frames.bin", "", {{"server_mode", "udp_send"}, {"pkt_size", 1000}, {"server_address", "127.0.0.1"}, {"server_port", port}});
        server.setInputType(MODULE_DATA_FILE);
        server.init();
        // The run opens its file first, on the lowest free descriptor: the one that fails.
        const int next = open("/dev/null", O_RDONLY);
        close(next);
        if (!test_support::failReadsOf(next))
            return "no filter";
        return test_support::error_of([&] { server.process(); });
    });
    ASSERT_TRUE(report.ended) << report.said;
    EXPECT_EQ(report.said, "Could not read " + dir.path + "/frames.bin: Input/output error");
}

TEST(NetworkServer, NngMessagesReachNngcatByteExact)
{
    const int port = test_support::freeLoopbackPort(SOCK_STREAM), pkt = 256;
    auto ring = std::make_shared<dsp::RingBuffer<uint8_t>>(1 << 20);
    auto server = std::make_shared<NetworkServerModule>("", "", nlohmann::json{{"pkt_size", pkt}, {"server_address", "127.0.0.1"}, {"server_port", port}});
    server->setInputType(MODULE_DATA_BYTE_STREAM);
    server->input_ring = ring;
    server->input_open = true;
    auto task = std::async(std::launch::async, [server] { server->process(); });
    ASSERT_TRUE(test_support::waitUntil([&] { return tcpListening(port); }));

    ChildProcess nngcat({"nngcat", "--sub0", "--dial", "tcp://127.0.0.1:" + std::to_string(port), "--subscribe", "", "--hex"});
    // Whatever arrives is a whole packet, in the order sent; once nngcat has one, none is lost.
    test_support::PacedFeed feed;
    feed.send = [&](int i) {
        auto p = pattern(pkt, i);
        ring->write(p.data(), pkt);
    };
    feed.receive = [&] { return nngcat.readLine(); };
    feed.is = [&](const std::string &line, int i) { return test_support::bytesOfNngcatHex(line) == pattern(pkt, i); };
    EXPECT_TRUE(test_support::pacedMessagesArrive(feed, 10));
    server->input_open = false;
    ring->stopReader();
    ring->stopWriter();
    ASSERT_EQ(task.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    task.get();
}

// A port already taken is an error, not a run that sends to nobody.
TEST(NetworkServer, PortInUseIsAnError)
{
    const int port = test_support::freeLoopbackPort(SOCK_STREAM);
    ChildProcess holder({"nngcat", "--pub0", "--listen", "tcp://127.0.0.1:" + std::to_string(port), "--data", "x", "--interval", "1"});
    ASSERT_TRUE(test_support::waitUntil([&] { return tcpListening(port); })) << "nngcat holds the port";
    TempDir dir;
    writeFile(dir.path + "/f", pattern(10, 0));
    NetworkServerModule server(dir.path + "/f", "", {{"pkt_size", 10}, {"server_address", "127.0.0.1"}, {"server_port", port}});
    server.setInputType(MODULE_DATA_FILE);
    try
    {
        server.process();
        FAIL() << "listened on a port in use";
    }
    catch (std::exception &e)
    {
        EXPECT_NE(std::string(e.what()).find("Could not listen on tcp://127.0.0.1:" + std::to_string(port)), std::string::npos) << e.what();
    }
}

TEST(NetworkModules, ParameterErrors)
{
    struct Case
    {
        bool server;
        nlohmann::json p;
        std::string message;
    };
    const std::vector<Case> cases = {
        {true, {{"server_mode", "udp_send"}, {"server_port", 1}}, "pkt_size parameter must be present!"},
        {true, {{"pkt_size", 10}, {"server_port", 1}}, "server_address parameter must be present!"},
        {true, {{"pkt_size", 10}, {"server_address", "x"}}, "server_port parameter must be present!"},
        {true, {{"pkt_size", 0}, {"server_address", "x"}, {"server_port", 1}}, "pkt_size must be from 1 to 67108864!"},
        {true, {{"pkt_size", "10"}, {"server_address", "x"}, {"server_port", 1}}, "Parameter pkt_size must be a whole number, not \"10\""},
        {false, {{"client_mode", "udp_listen"}, {"server_port", 1}}, "pkt_size parameter must be present!"},
        {false, {{"pkt_size", 10}, {"server_port", 1}}, "server_address parameter must be present!"},
        {false, {{"pkt_size", -4}, {"server_address", "x"}, {"server_port", 1}}, "pkt_size must be from 1 to 67108864!"},
        // A mode that is none of the known ones would do nothing and end as a success.
        {true, {{"server_mode", "udp"}, {"pkt_size", 10}, {"server_address", "x"}, {"server_port", 1}}, "server_mode must be one of default, udp_send, not udp"},
        {false, {{"client_mode", "listen"}, {"pkt_size", 10}, {"server_port", 1}}, "client_mode must be one of default, udp_listen, not listen"},
    };
    for (const auto &c : cases)
    {
        try
        {
            if (c.server)
                NetworkServerModule("", "", c.p);
            else
                NetworkClientModule("", "", c.p);
            ADD_FAILURE() << "accepted " << c.p.dump();
        }
        catch (std::exception &e)
        {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.p.dump() << ": " << e.what();
        }
    }
    // UDP listening needs no address; a host name is no dotted address for sending.
    EXPECT_NO_THROW(NetworkClientModule("", "", {{"client_mode", "udp_listen"}, {"pkt_size", 10}, {"server_port", 1}}));
    NetworkServerModule named("", "", {{"server_mode", "udp_send"}, {"pkt_size", 10}, {"server_address", "localhost"}, {"server_port", 1}});
    named.setInputType(MODULE_DATA_BYTE_STREAM);
    named.input_ring = std::make_shared<dsp::RingBuffer<uint8_t>>(1024);
    EXPECT_THROW(named.process(), std::runtime_error);
}

// nngcat publishes whole packets (taken) and oversized and short ones (dropped, logged).
TEST(NetworkClient, TakesPacketsFromNngcatAndDropsOtherSizes)
{
    TempDir dir;
    const int port = test_support::freeLoopbackPort(SOCK_STREAM), pkt = 1024;
    auto good = pattern(pkt, 3);
    writeFile(dir.path + "/good", good);
    writeFile(dir.path + "/big", pattern(2 * pkt, 4));
    writeFile(dir.path + "/short", pattern(pkt - 1, 5));
    auto ring = std::make_shared<dsp::RingBuffer<uint8_t>>(1 << 20);
    test_support::LogCapture log;
    RunningClient client({{"pkt_size", pkt}, {"server_address", "127.0.0.1"}, {"server_port", port}}, *ring, ring);

    std::vector<uint8_t> taken;
    for (const char *name : {"big", "short", "good"})
    {
        // The client keeps dialing and a publisher drops what it sends before the connection
        // is up, so nngcat sends its file every second until it is stopped.
        ChildProcess nngcat({"nngcat", "--pub0", "--listen", "tcp://127.0.0.1:" + std::to_string(port), "--file", dir.path + "/" + name, "--interval",
                             "1"},
                            false);
        if (std::string(name) == "good")
            taken = drain(*ring, pkt, 20000);
        else
        {
            const std::string dropped = "Dropped a message of " + std::to_string(std::string(name) == "big" ? 2 * pkt : pkt - 1) + " bytes (expected 1024)";
            for (int i = 0; i < 2000 && !log.contains(dropped); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(log.contains(dropped));
            EXPECT_EQ(ring->readableCount(), 0) << name;
        }
    }
    client.stop();
    // What was taken is the good packet, once or as often as nngcat sent it before it stopped.
    auto rest = drain(*ring, 1 << 20, 200);
    taken.insert(taken.end(), rest.begin(), rest.end());
    ASSERT_GE(taken.size(), (size_t)pkt);
    ASSERT_EQ(taken.size() % pkt, 0u);
    for (size_t at = 0; at < taken.size(); at += pkt)
        EXPECT_EQ(std::vector<uint8_t>(taken.begin() + at, taken.begin() + at + pkt), good) << "copy at " << at;
    EXPECT_EQ(ring->readableCount(), 0);
}

// socat sends one datagram per block: short ones are taken whole, long ones cut.
TEST(NetworkClient, UdpDatagramsFromSocat)
{
    TempDir dir;
    const int port = test_support::freeLoopbackPort(SOCK_DGRAM), pkt = 1024;
    auto ring = std::make_shared<dsp::RingBuffer<uint8_t>>(1 << 20);
    test_support::LogCapture log;
    RunningClient client({{"client_mode", "udp_listen"}, {"pkt_size", pkt}, {"server_port", port}, {"listen_address", "127.0.0.1"}}, *ring, ring);
    // A datagram sent before the socket is bound is lost.
    ASSERT_EQ(test_support::boundAddress("udp", port), "127.0.0.1");

    struct Case
    {
        size_t size;
        size_t taken;
    };
    for (const Case &c : std::vector<Case>{{100, 100}, {1500, 1024}, {1024, 1024}})
    {
        auto bytes = pattern(c.size, (int)c.size);
        writeFile(dir.path + "/d", bytes);
        auto r = test_support::runProgram({"socat", "-u", "-b", "4096", "OPEN:" + dir.path + "/d", "UDP-SENDTO:127.0.0.1:" + std::to_string(port)});
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(drain(*ring, c.taken, 3000), std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.taken)) << c.size;
    }
    EXPECT_TRUE(log.contains("Datagram of 1500 bytes cut to 1024"));
    client.stop();
}

// A UDP listener takes data from anyone who can reach it: it listens on the loopback
// interface unless the user names another address, and warns for one that is not loopback.
TEST(NetworkClient, UdpListenIsOnLoopbackUnlessToldOtherwise)
{
    EXPECT_EQ(NetworkClientModule::getParams()["listen_address"], "127.0.0.1");
    struct Case
    {
        const char *listen_address; // nullptr: not given
        const char *bound;
        bool warns;
    };
    for (const Case &c : {Case{nullptr, "127.0.0.1", false}, Case{"0.0.0.0", "0.0.0.0", true}, Case{"127.0.0.2", "127.0.0.2", false}})
    {
        SCOPED_TRACE(c.listen_address ? c.listen_address : "default");
        const int port = test_support::freeLoopbackPort(SOCK_DGRAM);
        nlohmann::json p = {{"client_mode", "udp_listen"}, {"pkt_size", 64}, {"server_port", port}};
        if (c.listen_address)
            p["listen_address"] = c.listen_address;
        auto ring = std::make_shared<dsp::RingBuffer<uint8_t>>(1 << 16);
        test_support::LogCapture log;
        RunningClient client(p, *ring, ring);
        EXPECT_EQ(test_support::boundAddress("udp", port), c.bound);
        client.stop();
        EXPECT_EQ(log.contains("UDP listening on " + std::string(c.bound) + ":" + std::to_string(port) +
                               " has no access control: anyone who can reach that address feeds the pipeline"),
                  c.warns)
            << log.all();
    }
}

// A port no socket takes is refused: 0 would listen where the system picks, and one past
// 65535 would wrap round to another port.
TEST(NetworkClient, UdpListenRefusesAPortOutOfRange)
{
    for (int port : {0, 65536 + test_support::freeLoopbackPort(SOCK_DGRAM)})
    {
        SCOPED_TRACE(port);
        auto ring = std::make_shared<dsp::RingBuffer<uint8_t>>(1 << 16);
        RunningClient client({{"client_mode", "udp_listen"}, {"pkt_size", 64}, {"server_port", port}}, *ring, ring);
        const bool ended = client.task.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        client.module->input_open = false;
        try
        {
            client.task.get();
            ADD_FAILURE() << "listened";
        }
        catch (const std::exception &e)
        {
            EXPECT_NE(std::string(e.what()).find("Port " + std::to_string(port) + " is out of range (1 to 65535)"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(ended);
    }
}

// The NNG server listens where it is told, and warns for an address beyond this machine, as
// every other server does.
TEST(NetworkServer, ListensWhereToldAndWarnsBeyondLoopback)
{
    struct Case
    {
        const char *address;
        bool warns;
    };
    for (const Case &c : {Case{"127.0.0.1", false}, Case{"0.0.0.0", true}})
    {
        SCOPED_TRACE(c.address);
        const int port = test_support::freeLoopbackPort(SOCK_STREAM);
        auto ring = std::make_shared<dsp::RingBuffer<uint8_t>>(1 << 16);
        test_support::LogCapture log;
        auto server = std::make_shared<NetworkServerModule>("", "", nlohmann::json{{"pkt_size", 64}, {"server_address", c.address}, {"server_port", port}});
        server->setInputType(MODULE_DATA_BYTE_STREAM);
        server->input_ring = ring;
        server->input_open = true;
        auto task = std::async(std::launch::async, [server] { server->process(); });
        EXPECT_EQ(test_support::boundAddress("tcp", port), c.address);
        server->input_open = false;
        ring->stopReader();
        ring->stopWriter();
        ASSERT_EQ(task.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        task.get();
        const std::string warning = "The network server on tcp://" + std::string(c.address) + ":" + std::to_string(port) +
                                    " has no access control: anyone who can reach that address receives the frames";
        EXPECT_EQ(log.contains(warning), c.warns) << log.all();
    }
}

// The client receives until a live pipeline stops it: on a file, in either mode, it is
// refused instead of ending at once with nothing received.
TEST(NetworkClient, RefusesToRunOnAFile)
{
    TempDir dir;
    writeFile(dir.path + "/frames", pattern(64, 0));
    for (const char *mode : {"udp_listen", "default"})
    {
        SCOPED_TRACE(mode);
        NetworkClientModule client(dir.path + "/frames", dir.path + "/out",
                                   {{"client_mode", mode}, {"pkt_size", 64}, {"server_address", "127.0.0.1"}, {"server_port", test_support::freeLoopbackPort(SOCK_DGRAM)}});
        client.setInputType(MODULE_DATA_FILE);
        client.setOutputType(MODULE_DATA_FILE);
        client.init();
        const std::string error = test_support::error_of([&] { client.process(); });
        EXPECT_NE(error.find(std::string("The network client (client_mode ") + mode + ") needs a live pipeline"), std::string::npos) << error;
    }
}
