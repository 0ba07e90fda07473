#pragma once

#include "db/elements/tle.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvane
{
    // The Space-Track service address (scheme and host); tests point it at a local server.
    void setSpaceTrackBaseUrl(std::string url);
    std::string getSpaceTrackBaseUrl();

    // The one logged-in session with the Space-Track catalogue: one persistent libcurl
    // handle whose in-memory cookie store carries the session from the login to every
    // request. Every operation holds `mutex` for its whole duration, transfers included.
    class SpaceTrackSession
    {
    private:
        std::mutex mutex;
        void *curl = nullptr; // CURL*
        bool logged_in = false;
        std::string login;
        std::string password; // never logged
        std::chrono::steady_clock::time_point login_time{};
        int64_t session_lifetime = 7200;

        SpaceTrackSession() = default;
        bool loginLocked();
        void logoutLocked();
        bool createHandleLocked();

    public:
        ~SpaceTrackSession();
        SpaceTrackSession(const SpaceTrackSession &) = delete;
        SpaceTrackSession &operator=(const SpaceTrackSession &) = delete;

        static SpaceTrackSession &get();

        // A change of either value forces a new login at the next use.
        void setCredentials(std::string login, std::string password);
        bool hasUsableCredentials();
        bool ensureLoggedIn();
        // GET of a full query address; true when `reply` holds a 2xx answer. A refused
        // session (401/403) is logged in again once and the request repeated.
        bool get(const std::string &url, std::string &reply);
        // Logs out and releases the handle.
        void shutdown();
    };

    // Usable: both non-empty and neither the shipped placeholder.
    bool spaceTrackCredentialsUsable(const std::string &login, const std::string &password);

    std::string buildSpaceTrackLatestUrl(const std::vector<int32_t> &norads);
    std::string buildSpaceTrackHistoricUrl(int32_t norad, int64_t time);

    // The set of one satellite valid before `time`; empty: keep the set already held.
    std::optional<TLE> get_from_spacetrack_time(int32_t norad, int64_t time);
    // The current sets of many satellites, in queries of 100; possibly partial.
    std::vector<TLE> get_from_spacetrack_latest_list(std::vector<int32_t> norads);
} // namespace corvane
