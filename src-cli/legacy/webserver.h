#pragma once

// The one HTTP status server of the program: the long-running commands (record, live,
// autotrack) fill the callback slots below before start() and leave them alone while it
// runs. Requests are answered on the HTTP library's threads, one at a time.
//
// The server has no access control, so it listens on the loopback interface unless the
// user names another host; every other host is warned about.

#include "core/net/listen_address.h"
#include "image/image.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace webserver
{
    // Thrown by a slot to answer with an HTTP error status instead of content (404 for a
    // path it does not serve). Any other exception from a slot answers 500.
    class HttpError : public std::runtime_error
    {
    public:
        HttpError(int status, const std::string &reason, std::string body = "") : std::runtime_error(reason), status(status), body(std::move(body)) {}
        int status;
        std::string body; // sent with the status when not empty
    };

    // "/api": the JSON status document.
    extern std::function<std::string()> handle_callback;
    // Every path no other handler takes, the root included, with its query string. The
    // default serves a short text at "/" and 404 elsewhere.
    extern std::function<std::string(std::string)> handle_callback_html;
    // JPEG images.
    extern std::function<std::vector<uint8_t>()> handle_callback_polarplot;
    extern std::function<std::vector<uint8_t>()> handle_callback_fft;
    extern std::function<std::vector<uint8_t>()> handle_callback_schedule;

    // When true at start(), "/polarplot.jpeg", "/fft.jpeg" and "/schedule.jpeg" are served.
    extern bool add_polarplot_handler;
    // When true at start(), "/fft.jpeg" alone is served (commands without a tracker).
    extern bool add_fft_handler;

    extern std::mutex request_mutex;
    extern bool is_active;

    // The host assumed when an address gives only a port.
    constexpr const char *DEFAULT_HOST = corvane::net::DEFAULT_LISTEN_HOST;

    // "host:port" as the user wrote it, ":port" or a bare port: the address to listen on,
    // with the default host where none is given. An address that is none of these throws
    // corvane_exception_t.
    std::string normalize_address(const std::string &address);
    // Whether the host of a normalised address is a loopback one (127.x.x.x, localhost, ::1).
    bool is_loopback_address(const std::string &address);

    // Starts listening on `address` (see normalize_address). False, with the reason logged,
    // when the address is invalid or cannot be bound; nothing is left running then.
    bool start(std::string address);
    // Stops the server if it runs; safe to call more than once.
    void stop();
    // Puts every slot and flag back to its default, for an owner that goes away.
    void reset_slots();

    // Whether a request URI (query string allowed) asks for the page itself: "/" or
    // "/index.html".
    bool is_page_request(const std::string &uri);

    // `text` with & < > " ' replaced by their HTML entities.
    std::string html_escape(const std::string &text);

    // A self-refreshing HTML page showing every value of a JSON status document (nested
    // objects as dotted names), escaped; with `with_fft` it shows "/fft.jpeg" too. Arrays of
    // more than 16 numbers (spectra) are summarised by their length.
    std::string status_page(const std::string &title, const std::string &json_document, bool with_fft);

    // A spectrum in dB drawn as a line graph between scale_min and scale_max (dB), as an RGB
    // image and encoded as JPEG. Empty bins give a blank graph.
    corvane::image::Image spectrum_image(const std::vector<float> &bins, float scale_min, float scale_max, int width, int height);
    std::vector<uint8_t> spectrum_jpeg(const std::vector<float> &bins, float scale_min, float scale_max, int width, int height);
} // namespace webserver
