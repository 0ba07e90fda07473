// URL handling and the rate-limit settings, fed arbitrary text: host extraction, log
// redaction, Retry-After values, Content-Length header lines and "http_rate_limits" sections.

#include "core/logger.h"
#include "core/net/http.h"
#include "core/net/http_rate_limiter.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    initLogger();
    logger->set_level(slog::LOG_CRIT); // the settings warnings would drown the run
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);

    std::string host = corvane::HttpRateLimiter::hostFromUrl(text);
    if (host.size() > text.size())
        __builtin_trap();
    std::string redacted = corvane::redact_url_for_log(text);
    if (text.find('?') != std::string::npos && redacted.find('?') == std::string::npos)
        __builtin_trap(); // a query is never printed, but its place stays visible

    uint64_t length = 0;
    for (const std::string &line : {text, "Content-Length: " + text})
        if (corvane::content_length_of(line, length) && line.find_first_of("0123456789") == std::string::npos)
            __builtin_trap(); // a length is only ever read from digits

    corvane::HostRateLimit limits;
    limits.max_retry_after_seconds = size > 0 ? (int8_t)data[0] : 0;
    int block = corvane::HttpRateLimiter::blockSecondsFor(limits, text);
    if (block <= 0 || block > corvane::HttpRateLimiter::hard_max_block_seconds)
        __builtin_trap();

    auto section = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!section.is_discarded())
        corvane::parseHttpRateLimits(section);
    return 0;
}
