#include "core/net/http.h"

#include "core/logger.h"
#include "core/net/http_rate_limiter.h"
#include "core/version.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>

namespace corvane
{
    namespace
    {
        std::mutex timeouts_mtx;
        HttpTimeouts timeouts;
        std::atomic<bool> transfers_stopped{false};
        thread_local bool unreachable_expected = false;

        bool serverUnreachable(CURLcode res)
        {
            return res == CURLE_COULDNT_RESOLVE_HOST || res == CURLE_COULDNT_RESOLVE_PROXY || res == CURLE_COULDNT_CONNECT ||
                   res == CURLE_OPERATION_TIMEDOUT;
        }

        std::string lower(std::string s)
        {
            std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)std::tolower(c); });
            return s;
        }

        // Scheme, host and port of a URL, enough to tell whether a redirect leaves the
        // server the request was meant for.
        struct Origin
        {
            std::string scheme;
            std::string host;
            int port = 0;
            bool has_user = false;
            bool valid = false;
        };

        int defaultPort(const std::string &scheme) { return scheme == "https" ? 443 : 80; }

        Origin parseOrigin(const std::string &url, const std::string &default_scheme = "http")
        {
            Origin o;
            std::string rest = url;
            size_t sep = rest.find("://");
            if (sep != std::string::npos && rest.find_first_of("/?#") > sep)
            {
                o.scheme = lower(rest.substr(0, sep));
                rest = rest.substr(sep + 3);
            }
            else if (rest.rfind("//", 0) == 0)
            {
                o.scheme = default_scheme;
                rest = rest.substr(2);
            }
            else
                o.scheme = default_scheme;

            std::string authority = rest.substr(0, rest.find_first_of("/?#"));
            size_t at = authority.rfind('@');
            if (at != std::string::npos)
            {
                o.has_user = true;
                authority = authority.substr(at + 1);
            }
            std::string port;
            if (!authority.empty() && authority[0] == '[')
            {
                size_t close = authority.find(']');
                if (close == std::string::npos)
                    return o;
                o.host = authority.substr(0, close + 1);
                if (close + 1 < authority.size() && authority[close + 1] == ':')
                    port = authority.substr(close + 2);
            }
            else
            {
                size_t colon = authority.find(':');
                o.host = authority.substr(0, colon);
                if (colon != std::string::npos)
                    port = authority.substr(colon + 1);
            }
            o.host = lower(o.host);
            if (!o.host.empty() && o.host.back() == '.')
                o.host.pop_back();
            o.port = defaultPort(o.scheme);
            if (!port.empty())
            {
                if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
                    return o;
                o.port = std::stoi(port);
            }
            o.valid = !o.host.empty();
            return o;
        }

        // A redirect may carry a request body or credentials only to the same server, or
        // from http to https on that server's default ports.
        bool sameServer(const Origin &from, const Origin &to)
        {
            if (!from.valid || !to.valid || from.host != to.host)
                return false;
            if (from.scheme == to.scheme && from.port == to.port)
                return true;
            return from.scheme == "http" && to.scheme == "https" && from.port == 80 && to.port == 443;
        }

        // Per-attempt state the header callback fills.
        struct RetryAfterCapture
        {
            static const std::string header_name;
            std::string text;

            // Redirect guard, on for requests with a body or credentials.
            bool guard_redirects = false;
            Origin current;
            long status = 0;
            std::string refused_location;

            // The length the answer coming in announces, told to `announced` once its
            // headers end (its trailers, which come the same way, are not looked at).
            const std::function<bool(uint64_t)> *announced = nullptr;
            bool length_known = false, chunked = false, headers_ended = false;
            uint64_t length = 0;
            bool stopped = false;          // by `announced`
            std::exception_ptr failure;    // thrown by a caller's function, for after libcurl
        };
        const std::string RetryAfterCapture::header_name = "retry-after:";

        size_t curl_header_retry_after(char *line_data, size_t size, size_t count, RetryAfterCapture *capture)
        {
            size_t n = size * count;
            std::string line(line_data, n);
            std::string low = lower(line);

            if (low.rfind("http/", 0) == 0)
            {
                size_t space = line.find(' ');
                capture->status = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
                capture->length_known = capture->chunked = capture->headers_ended = false;
            }
            else if (low.rfind("content-length:", 0) == 0)
                capture->length_known = content_length_of(line, capture->length);
            else if (low.rfind("transfer-encoding:", 0) == 0 && low.find("chunked") != std::string::npos)
                capture->chunked = true; // the chunks, not any length given beside them, end the body
            else if ((low == "\r\n" || low == "\n") && !capture->headers_ended)
            {
                capture->headers_ended = true;
                if (capture->announced != nullptr && *capture->announced && capture->status >= 200 && capture->status <= 299 &&
                    capture->length_known && !capture->chunked)
                {
                    try
                    {
                        if (!(*capture->announced)(capture->length))
                        {
                            capture->stopped = true;
                            return 0; // aborts the transfer before a byte of the body is read
                        }
                    }
                    catch (...)
                    {
                        capture->failure = std::current_exception();
                        return 0;
                    }
                }
            }
            else if (low.rfind(RetryAfterCapture::header_name, 0) == 0)
            {
                std::string value = line.substr(RetryAfterCapture::header_name.size());
                size_t start = value.find_first_not_of(" \t\r\n");
                if (start != std::string::npos)
                    value = value.substr(start);
                capture->text = value;
            }
            // libcurl follows the Location of every 3xx answer except 304, not only of the
            // usual redirect codes.
            else if (capture->guard_redirects && low.rfind("location:", 0) == 0 && capture->status >= 300 &&
                     capture->status <= 399 && capture->status != 304)
            {
                std::string target = line.substr(9);
                size_t start = target.find_first_not_of(" \t");
                size_t end = target.find_last_not_of(" \t\r\n");
                target = start == std::string::npos ? "" : target.substr(start, end - start + 1);

                bool absolute = target.rfind("//", 0) == 0 ||
                                (target.find("://") != std::string::npos && target.find("://") < target.find_first_of("/?#"));
                if (absolute)
                {
                    Origin to = parseOrigin(target, capture->current.scheme);
                    if (!sameServer(capture->current, to))
                    {
                        capture->refused_location = target;
                        return 0; // aborts the transfer before libcurl follows
                    }
                    capture->current = to;
                }
            }
            return n;
        }

        // Called by libcurl about once a second even while nothing arrives (and on every
        // chunk that does): where a transfer learns that the process is shutting down.
        int curl_progress(float *progress, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
        {
            if (progress != nullptr)
            {
                if (dltotal != 0)
                    *progress = (float)((double)dlnow / (double)dltotal);
                else if (ultotal != 0)
                    *progress = (float)((double)ulnow / (double)ultotal);
            }
            return transfers_stopped.load() ? 1 : 0; // non-zero aborts the transfer
        }

        // Where a transfer's body goes: all of it to `body`, or, given a receiver, the body
        // of a 2xx answer to the receiver and only the start of any other to `body`, for the
        // error line.
        struct BodyWriter
        {
            std::string *body;
            const std::function<bool(const char *, size_t)> *receive;
            const RetryAfterCapture *capture; // the status of the answer coming in
            bool stopped = false;             // by the receiver
            std::exception_ptr failure;       // thrown by the receiver, for after libcurl
        };

        size_t curl_write_body(void *data, size_t size, size_t count, BodyWriter *writer)
        {
            const size_t n = size * count;
            if (writer->receive == nullptr)
                return curl_write_std_string(data, size, count, writer->body);
            if (writer->capture->status >= 200 && writer->capture->status <= 299)
            {
                try
                {
                    if ((*writer->receive)((const char *)data, n))
                        return n;
                    writer->stopped = true;
                }
                catch (...)
                {
                    writer->failure = std::current_exception();
                }
                return 0; // libcurl ends the transfer with a write error
            }
            // An error page is only shown in part: however long it is, it costs no memory.
            const size_t kept = 4096;
            if (writer->body->size() < kept)
                writer->body->append((const char *)data, std::min(n, kept - writer->body->size()));
            return n;
        }

        bool perform_http_request_internal(const std::string &url, std::string &body, const std::string &header,
                                           const std::string &post_body, bool is_post, float *progress,
                                           const std::function<bool(const char *, size_t)> *receive = nullptr,
                                           const std::function<bool(uint64_t)> *announced = nullptr)
        {
            ensure_curl_global_init();
            const std::string host = HttpRateLimiter::hostFromUrl(url);
            const std::string url_for_log = redact_url_for_log(url);
            const HttpTimeouts limits = getHttpTimeouts();
            const std::string user_agent = "Tessary/v" + CORVANE_VERSION;
            const Origin origin = parseOrigin(url);
            const bool guard = is_post || !header.empty() || origin.has_user;

            RetryAfterCapture capture;
            char error_buffer[CURL_ERROR_SIZE];

            for (int attempt = 1; attempt <= 3; attempt++)
            {
                if (!HttpRateLimiter::get().acquire(host) || transfers_stopped.load())
                {
                    // Expected at shut-down: an update still waiting is simply dropped.
                    logger->debug("HTTP request to %s not made: shutting down", url_for_log.c_str());
                    return true;
                }

                CURL *curl = curl_easy_init();
                if (curl == nullptr)
                    return true;

                capture = RetryAfterCapture();
                capture.guard_redirects = guard;
                capture.current = origin;
                capture.announced = announced;
                body.clear();
                std::memset(error_buffer, 0, sizeof(error_buffer));

                curl_slist *header_list = nullptr;
                bool options_ok = true;
                auto set = [&](CURLcode c) { options_ok = options_ok && c == CURLE_OK; };
                set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L));
                set(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L));
                set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
                set(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer));
                set(curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str()));
                set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
                set(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
                set(curl_easy_setopt(curl, CURLOPT_URL, url.c_str()));
                BodyWriter writer{&body, receive, &capture, false, nullptr};
                set(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, curl_write_body));
                set(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &writer));
                set(curl_easy_setopt(curl, CURLOPT_TIMEOUT, limits.total_seconds));
                set(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connect_seconds));
                set(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes_per_second));
                set(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.low_speed_seconds));
                set(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, curl_header_retry_after));
                set(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &capture));
                curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, (long)CURLSSLOPT_NATIVE_CA); // a hint; not every TLS backend has it
                if (!header.empty())
                {
                    header_list = curl_slist_append(nullptr, header.c_str());
                    set(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list));
                }
                if (is_post)
                {
                    set(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body.c_str()));
                    set(curl_easy_setopt(curl, CURLOPT_POSTREDIR, (long)CURL_REDIR_POST_ALL));
                }
                set(curl_easy_setopt(curl, CURLOPT_XFERINFODATA, progress));
                set(curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, curl_progress));
                set(curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L));

                CURLcode res = CURLE_FAILED_INIT;
                long code = 0;
                if (options_ok)
                {
                    res = curl_easy_perform(curl);
                    if (res == CURLE_OK)
                        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
                }
                curl_easy_cleanup(curl);
                curl_slist_free_all(header_list);

                // Thrown through libcurl's C frames it would be lost: it leaves here instead.
                if (capture.failure)
                    std::rethrow_exception(capture.failure);
                if (writer.failure)
                    std::rethrow_exception(writer.failure);
                if (!options_ok)
                {
                    logger->error("curl_easy_perform() failed: %s", "this libcurl lacks a required option");
                    return true;
                }
                if (!capture.refused_location.empty())
                {
                    logger->error("HTTP request to %s refused: it carries a body or credentials and was redirected to another server (%s)",
                                  url_for_log.c_str(), redact_url_for_log(capture.refused_location).c_str());
                    return true;
                }
                if (writer.stopped || capture.stopped)
                {
                    HttpRateLimiter::get().reportResult(host, capture.status, capture.text);
                    return false;
                }
                if (res == CURLE_ABORTED_BY_CALLBACK && transfers_stopped.load())
                {
                    logger->debug("HTTP request to %s aborted: shutting down", url_for_log.c_str());
                    return true;
                }
                if (res != CURLE_OK)
                {
                    // A transfer that ends once shut-down has begun belongs to an update nobody
                    // waits for any more: not a fault worth an error line.
                    if (transfers_stopped.load() || (unreachable_expected && serverUnreachable(res)))
                        logger->debug("curl_easy_perform() failed: %s", error_buffer[0] != 0 ? error_buffer : curl_easy_strerror(res));
                    else
                        logger->error("curl_easy_perform() failed: %s", error_buffer[0] != 0 ? error_buffer : curl_easy_strerror(res));
                    return true;
                }

                HttpRateLimiter::get().reportResult(host, code, capture.text);
                if (code == 429)
                {
                    if (attempt == 3)
                        return true;
                    continue;
                }
                if (code >= 200 && code <= 299)
                    return false;

                if (code == 0)
                    logger->error("HTTP request to %s got no HTTP status", url_for_log.c_str());
                else
                    logger->error("HTTP request to %s failed with status %ld", url_for_log.c_str(), code);
                if (!body.empty())
                    logger->error("Response body starts with: %s", body_preview_for_log(body).c_str());
                return true;
            }
            return true;
        }
    } // namespace

    void setHttpTimeouts(const HttpTimeouts &t)
    {
        std::lock_guard<std::mutex> lock(timeouts_mtx);
        timeouts = t;
    }

    HttpTimeouts getHttpTimeouts()
    {
        std::lock_guard<std::mutex> lock(timeouts_mtx);
        return timeouts;
    }

    void stopHttpTransfers()
    {
        transfers_stopped = true;
        HttpRateLimiter::get().setInterrupted(true);
    }

    void allowHttpTransfers()
    {
        HttpRateLimiter::get().setInterrupted(false);
        transfers_stopped = false;
    }

    bool httpTransfersStopped() { return transfers_stopped.load(); }

    bool content_length_of(const std::string &header_line, uint64_t &length)
    {
        length = 0;
        const std::string name = "content-length:";
        if (lower(header_line.substr(0, name.size())) != name)
            return false;
        const size_t start = header_line.find_first_not_of(" \t", name.size()), end = header_line.find_last_not_of(" \t\r\n");
        if (start == std::string::npos || end == std::string::npos || end < start)
            return false;
        const std::string digits = header_line.substr(start, end - start + 1);
        if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
            return false; // libcurl refuses such a reply itself
        errno = 0;
        length = std::strtoull(digits.c_str(), nullptr, 10);
        if (errno == ERANGE)
            length = UINT64_MAX; // past 64 bits: longer than anything
        return true;
    }

    size_t curl_write_std_string(void *data, size_t size, size_t count, std::string *text)
    {
        size_t n = size * count;
        try
        {
            text->append((const char *)data, n);
        }
        catch (std::bad_alloc &)
        {
            return 0; // libcurl then aborts the transfer with a write error
        }
        return n;
    }

    void ensure_curl_global_init()
    {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
    }

    std::string body_preview_for_log(const std::string &body)
    {
        std::string preview = body.substr(0, 160);
        for (char &c : preview)
            if ((unsigned char)c < 32 || (unsigned char)c > 126)
                c = ' ';
        return preview;
    }

    std::string redact_url_for_log(const std::string &url)
    {
        std::string out = url;
        size_t fragment = out.find('#');
        std::string tail;
        if (fragment != std::string::npos)
        {
            tail = out.substr(fragment);
            out = out.substr(0, fragment);
        }
        size_t query = out.find('?');
        if (query != std::string::npos)
            out = out.substr(0, query) + "?[redacted]";

        size_t sep = out.find("://");
        size_t authority_start = sep == std::string::npos ? 0 : sep + 3;
        size_t authority_end = out.find_first_of("/?", authority_start);
        if (authority_end == std::string::npos)
            authority_end = out.size();
        size_t at = out.rfind('@', authority_end - 1);
        if (at != std::string::npos && at >= authority_start && at < authority_end)
            out.erase(authority_start, at + 1 - authority_start);
        return out + tail;
    }

    UnreachableServersAreExpected::UnreachableServersAreExpected() : previous(unreachable_expected) { unreachable_expected = true; }
    UnreachableServersAreExpected::~UnreachableServersAreExpected() { unreachable_expected = previous; }

    bool perform_http_request(std::string url, std::string &body, std::string header, float *progress)
    {
        return perform_http_request_internal(url, body, header, "", false, progress);
    }

    bool perform_http_request_streamed(std::string url, const std::function<bool(const char *data, size_t size)> &receive,
                                       const std::function<bool(uint64_t length)> &announced)
    {
        std::string error_body;
        return perform_http_request_internal(url, error_body, "", "", false, nullptr, &receive, &announced);
    }

    std::string url_path_segment(const std::string &name)
    {
        static const char hex[] = "0123456789ABCDEF";
        std::string out;
        out.reserve(name.size());
        for (unsigned char c : name)
        {
            const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                                    c == '_' || c == '~';
            if (unreserved)
                out += (char)c;
            else
            {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 0x0F];
            }
        }
        return out;
    }

    bool perform_http_request_post(std::string url, std::string &body, std::string post_body, std::string header)
    {
        return perform_http_request_internal(url, body, header, post_body, true, nullptr);
    }
} // namespace corvane
