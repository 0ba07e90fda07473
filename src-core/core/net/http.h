#pragma once

#include "core/net/download_buffer.h"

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
        long total_seconds = 1800;        // a whole request, its redirects included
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

    // The most one download may hold in memory, and what it is, for the line that refuses a
    // longer body ("... more than the 33554432 bytes a map tile may hold").
    struct DownloadBound
    {
        uint64_t bytes;
        const char *what;
    };

    // Each kind of download's bound. Each leaves room for the largest such file a server
    // sends today several times over, so a real one is never refused; a server that sends
    // without end or announces gigabytes is cut off long before the process runs short of
    // memory.
    namespace download_bounds
    {
        // A whole catalogue of element sets as OMM JSON, the largest reply of an element
        // source, is tens of MiB. The sets read from a list cost more than its text (some
        // 180 bytes for a line of 110), so the bound is held to a few catalogues.
        inline constexpr DownloadBound ELEMENT_SETS{uint64_t(128) << 20, "a list of element sets"};
        // Space-Track is asked for a hundred sets at a time: a reply of some hundreds of KiB
        // as JSON. Held to that, the JSON built from it stays within some hundreds of MiB
        // whatever a reply holds.
        inline constexpr DownloadBound SPACE_TRACK_REPLY{uint64_t(16) << 20, "a Space-Track reply"};
        // The Earth-orientation series since 1973 is a few MiB, the leap-second list a few KiB.
        inline constexpr DownloadBound IERS_BULLETIN{uint64_t(64) << 20, "an IERS bulletin"};
        // Three days of a body's positions every 15 s (17280 rows of about a hundred
        // bytes) are a few MiB; the list of bodies is smaller.
        inline constexpr DownloadBound HORIZONS_REPLY{uint64_t(64) << 20, "a Horizons reply"};
        // A remote flowgraph's settings as JSON: some KiB.
        inline constexpr DownloadBound REMOTE_CONTROL_REPLY{uint64_t(64) << 20, "a remote-control reply"};
        // A 256 x 256 picture: 256 KiB even as raw RGBA, far less as PNG or JPEG.
        inline constexpr DownloadBound MAP_TILE{uint64_t(32) << 20, "a map tile"};
        // dataset.json only names a satellite, a time and the products' folders.
        inline constexpr DownloadBound DATASET_FILE{uint64_t(16) << 20, "a dataset file"};
        // product.cbor holds a product's description and, for products of points, every
        // point and value of a pass: tens of MiB for the longest passes of the busiest
        // instruments. Its document may take twice this in memory, what a file of numbers takes.
        inline constexpr DownloadBound PRODUCT_FILE{uint64_t(128) << 20, "a product file"};
        // A download that names none of the above: a reply of some service.
        inline constexpr DownloadBound REPLY{uint64_t(64) << 20, "a reply"};
    } // namespace download_bounds

    // GET. The body receives the response (also on failure, the failed attempt's body).
    // header is one complete extra header line ("Name: value") or empty; progress, when
    // not null, follows the download from 0 to 1. Returns false on success (a 2xx status),
    // true on failure. Only http and https are spoken. Up to MOST_REDIRECTS redirects are
    // followed, none of their bodies read; requests that carry credentials (an extra header or
    // a user in the URL) do not follow one to another host, and a user in the URL goes along
    // to a target on its own server, port and scheme that names none.
    // The body holds no more than bound.bytes: a 2xx answer that announces more is refused
    // before a byte of its body is read, one that sends more as soon as it passes the bound
    // (an error line names the URL and the bound; the call fails, and the body is left
    // empty). An error page is kept up to the bound and cut there; the rest is not read, and
    // the call fails as its status says.
    bool perform_http_request(std::string url, std::string &body, std::string header = "", float *progress = nullptr,
                              DownloadBound bound = download_bounds::REPLY);
    // The same into a buffer of the caller's, which is emptied and bounded by `bound`: the
    // bytes stay where they arrived, for a caller that reads them there or hands them on.
    bool perform_http_request(std::string url, DownloadBuffer &body, DownloadBound bound, std::string header = "",
                              float *progress = nullptr);

    // GET whose body is handed to `receive` piece by piece as it arrives, once the server
    // has answered with a 2xx status, so a caller can look at the first bytes before the
    // rest comes and never holds more than it keeps. `receive` returns false to end the
    // transfer there; the request then counts as done (returns false): the caller knows why
    // it stopped. Other answers are never handed on, and are logged as perform_http_request
    // logs them (only their first KiBs are read). Returns false on success, true on failure.
    // `announced`, when given, learns the length a 2xx answer announces (Content-Length, not
    // counted for a chunked one) once its headers are in, before a byte of its body: a caller
    // with a bound refuses a longer body without reading it, or makes room for it at once.
    // It returns false to end the transfer there, as `receive` does. An answer that
    // announces no length never calls it: `receive` alone then bounds what is kept. An
    // exception thrown by either ends the transfer and leaves this call.
    bool perform_http_request_streamed(std::string url, const std::function<bool(const char *data, size_t size)> &receive,
                                       const std::function<bool(uint64_t length)> &announced = {});

    // The length a "Content-Length:" header line (any case, its line end included or not)
    // announces, read as libcurl reads it, for libcurl is what ends the body there: blanks,
    // then decimal digits after an optional "+", whatever follows them ignored ("5, 5",
    // "5;x" and "5 x" all announce 5). False for another line, or a value without digits
    // or with a minus sign (libcurl fails such an answer itself). A value past 64 bits
    // reads as UINT64_MAX.
    bool content_length_of(const std::string &header_line, uint64_t &length);

    // A name as one segment of a URL's path: every byte but the unreserved letters, digits,
    // "-", ".", "_" and "~" percent-encoded, so "#", "?", "%", "/", " " and the rest stay
    // part of the name instead of ending or changing the path.
    std::string url_path_segment(const std::string &name);

    // POST of post_body (sent up to its first zero byte). It stays a POST, body and all, on
    // every redirect it follows, 301 to 303 included; the body and any extra header never
    // follow a redirect to another host. The reply is bounded as perform_http_request's.
    bool perform_http_request_post(std::string url, std::string &body, std::string post_body, std::string header = "",
                                   DownloadBound bound = download_bounds::REPLY);

    // A URL fit for logs: user information and the query string hidden.
    std::string redact_url_for_log(const std::string &url);

    // Text from outside (a server's reply, a mark found on a file) fit for one log line:
    // everything outside printable ASCII (line ends and terminal control sequences included)
    // shown as a space, so it can neither rewrite the screen nor pass for a line of its own.
    std::string printable_for_log(std::string text);
    // A reply body fit for logs: printable_for_log() of its first 160 characters.
    std::string body_preview_for_log(const std::string &body);

    // libcurl's global set-up, once per process.
    void ensure_curl_global_init();

    // For every libcurl handle of ours: a proxy's answer to CONNECT (the tunnel an
    // https_proxy opens) is not taken for the server's, its headers never reaching the
    // handle's header function. False when this libcurl cannot.
    bool hide_proxy_connect_answers(void *curl);

    // libcurl write callback: appends the received bytes to text. Returns 0 (libcurl then
    // aborts with a write error) when text cannot grow. It bounds nothing: downloads are
    // kept by a BoundedBody.
    size_t curl_write_std_string(void *data, size_t size, size_t count, std::string *text);

    // What the header lines of an answer tell of its body, read as they arrive. Redirects
    // and interim answers each start anew at their status line.
    struct AnswerHead
    {
        long status = 0;
        bool length_known = false, chunked = false, ended = false;
        uint64_t length = 0;
        std::string location; // the first Location of a 3xx answer, its blanks trimmed

        // Takes one header line (its line end included or not). True when it is the blank
        // line that ends this answer's headers (trailers after a body are no such line).
        bool see(const std::string &line);
        bool success() const { return status >= 200 && status <= 299; }
        // Whether a body may follow the headers: none follows an interim answer (1xx), a 204
        // or a 304, whatever length they give (libcurl reads none).
        bool bodyFollows() const { return !(status >= 100 && status <= 199) && status != 204 && status != 304; }
        // The length of a 2xx body, given before it (Content-Length, not counted when the
        // body comes in chunks, which end it themselves).
        bool announces() const { return success() && bodyFollows() && length_known && !chunked; }
        // Whether the answer sends the request elsewhere: libcurl goes where any 3xx answer
        // points, not only the usual redirect codes (a 304 with a Location too).
        bool redirects() const { return status >= 300 && status <= 399 && !location.empty(); }
    };

    // Redirects are followed here rather than by libcurl, which reads the whole body of a
    // redirect before it goes on (unless the server closes the connection after it), however
    // long a server makes it, without end if it likes: a redirect's transfer ends once its
    // headers are in, and the request is made again where it points, at most this many times.
    inline constexpr int MOST_REDIRECTS = 10;

    // Where a redirect's `location` leads from `from`, resolved as libcurl resolves it (a
    // relative one against `from`); empty when it is no URL.
    std::string redirect_target(const std::string &from, const std::string &location);

    // One transfer's answer body, kept in `kept` within `bound`: how every download is held.
    // A 2xx body is refused from its announced length before a byte of it is read, or as
    // soon as it would pass the bound while it streams; the refusal is logged at error level
    // with the URL and the bound, and what was kept is given back. Any other answer's body
    // (an error page) is kept up to the bound and cut there: the transfer then ends as libcurl's write error, but the answer is its
    // status (cutStatus()).
    class BoundedBody
    {
    public:
        BoundedBody(const std::string &url, DownloadBound bound, DownloadBuffer &kept);
        // A handle still attached fails any later transfer until another body is attached.
        ~BoundedBody();
        BoundedBody(const BoundedBody &) = delete;
        BoundedBody &operator=(const BoundedBody &) = delete;

        // For a transfer on a libcurl handle of the caller's own (one that keeps a session):
        // points the handle's write and header functions at this body, for one transfer.
        void attachTo(void *curl);
        // The request the caller's handle is set up for, made to `url` through this body
        // (attached to it), and, with `follow_redirects`, again to wherever its redirects point,
        // at most MOST_REDIRECTS times (one more fails as CURLE_TOO_MANY_REDIRECTS), each redirect
        // left unread. A POST stays a POST on 307 and 308 and becomes a GET on 301, 302 and 303,
        // as libcurl's own following makes it. The whole takes at most `total_seconds`. The
        // handle keeps its session (cookies) throughout. Returns libcurl's result (a CURLcode)
        // of the last transfer.
        int perform(void *curl, const std::string &url, bool follow_redirects, long total_seconds);

        // The answer's headers are in: false (end the transfer) when a 2xx answer announces
        // more than the bound; otherwise room for what it announces is made.
        bool headersEnded(const AnswerHead &head);
        // A piece of the body of the answer `head` describes; false ends the transfer.
        bool write(const AnswerHead &head, const char *data, size_t size);
        // Starts the next attempt: nothing kept, nothing refused.
        void restart();

        bool refused() const { return was_refused; }
        bool cut() const { return was_cut; }
        // The status of the answer whose error page was cut, by which the transfer is judged.
        long cutStatus() const { return cut_status; }

    private:
        void refuse(const std::string &why);

        std::string url_for_log;
        DownloadBound bound;
        DownloadBuffer &kept;
        AnswerHead own_head;      // for attachTo
        void *attached = nullptr; // the handle attached to
        bool following = false;   // a redirect ends the transfer, its target kept in `redirect`
        std::string redirect;
        bool was_refused = false, was_cut = false;
        long cut_status = 0;
    };
} // namespace corvane
