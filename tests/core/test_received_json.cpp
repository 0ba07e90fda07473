// Documents received from servers, held to what they may take in memory as they are built: a
// remote control's answers and a dataset read over HTTP. Each is asked of a loopback server
// that answers with a list of empty objects as long as the download may be, which built whole
// takes some 27 times its text. What the asking process holds at its peak is measured: a child
// forked for a dataset, a program of its own for a remote control (whose bus library cannot run
// in a forked child). Either's address space is held to 3 GiB more than it maps, so that a
// reader without the limit cannot take the machine's memory.

#include "core/net/http.h"
#include "core/net/http_rate_limiter.h"
#include "products/dataset.h"
#include "utils/json.h"

#include "support/address_limit.h"
#include "support/child_peak.h"
#include "support/error_text.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    struct ReceivedOutcome
    {
        std::string said; // what the asking said: the error, or the document read
        long peak_kib = -1; // -1: it did not end normally
    };

    // The remote control's client asked for `what` ("set" or "get") of `address`, in a process
    // of its own: what it printed, and its peak memory.
    ReceivedOutcome askARemoteControl(const std::string &address, const char *what)
    {
        ReceivedOutcome outcome;
        int out[2];
        if (::pipe(out) != 0)
            return outcome;
        const pid_t child = ::fork();
        if (child == 0)
        {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execl(TESSARY_REMOTE_CONTROL_REPLY, TESSARY_REMOTE_CONTROL_REPLY, address.c_str(), what, (char *)nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        char buffer[4096];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
            outcome.said.append(buffer, (size_t)n);
        ::close(out[0]);
        int status = 0;
        rusage usage{};
        if (child > 0 && ::wait4(child, &status, 0, &usage) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            outcome.peak_kib = usage.ru_maxrss;
        if (!outcome.said.empty() && outcome.said.back() == '\n')
            outcome.said.pop_back();
        return outcome;
    }

    struct DatasetReport
    {
        char error[256];
        bool kept_nothing;
    };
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
        std::function<ReceivedOutcome()> ask;
        std::string said;
        size_t limit, bound;
        long program_kib; // what the asking process held before
    } cases[] = {
        {"a remote control's answer to a write", [&] { return askARemoteControl(remote, "set"); },
         "the reply needs more than " + std::to_string(remote_limit) + " bytes of memory", remote_limit, corvane::download_bounds::REMOTE_CONTROL_REPLY.bytes,
         64 << 10},
        {"a remote control's answer to a read", [&] { return askARemoteControl(remote, "get"); }, "null", remote_limit,
         corvane::download_bounds::REMOTE_CONTROL_REPLY.bytes, 64 << 10},
        {"a dataset over HTTP",
         [&] {
             const auto peak = test_support::peakOfChild<DatasetReport>([&](DatasetReport &report) {
                 test_support::limitAddressSpace(size_t(3) << 30);
                 corvane::products::DataSet set;
                 std::snprintf(report.error, sizeof report.error, "%s", test_support::error_of([&] { set.load(dataset); }).c_str());
                 report.kept_nothing = set.products_list.empty();
             });
             return ReceivedOutcome{std::string(peak.report.error) + (peak.report.kept_nothing ? "" : " (and kept products)"), peak.grew_kib};
         },
         "Invalid JSON received from : " + dataset + " (the reply needs more than " + std::to_string(dataset_limit) + " bytes of memory)", dataset_limit,
         corvane::download_bounds::DATASET_FILE.bytes, 0},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const ReceivedOutcome outcome = c.ask();
        ASSERT_GE(outcome.peak_kib, 0) << "it did not end normally: " << outcome.said;
        EXPECT_EQ(outcome.said, c.said);
        // Beside the limit: the reply as it arrives and as it is handed over, and what a first
        // request costs (some 7 MiB).
        EXPECT_LT(outcome.peak_kib, c.program_kib + (long)((c.limit + 2 * c.bound) >> 10) + (16 << 10));
    }
}
