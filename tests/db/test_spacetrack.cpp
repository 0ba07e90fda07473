#include "db/kepler/spacetrack.h"
#include "core/net/http_rate_limiter.h"
#include "db/db_handler.h"
#include "utils/json.h"
#include "fixtures/core_services.h"
#include "fixtures/http_test_server.h"
#include "core/net/http.h"
#include "support/address_limit.h"
#include "support/child_peak.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace corvane;
using namespace tessary_test;
using namespace test_support;

namespace
{
    // Characters that end or start form fields when not escaped.
    const std::string LOGIN = "ops&team=1@example.org";
    const std::string PASSWORD = "p&ss=w+rd%20 x'\"";

    std::string tleReply(int first, int count)
    {
        nlohmann::json list = nlohmann::json::array();
        for (int n = first; n < first + count; n++)
            list.push_back({{"NORAD_CAT_ID", std::to_string(n)},
                            {"TLE_LINE0", "0 SAT " + std::to_string(n)},
                            {"TLE_LINE1", "1 line one of " + std::to_string(n)},
                            {"TLE_LINE2", "2 line two of " + std::to_string(n)}});
        return list.dump();
    }

    std::string pathOf(const std::string &url)
    {
        size_t p = url.find('/', url.find("//") + 2);
        return url.substr(p);
    }

    struct SpaceTrackFixture : ::testing::Test
    {
        TempDir dir;
        FreshCoreServices services;
        std::unique_ptr<HttpTestServer> server;

        void start(nlohmann::json routes, nlohmann::json spacetrack)
        {
            nlohmann::json cfg = {{"routes", routes}, {"spacetrack", spacetrack}};
            server = std::make_unique<HttpTestServer>(cfg, dir.path);
            setSpaceTrackBaseUrl(server->url(""));
            SpaceTrackSession::get().shutdown();
            SpaceTrackSession::get().setCredentials(LOGIN, PASSWORD);
        }
        void TearDown() override
        {
            SpaceTrackSession::get().shutdown();
            setSpaceTrackBaseUrl("https://www.space-track.org");
            db.reset();
        }
    };
} // namespace

TEST(SpaceTrackUrls, QueryAddresses)
{
    EXPECT_EQ(buildSpaceTrackLatestUrl({}), "");
    EXPECT_EQ(buildSpaceTrackLatestUrl({5, 12}),
              "https://www.space-track.org/basicspacedata/query/class/gp/decay_date/null-val/epoch/%3Enow-10/NORAD_CAT_ID/5%2C12/orderby/NORAD_CAT_ID/emptyresult/show");
    const std::string tail0 = "/class/gp/NORAD_CAT_ID/5/EPOCH/%3C1970-01-01T00%3A00%3A00/orderby/EPOCH%20desc/limit/1/emptyresult/show";
    for (int64_t t : {0L, -100L})
    {
        std::string url = buildSpaceTrackHistoricUrl(5, t);
        ASSERT_GE(url.size(), tail0.size());
        EXPECT_EQ(url.substr(url.size() - tail0.size()), tail0) << t;
    }
    // 2024-03-07 09:05:03 UTC, and a two-digit month, day and clock.
    EXPECT_NE(buildSpaceTrackHistoricUrl(25544, 1709802303).find("/NORAD_CAT_ID/25544/EPOCH/%3C2024-03-07T09%3A05%3A03/"), std::string::npos);
    EXPECT_NE(buildSpaceTrackHistoricUrl(1, 1734567890).find("%3C2024-12-19T00%3A24%3A50/"), std::string::npos);
}

TEST(SpaceTrackUrls, UsableCredentials)
{
    EXPECT_TRUE(spaceTrackCredentialsUsable("a", "b"));
    EXPECT_FALSE(spaceTrackCredentialsUsable("", "b"));
    EXPECT_FALSE(spaceTrackCredentialsUsable("a", ""));
    EXPECT_FALSE(spaceTrackCredentialsUsable("quadbrinkfolly", "b"));
    EXPECT_FALSE(spaceTrackCredentialsUsable("a", "mintcobalter"));
}

TEST_F(SpaceTrackFixture, LoginEscapesTheFormAndKeepsOneSession)
{
    LogCapture log;
    std::string q1 = pathOf(buildSpaceTrackLatestUrl({1}));
    start({{q1, {{{"status", 200}, {"body", tleReply(1, 1)}}}}}, {{"login", LOGIN}, {"password", PASSWORD}});

    std::string reply;
    ASSERT_TRUE(SpaceTrackSession::get().get(server->url(q1), reply));
    EXPECT_EQ(reply, tleReply(1, 1));
    ASSERT_TRUE(SpaceTrackSession::get().get(server->url(q1), reply));
    // The same values again keep the session.
    SpaceTrackSession::get().setCredentials(LOGIN, PASSWORD);
    ASSERT_TRUE(SpaceTrackSession::get().get(server->url(q1), reply));
    EXPECT_EQ(server->count("POST", "/ajaxauth/login"), 1);
    EXPECT_EQ(server->count("GET", "/basicspacedata/query"), 3);
    // Every query carried the cookie the login set.
    for (auto &r : server->requests())
        if (r["method"] == "GET")
        {
            EXPECT_NE(r["cookie"].get<std::string>().find("chocolatechip=token-1"), std::string::npos);
        }

    // A new password forces a new login (which the server refuses: wrong password).
    SpaceTrackSession::get().setCredentials(LOGIN, "another");
    EXPECT_FALSE(SpaceTrackSession::get().get(server->url(q1), reply));
    EXPECT_EQ(server->count("POST", "/ajaxauth/login"), 2);
    EXPECT_EQ(log.count("Failed to authenticate to Space Track (HTTP 401)! Using current TLE", slog::LOG_WARN), 1) << log.all();

    EXPECT_EQ(log.all().find(PASSWORD), std::string::npos) << "the password must never be logged";
    EXPECT_EQ(log.all().find("another"), std::string::npos);

    SpaceTrackSession::get().shutdown();
    EXPECT_EQ(server->count("POST", "/ajaxauth/logout"), 1);
}

TEST_F(SpaceTrackFixture, ExpiredSessionLogsInAgainOnce)
{
    std::string q1 = pathOf(buildSpaceTrackLatestUrl({1}));
    start({{q1, {{{"status", 200}, {"body", tleReply(1, 1)}}}}},
          {{"login", LOGIN}, {"password", PASSWORD}, {"expire_after_queries", 1}});

    LogCapture log;
    std::string reply;
    ASSERT_TRUE(SpaceTrackSession::get().get(server->url(q1), reply));
    ASSERT_TRUE(SpaceTrackSession::get().get(server->url(q1), reply)); // 401, re-login, repeat
    EXPECT_EQ(reply, tleReply(1, 1));
    EXPECT_EQ(server->count("POST", "/ajaxauth/login"), 2);
    EXPECT_EQ(server->count("GET", "/basicspacedata/query"), 3);
    EXPECT_EQ(log.count("Space Track session expired or unauthorized (HTTP 401), re-logging in...", slog::LOG_WARN), 1);
}

TEST_F(SpaceTrackFixture, RefusedAfterReloginGivesUp)
{
    std::string q1 = pathOf(buildSpaceTrackLatestUrl({1}));
    start({{q1, {{{"status", 200}, {"body", "[]"}}}}}, {{"login", LOGIN}, {"password", PASSWORD}, {"reject_queries", true}});

    LogCapture log;
    std::string reply;
    EXPECT_FALSE(SpaceTrackSession::get().get(server->url(q1), reply));
    EXPECT_EQ(server->count("POST", "/ajaxauth/login"), 2);
    EXPECT_EQ(server->count("GET", "/basicspacedata/query"), 2);
    EXPECT_EQ(log.count("Space Track re-login did not help (HTTP 401)!", slog::LOG_WARN), 1) << log.all();
}

// A reply that runs past the bound of a Space-Track reply (no length announced, 1 GiB on
// offer) is left there, as every download is: the request fails, naming the query and the
// bound, and the session goes on.
TEST_F(SpaceTrackFixture, AnEndlessReplyIsLeftAtTheBound)
{
    const std::string q1 = pathOf(buildSpaceTrackLatestUrl({1})), q2 = pathOf(buildSpaceTrackLatestUrl({2}));
    start({{q1, {{{"endless", 1 << 30}}}}, {q2, {{{"status", 200}, {"body", tleReply(2, 1)}}}}}, {{"login", LOGIN}, {"password", PASSWORD}});

    LogCapture log;
    std::string reply = "left from before";
    EXPECT_FALSE(SpaceTrackSession::get().get(server->url(q1), reply));
    EXPECT_EQ(reply, "");
    EXPECT_EQ(log.count("Download from " + server->url(q1) + " refused: it runs past the 16777216 bytes a Space-Track reply may hold",
                        slog::LOG_ERROR),
              1)
        << log.all();
    EXPECT_EQ(log.count("Failed to download from Space Track (curl error)!", slog::LOG_WARN), 1) << log.all();

    ASSERT_TRUE(SpaceTrackSession::get().get(server->url(q2), reply));
    EXPECT_EQ(reply, tleReply(2, 1));
    EXPECT_EQ(server->count("POST", "/ajaxauth/login"), 1);
}

// An error page longer than what is kept of it is still the answer its status gives: a 401
// carrying 300 MB is a session to renew, as a short one is, not a failed connection.
TEST_F(SpaceTrackFixture, AnErrorPageCutShortIsJudgedByItsStatus)
{
    const std::string q1 = pathOf(buildSpaceTrackLatestUrl({1}));
    start({{q1, {{{"status", 401}, {"endless", 300 << 20}}, {{"status", 200}, {"body", tleReply(1, 1)}}}}}, {{"login", LOGIN}, {"password", PASSWORD}});

    LogCapture log;
    std::string reply;
    ASSERT_TRUE(SpaceTrackSession::get().get(server->url(q1), reply)) << log.all();
    EXPECT_EQ(reply, tleReply(1, 1));
    EXPECT_EQ(server->count("POST", "/ajaxauth/login"), 2);
    EXPECT_EQ(log.count("Space Track session expired or unauthorized (HTTP 401), re-logging in...", slog::LOG_WARN), 1) << log.all();
    EXPECT_FALSE(log.contains("curl error")) << log.all();
}

// A reply nested millions of levels deep is refused at its first level too many, costing no
// more than those levels (measured as the peak memory of a child process asking for it), and
// the list goes on without it.
TEST_F(SpaceTrackFixture, AReplyNestedTooDeepIsRefusedBeforeItIsBuilt)
{
    const std::vector<int32_t> norads = {1};
    start({{pathOf(buildSpaceTrackLatestUrl(norads)), {{{"status", 200}, {"body", std::string(8 << 20, '[')}}}}},
          {{"login", LOGIN}, {"password", PASSWORD}});
    setConfig("corvane_general", "tle_space_track_login", {{"value", LOGIN}});
    setConfig("corvane_general", "tle_space_track_password", {{"value", PASSWORD}});

    struct Report
    {
        size_t sets;
        int errors;
    };
    const auto peak = peakOfChild<Report>([&](Report &report) {
        LogCapture log;
        report.sets = get_from_spacetrack_latest_list(norads).size();
        report.errors = log.count("Could not get current TLEs from Space-Track : the reply is nested deeper than 512 levels", slog::LOG_ERROR);
    });
    ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
    EXPECT_EQ(peak.report.sets, 0u);
    EXPECT_EQ(peak.report.errors, 1);
    // The reply itself (8 MiB), held once, and what a first request costs.
    EXPECT_LT(peak.grew_kib, 32 << 10);
}

// A reply within the download's bound (16 MiB) of empty objects, which built whole took 576 MB,
// is refused as its document reaches what it may take in memory, and freed, costing little
// more than that (the peak of a child process asking for it, its address space held to 1 GiB
// more than it maps so that a reader without the limit fails at once); the list goes on
// without it.
TEST_F(SpaceTrackFixture, AReplyIsHeldToWhatItsDocumentMayTake)
{
    const std::vector<int32_t> norads = {1};
    std::string objects = "[{}";
    while (objects.size() + 4 <= download_bounds::SPACE_TRACK_REPLY.bytes)
        objects += ",{}";
    objects += "]";
    const std::string reply_file = dir.file("objects.json");
    test_support::writeFile(reply_file, objects);
    start({{pathOf(buildSpaceTrackLatestUrl(norads)), {{{"status", 200}, {"body_file", reply_file}}}}}, {{"login", LOGIN}, {"password", PASSWORD}});
    setConfig("corvane_general", "tle_space_track_login", {{"value", LOGIN}});
    setConfig("corvane_general", "tle_space_track_password", {{"value", PASSWORD}});

    const size_t limit = receivedJsonMemory(download_bounds::SPACE_TRACK_REPLY.bytes);
    struct Report
    {
        size_t sets;
        int refusals;
    };
    const auto peak = peakOfChild<Report>([&](Report &report) {
        limitAddressSpace(size_t(1) << 30);
        LogCapture log;
        report.sets = get_from_spacetrack_latest_list(norads).size();
        report.refusals = log.count("Could not get current TLEs from Space-Track : the reply needs more than " + std::to_string(limit) + " bytes of memory",
                                    slog::LOG_ERROR);
    });
    ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
    EXPECT_EQ(peak.report.sets, 0u);
    EXPECT_EQ(peak.report.refusals, 1);
    // Beside the limit: the reply as it arrives and as it is handed over, and what a first
    // request costs.
    EXPECT_LT(peak.grew_kib, (long)(limit >> 10) + (64 << 10));
}

// A redirect is followed without its body being read, whether it announces gigabytes or runs
// without end: the query's reply comes from where it points, on the same session.
TEST_F(SpaceTrackFixture, ARedirectIsFollowedWithoutReadingItsBody)
{
    const std::string q1 = pathOf(buildSpaceTrackLatestUrl({1})), q2 = pathOf(buildSpaceTrackLatestUrl({2}));
    const nlohmann::json to_q2 = {{"Location", q2}};
    const nlohmann::json redirects[] = {
        {{"status", 302}, {"headers", to_q2}, {"endless", 1LL << 40}},
        {{"status", 302}, {"headers", to_q2}, {"endless", 1LL << 40}, {"announce", 10737418240LL}},
        {{"status", 307}, {"headers", to_q2}, {"endless", 1LL << 40}},
    };
    for (const nlohmann::json &redirect : redirects)
    {
        SCOPED_TRACE(redirect.dump());
        start({{q1, {redirect}}, {q2, {{{"status", 200}, {"body", tleReply(2, 1)}}}}}, {{"login", LOGIN}, {"password", PASSWORD}});
        LogCapture log;
        std::string reply;
        EXPECT_TRUE(SpaceTrackSession::get().get(server->url(q1), reply)) << log.all();
        EXPECT_EQ(reply, tleReply(2, 1));
        EXPECT_EQ(server->count("GET", q2), 1);
        EXPECT_EQ(server->count("POST", "/ajaxauth/login"), 1);
    }
}

// A proxy's answer to CONNECT (the tunnel an https_proxy opens) is not Space-Track's answer:
// the length it gives refuses nothing. This proxy then closes the tunnel, so the login fails
// as one whose server cannot be reached.
TEST_F(SpaceTrackFixture, AProxysAnswerToConnectIsNotTheServersAnswer)
{
    start(nlohmann::json::object(), {{"login", LOGIN}, {"password", PASSWORD}});
    const std::string proxy = server->url("");
    struct Report
    {
        bool logged_in;
        bool refused;
        bool curl_error;
    };
    const auto child = peakOfChild<Report>([&](Report &report) {
        for (const char *name : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY", "HTTPS_PROXY"})
            unsetenv(name);
        setenv("https_proxy", proxy.c_str(), 1);
        setSpaceTrackBaseUrl("https://127.0.0.1:1");
        LogCapture log;
        report.logged_in = SpaceTrackSession::get().ensureLoggedIn();
        report.refused = log.contains("refused");
        report.curl_error = log.contains("Failed to authenticate to Space Track (curl error)!");
    });
    ASSERT_GE(child.grew_kib, 0) << "the child did not end normally";
    EXPECT_GE(server->count("CONNECT", ""), 1) << "the login did not go through the proxy";
    EXPECT_FALSE(child.report.logged_in);
    EXPECT_FALSE(child.report.refused);
    EXPECT_TRUE(child.report.curl_error);
}

TEST_F(SpaceTrackFixture, LatestListInBatchesOfHundredSurvivesAFailedBatch)
{
    std::vector<int32_t> norads;
    for (int n = 1; n <= 250; n++)
        norads.push_back(n);
    std::vector<int32_t> b1(norads.begin(), norads.begin() + 100), b2(norads.begin() + 100, norads.begin() + 200),
        b3(norads.begin() + 200, norads.end());
    start({{pathOf(buildSpaceTrackLatestUrl(b1)), {{{"status", 200}, {"body", tleReply(1, 100)}}}},
           {pathOf(buildSpaceTrackLatestUrl(b2)), {{{"status", 500}, {"body", "oops"}}}},
           {pathOf(buildSpaceTrackLatestUrl(b3)), {{{"status", 200}, {"body", tleReply(201, 50)}}}}},
          {{"login", LOGIN}, {"password", PASSWORD}});
    setConfig("corvane_general", "tle_space_track_login", {{"value", LOGIN}});
    setConfig("corvane_general", "tle_space_track_password", {{"value", PASSWORD}});

    auto sets = get_from_spacetrack_latest_list(norads);
    ASSERT_EQ(sets.size(), 150u);
    EXPECT_EQ(sets.front().norad, 1);
    EXPECT_EQ(sets.front().name, "SAT 1");
    EXPECT_EQ(sets.front().line1, "1 line one of 1");
    EXPECT_EQ(sets.back().norad, 250);
    EXPECT_EQ(server->count("GET", "/basicspacedata/query"), 3);
}

TEST_F(SpaceTrackFixture, PlaceholderCredentialsMakeNoRequest)
{
    start(nlohmann::json::object(), {{"login", LOGIN}, {"password", PASSWORD}});
    setConfig("corvane_general", "tle_space_track_login", {{"value", "quadbrinkfolly"}});
    setConfig("corvane_general", "tle_space_track_password", {{"value", "mintcobalter"}});
    LogCapture log;
    EXPECT_TRUE(get_from_spacetrack_latest_list({1, 2}).empty());
    EXPECT_FALSE(get_from_spacetrack_time(1, 1.7e9).has_value());
    EXPECT_TRUE(server->requests().empty());
    EXPECT_EQ(log.all(), "");
}

TEST_F(SpaceTrackFixture, HistoricSet)
{
    const int64_t t = 1709802303;
    std::string path = pathOf(buildSpaceTrackHistoricUrl(25544, t));
    start({{path, {{{"status", 200}, {"body", tleReply(25544, 1)}}}}}, {{"login", LOGIN}, {"password", PASSWORD}});
    setConfig("corvane_general", "tle_space_track_login", {{"value", LOGIN}});
    setConfig("corvane_general", "tle_space_track_password", {{"value", PASSWORD}});

    db = std::make_shared<DBHandler>(dir.file("main.db"));
    db->init();
    // Within 4 days of the last refresh: the set already held is good enough.
    db->set_meta("tles_last_updated", std::to_string(t - 3 * 86400));
    EXPECT_FALSE(get_from_spacetrack_time(25544, t).has_value());
    EXPECT_TRUE(server->requests().empty());

    db->set_meta("tles_last_updated", "0");
    auto tle = get_from_spacetrack_time(25544, t);
    ASSERT_TRUE(tle.has_value());
    EXPECT_EQ(tle->norad, 25544);
    EXPECT_EQ(tle->name, "SAT 25544");
    EXPECT_EQ(tle->line2, "2 line two of 25544");
    EXPECT_EQ(tle->epoch, (uint64_t)t);
}

TEST_F(SpaceTrackFixture, SavedAccountIsReadableByItsOwnerOnly)
{
    setConfig("corvane_general", "tle_space_track_login", {{"value", LOGIN}});
    setConfig("corvane_general", "tle_space_track_password", {{"value", PASSWORD}});
    std::string saved = dir.file("user/settings.json");
    std::string previous;
    {
        auto lock = corvane_cfg.lockForEdit();
        previous = corvane_cfg.user_cfg_path;
        corvane_cfg.user_cfg_path = saved;
    }
    ::umask(022); // the usual: new files world-readable
    bool ok = corvane_cfg.saveUser();
    {
        auto lock = corvane_cfg.lockForEdit();
        corvane_cfg.user_cfg_path = previous;
    }
    ASSERT_TRUE(ok);
    auto perms = std::filesystem::status(saved).permissions();
    EXPECT_EQ(perms & std::filesystem::perms(077), std::filesystem::perms::none);
}
