#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace corvane
{
    // Time limits of every transfer. A stalled server must not hold a caller (often the
    // task scheduler's thread, which shut-down joins) for long.
    struct HttpTimeouts
    {
        long total_seconds = 1800;        // a whole transfer, redirects included
        long connect_seconds = 5;
        long low_speed_bytes_per_second = 1; // slower than this ...
        long low_speed_seconds = 60;        // ... for this long aborts the transfer
    };

    void setHttpTimeouts(const HttpTimeouts &timeouts);
    HttpTimeouts getHttpTimeouts();

    // Shut-down: transfers in flight are aborted within about a second (and fail), waits
    // for a rate limit end, and new requests fail at once, until transfers are allowed
    // again. Whatever the network does, nothing then holds a thread that exit joins.
    void stopHttpTransfers();
    void allowHttpTransfers();
    bool httpTransfersStopped();

    // While one lives on a thread, a request of that thread that cannot reach its server
    // at all (no network, no name resolution, no answer) logs why at debug level only: its
    // caller says once that its update failed, rather than every request an error line.
    // Answers from a server that was reached (an error status) are logged as always.
    class UnreachableServersAreExpected
    {
    public:
        UnreachableServersAreExpected();
        ~UnreachableServersAreExpected();
        UnreachableServersAreExpected(const UnreachableServersAreExpected &) = delete;
        UnreachableServersAreExpected &operator=(const UnreachableServersAreExpected &) = delete;

    private:
        bool previous;
    };

    // GET. The body receives the response (also on failure, the failed attempt's body).
    // header is one complete extra header line ("Name: value") or empty; progress, when
    // not null, follows the download from 0 to 1. Returns false on success (a 2xx status),
    // true on failure. Only http and https are spoken. Requests that carry credentials (an
    // extra header or a user in the URL) do not follow redirects to another host.
    bool perform_http_request(std::string url, std::string &body, std::string header = "", float *progress = nullptr);

    // GET whose body is handed to `receive` piece by piece as it arrives, once the server
    // has answered with a 2xx status, so a caller can look at the first bytes before the
    // rest comes and never holds more than it keeps. `receive` returns false to end the
    // transfer there; the request then counts as done (returns false): the caller knows why
    // it stopped. Other answers are never handed on, and are logged as perform_http_request
    // logs them. Returns false on success, true on failure.
    // `announced`, when given, learns the length a 2xx answer announces (Content-Length, not
    // counted for a chunked one) once its headers are in, before a byte of its body: a caller
    // with a bound refuses a longer body without reading it, or makes room for it at once.
    // It returns false to end the transfer there, as `receive` does. An answer that
    // announces no length never calls it: `receive` alone then bounds what is kept. An
    // exception thrown by either ends the transfer and leaves this call.
    bool perform_http_request_streamed(std::string url, const std::function<bool(const char *data, size_t size)> &receive,
                                       const std::function<bool(uint64_t length)> &announced = {});

    // The length a "Content-Length:" header line (any case, its line end included or not)
    // announces; false for another line or one whose value is not all digits. A value past
    // 64 bits reads as UINT64_MAX.
    bool content_length_of(const std::string &header_line, uint64_t &length);

    // A name as one segment of a URL's path: every byte but the unreserved letters, digits,
    // "-", ".", "_" and "~" percent-encoded, so "#", "?", "%", "/", " " and the rest stay
    // part of the name instead of ending or changing the path.
    std::string url_path_segment(const std::string &name);

    // POST of post_body (sent up to its first zero byte). The body and any extra header never
    // follow a redirect to another host.
    bool perform_http_request_post(std::string url, std::string &body, std::string post_body, std::string header = "");

    // A URL fit for logs: user information and the query string hidden.
    std::string redact_url_for_log(const std::string &url);

    // A reply body fit for logs: its first 160 characters, everything outside printable ASCII
    // (terminal control sequences included) shown as a space.
    std::string body_preview_for_log(const std::string &body);

    // libcurl's global set-up, once per process.
    void ensure_curl_global_init();

    // libcurl write callback: appends the received bytes to text. Returns 0 (libcurl then
    // aborts with a write error) when text cannot grow.
    size_t curl_write_std_string(void *data, size_t size, size_t count, std::string *text);
} // namespace corvane
