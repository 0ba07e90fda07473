#include "core/net/http_rate_limiter.h"

#include "support/log_capture.h"
#include "support/thread_state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <thread>

namespace
{
    using namespace std::chrono_literals;
    using clock_type = corvane::HttpRateLimiter::clock;

    TEST(HttpRateLimiter, HostFromUrl)
    {
        struct Case
        {
            const char *url, *host;
        } cases[] = {
            {"https://User:Pass@WWW.Example.COM:8443/path/x?q=1#frag", "example.com"},
            {"http://celestrak.org/NORAD/elements/gp.php?GROUP=active", "celestrak.org"},
            {"HTTP://Host.Example.:80/", "host.example"},
            {"https://www.www.example.com/", "www.example.com"},
            {"https://example.www.com/", "example.www.com"},
            {"example.com:8080", "example.com"},
            {"example.com#x", "example.com"},
            {"https://[::1]:8080/x", "[::1]:8080"},
            {"https://a@b@c.org/", "c.org"},
            {"", ""},
            {"https://", ""},
            {"https://.", ""},
        };
        for (auto &c : cases)
            EXPECT_EQ(corvane::HttpRateLimiter::hostFromUrl(c.url), c.host) << c.url;
    }

    TEST(HttpRateLimiter, ParsesConfiguredLimits)
    {
        test_support::LogCapture log;
        auto section = nlohmann::ordered_json::parse(R"({
            "celestrak.org": {"per_minute": 10, "per_hour": 100, "max_retry_after_seconds": 30, "min_spacing_ms": 250},
            "truncated.org": {"per_minute": 2.9, "per_hour": true, "min_spacing_ms": -3.7},
            "strings.org": {"per_minute": "5", "per_hour": null},
            "wrapped.org": {"per_minute": {"value": 5}},
            "huge.org": {"per_minute": 1e12, "per_hour": 99999999999},
            "WWW.Upper.org": {"per_minute": 1},
            "notanobject.org": 7
        })");
        auto map = corvane::parseHttpRateLimits(section);
        auto fields = [&](const std::string &h) {
            auto &l = map.at(h);
            return std::vector<int>{l.per_minute, l.per_hour, l.max_retry_after_seconds, l.min_spacing_ms};
        };
        EXPECT_EQ(fields("celestrak.org"), (std::vector<int>{10, 100, 30, 250}));
        EXPECT_EQ(fields("truncated.org"), (std::vector<int>{2, 1, 120, -3}));
        EXPECT_EQ(fields("strings.org"), (std::vector<int>{0, 0, 120, 0}));
        EXPECT_EQ(fields("wrapped.org"), (std::vector<int>{0, 0, 120, 0}));
        EXPECT_EQ(fields("huge.org"), (std::vector<int>{0, 0, 120, 0}));
        EXPECT_EQ(fields("notanobject.org"), (std::vector<int>{0, 0, 120, 0}));
        // Keys are taken as written, so this one can never match a request's host.
        EXPECT_EQ(map.count("WWW.Upper.org"), 1u);
        EXPECT_NE(corvane::HttpRateLimiter::hostFromUrl("https://WWW.Upper.org/"), "WWW.Upper.org");

        EXPECT_TRUE(log.contains("http_rate_limits[strings.org][per_minute] invalid, using default: ")) << log.all();
        EXPECT_TRUE(log.contains("http_rate_limits[wrapped.org][per_minute] invalid, using default: ")) << log.all();
        EXPECT_TRUE(log.contains("http_rate_limits[huge.org][per_hour] invalid, using default: ")) << log.all();
        EXPECT_FALSE(log.contains("[strings.org][per_hour]"));

        EXPECT_TRUE(corvane::parseHttpRateLimits(nlohmann::ordered_json()).empty());
        EXPECT_TRUE(corvane::parseHttpRateLimits(nlohmann::ordered_json::array({1, 2})).empty());
    }

    TEST(HttpRateLimiter, BlockLengthAfterTooManyRequests)
    {
        using L = corvane::HostRateLimit;
        struct Case
        {
            L limits;
            const char *retry_after;
            int seconds;
        } cases[] = {
            {L{}, "30", 30},
            {L{}, "600", 120},
            {L{}, "", 120},
            {L{}, "Wed, 21 Oct 2015 07:28:00 GMT", 120},
            {L{}, "  45\r\n", 45},
            {L{}, "0", 120},
            {L{}, "-5", 120},
            {L{}, "99999999999", 120},
            {L{0, 0, 0, 0}, "600", 600},
            {L{0, 0, 0, 0}, "", 120},
            {L{0, 0, -1, 0}, "7", 7},
            // However much a server asks for, an hour at most.
            {L{0, 0, 0, 0}, "86400", 3600},
            {L{0, 0, 100000, 0}, "", 3600},
        };
        for (auto &c : cases)
            EXPECT_EQ(corvane::HttpRateLimiter::blockSecondsFor(c.limits, c.retry_after), c.seconds) << c.retry_after;
    }

    TEST(HttpRateLimiter, ShorterBlockNeverShortensALongerOne)
    {
        corvane::HttpRateLimiter limiter;
        limiter.setConfigSource(nullptr);
        limiter.reportResult("h", 429, "100");
        auto until = limiter.getState("h")->blocked_until;
        limiter.reportResult("h", 429, "2");
        EXPECT_EQ(limiter.getState("h")->blocked_until, until);
        limiter.reportResult("h", 200, "");
        limiter.reportResult("h", 503, "5");
        EXPECT_EQ(limiter.getState("h")->blocked_until, until);
        EXPECT_GT(until, clock_type::now() + 90s);
    }

    // Start times of n acquires from several threads at once, as the limiter recorded them:
    // a clock read after acquire() returns can be late by however long a loaded machine
    // keeps the thread waiting, and then shows starts closer together than they were.
    std::vector<clock_type::time_point> startTimes(corvane::HttpRateLimiter &limiter, const std::string &host, int threads, int each)
    {
        std::mutex mtx;
        std::vector<clock_type::time_point> starts;
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; t++)
            pool.emplace_back([&] {
                for (int i = 0; i < each; i++)
                {
                    clock_type::time_point started;
                    if (!limiter.acquire(host, &started))
                        continue;
                    std::lock_guard<std::mutex> lock(mtx);
                    starts.push_back(started);
                }
            });
        for (auto &t : pool)
            t.join();
        std::sort(starts.begin(), starts.end());
        return starts;
    }

    // Largest number of starts inside any window of the given length.
    int busiestWindow(const std::vector<clock_type::time_point> &starts, clock_type::duration window)
    {
        int most = 0;
        for (size_t i = 0; i < starts.size(); i++)
        {
            int n = 0;
            for (size_t j = i; j < starts.size() && starts[j] < starts[i] + window; j++)
                n++;
            most = std::max(most, n);
        }
        return most;
    }

    TEST(HttpRateLimiter, SlidingWindowsAndSpacingHoldAcrossThreads)
    {
        // Windows of 400 ms and 1.2 s stand in for the minute and the hour.
        const auto minute = 400ms, hour = 1200ms;
        corvane::HttpRateLimiter limiter(minute, hour);
        limiter.setConfigSource([] { return corvane::HostRateLimitMap{{"counted", {2, 5, 120, 0}}, {"spaced", {0, 0, 120, 150}}}; });

        auto t0 = clock_type::now();
        auto counted = startTimes(limiter, "counted", 3, 3);
        auto spaced = startTimes(limiter, "spaced", 3, 2);
        auto free_host = startTimes(limiter, "unlisted", 4, 5);
        ASSERT_EQ(counted.size(), 9u);

        EXPECT_LE(busiestWindow(counted, minute), 2);
        EXPECT_LE(busiestWindow(counted, hour), 5);
        // The sixth start had to wait for the first to leave the long window.
        EXPECT_GE(counted[5] - counted[0], hour - 5ms);
        for (size_t i = 1; i < spaced.size(); i++)
            EXPECT_GE(spaced[i] - spaced[i - 1], 150ms - 1ms);
        // A host without limits never waits: even a loaded machine starts 20 requests well
        // within the shortest window a limit above would have forced.
        EXPECT_LT(free_host.back() - free_host.front(), 2s);
        EXPECT_LT(clock_type::now() - t0, 20s);
    }

    TEST(HttpRateLimiter, RaisingALimitWakesWaiters)
    {
        corvane::HttpRateLimiter limiter(60s, 3600s);
        limiter.setConfigSource(nullptr);
        limiter.setHostLimits("h", {1, 0, 120, 0});
        limiter.acquire("h");
        auto start = clock_type::now();
        std::atomic<pid_t> waiting{0};
        std::thread waiter([&] {
            waiting = gettid();
            limiter.acquire("h");
        });
        // Raised once the second start waits for the minute to pass.
        EXPECT_TRUE(test_support::waitUntil([&] { return test_support::threadAsleep(waiting); }));
        limiter.setHostLimits("h", {0, 0, 120, 0});
        waiter.join();
        EXPECT_LT(clock_type::now() - start, 20s); // unwoken, it would wait out the minute
    }

    // Shut-down interrupts the limiter: a request waiting out a 429 block gives up at once,
    // new ones are refused, and after the interruption requests start again.
    TEST(HttpRateLimiter, InterruptionEndsWaitsAndRefusesNewStarts)
    {
        test_support::LogCapture log;
        corvane::HttpRateLimiter limiter;
        limiter.setConfigSource(nullptr);
        limiter.reportResult("h", 429, "100");
        std::atomic<int> result{-1};
        auto start = clock_type::now();
        std::atomic<pid_t> waiting{0};
        std::thread waiter([&] {
            waiting = gettid();
            result = limiter.acquire("h");
        });
        // Interrupted once the request waits out the block.
        EXPECT_TRUE(test_support::waitUntil([&] { return test_support::threadAsleep(waiting); }));
        EXPECT_EQ(result.load(), -1);
        limiter.setInterrupted(true);
        waiter.join();
        EXPECT_EQ(result.load(), 0);
        EXPECT_LT(clock_type::now() - start, 20s); // uninterrupted, it would wait 100 s
        EXPECT_FALSE(limiter.acquire("other"));
        limiter.setInterrupted(false);
        EXPECT_TRUE(limiter.acquire("other"));
    }

    TEST(HttpRateLimiter, ConfigurationIsReadOnceAtTheFirstRequest)
    {
        test_support::LogCapture log;
        corvane::HttpRateLimiter limiter;
        int reads = 0;
        limiter.setConfigSource([&] {
            reads++;
            return corvane::HostRateLimitMap{{"a.org", {3, 0, 60, 0}}, {"b.org", {}}};
        });
        EXPECT_EQ(limiter.getHostLimits("a.org").per_minute, 0);
        limiter.acquire("c.org");
        limiter.acquire("a.org");
        EXPECT_EQ(reads, 1);
        EXPECT_EQ(limiter.getHostLimits("a.org").per_minute, 3);
        EXPECT_EQ(limiter.getHostLimits("a.org").max_retry_after_seconds, 60);
        EXPECT_TRUE(log.contains("Configured 2 HTTP rate-limit host(s)")) << log.all();
    }
} // namespace

#include "core/config.h"

namespace
{
    TEST(HttpRateLimiter, ReadsItsLimitsFromTheMergedConfiguration)
    {
        nlohmann::ordered_json saved;
        {
            auto lock = corvane::corvane_cfg.lockForEdit();
            saved = corvane::corvane_cfg.main_cfg;
            if (!corvane::corvane_cfg.main_cfg.is_object())
                corvane::corvane_cfg.main_cfg = nlohmann::ordered_json::object();
            corvane::corvane_cfg.main_cfg["http_rate_limits"] =
                nlohmann::ordered_json::parse(R"({"example.org": {"per_minute": 4, "min_spacing_ms": 10}, "EXAMPLE.net": {"per_hour": 9}})");
        }
        test_support::LogCapture log;
        corvane::HttpRateLimiter limiter;
        limiter.acquire("example.org");
        {
            auto lock = corvane::corvane_cfg.lockForEdit();
            corvane::corvane_cfg.main_cfg = saved;
        }
        auto l = limiter.getHostLimits("example.org");
        EXPECT_EQ(l.per_minute, 4);
        EXPECT_EQ(l.min_spacing_ms, 10);
        EXPECT_EQ(l.max_retry_after_seconds, 120);
        EXPECT_EQ(limiter.getHostLimits("example.net").per_hour, 0); // keys are not normalised
        EXPECT_TRUE(log.contains("Configured 2 HTTP rate-limit host(s)")) << log.all();
    }
} // namespace
