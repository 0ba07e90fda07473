// The NNG sink is a server anyone who reaches it can read samples from: it listens on the
// loopback interface unless the user names another address, and warns for one that is not
// loopback. The kernel's own socket table says where it listens.

#include "dsp/io/nng_sink.h"
#include "support/bound_sockets.h"
#include "support/loopback_server.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvane::ndsp;

TEST(NNGSinkBlock, ListensOnLoopbackUnlessToldOtherwise)
{
    EXPECT_EQ(NNGSinkBlock<float>().get_cfg("address"), "127.0.0.1");
    struct Case
    {
        const char *address; // nullptr: the default
        const char *bound;
        bool warns;
    };
    for (const Case &c : {Case{nullptr, "127.0.0.1", false}, Case{"0.0.0.0", "0.0.0.0", true}, Case{"127.0.0.3", "127.0.0.3", false}})
    {
        SCOPED_TRACE(c.address ? c.address : "default");
        const int port = test_support::freeLoopbackPort();
        NNGSinkBlock<float> sink;
        if (c.address)
            sink.set_cfg("address", c.address);
        sink.set_cfg("port", port);
        auto in = std::make_shared<DSPStream>(2);
        sink.set_input({"in", FLOAT, in, nullptr}, 0);
        test_support::LogCapture log;
        sink.start();
        EXPECT_TRUE(sink.block_error.empty()) << sink.block_error;
        EXPECT_EQ(test_support::boundAddress("tcp", port), c.bound);
        in->send_terminator();
        sink.stop();
        const std::string warning = "The NNG sink on tcp://" + std::string(c.bound) + ":" + std::to_string(port) +
                                    " has no access control: anyone who can reach that address receives the samples";
        EXPECT_EQ(log.contains(warning), c.warns) << log.all();
    }
}
