#include "db/kepler/element_fetch.h"

#include "core/config.h"
#include "core/logger.h"
#include "core/net/http.h"
#include "db/elements/kepler_utils.h"
#include "db/kepler/kepler_db.h"
#include "utils/strings.h"
#include "utils/text_view_stream.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace corvane
{
    namespace
    {
        std::atomic<int64_t> retry_pause_ms{1000};

        // In short slices, so that shut-down (which joins this thread) is not held for the
        // whole pause: a one-shot command would otherwise end a second late.
        void pauseBeforeRetry()
        {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(retry_pause_ms.load());
            while (!httpTransfersStopped() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(20), until - std::chrono::steady_clock::now()));
        }

        // "kepler_settings" / "url_template" of the configuration, read without changing it.
        std::string singleUrlTemplate()
        {
            nlohmann::ordered_json section = corvane_cfg.getSection("kepler_settings");
            nlohmann::ordered_json value;
            if (section.is_object() && section.contains("url_template"))
                value = section.at("url_template");
            return value.get<std::string>(); // null or not text: the JSON type error
        }

        // Shared by the OMM fetchers: up to `max_attempts` requests, but a reply that gives
        // no element set is not asked again. `parse(url, body, refused)` sets `refused` for a
        // reply beyond what a source may bring: that is not asked again either, and counts
        // as a request that failed.
        template <typename Record, typename Parse>
        std::vector<Record> fetchWithRetries(const std::string &url, int max_attempts, Parse parse, const char *retry_message, bool *answered = nullptr)
        {
            logger->info("%s", redact_url_for_log(url).c_str());
            if (answered)
                *answered = false;
            for (int attempt = 1; attempt <= max_attempts; attempt++)
            {
                std::string body;
                bool failed = perform_http_request(url, body, "", nullptr, download_bounds::ELEMENT_SETS);
                if (!failed)
                {
                    bool refused = false;
                    std::vector<Record> result = parse(url, body, refused);
                    if (refused)
                        return {};
                    if (answered)
                        *answered = true;
                    if (!result.empty())
                        return result;
                }
                // Shutting down: no pause, no second try.
                if (failed && httpTransfersStopped())
                    break;
                pauseBeforeRetry();
                logger->info("%s", retry_message);
                if (!failed)
                    break;
            }
            return {};
        }

        std::vector<KeplerData> parseOmm(const std::string &url, const std::string &body, bool &refused)
        {
            size_t sets = 0;
            std::vector<KeplerData> result = parseCcsdsOmmFile(body, element_bounds::SETS_PER_SOURCE, sets);
            refused = sets > element_bounds::SETS_PER_SOURCE;
            if (refused)
                logger->error("Element sets from %s refused: it holds %zu element sets, more than the %zu one source may bring",
                              redact_url_for_log(url).c_str(), sets, element_bounds::SETS_PER_SOURCE);
            return result;
        }

        std::vector<TLE> parseTles(const std::string &, const std::string &body, bool &)
        {
            std::vector<TLE> sets;
            TextViewStream stream(body);
            parseTLEStream(stream, sets);
            return sets;
        }
    } // namespace

    void setElementFetchRetryPause(std::chrono::milliseconds pause) { retry_pause_ms = pause.count(); }
    std::chrono::milliseconds getElementFetchRetryPause() { return std::chrono::milliseconds(retry_pause_ms.load()); }

    std::vector<KeplerData> tryFetchOMMFileFromURL(std::string url, bool *answered)
    {
        auto result = fetchWithRetries<KeplerData>(url, 3, parseOmm, "Failed getting OMMs. Retrying...", answered);
        if (result.empty())
            logger->warn("Failed to get OMM for %s", redact_url_for_log(url).c_str());
        return result;
    }

    std::vector<KeplerData> tryFetchOMMsForNorads(const std::vector<int32_t> &norads, const std::string &url_template, bool *answered)
    {
        // Nothing asked is nothing that failed.
        if (answered)
            *answered = true;
        if (norads.empty())
            return {};
        if (url_template.find("%NORADS%") == std::string::npos)
        {
            logger->warn("url_batch_template has no %%NORADS%% placeholder; skipping batch fetch");
            return {};
        }
        std::string list;
        for (size_t i = 0; i < norads.size(); i++)
            list += (i ? "," : "") + std::to_string(norads[i]);
        std::string url = url_template;
        replaceAllStr(url, "%NORADS%", list);

        auto result = fetchWithRetries<KeplerData>(url, 3, parseOmm, "Failed getting batched OMMs. Retrying...", answered);
        if (result.empty())
            logger->warn("Failed to get batched OMMs for %d NORAD(s) from %s", (int)norads.size(), redact_url_for_log(url).c_str());
        return result;
    }

    std::vector<KeplerData> tryFetchSingleOMMwithNorad(int32_t norad, bool *answered)
    {
        std::string url = singleUrlTemplate();
        replaceAllStr(url, "%NORAD%", std::to_string(norad));
        auto result = fetchWithRetries<KeplerData>(url, 3, parseOmm, "Failed getting Kepler. Retrying...", answered);
        // A fetch cut short by shut-down did not fail: the update was cancelled. One that
        // failed is reported by the update, once for all satellites.
        if (result.empty() && !httpTransfersStopped())
            logger->debug("Error updating Kepler for %d. Ignoring!", norad);
        return result;
    }

    std::vector<TLE> tryFetchTLEsFromFileURL(std::string url)
    {
        auto result = fetchWithRetries<TLE>(url, 10, parseTles, "Failed getting TLEs. Retrying...");
        if (result.empty())
            logger->warn("Failed to get TLE for %s", redact_url_for_log(url).c_str());
        return result;
    }

    std::vector<TLE> tryFetchSingleTLEwithNorad(int32_t norad)
    {
        std::string url = singleUrlTemplate();
        replaceAllStr(url, "%NORAD%", std::to_string(norad));
        auto result = fetchWithRetries<TLE>(url, 10, parseTles, "Failed getting TLEs. Retrying...");
        if (result.empty())
            logger->error("Error updating TLE for %d. Ignoring!", norad);
        return result;
    }
} // namespace corvane
