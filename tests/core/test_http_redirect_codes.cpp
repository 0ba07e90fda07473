#include "core/net/http.h"
#include "core/net/http_rate_limiter.h"

#include "support/loopback_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// libcurl follows a Location header in any 3xx answer but 304, and keeps the method and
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

    for (int code : {300, 301, 302, 303, 305, 306, 307, 308, 309, 399})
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
    for (int code : {300, 307, 399})
    {
        std::string body;
        EXPECT_FALSE(corvane::perform_http_request_post(url("/to?code=" + std::to_string(code) + "&url=" + url("/landing")), body, "x=1")) << code;
        EXPECT_FALSE(corvane::perform_http_request(url("/to?code=" + std::to_string(code) + "&url=" + elsewhere), body)) << code;
    }
}
