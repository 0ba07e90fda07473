// The auto-track status over HTTP: "/api" (JSON document), "/" (a page that reloads the
// fragment every second), "/status" (the fragment), and the polar plot, schedule and
// spectrum as JPEG images.

#include "legacy/autotrack/autotrack.h"
#include "legacy/legacy.h"
#include "legacy/webserver.h"

#include "common/dsp/io/file_sink_block.h"
#include "common/dsp/splitter/splitter.h"
#include "core/exception.h"
#include "core/logger.h"
#include "image/io/image_io.h"
#include "pipeline/live_pipeline.h"
#include "utils/time.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <ctime>

namespace
{
    // The page is fixed: its script fetches "/status" now and every second after.
    const char *STATUS_PAGE =
        "<!DOCTYPE html><html lang=\"EN\"><head>"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"
        "<meta charset=\"utf-8\"><title>Tessary Status Page</title>"
        "<script type=\"text/javascript\">"
        "function xhr() {\n"
        "var http;\n"
        "if (window.XMLHttpRequest) {\n"
        "http = new XMLHttpRequest();\n"
        "} else {\n"
        "http = new ActiveXObject(\"Microsoft.XMLHTTP\");\n"
        "}"
        "var url = \"/status\";\n"
        "http.open(\"GET\", url, true);\n"
        "http.onreadystatechange = function() { \n"
        "if (http.readyState == 4 && http.status == 200) {\n"
        "document.getElementById('main-content').innerHTML = http.responseText;\n"
        "}\n"
        "}\n"
        "http.setRequestHeader(\"If-Modified-Since\", \"Sat, 1 Jan 2000 00:00:00 GMT\");\n"
        "http.send(null);\n"
        "}\n"
        "window.onload = function() {\n"
        "xhr();\n"
        "setInterval(\"xhr()\", 1000)\n"
        "}\n"
        "</script>"
        "<!--[if lt IE 7 ]><style>body{width:600px;}</style><![endif]--><style>body{background-color:#111;font-family:sans-serif;color:#ddd;"
        "max-width:600px;margin-left:auto;margin-right:auto}h1{text-align:center}"
        "h2{padding:5px;border-radius:5px;background-color:#3e3e43}"
        ".fakeinput{padding:2px;border-radius:1px;background-color:#232526}"
        ".resp-img{max-width:100%;height:auto}img{vertical-align:middle}"
        ".true{color:#0f0}.false{color:red}.image-div{background-color:black;width:256px;height:256px;}</style></head>"
        "<div id=\"main-content\"><h2>Loading...</h2><p>If you see this, your browser does not support JavaScript. <a href=\"/status\">Click "
        "here</a> to view the status (you will need to refresh it manually) :)</p></div>"
        "</body></html>";

    // Reads obj[key], or obj[key][sub] when sub is given, and falls back to 0.0 if a level is
    // missing, is not an object or holds no number. With {"az": 181.5} under "sat_current_pos",
    // the sub key "az" gives 181.5. The contains tests come first because operator[] on a const
    // JSON object must not be given an absent key.
    double number(const nlohmann::json &obj, const char *key, const char *sub = nullptr)
    {
        const nlohmann::json *v = obj.is_object() && obj.contains(key) ? &obj[key] : nullptr;
        if (v && sub)
            v = v->is_object() && v->contains(sub) ? &(*v)[sub] : nullptr;
        return v && v->is_number() ? v->get<double>() : 0.0;
    }

    // A missing key or a value that is not a boolean counts as false, so the page falls back to
    // "not engaged" and "not tracking".
    bool flag(const nlohmann::json &obj, const char *key) { return obj.is_object() && obj.contains(key) && obj[key].is_boolean() && obj[key].get<bool>(); }

    std::string two(double v) { return webserver::html_escape(corvane::svformat("%.2f", v)); }

    // Hertz to mega-units with the six decimals of %f: 137100000 becomes "137.100000".
    std::string mega(uint64_t v) { return corvane::svformat("%f", (double)v / 1e6); }

    // A pass time the tracker reports when it has no such event: 0 when no pass is planned
    // (nothing followed, no elements, a satellite that never rises), the largest number
    // for the end of a pass that never ends (a geostationary satellite).
    bool isEventTime(const nlohmann::json &v) { return v.is_number() && v.get<double>() > 0 && v.get<double>() < DBL_MAX; }

    // Tells a real countdown from the null that trackerStatus puts in its place, which number()
    // alone would turn into 0.
    bool isEventIn(const nlohmann::json &st) { return st.is_object() && st.contains("next_event_in") && st["next_event_in"].is_number(); }

    // The tracker's status with null for the events it does not have: their times would
    // read as 1970 and the countdown as minus the current time.
    nlohmann::json trackerStatus(corvane::ObjectTracker &tracker)
    {
        nlohmann::json st = tracker.getStatus();
        // Anything but an object is handed back as it is, since the string keys below could not be
        // assigned on, say, an array.
        if (!st.is_object())
            return st;
        const bool aos = st.contains("next_aos_time") && isEventTime(st["next_aos_time"]);
        const bool los = st.contains("next_los_time") && isEventTime(st["next_los_time"]);
        if (!aos)
            st["next_aos_time"] = nullptr;
        if (!los)
            st["next_los_time"] = nullptr;
        // The countdown belongs to whichever event comes next, so it is dropped when that event is
        // the absent one. For a satellite that never sets, the next event is the LOS with the time
        // DBL_MAX: los is false, and both next_los_time and next_event_in become null.
        if (flag(st, "next_event_is_aos") ? !aos : !los)
            st["next_event_in"] = nullptr;
        return st;
    }
} // namespace

// Builds the JSON for "/api". The two mutexes are taken one after the other in separate scopes,
// never together, so this method adds no lock order between them. Keys appear only when there is
// something to report: without VFOs there is no "vfos", without a running recording no
// "recording".
std::string AutoTrackApp::status_document()
{
    nlohmann::json doc = nlohmann::json::object();
    {
        std::lock_guard<std::mutex> lock(live_pipeline_mtx);
        if (live_pipeline)
            doc["live_pipeline"] = live_pipeline->getModulesStats();
    }
    doc["object_tracker"] = trackerStatus(object_tracker);
    doc["frequency"] = tuned_frequency.load();
    {
        std::lock_guard<std::mutex> lock(vfos_mtx);
        for (auto &v : vfo_list)
        {
            doc["vfos"][v.id]["frequency"] = v.freq;
            // A recording VFO has no pipeline selected, so it skips this and reports its sink's
            // byte counts below instead.
            if (!v.selected_pipeline.id.empty() && v.live_pipeline)
                doc["vfos"][v.id]["live_pipeline"] = v.live_pipeline->getModulesStats();
            if (v.file_sink)
            {
                doc["vfos"][v.id]["recording"]["written_size"] = v.file_sink->total_written.load();
                doc["vfos"][v.id]["recording"]["written_raw_size"] = v.file_sink->total_written_raw.load();
            }
        }
    }
    if (is_recording)
    {
        doc["recording"]["written_size"] = file_sink->total_written.load();
        doc["recording"]["written_raw_size"] = file_sink->total_written_raw.load();
    }
    return legacy::dump_status(doc);
}

// Answers "/" with the fixed page, before any lock is taken, and "/status" with a freshly built
// fragment. Any other URI becomes a 404 through HttpError.
std::string AutoTrackApp::status_page(const std::string &uri)
{
    if (uri == "/")
        return STATUS_PAGE;
    if (uri != "/status")
        throw webserver::HttpError(404, "Not found", "Error 404");

    std::lock_guard<std::mutex> lock(live_pipeline_mtx);
    nlohmann::json st = trackerStatus(object_tracker);
    // Appended to the image addresses as a query. It changes every second, so the browser fetches
    // a new picture with each reload of the fragment instead of showing a cached one.
    const std::string t = std::to_string((long long)std::floor(now()));

    const std::string engaged = flag(st, "rotator_engaged") ? "<span class=\"fakeinput true\">engaged</span>" : "<span class=\"fakeinput false\">not engaged</span>";
    const std::string tracking = flag(st, "rotator_tracking") ? "<span class=\"fakeinput true\">tracking</span>" : "<span class=\"fakeinput false\">not tracking</span>";
    // The countdown in whole seconds, cut towards zero; far-off events saturate. None
    // without a next event.
    const double in = std::clamp(number(st, "next_event_in"), -2147483648.0, 2147483647.0);
    // std::clamp lets a NaN through, so the finite test is what keeps the cast to int32_t defined.
    // A value of 75.9 prints as 75.
    const std::string countdown =
        isEventIn(st) ? " (in <span class=\"fakeinput\">" + std::to_string(std::isfinite(in) ? (int32_t)in : 0) + "</span> seconds)" : "";
    // Decides which of the two time lines below carries the countdown; the other gets an empty
    // string.
    const bool next_is_aos = flag(st, "next_event_is_aos");
    const bool local = auto_scheduler.getAutoTrackCfg().use_localtime;
    // The nulls set by trackerStatus end up here as "none planned" instead of a date.
    auto eventTime = [&](const char *key)
    { return st.contains(key) && st[key].is_number() ? webserver::html_escape(corvane::timestamp_to_string(number(st, key), local)) : std::string("none planned"); };
    const std::string object_name = st.is_object() && st.contains("object_name") && st["object_name"].is_string() ? st["object_name"].get<std::string>() : "";

    std::string s;
    s += "<h2>Device</h2><p>Hardware: <span class=\"fakeinput\">" + webserver::html_escape(source_descriptor.name) + "</span></p>";
    s += "<p>Started: <span class=\"fakeinput\">" + std::string(is_started ? "YES" : "NO") + "</span></p>";
    s += "<p>Sample rate: <span class=\"fakeinput\">" + mega(source_ptr->get_samplerate()) + "</span> Msps</p>";
    s += "<p>Frequency: <span class=\"fakeinput\">" + mega(tuned_frequency) + "</span> MHz</p>";
    s += "<h2>Object Tracker</h2>";
    s += "<div class=\"image-div\"><img src=\"polarplot.jpeg?r=" + t + "\" width=256 height=256/></div>";
    s += "<p>Next AOS time: <span class=\"fakeinput\">" + eventTime("next_aos_time") + "</span>" + (next_is_aos ? countdown : "") + "</p>";
    s += "<p>Next LOS time: <span class=\"fakeinput\">" + eventTime("next_los_time") + "</span>" + (next_is_aos ? "" : countdown) + "</p>";
    s += "<p>Current object: <span class=\"fakeinput\">" + webserver::html_escape(object_name) + "</span></p>";
    s += "<p>Current position:<br />Azimuth <span class=\"fakeinput\">" + two(number(st, "sat_current_pos", "az")) +
         "</span> \u00b0<br />Elevation <span class=\"fakeinput\">" + two(number(st, "sat_current_pos", "el")) + "</span> \u00b0<br /> Range <span class=\"fakeinput\">" +
         two(number(st, "sat_current_range")) + "</span> km</p>";
    s += "<h2>Rotator Control</h2><p>Status:" + engaged + ", <span class=\"fakeinput false\">" + tracking + "</span></p>";
    s += "<p>Azimuth: requested <span class=\"fakeinput\">" + two(number(st, "rot_current_req_pos", "az")) + "</span> \u00b0, actual <span class=\"fakeinput\">" +
         two(number(st, "rot_current_pos", "az")) + "</span> \u00b0</p>";
    s += "<p>Elevation: requested <span class=\"fakeinput\">" + two(number(st, "rot_current_req_pos", "el")) + "</span> \u00b0, actual <span class=\"fakeinput\">" +
         two(number(st, "rot_current_pos", "el")) + "</span> \u00b0</p>";
    s += "<h2>Schedule</h2><img src=\"schedule.jpeg?r=" + t + "\" class=\"resp-img\" height=\"80\" width=\"600\" />";
    // The same three conditions decide in setup_webserver whether the spectrum handler is a real
    // one, so the page does not ask for an image that would answer 404.
    if (fft_enable && fft && fft_plot)
        s += "<h2>FFT</h2><img src=\"fft.jpeg?r=" + t + "\" class=\"resp-img\" height=\"600\" width=\"600\" />";
    return s;
}

// Drawn at 256 pixels, the size at which the status page shows it.
std::vector<uint8_t> AutoTrackApp::polarplot_jpeg()
{
    corvane::image::Image img = object_tracker.getPolarPlotImg(256);
    return corvane::image::save_jpeg_mem(img);
}

std::vector<uint8_t> AutoTrackApp::schedule_jpeg()
{
    corvane::image::Image img = auto_scheduler.getScheduleImage(512, now());
    return corvane::image::save_jpeg_mem(img);
}

// Serves the spectrum on demand: a request switches the splitter's "fft" output on if it is off
// and notes the time, and web_heartbeat switches it off again once requests stop. Without a plot
// the result is empty.
std::vector<uint8_t> AutoTrackApp::fft_jpeg()
{
    if (!fft_plot)
        return {};
    // The exchange returns the previous state, so of several requests arriving together just one
    // enables the output and logs it.
    if (!web_fft_enabled.exchange(true))
    {
        splitter->set_enabled("fft", true);
        logger->trace("Enabling FFT");
    }
    web_fft_last_request = (int64_t)std::floor(now());
    // The image is square, with one pixel per bin up to 512: an fft_size of 256 gives 256 by 256,
    // one of 8192 gives 512 by 512.
    const int n = std::min(fft_size, 512);
    corvane::image::Image img = fft_plot->drawImg(n, n);
    return corvane::image::save_jpeg_mem(img);
}

// Does nothing when the settings have no "http_server". Otherwise it fills the web server's
// handler slots first and starts the server last, so the first request already finds its handlers.
// The handlers capture this, so stop_webserver has to run before the daemon is destroyed.
void AutoTrackApp::setup_webserver()
{
    if (!settings.is_object() || !settings.contains("http_server"))
        return;
    const std::string address = settings["http_server"].get<std::string>();

    webserver::handle_callback = [this]() { return status_document(); };
    webserver::add_polarplot_handler = true;
    webserver::handle_callback_polarplot = [this]() { return polarplot_jpeg(); };
    if (fft_enable && fft && fft_plot)
        webserver::handle_callback_fft = [this]() { return fft_jpeg(); };
    else
        webserver::handle_callback_fft = []() -> std::vector<uint8_t> { throw webserver::HttpError(404, "Not found", "Error 404"); };
    webserver::handle_callback_schedule = [this]() { return schedule_jpeg(); };
    webserver::handle_callback_html = [this](std::string uri) { return status_page(uri); };

    logger->info("Start webserver on %s", address.c_str());
    if (!webserver::start(address))
    {
        // webserver_started is still false at this point, so this call only empties the slots
        // filled above.
        stop_webserver();
        throw TESSARY_ERROR("Could not serve the status page on " + address);
    }
    webserver_started = true;
}

// Stops the server before clearing the slots, so that they are not emptied under a server still
// started. It may be called again, or after a failed start: the flag keeps webserver::stop from
// running without a started server.
void AutoTrackApp::stop_webserver()
{
    if (webserver_started)
        webserver::stop();
    webserver_started = false;
    // The slots must not outlive the daemon they point into.
    if (settings.is_object() && settings.contains("http_server"))
        webserver::reset_slots();
}

// Has to be called regularly, as nothing else here switches the FFT output off. An open status
// page asks for the spectrum about once a second and so keeps it on.
void AutoTrackApp::web_heartbeat()
{
    // More than ten whole seconds must have passed: with the last request at 100, the output is
    // still on at 110 and goes off at 111.
    if (web_fft_enabled && (int64_t)std::floor(now()) - web_fft_last_request > 10)
    {
        splitter->set_enabled("fft", false);
        web_fft_enabled = false;
        logger->trace("Shutting down FFT");
    }
}
