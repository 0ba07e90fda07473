/*
 * Serves a program's status over HTTP as JSON, as an HTML page and as JPEG pictures. The program
 * fills replaceable callback slots and sets the flags before calling start(), which registers the
 * matching paths and runs the server until stop(). Each request enters through a small handler
 * that hands its slot to answer(), where a shared mutex lets one callback run at a time and
 * exceptions become error replies. Helpers build the pieces callers need: a status table made from
 * a JSON document, and a spectrum plot made from a list of bins.
 */
#include "legacy/webserver.h"
#include "core/exception.h"
#include "core/logger.h"
#include "core/net/listen_address.h"
#include "core/net/nng_http.h"
#include "image/image.h"
#include "image/io/image_io.h"

#include <nlohmann/json.hpp>
#include <nng/nng.h>
#include <nng/supplemental/http/http.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace webserver
{
    namespace
    {
        std::string default_html(std::string uri)
        {
            if (is_page_request(uri))
                return "Please use /api for JSON data";
            throw HttpError(404, "Not found");
        }
        // An empty picture is not an error: answer() then replies 200 with an empty body.
        std::vector<uint8_t> no_image() { return std::vector<uint8_t>(); }
    } // namespace

    // The slots below are called with request_mutex held. They start with harmless defaults, so a
    // request gets a reply even if the program fills only some of them.
    std::function<std::string()> handle_callback = []() { return std::string(); };
    std::function<std::string(std::string)> handle_callback_html = default_html;
    std::function<std::vector<uint8_t>()> handle_callback_polarplot = no_image;
    std::function<std::vector<uint8_t>()> handle_callback_fft = no_image;
    std::function<std::vector<uint8_t>()> handle_callback_schedule = no_image;

    // Both flags are read only in start(); a change made while the server runs has no effect on
    // its paths.
    bool add_polarplot_handler = false;
    bool add_fft_handler = false;
    // Guards the slots and whatever they read during a request. It is not recursive, so a callback
    // must not call reset_slots(), which locks it too.
    std::mutex request_mutex;
    bool is_active = false;

    void reset_slots()
    {
        // Waits for a running callback to finish before its slot is replaced. Paths already
        // registered with a running server stay.
        std::lock_guard<std::mutex> lock(request_mutex);
        handle_callback = []() { return std::string(); };
        handle_callback_html = default_html;
        handle_callback_polarplot = no_image;
        handle_callback_fft = no_image;
        handle_callback_schedule = no_image;
        add_polarplot_handler = false;
        add_fft_handler = false;
    }

    nng_http_server *http_server = nullptr;
    // Needed only during start(), which frees it on success as well as on failure.
    nng_url *url = nullptr;
    nng_http_handler *handler = nullptr;
    nng_http_handler *handler_html = nullptr;
    nng_http_handler *handler_polarplot = nullptr;
    nng_http_handler *handler_fft = nullptr;
    nng_http_handler *handler_schedule = nullptr;

    namespace
    {
        // Sends `body` with `type`, or an error page when the slot failed. Every path through
        // here completes the request: a request left open would hold the client forever.
        void answer(nng_aio *aio, const std::function<void(std::string &body, std::vector<uint8_t> &bytes)> &produce, const char *type)
        {
            int status = 200;
            std::string body;
            std::vector<uint8_t> bytes;
            {
                // The lock covers producing the content but not sending it, so the reply itself
                // does not hold up the next callback.
                std::lock_guard<std::mutex> lock(request_mutex);
                try
                {
                    produce(body, bytes);
                }
                catch (HttpError &e)
                {
                    // This type brings its own status and text, for instance 404 with "Not found";
                    // the other handlers log the error and use 500 without text.
                    status = e.status;
                    body = e.body;
                }
                catch (std::exception &e)
                {
                    logger->error("Error answering an HTTP request : %s", e.what());
                    status = 500;
                }
                catch (...)
                {
                    // The request handlers are called from a C library, so no exception of
                    // whatever type may leave this function.
                    logger->error("Error answering an HTTP request");
                    status = 500;
                }
            }

            // An error without text gets no content type. For a 200, bytes take precedence over
            // text, and with both empty the reply has an empty body.
            if (status != 200)
                corvane::net::replyHttp(aio, (uint16_t)status, body.empty() ? nullptr : type, body.data(), body.size());
            else if (!bytes.empty())
                corvane::net::replyHttp(aio, 200, type, bytes.data(), bytes.size());
            else
                corvane::net::replyHttp(aio, 200, type, body.data(), body.size());
        }

        void answer_jpeg(nng_aio *aio, const std::function<std::vector<uint8_t>()> &slot)
        {
            // The slot arrives by reference and is called inside the lambda, so it is read only
            // once answer() holds the lock.
            answer(aio, [&](std::string &, std::vector<uint8_t> &bytes) { bytes = slot(); }, "image/jpeg");
        }
    } // namespace

    void http_handle(nng_aio *aio)
    {
        answer(aio, [](std::string &body, std::vector<uint8_t> &) { body = handle_callback(); }, "application/json; charset=utf-8");
    }

    void http_handle_html(nng_aio *aio)
    {
        // nng passes the request as input 0. The address is copied into a string, query part
        // included; a missing one becomes empty text.
        nng_http_req *req = (nng_http_req *)nng_aio_get_input(aio, 0);
        const char *uri = req ? nng_http_req_get_uri(req) : nullptr;
        std::string request_uri = uri ? uri : "";
        answer(aio, [&](std::string &body, std::vector<uint8_t> &) { body = handle_callback_html(request_uri); }, "text/html; charset=utf-8");
    }

    void http_handle_polarplot(nng_aio *aio) { answer_jpeg(aio, handle_callback_polarplot); }
    void http_handle_fft(nng_aio *aio) { answer_jpeg(aio, handle_callback_fft); }
    void http_handle_schedule(nng_aio *aio) { answer_jpeg(aio, handle_callback_schedule); }

    std::string normalize_address(const std::string &address) { return corvane::net::normalizeListenAddress(address); }

    bool is_loopback_address(const std::string &address) { return corvane::net::isLoopbackAddress(address); }

    namespace
    {
        // Undoes a start() that stopped halfway. The null checks let it run after any step, and
        // clearing the pointers makes a second call do nothing.
        void release_all()
        {
            // Handlers already added belong to the server and go with it.
            if (http_server)
                nng_http_server_release(http_server);
            http_server = nullptr;
            if (url)
                nng_url_free(url);
            url = nullptr;
            handler = handler_html = handler_polarplot = handler_fft = handler_schedule = nullptr;
        }

        // Registers a GET handler on the held server, so http_server must be set. A null result is
        // passed on as false, which makes start() give up.
        bool add(nng_http_handler **slot, const char *path, void (*fn)(nng_aio *), bool tree)
        {
            corvane::net::HttpHandlerSpec spec{path, "GET", fn};
            spec.tree = tree;
            *slot = corvane::net::addHttpHandler(http_server, spec);
            return *slot != nullptr;
        }
    } // namespace

    // Returns true only with a server running. A failure on the way releases what was acquired and
    // leaves is_active false, so a later call can try again.
    bool start(std::string address)
    {
        if (is_active)
        {
            logger->error("The HTTP server already runs");
            return false;
        }
        try
        {
            address = normalize_address(address);
        }
        catch (std::exception &e)
        {
            logger->error("%s", e.what());
            return false;
        }
        corvane::net::warnUnlessLoopback(address, "The HTTP server on " + address, "reads the status");

        std::string full = "http://" + address;
        int rv = nng_url_parse(&url, full.c_str());
        if (rv != 0)
        {
            logger->error("Invalid HTTP server address %s : %s", address.c_str(), nng_strerror(rv));
            // Nothing was parsed, so there is nothing to free.
            url = nullptr;
            return false;
        }
        // Takes a hold on the server that must be given back once, by release_all() on failure or
        // by stop() later.
        rv = nng_http_server_hold(&http_server, url);
        if (rv != 0)
        {
            logger->error("Could not create the HTTP server on %s : %s", address.c_str(), nng_strerror(rv));
            http_server = nullptr;
            release_all();
            return false;
        }

        // The empty path with the tree flag catches what the exact paths leave over. The chain
        // stops at the first handler that cannot be added.
        bool ok = add(&handler, "/api", http_handle, false) && add(&handler_html, "", http_handle_html, true);
        // With add_fft_handler alone only /fft.jpeg is added. With add_polarplot_handler all three
        // pictures are, even if the other flag is off.
        if (ok && (add_polarplot_handler || add_fft_handler))
        {
            if (add_polarplot_handler)
                ok = add(&handler_polarplot, "/polarplot.jpeg", http_handle_polarplot, false);
            ok = ok && add(&handler_fft, "/fft.jpeg", http_handle_fft, false);
            if (ok && add_polarplot_handler)
                ok = add(&handler_schedule, "/schedule.jpeg", http_handle_schedule, false);
        }
        if (!ok)
        {
            release_all();
            return false;
        }

        // Started last, so the first request already finds all paths registered.
        rv = nng_http_server_start(http_server);
        if (rv != 0)
        {
            logger->error("Could not start the HTTP server on %s : %s", address.c_str(), nng_strerror(rv));
            release_all();
            return false;
        }
        nng_url_free(url);
        url = nullptr;
        is_active = true;
        return true;
    }

    // May be called when nothing runs. The callback slots and flags keep their contents;
    // reset_slots() is what restores the defaults.
    void stop()
    {
        if (!is_active)
            return;
        nng_http_server_stop(http_server);
        nng_http_server_release(http_server);
        http_server = nullptr;
        is_active = false;
    }

    bool is_page_request(const std::string &uri)
    {
        // Without a question mark find() returns the largest size_t, which min() cuts to the full
        // length. For "/index.html?x=1" the path is the first 11 characters. An empty address is
        // not a page request.
        const size_t end = std::min(uri.find('?'), uri.size());
        const std::string_view path(uri.data(), end);
        return path == "/" || path == "/index.html";
    }

    // Makes text fit for element content and quoted attributes. It reads the input once and writes
    // to a second string, so the ampersand of a replacement is not escaped again; other bytes,
    // UTF-8 included, pass unchanged.
    std::string html_escape(const std::string &text)
    {
        std::string out;
        out.reserve(text.size());
        for (char c : text)
        {
            switch (c)
            {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
            }
        }
        return out;
    }

    namespace
    {
        void flatten(const nlohmann::json &value, const std::string &name, std::vector<std::pair<std::string, std::string>> &rows)
        {
            // Objects are walked recursively and their keys joined with dots: b with value 1
            // inside a becomes the row "a.b" with "1". An empty object has no members to walk and
            // gets a row of its own.
            if (value.is_object() && !value.empty())
            {
                for (auto &item : value.items())
                    flatten(item.value(), name.empty() ? item.key() : name + "." + item.key(), rows);
                return;
            }
            std::string text;
            // Strings are shown without JSON quotes. An array of more than 16 numbers is reduced
            // to its size, such as "[1024 values]", while shorter or mixed arrays are written out.
            // The replace handler keeps dump() from throwing on invalid UTF-8.
            if (value.is_string())
                text = value.get<std::string>();
            else if (value.is_array() && value.size() > 16 && std::all_of(value.begin(), value.end(), [](const nlohmann::json &v) { return v.is_number(); }))
                text = "[" + std::to_string(value.size()) + " values]";
            else
                text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            rows.push_back({name, text});
        }
    } // namespace

    std::string status_page(const std::string &title, const std::string &json_document, bool with_fft)
    {
        std::vector<std::pair<std::string, std::string>> rows;
        // Parsing without exceptions yields a discarded value for bad input, and the page then has
        // an empty table.
        nlohmann::json doc = nlohmann::json::parse(json_document, nullptr, false);
        if (!doc.is_discarded())
            flatten(doc, "", rows);

        // The refresh tag makes the browser reload the page every 2 seconds. Title, names and
        // values are escaped because they can hold arbitrary text.
        std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"2\">"
                           "<title>" +
                           html_escape(title) + "</title></head>\n<body>\n<h1>" + html_escape(title) + "</h1>\n<table>\n";
        for (auto &[name, text] : rows)
            page += "<tr><th>" + html_escape(name) + "</th><td>" + html_escape(text) + "</td></tr>\n";
        page += "</table>\n";
        // The picture needs the /fft.jpeg path, so the argument should agree with what start()
        // registered.
        if (with_fft)
            page += "<p><img src=\"/fft.jpeg\" alt=\"Spectrum\"></p>\n";
        page += "<p><a href=\"/api\">JSON</a></p>\n</body></html>\n";
        return page;
    }

    std::vector<uint8_t> spectrum_jpeg(const std::vector<float> &bins, float scale_min, float scale_max, int width, int height)
    {
        corvane::image::Image img = spectrum_image(bins, scale_min, scale_max, width, height);
        return corvane::image::save_jpeg_mem(img);
    }

    corvane::image::Image spectrum_image(const std::vector<float> &bins, float scale_min, float scale_max, int width, int height)
    {
        // The lower limit keeps the divisions by width and the factor height - 1 below above zero;
        // the upper one bounds the memory used.
        width = std::clamp(width, 16, 4096);
        height = std::clamp(height, 16, 4096);
        corvane::image::Image img(8, width, height, 3);
        img.fill_color({0.08, 0.08, 0.1});
        for (int i = 1; i < 10; i++)
        {
            // Nine grid lines at tenths of the height: with a height of 101 they lie at 10, 20 and
            // so on to 90.
            int y = i * (height - 1) / 10;
            img.draw_line(0, y, width - 1, y, {0.25, 0.25, 0.3});
        }
        float span = scale_max - scale_min;
        // Written as a negation so that a NaN span is caught along with zero and reversed limits.
        if (!(span > 0))
            span = 1;
        if (!bins.empty())
        {
            auto yOf = [&](float db)
            {
                // Maps the scale to rows, with the maximum at the top row 0. From -100 to 0 at
                // height 101, a value of -25 gives 0.75 and thus row 25.
                float f = (db - scale_min) / span;
                // clamp() would let NaN through, and lround() has no defined result for it; such
                // values go to the bottom row.
                if (!std::isfinite(f))
                    f = 0;
                f = std::clamp(f, 0.0f, 1.0f);
                return (int)std::lround((1.0f - f) * (float)(height - 1));
            };
            // Each column shows the strongest bin it covers, so narrow peaks survive.
            int last_y = -1;
            for (int x = 0; x < width; x++)
            {
                size_t b0 = (size_t)x * bins.size() / (size_t)width;
                // Each column gets at least one bin. With 1000 bins and 500 columns, column 3
                // covers bins 6 and 7; with 100 bins and 400 columns, columns 0 to 3 all show bin
                // 0.
                size_t b1 = std::max(b0 + 1, (size_t)(x + 1) * bins.size() / (size_t)width);
                float peak = -INFINITY;
                for (size_t b = b0; b < b1 && b < bins.size(); b++)
                    if (std::isfinite(bins[b]))
                        peak = std::max(peak, bins[b]);
                // A column without a finite bin is drawn at the bottom of the scale.
                int y = yOf(std::isfinite(peak) ? peak : scale_min);
                // A line joins this column to the one before, so the first column, where last_y is
                // still -1, only stores its row.
                if (last_y >= 0)
                    img.draw_line(x - 1, last_y, x, y, {0.3, 0.9, 1.0});
                last_y = y;
            }
        }
        return img;
    }
} // namespace webserver
