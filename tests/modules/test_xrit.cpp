// The DVB-S2 CADU extractor on packets and baseband frames built by
// tests/data/modules/make_s2_streams.py, and the xRIT publisher received by nngcat.

#include "common/dsp/ring_buffer.h"
#include "modules_fixture.h"
#include "pipeline/modules/xrit/goesrecv_publisher.h"
#include "pipeline/modules/xrit/s2_cadu_extractor.h"
#include "support/bound_sockets.h"
#include "support/paced_feed.h"
#include "support/processes.h"
#include "support/timing.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using corvane::pipeline::xrit::GOESRecvPublisherModule;
using corvane::pipeline::xrit::S2UDPxRITCADUextractor;
using test_support::TempDir;

TEST(S2CaduExtractor, CadusFromPacketsAndFrames)
{
    const auto expected = test_support::readFileBytes(test_modules::data("s2_units.cadu"));
    ASSERT_EQ(expected.size(), 3u * 1024);
    struct Case
    {
        const char *input;
        nlohmann::json p;
        size_t cadus;
        int last_pid;
    };
    const std::vector<Case> cases = {
        {"s2_units.ts", {{"pid", 0x100}, {"bb_size", 0}, {"ts_input", true}}, 3, 0x100},
        {"s2_units.ts", {{"pid", -1}, {"bb_size", 0}, {"ts_input", true}}, 3, 0x100},
        {"s2_units.ts", {{"pid", 0x200}, {"bb_size", 0}, {"ts_input", true}}, 0, 0x100},
        {"s2_units.bb", {{"pid", 0x100}, {"bb_size", 3200}}, 3, 0x1FFF}, // the null packet closes the stream
        {"s2_units.bb", {{"pid", 0x100}, {"bb_size", 3207}}, 3, 0x1FFF}, // bits past whole bytes are not read
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.p.dump());
        TempDir dir;
        auto module = test_modules::runOnFile<S2UDPxRITCADUextractor>(test_modules::data(c.input), dir.path + "/out", c.p);
        auto got = test_support::readFileBytes(dir.path + "/out.cadu");
        EXPECT_EQ(got, std::vector<uint8_t>(expected.begin(), expected.begin() + 1024 * c.cadus));
        EXPECT_EQ(module->getLastPid(), c.last_pid);
    }

    EXPECT_THROW(S2UDPxRITCADUextractor("", "/tmp/x", {{"bb_size", 3200}}), std::exception);
    TempDir dir;
    S2UDPxRITCADUextractor tiny(test_modules::data("s2_units.bb"), dir.path + "/o", {{"pid", 1}, {"bb_size", 7}});
    tiny.setInputType(corvane::pipeline::MODULE_DATA_FILE);
    tiny.init();
    EXPECT_THROW(tiny.process(), std::exception); // would read nothing, forever
}

TEST(GoesrecvPublisher, FramesReachNngcatWithoutMarkerAndParity)
{
    // A port nobody listens on right now.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (sockaddr *)&a, sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(s, (sockaddr *)&a, &len);
    close(s);
    const int port = ntohs(a.sin_port);

    auto ring = std::make_shared<dsp::RingBuffer<uint8_t>>(1 << 20);
    TempDir dir;
    auto module = std::make_shared<GOESRecvPublisherModule>("", dir.path + "/out", nlohmann::json{{"address", "127.0.0.1"}, {"nanomsg_port", port}});
    module->setInputType(corvane::pipeline::MODULE_DATA_BYTE_STREAM);
    module->setOutputType(corvane::pipeline::MODULE_DATA_FILE);
    module->input_ring = ring;
    module->input_open = true;
    module->init();
    EXPECT_TRUE(module->getOutput().empty());
    auto task = std::async(std::launch::async, [module] { module->process(); });
    // nngcat's dial fails for good on a port nobody listens on yet.
    EXPECT_EQ(test_support::boundAddress("tcp", port), "127.0.0.1");

    test_support::ChildProcess nngcat({"nngcat", "--sub0", "--dial", "tcp://127.0.0.1:" + std::to_string(port), "--subscribe", "", "--hex"});
    auto cadu = [](int i) {
        std::vector<uint8_t> c(1024);
        for (int k = 0; k < 1024; k++)
            c[k] = (uint8_t)(k * 13 + i * 101 + (k >> 8));
        return c;
    };
    // Each message is a whole frame without its marker and parity, in the order sent; once
    // nngcat has one, none is lost. A publisher that loses one message in every few (every
    // 4th, say, or every 32nd) loses one of those paced, wherever its count stands.
    test_support::PacedFeed feed;
    feed.send = [&](int i) {
        auto c = cadu(i);
        ring->write(c.data(), 1024);
    };
    feed.receive = [&] { return nngcat.readLine(); };
    feed.is = [&](const std::string &line, int i) {
        const std::vector<uint8_t> got = test_support::bytesOfNngcatHex(line), c = cadu(i);
        return got.size() == 892u && std::equal(got.begin(), got.end(), c.begin() + 4);
    };
    const int paced = 32;
    EXPECT_TRUE(test_support::pacedMessagesArrive(feed, paced));
    module->input_open = false;
    ring->stopReader();
    ring->stopWriter();
    ASSERT_EQ(task.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    task.get();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}
