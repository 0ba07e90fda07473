#include "core/net/http.h"
#include "core/net/http_rate_limiter.h"
#include "core/net/listen_address.h"

#include "support/child_peak.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <arpa/inet.h>
#include <netdb.h>
#include <string>

namespace
{
    using namespace std::chrono_literals;
    using clock_type = std::chrono::steady_clock;

    double secondsSince(clock_type::time_point t) { return std::chrono::duration<double>(clock_type::now() - t).count(); }

    // One loopback server for the whole program; each test uses its own paths.
    class HttpTest : public ::testing::Test
    {
    protected:
        static inline test_support::LoopbackServer *server = nullptr;
        static inline int port = 0;

        static void SetUpTestSuite()
        {
            server = new test_support::LoopbackServer(
                {"/usr/bin/python3", TESSARY_SOURCE_DIR "/tests/core/fixtures_services/http_test_server.py"});
            port = server->port;
        }
        static void TearDownTestSuite()
        {
            delete server;
            server = nullptr;
        }

        void SetUp() override
        {
            ASSERT_GT(port, 0) << "the loopback HTTP server did not start";
            corvane::HttpTimeouts t;
            t.total_seconds = 20;
            corvane::setHttpTimeouts(t);
            for (const char *host : {"127.0.0.1", "localhost"})
                corvane::HttpRateLimiter::get().setHostLimits(host, corvane::HostRateLimit{0, 0, 1, 0});
        }

        void TearDown() override
        {
            corvane::setHttpTimeouts(corvane::HttpTimeouts());
            resetLimits();
        }

        // Default limits, and no 429 block or past start left behind for the next test.
        static void resetLimits()
        {
            for (const char *host : {"127.0.0.1", "localhost"})
            {
                corvane::HttpRateLimiter::get().setHostLimits(host, corvane::HostRateLimit{});
                auto state = corvane::HttpRateLimiter::get().getState(host);
                std::lock_guard<std::mutex> lock(state->mtx);
                state->blocked_until = {};
                state->recent_minute.clear();
                state->recent_hour.clear();
            }
        }

        static std::string url(const std::string &path, const std::string &host = "127.0.0.1")
        {
            return "http://" + host + ":" + std::to_string(port) + path;
        }

        static int hits(const std::string &path)
        {
            std::string body;
            if (corvane::perform_http_request(url("/hits" + path), body))
                return -1;
            return std::atoi(body.c_str());
        }
    };

    TEST_F(HttpTest, GetAndPostReachTheServer)
    {
        std::string body;
        EXPECT_FALSE(corvane::perform_http_request(url("/hello"), body));
        EXPECT_EQ(body, "hello world");

        EXPECT_FALSE(corvane::perform_http_request(url("/echo"), body, "X-Api-Key: abc123"));
        auto get = nlohmann::json::parse(body);
        EXPECT_EQ(get["method"], "GET");
        EXPECT_EQ(get["headers"]["x-api-key"], "abc123");
        EXPECT_EQ(get["headers"]["user-agent"].get<std::string>().rfind("Tessary/v", 0), 0u);

        EXPECT_FALSE(corvane::perform_http_request_post(url("/echo"), body, "{\"a\": 1}", "Content-Type: application/json"));
        auto post = nlohmann::json::parse(body);
        EXPECT_EQ(post["method"], "POST");
        EXPECT_EQ(post["body"], "{\"a\": 1}");
        EXPECT_EQ(post["headers"]["content-type"], "application/json");

        // The request body is a C text: it ends at its first zero byte.
        EXPECT_FALSE(corvane::perform_http_request_post(url("/echo"), body, std::string("abc\0def", 7)));
        EXPECT_EQ(nlohmann::json::parse(body)["body"], "abc");
    }

    TEST_F(HttpTest, RedirectChainsFollowedUpToTenHops)
    {
        test_support::LogCapture log;
        std::string body;
        EXPECT_FALSE(corvane::perform_http_request(url("/redirect/10"), body));
        EXPECT_EQ(body, "arrived");

        EXPECT_TRUE(corvane::perform_http_request(url("/redirect/11"), body));
        EXPECT_TRUE(log.contains("curl_easy_perform() failed: ")) << log.all();
        EXPECT_TRUE(log.contains("redirects")) << log.all();
    }

    // One loop follows every redirect, under one of two rules for a POST answered with 301,
    // 302 or 303: the request function repeats the POST, body and all, while a session's own
    // handle (Space-Track's) goes on with a GET, as a browser does. 307 and 308 keep the POST
    // under both.
    TEST_F(HttpTest, APostFollowsItsRuleOnEveryRedirectingCode)
    {
        struct Case
        {
            int code;
            std::string session_method;
        };
        for (const Case &c : {Case{301, "GET"}, Case{302, "GET"}, Case{303, "GET"}, Case{307, "POST"}, Case{308, "POST"}})
        {
            SCOPED_TRACE(c.code);
            const std::string to_echo = url("/to?code=" + std::to_string(c.code) + "&url=/echo");
            std::string body;
            ASSERT_FALSE(corvane::perform_http_request_post(to_echo, body, "secret=1"));
            const auto posted = nlohmann::json::parse(body);
            EXPECT_EQ(posted["method"], "POST");
            EXPECT_EQ(posted["body"], "secret=1");

            CURL *curl = curl_easy_init();
            ASSERT_NE(curl, nullptr);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "secret=1");
            corvane::DownloadBuffer kept;
            long status = 0;
            {
                corvane::BoundedBody session(to_echo, corvane::download_bounds::REPLY, kept);
                EXPECT_EQ(session.perform(curl, to_echo, true, 20), CURLE_OK);
                curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            }
            curl_easy_cleanup(curl);
            EXPECT_EQ(status, 200);
            std::string reply;
            kept.moveTo(reply);
            const auto followed = nlohmann::json::parse(reply);
            EXPECT_EQ(followed["method"], c.session_method);
            EXPECT_EQ(followed["body"], c.session_method == "POST" ? "secret=1" : "");
        }
    }

    TEST_F(HttpTest, BodiesAndCredentialsStayOnTheirServer)
    {
        test_support::LogCapture log;
        std::string body;
        const std::string elsewhere = url("/landing", "localhost");
        const int landed_before = hits("/landing");

        // A plain GET may follow a redirect to another host.
        EXPECT_FALSE(corvane::perform_http_request(url("/to?url=" + elsewhere), body));
        EXPECT_EQ(nlohmann::json::parse(body)["path"], "/landing");
        EXPECT_EQ(hits("/landing"), landed_before + 1);

        // A POST stays a POST, with its body, on the same server ...
        EXPECT_FALSE(corvane::perform_http_request_post(url("/to?code=307&url=/echo"), body, "secret=1"));
        auto same = nlohmann::json::parse(body);
        EXPECT_EQ(same["method"], "POST");
        EXPECT_EQ(same["body"], "secret=1");

        // ... but neither a POST body nor an extra header nor URL credentials go elsewhere.
        struct Case
        {
            const char *what;
            std::function<bool(std::string &)> request;
        } cases[] = {
            {"post 302", [&](std::string &b) { return corvane::perform_http_request_post(url("/to?url=" + elsewhere), b, "password=hunter2"); }},
            {"post 307", [&](std::string &b) { return corvane::perform_http_request_post(url("/to?code=307&url=" + elsewhere), b, "password=hunter2"); }},
            {"post 301 scheme-relative", [&](std::string &b) {
                 return corvane::perform_http_request_post(url("/to?code=301&url=//localhost:" + std::to_string(port) + "/landing"), b, "x=1");
             }},
            {"header", [&](std::string &b) { return corvane::perform_http_request(url("/to?url=" + elsewhere), b, "Cookie: session=s3cr3t"); }},
            {"user in url", [&](std::string &b) {
                 return corvane::perform_http_request("http://user:pw@127.0.0.1:" + std::to_string(port) + "/to?url=" + elsewhere, b);
             }},
            {"other port", [&](std::string &b) {
                 return corvane::perform_http_request_post(url("/to?url=http://127.0.0.1:1/landing"), b, "x=1");
             }},
        };
        for (auto &c : cases)
        {
            std::string b;
            EXPECT_TRUE(c.request(b)) << c.what;
        }
        EXPECT_EQ(hits("/landing"), landed_before + 1);
        EXPECT_TRUE(log.contains("redirected to another server")) << log.all();
        EXPECT_FALSE(log.contains("hunter2"));
        EXPECT_FALSE(log.contains("user:pw"));
    }

    // A user and password in the URL go along wherever a redirect leads on the same server,
    // port and scheme, however its Location names it (relative, whole, scheme-relative, the
    // scheme in capitals), as libcurl's own following sends them; one naming a user of its own
    // sends that one.
    TEST_F(HttpTest, CredentialsInTheUrlFollowARedirectOnTheirServer)
    {
        const std::string self = "127.0.0.1:" + std::to_string(port);
        struct Case
        {
            std::string location, authorization;
        } cases[] = {
            {"/echo", "Basic dXNlcjpwdw=="},
            {"http://" + self + "/echo", "Basic dXNlcjpwdw=="},
            {"//" + self + "/echo", "Basic dXNlcjpwdw=="},
            {"HTTP://" + self + "/echo", "Basic dXNlcjpwdw=="},
            {"http://other:pw2@" + self + "/echo", "Basic b3RoZXI6cHcy"},
        };
        for (const Case &c : cases)
        {
            SCOPED_TRACE(c.location);
            test_support::LogCapture log;
            std::string body;
            ASSERT_FALSE(corvane::perform_http_request("http://user:pw@" + self + "/to?url=" + c.location, body)) << log.all();
            const auto echo = nlohmann::json::parse(body);
            EXPECT_EQ(echo["path"], "/echo");
            EXPECT_EQ(echo["headers"].value("authorization", ""), c.authorization);
        }
    }

    TEST_F(HttpTest, OnlyHttpAndHttpsAndBadUrlsFailCleanly)
    {
        test_support::LogCapture log;
        const int closed_port = test_support::freeLoopbackPort();
        const char *bad[] = {"file:///etc/passwd", "ftp://127.0.0.1/", "gopher://127.0.0.1/", "not a url", "", "http://",
                             "http://[::1", "http://127.0.0.1:99999/", "dict://127.0.0.1/"};
        for (const char *u : bad)
        {
            std::string body;
            EXPECT_TRUE(corvane::perform_http_request(u, body)) << u;
            EXPECT_TRUE(body.empty()) << u;
        }
        std::string body;
        auto start = clock_type::now();
        EXPECT_TRUE(corvane::perform_http_request("http://127.0.0.1:" + std::to_string(closed_port) + "/x", body));
        EXPECT_LT(secondsSince(start), 5.0);

        // A redirect into another protocol is refused as well.
        EXPECT_TRUE(corvane::perform_http_request(url("/to?url=file:///etc/passwd"), body));
        EXPECT_EQ(body.find("root:"), std::string::npos);
    }

    TEST_F(HttpTest, NotFoundLogsStatusAndAPreviewWithRedactedQuery)
    {
        test_support::LogCapture log;
        std::string body;
        EXPECT_TRUE(corvane::perform_http_request(url("/notfound?api_key=TOPSECRET&x=1"), body));
        EXPECT_NE(body.find("<h1>Not Found</h1>"), std::string::npos);

        std::string status_line, preview;
        for (auto &m : log.messages())
        {
            if (m.text.find("failed with status 404") != std::string::npos)
                status_line = m.text;
            if (m.text.rfind("Response body starts with: ", 0) == 0)
                preview = m.text.substr(27);
        }
        EXPECT_EQ(status_line, "HTTP request to " + url("/notfound") + "?[redacted] failed with status 404");
        EXPECT_EQ(preview.size(), 160u);
        EXPECT_EQ(preview, [&] {
            std::string p = body.substr(0, 160);
            for (char &c : p)
                if (c == '\n')
                    c = ' ';
            return p;
        }());
        EXPECT_FALSE(log.contains("TOPSECRET"));
    }

    TEST_F(HttpTest, TooManyRequestsRetriesThenGivesUp)
    {
        test_support::LogCapture log;
        std::string body;
        // Three 429 answers without Retry-After: two waits of the host's maximum (1 s here),
        // failure after the third, and the host stays blocked a while for the next caller.
        auto start = clock_type::now();
        EXPECT_TRUE(corvane::perform_http_request(url("/seq/always?codes=429"), body));
        double took = secondsSince(start);
        EXPECT_GE(took, 1.9);
        EXPECT_LT(took, 4.0);
        EXPECT_EQ(hits("/seq/always"), 3);
        EXPECT_TRUE(log.contains("HTTP 429 for host 127.0.0.1, blocking for 1 s")) << log.all();

        // The hits request above waited out the last block; a 429 with a Retry-After of 2
        // then a 200 succeeds after about two seconds.
        corvane::HttpRateLimiter::get().setHostLimits("127.0.0.1", corvane::HostRateLimit{});
        start = clock_type::now();
        EXPECT_FALSE(corvane::perform_http_request(url("/seq/once?codes=429,200&retry=2"), body));
        took = secondsSince(start);
        EXPECT_EQ(body, "answer 200");
        EXPECT_GE(took, 1.9);
        EXPECT_LT(took, 4.0);
        EXPECT_TRUE(log.contains("HTTP 429 for host 127.0.0.1, blocking for 2 s")) << log.all();

        // Retry-After in date form: the host's default block (1 s with these limits).
        corvane::HttpRateLimiter::get().setHostLimits("127.0.0.1", corvane::HostRateLimit{0, 0, 1, 0});
        start = clock_type::now();
        EXPECT_FALSE(corvane::perform_http_request(url("/seq/dated?codes=429,200&retry=Wed,%2021%20Oct%202015%2007:28:00%20GMT"), body));
        took = secondsSince(start);
        EXPECT_GE(took, 0.9);
        EXPECT_LT(took, 3.0);
    }

    TEST_F(HttpTest, StalledServerIsAbandonedInBoundedTime)
    {
        test_support::LogCapture log;
        // libcurl judges speed over a window of a few seconds, so the low-speed abort comes
        // some seconds after the last byte; a server that sends no body at all trips it soon.
        struct Case
        {
            const char *what;
            const char *path;
            corvane::HttpTimeouts timeouts;
            double bound_seconds;
            const char *body;
        } cases[] = {
            {"total", "/stall", {2, 5, 1, 60}, 4.0, "0123456789"},
            {"low speed", "/stall?bytes=0", {60, 5, 1, 1}, 4.0, ""},
        };
        for (auto &c : cases)
        {
            corvane::setHttpTimeouts(c.timeouts);
            std::string body;
            auto start = clock_type::now();
            EXPECT_TRUE(corvane::perform_http_request(url(c.path), body)) << c.what;
            double took = secondsSince(start);
            EXPECT_LT(took, c.bound_seconds) << c.what;
            EXPECT_EQ(body, c.body) << c.what; // what arrived stays readable
        }
        EXPECT_TRUE(log.contains("curl_easy_perform() failed: ")) << log.all();
    }

    TEST_F(HttpTest, ProgressFollowsAnnouncedDownloads)
    {
        std::string body;
        float progress = -1.0f;
        EXPECT_FALSE(corvane::perform_http_request(url("/big"), body, "", &progress));
        EXPECT_EQ(body.size(), 2u * 1024 * 1024);
        EXPECT_FLOAT_EQ(progress, 1.0f);

        progress = -1.0f;
        EXPECT_FALSE(corvane::perform_http_request(url("/nolength"), body, "", &progress));
        EXPECT_EQ(body.size(), 32u * 4096);
        EXPECT_EQ(progress, -1.0f);
    }

    TEST_F(HttpTest, SpacingHoldsPerHostAndHostsDoNotWaitForEachOther)
    {
        // Spaced two seconds apart, so that a request held back and one let through differ
        // by far more than a loaded machine adds to a request on loopback.
        corvane::HttpRateLimiter::get().setHostLimits("127.0.0.1", corvane::HostRateLimit{0, 0, 120, 2000});
        std::string body;
        auto start = clock_type::now();
        for (int i = 0; i < 2; i++)
            ASSERT_FALSE(corvane::perform_http_request(url("/hello"), body));
        EXPECT_GE(secondsSince(start), 1.9);

        // Another host is not held back by the first one's spacing ...
        start = clock_type::now();
        ASSERT_FALSE(corvane::perform_http_request(url("/hello", "localhost"), body));
        EXPECT_LT(secondsSince(start), 1.0);
        // ... and the first host, asked again at once, still is.
        start = clock_type::now();
        ASSERT_FALSE(corvane::perform_http_request(url("/hello"), body));
        EXPECT_GE(secondsSince(start), 0.5);
    }

    // The sliding minute and hour hold requests back; they are released here by raising
    // the limit rather than by waiting out the window.
    TEST_F(HttpTest, MinuteAndHourCountsHoldRequestsBack)
    {
        struct Case
        {
            const char *what;
            corvane::HostRateLimit tight, loose;
        } cases[] = {
            {"per minute", {3, 0, 120, 0}, {0, 0, 120, 0}},
            {"per hour", {0, 3, 120, 0}, {0, 0, 120, 0}},
        };
        for (auto &c : cases)
        {
            resetLimits();
            auto &limiter = corvane::HttpRateLimiter::get();
            limiter.setHostLimits("127.0.0.1", c.tight);
            std::string body;
            auto start = clock_type::now();
            for (int i = 0; i < 3; i++)
                ASSERT_FALSE(corvane::perform_http_request(url("/hello"), body)) << c.what;
            EXPECT_LT(secondsSince(start), 20.0) << c.what; // one held back would wait out its window (a minute at least)

            std::atomic<bool> done{false};
            std::thread fourth([&] {
                std::string b;
                EXPECT_FALSE(corvane::perform_http_request(url("/hello"), b));
                done = true;
            });
            std::this_thread::sleep_for(700ms);
            EXPECT_FALSE(done) << c.what << ": the fourth request did not wait";
            // Another host is free meanwhile.
            EXPECT_FALSE(corvane::perform_http_request(url("/hello", "localhost"), body));
            limiter.setHostLimits("127.0.0.1", c.loose);
            fourth.join();
            EXPECT_TRUE(done) << c.what;
        }
    }

    // What /sized sends: byte i is i % 251.
    bool isSizedPattern(const std::string &body)
    {
        for (size_t i = 0; i < body.size(); i++)
            if ((uint8_t)body[i] != i % 251)
                return false;
        return true;
    }

    std::string sizedPath(uint64_t bytes, const std::string &how, const std::string &more = "")
    {
        return "/sized?bytes=" + std::to_string(bytes) + "&how=" + how + more;
    }

    // A body within its bound arrives whole and exact, however it is sent (announced, ended
    // by the closed connection, in chunks) and through every form of request; one past its
    // bound by a single byte is refused, by what the server announces or as it streams, the
    // line naming the URL and the bound, and the call fails with nothing kept.
    TEST_F(HttpTest, BodiesUpToTheirBoundArriveWholeAndLongerOnesAreRefused)
    {
        const uint64_t bound = 1 << 20;
        const corvane::DownloadBound test_bound{bound, "a test body"};
        const std::string shown = url("/sized") + "?[redacted]";
        const std::string announced_past = "Download from " + shown + " refused: the server announces 1048577 bytes, more than the 1048576 bytes a test body may hold";
        const std::string streamed_past = "Download from " + shown + " refused: it runs past the 1048576 bytes a test body may hold";
        struct Case
        {
            std::string how;
            uint64_t bytes;
            std::string refusal; // "" when the body is kept
        } cases[] = {
            {"announced", 0, ""},
            {"announced", 1000, ""},
            {"unannounced", 1000, ""},
            {"chunked", 1000, ""},
            {"announced", bound, ""},
            {"unannounced", bound, ""},
            {"chunked", bound, ""},
            {"announced", bound + 1, announced_past},
            {"unannounced", bound + 1, streamed_past},
            {"chunked", bound + 1, streamed_past},
        };
        // The string and buffer forms of GET, and POST.
        const std::function<bool(const std::string &, std::string &)> requests[] = {
            [&](const std::string &u, std::string &body) { return corvane::perform_http_request(u, body, "", nullptr, test_bound); },
            [&](const std::string &u, std::string &body) { return corvane::perform_http_request_post(u, body, "x=1", "", test_bound); },
            [&](const std::string &u, std::string &body) {
                corvane::DownloadBuffer kept;
                const bool failed = corvane::perform_http_request(u, kept, test_bound);
                EXPECT_LE(kept.size(), bound);
                body.assign((const char *)kept.data(), kept.size());
                return failed;
            },
        };
        for (const Case &c : cases)
            for (size_t r = 0; r < std::size(requests); r++)
            {
                SCOPED_TRACE(c.how + " " + std::to_string(c.bytes) + " bytes, request form " + std::to_string(r));
                test_support::LogCapture log;
                std::string body = "left from before";
                const bool failed = requests[r](url(sizedPath(c.bytes, c.how)), body);
                if (c.refusal.empty())
                {
                    EXPECT_FALSE(failed);
                    EXPECT_EQ(body.size(), c.bytes);
                    EXPECT_TRUE(isSizedPattern(body));
                    EXPECT_EQ(log.count("", slog::LOG_ERROR), 0) << log.all();
                }
                else
                {
                    EXPECT_TRUE(failed);
                    EXPECT_EQ(body, "");
                    EXPECT_EQ(log.count(c.refusal, slog::LOG_ERROR), 1) << log.all();
                }
            }
    }

    // A server that announces 10 GiB and sends nothing of it is left at once, not waited for
    // until the transfer times out; without a bound given, a reply's is used.
    TEST_F(HttpTest, ABodyAnnouncedBeyondTheBoundIsRefusedBeforeItComes)
    {
        test_support::LogCapture log;
        std::string body;
        const auto start = clock_type::now();
        EXPECT_TRUE(corvane::perform_http_request(url(sizedPath(0, "announced", "&announce=10737418240")), body));
        EXPECT_LT(secondsSince(start), 10.0);
        EXPECT_EQ(body, "");
        EXPECT_EQ(log.count("Download from " + url("/sized") + "?[redacted] refused: the server announces 10737418240 bytes, more than the " +
                                std::to_string(corvane::download_bounds::REPLY.bytes) + " bytes " + corvane::download_bounds::REPLY.what + " may hold",
                            slog::LOG_ERROR),
                  1)
            << log.all();
    }

    // A redirect's body is never read, whether it announces far more than the bound or runs
    // without end: the request goes on at once to where it points (a relative place or a whole
    // URL), whose body is kept, through every form of request. Of the redirect's body the
    // server could hand over no more than the connection holds.
    TEST_F(HttpTest, ARedirectIsFollowedWithoutReadingItsBody)
    {
        const corvane::DownloadBound test_bound{1 << 20, "a test body"};
        struct Case
        {
            std::string how;
            uint64_t bytes;
            std::string location;
        } cases[] = {
            {"announced", uint64_t(10) << 30, "/hello"},
            {"unannounced", uint64_t(1) << 40, "/hello"},
            {"chunked", uint64_t(1) << 40, url("/hello")},
        };
        const std::function<bool(const std::string &, std::string &)> requests[] = {
            [&](const std::string &u, std::string &body) { return corvane::perform_http_request(u, body, "", nullptr, test_bound); },
            [&](const std::string &u, std::string &body) { return corvane::perform_http_request_post(u, body, "x=1", "", test_bound); },
            [&](const std::string &u, std::string &body) {
                corvane::DownloadBuffer kept;
                const bool failed = corvane::perform_http_request(u, kept, test_bound);
                body.assign((const char *)kept.data(), kept.size());
                return failed;
            },
            [&](const std::string &u, std::string &body) {
                body.clear();
                return corvane::perform_http_request_streamed(u, [&](const char *data, size_t size) { return body.append(data, size), true; });
            },
        };
        int tag = 0;
        for (const Case &c : cases)
            for (size_t r = 0; r < std::size(requests); r++)
            {
                SCOPED_TRACE(c.how + " redirect to " + c.location + ", request form " + std::to_string(r));
                const std::string tag_text = "redirect" + std::to_string(tag++);
                test_support::LogCapture log;
                std::string body;
                EXPECT_FALSE(requests[r](url(sizedPath(c.bytes, c.how, "&code=302&tag=" + tag_text + "&location=" + c.location)), body)) << log.all();
                EXPECT_EQ(body, "hello world");
                EXPECT_EQ(log.count("", slog::LOG_ERROR), 0) << log.all();
                std::string sent;
                ASSERT_FALSE(corvane::perform_http_request(url("/sent?tag=" + tag_text), sent));
                EXPECT_LT(std::stoull(sent), uint64_t(64) << 20);
            }
    }

    // An error page longer than the bound is not read to its end: its start is kept, up to the
    // bound, and the call fails as the status says; the server then stops sending soon.
    TEST_F(HttpTest, AnErrorPageIsCutAtTheBound)
    {
        struct Case
        {
            uint64_t bound, kept;
        } cases[] = {
            {1 << 20, 1 << 20},
            {1000, 1000},
        };
        for (const Case &c : cases)
            for (const char *how : {"announced", "unannounced", "chunked"})
            {
                SCOPED_TRACE(std::string(how) + ", bound " + std::to_string(c.bound));
                test_support::LogCapture log;
                std::string body;
                EXPECT_TRUE(corvane::perform_http_request(url(sizedPath(64 << 20, how, "&code=503")), body, "", nullptr, {c.bound, "a test body"}));
                EXPECT_EQ(body.size(), c.kept);
                EXPECT_TRUE(isSizedPattern(body));
                EXPECT_EQ(log.count("HTTP request to " + url("/sized") + "?[redacted] failed with status 503", slog::LOG_ERROR), 1) << log.all();
                EXPECT_FALSE(log.contains("refused")) << log.all();
            }
    }

    // A length given in any form libcurl reads (a list of the same length, a sign, text after
    // the digits) is the length announced, and a body announced past the bound is refused
    // before it comes, not as it runs past the bound.
    TEST_F(HttpTest, ALengthInAnyFormLibcurlReadsIsRefusedBeforeTheBody)
    {
        const uint64_t bound = 1 << 20;
        const std::string refusal = "Download from " + url("/sized") +
                                    "?[redacted] refused: the server announces 10737418240 bytes, more than the 1048576 bytes a test body may hold";
        // Query text: "%20" a blank, "%2B" a plus sign.
        for (const char *announce : {"10737418240,%2010737418240", "%2B10737418240", "10737418240;foo", "10737418240%20x"})
        {
            SCOPED_TRACE(announce);
            test_support::LogCapture log;
            std::string body;
            EXPECT_TRUE(corvane::perform_http_request(url(sizedPath(2 * bound, "announced", std::string("&announce=") + announce)), body, "",
                                                      nullptr, {bound, "a test body"}));
            EXPECT_EQ(body, "");
            EXPECT_EQ(log.count(refusal, slog::LOG_ERROR), 1) << log.all();
            EXPECT_FALSE(log.contains("runs past")) << log.all();
        }
    }

    TEST(HttpContentLength, ReadAsLibcurlReadsIt)
    {
        struct Case
        {
            const char *line;
            bool read;
            uint64_t length;
        } cases[] = {
            {"Content-Length: 1234\r\n", true, 1234},
            {"content-LENGTH:7", true, 7},
            {"Content-Length: \t 10737418240, 10737418240\r\n", true, 10737418240ull},
            {"Content-Length: +10737418240\r\n", true, 10737418240ull},
            {"Content-Length: 10737418240;foo\r\n", true, 10737418240ull},
            {"Content-Length: 5 x\r\n", true, 5},
            {"Content-Length: 0005\r\n", true, 5},
            {"Content-Length: 99999999999999999999999\r\n", true, UINT64_MAX},
            // libcurl fails these answers itself.
            {"Content-Length: -5\r\n", false, 0},
            {"Content-Length: +-5\r\n", false, 0},
            {"Content-Length: + 5\r\n", false, 0},
            {"Content-Length: x5\r\n", false, 0},
            {"Content-Length: \r\n", false, 0},
            {"Content-Length:", false, 0},
            {"Content-Length: \v5\r\n", false, 0},
            // Not the header.
            {"Content-Type: 5\r\n", false, 0},
            {"X-Content-Length: 5\r\n", false, 0},
        };
        for (const Case &c : cases)
        {
            SCOPED_TRACE(c.line);
            uint64_t length = 42;
            EXPECT_EQ(corvane::content_length_of(c.line, length), c.read);
            EXPECT_EQ(length, c.length);
        }
    }

    // Answers that carry no body (a 204, a 304) are not refused for the length they give:
    // libcurl reads no body after them, and the request ends as their status says.
    TEST_F(HttpTest, AnswersWithoutABodyAreNotRefusedForTheLengthTheyGive)
    {
        struct Case
        {
            int code;
            bool failed;
        } cases[] = {{204, false}, {304, true}};
        for (const Case &c : cases)
        {
            SCOPED_TRACE(c.code);
            test_support::LogCapture log;
            std::string body = "left from before";
            EXPECT_EQ(corvane::perform_http_request(url("/bodiless?announce=10737418240&code=" + std::to_string(c.code)), body), c.failed);
            EXPECT_EQ(body, "");
            EXPECT_FALSE(log.contains("refused")) << log.all();
            EXPECT_EQ(log.count("failed with status " + std::to_string(c.code), slog::LOG_ERROR), c.failed ? 1 : 0) << log.all();
        }
    }

    // A proxy's answer to CONNECT (a tunnel for an https address) is not the server's answer:
    // the length it gives refuses nothing. This proxy then closes the tunnel, so the request
    // fails as one whose server cannot be reached.
    struct ThroughProxy
    {
        bool failed;
        bool refused;
        bool curl_error;
    };

    TEST_F(HttpTest, AProxysAnswerToConnectIsNotTheServersAnswer)
    {
        const int before = hits("/CONNECT");
        const std::string proxy = url("");
        const auto child = test_support::peakOfChild<ThroughProxy>([&](ThroughProxy &report) {
            for (const char *name : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY", "HTTPS_PROXY"})
                unsetenv(name);
            setenv("https_proxy", proxy.c_str(), 1);
            test_support::LogCapture log;
            std::string body;
            report.failed = corvane::perform_http_request("https://127.0.0.1:1/x", body);
            report.refused = log.contains("refused");
            report.curl_error = log.contains("curl_easy_perform() failed: ");
        });
        ASSERT_GE(child.grew_kib, 0) << "the child did not end normally";
        EXPECT_GT(hits("/CONNECT"), before) << "the request did not go through the proxy";
        EXPECT_TRUE(child.report.failed);
        EXPECT_FALSE(child.report.refused);
        EXPECT_TRUE(child.report.curl_error);
    }

    // The memory a process holds while it downloads stays near the body's bound, not twice
    // it, however much the server sends and however: measured as the peak resident size of a
    // child process making one request, beyond what it held as it began.
    struct OneRequest
    {
        bool failed;
        int refusals;
        size_t kept;
        bool exact;
    };

    TEST_F(HttpTest, MemoryStaysNearTheBoundWhateverTheServerSends)
    {
        const uint64_t bound = 32 << 20, sent = 200 << 20;
        // Beside the bound: what a first request costs a process (libcurl's handle and
        // buffers, the log; some 7 MiB, refused before a byte of the body or not).
        const long margin_kib = 16 << 10;
        struct Case
        {
            const char *what;
            std::string path;
            bool kept;
        } cases[] = {
            {"announced past the bound", sizedPath(sent, "announced"), false},
            {"unannounced past the bound", sizedPath(sent, "unannounced"), false},
            {"chunked past the bound", sizedPath(sent, "chunked"), false},
            {"unannounced, as long as the bound", sizedPath(bound, "unannounced"), true},
            {"announced, as long as the bound", sizedPath(bound, "announced"), true},
        };
        for (const Case &c : cases)
        {
            SCOPED_TRACE(c.what);
            const std::string u = url(c.path);
            const auto peak = test_support::peakOfChild<OneRequest>([&](OneRequest &report) {
                test_support::LogCapture log;
                std::string body;
                report.failed = corvane::perform_http_request(u, body, "", nullptr, {bound, "a test body"});
                report.refusals = log.count("a test body may hold", slog::LOG_ERROR);
                report.kept = body.size();
                report.exact = isSizedPattern(body);
            });
            ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
            EXPECT_LT(peak.grew_kib, (long)(bound >> 10) + margin_kib);
            EXPECT_EQ(peak.report.failed, !c.kept);
            EXPECT_EQ(peak.report.refusals, c.kept ? 0 : 1);
            EXPECT_EQ(peak.report.kept, c.kept ? bound : 0);
            EXPECT_TRUE(peak.report.exact);
        }
    }

    // Certificates are verified: a server with a certificate nobody vouches for is refused.
    TEST(HttpTls, UntrustedCertificateIsRefused)
    {
        test_support::TempDir dir;
        const std::string key = dir.file("key.pem"), cert = dir.file("cert.pem");
        ASSERT_EQ(test_support::runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                                            "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert})
                      .status,
                  0);
        test_support::LoopbackServer tls_server(
            {"/usr/bin/python3", TESSARY_SOURCE_DIR "/tests/core/fixtures_services/http_test_server.py", "--tls", cert, key});
        int tls_port = tls_server.port;
        ASSERT_GT(tls_port, 0);

        test_support::LogCapture log;
        std::string body;
        EXPECT_TRUE(corvane::perform_http_request("https://127.0.0.1:" + std::to_string(tls_port) + "/hello", body));
        EXPECT_TRUE(body.empty());
        EXPECT_TRUE(log.contains("curl_easy_perform() failed: ")) << log.all();
    }

    // Bytes are kept up to the bound exactly, never past it (what would pass it is not kept
    // at all), and handed over whole and exact to a text or a vector, across many pieces of
    // the hand-over and a length that is no whole number of pages; the buffer is then empty
    // and takes bytes again.
    TEST(DownloadBuffer, KeepsBytesUpToItsBoundAndHandsThemOverExactly)
    {
        for (const size_t bound : {size_t(1), size_t(4096), size_t(100000), size_t(3 << 20) + 1})
        {
            SCOPED_TRACE(bound);
            std::string expected;
            for (size_t i = 0; i < bound; i++)
                expected += (char)(i % 251);
            corvane::DownloadBuffer buffer(bound);
            EXPECT_FALSE(buffer.reserve(bound + 1));
            EXPECT_TRUE(buffer.reserve(bound));
            for (size_t at = 0; at < bound; at += 7)
                ASSERT_TRUE(buffer.append(expected.data() + at, std::min<size_t>(7, bound - at)));
            EXPECT_EQ(buffer.size(), bound);
            EXPECT_FALSE(buffer.fits(1));
            EXPECT_FALSE(buffer.append("x", 1));
            EXPECT_EQ(buffer.size(), bound);

            std::vector<uint8_t> as_vector;
            buffer.moveTo(as_vector);
            EXPECT_TRUE(buffer.empty());
            EXPECT_EQ(std::string(as_vector.begin(), as_vector.end()), expected);

            EXPECT_TRUE(buffer.append(expected.data(), bound));
            std::string as_text = "left from before";
            buffer.moveTo(as_text);
            EXPECT_EQ(as_text, expected);
        }
    }

    TEST(HttpRedaction, HidesQueriesAndUsers)
    {
        struct Case
        {
            const char *in, *out;
        } cases[] = {
            {"https://example.com/a/b", "https://example.com/a/b"},
            {"https://example.com/a?key=1&b=2", "https://example.com/a?[redacted]"},
            {"https://user:pw@example.com:8080/a?x#frag", "https://example.com:8080/a?[redacted]#frag"},
            {"https://example.com?x=1", "https://example.com?[redacted]"},
            {"example.com/path@x", "example.com/path@x"},
            {"", ""},
        };
        for (auto &c : cases)
            EXPECT_EQ(corvane::redact_url_for_log(c.in), c.out) << c.in;
    }
} // namespace

// libcurl follows a Location header in any 3xx answer (a 304 too), and keeps the method and
// the body for every code but 301, 302 and 303. Whatever the code, a request that carries a
// body or credentials must not follow one to another server.
TEST(HttpRedirectGuard, EveryRedirectingCodeIsCheckedForAnotherServer)
{
    test_support::LoopbackServer server({"/usr/bin/python3", TESSARY_SOURCE_DIR "/tests/core/fixtures_services/http_test_server.py"});
    ASSERT_GT(server.port, 0);
    for (const char *host : {"127.0.0.1", "localhost"})
        corvane::HttpRateLimiter::get().setHostLimits(host, corvane::HostRateLimit{});
    auto url = [&](const std::string &path, const std::string &host = "127.0.0.1") {
        return "http://" + host + ":" + std::to_string(server.port) + path;
    };
    auto landings = [&] {
        std::string body;
        return corvane::perform_http_request(url("/hits/landing"), body) ? -1 : std::atoi(body.c_str());
    };
    const std::string elsewhere = url("/landing", "localhost");

    for (int code : {300, 301, 302, 303, 304, 305, 306, 307, 308, 309, 399})
    {
        const int before = landings();
        std::string body;
        EXPECT_TRUE(corvane::perform_http_request_post(url("/to?code=" + std::to_string(code) + "&url=" + elsewhere), body, "password=hunter2"))
            << code;
        EXPECT_TRUE(corvane::perform_http_request(url("/to?code=" + std::to_string(code) + "&url=" + elsewhere), body, "Authorization: Bearer t0ken"))
            << code;
        EXPECT_EQ(landings(), before) << code << ": the request reached the other server";
    }

    // The same server stays reachable by any of them, and a plain GET may leave.
    for (int code : {300, 304, 307, 399})
    {
        std::string body;
        EXPECT_FALSE(corvane::perform_http_request_post(url("/to?code=" + std::to_string(code) + "&url=" + url("/landing")), body, "x=1")) << code;
        EXPECT_FALSE(corvane::perform_http_request(url("/to?code=" + std::to_string(code) + "&url=" + elsewhere), body)) << code;
    }
}

// Servers are given a host alone or a host with its port; a bare IPv6 host has colons of its
// own, and must not lose its last group to a port.
TEST(ListenAddress, LoopbackHostsAloneOrWithTheirPort)
{
    struct Case
    {
        const char *address;
        bool loopback;
    };
    for (const Case &c : {Case{"127.0.0.1", true}, Case{"127.0.0.1:8080", true}, Case{"localhost", true}, Case{"localhost:80", true},
                          Case{"::1", true}, Case{"[::1]", true}, Case{"[::1]:80", true}, Case{"0.0.0.0", false}, Case{"0.0.0.0:8080", false},
                          Case{"::", false}, Case{"[::]:80", false}, Case{"192.168.1.4", false}, Case{"example.org:80", false},
                          // Names that only look like a loopback address resolve anywhere.
                          Case{"127.example.org", false}, Case{"127.0.0.1.example.org:80", false}, Case{"127.evil:5000", false},
                          Case{"127.0.0.53", true}, Case{"LocalHost:80", true}, Case{"[::ffff:127.0.0.1]:80", true}, Case{"::ffff:10.0.0.1", false}})
    {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(corvane::net::isLoopbackAddress(c.address), c.loopback);
    }
}

// An address counts as loopback exactly when the socket layer reads it as one: every form
// inet_aton takes (and NNG, through getaddrinfo) is judged by the address it gives, and a
// text the sockets would resolve as a name is never loopback.
TEST(ListenAddress, AddressesAreJudgedAsTheSocketsReadThem)
{
    struct Case
    {
        const char *host;
        bool loopback;
    };
    const Case cases[] = {
        {"127.1", true}, {"0x7f.1", true}, {"2130706433", true}, {"017700000001", true}, {"0177.0.0.1", true}, {"0x7f000001", true},
        {"127.0.1", true}, {"127.65536", true}, {"127.255.255.255", true}, {"126.255.255.255", false}, {"128.1", false},
        {"10.1", false}, {"0", false}, {"0x0", false}, {"167772161", false}, {"0.0.0.0", false},
        // Names: resolved wherever their owner wants.
        {"127.example.org", false}, {"0x7f.example", false}, {"127.1.", false}, {"127.0.0.1 evil", false}, {" 127.0.0.1", false}, {"", false},
        {"::1", true}, {"0:0:0:0:0:0:0:1", true}, {"::ffff:127.1.2.3", true}, {"::ffff:7f00:1", true}, {"::ffff:a00:1", false},
        {"::127.0.0.1", false}, {"::", false}, {"fe80::1", false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.host);
        // The judges we did not write: IPv4 by inet_aton, the rest by getaddrinfo as NNG calls it.
        in_addr v4{};
        const std::string host = c.host;
        const bool whole_v4 = host.find_first_of(" \t") == std::string::npos && inet_aton(c.host, &v4) != 0;
        if (whole_v4)
            EXPECT_EQ((ntohl(v4.s_addr) >> 24) == 127, c.loopback) << "the table disagrees with inet_aton";
        addrinfo hints{}, *found = nullptr;
        hints.ai_flags = AI_NUMERICHOST;
        if (host.find(':') != std::string::npos && getaddrinfo(c.host, nullptr, &hints, &found) == 0)
        {
            const in6_addr &v6 = ((const sockaddr_in6 *)found->ai_addr)->sin6_addr;
            EXPECT_EQ(IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127), c.loopback) << "the table disagrees with getaddrinfo";
            freeaddrinfo(found);
        }

        EXPECT_EQ(corvane::net::isLoopbackAddress(c.host), c.loopback);
        if (host.find(':') == std::string::npos && !host.empty())
            EXPECT_EQ(corvane::net::isLoopbackAddress(host + ":5000"), c.loopback) << "with a port";
        else if (!host.empty())
            EXPECT_EQ(corvane::net::isLoopbackAddress("[" + host + "]:5000"), c.loopback) << "with a port";

        test_support::LogCapture log;
        corvane::net::warnUnlessLoopback(c.host, "A server on " + host, "reads it");
        EXPECT_EQ(log.contains("has no access control"), !c.loopback) << log.all();
    }
}
