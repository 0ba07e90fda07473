// Documents received from servers, held to what they may take in memory as they are built: a
// remote control's answers and a dataset read over HTTP. Each is asked of a loopback server
// that answers with a list of empty objects as long as the download may be, which built whole
// takes some 27 times its text; measured as the peak memory of a child process, whose address
// space is held to 3 GiB more than it maps (the remote control's client starts threads, each
// with address space of its own), so that a reader without the limit cannot take the machine's
// memory.

#include "core/net/http.h"
#include "core/net/http_rate_limiter.h"
#include "handlers/experimental/decoupled/http_backend.h"
#include "products/dataset.h"
#include "utils/json.h"

#include "support/address_limit.h"
#include "support/child_peak.h"
#include "support/error_text.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace
{
    struct RefusedReply
    {
        char error[256];
        bool kept_nothing;
    };

    // What `ask` threw (or "") and whether it kept nothing, in a child, with its peak.
    test_support::ChildPeak<RefusedReply> askInAChild(const std::function<std::string(bool &kept_nothing)> &ask)
    {
        return test_support::peakOfChild<RefusedReply>([&](RefusedReply &report) {
            test_support::limitAddressSpace(size_t(3) << 30);
            std::snprintf(report.error, sizeof report.error, "%s", ask(report.kept_nothing).c_str());
        });
    }
} // namespace

TEST(ReceivedDocuments, AReplyIsHeldToWhatItsDocumentMayTake)
{
    test_support::LoopbackServer server({"/usr/bin/python3", TESSARY_SOURCE_DIR "/tests/core/fixtures_services/http_test_server.py"});
    ASSERT_GT(server.port, 0);
    corvane::HttpRateLimiter::get().setHostLimits("127.0.0.1", corvane::HostRateLimit{});
    auto objects = [&](const corvane::DownloadBound &bound) {
        return "127.0.0.1:" + std::to_string(server.port) + "/objects/" + std::to_string(bound.bytes);
    };
    const std::string remote = objects(corvane::download_bounds::REMOTE_CONTROL_REPLY);
    const std::string dataset = "http://" + objects(corvane::download_bounds::DATASET_FILE) + "/dataset.json";
    const size_t remote_limit = receivedJsonMemory(corvane::download_bounds::REMOTE_CONTROL_REPLY.bytes);
    const size_t dataset_limit = receivedJsonMemory(corvane::download_bounds::DATASET_FILE.bytes);
    struct Case
    {
        const char *what;
        std::function<std::string(bool &)> ask;
        std::string refusal;
        size_t limit, bound;
    } cases[] = {
        {"a remote control's answer to a write",
         [&](bool &kept_nothing) {
             corvane::handlers::TestHttpClientBackend client(remote);
             kept_nothing = true;
             return test_support::error_of([&] { client._set_cfg("fft/size", 1024); });
         },
         "the reply needs more than " + std::to_string(remote_limit) + " bytes of memory", remote_limit, corvane::download_bounds::REMOTE_CONTROL_REPLY.bytes},
        {"a remote control's answer to a read",
         [&](bool &kept_nothing) {
             corvane::handlers::TestHttpClientBackend client(remote);
             kept_nothing = client._get_cfg("fft/size").is_null();
             return std::string();
         },
         "", remote_limit, corvane::download_bounds::REMOTE_CONTROL_REPLY.bytes},
        {"a dataset over HTTP",
         [&](bool &kept_nothing) {
             corvane::products::DataSet set;
             const std::string error = test_support::error_of([&] { set.load(dataset); });
             kept_nothing = set.products_list.empty();
             return error;
         },
         "Invalid JSON received from : " + dataset + " (the reply needs more than " + std::to_string(dataset_limit) + " bytes of memory)", dataset_limit,
         corvane::download_bounds::DATASET_FILE.bytes},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto peak = askInAChild(c.ask);
        ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
        EXPECT_EQ(std::string(peak.report.error), c.refusal);
        EXPECT_TRUE(peak.report.kept_nothing);
        // Beside the limit: the reply as it arrives and as it is handed over, and what a first
        // request costs (some 7 MiB).
        EXPECT_LT(peak.grew_kib, (long)((c.limit + 2 * c.bound) >> 10) + (16 << 10));
    }
}
