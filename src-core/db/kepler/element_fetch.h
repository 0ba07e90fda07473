#pragma once

#include "db/elements/tle.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane
{
    // The pause between download attempts of the element fetchers (1 s unless changed;
    // tests shorten it).
    void setElementFetchRetryPause(std::chrono::milliseconds pause);
    std::chrono::milliseconds getElementFetchRetryPause();

    // Element sets in the comma-separated OMM form. None of them throws for download or
    // format problems: they log and return an empty list. A failed request is tried up to
    // 3 times; a reply that holds no element set is not asked again. `answered`, when given,
    // tells whether the server answered (a 2xx reply, with or without element sets) rather
    // than every attempt failing.

    // The whole document at `url`.
    std::vector<KeplerData> tryFetchOMMFileFromURL(std::string url, bool *answered = nullptr);
    // One request for many satellites: every "%NORADS%" of the template becomes the
    // comma-separated list.
    std::vector<KeplerData> tryFetchOMMsForNorads(const std::vector<int32_t> &norads, const std::string &url_template, bool *answered = nullptr);
    // One satellite, with "kepler_settings" / "url_template" of the configuration ("%NORAD%"
    // replaced). A missing or non-text template throws the JSON type error before any request.
    std::vector<KeplerData> tryFetchSingleOMMwithNorad(int32_t norad, bool *answered = nullptr);

    // Element sets in two-line text form; a failed request is tried up to 10 times.
    std::vector<TLE> tryFetchTLEsFromFileURL(std::string url);
    std::vector<TLE> tryFetchSingleTLEwithNorad(int32_t norad);
} // namespace corvane
