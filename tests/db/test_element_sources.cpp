// Element sources seen from outside: the shipped download address against the reader of
// its replies, and the Space-Track login against a server that redirects it.

#include "core/config.h"
#include "core/logger.h"
#include "db/db_handler.h"
#include "core/net/http_rate_limiter.h"
#include "db/kepler/element_fetch.h"
#include "db/kepler/spacetrack.h"
#include "utils/json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // A one-thread HTTP/1.1 server on a free loopback port; every request is answered by
    // `handler` and recorded (method, target, body) for the test to inspect.
    class LoopbackHttp
    {
    public:
        struct Request
        {
            std::string method, target, body;
        };
        struct Reply
        {
            int status = 200;
            std::string headers; // complete extra header lines, each ending in "\r\n"
            std::string body;
        };
        using Handler = std::function<Reply(const Request &)>;

        explicit LoopbackHttp(Handler h) : handler(std::move(h))
        {
            listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof(addr);
            if (listener < 0 || bind(listener, (sockaddr *)&addr, sizeof(addr)) != 0 || listen(listener, 8) != 0 ||
                getsockname(listener, (sockaddr *)&addr, &len) != 0)
                throw std::runtime_error("loopback server could not listen");
            port = ntohs(addr.sin_port);
            worker = std::thread([this] { serve(); });
        }

        ~LoopbackHttp()
        {
            stopping = true;
            shutdown(listener, SHUT_RDWR);
            close(listener);
            worker.join();
        }

        std::string url(const std::string &target) const { return "http://127.0.0.1:" + std::to_string(port) + target; }

        std::vector<Request> requests()
        {
            std::lock_guard<std::mutex> lock(mtx);
            return seen;
        }

    private:
        int listener = -1;
        int port = 0;
        Handler handler;
        std::thread worker;
        std::atomic<bool> stopping{false};
        std::mutex mtx;
        std::vector<Request> seen;

        void serve()
        {
            while (!stopping)
            {
                int fd = accept(listener, nullptr, nullptr);
                if (fd < 0)
                    return;
                serveConnection(fd);
                close(fd);
            }
        }

        // One request per connection: the reply says "Connection: close".
        void serveConnection(int fd)
        {
            std::string in;
            char buf[4096];
            size_t head_end;
            while ((head_end = in.find("\r\n\r\n")) == std::string::npos)
            {
                ssize_t n = recv(fd, buf, sizeof(buf), 0);
                if (n <= 0)
                    return;
                in.append(buf, (size_t)n);
            }
            Request r;
            std::string head = in.substr(0, head_end);
            size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
            r.method = head.substr(0, sp1);
            r.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
            size_t length = 0;
            for (size_t pos = 0; (pos = head.find("\r\n", pos)) != std::string::npos;)
            {
                pos += 2;
                if (strncasecmp(head.c_str() + pos, "content-length:", 15) == 0)
                    length = std::stoul(head.substr(pos + 15));
            }
            r.body = in.substr(head_end + 4);
            while (r.body.size() < length)
            {
                ssize_t n = recv(fd, buf, sizeof(buf), 0);
                if (n <= 0)
                    break;
                r.body.append(buf, (size_t)n);
            }
            {
                std::lock_guard<std::mutex> lock(mtx);
                seen.push_back(r);
            }
            Reply reply = handler(r);
            std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n" + reply.headers +
                              "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
            for (size_t done = 0; done < out.size();)
            {
                ssize_t n = send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                done += (size_t)n;
            }
        }
    };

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

    std::string queryValue(const std::string &target, const std::string &name)
    {
        size_t q = target.find('?');
        if (q == std::string::npos)
            return "";
        std::string query = "&" + target.substr(q + 1) + "&";
        size_t at = query.find("&" + name + "=");
        if (at == std::string::npos)
            return "";
        size_t start = at + name.size() + 2;
        return query.substr(start, query.find('&', start) - start);
    }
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

    LoopbackHttp catalogue([](const LoopbackHttp::Request &r) {
        std::string format = queryValue(r.target, "FORMAT");
        for (char &c : format)
            c = (char)std::tolower((unsigned char)c);
        if (queryValue(r.target, "CATNR") != "25338")
            return LoopbackHttp::Reply{404, "", "No GP data found"};
        if (format == "csv")
            return LoopbackHttp::Reply{200, "Content-Type: text/csv\r\n", NOAA15_CSV};
        if (format == "json")
            return LoopbackHttp::Reply{200, "Content-Type: application/json\r\n", NOAA15_JSON};
        return LoopbackHttp::Reply{400, "", "Invalid format"};
    });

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
    LoopbackHttp elsewhere([](const LoopbackHttp::Request &) { return LoopbackHttp::Reply{200, "", "\"\""}; });
    const std::string elsewhere_url = elsewhere.url("/collect");
    for (int status : {307, 308, 302})
    {
        LoopbackHttp service([&](const LoopbackHttp::Request &r) {
            if (r.target == "/ajaxauth/login")
                return LoopbackHttp::Reply{status, "Location: " + elsewhere_url + "\r\n", ""};
            return LoopbackHttp::Reply{401, "", "{\"error\":\"unauthorized\"}"};
        });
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
        EXPECT_EQ(service.requests()[0].target, "/ajaxauth/login") << status;
        auto reached = elsewhere.requests();
        for (auto &r : std::vector<LoopbackHttp::Request>(reached.begin() + seen_before, reached.end()))
            EXPECT_EQ(r.body.find("s3cret"), std::string::npos) << status << ": the password reached " << r.method << " " << r.target;
    }
    corvane::setSpaceTrackBaseUrl("https://www.space-track.org");
}

namespace
{
    // Every message logged while it exists.
    struct CapturedLog : slog::LoggerSink
    {
        std::mutex mtx;
        std::vector<std::string> lines;
        void receive(slog::LogMsg msg) override
        {
            std::lock_guard<std::mutex> lock(mtx);
            lines.push_back(msg.text);
        }
    };
} // namespace

// A reply the session cannot read is logged as a bounded, printable preview: the server's
// text never reaches the terminal with its control sequences.
TEST(SpaceTrackLogin, AnUnreadableReplyIsLoggedAsAPrintablePreview)
{
    const std::string hostile = "\x1b]0;owned\x07\x1b[2J<html>" + std::string(20000, 'A') + "</html>";
    LoopbackHttp service([&](const LoopbackHttp::Request &r) {
        if (r.target == "/ajaxauth/login")
            return LoopbackHttp::Reply{200, "", "\"\""};
        return LoopbackHttp::Reply{200, "", hostile};
    });
    corvane::HttpRateLimiter::get().setHostLimits("127.0.0.1", corvane::HostRateLimit());
    corvane::setSpaceTrackBaseUrl(service.url(""));
    setGeneralSetting("tle_space_track_login", "someone@example.org");
    setGeneralSetting("tle_space_track_password", "secret");
    auto saved_db = corvane::db;
    corvane::db.reset(); // no record of an earlier update

    auto log = std::make_shared<CapturedLog>();
    logger->add_sink(log);
    corvane::SpaceTrackSession::get().shutdown();
    EXPECT_FALSE(corvane::get_from_spacetrack_time(25544, 1700000000).has_value());
    corvane::SpaceTrackSession::get().shutdown();
    logger->del_sink(log);
    corvane::db = saved_db;
    corvane::setSpaceTrackBaseUrl("https://www.space-track.org");

    std::vector<std::string> reports;
    for (auto &line : log->lines)
        if (line.rfind("Error pulling TLE from Space-Track! Returned data: ", 0) == 0)
            reports.push_back(line);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_LT(reports[0].size(), 400u);
    for (unsigned char c : reports[0])
        ASSERT_TRUE(c >= 32 && c < 127) << "control byte " << (int)c << " in the logged reply";
    EXPECT_NE(reports[0].find("<html>AAAA"), std::string::npos) << reports[0];
}
