// URL handling and the rate-limit settings, fed arbitrary text: host extraction, log
// redaction, Retry-After values, Content-Length and other header lines of an answer and
// "http_rate_limits" sections.

#include "core/logger.h"
#include "core/net/http.h"
#include "core/net/http_rate_limiter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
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
    {
        if (!corvane::content_length_of(line, length))
            continue;
        if (line.find_first_of("0123456789") == std::string::npos)
            __builtin_trap(); // a length is only ever read from digits
        // Whatever follows the digits is ignored, as libcurl ignores it: the length read
        // stays the same with anything after it.
        uint64_t again = 0;
        if (length != UINT64_MAX && !(corvane::content_length_of("Content-Length: " + std::to_string(length) + ", " + text, again) && again == length))
            __builtin_trap();
    }

    // The text as an answer's header lines: a body is announced only by a 2xx answer that
    // carries one (not a 204), with a length read from its digits, and the headers end once
    // per answer.
    corvane::AnswerHead head;
    int ends = 0, answers = 0;
    for (size_t start = 0; start < text.size();)
    {
        const size_t end = std::min(text.find('\n', start), text.size() - 1);
        const std::string line = text.substr(start, end - start + 1);
        answers += line.size() >= 5 && (line[0] | 0x20) == 'h' && (line[1] | 0x20) == 't' && (line[2] | 0x20) == 't' && (line[3] | 0x20) == 'p' &&
                   line[4] == '/';
        ends += head.see(line);
        if (head.announces() && (head.status < 200 || head.status > 299 || head.status == 204))
            __builtin_trap();
        start = end + 1;
    }
    if (ends > answers + 1)
        __builtin_trap();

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
