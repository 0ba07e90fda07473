// The HTTP status server on a real loopback socket: routing, content types, error answers
// for unknown paths, other methods and malformed requests, failing slots, and the address
// rules. Also the web spectrum settings the status pages draw with.

#include "cli/legacy_support.h"
#include "legacy/webserver.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"

#include "core/config.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace test_legacy;

namespace
{
    // Starts the server on a free loopback port with the slots the test set, and puts the
    // defaults back afterwards.
    class Server : public ::testing::Test
    {
    protected:
        // Zero until start() has picked a free port; the tests build their requests from it.
        int port = 0;

        // The slots are globals that outlive a test, and some tests store lambdas holding
        // references to their own locals. The server is stopped first, so the slots are not
        // swapped under a running one, and then the defaults go back before the next test starts
        // its server.
        void TearDown() override
        {
            webserver::stop();
            webserver::handle_callback = []() { return std::string(); };
            webserver::handle_callback_html = saved_html;
            webserver::handle_callback_fft = []() { return std::vector<uint8_t>(); };
            webserver::add_fft_handler = false;
            webserver::add_polarplot_handler = false;
        }

        // A failed ASSERT here leaves this helper, not the test that called it, so the test body
        // still runs on after the failure is recorded.
        void start()
        {
            port = test_support::freeLoopbackPort();
            ASSERT_GT(port, 0);
            ASSERT_TRUE(webserver::start(std::to_string(port)));
        }

    private:
        // Copied while the fixture is being built, before the test body can replace the slot, so
        // TearDown can put the default page back without repeating its text here.
        std::function<std::string(std::string)> saved_html = webserver::handle_callback_html;
    };
} // namespace

TEST_F(Server, DefaultsAnswerEveryPathWithStatusAndType)
{
    start();
    struct Case
    {
        // Sent byte for byte through rawHttp, which is what lets a case be malformed.
        std::string request;
        // Zero stands for no exact status: any 4xx passes, and so does a connection closed without
        // a reply.
        int status;
        std::string type; // empty: not checked
        std::string body; // checked when status is 200
    };
    // The request with a NUL in its path is built with an explicit length, since a plain literal
    // would end at "GET /". HTTP/9.9 has a status of its own because 505 lies outside the 4xx
    // range that a zero accepts.
    const std::vector<Case> cases = {
        {"GET /api HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200, "application/json; charset=utf-8", ""},
        {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200, "text/html; charset=utf-8", "Please use /api for JSON data"},
        {"GET /?a=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200, "text/html; charset=utf-8", "Please use /api for JSON data"},
        {"GET /nothing/here HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404, "", ""},
        // Images are served only when a command asks for them.
        {"GET /fft.jpeg HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404, "", ""},
        {"GET /polarplot.jpeg HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404, "", ""},
        {"POST /api HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}", 405, "", ""},
        {"DELETE / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 405, "", ""},
        // Requests the library cannot parse at all: 4xx, or the connection closed unanswered.
        {"garbage\r\n\r\n", 0, "", ""},
        {"GET / HTTP/1.1\r\nNo colon in this header\r\n\r\n", 0, "", ""},
        {std::string("GET /\0x HTTP/1.1\r\n\r\n", 21), 0, "", ""},
        {"GET /api HTTP/9.9\r\nHost: x\r\n\r\n", 505, "", ""}, // a version the server does not speak
        {"GET " + std::string(20000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 0, "", ""},
    };
    for (const auto &c : cases)
    {
        // Cut to 40 characters because one request carries a path of 20,000.
        SCOPED_TRACE(c.request.substr(0, 40));
        HttpReply r = rawHttp(port, c.request, 3000);
        if (c.status == 0)
        {
            EXPECT_TRUE(r.status == 0 || (r.status >= 400 && r.status < 500)) << r.status;
        }
        else
        {
            EXPECT_EQ(r.status, c.status) << r.headers;
        }
        if (!c.type.empty())
        {
            EXPECT_EQ(r.header("Content-Type"), c.type);
        }
        if (c.status == 200)
        {
            EXPECT_EQ(r.body, c.body);
        }
    }
    // None of that stopped the server.
    EXPECT_EQ(httpGet(port, "/").status, 200);
}

TEST_F(Server, SlotsAnswerAndAFailingSlotGives500WithoutBlockingTheNext)
{
    // Counts the calls to the /api slot: the first sees 0 and throws, the second sees 1 and
    // returns JSON. The order of the two /api requests below therefore matters.
    int calls = 0;
    webserver::handle_callback = [&calls]() -> std::string
    {
        if (calls++ == 0)
            throw std::runtime_error("stats not ready");
        // The name ends in a two-byte UTF-8 character, which dump() writes unescaped, so the body
        // that validJson reads is not plain ASCII.
        return nlohmann::json{{"written", 42}, {"name", "caf\xC3\xA9"}}.dump();
    };
    std::string seen_uri;
    webserver::handle_callback_html = [&seen_uri](std::string uri)
    {
        seen_uri = uri;
        return std::string("<p>page</p>");
    };
    webserver::add_fft_handler = true;
    // A flat line at -60, inside the range -110 to 0. The picture takes its size from the last two
    // arguments and not from the 1024 values, hence "JPEG 256 128" below.
    webserver::handle_callback_fft = []() { return webserver::spectrum_jpeg(std::vector<float>(1024, -60.0f), -110, 0, 256, 128); };
    start();

    test_support::LogCapture log;
    // Uses up the one failing call; the same request sent again must then get 200.
    EXPECT_EQ(httpGet(port, "/api").status, 500);
    HttpReply api = httpGet(port, "/api");
    ASSERT_EQ(api.status, 200);
    EXPECT_TRUE(validJson(api.body)) << api.body;
    EXPECT_EQ(nlohmann::json::parse(api.body)["written"], 42);

    HttpReply page = httpGet(port, "/status?x=%3Cy%3E");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<p>page</p>");
    EXPECT_EQ(seen_uri, "/status?x=%3Cy%3E"); // the URI as received, query included

    HttpReply fft = httpGet(port, "/fft.jpeg");
    ASSERT_EQ(fft.status, 200);
    EXPECT_EQ(fft.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(jpegInfo(fft.body), "JPEG 256 128");
}

TEST_F(Server, CurlReadsTheServer)
{
    if (test_support::runProgram({"curl", "--version"}).status != 0)
        GTEST_SKIP() << "curl is not installed";
    webserver::handle_callback = []() { return nlohmann::json{{"ok", true}}.dump(4); };
    start();
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    // With -f curl exits non-zero on a status of 400 or more, so exit status 0 also tells that the
    // reply was a success.
    ProgramResult api = test_support::runProgramWith({"curl", "-sf", base + "/api"}, {});
    EXPECT_EQ(api.status, 0);
    EXPECT_TRUE(validJson(api.output)) << api.output;
    // No -f here: the 404 is the expected answer. The body goes to /dev/null, leaving the status
    // code as the whole output.
    ProgramResult missing = test_support::runProgramWith({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", base + "/missing"}, {});
    EXPECT_EQ(missing.output, "404");
}

TEST_F(Server, BindFailuresAreReportedAndLeaveNothingRunning)
{
    start();
    // A second server on the same port: refused while one runs.
    EXPECT_FALSE(webserver::start(std::to_string(port)));
    // Frees the port so that the plain socket below can take it.
    webserver::stop();
    EXPECT_FALSE(webserver::is_active);
    webserver::stop(); // twice is harmless

    // The port held by someone else.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((uint16_t)port);
    int one = 1;
    // Lets bind() succeed even if an earlier connection on this port still lingers in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    ASSERT_EQ(bind(fd, (sockaddr *)&addr, sizeof(addr)), 0);
    // Listening is what really holds the port: on Linux two sockets that both set SO_REUSEADDR may
    // bind the same port as long as neither listens.
    ASSERT_EQ(listen(fd, 1), 0);
    test_support::LogCapture log;
    EXPECT_FALSE(webserver::start("127.0.0.1:" + std::to_string(port)));
    EXPECT_FALSE(webserver::is_active);
    close(fd);

    // Text without a port makes normalize_address throw, as the address test below shows; start()
    // must turn that into false rather than let the exception out.
    EXPECT_FALSE(webserver::start("not an address"));
    EXPECT_FALSE(webserver::is_active);
    // Once the port is free again the server starts.
    EXPECT_TRUE(webserver::start(std::to_string(port)));
}

TEST(WebserverAddress, LoopbackUnlessAHostIsGiven)
{
    struct Case
    {
        std::string given, expected; // expected empty: refused
        bool loopback;
    };
    const std::vector<Case> cases = {
        {"8080", "127.0.0.1:8080", true},
        {":8080", "127.0.0.1:8080", true},
        {"localhost:80", "localhost:80", true},
        {"127.0.0.2:1", "127.0.0.2:1", true},
        {"[::1]:8080", "[::1]:8080", true},
        {"0.0.0.0:8080", "0.0.0.0:8080", false},
        {"192.168.1.4:65535", "192.168.1.4:65535", false},
        {"", "", false},
        {"host", "", false},
        {"host:", "", false},
        {"host:0", "", false},
        {"host:65536", "", false},
        {"host:80x", "", false},
        {"a/b:80", "", false},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.given);
        if (c.expected.empty())
        {
            EXPECT_THROW(webserver::normalize_address(c.given), std::runtime_error);
            continue;
        }
        EXPECT_EQ(webserver::normalize_address(c.given), c.expected);
        EXPECT_EQ(webserver::is_loopback_address(c.expected), c.loopback);
    }
}

TEST(WebserverPage, ValuesAreEscaped)
{
    EXPECT_EQ(webserver::html_escape("a<b>&\"c'd"), "a&lt;b&gt;&amp;&quot;c&#39;d");
    // Markup sits in a key as well as in a value, since both reach the page: the nested key is
    // shown as a path, "<script>...</script>.name" in escaped form.
    nlohmann::json doc = {{"<script>alert(1)</script>", {{"name", "\"><img src=x onerror=alert(1)>"}}},
                          {"fft_values", std::vector<float>(100, 1.0f)},
                          {"bad_text", std::string("\xFF\xFE", 2)}};
    // The replace handler is needed for bad_text, which is not valid UTF-8: a plain dump() would
    // throw on it.
    std::string page = webserver::status_page("T<i>tle", doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), true);
    // This searches the whole page, so it also fails if the page template gains a bare script tag
    // of its own.
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    // Looks for "<img src=x" and not just "<img", because the page rightly holds an image tag for
    // /fft.jpeg.
    EXPECT_EQ(page.find("<img src=x"), std::string::npos);
    EXPECT_EQ(page.find("T<i>"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;.name"), std::string::npos) << page;
    EXPECT_NE(page.find("&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"), std::string::npos) << page;
    EXPECT_NE(page.find("[100 values]"), std::string::npos);
    EXPECT_NE(page.find("<img src=\"/fft.jpeg\""), std::string::npos);
}

TEST(WebFFTSettings, DefaultsAndBadValues)
{
    struct Case
    {
        std::string section; // JSON text; empty: no section
        corvane::WebFFTConfig expected;
        // One for each refused field, so two bad fields in a section make 2.
        int warnings;
    };
    corvane::WebFFTConfig defaults;
    // Builds an expected result from the defaults plus the fields a case changes, so the cases
    // hold if a default is altered.
    auto with = [&](auto change)
    {
        corvane::WebFFTConfig c = defaults;
        change(c);
        return c;
    };
    // A section that is not an object gives the defaults silently. Inside an object a bad value
    // costs just its own field: in the last case enable and avg fall back with a warning apiece,
    // while rate still becomes 7.
    const std::vector<Case> cases = {
        {"", defaults, 0},
        {"[1, 2]", defaults, 0},
        {"null", defaults, 0},
        {R"({"enable": false, "size": 1024, "rate": 5, "avg": 2.5, "scale_min": -90, "scale_max": 10})",
         with([](auto &c) { c.enable = false, c.size = 1024, c.rate = 5, c.avg = 2.5f, c.scale_min = -90, c.scale_max = 10; }), 0},
        {R"({"size": 0})", defaults, 1},
        {R"({"size": -5})", defaults, 1},
        {R"({"size": "big"})", defaults, 1},
        {R"({"enable": "yes", "avg": "x", "rate": 7})", with([](auto &c) { c.rate = 7; }), 2},
    };
    // The configuration is shared by the whole process, so it is copied here and put back at the
    // end for later tests.
    nlohmann::ordered_json saved;
    {
        auto lock = corvane::corvane_cfg.lockForEdit();
        saved = corvane::corvane_cfg.main_cfg;
    }
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.section);
        {
            // Held for this block alone, so the lock is released before the settings are read back
            // below.
            auto lock = corvane::corvane_cfg.lockForEdit();
            nlohmann::ordered_json &cfg = corvane::corvane_cfg.main_cfg;
            // erase() with a key throws on anything but an object, a null included, so this must
            // come first.
            if (!cfg.is_object())
                cfg = nlohmann::ordered_json::object();
            // Clears what the previous case left; without it an empty section would not mean that
            // there is none.
            cfg.erase("web_fft");
            if (!c.section.empty())
                cfg["web_fft"] = nlohmann::ordered_json::parse(c.section);
        }
        // Made afresh in each round, so the count of warnings covers this case alone.
        test_support::LogCapture log;
        corvane::WebFFTConfig got = corvane::corvane_cfg.getValueFromWebFFT();
        EXPECT_EQ(got.enable, c.expected.enable);
        EXPECT_EQ(got.size, c.expected.size);
        EXPECT_EQ(got.rate, c.expected.rate);
        EXPECT_FLOAT_EQ(got.avg, c.expected.avg);
        EXPECT_FLOAT_EQ(got.scale_min, c.expected.scale_min);
        EXPECT_FLOAT_EQ(got.scale_max, c.expected.scale_max);
        EXPECT_EQ(log.count("web_fft[", slog::LOG_WARN), c.warnings) << log.all();
    }
    auto lock = corvane::corvane_cfg.lockForEdit();
    corvane::corvane_cfg.main_cfg = saved;
}
