// Servers that anyone who reaches their address may use: each listens where it is told (the
// kernel's own socket table says where) and warns when that is beyond this machine.

#include "common/dsp/io/net_sink.h"
#include "common/dsp/ring_buffer.h"
#include "dsp/io/udp_source.h"
#include "pipeline/modules/xrit/goesrecv_publisher.h"
#include "support/bound_sockets.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <future>
#include <memory>

namespace
{
    // A running listener; destroying it stops it.
    using Running = std::shared_ptr<void>;

    // The returned handle points at the module, but its deleter's captures are what keep the
    // module, ring, worker and scratch directory alive until process() has returned.
    Running startPublisher(const std::string &address, int port)
    {
        using namespace corvane::pipeline;
        auto dir = std::make_shared<test_support::TempDir>();
        auto ring = std::make_shared<dsp::RingBuffer<uint8_t>>(1 << 16);
        auto module = std::make_shared<xrit::GOESRecvPublisherModule>("", dir->path + "/out", nlohmann::json{{"address", address}, {"nanomsg_port", port}});
        module->setInputType(MODULE_DATA_BYTE_STREAM);
        module->setOutputType(MODULE_DATA_FILE);
        module->input_ring = ring;
        module->input_open = true;
        module->init();
        // process() keeps running while the module serves, so it gets a thread of its own. The
        // input flag, ring and init() are in place before that thread starts.
        auto task = std::make_shared<std::future<void>>(std::async(std::launch::async, [module] { module->process(); }));
        // The flag and both ring stops come before get(), which blocks until process() returns.
        // Waiting first would leave process() without a signal to end.
        return Running(module.get(), [module, ring, task, dir](void *) {
            module->input_open = false;
            ring->stopReader();
            ring->stopWriter();
            task->get();
        });
    }

    Running startNetworkForward(const std::string &address, int port)
    {
        // A shared_ptr<void> made from make_shared still destroys the object as its real type, so
        // this needs no deleter of its own.
        return std::make_shared<dsp::NetSinkBlock>(nullptr, "nng_pub", address.c_str(), port);
    }

    // The address goes unused; it is there so that the signature fits Case::start.
    Running startUdpSource(const std::string &, int port)
    {
        auto source = std::make_shared<corvane::ndsp::UDPSourceBlock<float>>();
        source->set_cfg("port", port);
        source->get_output(0, 4);
        source->start();
        // The captured copy of source keeps the block alive until stop(true) has returned.
        return Running(source.get(), [source](void *) { source->stop(true); });
    }
} // namespace

TEST(Listeners, WarnForAnAddressBeyondThisMachine)
{
    struct Case
    {
        const char *listener;
        std::function<Running(const std::string &, int)> start;
        const char *protocol; // its table in /proc/net
        const char *address;  // as the user gives it
        // Compared with the socket table and also built into the expected warning text.
        const char *bound;    // as the kernel reports it
        std::string warning;  // after "<server> on <protocol>://<bound>:<port>"; empty: none
    };
    const std::string frames = " has no access control: anyone who can reach that address receives the frames";
    const std::string samples = " has no access control: anyone who can reach that address receives the samples";
    const std::vector<Case> cases = {
        {"The xRIT publisher", startPublisher, "tcp", "127.0.0.1", "127.0.0.1", ""},
        {"The xRIT publisher", startPublisher, "tcp", "0.0.0.0", "0.0.0.0", frames},
        {"The network forward", startNetworkForward, "tcp", "127.0.0.1", "127.0.0.1", ""},
        {"The network forward", startNetworkForward, "tcp", "0.0.0.0", "0.0.0.0", samples},
        // No address to give: it binds every interface, always.
        {"The UDP source", startUdpSource, "udp", "", "0.0.0.0", " has no access control: anyone who can reach that address feeds the flowgraph"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::string(c.listener) + " on " + c.address);
        // TCP and UDP ports are separate, so the free port is sought for the socket type the case
        // will bind.
        const int port = std::string(c.protocol) == "udp" ? test_support::freeLoopbackPort(SOCK_DGRAM) : test_support::freeLoopbackPort();
        ASSERT_GT(port, 0);
        // Created before the listener so start-up warnings are caught, and anew per case so an
        // earlier warning cannot satisfy a later check.
        test_support::LogCapture log;
        {
            Running running = c.start(c.address, port);
            EXPECT_EQ(test_support::boundAddress(c.protocol, port), c.bound);
        }
        const std::string server = std::string(c.listener) + " on " + (std::string(c.protocol) == "udp" ? "" : "tcp://") + c.bound + ":" + std::to_string(port);
        // A quiet case looks for the phrase that the expected warnings share, so a warning naming
        // another address fails it too.
        if (c.warning.empty())
            EXPECT_FALSE(log.contains("no access control")) << log.all();
        else
            EXPECT_TRUE(log.contains(server + c.warning)) << log.all();
    }
}
