// Element sources seen from outside: the shipped download address against the reader of
// its replies, and the Space-Track login against a server that redirects it.

#include "core/config.h"
#include "core/logger.h"
#include "db/db_handler.h"
#include "core/net/http_rate_limiter.h"
#include "db/kepler/element_fetch.h"
#include "db/kepler/spacetrack.h"
#include "utils/json.h"

#include "fixtures/http_test_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace
{
    void setKeplerSetting(const char *key, nlohmann::ordered_json value)
    {
        auto lock = corvane::corvane_cfg.lockForEdit();
        corvane::corvane_cfg.main_cfg["kepler_settings"][key] = std::move(value);
    }

    void setGeneralSetting(const char *key, nlohmann::ordered_json value)
    {
        auto lock = corvane::corvane_cfg.lockForEdit();
        corvane::corvane_cfg.main_cfg["corvane_general"][key]["value"] = std::move(value);
    }

    // The same element set of NOAA 15 as the catalogue publishes it in its two machine
    // forms; only the comma-separated one is an OMM document the reader takes.
    const char *NOAA15_CSV =
        "OBJECT_NAME,OBJECT_ID,EPOCH,MEAN_MOTION,ECCENTRICITY,INCLINATION,RA_OF_ASC_NODE,ARG_OF_PERICENTER,MEAN_ANOMALY,"
        "EPHEMERIS_TYPE,CLASSIFICATION_TYPE,NORAD_CAT_ID,ELEMENT_SET_NO,REV_AT_EPOCH,BSTAR,MEAN_MOTION_DOT,MEAN_MOTION_DDOT\r\n"
        "NOAA 15,1998-030A,2024-03-07T12:00:00.000000,14.26466181,.0009442,98.5563,41.4527,130.1812,230.0210,0,U,25338,999,35012,.00014339,.00000366,0\r\n";
    const char *NOAA15_JSON =
        R"([{"OBJECT_NAME":"NOAA 15","OBJECT_ID":"1998-030A","EPOCH":"2024-03-07T12:00:00.000000","MEAN_MOTION":14.26466181,)"
        R"("ECCENTRICITY":0.0009442,"INCLINATION":98.5563,"RA_OF_ASC_NODE":41.4527,"ARG_OF_PERICENTER":130.1812,)"
        R"("MEAN_ANOMALY":230.021,"EPHEMERIS_TYPE":0,"CLASSIFICATION_TYPE":"U","NORAD_CAT_ID":25338,"ELEMENT_SET_NO":999,)"
        R"("REV_AT_EPOCH":35012,"BSTAR":0.00014339,"MEAN_MOTION_DOT":3.66e-6,"MEAN_MOTION_DDOT":0}])";
} // namespace

// The catalogue answers the per-satellite address in whichever form it names; the shipped
// address must name the form that the reader of the replies understands, or no default
// update ever stores a set.
TEST(ShippedElementSources, PerSatelliteAddressAsksForTheFormTheReaderTakes)
{
    nlohmann::ordered_json shipped = loadJsonFile(std::string(TESSARY_SOURCE_DIR) + "/resources/tessary_cfg.json");
    std::string tmpl = shipped.at("kepler_settings").at("url_template").get<std::string>();
    size_t path_start = tmpl.find('/', tmpl.find("://") + 3);
    ASSERT_NE(path_start, std::string::npos) << tmpl;

    // The catalogue at the shipped path: the comma-separated form for FORMAT=csv, the JSON
    // form for FORMAT=json, "not here" for anything else.
    std::string path = tmpl.substr(path_start);
    size_t norad = path.find("%NORAD%");
    ASSERT_NE(norad, std::string::npos) << tmpl;
    path.replace(norad, 7, "25338");
    size_t format = path.find("FORMAT=");
    ASSERT_NE(format, std::string::npos) << tmpl;
    size_t format_end = path.find('&', format);
    auto withFormat = [&](const std::string &f) { return path.substr(0, format + 7) + f + (format_end == std::string::npos ? "" : path.substr(format_end)); };
    nlohmann::json routes;
    for (const char *f : {"csv", "CSV"})
        routes[withFormat(f)] = {{{"status", 200}, {"headers", {{"Content-Type", "text/csv"}}}, {"body", NOAA15_CSV}}};
    for (const char *f : {"json", "JSON"})
        routes[withFormat(f)] = {{{"status", 200}, {"headers", {{"Content-Type", "application/json"}}}, {"body", NOAA15_JSON}}};
    test_support::TempDir dir;
    tessary_test::HttpTestServer catalogue({{"routes", routes}}, dir.path);

    corvane::setElementFetchRetryPause(std::chrono::milliseconds(1));
    setKeplerSetting("url_template", catalogue.url(tmpl.substr(path_start)));
    std::vector<corvane::KeplerData> sets = corvane::tryFetchSingleOMMwithNorad(25338);
    corvane::setElementFetchRetryPause(std::chrono::milliseconds(1000));

    ASSERT_EQ(sets.size(), 1u) << "shipped template: " << tmpl;
    EXPECT_EQ(sets[0].satellite_number, 25338);
    EXPECT_NEAR(sets[0].mean_motion, 14.26466181, 1e-9);
    EXPECT_NEAR(sets[0].eccentricity, 0.0009442, 1e-12);
}

// The password goes to the login address only. A login answered with a redirect that
// keeps the method (307, 308) must not carry the form to another server.
TEST(SpaceTrackLogin, CredentialsNeverFollowARedirectToAnotherServer)
{
    test_support::TempDir dir;
    tessary_test::HttpTestServer elsewhere({{"routes", {{"/collect", {{{"status", 200}, {"body", "\"\""}}}}}}}, dir.path);
    const std::string elsewhere_url = elsewhere.url("/collect");
    for (int status : {307, 308, 302})
    {
        tessary_test::HttpTestServer service({{"routes",
                                               {{"/ajaxauth/login", {{{"status", status}, {"headers", {{"Location", elsewhere_url}}}}}},
                                                {"/*", {{{"status", 401}, {"body", "{\"error\":\"unauthorized\"}"}}}}}}},
                                             dir.path);
        corvane::HostRateLimit unlimited;
        corvane::HttpRateLimiter::get().setHostLimits("127.0.0.1", unlimited);
        corvane::setSpaceTrackBaseUrl(service.url(""));
        setGeneralSetting("tle_space_track_login", "someone@example.org");
        setGeneralSetting("tle_space_track_password", "s3cret&pass=word");

        corvane::SpaceTrackSession::get().shutdown();
        size_t seen_before = elsewhere.requests().size();
        (void)corvane::get_from_spacetrack_latest_list({25338});
        corvane::SpaceTrackSession::get().shutdown();

        ASSERT_FALSE(service.requests().empty()) << status;
        EXPECT_EQ(service.requests()[0]["path"], "/ajaxauth/login") << status;
        auto reached = elsewhere.requests();
        for (auto &r : std::vector<nlohmann::json>(reached.begin() + seen_before, reached.end()))
        {
            EXPECT_EQ(r.value("body", "").find("s3cret"), std::string::npos)
                << status << ": the password reached " << r["method"] << " " << r["path"];
        }
    }
    corvane::setSpaceTrackBaseUrl("https://www.space-track.org");
}

// A reply the session cannot read is logged as a bounded, printable preview: the server's
// text never reaches the terminal with its control sequences.
TEST(SpaceTrackLogin, AnUnreadableReplyIsLoggedAsAPrintablePreview)
{
    const std::string hostile = "\x1b]0;owned\x07\x1b[2J<html>" + std::string(20000, 'A') + "</html>";
    test_support::TempDir dir;
    tessary_test::HttpTestServer service({{"routes",
                                           {{"/ajaxauth/login", {{{"status", 200}, {"body", "\"\""}}}},
                                            {"/*", {{{"status", 200}, {"body", hostile}}}}}}},
                                         dir.path);
    corvane::HttpRateLimiter::get().setHostLimits("127.0.0.1", corvane::HostRateLimit());
    corvane::setSpaceTrackBaseUrl(service.url(""));
    setGeneralSetting("tle_space_track_login", "someone@example.org");
    setGeneralSetting("tle_space_track_password", "secret");
    auto saved_db = corvane::db;
    corvane::db.reset(); // no record of an earlier update

    std::vector<slog::LogMsg> lines;
    {
        test_support::LogCapture log;
        corvane::SpaceTrackSession::get().shutdown();
        EXPECT_FALSE(corvane::get_from_spacetrack_time(25544, 1700000000).has_value());
        corvane::SpaceTrackSession::get().shutdown();
        lines = log.messages();
    }
    corvane::db = saved_db;
    corvane::setSpaceTrackBaseUrl("https://www.space-track.org");

    std::vector<std::string> reports;
    for (auto &line : lines)
        if (line.text.rfind("Error pulling TLE from Space-Track! Returned data: ", 0) == 0)
            reports.push_back(line.text);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_LT(reports[0].size(), 400u);
    for (unsigned char c : reports[0])
        ASSERT_TRUE(c >= 32 && c < 127) << "control byte " << (int)c << " in the logged reply";
    EXPECT_NE(reports[0].find("<html>AAAA"), std::string::npos) << reports[0];
}
