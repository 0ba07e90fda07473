#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace corvane
{
    // The limits of one host. Zero or less switches a limit off.
    struct HostRateLimit
    {
        int per_minute = 0;
        int per_hour = 0;
        // How long a 429 blocks the host: the cap on Retry-After, and the block when the
        // answer names none.
        int max_retry_after_seconds = 120;
        int min_spacing_ms = 0;
    };

    using HostRateLimitMap = std::unordered_map<std::string, HostRateLimit>;

    // Limits per host from an "http_rate_limits" section: host name (exactly as written)
    // to an object of plain numbers. Entries that cannot be read keep their defaults and
    // log a warning.
    HostRateLimitMap parseHttpRateLimits(const nlohmann::ordered_json &section);

    // The one gate in front of every HTTP request: per host, a sliding minute and hour
    // count, a least spacing between starts, and a back-off after 429 answers.
    class HttpRateLimiter
    {
    public:
        using clock = std::chrono::steady_clock;

        struct HostState
        {
            std::mutex mtx;
            std::condition_variable cv;
            std::deque<clock::time_point> recent_minute;
            std::deque<clock::time_point> recent_hour;
            clock::time_point blocked_until{};
            HostRateLimit limits;
        };

        // However long a server asks us to wait, a host is never blocked longer than this:
        // a Retry-After of days would otherwise hang every caller of that host.
        static constexpr int hard_max_block_seconds = 3600;
        static constexpr int default_block_seconds = 120;

        // The sliding windows are one minute and one hour; a separate instance may use
        // shorter ones.
        explicit HttpRateLimiter(clock::duration minute_window = std::chrono::minutes(1),
                                 clock::duration hour_window = std::chrono::hours(1));

        // The process-wide instance.
        static HttpRateLimiter &get();

        // The bare host of a URL: no scheme, user, port, path, query or fragment, lower
        // case, without a leading "www." or a trailing dot.
        static std::string hostFromUrl(const std::string &url);

        // Where configureFromConfig takes its limits; the process-wide configuration by
        // default. Must be set before the first acquire to have any effect.
        void setConfigSource(std::function<HostRateLimitMap()> source);

        void configureIfNeeded();
        void configureFromConfig();

        std::shared_ptr<HostState> getState(const std::string &host);
        void setHostLimits(const std::string &host, HostRateLimit limits);
        HostRateLimit getHostLimits(const std::string &host);

        // Blocks until a request to the host may start, then records its start (in
        // `started`, when given, as the limiter counts it). False, without a start, when
        // waits are interrupted.
        bool acquire(const std::string &host, clock::time_point *started = nullptr);
        // While interrupted, every acquire returns false at once, waiting ones included.
        void setInterrupted(bool interrupted);
        // For status 429: blocks the host for the Retry-After time (capped) or the default.
        void reportResult(const std::string &host, int64_t status, const std::string &retry_after);

        // How long a 429 with this Retry-After text blocks a host with these limits.
        static int blockSecondsFor(const HostRateLimit &limits, const std::string &retry_after);

    private:
        const clock::duration minute_window;
        const clock::duration hour_window;
        std::once_flag configured;
        std::mutex mtx;
        std::unordered_map<std::string, std::shared_ptr<HostState>> hosts;
        std::function<HostRateLimitMap()> config_source;
        std::atomic<bool> interrupted{false};
    };
} // namespace corvane
