#include "core/net/http.h"

#include "core/logger.h"
#include "core/net/http_rate_limiter.h"
#include "core/version.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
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

        // The user and password of the request's own URL go with it to a redirect's target
        // that names none, as libcurl's following sends them: only on the very server, port
        // and scheme the request was made to (a relative Location keeps them as it resolves).
        std::string withCredentialsOf(const std::string &first, const std::string &target)
        {
            const Origin from = parseOrigin(first), to = parseOrigin(target);
            if (!from.has_user || to.has_user || !from.valid || !to.valid || from.scheme != to.scheme || from.host != to.host || from.port != to.port)
                return target;
            CURLU *source = curl_url(), *result = curl_url();
            std::string with = target;
            char *user = nullptr, *password = nullptr, *text = nullptr;
            if (source != nullptr && result != nullptr && curl_url_set(source, CURLUPART_URL, first.c_str(), 0) == CURLUE_OK &&
                curl_url_set(result, CURLUPART_URL, target.c_str(), 0) == CURLUE_OK &&
                curl_url_get(source, CURLUPART_USER, &user, 0) == CURLUE_OK && curl_url_set(result, CURLUPART_USER, user, 0) == CURLUE_OK)
            {
                // A user without a password is sent so too.
                if (curl_url_get(source, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK)
                    curl_url_set(result, CURLUPART_PASSWORD, password, 0);
                if (curl_url_get(result, CURLUPART_URL, &text, 0) == CURLUE_OK && text != nullptr)
                    with = text;
            }
            curl_free(user);
            curl_free(password);
            curl_free(text);
            curl_url_cleanup(source);
            curl_url_cleanup(result);
            return with;
        }

        // Per-transfer state the header callback fills.
        struct RetryAfterCapture
        {
            static const std::string header_name;
            std::string text;

            // Where this transfer goes, and whether a redirect may lead to another server
            // (not for requests with a body or credentials).
            std::string url;
            Origin current;
            bool guard_redirects = false;
            // The redirect this transfer ended at: where it leads, or, refused, where it would
            // have led (another server) or what it named instead of a URL.
            std::string redirect, refused_location, unreadable_location;

            // The answer coming in. Its announced length is told to `announced` (a
            // receiver's) or to `bounded` (the whole body's keeper) once its headers end.
            AnswerHead head;
            const std::function<bool(uint64_t)> *announced = nullptr;
            BoundedBody *bounded = nullptr;
            bool stopped = false;          // by `announced`
            std::exception_ptr failure;    // thrown by a caller's function, for after libcurl
        };
        const std::string RetryAfterCapture::header_name = "retry-after:";

        size_t curl_header_retry_after(char *line_data, size_t size, size_t count, RetryAfterCapture *capture)
        {
            size_t n = size * count;
            std::string line(line_data, n);
            std::string low = lower(line);

            if (capture->head.see(line))
            {
                try
                {
                    if (capture->head.redirects())
                    {
                        // Ended before a byte of its body is read; followed from here.
                        const std::string target = redirect_target(capture->url, capture->head.location);
                        if (target.empty())
                            capture->unreadable_location = capture->head.location;
                        else if (capture->guard_redirects && !sameServer(capture->current, parseOrigin(target)))
                            capture->refused_location = target;
                        else
                            capture->redirect = target;
                        return 0;
                    }
                    if (capture->announced != nullptr && *capture->announced && capture->head.announces() &&
                        !(*capture->announced)(capture->head.length))
                    {
                        capture->stopped = true;
                        return 0; // aborts the transfer before a byte of the body is read
                    }
                    if (capture->bounded != nullptr && !capture->bounded->headersEnded(capture->head))
                        return 0; // refused, before a byte of the body is read
                }
                catch (...)
                {
                    capture->failure = std::current_exception();
                    return 0;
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

        // Where a transfer's body goes: all of it to `body`, within its bound, or, given a
        // receiver, the body of a 2xx answer to the receiver and only the start of any other
        // to `body`, for the error line.
        struct BodyWriter
        {
            BoundedBody *body;
            const std::function<bool(const char *, size_t)> *receive;
            const RetryAfterCapture *capture; // the answer coming in
            bool stopped = false;             // by the receiver
            std::exception_ptr failure;       // thrown by the receiver, for after libcurl
        };

        size_t curl_write_body(void *data, size_t size, size_t count, BodyWriter *writer)
        {
            const size_t n = size * count;
            try
            {
                if (writer->receive != nullptr && writer->capture->head.success())
                {
                    if ((*writer->receive)((const char *)data, n))
                        return n;
                    writer->stopped = true;
                    return 0; // libcurl ends the transfer with a write error
                }
                return writer->body->write(writer->capture->head, (const char *)data, n) ? n : 0;
            }
            catch (...)
            {
                writer->failure = std::current_exception();
            }
            return 0;
        }

        // The start of what `kept` holds, for the error line of a failed answer.
        std::string startOf(const DownloadBuffer &kept) { return std::string((const char *)kept.data(), std::min<size_t>(kept.size(), 160)); }

        // What is left of the time a whole request may take, for its next transfer: never
        // nothing, which libcurl would read as no limit at all.
        long remainingMs(std::chrono::steady_clock::time_point deadline)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            return left < 1 ? 1L : (long)left;
        }

        // What a redirect by 301, 302 or 303 makes of a POST. 307 and 308 keep the method and
        // the body under either rule.
        enum class RedirectedPost
        {
            STAYS_A_POST,  // the request is repeated as it was, body and all
            BECOMES_A_GET, // as libcurl's own following and browsers make it
        };

        // One transfer of a request: its result, the status of the answer it ended at, and
        // where that answer sends the request (resolved; empty when it sends it nowhere, or
        // the request may not go there).
        struct Hop
        {
            CURLcode result;
            long status;
            std::string next;
        };

        // Redirects are followed by this loop alone. The request `curl` is set up for is made
        // to `url` by `transfer`, then again to wherever each answer sends it, at most
        // MOST_REDIRECTS times (one more ends as CURLE_TOO_MANY_REDIRECTS, as libcurl's own
        // following ends), each transfer within what is left of `deadline`. A POST goes on
        // as `rule` says. Returns the last transfer's result, or the handle's refusal of
        // an option.
        CURLcode followRedirects(CURL *curl, const std::string &url, std::chrono::steady_clock::time_point deadline, RedirectedPost rule,
                                 const std::function<Hop(const std::string &target)> &transfer);

        // `kept` receives the body within `bound`; given a receiver, only the body of an
        // answer other than 2xx (whose start is shown in the error line).
        bool perform_http_request_internal(const std::string &url, DownloadBuffer &kept, DownloadBound bound, const std::string &header,
                                           const std::string &post_body, bool is_post, float *progress,
                                           const std::function<bool(const char *, size_t)> *receive = nullptr,
                                           const std::function<bool(uint64_t)> *announced = nullptr)
        {
            BoundedBody body(url, bound, kept);
            ensure_curl_global_init();
            const std::string host = HttpRateLimiter::hostFromUrl(url);
            const std::string url_for_log = redact_url_for_log(url);
            const HttpTimeouts limits = getHttpTimeouts();
            const std::string user_agent = "Tessary/v" + CORVANE_VERSION;
            const bool guard = is_post || !header.empty() || parseOrigin(url).has_user;

            RetryAfterCapture capture;
            char error_buffer[CURL_ERROR_SIZE] = {};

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

                curl_slist *header_list = nullptr;
                bool options_ok = true;
                auto set = [&](CURLcode c) { options_ok = options_ok && c == CURLE_OK; };
                set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L)); // followed below (see MOST_REDIRECTS)
                set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
                set(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer));
                set(curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str()));
                set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
                set(hide_proxy_connect_answers(curl) ? CURLE_OK : CURLE_UNKNOWN_OPTION);
                BodyWriter writer{&body, receive, &capture, false, nullptr};
                set(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, curl_write_body));
                set(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &writer));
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
                // A POST stays a POST wherever it is redirected (only ever on its own server).
                if (is_post)
                    set(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body.c_str()));
                set(curl_easy_setopt(curl, CURLOPT_XFERINFODATA, progress));
                set(curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, curl_progress));
                set(curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L));

                // One transfer per redirect, on the same handle, all within the time of one.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.total_seconds);
                std::string retry_after; // the last Retry-After of any answer of the chain
                CURLcode res = CURLE_FAILED_INIT;
                long code = 0;
                auto transfer = [&](const std::string &target) -> Hop {
                    capture = RetryAfterCapture();
                    capture.text = retry_after;
                    capture.url = target;
                    capture.current = parseOrigin(target);
                    capture.guard_redirects = guard;
                    capture.announced = announced;
                    capture.bounded = receive == nullptr ? &body : nullptr;
                    body.restart();
                    std::memset(error_buffer, 0, sizeof(error_buffer));
                    const CURLcode result = curl_easy_perform(curl);
                    retry_after = capture.text;
                    if (result == CURLE_OK)
                        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
                    const bool goes_on = !capture.redirect.empty() && !capture.failure && !writer.failure;
                    return {result, capture.head.status, goes_on ? withCredentialsOf(url, capture.redirect) : std::string()};
                };
                // A POST stays a POST on every redirect, 301 to 303 included: the requests
                // posted here (remote control, services' queries) mean nothing as a GET of the
                // same address, and their body only ever goes to their own server (see
                // guard_redirects).
                if (options_ok)
                    res = followRedirects(curl, url, deadline, RedirectedPost::STAYS_A_POST, transfer);
                if (res == CURLE_TOO_MANY_REDIRECTS)
                    std::snprintf(error_buffer, sizeof(error_buffer), "Maximum (%d) redirects followed", MOST_REDIRECTS);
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
                if (!capture.unreadable_location.empty())
                {
                    logger->error("HTTP request to %s failed: it was redirected to \"%s\", which is no URL", url_for_log.c_str(),
                                  body_preview_for_log(redact_url_for_log(capture.unreadable_location)).c_str());
                    return true;
                }
                if (body.refused())
                    return true; // said why, as it was refused
                if (writer.stopped || capture.stopped)
                {
                    HttpRateLimiter::get().reportResult(host, capture.head.status, capture.text);
                    return false;
                }
                if (body.cut())
                {
                    // An error page longer than anything kept: the answer is its status all the same.
                    res = CURLE_OK;
                    code = body.cutStatus();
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
                if (!kept.empty())
                    logger->error("Response body starts with: %s", body_preview_for_log(startOf(kept)).c_str());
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

    bool AnswerHead::see(const std::string &line)
    {
        const std::string low = lower(line.substr(0, 20));
        if (low.rfind("http/", 0) == 0)
        {
            const size_t space = line.find(' ');
            status = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
            length_known = chunked = ended = false;
            length = 0;
            location.clear();
        }
        else if (low.rfind("content-length:", 0) == 0)
            length_known = content_length_of(line, length);
        else if (low.rfind("transfer-encoding:", 0) == 0 && lower(line).find("chunked") != std::string::npos)
            chunked = true; // the chunks, not any length given beside them, end the body
        else if (low.rfind("location:", 0) == 0 && status >= 300 && status <= 399 && location.empty())
        {
            // The first one counts, as for libcurl; an empty one sends nowhere.
            const size_t start = line.find_first_not_of(" \t", 9);
            const size_t end = line.find_last_not_of(" \t\r\n");
            if (start != std::string::npos && end != std::string::npos && end >= start)
                location = line.substr(start, end - start + 1);
        }
        else if ((line == "\r\n" || line == "\n") && !ended)
            return ended = true;
        return false;
    }

    std::string redirect_target(const std::string &from, const std::string &location)
    {
        CURLU *resolved = curl_url();
        if (resolved == nullptr)
            throw std::bad_alloc();
        std::string target;
        // As libcurl's own following reads a Location: spaces and other bytes a URL may not
        // hold are encoded rather than refused.
        if (curl_url_set(resolved, CURLUPART_URL, from.c_str(), 0) == CURLUE_OK &&
            curl_url_set(resolved, CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK)
        {
            char *text = nullptr;
            if (curl_url_get(resolved, CURLUPART_URL, &text, 0) == CURLUE_OK && text != nullptr)
                target = text;
            curl_free(text);
        }
        curl_url_cleanup(resolved);
        return target;
    }

    BoundedBody::BoundedBody(const std::string &url, DownloadBound bound, DownloadBuffer &kept)
        : url_for_log(redact_url_for_log(url)), bound(bound), kept(kept)
    {
        kept.reset(bound.bytes);
    }

    BoundedBody::~BoundedBody()
    {
        if (attached == nullptr)
            return;
        auto nothing = +[](char *, size_t, size_t, void *) -> size_t { return 0; };
        curl_easy_setopt((CURL *)attached, CURLOPT_HEADERFUNCTION, nothing);
        curl_easy_setopt((CURL *)attached, CURLOPT_HEADERDATA, nullptr);
        curl_easy_setopt((CURL *)attached, CURLOPT_WRITEFUNCTION, nothing);
        curl_easy_setopt((CURL *)attached, CURLOPT_WRITEDATA, nullptr);
    }

    void BoundedBody::restart()
    {
        kept.reset(bound.bytes);
        own_head = AnswerHead();
        was_refused = was_cut = false;
        cut_status = 0;
    }

    void BoundedBody::refuse(const std::string &why)
    {
        was_refused = true;
        kept.clear();
        logger->error("Download from %s refused: %s", url_for_log.c_str(), why.c_str());
    }

    bool BoundedBody::headersEnded(const AnswerHead &head)
    {
        if (!head.announces())
            return true;
        if (head.length > bound.bytes)
        {
            refuse("the server announces " + std::to_string(head.length) + " bytes, more than the " + std::to_string(bound.bytes) + " bytes " +
                   bound.what + " may hold");
            return false;
        }
        kept.reserve(head.length); // only a head start: the body still says if it finds no room
        return true;
    }

    bool BoundedBody::write(const AnswerHead &head, const char *data, size_t size)
    {
        if (was_refused)
            return false;
        if (!head.success())
        {
            // An error page longer than the bound is not refused but cut: its status is the
            // answer, and the transfer ends once the bound is kept.
            const size_t room = kept.size() < bound.bytes ? (size_t)std::min<uint64_t>(size, bound.bytes - kept.size()) : 0;
            if (room == size && kept.append(data, size))
                return true;
            kept.append(data, room);
            was_cut = true;
            cut_status = head.status;
            return false;
        }
        if (kept.append(data, size))
            return true;
        if (!kept.fits(size))
            refuse("it runs past the " + std::to_string(bound.bytes) + " bytes " + bound.what + " may hold");
        else
            refuse("there is no memory for its first " + std::to_string(kept.size() + size) + " bytes");
        return false;
    }

    void BoundedBody::attachTo(void *curl)
    {
        auto on_header = +[](char *line, size_t size, size_t count, void *self) -> size_t {
            BoundedBody &body = *(BoundedBody *)self;
            const size_t n = size * count;
            try
            {
                if (body.own_head.see(std::string(line, n)))
                {
                    if (body.following && body.own_head.redirects())
                    {
                        body.redirect = body.own_head.location; // followed by perform(), its body unread
                        return 0;
                    }
                    if (!body.headersEnded(body.own_head))
                        return 0;
                }
            }
            catch (...)
            {
                return 0; // libcurl fails the transfer
            }
            return n;
        };
        auto on_body = +[](char *data, size_t size, size_t count, void *self) -> size_t {
            BoundedBody &body = *(BoundedBody *)self;
            const size_t n = size * count;
            try
            {
                return body.write(body.own_head, data, n) ? n : 0;
            }
            catch (...)
            {
                return 0;
            }
        };
        restart();
        redirect.clear();
        attached = curl;
        curl_easy_setopt((CURL *)curl, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt((CURL *)curl, CURLOPT_HEADERDATA, this);
        curl_easy_setopt((CURL *)curl, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt((CURL *)curl, CURLOPT_WRITEDATA, this);
    }

    namespace
    {
        CURLcode followRedirects(CURL *curl, const std::string &url, std::chrono::steady_clock::time_point deadline, RedirectedPost rule,
                                 const std::function<Hop(const std::string &target)> &transfer)
        {
            std::string target = url;
            CURLcode res = CURLE_OK;
            // The request after MOST_REDIRECTS redirects that is redirected again ends it.
            for (int redirects = 0; redirects <= MOST_REDIRECTS; redirects++)
            {
                CURLcode set = curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
                if (set == CURLE_OK)
                    set = curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, remainingMs(deadline));
                if (set != CURLE_OK)
                    return set;
                Hop hop = transfer(target);
                res = hop.result;
                if (hop.next.empty())
                    break;
                if (redirects == MOST_REDIRECTS)
                    return CURLE_TOO_MANY_REDIRECTS;
                if (rule == RedirectedPost::BECOMES_A_GET && (hop.status == 301 || hop.status == 302 || hop.status == 303))
                    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
                target = std::move(hop.next);
            }
            return res;
        }
    } // namespace

    int BoundedBody::perform(void *curl, const std::string &url, bool follow_redirects, long total_seconds)
    {
        CURL *handle = (CURL *)curl;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(total_seconds);
        following = follow_redirects;
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
        auto transfer = [&](const std::string &target) -> Hop {
            attachTo(curl);
            const CURLcode result = curl_easy_perform(handle);
            if (redirect.empty())
                return {result, own_head.status, ""};
            std::string next = redirect_target(target, redirect);
            if (next.empty())
            {
                logger->error("Download from %s failed: it was redirected to \"%s\", which is no URL", url_for_log.c_str(),
                              body_preview_for_log(redact_url_for_log(redirect)).c_str());
                return {CURLE_URL_MALFORMAT, own_head.status, ""};
            }
            return {result, own_head.status, next};
        };
        // A POST on a session's handle (Space-Track's) becomes a GET on 301 to 303, as a
        // browser's does and libcurl's own following makes it: a form answered with a
        // redirect to a page is not sent again to that page.
        const CURLcode res = followRedirects(handle, url, deadline, RedirectedPost::BECOMES_A_GET, transfer);
        following = false;
        redirect.clear();
        return res;
    }

    bool content_length_of(const std::string &header_line, uint64_t &length)
    {
        length = 0;
        const std::string name = "content-length:";
        if (lower(header_line.substr(0, name.size())) != name)
            return false;
        size_t start = header_line.find_first_not_of(" \t", name.size());
        if (start != std::string::npos && header_line[start] == '+')
            start++;
        size_t end = start;
        while (end < header_line.size() && header_line[end] >= '0' && header_line[end] <= '9')
            end++;
        if (start == std::string::npos || end == start)
            return false; // libcurl fails such an answer itself
        errno = 0;
        length = std::strtoull(header_line.substr(start, end - start).c_str(), nullptr, 10);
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

    bool hide_proxy_connect_answers(void *curl) { return curl_easy_setopt((CURL *)curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK; }

    std::string printable_for_log(std::string text)
    {
        for (char &c : text)
            if ((unsigned char)c < 32 || (unsigned char)c > 126)
                c = ' ';
        return text;
    }

    std::string body_preview_for_log(const std::string &body) { return printable_for_log(body.substr(0, 160)); }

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

    bool perform_http_request(std::string url, std::string &body, std::string header, float *progress, DownloadBound bound)
    {
        body.clear();
        DownloadBuffer kept;
        const bool failed = perform_http_request_internal(url, kept, bound, header, "", false, progress);
        kept.moveTo(body);
        return failed;
    }

    bool perform_http_request(std::string url, DownloadBuffer &body, DownloadBound bound, std::string header, float *progress)
    {
        return perform_http_request_internal(url, body, bound, header, "", false, progress);
    }

    bool perform_http_request_streamed(std::string url, const std::function<bool(const char *data, size_t size)> &receive,
                                       const std::function<bool(uint64_t length)> &announced)
    {
        // Only an error page is kept here, and only its start, for the error line.
        DownloadBuffer error_page;
        return perform_http_request_internal(url, error_page, DownloadBound{4096, "an error page"}, "", "", false, nullptr, &receive,
                                             &announced);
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

    bool perform_http_request_post(std::string url, std::string &body, std::string post_body, std::string header, DownloadBound bound)
    {
        body.clear();
        DownloadBuffer kept;
        const bool failed = perform_http_request_internal(url, kept, bound, header, post_body, true, nullptr);
        kept.moveTo(body);
        return failed;
    }
} // namespace corvane
