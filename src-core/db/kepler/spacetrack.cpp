/*
 * Downloads orbital element sets from Space-Track over one shared, logged-in curl handle and turns
 * the JSON replies into TLE objects. Both fetch functions read the account from the configuration,
 * drop out early if it is unusable, hand it to the session, log in, build a query address and
 * parse what comes back. The session methods named with Locked expect the caller to hold the
 * session mutex already. Failures are logged and end in an empty or partial result, so callers
 * keep the sets they have.
 */
#include "db/kepler/spacetrack.h"

#include "core/config.h"
#include "core/exception.h"
#include "core/logger.h"
#include "core/net/http.h"
#include "core/net/http_rate_limiter.h"
#include "core/version.h"
#include "db/db_handler.h"
#include "utils/json.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <ctime>

namespace corvane
{
    namespace
    {
        // Guards base_url alone. Session code takes it briefly while holding the session mutex, so
        // nothing holding this lock may call into the session, or the two could deadlock.
        std::mutex base_url_mtx;
        std::string base_url = "https://www.space-track.org";

        const char *const PLACEHOLDER_LOGIN = "quadbrinkfolly";
        const char *const PLACEHOLDER_PASSWORD = "mintcobalter";

        // What one request of the session may take, its redirects included.
        constexpr long TRANSFER_SECONDS = 30;

        // Form encoding of one value: "&", "=", "+" and "%" in a password must not end the
        // field or start another.
        std::string formEscape(CURL *curl, const std::string &value)
        {
            // curl allocates the escaped text, so it is copied into a string and then released
            // with curl_free, which accepts null. A failed escape yields an empty value.
            char *e = curl_easy_escape(curl, value.c_str(), (int)value.size());
            std::string out = e ? e : "";
            curl_free(e);
            return out;
        }

        // Two-digit field for dates and times: 7 becomes "07" and 12 stays "12". Callers pass
        // calendar fields, which are never negative.
        std::string pad_num(int32_t value)
        {
            return value < 10 ? "0" + std::to_string(value) : std::to_string(value);
        }

        // The account of the configuration (whose user file only its owner can read).
        std::pair<std::string, std::string> configuredCredentials()
        {
            // Read again for each fetch, so an account changed in the configuration takes effect
            // at the next one.
            return {corvane_cfg.getValueFromCorvaneGeneral<std::string>("tle_space_track_login"),
                    corvane_cfg.getValueFromCorvaneGeneral<std::string>("tle_space_track_password")};
        }
    } // namespace

    void setSpaceTrackBaseUrl(std::string url)
    {
        std::lock_guard<std::mutex> lock(base_url_mtx);
        base_url = url;
    }

    std::string getSpaceTrackBaseUrl()
    {
        std::lock_guard<std::mutex> lock(base_url_mtx);
        return base_url;
    }

    bool spaceTrackCredentialsUsable(const std::string &login, const std::string &password)
    {
        // One matching placeholder is enough to reject the pair, even if the other value has been
        // filled in.
        return !login.empty() && !password.empty() && login != PLACEHOLDER_LOGIN && password != PLACEHOLDER_PASSWORD;
    }

    SpaceTrackSession &SpaceTrackSession::get()
    {
        // A function-local static is built at the first call, and C++ guarantees that concurrent
        // first calls still build only one.
        static SpaceTrackSession session;
        return session;
    }

    // Frees the handle without contacting the server; only shutdown() sends a logout. After
    // shutdown() the pointer is null and nothing is left to free here.
    SpaceTrackSession::~SpaceTrackSession()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (curl != nullptr)
            curl_easy_cleanup((CURL *)curl);
        curl = nullptr;
        logged_in = false;
    }

    void SpaceTrackSession::setCredentials(std::string new_login, std::string new_password)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Both fetch functions call this every time. Without the comparison each fetch would drop
        // a valid session and log in again.
        if (new_login == login && new_password == password)
            return;
        login = std::move(new_login);
        password = std::move(new_password);
        // Only the flag is dropped. The handle stays, and the next loginLocked() sends the new
        // account over it.
        logged_in = false;
    }

    bool SpaceTrackSession::hasUsableCredentials()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return spaceTrackCredentialsUsable(login, password);
    }

    // Builds the handle with the options that hold for its whole life; the method, form and
    // address are set per request. The member is assigned last, so a non-null curl is a fully
    // configured one.
    bool SpaceTrackSession::createHandleLocked()
    {
        // libcurl's global setup has to come before the first easy handle.
        ensure_curl_global_init();
        CURL *h = curl_easy_init();
        if (h == nullptr)
        {
            logger->error("SpaceTrackSession: could not create the persistent curl handle!");
            return false;
        }
        static const std::string user_agent = "Tessary/v" + CORVANE_VERSION;
        // An empty file name reads nothing but switches the cookie engine on. Without it the login
        // cookie would be dropped and later queries would arrive unauthenticated.
        curl_easy_setopt(h, CURLOPT_COOKIEFILE, ""); // cookies in memory only
        curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
        // Keeps libcurl from using signals for its timeouts, which is not safe in a program with
        // several threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, (long)CURLSSLOPT_NATIVE_CA);
        hide_proxy_connect_answers(h);
        // Each transfer's reply is kept by a BoundedBody, which makes it (see BoundedBody::perform):
        // redirects followed, and the whole within TRANSFER_SECONDS.
        curl = h;
        return true;
    }

    // Makes sure a session exists, posting the login form only when needed. Returns true at once
    // while the current login is fresh; otherwise it creates the handle if there is none, posts
    // the account and judges the answer by its status alone.
    bool SpaceTrackSession::loginLocked()
    {
        auto now = std::chrono::steady_clock::now();
        // Renews 300 seconds before the lifetime ends, so a request does not start on a session
        // about to lapse: with 7200 the login is reused for 6900 seconds. The steady clock keeps
        // this right when the system time is changed.
        if (logged_in && curl != nullptr && now - login_time < std::chrono::seconds(session_lifetime - 300))
            return true;
        if (login.empty() || password.empty())
            return false;
        if (curl == nullptr && !createHandleLocked())
            return false;

        CURL *h = (CURL *)curl;
        const std::string base = getSpaceTrackBaseUrl();
        const std::string host = HttpRateLimiter::hostFromUrl(base);
        std::string form = "identity=" + formEscape(h, login) + "&password=" + formEscape(h, password);
        DownloadBuffer reply;
        // The body of the answer is never read; the buffer only gives the transfer somewhere to
        // write.
        BoundedBody bounded(base + "/ajaxauth/login", download_bounds::REPLY, reply);

        HttpRateLimiter::get().acquire(host);
        // The explicit length goes with a pointer that curl does not copy, so form has to stay
        // alive and unchanged until perform returns.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, (long)form.size());
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, form.c_str()); // not copied: only `form` holds the password
        // A 307 or 308 answer would post the form again to wherever it points: the login is
        // never redirected (its cookie arrives with the answer itself).
        CURLcode res = (CURLcode)bounded.perform(h, base + "/ajaxauth/login", false, TRANSFER_SECONDS);
        // Stays 0 when no answer arrived, and that 0 is also what the rate limiter is told.
        long status = 0;
        if (res == CURLE_OK)
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        else if (bounded.cut())
        {
            // An error page longer than anything kept: the answer is its status all the same.
            res = CURLE_OK;
            status = bounded.cutStatus();
        }
        HttpRateLimiter::get().reportResult(host, status, "");
        // The handle must not point at the form once it is wiped.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
        // Setting POSTFIELDS, even to an empty string, selects POST. Switching back to GET
        // therefore has to come after it.
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        std::fill(form.begin(), form.end(), '\0');

        if (res != CURLE_OK)
            logger->warn("Failed to authenticate to Space Track (curl error)! Using current TLE");
        else if (status == 200 || status == 302)
        {
            // 302 counts as success because the redirect is not followed, so it shows up here as
            // the final status.
            logged_in = true;
            login_time = std::chrono::steady_clock::now();
            return true;
        }
        else
            logger->warn("Failed to authenticate to Space Track (HTTP %ld)! Using current TLE", status);
        // Covers both failure branches, so the next call tries a full login instead of trusting an
        // expired one.
        logged_in = false;
        return false;
    }

    bool SpaceTrackSession::ensureLoggedIn()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return loginLocked();
    }

    // Logs in if needed, then sends the query at most twice. The loop is left on success, on a
    // transfer error, on any status other than 401 and 403, or when the repeat is refused as well.
    bool SpaceTrackSession::get(const std::string &url, std::string &reply)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!loginLocked() || curl == nullptr)
            return false;
        CURL *h = (CURL *)curl;
        const std::string host = HttpRateLimiter::hostFromUrl(url);

        bool relogin_used = false;
        while (true)
        {
            // Inside the loop, so the repeated request goes through the rate limiter too.
            HttpRateLimiter::get().acquire(host);
            // Keeps text from an earlier pass, or from the caller, out of the result.
            reply.clear();
            DownloadBuffer kept;
            BoundedBody bounded(url, download_bounds::SPACE_TRACK_REPLY, kept);
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            CURLcode res = (CURLcode)bounded.perform(h, url, true, TRANSFER_SECONDS);
            long status = 0;
            if (res == CURLE_OK)
                curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
            else if (bounded.cut())
            {
                // An error page longer than anything kept: the answer is its status all the same.
                res = CURLE_OK;
                status = bounded.cutStatus();
            }
            HttpRateLimiter::get().reportResult(host, status, "");
            // Otherwise reply stays empty. An error status can still leave its body in reply, so
            // callers must go by the return value.
            if (!bounded.refused())
                kept.moveTo(reply);

            if (res != CURLE_OK)
            {
                logger->warn("Failed to download from Space Track (curl error)!");
                return false;
            }
            if (status != 401 && status != 403)
            {
                if (status >= 200 && status < 300)
                    return true;
                logger->warn("Failed to download from Space Track (HTTP %ld)!", status);
                return false;
            }
            if (relogin_used)
            {
                logger->warn("Space Track re-login did not help (HTTP %ld)!", status);
                return false;
            }
            logger->warn("Space Track session expired or unauthorized (HTTP %ld), re-logging in...", status);
            relogin_used = true;
            // Has to be cleared first, since loginLocked() would otherwise see a fresh login and
            // return true without contacting the server.
            logged_in = false;
            if (!loginLocked())
                return false;
        }
    }

    // Ends the session on the server with an empty POST that carries the session cookie. The flag
    // and the handle are left to the caller.
    void SpaceTrackSession::logoutLocked()
    {
        if (curl == nullptr)
            return;
        CURL *h = (CURL *)curl;
        const std::string base = getSpaceTrackBaseUrl();
        DownloadBuffer reply;
        BoundedBody bounded(base + "/ajaxauth/logout", download_bounds::REPLY, reply);
        HttpRateLimiter::get().acquire(HttpRateLimiter::hostFromUrl(base));
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
        // The result is ignored because shutdown() discards the handle whatever the server
        // answers.
        bounded.perform(h, base + "/ajaxauth/logout", true, TRANSFER_SECONDS);
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    void SpaceTrackSession::shutdown()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (curl == nullptr)
            return;
        // An exception during logout must not skip the cleanup below, which would leak the handle.
        try
        {
            logoutLocked();
        }
        catch (...)
        {
        }
        curl_easy_cleanup((CURL *)curl);
        // A null handle makes the next login create a new one, so the session can be used again
        // after a shutdown.
        curl = nullptr;
        logged_in = false;
    }

    std::string buildSpaceTrackLatestUrl(const std::vector<int32_t> &norads)
    {
        if (norads.empty())
            return "";
        std::string list;
        // Joins the numbers with encoded commas: 5 and 7 give "5%2C7". An empty list has already
        // returned an empty address.
        for (size_t i = 0; i < norads.size(); i++)
            list += (i ? "%2C" : "") + std::to_string(norads[i]);
        return getSpaceTrackBaseUrl() + "/basicspacedata/query/class/gp/decay_date/null-val/epoch/%3Enow-10/NORAD_CAT_ID/" + list +
               "/orderby/NORAD_CAT_ID/emptyresult/show";
    }

    std::string buildSpaceTrackHistoricUrl(int32_t norad, int64_t time)
    {
        // Times before 1970 are clamped to 0.
        time_t t = (time_t)(time < 0 ? 0 : time);
        std::tm tm;
        if (gmtime_r(&t, &tm) == nullptr)
            return "";
        // tm_year counts from 1900 and tm_mon from 0. In UTC, 86400 gives 1970-01-02 and the clock
        // text 00%3A00%3A00.
        std::string date = std::to_string(tm.tm_year + 1900) + "-" + pad_num(tm.tm_mon + 1) + "-" + pad_num(tm.tm_mday);
        std::string clock = pad_num(tm.tm_hour) + "%3A" + pad_num(tm.tm_min) + "%3A" + pad_num(tm.tm_sec);
        // %3C is an encoded "<". Sorting by descending epoch with a limit of 1 leaves the newest
        // set older than the given time.
        return getSpaceTrackBaseUrl() + "/basicspacedata/query/class/gp/NORAD_CAT_ID/" + std::to_string(norad) + "/EPOCH/%3C" + date + "T" +
               clock + "/orderby/EPOCH%20desc/limit/1/emptyresult/show";
    }

    std::optional<TLE> get_from_spacetrack_time(int32_t norad, int64_t time)
    {
        uint64_t last = std::stoull(db ? db->get_meta("tles_last_updated", "0") : std::string("0"));
        auto [login, password] = configuredCredentials();
        if (!spaceTrackCredentialsUsable(login, password))
            return std::nullopt;
        // Within four days of the last update the sets already held are close enough, before or
        // after it: a gap of 300000 seconds returns here, one of 400000 goes on to the query.
        if (std::fabs((double)time - (double)last) < 345600.0)
            return std::nullopt;

        logger->trace("Pulling historical TLE from Space Track...");
        SpaceTrackSession &session = SpaceTrackSession::get();
        session.setCredentials(login, password);
        if (!session.ensureLoggedIn())
        {
            logger->warn("Failed to authenticate to Space Track! Using current TLE");
            return std::nullopt;
        }
        std::string url = buildSpaceTrackHistoricUrl(norad, time);
        if (url.empty())
        {
            logger->warn("Failed to build Space Track URL! Using current TLE");
            return std::nullopt;
        }
        logger->trace("Request URL : %s", redact_url_for_log(url).c_str());

        std::string reply;
        if (!session.get(url, reply))
        {
            logger->warn("Failed to download TLE from Space Track! Using built-in TLE");
            return std::nullopt;
        }

        nlohmann::json first;
        try
        {
            // at(0) throws on an empty array or on an object. The exception is swallowed and first
            // stays null, so the check below reports every unusable reply in one place.
            first = parseReceivedJson(reply, "the reply", receivedJsonMemory(download_bounds::SPACE_TRACK_REPLY.bytes)).at(0);
        }
        catch (std::exception &)
        {
        }
        if (!first.is_object() || !first.contains("TLE_LINE0") || !first.contains("TLE_LINE1") || !first.contains("TLE_LINE2"))
        {
            // The reply is the server's text: only a printable preview reaches the terminal.
            logger->warn("Error pulling TLE from Space-Track! Returned data: %s", body_preview_for_log(reply).c_str());
            return std::nullopt;
        }
        try
        {
            TLE tle;
            tle.norad = norad;
            // Drops the two-character line prefix, so "0 NAME" becomes "NAME". A text shorter than
            // two characters throws and ends in the catch below.
            tle.name = first["TLE_LINE0"].get<std::string>().substr(2);
            tle.line1 = first["TLE_LINE1"].get<std::string>();
            tle.line2 = first["TLE_LINE2"].get<std::string>();
            // Holds the requested time, clamped like the query, rather than the epoch written in
            // the element lines.
            tle.epoch = (uint64_t)(time < 0 ? 0 : time);
            return tle;
        }
        catch (std::exception &e)
        {
            logger->error("Could not get TLE from Space-Track : %s", e.what());
            return std::nullopt;
        }
    }

    std::vector<TLE> get_from_spacetrack_latest_list(std::vector<int32_t> norads)
    {
        std::vector<TLE> result;
        if (norads.empty())
            return result;
        auto [login, password] = configuredCredentials();
        if (!spaceTrackCredentialsUsable(login, password))
            return result;

        logger->warn("Pulling current TLEs from Space Track... (ONLY COVERS OBJECTS CURRENTLY IN DATABASE!)");
        SpaceTrackSession &session = SpaceTrackSession::get();
        session.setCredentials(login, password);
        if (!session.ensureLoggedIn())
        {
            logger->warn("Failed to authenticate to Space Track! Using current TLE");
            return result;
        }

        // Splits the list to bound the length of each address: 250 numbers make batches of 100,
        // 100 and 50.
        for (size_t start = 0; start < norads.size(); start += 100)
        {
            std::vector<int32_t> batch(norads.begin() + start, norads.begin() + std::min(norads.size(), start + 100));
            std::string url = buildSpaceTrackLatestUrl(batch);
            logger->trace("Request URL : %s", redact_url_for_log(url).c_str());
            std::string reply;
            if (!session.get(url, reply))
            {
                logger->warn("Failed to download TLEs from Space Track! Using built-in TLE");
                // A failed batch is skipped and the remaining ones are still tried.
                continue;
            }
            try
            {
                nlohmann::json list = parseReceivedJson(reply, "the reply", receivedJsonMemory(download_bounds::SPACE_TRACK_REPLY.bytes));
                for (size_t i = 0; i < list.size(); i++)
                {
                    const nlohmann::json &item = list.at(i); // an object here is the type error
                    TLE tle;
                    size_t used = 0;
                    std::string id = item.at("NORAD_CAT_ID").get<std::string>();
                    // The id arrives as text. It is parsed wide and range-checked so that a large
                    // number cannot wrap into another satellite's id.
                    long long n = std::stoll(id, &used);
                    if (n < INT32_MIN || n > INT32_MAX)
                        throw std::out_of_range("NORAD_CAT_ID out of range: " + id);
                    tle.norad = (int32_t)n;
                    tle.name = item.at("TLE_LINE0").get<std::string>().substr(2);
                    tle.line1 = item.at("TLE_LINE1").get<std::string>();
                    tle.line2 = item.at("TLE_LINE2").get<std::string>();
                    result.push_back(tle);
                }
            }
            catch (std::exception &e)
            {
                // One bad entry ends its batch, but the sets parsed before it stay in result and
                // the next batch still runs.
                logger->error("Could not get current TLEs from Space-Track : %s", reasonOf(e).c_str());
            }
        }
        return result;
    }
} // namespace corvane
