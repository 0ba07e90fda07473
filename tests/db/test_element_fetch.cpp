/*
 * Checks how orbital element sets are fetched over HTTP, as OMM documents and as TLE text, against
 * a loopback server that plays back prepared replies. A test lists the replies per path, calls a
 * fetch function with the server's address or with an address template put in the configuration,
 * then compares the returned sets with the requests the server counted and the log lines captured.
 * The retry pause, the host limits and the kepler_settings section outlive a single call, so they
 * must be set before the fetch that depends on them. The last two tests bound the memory a reply
 * may cost and the number of sets one source may bring.
 */
#include "db/kepler/element_fetch.h"
#include "db/kepler/kepler_db.h"
#include "core/net/http_rate_limiter.h"
#include "fixtures/core_services.h"
#include "fixtures/http_test_server.h"
#include "support/child_peak.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/omm_documents.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace corvane;
using namespace tessary_test;
using namespace test_support;

namespace
{
    const char *ISS_TLE = "ISS (ZARYA)\n"
                          "1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927\n"
                          "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537\n";

    struct FetchFixture : ::testing::Test
    {
        // A member of the fixture, so it outlives the servers that the test bodies create on top
        // of it.
        TempDir dir;
        // The pause is global to the fetch code. At the 1000 ms put back by TearDown, a TLE
        // address that fails all 10 attempts would hold the test up for several seconds.
        void SetUp() override { setElementFetchRetryPause(std::chrono::milliseconds(1)); }
        // Runs even after a failed ASSERT has left the test body early, so the short pause does
        // not leak into other tests.
        void TearDown() override { setElementFetchRetryPause(std::chrono::milliseconds(1000)); }
    };
} // namespace

TEST_F(FetchFixture, OmmDocumentAndBatchAddresses)
{
    // 2024-03-07 12:00:00 UTC in Unix seconds. The epoch passes through the document's text and
    // back, hence the tolerance of a millisecond below.
    const double t = 1709812800.0;
    HttpTestServer server({{"routes",
                            {{"/group.csv", {{{"status", 200}, {"body", ommDocument({25544, 33591}, t)}}}},
                             {"/batch?a=7,12,-1&b=7,12,-1", {{{"status", 200}, {"body", ommDocument({7, 12}, t)}}}},
                             {"/single/43013/43013", {{{"status", 200}, {"body", ommDocument({43013}, t)}}}}}}},
                          dir.path);
    auto group = tryFetchOMMFileFromURL(server.url("/group.csv"));
    ASSERT_EQ(group.size(), 2u);
    EXPECT_EQ(group[0].satellite_number, 25544);
    EXPECT_EQ(group[1].satellite_number, 33591);
    EXPECT_NEAR(group[0].epoch, t, 1e-3);

    // Every placeholder gets the same list, numbers as written, duplicates kept.
    auto batch = tryFetchOMMsForNorads({7, 12, -1}, server.url("/batch?a=%NORADS%&b=%NORADS%"));
    // The route exists only with 7,12,-1 in both places, so getting two sets proves that both
    // placeholders were filled and that -1 was passed on unfiltered.
    EXPECT_EQ(batch.size(), 2u);

    // The single fetch takes no address: it reads this template from the configuration. The route
    // has the number twice, so replacing just the first %NORAD% would miss it.
    setConfig("kepler_settings", "url_template", server.url("/single/%NORAD%/%NORAD%"));
    auto single = tryFetchSingleOMMwithNorad(43013);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].satellite_number, 43013);
}

TEST_F(FetchFixture, BatchWithoutRequest)
{
    // No routes are needed, since the server is here just to show that nothing was asked of it.
    HttpTestServer server(nlohmann::json::object(), dir.path);
    {
        // The inner block ends this capture before the next one starts: an empty list must pass
        // silently, while a template without a placeholder must warn.
        LogCapture log;
        EXPECT_TRUE(tryFetchOMMsForNorads({}, server.url("/b?%NORADS%")).empty());
        EXPECT_EQ(log.all(), "");
    }
    // NORADS without its percent signs is plain text, not a placeholder, so the numbers would have
    // nowhere to go.
    LogCapture log;
    EXPECT_TRUE(tryFetchOMMsForNorads({1, 2}, server.url("/b?NORADS")).empty());
    EXPECT_EQ(log.count("url_batch_template has no %NORADS% placeholder; skipping batch fetch", slog::LOG_WARN), 1) << log.all();
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(FetchFixture, SingleTemplateMissingThrowsBeforeAnyRequest)
{
    // Settings live on between tests, so a template left by an earlier one has to go first. A
    // missing template and one of the wrong type (the number 42 below) must end in the same
    // exception.
    eraseConfigSection("kepler_settings");
    LogCapture log;
    EXPECT_THROW(tryFetchSingleOMMwithNorad(5), nlohmann::json::type_error);
    setConfig("kepler_settings", "url_template", 42);
    EXPECT_THROW(tryFetchSingleOMMwithNorad(5), nlohmann::json::type_error);
    // Failed attempts log a retry message, so an empty log shows that the exception came before
    // the first attempt.
    EXPECT_EQ(log.all(), "");
    eraseConfigSection("kepler_settings");
}

TEST_F(FetchFixture, AttemptsPerKindOfFailure)
{
    // The replies listed for a path are given in order: /flaky.txt fails twice with 500 and
    // delivers its set at the third request.
    HttpTestServer server({{"routes",
                            {{"/empty.csv", {{{"status", 200}, {"body", "<html>moved</html>"}}}},
                             {"/broken.csv", {{{"status", 500}, {"body", "down"}}}},
                             {"/empty.txt", {{{"status", 200}, {"body", "no sets here"}}}},
                             {"/broken.txt", {{{"status", 503}, {"body", "down"}}}},
                             {"/flaky.txt", {{{"status", 500}}, {{"status", 500}}, {{"status", 200}, {"body", ISS_TLE}}}}}}},
                          dir.path);
    struct Case
    {
        const char *path;
        bool omm;
        int requests;
        size_t sets;
        const char *retry_message;
        // Counts log lines, not extra requests. The message also follows the last failed attempt,
        // so /broken.csv has 3 requests and 3 messages, and /empty.csv has 1 message although it
        // is not asked again. /flaky.txt has 3 requests but 2 messages, because the third
        // succeeded.
        int retries;
    } cases[] = {
        {"/empty.csv", true, 1, 0, "Failed getting OMMs. Retrying...", 1},   // a reply without sets is not asked again
        {"/broken.csv", true, 3, 0, "Failed getting OMMs. Retrying...", 3},  // a failed request: 3 attempts
        {"/empty.txt", false, 1, 0, "Failed getting TLEs. Retrying...", 1},
        {"/broken.txt", false, 10, 0, "Failed getting TLEs. Retrying...", 10}, // TLE text: 10 attempts
        {"/flaky.txt", false, 3, 1, "Failed getting TLEs. Retrying...", 2},
    };
    for (auto &c : cases)
    {
        // A new capture per case keeps the counts of one address out of the next.
        LogCapture log;
        size_t got = c.omm ? tryFetchOMMFileFromURL(server.url(c.path)).size() : tryFetchTLEsFromFileURL(server.url(c.path)).size();
        EXPECT_EQ(got, c.sets) << c.path;
        EXPECT_EQ(server.count("GET", c.path), c.requests) << c.path;
        EXPECT_EQ(log.count(c.retry_message, slog::LOG_INFO), c.retries) << c.path;
        // Giving up is reported once per fetch, however many attempts it took.
        if (c.sets == 0)
        {
            EXPECT_EQ(log.count(c.omm ? "Failed to get OMM for " : "Failed to get TLE for ", slog::LOG_WARN), 1) << c.path;
        }
    }

    // Nothing listening: every attempt fails at the transport.
    LogCapture log;
    // A refused connection has no HTTP status, yet it must use up the same 3 attempts as a 500
    // reply.
    std::string dead = "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/x.csv";
    EXPECT_TRUE(tryFetchOMMFileFromURL(dead).empty());
    EXPECT_EQ(log.count("Failed getting OMMs. Retrying...", slog::LOG_INFO), 3);
}

TEST_F(FetchFixture, TooManyRequestsGoesThroughTheRateLimiter)
{
    HostRateLimit limits;
    // Equal to the Retry-After of the reply below, so the wait asked for stays within this limit.
    limits.max_retry_after_seconds = 1;
    HttpRateLimiter::get().setHostLimits("127.0.0.1", limits);
    const double t = 1709812800.0;
    HttpTestServer server({{"routes",
                            {{"/busy.csv",
                              {{{"status", 429}, {"headers", {{"Retry-After", "1"}}}, {"body", "slow down"}},
                               {{"status", 200}, {"body", ommDocument({25544}, t)}}}}}}},
                          dir.path);
    // A steady clock does not jump when the system time is changed. The fixture's pause of 1 ms
    // cannot account for a wait of 0.9 s, so that wait must come from the limiter.
    auto start = std::chrono::steady_clock::now();
    auto sets = tryFetchOMMFileFromURL(server.url("/busy.csv"));
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(sets.size(), 1u);
    EXPECT_EQ(server.count("GET", "/busy.csv"), 2);
    EXPECT_GE(waited, 0.9) << "the second request must wait for the Retry-After time";
    // The limiter is one shared object and the other test servers use the same host, so default
    // limits are put back. The checks above are EXPECTs, which do not leave the test when they
    // fail.
    HttpRateLimiter::get().setHostLimits("127.0.0.1", HostRateLimit());
}

TEST_F(FetchFixture, TleTextFromSingleTemplate)
{
    HttpTestServer server({{"routes", {{"/tle?CATNR=25544", {{{"status", 200}, {"body", ISS_TLE}}}}}}}, dir.path);
    // The TLE fetch reads the same setting as the OMM one; the function called, not the template,
    // decides how the reply is read.
    setConfig("kepler_settings", "url_template", server.url("/tle?CATNR=%NORAD%"));
    auto sets = tryFetchSingleTLEwithNorad(25544);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].norad, 25544);
    EXPECT_EQ(sets[0].name, "ISS (ZARYA)");
    eraseConfigSection("kepler_settings");
}

// A list of element sets costs about its own body while it is read, whatever the body holds:
// a line of millions of commas (each an empty field), one line as long as the body, millions
// of short lines that hold no element set. Measured as the peak memory of a child process
// fetching it, beyond what the process held before: the body, once, and what a first request
// costs (libcurl's handle and buffers, the log: some 7 MiB).
TEST_F(FetchFixture, AnElementListCostsAboutItsBodyWhileItIsRead)
{
    struct Case
    {
        const char *what;
        bool omm;
        size_t bytes;
        std::string piece; // repeated to fill the body
        double bodies;     // what the reading may cost beyond the body, in bodies
        bool whole_sets = false; // every piece is a set
    } cases[] = {
        {"OMM, one line of commas", true, 16 << 20, ",", 0.5},
        {"OMM, one line of letters", true, 32 << 20, "x", 0.5},
        {"TLE, one line of letters", false, 32 << 20, "x", 1.5},
        {"TLE, short lines without a set", false, 64 << 20, "ISS (ZARYA)             \r\n", 0.25},
        // Sets cost more than their lines: held once, never twice as the list grows.
        {"OMM, lines of one satellite", true, 32 << 20,
         "X,1998-067A,2024-01-01T00:00:00.000000,15.5,0.0001,51.6,10.0,20.0,30.0,0,U,25544,999,12345,0.0001,0.00001,0\n", 2.0, true},
    };
    // 16 MiB in KiB, a fixed allowance for the costs that do not grow with the body.
    const long margin_kib = 16 << 10;
    nlohmann::json routes = nlohmann::json::object();
    for (const Case &c : cases)
    {
        std::string body;
        body.reserve(c.bytes);
        // Stops before a piece that would not fit, so the body ends on a whole piece. The
        // satellite line has 108 bytes, so 32 MiB hold 310689 of them, the same rounding down as
        // in the expected count below.
        while (body.size() + c.piece.size() <= c.bytes)
            body += c.piece;
        // The number of routes so far serves as the index of the case, so it must be read before
        // this route is added. The second loop rebuilds the same path from i.
        const std::string path = "/" + std::to_string(routes.size()) + (c.omm ? ".csv" : ".txt");
        writeFile(dir.file(path.substr(1)), body);
        routes[path] = {{{"status", 200}, {"body_file", dir.file(path.substr(1))}}};
    }
    HttpTestServer server({{"routes", routes}}, dir.path);

    for (size_t i = 0; i < std::size(cases); i++)
    {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string url = server.url("/" + std::to_string(i) + (c.omm ? ".csv" : ".txt"));
        struct Report
        {
            size_t sets;
            int warnings;
        };
        // The sets and the captured log exist in the child process, so the counts to be checked
        // are copied into the report there.
        const auto peak = peakOfChild<Report>([&](Report &report) {
            LogCapture log;
            report.sets = c.omm ? tryFetchOMMFileFromURL(url).size() : tryFetchTLEsFromFileURL(url).size();
            report.warnings = log.count(c.omm ? "Failed to get OMM for " : "Failed to get TLE for ", slog::LOG_WARN);
        });
        // A negative growth marks a child that failed, so this is checked before the report's
        // values are used.
        ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
        EXPECT_EQ(peak.report.sets, c.whole_sets ? c.bytes / c.piece.size() : 0u);
        EXPECT_EQ(peak.report.warnings, c.whole_sets ? 0 : 1);
        // Both sides are in KiB. For the 16 MiB line of commas the limit is 1.5 * 16384 + 16384 =
        // 40960 KiB; for the 32 MiB of whole sets it is 3 * 32768 + 16384 = 114688 KiB.
        EXPECT_LT(peak.grew_kib, (long)((1 + c.bodies) * (c.bytes >> 10)) + margin_kib) << "grew by " << peak.grew_kib << " KiB";
    }
}

// A source may bring several whole catalogues of sets; one beyond that is refused while its
// text is counted, before a set is made, naming the source, its count and the bound. The same
// document would come again, so it is not asked for again.
TEST_F(FetchFixture, ASourceIsHeldToItsBoundOfElementSets)
{
    // Taken from the fetch code's own constant, so the two cases stay on either side of the bound
    // if it is changed.
    const size_t bound = element_bounds::SETS_PER_SOURCE;
    struct Case
    {
        const char *what;
        size_t sets;
        bool refused;
    } cases[] = {
        {"as many sets as a source may bring", bound, false},
        {"one set more", bound + 1, true},
    };
    nlohmann::json routes = nlohmann::json::object();
    for (size_t i = 0; i < std::size(cases); i++)
    {
        const std::string name = std::to_string(i) + ".csv";
        writeCompactOmmDocument(dir.file(name), 1, (int)cases[i].sets);
        routes["/" + name] = {{{"status", 200}, {"body_file", dir.file(name)}}};
    }
    HttpTestServer server({{"routes", routes}}, dir.path);
    for (size_t i = 0; i < std::size(cases); i++)
    {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string path = "/" + std::to_string(i) + ".csv";
        const std::string url = server.url(path);
        LogCapture log;
        // Starts as true, so the refused case passes only if the fetch itself clears it.
        bool answered = true;
        EXPECT_EQ(tryFetchOMMFileFromURL(url, &answered).size(), c.refused ? 0u : c.sets);
        EXPECT_EQ(answered, !c.refused) << "a refused source counts as one that failed";
        // Holds the exact address, count and bound. The accepted case looks for the same text and
        // must find none.
        const std::string refusal = "Element sets from " + url + " refused: it holds " + std::to_string(c.sets) +
                                    " element sets, more than the " + std::to_string(bound) + " one source may bring";
        EXPECT_EQ(log.count(refusal, slog::LOG_ERROR), c.refused ? 1 : 0) << log.all();
        EXPECT_EQ(server.count("GET", path), 1);
    }
}
