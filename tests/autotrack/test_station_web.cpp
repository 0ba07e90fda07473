// The station's status over HTTP on loopback: the JSON document and its keys, the page and
// the fragment, the three JPEG images, the spectrum switched on by requests and off by the
// heartbeat, and a burst of good, unknown and malformed requests that never stops it. And the
// samples forwarded to a UDP port.

#include "station_fixture.h"

#include "common/dsp/io/net_sink.h"
#include "support/loopback_server.h"

#include <poll.h>

using namespace station_test;
using test_legacy::httpGet;
using test_legacy::rawHttp;

namespace
{
    // Starts one app for each test, following the ISS on a fake clock and serving HTTP on a free
    // loopback port. The app is declared last and so destroyed first: the clock, the output folder
    // and the log capture are still there while it shuts down.
    class StationWeb : public ::testing::Test
    {
    protected:
        Elements elements;
        TempDir dir;
        tracking_test::FakeClock clock;
        int port = 0;
        // Built before SetUp runs, so it also holds what the app logs while it is constructed,
        // such as the webserver line the first test looks for.
        test_support::LogCapture log;
        std::unique_ptr<AutoTrackApp> app;

        void SetUp() override
        {
            loadStationPipelines();
            port = test_support::freeLoopbackPort();
            ASSERT_GT(port, 0);
            nlohmann::json cfg = baseConfig(demoWav(), 137100000, dir.file("out"), elements.paris);
            cfg["tracked_objects"] = {{{"norad", Elements::ISS}, {"downlinks", {downlink(137100000, false, false)}}}};
            cfg["parameters"]["fft_enable"] = true;
            cfg["parameters"]["fft_size"] = 8192;
            cfg["http_server"] = std::to_string(port); // a bare port: loopback
            clock.now = elements.paris.start;
            app = std::make_unique<AutoTrackApp>(cfg, cfg["parameters"], dir.file("out"), clock.fn());
        }
    };
} // namespace

TEST_F(StationWeb, ServesTheDocumentPageFragmentAndImages)
{
    EXPECT_TRUE(log.contains("Start webserver on " + std::to_string(port)));
    EXPECT_FALSE(log.contains("no access control")) << "a bare port listens on loopback only";

    test_legacy::HttpReply api = httpGet(port, "/api");
    ASSERT_EQ(api.status, 200);
    EXPECT_EQ(api.header("Content-Type"), "application/json; charset=utf-8");
    ASSERT_TRUE(test_legacy::validJson(api.body)) << api.body;
    nlohmann::json doc = nlohmann::json::parse(api.body);
    std::vector<std::string> keys;
    for (auto &item : doc.items())
        keys.push_back(item.key());
    // nlohmann::json keeps object keys sorted, so the list can be compared whole; any extra key
    // fails the test.
    EXPECT_EQ(keys, (std::vector<std::string>{"frequency", "object_tracker"})) << "nothing runs between passes";
    EXPECT_EQ(doc["frequency"], 137100000u);
    for (const char *key : {"rotator_engaged", "next_aos_time", "object_name", "rot_current_pos"})
        EXPECT_TRUE(doc["object_tracker"].contains(key)) << key;

    test_legacy::HttpReply page = httpGet(port, "/");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.body.rfind("<!DOCTYPE html><html lang=\"EN\"><head>", 0), 0u);
    EXPECT_NE(page.body.find("var url = \"/status\";\n"), std::string::npos);
    EXPECT_NE(page.body.find("setInterval(\"xhr()\", 1000)"), std::string::npos);

    test_legacy::HttpReply fragment = httpGet(port, "/status");
    ASSERT_EQ(fragment.status, 200);
    const std::string &f = fragment.body;
    EXPECT_EQ(f.rfind("<h2>Device</h2><p>Hardware: <span class=\"fakeinput\">File Source</span></p>", 0), 0u) << f;
    EXPECT_NE(f.find("<p>Sample rate: <span class=\"fakeinput\">1.000000</span> Msps</p>"), std::string::npos);
    EXPECT_NE(f.find("<p>Frequency: <span class=\"fakeinput\">137.100000</span> MHz</p>"), std::string::npos);
    // The satellite's name holds an angle-bracketed b, an ampersand and both kinds of quote, and
    // each must arrive as an entity; the raw tag may appear nowhere in the fragment.
    EXPECT_NE(f.find("Current object: <span class=\"fakeinput\">ISS &lt;b&gt;&amp;&quot;&#39;</span>"), std::string::npos) << f;
    EXPECT_EQ(f.find("<b>"), std::string::npos);
    EXPECT_EQ(f.find('\n'), std::string::npos);
    EXPECT_NE(f.find("\u00b0"), std::string::npos);
    EXPECT_NE(f.find("<h2>FFT</h2>"), std::string::npos);
    // One time stamp for every image of a fragment.
    const std::string t = std::to_string((long long)clock.now.load());
    // The stamp is the clock cut to whole seconds. The closing quote is matched as well, so a
    // longer number starting with the same digits does not pass.
    for (const char *img : {"polarplot.jpeg?r=", "schedule.jpeg?r=", "fft.jpeg?r="})
        EXPECT_NE(f.find(std::string(img) + t + "\""), std::string::npos) << img;

    EXPECT_EQ(test_legacy::jpegInfo(httpGet(port, "/polarplot.jpeg").body), "JPEG 256 256");
    // Only the width is held, not the height: the nine characters end with the space after 512, so
    // a width of 5120 would fail.
    EXPECT_EQ(test_legacy::jpegInfo(httpGet(port, "/schedule.jpeg").body).substr(0, 9), "JPEG 512 ");
    EXPECT_EQ(test_legacy::jpegInfo(httpGet(port, "/fft.jpeg").body), "JPEG 512 512");

    // Near misses of what is served: a query on /status or a longer path under /api gets 404, so
    // neither is matched by its beginning alone.
    for (const char *path : {"/nothing", "/status?r=1", "/api/more", "/../etc/passwd"})
    {
        test_legacy::HttpReply r = httpGet(port, path);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(r.body, "Error 404") << path;
    }
}

TEST_F(StationWeb, TheSpectrumRunsOnlyWhileItIsAskedFor)
{
    ASSERT_EQ(httpGet(port, "/fft.jpeg").status, 200);
    ASSERT_EQ(httpGet(port, "/fft.jpeg").status, 200);
    EXPECT_EQ(log.count("Enabling FFT"), 1);
    // With the clock at 1000.7, asked is 1000: the heartbeat at 1010 leaves the spectrum on and
    // the one at 1011 stops it. The floor puts both steps on whole seconds.
    const double asked = std::floor(clock.now.load());
    clock.now = asked + 10;
    app->web_heartbeat();
    EXPECT_EQ(log.count("Shutting down FFT"), 0);
    clock.now = asked + 11;
    app->web_heartbeat();
    // A second heartbeat finds the spectrum already off and must not log another shutdown.
    app->web_heartbeat();
    EXPECT_EQ(log.count("Shutting down FFT"), 1);
    ASSERT_EQ(httpGet(port, "/fft.jpeg").status, 200);
    EXPECT_EQ(log.count("Enabling FFT"), 2);
}

TEST_F(StationWeb, TwoHundredRequestsGoodBadAndMalformedNeverStopIt)
{
    const std::vector<std::string> requests = {
        "GET /api HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        "GET /status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        "GET /schedule.jpeg HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        "GET /no/such/path HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        "POST /api HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc",
        "GET /api\r\n\r\n",
        "\x01\x02\x03\xff\xfe garbage\r\n\r\n",
        "GET /" + std::string(8000, 'a') + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        "GET /status HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(20000, 'b') + "\r\nConnection: close\r\n\r\n",
        "GET /%00%ff%3C HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
    };
    int answered = 0, ok = 0;
    // The ten requests are taken in turn for twenty rounds, so good ones keep coming after
    // malformed ones.
    for (int i = 0; i < 200; i++)
    {
        test_legacy::HttpReply r = rawHttp(port, requests[(size_t)i % requests.size()], 2000);
        answered += r.status != 0;
        ok += r.status == 200;
    }
    // Three of the ten, /api, /status and /schedule.jpeg, are plain good requests: 3 times 20
    // rounds makes 60 replies of 200.
    EXPECT_GE(ok, 60);
    // 100 is what five of the ten give when answered in each round; the malformed ones may go
    // without a reply.
    EXPECT_GE(answered, 100);
    test_legacy::HttpReply after = httpGet(port, "/api");
    EXPECT_EQ(after.status, 200);
    EXPECT_TRUE(nlohmann::json::accept(after.body));
}

// The next event (its time and the countdown) is null while no pass is planned: reported as
// a number, it read as 1970 and as minus the current time.
TEST(StationWebEvents, TheNextEventIsNullUntilAPassIsPlanned)
{
    loadStationPipelines();
    Elements elements;
    using J = nlohmann::json;
    struct Case
    {
        const char *what;
        J tracked;
        bool planned;
    } cases[] = {
        {"nothing followed", J::array(), false},
        {"a satellite without elements", J::array({{{"norad", 90004}, {"downlinks", {downlink(137100000, false, false)}}}}), false},
        {"the ISS", J::array({{{"norad", Elements::ISS}, {"downlinks", {downlink(137100000, false, false)}}}}), true},
    };
    for (auto &c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir dir;
        tracking_test::FakeClock clock;
        clock.now = elements.paris.start;
        const int port = test_support::freeLoopbackPort();
        nlohmann::json cfg = baseConfig(demoWav(), 137100000, dir.file("out"), elements.paris);
        cfg["tracked_objects"] = c.tracked;
        cfg["http_server"] = std::to_string(port);
        AutoTrackApp app(cfg, cfg["parameters"], dir.file("out"), clock.fn());

        nlohmann::json tracker;
        // Polled until it holds: a failed request or a body that does not parse (discarded here,
        // not thrown) only means another try. Where a pass is expected, a reply without a
        // countdown is not taken either. tracker keeps the last good answer for the checks that
        // follow.
        auto answered = [&](bool want_planned) {
            test_legacy::HttpReply api = httpGet(port, "/api");
            nlohmann::json doc = nlohmann::json::parse(api.body, nullptr, false);
            if (api.status != 200 || doc.is_discarded())
                return false;
            tracker = doc["object_tracker"];
            return !want_planned || tracker["next_event_in"].is_number();
        };
        ASSERT_TRUE(waitFor([&] { return answered(c.planned); }, 20)) << tracker.dump();
        for (const char *key : {"next_event_in", "next_aos_time", "next_los_time"})
        {
            // Needed before the lookup below: operator[] on a non-const object inserts a missing
            // key as null, which would pass for "not planned".
            ASSERT_TRUE(tracker.contains(key)) << key;
            EXPECT_EQ(tracker[key].is_number(), c.planned) << key << " " << tracker.dump();
        }
        if (c.planned)
        {
            const char *next = tracker["next_event_is_aos"].get<bool>() ? "next_aos_time" : "next_los_time";
            const double in = tracker["next_event_in"].get<double>();
            EXPECT_GT(in, 0);
            // The difference is taken between present-day epoch times, where a double steps by
            // about 2.4e-7, so 1e-6 allows for rounding and little else.
            EXPECT_NEAR(in, tracker[next].get<double>() - clock.now.load(), 1e-6) << tracker.dump();
        }
        // The page says so too, without a countdown.
        test_legacy::HttpReply page = httpGet(port, "/status");
        EXPECT_EQ(page.body.find("1970"), std::string::npos) << page.body;
        // Comparing two truth values checks both directions: the words stand there when nothing is
        // planned and are absent when a pass is.
        EXPECT_EQ(page.body.find("none planned") != std::string::npos, !c.planned) << page.body;
        EXPECT_EQ(page.body.find("seconds)") != std::string::npos, c.planned) << page.body;
    }
}

TEST(StationWebAddress, AnOpenAddressIsWarnedAbout)
{
    loadStationPipelines();
    Elements elements;
    TempDir dir;
    const int port = test_support::freeLoopbackPort();
    nlohmann::json cfg = baseConfig(demoWav(), 137100000, dir.file("out"), elements.paris);
    cfg["http_server"] = "0.0.0.0:" + std::to_string(port);
    cfg["tracking"]["autotrack_cfg"] = {{"stop_sdr_when_idle", true}};
    test_support::LogCapture log;
    AutoTrackApp app(cfg, cfg["parameters"], dir.file("out"));
    EXPECT_TRUE(log.contains("has no access control")) << log.all();
    EXPECT_EQ(httpGet(port, "/api").status, 200);
}

TEST(StationForwarding, SamplesGoToTheConfiguredUdpPort)
{
    loadStationPipelines();
    Elements elements;
    TempDir dir;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at zero, so the kernel picks a free one, and getsockname reads it back for
    // the configuration. Binding before the app starts means its first datagrams already have a
    // receiver.
    ASSERT_EQ(bind(fd, (sockaddr *)&addr, sizeof(addr)), 0);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(getsockname(fd, (sockaddr *)&addr, &len), 0);

    nlohmann::json cfg = baseConfig(demoWav(), 137100000, dir.file("out"), elements.paris);
    cfg["parameters"]["net_fwd_address"] = "127.0.0.1";
    cfg["parameters"]["net_fwd_port"] = ntohs(addr.sin_port);
    std::vector<float> samples;
    {
        // Lives only in this block, so the app is gone before the socket it sends to is closed.
        AutoTrackApp app(cfg, cfg["parameters"], dir.file("out"));
        ASSERT_TRUE(app.device_started());
        pollfd p{fd, POLLIN, 0};
        // Waits at most ten seconds; without it, recv would block for good if nothing was sent.
        ASSERT_EQ(poll(&p, 1, 10000), 1) << "no datagram";
        samples.resize(2 * dsp::NetSinkBlock::UDP_MAX_SAMPLES);
        ssize_t n = recv(fd, samples.data(), samples.size() * sizeof(float), 0);
        ASSERT_GT(n, 0);
        // A complex sample is two 4-byte floats, so a multiple of 8 means the datagram ends on a
        // whole sample.
        EXPECT_EQ(n % 8, 0);
        // Cut to what arrived: 1024 bytes leave 256 floats, and the zeros of the unused buffer are
        // not checked as samples.
        samples.resize((size_t)n / sizeof(float));
    }
    close(fd);
    for (float v : samples)
        ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f) << v;
}
