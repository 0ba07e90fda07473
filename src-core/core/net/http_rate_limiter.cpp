/*
 * Holds requests back so that each host stays within its limits: a number per minute and per hour,
 * a least spacing between starts, and a block after a 429 answer. A caller passes acquire() before
 * a request, which may sleep there, and hands the answer's status to reportResult(), which can
 * push back the host's later requests. Limits are read from the configuration on the first
 * acquire(). One lock guards the table of hosts and another guards each host's state; the two are
 * not held together, so a thread waiting on one host does not hold up the others.
 */
#include "core/net/http_rate_limiter.h"

#include "core/config.h"
#include "core/logger.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace corvane
{
    namespace
    {
        // Overwrites field only once a value has passed its checks, so an absent, null or rejected
        // one leaves the default in place. A bad value costs a warning, not the rest of the
        // section.
        void readLimitField(const nlohmann::ordered_json &entry, const std::string &host, const char *key, int &field)
        {
            if (!entry.is_object())
                return;
            auto it = entry.find(key);
            if (it == entry.end() || it->is_null())
                return;
            try
            {
                if (it->is_boolean())
                    field = it->get<bool>() ? 1 : 0;
                else if (it->is_number_float())
                {
                    double v = it->get<double>();
                    // The cast drops the fraction, so the bounds lie one further out: 2147483647.5
                    // is accepted and becomes 2147483647. Written as a negated test so that NaN,
                    // which fails every comparison, is rejected too.
                    if (!(v > (double)INT_MIN - 1.0 && v < (double)INT_MAX + 1.0))
                        throw std::out_of_range("value out of range");
                    field = (int)v;
                }
                else if (it->is_number_unsigned())
                {
                    // Tested before the signed case because is_number_integer() is also true for
                    // unsigned values, and 18446744073709551615 read as int64_t would turn into -1
                    // and pass.
                    uint64_t v = it->get<uint64_t>();
                    if (v > (uint64_t)INT_MAX)
                        throw std::out_of_range("value out of range");
                    field = (int)v;
                }
                else if (it->is_number_integer())
                {
                    int64_t v = it->get<int64_t>();
                    if (v > INT_MAX || v < INT_MIN)
                        throw std::out_of_range("value out of range");
                    field = (int)v;
                }
                else
                    field = it->get<int>(); // strings, arrays, objects: the library's type error
            }
            catch (std::exception &e)
            {
                logger->warn("http_rate_limits[%s][%s] invalid, using default: %s", host.c_str(), key, e.what());
            }
        }

        // The "http_rate_limits" section of the merged configuration, read without changing it.
        HostRateLimitMap limitsFromProcessConfig() { return parseHttpRateLimits(corvane_cfg.getSection("http_rate_limits")); }
    } // namespace

    HostRateLimitMap parseHttpRateLimits(const nlohmann::ordered_json &section)
    {
        HostRateLimitMap map;
        if (!section.is_object())
            return map;
        for (auto &[host, entry] : section.items())
        {
            HostRateLimit limits;
            readLimitField(entry, host, "per_minute", limits.per_minute);
            readLimitField(entry, host, "per_hour", limits.per_hour);
            readLimitField(entry, host, "max_retry_after_seconds", limits.max_retry_after_seconds);
            readLimitField(entry, host, "min_spacing_ms", limits.min_spacing_ms);
            map[host] = limits;
        }
        return map;
    }

    HttpRateLimiter::HttpRateLimiter(clock::duration minute, clock::duration hour)
        : minute_window(minute), hour_window(hour), config_source(limitsFromProcessConfig)
    {
    }

    HttpRateLimiter &HttpRateLimiter::get()
    {
        static HttpRateLimiter instance;
        return instance;
    }

    std::string HttpRateLimiter::hostFromUrl(const std::string &url)
    {
        std::string host = url;
        size_t scheme = host.find("://");
        if (scheme != std::string::npos)
            host = host.substr(scheme + 3);
        // The path and query go first, since an '@' or ':' in them would mislead the steps below.
        size_t end = host.find_first_of("/?#");
        if (end != std::string::npos)
            host = host.substr(0, end);
        size_t at = host.rfind('@');
        if (at != std::string::npos)
            host = host.substr(at + 1);
        // Only a single colon marks a port; an IPv6 address has several and is left whole, along
        // with any port after it.
        if (std::count(host.begin(), host.end(), ':') == 1)
            host = host.substr(0, host.find(':'));
        std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return (char)std::tolower(c); });
        if (host.rfind("www.", 0) == 0)
            host = host.substr(4);
        if (!host.empty() && host.back() == '.')
            host.pop_back();
        return host;
    }

    void HttpRateLimiter::setConfigSource(std::function<HostRateLimitMap()> source)
    {
        std::lock_guard<std::mutex> lock(mtx);
        config_source = std::move(source);
    }

    void HttpRateLimiter::configureIfNeeded()
    {
        // If the source throws, call_once does not count the run as done, and the next acquire()
        // tries again.
        std::call_once(configured, [this] { configureFromConfig(); });
    }

    void HttpRateLimiter::configureFromConfig()
    {
        // The source is copied and called without the lock: setHostLimits() below takes the same
        // mutex through getState().
        std::function<HostRateLimitMap()> source;
        {
            std::lock_guard<std::mutex> lock(mtx);
            source = config_source;
        }
        HostRateLimitMap map = source ? source() : HostRateLimitMap();
        for (auto &[host, limits] : map)
            setHostLimits(host, limits);
        logger->info("Configured %d HTTP rate-limit host(s)", (int)map.size());
    }

    std::shared_ptr<HttpRateLimiter::HostState> HttpRateLimiter::getState(const std::string &host)
    {
        {
            std::lock_guard<std::mutex> lock(mtx);
            auto it = hosts.find(host);
            if (it != hosts.end())
                return it->second;
        }
        auto fresh = std::make_shared<HostState>();
        std::lock_guard<std::mutex> lock(mtx);
        // Another thread may have added the host meanwhile: its state wins.
        return hosts.emplace(host, fresh).first->second;
    }

    void HttpRateLimiter::setHostLimits(const std::string &host, HostRateLimit limits)
    {
        auto state = getState(host);
        std::lock_guard<std::mutex> lock(state->mtx);
        state->limits = limits;
        // Waiters work out their time again under the new limits, so a raised limit can release
        // them early.
        state->cv.notify_all();
    }

    HostRateLimit HttpRateLimiter::getHostLimits(const std::string &host)
    {
        auto state = getState(host);
        std::lock_guard<std::mutex> lock(state->mtx);
        return state->limits;
    }

    void HttpRateLimiter::setInterrupted(bool value)
    {
        // Set before the hosts are listed: a host added after the listing is not notified, but its
        // acquire() then already finds the flag set.
        interrupted = value;
        std::vector<std::shared_ptr<HostState>> states;
        {
            std::lock_guard<std::mutex> lock(mtx);
            for (auto &entry : hosts)
                states.push_back(entry.second);
        }
        // Under each host's lock, so a waiter cannot miss the news between its check and its wait.
        for (auto &state : states)
        {
            std::lock_guard<std::mutex> lock(state->mtx);
            state->cv.notify_all();
        }
    }

    // Blocks until the host may be asked again, then records the start under the same lock, so two
    // threads cannot take one slot. Returns false, with nothing recorded, when interrupted.
    bool HttpRateLimiter::acquire(const std::string &host, clock::time_point *started)
    {
        configureIfNeeded();
        auto state = getState(host);
        std::unique_lock<std::mutex> lock(state->mtx);
        clock::time_point now;
        while (true)
        {
            if (interrupted)
                return false;
            now = clock::now();
            while (!state->recent_minute.empty() && now >= state->recent_minute.front() + minute_window)
                state->recent_minute.pop_front();
            while (!state->recent_hour.empty() && now >= state->recent_hour.front() + hour_window)
                state->recent_hour.pop_front();

            const HostRateLimit &lim = state->limits;
            // The latest of all constraints wins; a limit of zero or less sets none. With
            // per_minute 2, a 60 s window and starts at 0 s and 10 s, a request at 20 s waits
            // until 60 s, when the first start leaves the window.
            clock::time_point earliest = std::max(now, state->blocked_until);
            if (lim.per_minute > 0 && (int64_t)state->recent_minute.size() >= lim.per_minute)
                earliest = std::max(earliest, state->recent_minute.front() + minute_window);
            if (lim.per_hour > 0 && (int64_t)state->recent_hour.size() >= lim.per_hour)
                earliest = std::max(earliest, state->recent_hour.front() + hour_window);
            if (lim.min_spacing_ms > 0 && !state->recent_minute.empty())
                earliest = std::max(earliest, state->recent_minute.back() + std::chrono::milliseconds(lim.min_spacing_ms));

            if (now >= earliest)
                break;
            // Releases the host's lock while asleep. Every wake-up goes through all the checks
            // again, since other waiters, new limits or a new block may have changed the answer.
            state->cv.wait_until(lock, earliest);
        }
        state->recent_minute.push_back(now);
        state->recent_hour.push_back(now);
        if (started != nullptr)
            *started = now;
        return true;
    }

    // With a maximum of 60, a Retry-After of "120" gives 60 and "30" gives 30. A value that yields
    // no positive number, such as an HTTP date, falls back to the maximum, or to the default when
    // none is set.
    int HttpRateLimiter::blockSecondsFor(const HostRateLimit &limits, const std::string &retry_after)
    {
        int block = limits.max_retry_after_seconds > 0 ? limits.max_retry_after_seconds : default_block_seconds;
        if (!retry_after.empty())
        {
            // strtol sets errno on overflow but never clears it, so an old ERANGE would spoil a
            // good value.
            errno = 0;
            char *end = nullptr;
            long v = std::strtol(retry_after.c_str(), &end, 10);
            bool parsed = end != retry_after.c_str() && errno != ERANGE && v >= INT_MIN && v <= INT_MAX;
            if (parsed && v > 0)
                block = limits.max_retry_after_seconds <= 0 ? (int)v : std::min((int)v, limits.max_retry_after_seconds);
        }
        return std::min(block, hard_max_block_seconds);
    }

    void HttpRateLimiter::reportResult(const std::string &host, int64_t status, const std::string &retry_after)
    {
        if (status != 429)
            return;
        auto state = getState(host);
        std::lock_guard<std::mutex> lock(state->mtx);
        int block = blockSecondsFor(state->limits, retry_after);
        // A block is only ever extended: with one running for 300 s more, a second 429 asking for
        // 60 s changes nothing.
        state->blocked_until = std::max(state->blocked_until, clock::now() + std::chrono::seconds(block));
        logger->warn("HTTP 429 for host %s, blocking for %d s", host.c_str(), block);
        state->cv.notify_all();
    }
} // namespace corvane
